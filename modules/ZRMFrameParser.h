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
// waits so for its answer. For replies, the connector bounds that: an
// unfinished frame is kept only while the reply time-out of the request it
// may answer runs (Resync before each send, Expire when a time-out ends),
// then dropped and the stream read again from the byte after its start.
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

    // Called before a new request goes out. An unfinished frame at the head
    // that keepHead(head) says may still be completed by bytes on their way
    // (a reply whose time-out still runs) is kept, and nothing inside it is
    // taken for a frame. Any other is dropped and the stream read again from
    // the byte after its start: complete valid frames held behind it are
    // handed over, and the walk goes on to the next head worth keeping.
    template <class KeepHead, class OnFrame>
    void Resync(KeepHead &&keepHead, OnFrame &&onFrame)
    {
        // Dropping bytes never completes a frame: once a look finds none
        // ahead, none is looked for again.
        bool frameAhead = true;
        while (held_ >= 4 && !keepHead(static_cast<const uint8_t *>(buf_.data()))) {
            const int at = frameAhead ? CompleteFrameAfterHead() : 0;
            if (at == 0)
                frameAhead = false;
            Drop(at > 0 ? at : 1);
            int length;
            while ((length = Examine()) > 0) {
                onFrame(static_cast<const uint8_t *>(buf_.data()), length);
                Drop(length);
            }
        }
    }

    // The reply time-out of the last request ran out: nothing held can still
    // be completed by a reply on its way. Complete frames held behind a
    // broken head are handed over, everything else is dropped, so one
    // damaged byte costs at most the one reply it was in.
    template <class OnFrame>
    void Expire(OnFrame &&onFrame)
    {
        Resync([](const uint8_t *) { return false; }, onFrame);
        held_ = 0;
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
