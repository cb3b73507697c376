// A link that closes under a device the program may have going is opened
// again by the program: a TCP converter that resets its clients or goes away
// and comes back, a serial adapter that vanishes and comes back, an FTDI
// bridge unplugged and plugged in again. Once it is open every owed stop
// goes out first, and a run the loss paused stays paused. Never a link the
// operator closed, nor one under modules that have nothing going; tried at
// the named pace; and after the open's wait nothing reaches a module taken
// off its link meanwhile.
#include "common/FakeFtdiApi.h"
#include "modules/LinkRestore.h"
#include "modules/ModeKeeper.h"
#include "modules/ModuleTestKit.h"
#include "modules/PanelRefresh.h"
#include "modules/RunControl.h"
#include "modules/ZRMConnector.h"
#include "modules/ZRMRegistry.h"
#include "platform/Pump.h"
#include "shell/Clock.h"
#include "shell/Settings.h"
#include "tools/sim/SimBus.h"
#include "tools/sim/SimLinks.h"

#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <unistd.h>

using namespace proto;

namespace {

constexpr int kRestoreWaitMs = 15000;  // a bound for loaded runs; normally a few seconds
const QString kRestoreKind = QStringLiteral("RESTORE");
const QString kRestoreConn = QStringLiteral("RESTORE:bus");

// The modules' time-outs, short so that a lost stop costs little.
class RestoreTimeouts {
public:
    RestoreTimeouts()
    {
        for (auto *t : {&TimeoutData, &TimeoutSysConfig, &TimeoutUserConfig, &TimeoutVersion, &TimeoutMethodLoad,
                        &TimeoutExtraData})
            *t = 150;
        MinSendInterval = 0;
    }
    ~RestoreTimeouts()
    {
        TimeoutData = saved_[0];
        TimeoutExtraData = saved_[1];
        TimeoutSysConfig = saved_[2];
        TimeoutUserConfig = saved_[3];
        TimeoutVersion = saved_[4];
        TimeoutMethodLoad = saved_[5];
        MinSendInterval = saved_[6];
    }

private:
    const int saved_[7] = {TimeoutData,    TimeoutExtraData,  TimeoutSysConfig, TimeoutUserConfig,
                           TimeoutVersion, TimeoutMethodLoad, MinSendInterval};
};

// The station side of the tests: listed modules on one link, each with a
// run control that logs nowhere and a charge to run.
class RestoreStation {
public:
    ~RestoreStation()
    {
        ZRMModules.Clear();
        ZRMConnectors.Clear();
        LinksSuspended = false;
        ShuttingDown = false;
    }

    ModulePtr Add(const QString &connection, uint8_t address)
    {
        auto m = std::make_shared<TZRMModule>();
        m->ConnectString = connection;
        m->Address = address;
        Calibrate(m->UserConfig);
        ZRMModules.Add(m);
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
        Connect(*m);
        return m;
    }

