// The read-only TCP server: the settings key, the replies built from a
// module's fields, the per-client reassembly, the client limits, and a
// simulated bus read through the program's modules and the server.
#include "modules/LinkTestKit.h"
#include "modules/ModuleTestKit.h"
#include "modules/NetServer.h"
#include "modules/PanelRefresh.h"
#include "modules/ZRMConnector.h"
#include "modules/ZRMRegistry.h"
#include "tools/sim/SimBus.h"
#include "tools/sim/SimLinks.h"

#include <QAbstractSocket>
#include <algorithm>
#include <QFile>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

using namespace proto;
using linktest::PumpUntil;

namespace {

// A request frame with its CRC: start, dst, src, N, then `body` (sequence,
// command, data) and the CRC. An empty body gives N = 0.
Bytes Request(uint8_t dst, uint8_t src, const Bytes &body, uint8_t start = kRequestStart)
{
    Bytes f = {start, dst, src, static_cast<uint8_t>(body.size())};
    f.insert(f.end(), body.begin(), body.end());
    f.push_back(Crc8(f.data(), f.size()));
    return f;
}
Bytes Read(uint8_t dst, uint8_t cmd, uint8_t seq = 9, uint8_t src = 0)
{
    return Request(dst, src, {seq, cmd});
}

QByteArray AsQBytes(const Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), static_cast<qsizetype>(b.size()));
}

// One reply frame as it came: header fields and data, CRC checked.
struct ReplyFrame {
    Bytes raw;
    uint8_t To() const { return raw[1]; }
    uint8_t From() const { return raw[2]; }
    uint8_t N() const { return raw[3]; }
    uint8_t Seq() const { return raw[4]; }
    uint8_t Cmd() const { return raw[5]; }
    Bytes Data() const { return Bytes(raw.begin() + 6, raw.end() - 1); }
    bool CrcOk() const { return Crc8(raw.data(), raw.size() - 1) == raw.back(); }
};

// Splits well-formed reply frames (the server sends nothing else).
std::vector<ReplyFrame> SplitReplies(const QByteArray &bytes)
{
    std::vector<ReplyFrame> out;
    qsizetype at = 0;
    while (at + 4 <= bytes.size()) {
        const int size = FrameSize(static_cast<uint8_t>(bytes[at + 3]));
        if (at + size > bytes.size())
            break;
        ReplyFrame f;
        f.raw.assign(bytes.begin() + at, bytes.begin() + at + size);
        out.push_back(f);
        at += size;
    }
    return out;
}

