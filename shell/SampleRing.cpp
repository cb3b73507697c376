/*
 * Stores samples in four parallel anonymous mappings that share one index, so a single index gives
 * the current, voltage, stage and time of a sample. Push moves position_ forward after the first
 * write and wraps it at capacity_. IndexBack and Back walk backwards from it, and Clear swaps in
 * fresh mappings.
 */
#include "shell/SampleRing.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

void TSampleRing::Unmap::operator()(void *p) const
{
    if (p)
        munmap(p, Bytes);
}

template <class T>
TSampleRing::Ring<T> TSampleRing::NewRing() const
{
    const std::size_t bytes = sizeof(T) * static_cast<std::size_t>(capacity_);
    // With anonymous pages and MAP_NORESERVE, nothing is committed until it is written, and
    // unwritten entries read as zero.
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    return Ring<T>(static_cast<T *>(p), Unmap{bytes});
}

// capacity_ is declared before the rings, so it is set before NewRing reads it; a capacity below 1
// becomes 1.
TSampleRing::TSampleRing(int capacity)
    : capacity_(std::max(1, capacity)),
      i_(NewRing<double>()),
      u_(NewRing<double>()),
      stages_(NewRing<uint8_t>()),
      times_(NewRing<int64_t>())
{
}

void TSampleRing::Push(const TSample &s)
{
    // The stretch grows while the value repeats, up to what the ring holds.
    const auto same = [this](int run, double last, double v) {
        // The run is measured against the newest entry before position_ moves; NaN never equals
        // itself, so it resets the run to 1.
        return written_ > 0 && v == last ? std::min(run + 1, capacity_) : 1;
    };
    sameI_ = same(sameI_, i_[position_], s.I);
    sameU_ = same(sameU_, u_[position_], s.U);
    if (written_ > 0)
        position_ = position_ + 1 >= capacity_ ? 0 : position_ + 1;
    i_[position_] = s.I;
    u_[position_] = s.U;
    stages_[position_] = s.Stage;
    times_[position_] = s.Time;
    ++written_;
}

int TSampleRing::Count() const
{
    return static_cast<int>(std::min<uint64_t>(written_, static_cast<uint64_t>(capacity_)));
}

int TSampleRing::IndexBack(int64_t back) const
{
    if (back < 0 || back >= Count())
        return -1;
    int64_t idx = position_ - back;
    if (idx < 0)
        idx += capacity_;
    return static_cast<int>(idx);
}

TSample TSampleRing::Back(int64_t back) const
{
    const int idx = IndexBack(back);
    if (idx < 0)
        return {};
    return TSample{i_[idx], u_[idx], stages_[idx], times_[idx]};
}

void TSampleRing::Clear()
{
    // Fresh mappings: the old pages go back to the kernel at once.
    i_ = NewRing<double>();
    u_ = NewRing<double>();
    stages_ = NewRing<uint8_t>();
    times_ = NewRing<int64_t>();
    position_ = 0;
    written_ = 0;
    sameI_ = 0;
    sameU_ = 0;
}
