// The plot history ring: newest-first reads, the wrap, and entries never
// written (before the first wrap or after a clear) never read as samples.
#include "shell/SampleRing.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TSample S(int n)
{
    return TSample{n * 1.0, n * 10.0, static_cast<uint8_t>(n), 1000 + n};
}

}  // namespace

TEST(SampleRing, ReadsBackNewestFirstAcrossTheWrapAndNothingUnwritten)
{
    TSampleRing ring(5);
    EXPECT_EQ(ring.Count(), 0);
    EXPECT_EQ(ring.IndexBack(0), -1) << "an empty ring has no newest sample";
    EXPECT_EQ(ring.Back(0).Time, 0);

    struct Row {
        int pushed;    // samples 1..pushed
        int position;  // ring index of the newest
        int count;
        int oldest;    // the sample Back(count - 1) holds
    } rows[] = {
        {1, 0, 1, 1},
        {3, 2, 3, 1},
        {5, 4, 5, 1},
        {6, 0, 5, 2},   // the first wrap overwrites the oldest
        {12, 1, 5, 8},  // twice round
    };
    int pushed = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.pushed);
        while (pushed < r.pushed)
            ring.Push(S(++pushed));
        EXPECT_EQ(ring.Written(), uint64_t(r.pushed));
        EXPECT_EQ(ring.Position(), r.position);
        EXPECT_EQ(ring.Count(), r.count);
        EXPECT_EQ(ring.Back(0).Time, 1000 + r.pushed);
        EXPECT_EQ(ring.Back(r.count - 1).Stage, r.oldest);
        EXPECT_EQ(ring.IndexBack(r.count), -1) << "past the oldest written sample";
        EXPECT_EQ(ring.IndexBack(-1), -1);
        // Every index the reader is given holds the sample Back gives.
        for (int back = 0; back < r.count; ++back) {
            const int idx = ring.IndexBack(back);
            ASSERT_GE(idx, 0);
            EXPECT_EQ(ring.Times()[idx], ring.Back(back).Time);
            EXPECT_EQ(ring.U()[idx], ring.Back(back).U);
        }
    }

    ring.Clear();
    EXPECT_EQ(ring.Count(), 0);
    EXPECT_EQ(ring.IndexBack(0), -1);
    EXPECT_EQ(ring.I()[3], 0.0) << "cleared entries are zero";
    ring.Push(S(42));
    EXPECT_EQ(ring.Position(), 0);
    EXPECT_EQ(ring.Back(0).Stage, 42);
    EXPECT_EQ(ring.IndexBack(1), -1);
}

// The newest flat stretch: it grows while a value repeats, never beyond what
// the ring holds, starts again at a new value, and a value that is not a
// number repeats nothing.
TEST(SampleRing, CountsTheNewestFlatStretchOfEachValue)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TSampleRing ring(4);
    EXPECT_EQ(ring.SameI(), 0);
    const struct {
        double i, u;
        int sameI, sameU;
    } pushes[] = {
        {1, 5, 1, 1}, {1, 5, 2, 2}, {1, 6, 3, 1}, {1, 6, 4, 2},
        {1, 6, 4, 3},  // the ring holds four
        {2, 6, 1, 4}, {nan, 6, 1, 4}, {nan, 6, 1, 4},
    };
    for (const auto &p : pushes) {
        ring.Push(TSample{p.i, p.u, 0, 0});
        EXPECT_EQ(ring.SameI(), p.sameI);
        EXPECT_EQ(ring.SameU(), p.sameU);
    }
    ring.Clear();
    EXPECT_EQ(ring.SameU(), 0);
    ring.Push(TSample{0, 0, 0, 0});
    EXPECT_EQ(ring.SameI(), 1) << "the zeroes of a cleared ring are no samples";
}