// A test client on the loopback, driven from the main thread's loop.
class Client {
public:
    // `from`: a loopback address of the host this client stands for.
    explicit Client(quint16 port, const QHostAddress &from = QHostAddress())
    {
        if (!from.isNull()) {
            socket.setProxy(QNetworkProxy::NoProxy);  // no lookup of the system's proxy on a thread of Qt's
            socket.bind(from);
        }
        socket.connectToHost(QHostAddress::LocalHost, port);
        PumpUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    void Send(const Bytes &b) { socket.write(AsQBytes(b)); socket.flush(); }
    // Waits until `count` replies have come (or the time is up).
    std::vector<ReplyFrame> Replies(std::size_t count, int ms = 3000)
    {
        PumpUntil(
            [&] {
                received += socket.readAll();
                return SplitReplies(received).size() >= count;
            },
            ms);
        return SplitReplies(received);
    }
    // Replies that come within a short wait.
    std::vector<ReplyFrame> QuietReplies(int ms = 150)
    {
        PumpUntil([] { return false; }, ms);
        received += socket.readAll();
        return SplitReplies(received);
    }
    void Clear() { received.clear(); }
    bool Closed(int ms = 3000)
    {
        return PumpUntil([this] { return socket.state() == QAbstractSocket::UnconnectedState; }, ms);
    }

    QTcpSocket socket;
    QByteArray received;
};

class NetServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SettingsFolder = dir.path();
    }
    void TearDown() override
    {
        server.reset();
        ZRMModules.Clear();
        ZRMConnectors.Clear();
        SettingsFolder.clear();
        ListenHook = nullptr;
    }

    QString ConfigPath() const { return ConfigIniPath(); }
    void WriteConfig(const QByteArray &text) const
    {
        QFile f(ConfigPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    QByteArray ConfigText() const
    {
        QFile f(ConfigPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A server on a port the system picks, on the loopback only.
    void StartServer()
    {
        WriteConfig("[NetServer]\nPort=0\n");
        server = std::make_unique<TfrmNetServer>(ConfigPath());
        server->SetListenAddress(QHostAddress::LocalHost);
        ASSERT_TRUE(server->Listen());
        port = server->ListeningPort();
        ASSERT_NE(port, 0);
    }

    // Clients that fill every slot, each taken in before the next connects;
    // `each` runs after every one (a clock may step).
    std::vector<std::unique_ptr<Client>> FillServer(const std::function<void()> &each = {})
    {
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < TfrmNetServer::kMaxClients; ++i) {
            clients.push_back(std::make_unique<Client>(port));
            EXPECT_TRUE(PumpUntil([&] { return server->ClientCount() == i + 1; }));
            if (each)
                each();
        }
        return clients;
    }

    // Each of the first `count` clients asks once and is answered.
    static void AnswerEachOnce(const std::vector<std::unique_ptr<Client>> &clients, int count)
    {
        for (int i = 0; i < count; ++i) {
            clients[static_cast<std::size_t>(i)]->Send(Read(1, cmdStatus));
            ASSERT_EQ(clients[static_cast<std::size_t>(i)]->Replies(1).size(), 1u) << i;
        }
    }

    // The first `count` clients, but those named, are still connected.
    static void ExpectConnectedBut(const std::vector<std::unique_ptr<Client>> &clients, int count,
                                   std::initializer_list<int> gone)
    {
        for (int i = 0; i < count; ++i) {
            if (std::find(gone.begin(), gone.end(), i) == gone.end()) {
                EXPECT_EQ(clients[static_cast<std::size_t>(i)]->socket.state(), QAbstractSocket::ConnectedState) << i;
            }
        }
    }

    ModulePtr AddModule(uint8_t address)
    {
        auto m = std::make_shared<TZRMModule>();
        m->Address = address;
        m->ConnectString = QStringLiteral("Emulator:bus");
        ZRMModules.Add(m);
        return m;
    }
    // A module on an open link that answers: its values are live.
    ModulePtr AddAnsweringModule(uint8_t address)
    {
        ModulePtr m = AddModule(address);
        m->Connector = &link;
        ReadOnItsLink(*m);
        return m;
    }

    FakeLink link;
    QTemporaryDir dir;
    std::unique_ptr<TfrmNetServer> server;
    quint16 port = 0;
};

// Other stations, with plain sockets on a thread of their own: `pollers`
// clients send a status request every 100 ms (a dropped one connects again
// at its next request, or with `reconnectAtOnce` the moment it sees the drop,
// asking at once), and one reader, joining once they are in, asks once a
// second. Like a simple blocking client the reader learns of a dropped
// connection only when it next asks: that ask is lost and the next one goes
// on a new connection. A reply later than the next ask does not count.
class RemoteStations {
public:
    static constexpr int kPollEveryMs = 100;
    static constexpr int kReaderEveryMs = 1000;
    static constexpr int kReaderJoinsMs = 300;

    RemoteStations(quint16 port, int pollers, int readerAsks, bool reconnectAtOnce = false)
        : port_(port), readerAsks_(readerAsks), reconnectAtOnce_(reconnectAtOnce)
    {
        peers_.resize(static_cast<std::size_t>(pollers) + 1);
        const auto start = SteadyClock::now();
        for (std::size_t i = 0; i < peers_.size(); ++i) {
            Peer &p = peers_[i];
            p.reader = i == 0;
            p.every = std::chrono::milliseconds(p.reader ? kReaderEveryMs : kPollEveryMs);
            const int firstMs = p.reader ? kReaderJoinsMs : static_cast<int>(i * 7) % kPollEveryMs;
            p.nextAsk = start + std::chrono::milliseconds(firstMs);
            p.source = static_cast<uint8_t>(0x20 + i);
        }
        end_ = start + std::chrono::milliseconds(kReaderJoinsMs + readerAsks * kReaderEveryMs);
        thread_ = std::thread([this] { Run(); });
    }
    ~RemoteStations() { Join(); }
    RemoteStations(const RemoteStations &) = delete;
    RemoteStations &operator=(const RemoteStations &) = delete;

    bool Done() const { return done_.load(); }
    void Join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    // After Join.
    int ReaderAsks() const { return readerAsked_; }
    int ReaderAnswered() const { return readerAnswered_; }
    long PollerAnswers() const { return pollerAnswers_; }

private:
    using SteadyClock = std::chrono::steady_clock;
    struct Peer {
        bool reader = false;
        uint8_t source = 0;
        uint8_t seq = 0;
        int fd = -1;
        bool connecting = false;
        bool pending = false;  // the reader's ask waits for its reply
        SteadyClock::duration every{};
        SteadyClock::time_point nextAsk{};
        Bytes rx;
    };

    void Open(Peer &p)
    {
        p.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int r = ::connect(p.fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        p.connecting = r != 0;
        p.rx.clear();
        if (r != 0 && errno != EINPROGRESS)
            Close(p);
        else if (r == 0)
            Send(p);
    }
    void Close(Peer &p)
    {
        if (p.fd >= 0)
            ::close(p.fd);
        p.fd = -1;
        p.connecting = false;
        p.pending = false;
    }
    void Send(Peer &p)
    {
        const Bytes f = Read(255, cmdStatus, ++p.seq, p.source);
        if (::send(p.fd, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size())) {
            Close(p);
            return;
        }
        p.pending = p.reader;
    }
    void Ask(Peer &p)
    {
        if (p.reader) {
            if (readerAsked_ == readerAsks_)
                return;
            ++readerAsked_;
            p.pending = false;  // a reply still due now comes too late
        }
        if (p.fd < 0)
            Open(p);
        else if (!p.connecting)
            Send(p);
    }
    void Receive(Peer &p)
    {
        uint8_t buf[4096];
        for (;;) {
            const ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                Close(p);
                if (reconnectAtOnce_ && !p.reader)
                    Open(p);
                return;
            }
            if (n < 0)
                break;
            p.rx.insert(p.rx.end(), buf, buf + n);
        }
        std::size_t at = 0;
        while (at + 4 <= p.rx.size() && at + FrameSize(p.rx[at + 3]) <= p.rx.size()) {
            at += FrameSize(p.rx[at + 3]);
            if (!p.reader)
                ++pollerAnswers_;
            else if (p.pending) {
                ++readerAnswered_;
                p.pending = false;
            }
        }
        p.rx.erase(p.rx.begin(), p.rx.begin() + static_cast<std::ptrdiff_t>(at));
    }
    void Run()
    {
        std::vector<pollfd> fds;
        std::vector<Peer *> owners;
        for (auto now = SteadyClock::now(); now < end_; now = SteadyClock::now()) {
            for (Peer &p : peers_)
                if (now >= p.nextAsk) {
                    p.nextAsk += p.every;
                    Ask(p);
                }
            fds.clear();
            owners.clear();
            for (Peer &p : peers_) {
                // The reader does not look at its connection between asks.
                if (p.fd < 0 || (p.reader && !p.connecting && !p.pending))
                    continue;
                fds.push_back({p.fd, static_cast<short>(p.connecting ? POLLOUT : POLLIN), 0});
                owners.push_back(&p);
            }
            ::poll(fds.data(), fds.size(), 2);
            for (std::size_t i = 0; i < fds.size(); ++i) {
                Peer &p = *owners[i];
                if (fds[i].revents == 0 || p.fd < 0)
                    continue;
                if (p.connecting) {
                    int err = 0;
                    socklen_t len = sizeof err;
                    ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len);
                    p.connecting = false;
                    if (err != 0)
                        Close(p);
                    else
                        Send(p);
                } else {
                    Receive(p);
                }
            }
        }
        for (Peer &p : peers_)
            Close(p);
        done_ = true;
    }

    const uint16_t port_;
    const int readerAsks_;
    const bool reconnectAtOnce_;
    SteadyClock::time_point end_;
    std::vector<Peer> peers_;
    int readerAsked_ = 0;
    int readerAnswered_ = 0;
    long pollerAnswers_ = 0;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// A module with every reply field set to something recognisable.
void FillModule(TZRMModule &m, uint8_t tag)
{
    m.Status.DeviceMode = mdCharge;
    m.Status.DeviceError = 3;
    m.Status.CurrentRaw = 0x1234 + tag;
    m.Status.VoltageRaw = 0x2345;
    m.Status.AddRaw = 0x3456;
    for (int i = 0; i < 5; ++i)
        m.Status.TempRaw[static_cast<std::size_t>(i)] = {static_cast<int8_t>(-i), static_cast<uint8_t>(i + 1)};
    m.UserConfig = {1, 77, 0x1111, 0x2222, 0x3333, 0x4444, 5, 6, 7, 8, 1, 2, 3, 4};
    m.SysConfig = {0x81, 0x02, 6000, 5000, 4000, 15000, 1, 2, 3};
    m.BlockVersion = {1, 2};
    m.SoftVersion = {3, tag};
    m.Serial = {'S', 'N', '0', '0', '0', '0', '0', tag};
    m.FreeMemory = 0x0800;
    m.MemoryResult = 1;  // a failed write of the station's own is not passed on
}

}  // namespace

TEST_F(NetServerTest, PortIsReadAndWrittenBackKeepingTheRest)
{
    struct Row {
        const char *name;
        QByteArray before;
        int port;
        QByteArray after;
    };
    const Row rows[] = {
        {"no file", QByteArray(), 5001, "[NetServer]\nPort=5001\n"},
        {"no section: others kept", "[Common]\nRemoveTaskBar=0\n; a note\n", 5001,
         "[Common]\nRemoveTaskBar=0\n; a note\n\n[NetServer]\nPort=5001\n"},
        {"port kept", "[netserver]\nport=5190\nOther=1\n", 5190, "[netserver]\nport=5190\nOther=1\n"},
        {"not a number", "[NetServer]\nPort=abc\n", 5001, "[NetServer]\nPort=5001\n"},
        {"out of range", "[NetServer]\nPort=70000\n", 5001, "[NetServer]\nPort=5001\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(ConfigPath());
        if (!row.before.isNull())
            WriteConfig(row.before);
        TfrmNetServer s(ConfigPath());
        EXPECT_EQ(s.Port(), row.port);
        EXPECT_FALSE(s.IsListening()) << "made without listening";
        EXPECT_EQ(ConfigText(), row.after);
    }
}

TEST_F(NetServerTest, RepliesCarryTheModulesFieldsByCommand)
{
    ModulePtr first = AddAnsweringModule(3), second = AddAnsweringModule(7);
    FillModule(*first, 1);
    FillModule(*second, 2);
    StartServer();
    Client c(port);

    struct Row {
        const char *name;
        uint8_t ask;
        uint8_t cmd;
        Bytes extra;  // request data; ignored by the server
        uint8_t from;
        Bytes data;
    };
    const Bytes status1 = Concat({{1, 3}, Words({0x1235, 0x2345, 0x3456}), {0, 1, 0xFF, 2, 0xFE, 3, 0xFD, 4, 0xFC, 5}});
    const Bytes status2 = Concat({{1, 3}, Words({0x1236, 0x2345, 0x3456}), {0, 1, 0xFF, 2, 0xFE, 3, 0xFD, 4, 0xFC, 5}});
    const Row rows[] = {
        {"255 is the first module, which names itself", 255, cmdStatus, {}, 3, status1},
        {"status by address", 7, cmdStatus, {}, 7, status2},
        {"a set-mode request gets the status", 7, cmdStatus, {mdCharge, 0, 0xE8, 0x03, 0xD0, 0x07}, 7, status2},
        {"user configuration with the module's own address", 3, cmdUserConfig, {}, 3,
         Concat({{1, 3}, Words({0x1111, 0x2222, 0x3333, 0x4444, 5, 6, 7, 8}), {1, 2, 3, 4}})},
        {"a configuration write gets the read", 3, cmdUserConfig, Bytes(22, 0xEE), 3,
         Concat({{1, 3}, Words({0x1111, 0x2222, 0x3333, 0x4444, 5, 6, 7, 8}), {1, 2, 3, 4}})},
        {"system configuration", 3, cmdSysConfig, {}, 3, Concat({{0x81, 0x02}, Words({6000, 5000, 4000, 15000}), {1, 2, 3}})},
        {"versions and serial", 7, cmdVersion, {}, 7, {1, 2, 3, 2, 'S', 'N', '0', '0', '0', '0', '0', 2}},
        {"memory: success and free space", 3, cmdMemory, {kMemFreeSpace}, 3, {0, 0x00, 0x08}},
        {"an erase gets the same", 3, cmdMemory, {kMemErase}, 3, {0, 0x00, 0x08}},
    };
    uint8_t seq = 40;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        c.Clear();
        c.Send(Request(row.ask, 0x21, Concat({{seq, row.cmd}, row.extra})));
        const auto replies = c.Replies(1);
        ASSERT_EQ(replies.size(), 1u);
        const ReplyFrame &r = replies[0];
        EXPECT_EQ(r.raw[0], kReplyStart);
        EXPECT_EQ(r.To(), 0x21) << "back to the requester's address";
        EXPECT_EQ(r.From(), row.from);
        EXPECT_EQ(r.N(), 2 + row.data.size());
        EXPECT_EQ(r.Seq(), seq);
        EXPECT_EQ(r.Cmd(), row.cmd);
        EXPECT_EQ(r.Data(), row.data);
        EXPECT_TRUE(r.CrcOk());
        ++seq;
    }
    EXPECT_EQ(first->QueueCount() + second->QueueCount(), 0) << "nothing was queued for a module";
}

TEST_F(NetServerTest, RequestsWithoutAnAnswerGetNothing)
{
    AddModule(2);
    StartServer();
    Client c(port);
    const Bytes marker = Request(2, 0x33, {});  // ping, answered
    struct Row {
        const char *name;
        Bytes request;
    };
    const Row rows[] = {
        {"command 6", Read(2, 6)},
        {"command 7", Read(2, cmdAck)},
        {"unknown command", Read(2, 99)},
        {"no such module", Read(5, cmdStatus)},
        {"address above the bus", Read(200, cmdStatus)},
        {"ping for no module", Request(9, 0, {})},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        c.Clear();
        c.Send(Concat({row.request, marker}));
        const auto replies = c.Replies(1);
        ASSERT_EQ(c.QuietReplies(50).size(), 1u);
        EXPECT_EQ(replies[0].raw.size(), 5u) << "only the ping that followed";
        EXPECT_EQ(replies[0].To(), 0x33);
    }

    // A bad CRC: nothing (its bytes may hold back what follows, so alone).
    Client bad(port);
    Bytes badCrc = Read(2, cmdStatus);
    badCrc.back() ^= 0x01;
    bad.Send(badCrc);
    EXPECT_TRUE(bad.QuietReplies().empty());
}

TEST_F(NetServerTest, ShortFramesGetThePingAndRequestsInOneSegmentAreAnsweredInOrder)
{
    FillModule(*AddAnsweringModule(4), 1);
    StartServer();
    Client c(port);

    // N = 1 (sequence byte only) and N = 0: 5A, requester, module, 0, CRC.
    for (const Bytes &ping : {Request(4, 0x11, {0x55}), Request(255, 0x11, {})}) {
        c.Clear();
        c.Send(ping);
        const auto r = c.Replies(1);
        ASSERT_EQ(r.size(), 1u);
        const Bytes expected = {kReplyStart, 0x11, 4, 0};
        EXPECT_EQ(Bytes(r[0].raw.begin(), r[0].raw.end() - 1), expected);
        EXPECT_TRUE(r[0].CrcOk());
    }

    c.Clear();
    c.Send(Concat({Read(4, cmdVersion, 1), Read(4, cmdStatus, 2), Read(4, cmdSysConfig, 3)}));
    const auto r = c.Replies(3);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].Cmd(), cmdVersion);
    EXPECT_EQ(r[1].Cmd(), cmdStatus);
    EXPECT_EQ(r[2].Cmd(), cmdSysConfig);
    EXPECT_EQ(r[2].Seq(), 3);
}

