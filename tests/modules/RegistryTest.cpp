// The module registry: connecting, slots, the link log and the module
// sections of config.ini. Connection strings of a kind without transport
// ("Emulator") give connectors whose link never opens.
#include "modules/ModuleTestKit.h"
#include "modules/ZRMConnector.h"
#include "modules/ZRMRegistry.h"
#include "platform/Pump.h"
#include "shell/ThreadTimer.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace proto;

namespace {

class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SettingsFolder = dir.path();
    }
    void TearDown() override
    {
        ZRMModules.Clear();
        ZRMConnectors.Clear();
        SettingsFolder.clear();
        // Reset because a hook may capture a finished test's locals, as the one counting listens
        // does, and must never be called after that test ends.
        ListenHook = nullptr;
    }

    // Only registers the module in the global list; tests call Connect themselves. The list
    // position, not Address, numbers its config sections: after Add(1) and Add(9), the second
    // module saves under "[UserConf 2]", "[Connection2]" and "[Interface2]".
    ModulePtr Add(uint8_t address, const QString &conn = QStringLiteral("Emulator:bus"))
    {
        auto m = std::make_shared<TZRMModule>();
        m->Address = address;
        m->ConnectString = conn;
        ZRMModules.Add(m);
        return m;
    }

    // A missing file reads as an empty string, so tests that must tell the two apart use
    // QFile::exists instead.
    QString ConfigText() const
    {
        QFile f(ConfigIniPath());
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(f.readAll());
    }
    // ASSERT_TRUE here returns only from this helper, not from the calling test. Truncate drops
    // whatever an earlier write left.
    void WriteConfig(const QString &text) const
    {
        QFile f(ConfigIniPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }

    QTemporaryDir dir;
};

}  // namespace

// GetConnector creates a connector on a miss, while FindConnector returns null. With two
// connectors, index 2 is past the end and gives null.
TEST_F(Registry, ConnectorsAreFoundWhateverTheCase)
{
    ConnectorPtr a = GetConnector(ZRMConnectors, QStringLiteral("LAN:Host.Example:5001"));
    EXPECT_EQ(GetConnector(ZRMConnectors, QStringLiteral("lan:host.example:5001")), a);
    EXPECT_EQ(FindConnector(ZRMConnectors, QStringLiteral("LAN:HOST.EXAMPLE:5001")), a);
    ConnectorPtr b = GetConnector(ZRMConnectors, QStringLiteral("LAN:host.example:5002"));
    EXPECT_NE(a, b);
    EXPECT_EQ(ZRMConnectors.Count(), 2);
    EXPECT_EQ(ConnectorAt(ZRMConnectors, 1), b);
    EXPECT_EQ(ConnectorAt(ZRMConnectors, 2), nullptr);
    EXPECT_EQ(FindConnector(ZRMConnectors, QStringLiteral("COM:COM1")), nullptr);
    EXPECT_EQ(a->InterfaceName(), QStringLiteral("LAN")) << "the kind comes from the string";
}

// Modules behind one converter whose address was written with blanks in it
// here and there are one link: one connector, one TCP connection.
TEST_F(Registry, OneConverterIsOneConnectionHoweverItsAddressIsSpaced)
{
    // The listener is non-blocking so that the accept loop below ends once no connection is
    // queued. Binding port 0 from the zeroed address lets the kernel choose, and getsockname reads
    // the chosen port back.
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(server, 16), 0);
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr *>(&at), &len), 0);
    const QString port = QString::number(ntohs(at.sin_port));
    // Blanks around host and port, a lower-case kind and a leading zero on the port must all name
    // one converter.
    const QString written[] = {"LAN:127.0.0.1:" + port, "LAN:127.0.0.1: " + port, "LAN: 127.0.0.1 :" + port,
                               "lan:127.0.0.1 : 0" + port};
    std::vector<ModulePtr> modules;
    for (const QString &w : written) {
        modules.push_back(Add(static_cast<uint8_t>(modules.size() + 1), w));
        Connect(*modules.back());
    }
    EXPECT_EQ(ZRMConnectors.Count(), 1);
    for (const ModulePtr &m : modules) {
        EXPECT_EQ(m->Connector.load(), modules[0]->Connector.load()) << m->ConnectString.toStdString();
        EXPECT_TRUE(IsOpen(*m));
    }
    int accepted = 0;
    // Each queued connection is accepted and closed at once. accept4 fails on the non-blocking
    // socket when none is left, which ends the count.
    for (int fd; (fd = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ::close(fd))
        ++accepted;
    EXPECT_EQ(accepted, 1);
    ::close(server);
}

