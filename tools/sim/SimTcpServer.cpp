#include "tools/sim/SimTcpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace sim {

SimTcpServer::SimTcpServer(SimBus &bus) : bus_(bus) {}

SimTcpServer::~SimTcpServer()
{
    Stop();
}

bool SimTcpServer::Start(uint16_t port)
{
    if (thread_.joinable())
        return true;
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        error_ = io::ErrnoText("socket");
        return false;
    }
    const int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    if (bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listenFd_, 8) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        error_ = io::ErrnoText("listen on 127.0.0.1");
        close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    port_ = ntohs(addr.sin_port);
    stop_ = false;
    accepted_ = 0;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void SimTcpServer::Stop()
{
    if (!thread_.joinable())
        return;
    stop_ = true;
    wake_.Signal();
    thread_.join();
    close(listenFd_);
    listenFd_ = -1;
}

void SimTcpServer::ResetClients()
{
    if (!thread_.joinable())
        return;
    const uint64_t asked = ++resetsAsked_;
    wake_.Signal();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (resetsDone_.load() < asked && thread_.joinable() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string SimTcpServer::ConnectionString() const
{
    return "LAN:127.0.0.1:" + std::to_string(port_);
}

void SimTcpServer::Run()
{
    using Clock = std::chrono::steady_clock;
    std::vector<std::unique_ptr<io::Endpoint>> clients;
    std::vector<pollfd> fds;
    // While accept cannot get a descriptor the pending connection keeps the
    // listening socket readable; it is left out of poll for a while instead.
    // The epoch means accepting. (A plain time point: gcc 12 at -O1 wrongly
    // warns that an optional one may be read uninitialised.)
    Clock::time_point acceptPausedUntil{};
    const Clock::time_point accepting{};
    while (!stop_) {
        std::optional<SimStream::TimePoint> due;
        if (acceptPausedUntil != accepting && Clock::now() >= acceptPausedUntil)
            acceptPausedUntil = accepting;
        const bool paused = acceptPausedUntil != accepting;
        if (paused)
            due = acceptPausedUntil;
        fds.assign({{wake_.Fd(), POLLIN, 0}, {paused ? -1 : listenFd_, POLLIN, 0}});
        for (const auto &c : clients) {
            fds.push_back({c->fd(), static_cast<short>(POLLIN | (c->WantsWrite() ? POLLOUT : 0)), 0});
            if (auto d = c->NextDue(); d && (!due || *d < *due))
                due = d;
        }
        if (poll(fds.data(), fds.size(), io::PollTimeoutMs(due)) < 0 && errno != EINTR)
            break;
        if (fds[0].revents)
            wake_.Drain();
        if (stop_)
            break;
        if (const uint64_t asked = resetsAsked_.load(); asked != resetsDone_.load()) {
            // A zero linger makes close send a reset instead of an orderly end.
            for (const auto &c : clients) {
                const linger hard{1, 0};
                setsockopt(c->fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                close(c->fd());
            }
            clients.clear();
            clients_ = 0;
            resetsDone_ = asked;
            continue;  // the descriptors polled this turn are gone
        }
        if (fds[1].revents & POLLIN) {
            const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                const int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                clients.push_back(std::make_unique<io::Endpoint>(fd, true, bus_));
                ++accepted_;
            } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                acceptPausedUntil = Clock::now() + std::chrono::milliseconds(kAcceptBackoffMs);
            }
        }
        // fds[2 + i] belongs to clients[i] as they stood before this turn's accept.
        // Each client gets at most its share of reading per turn, so one that
        // floods the bus cannot hold up the replies to the others.
        std::vector<bool> drop(clients.size(), false);
        for (std::size_t i = 0; i + 2 < fds.size(); ++i) {
            const short ev = fds[i + 2].revents;
            if ((ev & (POLLIN | POLLHUP | POLLERR)) && !clients[i]->ReadAvailable(kReadShareBytes))
                drop[i] = true;
        }
        for (std::size_t i = 0; i < clients.size(); ++i)
            if (!drop[i] && !clients[i]->Flush())
                drop[i] = true;
        for (std::size_t i = clients.size(); i-- > 0;) {
            if (drop[i]) {
                close(clients[i]->fd());
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        clients_ = static_cast<int>(clients.size());
    }
    for (const auto &c : clients)
        close(c->fd());
    clients_ = 0;
}

}  // namespace sim
