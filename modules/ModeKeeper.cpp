#include "modules/ModeKeeper.h"

#include "modules/Protocol.h"
#include "shell/Settings.h"

#include <algorithm>
#include <cmath>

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

// As if every module of the link ran out its reply time-out twice a sweep.
uint64_t WorstReadingEveryMs(const TZRMModule &m)
{
    const IModuleLink *link = m.Connector.load();
    const uint64_t modules = link ? static_cast<uint64_t>(std::max(1, link->ModulesServed())) : 1;
    return 2 * modules * static_cast<uint64_t>(std::max(1, TimeoutData.load()));
}

uint64_t CeilingAt(uint64_t readingEveryMs)
{
    return (kStopContradictionsToGiveUp + 1) * (ReactionMs() + 2 * readingEveryMs) +
           static_cast<uint64_t>(std::max(0, TimeoutData.load())) + kModeUnreachableMarginMs;
}

}  // namespace

uint64_t ReadingEveryMs(const TZRMModule &m)
{
    if (const uint32_t every = m.Pace.ReadingEveryMs(); every != 0)
        return every;
    return WorstReadingEveryMs(m);
}

uint64_t WaitCeilingMs(const TZRMModule &m)
{
    return CeilingAt(ReadingEveryMs(m));
}

uint64_t WorstWaitCeilingMs(const TZRMModule &m)
{
    return CeilingAt(std::max(ReadingEveryMs(m), WorstReadingEveryMs(m)));
}

namespace {

bool Queue(TZRMModule &m)
{
    TWantedMode &w = m.Want;
    ++w.Queued;
    w.CopyContradicted = false;
    return m.SetMode(w.Mode, w.Generation);
}

bool IsStop(const TWantedMode &w)
{
    return w.Mode == mdStopOpen;
}

// Follows the copies of the want as they go out: the readings that judge
// the latest one answer requests sent once the device had had its reaction
// time after it.
void FollowCopies(TZRMModule &m, uint64_t now)
{
    TWantedMode &w = m.Want;
    const uint64_t last = m.LastSerialOfWant(w.Generation);
    if (last != 0 && last != w.CopySerial) {
        w.CopySerial = last;
        w.CopySeenAt = now;
        w.JudgeFrom = 0;
        w.CopyContradicted = false;
        if (w.SeenSentAt == 0)
            w.SeenSentAt = now;
    }
    if (w.CopySerial != 0 && w.JudgeFrom == 0 && now >= w.CopySeenAt + ReactionMs())
        w.JudgeFrom = std::max<uint64_t>(m.RequestSerial, w.CopySerial);
}

// The module does not answer its requests, or its status reads.
bool NotAnswering(const TZRMModule &m)
{
    return m.Unanswered > kUnansweredLimit || m.StatusMisses > kUnansweredLimit;
}

}  // namespace

bool WantMode(TZRMModule &m, uint8_t mode, uint64_t now)
{
    (void)now;
    TWantedMode &w = m.Want;
    const uint32_t generation = w.Generation + 1 == 0 ? 1 : w.Generation + 1;
    const bool carried = w.Carried && StopOwed(m) && mode == mdStopOpen;
    w = TWantedMode{};
    w.Mode = mode;
    w.Generation = generation;
    w.Met = false;
    w.Carried = carried;
    m.StatusOnly = true;
    const bool queued = Queue(m);
    // An unmet want keeps the control tick going, which sends it again.
    m.WakeControl();
    return queued;
}

bool KeepMode(TZRMModule &m, uint64_t now)
{
    TWantedMode &w = m.Want;
    if (w.Generation == 0) {
        m.StatusOnly = false;
        return true;  // nothing was ever wanted
    }
    // Looked at before the copies are followed: a copy taken in between is
    // then seen gone out, never taken for one that never went.
    const bool waiting = m.WantWaiting(w.Generation);
    FollowCopies(m, now);
    const uint64_t first = m.SerialOfWant(w.Generation);
    const bool stop = IsStop(w);
    // Only a reading that answers the want's own frame or a later request counts.
    const bool fresh = first != 0 && m.StatusSerial >= first;
    const bool agrees = ModeAgrees(w.Mode, m.Status.DeviceMode);
    const bool newReading = fresh && m.StatusSerial != w.LastReading;
    const bool judged = w.JudgeFrom != 0 && m.StatusSerial > w.JudgeFrom;
    if (newReading) {
        w.LastReading = m.StatusSerial;
        w.Agreeing = agrees ? w.Agreeing + 1 : 0;
        // The transition of a stage counts from the first reading that shows
        // its mode, also where a second one is needed to meet it.
        if (agrees && w.HeldFrom == 0)
            w.HeldFrom = now;
        if (!agrees && judged && !w.Met) {
            ++w.Contradicted;
            w.CopyContradicted = true;
        }
        if (w.Met && !stop) {
            w.Leaving = agrees ? 0 : w.Leaving + 1;
            if (w.Leaving >= kLeftReadings)
                w.Left = true;
        }
    }
    bool met = w.Met;
    if (w.Met) {
        // A set point the device has taken is the run control's to watch
        // (ModeLeft). A stop is held against every new reading: for a while
        // after a run's end (the reading that met it may have been an old
        // reply credited late), and for as long as a run is open.
        if (stop) {
            if (w.Holding && now >= w.HoldUntil && m.RunState == rsStopped)
                w.Holding = false;
            if (w.Holding && newReading && !agrees) {
                w.Met = false;
                w.Holding = false;
                w.Agreeing = 0;
                ++w.Contradicted;
                w.CopyContradicted = true;
                met = false;
            }
        }
    } else if (fresh && agrees && w.Agreeing >= (stop ? kStopReadingsToMeet : 1)) {
        w.Met = true;
        met = true;
        if (stop) {
            w.Holding = true;
            w.HoldUntil = now + StopHoldMs();
        }
    }
    // Readings every sweep while the want waits for them, and until a
    // second one after it: the reading that met a set point was taken at
    // the switch, before the device's current had settled, and the run
    // counts what the next one shows.
    m.StatusOnly = !met || w.Agreeing < 2;
    if (met)
        return true;
    if (!m.LinkOpen() || (!stop && w.Queued >= kSetPointTries))
        return false;
    // Sent again once a judged reading contradicts the latest copy; when no
    // copy went out on this link or waits (wanted on a closed link, or sent
    // on one that closed since); and, for a stop, whenever none waits while
    // the module does not answer (the link sends a silent module's stop at
    // its own pace).
    const bool again =
        !waiting && (w.CopyContradicted || w.CopySerial <= m.ConnectSerial || (stop && NotAnswering(m)));
    if (again)
        Queue(m);
    return false;
}

