#pragma once
// What the run log keeps while AKB.db cannot take its records (a full disk,
// a read-only or damaged file, a lock held elsewhere): every record up to a
// bound; past it only each run's start and end, with one row in the run
// saying its records were lost; past a second bound nothing. A module's
// records after a start that was not kept are not kept either, so no record
// ever lands in another run. Plain logic; the writer asks it under its lock.
#include <cstddef>
#include <cstdint>
#include <map>

enum class LogKind : int32_t;

struct TBacklogLimits {
    // Every record is kept while fewer than these wait (a stage's end takes
    // about 700 bytes, so the count comes first: two hours of the busiest
    // station, 14 records a second; days of one whose stages last minutes).
    size_t Records = 100000;
    size_t Bytes = size_t(64) << 20;
    // Then runs' starts and ends only, up to these.
    size_t EndsRecords = 125000;
    size_t EndsBytes = size_t(80) << 20;
};

class TRunLogBacklog {
public:
    enum class Verdict {
        Keep,
        LossRow,  // not kept; a row saying the run lost records goes in its place
        Drop,
    };

    explicit TRunLogBacklog(const TBacklogLimits &limits = {}) : limits_(limits) {}

    // For a record about to be queued while `held` records of `heldBytes`
    // wait to be written.
    Verdict Admit(LogKind kind, uint32_t module, size_t held, size_t heldBytes);

    // Records not kept since the start.
    uint64_t Lost() const { return lost_; }
    const TBacklogLimits &Limits() const { return limits_; }

private:
    enum class Loss {
        InRun,  // the run's start was kept: its end is still kept, and its next stage
        NoRun,  // the run has no row: nothing of the module until its next kept start
    };
    Verdict Drop(uint32_t module, Loss loss);

    TBacklogLimits limits_;
    std::map<uint32_t, Loss> losing_;  // modules whose current run lost records
    uint64_t lost_ = 0;
};
