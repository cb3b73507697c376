#include "shell/Clock.h"

#include <chrono>

namespace {
using Clock = std::chrono::steady_clock;

Clock::time_point StartTime()
{
    static const Clock::time_point start = Clock::now();
    return start;
}

// Fix the base during static initialisation, before main runs.
[[maybe_unused]] const Clock::time_point kInitStart = StartTime();
}  // namespace

uint64_t MsSinceStart()
{
    const auto d = Clock::now() - StartTime();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}
