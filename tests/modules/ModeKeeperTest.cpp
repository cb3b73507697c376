// The wanted mode of a module held against what its device reports: what
// meets a want, when its frame goes out again, and what the panel is told.
#include "modules/ModeKeeper.h"
#include "modules/ModuleTestKit.h"
#include "shell/Settings.h"

#include <gtest/gtest.h>

#include <functional>

using namespace proto;

namespace {

class ModeKeeperTest : public ::testing::Test {
public:
    void SetUp() override
    {
        m = std::make_shared<TZRMModule>();
        m->Connector = &link;
    }

    // The connector's part: every queued frame goes out; the set modes are
    // counted.
    int Send()
    {
        int modes = 0;
        for (const TZRMPacket &p : Drain(*m))
            modes += p.Data.size() == 13 && p.Data[kOffCmd] == cmdStatus;
        return modes;
    }
    // A status reading that answers the last request sent.
    void Reading(int mode)
    {
        m->Status.DeviceMode = static_cast<uint8_t>(mode);
        m->StatusSerial = m->RequestSerial;
    }
    // A status poll goes out and is answered.
    void Poll(int mode)
    {
        m->RequestStatus();
        Send();
        Reading(mode);
    }
    // A poll answered, and the tick's look at it.
    void Read(int mode)
    {
        Poll(mode);
        KeepMode(*m, now);
    }

    FakeLink link;
    ModulePtr m;
    uint64_t now = 5000;
};

}  // namespace

TEST(ModeAgrees, AStopOnlyAsModeZeroASetPointAlsoWhileItsValuesAreSet)
{
    const struct {
        int wanted, reported;
        bool agrees;
    } rows[] = {
        {mdStopOpen, mdStopOpen, true},   {mdStopOpen, mdStopClosed, false}, {mdStopOpen, mdCharge, false},
        {mdCharge, mdCharge, true},       {mdCharge, mdSetCharge, true},     {mdCharge, mdDischarge, false},
        {mdCharge, mdStopOpen, false},    {mdDischarge, mdDischarge, true},  {mdDischarge, mdSetDischarge, true},
        {mdDischarge, mdSetCharge, false},
    };
    for (const auto &r : rows)
        EXPECT_EQ(ModeAgrees(r.wanted, r.reported), r.agrees) << r.wanted << " / " << r.reported;
}

// A stop is met only by readings that answer its own frame or a later
// request, two in a row. Each copy is judged only by readings of requests
// sent once the device had had its reaction time: such a reading that still
// shows it going sends the stop again, once, and only then is it said to be
// unconfirmed. A busy line that brings readings late sends nothing and says
// nothing, however long it takes.
TEST_F(ModeKeeperTest, AStopIsJudgedByReadingsTakenAfterTheDevicesReactionTime)
{
    Poll(mdStopOpen);  // stopped before the start
    WantMode(*m, mdCharge, now);
    EXPECT_EQ(Send(), 1);
    Poll(mdCharge);
    EXPECT_TRUE(KeepMode(*m, now));

    Reading(mdStopOpen);  // a stale stopped reading, from before the stop
    m->StatusSerial = 1;
    WantMode(*m, mdStopOpen, now);
    EXPECT_TRUE(m->StatusOnly.load()) << "readings every sweep while it is owed";
    EXPECT_FALSE(KeepMode(*m, now)) << "the stop has not even gone out";
    EXPECT_TRUE(StopOwed(*m));
    EXPECT_EQ(Send(), 1);
    KeepMode(*m, now);
    // The frame was lost: the device charges on. Readings taken within its
    // reaction time judge nothing.
    for (int i = 0; i < 5; ++i) {
        now += ReactionMs() / 10;
        Poll(mdCharge);
        EXPECT_FALSE(KeepMode(*m, now));
        EXPECT_EQ(Send(), 0) << "reading " << i;
        EXPECT_EQ(UnconfirmedText(*m, now), QString()) << "reading " << i;
    }
    // A busy line: no reading for a long while.
    now += 20 * ReactionMs();
    EXPECT_FALSE(KeepMode(*m, now));
    EXPECT_EQ(Send(), 0) << "no reading has judged the copy";
    EXPECT_EQ(UnconfirmedText(*m, now), QString());
    EXPECT_FALSE(StopSettled(*m, now)) << "a wait goes on while the module answers";

    // A reading sent after the reaction time that still shows it going.
    for (int copy = 2; copy <= 3; ++copy) {
        Poll(mdCharge);
        EXPECT_FALSE(KeepMode(*m, now));
        EXPECT_EQ(UnconfirmedText(*m, now), kStopUnconfirmedText);
        EXPECT_FALSE(KeepMode(*m, now));
        EXPECT_EQ(Send(), 1) << "sent again once, copy " << copy;
        KeepMode(*m, now);
        Poll(mdCharge);
        EXPECT_FALSE(KeepMode(*m, now));
        EXPECT_EQ(Send(), 0) << "the new copy has its own reaction time";
        now += ReactionMs();
        KeepMode(*m, now);
    }

    // A reading of 0: no copy goes out; the next reading decides.
    Poll(mdStopOpen);
    EXPECT_FALSE(KeepMode(*m, now)) << "one reading of 0 does not meet it";
    now += 10 * ReactionMs();
    EXPECT_FALSE(KeepMode(*m, now));
    EXPECT_EQ(Send(), 0) << "nothing sent while the last reading agrees";
    Poll(mdStopOpen);
    EXPECT_TRUE(KeepMode(*m, now));
    EXPECT_FALSE(StopOwed(*m));
    EXPECT_FALSE(m->StatusOnly.load());
    EXPECT_EQ(UnconfirmedText(*m, now), QString());
}

