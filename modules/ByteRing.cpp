/*
 * Keeps a fixed block of bytes as a ring tracked by start_ and used_, so stored bytes never move.
 * WriteSpan/Commit and ReadSpan/Consume hand out one contiguous stretch at a time for direct I/O.
 * Put and Get loop over those pairs, and the held region wraps at most once.
 */
#include "modules/ByteRing.h"

#include <algorithm>
#include <cstring>

void TByteRing::Reset(uint32_t size)
{
    data_.reset(size ? new uint8_t[size] : nullptr);
    size_ = size;
    start_ = used_ = 0;
}

void TByteRing::Release()
{
    Reset(0);
}

uint8_t *TByteRing::WriteSpan(uint32_t &length)
{
    if (used_ >= size_) {
        length = 0;
        return nullptr;
    }
    const uint32_t w = start_ + used_;
    if (w < size_) {
        length = size_ - w;  // up to the ring's end
        return data_.get() + w;
    }
    // Example: size 8, start 5, used 6 gives w 11, so writing resumes at 3 with room 5 - 3 = 2,
    // the gap before the oldest byte.
    length = start_ - (w - size_);  // wrapped: up to the oldest byte
    return data_.get() + (w - size_);
}

void TByteRing::Commit(uint32_t n)
{
    used_ += std::min(n, Free());
}

const uint8_t *TByteRing::ReadSpan(uint32_t &length) const
{
    if (used_ == 0) {
        length = 0;
        return nullptr;
    }
    length = std::min(used_, size_ - start_);
    return data_.get() + start_;
}

void TByteRing::Consume(uint32_t n)
{
    n = std::min(n, used_);
    used_ -= n;
    // With no storage, start stays 0 and the modulo by zero is never reached.
    start_ = size_ ? (start_ + n) % size_ : 0;
}

uint32_t TByteRing::Put(const uint8_t *bytes, uint32_t n)
{
    uint32_t done = 0;
    while (done < n) {  // at most two stretches
        uint32_t room;
        uint8_t *at = WriteSpan(room);
        if (room == 0)
            break;
        const uint32_t k = std::min(room, n - done);
        std::memcpy(at, bytes + done, k);
        Commit(k);
        done += k;
    }
    return done;
}

uint32_t TByteRing::Get(uint8_t *bytes, uint32_t n)
{
    uint32_t done = 0;
    while (done < n) {
        uint32_t held;
        const uint8_t *at = ReadSpan(held);
        if (held == 0)
            break;
        const uint32_t k = std::min(held, n - done);
        std::memcpy(bytes + done, at, k);
        Consume(k);
        done += k;
    }
    return done;
}

