#pragma once
// The module connector: one thread per connection string that serves the
// modules behind the link by their bus addresses 0..16, one request per
// module per sweep, each sent and waited for in turn; and the program-wide
// list of connectors.
//
// Threads:
//  - The connector thread runs the send loop and PollNext, and for TCP links
//    the frame parser. For serial and FTDI links the parser runs on the main
//    thread, where the transport delivers the bytes.
//  - A valid frame sets ReplyArrived at once and wakes the send loop; the
//    frame itself goes to the main thread through the connector's mailbox,
//    which logs and decodes it there.
//  - Slots are guarded by slotLock_. The connector thread holds no owning
//    reference to a module: it marks the module it serves (serving_), and
//    removing a module from a slot waits until that mark has moved on, so
//    a module is only ever freed on the main thread.
//  - Every wait blocks on the connector's eventfd (and the TCP socket).
#include "modules/ModuleLink.h"
#include "modules/ZRMFrameParser.h"
#include "modules/ZRMModule.h"
#include "modules/uConnector.h"
#include "platform/Mailbox.h"

#include <QString>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TZRMConnector : public TConnector, public IModuleLink {
public:
    static constexpr int kSlots = proto::kMaxAddress + 1;
    // Longest idle wait: changes that come without a wake-up (a module's
    // Unanswered reset by the run control, LinksSuspended cleared) are seen
    // within it.
    static constexpr int kIdleWaitMs = 100;
    // Bound of the wait for the connector thread to let go of a module.
    static constexpr int kReleaseWaitMs = 2000;

    TZRMConnector();  // main thread; starts the thread
    ~TZRMConnector() override;

    void SetupPort() override;

    // IModuleLink
    bool IsOpen() const override;
    bool IsOpen() override { return TConnector::IsOpen(); }
    void MoveSlot(TZRMModule *m, int fromAddr, int toAddr) override;
    void RequestQueued() override;

    // ---- slots (main thread) ----
    // Puts m into the slot of its address when that slot is empty; false
    // when the slot is taken or the address is above 16.
    bool TakeSlot(TZRMModule &m);
    // Empties every slot that holds m and waits until the connector thread
    // no longer serves it. Returns the references taken out of the slots, so
    // the caller decides where the module is freed.
    std::vector<ModulePtr> ReleaseModule(TZRMModule &m);
    ModulePtr SlotAt(int address) const;  // any thread; none above 16

    // The modules whose Connector is this one (main thread); the destructor
    // disconnects them.
    void Attach(TZRMModule &m);
    void Detach(TZRMModule &m);

    // ---- state ----
    std::atomic<bool> StopLoop{false};
    std::atomic<bool> SendEnabled{true};
    std::atomic<bool> ReplyArrived{false};
    int CrcErrors() const;  // frames refused for their CRC since the port was set up

    // Feeds received bytes to the frame parser (the OnData handler; the
    // transport's thread or the main thread).
    void OnReceive(const uint8_t *bytes, int count);

protected:
    void Execute() override;

private:
    enum class TServed { Nothing, Queued, Sent };

    // Marks the module of the slot as served; none when the slot is empty.
    TZRMModule *BeginServe(int address);
    void EndServe();
    bool SlotHolds(int address, const TZRMModule *m) const;

    // One slot of a sweep (steps from taking a request to the reply's end).
    TServed ServeSlot(int address, TZRMModule &m, uint64_t &wakeAt);
    void SendPacket(TZRMModule &m, const TZRMPacket &p);
    void WaitForReply(int address, const TZRMModule &m, int timeoutMs);
    void Gap();
    // Blocks until woken, bytes arrive or the deadline (0: the idle bound).
    void Idle(uint64_t wakeAt);

    void Deliver(const uint8_t *frame, int length);
    struct TFrame {
        std::weak_ptr<TZRMModule> Target;
        std::vector<uint8_t> Bytes;  // CRC included
    };
    void Post(TFrame frame);
    // Frames the loop thread parsed go out together after its next send (or
    // before it waits otherwise): the hand-over's wake-up of the main thread
    // then overlaps the module's reply time instead of delaying the next
    // request. Loop thread only.
    void FlushFrames();
    std::vector<TFrame> stash_;

    bool OnLoopThread() const { return std::this_thread::get_id() == loopThread_.load(); }
    // Something the idle loop waits for happened (a request queued, a reply
    // decoded): wakes the loop only when it is idle or about to be. With
    // Idle's own check of events_ this never loses a wake-up, and an
    // exchange under way is not disturbed by needless ones.
    void NotifyLoop();

    std::atomic<std::thread::id> loopThread_{};
    std::atomic<uint64_t> events_{0};
    std::atomic<bool> idle_{false};
    uint64_t sweepEvents_ = 0;  // connector thread: events_ at the start of the sweep

    mutable std::mutex slotLock_;  // guards slots_ and serving_
    std::condition_variable served_;
    std::array<ModulePtr, kSlots> slots_;
    const TZRMModule *serving_ = nullptr;

    mutable std::mutex parserLock_;  // guards parser_
    TFrameParser parser_;

    std::vector<TZRMModule *> attached_;  // main thread

    Mailbox mailbox_;  // main thread decodes what the parser hands over
    const Mailbox::Poster poster_ = mailbox_.poster();
};

// The connectors by connection string, compared without regard to case.
// Owns them; freeing one stops its thread and closes its link. Main thread.
class TZRMConnectors {
public:
    ~TZRMConnectors();
    int Count() const { return static_cast<int>(items_.size()); }
    int IndexOf(const QString &connection) const;
    TZRMConnector *At(int index) const;  // none outside the list
    QString NameAt(int index) const;
    TZRMConnector *Add(const QString &connection, std::unique_ptr<TZRMConnector> c);
    void Delete(int index);
    void Clear();

private:
    struct Entry {
        QString Name;
        std::unique_ptr<TZRMConnector> Connector;
    };
    std::vector<Entry> items_;
};

extern TZRMConnectors ZRMConnectors;

// The connector of the connection string, created (with the link kind of the
// string) and listed when there is none yet.
TZRMConnector *GetConnector(TZRMConnectors &list, const QString &connection);
TZRMConnector *FindConnector(const TZRMConnectors &list, const QString &connection);
TZRMConnector *ConnectorAt(const TZRMConnectors &list, int index);