    // Read on its link, and (with `charging`) its charge started and taken.
    static bool Ready(const sim::ModulePtr &device, const ModulePtr &m, bool charging)
    {
        if (!PumpUntil([&] { return LinkStateOf(*m) == TLinkState::Answering; }, kRestoreWaitMs))
            return false;
        if (!charging)
            return true;
        return m->RunControl->StartMethod() &&
               PumpUntil([&] { return device->Status().DeviceMode == mdCharge && m->Want.Met; }, kRestoreWaitMs);
    }
};

// Requests the device got from `from` on: whether the first set mode among
// them came before any other request and was a stop.
::testing::AssertionResult StopWentFirst(const std::vector<sim::RecordedRequest> &sent, std::size_t from)
{
    if (sent.size() <= from)
        return ::testing::AssertionFailure() << "nothing reached the device";
    const sim::RecordedRequest &first = sent[from];
    if (first.command != cmdStatus || first.data.empty() || first.data[0] != mdStopOpen)
        return ::testing::AssertionFailure() << "the first request was command " << int(first.command) << " with "
                                             << first.data.size() << " data bytes";
    return ::testing::AssertionSuccess();
}

// ---- a link that comes back, each kind in its own way ----

// How a link is lost and comes back.
class LinkRig {
public:
    virtual ~LinkRig() = default;
    // Serves the bus; the connection string the modules use.
    virtual QString Connection() = 0;
    virtual void Drop() = 0;
    virtual void Return() = 0;
};

// A converter that resets its clients and goes on listening.
class TcpResetRig final : public LinkRig {
public:
    explicit TcpResetRig(sim::SimBus &bus) : server_(bus) {}
    QString Connection() override
    {
        EXPECT_TRUE(server_.Start()) << server_.Error();
        return QString::fromStdString(server_.ConnectionString());
    }
    void Drop() override { server_.ResetClients(); }
    void Return() override {}

private:
    sim::SimTcpServer server_;
};

// A converter that goes away (its clients closed, nobody listening) and
// comes back on the same port.
class TcpRestartRig final : public LinkRig {
public:
    explicit TcpRestartRig(sim::SimBus &bus) : server_(bus) {}
    QString Connection() override
    {
        EXPECT_TRUE(server_.Start()) << server_.Error();
        port_ = server_.Port();
        return QString::fromStdString(server_.ConnectionString());
    }
    void Drop() override { server_.Stop(); }
    void Return() override { EXPECT_TRUE(server_.Start(port_)) << server_.Error(); }

private:
    sim::SimTcpServer server_;
    uint16_t port_ = 0;
};

// A serial adapter under a stable name (as udev gives one) that vanishes
// and comes back as another tty.
class PtyRig final : public LinkRig {
public:
    explicit PtyRig(sim::SimBus &bus) : pty_(bus) {}
    QString Connection() override
    {
        Return();
        return QStringLiteral("COM:") + name_;
    }
    void Drop() override
    {
        pty_.Close();
        ::unlink(qPrintable(name_));
    }
    void Return() override
    {
        ASSERT_TRUE(pty_.Open()) << pty_.Error();
        ::unlink(qPrintable(name_));
        ASSERT_EQ(::symlink(pty_.SlavePath().c_str(), qPrintable(name_)), 0);
    }

private:
    sim::SimPty pty_;
    QTemporaryDir dir_;
    const QString name_ = dir_.filePath(QStringLiteral("ttyK2"));
};

// An FTDI bridge, unplugged and plugged in again, with the bus behind it.
class FtdiRig final : public LinkRig {
public:
    explicit FtdiRig(sim::SimBus &bus) : wire_(bus)
    {
        api_->AddDevice(kSerial);
        wire_.SetReplyCallback([this](const sim::Bytes &b) { api_->Feed(kSerial, b); });
        // What the program writes reaches the bus, as the bridge's wire does.
        QObject::connect(&carry_, &QTimer::timeout, [this] {
            const std::vector<uint8_t> sent = api_->Snapshot(kSerial).fromHost;
            if (sent.size() <= carried_)
                return;
            const sim::Bytes now = wire_.Feed(sent.data() + carried_, sent.size() - carried_);
            carried_ = sent.size();
            if (!now.empty())
                api_->Feed(kSerial, now);
        });
        carry_.start(2);
    }
    QString Connection() override
    {
        const QString connection = QStringLiteral("FTD232:") + QString::fromStdString(kSerial);
        GetConnector(ZRMConnectors, connection)->SetFtdiApi(api_);
        return connection;
    }
    void Drop() override { api_->Unplug(kSerial); }
    void Return() override { api_->Plug(kSerial); }

private:
    const std::string kSerial = "K2BRIDGE01";
    std::shared_ptr<FakeFtdiApi> api_ = std::make_shared<FakeFtdiApi>();
    sim::SimInProcessLink wire_;
    QTimer carry_;
    std::size_t carried_ = 0;
};

struct LinkKindCase {
    const char *name;
    std::function<std::unique_ptr<LinkRig>(sim::SimBus &)> make;
};

std::ostream &operator<<(std::ostream &os, const LinkKindCase &c)
{
    return os << c.name;
}

const LinkKindCase kLinkKindCases[] = {
    {"tcp_reset_by_the_converter", [](sim::SimBus &b) { return std::make_unique<TcpResetRig>(b); }},
    {"tcp_converter_gone_and_back", [](sim::SimBus &b) { return std::make_unique<TcpRestartRig>(b); }},
    {"serial_adapter_gone_and_back", [](sim::SimBus &b) { return std::make_unique<PtyRig>(b); }},
    {"ftdi_bridge_unplugged_and_back", [](sim::SimBus &b) { return std::make_unique<FtdiRig>(b); }},
};

class LinkComesBack : public ::testing::TestWithParam<LinkKindCase> {
protected:
    RestoreTimeouts timeouts;
    sim::SimBus bus;
    std::unique_ptr<LinkRig> rig = GetParam().make(bus);
    RestoreStation station;  // goes before the rig: the links close first
};

}  // namespace

