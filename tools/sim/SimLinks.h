#pragma once
// The links a simulated bus is reached through: in-process calls, a loopback
// TCP server and a pseudo-terminal pair. Each link with a thread blocks in
// poll with an eventfd to stop it and is joined on Stop/Close and in its
// destructor. Replies delayed or split by fault switches leave at their time.
#include "modules/Transport.h"
#include "tools/sim/SimBus.h"
#include "tools/sim/SimIo.h"
#include "tools/sim/SimPty.h"
#include "tools/sim/SimTcpServer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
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

// Switches a test holds over the simulated-bus links of a kind: how the
// link's opening and writes behave. Thread-safe.
struct SimLinkControl {
    // Opening waits this long with the event loop running, as a TCP connect
    // to a slow host does (0: opens at once).
    std::atomic<int> openDelayMs{0};
    std::atomic<bool> refuseOpen{false};
    std::atomic<int> opens{0};  // Opens begun
    std::atomic<int> live{0};   // links open now

    // While stalled, a write blocks (a slow bridge) until released.
    void StallWrites();
    void ReleaseWrites();
    bool WriteStalled() const;  // a write is blocked now
    void WaitWhileStalled();    // used by the transport

    // The bus side hangs up: every open link of the kind reads closed.
    std::atomic<int> hangUps{0};

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stall_ = false;
    int blocked_ = 0;
};

// The simulated bus as a connector's transport: no socket, no pty. Bytes
// written go straight to the bus; replies wait in a buffer that an eventfd
// marks readable, and the connector thread reads them as it reads a TCP link.
class SimTransport final : public ITransport {
public:
    SimTransport(SimBus &bus, std::shared_ptr<SimLinkControl> control);
    ~SimTransport() override;

    bool Open(const QString &address) override;
    bool IsOpen() const override;
    int Write(const uint8_t *bytes, int count) override;
    int ReadableFd() const override { return ready_.Fd(); }
    int Read(uint8_t *buf, int size) override;
    void Close() override;

private:
    void Arrived(const Bytes &bytes);

    SimBus &bus_;
    const std::shared_ptr<SimLinkControl> control_;
    int hangUpsAtOpen_ = 0;
    std::atomic<bool> open_{false};
    std::unique_ptr<SimInProcessLink> link_;  // exists while open (main thread changes it)
    // Held from a write's feed until the bytes due at once are stored, and
    // by the link's thread around each later delivery: a reply's later part
    // never lands before its first.
    std::mutex orderMu_;
    mutable std::mutex mu_;                    // guards replies_
    Bytes replies_;
    io::WakeFd ready_;
};

// Makes `kind` a link kind whose connectors reach the bus in-process
// ("KIND:anything"); the control it returns steers those links. Main thread.
std::shared_ptr<SimLinkControl> RegisterSimLinkKind(const QString &kind, SimBus &bus);

}  // namespace sim
