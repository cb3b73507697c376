// The panel refresh steps the run control depends on: the shown values, the
// plot samples, and the codes that pause a run whose link is lost.
#include "modules/ModeKeeper.h"
#include "modules/ModuleTestKit.h"
#include "modules/PanelRefresh.h"
#include "modules/ZRMRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class PanelRefreshTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m.Connector = &link;
        m.Online = true;
    }
    void TearDown() override { LinksSuspended = false; }

    FakeLink link;
    TZRMModule m;
    uint64_t now = 5000;
};

}  // namespace

// One decision for the panel, the run's code and the server (LinkStateOf):
// a module is read only on its own status readings; one whose status reads
// go unanswered for more than two of its poll rounds is silent whatever
// else of it comes; one not asked yet, or whose first request still waits
// for its answer, has not failed.
TEST_F(PanelRefreshTest, LostLinkOrSilenceOfARunningModuleBecomesItsErrorCode)
{
    const int silent = proto::kUnansweredLimit + 1;
    const int stale = TZRMModule::kStatusMissLimit + 1;
    const int replyMs = std::max(TimeoutData.load(), TimeoutSysConfig.load());
    struct Row {
        const char *name;
        bool connected;
        bool open;
        bool online;
        int unanswered;
        int statusMisses;  // status reads sent since its last status reading
        bool read;         // a status reading on this link
        int sentAgo;       // ms since its first request went out; -1 none yet
        int runState;
        uint8_t errorBefore;
        uint8_t errorAfter;
        TLinkState link;
    };
    const Row rows[] = {
        {"no connector", false, false, false, 0, 0, false, -1, rsRunning, 0, errNoLink, TLinkState::NotOpen},
        {"link closed", true, false, true, 0, 0, true, 50, rsRunning, 0, errNoLink, TLinkState::NotOpen},
        {"not answering", true, true, false, silent, 1, true, 9000, rsRunning, 0, errNoAnswer, TLinkState::NotAnswering},
        {"status reads unanswered while its cell sets come", true, true, true, 0, stale, true, 9000, rsRunning, 0,
         errNoAnswer, TLinkState::NotAnswering},
        {"two status reads unanswered are no silence", true, true, true, 0, stale - 1, true, 9000, rsRunning, 0, 0,
         TLinkState::Answering},
        {"answering", true, true, true, 0, 1, true, 9000, rsRunning, 0, 0, TLinkState::Answering},
        {"not asked yet", true, true, false, 0, 0, false, -1, rsRunning, 0, 0, TLinkState::Asking},
        {"its first request waits for its answer", true, true, false, 1, 1, false, replyMs - 1, rsRunning, 0, 0,
         TLinkState::Asking},
        {"its first request ran out its time-out", true, true, false, 1, 1, false, replyMs, rsRunning, 0, errNoAnswer,
         TLinkState::NotAnswering},
        {"its second request out", true, true, false, 2, 2, false, 100, rsRunning, 0, errNoAnswer,
         TLinkState::NotAnswering},
        {"answering, no status reading on this link yet", true, true, true, 0, 0, false, 9000, rsRunning, 0, 0,
         TLinkState::Asking},
        {"a device code stays", true, true, false, silent, 1, true, 9000, rsRunning, 7, 7, TLinkState::NotAnswering},
        {"paused", true, false, false, 0, 0, true, 50, rsPaused, 0, 0, TLinkState::NotOpen},
        {"stopped", true, true, false, silent, 1, true, 9000, rsStopped, 0, 0, TLinkState::NotAnswering},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        m.Connector = row.connected ? &link : nullptr;
        link.Open = row.open;
        m.Online = row.online;
        m.Unanswered = row.unanswered;
        m.StatusMisses = row.statusMisses;
        m.StatusSerial = row.read ? m.ConnectSerial + 1 : m.ConnectSerial;
        m.RunState = row.runState;
        m.Status.DeviceError = row.errorBefore;
        now += 10000;
        m.FirstSendTime = row.sentAgo < 0 ? 0 : now - static_cast<uint64_t>(row.sentAgo);
        EXPECT_EQ(LinkStateOf(m, now), row.link);
        EXPECT_EQ(IsAnswering(m), row.link == TLinkState::Answering || (row.link == TLinkState::Asking && row.online));
        const TPanelRefresh r = RefreshModuleState(m, false, now);
        EXPECT_TRUE(r.Refreshed);
        EXPECT_EQ(r.Link, row.link);
        EXPECT_EQ(m.Status.DeviceError, row.errorAfter);
    }
}