// Two modules charging. The second's stop is pressed and lost on the line,
// and the link goes while its wait runs; the first's run is paused by the
// loss (255). The program opens the link again by itself once it is back:
// each device gets its stop before any other request, both stop, and the
// paused run stays paused.
TEST_P(LinkComesBack, TheLinkIsOpenedAgainAndEveryOwedStopGoesOutFirst)
{
    const QString connection = rig->Connection();
    const auto d1 = bus.AddModule(1), d2 = bus.AddModule(2);
    const ModulePtr m1 = station.Add(connection, 1), m2 = station.Add(connection, 2);
    ASSERT_TRUE(RestoreStation::Ready(d1, m1, true));
    ASSERT_TRUE(RestoreStation::Ready(d2, m2, true));
    // The main window's interface tick: panels, then the commands' part
    // (held back here until the loss has paused the run).
    bool restoring = false;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        RefreshModuleState(*m1, false);
        RefreshModuleState(*m2, false);
        if (restoring)
            RestoreLinks(MsSinceStart());
    });
    tick.start(100);

    d2->LoseRequests(2, sim::RequestFilter::StopMode);
    QTimer::singleShot(300, [&] { rig->Drop(); });
    m2->RunControl->Stop(true);  // its wait ends once the link has gone
    ASSERT_FALSE(m2->LinkOpen());
    const std::size_t before1 = bus.RequestsTo(1).size(), before2 = bus.RequestsTo(2).size();
    EXPECT_EQ(d2->Status().DeviceMode, mdCharge) << "its stop was not lost";
    EXPECT_TRUE(LinkRestoring(*m1));
    ASSERT_TRUE(PumpUntil([&] { return m1->RunState == rsPaused; }, kRestoreWaitMs));
    EXPECT_EQ(m1->LastError, errNoLink);
    EXPECT_EQ(d1->Status().DeviceMode, mdCharge);
    restoring = true;

    rig->Return();
    ASSERT_TRUE(PumpUntil([&] { return DeviceStopped(d1->Status().DeviceMode) && DeviceStopped(d2->Status().DeviceMode); },
                          kRestoreWaitMs))
        << "device modes " << int(d1->Status().DeviceMode) << ", " << int(d2->Status().DeviceMode);
    EXPECT_TRUE(StopWentFirst(bus.RequestsTo(1), before1)) << "module 1";
    EXPECT_TRUE(StopWentFirst(bus.RequestsTo(2), before2)) << "module 2";
    EXPECT_FALSE(LinkRestoring(*m1));
    // Read again on the new link, the paused run still paused, the stopped one stopped.
    ASSERT_TRUE(PumpUntil([&] { return StopSettled(*m1, MsSinceStart()) && LinkStateOf(*m1) == TLinkState::Answering; },
                          kRestoreWaitMs));
    WaitMs(300);
    EXPECT_EQ(m1->RunState, rsPaused);
    EXPECT_TRUE(m1->RunStarted) << "the paused run was ended";
    EXPECT_TRUE(DeviceStopped(d1->Status().DeviceMode)) << "the paused run was resumed";
    EXPECT_EQ(m2->RunState, rsStopped);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LinkComesBack, ::testing::ValuesIn(kLinkKindCases),
                         [](const ::testing::TestParamInfo<LinkKindCase> &info) { return std::string(info.param.name); });

// ---- the rule, on the simulated bus in-process, on the test's own clock ----

