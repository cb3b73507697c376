// The worker -> main thread hand-over: order, volume, and a Mailbox that goes
// away while workers still hold a way to post.
#include "platform/Mailbox.h"

#include "modules/LinkTestKit.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using linktest::PumpUntil;

TEST(Mailbox, ManyThreadsPostingKeepEachThreadsOrderAndLoseNothing)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 3000;
    Mailbox box;
    std::vector<int> next(kThreads, 0);  // touched by the main thread only
    int received = 0;
    bool inOrder = true;

    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t, poster = box.poster()] {
            for (int i = 0; i < kPerThread; ++i)
                EXPECT_TRUE(poster.Post([&, t, i] {
                    inOrder = inOrder && next[t] == i;
                    next[t] = i + 1;
                    ++received;
                }));
        });
    const bool all = PumpUntil([&] { return received == kThreads * kPerThread; });
    for (auto &w : workers)
        w.join();
    EXPECT_TRUE(all) << received;
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(box.Pending(), 0u);
}

TEST(Mailbox, PostsAfterTheMailboxIsGoneAreRefusedAndNeverRun)
{
    std::atomic<int> ran{0};
    Mailbox::Poster poster;
    std::thread worker;
    {
        Mailbox box;
        poster = box.poster();
        worker = std::thread([&, p = box.poster()] {
            // posts until refused (or a bound, should the box outlive it)
            for (int i = 0; i < 50000 && p.Post([&] { ++ran; }); ++i) {
            }
        });
        PumpUntil([&] { return ran.load() > 10; });
        // the box goes with items still queued and the worker still posting
    }
    const int atClose = ran.load();
    EXPECT_FALSE(poster.Post([&] { ++ran; }));
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(ran.load(), atClose);
}

TEST(Mailbox, AnItemThatDestroysItsMailboxEndsTheRunCleanly)
{
    auto box = std::make_unique<Mailbox>();
    int ran = 0;
    box->Post([&] { ++ran; });
    box->Post([&] { box.reset(); });
    box->Post([&] { ++ran; });  // must not run: its owner is gone
    PumpUntil([&] { return !box; }, 2000);
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 1);
}

TEST(Mailbox, NestedEventLoopRunsLaterItemsInOrderAndAFailingItemStopsNothing)
{
    Mailbox box;
    std::vector<int> seen;
    box.Post([&] {
        seen.push_back(1);
        PumpUntil([&] { return seen.size() >= 3; }, 2000);  // a handler waiting with the loop running
        seen.push_back(4);
    });
    box.Post([&] { seen.push_back(2); });
    box.Post([] { throw std::runtime_error("bad handler"); });
    box.Post([&] { seen.push_back(3); });
    PumpUntil([&] { return seen.size() == 4; });
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
}

}  // namespace