bool StopOwed(const TZRMModule &m)
{
    return m.Want.Generation != 0 && IsStop(m.Want) && !m.Want.Met;
}

QString UnconfirmedText(const TZRMModule &m, uint64_t now)
{
    (void)now;
    const TWantedMode &w = m.Want;
    if (w.Generation == 0 || w.Met)
        return QString();
    if (!m.LinkOpen()) {
        // The panel says "Нет связи" then, unless the device may be going
        // with its stop unconfirmed.
        const bool mayGo = w.SeenSentAt != 0 || !DeviceStopped(m.Status.DeviceMode) || w.Carried;
        return IsStop(w) && mayGo ? kStopUnconfirmedText : QString();
    }
    // A busy or slow line only makes the answer come later: said once the
    // device has answered against it, or has stopped answering.
    if (w.Contradicted == 0 && !(w.SeenSentAt != 0 && NotAnswering(m)))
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
    return w.CopyContradicted && !m.WantWaiting(w.Generation);
}

bool ModeLeft(const TZRMModule &m)
{
    const TWantedMode &w = m.Want;
    return w.Generation != 0 && w.Met && !IsStop(w) && w.Left;
}

bool CurrentFlows(double measured, double setAmperes)
{
    return std::fabs(measured) >= std::max(kFlowingFloorA, kFlowingShare * std::fabs(setAmperes));
}

bool ReadingJudged(const TZRMModule &m)
{
    return m.Want.JudgeFrom != 0 && m.StatusSerial > m.Want.JudgeFrom;
}

TWantReading WantReading(const TZRMModule &m, double setAmperes)
{
    const TWantedMode &w = m.Want;
    const uint64_t first = m.SerialOfWant(w.Generation);
    if (w.Generation == 0 || first == 0 || m.StatusSerial < first)
        return TWantReading::Doing;  // nothing of it read yet: its frame is on its way
    const int mode = m.Status.DeviceMode;
    const bool judged = ReadingJudged(m);
    if (!ModeAgrees(w.Mode, mode))
        return judged ? TWantReading::Left : TWantReading::Unsure;
    if (IsStop(w) || !judged)
        return TWantReading::Doing;
    return CurrentFlows(m.MeasuredCurrent, setAmperes) || m.HeldAtZero() ? TWantReading::Doing : TWantReading::Unsure;
}

bool MayBeGoing(const TZRMModule &m)
{
    return m.RunState != rsStopped || m.RunStarted || StopOwed(m) || m.Status.DeviceMode != mdStopOpen;
}

bool OutOfReach(const TZRMModule &m, uint64_t now)
{
    const TWantedMode &w = m.Want;
    if (w.SeenSentAt == 0)
        return false;
    // Sent to a module that does not answer, and its reply time is over.
    return (m.Unanswered > kUnansweredLimit &&
            now >= w.SeenSentAt + static_cast<uint64_t>(std::max(0, TimeoutData.load())) + kModeUnreachableMarginMs) ||
           m.StatusMisses > kUnansweredLimit;
}

bool Unheard(const TZRMModule &m, uint64_t now)
{
    return !m.LinkOpen() || !m.Answering() || OutOfReach(m, now);
}

bool StopSettled(TZRMModule &m, uint64_t now)
{
    if (m.Retired() || KeepMode(m, now) || !m.LinkOpen())
        return true;
    return OutOfReach(m, now) || m.Want.Contradicted >= kStopContradictionsToGiveUp;
}

TErrorClearing ErrorClearing(const TZRMModule &m)
{
    const TWantedMode &w = m.Want;
    const uint64_t first = m.SerialOfWant(w.Generation);
    if (first == 0 || m.StatusSerial < first)
        return TErrorClearing::Waiting;
    if (m.Status.DeviceError == 0)
        return TErrorClearing::Cleared;
    return w.JudgeFrom != 0 && m.StatusSerial > w.JudgeFrom ? TErrorClearing::Stays : TErrorClearing::Waiting;
}
