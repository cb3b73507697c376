#include "platform/Mailbox.h"

#include <QSocketNotifier>
#include <QtGlobal>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>

WakeFd::WakeFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (fd_ < 0)
        qFatal("eventfd failed (errno %d)", errno);
}

WakeFd::~WakeFd()
{
    ::close(fd_);
}

void WakeFd::Signal() const
{
    // The counter only saturates after 2^64-2 unread signals; EAGAIN then
    // means a wake-up is pending, which is all that is needed.
    const uint64_t one = 1;
    ssize_t r;
    do {
        r = ::write(fd_, &one, sizeof one);
    } while (r < 0 && errno == EINTR);
}

void WakeFd::Drain() const
{
    uint64_t count;
    ssize_t r;
    do {
        r = ::read(fd_, &count, sizeof count);
    } while (r < 0 && errno == EINTR);
}

struct Mailbox::Poster::State {
    std::mutex lock;
    std::deque<Item> queue;  // guarded by lock
    bool closed = false;     // guarded by lock; set when the Mailbox goes
    bool armed = false;      // guarded by lock; a wake-up is written and not yet taken
    WakeFd wake;             // lives as long as any Poster
};

namespace {

using State = Mailbox::Poster::State;

// Runs items one at a time. While items are left behind the one running,
// the wake-up stays armed, so that an item running a nested event loop lets
// that loop carry on with the rest in order. Works on the shared state only:
// an item may destroy the Mailbox itself, after which nothing more runs.
void RunQueued(const std::shared_ptr<State> &state)
{
    for (;;) {
        Mailbox::Item item;
        bool rearm = false;
        {
            std::lock_guard<std::mutex> guard(state->lock);
            if (state->closed || state->queue.empty())
                return;
            item = std::move(state->queue.front());
            state->queue.pop_front();
            if (!state->queue.empty() && !state->armed)
                rearm = state->armed = true;
        }
        if (rearm)
            state->wake.Signal();
        try {
            item();
        } catch (const std::exception &e) {
            qWarning("Mailbox: a handed-over call failed: %s", e.what());
        } catch (...) {
            qWarning("Mailbox: a handed-over call failed");
        }
    }
}

}  // namespace

bool Mailbox::Poster::Post(Item item) const
{
    if (!state_ || !item)
        return false;
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        if (state_->closed)
            return false;
        state_->queue.push_back(std::move(item));
        if (!state_->armed)
            wake = state_->armed = true;
    }
    if (wake)
        state_->wake.Signal();
    return true;
}

Mailbox::Mailbox() : state_(std::make_shared<Poster::State>())
{
    notifier_ = std::make_unique<QSocketNotifier>(state_->wake.Fd(), QSocketNotifier::Read);
    std::shared_ptr<State> state = state_;
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [state] {
        state->wake.Drain();
        {
            std::lock_guard<std::mutex> guard(state->lock);
            state->armed = false;
        }
        RunQueued(state);
    });
}

Mailbox::~Mailbox()
{
    std::deque<Item> dropped;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->closed = true;
        dropped.swap(state_->queue);
    }
    notifier_.reset();
    // dropped items are destroyed here, on the main thread, without running
}

void Mailbox::Drain()
{
    RunQueued(state_);
}

std::size_t Mailbox::Pending() const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->queue.size();
}