namespace {

class LinkRestoreRule : public ::testing::Test {
protected:
    void SetUp() override { control = sim::RegisterSimLinkKind(kRestoreKind, bus); }
    void TearDown() override { UnregisterLinkKind(kRestoreKind); }

    // A module read on the link, which then hangs up.
    ModulePtr ReadThenHungUp(uint8_t address = 1)
    {
        bus.AddModule(address);
        const ModulePtr m = station.Add(kRestoreConn, address);
        EXPECT_TRUE(RestoreStation::Ready(bus.Module(address), m, false));
        ++control->hangUps;
        EXPECT_TRUE(PumpUntil([&] { return !m->LinkOpen(); }, kRestoreWaitMs));
        return m;
    }
    // The restore looked at from `from` on, every 50 ms for `ms`: the
    // times (from `from`) at which the link was tried.
    std::vector<uint64_t> TriesOver(uint64_t from, uint64_t ms)
    {
        std::vector<uint64_t> at;
        for (uint64_t t = from; t <= from + ms; t += 50) {
            const int opens = control->opens;
            RestoreLinks(t);
            if (control->opens != opens)
                at.push_back(t - from);
        }
        return at;
    }

    RestoreTimeouts timeouts;
    sim::SimBus bus;
    std::shared_ptr<sim::SimLinkControl> control;
    RestoreStation station;
};

}  // namespace

// Which closed links are opened again: only under a device that may be
// going, and only while the operator has not taken the module off it, the
// set-up is not open and the shut-down has not been asked for (but by the
// exit's own wait).
TEST_F(LinkRestoreRule, OnlyALinkUnderADeviceThatMayBeGoingIsOpenedAgainAndNeverOneTheOperatorClosed)
{
    struct Case {
        const char *name;
        std::function<void(TZRMModule &)> set;
        TRestoreBy by;
        bool reopened;
        bool restoring;  // LinkRestoring before: the link wants it
    };
    const Case cases[] = {
        {"a run open (paused by the loss)",
         [](TZRMModule &m) {
             m.RunState = rsPaused;
             m.RunStarted = true;
         },
         TRestoreBy::Tick, true, true},
        {"a stop owed", [](TZRMModule &m) { WantMode(m, mdStopOpen, MsSinceStart()); }, TRestoreBy::Tick, true, true},
        {"the device last read going", [](TZRMModule &m) { m.Status.DeviceMode = mdDischarge; }, TRestoreBy::Tick,
         true, true},
        {"nothing going", [](TZRMModule &) {}, TRestoreBy::Tick, false, false},
        {"a stop owed, the module taken off its link by the operator",
         [](TZRMModule &m) {
             WantMode(m, mdStopOpen, MsSinceStart());
             DisconnectStopped({m.shared_from_this()});
         },
         TRestoreBy::Tick, false, false},
        {"a stop owed, the set-up open",
         [](TZRMModule &m) {
             WantMode(m, mdStopOpen, MsSinceStart());
             LinksSuspended = true;
         },
         TRestoreBy::Tick, false, false},
        {"a stop owed, the shut-down asked for",
         [](TZRMModule &m) {
             WantMode(m, mdStopOpen, MsSinceStart());
             ShuttingDown = true;
         },
         TRestoreBy::Tick, false, true},
        {"a stop owed, the shut-down asked for, the exit's wait",
         [](TZRMModule &m) {
             WantMode(m, mdStopOpen, MsSinceStart());
             ShuttingDown = true;
         },
         TRestoreBy::ExitWait, true, true},
    };
    uint64_t now = 1000000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ModulePtr m = ReadThenHungUp();
        c.set(*m);
        EXPECT_EQ(LinkRestoring(*m), c.restoring);
        const int opens = control->opens;
        for (int i = 0; i < 4; ++i, now += kRestoreLongestPauseMs)
            RestoreLinks(now, c.by);
        EXPECT_EQ(control->opens > opens, c.reopened);
        EXPECT_EQ(m->LinkOpen(), c.reopened);
        if (c.reopened) {
            EXPECT_FALSE(LinkRestoring(*m));
        }
        // Each case on a station of its own.
        m->Want = TWantedMode{};
        m->RunState = rsStopped;
        m->RunStarted = false;
        LinksSuspended = false;
        ShuttingDown = false;
        ZRMModules.Clear();
        ZRMConnectors.Clear();
        bus.RemoveModule(1);
    }
}

