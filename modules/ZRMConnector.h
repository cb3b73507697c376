#pragma once
// The module connector: one thread per connection string that serves the
// modules behind the link by their bus addresses 0..16, one request per
// module per sweep, each sent and waited for in turn; and the program-wide
// list of connectors.
//
// Threads:
//  - The connector thread runs the send loop and PollNext, and for links it
//    reads itself (TCP, the simulated bus) the frame parser. For serial and
//    FTDI links the parser runs on the main thread, where the transport
//    delivers the bytes.
//  - A valid frame sets ReplyArrived at once and wakes the send loop; the
//    frame itself goes to the main thread through the connector's mailbox,
//    which logs and decodes it there. Frames wait in a reused buffer, so a
//    reply costs no allocation.
//  - Slots are guarded by slotLock_. The connector thread holds no owning
//    reference to a module: it marks the module it serves (serving_).
//    Removing a module from its slot while the loop serves it parks the
//    slot's references in the connector; the loop hands them back to the
//    main thread when it lets go, so a module is only ever freed on the main
//    thread and never while the loop uses it.
//  - Every wait blocks on the connector's eventfd (and the link's descriptor).
//
// Lock order (outermost first): the base's link lock, its state lock;
// parserLock_, slotLock_, frameLock_; a module's own locks last.
//
// Ownership: connectors are held by ConnectorPtr. ZRMConnectors owns them;
// a module keeps a weak handle; every wait (a link's opening, a reply's
// hand-over) keeps one alive. Taking a connector out of the list retires it
// (thread joined, link closed, modules disconnected); the object goes with
// its last holder.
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

class TZRMConnector;
using ConnectorPtr = std::shared_ptr<TZRMConnector>;

class TZRMConnector : public TConnector, public IModuleLink {
public:
    static constexpr int kSlots = proto::kMaxAddress + 1;
    // Longest idle wait: changes that come without a wake-up (a module's
    // Unanswered reset by the run control, LinksSuspended cleared) are seen
    // within it.
    static constexpr int kIdleWaitMs = 100;
    // How long ReleaseModule waits for the loop to let go of a module before
    // it parks the module's references instead. The loop's reply wait ends
    // as soon as the slot empties, so this is normally far more than enough.
    static constexpr int kReleaseGraceMs = 50;
    // A module that stopped answering is not served, but one of them is
    // tried again this often on a link (the next in address order each
    // time), so a disturbed module comes back by itself at the cost of at
    // most one reply time-out every few seconds.
    static constexpr uint64_t kRetryEveryMs = 5000;
    // A stop queued for a module that does not answer goes out at once, and
    // again at most this often while it is owed.
    static constexpr uint64_t kOfflineStopEveryMs = 3000;
    // The status read after a set mode goes this long after the device's
    // reaction time, so the run control, which follows the copies on its
    // own tick, judges the set mode by it.
    static constexpr uint64_t kUrgentReadSlackMs = 100;
    // The two periods in force (tests shorten them). Any thread.
    std::atomic<uint64_t> RetryEveryMs{kRetryEveryMs};
    std::atomic<uint64_t> OfflineStopEveryMs{kOfflineStopEveryMs};

    TZRMConnector();  // main thread; starts the thread
    ~TZRMConnector() override;

    void SetupPort(ITransport &t) override;
    void Retire() override;  // also disconnects its modules

    // IModuleLink
    bool IsOpen() const override;
    bool IsOpen() override { return TConnector::IsOpen(); }
    bool MoveSlot(TZRMModule *m, int fromAddr, int toAddr) override;
    void RequestQueued() override;
    int ModulesServed() const override;

