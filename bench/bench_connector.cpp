// The module connector on loopback TCP against a simulated bus of 17 modules
// served by a child process (so the simulator's own work is not counted):
//  (a) exchanges per second of one connector with MinSendInterval 0, beside
//      a plain blocking socket loop doing the same request/reply exchanges;
//  (b) CPU seconds per wall second of this process with one connector and 17
//      connected modules: answering at the default timings, and silent;
//  (c) one idle module (connected, answering, no run): replies a second,
//      the main thread's CPU, which decodes and logs every reply, and the
//      heap allocations per reply on the main thread and in the whole
//      process (the send loop builds each request).
#include "modules/ZRMConnector.h"
#include "modules/ZRMRegistry.h"
#include "shell/Clock.h"
#include "shell/Settings.h"
#include "shell/ThreadTimer.h"
#include "tools/sim/SimBus.h"
#include "tools/sim/SimLinks.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

// Every malloc of this process is counted (Qt allocates through malloc, not
// operator new); the memory still comes from the C library's allocator.
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
namespace {
std::atomic<long> allAllocs{0};
thread_local long threadAllocs = 0;
void CountAlloc()
{
    ++threadAllocs;
    allAllocs.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace
extern "C" void *malloc(size_t n)
{
    CountAlloc();
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t k, size_t n)
{
    CountAlloc();
    return __libc_calloc(k, n);
}
extern "C" void *realloc(void *p, size_t n)
{
    CountAlloc();
    return __libc_realloc(p, n);
}

namespace {

constexpr int kModules = 17;

struct ChildBus {
    pid_t pid = -1;
    uint16_t port = 0;
};

ChildBus answering, silent;

// Forks a process serving 17 modules (addresses 0..16) on loopback TCP; the
// child ends when the parent closes its end of the pipe. Called before any
// thread exists.
ChildBus StartChildBus(bool silentModules)
{
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(toChild[1]);
        close(fromChild[0]);
        sim::SimBus bus;
        for (int a = 0; a < kModules; ++a) {
            sim::ModulePtr m = bus.AddModule(static_cast<uint8_t>(a));
            m->SetCellCount(0);
            if (silentModules) {
                sim::Faults f;
                f.silent = true;
                m->SetFaults(f);
            }
        }
        sim::SimTcpServer server(bus);
        uint16_t port = server.Start() ? server.Port() : 0;
        if (write(fromChild[1], &port, sizeof port) != sizeof port)
            _exit(1);
        char c;
        while (read(toChild[0], &c, 1) > 0) {
        }
        server.Stop();
        _exit(0);
    }
    close(toChild[0]);
    close(fromChild[1]);
    ChildBus child{pid, 0};
    if (read(fromChild[0], &child.port, sizeof child.port) != sizeof child.port)
        child.port = 0;
    close(fromChild[0]);
    // toChild[1] stays open until exit; closing it ends the child.
    return child;
}

QString ConnectionString(const ChildBus &bus)
{
    return QStringLiteral("LAN:127.0.0.1:%1").arg(bus.port);
}

void RunEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void ConnectModules(const ChildBus &bus)
{
    for (int a = 0; a < kModules; ++a) {
        auto m = std::make_shared<TZRMModule>();
        m->ConnectString = ConnectionString(bus);
        m->Address = static_cast<uint8_t>(a);
        ZRMModules.Add(m);
        Connect(*m);
    }
}

void FreeModules()
{
    ZRMModules.Clear();
    ZRMConnectors.Clear();
}

long TotalSent()
{
    long n = 0;
    for (int i = 0; i < ZRMModules.Count(); ++i)
        n += ZRMModules.At(i)->SentCount;
    return n;
}

bool AllPolling()
{
    for (int i = 0; i < ZRMModules.Count(); ++i)
        if (!ZRMModules.At(i)->GotFreeSpace)
            return false;
    return true;
}

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// ---- the plain socket loop ----

std::vector<uint8_t> Request(uint8_t address, uint8_t seq, uint8_t command)
{
    std::vector<uint8_t> f = {proto::kRequestStart, address, 0, 2, seq, command};
    f.push_back(Crc8(f.data(), f.size()));
    return f;
}

// Blocking request/reply exchanges with the same mix the connector polls:
// per sweep one request for each module, status and cell data in turn.
class PlainLoop {
public:
    explicit PlainLoop(uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
        int one = 1;
        if (fd_ >= 0)
            setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~PlainLoop()
    {
        if (fd_ >= 0)
            close(fd_);
    }

    // Exchanges completed within ms.
    long Run(int ms)
    {
        long exchanges = 0;
        const uint64_t end = MsSinceStart() + static_cast<uint64_t>(ms);
        while (fd_ >= 0 && MsSinceStart() < end) {
            for (uint8_t addr = 0; addr < kModules; ++addr, ++exchanges)
                if (!Exchange(addr, sweep_ % 2 ? proto::cmdCellData : proto::cmdStatus))
                    return exchanges;
            ++sweep_;
        }
        return exchanges;
    }

private:
    bool Exchange(uint8_t addr, uint8_t command)
    {
        const auto req = Request(addr, seq_++, command);
        if (send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()))
            return false;
        uint8_t buf[512];
        std::size_t have = 0, want = 4;
        while (have < want) {
            const ssize_t r = recv(fd_, buf + have, sizeof buf - have, 0);
            if (r <= 0)
                return false;
            have += static_cast<std::size_t>(r);
            if (have >= 4)
                want = static_cast<std::size_t>(proto::FrameSize(buf[proto::kOffLen]));
        }
        return Crc8(buf, want - 1) == buf[want - 1];
    }

    int fd_ = -1;
    uint8_t seq_ = 0;
    int sweep_ = 0;
};

// ---- benchmarks ----

struct Comparison {
    double connector = 0;  // exchanges/s
    double plain = 0;      // exchanges/s
    double medianPct = 0;  // of the turn pairs
    double Pct() const { return plain > 0 ? 100.0 * connector / plain : 0; }
};

// Turns of one second each, the connector's and the plain loop's in
// alternation, so that both see the same load of the machine; the simulator
// serves one of them at a time.
Comparison Alternate(PlainLoop &plain, TZRMConnector *c)
{
    constexpr int kTurns = 5;
    constexpr int kTurnMs = 1000;
    long connectorExchanges = 0, plainExchanges = 0;
    std::vector<double> ratios;
    for (int turn = 0; turn < kTurns; ++turn) {
        LinksSuspended = false;
        c->Wake();
        const long before = TotalSent();
        RunEventLoop(kTurnMs);
        const long n = TotalSent() - before;
        LinksSuspended = true;
        RunEventLoop(20);  // the exchange under way ends
        const long p = plain.Run(kTurnMs);
        connectorExchanges += n;
        plainExchanges += p;
        ratios.push_back(p > 0 ? 100.0 * double(n) / double(p) : 0);
    }
    LinksSuspended = false;
    std::sort(ratios.begin(), ratios.end());
    const double seconds = kTurns * kTurnMs / 1000.0;
    return {double(connectorExchanges) / seconds, double(plainExchanges) / seconds, ratios[ratios.size() / 2]};
}

void BM_ExchangesPerSecond(benchmark::State &state)
{
    MinSendInterval = 0;
    for (auto _ : state) {
        ConnectModules(answering);
        const uint64_t give = MsSinceStart() + 10000;
        while (!AllPolling() && MsSinceStart() < give)
            RunEventLoop(10);
        TZRMConnector *c = FindConnector(ZRMConnectors, ConnectionString(answering)).get();
        PlainLoop plain(answering.port);
        const Comparison withTimers = Alternate(plain, c);
        // The 17 control timers (1 ms each, no run control yet) share the
        // main thread with the decoding; without them the connector's own
        // share shows.
        for (int i = 0; i < ZRMModules.Count(); ++i)
            ZRMModules.At(i)->ControlTimer->SetEnabled(false);
        const Comparison alone = Alternate(plain, c);
        FreeModules();

        state.counters["connector_exchanges_per_s"] = withTimers.connector;
        state.counters["plain_socket_exchanges_per_s"] = withTimers.plain;
        state.counters["connector_pct_of_plain"] = withTimers.Pct();
        state.counters["connector_pct_without_control_timers"] = alone.Pct();
        for (const auto &[what, r] : {std::pair{"control timers running", withTimers},
                                      std::pair{"control timers stopped", alone}})
            std::printf("(a) one connector, 17 modules, loopback TCP, MinSendInterval 0, %s: %.0f exchanges/s; "
                        "plain socket loop: %.0f exchanges/s; connector at %.1f %% of plain (median turn "
                        "%.1f %%; target >= 90 %%)\n",
                        what, r.connector, r.plain, r.Pct(), r.medianPct);
    }
}
BENCHMARK(BM_ExchangesPerSecond)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// CPU of this process per wall second over a window, with the control
// timers as Connect leaves them (enabled, no run control) and without them.
void MeasureCpu(benchmark::State &state, const ChildBus &bus, const char *what, int settleMs)
{
    constexpr int kWindowMs = 5000;
    for (auto _ : state) {
        ConnectModules(bus);
        RunEventLoop(settleMs);
        double cpu = CpuSeconds();
        RunEventLoop(kWindowMs);
        const double withTimers = (CpuSeconds() - cpu) * 1000.0 / kWindowMs;

        for (int i = 0; i < ZRMModules.Count(); ++i)
            ZRMModules.At(i)->ControlTimer->SetEnabled(false);
        cpu = CpuSeconds();
        RunEventLoop(kWindowMs);
        const double connectorOnly = (CpuSeconds() - cpu) * 1000.0 / kWindowMs;
        long unanswered = 0;
        for (int i = 0; i < ZRMModules.Count(); ++i)
            unanswered += ZRMModules.At(i)->Unanswered;
        FreeModules();

        state.counters["cpu_pct_of_core"] = 100.0 * withTimers;
        state.counters["cpu_pct_without_control_timers"] = 100.0 * connectorOnly;
        std::printf("(b) %s: %.2f %% of a core with the 17 control timers running, %.2f %% without them "
                    "(sum of Unanswered at the end: %ld)\n",
                    what, 100.0 * withTimers, 100.0 * connectorOnly, unanswered);
    }
}

void BM_CpuAnswering(benchmark::State &state)
{
    MinSendInterval = 0;
    MeasureCpu(state, answering, "17 answering modules, default timings", 1000);
}
BENCHMARK(BM_CpuAnswering)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_CpuSilentWaiting(benchmark::State &state)
{
    MeasureCpu(state, silent, "17 silent modules, default timings (each send waits its 1000 ms time-out)", 200);
}
BENCHMARK(BM_CpuSilentWaiting)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_CpuSilentOffline(benchmark::State &state)
{
    // Short time-outs bring every module to its offline state quickly; from
    // then on nothing is exchanged.
    const int saved = TimeoutSysConfig;
    TimeoutSysConfig = 20;
    MeasureCpu(state, silent, "17 silent modules, all offline, nothing exchanged", 17 * 5 * 20 + 500);
    TimeoutSysConfig = saved;
}
BENCHMARK(BM_CpuSilentOffline)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// User and system CPU seconds of the calling thread.
struct ThreadCpu {
    double user = 0, system = 0;
};
ThreadCpu MainThreadCpu()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return {double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) / 1e6,
            double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) / 1e6};
}