TEST(NetReplies, CellDataGoesInChunksOfTwentyFromTheNinetyHeld)
{
    TModuleSnapshot m;
    m.Address = 6;
    for (int i = 0; i < TZRMModule::kCells; ++i)
        m.CellRecords[static_cast<std::size_t>(i)] = {static_cast<uint16_t>(300 + i), static_cast<uint16_t>(2500 + i)};
    struct Chunk {
        int start;
        int count;
    };
    struct Row {
        const char *name;
        uint8_t cells;
        std::vector<Chunk> chunks;
    };
    const Row rows[] = {
        {"none: one empty reply", 0, {{0, 0}}},
        {"exactly twenty", 20, {{0, 20}}},
        {"forty-five", 45, {{0, 20}, {20, 20}, {40, 5}}},
        {"ninety", 90, {{0, 20}, {20, 20}, {40, 20}, {60, 20}, {80, 10}}},
        {"reported 200: records stop at the 90 held", 200, {{0, 20}, {20, 20}, {40, 20}, {60, 20}, {80, 10}}},
    };
    const Bytes request = Read(6, cmdCellData, 12, 0x44);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        m.CellCount = row.cells;
        const auto replies = BuildNetReplies(request.data(), static_cast<int>(request.size()), m);
        ASSERT_EQ(replies.size(), row.chunks.size());
        for (std::size_t k = 0; k < replies.size(); ++k) {
            const auto frames = SplitReplies(replies[k]);
            ASSERT_EQ(frames.size(), 1u);
            const ReplyFrame &f = frames[0];
            const Chunk &chunk = row.chunks[k];
            EXPECT_TRUE(f.CrcOk());
            EXPECT_EQ(f.To(), 0x44);
            EXPECT_EQ(f.From(), 6);
            EXPECT_EQ(f.Seq(), 12);
            EXPECT_EQ(f.N(), 4 + 4 * chunk.count);
            const Bytes d = f.Data();
            ASSERT_EQ(d.size(), 2u + 4u * static_cast<std::size_t>(chunk.count));
            EXPECT_EQ(d[0], chunk.start);
            EXPECT_EQ(d[1], row.cells) << "each reply carries the total";
            for (int i = 0; i < chunk.count; ++i) {
                const int cell = chunk.start + i;
                EXPECT_EQ(sim::GetWord(&d[2 + 4 * i]), 300 + cell);
                EXPECT_EQ(sim::GetWord(&d[4 + 4 * i]), 2500 + cell);
            }
        }
    }
}