    // ---- slots (main thread) ----
    // Puts m into the slot of its address when that slot is empty; false
    // when the slot is taken or the address is above 16.
    bool TakeSlot(TZRMModule &m);
    // Empties every slot that holds m. Returns the references taken out, for
    // the caller to drop on the main thread; while the loop still serves m
    // they stay parked here instead and are dropped once it lets go.
    std::vector<ModulePtr> ReleaseModule(TZRMModule &m);
    ModulePtr SlotAt(int address) const;  // any thread; none above 16
    int ParkedCount() const;              // references waiting for the loop to let go

    // The modules whose Connector is this one (main thread); Retire
    // disconnects them.
    void Attach(TZRMModule &m);
    void Detach(TZRMModule &m);

    // ---- state ----
    std::atomic<bool> StopLoop{false};
    std::atomic<bool> SendEnabled{true};
    std::atomic<bool> ReplyArrived{false};
    int CrcErrors() const;  // frames refused for their CRC since the port was set up

    // Feeds received bytes to the frame parser (the OnData handler; the
    // connector thread or the main thread).
    void OnReceive(const uint8_t *bytes, int count);

protected:
    void Execute() override;

private:
    enum class TServed { Nothing, Queued, Sent };
    // How a slot is served: its next request as usual; only its queued stop
    // (stops go first on the link); or a module that does not answer, tried
    // again with its next request.
    enum class TServe { Normal, StopOnly, Retry, UrgentRead };

    // Marks the module of the slot as served; none when the slot is empty.
    TZRMModule *BeginServe(int address);
    void EndServe();
    bool SlotHolds(int address, const TZRMModule *m) const;
    bool SlotTaken(int address) const;  // a module is in the slot (none above 16)

    // One slot of a sweep (steps from taking a request to the reply's end).
    TServed ServeSlot(int address, TZRMModule &m, uint64_t &wakeAt, TServe how = TServe::Normal);
    // The sweep ends: the thread ends, its loop is stopped, or sending is off.
    bool SendingHalted() const;
    // Serves, in one pass over the slots, every queued stop or set point
    // that may go out now, and every status read due after a set mode,
    // ahead of anything else.
    bool ServeStops(uint64_t &wakeAt);
    // Which queued set modes NextPriority looks for: any, or only a want's
    // first copy, of a set point or of a stop.
    enum class TCopies { Any, FirstSetPoint, FirstStop };
    // The first slot after `after` with work of that kind now: a stop or
    // set point that may go out (StopOnly; not one `served` this pass), or a
    // status read due after a set mode (UrgentRead; wakeAt: when the next
    // one is due); -1 none.
    int NextPriority(int after, uint64_t now, uint64_t &wakeAt, TServe how, const std::array<bool, kSlots> &served,
                     TCopies copies = TCopies::Any) const;
    // The slot of the module that does not answer to try again now; -1 none.
    int RetrySlot(uint64_t now);
    void SendPacket(TZRMModule &m, const TZRMPacket &p);
    // True when the time-out ran out without a reply (or the link closed).
    bool WaitForReply(int address, const TZRMModule &m, int timeoutMs);
    // After a time-out: an unfinished frame held cannot be the reply any more.
    void ExpireHeld();
    void Gap();
    // Blocks until woken, bytes arrive or the deadline (0: the idle bound).
    void Idle(uint64_t wakeAt);

    // A valid frame, under parserLock_.
    void Deliver(const uint8_t *frame, int length);
    // The exchange under way: the reply the last request waits for is a
    // frame from the module it went to, carrying its command; a cell set is
    // whole once every cell from 0 to its count has come. Any other frame is
    // a reading of its own module and command only, and ends no wait.
    // Under parserLock_.
    struct TExchange {
        bool Open = false;
        uint8_t Address = 0;  // the request's destination
        uint8_t Command = 0;
        int CellCount = -1;   // as the set's last frame said; -1 none yet
        std::array<bool, proto::kMaxCells> Cells{};
    };
    // True when the frame completes the exchange under way.
    bool CompletesExchange(const uint8_t *frame);
    TExchange exchange_;
    struct TFrame {
        std::weak_ptr<TZRMModule> Target;
        uint32_t Generation = 0;  // the module's link generation when the frame came
        uint64_t Answers = 0;     // the module's last request serial when the frame came
        int Length = 0;           // CRC included
        std::array<uint8_t, proto::kMaxFrameSize> Bytes{};
    };
    // Frames the loop thread parsed go out together after its next send (or
    // before it waits otherwise): the hand-over's wake-up of the main thread
    // then overlaps the module's reply time instead of delaying the next
    // request. Frames parsed on the main thread go at once.
    void FlushFrames();
    void HandOver();  // main thread: logs and decodes the frames waiting

