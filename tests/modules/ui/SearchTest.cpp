// The module search: the probe and its reply parser, the driver over a
// scripted link, the set-up closed to input while it runs, and a search of
// a pty, a TCP host and the in-process simulator followed by "Сохранить".
#include "modules/ui/ConnectForm.h"
#include "modules/ui/FindZRM.h"
#include "modules/ui/SearchDriver.h"

#include "common/FakePrompter.h"
#include "common/ShutdownNotes.h"
#include "modules/Protocol.h"
#include "modules/ZRMConnector.h"
#include "modules/ZRMRegistry.h"
#include "modules/Transport.h"
#include "platform/Pump.h"
#include "shell/Settings.h"
#include "tools/sim/SimBus.h"
#include "tools/sim/SimLinks.h"

#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using Bytes = std::vector<uint8_t>;

// Appends to the header and data a CRC8 taken over every byte before it, the form a frame's last
// byte has.
Bytes Frame(std::initializer_list<uint8_t> head, const Bytes &data = {})
{
    Bytes f(head);
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(Crc8(f.data(), f.size()));
    return f;
}

// A command-3 reply from src with a 13-byte system configuration.
Bytes SysReply(uint8_t src, uint8_t cmd = proto::cmdSysConfig)
{
    // Builds a reply addressed to 0 from src, carrying 13 filler bytes of system configuration.
    return Frame({proto::kReplyStart, 0, src, 15, 7, cmd}, Bytes(13, 0x11));
}

// Joins byte strings in order, to build streams that hold several frames or junk ahead of a frame.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(SearchProbe, FrameAndSequence)
{
    // A probe to address 5 with sequence 200 is a request-start frame to 5 from 0 carrying command
    // 3, closed by its CRC.
    const auto f = ProbeFrame(5, 200);
    const Bytes expected = Frame({0xA5, 5, 0, 2, 200, 3});
    EXPECT_EQ(Bytes(f.begin(), f.end()), expected);
}

TEST(SearchProbe, ReplyParser)
{
    // Flipping every bit of the last byte leaves the frame with a CRC that does not match.
    Bytes badCrc = SysReply(3);
    badCrc.back() ^= 0xFF;
    // Starts like a reply but gives a length of 250, which the parser must reject without waiting
    // for 250 more bytes.
    Bytes longN = {0x5A, 0, 3, 250, 0, 3};
    struct Case {
        const char *name;
        Bytes stream;
        bool found;
    };
    const Case cases[] = {
        {"the reply", SysReply(3), true},
        {"stray bytes first", Cat({{0x00, 0xFF, 0x5A, 0x13}, SysReply(3)}), true},
        {"bad CRC", badCrc, false},
        {"bad CRC, then the reply", Cat({badCrc, SysReply(3)}), true},
        {"length 250 or more", Cat({longN}), false},
        {"long length ahead of the reply", Cat({longN, SysReply(3)}), true},
        {"another source", SysReply(4), false},
        {"another command", SysReply(3, proto::cmdStatus), false},
        {"request start", Frame({0xA5, 0, 3, 2, 0, 3}), false},
        {"destination not 0", Frame({0x5A, 1, 3, 2, 0, 3}), false},
        {"another module's reply, then ours", Cat({SysReply(4), SysReply(3)}), true},
    };
    // Each stream is fed once whole and once a byte at a time, and both must agree. The parser
    // therefore keeps partial frames between Feed calls.
    for (const auto &c : cases) {
        TProbeParser whole;
        whole.Reset(3);
        whole.Feed(c.stream.data(), static_cast<int>(c.stream.size()));
        EXPECT_EQ(whole.Found(), c.found) << c.name;
        TProbeParser byByte;
        byByte.Reset(3);
        for (uint8_t b : c.stream)
            byByte.Feed(&b, 1);
        EXPECT_EQ(byByte.Found(), c.found) << c.name << " (byte by byte)";
    }
    // 5000 bytes that each look like a frame start fill and pass the parser's buffer. A good reply
    // fed after them must still be found.
    TProbeParser p;  // past the buffer: it starts over, never overruns
    p.Reset(3);
    const Bytes junk(5000, 0x5A);
    p.Feed(junk.data(), static_cast<int>(junk.size()));
    const Bytes ok = SysReply(3);
    p.Feed(ok.data(), static_cast<int>(ok.size()));
    EXPECT_TRUE(p.Found());
}

// ---- the driver over a scripted link ----

