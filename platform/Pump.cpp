#include "platform/Pump.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// Main thread only.
int g_depth = 0;

struct DepthScope {
    DepthScope() { ++g_depth; }
    ~DepthScope() { --g_depth; }
    DepthScope(const DepthScope &) = delete;
    DepthScope &operator=(const DepthScope &) = delete;
};

bool OnMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace

int PumpDepth()
{
    return g_depth;
}

void PumpPending()
{
    if (!OnMainThread())
        return;
    const DepthScope scope;
    QCoreApplication::processEvents();
}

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
    if (!OnMainThread()) {
        while (!done()) {
            const auto now = Clock::now();
            if (now >= deadline)
                return false;
            std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(kPumpSliceMs)));
        }
        return true;
    }
    const DepthScope scope;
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