// The hook throws to show that Connect carries on past a listen failure. Counters and sequence set
// beforehand must come back zeroed even though the link never opens.
TEST_F(Registry, ConnectWithoutTransportKeepsTheTimerIdleAndStillListens)
{
    int listens = 0;
    ListenHook = [&] {
        ++listens;
        throw std::runtime_error("port in use");  // swallowed
    };
    ModulePtr m = Add(3);
    m->Unanswered = 4;
    m->SentCount = 9;
    m->GotStatus = true;
    m->SetSequence(77);
    Connect(*m);
    ConnectorPtr c = FindConnector(ZRMConnectors, m->ConnectString);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(m->Connector.load(), c.get());
    EXPECT_FALSE(IsOpen(*m));
    EXPECT_FALSE(IsAnswering(*m));
    EXPECT_FALSE(m->ControlTimer->Enabled());
    EXPECT_EQ(listens, 1);
    EXPECT_EQ(c->SlotAt(3), m);
    EXPECT_EQ(m->Unanswered, 0);
    EXPECT_EQ(m->SentCount, 0);
    EXPECT_FALSE(m->GotStatus);
    EXPECT_EQ(m->Sequence(), 0);

    // Disconnect clears both sides, the module's pointer and the connector's slot, yet the
    // connector stays listed for reuse.
    Disconnect(*m);
    EXPECT_EQ(m->Connector.load(), nullptr);
    EXPECT_EQ(c->SlotAt(3), nullptr);
    EXPECT_EQ(FindConnector(ZRMConnectors, m->ConnectString), c) << "the connector stays";
}

