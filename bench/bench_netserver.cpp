// Load on the read-only TCP server: 100 clients and a reader on the
// loopback for 30 s while 17 simulated modules on a 115200 baud line run an
// endless charge, against the same run without clients. Prints the control
// tick lateness and the modules' polling rate of both runs, the reply latency
// of the well-behaved clients, the reader's share of answers, and the
// server's counters. A third run has 20 pollers asking for a status every
// 100 ms that connect again the moment they are dropped, asking at once,
// beside the reader; it prints the reader's share and the polling rate.
//
// Of the 100 clients, 86 read politely: each holds a connection for 1-3 s,
// asks one request at a time (status, configurations, versions, memory, 45
// cells, ping) and waits for every reply; 14 are hostile: random bytes, a
// length byte of 252, half frames then a disconnect, and a client that asks
// for cells without ever reading. The reader asks for a status once a second
// and, like a simple blocking client, learns of a dropped connection only
// when it next asks: that ask is lost, the next one goes on a new
// connection. The server takes 16 clients at once; a new connection
// replaces a client not served lately or else the busiest, so a connection
// may be closed before its first reply and is then retried; the bench counts
// those apart from requests left unanswered on a connection that had replies.
//
// Usage: bench_netserver [seconds per run, default 30]
#include "modules/NetServer.h"
#include "modules/RunControl.h"
#include "modules/ZRMConnector.h"
#include "modules/ZRMRegistry.h"
#include "platform/Ini.h"
#include "platform/Pump.h"
#include "shell/Settings.h"
#include "shell/ThreadTimer.h"
#include "tools/sim/SimBus.h"
#include "tools/sim/SimLinks.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
constexpr int kModules = 17;
constexpr int kCells = 45;
constexpr int kClients = 100;
constexpr int kReplyTimeoutMs = 2000;
constexpr int kReaderEveryMs = 1000;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Percentiles {
    double p50 = 0, p99 = 0, p999 = 0, max = 0;
    std::size_t count = 0;
};
Percentiles Summarise(std::vector<double> v)
{
    Percentiles p;
    p.count = v.size();
    if (v.empty())
        return p;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * double(v.size())))]; };
    p.p50 = at(0.50);
    p.p99 = at(0.99);
    p.p999 = at(0.999);
    p.max = v.back();
    return p;
}

Bytes Request(uint8_t dst, uint8_t seq, uint8_t cmd, const Bytes &data = {})
{
    Bytes f = {proto::kRequestStart, dst, 0x20, static_cast<uint8_t>(2 + data.size()), seq, cmd};
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(Crc8(f.data(), f.size()));
    return f;
}

// ---- the clients, on a thread of their own (plain sockets, no Qt) ----

enum Kind { kGood, kJunk, kFalseLength, kHalfFrame, kDeaf, kReader, kPoller };
constexpr int kPollers = 20;
constexpr int kPollEveryMs = 100;

struct ClientStats {
    long requests = 0;        // valid requests sent on accepted connections
    long answered = 0;        // ... with every reply received
    long unanswered = 0;      // ... timed out, or the connection closed under them
    long refused = 0;         // connections closed before any reply (replaced to make room)
    long droppedHostile = 0;  // hostile connections the server closed
    long inFlight = 0;        // requests still waiting for replies when the run ended
    std::vector<double> latencyMs;
    std::vector<double> worstPerClientMs;
    long readerAsks = 0;
    long readerAnswered = 0;
    long readerDropped = 0;       // the reader's connection closed by the server
    double readerLongestGapMs = 0;  // without an answer, from the start to the end
    long pollerAnswers = 0;
    long pollerConnects = 0;
};

class Clients {
public:
    // `churn`: the pollers and the reader instead of the 100 clients.
    Clients(uint16_t port, int seconds, bool churn = false) : port_(port), seconds_(seconds), churn_(churn) {}
    void Run();
    ClientStats Stats;

private:
    struct C {
        Kind kind = kGood;
        int fd = -1;
        bool connected = false;
        bool gotAny = false;  // a reply came on this connection
        Clock::time_point retryAt{}, sessionEnd{}, nextHostile{};
        // the request under way
        bool pending = false;
        Clock::time_point sentAt{};
        int expect = 0;
        uint8_t seq = 0;
        int step = 0;
        Bytes rx;
        double worstMs = 0;
        // the reader
        Clock::time_point nextAsk{}, lastAnswer{};
        bool askOnConnect = false;
    };
    void Open(C &c, Clock::time_point now);
    void Close(C &c, Clock::time_point now, bool byServer);
    void SendNext(C &c, Clock::time_point now);
    void Hostile(C &c, Clock::time_point now);
    void ReadReplies(C &c, Clock::time_point now);
    void ReaderAsk(C &c, Clock::time_point now);
    void ReaderSend(C &c, Clock::time_point now);

