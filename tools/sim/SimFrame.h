#pragma once
// Frames of the module protocol as the simulated device sees them: building
// request and reply frames, and a parser that finds frames in a byte stream.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

struct Frame {
    uint8_t dst = 0;
    uint8_t src = 0;
    uint8_t seq = 0;
    uint8_t cmd = 0;
    Bytes data;  // the bytes between the command and the CRC
    Bytes raw;   // the whole frame, CRC included
};

// A complete frame with its CRC; data may hold at most 247 bytes.
Bytes BuildFrame(uint8_t start, uint8_t dst, uint8_t src, uint8_t seq, uint8_t cmd,
                 const Bytes &data);
Bytes BuildRequest(uint8_t address, uint8_t seq, uint8_t cmd, const Bytes &data = {});
Bytes BuildReply(uint8_t src, uint8_t seq, uint8_t cmd, const Bytes &data);

void PutWord(Bytes &out, uint16_t word);  // little-endian
uint16_t GetWord(const uint8_t *p);

// Finds frames with one start byte (0xA5 requests, 0x5A replies) in a byte
// stream fed in any chunking. A byte that cannot begin a valid frame (wrong
// start, length byte below 2 or above 249, bad CRC) is dropped and the rest is
// examined again at once; the bytes after a valid frame are kept. A frame cut
// off by a complete frame behind it is dropped.
class FrameParser {
public:
    explicit FrameParser(uint8_t start);
    // Appends the frames found to out.
    void Push(const uint8_t *bytes, std::size_t count, std::vector<Frame> &out);
    std::vector<Frame> Push(const Bytes &bytes);
    std::size_t DroppedBytes() const { return dropped_; }
    std::size_t Pending() const { return buf_.size() - head_; }

private:
    // Offset of the first complete valid frame after the held frame's start, 0 if none.
    std::size_t CompleteFrameAfter(const uint8_t *f, std::size_t held) const;

    uint8_t start_;
    Bytes buf_;
    std::size_t head_ = 0;
    std::size_t dropped_ = 0;
};

}  // namespace sim