TEST_F(Registry, SlotsChangeOnlyForTheModuleThatHoldsThem)
{
    // Two modules claim address 2 and the first connected keeps the slot. Address 20 is above 16,
    // so that module is attached to the connector but gets no slot.
    ModulePtr first = Add(2), second = Add(2), far = Add(20);
    for (const ModulePtr &m : {first, second, far})
        Connect(*m);
    ConnectorPtr c = FindConnector(ZRMConnectors, first->ConnectString);
    EXPECT_EQ(c->SlotAt(2), first) << "a taken slot stays with its module";
    EXPECT_EQ(c->SlotAt(20), nullptr) << "no slot above 16";
    EXPECT_EQ(far->Connector.load(), c.get());

    // The second module leaves: the first keeps its slot.
    Disconnect(*second);
    EXPECT_EQ(c->SlotAt(2), first);

    // A command-2 reply moves the module only on the echo of the address
    // its own write asked for.
    Connect(*second);
    // Builds a command-2 reply from src, with the reported address in data byte 1 followed by 20
    // zero bytes.
    auto reply = [](uint8_t src, uint8_t reported) {
        return Reply(src, cmdUserConfig, Concat({{0, reported}, Bytes(20, 0)}));
    };
    first->DecodeReply(reply(2, 5));
    EXPECT_EQ(first->Address, 2) << "not asked for";
    EXPECT_EQ(c->SlotAt(2), first);
    // Once the asked address is echoed, the module takes slot 5, frees slot 2 and resets
    // AddressAsked to -1.
    first->AddressAsked = 5;  // as a calibration write with the address flag leaves it
    first->DecodeReply(reply(2, 5));
    EXPECT_EQ(first->Address, 5);
    EXPECT_EQ(c->SlotAt(5), first);
    EXPECT_EQ(c->SlotAt(2), nullptr);
    EXPECT_EQ(first->AddressAsked, -1);

    // Never onto an address another listed module holds, on any link.
    Add(6);
    // Modules are first, second, far and then the one at 6, so the new module is ModuleAt(3).
    Connect(*ModuleAt(3));
    second->AddressAsked = 6;
    second->DecodeReply(reply(2, 6));
    EXPECT_EQ(c->SlotAt(6), ModuleAt(3));
    EXPECT_EQ(second->Address, 2);
    // This module never connects; being listed is enough to block address 7.
    Add(7, QStringLiteral("Emulator:other"));
    first->AddressAsked = 7;
    first->DecodeReply(reply(5, 7));
    EXPECT_EQ(first->Address, 5);
    EXPECT_EQ(c->SlotAt(5), first) << "it keeps its place in the poll";
    EXPECT_EQ(c->SlotAt(7), nullptr);
    // An address above 16 touches no slot, and the module keeps its own;
    // Disconnect still empties the slot the module holds.
    ModuleAt(3)->AddressAsked = 30;
    ModuleAt(3)->DecodeReply(reply(6, 30));
    EXPECT_EQ(c->SlotAt(6), ModuleAt(3));
    EXPECT_EQ(ModuleAt(3)->Address, 6);
    Disconnect(*ModuleAt(3));
    EXPECT_EQ(c->SlotAt(6), nullptr);
}

TEST_F(Registry, LinkLogKeepsTheLastHundredStampedLines)
{
    ModulePtr m = Add(1);
    for (int i = 1; i <= 101; ++i)
        m->LogText(QStringLiteral("line %1").arg(i));
    const QStringList log = m->LinkLog();
    ASSERT_EQ(log.size(), 100);
    EXPECT_TRUE(log.first().endsWith(QStringLiteral(" line 2")));
    EXPECT_TRUE(log.last().endsWith(QStringLiteral(" line 101")));
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d\\.\\d\\d\\d line 101$"));
    EXPECT_TRUE(stamp.match(log.last()).hasMatch()) << log.last().toStdString();
}

// Frames are kept raw and shown as hex when the log is read, in order with
// the text lines, within the same hundred.
TEST_F(Registry, LinkLogShowsRawFramesAsHexWhenRead)
{
    ModulePtr m = Add(1);
    const uint8_t sent[] = {0xA5, 0x03, 0x00, 0x02, 0x07, 0x01, 0x86};
    const uint8_t got[] = {0x5A, 0x00, 0x03, 0x02, 0x07, 0x01, 0x0F};
    // 60 rounds of two frames plus one text line make 121 entries. Dropping the oldest 21 leaves a
    // received frame first, a sent frame at index 97 (entry 118) and the text last.
    for (int i = 0; i < 60; ++i) {
        m->LogFrame(TLinkDir::Sent, sent, sizeof sent);
        m->LogFrame(TLinkDir::Received, got, sizeof got);
    }
    m->LogText(QStringLiteral("text"));
    const QStringList log = m->LinkLog();
    ASSERT_EQ(log.size(), 100);
    static const QRegularExpression line(QStringLiteral("^\\d\\d:\\d\\d\\.\\d\\d\\d (.*)$"));
    auto textOf = [](const QString &l) { return line.match(l).captured(1); };
    EXPECT_EQ(textOf(log.at(0)), QStringLiteral("R<- 5A 00 03 02 07 01 0F")) << "the oldest 21 went";
    EXPECT_EQ(textOf(log.at(97)), QStringLiteral("S-> A5 03 00 02 07 01 86"));
    EXPECT_EQ(textOf(log.at(99)), QStringLiteral("text"));
    m->ClearLinkLog();
    EXPECT_TRUE(m->LinkLog().isEmpty());
}