TEST_F(NetServerTest, FortyFiveCellsOverTheSocket)
{
    ModulePtr m = AddAnsweringModule(1);
    m->CellCount = 45;
    StartServer();
    Client c(port);
    c.Send(Read(1, cmdCellData));
    const auto r = c.Replies(3);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(c.QuietReplies(50).size(), 3u);
    const int starts[] = {0, 20, 40}, counts[] = {20, 20, 5};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(r[static_cast<std::size_t>(k)].Data()[0], starts[k]);
        EXPECT_EQ(r[static_cast<std::size_t>(k)].Data()[1], 45);
        EXPECT_EQ(r[static_cast<std::size_t>(k)].N(), 4 + 4 * counts[k]);
    }
}

// Another station must never take a silent module's last values for live
// ones: its status carries the code this station's panel shows for it, and
// its cell readings are withheld until it answers again.
TEST_F(NetServerTest, AModuleThatDoesNotAnswerIsMarkedOrWithheld)
{
    ModulePtr m = AddAnsweringModule(5);
    FillModule(*m, 1);  // the device's own code is 3
    m->CellCount = 25;
    StartServer();
    Client c(port);

    struct Row {
        const char *name;
        bool connected;
        bool open;
        bool online;
        int unanswered;
        int statusMisses;  // status reads sent since its last status reading
        bool read;         // it has a status reading on this link
        uint8_t error;     // the status reply's error byte
        bool cells;        // cell data is answered
    };
    const int stale = TZRMModule::kStatusMissLimit + 1;
    const Row rows[] = {
        {"answering: its own code", true, true, true, 0, 1, true, 3, true},
        {"stopped answering", true, true, false, kUnansweredLimit + 1, 1, true, errNoAnswer, false},
        {"its status reads unanswered while its cell sets come", true, true, true, 0, stale, true, errNoAnswer, false},
        {"answering, not read on this link yet", true, true, true, 0, 0, false, errNoAnswer, false},
        {"its first request under way", true, true, false, 1, 1, false, errNoAnswer, false},
        {"link closed", true, false, false, kUnansweredLimit + 1, 1, true, errNoLink, false},
        {"link closed after its last reply", true, false, true, 0, 1, true, errNoLink, false},
        {"answering again", true, true, true, 0, 0, true, 3, true},
        {"disconnected", false, false, false, 0, 0, true, errNoLink, false},
    };
    const auto block = m->Status.ToBytes();
    const Bytes stored(block.begin(), block.end());
    const uint64_t reading = m->StatusSerial;
    uint8_t seq = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        m->Connector = row.connected ? &link : nullptr;
        link.Open = row.open;
        m->Online = row.online;
        m->Unanswered = row.unanswered;
        m->StatusMisses = row.statusMisses;
        m->StatusSerial = row.read ? reading : 0;

        c.Clear();
        c.Send(Read(5, cmdStatus, ++seq));
        auto r = c.Replies(1);
        ASSERT_EQ(r.size(), 1u);
        Bytes expected = stored;
        expected[1] = row.error;
        EXPECT_EQ(r[0].Data(), expected) << "only the error byte differs from what was last received";

        // Cell data, then a version read that is always answered as stored.
        c.Clear();
        c.Send(Concat({Read(5, cmdCellData, ++seq), Read(5, cmdVersion, ++seq)}));
        const std::size_t want = row.cells ? 3 : 1;
        c.Replies(want);
        r = c.QuietReplies(50);
        ASSERT_EQ(r.size(), want);
        if (row.cells) {
            EXPECT_EQ(r[0].Cmd(), cmdCellData);
            EXPECT_EQ(r[1].Data()[0], 20);
        }
        EXPECT_EQ(r.back().Cmd(), cmdVersion);
        EXPECT_EQ(r.back().Data(), (Bytes{1, 2, 3, 1, 'S', 'N', '0', '0', '0', '0', '0', 1}));
    }
    EXPECT_EQ(m->Status.DeviceError, 3) << "the server marks its reply, never the module";
    EXPECT_EQ(m->QueueCount(), 0);
}

TEST(NetRequestParser, FindsRequestsBehindJunkWhateverTheCuts)
{
    const Bytes good = Read(3, cmdStatus, 5);
    Bytes badCrc = good;
    badCrc.back() ^= 0xFF;
    struct Row {
        const char *name;
        Bytes stream;
        int frames;
        int heldAfter;
        Bytes frame = {};  // the frame found, when not `good`
    };
    const Bytes anyStart = Request(3, 0, {1, 1}, 0x00);
    // 0x40 claims a 69-byte frame: the request behind it waits until that
    // many bytes have come and failed their CRC (and then maybe longer).
    const Bytes falseStart = {0xA5, 0x01, 0x00, 0x40};
    const Row rows[] = {
        {"one request", good, 1, 0},
        {"a stray byte or two ahead", Concat({{0x00, 0x13}, good}), 1, 0},
        {"length bytes of 250..255 ahead", Concat({{250, 255}, good}), 1, 0},
        {"three stray bytes: the start byte reads as a length of 165", Concat({{0x00, 0x13, 0x77}, good}), 0, 10},
        {"a bad CRC alone", badCrc, 0, 6},
        {"two in a row, then half of a third", Concat({good, good, Bytes(good.begin(), good.begin() + 4)}), 2, 4},
        {"any start byte", anyStart, 1, 0, anyStart},
        {"a false start holds the request", Concat({falseStart, good}), 0, 11},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Whole, byte by byte, and cut once at every point: the same frames.
        std::vector<std::vector<std::size_t>> cutSets = {{}};
        std::vector<std::size_t> everyByte;
        for (std::size_t i = 1; i < row.stream.size(); ++i) {
            everyByte.push_back(i);
            cutSets.push_back({i});
        }
        cutSets.push_back(everyByte);
        for (const auto &cuts : cutSets) {
            TNetRequestParser p;
            int frames = 0;
            auto onFrame = [&](const uint8_t *f, int n) {
                ++frames;
                EXPECT_EQ(Bytes(f, f + n), row.frame.empty() ? good : row.frame);
            };
            std::size_t from = 0;
            for (std::size_t to : cuts) {
                p.Feed(row.stream.data() + from, to - from, onFrame);
                from = to;
            }
            p.Feed(row.stream.data() + from, row.stream.size() - from, onFrame);
            EXPECT_EQ(frames, row.frames) << cuts.size() << " cuts";
            EXPECT_EQ(p.Held(), row.heldAfter) << cuts.size() << " cuts";
        }
    }
}

