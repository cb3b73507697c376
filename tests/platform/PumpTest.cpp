/*
 * Tests of PumpUntil and WaitMs, which wait in milliseconds while keeping the thread's events
 * served. PumpUntil checks a condition until it holds or the timeout passes and returns whether it
 * held. Each test times the wait on the monotonic clock, and some also read the thread's own CPU
 * time. Together they check that the wait ends on time, runs Qt timers and queued calls on the
 * main thread, also works on a plain thread, and blocks instead of spinning.
 */
#include "platform/Pump.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <time.h>

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds since t0, truncated: 30.9 ms reads as 30.
int64_t MsFrom(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// CPU time used by the calling thread alone, in ms, so two readings on one thread show whether a
// wait spun.
double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

TEST(Pump, ReturnsWhenAWorkerSetsTheFlag)
{
    std::atomic<bool> flag{false};
    const auto t0 = Clock::now();
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        flag = true;
    });
    // The atomic makes the worker's write visible here; done must be true, after at least its 30
    // ms sleep and well before the 5000 ms timeout.
    const bool done = PumpUntil([&] { return flag.load(); }, 5000);
    const auto ms = MsFrom(t0);
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_GE(ms, 30);
    EXPECT_LT(ms, 1000);
}

TEST(Pump, TimesOutOnTheDeadline)
{
    // A condition that never holds must give false, no sooner than the timeout and at most 500 ms
    // after it, even at 0 ms.
    for (int64_t timeout : {0, 1, 60}) {
        const auto t0 = Clock::now();
        EXPECT_FALSE(PumpUntil([] { return false; }, timeout));
        const auto ms = MsFrom(t0);
        EXPECT_GE(ms, timeout);
        EXPECT_LT(ms, timeout + 500);
    }
    // A condition that already holds counts as met even with a timeout below zero.
    EXPECT_TRUE(PumpUntil([] { return true; }, -5));
}

TEST(Pump, ServesTimersAndQueuedCallsWhileWaiting)
{
    bool timerFired = false;
    bool queuedRan = false;
    QTimer::singleShot(20, [&] { timerFired = true; });
    // Both the 20 ms timer and the queued call need the event loop, so seeing both run shows the
    // wait dispatched them.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { queuedRan = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(PumpUntil([&] { return timerFired; }, 5000));
    EXPECT_TRUE(queuedRan);

    int ticks = 0;
    QTimer t;
    QObject::connect(&t, &QTimer::timeout, [&] { ++ticks; });
    t.start(10);
    const auto t0 = Clock::now();
    WaitMs(100);
    EXPECT_GE(MsFrom(t0), 100);
    // A 10 ms timer over 100 ms could tick ten times; three leaves room for a loaded machine.
    EXPECT_GE(ticks, 3);
}

// On a thread without the event loop the wait still blocks and still ends.
TEST(Pump, WorkerThreadWaitSleeps)
{
    bool done = false, firstResult = true;
    double cpu = 0;
    std::thread worker([&] {
        const double cpu0 = ThreadCpuMs();
        firstResult = PumpUntil([] { return false; }, 100);
        std::atomic<int> n{0};
        // The counter reaches 3 on the third check, so this wait must end by checking again, not
        // by the 5000 ms timeout.
        done = PumpUntil([&] { return ++n >= 3; }, 5000);
        cpu = ThreadCpuMs() - cpu0;
    });
    worker.join();
    EXPECT_FALSE(firstResult);  // timed out
    EXPECT_TRUE(done);
    EXPECT_LT(cpu, 50.0);
}

// A wait must block between events, not spin a core.
TEST(Pump, IdleWaitUsesLittleCpu)
{
    WaitMs(20);  // first use sets up the event dispatcher
    const double cpu0 = ThreadCpuMs();
    const auto t0 = Clock::now();
    WaitMs(400);
    const double cpu = ThreadCpuMs() - cpu0;
    const auto wall = static_cast<double>(MsFrom(t0));
    std::cout << "[ measured ] idle wait: " << cpu << " ms CPU in " << wall << " ms ("
              << 100.0 * cpu / wall << "%)\n";
    // A quarter of wall time: a 400 ms wait may use at most about 100 ms of CPU.
    EXPECT_LT(cpu, wall * 0.25);
}

}  // namespace