TEST_F(Registry, SettingsRoundTripUnderTheExactKeys)
{
    Add(1);
    ModulePtr m = Add(9, QStringLiteral("LAN:127.0.0.1:5001"));
    m->GraphColor = 255;
    TUserConfig &p = m->PendingUserConfig;
    p.Flags = 3;
    p.Address = 12;
    p.K1Ic = 12345, p.K1Id = 2, p.K1U = 3, p.K1Add = 4, p.BIc = 5, p.BId = 6, p.BU = 7, p.BAdd = 65535;
    p.DIc = 1, p.DId = 2, p.DU = 3, p.DAdd = 4;
    // true also writes the coefficient section. Flags and address stay out of it, and sections
    // come in the order UserConf, Connection, Interface.
    ASSERT_TRUE(SaveConfig(*m, true));
    EXPECT_EQ(ConfigText(), QStringLiteral("[UserConf 2]\n"
                                           "K1Ic=12345\nK1Id=2\nK1U=3\nK1Add=4\nBIc=5\nBId=6\nBU=7\nBAdd=65535\n"
                                           "DIc=1\nDId=2\nDU=3\nDAdd=4\n"
                                           "\n[Connection2]\nConnectString=LAN:127.0.0.1:5001\naddress=9\n"
                                           "\n[Interface2]\nGraphColor=255\n"))
        << ConfigText().toStdString();

    // ModuleAt(1) is m itself. LoadConfig fills UserConfig, not PendingUserConfig, and the
    // connection fields are cleared first so they can only come back from the file.
    TZRMModule &n = *ModuleAt(1);
    n.UserConfig.Flags = 1;
    n.UserConfig.Address = 40;
    n.ConnectString.clear();
    n.Address = 0;
    n.GraphColor = 0;
    LoadConfig(n);
    TUserConfig expected = p;
    expected.Flags = 1;
    expected.Address = 40;  // flags and address are not settings
    EXPECT_EQ(n.UserConfig, expected);
    EXPECT_EQ(n.ConnectString, QStringLiteral("LAN:127.0.0.1:5001"));
    EXPECT_EQ(n.Address, 9);
    EXPECT_EQ(n.GraphColor, 255u);
}

TEST_F(Registry, SavingWithoutCoefficientsLeavesTheCalibrationSection)
{
    Add(1);
    WriteConfig(QStringLiteral("[UserConf 1]\nK1Ic=7\n[Other]\nkeep=1\n"));
    ModulePtr m = ModuleAt(0);
    m->PendingUserConfig.K1Ic = 500;
    // false leaves the file's UserConf section and any unrelated section as they were, while the
    // connection and interface sections are still written.
    ASSERT_TRUE(SaveConfig(*m, false));
    const QString text = ConfigText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("[UserConf 1]\nK1Ic=7\n[Other]\nkeep=1\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("[Connection1]\nConnectString=Emulator:bus\naddress=1\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("[Interface1]\nGraphColor=8421504\n")));

    // A module outside ZRMModules has no section number, so SaveConfig refuses it.
    auto stray = std::make_shared<TZRMModule>();  // not listed: nothing is read or written
    EXPECT_FALSE(SaveConfig(*stray, true));
}