// Every request gets the answer it gets when sent whole, however its bytes
// reach the server: no reply to a frame found inside an unfinished one.
TEST_F(NetServerTest, ARequestIsAnsweredTheSameHoweverItsBytesAreSplit)
{
    for (uint8_t a = 0; a <= kMaxAddress; ++a)
        FillModule(*AddModule(a), a);  // a frame hidden inside a request would find its module
    ZRMModules.At(3)->CellCount = 45;
    StartServer();

    struct Row {
        const char *name;
        Bytes request;
    };
    const Row rows[] = {
        {"set mode to 3", Request(3, 0, {0x83, cmdStatus, mdCharge, 0, 0xE8, 0x03, 0xD0, 0x07})},
        {"status of 4 from 4", Request(4, 4, {0x00, cmdStatus})},
        {"user configuration write", Request(2, 1, Concat({{0x05, cmdUserConfig, 0x03, 2}, Words({1, 8, 0x0102, 5, 0x0400, 2, 1, 0}), {1, 2, 4, 0}}))},
        {"system configuration", Read(7, cmdSysConfig, 0x02, 1)},
        {"versions", Read(16, cmdVersion, 0x00, 4)},
        {"free memory", Request(1, 0, {0x01, cmdMemory, kMemFreeSpace})},
        {"method record write", Request(5, 0, Concat({{0x07, cmdMemory, kMemWriteRecord, 32, kRecordHeader}, {0, 1, 2, 0, 4, 1, 0, 3}}))},
        {"cell data", Read(3, cmdCellData, 0x04, 2)},
        {"ping", Request(8, 1, {})},
        {"sequence byte only", Request(0, 2, {0x01})},
        {"no answer: command 6", Read(2, 6, 0x01, 3)},
    };
    const Bytes marker = Request(1, 0x77, {});  // a ping after each request: its answer closes the exchange
    auto exchange = [&](const Bytes &request, const std::vector<std::size_t> &cuts) {
        Client c(port);
        std::size_t from = 0;
        auto send = [&](std::size_t to) {
            c.Send(Bytes(request.begin() + static_cast<std::ptrdiff_t>(from), request.begin() + static_cast<std::ptrdiff_t>(to)));
            from = to;
            PumpUntil([] { return false; }, 2);  // the server reads this piece on its own
        };
        for (std::size_t to : cuts)
            send(to);
        send(request.size());
        c.Send(marker);
        PumpUntil(
            [&] {
                c.received += c.socket.readAll();
                const auto r = SplitReplies(c.received);
                return !r.empty() && r.back().To() == 0x77 && r.back().raw.size() == 5;
            },
            1000);
        return c.received;
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray whole = exchange(row.request, {});
        ASSERT_FALSE(whole.isEmpty()) << "the marker is answered";
        std::vector<std::vector<std::size_t>> cutSets;
        std::vector<std::size_t> everyByte;
        for (std::size_t i = 1; i < row.request.size(); ++i) {
            everyByte.push_back(i);
            cutSets.push_back({i});
        }
        cutSets.push_back(everyByte);
        for (const auto &cuts : cutSets)
            EXPECT_EQ(exchange(row.request, cuts), whole)
                << (cuts.size() == 1 ? "cut at " + std::to_string(cuts[0]) : std::string("byte by byte"));
    }
}

TEST_F(NetServerTest, OneClientsHalfFrameOrFalseLengthStallsNoOtherClient)
{
    FillModule(*AddModule(2), 1);
    StartServer();
    {
        Client half(port);
        const Bytes r = Read(2, cmdStatus);
        half.Send(Bytes(r.begin(), r.begin() + 4));
        Client stalled(port);
        stalled.Send({0x00, 0x02, 0x00, 0xF0, 0x01});  // promises 245 bytes
        PumpUntil([&] { return server->ClientCount() == 2; });

        Client other(port);
        other.Send(Read(2, cmdStatus, 1));
        ASSERT_EQ(other.Replies(1).size(), 1u) << "answered while others hold half frames";
    }  // the half-frame clients disconnect here
    PumpUntil([&] { return server->ClientCount() == 0; });

    Client next(port);
    next.Send(Read(2, cmdStatus, 2));
    const auto r = next.Replies(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Seq(), 2);
    EXPECT_EQ(next.QuietReplies(50).size(), 1u) << "no bytes of the gone client mixed in";
}

// Only a request answered keeps a client's slot: sixteen clients trickling
// junk neither lock a reader out nor outlive the idle limit.
TEST_F(NetServerTest, JunkKeepsNoSlotAndAGenuineReaderAlwaysGetsIn)
{
    FillModule(*AddModule(1), 1);
    StartServer();
    uint64_t now = 1000;
    server->NowMs = [&now] { return now; };

    std::vector<std::unique_ptr<Client>> junk = FillServer([&now] { ++now; });
    auto trickle = [&] {
        for (auto &c : junk)
            if (c->socket.state() == QAbstractSocket::ConnectedState)
                c->Send({0x5A});
        PumpUntil([] { return false; }, 5);
        now += 19000;
    };
    trickle();
    trickle();

    Client reader(port);
    reader.Send(Read(1, cmdStatus, 1));
    EXPECT_EQ(reader.Replies(1).size(), 1u) << "a reader gets in while junk holds every slot";
    EXPECT_TRUE(junk[0]->Closed()) << "the earliest of the clients that never had an answer made room";
    EXPECT_EQ(server->ClientCount(), TfrmNetServer::kMaxClients);
    EXPECT_EQ(server->ClientsReplaced, 1);

    // 60 s after their connect the junk clients go, however often they sent;
    // the reader, answered within the limit, stays.
    trickle();
    reader.Clear();
    reader.Send(Read(1, cmdStatus, 2));
    ASSERT_EQ(reader.Replies(1).size(), 1u);
    now += 19000;
    server->DropIdleClients();
    EXPECT_EQ(server->ClientCount(), 1);
    EXPECT_EQ(server->ClientsDropped, TfrmNetServer::kMaxClients - 1);
    for (std::size_t i = 1; i < junk.size(); ++i)
        EXPECT_TRUE(junk[i]->Closed()) << i;
    EXPECT_EQ(reader.socket.state(), QAbstractSocket::ConnectedState);
    now += TfrmNetServer::kIdleLimitMs;
    server->DropIdleClients();
    EXPECT_TRUE(reader.Closed()) << "a reader that stops asking goes too";
}

// A full server makes room from the clients it does not serve first (never
// answered, then none answered for 10 s), then from the busiest: a reader
// that asks once a second keeps its slot, however fresh the others' answers.
TEST_F(NetServerTest, AFullServerReplacesTheUnservedThenTheBusiest)
{
    FillModule(*AddModule(1), 1);
    StartServer();
    uint64_t now = 1000;
    server->NowMs = [&now] { return now; };

    // Twelve seconds: 5 asks only for a module that is not there, 3 stops
    // asking after two seconds, 9 asks five times a second and 12 three
    // times, the others once; 9 asks last each second.
    std::vector<std::unique_ptr<Client>> clients = FillServer();
    auto asks = [](int i, int second) {
        switch (i) {
        case 3:
            return second < 2 ? 1 : 0;
        case 9:
            return 5;
        case 12:
            return 3;
        default:
            return 1;
        }
    };
    const int order[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 9};
    for (int second = 0; second < 12; ++second, now += 1000) {
        for (int i : order) {
            Client &c = *clients[static_cast<std::size_t>(i)];
            if (i == 5) {
                c.Send(Read(7, cmdStatus));
                continue;
            }
            const int n = asks(i, second);
            if (n == 0)
                continue;
            c.Clear();
            for (int k = 0; k < n; ++k)
                c.Send(Read(1, cmdStatus, static_cast<uint8_t>(k)));
            ASSERT_EQ(c.Replies(static_cast<std::size_t>(n)).size(), static_cast<std::size_t>(n)) << i;
        }
    }

    // Each newcomer asks at once; it replaces, in turn: the one never
    // answered, the quiet one, the busiest, the next busiest.
    std::vector<std::unique_ptr<Client>> newcomers;
    for (int expected : {5, 3, 9, 12}) {
        ++now;
        newcomers.push_back(std::make_unique<Client>(port));
        EXPECT_TRUE(clients[static_cast<std::size_t>(expected)]->Closed()) << expected;
        newcomers.back()->Send(Read(1, cmdStatus));
        EXPECT_EQ(newcomers.back()->Replies(1).size(), 1u);
        EXPECT_EQ(server->ClientCount(), TfrmNetServer::kMaxClients);
    }
    EXPECT_EQ(server->ClientsReplaced, 4);
    ExpectConnectedBut(clients, TfrmNetServer::kMaxClients, {5, 3, 9, 12});
}

