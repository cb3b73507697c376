#pragma once
// The program clock: milliseconds since start on the monotonic clock. 64-bit,
// so a months-long run never wraps and clock changes never move deadlines.
#include <cstdint>

uint64_t MsSinceStart();
