// The module connector against the simulated module bus: in-process (the
// bus as the connector's own transport), over loopback TCP, and over a
// pseudo-terminal opened as a serial port.
#include "modules/ModeKeeper.h"
#include "modules/PanelRefresh.h"
#include "modules/RunControl.h"
#include "modules/ZRMConnector.h"
#include "modules/ZRMRegistry.h"
#include "platform/Pump.h"
#include "shell/Clock.h"
#include "shell/Common.h"
#include "shell/Settings.h"
#include "shell/ThreadTimer.h"
#include "tools/sim/SimBus.h"
#include "tools/sim/SimLinks.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

using namespace proto;

namespace {

using Bytes = std::vector<uint8_t>;

enum class LinkKind { Sim, Tcp, Pty };

constexpr int kWaitMs = 10000;  // a bound for loaded sanitizer runs; normally far less

// The timer settings the tests change, put back afterwards.
struct SavedTimers {
    int values[5] = {TimeoutData, TimeoutExtraData, TimeoutSysConfig, TimeoutUserConfig, TimeoutVersion};
    int methodLoad = TimeoutMethodLoad;
    int gap = MinSendInterval;
    ~SavedTimers()
    {
        TimeoutData = values[0];
        TimeoutExtraData = values[1];
        TimeoutSysConfig = values[2];
        TimeoutUserConfig = values[3];
        TimeoutVersion = values[4];
        TimeoutMethodLoad = methodLoad;
        MinSendInterval = gap;
    }
};

void SetAllTimeouts(int ms)
{
    for (auto *t : {&TimeoutData, &TimeoutExtraData, &TimeoutSysConfig, &TimeoutUserConfig, &TimeoutVersion,
                    &TimeoutMethodLoad})
        *t = ms;
}

class ZRMConnectorTest : public ::testing::TestWithParam<LinkKind> {
protected:
    void SetUp() override
    {
        SetAllTimeouts(1000);
        MinSendInterval = 0;
        if (GetParam() == LinkKind::Sim) {
            sim_ = sim::RegisterSimLinkKind(QStringLiteral("SIM"), bus);
            conn_ = QStringLiteral("SIM:bus");
        } else if (GetParam() == LinkKind::Tcp) {
            tcp_ = std::make_unique<sim::SimTcpServer>(bus);
            ASSERT_TRUE(tcp_->Start()) << tcp_->Error();
            conn_ = QString::fromStdString(tcp_->ConnectionString());
        } else {
            pty_ = std::make_unique<sim::SimPty>(bus);
            ASSERT_TRUE(pty_->Open()) << pty_->Error();
            conn_ = QString::fromStdString(pty_->ConnectionString());
        }
    }

    void TearDown() override
    {
        ZRMModules.Clear();
        ZRMConnectors.Clear();
        LinksSuspended = false;
        UnregisterLinkKind(QStringLiteral("SIM"));
    }

    // A simulated module with its faults, and its program-side module,
    // listed and connected.
    ModulePtr AddModule(uint8_t address, const sim::Faults &faults = {})
    {
        bus.AddModule(address)->SetFaults(faults);
        auto m = std::make_shared<TZRMModule>();
        m->ConnectString = conn_;
        m->Address = address;
        ZRMModules.Add(m);
        Connect(*m);
        return m;
    }

    static sim::Faults Silent()
    {
        sim::Faults f;
        f.silent = true;
        return f;
    }

    TZRMConnector *Connector() { return FindConnector(ZRMConnectors, conn_).get(); }

    std::vector<sim::RecordedRequest> To(uint8_t address) const { return bus.RequestsTo(address); }

    // Commands sent to the address, in order; a set-mode request shows as 100 + mode.
    std::vector<int> Commands(uint8_t address) const
    {
        std::vector<int> out;
        for (const auto &r : bus.RequestsTo(address))
            out.push_back(r.command == cmdStatus && !r.data.empty() ? 100 + r.data[0] : r.command);
        return out;
    }

    static bool Until(const std::function<bool()> &done, int ms = kWaitMs) { return PumpUntil(done, ms); }