// No host crowds another out: room is made on the host(s) holding the most
// slots, the newcomer's own host counted, and only among them the busiest.
TEST_F(NetServerTest, ANewcomerTakesItsRoomFromTheHostHoldingTheMostSlots)
{
    FillModule(*AddModule(1), 1);
    StartServer();
    uint64_t now = 1000;
    server->NowMs = [&now] { return now; };
    const QHostAddress a(QStringLiteral("127.0.0.1")), b(QStringLiteral("127.0.0.2")), c(QStringLiteral("127.0.0.3"));

    struct Row {
        const char *name;
        int onA;  // slots of host A; host B holds the rest
        bool aBusy;  // the busy host asks five times a second, the other once
        QHostAddress newcomer;
        QHostAddress replaced;
    };
    const Row rows[] = {
        {"a host's newcomer, its host holding all but one", 15, false, a, a},
        {"a third host's newcomer", 15, false, c, a},
        {"even shares: the busiest gives", 8, false, c, b},
        {"even shares: the newcomer's host then holds the most", 8, true, b, b},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        server->Close();
        ASSERT_TRUE(server->Listen());
        port = server->ListeningPort();
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < TfrmNetServer::kMaxClients; ++i) {
            clients.push_back(std::make_unique<Client>(port, i < row.onA ? a : b));
            ASSERT_TRUE(PumpUntil([&] { return server->ClientCount() == i + 1; }));
        }
        for (int second = 0; second < 3; ++second, now += 1000) {
            for (int i = 0; i < TfrmNetServer::kMaxClients; ++i) {
                const bool busy = (i < row.onA) == row.aBusy;
                const std::size_t n = busy ? 5 : 1;
                Client &cl = *clients[static_cast<std::size_t>(i)];
                cl.Clear();
                for (std::size_t k = 0; k < n; ++k)
                    cl.Send(Read(1, cmdStatus));
                ASSERT_EQ(cl.Replies(n).size(), n) << i;
            }
        }

        Client newcomer(port, row.newcomer);
        auto closed = [&] {
            std::vector<int> out;
            for (int i = 0; i < TfrmNetServer::kMaxClients; ++i)
                if (clients[static_cast<std::size_t>(i)]->socket.state() != QAbstractSocket::ConnectedState)
                    out.push_back(i);
            return out;
        };
        ASSERT_TRUE(PumpUntil([&] { return !closed().empty(); }));
        PumpUntil([] { return false; }, 50);
        const std::vector<int> gone = closed();
        ASSERT_EQ(gone.size(), 1u);
        EXPECT_EQ((gone[0] < row.onA ? a : b).toString(), row.replaced.toString()) << "client " << gone[0];
        EXPECT_EQ(server->ClientCount(), TfrmNetServer::kMaxClients);
    }
}

// Busy is answers a second of a client's own time, from its first answer:
// a reader that came in a second ago reads as once a second, and a client
// that has just come in and already asks again is the first to make room.
TEST_F(NetServerTest, RoomIsMadeByEachClientsOwnRateAndNewcomersThatAskAgainGoFirst)
{
    FillModule(*AddModule(1), 1);
    StartServer();
    uint64_t now = 0;
    server->NowMs = [&now] { return now; };
    server->ReplacedCloseMs = 0;

    // A client's history on the server's clock: it connects, then asks
    // `together` requests every `everyMs` from `fromMs` to `toMs`.
    struct History {
        int connectMs;
        int fromMs;
        int everyMs;
        int toMs;
        int together = 1;
    };
    const History steady{0, 0, 667, 10000};  // half as often again as a reader
    const History once{0, 0, 1000, 10000};
    const History busy{0, 0, 200, 10000};
    struct Row {
        const char *name;
        History others;  // clients 0..13
        History fourteenth;
        History last;    // client 15, the one in question
        int newcomerMs;
        int replaced;    // the client that makes room; -1: any but the last
    };
    const Row rows[] = {
        {"a reader in for a second is no busier than clients asking more often", steady, steady,
         {9000, 9000, 1000, 10000}, 10001, -1},
        {"a newcomer asking again goes before a busier client", once, busy, {10000, 10000, 100, 10100}, 10200, 15},
        {"a newcomer that asked once stays", once, busy, {10000, 10000, 1000, 10000}, 10200, 14},
        {"... and one that asked for two things at once", once, busy, {10000, 10000, 1000, 10000, 2}, 10200, 14},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        server->Close();
        ASSERT_TRUE(server->Listen());
        port = server->ListeningPort();
        std::vector<History> histories(TfrmNetServer::kMaxClients - 2, row.others);
        histories.push_back(row.fourteenth);
        histories.push_back(row.last);

        // Connects and asks in time order, each answered before the next.
        struct Event {
            int ms;
            int client;
            int asks;  // 0: connects
        };
        std::vector<Event> events;
        for (int i = 0; i < TfrmNetServer::kMaxClients; ++i) {
            const History &h = histories[static_cast<std::size_t>(i)];
            events.push_back({h.connectMs, i, 0});
            for (int t = h.fromMs; t <= h.toMs; t += h.everyMs)
                events.push_back({t, i, h.together});
        }
        std::stable_sort(events.begin(), events.end(), [](const Event &a, const Event &b) {
            return a.ms != b.ms ? a.ms < b.ms : a.asks < b.asks;
        });
        std::vector<std::unique_ptr<Client>> clients(TfrmNetServer::kMaxClients);
        for (const Event &e : events) {
            now = static_cast<uint64_t>(e.ms);
            auto &c = clients[static_cast<std::size_t>(e.client)];
            if (e.asks == 0) {
                const int before = server->ClientCount();
                c = std::make_unique<Client>(port);
                ASSERT_TRUE(PumpUntil([&] { return server->ClientCount() == before + 1; }));
                continue;
            }
            c->Clear();
            for (int k = 0; k < e.asks; ++k)
                c->Send(Read(1, cmdStatus));
            ASSERT_EQ(c->Replies(static_cast<std::size_t>(e.asks)).size(), static_cast<std::size_t>(e.asks))
                << e.client << " at " << e.ms;
        }

        now = static_cast<uint64_t>(row.newcomerMs);
        Client newcomer(port);
        auto closed = [&] {
            std::vector<int> out;
            for (int i = 0; i < TfrmNetServer::kMaxClients; ++i)
                if (clients[static_cast<std::size_t>(i)]->socket.state() != QAbstractSocket::ConnectedState)
                    out.push_back(i);
            return out;
        };
        ASSERT_TRUE(PumpUntil([&] { return !closed().empty(); }));
        PumpUntil([] { return false; }, 50);
        const std::vector<int> gone = closed();
        ASSERT_EQ(gone.size(), 1u);
        if (row.replaced < 0)
            EXPECT_NE(gone[0], TfrmNetServer::kMaxClients - 1);
        else
            EXPECT_EQ(gone[0], row.replaced);
    }
}