struct ScriptedLink : ISearchLink {
    // Answers are keyed by "KIND:ADDRESS" of the link that is open, as OpenLink forms it.
    std::map<QString, std::set<int>> answers;  // "KIND:ADDRESS" -> addresses that answer
    std::set<QString> refused;                 // links that do not open
    std::vector<std::pair<QString, int>> probes;
    // Runs after each probe, so tests can abort, shut down or inspect the form in the middle of
    // the walk.
    std::function<void(const QString &link, int address)> onProbe;
    QString open;
    bool found = false;

    bool OpenLink(const QString &kind, const QString &address) override
    {
        open = kind + u':' + address;
        return refused.count(open) == 0;
    }
    void CloseLink() override { open.clear(); }
    void Probe(int address) override
    {
        probes.emplace_back(open, address);
        // Found reflects only the latest probe, so each probe is judged on its own.
        found = answers[open].count(address) > 0;
        if (onProbe)
            onProbe(open, address);
    }
    bool Found() const override { return found; }
};

struct DriverRun {
    conn::TConnectTable table;
    search::TChoice choice;
    conn::TDeviceLister devices;
    ScriptedLink link;
    QStringList infos;
    std::vector<uint64_t> waits;
    bool aborted = false;
    std::optional<QString> host = QStringLiteral("10.0.0.1:5001");
    int hostAsks = 0;

    // The table starts with two stale rows, addresses 7 and 8. Every search result below replaces
    // them.
    DriverRun()
    {
        devices.ComPorts = [] { return QStringList{"/dev/ttyS0", "/dev/ttyS1"}; };
        devices.FtdiDevices = [] { return QStringList{"FT01"}; };
        table.SetRowCount(3);
        table.Row(1) = {"7", "COM:old"};
        table.Row(2) = {"8", "COM:old"};
    }
    // Runs the search over the scripted link with a reply timeout of 5. Info texts, waits and host
    // requests are recorded on the run.
    int Run()
    {
        search::TSearchUi ui;
        ui.Info = [this](const QString &t) { infos << t; };
        ui.Aborted = [this] { return aborted; };
        ui.AskHostPort = [this] {
            ++hostAsks;
            return host;
        };
        ui.Wait = [this](uint64_t ms) { waits.push_back(ms); };
        return search::Run(table, choice, devices, link, ui, 5);
    }
    std::vector<std::pair<QString, QString>> Rows() const
    {
        std::vector<std::pair<QString, QString>> out;
        for (int r = 1; r < table.RowCount(); ++r)
            out.emplace_back(table.Row(r).Address, table.Row(r).Connection);
        return out;
    }
};

using Rows = std::vector<std::pair<QString, QString>>;

TEST(SearchDriver, ModuleOnTheSecondPortFillsOneRow)
{
    DriverRun d;
    // The choice flags are serial, USB (FTDI) and TCP, in that order.
    d.choice = {true, false, false};
    d.link.answers[QStringLiteral("COM:/dev/ttyS1")] = {3};
    d.table.RowColors[1] = 0x123456;
    EXPECT_EQ(d.Run(), 1);
    EXPECT_EQ(d.Rows(), (Rows{{"3", "COM:/dev/ttyS1"}}));
    EXPECT_EQ(d.table.RowColors[1], 0x123456u) << "colours stay";
    // The serial pass asks addresses 1 to 15 once on each of the two ports, 30 probes in all.
    EXPECT_EQ(d.link.probes.size(), 30u) << "1..15 on each port, once each";
    EXPECT_TRUE(d.infos.contains(QStringLiteral("Устройство с адресом 3 на интерфейсе /dev/ttyS1 найдено.")));
}

TEST(SearchDriver, SameAddressOnTwoLinksIsEnteredOnceForTheFirst)
{
    DriverRun d;
    d.choice = {true, true, false};
    // The search goes serial ports first, then FTDI. Address 2 is found on ttyS0 first and never
    // asked on ttyS1. Address 4, also found on ttyS0, is skipped in the FTDI pass.
    d.link.answers[QStringLiteral("COM:/dev/ttyS0")] = {2, 4};
    d.link.answers[QStringLiteral("COM:/dev/ttyS1")] = {2};
    d.link.answers[QStringLiteral("FTD232:FT01")] = {4, 6};
    EXPECT_EQ(d.Run(), 3);
    EXPECT_EQ(d.Rows(), (Rows{{"2", "COM:/dev/ttyS0"}, {"4", "COM:/dev/ttyS0"}, {"6", "FTD232:FT01"}}));
    for (const auto &[link, address] : d.link.probes)
        EXPECT_FALSE(link != QStringLiteral("COM:/dev/ttyS0") && (address == 2 || address == 4))
            << "found modules are not asked again";
}

