// The TCP server under hostile peers: a client flooding the bus, and no
// descriptors left to accept with.
#include "SimTestUtil.h"

#include "tools/sim/SimBus.h"
#include "tools/sim/SimTcpServer.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>

using namespace simtest;

namespace {

constexpr std::size_t kStatusReply = 25;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    void Reset()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

int ConnectTcp(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Milliseconds until the reply to one status request arrives, or -1.
int64_t ReplyTimeMs(int fd, uint8_t address, int timeoutMs)
{
    const auto t0 = std::chrono::steady_clock::now();
    WriteAll(fd, sim::BuildRequest(address, 0, proto::cmdStatus));
    if (Replies(ReadFor(fd, kStatusReply, timeoutMs)).size() != 1)
        return -1;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

int64_t ProcessCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

int HighestOpenFd()
{
    int highest = 2;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(d))
            highest = std::max(highest, atoi(e->d_name));
        closedir(d);
    }
    return highest;
}

}  // namespace

TEST(SimTcpServer, FloodingClientDoesNotHoldUpTheOthers)
{
    sim::SimBus bus;
    bus.AddModule(1);
    bus.AddModule(2);
    sim::SimTcpServer server(bus);
    ASSERT_TRUE(server.Start());

    // The flooder writes requests as fast as the server takes them and never
    // reads a reply.
    Fd flooder(ConnectTcp(server.Port()));
    ASSERT_GE(flooder.get(), 0);
    Bytes burst;
    while (burst.size() < 16 * 1024) {
        const Bytes r = sim::BuildRequest(1, static_cast<uint8_t>(burst.size()), proto::cmdStatus);
        burst.insert(burst.end(), r.begin(), r.end());
    }
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> sent{0};
    std::thread flood([&] {
        while (!stop) {
            const ssize_t n = send(flooder.get(), burst.data(), burst.size(), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
    });
    while (sent < 4 * burst.size())
        std::this_thread::yield();

    Fd quiet(ConnectTcp(server.Port()));
    ASSERT_GE(quiet.get(), 0);
    int64_t slowest = 0;
    for (int i = 0; i < 5 && slowest >= 0; ++i) {
        const int64_t ms = ReplyTimeMs(quiet.get(), 2, 3000);
        slowest = ms < 0 ? -1 : std::max(slowest, ms);
    }
    // The server keeps taking the flooder's bytes; how many came during the
    // few quick replies above is the scheduler's business, so allow it time.
    const std::size_t before = sent;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (sent <= before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    const std::size_t flooded = sent;
    stop = true;
    shutdown(flooder.get(), SHUT_RDWR);
    flood.join();

    EXPECT_GE(slowest, 0) << "no reply while another client floods the bus";
    EXPECT_LT(slowest, 500);  // normally a few milliseconds
    EXPECT_GT(bus.RequestCount(), 100u) << "the flooder is served too";
    EXPECT_GT(flooded, before) << "the server stopped reading the flooder";
}

// At the descriptor limit a pending connection keeps the listening socket
// readable while accept fails: the server must wait, not spin, and take the
// client once descriptors are free again.
TEST(SimTcpServer, AcceptAtTheDescriptorLimitWaitsInsteadOfSpinning)
{
    sim::SimBus bus;
    bus.AddModule(1);
    sim::SimTcpServer server(bus);
    ASSERT_TRUE(server.Start());

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(HighestOpenFd() + 16);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    struct Restore {
        rlimit limit;
        ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};

    std::vector<std::unique_ptr<Fd>> fillers;
    for (;;) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        fillers.push_back(std::make_unique<Fd>(fd));
    }
    ASSERT_FALSE(fillers.empty());
    fillers.pop_back();  // one for the client; none left for the server's accept
    Fd client(ConnectTcp(server.Port()));
    ASSERT_GE(client.get(), 0);

    const int64_t cpu0 = ProcessCpuMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int64_t cpuMs = ProcessCpuMs() - cpu0;
    EXPECT_EQ(server.ClientCount(), 0);
    EXPECT_LT(cpuMs, 150) << "the accept loop spins";

    fillers.clear();
    EXPECT_GE(ReplyTimeMs(client.get(), 1, 5000), 0) << "the waiting client is never taken";
}

// A converter that drops its clients: every connection is reset (the peer
// reads ECONNRESET, not an orderly end), and the server goes on listening
// and serving whoever connects next.
TEST(SimTcpServer, ResettingTheClientsKeepsListening)
{
    sim::SimBus bus;
    bus.AddModule(1);
    sim::SimTcpServer server(bus);
    ASSERT_TRUE(server.Start());
    Fd first(ConnectTcp(server.Port()));
    ASSERT_GE(first.get(), 0);
    ASSERT_GE(ReplyTimeMs(first.get(), 1, 3000), 0);

    server.ResetClients();
    EXPECT_EQ(server.ClientCount(), 0);
    uint8_t byte = 0;
    const ssize_t r = recv(first.get(), &byte, 1, 0);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(errno, ECONNRESET) << "the client saw an orderly end, not a reset";

    Fd second(ConnectTcp(server.Port()));
    ASSERT_GE(second.get(), 0);
    EXPECT_GE(ReplyTimeMs(second.get(), 1, 3000), 0) << "the server stopped serving after the reset";
    EXPECT_EQ(server.Accepted(), 2);
}
