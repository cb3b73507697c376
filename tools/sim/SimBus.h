#pragma once
// A set of simulated modules sharing one link (addresses 0..16). The bus takes
// request frames, lets the addressed module answer, shapes the answer by the
// module's fault switches, and records every valid request it saw so tests can
// check what the program sent.
#include "tools/sim/SimClock.h"
#include "tools/sim/SimFrame.h"
#include "tools/sim/SimModule.h"

#include <chrono>
#include <condition_variable>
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
};

class SimBus {
public:
    explicit SimBus(Clock clock = RealClock());

    // A module at the address (it shares the bus clock); an existing module at
    // that address stays, and both then answer, as on a real wire.
    ModulePtr AddModule(uint8_t address);
    // The first module now at the address, or none.
    ModulePtr Module(uint8_t address) const;
    std::vector<ModulePtr> Modules() const;
    void RemoveModule(uint8_t address);

    // Records the request and returns what goes back on the link.
    std::vector<Emission> Dispatch(const Frame &request);

    // The request record (thread-safe).
    std::vector<RecordedRequest> Requests() const;
    std::vector<RecordedRequest> RequestsTo(uint8_t address) const;
    std::size_t RequestCount() const;
    void ClearRequests();
    // Blocks until at least count requests are recorded (counting from the
    // last clear) or the time is up; true when they are.
    bool WaitForRequests(std::size_t count, int timeoutMs) const;

    const Clock &GetClock() const { return clock_; }

private:
    const Clock clock_;
    mutable std::mutex mu_;  // guards modules_ and requests_
    mutable std::condition_variable requestArrived_;
    std::vector<ModulePtr> modules_;
    std::vector<RecordedRequest> requests_;
};

// Turns reply frames into emissions by a module's fault switches.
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
};

}  // namespace sim