TEST(SearchDriver, NothingFoundOrHostCancelledLeavesOneEmptyRow)
{
    for (bool cancelHost : {false, true}) {
        DriverRun d;
        // One pass runs FTDI with no answers. The other runs TCP only, with the host request
        // cancelled, so nothing is probed.
        d.choice = {false, !cancelHost, cancelHost};
        if (cancelHost)
            d.host.reset();
        EXPECT_EQ(d.Run(), 1);
        // An empty result still leaves one row, with empty address and link.
        EXPECT_EQ(d.Rows(), (Rows{{"", ""}}));
        if (cancelHost) {
            EXPECT_TRUE(d.link.probes.empty());
        }
    }
}

TEST(SearchDriver, TcpAsksAddressOneThreeTimesAndEveryOtherOnce)
{
    DriverRun d;
    d.choice = {false, false, true};
    d.link.answers[QStringLiteral("LAN:10.0.0.1:5001")] = {5};
    EXPECT_EQ(d.Run(), 1);
    EXPECT_EQ(d.Rows(), (Rows{{"5", "LAN:10.0.0.1:5001"}}));
    // Over TCP, address 1 is asked three times and 2 to 15 once each: 3 + 14 = 17 probes. The
    // fourth probe is therefore already address 2.
    EXPECT_EQ(d.link.probes.size(), 17u);
    EXPECT_EQ(d.link.probes[2].second, 1);
    EXPECT_EQ(d.link.probes[3].second, 2);
}

TEST(SearchDriver, PortThatDoesNotOpenIsShownAndTheSearchGoesOn)
{
    DriverRun d;
    d.choice = {true, true, false};
    // Both ttyS0 and the FTDI device refuse to open. Only the serial failure is shown, with a
    // one-second wait so it can be read, and the FTDI failure is passed over without a wait.
    d.link.refused = {QStringLiteral("COM:/dev/ttyS0"), QStringLiteral("FTD232:FT01")};
    d.link.answers[QStringLiteral("COM:/dev/ttyS1")] = {1};
    EXPECT_EQ(d.Run(), 1);
    EXPECT_TRUE(d.infos.contains(QStringLiteral("Открыть порт /dev/ttyS0 не удалось.")));
    EXPECT_EQ(d.waits, (std::vector<uint64_t>{1000})) << "only the serial port is shown; FTDI is passed over";
}