// Whether a wait for a stop may end, in the module's own readings and
// requests: met, out of reach, or answered against it three times; never
// for want of readings on a slow line.
TEST_F(ModeKeeperTest, AStopWaitEndsOnTheModulesOwnAnswers)
{
    struct Row {
        const char *name;
        std::function<void(ModeKeeperTest &)> line;
        bool settled;
        bool told;
    };
    const Row rows[] = {
        {"a device at 0 whose stop frame was lost",
         [](ModeKeeperTest &t) {
             t.Read(mdStopOpen);
             t.Read(mdStopOpen);
         },
         true, false},
        {"a slow line, one reading of 0 so far",
         [](ModeKeeperTest &t) {
             t.now += 30000;
             t.Read(mdStopOpen);
         },
         false, false},
        {"a device stopping within its reaction time",
         [](ModeKeeperTest &t) {
             for (int i = 0; i < 20; ++i)
                 t.Read(mdCharge);
             t.now += ReactionMs();
             KeepMode(*t.m, t.now);
             t.Read(mdStopOpen);
             t.Read(mdStopOpen);
         },
         true, false},
        {"a module that stopped answering after the stop went out",
         [](ModeKeeperTest &t) {
             t.m->Unanswered = kUnansweredLimit + 1;
             t.now += TimeoutData + kModeUnreachableMarginMs;
         },
         true, true},
        {"status reads unanswered while other requests are",
         [](ModeKeeperTest &t) { t.m->StatusMisses = kUnansweredLimit + 1; }, true, true},
        {"a device that goes on after three copies",
         [](ModeKeeperTest &t) {
             for (int copy = 0; copy < kStopContradictionsToGiveUp; ++copy) {
                 t.now += ReactionMs();
                 KeepMode(*t.m, t.now);
                 t.Poll(mdCharge);
                 KeepMode(*t.m, t.now);
                 t.Send();
                 KeepMode(*t.m, t.now);
             }
         },
         true, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        m = std::make_shared<TZRMModule>();
        m->Connector = &link;
        m->Online = true;
        Poll(mdCharge);
        WantMode(*m, mdStopOpen, now);
        Send();
        KeepMode(*m, now);
        r.line(*this);
        EXPECT_EQ(StopSettled(*m, now), r.settled);
        EXPECT_EQ(UnconfirmedText(*m, now) == kStopUnconfirmedText, r.told);
    }
}

// A met stop is held against every new reading: for a while after a run's
// end, and for as long as a run is open. A contradicting reading within the
// hold sends it again at once; after the hold the device is left to the
// operator, and the panel says it goes without a run of the program.
TEST_F(ModeKeeperTest, AMetStopIsHeldAgainstLaterReadingsThenLeftToThePanel)
{
    m->Online = true;
    WantMode(*m, mdStopOpen, now);
    EXPECT_EQ(Send(), 1);
    Reading(mdStopOpen);
    KeepMode(*m, now);
    Poll(mdStopOpen);
    ASSERT_TRUE(KeepMode(*m, now));
    EXPECT_TRUE(m->ControlWanted()) << "the tick goes on while the stop is held";

    now += StopHoldMs() - 1;
    Poll(mdCharge);  // the device's answer to the start, credited late
    EXPECT_FALSE(KeepMode(*m, now));
    EXPECT_EQ(Send(), 1) << "sent again at once";
    EXPECT_TRUE(StopOwed(*m));
    EXPECT_FALSE(GoingWithoutRun(*m)) << "a stop owed is said as such";
    Poll(mdStopOpen);
    KeepMode(*m, now);
    Poll(mdStopOpen);
    ASSERT_TRUE(KeepMode(*m, now));

    // A run open (paused, or in a stop stage) holds it for as long as it is.
    m->RunState = rsPaused;
    now += 10 * StopHoldMs();
    KeepMode(*m, now);
    Poll(mdCharge);  // started at the module during the pause
    EXPECT_FALSE(KeepMode(*m, now));
    EXPECT_EQ(Send(), 1) << "the run's want holds: stopped again";
    Poll(mdStopOpen);
    KeepMode(*m, now);
    Poll(mdStopOpen);
    ASSERT_TRUE(KeepMode(*m, now));
    m->RunState = rsStopped;

    now += StopHoldMs();
    KeepMode(*m, now);
    EXPECT_FALSE(m->ControlWanted()) << "the hold is over: the tick may rest";
    EXPECT_FALSE(GoingWithoutRun(*m));
    Poll(mdCharge);  // started at the module
    EXPECT_TRUE(KeepMode(*m, now));
    EXPECT_EQ(Send(), 0) << "the module's own start is the operator's to stop";
    EXPECT_TRUE(GoingWithoutRun(*m));
    EXPECT_EQ(DeviceAlarmText(*m, now), kGoingWithoutRunText);
    Poll(mdStopClosed);
    EXPECT_FALSE(GoingWithoutRun(*m)) << "16 is stopped too";
}

// A set point is sent again only when a judged reading contradicts it, a
// few times in all; then the device is taken not to take it. Once taken,
// two readings in a row in another mode mean the device left it. Nothing
// goes out on a closed link, and the want waits for it.
TEST_F(ModeKeeperTest, ASetPointIsJudgedByReadingsAndLeavingItIsSeen)
{
    m->Online = true;
    Poll(mdStopOpen);
    WantMode(*m, mdCharge, now);
    int sent = Send();
    for (int i = 0; i < 10; ++i) {
        KeepMode(*m, now);
        Read(mdStopOpen);
        EXPECT_EQ(SetPointRefused(*m), i >= kSetPointTries) << "only a judged reading after the last try decides, " << i;
        now += ReactionMs();
        KeepMode(*m, now);
        Read(mdStopOpen);
        sent += Send();
    }
    EXPECT_EQ(sent, kSetPointTries);
    EXPECT_TRUE(SetPointRefused(*m));
    EXPECT_EQ(UnconfirmedText(*m, now), kModeUnconfirmedText);

    WantMode(*m, mdCharge, now);
    Send();
    Poll(mdSetCharge);
    EXPECT_TRUE(KeepMode(*m, now)) << "values being set carry the charge out";
    EXPECT_TRUE(m->StatusOnly.load()) << "one more reading, taken after the switch, comes at once";
    Poll(mdCharge);
    EXPECT_TRUE(KeepMode(*m, now));
    EXPECT_FALSE(m->StatusOnly.load());
    Poll(mdStopOpen);
    EXPECT_TRUE(KeepMode(*m, now));
    EXPECT_FALSE(ModeLeft(*m)) << "one reading is not enough";
    Poll(mdCharge);
    KeepMode(*m, now);
    Poll(mdDischarge);
    KeepMode(*m, now);
    Poll(mdStopOpen);
    KeepMode(*m, now);
    EXPECT_TRUE(ModeLeft(*m)) << "two in a row in another mode";
    EXPECT_EQ(Send(), 0) << "never restarted behind the operator's back";

    link.Open = false;
    WantMode(*m, mdStopOpen, now);
    now += 10 * ReactionMs();
    EXPECT_FALSE(KeepMode(*m, now));
    EXPECT_TRUE(StopSettled(*m, now)) << "nothing to wait for on a closed link";
    EXPECT_EQ(UnconfirmedText(*m, now), QString()) << "the panel says \"Нет связи\" then";
    link.Open = true;
    KeepMode(*m, now);
    EXPECT_EQ(Send(), 1) << "it goes out once the link is open";
}
