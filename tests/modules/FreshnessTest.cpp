// The program's view of a module against the simulated bus, in-process: a
// module is read only on its own status readings (not on its cell sets),
// one not asked yet is being asked, not failing, a healthy busy line never
// trips either rule, and a command-2 reply the module did not ask for moves
// it nowhere.
#include "modules/ModeKeeper.h"
#include "modules/ModuleTestKit.h"
#include "modules/NetServer.h"
#include "modules/PanelRefresh.h"
#include "modules/RunControl.h"
#include "modules/ZRMConnector.h"
#include "modules/ZRMRegistry.h"
#include "platform/Pump.h"
#include "shell/Clock.h"
#include "shell/Settings.h"
#include "tools/sim/SimBus.h"
#include "tools/sim/SimLinks.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

using namespace proto;

namespace {

constexpr int kFreshWaitMs = 10000;  // a bound for loaded sanitizer runs; normally far less
const QString kFreshConn = QStringLiteral("FRESH:bus");

class FreshnessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetTimeouts(150, 150);
        MinSendInterval = 0;
        sim_ = sim::RegisterSimLinkKind(QStringLiteral("FRESH"), bus);
    }

    void TearDown() override
    {
        ZRMModules.Clear();
        ZRMConnectors.Clear();
        LinksSuspended = false;
        UnregisterLinkKind(QStringLiteral("FRESH"));
        TimeoutData = saved_[0];
        TimeoutExtraData = saved_[1];
        TimeoutSysConfig = saved_[2];
        TimeoutUserConfig = saved_[3];
        TimeoutVersion = saved_[4];
        TimeoutMethodLoad = saved_[5];
        MinSendInterval = saved_[6];
    }

    static void SetTimeouts(int ms, int cellsMs)
    {
        for (auto *t : {&TimeoutData, &TimeoutSysConfig, &TimeoutUserConfig, &TimeoutVersion, &TimeoutMethodLoad})
            *t = ms;
        TimeoutExtraData = cellsMs;
    }

    // The program-side module at the address, listed and connected (its
    // device is on the bus or not, as the test set it up).
    ModulePtr AddModule(uint8_t address)
    {
        auto m = std::make_shared<TZRMModule>();
        m->ConnectString = kFreshConn;
        m->Address = address;
        ZRMModules.Add(m);
        Connect(*m);
        return m;
    }

    TZRMConnector *Connector() { return FindConnector(ZRMConnectors, kFreshConn).get(); }

    static bool Until(const std::function<bool()> &done, int ms = kFreshWaitMs) { return PumpUntil(done, ms); }

    // Status reads to the address lost on the line so far.
    std::size_t LostStatusReads(uint8_t address) const
    {
        std::size_t n = 0;
        for (const auto &r : bus.RequestsTo(address))
            n += r.lost && r.command == cmdStatus && r.data.empty();
        return n;
    }

    // What a remote station is served for the address: the status reply's
    // error byte (-1 no reply) and the number of cell-data replies.
    static std::pair<int, std::size_t> Served(const TZRMModule &m)
    {
        const std::optional<TModuleSnapshot> snap = TakeSnapshot(m);
        auto ask = [&](uint8_t cmd) {
            Bytes f = {kRequestStart, m.Address, 0, 2, 1, cmd};
            f.push_back(Crc8(f.data(), f.size()));
            return BuildNetReplies(f.data(), static_cast<int>(f.size()), snap);
        };
        const auto status = ask(cmdStatus);
        const int error = status.empty() ? -1 : static_cast<uint8_t>(status[0][kOffData + 1]);
        return {error, ask(cmdCellData).size()};
    }

    sim::SimBus bus;

private:
    std::shared_ptr<sim::SimLinkControl> sim_;
    const int saved_[7] = {TimeoutData,       TimeoutExtraData, TimeoutSysConfig, TimeoutUserConfig,
                           TimeoutVersion,    TimeoutMethodLoad, MinSendInterval};
};

}  // namespace