    SavedTimers saved_;
    sim::SimBus bus;
    std::unique_ptr<sim::SimTcpServer> tcp_;
    std::unique_ptr<sim::SimPty> pty_;
    std::shared_ptr<sim::SimLinkControl> sim_;
    QString conn_;
};

std::string LinkName(const ::testing::TestParamInfo<LinkKind> &info)
{
    switch (info.param) {
    case LinkKind::Sim: return "InProcess";
    case LinkKind::Tcp: return "Tcp";
    case LinkKind::Pty: return "Pty";
    }
    return "";
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Links, ZRMConnectorTest, ::testing::Values(LinkKind::Sim, LinkKind::Tcp, LinkKind::Pty),
                         LinkName);

// The send loop's own rules, whatever the link: run over the in-process bus.
class ZRMConnectorLoopTest : public ZRMConnectorTest {};
INSTANTIATE_TEST_SUITE_P(Links, ZRMConnectorLoopTest, ::testing::Values(LinkKind::Sim), LinkName);

TEST_P(ZRMConnectorTest, NewModuleIsAskedForEachRecordOnceThenStatusAndCellsInTurn)
{
    ModulePtr m = AddModule(3);
    bus.Module(3)->SetCellCount(4);
    ASSERT_TRUE(IsOpen(*m));
    ASSERT_TRUE(Until([&] { return To(3).size() >= 10; }));
    std::vector<int> first = Commands(3);
    first.resize(10);
    EXPECT_EQ(first, (std::vector<int>{cmdSysConfig, cmdVersion, cmdUserConfig, cmdMemory, cmdStatus, cmdCellData,
                                       cmdStatus, cmdCellData, cmdStatus, cmdCellData}));
    ASSERT_TRUE(Until([&] { return m->CellCount == 4; }));
    EXPECT_TRUE(m->GotSysConfig && m->GotVersions && m->GotUserConfig && m->GotFreeSpace);
    EXPECT_TRUE(m->Online);
    EXPECT_EQ(m->PollState, psPoll);
    EXPECT_EQ(m->CellCount, 4);
    EXPECT_EQ(m->SoftVersion, (std::array<uint8_t, 2>{2, 5}));
    EXPECT_GE(m->SentCount, 10);
    EXPECT_NE(m->FirstSendTime, 0u);

    // The link log holds each send and each reply as hex. It keeps only the
    // newest entries, and a fast poll may have pushed the first ones out:
    // every request kept must read back as a whole frame with its CRC.
    const QStringList log = m->LinkLog();
    ASSERT_GE(log.size(), 2);
    const QStringList sent = log.filter(QStringLiteral(" S-> A5 03 "));
    ASSERT_FALSE(sent.isEmpty());
    for (const QString &line : sent) {
        const QStringList hex = line.section(QStringLiteral(" S-> "), 1).split(u' ', Qt::SkipEmptyParts);
        Bytes frame;
        for (const QString &h : hex)
            frame.push_back(static_cast<uint8_t>(h.toUInt(nullptr, 16)));
        ASSERT_GE(frame.size(), 7u) << line.toStdString();
        EXPECT_EQ(frame.back(), Crc8(frame.data(), frame.size() - 1)) << line.toStdString();
    }
    EXPECT_TRUE(log.filter(QStringLiteral(" R<- 5A 00 03")).size() >= 1);
}

TEST_P(ZRMConnectorTest, EachModuleGetsOneRequestPerSweep)
{
    LinksSuspended = true;  // queue everything before the first sweep
    ModulePtr a = AddModule(1), b = AddModule(2), c = AddModule(3);
    for (int i = 0; i < 3; ++i)
        a->RequestVersions();
    b->RequestVersions();
    c->RequestVersions();
    LinksSuspended = false;
    ASSERT_TRUE(Until([&] { return Commands(1).size() >= 3 && bus.RequestCount() >= 9; }));

    std::vector<int> order;
    for (const auto &r : bus.Requests())
        order.push_back(r.address);
    order.resize(5);
    // a, b, c, then a again; b and c have nothing queued then, so a's third
    // request follows while their poll requests are being queued.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 1, 1}));
}

// A module that stops answering is served no more, but for its stops and a
// try now and then: a stop goes out at once and again at its own period
// while owed, and a try brings a module that answers again back by itself.
TEST_P(ZRMConnectorTest, SilentModuleGoesOfflineYetGetsItsStopsAndIsTriedAgain)
{
    SetAllTimeouts(150);
    ModulePtr m = AddModule(4, Silent());
    Connector()->RetryEveryMs = 1500;
    Connector()->OfflineStopEveryMs = 800;

    ASSERT_TRUE(Until([&] { return m->Unanswered >= 5; }));
    EXPECT_EQ(To(4).size(), 4u);
    EXPECT_FALSE(m->Online);
    EXPECT_EQ(m->Unanswered, 5);

    m->RequestVersions();
    WaitMs(500);
    EXPECT_EQ(To(4).size(), 4u) << "nothing more goes to a lost module before its try";
    EXPECT_EQ(m->QueueCount(), 1);

    // Its first stop goes out at once; the version request stays queued.
    m->SetMode(mdStopOpen);
    ASSERT_TRUE(Until([&] { return To(4).size() == 5; }, 300));
    EXPECT_EQ(Commands(4).back(), 100 + mdStopOpen);
    EXPECT_EQ(m->QueueCount(), 1);
    // A stop owed again waits for its period.
    m->SetMode(mdStopOpen);
    WaitMs(400);
    EXPECT_EQ(To(4).size(), 5u);
    ASSERT_TRUE(Until([&] { return To(4).size() == 6; }, 1000));
    EXPECT_EQ(Commands(4).back(), 100 + mdStopOpen);

    // The module answers again: a try brings it back by itself, and its
    // queue moves on.
    bus.Module(4)->SetFaults({});
    ASSERT_TRUE(Until([&] { return m->Online.load(); }, 3000));
    ASSERT_TRUE(Until([&] {
        const auto cmds = Commands(4);
        return std::find(cmds.begin(), cmds.end(), int(cmdVersion)) != cmds.end();
    }));
}

// A stop never waits for the rest of the sweep: it goes out as soon as the
// exchange under way ends, ahead of the other modules' requests and their
// time-outs.
TEST_P(ZRMConnectorTest, AStopGoesOutAheadOfOtherModulesTimeOuts)
{
    SetAllTimeouts(300);
    AddModule(1, Silent());
    AddModule(2, Silent());
    ModulePtr live = AddModule(3);
    // In the second sweep, while the loop waits for module 1, the live
    // module (which has answered) is told to stop.
    ASSERT_TRUE(Until([&] { return live->Online && To(1).size() == 2; }));
    bus.ClearRequests();
    live->SetMode(mdStopOpen);
    ASSERT_TRUE(Until([&] { return !To(3).empty(); }));
    const auto requests = bus.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().address, 3) << "the stop went first";
    EXPECT_EQ(Commands(3).front(), 100 + mdStopOpen);
}

// Stops lost on the line, to a module that answers every poll: a status
// read goes between two sends of the stop, so the module is never taken
// for silent by lost stops alone, and the device is stopped in the end. A
// device that was at 0 all along is seen so by the read after the lost
// stop, without waiting out the stop's whole wait.
TEST_P(ZRMConnectorLoopTest, LostStopsAloneNeverMakeAnAnsweringModuleSilent)
{
    // A lost stop holds the link for a whole second, as long as the stop's
    // own resend period: nothing else would get between two stops.
    SetAllTimeouts(1000);
    ModulePtr m = AddModule(2);
    TRunEnv env;
    env.log = [](LogRecord) {};
    env.text = [](const QString &) {};
    AttachRunControl(m, env);
    ASSERT_TRUE(Until([&] { return m->GotStatus.load(); }));

    bus.Module(2)->RunAtModule(mdCharge, 600, 1440);
    ASSERT_TRUE(Until([&] { return m->Status.DeviceMode == mdCharge; }));
    bus.Module(2)->LoseRequests(4, sim::RequestFilter::StopMode);
    bus.ClearRequests();
    int worstUnanswered = 0;
    bool alwaysOnline = true;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        worstUnanswered = std::max(worstUnanswered, m->Unanswered.load());
        alwaysOnline = alwaysOnline && m->Online;
    });
    watch.start(5);
    m->RunControl->Stop(true);
    ASSERT_TRUE(Until([&] { return bus.Module(2)->Status().DeviceMode == mdStopOpen && !StopOwed(*m); }, 15000));
    watch.stop();
    EXPECT_LE(worstUnanswered, kUnansweredLimit);
    EXPECT_TRUE(alwaysOnline);
    int stops = 0;
    bool polled = true;  // a status read since the last stop
    for (const int command : Commands(2)) {
        if (command == int(cmdStatus))
            polled = true;
        if (command != 100 + mdStopOpen)
            continue;
        ++stops;
        EXPECT_TRUE(polled) << "no status read before stop " << stops;
        polled = false;
    }
    EXPECT_EQ(stops, 5) << "four lost, the fifth taken";

    // Every set mode lost, the device at 0 all along: the stop is seen
    // done by the reads after it, well within the stop's wait.
    bus.Module(2)->LoseRequests(1000, sim::RequestFilter::SetMode);
    const uint64_t pressed = MsSinceStart();
    m->RunControl->Stop(true);
    const uint64_t took = MsSinceStart() - pressed;
    EXPECT_FALSE(StopOwed(*m));
    EXPECT_LT(took, 2000u) << "more than the lost stop's time-out and a few reads";
    bus.Module(2)->LoseRequests(0);
}

