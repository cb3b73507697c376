/*
 * Builds frames laid out as start, dst, src, length, seq, cmd, data and a trailing CRC8, and
 * parses a byte stream back into frames. The parser appends bytes to a buffer and consumes them
 * from head_. It skips a single byte, counted in dropped_, whenever the start byte, the length or
 * the CRC is wrong, so a real frame beginning inside discarded bytes can still be found. It
 * compacts the buffer periodically.
 */
#include "tools/sim/SimFrame.h"

#include "modules/Protocol.h"

namespace sim {

Bytes BuildFrame(uint8_t start, uint8_t dst, uint8_t src, uint8_t seq, uint8_t cmd,
                 const Bytes &data)
{
    Bytes f;
    f.reserve(data.size() + 7);
    f.push_back(start);
    f.push_back(dst);
    f.push_back(src);
    // The length byte is the data size plus 2, so an empty payload gives 2, the smallest length
    // the parser accepts.
    f.push_back(static_cast<uint8_t>(data.size() + 2));
    f.push_back(seq);
    f.push_back(cmd);
    f.insert(f.end(), data.begin(), data.end());
    // The CRC covers every preceding byte, including the start byte.
    f.push_back(Crc8(f.data(), f.size()));
    return f;
}

Bytes BuildRequest(uint8_t address, uint8_t seq, uint8_t cmd, const Bytes &data)
{
    return BuildFrame(proto::kRequestStart, address, 0, seq, cmd, data);
}

Bytes BuildReply(uint8_t src, uint8_t seq, uint8_t cmd, const Bytes &data)
{
    return BuildFrame(proto::kReplyStart, 0, src, seq, cmd, data);
}

void PutWord(Bytes &out, uint16_t word)
{
    // Little-endian: 0x1234 is written as 34 12.
    out.push_back(static_cast<uint8_t>(word & 0xFF));
    out.push_back(static_cast<uint8_t>(word >> 8));
}

uint16_t GetWord(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

FrameParser::FrameParser(uint8_t start) : start_(start) {}

std::size_t FrameParser::CompleteFrameAfter(const uint8_t *f, std::size_t held) const
{
    // Looks for a later start byte whose full frame is already held and whose CRC matches. It
    // returns 0 when there is none, which is safe because a later frame can never begin at offset
    // 0.
    for (std::size_t j = 1; j + proto::kHeaderSize < held; ++j) {
        if (f[j] != start_)
            continue;
        const int n = f[j + proto::kOffLen];
        if (n < 2 || n > proto::kMaxReplyN)
            continue;
        const std::size_t size = static_cast<std::size_t>(proto::FrameSize(n));
        if (j + size <= held && Crc8(f + j, size - 1) == f[j + size - 1])
            return j;
    }
    return 0;
}

void FrameParser::Push(const uint8_t *bytes, std::size_t count, std::vector<Frame> &out)
{
    buf_.insert(buf_.end(), bytes, bytes + count);
    for (;;) {
        const std::size_t held = buf_.size() - head_;
        if (held == 0)
            break;
        const uint8_t *f = buf_.data() + head_;
        if (f[proto::kOffStart] != start_) {
            ++head_;
            ++dropped_;
            continue;
        }
        // The length byte must have arrived before the frame size can be known.
        if (held < proto::kOffLen + 1)
            break;
        const int n = f[proto::kOffLen];
        if (n < 2 || n > proto::kMaxReplyN) {
            ++head_;
            ++dropped_;
            continue;
        }
        const std::size_t size = static_cast<std::size_t>(proto::FrameSize(n));
        if (held < size) {
            // A cut-off frame must not hold back a complete one behind it.
            const std::size_t next = CompleteFrameAfter(f, held);
            if (next == 0)
                break;
            head_ += next;
            dropped_ += next;
            continue;
        }
        // Only one byte is skipped on a bad CRC, because a valid frame may start inside the
        // rejected one.
        if (Crc8(f, size - 1) != f[size - 1]) {
            ++head_;
            ++dropped_;
            continue;
        }
        Frame frame;
        frame.dst = f[proto::kOffDst];
        frame.src = f[proto::kOffSrc];
        frame.seq = f[proto::kOffSeq];
        frame.cmd = f[proto::kOffCmd];
        frame.data.assign(f + proto::kOffData, f + size - 1);
        frame.raw.assign(f, f + size);
        out.push_back(std::move(frame));
        head_ += size;
    }
    // Compact once the consumed prefix dominates, so the buffer stays small.
    if (head_ > 0 && (head_ == buf_.size() || head_ >= 4096)) {
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

std::vector<Frame> FrameParser::Push(const Bytes &bytes)
{
    std::vector<Frame> out;
    Push(bytes.data(), bytes.size(), out);
    return out;
}

}  // namespace sim
