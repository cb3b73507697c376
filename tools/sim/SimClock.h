#pragma once
// The device's sense of time, in milliseconds. Real devices run on their own
// clock; tests hand in a manual one and step it.
#include <atomic>
#include <cstdint>
#include <functional>

namespace sim {

using Clock = std::function<int64_t()>;

// Milliseconds on the monotonic clock.
Clock RealClock();

// A clock that moves only when told; safe to read from any thread.
class ManualClock {
public:
    explicit ManualClock(int64_t startMs = 0) : now_(startMs) {}
    int64_t Now() const { return now_.load(); }
    void Advance(int64_t ms) { now_.fetch_add(ms); }
    // The clock as a function; the ManualClock must outlive its users.
    Clock AsClock() const
    {
        return [this] { return Now(); };
    }

private:
    std::atomic<int64_t> now_;
};

}  // namespace sim