TEST(SearchDriver, AbortOrTheShutDownEndsTheWalkAndKeepsTheRowsFoundSoFar)
{
    const struct {
        const char *name;
        bool byShutdown;  // else "Прервать"
    } rows[] = {{"Прервать", false}, {"the program is ending", true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        DriverRun d;
        d.choice = {true, true, true};
        d.link.answers[QStringLiteral("COM:/dev/ttyS0")] = {9};
        // The flag is raised at the first FTDI probe. The walk must stop before the next probe and
        // before the TCP pass asks for a host.
        d.link.onProbe = [&](const QString &link, int) {
            if (!link.startsWith(QStringLiteral("FTD232")))
                return;
            if (row.byShutdown)
                ShuttingDown = true;
            else
                d.aborted = true;
        };
        EXPECT_EQ(d.Run(), 1);
        // The shutdown flag is global, so it is lowered again before the next row.
        ShuttingDown = false;
        EXPECT_EQ(d.Rows(), (Rows{{"9", "COM:/dev/ttyS0"}}));
        int ftdiProbes = 0;
        for (const auto &p : d.link.probes)
            ftdiProbes += p.first.startsWith(QStringLiteral("FTD232"));
        EXPECT_EQ(ftdiProbes, 1) << "the rest of the pass is skipped";
        EXPECT_EQ(d.hostAsks, 0) << "the TCP pass is skipped";
    }
}

// ---- the set-up while a search runs ----

class SearchFormTest : public ::testing::Test {
protected:
    // One module at address 4 on "COM:old" is behind the form. The short reply timeout keeps the
    // search quick, and the old value is restored in TearDown.
    void SetUp() override
    {
        SettingsFolder = dir.path();
        TimeoutSysConfig = 20;
        auto m = std::make_shared<TZRMModule>();
        m->Address = 4;
        m->ConnectString = QStringLiteral("COM:old");
        ZRMModules.Add(m);
        LinksSuspended = true;
        form = std::make_unique<TfrmConnect>();
        form->Devices.ComPorts = [] { return QStringList{"/dev/ttyS0"}; };
        form->Devices.FtdiDevices = [] { return QStringList{}; };
        form->Open(QStringLiteral("127.0.0.1"), QStringLiteral("5001"), true);
    }
    void TearDown() override
    {
        form.reset();
        ZRMModules.Clear();
        ZRMConnectors.Clear();
        LinksSuspended = false;
        SettingsFolder.clear();
        TimeoutSysConfig = timeoutBefore;
    }
    // Picks the serial ports only in the interface choice dialog and starts the search.
    static void ChooseCom(QDialog &d)
    {
        auto &f = static_cast<TfrmSearchInterfaces &>(d);
        f.obComPort->setChecked(true);
        f.obUsb->setChecked(false);
        QTest::mouseClick(f.obSearch, Qt::LeftButton);
    }

    int timeoutBefore = TimeoutSysConfig;
    QTemporaryDir dir;
    std::unique_ptr<TfrmConnect> form;
};

TEST_F(SearchFormTest, CancelledChoiceLeavesTheTable)
{
    FakePrompter fake;
    // Cancelling the interface choice starts no search, and the old row stays.
    fake.modals.push_back([](QDialog &d) { QTest::mouseClick(static_cast<TfrmSearchInterfaces &>(d).obCancel, Qt::LeftButton); });
    QTest::mouseClick(form->obDetect, Qt::LeftButton);
    EXPECT_EQ(form->Table().Row(1).Address, QStringLiteral("4"));
    EXPECT_EQ(form->Table().Row(1).Connection, QStringLiteral("COM:old"));
}

TEST_F(SearchFormTest, SetUpRefusesInputWhileTheSearchRunsAndTheChoiceIsKept)
{
    FakePrompter fake;
    fake.modals.push_back(ChooseCom);
    auto link = std::make_shared<ScriptedLink>();
    link->answers[QStringLiteral("COM:/dev/ttyS0")] = {6};
    int checked = 0;
    // The check runs at the first probe, address 1, while the search is running. The three presses
    // after the checks must all be ignored.
    link->onProbe = [&](const QString &, int address) {
        if (address != 1)
            return;
        ++checked;
        EXPECT_TRUE(form->Searching());
        EXPECT_FALSE(form->obOk->isEnabled());
        EXPECT_FALSE(form->obDetect->isEnabled());
        EXPECT_TRUE(form->frmSearchInfo->isVisible());
        EXPECT_TRUE(form->frmSearchInfo->obAbort->isEnabled()) << "abort stays alive";
        form->obOkClick();      // a save now would rebuild the modules under the search
        form->obDetectClick();  // and a second search would open the port twice
        form->obCancelClick();
    };
    // The form searches over the scripted link instead of opening a real port.
    form->MakeSearchLink = [link] { return link; };
    QTest::mouseClick(form->obDetect, Qt::LeftButton);
    EXPECT_EQ(checked, 1);
    EXPECT_TRUE(LinksSuspended.load()) << "neither save nor cancel ran during the search";
    EXPECT_EQ(ZRMModules.At(0)->ConnectString, QStringLiteral("COM:old"));
    EXPECT_FALSE(form->Searching());
    EXPECT_TRUE(form->obOk->isEnabled());
    EXPECT_FALSE(form->frmSearchInfo->isVisible());
    // The result, address 6 on ttyS0, replaces the table. The interface choice is kept on the
    // dialog for the next search.
    EXPECT_EQ(form->eZRMCount->text(), QStringLiteral("1"));
    EXPECT_EQ(form->sgConnections->item(0, 2)->text(), QStringLiteral("COM:/dev/ttyS0"));
    EXPECT_TRUE(form->frmSearchInterfaces->Choice.Com);
    EXPECT_FALSE(form->frmSearchInterfaces->Choice.Usb);
}

// The shut-down closes the set-up while its search runs: the search ends
// at its next step and nothing of the table found so far is applied.
TEST_F(SearchFormTest, ShutdownClosesTheSetUpDuringTheSearch)
{
    // Lowers the global shutdown flag on leaving, even when an ASSERT ends the test early.
    struct Reset {
        ~Reset() { ShuttingDown = false; }
    } reset;
    FakePrompter fake;
    ShutdownNotes notes;
    fake.modals.push_back(ChooseCom);
    auto link = std::make_shared<ScriptedLink>();
    bool closedInSearch = false;
    // At the second probe, the shutdown is raised and the form closed from inside the search.
    link->onProbe = [&](const QString &, int address) {
        if (address != 2)
            return;
        ShuttingDown = true;
        form->close();
        closedInSearch = !form->isVisible();
    };
    form->MakeSearchLink = [link] { return link; };
    QTest::mouseClick(form->obDetect, Qt::LeftButton);
    EXPECT_TRUE(closedInSearch);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->Searching());
    EXPECT_FALSE(form->frmSearchInfo->isVisible());
    EXPECT_LE(link->probes.size(), 3u) << "the walk ended at its next step";
    EXPECT_EQ(ZRMModules.At(0)->ConnectString, QStringLiteral("COM:old")) << "nothing applied";
    // The shutdown leaves one note saying the search was cut short and the connection settings
    // were not saved.
    EXPECT_EQ(notes.lines,
              QStringList{QStringLiteral("Завершение программы: поиск модулей прерван, параметры связи не сохранены")});
}