// One damaged byte on a module's link costs the reply it was in and no
// more: a module alone on its link, running, goes on being polled within a
// few seconds, and its run is kept (or, had it been stopped, the stop
// confirmed). Before, a head that could not complete held every later
// reply, the module went silent and was never served again.
TEST_P(ZRMConnectorTest, OneDamagedByteCostsOneReply)
{
    SetAllTimeouts(300);
    const struct {
        const char *name;
        std::function<void(sim::SimModule &)> damage;
    } rows[] = {
        {"a length byte with its top bit flipped", [](sim::SimModule &d) { d.DamageNextReply(kOffLen, 0x80); }},
        {"line noise that reads as a long head",
         [](sim::SimModule &d) { d.NoiseBeforeNextReply({0x5A, 0x00, 0x01, 0xF0}); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ZRMModules.Clear();
        ZRMConnectors.Clear();
        bus.RemoveModule(3);
        ModulePtr m = AddModule(3);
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
        ASSERT_TRUE(Until([&] { return m->GotUserConfig && m->GotStatus; }));
        ASSERT_TRUE(m->RunControl->StartMethod());
        ASSERT_TRUE(Until([&] { return bus.Module(3)->Status().DeviceMode == mdCharge && m->Want.HeldFrom != 0; }));

        row.damage(*bus.Module(3));
        const uint64_t before = m->StatusSerial;
        ASSERT_TRUE(Until([&] { return m->StatusSerial > before + 5; }, 3000)) << "polling resumed";
        EXPECT_TRUE(m->Online.load());
        EXPECT_EQ(m->RunState, rsRunning);
        EXPECT_EQ(bus.Module(3)->Status().DeviceMode, mdCharge);
        m->RunControl->Stop(true);
        EXPECT_EQ(bus.Module(3)->Status().DeviceMode, mdStopOpen);
        EXPECT_FALSE(StopOwed(*m));
    }
}

// A reply held behind a broken head is handed over when its request's
// time-out ends, answering that request: it is not left for the next send,
// which would credit it to a request sent after the device took it. The gap
// after each exchange leaves time to see which came first in the link log.
TEST_P(ZRMConnectorLoopTest, AReplyHeldBehindNoiseIsHandedOverWhenItsTimeOutEnds)
{
    SetAllTimeouts(300);
    MinSendInterval = 500;
    ModulePtr m = AddModule(5);
    ASSERT_TRUE(Until([&] { return m->GotFreeSpace && m->GotStatus; }));
    m->ClearLinkLog();
    bus.Module(5)->NoiseBeforeNextReply({0x5A, 0x00, 0x05, 0xF0});
    ASSERT_TRUE(Until([&] { return bus.Module(5)->GetFaults().noiseOnce.empty(); }));
    const std::size_t used = bus.RequestCount();
    ASSERT_TRUE(Until([&] { return bus.RequestCount() >= used + 2; }, 5000));
    WaitMs(100);  // the last reply is logged
    // Every request has its reply logged before the next request goes out.
    bool replied = true;
    for (const QString &line : m->LinkLog()) {
        if (line.contains(QStringLiteral(" S->"))) {
            EXPECT_TRUE(replied) << "a request went out before the reply to the one before: "
                                 << m->LinkLog().join(QLatin1Char('\n')).toStdString();
            replied = false;
        } else if (line.contains(QStringLiteral(" R<-"))) {
            replied = true;
        }
    }
    EXPECT_TRUE(m->Online.load());
}

TEST_P(ZRMConnectorTest, MinSendIntervalSpacesTheSends)
{
    MinSendInterval = 100;
    AddModule(1);
    AddModule(2);
    ASSERT_TRUE(Until([&] { return bus.RequestCount() >= 6; }));
    // The bus stamps a request when it reads it, which a busy machine may
    // delay for one and not the next: each gap is judged loosely, their mean
    // closely.
    const auto requests = bus.Requests();
    for (std::size_t i = 1; i < requests.size(); ++i)
        EXPECT_GE(requests[i].timeMs - requests[i - 1].timeMs, 50) << "send " << i;
    const auto span = requests.back().timeMs - requests.front().timeMs;
    EXPECT_GE(span, 95 * static_cast<int64_t>(requests.size() - 1));
}

TEST_P(ZRMConnectorTest, RepliesThroughJunkAndSplitFramesAreAllTaken)
{
    sim::Faults f;
    f.junkBefore = {0x00, 0x5A, 0xFF};
    f.splitParts = 3;
    f.splitGapMs = 2;
    ModulePtr m = AddModule(7, f);
    ASSERT_TRUE(Until([&] { return m->GotFreeSpace && To(7).size() >= 6; }));
    const auto cmds = Commands(7);
    EXPECT_EQ(std::vector<int>(cmds.begin(), cmds.begin() + 4),
              (std::vector<int>{cmdSysConfig, cmdVersion, cmdUserConfig, cmdMemory}))
        << "each read answered the first time";
    EXPECT_EQ(Connector()->CrcErrors(), 0);
}

// Bytes held when the next request goes out: a whole reply behind junk that
// looks like a long frame is handed over then; a reply still arriving from a
// module of the link while its request's time-out runs (the second frame of
// a reply, after the first ended the wait) is kept whole, and a frame-like
// run inside it is never taken for a reply, wherever the send falls.
TEST_P(ZRMConnectorTest, BytesHeldAtTheNextSendGiveOnlyTheRepliesTheModuleSent)
{
    SetAllTimeouts(150);
    auto frame = [](uint8_t src, const Bytes &body) {
        Bytes f = {kReplyStart, 0, src, static_cast<uint8_t>(body.size())};
        f.insert(f.end(), body.begin(), body.end());
        f.push_back(Crc8(f.data(), f.size()));
        return f;
    };
    // A status reply whose data holds a valid 7-byte frame from the same module.
    const Bytes inner = frame(5, {0x11, cmdAck});
    Bytes body = {0x21, cmdStatus, 0, 0};
    body.insert(body.end(), inner.begin(), inner.end());
    body.resize(2 + 20, 0x10);
    const Bytes status = frame(5, body);
    const std::size_t innerEnd = 6 + 2 + inner.size();
    const Bytes falseStart = {kReplyStart, 0, 12, 0x40};  // no module at 12; claims 69 bytes

    // The answer to the first request (the system configuration), which ends its wait.
    const Bytes ack = frame(5, {0x12, cmdSysConfig, 0, 0});
    struct Row {
        const char *name;
        Bytes beforeSend, afterSend;
        std::vector<Bytes> received;
    };
    std::vector<Row> rows = {
        {"junk that looks like a long frame, then a whole reply", falseStart, {}, {status}},
    };
    rows[0].beforeSend.insert(rows[0].beforeSend.end(), status.begin(), status.end());
    for (std::size_t cut : {innerEnd, innerEnd + 1, status.size() - 1}) {
        Bytes before = ack;
        before.insert(before.end(), status.begin(), status.begin() + static_cast<std::ptrdiff_t>(cut));
        rows.push_back({"a second reply frame cut by the next send", before,
                        Bytes(status.begin() + static_cast<std::ptrdiff_t>(cut), status.end()), {ack, status}});
    }
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(row.beforeSend.size()) + " bytes before the send");
        ZRMModules.Clear();
        ZRMConnectors.Clear();
        bus.RemoveModule(5);
        bus.ClearRequests();
        ModulePtr m = AddModule(5, Silent());  // the test speaks for it
        ASSERT_TRUE(Until([&] { return To(5).size() >= 1; }));
        Connector()->OnReceive(row.beforeSend.data(), static_cast<int>(row.beforeSend.size()));
        const std::size_t sent = To(5).size();
        ASSERT_TRUE(Until([&] { return To(5).size() > sent; })) << "the next request went out";
        if (!row.afterSend.empty())
            Connector()->OnReceive(row.afterSend.data(), static_cast<int>(row.afterSend.size()));
        ASSERT_TRUE(Until([&] { return m->GotStatus.load(); })) << "the reply was taken";
        WaitMs(20);
        QStringList received;
        for (const QString &line : m->LinkLog())
            if (line.contains(QStringLiteral("R<-")))
                received << line.mid(line.indexOf(QStringLiteral("R<-")));
        QStringList expected;
        for (const Bytes &f : row.received)
            expected << QStringLiteral("R<-") + BytesToHex(f.data(), static_cast<int>(f.size()));
        EXPECT_EQ(received, expected);
        EXPECT_EQ(m->Status.CurrentRaw, 0x005A) << "decoded from the whole reply";
        EXPECT_EQ(m->Status.VoltageRaw, 0x0205);
    }
}

