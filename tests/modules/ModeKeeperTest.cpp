// The wanted mode of a module held against what its device reports: what
// meets a want, when its frame goes out again, and what the panel is told.
#include "modules/ModeKeeper.h"
#include "modules/ModuleTestKit.h"

#include <gtest/gtest.h>

using namespace proto;

namespace {

class ModeKeeperTest : public ::testing::Test {
protected:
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
// request, two in a row; until then it goes out again each second for as
// long as it is owed, and the panel says it is not confirmed once a second
// has passed. A reading of 0 after it is not answered by another copy of the
// stop: the next reading confirms it.
TEST_F(ModeKeeperTest, AStopIsKeptUpUntilTwoReadingsAfterItShowModeZero)
{
    Poll(mdStopOpen);  // stopped before the start
    WantMode(*m, mdCharge, now);
    EXPECT_EQ(Send(), 1);
    Poll(mdCharge);
    EXPECT_TRUE(KeepMode(*m, now));

    Reading(mdStopOpen);  // a stale stopped reading, from before the stop
    m->StatusSerial = 1;
    WantMode(*m, mdStopOpen, now);
    EXPECT_FALSE(KeepMode(*m, now)) << "the stop has not even gone out";
    EXPECT_TRUE(StopOwed(*m));
    EXPECT_EQ(Send(), 1);
    Poll(mdCharge);  // the frame was lost: the device charges on
    for (int second = 1; second <= 5; ++second) {
        now += 500;
        EXPECT_FALSE(KeepMode(*m, now));
        EXPECT_EQ(Send(), 0) << "not before its second is up";
        EXPECT_EQ(UnconfirmedText(*m, now), second == 1 ? QString() : kStopUnconfirmedText);
        now += 500;
        EXPECT_FALSE(KeepMode(*m, now));
        EXPECT_EQ(Send(), 1) << "sent again, second " << second;
        Poll(mdCharge);
    }

    // A reading of 0 after it: no copy goes out; the next reading decides.
    now += 500;
    Poll(mdStopOpen);
    EXPECT_FALSE(KeepMode(*m, now)) << "one reading of 0 does not meet it";
    now += 3 * kModeResendMs;
    EXPECT_FALSE(KeepMode(*m, now));
    EXPECT_EQ(Send(), 0) << "nothing sent while the last reading agrees";
    Poll(mdStopOpen);
    EXPECT_TRUE(KeepMode(*m, now));
    EXPECT_FALSE(StopOwed(*m));
    EXPECT_EQ(UnconfirmedText(*m, now), QString());
}

// A met stop is held against every new reading for a while: replies can
// come late, so the reading that met it may be one the device took before
// it. A contradicting reading within the hold sends it again at once;
// after the hold the device is left to the operator, and the panel says it
// goes without a run of the program.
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

// A set point the device does not take is sent a few times, then left to
// the panel ("Режим не подтверждён"); once taken, what the device does is
// its own business. Nothing goes out on a closed link, and the want waits
// for it.
TEST_F(ModeKeeperTest, ASetPointIsSentAFewTimesAndAClosedLinkWaits)
{
    WantMode(*m, mdCharge, now);
    int sent = Send();
    for (int i = 0; i < 10; ++i) {
        Poll(mdStopOpen);
        now += kModeResendMs;
        KeepMode(*m, now);
        sent += Send();
    }
    EXPECT_EQ(sent, kSetPointTries);
    EXPECT_EQ(UnconfirmedText(*m, now), kModeUnconfirmedText);
    Poll(mdCharge);
    EXPECT_TRUE(KeepMode(*m, now));
    Poll(mdStopOpen);
    EXPECT_TRUE(KeepMode(*m, now)) << "taken once; the run control reads the rest";

    link.Open = false;
    WantMode(*m, mdStopOpen, now);
    now += 10 * kModeResendMs;
    EXPECT_FALSE(KeepMode(*m, now));
    EXPECT_TRUE(StopSettled(*m, now)) << "nothing to wait for on a closed link";
    EXPECT_EQ(UnconfirmedText(*m, now), QString()) << "the panel says \"Нет связи\" then";
    link.Open = true;
    KeepMode(*m, now);
    EXPECT_EQ(Send(), 1) << "it goes out once the link is open";
}
