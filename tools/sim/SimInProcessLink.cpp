/*
 * Runs a simulated stream behind a background thread. Feed passes request bytes in under the mutex
 * and returns the replies due at once. Run sleeps in poll until the next due time or a wake
 * signal, then hands later replies to the callback. The destructor sets stop, wakes the thread and
 * joins it.
 */
#include "tools/sim/SimLinks.h"

#include <poll.h>

namespace sim {

// thread_ is the last member, so Run starts only after stream_, wake_ and stop_ are built.
SimInProcessLink::SimInProcessLink(SimBus &bus) : stream_(bus), thread_([this] { Run(); }) {}

SimInProcessLink::~SimInProcessLink()
{
    stop_ = true;
    wake_.Signal();
    thread_.join();
}

Bytes SimInProcessLink::Feed(const uint8_t *bytes, std::size_t count)
{
    Bytes now;
    {
        std::lock_guard lock(mu_);
        const auto t = std::chrono::steady_clock::now();
        stream_.Receive(bytes, count, t);
        now = stream_.TakeDue(t);
    }
    wake_.Signal();  // a later reply may now be due sooner than the thread thinks
    return now;
}

void SimInProcessLink::SetReplyCallback(ReplyCallback callback)
{
    std::lock_guard lock(mu_);
    callback_ = std::move(callback);
}

void SimInProcessLink::Run()
{
    while (!stop_) {
        int timeout;
        {
            std::lock_guard lock(mu_);
            timeout = io::PollTimeoutMs(stream_.NextDue());
        }
        pollfd p{wake_.Fd(), POLLIN, 0};
        if (poll(&p, 1, timeout) > 0)
            wake_.Drain();
        if (stop_)
            break;
        Bytes due;
        ReplyCallback callback;
        {
            std::lock_guard lock(mu_);
            due = stream_.TakeDue(std::chrono::steady_clock::now());
            // The callback is copied under the lock and called outside it, so a callback that
            // calls Feed or SetReplyCallback cannot deadlock on mu_.
            callback = callback_;
        }
        if (!due.empty() && callback)
            callback(due);
    }
}

}  // namespace sim
