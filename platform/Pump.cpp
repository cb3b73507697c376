#include "platform/Pump.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>

// The same steady clock as the program clock: waits never move with clock
// changes.
bool PumpUntil(const std::function<bool()> &done, int64_t timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // The cap keeps the deadline sum from overflowing; 30 years is forever here.
    constexpr int64_t kMaxWaitMs = 1'000'000'000'000;
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(std::clamp<int64_t>(timeoutMs, 0, kMaxWaitMs));
    // Off the main thread (a mistake) there is no loop to run; sleeping in
    // slices keeps the wait from spinning.
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        while (!done()) {
            const auto now = Clock::now();
            if (now >= deadline)
                return false;
            std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(kPumpSliceMs)));
        }
        return true;
    }
    // Wakes the blocking wait below at least every slice.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    for (;;) {
        if (done())
            return true;
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        wake.start(static_cast<int>(std::min<int64_t>(left, kPumpSliceMs)));
        // Serves what is pending, or blocks until the next event arrives.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void WaitMs(uint64_t n)
{
    PumpUntil([] { return false; }, static_cast<int64_t>(std::min<uint64_t>(n, INT64_MAX)));
}
