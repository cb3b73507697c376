// The connector base: connection strings, link kinds, and each transport
// driven through a small derived connector whose thread polls and waits as
// the module connector's does.
#include "modules/uConnector.h"

#include "common/FakeFtdiApi.h"
#include "modules/CommPort.h"
#include "modules/LinkTestKit.h"
#include "modules/uFTD2XX.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <mutex>
#include <set>
#include <thread>

using linktest::Pattern;
using linktest::Pty;
using linktest::PumpUntil;

namespace {

// A connector whose loop polls the socket and waits for work, and, when
// chatty, sends a small frame on every turn.
class LoopConnector final : public TConnector {
public:
    // The connector is a LAN, COM or FTD232 link chosen by kind. Bytes it receives are recorded
    // along with the thread that delivered them, so tests can check which thread each transport
    // uses.
    explicit LoopConnector(const QString &kind, bool chatty = false) : chatty_(chatty)
    {
        // The kind is set before Start, so the thread's first turn already runs against the chosen
        // transport kind.
        SetInterface(kind);
        // The bytes and the thread id are stored under the lock, and Close runs after the lock
        // scope ends. That keeps Close from running while lock_ is held.
        OnData = [this](TConnector *, const uint8_t *bytes, int n) {
            {
                std::lock_guard<std::mutex> g(lock_);
                received_.insert(received_.end(), bytes, bytes + n);
                threads_.insert(std::this_thread::get_id());
            }
            if (closeOnData)
                Close();  // frees the transport that is handing the bytes over
        };
        Start();
    }
    // The thread is stopped here, before lock_, received_ and threads_ are destroyed, because
    // OnData on the connector thread writes to them.
    ~LoopConnector() override { StopThread(); }

    // Each open that reaches a transport calls this once: the LAN test expects 1 after one Open,
    // and kinds without a transport expect 0. The FTDI test expects default settings to reach the
    // bridge as 115200 baud, 8 data bits, and stop-bit and parity codes of 0.
    void SetupPort(ITransport &t) override
    {
        ++setups;
        t.SetLineSettings(TLineSettings{});
    }
    // Copies are returned under the lock so the main thread can read while another thread appends.
    std::vector<uint8_t> Received() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return received_;
    }
    std::set<std::thread::id> Threads() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return threads_;
    }
    std::atomic<int> setups{0};
    std::atomic<bool> closeOnData{false};  // main-thread receive paths only

protected:
    // Terminated is checked on each turn, so StopThread waits at most about one WaitForWork
    // timeout: 1 ms when chatty, 200 ms otherwise, unless the wait is woken sooner. A chatty
    // connector sends while the main thread may be reopening or closing the link.
    void Execute() override
    {
        // Only its echo matters, so a chatty LAN connector's received_ becomes non-empty.
        const uint8_t frame[] = {0xA5, 0x01, 0x00, 0x00};
        while (!Terminated()) {
            PollSocket();
            if (chatty_)
                Send(frame, sizeof frame);
            WaitForWork(chatty_ ? 1 : 200);
        }
    }

private:
    const bool chatty_;
    // mutable lets the const accessors lock it.
    mutable std::mutex lock_;
    std::vector<uint8_t> received_;
    std::set<std::thread::id> threads_;
};

// A TCP socket on a free loopback port; listening when backlog >= 0.
struct LoopbackSocket {
    // Stays -1 if socket() fails; the failure then shows up through bind and ADD_FAILURE.
    int fd = -1;
    sockaddr_in addr{};

    // The port is left at 0 so bind picks a free one, and getsockname then reads back the port it
    // chose. A negative backlog skips listen, so connects are refused. A backlog of 0 gives a
    // listener whose queue fills quickly.
    explicit LoopbackSocket(int backlog)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            (backlog >= 0 && ::listen(fd, backlog) != 0) ||
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            ADD_FAILURE() << "no loopback socket";
    }
    ~LoopbackSocket() { ::close(fd); }
    QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(ntohs(addr.sin_port)); }
};

// A loopback TCP peer on its own thread, serving any number of clients.
class Peer {
public:
    // Echo writes back what it reads, ResetOnData drops the client with a reset, CloseOnData drops
    // it with an orderly close, and Silent reads and discards.
    enum Mode { Echo, ResetOnData, CloseOnData, Silent };

