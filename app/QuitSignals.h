#pragma once
// SIGTERM and SIGINT (the system shutting down, a service stop, Ctrl+C) end
// the program through its message loop: the program runs its orderly stop
// there, and its threads are stopped and joined as on a normal close. The handler only writes to an eventfd; the
// main thread, woken through a QSocketNotifier, calls `onSignal`.
#include <functional>
#include <memory>

class QSocketNotifier;

class TQuitSignals {
public:
    // Installs the handlers; the previous ones come back when this goes.
    explicit TQuitSignals(std::function<void()> onSignal);
    ~TQuitSignals();
    TQuitSignals(const TQuitSignals &) = delete;
    TQuitSignals &operator=(const TQuitSignals &) = delete;

    bool Installed() const { return fd_ >= 0; }

private:
    void Drain();

    std::function<void()> onSignal_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};
