// The plot history ring: newest-first reads, the wrap, and entries never
// written (before the first wrap or after a clear) never read as samples.
#include "shell/SampleRing.h"

#include <gtest/gtest.h>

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