    bool OnLoopThread() const { return std::this_thread::get_id() == loopThread_.load(); }
    // Something the idle loop waits for happened (a request queued, a reply
    // decoded): wakes the loop only when it is idle or about to be. With
    // Idle's own check of the event count this never loses a wake-up, and an
    // exchange under way is not disturbed by needless ones.
    void NotifyLoop() { LoopWake()->Notify(); }

    std::atomic<std::thread::id> loopThread_{};
    uint64_t sweepEvents_ = 0;  // connector thread: the event count at the start of the sweep
    // Connector thread: the deadline of the last request's reply (MsSinceStart);
    // when the link's next try of a silent module may be, and the slot tried
    // last; per slot, when its module last went without a reply (or was
    // tried), and when it was last sent a stop while silent.
    uint64_t replyDeadline_ = 0;
    int priorityCursor_ = kSlots - 1;  // the slot ServeStops sent a stop or set point to last
    int readCursor_ = kSlots - 1;      // the slot ServeStops read last
    uint64_t nextRetryAt_ = 0;
    int lastRetried_ = -1;
    std::array<uint64_t, kSlots> lastTry_{};
    std::array<uint64_t, kSlots> lastStop_{};

    mutable std::mutex slotLock_;  // guards slots_, serving_ and parked_
    std::condition_variable served_;
    std::array<ModulePtr, kSlots> slots_;
    const TZRMModule *serving_ = nullptr;
    std::vector<ModulePtr> parked_;  // taken out of their slots while the loop served them

    mutable std::mutex parserLock_;  // guards parser_
    TFrameParser parser_;

    mutable std::mutex frameLock_;  // guards outbox_ and handOverPosted_
    std::vector<TFrame> outbox_;    // parsed, not yet handed over
    bool handOverPosted_ = false;
    std::vector<TFrame> inbox_;     // main thread: being decoded
    bool handingOver_ = false;      // main thread
    T_Bytes decodeBuffer_;          // main thread; one reply at a time (no nested hand-over)

    std::vector<TZRMModule *> attached_;  // main thread

    Mailbox mailbox_;  // main thread decodes what the parser hands over
    const Mailbox::Poster poster_ = mailbox_.poster();
};

// The connectors by connection string, compared without regard to case.
// Owns them; taking one out retires it (its thread stops, its link closes,
// its modules are disconnected). Main thread.
class TZRMConnectors {
public:
    ~TZRMConnectors();
    int Count() const { return static_cast<int>(items_.size()); }
    int IndexOf(const QString &connection) const;
    ConnectorPtr At(int index) const;  // none outside the list
    QString NameAt(int index) const;
    ConnectorPtr Add(const QString &connection, ConnectorPtr c);
    void Delete(int index);
    void Clear();

private:
    struct Entry {
        QString Name;
        ConnectorPtr Connector;
    };
    std::vector<Entry> items_;
};

extern TZRMConnectors ZRMConnectors;

// The connector of the connection string, created (with the link kind of the
// string) and listed when there is none yet.
ConnectorPtr GetConnector(TZRMConnectors &list, const QString &connection);
ConnectorPtr FindConnector(const TZRMConnectors &list, const QString &connection);
ConnectorPtr ConnectorAt(const TZRMConnectors &list, int index);
