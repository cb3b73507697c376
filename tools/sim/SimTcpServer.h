#pragma once
// The simulated bus on loopback TCP, one thread serving every client.
#include "tools/sim/SimBus.h"
#include "tools/sim/SimIo.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace sim {

// Serves the bus on 127.0.0.1; every client has its own request parser and
// gets the replies to its own requests, and is a link of its own for the
// bus's wire time. Clients are served in turns, each reading at most its
// share per turn. When accepting fails for want of descriptors, new clients
// wait in the backlog and accepting is tried again after a pause.
class SimTcpServer {
public:
    static constexpr std::size_t kReadShareBytes = 1024;  // about 100 requests
    static constexpr int kAcceptBackoffMs = 100;

    explicit SimTcpServer(SimBus &bus);
    ~SimTcpServer();
    SimTcpServer(const SimTcpServer &) = delete;
    SimTcpServer &operator=(const SimTcpServer &) = delete;

    // Listens on the port (0: one the system picks) and starts serving.
    bool Start(uint16_t port = 0);
    // Closes every client and the listening socket; joins the thread.
    void Stop();
    bool Running() const { return thread_.joinable(); }
    uint16_t Port() const { return port_; }
    std::string ConnectionString() const;  // "LAN:127.0.0.1:PORT"
    int ClientCount() const { return clients_.load(); }
    // Connections accepted since Start.
    int Accepted() const { return accepted_.load(); }
    // Resets every client's connection (its peer reads "connection reset")
    // and goes on listening, as a converter that drops its clients does.
    // Returns once the clients are gone. Any thread.
    void ResetClients();
    std::string Error() const { return error_; }

private:
    void Run();

    SimBus &bus_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::string error_;
    std::atomic<int> clients_{0};
    std::atomic<int> accepted_{0};
    std::atomic<uint64_t> resetsAsked_{0};
    std::atomic<uint64_t> resetsDone_{0};
    io::WakeFd wake_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace sim
