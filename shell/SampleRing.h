#pragma once
// The plot history of one module: four rings filled together (current,
// voltage, stage number, time), a sample every panel refresh while the plots
// run. Position() is the ring index of the newest sample; older samples lie
// at lower indices, wrapping at Capacity(). Only what was written since the
// last Clear() is ever read back: untouched entries are not samples.
//
// Main thread only. Memory comes from anonymous mappings, so pages never
// written cost nothing.
#include <cstddef>
#include <cstdint>
#include <memory>

struct TSample {
    double I = 0;        // A
    double U = 0;        // V
    uint8_t Stage = 0;   // stage number at the sample, 0 none
    int64_t Time = 0;    // ms since the epoch (UTC)
};

class TSampleRing {
public:
    static constexpr int kDefaultCapacity = 1000000;

    explicit TSampleRing(int capacity = kDefaultCapacity);
    TSampleRing(const TSampleRing &) = delete;
    TSampleRing &operator=(const TSampleRing &) = delete;

    int Capacity() const { return capacity_; }
    void Push(const TSample &s);
    // Samples pushed since the last Clear (may exceed Capacity).
    uint64_t Written() const { return written_; }
    // Samples that can be read back: min(Written, Capacity).
    int Count() const;
    // Ring index of the newest sample; 0 while empty.
    int Position() const { return position_; }
    // Ring index of the sample `back` steps before the newest (0 = newest),
    // wrapped into 0 .. Capacity-1; -1 when that sample was never written.
    int IndexBack(int64_t back) const;
    // The sample `back` steps before the newest; none (all zero) when
    // IndexBack gives -1.
    TSample Back(int64_t back) const;
    // Zeroes every entry (pages go back to the kernel) and starts empty.
    void Clear();
    // How many of the newest samples hold exactly the newest current (or
    // voltage), at most Count(): a painter draws a flat stretch without
    // reading it. A value that is not a number is a stretch of one.
    int SameI() const { return sameI_; }
    int SameU() const { return sameU_; }

    // The rings themselves, for painters that walk indices (read only).
    const double *I() const { return i_.get(); }
    const double *U() const { return u_.get(); }
    const uint8_t *Stages() const { return stages_.get(); }
    const int64_t *Times() const { return times_.get(); }

private:
    struct Unmap {
        std::size_t Bytes = 0;
        void operator()(void *p) const;
    };
    template <class T>
    using Ring = std::unique_ptr<T[], Unmap>;
    template <class T>
    Ring<T> NewRing() const;

    int capacity_;
    int position_ = 0;
    uint64_t written_ = 0;
    int sameI_ = 0;
    int sameU_ = 0;
    Ring<double> i_;
    Ring<double> u_;
    Ring<uint8_t> stages_;
    Ring<int64_t> times_;
};