TEST_F(Registry, LoadingOddValues)
{
    ModulePtr m = Add(1);
    m->UserConfig.K1U = 77;
    m->UserConfig.BU = 88;
    m->GraphColor = 123;
    // Section names match whatever their case. Numbers are cut toward zero and wrapped to the
    // field's width: 70000 gives 4464, 300 gives 44 and -1 gives 255. Non-numbers, missing keys
    // and the out-of-range colour leave the old value.
    WriteConfig(QStringLiteral("[userconf 1]\nK1Ic=12345.9\nK1Id=70000\nK1U=abc\nDIc=300\nDU=-1\n"
                               "[CONNECTION1]\naddress=300\n[Interface1]\nGraphColor=1e300\n"));
    LoadConfig(*m);
    const TUserConfig &c = m->UserConfig;
    EXPECT_EQ(c.K1Ic, 12345) << "cut toward zero";
    EXPECT_EQ(c.K1Id, 70000 - 65536) << "low 16 bits";
    EXPECT_EQ(c.K1U, 77) << "not a number: kept";
    EXPECT_EQ(c.BU, 88) << "missing: kept";
    EXPECT_EQ(c.DIc, 300 - 256);
    EXPECT_EQ(c.DU, 255);
    EXPECT_EQ(m->Address, 44) << "300 kept in 8 bits";
    EXPECT_EQ(m->ConnectString, QStringLiteral("Emulator:bus"));
    EXPECT_EQ(m->GraphColor, 123u) << "beyond any colour: kept";

    // No file at all changes nothing.
    QFile::remove(ConfigIniPath());
    m->Address = 5;
    LoadConfig(*m);
    EXPECT_EQ(m->Address, 5);
}

TEST_F(Registry, WritingTheCalibrationSavesAndReloadsOnlyWhenQueued)
{
    ModulePtr m = Add(1);
    // The fake link lives on the stack, so the module's pointer to it is cleared at the end before
    // the link is destroyed while the module is still listed.
    FakeLink link;
    m->PendingUserConfig.K1U = 4321;
    m->PendingUserConfig.DU = 2;

    link.Open = false;
    m->Connector = &link;
    // With the link closed, nothing is queued, so the call fails and neither the file nor
    // UserConfig changes.
    EXPECT_FALSE(m->WriteUserConfig());
    EXPECT_FALSE(QFile::exists(ConfigIniPath())) << "nothing queued, nothing saved";

    link.Open = true;
    // When queued, the pending values are saved to the file and copied into UserConfig.
    EXPECT_TRUE(m->WriteUserConfig());
    EXPECT_TRUE(ConfigText().contains(QStringLiteral("K1U=4321")));
    EXPECT_EQ(m->UserConfig.K1U, 4321);
    EXPECT_EQ(m->UserConfig.DU, 2);
    m->Connector = nullptr;
}

TEST_F(Registry, FramesReachOnlyTheModuleInTheSlotOfTheirSource)
{
    ModulePtr m = Add(3);
    Connect(*m);
    ConnectorPtr c = FindConnector(ZRMConnectors, m->ConnectString);
    auto frame = [](uint8_t src) {
        // A reply frame with length 3, command cmdSysConfig, one data byte and the CRC over
        // everything before it.
        Bytes f = {kReplyStart, 0, src, 3, 0, cmdSysConfig, 0};
        f.push_back(Crc8(f.data(), f.size()));
        return f;
    };
    struct Row {
        const char *name;
        uint8_t src;
        bool delivered;
    } rows[] = {{"no module at 4", 4, false}, {"above 16", 20, false}, {"the top byte", 255, false},
                {"its own address", 3, true}};
    for (const Row &r : rows) {
        m->GotSysConfig = false;
        const Bytes f = frame(r.src);
        c->OnReceive(f.data(), static_cast<int>(f.size()));
        // Delivery is asynchronous: a frame that should arrive gets 2000 to show up, while the
        // shorter 30 keeps the rows that must not arrive from slowing the test.
        EXPECT_EQ(PumpUntil([&] { return m->GotSysConfig.load(); }, r.delivered ? 2000 : 30), r.delivered)
            << r.name;
        EXPECT_EQ(m->Online.load(), r.delivered) << r.name;
    }
    // Only the delivered frame was logged for this module, so the three misrouted ones never
    // reached it.
    EXPECT_EQ(m->LinkLog().filter(QStringLiteral("R<-")).size(), 1);
}
