#pragma once
// The links a simulated bus is reached through: in-process calls, a loopback
// TCP server and a pseudo-terminal pair. Each link with a thread blocks in
// poll with an eventfd to stop it and is joined on Stop/Close and in its
// destructor. Replies delayed or split by fault switches leave at their time.
#include "tools/sim/SimBus.h"
#include "tools/sim/SimIo.h"
#include "tools/sim/SimPty.h"
#include "tools/sim/SimTcpServer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace sim {

// Direct calls: Feed hands request bytes in and returns the reply bytes due at
// once; replies due later go to the callback, on the link's own thread.
class SimInProcessLink {
public:
    using ReplyCallback = std::function<void(const Bytes &)>;

    explicit SimInProcessLink(SimBus &bus);
    ~SimInProcessLink();
    SimInProcessLink(const SimInProcessLink &) = delete;
    SimInProcessLink &operator=(const SimInProcessLink &) = delete;

    Bytes Feed(const uint8_t *bytes, std::size_t count);
    Bytes Feed(const Bytes &bytes) { return Feed(bytes.data(), bytes.size()); }
    void SetReplyCallback(ReplyCallback callback);

private:
    void Run();

    std::mutex mu_;  // guards stream_ and callback_
    SimStream stream_;
    ReplyCallback callback_;
    io::WakeFd wake_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace sim