// Status reads that go unanswered while the module's cell sets still come
// (damaged, dropped, answered by another frame): its readings are old. It is
// said not to answer, to the panel and to the remote stations alike, within
// about two of its poll rounds, and its run pauses with 240; the device
// meanwhile stopped at its keypad, unseen. Once its status is read again it
// answers again.
TEST_F(FreshnessTest, StatusReadsUnansweredWhileCellSetsComeMakeTheModuleSilentAndPauseItsRun)
{
    const auto device = bus.AddModule(2);
    device->SetCellCount(12);
    ModulePtr m = AddModule(2);
    TRunEnv env;
    env.log = [](LogRecord) {};
    env.text = [](const QString &) {};
    AttachRunControl(m, env);
    TMethodAKB &b = m->BoundMethod;
    b.MethodId = 1;
    b.Currency = 6;
    b.Voltage = 14.4;
    TStage charge;
    charge.StageType = kStageCharge;
    charge.CurrencyCharge = 1;
    charge.VoltageCharge = 1;
    b.Stages = {charge};
    // The main window's panel refresh.
    QTimer refresh;
    QObject::connect(&refresh, &QTimer::timeout, [&] { RefreshModuleState(*m, false); });
    refresh.start(100);

    ASSERT_TRUE(Until([&] { return m->GotUserConfig && LinkStateOf(*m) == TLinkState::Answering; }));
    // A module gone silent is tried again, and sent its stop, sooner than on a station.
    Connector()->RetryEveryMs = 300;
    Connector()->OfflineStopEveryMs = 300;
    ASSERT_TRUE(m->RunControl->StartMethod());
    // Under way: status and cell sets read in turn.
    ASSERT_TRUE(Until([&] {
        return device->Status().DeviceMode == mdCharge && m->Want.Met && !m->StatusOnly && m->CellCount == 12 &&
               m->StatusMisses == 0;
    }));
    EXPECT_EQ(Served(*m), std::make_pair(0, std::size_t{1}));

    device->LoseRequests(1 << 30, sim::RequestFilter::StatusRead);
    device->RunAtModule(mdStopOpen, 0, 0);  // stopped at its keypad
    const std::size_t cellsBefore = bus.RequestsTo(2).size();
    ASSERT_TRUE(Until([&] { return LinkStateOf(*m) == TLinkState::NotAnswering; }))
        << "still shown as read after " << LostStatusReads(2) << " status reads lost";
    // In its own terms: no status reading for more than two of its poll rounds.
    EXPECT_GE(LostStatusReads(2), std::size_t(TZRMModule::kStatusMissLimit + 1));
    EXPECT_LE(LostStatusReads(2), std::size_t(TZRMModule::kStatusMissLimit + 2));
    std::size_t cellsAnswered = 0;
    const auto sent = bus.RequestsTo(2);
    for (std::size_t i = cellsBefore; i < sent.size(); ++i)
        cellsAnswered += sent[i].command == cmdCellData && !sent[i].lost;
    EXPECT_GE(cellsAnswered, 1u) << "its cell sets still came";
    EXPECT_TRUE(m->Online.load()) << "frames of it still come";
    EXPECT_FALSE(IsAnswering(*m));
    EXPECT_EQ(Served(*m), std::make_pair(int(errNoAnswer), std::size_t{0}))
        << "the old readings are not served as live";

    ASSERT_TRUE(Until([&] { return m->RunState == rsPaused; }));
    EXPECT_EQ(m->LastError, errNoAnswer);
    EXPECT_EQ(device->Status().DeviceMode, mdStopOpen);
    // Nothing counted from the old readings: the run's charge goes at most
    // one reading interval past the last reading of the charge.
    EXPECT_LT(m->TotalCapacity, device->MovedAh() + 6.0 * double(ReadingEveryMs(*m) + 100) / 3600000.0)
        << "moved " << device->MovedAh() << " Ah, a reading every " << ReadingEveryMs(*m) << " ms";

    // Its status is read again: it answers, with the device's own state.
    device->SetFaults({});
    ASSERT_TRUE(Until([&] { return LinkStateOf(*m) == TLinkState::Answering; }));
    EXPECT_EQ(m->Status.DeviceMode, mdStopOpen);
    EXPECT_EQ(Served(*m).first, 0);
    m->RunControl->Stop(true);
}

// After "Связь", a present, healthy module behind absent ones is being
// asked until its first reading, never said to fail; the absent ones are
// asked until their first request runs out its time-out. A remote station
// is meanwhile served no live values of any of them.
TEST_F(FreshnessTest, AModuleBehindAbsentOnesIsBeingAskedUntilItsFirstReading)
{
    SetTimeouts(100, 100);
    bus.AddModule(5)->SetCellCount(4);
    std::map<uint8_t, ModulePtr> modules;
    for (uint8_t a : {1, 2, 3, 5})
        modules[a] = AddModule(a);
    const ModulePtr &present = modules[5];

    std::map<uint8_t, std::vector<TLinkState>> seen;  // each module's states, as they changed
    bool servedLive = false;
    const auto look = [&] {
        for (const auto &[a, m] : modules) {
            const TLinkState s = LinkStateOf(*m);
            if (seen[a].empty() || seen[a].back() != s)
                seen[a].push_back(s);
            if (s != TLinkState::Answering && Served(*m).first == 0)
                servedLive = true;
        }
        return present->StatusOnThisLink() && LinkStateOf(*modules[3]) == TLinkState::NotAnswering;
    };
    ASSERT_TRUE(Until(look));
    ASSERT_TRUE(Until([&] { return look() && LinkStateOf(*present) == TLinkState::Answering; }));
    EXPECT_EQ(seen[5], (std::vector<TLinkState>{TLinkState::Asking, TLinkState::Answering}))
        << "never said to fail on its way to its first reading";
    for (uint8_t a : {1, 2, 3})
        EXPECT_EQ(seen[a], (std::vector<TLinkState>{TLinkState::Asking, TLinkState::NotAnswering})) << int(a);
    EXPECT_FALSE(servedLive);
}

