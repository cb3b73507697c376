// The serial port component: ring arithmetic, settings rules, port names and
// listing, and real transfers over a pty pair.
#include "modules/CommPort.h"

#include "common/FakePrompter.h"
#include "modules/LinkTestKit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

using linktest::Pattern;
using linktest::Pty;
using linktest::PumpUntil;

namespace {

// One case for the byte ring: capacity, start offset, bytes already held, bytes offered and bytes
// expected to be taken.
struct RingCase {
    const char *name;
    uint32_t size;
    uint32_t advance;  // bytes put and taken first, moving the start
    uint32_t held;     // bytes left in the ring before the put
    uint32_t put;
    uint32_t taken;
};

TEST(ByteRing, PutTakesWhatFitsAndGetGivesItBackInOrder)
{
    // For example "wrapped write position": the start is at 10, the 8 held bytes fill 10..15 and
    // 0..1, and the 8 new bytes exactly fill the free space from 2 on; "short room" takes 16 − 6 =
    // 10 of 20.
    const RingCase cases[] = {
        {"one stretch", 16, 0, 0, 10, 10},
        {"across the end", 16, 14, 0, 6, 6},
        {"wrapped write position", 16, 10, 8, 8, 8},
        {"short room gives a short count", 16, 0, 6, 20, 10},
        {"full ring takes nothing", 16, 3, 16, 1, 0},
        {"no storage takes nothing", 0, 0, 0, 5, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TByteRing ring;
        ring.Reset(c.size);
        // Putting and taking advance bytes moves the start without leaving anything held.
        std::vector<uint8_t> scratch(c.advance);
        ring.Put(scratch.data(), c.advance);
        ring.Get(scratch.data(), c.advance);
        const auto held = Pattern(c.held, 1);
        ASSERT_EQ(ring.Put(held.data(), c.held), c.held);
        const auto more = Pattern(c.put, 100);
        EXPECT_EQ(ring.Put(more.data(), c.put), c.taken);
        EXPECT_EQ(ring.Used(), c.held + c.taken);
        EXPECT_LE(ring.Used(), ring.Size());

        std::vector<uint8_t> expected = held;
        expected.insert(expected.end(), more.begin(), more.begin() + c.taken);
        // Four spare bytes check that Get returns only what is held.
        std::vector<uint8_t> out(expected.size() + 4);
        EXPECT_EQ(ring.Get(out.data(), uint32_t(out.size())), expected.size());
        out.resize(expected.size());
        EXPECT_EQ(out, expected);
        EXPECT_EQ(ring.Used(), 0u);
        // After the wraps the start must still lie inside the ring; a ring of size 0 has no start
        // to check.
        if (c.size) {
            EXPECT_LT(ring.Start(), c.size);
        }
    }
}

TEST(CommPort, NewPortDefaultsAndSetterRules)
{
    TCommPort port;
    EXPECT_EQ(port.ComNumber(), 2);
    EXPECT_EQ(port.BaudRate(), cbr9600);
    EXPECT_EQ(port.Parity(), paNone);
    EXPECT_EQ(port.StopBits(), sb1_0);
    EXPECT_EQ(port.DataBits(), 8);
    EXPECT_EQ(port.Control(), ccNone);
    EXPECT_EQ(port.InSize(), 2048u);
    EXPECT_EQ(port.OutSize(), 4096u);
    EXPECT_EQ(port.XoffLim(), 1024);
    EXPECT_EQ(port.XonChar(), 17);
    EXPECT_EQ(port.XoffChar(), 19);
    // The nine low event bits, except evRxEventChar.
    EXPECT_EQ(port.MonitorEvents(), TEventStates(0x1FF & ~EventBit(evRxEventChar)));
    EXPECT_FALSE(port.Open());
    uint8_t c = 0x55;
    // A closed port takes nothing and reads 0.
    EXPECT_EQ(port.PutBlock(&c, 1), 0u);  // closed
    EXPECT_EQ(port.GetChar(), 0);

    port.SetComName("COM12");
    EXPECT_EQ(port.ComNumber(), 12);
    // The number is read from the digits after "COM", stopping at the first non-digit; a name not
    // starting with "COM" gives 0.
    port.SetComName("COM3A");
    EXPECT_EQ(port.ComNumber(), 3);
    port.SetComName("ttyUSB");
    EXPECT_EQ(port.ComNumber(), 0);
    port.SetComName("");
    port.SetComNumber(5);
    EXPECT_EQ(port.ComName(), "COM5");
    // The device is ttyS numbered one below the COM number.
    EXPECT_EQ(port.DevicePath(), "/dev/ttyS4");

    port.SetDataBits(9);
    // 9 data bits are refused and the old 8 kept; an unsupported baud rate is likewise ignored.
    EXPECT_EQ(port.DataBits(), 8);
    port.SetBaud(12345);
    EXPECT_EQ(port.BaudRate(), cbr9600);
    port.SetBaud(57600);
    EXPECT_EQ(port.BaudRate(), cbr57600);
    EXPECT_EQ(port.Baud(), 57600u);
    port.SetXoffLim(5000);
    // 5000 is capped at 2048.
    EXPECT_EQ(port.XoffLim(), 2048);
}

// The warning is logged, never shown: the setters run inside a link's
// opening, where a modal box would hold the opening behind a dialog.
TEST(CommPort, InvalidBitCombinationsWarnWithoutABoxAndAreKept)
{
    struct Case {
        uint16_t dataBits;
        TStopBits stopBits;
        const char *warning;  // empty: none
    } const cases[] = {
        {5, sb2_0, "Invalid combination (5 data bits with 2 stop bits)"},
        {8, sb1_5, "Invalid combination (6,7 or 8 data bits with 1.5 stop bits)"},
        {6, sb1_5, "Invalid combination (6,7 or 8 data bits with 1.5 stop bits)"},
        {5, sb1_5, ""},
        {8, sb2_0, ""},
    };
    FakePrompter prompter;  // would record any box
    for (const auto &c : cases) {
        TCommPort port;
        port.SetDataBits(c.dataBits);
        port.SetStopBits(c.stopBits);
        // The warning text is kept for reading.
        EXPECT_EQ(port.BitWarning(), QString::fromLatin1(c.warning)) << c.dataBits << "/" << c.stopBits;
        // The stop bits are stored even when the combination draws a warning.
        EXPECT_EQ(port.StopBits(), c.stopBits);
    }
    EXPECT_TRUE(prompter.calls.empty());
}

TEST(CommPort, PortNamesMapToDevices)
{
    const struct {
        const char *name;
        const char *path;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},   {"COM10", "/dev/ttyS9"},       {"com3", "/dev/ttyS2"},
        {"ttyUSB0", "/dev/ttyUSB0"}, {"/dev/pts/7", "/dev/pts/7"}, {"COM0", ""},
        {"", ""},                 {"COM3A", "/dev/COM3A"},
    };
    // COMn maps to ttyS(n − 1) in either case; COM0 and empty give nothing; absolute paths pass
    // unchanged; other names, "COM3A" included, are put under /dev.
    for (const auto &c : cases)
        EXPECT_EQ(ComPortPath(c.name), QString::fromLatin1(c.path)) << c.name;
}

TEST(CommPort, EnumComPortsListsRealPortsOnly)
{
    QTemporaryDir root;
    // Builds a device node under a temporary root: a folder, an optional device subfolder, and an
    // optional type file.
    auto node = [&](const QString &name, bool device, const char *type) {
        QDir(root.path()).mkpath(name + (device ? "/device" : ""));
        if (type) {
            QFile f(root.filePath(name + "/type"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(type);
        }
    };
    node("ttyS0", true, "4\n");
    node("ttyS1", true, "0\n");  // no UART behind it
    node("ttyS9", true, "4\n");
    node("ttyS2", true, nullptr);
    node("ttyUSB0", true, nullptr);
    node("ttyACM1", true, nullptr);
    node("tty1", false, nullptr);  // a virtual console
    node("console", false, nullptr);
    QStringList list{"stale"};
    EnumComPorts(list, root.path());
    // Old entries are dropped; ttyS ports need a nonzero type and are listed as COM numbers, other
    // ports need a device folder, and the list is sorted.
    EXPECT_EQ(list, (QStringList{"COM1", "COM10", "ttyACM1", "ttyUSB0"}));
    EnumComPorts(list, root.filePath("missing"));
    // A missing root leaves the list empty.
    EXPECT_TRUE(list.isEmpty());
}

TEST(CommPort, PortThatCannotOpenStaysClosedWithoutAnEvent)
{
    QTemporaryDir dir;
    QFile plain(dir.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // Both a missing path and a plain file must fail to open.
    for (const QString &name : {QStringLiteral("/dev/no-such-port"), dir.filePath("plain")}) {
        TCommPort port;
        int events = 0;
        port.OnOpen = [&](TCommPort *, int) { ++events; };
        port.OnClose = [&](TCommPort *) { ++events; };
        port.SetComName(name);
        port.SetOpen(true);
        EXPECT_FALSE(port.Open()) << name.toStdString();
        EXPECT_FALSE(port.IsEnabled());
        EXPECT_FALSE(port.Alive());
        EXPECT_EQ(events, 0);
    }
}

// Both directions at once through rings far smaller than the data, so every
// stretch wraps many times and a full ring must hold the bytes back.
TEST(CommPort, MovesTenThousandBytesEachWayThroughSmallRings)
{
    constexpr size_t kBytes = 10000;
    Pty pty;
    ASSERT_FALSE(pty.slavePath.isEmpty());
    TCommPort port;
    // Rings of 13 and 7 bytes against 10000 bytes each way force many wraps and full rings.
    port.SetInSize(13);
    port.SetOutSize(7);
    port.SetBaudRate(cbr115200);
    port.SetComName(pty.slavePath);
    std::vector<uint8_t> got;
    port.OnDataReceived = [&](TCommPort *p, uint32_t count) {
        // A notification never reports more than the receive ring holds.
        EXPECT_LE(count, 13u);
        std::vector<uint8_t> buf(count);
        const uint32_t n = p->GetBlock(buf.data(), count);
        got.insert(got.end(), buf.begin(), buf.begin() + n);
    };
    port.SetOpen(true);
    ASSERT_TRUE(port.Open());
    EXPECT_TRUE(port.Alive());
    port.SetDTR(true);  // a pty has no modem lines; the value is still kept
    EXPECT_TRUE(port.DTR());

    const auto toPort = Pattern(kBytes, 3);
    const auto fromPort = Pattern(kBytes, 200);
    size_t written = 0, put = 0;
    std::vector<uint8_t> atMaster;
    // Each pass writes up to 64 bytes from the master side, offers the rest to the port, which
    // takes only what its ring can hold, and collects what reached the master, for up to 20 s.
    const bool done = PumpUntil(
        [&] {
            if (written < kBytes)
                written += pty.Write(&toPort[written], std::min<size_t>(64, kBytes - written));
            if (put < kBytes)
                put += port.PutBlock(&fromPort[put], uint32_t(kBytes - put));
            pty.ReadInto(atMaster);
            return got.size() >= kBytes && atMaster.size() >= kBytes;
        },
        20000);
    EXPECT_TRUE(done) << "to port " << got.size() << ", from port " << atMaster.size();
    EXPECT_TRUE(got == toPort);
    EXPECT_TRUE(atMaster == fromPort);
    // No write failed during the transfer.
    EXPECT_TRUE(port.WriteResult());
}

TEST(CommPort, HungUpDeviceIsReportedClosed)
{
    Pty pty;
    TCommPort port;
    port.SetComName(pty.slavePath);
    int closes = 0;
    port.OnClose = [&](TCommPort *) { ++closes; };
    port.SetOpen(true);
    ASSERT_TRUE(port.Open());
    // Closing the master side hangs up the port's device.
    pty.CloseMaster();
    EXPECT_TRUE(PumpUntil([&] { return !port.Open(); }, 3000));
    // The hang-up fires OnClose once and leaves the port closed and disabled.
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(port.Alive());
    EXPECT_FALSE(port.IsEnabled());
    uint8_t c = 1;
    EXPECT_EQ(port.PutBlock(&c, 1), 0u);
}

TEST(CommPort, LineEventsReachTheirHandlersOnTheMainThread)
{
    Pty pty;
    TCommPort port;
    port.SetComName(pty.slavePath);
    // Monitors received characters, an empty transmit buffer and the event character, set to
    // newline.
    port.SetMonitorEvents(EventBit(evRxChar) | EventBit(evTxEmpty) | EventBit(evRxEventChar));
    port.SetEventChar('\n');
    int rx = 0, tx = 0, flag = 0;
    port.OnRxDSignal = [&](TCommPort *) { ++rx; };
    port.OnTxDSignal = [&](TCommPort *) { ++tx; };
    port.OnRxEventSignal = [&](TCommPort *) { ++flag; };
    port.SetOpen(true);
    ASSERT_TRUE(port.Open());
    const uint8_t line[] = {'o', 'k', '\n'};
    // The newline from the master raises the event-character signal as well as the
    // received-character one.
    pty.Write(line, sizeof line);
    // Sending from the port leads to the transmit-empty signal.
    port.PutString("hi");
    EXPECT_TRUE(PumpUntil([&] { return rx > 0 && tx > 0 && flag > 0; }, 3000));
    EXPECT_NE(port.EventMask(), 0u);
}

}  // namespace
