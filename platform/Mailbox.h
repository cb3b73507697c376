#pragma once
// Hand-over of work from worker threads to the main (Qt GUI) thread.
//
// A worker posts a callable; the main thread runs it from its event loop.
// The queue is a mutex-guarded FIFO, and each post writes an eventfd that a
// QSocketNotifier on the main thread watches. No Qt call is made from the
// worker, so ThreadSanitizer sees every hand-over (Debian's Qt is not built
// for it, and queued signals from plain threads would look like races).
//
// Lifetime rule: a Mailbox is made and destroyed on the main thread, by the
// object whose workers post to it. Destroying it drops whatever is still
// queued, and every later post (through a Poster a worker may still hold) is
// refused and returns false: a late post is harmless, never a dangling call.
// Items therefore may capture the owner's `this`: they run only while the
// Mailbox, and so its owner, is alive.
//
// Order: items run in the order they were posted; items from one thread keep
// that thread's order. An item that runs a nested event loop lets the loop
// run the items queued after it, still in order.
#include <cstddef>
#include <functional>
#include <memory>

class QSocketNotifier;

// An eventfd used as a wake-up: any thread signals it; the thread that waits
// polls Fd() and drains it. Signals before a wait are not lost.
class WakeFd {
public:
    WakeFd();
    ~WakeFd();
    WakeFd(const WakeFd &) = delete;
    WakeFd &operator=(const WakeFd &) = delete;

    int Fd() const { return fd_; }
    void Signal() const;
    void Drain() const;

private:
    int fd_ = -1;
};

class Mailbox {
public:
    using Item = std::function<void()>;

    // A worker's handle for posting. Copyable, safe to use from any thread,
    // and harmless after the Mailbox has gone (Post then returns false).
    class Poster {
    public:
        Poster() = default;
        bool Post(Item item) const;

        struct State;  // opaque: the queue and the eventfd

    private:
        friend class Mailbox;
        explicit Poster(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    Mailbox();   // main thread
    ~Mailbox();  // main thread
    Mailbox(const Mailbox &) = delete;
    Mailbox &operator=(const Mailbox &) = delete;

    Poster poster() const { return Poster(state_); }
    bool Post(Item item) const { return poster().Post(std::move(item)); }

    // Runs every queued item now (main thread). The event loop does this by
    // itself; a caller that must not wait for the loop may call it.
    void Drain();

    std::size_t Pending() const;

private:
    std::shared_ptr<Poster::State> state_;
    std::unique_ptr<QSocketNotifier> notifier_;
};
