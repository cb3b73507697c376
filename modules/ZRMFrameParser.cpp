/*
 * Finds frames in a received byte stream. Put appends bytes to a buffer, and Examine checks the
 * head, dropping one byte at a time until the length byte and header fit and the last byte equals
 * the CRC-8 of the rest; it returns the frame's length, or 0 when more bytes are needed.
 * IsValidFrameAt applies the same checks at any offset.
 */
#include "modules/ZRMFrameParser.h"

#include <cstring>

using namespace proto;

void TFrameParser::Put(uint8_t b)
{
    // The head is re-examined after every byte, so at most one frame's worth
    // is ever held; the wrap only guards the buffer.
    if (held_ >= kBufferSize)
        held_ = 0;
    buf_[static_cast<std::size_t>(held_++)] = b;
}

void TFrameParser::Drop(int n)
{
    if (n >= held_) {
        held_ = 0;
        return;
    }
    std::memmove(buf_.data(), buf_.data() + n, static_cast<std::size_t>(held_ - n));
    held_ -= n;
}

int TFrameParser::Examine()
{
    for (;;) {
        if (held_ < 4)
            return 0;
        const int n = buf_[kOffLen];
        if (!HeadFits(buf_.data())) {
            Drop(1);
            continue;
        }
        const int length = FrameSize(n);
        if (held_ < length)
            return 0;
        // A CRC failure is counted and drops only one byte, so a frame starting inside the bad one
        // can still be found.
        if (Crc8(buf_.data(), static_cast<std::size_t>(length - 1)) != buf_[static_cast<std::size_t>(length - 1)]) {
            ++crcErrors_;
            Drop(1);
            continue;
        }
        return length;
    }
}

bool TFrameParser::HeadFits(const uint8_t *p) const
{
    if (p[kOffLen] > kMaxReplyN)
        return false;
    // A request is checked only for its length byte; a reply must also carry the reply start byte
    // and destination 0.
    return kind_ == TFrameKind::Request || (p[kOffStart] == kReplyStart && p[kOffDst] == 0);
}

bool TFrameParser::IsValidFrameAt(const uint8_t *p, int available, int &length) const
{
    if (available < 4 || !HeadFits(p))
        return false;
    length = FrameSize(p[kOffLen]);
    return length <= available && Crc8(p, static_cast<std::size_t>(length - 1)) == p[length - 1];
}

int TFrameParser::CompleteFrameAfterHead() const
{
    int length = 0;
    // The search starts at 1 to skip the head, so 0 can mean that no frame was found.
    for (int at = 1; at + 4 <= held_; ++at)
        if (IsValidFrameAt(buf_.data() + at, held_ - at, length))
            return at;
    return 0;
}