// The pace: the first try a quarter second after the link was seen closed,
// each failed one doubling the pause up to the steady interval; a link
// that opened and was read starts afresh should it close again.
TEST_F(LinkRestoreRule, TriesComeAtTheNamedPaceAndStartAfreshOnceTheLinkWasRead)
{
    const ModulePtr m = ReadThenHungUp();
    WantMode(*m, mdStopOpen, MsSinceStart());
    control->refuseOpen = true;
    const uint64_t t0 = 1000000;
    const std::vector<uint64_t> tries = TriesOver(t0, 16000);
    const std::vector<uint64_t> paced = {250, 750, 1750, 3750, 7750, 11750, 15750};
    EXPECT_EQ(tries, paced);
    for (int n = 0; n < 6; ++n)
        EXPECT_EQ(RestorePauseMs(n), std::min<uint64_t>(250u << n, kRestoreLongestPauseMs)) << n;

    // The converter is back: the next try opens it, and the module is read.
    control->refuseOpen = false;
    const uint64_t t1 = t0 + 16000 + kRestoreLongestPauseMs;
    EXPECT_TRUE(RestoreLinks(t1));
    ASSERT_TRUE(PumpUntil([&] { return m->Answering(); }, kRestoreWaitMs));
    RestoreLinks(t1 + 50);
    ++control->hangUps;
    ASSERT_TRUE(PumpUntil([&] { return !m->LinkOpen(); }, kRestoreWaitMs));
    WantMode(*m, mdStopOpen, MsSinceStart());
    EXPECT_EQ(TriesOver(t1 + 100, 300), (std::vector<uint64_t>{250}));
}

// The open waits with the event loop running. Whatever the operator does
// meanwhile holds: a module taken off its link, or out of the list, gets
// nothing on the link that opened; the set-up opened meanwhile keeps every
// module where it was; a shut-down asked for keeps the link for the exit's
// stops, which go out on it.
TEST_F(LinkRestoreRule, WhatHappensDuringTheOpensWaitHoldsAfterIt)
{
    struct Case {
        const char *name;
        std::function<void(const ModulePtr &)> meanwhile;
        bool linkOpen;
        bool stopSent;
    };
    const Case cases[] = {
        {"\"Отключить\"", [](const ModulePtr &m) { DisconnectStopped({m}); }, false, false},
        {"the module taken out of the list", [](const ModulePtr &) { ZRMModules.DeleteModule(0); }, false, false},
        {"the set-up opened", [](const ModulePtr &) { LinksSuspended = true; }, true, false},
        {"the shut-down asked for", [](const ModulePtr &) { ShuttingDown = true; }, true, true},
    };
    uint64_t now = 1000000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ModulePtr m = ReadThenHungUp();
        const auto device = bus.Module(1);
        device->RunAtModule(mdCharge, 600, 1440);
        WantMode(*m, mdStopOpen, MsSinceStart());
        const std::size_t before = bus.RequestsTo(1).size();
        control->openDelayMs = 300;
        QTimer::singleShot(100, [&] { c.meanwhile(m); });
        RestoreLinks(now);
        RestoreLinks(now += kRestoreFirstPauseMs);
        control->openDelayMs = 0;
        const ConnectorPtr link = FindConnector(ZRMConnectors, kRestoreConn);
        EXPECT_EQ(link && link->IsOpen(), c.linkOpen);
        PumpUntil([&] { return DeviceStopped(device->Status().DeviceMode); }, c.stopSent ? kRestoreWaitMs : 500);
        EXPECT_EQ(DeviceStopped(device->Status().DeviceMode), c.stopSent);
        if (!c.stopSent) {
            EXPECT_EQ(bus.RequestsTo(1).size(), before) << "a request reached the module";
        }
        m->Want = TWantedMode{};
        LinksSuspended = false;
        ShuttingDown = false;
        ZRMModules.Clear();
        ZRMConnectors.Clear();
        bus.RemoveModule(1);
        now += kRestoreLongestPauseMs;
    }
}
