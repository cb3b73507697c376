#pragma once
// A set of simulated modules sharing one link (addresses 0..16). The bus takes
// request frames, lets the addressed module answer, shapes the answer by the
// module's fault switches, and records the valid requests it saw so tests can
// check what the program sent. The record is a ring of the newest requests, so
// a bus serving a demo for days stays at a fixed size.
#include "tools/sim/SimClock.h"
#include "tools/sim/SimFrame.h"
#include "tools/sim/SimModule.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sim {

using ModulePtr = std::shared_ptr<SimModule>;

// Bytes to write to the link this long after the request arrived.
struct Emission {
    int delayMs = 0;
    Bytes bytes;
};

// One valid request as it arrived.
struct RecordedRequest {
    int64_t timeMs = 0;  // the bus clock
    uint8_t address = 0;
    uint8_t command = 0;
    uint8_t sequence = 0;
    Bytes data;
    bool lost = false;  // lost on the line to a module at the address: it never took it
};

class SimBus {
public:
    // About 20 MB of record at most: more than a test running a method flat
    // out for a minute sends. k2sim-bus, whose record nobody reads, keeps less.
    static constexpr std::size_t kDefaultRequestCapacity = std::size_t{1} << 18;

    explicit SimBus(Clock clock = RealClock(), std::size_t requestCapacity = kDefaultRequestCapacity);

    // A module at the address (it shares the bus clock); an existing module at
    // that address stays, and both then answer, as on a real wire.
    ModulePtr AddModule(uint8_t address);
    // The first module now at the address, or none.
    ModulePtr Module(uint8_t address) const;
    std::vector<ModulePtr> Modules() const;
    void RemoveModule(uint8_t address);

    // Records the request and returns what goes back on the link. The
    // modules' one-shot switches are used up here, under the bus lock, so
    // each acts on exactly one request or reply whichever link carries it.
    std::vector<Emission> Dispatch(const Frame &request);

    // The request record (thread-safe): the newest RequestCapacity()
    // requests since the last clear, oldest first.
    std::vector<RecordedRequest> Requests() const;
    std::vector<RecordedRequest> RequestsTo(uint8_t address) const;
    // Every request since the last clear, also those the record no longer holds.
    std::size_t RequestCount() const;
    std::size_t RequestCapacity() const { return capacity_; }
    void ClearRequests();
    // Blocks until at least count requests arrived (counting from the last
    // clear) or the time is up; true when they did.
    bool WaitForRequests(std::size_t count, int timeoutMs) const;

    // Wire time: at a baud rate above 0 every link lets a reply leave only
    // once its bytes have crossed a serial line at that rate (10 bits a
    // byte), one reply after another as on a shared line. 0: no wire time.
    void SetWireBaud(int baud) { wireBaud_ = baud > 0 ? baud : 0; }
    int WireBaud() const { return wireBaud_.load(); }

    const Clock &GetClock() const { return clock_; }

private:
    std::vector<RecordedRequest> RequestsWhere(const std::function<bool(const RecordedRequest &)> &keep) const;

    const Clock clock_;
    const std::size_t capacity_;
    std::atomic<int> wireBaud_{0};
    mutable std::mutex mu_;  // guards modules_, ring_, next_ and total_
    mutable std::condition_variable requestArrived_;
    std::vector<ModulePtr> modules_;
    // Slots are reused once the ring is full, so recording allocates nothing
    // for requests whose data fits the slot's earlier one.
    std::vector<RecordedRequest> ring_;
    std::size_t next_ = 0;   // slot the next request goes to
    std::size_t total_ = 0;  // requests since the last clear
};

// Turns reply frames into emissions by a module's fault switches; the
// one-shot noise and damage go with the first frame.
std::vector<Emission> ShapeReplies(const std::vector<Bytes> &frames, const Faults &faults);

// One direction-pair of a link: request bytes in, reply bytes out at their
// time. Not thread-safe; the link that owns it serialises its use.
class SimStream {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit SimStream(SimBus &bus);
    void Receive(const uint8_t *bytes, std::size_t count, TimePoint now);
    // The bytes due by now, in order.
    Bytes TakeDue(TimePoint now);
    std::optional<TimePoint> NextDue() const;

private:
    SimBus &bus_;
    FrameParser parser_;
    std::multimap<TimePoint, Bytes> pending_;  // equal times keep their order
    TimePoint lineFreeAt_{};                    // when the last reply has crossed the wire
};

}  // namespace sim