    void PollerSend(C &c, Clock::time_point now);

    uint16_t port_;
    int seconds_;
    bool churn_;
    std::mt19937 rng_{1234};
    std::vector<C> clients_;
};

void Clients::Open(C &c, Clock::time_point now)
{
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (c.kind == kDeaf) {
        int small = 4096;
        ::setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(c.fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    c.connected = false;
    c.gotAny = false;
    c.pending = false;
    c.rx.clear();
    c.sessionEnd = now + std::chrono::milliseconds(1000 + rng_() % 2000);
    c.nextHostile = now;
    c.nextAsk = c.kind == kPoller ? now : c.nextAsk;  // a poller asks as soon as it is in
    if (c.kind == kPoller)
        ++Stats.pollerConnects;
}

void Clients::Close(C &c, Clock::time_point now, bool byServer)
{
    if (c.fd >= 0)
        ::close(c.fd);
    c.fd = -1;
    if (byServer) {
        if (c.kind == kReader)
            ++Stats.readerDropped;
        else if (c.kind != kGood && c.kind != kPoller)
            ++Stats.droppedHostile;
        else if (!c.gotAny)
            ++Stats.refused;
        if (c.kind == kGood && c.pending && c.gotAny)
            ++Stats.unanswered;
        if (c.kind == kGood && c.pending && !c.gotAny)
            --Stats.requests;  // never accepted
    }
    c.pending = false;
    c.retryAt = c.kind == kPoller ? now : now + std::chrono::milliseconds(100 + rng_() % 200);
}

void Clients::PollerSend(C &c, Clock::time_point now)
{
    if (now < c.nextAsk)
        return;
    c.nextAsk = now + std::chrono::milliseconds(kPollEveryMs);
    const Bytes f = Request(255, ++c.seq, proto::cmdStatus);
    ::send(c.fd, f.data(), f.size(), MSG_NOSIGNAL);
}

void Clients::SendNext(C &c, Clock::time_point now)
{
    static const uint8_t kCmds[] = {proto::cmdStatus, proto::cmdUserConfig, proto::cmdSysConfig, proto::cmdVersion,
                                    proto::cmdMemory, proto::cmdCellData, 0};
    const uint8_t cmd = kCmds[c.step % 7];
    const uint8_t addr = (c.step % 3 == 0) ? 255 : static_cast<uint8_t>(c.step % kModules);
    ++c.step;
    Bytes f;
    if (cmd == 0) {
        f = {proto::kRequestStart, addr, 0x20, 0};  // ping
        f.push_back(Crc8(f.data(), f.size()));
        c.expect = 1;
    } else {
        f = Request(addr, ++c.seq, cmd, cmd == proto::cmdMemory ? Bytes{proto::kMemFreeSpace} : Bytes{});
        c.expect = cmd == proto::cmdCellData ? 3 : 1;
    }
    if (::send(c.fd, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size()))
        return;
    c.pending = true;
    c.sentAt = now;
    ++Stats.requests;
}

void Clients::Hostile(C &c, Clock::time_point now)
{
    if (now < c.nextHostile)
        return;
    Bytes f;
    switch (c.kind) {
    case kJunk:
        f.resize(256);
        for (auto &b : f)
            b = static_cast<uint8_t>(rng_());
        c.nextHostile = now + std::chrono::milliseconds(50);
        break;
    case kFalseLength:
        f = {0xA5, 1, 0, 252, 1, 2, 3};
        c.nextHostile = now + std::chrono::milliseconds(50);
        break;
    case kHalfFrame: {
        const Bytes r = Request(1, 1, proto::cmdStatus);
        ::send(c.fd, r.data(), 4, MSG_NOSIGNAL);
        Close(c, now, false);
        return;
    }
    case kDeaf:
        for (int i = 0; i < 200; ++i) {
            const Bytes r = Request(255, static_cast<uint8_t>(i), proto::cmdCellData);
            f.insert(f.end(), r.begin(), r.end());
        }
        c.nextHostile = now + std::chrono::milliseconds(50);
        break;
    case kGood:
    case kReader:
    case kPoller:
        return;
    }
    ::send(c.fd, f.data(), f.size(), MSG_NOSIGNAL);
}

void Clients::ReaderAsk(C &c, Clock::time_point now)
{
    if (now < c.nextAsk)
        return;
    c.nextAsk += std::chrono::milliseconds(kReaderEveryMs);
    ++Stats.readerAsks;
    c.pending = false;  // a reply still due now comes too late
    if (c.fd < 0)
        Open(c, now);
    if (c.connected)
        ReaderSend(c, now);
    else
        c.askOnConnect = true;
}

void Clients::ReaderSend(C &c, Clock::time_point now)
{
    c.askOnConnect = false;
    const Bytes f = Request(255, ++c.seq, proto::cmdStatus);
    if (::send(c.fd, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size())) {
        Close(c, now, true);  // the ask is lost; the next one connects again
        return;
    }
    c.pending = true;
    c.expect = 1;
    c.sentAt = now;
}

void Clients::ReadReplies(C &c, Clock::time_point now)
{
    uint8_t buf[8192];
    for (;;) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            Close(c, now, true);
            return;
        }
        if (n < 0)
            break;
        if (c.kind != kGood && c.kind != kReader && c.kind != kPoller)
            continue;
        c.rx.insert(c.rx.end(), buf, buf + n);
    }
    // Complete replies: N + 5 bytes each.
    std::size_t at = 0;
    while (at + 4 <= c.rx.size() && at + proto::FrameSize(c.rx[at + 3]) <= c.rx.size()) {
        at += proto::FrameSize(c.rx[at + 3]);
        c.gotAny = true;
        if (c.kind == kPoller) {
            ++Stats.pollerAnswers;
            continue;
        }
        if (c.kind == kReader) {
            if (c.pending) {
                ++Stats.readerAnswered;
                Stats.readerLongestGapMs = std::max(Stats.readerLongestGapMs, Ms(now - c.lastAnswer));
                c.lastAnswer = now;
                c.pending = false;
            }
            continue;
        }
        if (c.pending && --c.expect == 0) {
            const double ms = Ms(now - c.sentAt);
            Stats.latencyMs.push_back(ms);
            c.worstMs = std::max(c.worstMs, ms);
            ++Stats.answered;
            c.pending = false;
        }
    }
    c.rx.erase(c.rx.begin(), c.rx.begin() + static_cast<std::ptrdiff_t>(at));
}

