/*
 * Tests when the thread timer fires and how it calls its two handlers, with the loop kept turning
 * by WaitMs and PumpUntil. It stays idle until SetEnabled(true). With Interval 0 it fires on every
 * turn; otherwise firings come no sooner than Interval apart, and NextDue is set before each call.
 * OnTimer2 follows OnTimer only when OnTimer returns normally. A handler may clear either handler
 * or destroy the timer while it runs, and a handler that waits inside itself is not entered again.
 */
#include "shell/ThreadTimer.h"

#include "platform/Pump.h"
#include "shell/Clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

TEST(ThreadTimer, IdleUntilEnabled)
{
    TThreadTimer t;
    int calls = 0;
    t.OnTimer = [&](TThreadTimer &) { ++calls; };
    WaitMs(30);
    EXPECT_FALSE(t.Enabled());
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(t.Interval, 0);
    // NextDue is a millisecond clock reading, compared with MsSinceStart further down.
    EXPECT_EQ(t.NextDue, 0u);

    t.SetEnabled(true);
    EXPECT_TRUE(PumpUntil([&] { return calls > 0; }, 2000));
    t.SetEnabled(false);
    const int seen = calls;
    WaitMs(30);
    EXPECT_EQ(calls, seen);
}

TEST(ThreadTimer, IntervalZeroFiresOnEveryTurn)
{
    TThreadTimer t;
    int calls = 0;
    TThreadTimer *sender = nullptr;
    t.OnTimer = [&](TThreadTimer &s) {
        ++calls;
        sender = &s;
    };
    t.SetEnabled(true);
    WaitMs(200);
    // More than 40 calls in 200 ms shows the timer does not wait between firings when Interval is
    // 0.
    EXPECT_GT(calls, 40);  // about one per millisecond
    EXPECT_EQ(sender, &t);
}

TEST(ThreadTimer, IntervalIsNeverShortened)
{
    TThreadTimer t;
    t.Interval = 100;
    std::vector<uint64_t> at;
    // The clock reading of each firing: NextDue is set from it before the call.
    t.OnTimer = [&](TThreadTimer &s) {
        // Subtracting the interval gives the clock reading at the firing: NextDue 1350 with
        // Interval 100 gives 1250.
        at.push_back(s.NextDue - 100);
        EXPECT_LE(s.NextDue - 100, MsSinceStart());
    };
    t.SetEnabled(true);
    WaitMs(560);
    ASSERT_GE(at.size(), 3u);
    // With firings at least 100 ms apart, 560 ms holds at most six of them (at 0, 100, ..., 500).
    EXPECT_LE(at.size(), 6u);
    for (size_t i = 1; i < at.size(); ++i)
        EXPECT_GE(at[i] - at[i - 1], 100u) << i;
    EXPECT_GE(t.NextDue, at.back() + 100);
}

TEST(ThreadTimer, ThrowingHandlerKeepsFiringAndSkipsTheSecond)
{
    TThreadTimer t;
    int first = 0, second = 0;
    t.OnTimer = [&](TThreadTimer &) {
        ++first;
        // Odd counts throw a standard exception and even counts throw a bare int, so the timer
        // must absorb both kinds.
        if (first % 2)
            throw std::runtime_error("handler failed");
        throw 42;  // not even an exception class
    };
    t.OnTimer2 = [&](TThreadTimer &) { ++second; };
    t.SetEnabled(true);
    EXPECT_TRUE(PumpUntil([&] { return first >= 5; }, 2000));
    // A throw from OnTimer skips OnTimer2 for that firing, so five throwing firings leave it at
    // zero.
    EXPECT_EQ(second, 0);

    t.OnTimer = [&](TThreadTimer &) { ++first; };
    // Once OnTimer returns normally, OnTimer2 runs after it.
    EXPECT_TRUE(PumpUntil([&] { return second >= 2; }, 2000));
}

TEST(ThreadTimer, ClearedHandlerIsNotCalled)
{
    TThreadTimer t;
    int second = 0;
    // The first handler clears the second one on its way: no call follows.
    t.OnTimer = [&](TThreadTimer &s) { s.OnTimer2 = nullptr; };
    t.OnTimer2 = [&](TThreadTimer &) { ++second; };
    t.SetEnabled(true);
    WaitMs(30);
    EXPECT_EQ(second, 0);

    // A handler that clears itself while running finishes safely.
    int once = 0;
    // The shared_ptr lives in the handler's closure; reading it after the handler clears OnTimer
    // shows the running closure stays alive until it returns.
    t.OnTimer = [&, guard = std::make_shared<int>(7)](TThreadTimer &s) {
        s.OnTimer = nullptr;
        once += *guard;  // its captures are still alive
    };
    WaitMs(30);
    EXPECT_EQ(once, 7);
}

TEST(ThreadTimer, NestedWaitDoesNotReenterTheHandler)
{
    TThreadTimer t;
    int depth = 0, maxDepth = 0, calls = 0;
    t.OnTimer = [&](TThreadTimer &) {
        ++calls;
        maxDepth = std::max(maxDepth, ++depth);
        WaitMs(10);  // a handler waiting for a device keeps the loop running
        --depth;
    };
    t.SetEnabled(true);
    EXPECT_TRUE(PumpUntil([&] { return calls >= 3; }, 2000));
    // A depth of 1 shows that firings falling due during the handler's own WaitMs are not
    // delivered into it.
    EXPECT_EQ(maxDepth, 1);
}

TEST(ThreadTimer, MayBeDestroyedFromItsOwnHandler)
{
    auto t = std::make_unique<TThreadTimer>();
    int first = 0, second = 0;
    t->OnTimer = [&](TThreadTimer &) {
        ++first;
        // Destroying the timer mid-call: afterwards OnTimer2 must not run and no further firing
        // may occur.
        t.reset();
    };
    t->OnTimer2 = [&](TThreadTimer &) { ++second; };
    t->SetEnabled(true);
    EXPECT_TRUE(PumpUntil([&] { return t == nullptr; }, 2000));
    WaitMs(20);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

}  // namespace