// One module polled as fast as it answers: each reply wakes the main thread
// once to be decoded. The main thread's CPU is shown split into its own
// work (user) and the kernel's (system: mostly the wake-ups), per reply.
void BM_OneIdleModule(benchmark::State &state)
{
    MinSendInterval = 0;
    constexpr int kWindowMs = 5000;
    for (auto _ : state) {
        auto m = std::make_shared<TZRMModule>();
        m->ConnectString = ConnectionString(answering);
        m->Address = 3;
        ZRMModules.Add(m);
        Connect(*m);
        const uint64_t give = MsSinceStart() + 5000;
        while (!m->GotFreeSpace && MsSinceStart() < give)
            RunEventLoop(10);
        RunEventLoop(500);
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1 && m->ControlTimer)
                m->ControlTimer->SetEnabled(false);
            const long sent = m->SentCount;
            const ThreadCpu before = MainThreadCpu();
            const long mainAllocs0 = threadAllocs, allAllocs0 = allAllocs.load();
            RunEventLoop(kWindowMs);
            const long mainAllocs = threadAllocs - mainAllocs0, processAllocs = allAllocs.load() - allAllocs0;
            const ThreadCpu after = MainThreadCpu();
            const double replies = double(m->SentCount - sent);
            const double perSecond = replies * 1000.0 / kWindowMs;
            const double user = after.user - before.user, system = after.system - before.system;
            const double pct = 100.0 * (user + system) * 1000.0 / kWindowMs;
            const double userUs = replies > 0 ? user * 1e6 / replies : 0;
            const double systemUs = replies > 0 ? system * 1e6 / replies : 0;
            if (pass == 1) {
                state.counters["replies_per_s"] = perSecond;
                state.counters["main_thread_cpu_pct"] = pct;
                state.counters["main_thread_user_us_per_reply"] = userUs;
                state.counters["main_thread_system_us_per_reply"] = systemUs;
            }
            std::printf("(c) one idle module, loopback TCP, MinSendInterval 0, control timer %s: %.0f replies/s, "
                        "main thread %.1f %% of a core; per reply %.1f us user + %.1f us system, "
                        "%.3f allocations on the main thread, %.3f in the process\n",
                        pass == 0 ? "running" : "stopped", perSecond, pct, userUs, systemUs,
                        replies > 0 ? double(mainAllocs) / replies : 0.0,
                        replies > 0 ? double(processAllocs) / replies : 0.0);
        }
        m.reset();
        FreeModules();
    }
}
BENCHMARK(BM_OneIdleModule)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    answering = StartChildBus(false);
    silent = StartChildBus(true);
    if (answering.port == 0 || silent.port == 0) {
        std::fprintf(stderr, "bench_connector: the simulated buses did not start\n");
        return 1;
    }
    int rc = 0;
    {
        QCoreApplication app(argc, argv);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        FreeModules();
    }
    for (pid_t pid : {answering.pid, silent.pid}) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    return rc;
}