TEST_P(ZRMConnectorTest, BadCrcIsCountedAndNotDelivered)
{
    SetAllTimeouts(100);
    sim::Faults f;
    f.badCrc = true;
    ModulePtr m = AddModule(5, f);
    ASSERT_TRUE(Until([&] { return m->Unanswered >= 5; }));
    EXPECT_EQ(Connector()->CrcErrors(), 4);
    EXPECT_FALSE(m->GotSysConfig);
    EXPECT_FALSE(m->Online);
}

// A cell set comes in several frames: its exchange ends once the set is
// whole, so none of its frames is taken for the answer to the next request,
// and the readings keep up with the device whatever the cell count.
TEST_P(ZRMConnectorTest, ACellSetInSeveralFramesIsOneExchange)
{
    bus.SetWireBaud(115200);
    for (const int cells : {24, 90}) {
        SCOPED_TRACE(std::to_string(cells) + " cells");
        ZRMModules.Clear();
        ZRMConnectors.Clear();
        for (uint8_t a : {1, 2})
            bus.RemoveModule(a);
        std::vector<ModulePtr> modules;
        for (uint8_t a : {1, 2}) {
            modules.push_back(AddModule(a));
            bus.Module(a)->SetCellCount(cells);
        }
        const ModulePtr &m = modules[0];
        ASSERT_TRUE(Until([&] { return m->CellCount == cells && m->GotCellData; }));
        // Long enough for frames left over from each set to pile up, as they did.
        WaitMs(2000);
        EXPECT_TRUE(m->Online.load());
        EXPECT_LE(m->Unanswered, 1);
        bus.Module(1)->RunAtModule(mdCharge, 500, 1400);
        const uint64_t start = MsSinceStart();
        ASSERT_TRUE(Until([&] { return m->Status.DeviceMode == mdCharge; }));
        EXPECT_LT(MsSinceStart() - start, 1000u) << "the reading lags the device";
        bus.Module(1)->RunAtModule(mdStopOpen, 0, 0);
    }
}

// A device answering under another address (or a neighbour's late reply)
// answers nobody's request: the module waited for gets no reading, runs out
// its time-outs and is shown as not answering, however busy the link.
TEST_P(ZRMConnectorTest, AFrameFromAnotherAddressAnswersNoOtherModule)
{
    SetAllTimeouts(150);
    sim::Faults f;
    f.replyFromAddress = 9;
    ModulePtr m = AddModule(2, f);
    ASSERT_TRUE(Until([&] { return m->Unanswered > kUnansweredLimit && To(2).size() >= 4; }));
    EXPECT_FALSE(m->Online.load());
    EXPECT_EQ(LinkStateOf(*m), TLinkState::NotAnswering);
    EXPECT_FALSE(m->GotSysConfig) << "the frame is no reading of this module";
    // Times are taken where the simulated bus reads the request, which a busy
    // machine may delay for one request and not the next; an ended wait would
    // show a gap of a few milliseconds.
    const auto sent = To(2);
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_GE(sent[i].timeMs - sent[i - 1].timeMs, 100) << "request " << i << ": the wait ran its time-out";
}

