#pragma once
// Waiting on the main thread while its event loop keeps running: timers,
// socket notifiers and mailbox hand-overs from worker threads are served
// during the wait. Meant for the main thread; on any other thread it only
// sleeps until the predicate holds.
#include <cstdint>
#include <functional>

// Runs the event loop until `done` returns true or `timeoutMs` have passed on
// the monotonic clock; returns whether `done` became true. `done` is tested
// before each turn, so a predicate that is already true returns at once
// without serving events. Between events the thread blocks; a predicate that
// changes without an event (an atomic set by a worker) is seen within
// kPumpSliceMs.
bool PumpUntil(const std::function<bool()> &done, int64_t timeoutMs);

// Returns after n ms with the event loop running.
void WaitMs(uint64_t n);

// Serves the events already pending, once, without blocking.
void PumpPending();

// How many PumpUntil or PumpPending calls are under way on the main thread:
// above 0, whatever runs now runs inside somebody's wait.
int PumpDepth();

inline constexpr int kPumpSliceMs = 2;