void Clients::Run()
{
    const int population = churn_ ? kPollers : kClients;
    clients_.resize(static_cast<std::size_t>(population) + 1);
    for (int i = 0; i < population; ++i) {
        Kind k = churn_ ? kPoller : kGood;
        if (churn_) {
            clients_[static_cast<std::size_t>(i)].kind = k;
            continue;
        }
        if (i % 25 == 1)
            k = kJunk;
        else if (i % 25 == 2)
            k = kFalseLength;
        else if (i % 25 == 3)
            k = kHalfFrame;
        else if (i == 4 || i == 54)
            k = kDeaf;
        clients_[static_cast<std::size_t>(i)].kind = k;
    }
    const auto start = Clock::now();
    C &reader = clients_.back();
    reader.kind = kReader;
    reader.nextAsk = start + std::chrono::milliseconds(kReaderEveryMs / 2);
    reader.lastAnswer = start;
    const auto end = start + std::chrono::seconds(seconds_);
    std::vector<pollfd> fds;
    std::vector<C *> owners;
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        fds.clear();
        owners.clear();
        for (C &c : clients_) {
            if (c.kind == kReader) {
                ReaderAsk(c, now);
                // It looks at its connection only while it connects or waits
                // for a reply.
                if (c.fd < 0 || (c.connected && !c.pending))
                    continue;
            } else if (c.fd < 0 && now >= c.retryAt) {
                Open(c, now);
            }
            if (c.fd < 0)
                continue;
            if (c.connected && c.kind != kReader) {
                if (c.kind == kGood) {
                    if (c.pending && Ms(now - c.sentAt) > kReplyTimeoutMs) {
                        ++Stats.unanswered;
                        c.pending = false;
                    }
                    if (!c.pending && now >= c.sessionEnd) {
                        Close(c, now, false);
                        continue;
                    }
                    if (!c.pending)
                        SendNext(c, now);
                } else if (c.kind == kPoller) {
                    PollerSend(c, now);
                } else {
                    Hostile(c, now);
                    if (c.fd < 0)
                        continue;
                }
            }
            short events = c.connected ? (c.kind == kDeaf ? 0 : POLLIN) : POLLOUT;
            fds.push_back({c.fd, events, 0});
            owners.push_back(&c);
        }
        ::poll(fds.data(), fds.size(), 5);
        now = Clock::now();
        for (std::size_t i = 0; i < fds.size(); ++i) {
            C &c = *owners[i];
            if (c.fd < 0)
                continue;
            if (!c.connected && (fds[i].revents & (POLLOUT | POLLERR | POLLHUP))) {
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
                if (err != 0)
                    Close(c, now, false);
                else
                    c.connected = true;
                if (c.connected && c.kind == kReader && c.askOnConnect)
                    ReaderSend(c, now);
                continue;
            }
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                ReadReplies(c, now);
            else if (c.kind == kDeaf && c.connected) {
                // Never reads; learns of a drop only when a send fails.
                char probe;
                const ssize_t r = ::recv(c.fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
                if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                    Close(c, now, true);
            }
        }
    }
    Stats.readerLongestGapMs = std::max(Stats.readerLongestGapMs, Ms(Clock::now() - reader.lastAnswer));
    for (C &c : clients_) {
        if (c.kind == kGood && c.pending)
            ++Stats.inFlight;
        if (c.kind == kGood && c.worstMs > 0)
            Stats.worstPerClientMs.push_back(c.worstMs);
        if (c.fd >= 0)
            ::close(c.fd);
    }
}

