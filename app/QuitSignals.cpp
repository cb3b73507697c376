/*
 * Turns SIGTERM and SIGINT into a callback on the main thread. The handler only adds one to a
 * process-wide eventfd, and a QSocketNotifier on that descriptor calls Drain, which reads the
 * count and calls `onSignal_`. A global flag lets one TQuitSignals hold the handlers at a time,
 * and a second one made meanwhile installs nothing. The destructor puts the saved handlers back
 * before it drops the notifier.
 */
#include "app/QuitSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Made once and kept for the whole process, so a handler still running on
// another thread while the handlers are put back never writes to a closed
// descriptor.
int SignalFd()
{
    static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

std::atomic<int> g_fd{-1};
std::atomic<bool> g_owned{false};
struct sigaction g_previous[kSignalCount];

void OnSignal(int)
{
    // The write may change errno under the code it interrupted, so errno is saved first and
    // restored after.
    const int saved = errno;
    const int fd = g_fd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    }
    errno = saved;
}

}  // namespace

TQuitSignals::TQuitSignals(std::function<void()> onSignal) : onSignal_(std::move(onSignal))
{
    if (g_owned.exchange(true))
        return;  // one owner at a time
    const int fd = SignalFd();
    if (fd < 0) {
        g_owned = false;
        return;
    }
    fd_ = fd;
    uint64_t stale = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd_, &stale, sizeof stale);  // from an earlier owner
    g_fd = fd_;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { Drain(); });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &sa, &g_previous[i]);
}

TQuitSignals::~TQuitSignals()
{
    if (fd_ < 0)
        return;
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    notifier_.reset();
    g_owned = false;
}

void TQuitSignals::Drain()
{
    uint64_t count = 0;
    // An eventfd read returns the sum of all writes since the last read and resets it, so three
    // signals arriving before the main thread wakes give one callback.
    if (::read(fd_, &count, sizeof count) != static_cast<ssize_t>(sizeof count))
        return;
    if (onSignal_)
        onSignal_();
}