TEST_P(ZRMConnectorTest, SuspendedLinksSendLogAndDecodeNothing)
{
    LinksSuspended = true;
    ModulePtr m = AddModule(5);
    m->RequestVersions();
    WaitMs(300);
    EXPECT_EQ(bus.RequestCount(), 0u);
    EXPECT_EQ(m->QueueCount(), 1);

    // A frame that arrives meanwhile is checked but not delivered.
    Bytes reply = {kReplyStart, 0, 5, 3, 0, cmdSysConfig, 0};
    reply.push_back(Crc8(reply.data(), reply.size()));
    Connector()->OnReceive(reply.data(), static_cast<int>(reply.size()));
    WaitMs(50);
    EXPECT_FALSE(m->GotSysConfig);
    EXPECT_FALSE(m->Online);
    EXPECT_TRUE(m->LinkLog().isEmpty());

    LinksSuspended = false;
    ASSERT_TRUE(Until([&] { return !To(5).empty(); }));
    EXPECT_EQ(To(5)[0].command, cmdVersion) << "the queued request goes first";
}

TEST_P(ZRMConnectorTest, ModuleRemovedDuringAWaitIsFreedAtOnce)
{
    SetAllTimeouts(5000);
    ModulePtr m = AddModule(6, Silent());
    ASSERT_TRUE(Until([&] { return To(6).size() == 1; }));
    std::weak_ptr<TZRMModule> gone = m;
    m.reset();
    const uint64_t start = MsSinceStart();
    ZRMModules.DeleteModule(0);
    EXPECT_LT(MsSinceStart() - start, 1000u);
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(Connector()->SlotAt(6), nullptr);
    EXPECT_TRUE(Connector()->IsOpen()) << "the connector stays";
}

TEST_P(ZRMConnectorTest, ConnectorFreedDuringAWaitLeavesItsModulesDisconnected)
{
    SetAllTimeouts(5000);
    ModulePtr m = AddModule(6, Silent());
    ASSERT_TRUE(Until([&] { return To(6).size() == 1; }));
    const uint64_t start = MsSinceStart();
    ZRMConnectors.Clear();
    EXPECT_LT(MsSinceStart() - start, 1000u);
    EXPECT_EQ(m->Connector.load(), nullptr);
    EXPECT_FALSE(IsOpen(*m));
    EXPECT_FALSE(m->ControlTimer->Enabled());
}

TEST_P(ZRMConnectorTest, ReplyForAModuleRemovedBeforeItsDecodeIsDropped)
{
    ModulePtr m = AddModule(8);
    TZRMConnector *c = Connector();
    ASSERT_TRUE(Until([&] { return m->GotSysConfig.load(); }));
    LinksSuspended = true;  // nothing new goes out
    WaitMs(50);
    LinksSuspended = false;
    Bytes reply = {kReplyStart, 0, 8, 3, 0, cmdSysConfig, 0};
    reply.push_back(Crc8(reply.data(), reply.size()));
    c->OnReceive(reply.data(), static_cast<int>(reply.size()));  // handed to the main thread, not yet decoded
    std::weak_ptr<TZRMModule> gone = m;
    m.reset();
    ZRMModules.DeleteModule(0);
    EXPECT_TRUE(gone.expired());
    WaitMs(50);  // the hand-over runs and finds nothing
}

TEST_P(ZRMConnectorTest, LinkThatGoesAwayIsReportedClosed)
{
    ModulePtr m = AddModule(3);
    ASSERT_TRUE(Until([&] { return m->GotSysConfig.load(); }));
    if (sim_)
        ++sim_->hangUps;
    else if (tcp_)
        tcp_->Stop();
    else
        pty_->Close();
    EXPECT_TRUE(Until([&] { return !IsOpen(*m); }));
    LinksSuspended = true;  // the loop leaves the queue alone while it is counted
    WaitMs(20);
    const int queued = m->QueueCount();
    m->RequestVersions();
    EXPECT_EQ(m->QueueCount(), queued) << "nothing is queued for a closed link";
}

TEST_P(ZRMConnectorTest, ReopeningTheLinkWhileItIsInUse)
{
    ModulePtr a = AddModule(1), b = AddModule(2);
    TZRMConnector *c = Connector();
    ASSERT_TRUE(Until([&] { return a->GotSysConfig && b->GotSysConfig; }));
    // The connection set-up reopens links while the loop keeps exchanging.
    for (int i = 0; i < 10; ++i) {
        c->Open(AddressOf(conn_));
        WaitMs(15);
    }
    ASSERT_TRUE(c->IsOpen());
    const std::size_t before = bus.RequestCount();
    ASSERT_TRUE(Until([&] { return bus.RequestCount() >= before + 10; }));
}

// ---- lifetime and wake-ups, on the in-process link ----

namespace {

class ModuleConnectorLifetime : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetAllTimeouts(1000);
        MinSendInterval = 0;
        control = sim::RegisterSimLinkKind(QStringLiteral("SIM"), bus);
    }
    void TearDown() override
    {
        control->ReleaseWrites();
        ZRMModules.Clear();
        ZRMConnectors.Clear();
        LinksSuspended = false;
        UnregisterLinkKind(QStringLiteral("SIM"));
    }

    ModulePtr AddModule(uint8_t address, bool listed = true)
    {
        bus.AddModule(address);
        auto m = std::make_shared<TZRMModule>();
        m->ConnectString = kConn;
        m->Address = address;
        if (listed)
            ZRMModules.Add(m);
        Connect(*m);
        return m;
    }
    std::shared_ptr<TZRMConnector> Connector() const { return FindConnector(ZRMConnectors, kConn); }

    // Ms from `act` until the bus has seen one more request.
    uint64_t MsUntilNextRequest(const std::function<void()> &act)
    {
        const std::size_t before = bus.RequestCount();
        const uint64_t start = MsSinceStart();
        act();
        EXPECT_TRUE(PumpUntil([&] { return bus.RequestCount() > before; }, kWaitMs));
        return MsSinceStart() - start;
    }

    const QString kConn = QStringLiteral("SIM:bus");
    SavedTimers saved_;
    sim::SimBus bus;
    std::shared_ptr<sim::SimLinkControl> control;
};

}  // namespace