    // The constructor body runs after listen_ is bound and listening, so the thread never polls a
    // socket that is not yet set up. The pipe's read end wakes the thread's poll when the peer is
    // stopped.
    explicit Peer(Mode mode) : mode_(mode)
    {
        if (::pipe(stop_) != 0)
            ADD_FAILURE() << "no pipe";
        thread_ = std::thread([this] { Loop(); });
    }
    // One byte on the pipe ends Loop's infinite poll. The join comes before the pipe is closed, so
    // the thread never polls a closed descriptor.
    ~Peer()
    {
        const char c = 0;
        (void)!::write(stop_[1], &c, 1);
        thread_.join();
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    QString Address() const { return listen_.Address(); }
    // An atomic counter, because the peer thread increments it while the test reads it.
    int Accepted() const { return accepted_.load(); }

private:
    // The pollfd list is rebuilt on every turn: slot 0 is the stop pipe, slot 1 is the listener,
    // and the clients follow. Clients are erased from clients, not from p, so the indexes into p
    // stay valid for the rest of the turn.
    void Loop()
    {
        std::vector<int> clients;
        for (;;) {
            std::vector<pollfd> p{{stop_[0], POLLIN, 0}, {listen_.fd, POLLIN, 0}};
            for (int c : clients)
                p.push_back({c, POLLIN, 0});
            // A failed poll, such as one interrupted by a signal, is simply retried.
            if (::poll(p.data(), p.size(), -1) < 0)
                continue;
            // The stop request is handled before new connections or data.
            if (p[0].revents)
                break;
            if (p[1].revents & POLLIN) {
                const int c = ::accept4(listen_.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    clients.push_back(c);
                    ++accepted_;
                }
            }
            for (size_t i = 2; i < p.size(); ++i) {
                if (!p[i].revents)
                    continue;
                const int c = p[i].fd;
                uint8_t buf[4096];
                // A read of 0 (peer closed) or below 0 (error) drops the client.
                const ssize_t n = ::read(c, buf, sizeof buf);
                bool drop = n <= 0;
                if (n > 0 && mode_ == Echo)
                    (void)!::write(c, buf, size_t(n));
                if (n > 0 && mode_ == ResetOnData) {
                    // A zero-second linger makes close send a reset instead of an orderly close.
                    const linger hard{1, 0};  // close with a reset
                    ::setsockopt(c, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                    drop = true;
                }
                if (n > 0 && mode_ == CloseOnData)
                    drop = true;  // an orderly close
                if (drop) {
                    ::close(c);
                    clients.erase(std::find(clients.begin(), clients.end(), c));
                }
            }
        }
        // Clients still connected when the peer stops are closed here.
        for (int c : clients)
            ::close(c);
    }

    const Mode mode_;
    // Declared before thread_, so it is listening before Loop starts.
    LoopbackSocket listen_{16};
    int stop_[2] = {-1, -1};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// ------------------------------------------------------------ strings and kinds

TEST(ConnectionString, PartsAreTakenApartAtTheFirstColon)
{
    // Each row gives the kind, the address, and the host and port that address yields. Without a
    // colon, as in "COM3", kind and address are empty. A missing or non-numeric port falls back to
    // 12345, and a host taken from an address without a colon falls back to 127.0.0.1. A known
    // kind is spelled as the program spells it ("EMULATOR" gives "Emulator"), while an unknown one
    // such as "spi" keeps its case.
    const struct {
        const char *connection, *kind, *address, *host;
        int port;
    } rows[] = {
        {"LAN:127.0.0.1:5001", "LAN", "127.0.0.1:5001", "127.0.0.1", 5001},
        {"COM:COM3", "COM", "COM3", "127.0.0.1", 12345},
        {"COM3", "", "", "127.0.0.1", 12345},
        {"LAN::5001", "LAN", ":5001", "", 5001},
        {"LAN:host:abc", "LAN", "host:abc", "host", 12345},
        {"LAN:host:1234567", "LAN", "host:1234567", "host", 123456},
        {" LAN : 10.0.0.2 : 502 ", "LAN", "10.0.0.2 : 502", "10.0.0.2", 502},
        {"FTD232:FT4XYZ01", "FTD232", "FT4XYZ01", "127.0.0.1", 12345},
        {"LAN:host:", "LAN", "host:", "host", 12345},
        // A kind is the program's whatever its letter case.
        {"lan:127.0.0.1:5001", "LAN", "127.0.0.1:5001", "127.0.0.1", 5001},
        {" Com :COM3", "COM", "COM3", "127.0.0.1", 12345},
        {"ftd232:FT4XYZ01", "FTD232", "FT4XYZ01", "127.0.0.1", 12345},
        {"EMULATOR:x", "Emulator", "x", "127.0.0.1", 12345},
        {"spi : 0", "spi", "0", "127.0.0.1", 12345},
    };
    for (const auto &r : rows) {
        // Names the failing row in the output.
        SCOPED_TRACE(r.connection);
        EXPECT_EQ(InterfaceOf(r.connection), QString::fromLatin1(r.kind));
        const QString address = AddressOf(r.connection);
        EXPECT_EQ(address, QString::fromLatin1(r.address));
        EXPECT_EQ(HostOf(address), QString::fromLatin1(r.host));
        EXPECT_EQ(PortOf(address), r.port);
    }
}

// One link, however its string is written: the kind as the program spells
// it, the address trimmed, a LAN address's host and port each trimmed.
TEST(ConnectionString, OneLinkHoweverItsStringIsWritten)
{
    // LinkString trims and respells the kind and trims the address. For LAN it also trims and
    // rejoins host and port: " 05020 " becomes 5020. A port with a blank inside ("50 20") is kept
    // as written, and so is a COM path with a blank.
    const struct {
        const char *written, *link;
    } rows[] = {
        {"LAN:127.0.0.1:5001", "LAN:127.0.0.1:5001"},
        {"lan:127.0.0.1:5001", "LAN:127.0.0.1:5001"},
        {"  Lan : 127.0.0.1:5001  ", "LAN:127.0.0.1:5001"},
        {"com:COM3", "COM:COM3"},
        {"Ftd232: FT4XYZ01", "FTD232:FT4XYZ01"},
        {"can:1", "CAN:1"},
        {"Spi : 0", "Spi:0"},
        {" COM3 ", "COM3"},
        {"", ""},
        // Blanks inside a LAN address, and a port with a leading zero.
        {"LAN:127.0.0.1: 5020", "LAN:127.0.0.1:5020"},
        {"LAN: 127.0.0.1 :5020", "LAN:127.0.0.1:5020"},
        {"lan : 127.0.0.1 : 05020 ", "LAN:127.0.0.1:5020"},
        {"LAN:127.0.0.1:50 20", "LAN:127.0.0.1:50 20"},
        {"COM:/dev/tty S0", "COM:/dev/tty S0"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.written);
        EXPECT_EQ(LinkString(QString::fromUtf8(r.written)), QString::fromUtf8(r.link));
    }
    // LinkKind trims and respells known kinds, so "Lan " gives "LAN". An unknown kind such as "
    // serial " is only trimmed.
    for (const char *kind : {"lan", " LAN", "Lan "})
        EXPECT_EQ(LinkKind(QString::fromLatin1(kind)), QStringLiteral("LAN"));
    EXPECT_EQ(LinkKind(QStringLiteral(" serial ")), QStringLiteral("serial"));
}

// A kind in another letter case (or with blanks) is still that kind: its
// link opens as the set-up, the panel and the module search take it.
TEST(Connector, AKindInAnyLetterCaseOpensItsLink)
{
    // The pty's slave path serves as the COM address.
    Pty pty;
    for (const char *kind : {"com", " Com "}) {
        SCOPED_TRACE(kind);
        // Made inside the loop so each connector's thread is stopped before the next kind is
        // tried.
        LoopConnector c(kind);
        EXPECT_EQ(c.InterfaceName(), QStringLiteral("COM"));
        EXPECT_TRUE(c.Open(pty.slavePath));
        EXPECT_TRUE(c.IsOpen());
        c.Close();
    }
    Peer peer(Peer::Echo);
    LoopConnector lan(QStringLiteral("lan"));
    EXPECT_TRUE(lan.Open(peer.Address()));
    EXPECT_TRUE(lan.IsOpen());
    // MakeTransport also accepts the kind in mixed case.
    EXPECT_NE(MakeTransport(QStringLiteral("Lan"), nullptr), nullptr);
}

TEST(Connector, KindsWithoutTransportNeverOpenAndListTheirPorts)
{
    // The kinds the program offers, in this order.
    EXPECT_EQ(InterfaceNames(), (QStringList{"Emulator", "COM", "FTD232", "LAN", "CAN"}));
    Pty pty;
    for (const char *kind : {"Emulator", "CAN", "can", "Serial"}) {
        SCOPED_TRACE(kind);
        LoopConnector c(kind);
        // A kind without a transport fails to open, refuses to send, and never reaches SetupPort.
        EXPECT_FALSE(c.Open(pty.slavePath));
        EXPECT_FALSE(c.IsOpen());
        const uint8_t b = 1;
        EXPECT_FALSE(c.Send(&b, 1));
        EXPECT_EQ(c.setups.load(), 0);
    }
    LoopConnector emulator("Emulator");
    // ListPorts replaces the list rather than appending: the stale entry is gone afterwards.
    QStringList list{"stale"};
    emulator.ListPorts(&list);
    EXPECT_EQ(list, QStringList{QStringLiteral("Эмулятор")});
    // A null list is accepted.
    emulator.ListPorts(nullptr);
    LoopConnector lan("LAN");
    lan.ListPorts(&list);
    EXPECT_TRUE(list.isEmpty());
}

// ------------------------------------------------------------ TCP

TEST(LanLink, SendsAndReceivesOnTheConnectorThread)
{
    Peer peer(Peer::Echo);
    LoopConnector c("LAN");
    ASSERT_TRUE(c.Open(peer.Address()));
    EXPECT_TRUE(c.IsOpen());
    EXPECT_EQ(c.setups.load(), 1);
    // 3000 bytes, so the echo may come back in more than one piece before the sizes match.
    const auto frame = Pattern(3000, 9);
    ASSERT_TRUE(c.Send(frame.data(), int(frame.size())));
    EXPECT_TRUE(PumpUntil([&] { return c.Received().size() >= frame.size(); }));
    EXPECT_EQ(c.Received(), frame);
    const auto threads = c.Threads();
    // LAN bytes are delivered on one thread only, and it is not the main thread, unlike COM and
    // FTD232.
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    c.Close();
    EXPECT_FALSE(c.IsOpen());
    // Send fails once the link is closed.
    EXPECT_FALSE(c.Send(frame.data(), 1));
}

TEST(LanLink, PeerThatResetsClosesTheLinkWithoutHarm)
{
    Peer peer(Peer::ResetOnData);
    LoopConnector c("LAN");
    ASSERT_TRUE(c.Open(peer.Address()));
    const uint8_t frame[] = {0xA5, 1, 2};
    EXPECT_TRUE(c.Send(frame, sizeof frame));
    // The reset is seen by the thread's next poll, or by a later send; no
    // SIGPIPE either way.
    EXPECT_TRUE(PumpUntil([&] {
        // The send inside the predicate is repeated on each pump turn until the link reads as
        // closed.
        c.Send(frame, sizeof frame);
        return !c.IsOpen();
    }, 3000));
    EXPECT_FALSE(c.Send(frame, sizeof frame));
}

// The connector thread is idle (nothing to send) when the peer closes its
// end in order: the link must read as closed all the same.
TEST(LanLink, PeerThatClosesInOrderIsSeenAsAClosedLink)
{
    Peer peer(Peer::CloseOnData);
    LoopConnector c("LAN");
    ASSERT_TRUE(c.Open(peer.Address()));
    const uint8_t frame[] = {0xA5, 1, 2};
    ASSERT_TRUE(c.Send(frame, sizeof frame));
    EXPECT_TRUE(PumpUntil([&] { return !c.IsOpen(); }, 3000));
    EXPECT_FALSE(c.Send(frame, sizeof frame));
}

// A host name would be looked up on the main thread, for as long as the
// resolver takes: only numeric addresses are taken.
TEST(LanLink, HostNamesAreRefusedWithoutALookup)
{
    Peer peer(Peer::Echo);
    const QString port = peer.Address().section(':', 1);
    LoopConnector byName("LAN");
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(byName.Open(QStringLiteral("localhost:") + port));
    // Refusing the name within 50 ms shows that no lookup was made.
    EXPECT_LT(t.elapsed(), 50);
    EXPECT_FALSE(byName.IsOpen());
    LoopConnector byNumber("LAN");
    EXPECT_TRUE(byNumber.Open(QStringLiteral("127.0.0.1:") + port));
}

TEST(LanLink, PeerThatNeverAnswersLeavesTheLinkOpen)
{
    Peer peer(Peer::Silent);
    LoopConnector c("LAN");
    ASSERT_TRUE(c.Open(peer.Address()));
    const uint8_t frame[] = {0xA5, 1, 2};
    EXPECT_TRUE(c.Send(frame, sizeof frame));
    // Pumps for 200 ms without a stop condition; getting no answer does not close the link.
    PumpUntil([] { return false; }, 200);
    EXPECT_TRUE(c.IsOpen());
    EXPECT_TRUE(c.Received().empty());
}

TEST(LanLink, UnreachableOrInvalidAddressesFailQuickly)
{
    const LoopbackSocket idle(-1);  // bound, never listening: connections are refused
    // Besides the refused port: an empty host, a port above 65535, port 0, and a negative port.
    for (const QString &address : {idle.Address(), QStringLiteral(":5001"), QStringLiteral("127.0.0.1:99999"),
                                   QStringLiteral("127.0.0.1:0"), QStringLiteral("127.0.0.1:-80")}) {
        SCOPED_TRACE(address.toStdString());
        LoopConnector c("LAN");
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(c.Open(address));
        EXPECT_LT(t.elapsed(), 500);
        EXPECT_FALSE(c.IsOpen());
    }
}

TEST(LanLink, HostThatNeverAcceptsGivesUpAfterOneSecond)
{
    // A listener with a full queue drops further connection requests.
    const LoopbackSocket full(0);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(f, reinterpret_cast<const sockaddr *>(&full.addr), sizeof full.addr);
        fillers.push_back(f);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    LoopConnector c("LAN");
    bool loopRan = false;
    // Fires only if the event loop runs during Open's wait.
    QTimer::singleShot(100, [&] { loopRan = true; });
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(c.Open(full.Address()));
    // The open gives up after about one second; 2500 ms leaves room for loaded runs.
    EXPECT_GE(t.elapsed(), 900);
    EXPECT_LT(t.elapsed(), 2500);
    EXPECT_TRUE(loopRan);  // the wait keeps the event loop running
    EXPECT_FALSE(c.IsOpen());
    for (int f : fillers)
        ::close(f);
}

// ------------------------------------------------------------ FTDI

TEST(FtdiLink, OpensBySerialDeliversOnTheMainThreadAndSeesAnUnplug)
{
    // The bridge lists only the first 16 characters of the 20-character serial. Open with the full
    // serial is expected to open that 16-character device.
    const std::string serial20 = "FT7Q2K9ZABCDEFGH1234";
    const std::string serial16 = serial20.substr(0, 16);
    auto api = std::make_shared<FakeFtdiApi>();
    api->AddDevice(serial16);
    api->AddDevice("OTHER001");
    LoopConnector c("FTD232");
    c.SetFtdiApi(api);

    QStringList list;
    c.ListPorts(&list);
    EXPECT_EQ(list, (QStringList{QString::fromStdString(serial16), "OTHER001"}));

    ASSERT_TRUE(c.Open(QString::fromStdString(serial20)));
    EXPECT_EQ(api->LastOpenSerial(), serial16);
    EXPECT_TRUE(c.IsOpen());
    const auto dev = api->Snapshot(serial16);
    EXPECT_EQ(dev.baud, 115200);
    EXPECT_EQ(dev.dataBits, 8);
    EXPECT_EQ(dev.stopBits, 0);
    EXPECT_EQ(dev.parity, 0);

    const auto reply = Pattern(700, 5);
    api->Feed(serial16, reply);
    EXPECT_TRUE(PumpUntil([&] { return c.Received().size() >= reply.size(); }));
    EXPECT_EQ(c.Received(), reply);
    // FTDI bytes are delivered on the main thread.
    EXPECT_EQ(c.Threads(), std::set<std::thread::id>{std::this_thread::get_id()});

    const uint8_t frame[] = {0xA5, 3, 0, 0};
    EXPECT_TRUE(c.Send(frame, sizeof frame));
    EXPECT_EQ(api->Snapshot(serial16).fromHost, std::vector<uint8_t>(frame, frame + 4));

    api->Unplug(serial16);
    EXPECT_TRUE(PumpUntil([&] { return !c.IsOpen(); }, 1000)) << "the bridge's poll sees it go";
    EXPECT_FALSE(c.Send(frame, sizeof frame));
    // Close after an unplug still releases the handle, as OpenCount checks.
    c.Close();
    EXPECT_EQ(api->OpenCount(), 0);  // the unplugged bridge's handle was released
    // A serial the API does not list fails to open.
    EXPECT_FALSE(c.Open("NOSUCH"));
    EXPECT_FALSE(c.IsOpen());
}

// ------------------------------------------------------------ serial

TEST(ComLink, MovesBytesBothWaysAndSeesTheDeviceGo)
{
    Pty pty;
    LoopConnector c("COM");
    ASSERT_TRUE(c.Open(pty.slavePath));
    EXPECT_TRUE(c.IsOpen());
    const uint8_t frame[] = {0xA5, 2, 0, 1, 0, 1, 0x77};
    ASSERT_TRUE(c.Send(frame, sizeof frame));
    std::vector<uint8_t> atDevice;
    EXPECT_TRUE(PumpUntil([&] {
        pty.ReadInto(atDevice);
        return atDevice.size() >= sizeof frame;
    }));
    EXPECT_EQ(atDevice, std::vector<uint8_t>(frame, frame + sizeof frame));

    const auto reply = Pattern(1500, 11);  // more than the port's input ring
    size_t written = 0;
    // pty.Write may take only part of the reply, so written advances by what it took and the rest
    // is retried on the next pump turn.
    EXPECT_TRUE(PumpUntil([&] {
        if (written < reply.size())
            written += pty.Write(&reply[written], reply.size() - written);
        return c.Received().size() >= reply.size();
    }));
    EXPECT_EQ(c.Received(), reply);
    EXPECT_EQ(c.Threads(), std::set<std::thread::id>{std::this_thread::get_id()});

    // Closing the master side makes the slave device go away for the connector.
    pty.CloseMaster();
    EXPECT_TRUE(PumpUntil([&] { return !c.IsOpen(); }, 3000));
    EXPECT_FALSE(c.Send(frame, sizeof frame));
}

// ------------------------------------------------------------ lifetime

// The thread sends on every turn while the main thread reopens the link and
// finally destroys the connector: no transport is freed under the thread
// (the sanitizer builds check this).
TEST(ConnectorLifetime, ReopeningAndDestroyingWhileTheThreadSends)
{
    Peer peer(Peer::Echo);
    {
        // Each Open tears down the previous connection and makes a new one, so the peer accepts at
        // least 15. The inner scope destroys the connector, stopping its thread, before that count
        // is checked.
        LoopConnector c("LAN", /*chatty=*/true);
        for (int i = 0; i < 15; ++i) {
            EXPECT_TRUE(c.Open(peer.Address()));
            PumpUntil([] { return false; }, 5);
        }
        EXPECT_TRUE(PumpUntil([&] { return !c.Received().empty(); }));
    }
    EXPECT_GE(peer.Accepted(), 15);

    Pty pty;
    auto api = std::make_shared<FakeFtdiApi>();
    api->AddDevice("FTSER001");
    for (const char *kind : {"COM", "FTD232"}) {
        LoopConnector c(kind, /*chatty=*/true);
        c.SetFtdiApi(api);
        // The COM kind opens the pty, and FTD232 opens the fake bridge.
        const QString address = QString::fromLatin1(kind) == "COM" ? pty.slavePath : "FTSER001";
        for (int i = 0; i < 15; ++i) {
            EXPECT_TRUE(c.Open(address)) << kind;
            PumpUntil([] { return false; }, 5);
        }
        // Reads back the frames the chatty COM connector wrote to the pty's master end before the
        // next kind runs.
        uint8_t sink[4096];
        while (::read(pty.master, sink, sizeof sink) > 0) {
        }
    }
}

TEST(ConnectorLifetime, ReceiveHandlerMayCloseItsOwnLink)
{
    Pty pty;
    auto api = std::make_shared<FakeFtdiApi>();
    api->AddDevice("FTSER001");
    for (const char *kind : {"COM", "FTD232"}) {
        SCOPED_TRACE(kind);
        LoopConnector c(kind);
        c.SetFtdiApi(api);
        // Set before Open, so the first delivery closes the link from inside the receive handler.
        c.closeOnData = true;
        ASSERT_TRUE(c.Open(QString::fromLatin1(kind) == "COM" ? pty.slavePath : "FTSER001"));
        const auto bytes = Pattern(40, 1);
        // COM bytes come through the pty, and FTD232 bytes through the fake bridge.
        if (QString::fromLatin1(kind) == "COM")
            pty.Write(bytes.data(), bytes.size());
        else
            api->Feed("FTSER001", bytes);
        EXPECT_TRUE(PumpUntil([&] { return !c.Received().empty(); }));
        EXPECT_FALSE(c.IsOpen());
        PumpUntil([] { return false; }, 20);  // whatever was still queued for the freed transport
    }
}

}  // namespace
