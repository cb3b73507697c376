#include "modules/ModuleTestKit.h"
#include "modules/ZRMFrameParser.h"

#include <gtest/gtest.h>

#include <string>

using namespace proto;

namespace {

// A reply frame with its CRC.
Bytes Frame(uint8_t src, uint8_t cmd, const Bytes &data)
{
    Bytes f = {kReplyStart, 0, src, static_cast<uint8_t>(2 + data.size()), 0x11, cmd};
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(Crc8(f.data(), f.size()));
    return f;
}

Bytes Corrupt(Bytes f, std::size_t at)
{
    f[at] ^= 0x40;
    return f;
}

struct Seen {
    Bytes frame;
    std::size_t atByte;  // stream position just after the byte that completed it
};

// Feeds the stream in blocks cut at the given positions and records when each
// frame was handed over.
std::vector<Seen> FeedCut(TFrameParser &p, const Bytes &stream, const std::vector<std::size_t> &cuts)
{
    std::vector<Seen> seen;
    std::size_t from = 0;
    auto feed = [&](std::size_t to) {
        p.Feed(stream.data() + from, to - from, [&](const uint8_t *f, int n) {
            seen.push_back({Bytes(f, f + n), to});
        });
        from = to;
    };
    for (std::size_t c : cuts)
        feed(c);
    feed(stream.size());
    return seen;
}

struct Case {
    const char *name;
    std::vector<Bytes> pieces;       // concatenated into the stream
    std::vector<int> frames;         // indices of the pieces that must come out, in order
    int crcErrors;
};

const Bytes kStatus = Frame(2, cmdStatus, Concat({{1, 0}, Words({1100, 1260, 7}), Bytes(10, 0)}));
const Bytes kAck = Frame(9, cmdAck, Words({0x1234}));
const Bytes kVersion = Frame(3, cmdVersion, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
const Bytes kEmpty = Frame(4, cmdCellData, {});

const Case kCases[] = {
    {"one frame", {kStatus}, {0}, 0},
    {"three stray bytes before", {{0x00, 0xFF, 0x5A}, kAck}, {1}, 0},
    {"start bytes as junk", {{0x5A, 0x5A, 0x5A}, kAck}, {1}, 0},
    {"two frames in one block", {kStatus, kAck}, {0, 1}, 0},
    {"corrupted then two good", {Corrupt(kStatus, 8), kAck, kVersion}, {1, 2}, 1},
    {"corrupted CRC byte", {Corrupt(kAck, kAck.size() - 1), kVersion}, {1}, 1},
    {"length byte 250 or more", {{0x5A, 0x00, 0x02, 250}, kEmpty}, {1}, 0},
    {"second byte not zero", {{0x5A, 0x01, 0x02, 0x02}, kAck}, {1}, 0},
    {"request echo is ignored", {{0xA5, 0x02, 0x00, 0x02, 0x00, 0x01, 0x00}, kAck}, {1}, 0},
    {"frame without data", {kEmpty, kEmpty}, {0, 1}, 0},
};

}  // namespace

TEST(FrameParser, EveryFrameComesOutAtItsLastByteWhateverTheCuts)
{
    for (const Case &c : kCases) {
        Bytes stream;
        std::vector<std::size_t> ends;  // position after each piece
        for (const Bytes &piece : c.pieces) {
            stream.insert(stream.end(), piece.begin(), piece.end());
            ends.push_back(stream.size());
        }
        // One block, then byte by byte, then every single cut.
        std::vector<std::vector<std::size_t>> cutSets = {{}};
        std::vector<std::size_t> everyByte;
        for (std::size_t i = 1; i < stream.size(); ++i) {
            everyByte.push_back(i);
            cutSets.push_back({i});
        }
        cutSets.push_back(everyByte);

        for (const auto &cuts : cutSets) {
            TFrameParser p;
            const std::vector<Seen> seen = FeedCut(p, stream, cuts);
            const std::string where = std::string(c.name) + ", cuts " + std::to_string(cuts.size()) +
                                      (cuts.size() == 1 ? " at " + std::to_string(cuts[0]) : "");
            ASSERT_EQ(seen.size(), c.frames.size()) << where;
            for (std::size_t k = 0; k < seen.size(); ++k) {
                const int piece = c.frames[k];
                EXPECT_EQ(seen[k].frame, c.pieces[static_cast<std::size_t>(piece)]) << where;
                // Handed over in the block that carried its last byte: never later.
                const std::size_t end = ends[static_cast<std::size_t>(piece)];
                std::size_t blockEnd = stream.size();
                for (std::size_t cut : cuts)
                    if (cut >= end) {
                        blockEnd = cut;
                        break;
                    }
                EXPECT_EQ(seen[k].atByte, blockEnd) << where << ", frame " << k;
            }
            EXPECT_EQ(p.CrcErrors(), c.crcErrors) << where;
            EXPECT_EQ(p.Held(), 0) << where;
        }
    }
}

TEST(FrameParser, KeepsAnUnfinishedFrameAcrossBlocks)
{
    TFrameParser p;
    int frames = 0;
    auto count = [&](const uint8_t *, int) { ++frames; };
    const Bytes f = kVersion;
    p.Feed(f.data(), 5, count);
    EXPECT_EQ(p.Held(), 5);
    p.Feed(f.data() + 5, f.size() - 5, count);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(p.Held(), 0);
}

TEST(FrameParser, LongJunkNeverOverrunsTheBuffer)
{
    // Long runs of bytes that look like frame starts claiming the longest length.
    TFrameParser p;
    Bytes junk;
    for (int i = 0; i < 5000; ++i)
        for (uint8_t b : {uint8_t(0x5A), uint8_t(0x00), uint8_t(0x07), uint8_t(249)})
            junk.push_back(b);
    int frames = 0;
    p.Feed(junk.data(), junk.size(), [&](const uint8_t *, int) { ++frames; });
    EXPECT_EQ(frames, 0);
    EXPECT_LT(p.Held(), kMaxFrameSize);
    p.Reset();
    p.Feed(kAck.data(), kAck.size(), [&](const uint8_t *, int) { ++frames; });
    EXPECT_EQ(frames, 1);
}

TEST(FrameParser, ResyncHandsOverAFrameHeldBehindAFalseStartUnlessTheHeadIsKept)
{
    // 5A 00 5A 5A claims a 95-byte frame: the reply behind it is complete but
    // would wait for 90 more bytes.
    const Bytes stream = Concat({{0x5A, 0x00, 0x5A, 0x5A, 0x01}, kAck, kVersion, {0x5A, 0x00}});
    std::vector<Bytes> seen;
    auto keep = [&](const uint8_t *f, int n) { seen.emplace_back(f, f + n); };
    std::vector<int> heads;  // the source byte of each head asked about
    auto resyncHead = [&](const uint8_t *head) {
        heads.push_back(head[kOffSrc]);
        return false;
    };
    TFrameParser p;
    p.Feed(stream.data(), stream.size(), keep);
    EXPECT_TRUE(seen.empty());
    p.Resync(resyncHead, keep);
    EXPECT_EQ(seen, (std::vector<Bytes>{kAck, kVersion}));
    EXPECT_EQ(heads, std::vector<int>{0x5A});
    EXPECT_EQ(p.Held(), 2);  // the start of what may be the next frame stays

    // A head the caller keeps (a late reply still arriving) is left whole.
    seen.clear();
    TFrameParser kept;
    kept.Feed(stream.data(), stream.size(), keep);
    kept.Resync([](const uint8_t *) { return true; }, keep);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(kept.Held(), static_cast<int>(stream.size()));

    // A kept head completes as its bytes come; one not kept is dropped and
    // the stream read again from the byte after its start.
    TFrameParser q;
    q.Feed(kStatus.data(), kStatus.size() - 1, keep);
    q.Resync([](const uint8_t *) { return true; }, keep);
    EXPECT_EQ(q.Held(), static_cast<int>(kStatus.size() - 1));
    q.Feed(&kStatus.back(), 1, keep);
    EXPECT_EQ(seen.back(), kStatus);
    seen.clear();
    q.Feed(kStatus.data(), kStatus.size() - 1, keep);
    q.Resync(resyncHead, keep);
    EXPECT_LT(q.Held(), 4) << "nothing of the dropped head is left to hold the next reply";
    EXPECT_TRUE(seen.empty());
}

// When a reply's time-out runs out, a broken head cannot be its reply any
// more: what is complete behind it is handed over and the rest dropped, so
// one damaged byte or a burst of noise costs the one reply and no more.
TEST(FrameParser, ExpireHandsOverWhatIsCompleteAndDropsTheRest)
{
    Bytes longLength = kStatus;
    longLength[kOffLen] |= 0x80;  // 0x14 -> 0x94: claims 153 bytes
    const struct {
        const char *name;
        Bytes held;
        std::vector<Bytes> out;
    } rows[] = {
        {"a length byte with one bit flipped, then the next reply", Concat({longLength, kAck}), {kAck}},
        {"line noise that reads as a long head, then a reply", Concat({{0x5A, 0x00, 0x01, 0xF0}, kVersion}), {kVersion}},
        {"a reply cut short", Bytes(kStatus.begin(), kStatus.end() - 3), {}},
        {"three bytes of a start", {0x5A, 0x00, 0x02}, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Bytes> seen;
        auto take = [&](const uint8_t *f, int n) { seen.emplace_back(f, f + n); };
        TFrameParser p;
        p.Feed(row.held.data(), row.held.size(), take);
        EXPECT_TRUE(seen.empty()) << "held behind the broken head";
        p.Expire(take);
        EXPECT_EQ(seen, row.out);
        EXPECT_EQ(p.Held(), 0);
        // The next reply is taken whole at once.
        seen.clear();
        p.Feed(kAck.data(), kAck.size(), take);
        EXPECT_EQ(seen, std::vector<Bytes>{kAck});
    }
}
