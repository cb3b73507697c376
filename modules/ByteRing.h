#pragma once
#include <cstdint>
#include <memory>

// A byte ring: the next byte goes at (Start + Used) mod Size. Not locked;
// its owner guards it. A ring of size 0 holds nothing.
class TByteRing {
public:
    void Reset(uint32_t size);  // new storage of size bytes, empty
    void Release();             // no storage
    void Clear() { start_ = used_ = 0; }
    bool Exists() const { return size_ > 0; }
    uint32_t Size() const { return size_; }
    uint32_t Start() const { return start_; }
    uint32_t Used() const { return used_; }
    uint32_t Free() const { return size_ - used_; }

    uint32_t Put(const uint8_t *bytes, uint32_t n);  // takes what fits
    uint32_t Get(uint8_t *bytes, uint32_t n);        // gives what it holds

    // Contiguous stretches for I/O straight into and out of the ring.
    uint8_t *WriteSpan(uint32_t &length);              // free room at the write position
    void Commit(uint32_t n);                           // n bytes were written there
    const uint8_t *ReadSpan(uint32_t &length) const;  // held bytes from Start
    void Consume(uint32_t n);                          // n bytes were taken from there

private:
    std::unique_ptr<uint8_t[]> data_;
    uint32_t size_ = 0, start_ = 0, used_ = 0;
};