// A disconnect-all pressed while a module's connect waits for its link to
// open frees every connector; the waiting connect must then neither touch
// freed memory nor leave a link or a slot behind.
TEST_F(ModuleConnectorLifetime, DisconnectAllDuringTheOpeningWait)
{
    const struct {
        const char *name;
        bool disconnectModulesFirst;
    } rows[] = {{"modules disconnected, then the connectors freed", true},
                {"only the connectors freed", false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        control->openDelayMs = 300;
        auto m = std::make_shared<TZRMModule>();
        m->ConnectString = kConn;
        m->Address = 2;
        ZRMModules.Add(m);
        std::weak_ptr<TZRMConnector> seen;
        bool ranDuringWait = false;
        QTimer::singleShot(30, [&] {
            seen = Connector();
            ranDuringWait = true;
            if (r.disconnectModulesFirst)
                for (int i = 0; i < ZRMModules.Count(); ++i)
                    Disconnect(*ZRMModules.At(i));
            ZRMConnectors.Clear();
            EXPECT_FALSE(seen.expired()) << "the waiting connect still holds it";
        });
        Connect(*m);
        EXPECT_TRUE(ranDuringWait);
        EXPECT_TRUE(seen.expired()) << "freed once the connect let go";
        EXPECT_EQ(ZRMConnectors.Count(), 0);
        EXPECT_EQ(m->Connector.load(), nullptr);
        EXPECT_FALSE(IsOpen(*m));
        EXPECT_FALSE(m->ControlTimer->Enabled());
        EXPECT_EQ(control->live.load(), 0) << "the link opened during the wait was closed";
        ZRMModules.Clear();
    }
}

// Reopening a link while its opening wait runs leaves one open link that
// the loop serves.
TEST_F(ModuleConnectorLifetime, ReopenDuringTheOpeningWait)
{
    ModulePtr m = AddModule(4);
    auto c = Connector();
    ASSERT_TRUE(PumpUntil([&] { return m->GotSysConfig.load(); }, kWaitMs));
    control->openDelayMs = 150;
    bool nested = false;
    QTimer::singleShot(20, [&] { nested = c->Open(QStringLiteral("bus")); });
    EXPECT_TRUE(c->Open(QStringLiteral("bus"))) << "the link the nested call opened";
    ASSERT_TRUE(nested);
    EXPECT_TRUE(c->IsOpen());
    EXPECT_EQ(control->live.load(), 1) << "exactly one link stays";
    const std::size_t before = bus.RequestCount();
    EXPECT_TRUE(PumpUntil([&] { return bus.RequestCount() >= before + 5; }, kWaitMs));
}

// A write stuck on a slow link while its module is removed: the removal
// returns at once (within the queue's own bound) and the module is freed
// on the main thread only after the loop has let go of it.
TEST_F(ModuleConnectorLifetime, ModuleRemovedWhileTheLoopIsStuckInItsWrite)
{
    ModulePtr m = AddModule(5);
    auto c = Connector();
    ASSERT_TRUE(PumpUntil([&] { return m->GotSysConfig.load(); }, kWaitMs));
    control->StallWrites();
    ASSERT_TRUE(PumpUntil([&] { return control->WriteStalled(); }, kWaitMs));

    std::weak_ptr<TZRMModule> gone = m;
    m.reset();
    const uint64_t start = MsSinceStart();
    ZRMModules.DeleteModule(0);
    EXPECT_LT(MsSinceStart() - start, 1500u) << "no wait beyond the queue's own bound";
    EXPECT_FALSE(gone.expired()) << "kept while the loop still uses it";
    EXPECT_EQ(c->ParkedCount(), 1);
    EXPECT_EQ(c->SlotAt(5), nullptr);

    control->ReleaseWrites();
    EXPECT_TRUE(PumpUntil([&] { return gone.expired(); }, kWaitMs)) << "freed once the loop let go";
    EXPECT_EQ(c->ParkedCount(), 0);
}

// Asking whether the link is open never waits for the link lock, which the
// loop holds across a write.
TEST_F(ModuleConnectorLifetime, IsOpenDoesNotWaitBehindAStuckWrite)
{
    ModulePtr m = AddModule(6);
    auto c = Connector();
    ASSERT_TRUE(PumpUntil([&] { return m->GotSysConfig.load(); }, kWaitMs));
    control->StallWrites();
    ASSERT_TRUE(PumpUntil([&] { return control->WriteStalled(); }, kWaitMs));
    const uint64_t start = MsSinceStart();
    bool open = true;
    for (int i = 0; i < 1000; ++i)
        open = open && IsOpen(*m) && c->IsOpen();
    EXPECT_LT(MsSinceStart() - start, 100u);
    EXPECT_TRUE(open);
    control->ReleaseWrites();
}

// An idle loop waits up to kIdleWaitMs; opening its link must end that wait
// at once, or the first request waits for the idle bound.
TEST_F(ModuleConnectorLifetime, OpeningTheLinkWakesTheIdleLoopWellWithinItsIdleWait)
{
    control->refuseOpen = true;
    ModulePtr m = AddModule(7);
    auto c = Connector();
    ASSERT_FALSE(c->IsOpen());
    control->refuseOpen = false;
    // The opening itself takes a while, as a TCP connect does: the loop,
    // woken when the old link went, is idle again when the new one comes.
    constexpr int kOpenMs = 30;
    control->openDelayMs = kOpenMs;
    std::vector<uint64_t> latencies;
    for (int turn = 0; turn < 5; ++turn) {
        PumpUntil([] { return false; }, 150);  // the loop is idle by now
        latencies.push_back(MsUntilNextRequest([&] { c->Open(QStringLiteral("bus")); }));
        LinksSuspended = true;  // quiet again for the next turn
        PumpUntil([] { return false; }, 20);
        c->Close();
        LinksSuspended = false;
    }
    std::sort(latencies.begin(), latencies.end());
    // Without the wake-up the median is near kOpenMs + half the idle wait;
    // the bound leaves room for a loaded machine under a sanitizer.
    EXPECT_LT(latencies[latencies.size() / 2], uint64_t(kOpenMs + TZRMConnector::kIdleWaitMs * 2 / 5));
}

// A module whose only reference is its slot is never left without one: a
// move onto a slot that does not exist or that another module holds keeps
// it in its own, and a move carries its reference over.
TEST_F(ModuleConnectorLifetime, AModuleWhoseOnlyReferenceIsItsSlotKeepsOneThroughMoves)
{
    ModulePtr m = AddModule(8, /*listed=*/false);
    ModulePtr other = AddModule(9, /*listed=*/false);
    auto c = Connector();
    ASSERT_EQ(c->SlotAt(8), m);
    TZRMModule *raw = m.get();
    std::weak_ptr<TZRMModule> held = m;
    LinksSuspended = true;  // the loop leaves it alone
    PumpUntil([] { return false; }, 20);
    m.reset();
    EXPECT_FALSE(c->MoveSlot(raw, 8, 99)) << "no such slot";
    EXPECT_FALSE(c->MoveSlot(raw, 8, 9)) << "another module's";
    EXPECT_FALSE(c->MoveSlot(raw, 7, 10)) << "not from its own slot";
    EXPECT_FALSE(held.expired());
    EXPECT_EQ(c->SlotAt(8).get(), raw);
    EXPECT_EQ(c->SlotAt(9), other);
    EXPECT_TRUE(c->MoveSlot(raw, 8, 10));
    EXPECT_FALSE(held.expired());
    EXPECT_EQ(c->SlotAt(8), nullptr);
    EXPECT_EQ(c->SlotAt(10).get(), raw);
}

// A reply decoded after its module reconnected belongs to the old link:
// the count of replies on their way stays right, and the loop keeps polling.
TEST_F(ModuleConnectorLifetime, ReconnectWithAReplyInFlight)
{
    ModulePtr m = AddModule(9);
    auto c = Connector();
    ASSERT_TRUE(PumpUntil([&] { return m->GotSysConfig.load(); }, kWaitMs));
    LinksSuspended = true;
    PumpUntil([] { return false; }, 20);
    LinksSuspended = false;
    Bytes reply = {kReplyStart, 0, 9, 3, 0, cmdSysConfig, 0};
    reply.push_back(Crc8(reply.data(), reply.size()));
    c->OnReceive(reply.data(), static_cast<int>(reply.size()));  // handed over, not yet decoded
    EXPECT_GE(m->DecodesPending(), 1);
    // Quiet from here: a reply to the loop's own next request would count
    // for the new link and hide what is checked.
    LinksSuspended = true;
    Connect(*m);  // the reconnect
    EXPECT_EQ(m->DecodesPending(), 0);
    PumpUntil([] { return false; }, 30);  // the old reply's hand-over runs
    EXPECT_EQ(m->DecodesPending(), 0);
    LinksSuspended = false;
    const std::size_t before = bus.RequestsTo(9).size();
    EXPECT_TRUE(PumpUntil([&] { return bus.RequestsTo(9).size() >= before + 5; }, kWaitMs));
}

// Every stop lost on a link of four modules that answer every read: each
// module gets its stop again on its own readings, in turn with the others,
// and says in red that its stop is not confirmed within about a round of
// the lost stops (each costs its time-out); the text log tells what was
// seen. Before, the first two modules took every turn: the others got one
// stop and were never told.
TEST_P(ZRMConnectorLoopTest, EveryOwedStopIsSentAgainOnEveryModuleOfTheLink)
{
    SetAllTimeouts(1000);
    bus.SetWireBaud(115200);
    constexpr int kModules = 4;
    std::vector<ModulePtr> modules;
    QStringList told;
    TRunEnv env;
    env.log = [](LogRecord) {};
    env.text = [&told](const QString &line) { told << line; };
    for (uint8_t a = 1; a <= kModules; ++a) {
        modules.push_back(AddModule(a));
        bus.Module(a)->SetCellCount(12);
        AttachRunControl(modules.back(), env);
    }
    const auto all = [&](const std::function<bool(TZRMModule &)> &what) {
        return std::all_of(modules.begin(), modules.end(), [&](const ModulePtr &m) { return what(*m); });
    };
    ASSERT_TRUE(Until([&] { return all([](TZRMModule &m) { return m.GotStatus.load(); }); }));
    for (uint8_t a = 1; a <= kModules; ++a) {
        bus.Module(a)->RunAtModule(mdCharge, 600, 1440);
        bus.Module(a)->LoseRequests(1000000, sim::RequestFilter::StopMode);
    }
    ASSERT_TRUE(Until([&] { return all([](TZRMModule &m) { return m.Status.DeviceMode == mdCharge; }); }));
    bus.ClearRequests();

    const uint64_t pressed = MsSinceStart();
    std::vector<uint64_t> redAfter(kModules, 0);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (int i = 0; i < kModules; ++i)
            if (redAfter[std::size_t(i)] == 0 && !UnconfirmedText(*modules[std::size_t(i)], MsSinceStart()).isEmpty())
                redAfter[std::size_t(i)] = MsSinceStart() - pressed;
    });
    watch.start(10);
    StopModules(modules, TStopReason::StopButton);
    watch.stop();

    for (int i = 0; i < kModules; ++i) {
        const uint8_t a = static_cast<uint8_t>(i + 1);
        const auto commands = Commands(a);
        EXPECT_GE(std::count(commands.begin(), commands.end(), 100 + mdStopOpen), 3) << "module " << int(a);
        // A round of four lost stops is four seconds; red in it, with room
        // for a loaded machine.
        EXPECT_NE(redAfter[std::size_t(i)], 0u) << "module " << int(a) << " never said its stop is unconfirmed";
        EXPECT_LT(redAfter[std::size_t(i)], 8000u) << "module " << int(a);
        EXPECT_EQ(told.filter(QStringLiteral("Модуль %1 ").arg(a)).join(QString()).contains(
                      QStringLiteral("устройство отвечает, режим 1")),
                  true)
            << told.join(QStringLiteral(" | ")).toStdString();
    }
    // Let through, every stop is met on the readings that follow.
    for (uint8_t a = 1; a <= kModules; ++a)
        bus.Module(a)->LoseRequests(0);
    EXPECT_TRUE(Until([&] {
        for (uint8_t a = 1; a <= kModules; ++a)
            if (bus.Module(a)->Status().DeviceMode != mdStopOpen || StopOwed(*modules[a - 1u]))
                return false;
        return true;
    }, 15000));
}

