#pragma once
// A millisecond timer for a module's control handler. While Enabled it runs
// OnTimer and then OnTimer2 on the main thread whenever Interval ms have
// passed on the program clock; with Interval 0 (or less) on every turn of its
// ~1 ms loop. NextDue is set before the handlers run, so their own running
// time counts toward the interval and a late timer never fires twice to catch
// up.
//
// It is driven by a main-thread QTimer, so handlers need no hand-over between
// threads: a handler cleared on the main thread is never called afterwards.
// Each handler is tested right before its call. An exception from OnTimer
// skips OnTimer2 for that turn and is swallowed; the timer keeps firing. A
// handler that runs the event loop (a nested wait) is not re-entered by its
// own timer. The timer may be destroyed from inside its own handler.
//
// Main thread only: create, configure and destroy it there.
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

class TThreadTimer {
public:
    using Handler = std::function<void(TThreadTimer &sender)>;

    TThreadTimer();
    ~TThreadTimer();
    TThreadTimer(const TThreadTimer &) = delete;
    TThreadTimer &operator=(const TThreadTimer &) = delete;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool on);

    Handler OnTimer;
    Handler OnTimer2;
    uint64_t NextDue = 0;  // ms on the program clock; earliest next firing
    int32_t Interval = 0;  // ms between firings

    // Milliseconds between turns of the loop.
    static constexpr int kTurnMs = 1;

private:
    void Turn();

    std::unique_ptr<QTimer> timer_;
    bool enabled_ = false;
    bool inTurn_ = false;
    // Cleared by the destructor; a turn that outlives its timer sees it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