// ---- against the simulated buses ----

// Opens the simulator's in-process kind in place of the FTDI kind, so the
// FTDI pass runs the real probe and parser against the in-process link.
struct InProcessAsFtdi : ISearchLink {
    std::shared_ptr<TFindZRMConnector> c = std::make_shared<TFindZRMConnector>();
    bool OpenLink(const QString &kind, const QString &address) override
    {
        // Only the FTDI kind is renamed to the simulator's in-process kind. Serial and TCP links
        // open as they are.
        return c->OpenLink(kind == QLatin1String("FTD232") ? QStringLiteral("SIMSEARCH") : kind, address);
    }
    void CloseLink() override { c->CloseLink(); }
    void Probe(int address) override { c->Probe(address); }
    bool Found() const override { return c->Found(); }
};

TEST(SearchSim, FindsExactlyTheSimulatedModulesThenSaveConnectsThem)
{
    QTemporaryDir dir;
    SettingsFolder = dir.path();
    const int timeoutBefore = TimeoutSysConfig;
    TimeoutSysConfig = 150;
    sim::SimBus ptyBus, tcpBus, inBus;
    ptyBus.AddModule(2);
    ptyBus.AddModule(3);
    tcpBus.AddModule(1);
    // Address 3 answers both on the pty and over TCP; only the pty row is kept.
    tcpBus.AddModule(3);  // already found on the pty: not entered again
    inBus.AddModule(7);
    sim::SimPty pty(ptyBus);
    ASSERT_TRUE(pty.Open()) << pty.Error();
    sim::SimTcpServer tcp(tcpBus);
    ASSERT_TRUE(tcp.Start()) << tcp.Error();
    // Registers the in-process link kind on the third bus for the FTDI pass. It is unregistered at
    // the end.
    auto control = sim::RegisterSimLinkKind(QStringLiteral("SIMSEARCH"), inBus);

    conn::TConnectTable table;
    conn::TDeviceLister devices;
    const QString ptyPath = QString::fromStdString(pty.SlavePath());
    // The first serial port does not exist. The search must pass over it and go on to the pty.
    devices.ComPorts = [&] { return QStringList{QStringLiteral("/dev/no-such-port"), ptyPath}; };
    devices.FtdiDevices = [] { return QStringList{"bus"}; };
    const QString host = QStringLiteral("127.0.0.1:") + QString::number(tcp.Port());
    search::TSearchUi ui;
    ui.AskHostPort = [&] { return std::optional<QString>(host); };
    ui.Wait = [](uint64_t) {};
    InProcessAsFtdi link;
    const int n = search::Run(table, {true, true, true}, devices, link, ui, TimeoutSysConfig);
    ASSERT_EQ(n, 4);
    // Rows follow the search order, serial, then FTDI, then TCP, and not address order.
    const Rows expected = {{"2", "COM:" + ptyPath},
                           {"3", "COM:" + ptyPath},
                           {"7", "FTD232:bus"},
                           {"1", "LAN:" + host}};
    Rows got;
    for (int r = 1; r < table.RowCount(); ++r)
        got.emplace_back(table.Row(r).Address, table.Row(r).Connection);
    EXPECT_EQ(got, expected);
    // The connector numbers each probe. It asks 15 addresses on the pty, 13 in-process without 2
    // and 3, and 12 over TCP without 2, 3 and 7, which makes 40.
    EXPECT_EQ(link.c->Sequence(), static_cast<uint8_t>(15 + 13 + 12)) << "one probe per address asked";
    link.c->CloseLink();

    // The in-process row is reached through the simulator's kind when connecting.
    table.Row(3).Connection = QStringLiteral("SIMSEARCH:bus");
    LinksSuspended = true;
    const conn::TApplyResult r = conn::ApplyTable(table, n, QStringLiteral("127.0.0.1"), QString::number(tcp.Port()), {});
    ASSERT_TRUE(r.Applied) << r.Message.toStdString();
    EXPECT_FALSE(LinksSuspended.load());
    ASSERT_EQ(ZRMModules.Count(), 4);
    // Applied modules are sorted by address: 1, 2, 3, 7.
    const int order[] = {1, 2, 3, 7};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ZRMModules.At(i)->Address.load(), order[i]);
        Connect(*ZRMModules.At(i));
    }
    // Every module must answer within 10 s over its own link: pty, in-process bus or TCP.
    EXPECT_TRUE(PumpUntil(
        [] {
            for (int i = 0; i < ZRMModules.Count(); ++i)
                if (!IsAnswering(*ZRMModules.At(i)))
                    return false;
            return true;
        },
        10000));

    ZRMModules.Clear();
    ZRMConnectors.Clear();
    UnregisterLinkKind(QStringLiteral("SIMSEARCH"));
    TimeoutSysConfig = timeoutBefore;
    SettingsFolder.clear();
}