// Stops the devices answer go out back to back, also on a slow line where
// the reads due after the first ones are due before the last go: a read
// goes between two stops only after one that went unanswered, which may
// have been lost. Before, each read went between, and the last module's
// stop waited twice as long.
TEST_P(ZRMConnectorLoopTest, AnsweredStopsGoBackToBackOnASlowLine)
{
    // Each read is due a reaction time (1.1 s) after its stop: the fifth
    // stop, 1.4 s after the first, is where one would go between.
    constexpr int kModules = 5;
    sim::Faults slow;
    slow.replyDelayMs = 350;
    std::vector<ModulePtr> modules;
    TRunEnv env;
    env.log = [](LogRecord) {};
    env.text = [](const QString &) {};
    for (uint8_t a = 1; a <= kModules; ++a) {
        modules.push_back(AddModule(a));
        AttachRunControl(modules.back(), env);
        bus.Module(a)->RunAtModule(mdCharge, 600, 1440);
    }
    ASSERT_TRUE(Until([&] {
        return std::all_of(modules.begin(), modules.end(),
                           [](const ModulePtr &m) { return m->Status.DeviceMode == mdCharge; });
    }));
    // Slow from here: the identification and the first readings went fast.
    for (uint8_t a = 1; a <= kModules; ++a)
        bus.Module(a)->SetFaults(slow);
    WaitMs(400);  // the exchange under way ends
    bus.ClearRequests();

    StopModules(modules, TStopReason::StopButton);

    const auto sent = bus.Requests();
    std::vector<std::size_t> stops;  // where each module's first stop is in the record
    std::set<uint8_t> stopped;
    for (std::size_t i = 0; i < sent.size(); ++i)
        if (sent[i].command == cmdStatus && !sent[i].data.empty() && sent[i].data[0] == mdStopOpen &&
            stopped.insert(sent[i].address).second)
            stops.push_back(i);
    ASSERT_EQ(stops.size(), std::size_t(kModules));
    EXPECT_LE(stops.front(), 1u) << "at most the exchange under way goes first";
    EXPECT_EQ(stops.back() - stops.front(), std::size_t(kModules - 1)) << "nothing goes between them";
    for (uint8_t a = 1; a <= kModules; ++a)
        EXPECT_EQ(bus.Module(a)->Status().DeviceMode, mdStopOpen) << int(a);
}

