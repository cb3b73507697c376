#include "modules/ModeKeeper.h"

#include "modules/Protocol.h"
#include "modules/ZRMRegistry.h"
#include "shell/Settings.h"

using namespace proto;

bool ModeAgrees(int wanted, int reported)
{
    switch (wanted) {
    case mdCharge: return reported == mdCharge || reported == mdSetCharge;
    case mdDischarge: return reported == mdDischarge || reported == mdSetDischarge;
    default: return reported == wanted;
    }
}

namespace {

bool Queue(TZRMModule &m, uint64_t now)
{
    TWantedMode &w = m.Want;
    w.LastQueued = now;
    ++w.Queued;
    return m.SetMode(w.Mode, w.Generation);
}

}  // namespace

bool WantMode(TZRMModule &m, uint8_t mode, uint64_t now)
{
    TWantedMode &w = m.Want;
    const uint32_t generation = w.Generation + 1 == 0 ? 1 : w.Generation + 1;
    w = TWantedMode{};
    w.Mode = mode;
    w.Generation = generation;
    w.Met = false;
    w.Since = now;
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
    // Only a reading that answers the want's own frame or a later request counts.
    const bool fresh = first != 0 && m.StatusSerial >= first;
    if (fresh && ModeAgrees(w.Mode, m.Status.DeviceMode)) {
        if (!w.Met) {
            w.Met = true;
            w.MetSerial = m.StatusSerial;
            if (w.HeldFrom == 0)
                w.HeldFrom = now;
        }
        return true;
    }
    if (w.Met) {
        // A set point the device has taken is its own business from then on
        // (the run control reads what it does); a stop it has taken is held
        // against every later reading.
        if (w.Mode != mdStopOpen || m.StatusSerial <= w.MetSerial)
            return true;
        w.Met = false;
        w.Since = now;
        w.Queued = 0;
        w.LastQueued = 0;
    }
    if (!IsOpen(m) || (w.Mode != mdStopOpen && w.Queued >= kSetPointTries))
        return false;
    if (w.Queued == 0 || now - w.LastQueued >= kModeResendMs)
        Queue(m, now);
    return false;
}

bool StopOwed(const TZRMModule &m)
{
    return m.Want.Generation != 0 && m.Want.Mode == mdStopOpen && !m.Want.Met;
}

QString UnconfirmedText(const TZRMModule &m, uint64_t now)
{
    const TWantedMode &w = m.Want;
    if (w.Generation == 0 || w.Met || now < w.Since + kModeUnconfirmedMs || !IsOpen(m))
        return QString();
    return w.Mode == mdStopOpen ? kStopUnconfirmedText : kModeUnconfirmedText;
}

bool StopSettled(TZRMModule &m, uint64_t now)
{
    if (m.Retired() || KeepMode(m, now) || !IsOpen(m))
        return true;
    // Sent to a module that does not answer, and its reply time is over.
    const TWantedMode &w = m.Want;
    return m.Unanswered > proto::kUnansweredLimit && w.SeenSentAt != 0 &&
           now >= w.SeenSentAt + static_cast<uint64_t>(TimeoutData) + kModeUnreachableMarginMs;
}
