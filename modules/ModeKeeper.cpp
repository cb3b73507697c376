#include "modules/ModeKeeper.h"

#include "modules/Protocol.h"
#include "shell/Settings.h"

#include <algorithm>

using namespace proto;

bool ModeAgrees(int wanted, int reported)
{
    switch (wanted) {
    case mdCharge: return reported == mdCharge || reported == mdSetCharge;
    case mdDischarge: return reported == mdDischarge || reported == mdSetDischarge;
    default: return reported == wanted;
    }
}

bool DeviceStopped(int reported)
{
    return reported == mdStopOpen || reported == mdStopClosed;
}

uint64_t StopHoldMs()
{
    return std::max<uint64_t>(kStopHoldMs, 4 * static_cast<uint64_t>(std::max(0, TimeoutData.load())));
}

namespace {

bool Queue(TZRMModule &m, uint64_t now)
{
    TWantedMode &w = m.Want;
    w.LastQueued = now;
    ++w.Queued;
    return m.SetMode(w.Mode, w.Generation);
}

bool IsStop(const TWantedMode &w)
{
    return w.Mode == mdStopOpen;
}

}  // namespace

bool WantMode(TZRMModule &m, uint8_t mode, uint64_t now)
{
    TWantedMode &w = m.Want;
    const uint32_t generation = w.Generation + 1 == 0 ? 1 : w.Generation + 1;
    const bool carried = w.Carried && StopOwed(m) && mode == mdStopOpen;
    w = TWantedMode{};
    w.Mode = mode;
    w.Generation = generation;
    w.Met = false;
    w.Since = now;
    w.Carried = carried;
    const bool queued = Queue(m, now);
    // An unmet stop keeps the control tick going, which sends it again.
    m.WakeControl();
    return queued;
}

bool KeepMode(TZRMModule &m, uint64_t now)
{
    TWantedMode &w = m.Want;
    if (w.Generation == 0)
        return true;  // nothing was ever wanted
    const uint64_t first = m.SerialOfWant(w.Generation);
    if (first != 0 && w.SeenSentAt == 0)
        w.SeenSentAt = now;
    const bool stop = IsStop(w);
    // Only a reading that answers the want's own frame or a later request counts.
    const bool fresh = first != 0 && m.StatusSerial >= first;
    const bool agrees = ModeAgrees(w.Mode, m.Status.DeviceMode);
    const bool newReading = fresh && m.StatusSerial != w.LastReading;
    if (newReading) {
        w.LastReading = m.StatusSerial;
        w.Agreeing = agrees ? w.Agreeing + 1 : 0;
        // The transition of a stage counts from the first reading that shows
        // its mode, also where a second one is needed to meet it.
        if (agrees && w.HeldFrom == 0)
            w.HeldFrom = now;
    }
    if (w.Met) {
        // A set point the device has taken is its own business from then on
        // (the run control reads what it does). A stop is held against every
        // new reading for a while: the reading that met it may have been an
        // old reply credited late, or the device may start again.
        if (!stop)
            return true;
        if (w.Holding && now >= w.HoldUntil)
            w.Holding = false;
        if (!w.Holding || !newReading || agrees)
            return true;
        w.Met = false;
        w.Holding = false;
        w.Since = now;
        w.Queued = 0;
        w.LastQueued = 0;
    } else if (fresh && agrees && w.Agreeing >= (stop ? kStopReadingsToMeet : 1)) {
        w.Met = true;
        if (stop) {
            w.Holding = true;
            w.HoldUntil = now + StopHoldMs();
        }
        return true;
    }
    if (!m.LinkOpen() || (!stop && w.Queued >= kSetPointTries))
        return false;
    uint64_t every = kModeResendMs;
    if (stop) {
        // The device already reads 0: the next reading confirms it. Another
        // copy would only hold the link for its time-out were it lost.
        if (fresh && agrees)
            return false;
        // Sent again once a reading that answers a later request than its
        // last copy still finds the device going; with no such reading (the
        // module does not answer, or its reply is late), less often.
        const uint64_t last = m.LastSerialOfWant(w.Generation);
        if (last != 0 && m.StatusSerial <= last)
            every = 2 * kModeResendMs;
    }
    if (w.Queued == 0 || now - w.LastQueued >= every)
        Queue(m, now);
    return false;
}

bool StopOwed(const TZRMModule &m)
{
    return m.Want.Generation != 0 && IsStop(m.Want) && !m.Want.Met;
}

QString UnconfirmedText(const TZRMModule &m, uint64_t now)
{
    const TWantedMode &w = m.Want;
    if (w.Generation == 0 || w.Met)
        return QString();
    if (!m.LinkOpen()) {
        // The panel says "Нет связи" then, unless the device may be going
        // with its stop unconfirmed.
        const bool mayGo = w.SeenSentAt != 0 || !DeviceStopped(m.Status.DeviceMode) || w.Carried;
        return IsStop(w) && mayGo ? kStopUnconfirmedText : QString();
    }
    if (now < w.Since + kModeUnconfirmedMs)
        return QString();
    return IsStop(w) ? kStopUnconfirmedText : kModeUnconfirmedText;
}

bool GoingWithoutRun(const TZRMModule &m)
{
    return m.Answering() && m.StatusOnThisLink() && !DeviceStopped(m.Status.DeviceMode) &&
           m.RunState != rsRunning && !StopOwed(m);
}

QString DeviceAlarmText(const TZRMModule &m, uint64_t now)
{
    if (QString text = UnconfirmedText(m, now); !text.isEmpty())
        return text;
    return GoingWithoutRun(m) ? kGoingWithoutRunText : QString();
}

bool SetPointRefused(const TZRMModule &m)
{
    const TWantedMode &w = m.Want;
    if (w.Generation == 0 || w.Met || IsStop(w) || w.Queued < kSetPointTries || !m.Answering())
        return false;
    const uint64_t last = m.LastSerialOfWant(w.Generation);
    return last != 0 && !m.WantWaiting(w.Generation) && m.StatusSerial > last &&
           !ModeAgrees(w.Mode, m.Status.DeviceMode);
}

bool MayBeGoing(const TZRMModule &m)
{
    return m.RunState != rsStopped || m.RunStarted || StopOwed(m) || m.Status.DeviceMode != mdStopOpen;
}

bool StopSettled(TZRMModule &m, uint64_t now)
{
    if (m.Retired() || KeepMode(m, now) || !m.LinkOpen())
        return true;
    // Sent to a module that does not answer, and its reply time is over.
    const TWantedMode &w = m.Want;
    return m.Unanswered > proto::kUnansweredLimit && w.SeenSentAt != 0 &&
           now >= w.SeenSentAt + static_cast<uint64_t>(TimeoutData) + kModeUnreachableMarginMs;
}
