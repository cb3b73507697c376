#pragma once
// Finds reply frames in the byte stream of one link: 5A 00 src N seq cmd
// data... CRC, N + 5 bytes in all (or, for the TCP server, request frames,
// whose first two bytes are not examined). Fed by whichever thread reads the link; not
// locked by itself (the connector guards it).
//
// A byte that cannot start a frame (wrong start byte, a second byte that is
// not 0, a length byte of 250 or more), or the first byte of a complete frame
// whose CRC is wrong, is dropped and the bytes held behind it are examined
// again at once. After a valid frame the bytes that follow it are kept and
// examined. A frame is taken only from the head of what is held, so what
// comes out depends on the bytes alone, never on how they were split into
// reads: nothing is ever taken from inside an unfinished frame.
//
// So junk that looks like the start of a longer frame holds a complete frame
// behind it until that length has arrived and failed its CRC. A request
// waits so for its answer. For replies, Resync, called before
// each new request goes out, hands over a reply held so, so it never ends the
// wait of the next request; a head that may be the start of a late reply
// still on its way is kept instead, so nothing is taken from inside it.
#include "modules/Protocol.h"

#include <array>
#include <cstddef>
#include <cstdint>

// Which frames a parser looks for: replies (start byte 5A, destination 0)
// or requests, whose first two bytes are not examined.
enum class TFrameKind { Reply, Request };

class TFrameParser {
public:
    static constexpr int kBufferSize = 2048;

    explicit TFrameParser(TFrameKind kind = TFrameKind::Reply) : kind_(kind) {}

    // Feeds bytes; calls onFrame(const uint8_t *frame, int length) for each
    // valid frame, CRC included, in arrival order. The frame bytes are valid
    // only during the call.
    template <class OnFrame>
    void Feed(const uint8_t *bytes, std::size_t count, OnFrame &&onFrame)
    {
        for (std::size_t i = 0; i < count; ++i) {
            Put(bytes[i]);
            int length;
            while ((length = Examine()) > 0) {
                onFrame(static_cast<const uint8_t *>(buf_.data()), length);
                Drop(length);
            }
        }
    }

    // Hands over the complete valid frames held behind an unfinished one,
    // dropping the bytes ahead of them; the unfinished tail is kept. Nothing
    // is done while keepHead(head) says the unfinished frame at the head (4
    // bytes or more) may still be completed by bytes on their way.
    template <class KeepHead, class OnFrame>
    void Resync(KeepHead &&keepHead, OnFrame &&onFrame)
    {
        int at;
        while (held_ >= 4 && !keepHead(static_cast<const uint8_t *>(buf_.data())) &&
               (at = CompleteFrameAfterHead()) > 0) {
            Drop(at);
            int length;
            while ((length = Examine()) > 0) {
                onFrame(static_cast<const uint8_t *>(buf_.data()), length);
                Drop(length);
            }
        }
    }

    int CrcErrors() const { return crcErrors_; }
    void ResetCrcErrors() { crcErrors_ = 0; }
    int Held() const { return held_; }  // bytes of a frame not yet complete
    void Reset() { held_ = 0; }

private:
    void Put(uint8_t b);
    // Sheds what cannot start a frame; returns the length of a complete valid
    // frame at the head, or 0 when more bytes are needed.
    int Examine();
    void Drop(int n);
    // Offset of the first complete valid frame after the head, 0 when none.
    int CompleteFrameAfterHead() const;
    bool IsValidFrameAt(const uint8_t *p, int available, int &length) const;
    bool HeadFits(const uint8_t *p) const;

    TFrameKind kind_;
    std::array<uint8_t, kBufferSize> buf_{};
    int held_ = 0;
    int crcErrors_ = 0;
};
