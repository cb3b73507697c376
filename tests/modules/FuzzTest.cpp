// Seeded random streams through the frame parser and DecodeReply: a million
// blocks of valid, corrupted, truncated and junk bytes in random cuts. Every
// frame handed over must be well formed, a clean stream must come out frame
// for frame, and decoding any frame must stay inside the module's arrays.
#include "modules/ModuleTestKit.h"
#include "modules/ZRMFrameParser.h"

#include <gtest/gtest.h>

#include <random>

using namespace proto;

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr int kBlocks = 100000;  // one thread only: the race detector adds nothing here
#else
constexpr int kBlocks = 1000000;
#endif

class Streams {
public:
    explicit Streams(uint32_t seed) : rng_(seed) {}

    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    uint8_t Byte() { return static_cast<uint8_t>(Int(0, 255)); }

    Bytes Frame()
    {
        static const uint8_t kCommands[] = {cmdStatus, cmdUserConfig, cmdSysConfig, cmdVersion,
                                            cmdMemory, cmdAck, cmdCellData, 0, 99};
        const int n = Int(0, 3) == 0 ? Int(0, kMaxReplyN) : Int(2, 40);
        Bytes f = {kReplyStart, 0, static_cast<uint8_t>(Int(0, 3) == 0 ? Byte() : Int(0, 16)),
                   static_cast<uint8_t>(n)};
        if (n >= 1)
            f.push_back(Byte());
        if (n >= 2)
            f.push_back(kCommands[Int(0, 8)]);
        while (static_cast<int>(f.size()) < n + 4)
            f.push_back(Byte());
        f.push_back(Crc8(f.data(), f.size()));
        return f;
    }

    // Junk that can never start a frame.
    Bytes QuietJunk()
    {
        Bytes j(static_cast<std::size_t>(Int(0, 6)));
        for (uint8_t &b : j)
            do
                b = Byte();
            while (b == kReplyStart);
        return j;
    }

    Bytes Chaos()
    {
        switch (Int(0, 4)) {
        case 0: {
            Bytes f = Frame();
            f[static_cast<std::size_t>(Int(0, static_cast<int>(f.size()) - 1))] ^= static_cast<uint8_t>(Int(1, 255));
            return f;
        }
        case 1: {
            Bytes f = Frame();
            f.resize(static_cast<std::size_t>(Int(1, static_cast<int>(f.size()) - 1)));
            return f;
        }
        case 2: {
            Bytes j(static_cast<std::size_t>(Int(1, 8)));
            for (uint8_t &b : j)
                b = Int(0, 2) == 0 ? kReplyStart : Byte();
            return j;
        }
        default:
            return Frame();
        }
    }

    std::mt19937 &Rng() { return rng_; }

private:
    std::mt19937 rng_;
};

bool WellFormed(const uint8_t *f, int n)
{
    return n >= 5 && f[0] == kReplyStart && f[1] == 0 && f[3] <= kMaxReplyN && n == FrameSize(f[3]) &&
           Crc8(f, static_cast<std::size_t>(n - 1)) == f[n - 1];
}

}  // namespace

TEST(Fuzz, ParserAndDecodeOverAMillionRandomBlocks)
{
    Streams gen(20240611);
    TFrameParser parser;
    FakeLink link;
    TZRMModule module;
    module.Connector = &link;

    int blocks = 0;
    long frames = 0;
    while (blocks < kBlocks) {
        // A clean stretch (frames between junk that cannot start one) must
        // come out frame for frame; then a stretch of anything.
        std::vector<Bytes> expected;
        Bytes stream;
        for (int i = gen.Int(1, 8); i > 0; --i) {
            const Bytes junk = gen.QuietJunk();
            stream.insert(stream.end(), junk.begin(), junk.end());
            expected.push_back(gen.Frame());
            stream.insert(stream.end(), expected.back().begin(), expected.back().end());
        }
        const std::size_t clean = stream.size();
        for (int i = gen.Int(0, 6); i > 0; --i) {
            const Bytes part = gen.Chaos();
            stream.insert(stream.end(), part.begin(), part.end());
        }

        std::vector<Bytes> seen;
        std::size_t fed = 0;
        bool cleanChecked = false;
        while (fed < stream.size()) {
            std::size_t cut = std::min(stream.size() - fed, static_cast<std::size_t>(gen.Int(1, 24)));
            if (!cleanChecked && fed < clean && fed + cut > clean)
                cut = clean - fed;  // stop at the end of the clean stretch once
            parser.Feed(stream.data() + fed, cut, [&](const uint8_t *f, int n) {
                ASSERT_TRUE(WellFormed(f, n));
                seen.emplace_back(f, f + n);
                module.DecodeReply(T_Bytes(f, n - 1));
            });
            fed += cut;
            ++blocks;
            if (!cleanChecked && fed == clean) {
                cleanChecked = true;
                ASSERT_EQ(seen, expected) << "block " << blocks;
                ASSERT_EQ(parser.Held(), 0);
            }
        }
        frames += static_cast<long>(seen.size());
        ASSERT_LT(parser.Held(), kMaxFrameSize);
        // Whatever the chaos left behind, a resync hands over only frames.
        parser.Resync([](const uint8_t *) { return false; }, [&](const uint8_t *f, int n) { ASSERT_TRUE(WellFormed(f, n)); });
        parser.Reset();
        link.Moves.clear();

        ASSERT_LE(module.CellCount, 255);
        module.AllCellsReceived();
        ASSERT_FALSE(module.CellReceived(TZRMModule::kCells));
    }
    EXPECT_GT(frames, kBlocks / 20);
    EXPECT_GT(parser.CrcErrors(), 0);
}
