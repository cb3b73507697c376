#include "shell/ThreadTimer.h"

#include "shell/Clock.h"

#include <QTimer>

#include <algorithm>

TThreadTimer::TThreadTimer() : timer_(std::make_unique<QTimer>())
{
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(kTurnMs);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { Turn(); });
}

TThreadTimer::~TThreadTimer()
{
    *alive_ = false;
    timer_->stop();
}

void TThreadTimer::SetEnabled(bool on)
{
    enabled_ = on;
    // A disabled timer costs nothing: its loop does not run at all.
    if (on && !timer_->isActive())
        timer_->start();
    else if (!on)
        timer_->stop();
}

void TThreadTimer::Turn()
{
    if (!enabled_ || inTurn_)
        return;
    const uint64_t now = MsSinceStart();
    if (NextDue > now)
        return;
    NextDue = now + static_cast<uint64_t>(std::max<int32_t>(Interval, 0));

    const std::shared_ptr<bool> alive = alive_;
    inTurn_ = true;
    try {
        // Called through copies: a handler may reassign or clear its own field,
        // or destroy the timer, while it runs.
        if (OnTimer) {
            const Handler h = OnTimer;
            h(*this);
        }
        if (*alive && OnTimer2) {
            const Handler h = OnTimer2;
            h(*this);
        }
    } catch (...) {
        // A failing handler must not stop the module's control loop.
    }
    if (*alive)
        inTurn_ = false;
}