// A start waiting for a module's first reading has it read at the link's
// next turn, not at the module's own turn in the sweep, which on a busy
// line is a sweep or two away (its first visit only queues the read).
TEST_P(ZRMConnectorLoopTest, AStartWaitingForAFirstReadingIsReadAtTheLinksNextTurn)
{
    sim::Faults slow;
    slow.replyDelayMs = 100;
    std::vector<ModulePtr> others;
    for (uint8_t a = 1; a <= 6; ++a)
        others.push_back(AddModule(a));
    ASSERT_TRUE(Until([&] {
        return std::all_of(others.begin(), others.end(), [](const ModulePtr &m) { return m->StatusOnThisLink(); });
    }));
    for (uint8_t a = 1; a <= 6; ++a)
        bus.Module(a)->SetFaults(slow);
    bus.ClearRequests();
    const ModulePtr m = AddModule(7, slow);
    EXPECT_EQ(StartReadiness(*m, MsSinceStart()).What, TStartReadiness::Wait);
    ASSERT_TRUE(Until([&] { return m->StatusOnThisLink(); }));

    const auto sent = bus.Requests();
    const auto first = std::find_if(sent.begin(), sent.end(), [](const sim::RecordedRequest &r) {
        return r.address == 7 && r.command == cmdStatus && r.data.empty();
    });
    ASSERT_NE(first, sent.end());
    EXPECT_LE(first - sent.begin(), 2) << "one exchange under way and at most one more go before it";
}

// A module whose cell sets never complete (it reports more cells than the
// 90 a module holds) costs each set a whole reply time-out: after three in
// a row its cells are asked for only once every ten time-outs, and its
// link log says why, so the other modules of its link keep their pace.
// Before, every other round waited out that time-out.
TEST_P(ZRMConnectorLoopTest, AModuleWhoseCellSetsNeverCompleteCostsItsLinkABoundedShare)
{
    SetAllTimeouts(300);
    MinSendInterval = 10;  // a pace at which the link log still holds the note when it is looked at
    std::vector<ModulePtr> modules;
    for (uint8_t a = 1; a <= 4; ++a) {
        modules.push_back(AddModule(a));
        bus.Module(a)->SetCellCount(a == 2 ? 95 : 12);
    }
    const ModulePtr &broken = modules[1];
    ASSERT_TRUE(Until([&] { return broken->NextCellTry != 0; })) << "its sets were never given up";
    EXPECT_TRUE(broken->LinkLog().join(QLatin1Char('\n')).contains(QStringLiteral("95 ячеек")))
        << broken->LinkLog().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(Until([&] { return modules[0]->GotCellData.load(); })) << "a whole set still reads";

    bus.ClearRequests();
    WaitMs(3000);
    const auto cells = [&](uint8_t a) {
        const auto sent = To(a);
        return std::count_if(sent.begin(), sent.end(), [](const sim::RecordedRequest &r) { return r.command == cmdCellData; });
    };
    // Three seconds at most one 0.3 s time-out of its own; the rest goes to
    // the others at the link's pace (each of four modules a request every
    // 40 ms; waiting out its time-out every other round, about 10 in all).
    EXPECT_LE(cells(2), 1);
    EXPECT_GT(To(1).size(), 40u);
    EXPECT_GT(cells(1), 15);
    // Still asked now and then: a set that comes whole again is read again.
    bus.Module(2)->SetCellCount(12);
    EXPECT_TRUE(Until([&] { return broken->GotCellData && broken->NextCellTry == 0; }, 8000));
}