TEST_F(PanelRefreshTest, RefreshesAtMostEvery200MsWhileTheShownValuesFollowEveryCall)
{
    const TSampleRing &ring = m.Samples;
    m.MeasuredCurrent = 2.46;
    m.MeasuredVoltage = 12.34;
    m.StageNumber = 258;  // the stage ring keeps the low byte
    EXPECT_TRUE(RefreshModuleState(m, true, now).Refreshed);  // the first call at once
    ASSERT_EQ(ring.Count(), 1);
    const TSample first = ring.Back(0);
    EXPECT_DOUBLE_EQ(first.I, 2.5);
    EXPECT_DOUBLE_EQ(first.U, 12.3);
    EXPECT_EQ(first.Stage, 2);
    EXPECT_GT(first.Time, 0);
    EXPECT_EQ(ring.IndexBack(1), -1) << "nothing before the first sample";

    m.MeasuredVoltage = 13;
    EXPECT_FALSE(RefreshModuleState(m, true, now + 100).Refreshed);
    EXPECT_EQ(m.ShownVoltage, 13);
    EXPECT_FALSE(RefreshModuleState(m, true, now + 200).Refreshed);
    EXPECT_TRUE(RefreshModuleState(m, true, now + 201).Refreshed);
    EXPECT_EQ(ring.Count(), 2);
    EXPECT_DOUBLE_EQ(ring.Back(0).U, 13);
    EXPECT_DOUBLE_EQ(ring.Back(1).U, 12.3);

    // The plot timer stopped: no sample; a closed link samples as zero.
    EXPECT_TRUE(RefreshModuleState(m, false, now + 500).Refreshed);
    EXPECT_EQ(ring.Count(), 2);
    link.Open = false;
    RefreshModuleState(m, true, now + 800);
    EXPECT_EQ(ring.Count(), 3);
    EXPECT_EQ(ring.Back(0).U, 0);
    EXPECT_EQ(ring.Back(0).I, 0);

    // Suspended links: no refresh, no code, but the shown values still move.
    LinksSuspended = true;
    m.RunState = rsRunning;
    m.MeasuredCurrent = -1;
    EXPECT_FALSE(RefreshModuleState(m, true, now + 5000).Refreshed);
    EXPECT_EQ(m.ShownCurrent, -1);
    EXPECT_EQ(m.Status.DeviceError, 0);
    EXPECT_EQ(ring.Count(), 3);
}

// The window's 100 ms tick is a timer: it may come a little late or early,
// or stall behind a long piece of work. Each sample still stands for 200 ms,
// so 20 s of ticks give 100 samples, and a stall gives no burst after it.
TEST_F(PanelRefreshTest, OneSampleEvery200MsOnA100MsTickWhateverItsJitter)
{
    struct Row {
        const char *name;
        std::vector<int> steps;  // ms between ticks, repeated
    };
    const Row rows[] = {
        {"exact", {100}},
        {"late by up to 7 ms", {103, 107, 100, 101, 105}},
        {"early by 5 %", {95}},
        {"early and late", {95, 105, 98, 102}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TZRMModule fresh;
        fresh.Connector = &link;
        uint64_t t = now;
        int samples = 0;
        for (std::size_t k = 0; t < now + 20000; ++k) {
            samples += RefreshModuleState(fresh, true, t).Refreshed;
            t += static_cast<uint64_t>(row.steps[k % row.steps.size()]);
        }
        EXPECT_GE(samples, 99);
        EXPECT_LE(samples, 101);
        EXPECT_EQ(fresh.Samples.Count(), samples);
    }

    // A two-second stall: one refresh when the ticks come back, then one a
    // period, not one on every tick until the count has caught up.
    TZRMModule m2;
    uint64_t t = now;
    for (; t < now + 1000; t += 100)
        RefreshModuleState(m2, true, t);
    t += 2000;
    std::vector<uint64_t> at;
    for (const uint64_t end = t + 1000; t < end; t += 100)
        if (RefreshModuleState(m2, true, t).Refreshed)
            at.push_back(t);
    ASSERT_EQ(at.size(), 5u);
    for (std::size_t k = 1; k < at.size(); ++k)
        EXPECT_GE(at[k] - at[k - 1], 200u) << k;
    EXPECT_EQ(at.back() - at[1], 600u) << "every 200 ms once under way";
}

// A device found going without a run of the program is written to the text
// log once, not on every refresh, and again only after it was seen stopped.
TEST_F(PanelRefreshTest, ADeviceGoingWithoutARunIsNotedOnceAnEpisode)
{
    const auto reading = [this](int mode) {
        m.RequestStatus();
        Drain(m);
        m.Status.DeviceMode = static_cast<uint8_t>(mode);
        m.StatusSerial = m.RequestSerial;
    };
    const auto noted = [this] {
        now += 300;
        const TPanelRefresh r = RefreshModuleState(m, false, now);
        EXPECT_TRUE(r.Refreshed);
        return !r.Noted.isEmpty();
    };
    reading(proto::mdStopOpen);
    EXPECT_FALSE(noted());
    reading(proto::mdCharge);
    EXPECT_TRUE(noted());
    EXPECT_FALSE(noted());
    reading(proto::mdCharge);
    EXPECT_FALSE(noted()) << "the same episode";
    reading(proto::mdStopOpen);
    EXPECT_FALSE(noted());
    reading(proto::mdDischarge);
    EXPECT_TRUE(noted()) << "a new episode";

    // A run of the program's own, or a stop it still keeps up, is no such episode.
    reading(proto::mdStopOpen);
    noted();
    m.RunState = rsRunning;
    reading(proto::mdCharge);
    EXPECT_FALSE(noted());
    m.RunState = rsStopped;
    WantMode(m, proto::mdStopOpen, now);
    EXPECT_FALSE(noted()) << "its stop is owed: the panel says so instead";
}