// A healthy busy line: absent modules ahead, 90-cell sets in several frames
// on a slow wire, every reply late by a good part of its time-out. No module
// that answers is ever said not to.
TEST_F(FreshnessTest, AHealthyBusyLineNeverMakesAModuleSilent)
{
    SetTimeouts(100, 300);
    bus.SetWireBaud(57600);
    sim::Faults late;
    late.replyDelayMs = 50;  // half the status time-out
    std::vector<ModulePtr> present;
    for (uint8_t a : {1, 2})
        AddModule(a);  // absent
    for (uint8_t a : {4, 5, 6}) {
        const auto d = bus.AddModule(a);
        d->SetCellCount(90);
        d->SetFaults(late);
        present.push_back(AddModule(a));
    }
    int worstMisses = 0;
    bool tripped = false;
    const auto look = [&] {
        for (const ModulePtr &m : present) {
            worstMisses = std::max(worstMisses, m->StatusMisses.load());
            tripped = tripped || LinkStateOf(*m) == TLinkState::NotAnswering;
        }
        return false;
    };
    ASSERT_TRUE(Until([&] {
        look();
        return std::all_of(present.begin(), present.end(),
                           [](const ModulePtr &m) { return m->CellCount == 90 && m->GotCellData; });
    }));
    PumpUntil(look, 700);
    EXPECT_FALSE(tripped);
    EXPECT_LT(worstMisses, TZRMModule::kStatusMissLimit) << "a whole lost reply to spare";
    for (const ModulePtr &m : present)
        EXPECT_EQ(LinkStateOf(*m), TLinkState::Answering) << int(m->Address);
}

// A command-2 reply the module did not ask for, naming another module's
// address, is read but moves nothing: both modules keep their places in the
// poll and their own addresses for the remote stations. The echo of an
// address change the module asked for moves it.
TEST_F(FreshnessTest, OnlyTheModulesOwnAddressChangeMovesIt)
{
    const auto device = bus.AddModule(2);
    bus.AddModule(3);
    ModulePtr two = AddModule(2), three = AddModule(3);
    ASSERT_TRUE(Until([&] {
        return two->GotUserConfig && three->GotUserConfig && LinkStateOf(*two) == TLinkState::Answering &&
               LinkStateOf(*three) == TLinkState::Answering;
    }));

    // Ahead of module 2's next reply, a frame from address 2 that names 3.
    Bytes frame = {kReplyStart, 0, 2, 2 + TUserConfig::kSize, 0, cmdUserConfig, 0, 3};
    T_Bytes coefficients;
    two->UserConfig.Write(coefficients);
    frame.insert(frame.end(), coefficients.Buffer() + 2, coefficients.Buffer() + coefficients.Size());
    frame.push_back(Crc8(frame.data(), frame.size()));
    device->NoiseBeforeNextReply(frame);
    ASSERT_TRUE(Until([&] { return two->UserConfig.Address == 3; })) << "the frame was read";
    const uint64_t readBefore = two->StatusSerial;
    ASSERT_TRUE(Until([&] { return two->StatusSerial > readBefore + 2; })) << "module 2 is still read";
    EXPECT_EQ(two->Address, 2);
    EXPECT_EQ(Connector()->SlotAt(2), two);
    EXPECT_EQ(Connector()->SlotAt(3), three);
    EXPECT_EQ(FindModule(2), two);
    EXPECT_EQ(FindModule(3), three);
    EXPECT_EQ(LinkStateOf(*two), TLinkState::Answering);
    EXPECT_EQ(two->LinkLog().filter(QStringLiteral("остаётся на адресе 2")).size(), 1);

    // Its own address change: the device answers from its old address with
    // the new one, and the module follows it there.
    two->OnUserConfigQueued = nullptr;  // no settings file here
    two->PendingUserConfig = two->UserConfig;
    two->PendingUserConfig.Address = 4;
    two->PendingUserConfig.Flags = TUserConfig::kFlagTakeAddress;
    ASSERT_TRUE(two->WriteUserConfig());
    ASSERT_TRUE(Until([&] { return two->Address == 4; }));
    EXPECT_EQ(Connector()->SlotAt(4), two);
    EXPECT_EQ(Connector()->SlotAt(2), nullptr);
    const uint64_t movedAt = two->StatusSerial;
    ASSERT_TRUE(Until([&] { return two->StatusSerial > movedAt + 2; })) << "read at its new address";
    EXPECT_EQ(device->Address(), 4);
    EXPECT_EQ(FindModule(4), two);
}
