#include "modules/PanelRefresh.h"

#include "modules/ModeKeeper.h"
#include "modules/ZRMRegistry.h"
#include "platform/NumFmt.h"
#include "shell/TextLog.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace {

double ToTenth(double v)
{
    return std::round(v * 10.0) / 10.0;
}

}  // namespace

bool FirstRequestOpen(const TZRMModule &m, uint64_t now)
{
    if (m.Online || m.Unanswered > 1)
        return false;
    // Its first request is a status read, a set mode or the system
    // configuration read, whichever waits longest for its reply.
    const uint64_t sent = m.FirstSendTime;
    const int replyMs = std::max({TimeoutData.load(), TimeoutSysConfig.load(), 0});
    return sent == 0 || now < sent + static_cast<uint64_t>(replyMs);
}

TLinkState LinkStateOf(const TZRMModule &m, uint64_t now)
{
    if (!IsOpen(m))
        return TLinkState::NotOpen;
    if (IsAnswering(m))
        return m.StatusOnThisLink() ? TLinkState::Answering : TLinkState::Asking;
    return FirstRequestOpen(m, now) ? TLinkState::Asking : TLinkState::NotAnswering;
}

TPanelRefresh RefreshModuleState(TZRMModule &m, bool sampling, uint64_t now)
{
    m.ShownVoltage = m.MeasuredVoltage;
    m.ShownCurrent = m.MeasuredCurrent;

    TPanelRefresh out;
    out.Link = LinkStateOf(m, now);
    const bool open = out.Link != TLinkState::NotOpen;
    if (now <= m.NextPanelRefresh || m.Retired() || LinksSuspended)
        return out;
    // The next refresh is due a period after this one was due, not after the
    // tick that ran it: on a 100 ms tick a sample is then taken every 200 ms
    // and each plot pixel is 200 ms. A refresh a whole period late (a stall,
    // the first call) starts the count again from now, with no burst of
    // catch-up samples.
    m.NextPanelRefresh += kPanelRefreshMs;
    if (m.NextPanelRefresh <= now)
        m.NextPanelRefresh = now + kPanelRefreshMs;
    out.Refreshed = true;

    // A module without a model logs runs under its default name, whether its
    // panel is on the page or not.
    if (m.BoundMethod.ModelId < 0 && m.BatteryName != m.DefaultBatteryName)
        m.BatteryName = m.DefaultBatteryName;

    if (sampling) {
        // A closed link samples as 0 A and 0 V, so the plots show the gap.
        m.Samples.Push(TSample{open ? ToTenth(m.MeasuredCurrent) : 0.0, open ? ToTenth(m.MeasuredVoltage) : 0.0,
                               static_cast<uint8_t>(m.StageNumber & 0xFF), QDateTime::currentMSecsSinceEpoch()});
    }

    // Said once an episode: the panel keeps saying it in red meanwhile.
    if (GoingWithoutRun(m)) {
        if (!m.GoingWithoutRunNoted) {
            m.GoingWithoutRunNoted = true;
            out.Noted = QStringLiteral("Модуль %1 (адрес %2): работает без процесса программы: режим %3, %4 А, %5 В")
                            .arg(m.ListIndex + 1)
                            .arg(m.Address.load())
                            .arg(m.Status.DeviceMode)
                            .arg(FormatFixed(m.MeasuredCurrent, 6, 1).trimmed())
                            .arg(FormatFixed(m.MeasuredVoltage, 6, 1).trimmed());
            FileLog.WriteStamped(out.Noted);
        }
    } else if (m.StatusOnThisLink() && DeviceStopped(m.Status.DeviceMode)) {
        m.GoingWithoutRunNoted = false;
    }

    // The run control pauses the run on the code at its next tick. A module
    // still being asked has not failed.
    if (m.RunState == rsRunning && m.Status.DeviceError == 0 && out.Link != TLinkState::Asking) {
        m.Status.DeviceError = LinkErrorCode(out.Link);
        if (m.Status.DeviceError != 0)
            m.WakeControl();
    }
    return out;
}