// A client replaced after it was answered holds no slot and gets no answer
// but is closed only a while later, so one that connects again the moment
// it is dropped cannot turn the slots over at the speed of the loop; one
// never answered is closed at once.
TEST_F(NetServerTest, AReplacedClientThatWasAnsweredIsClosedAWhileLater)
{
    FillModule(*AddModule(1), 1);
    StartServer();
    uint64_t now = 0;
    server->NowMs = [&now] { return now; };
    std::vector<std::unique_ptr<Client>> clients = FillServer();
    // All but the last are answered; 3, the busiest, asks ten times a second
    // for a second, the others once.
    AnswerEachOnce(clients, TfrmNetServer::kMaxClients - 1);
    if (HasFatalFailure())
        return;
    for (now = 1000; now <= 2000; now += 100) {
        clients[3]->Clear();
        clients[3]->Send(Read(1, cmdStatus));
        ASSERT_EQ(clients[3]->Replies(1).size(), 1u);
    }

    now = 2500;
    Client first(port);
    EXPECT_TRUE(clients.back()->Closed(300)) << "never answered: closed at once";
    first.Send(Read(1, cmdStatus));
    ASSERT_EQ(first.Replies(1).size(), 1u);

    ++now;
    const auto replacedAt = std::chrono::steady_clock::now();
    Client second(port);
    second.Send(Read(1, cmdStatus));
    ASSERT_EQ(second.Replies(1).size(), 1u);
    EXPECT_EQ(server->ClientCount(), TfrmNetServer::kMaxClients);
    EXPECT_EQ(server->ClientsReplaced, 2);
    Client &busiest = *clients[3];
    busiest.Clear();
    busiest.Send(Read(1, cmdStatus));
    EXPECT_TRUE(busiest.QuietReplies(300).empty()) << "the replaced client is not served";
    EXPECT_EQ(busiest.socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(busiest.Closed());
    EXPECT_GE(std::chrono::steady_clock::now() - replacedAt,
              std::chrono::milliseconds(TfrmNetServer::kReplacedCloseMs * 9 / 10));
    ExpectConnectedBut(clients, TfrmNetServer::kMaxClients - 1, {3});
}

// A client whose request has come but not been read yet when a newcomer
// arrives is not taken for one that never asked: its request is answered
// and it keeps its slot.
TEST_F(NetServerTest, ARequestAlreadyInIsReadBeforeItsSenderIsJudged)
{
    FillModule(*AddModule(1), 1);
    StartServer();
    uint64_t now = 0;
    server->NowMs = [&now] { return now; };
    std::vector<std::unique_ptr<Client>> clients = FillServer();
    AnswerEachOnce(clients, TfrmNetServer::kMaxClients - 1);
    if (HasFatalFailure())
        return;
    now = 1000;
    // The reader's request and a newcomer's connection reach the server in
    // the same turn of its loop, the connection first.
    Client &reader = *clients.back();
    const int newcomer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(newcomer, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(newcomer, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    reader.Send(Read(1, cmdStatus));
    EXPECT_EQ(reader.Replies(1).size(), 1u);
    EXPECT_TRUE(PumpUntil([&] { return server->ClientsReplaced == 1; }));
    EXPECT_EQ(reader.socket.state(), QAbstractSocket::ConnectedState);
    ::close(newcomer);
}

// What a reader asking once a second got while twenty clients polled every
// 100 ms, and the modules' polling rate before and meanwhile.
struct ReaderAmongPollers {
    int asks = 0;
    int answered = 0;
    long pollerAnswers = 0;
    double quietPolls = 0;   // requests a second on the bus without clients
    double loadedPolls = 0;  // ... while the clients asked
};

// Seventeen simulated modules polled through the program, then the remote
// stations for `asks` seconds.
ReaderAmongPollers RunReaderAmongPollers(quint16 port, int asks, bool reconnectAtOnce)
{
    ReaderAmongPollers out;
    sim::SimBus bus;
    // The line, not the processor, sets the polling rate: a slow one, so the
    // wake-ups of a busy machine do not move it.
    bus.SetWireBaud(9600);
    constexpr int kModules = 17;  // a full bus
    for (uint8_t a = 0; a < kModules; ++a)
        bus.AddModule(a)->SetCellCount(4);  // a cell reply as long as a status reply
    sim::SimTcpServer link(bus);
    EXPECT_TRUE(link.Start());
    std::vector<ModulePtr> modules;
    for (uint8_t a = 0; a < kModules; ++a) {
        auto m = std::make_shared<TZRMModule>();
        m->Address = a;
        m->ConnectString = QString::fromStdString(link.ConnectionString());
        ZRMModules.Add(m);
        modules.push_back(m);
        Connect(*m);
    }
    // The steady poll, status and cells in turn, from a round after each
    // module is known.
    EXPECT_TRUE(PumpUntil(
        [&] {
            return std::all_of(modules.begin(), modules.end(), [](const ModulePtr &m) { return m->GotStatus.load(); });
        },
        20000));
    bus.ClearRequests();
    EXPECT_TRUE(PumpUntil([&] { return bus.RequestCount() >= 2 * kModules; }, 10000));

    auto pollRate = [&](const std::function<bool()> &until, int ms) {
        bus.ClearRequests();
        const auto from = std::chrono::steady_clock::now();
        PumpUntil(until, ms);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        return static_cast<double>(bus.RequestCount()) / s;
    };
    out.quietPolls = pollRate([] { return false; }, 2000);

    RemoteStations stations(port, 20, asks, reconnectAtOnce);
    out.loadedPolls = pollRate([&] { return stations.Done(); }, 3 * asks * 1000);
    stations.Join();
    out.asks = stations.ReaderAsks();
    out.answered = stations.ReaderAnswered();
    out.pollerAnswers = stations.PollerAnswers();
    return out;
}

// A reader asking once a second keeps its slot while twenty clients poll
// every 100 ms and take turns in the rest, and the modules' polling goes on
// at its quiet rate meanwhile.
TEST_F(NetServerTest, AReaderAskingOnceASecondKeepsItsAnswersWhileOthersPollFast)
{
    StartServer();
    constexpr int kAsks = 10;
    const ReaderAmongPollers r = RunReaderAmongPollers(port, kAsks, false);

    EXPECT_EQ(r.asks, kAsks);
    EXPECT_GE(r.answered, kAsks * 9 / 10) << "of " << r.asks << " asks";
    EXPECT_GT(r.pollerAnswers, 10 * kAsks * 16 / 2) << "the pollers are served too";
    EXPECT_GE(r.loadedPolls, 0.9 * r.quietPolls) << "polling requests a second: " << r.quietPolls << " quiet, "
                                                 << r.loadedPolls << " under the pollers";
    EXPECT_LE(server->ClientCount(), TfrmNetServer::kMaxClients);
}

// The same, with pollers that connect again the moment they are dropped: the
// churn keeps them young, and a young client that asks ten times as often
// must not read as quieter than the reader.
TEST_F(NetServerTest, AReaderKeepsItsAnswersWhilePollersReconnectAtOnce)
{
    StartServer();
    constexpr int kAsks = 20;
    const ReaderAmongPollers r = RunReaderAmongPollers(port, kAsks, true);

    EXPECT_EQ(r.asks, kAsks);
    EXPECT_GE(r.answered, kAsks * 9 / 10) << "of " << r.asks << " asks, the server replaced "
                                          << server->ClientsReplaced << " clients";
    EXPECT_GT(r.pollerAnswers, 10 * kAsks * 16 / 2) << "the pollers are served too";
    EXPECT_GE(r.loadedPolls, 0.9 * r.quietPolls) << "polling requests a second: " << r.quietPolls << " quiet, "
                                                 << r.loadedPolls << " under the pollers";
    EXPECT_LE(server->ClientCount(), TfrmNetServer::kMaxClients);
}

TEST_F(NetServerTest, AClientThatNeverReadsIsDropped)
{
    ModulePtr m = AddAnsweringModule(1);
    m->CellCount = 90;  // five replies, 426 bytes, per 7-byte request
    StartServer();
    Client reader(port);
    QTcpSocket deaf;
    deaf.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    deaf.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(PumpUntil([&] { return deaf.state() == QAbstractSocket::ConnectedState; }));
    QByteArray burst;
    for (int i = 0; i < 500; ++i)
        burst += AsQBytes(Read(1, cmdCellData));
    // Up to ~42 MB of replies; the kernel's buffers take a few MB of it.
    for (int round = 0; round < 20 && deaf.state() == QAbstractSocket::ConnectedState; ++round) {
        deaf.write(burst);
        PumpUntil([&] { return deaf.state() != QAbstractSocket::ConnectedState; }, 200);
    }
    EXPECT_NE(deaf.state(), QAbstractSocket::ConnectedState);
    EXPECT_GE(server->ClientsDropped, 1);

    reader.Send(Read(1, cmdMemory));
    EXPECT_EQ(reader.Replies(1).size(), 1u) << "the other client is still served";
}

TEST_F(NetServerTest, ListensFromAConnectAndClosesWhenNoLinkIsOpen)
{
    StartServer();
    server->Close();
    ASSERT_FALSE(server->IsListening());

    // Connect makes the server listen, whether or not the link opens.
    ModulePtr m = AddModule(1);
    Connect(*m);
    EXPECT_TRUE(server->IsListening());
    port = server->ListeningPort();
    Client a(port), b(port);
    ASSERT_TRUE(PumpUntil([&] { return server->ClientCount() == 2; }));

    // The link of an emulator never opens: the interface tick closes, and
    // closing drops the clients.
    server->CloseIfNoLinkOpen();
    EXPECT_FALSE(server->IsListening());
    EXPECT_EQ(server->ClientCount(), 0);
    EXPECT_TRUE(a.Closed());
    EXPECT_TRUE(b.Closed());

    // A port already in use: the failure is swallowed and tried again later.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost));
    WriteConfig("[NetServer]\nPort=" + QByteArray::number(holder.serverPort()) + "\n");
    TfrmNetServer busy(ConfigPath());
    busy.SetListenAddress(QHostAddress::LocalHost);
    EXPECT_FALSE(busy.Listen());
    holder.close();
    EXPECT_TRUE(busy.Listen());
}

// The simulated bus, read through the program's modules and the server.
TEST_F(NetServerTest, RemoteReaderSeesWhatTheSimulatorHoldsAndReachesNoModule)
{
    sim::ManualClock clock;  // the device's values hold still
    sim::SimBus bus(clock.AsClock());
    auto dev = bus.AddModule(3);
    dev->SetCellCount(45);
    for (int i = 0; i < 45; ++i)
        dev->SetCellReading(i, static_cast<uint16_t>(330 + i), static_cast<uint16_t>(2400 + i));
    sim::Versions v;
    v.SoftMinor = 9;
    v.Serial = {'K', '2', 'S', 'I', 'M', '0', '0', '3'};
    dev->SetVersions(v);
    sim::SimTcpServer link(bus);
    ASSERT_TRUE(link.Start());

    StartServer();
    server->Close();
    ModulePtr m = AddModule(3);
    m->ConnectString = QString::fromStdString(link.ConnectionString());
    Connect(*m);
    ASSERT_TRUE(server->IsListening()) << "the connect made it listen";
    port = server->ListeningPort();
    ASSERT_TRUE(PumpUntil(
        [&] { return m->GotSysConfig && m->GotVersions && m->GotUserConfig && m->GotStatus && m->GotCellData; },
        10000));

    Client c(port);
    auto ask = [&](uint8_t cmd, const Bytes &data = {}, std::size_t replies = 1) {
        c.Clear();
        c.Send(Request(255, 0, Concat({{0x10, cmd}, data})));
        return c.Replies(replies);
    };
    auto status = ask(cmdStatus);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].From(), 3);
    EXPECT_EQ(status[0].Data(), dev->Status().ToBytes());
    auto user = ask(cmdUserConfig);
    ASSERT_EQ(user.size(), 1u);
    EXPECT_EQ(user[0].Data(), dev->ActiveUserConfig().ToBytes());
    auto sys = ask(cmdSysConfig);
    ASSERT_EQ(sys.size(), 1u);
    EXPECT_EQ(sys[0].Data(), dev->GetSysConfig().ToBytes());
    auto ver = ask(cmdVersion);
    ASSERT_EQ(ver.size(), 1u);
    EXPECT_EQ(ver[0].Data(), dev->GetVersions().ToBytes());
    auto mem = ask(cmdMemory, {kMemFreeSpace});
    ASSERT_EQ(mem.size(), 1u);
    EXPECT_EQ(mem[0].Data(), (Bytes{0, static_cast<uint8_t>(dev->FreeMemory() & 0xFF),
                                    static_cast<uint8_t>(dev->FreeMemory() >> 8)}));
    auto cells = ask(cmdCellData, {}, 3);
    ASSERT_EQ(cells.size(), 3u);
    const auto simCells = dev->Cells();
    int cell = 0;
    for (const ReplyFrame &f : cells) {
        const Bytes d = f.Data();
        EXPECT_EQ(d[0], cell);
        EXPECT_EQ(d[1], 45);
        for (std::size_t i = 2; i + 3 < d.size(); i += 4, ++cell) {
            EXPECT_EQ(sim::GetWord(&d[i]), simCells[static_cast<std::size_t>(cell)][0]);
            EXPECT_EQ(sim::GetWord(&d[i + 2]), simCells[static_cast<std::size_t>(cell)][1]);
        }
    }
    EXPECT_EQ(cell, 45);

    // Set mode, a configuration write, an erase and a method record: answered
    // as reads at most, and never passed to the device.
    bus.ClearRequests();
    ask(cmdStatus, {mdCharge, 0, 0xE8, 0x03, 0xD0, 0x07});
    ask(cmdUserConfig, Concat({{0x03, 9}, Bytes(20, 0x11)}));
    ask(cmdMemory, {kMemErase});
    ask(cmdMemory, Concat({{kMemWriteRecord, 32, kRecordHeader}, Bytes(31, 0x20)}));
    PumpUntil([] { return false; }, 300);  // the poll goes on meanwhile
    for (const sim::RecordedRequest &r : bus.Requests()) {
        EXPECT_TRUE(r.data.empty()) << "command " << int(r.command) << " with data reached the device";
        EXPECT_NE(r.command, cmdMemory);
    }
    EXPECT_EQ(dev->Status().DeviceMode, mdStopOpen);
    EXPECT_EQ(dev->ActiveUserConfig().Address, 3);
    EXPECT_EQ(dev->MemoryRecords().size(), 0u);
}
