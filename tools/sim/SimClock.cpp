/*
 * Supplies the real clock: a function returning steady_clock milliseconds since its epoch.
 */
#include "tools/sim/SimClock.h"

#include <chrono>

namespace sim {

Clock RealClock()
{
    return [] {
        using namespace std::chrono;
        return static_cast<int64_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    };
}

}  // namespace sim