// ---- the station side ----

TRunEnv QuietEnv()
{
    TRunEnv env;
    env.log = [](LogRecord) {};
    env.text = [](const QString &) {};
    return env;
}

void BindEndlessCharge(TZRMModule &m)
{
    TMethodAKB &b = m.BoundMethod;
    b.MethodName = QStringLiteral("bench");
    b.MethodId = 1;
    b.Currency = 5;
    b.Voltage = 12;
    b.Capacity = 60;
    b.CycleCount = 1;
    TStage s;
    s.StageType = kStageCharge;
    s.CurrencyCharge = 1;
    s.VoltageCharge = 1.2;
    s.EndType = kEndTime;
    s.Hour = 1000;
    b.Stages = {s};
}

// Ticks of every module, as lateness past the 1 ms turn.
struct TickLog {
    std::vector<double> latenessMs;
    std::vector<Clock::time_point> last = std::vector<Clock::time_point>(kModules);
    bool on = false;
};

void RunFor(int seconds)
{
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
}

void Print(const char *what, const Percentiles &p)
{
    std::printf("  %-34s n=%-8zu p50=%7.3f  p99=%7.3f  p99.9=%7.3f  max=%8.3f ms\n", what, p.count, p.p50, p.p99, p.p999,
                p.max);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    MinSendInterval = 0;

    QTemporaryDir dir;
    SettingsFolder = dir.path();
    IniFile::Modify(ConfigIniPath(), [](IniFile &ini) { ini.WriteInteger(QStringLiteral("NetServer"), QStringLiteral("Port"), 0); });

    sim::SimBus bus;
    // The line sets the polling rate, as on a real bus (run.sh uses the
    // same), so the rate shows what the server takes from the polling.
    bus.SetWireBaud(115200);
    for (int a = 0; a < kModules; ++a)
        bus.AddModule(static_cast<uint8_t>(a))->SetCellCount(kCells);
    sim::SimTcpServer link(bus);
    if (!link.Start()) {
        std::fprintf(stderr, "the simulated bus does not listen\n");
        return 1;
    }
    auto server = std::make_unique<TfrmNetServer>(ConfigIniPath());
    server->SetListenAddress(QHostAddress::LocalHost);

    TickLog ticks;
    std::vector<ModulePtr> modules;
    for (int a = 0; a < kModules; ++a) {
        auto m = std::make_shared<TZRMModule>();
        m->ConnectString = QString::fromStdString(link.ConnectionString());
        m->Address = static_cast<uint8_t>(a);
        ZRMModules.Add(m);
        BindEndlessCharge(*m);
        auto control = AttachRunControl(m, QuietEnv());
        m->ControlTick = [control, a, &ticks](TZRMModule &mm) {
            const auto now = Clock::now();
            auto &last = ticks.last[static_cast<std::size_t>(a)];
            if (ticks.on && last != Clock::time_point{})
                ticks.latenessMs.push_back(std::max(0.0, Ms(now - last) - TThreadTimer::kTurnMs));
            last = now;
            control->Tick(mm);
        };
        Connect(*m);  // also makes the server listen
        modules.push_back(m);
    }
    PumpUntil(
        [&] {
            for (const ModulePtr &m : modules)
                if (!m->GotUserConfig || !m->GotStatus)
                    return false;
            return true;
        },
        20000);
    for (const ModulePtr &m : modules)
        TRunControl(m, QuietEnv()).StartMethod();
    WaitMs(500);
    const uint16_t port = server->ListeningPort();
    if (port == 0) {
        std::fprintf(stderr, "the server does not listen\n");
        return 1;
    }

    std::printf("TCP server under load: %d modules running, %d s per run, server on 127.0.0.1:%u\n", kModules, seconds,
                port);

    // Requests the bus took a second: how fast the modules are polled.
    auto pollRate = [&bus](Clock::time_point from) {
        return static_cast<double>(bus.RequestCount()) / std::chrono::duration<double>(Clock::now() - from).count();
    };
    bus.ClearRequests();  // the record grows with every poll
    ticks.on = true;
    auto from = Clock::now();
    RunFor(seconds);
    const double quietPolls = pollRate(from);
    ticks.on = false;
    const Percentiles quiet = Summarise(std::move(ticks.latenessMs));
    ticks.latenessMs.clear();
    ticks.last.assign(kModules, Clock::time_point{});

    bus.ClearRequests();
    Clients clients(port, seconds);
    std::atomic<bool> done{false};
    ticks.on = true;
    from = Clock::now();
    std::thread load([&] {
        clients.Run();
        done = true;
    });
    PumpUntil([&] { return done.load(); }, (seconds + 10) * 1000);
    const double loadedPolls = pollRate(from);
    ticks.on = false;
    load.join();
    const Percentiles loaded = Summarise(std::move(ticks.latenessMs));

    // Pollers that connect again the moment they are dropped.
    const int64_t replacedBefore = server->ClientsReplaced;
    bus.ClearRequests();
    Clients churn(port, seconds, true);
    done = false;
    from = Clock::now();
    std::thread churnLoad([&] {
        churn.Run();
        done = true;
    });
    PumpUntil([&] { return done.load(); }, (seconds + 10) * 1000);
    const double churnPolls = pollRate(from);
    churnLoad.join();

    bool allRunning = true;
    for (const ModulePtr &m : modules)
        allRunning = allRunning && m->RunState == rsRunning;

    const ClientStats &s = clients.Stats;
    std::printf("Control tick lateness past the 1 ms turn (all %d modules):\n", kModules);
    Print("without clients", quiet);
    Print("with 100 clients and the reader", loaded);
    std::printf("Module polling, requests a second: without clients %.1f, with them %.1f (%.3f of quiet)\n", quietPolls,
                loadedPolls, quietPolls > 0 ? loadedPolls / quietPolls : 0.0);
    std::printf("Polite clients (86): reply latency, request sent -> last reply in:\n");
    Print("every request", Summarise(s.latencyMs));
    Print("worst request of each served client", Summarise(s.worstPerClientMs));
    std::printf("  requests on accepted connections %ld, answered %ld, unanswered %ld, in flight at the end %ld\n",
                s.requests, s.answered, s.unanswered, s.inFlight);
    std::printf("  connections closed before any reply %ld; hostile connections closed by the server %ld\n",
                s.refused, s.droppedHostile);
    std::printf("Reader asking once a second: answered %ld of %ld (%.0f %%), its connection dropped %ld times, "
                "longest time without an answer %.1f s\n",
                s.readerAnswered, s.readerAsks,
                s.readerAsks > 0 ? 100.0 * double(s.readerAnswered) / double(s.readerAsks) : 0.0, s.readerDropped,
                s.readerLongestGapMs / 1000);
    std::printf("Server: requests answered %lld, clients replaced %lld, clients dropped (idle/unsent) %lld\n",
                static_cast<long long>(server->RequestsAnswered), static_cast<long long>(server->ClientsReplaced),
                static_cast<long long>(server->ClientsDropped));
    const ClientStats &cs = churn.Stats;
    std::printf("%d pollers every %d ms, connecting again at once when dropped, and the reader:\n", kPollers,
                kPollEveryMs);
    std::printf("  reader answered %ld of %ld (%.0f %%), its connection dropped %ld times; pollers answered %ld on %ld "
                "connections; clients replaced %lld\n",
                cs.readerAnswered, cs.readerAsks,
                cs.readerAsks > 0 ? 100.0 * double(cs.readerAnswered) / double(cs.readerAsks) : 0.0, cs.readerDropped,
                cs.pollerAnswers, cs.pollerConnects,
                static_cast<long long>(server->ClientsReplaced - replacedBefore));
    std::printf("  module polling, requests a second: %.1f (%.3f of quiet)\n", churnPolls,
                quietPolls > 0 ? churnPolls / quietPolls : 0.0);
    std::printf("Modules still running: %s\n", allRunning ? "all" : "NOT ALL");

    server.reset();
    modules.clear();
    ZRMModules.Clear();
    ZRMConnectors.Clear();
    return 0;
}