// A serial port that vanishes mid-search, a port that answers garbage, one
// whose replies come behind junk, and a TCP host that refuses.
struct VanishingLink : ISearchLink {
    std::shared_ptr<TFindZRMConnector> c = std::make_shared<TFindZRMConnector>();
    QString vanishing;
    sim::SimPty *pty = nullptr;
    QString open;
    bool OpenLink(const QString &kind, const QString &address) override
    {
        open = address;
        return c->OpenLink(kind, address);
    }
    void CloseLink() override { c->CloseLink(); }
    void Probe(int address) override
    {
        // The device side of the vanishing port is closed just before address 2 is asked. The
        // search must survive the port going away and move on.
        if (open == vanishing && address == 2)
            pty->Close();  // the device side hangs up under the search
        c->Probe(address);
    }
    bool Found() const override { return c->Found(); }
};

TEST(SearchSim, VanishedPortGarbageAndRefusedHostAreSurvived)
{
    const int timeoutBefore = TimeoutSysConfig;
    TimeoutSysConfig = 100;
    sim::SimBus vanishingBus, garbageBus, junkBus;
    vanishingBus.AddModule(6);
    sim::Faults bad;
    bad.badCrc = true;
    garbageBus.AddModule(2)->SetFaults(bad);
    sim::Faults junk;
    // This module's replies come behind bytes that start like a frame. The parser must skip them
    // and still find address 4.
    junk.junkBefore = {0x5A, 0x00, 0x04, 0xFF, 0x13};
    junkBus.AddModule(4)->SetFaults(junk);
    sim::SimPty vanishingPty(vanishingBus), garbagePty(garbageBus), junkPty(junkBus);
    ASSERT_TRUE(vanishingPty.Open() && garbagePty.Open() && junkPty.Open());
    const QString vanishing = QString::fromStdString(vanishingPty.SlavePath());
    const QString garbage = QString::fromStdString(garbagePty.SlavePath());
    const QString junkPath = QString::fromStdString(junkPty.SlavePath());

    conn::TConnectTable table;
    conn::TDeviceLister devices;
    devices.ComPorts = [&] { return QStringList{vanishing, garbage, junkPath}; };
    search::TSearchUi ui;
    // Port 1 on the local host refuses the connection, so the TCP pass finds nothing.
    ui.AskHostPort = [] { return std::optional<QString>(QStringLiteral("127.0.0.1:1")); };
    ui.Wait = [](uint64_t) {};
    VanishingLink link;
    link.vanishing = vanishing;
    link.pty = &vanishingPty;
    // Only the module behind junk is found. The vanished port, the bad-CRC replies and the refused
    // host each add nothing.
    EXPECT_EQ(search::Run(table, {true, false, true}, devices, link, ui, TimeoutSysConfig), 1);
    EXPECT_EQ(table.Row(1).Address, QStringLiteral("4"));
    EXPECT_EQ(table.Row(1).Connection, QStringLiteral("COM:") + junkPath);
    TimeoutSysConfig = timeoutBefore;
}

}  // namespace
