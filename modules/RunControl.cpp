#include "modules/RunControl.h"

#include "data/Method.h"
#include "modules/ModeKeeper.h"
#include "modules/Values.h"
#include "platform/NumFmt.h"
#include "platform/Pump.h"
#include "shell/Clock.h"
#include "shell/Settings.h"
#include "shell/TextLog.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

using C = StageColumn;

namespace {

const TStage *StageAt(const TZRMModule &m, int i)
{
    if (i < 0 || i >= m.BoundMethod.StagesCount())
        return nullptr;
    return &m.BoundMethod.Stages[static_cast<std::size_t>(i)];
}

TStage *StageAt(TZRMModule &m, int i)
{
    if (i < 0 || i >= m.BoundMethod.StagesCount())
        return nullptr;
    return &m.BoundMethod.Stages[static_cast<std::size_t>(i)];
}

// Absent cells (0xFFFF) count as 0, as their bars show them.
double MaxCellTemperature(const TZRMModule &m)
{
    double top = 0;
    const int cells = std::min<int>(m.CellCount, TZRMModule::kCells);
    for (int c = 0; c < cells; ++c) {
        const uint16_t t = m.CellRecords[static_cast<std::size_t>(c)].Temperature;
        top = std::max(top, t == 0xFFFF ? 0.0 : t * 0.01);
    }
    return top;
}

void ResetStageFigures(TZRMModule &m)
{
    for (TStage &s : m.BoundMethod.Stages) {
        s.StageTime = 0;
        s.StageCapacity = 0;
    }
}

LogRecord Record(const TZRMModule &m, LogKind kind)
{
    LogRecord r;
    r.Type = kind;
    r.Module = m.Address.load();
    return r;
}

// The program's sink: the run-log writer's entry points.
void QueueRunLog(LogRecord r)
{
    switch (r.Type) {
    case LogKind::StartMethod:
        LogStartMethod(r.Module, r.Describe, r.Name, r.Model, r.MaxVoltage, r.MaxCurrent);
        break;
    case LogKind::StartStage: LogStartStage(r.Module, std::move(r.Set)); break;
    case LogKind::StopStage: LogStopStage(r.Module, std::move(r.Set)); break;
    case LogKind::Sql: LogSql(r.Module, std::move(r.Set)); break;
    case LogKind::Message: LogMessage(r.Module, r.Text, r.ErrID); break;
    case LogKind::StopMethod: LogStopMethod(r.Module, r.Reason, r.OperationTime, r.Capacity); break;
    }
}

// Items 1 to 7 of a stage row: type, absolute set values, pulse phase lengths.
StageValues StageHead(const TZRMModule &m, const TStage &s)
{
    const TMethodAKB &b = m.BoundMethod;
    return {{C::RecType, s.StageType},
            {C::CurrencyCharge, FixedNumber(b.Currency * s.CurrencyCharge, 7, 2)},
            {C::VoltageCharge, FixedNumber(b.Voltage * s.VoltageCharge, 7, 2)},
            {C::CurrencyDischarge, FixedNumber(b.Currency * s.CurrencyDischarge, 7, 2)},
            {C::VoltageDischarge, FixedNumber(b.Voltage * s.VoltageDischarge, 7, 2)},
            {C::ChargeTime, s.ChargeTime},
            {C::DischargeTime, s.DischargeTime}};
}

QString Describe(const char *prefix, const TStage &s)
{
    return QString::fromUtf8(prefix) + QLatin1Char('"') + StageTypeName(s.StageType) + QLatin1Char('"');
}

// The measured values a charge, discharge or pause row ends with; a pulse
// stage's rows take its pair facts instead.
void AppendFactsTail(StageValues &v, const TZRMModule &m, int32_t type)
{
    const QVariant current = FixedNumber(m.ShownCurrent, 6, 2);
    const QVariant voltage = FixedNumber(m.ShownVoltage, 6, 2);
    switch (type) {
    case kStageCharge:
        v.push_back({C::CurrencyChargeFact, current});
        v.push_back({C::VoltageChargeFact, voltage});
        break;
    case kStageDischarge:
        v.push_back({C::CurrencyDischargeFact, current});
        v.push_back({C::VoltageDischargeFact, voltage});
        break;
    case kStagePause:
        v.push_back({C::CurrencyChargeFact, 0});
        v.push_back({C::VoltageChargeFact, voltage});
        break;
    default:
        break;
    }
}

constexpr double kMsPerHour = 3600000.0;

void ResetCount(TZRMModule &m)
{
    // The times requests went out stay: a reading may answer one of them.
    const auto sent = m.Count.Sent;
    const int next = m.Count.SentNext;
    m.Count = {};
    m.Count.Sent = sent;
    m.Count.SentNext = next;
}

}  // namespace

// ---- stage accessors ----

int StageMode(const TZRMModule &m, int i)
{
    const TStage *s = StageAt(m, i);
    if (!s)
        return proto::mdStopOpen;
    switch (s->StageType) {
    case kStageCharge: return proto::mdCharge;
    case kStageDischarge: return proto::mdDischarge;
    case kStagePulse:
        if (m.CyclePhase == 1.0)
            return proto::mdCharge;
        if (m.CyclePhase == 0.0)
            return proto::mdDischarge;
        return proto::mdStopOpen;
    default: return proto::mdStopOpen;
    }
}

double StageSetCurrent(const TZRMModule &m, int i)
{
    switch (StageMode(m, i)) {
    case proto::mdCharge: return m.BoundMethod.Currency * StageAt(m, i)->CurrencyCharge;
    case proto::mdDischarge: return -std::fabs(m.BoundMethod.Currency * StageAt(m, i)->CurrencyDischarge);
    default: return 0;
    }
}

double StageSetVoltage(const TZRMModule &m, int i)
{
    switch (StageMode(m, i)) {
    case proto::mdCharge: return m.BoundMethod.Voltage * StageAt(m, i)->VoltageCharge;
    case proto::mdDischarge: return m.BoundMethod.Voltage * StageAt(m, i)->VoltageDischarge;
    default: return 0;
    }
}

int64_t StageElapsed(const TZRMModule &m, int i)
{
    const TStage *s = StageAt(m, i);
    return s ? s->StageTime : 0;
}

void SetStageElapsed(TZRMModule &m, int i, int64_t ms)
{
    if (TStage *s = StageAt(m, i))
        s->StageTime = ms;
}

double GetStageCapacity(const TZRMModule &m, int i)
{
    const TStage *s = StageAt(m, i);
    return s ? s->StageCapacity : 0;
}

void SetStageCapacity(TZRMModule &m, int i, double ah)
{
    if (TStage *s = StageAt(m, i))
        s->StageCapacity = ah;
}

double StageEndCurrent(const TZRMModule &m, int i)
{
    return m.BoundMethod.Currency * StageAt(m, i)->EndCurrency;
}

double StageEndVoltage(const TZRMModule &m, int i)
{
    return m.BoundMethod.Voltage * StageAt(m, i)->EndVoltage;
}

double StageEndDeltaVoltage(const TZRMModule &m, int i)
{
    return m.BoundMethod.Voltage * StageAt(m, i)->EndDeltaVoltage;
}

double StageEndCapacity(const TZRMModule &m, int i)
{
    return m.BoundMethod.Capacity * StageAt(m, i)->EndCapacity;
}

namespace {

int64_t LimitMs(int32_t hour, int32_t min, int32_t sec)
{
    return (int64_t(hour) * 3600 + int64_t(min) * 60 + sec) * 1000;
}

}  // namespace

int64_t StageLimitMs(const TStage &s)
{
    return LimitMs(s.Hour, s.Min, s.Sec);
}

int64_t MethodLimitMs(const TMethodAKB &method)
{
    return LimitMs(method.Hour, method.Min, method.Sec);
}

namespace {

// A value other than 0 needs the calibration's K1 (none until one is saved
// or read from the module).
bool CurrentConvertible(const TUserConfig &c, double amperes)
{
    return amperes == 0 || (amperes < 0 ? c.K1Id : c.K1Ic) != 0;
}

bool VoltageConvertible(const TUserConfig &c, double volts)
{
    return volts == 0 || c.K1U != 0;
}

// The stage a start begins with: the one a pause left, else the first.
int StageStartedWith(const TZRMModule &m)
{
    return m.Paused ? m.SelectedStage : 0;
}

}  // namespace

bool PrepareSetCurrent(TZRMModule &m, double amperes)
{
    const TUserConfig &c = m.UserConfig;
    if (!CurrentConvertible(c, amperes))
        return false;
    m.ModeRequest.SetCurrentRaw =
        amperes < 0 ? ValueToRaw(amperes, c.K1Id, c.BId, c.DId) : ValueToRaw(amperes, c.K1Ic, c.BIc, c.DIc);
    return true;
}

bool PrepareSetVoltage(TZRMModule &m, double volts)
{
    const TUserConfig &c = m.UserConfig;
    if (!VoltageConvertible(c, volts))
        return false;
    m.ModeRequest.SetVoltageRaw = ValueToRaw(volts, c.K1U, c.BU, c.DU);
    return true;
}

bool StageConvertible(const TZRMModule &m, int i)
{
    return StageMode(m, i) == proto::mdStopOpen ||
           (CurrentConvertible(m.UserConfig, StageSetCurrent(m, i)) &&
            VoltageConvertible(m.UserConfig, StageSetVoltage(m, i)));
}

TStartReadiness StartReadiness(TZRMModule &m, uint64_t now)
{
    using R = TStartReadiness;
    if (m.Address == 0)
        return {R::Refuse, kStartAddressZeroReason};
    if (!m.LinkOpen())
        return {R::Refuse, kStartNoLinkReason};
    if (m.Unanswered > proto::kUnansweredLimit)
        return {R::Refuse, kStartNotAnsweringReason};
    // Being identified: its first reading on this link tells its mode and
    // error code. It is asked for before the rest of the identification:
    // absent modules ahead on the link make every sweep long.
    if (!m.StatusOnThisLink()) {
        // On the priority lane as well: on a busy line the sweep may be a
        // long way from this module, and from its queued read after that.
        if (!m.StatusFirst.exchange(true) && m.UrgentReadAt == 0)
            m.AskReadNow();
        return {R::Wait, {}};
    }
    if (!StageConvertible(m, m.Paused ? m.SelectedStage : 0)) {
        // The calibration may still be read from the module.
        if (m.GotUserConfig)
            return {R::Refuse, kStartNoCalibrationReason};
        return {R::Wait, {}};
    }
    if (m.Status.DeviceError != 0) {
        // A device error is cleared by a stop; the start goes once a reading
        // after it shows none.
        if (m.StartClearing == 0 || m.StartClearing != m.Want.Generation) {
            WantMode(m, proto::mdStopOpen, now);
            m.StartClearing = m.Want.Generation;
            return {R::Wait, {}};
        }
        if (ErrorClearing(m) == TErrorClearing::Stays) {
            m.LastError = m.Status.DeviceError;
            return {R::Refuse, kStartErrorStaysReason + QStringLiteral(": ") + ErrorMessage(m.Status.DeviceError)};
        }
        return {R::Wait, {}};
    }
    return {R::Ready, {}};
}

// ---- run-log values ----

double FixedNumber(double v, int precision, int decimals)
{
    return FormatFixed(v, precision, decimals).toDouble();
}

QString PulseFactsText(const TZRMModule &m)
{
    return QStringLiteral("CurrencyDischargeFact = ") + FormatFixed(m.ShownCurrent, 6, 2) +
           QStringLiteral(", VoltageDischargeFact = ") + FormatFixed(m.ShownVoltage, 6, 2) +
           QStringLiteral(", CurrencyChargeFact = ") + FormatFixed(m.ChargeFactCurrent, 6, 2) +
           QStringLiteral(", VoltageChargeFact = ") + FormatFixed(m.ChargeFactVoltage, 6, 2);
}

StageValues FactsValues(const QString &factsText)
{
    static const C kFacts[] = {C::CurrencyDischargeFact, C::VoltageDischargeFact, C::CurrencyChargeFact,
                               C::VoltageChargeFact};
    StageValues v;
    for (const QString &part : factsText.split(QStringLiteral(", "), Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString name = part.left(eq).trimmed();
        for (C c : kFacts)
            if (name == QLatin1String(StageColumnName(c)))
                v.push_back({c, part.mid(eq + 1).trimmed().toDouble()});
    }
    return v;
}

StageValues StageStartValues(const TZRMModule &m, int i)
{
    const TStage *s = StageAt(m, i);
    if (!s)
        return {};
    StageValues v = StageHead(m, *s);
    v.push_back({C::Describe, Describe("Начало этапа ", *s)});
    AppendFactsTail(v, m, s->StageType);  // a pulse stage's start row has no facts yet
    return v;
}

StageValues StageEndValues(const TZRMModule &m, int i)
{
    const TStage *s = StageAt(m, i);
    if (!s)
        return {};
    StageValues v = StageHead(m, *s);
    v.push_back({C::OperationCapacity, FixedNumber(GetStageCapacity(m, i), 7, 3)});
    v.push_back({C::OperationTime, qlonglong(StageElapsed(m, i))});
    v.push_back({C::Describe, Describe("Завершение этапа ", *s)});
    if (s->StageType == kStagePulse) {
        if (!m.LastFactsText.isEmpty()) {
            const StageValues facts = FactsValues(m.LastFactsText);
            v.insert(v.end(), facts.begin(), facts.end());
        }
    } else {
        AppendFactsTail(v, m, s->StageType);
    }
    return v;
}

StageValues PauseValues(const TZRMModule &m)
{
    const int i = m.StageNumber - 1;
    return {{C::OperationCapacity, FixedNumber(GetStageCapacity(m, i), 7, 3)},
            {C::OperationTime, qlonglong(StageElapsed(m, i))}};
}

QString ErrorMessage(int code)
{
    return CodeText(code);
}

// ---- the run control ----

TRunEnv::TRunEnv()
    : clock(&MsSinceStart),
      wait(&PumpUntil),
      log(&QueueRunLog),
      text([](const QString &line) { FileLog.WriteStamped(line); })
{
}

TRunControl::TRunControl(const ModulePtr &module, TRunEnv env) : module_(module), env_(std::move(env)) {}

void TRunControl::Log(LogRecord r) const
{
    if (env_.log)
        env_.log(std::move(r));
}

void MergeStop(TZRMModule &m, TStopReason reason)
{
    m.StartPending = false;
    if (!m.StopWanted || m.StopWantedReason != TStopReason::StopButton)
        m.StopWantedReason = reason;
    m.StopWanted = true;
}

TModuleCommand::TModuleCommand(TZRMModule &m) : m_(m), keep_(m.weak_from_this().lock())
{
    if (m_.CommandUnderWay)
        return;
    held_ = true;
    m_.CommandUnderWay = true;
    m_.StopWanted = false;
    m_.StopWantedReason = TStopReason::OwnEnd;
}

TModuleCommand::~TModuleCommand()
{
    if (!held_)
        return;
    m_.CommandUnderWay = false;
    m_.StopWanted = false;
    m_.StopWantedReason = TStopReason::OwnEnd;
    // The tick rests while a command runs; a run it left going needs it.
    if (m_.ControlWanted())
        m_.WakeControl();
}

bool TRunControl::StartMethod()
{
    ModulePtr m = module_.lock();
    if (!m)
        return false;
    const TModuleCommand command(*m);
    return command.Held() && StartMethod(*m);
}
bool TRunControl::StartMethod(const TModuleCommand &held)
{
    const ModulePtr m = module_.lock();
    return m && held.Holds(*m) && StartMethod(*m);
}
void TRunControl::Stop(const TModuleCommand &held, TStopReason reason)
{
    if (const ModulePtr m = module_.lock(); m && held.Holds(*m))
        Stop(*m, reason);
}
void TRunControl::StartStage()
{
    if (ModulePtr m = module_.lock())
        StartStage(*m);
}
void TRunControl::ApplyStage()
{
    if (ModulePtr m = module_.lock())
        ApplyStage(*m);
}
bool TRunControl::Pause()
{
    ModulePtr m = module_.lock();
    if (!m)
        return false;
    const TModuleCommand command(*m);
    if (!command.Held() || !Pause(*m))
        return false;
    // The pause's stop is awaited as a stop's is.
    WaitStopped({m.get()});
    EndPause(*m);
    return true;
}

void TRunControl::EndPause(TZRMModule &m)
{
    if (m.Retired())
        return;
    if (m.StopWanted)
        Stop(m, m.StopWantedReason);  // pressed during the wait
    else
        EndStop(m, true);
}
void TRunControl::Stop(bool byStopButton)
{
    Stop(byStopButton ? TStopReason::StopButton : TStopReason::OwnEnd);
}
void TRunControl::Stop(TStopReason reason)
{
    ModulePtr m = module_.lock();
    if (!m)
        return;
    const TModuleCommand command(*m);
    if (!command.Held()) {
        MergeStop(*m, reason);
        return;
    }
    Stop(*m, reason);
}
void TRunControl::ResetRun()
{
    if (ModulePtr m = module_.lock())
        ResetRun(*m);
}
void TRunControl::LogStageStart(int i)
{
    if (ModulePtr m = module_.lock())
        LogStageStart(*m, i);
}
void TRunControl::LogStageEnd(int i)
{
    if (ModulePtr m = module_.lock())
        LogStageEnd(*m, i);
}
void TRunControl::OnControlTimer()
{
    if (ModulePtr m = module_.lock())
        m->OnControlTimer();
}

void TRunControl::LogStageStart(TZRMModule &m, int i)
{
    if (!StageAt(m, i))
        return;
    LogRecord r = Record(m, LogKind::StartStage);
    r.Set = StageStartValues(m, i);
    Log(std::move(r));
}

void TRunControl::LogStageEnd(TZRMModule &m, int i)
{
    if (!StageAt(m, i))
        return;
    LogRecord r = Record(m, LogKind::StopStage);
    r.Set = StageEndValues(m, i);
    Log(std::move(r));
}

void TRunControl::ApplyStage(TZRMModule &m)
{
    const int sel = m.SelectedStage;
    if (m.BoundMethod.StagesCount() > 0) {
        m.StageNumber = sel + 1;
        // A set point that cannot be converted is not sent; the tick pauses
        // the run with the reason.
        m.SetPointUnconverted = !StageConvertible(m, sel);
        if (!m.SetPointUnconverted) {
            PrepareSetCurrent(m, StageSetCurrent(m, sel));
            PrepareSetVoltage(m, StageSetVoltage(m, sel));
            // Until the new frame goes out the device goes on as it was.
            SettleTail(m, true);
            if (m.RunState == rsRunning)
                CloseCount(m);
            // (A stage whose frame never went out left the device in the one before.)
            const double before = m.Count.Out ? m.Count.Current : m.Count.Tail;
            ResetCount(m);
            m.Count.Tail = before;
            m.Count.TailFrom = env_.clock();
            m.Count.Mode = static_cast<uint8_t>(StageMode(m, sel));
            m.Count.SetCurrentRaw = m.ModeRequest.SetCurrentRaw;
            m.Count.SetVoltageRaw = m.ModeRequest.SetVoltageRaw;
            m.Count.SetAmperes = StageSetCurrent(m, sel);
            WantMode(m, m.Count.Mode, env_.clock());
        }
    }
    m.Paused = false;
    m.LastTick = env_.clock();
    m.PhaseReadingsFrom = m.RequestSerial;
    m.PhaseSettled = false;
    m.ZeroEnd = {};
    m.AtZero = {};
    m.DueRead = {};
}

void TRunControl::StartStage(TZRMModule &m)
{
    if (m.RunState == rsRunning)
        CloseCount(m);  // the stage that ran gets its last reading's time
    m.PhaseTimer = 0;
    m.StageTimer = 0;
    m.StageMaxVoltage = 0;
    if (m.StageNumber > 0)
        LogStageEnd(m, m.StageNumber - 1);
    if (!m.Paused) {
        m.StageMaxVoltage = 0;
        m.CyclePhase = 1.0;
        m.LastError = 0;
        m.ErrorUnanswered = 0;
        SetStageElapsed(m, m.SelectedStage, 0);
        // StageNumber is the stage that ran, 1-based: the index of the next one.
        if (m.StageNumber >= 0 && m.StageNumber < m.BoundMethod.StagesCount())
            LogStageStart(m, m.StageNumber);
    }
    m.LastFactsText.clear();
    m.FactsText.clear();
    m.StageReadingsFrom = m.RequestSerial;
    m.StageSettled = false;
    ApplyStage(m);
}

bool TRunControl::StartMethod(TZRMModule &m)
{
    if (ShuttingDown)
        return false;
    // The end of a run before, if it still waits for its tail, comes first;
    // a device its stop never reached goes on until the new frame goes out.
    double going = SettleTail(m, true);
    // No run without its log: the run log keeps nothing at address 0.
    if (m.Address == 0) {
        env_.text(QStringLiteral("Модуль %1: пуск не выполнен: %2").arg(m.ListIndex + 1).arg(kStartAddressZeroReason));
        return false;
    }
    // A stage whose set point cannot go out (no calibration yet) starts
    // nothing: no run is logged that the device never began.
    if (!StageConvertible(m, StageStartedWith(m))) {
        env_.text(QStringLiteral("Модуль %1 (адрес %2): пуск не выполнен: нет калибровки модуля")
                      .arg(m.ListIndex + 1)
                      .arg(m.Address.load()));
        return false;
    }
    if (m.RunState == rsRunning) {
        // The run under way ends as the stop button ends it, so its end is logged.
        Stop(m, true);
        // Retired meanwhile, a stop pressed or the shut-down asked for during
        // the wait: no new run.
        if (m.Retired() || m.StopWanted || ShuttingDown)
            return false;
        going = 0;
    }
    m.LastError = 0;
    if (!m.Paused) {
        m.RunStarted = true;
        m.FirstSendTime = 0;
        m.SentCount = 0;
        m.Unanswered = 0;
        m.SelectedStage = 0;
        m.TotalTime = 0;
        m.TotalCapacity = 0;
        m.CellCapacity.fill(0);
        m.SettledCurrents.clear();
        m.CycleNumber = 0;
        ResetStageFigures(m);
        LogRecord r = Record(m, LogKind::StartMethod);
        r.Describe = m.BoundMethod.MethodName;
        r.Name = m.BatteryName;
        r.Model = m.BatteryModel;
        r.MaxVoltage = static_cast<float>(m.BoundMethod.Voltage);
        r.MaxCurrent = static_cast<float>(m.BoundMethod.Currency);
        Log(std::move(r));
    }
    if (going != 0) {
        m.Count.Out = true;
        m.Count.Current = going;
    }
    StartStage(m);
    m.RunState = rsRunning;
    m.WakeControl();
    return true;
}

bool TRunControl::Pause(TZRMModule &m)
{
    if (m.RunState != rsRunning)
        return false;
    SettleTail(m, true);
    CloseCount(m);
    const uint8_t mode = m.Status.DeviceMode;
    if (mode != proto::mdStopOpen && mode != proto::mdStopClosed && m.StageNumber > 0) {
        LogRecord r = Record(m, LogKind::Sql);
        r.Set = PauseValues(m);
        Log(std::move(r));
    }
    OweTail(m);
    // Always: right after a start the reading in hand may still be the
    // stopped one from before it, while the charge frame is on its way.
    WantMode(m, proto::mdStopOpen, env_.clock());
    m.EndTail.Want = m.Want.Generation;
    ResetCount(m);
    m.Paused = true;
    m.StageNumber = 0;
    m.RunState = rsPaused;
    m.SetPointUnconverted = false;
    m.ZeroEnd = {};
    m.DueRead = {};
    return true;
}

bool TRunControl::ResetRun(TZRMModule &m)
{
    m.Paused = false;
    m.RunStarted = false;
    m.StageMaxVoltage = 0;
    m.PhaseTimer = 0;
    m.CyclePhase = 1.0;
    m.StageNumber = 0;
    m.LastError = 0;
    m.RunState = rsStopped;
    m.SetPointUnconverted = false;
    m.ZeroEnd = {};
    m.DueRead = {};
    ResetCount(m);
    const bool queued = WantMode(m, proto::mdStopOpen, env_.clock());
    m.EndTail.Want = m.Want.Generation;
    return queued;
}

bool TRunControl::BeginStop(TZRMModule &m, TStopReason reason)
{
    m.StartPending = false;
    m.StartNote.clear();
    SettleTail(m, true);
    if (m.RunState == rsRunning)
        CloseCount(m);
    OweTail(m);
    if (m.RunStarted) {
        // Made now, with the stage's facts as they are; logged once the
        // charge the device still moves until it has the stop is counted.
        if (m.StageNumber > 0) {
            LogRecord r = Record(m, LogKind::StopStage);
            r.Set = StageEndValues(m, m.StageNumber - 1);
            if (!r.Set.empty())
                endRecords_.push_back(std::move(r));
        }
        LogRecord r = Record(m, LogKind::StopMethod);
        r.Reason = reason;
        // The record's field is 32-bit; a run longer than it holds logs its bound.
        r.OperationTime = static_cast<int32_t>(std::min<uint64_t>(m.TotalTime, INT32_MAX));
        r.Capacity = static_cast<float>(m.TotalCapacity);
        endRecords_.push_back(std::move(r));
    }
    return ResetRun(m);
}

void TRunControl::OweTail(TZRMModule &m)
{
    TZRMModule::TEndTail &t = m.EndTail;
    t = {};
    t.Current = m.Count.Out ? m.Count.Current : m.Count.Tail;
    t.Owed = m.RunState == rsRunning && t.Current != 0;
    t.From = env_.clock();
    // A stage whose frame never went out did not run: the device was still
    // in the one before, which is the run's only.
    t.Stage = m.Count.Out ? m.StageNumber - 1 : -1;
}

double TRunControl::SettleTail(TZRMModule &m, bool force)
{
    TZRMModule::TEndTail &t = m.EndTail;
    if (!t.Owed && endRecords_.empty())
        return 0;
    // A want since the stop's is another's: the tail ends with it.
    const bool ours = m.Want.Generation == t.Want;
    const uint64_t now = env_.clock();
    const auto add = [&](uint64_t until, double current) {
        if (t.Owed && until > t.From && current != 0) {
            TCharge tail;
            (t.Stage >= 0 ? tail.Stage : tail.RunOnly) = static_cast<double>(until - t.From) * current / kMsPerHour;
            AddCharge(m, tail, t.Stage);  // the stage the device was still in
        }
        t.From = std::max(t.From, until);
    };
    bool done = !t.Owed;
    double going = 0;
    if (!done && ours && !t.Out && m.Want.SeenSentAt != 0) {
        // The stop's first copy went out: the device went on until then.
        add(m.Want.SeenSentAt, t.Current);
        t.Out = true;
        t.Copy = m.Want.CopySerial;
    }
    if (!done && ours && t.Out) {
        // From then the device's readings tell: one that shows it still
        // going (the copy was lost) counts the time before it at its
        // current, and the next copy is where it may have stopped; one that
        // shows it stopped ends the tail at the copy before it.
        const uint64_t first = m.SerialOfWant(t.Want);
        if (m.Want.CopySerial != t.Copy && m.Want.CopySeenAt != 0) {
            add(m.Want.CopySeenAt, t.Current);
            t.Copy = m.Want.CopySerial;
        }
        if (first != 0 && m.StatusSerial >= first && m.StatusSerial != t.Reading) {
            t.Reading = m.StatusSerial;
            const int mode = m.Status.DeviceMode;
            if (!DeviceStopped(mode) && CurrentFlows(m.MeasuredCurrent, t.Current)) {
                add(std::max(t.From, SentAt(m.Count, m.StatusSerial, now)), m.MeasuredCurrent);
                t.Current = m.MeasuredCurrent;
            } else {
                done = true;
            }
        }
        done = done || m.Want.Met || m.Retired() || !m.LinkOpen() || OutOfReach(m, now);
    }
    if (!done && !force)
        return 0;
    if (!done) {
        if (ours && !t.Out && m.LinkOpen() && m.WantWaiting(t.Want)) {
            // Still waiting for its turn: the device goes on until now, and after.
            add(now, t.Current);
            going = t.Owed ? t.Current : 0;
        } else if (ours && t.Out) {
            add(now, t.Current);  // still going at the end of the wait, as far as the readings tell
        }
    }
    std::vector<LogRecord> records = std::move(endRecords_);
    endRecords_.clear();
    for (LogRecord &r : records) {
        if (r.Type == LogKind::StopMethod) {
            r.Capacity = static_cast<float>(m.TotalCapacity);
        } else if (t.Stage >= 0) {
            for (StageValue &v : r.Set)
                if (v.column == C::OperationCapacity)
                    v.value = FixedNumber(GetStageCapacity(m, t.Stage), 7, 3);
        }
        Log(std::move(r));
    }
    t = {};
    return going;
}

void TRunControl::WaitStopped(const std::vector<TZRMModule *> &modules, const TStopWaitWatch &watch,
                              const TStopWaitUntil &until)
{
    if (modules.empty())
        return;
    if (until) {
        // The caller's own end, and no other bound.
        env_.wait([this, &modules, &until] { return until(modules, env_.clock()); }, INT64_MAX);
        return;
    }
    // Events run during the wait: a module may be retired meanwhile; the
    // callers keep it alive so the predicate can still read it. Each look
    // also sends a stop again whose time has come.
    // The predicate decides, in each module's own readings; each module's
    // backstop follows its pace as it is measured meanwhile, and the wait as
    // a whole is bounded by the slowest pace its links could have.
    // The backstop counts from each module's last reading or the last copy
    // of its stop that went out, whichever came later, and not while a copy
    // still waits its turn: on a link where other modules' lost stops each
    // cost a time-out, a module's stop and readings come late, not never.
    const uint64_t start = env_.clock();
    uint64_t bound = 0;
    struct Seen {
        uint64_t serial;
        uint64_t at;
    };
    std::vector<Seen> seen;
    for (TZRMModule *m : modules) {
        bound = std::max(bound, WorstWaitCeilingMs(*m));
        seen.push_back({m->StatusSerial, start});
    }
    std::vector<TZRMModule *> owed;
    owed.reserve(modules.size());
    env_.wait(
        [this, &modules, &watch, &owed, &seen] {
            const uint64_t now = env_.clock();
            bool unsettled = false;
            owed.clear();
            for (std::size_t i = 0; i < modules.size(); ++i) {
                TZRMModule *m = modules[i];
                if (m->StatusSerial != seen[i].serial)
                    seen[i] = {m->StatusSerial, now};
                const bool settled = StopSettled(*m, now);
                // One that settled unmet is still named while it is owed:
                // the device may go on.
                if (!m->Retired() && StopOwed(*m))
                    owed.push_back(m);
                if (settled)
                    continue;
                const uint64_t from = std::max(seen[i].at, m->Want.CopySeenAt);
                unsettled = unsettled || now - from < WaitCeilingMs(*m) || m->WantWaiting(m->Want.Generation);
            }
            if (watch)
                watch(owed);
            return !unsettled;
        },
        static_cast<int64_t>(bound));
}

void TRunControl::EndStop(TZRMModule &m, bool queued)
{
    if (!m.Retired() && StopOwed(m))
        LeaveUnconfirmed(m);
    // The run's end is logged now at the latest, with the charge moved
    // until the stop took (or, not confirmed, until now).
    SettleTail(m, true);
    if (m.Retired() || !StopOwed(m))
        return;  // out of the list (nothing more to do with it), or stopped
    // The end of the program does not wait for it a second time.
    if (ShuttingDown)
        m.Want.WaitedOut = true;
    // Not confirmed: keep what the device last reported, so the panel does
    // not show a stop that may not have happened; the stop is kept up.
    // What was seen, not what is guessed: a device that answers and reads
    // going is told apart from one that does not answer.
    QString what;
    if (!queued && !m.LinkOpen())
        what = QStringLiteral("останов не отправлен: нет связи, последний режим %1").arg(m.Status.DeviceMode);
    else if (!m.LinkOpen())
        what = QStringLiteral("останов не подтверждён: связь потеряна, последний режим %1").arg(m.Status.DeviceMode);
    else if (OutOfReach(m, env_.clock()) || !m.Answering())
        what = QStringLiteral("останов не подтверждён: модуль не отвечает, последний режим %1").arg(m.Status.DeviceMode);
    else
        what = QStringLiteral("останов не подтверждён: устройство отвечает, режим %1, посылок останова %2")
                   .arg(m.Status.DeviceMode)
                   .arg(m.Want.Queued);
    env_.text(QStringLiteral("Модуль %1 (адрес %2): %3").arg(m.ListIndex + 1).arg(m.Address.load()).arg(what));
}

void TRunControl::LeaveUnconfirmed(TZRMModule &m)
{
    // A device that answers and last read stopped only lacks the reading
    // that confirms it: the end of the program stopped it.
    const bool silent = Unheard(m, env_.clock());
    if (!silent && DeviceStopped(m.Status.DeviceMode))
        return;
    for (LogRecord &r : endRecords_)
        if (r.Type == LogKind::StopMethod && r.Reason == TStopReason::Exit)
            r.Reason = silent ? TStopReason::LeftSilent : TStopReason::LeftGoing;
}

void TRunControl::Stop(TZRMModule &m, bool byStopButton)
{
    Stop(m, byStopButton ? TStopReason::StopButton : TStopReason::OwnEnd);
}

void TRunControl::Stop(TZRMModule &m, TStopReason reason)
{
    const ModulePtr keep = m.weak_from_this().lock();
    const bool queued = BeginStop(m, reason);
    WaitStopped({&m});
    EndStop(m, queued);
}

void TRunControl::Tick(TZRMModule &m)
{
    if (m.Retired() || LinksSuspended)
        return;
    // The wanted mode is kept up also while a command waits.
    KeepMode(m, env_.clock());
    NoteSent(m, env_.clock());
    SettleTail(m, false);
    // A command in its wait has the module; the tick resumes after it.
    if (m.CommandUnderWay)
        return;
    const ModulePtr keep = m.weak_from_this().lock();
    try {
        TickSteps(m);
    } catch (...) {
        // A failing tick must not stop the next one.
    }
}

void TRunControl::NewError(TZRMModule &m, int code)
{
    m.ErrorSnapshot = TErrorSnapshot{m.UserConfig, m.Status};
    m.ErrorTime = QDateTime::currentDateTime();
    m.LastError = code;
    m.ErrorUnanswered = m.Unanswered;
    if (m.RunState != rsRunning)
        return;
    if (m.StageNumber > 0)
        LogStageEnd(m, m.StageNumber - 1);
    Pause(m);
    LogRecord r = Record(m, LogKind::Message);
    r.Text = ErrorMessage(code);
    r.ErrID = static_cast<uint8_t>(code);
    Log(std::move(r));
}

void TRunControl::TickSteps(TZRMModule &m)
{
    // Device errors: a new code pauses a running module and is logged once.
    const int error = m.Status.DeviceError;
    if (error != 0) {
        if (error >= proto::kDeviceErrorFirst && error <= proto::kDeviceErrorLast)
            ErrorSeen = true;
        if (error != m.LastError)
            NewError(m, error);
        if (m.RunState == rsRunning)
            m.RunState = rsPaused;
    } else if (m.RunState == rsRunning) {
        // A set point that never went out, or that the device did not take
        // after every try, is not counted as a stage: the run pauses with
        // the reason, as on a device code.
        if (m.SetPointUnconverted)
            NewError(m, proto::kErrNoCalibration);
        else if (SetPointRefused(m))
            NewError(m, proto::kErrSetPointRefused);
        else if (ModeLeft(m))
            NewError(m, proto::kErrModeLeft);  // its pause stops a device going the wrong way
    }

    int sel = m.SelectedStage;
    const int rows = m.BoundMethod.StagesCount();
    if (m.RunState == rsRunning && rows == 0) {
        if (!m.FactsText.isEmpty())
            m.LastFactsText = PulseFactsText(m);
        const TModuleCommand command(m);
        Stop(m, false);
        return;
    }
    if (m.RunState != rsRunning || sel < 0 || sel >= rows || m.Status.DeviceError != 0)
        return;

    // Integration over the time since the last tick, as the stage's own
    // readings show the device going.
    const uint64_t now = env_.clock();
    const uint64_t dt = now - m.LastTick;
    m.LastTick = now;
    const int running = m.StageNumber - 1;
    m.TotalTime += dt;
    SetStageElapsed(m, running, StageElapsed(m, running) + static_cast<int64_t>(dt));
    m.StageTimer += dt;
    m.PhaseTimer += dt;
    AddCharge(m, CountCharge(m), m.StageNumber - 1);

    // Nothing below runs the event loop before its last use, so the stage
    // list cannot change under this reference.
    const TStage &stage = m.BoundMethod.Stages[static_cast<std::size_t>(sel)];
    const int64_t transient = TransientTime;
    // The current the applied stage (or pulse phase) set, for telling a
    // reading with current flowing from one at 0 A.
    const double setCurrent = StageSetCurrent(m, running);
    // A pulse's next phase, the next stage and the run's end go out only
    // while the device's latest reading shows it doing its stage: never to a
    // device found stopped or elsewhere (it left the stage by itself: the
    // run pauses), and not on a reading at 0 A in its mode (a relay letting
    // go reads so), which waits for the next.
    // Readings of the want in its mode at 0 A: since when.
    if (TZRMModule::TAtZero &z = m.AtZero; m.StatusSerial != z.Last) {
        const uint64_t first = m.SerialOfWant(m.Want.Generation);
        if (first != 0 && m.StatusSerial >= first) {
            z.Last = m.StatusSerial;
            const bool atZero = m.Want.Mode != proto::mdStopOpen && ModeAgrees(m.Want.Mode, m.Status.DeviceMode) &&
                                !CurrentFlows(m.MeasuredCurrent, setCurrent);
            if (!atZero)
                z = {0, 0, 0, m.StatusSerial};
            else if (z.From == 0)
                z = {m.StatusSerial, now, 0, m.StatusSerial};
        }
    }
    if (TZRMModule::TAtZero &z = m.AtZero; z.From != 0 && z.JudgeFrom == 0 && now >= z.At + ReactionMs())
        z.JudgeFrom = std::max<uint64_t>(m.RequestSerial, z.From);
    // An end the device's own readings confirmed after a reading at 0 A.
    bool endConfirmed = false;
    const auto go = [&m, &setCurrent, &endConfirmed, now]() {
        if (endConfirmed)
            return TWantReading::Doing;
        // The device is read once the moment has come: the reading in hand
        // may be from before a stop at its keypad.
        TZRMModule::TDueRead &due = m.DueRead;
        if (!due.Due)
            due = {true, now, false};
        if (SentAt(m.Count, m.StatusSerial, 0) < due.At) {
            if (!due.Requested) {
                due.Requested = true;
                m.AskReadNow();
            }
            return TWantReading::Unsure;
        }
        return WantReading(m, setCurrent);
    };

    // Pulse phases.
    if (stage.StageType == kStagePulse) {
        const auto phase = static_cast<int64_t>(m.PhaseTimer);
        const bool due = (m.CyclePhase == 1.0 && phase >= int64_t(stage.ChargeTime) * 1000) ||
                         (m.CyclePhase == 0.0 && phase >= int64_t(stage.DischargeTime) * 1000);
        const TWantReading doing = due ? go() : TWantReading::Unsure;
        if (due && doing == TWantReading::Left) {
            NewError(m, proto::kErrModeLeft);
            return;
        }
        if (due && doing == TWantReading::Doing && m.CyclePhase == 1.0) {
            m.PhaseTimer = 0;
            m.CyclePhase = 0.0;
            m.ChargeFactCurrent = m.ShownCurrent;
            m.ChargeFactVoltage = m.ShownVoltage;
            ApplyStage(m);
        } else if (due && doing == TWantReading::Doing) {
            m.PhaseTimer = 0;
            m.CyclePhase = 1.0;
            const QString facts = PulseFactsText(m);
            if (m.FactsText.isEmpty()) {
                // The first pair's facts go into the stage's start row.
                m.FactsText = facts;
                m.LastFactsText = facts;
                LogRecord r = Record(m, LogKind::Sql);
                r.Set = FactsValues(m.FactsText);
                Log(std::move(r));
            } else {
                m.LastFactsText = facts;
            }
            ApplyStage(m);
        }
    }

    // The current, voltage and drop tests judge a set point only by readings
    // the device took once it had held the set point for the transition
    // time: counted from the first reading after its frame went out that
    // shows its mode, never from when the stage began on this clock (the
    // frame may wait behind other modules' time-outs, or be lost). Until
    // then every request sent so far is too early; the gates move with them.
    const bool held = m.Want.HeldFrom != 0 && static_cast<int64_t>(now - m.Want.HeldFrom) > transient;
    if (!m.PhaseSettled) {
        m.PhaseReadingsFrom = m.RequestSerial;
        m.PhaseSettled = held;
    }
    if (!m.StageSettled) {
        m.StageReadingsFrom = m.RequestSerial;
        m.StageSettled = held;
    }
    // A reading that shows the device in another mode than the stage
    // applied is never taken for the stage's own (ModeLeft pauses the run).
    const bool ownMode = ModeAgrees(m.Want.Mode, m.Status.DeviceMode);
    const bool stageReading = m.StatusSerial > m.StageReadingsFrom && ownMode;
    const bool phaseReading = m.StatusSerial > m.PhaseReadingsFrom && ownMode;

    // End conditions of the selected stage, after the transition time. The
    // current, voltage and drop tests read the device; the others do not.
    bool end = false;
    bool endByReading = false;
    bool voltageMet = false;
    if (m.RunState == rsRunning && static_cast<int64_t>(m.StageTimer) > transient) {
        const int endType = stage.EndType;
        const int64_t elapsed = StageElapsed(m, m.StageNumber - 1);
        const double u = m.MeasuredVoltage;
        if (endType & kEndCurrent) {
            const bool settled = stage.StageType == kStagePulse
                                     ? m.CyclePhase == 1.0 && static_cast<int64_t>(m.PhaseTimer) > transient &&
                                           phaseReading
                                     : elapsed > transient && stageReading;
            if (settled && std::fabs(m.MeasuredCurrent) < std::fabs(StageEndCurrent(m, sel)))
                endByReading = true;
        }
        if ((endType & kEndVoltage) && elapsed > transient && stageReading) {
            const double limit = StageEndVoltage(m, sel);
            if (stage.StageType == kStagePause) {
                voltageMet = u < limit;
            } else {
                const int mode = StageMode(m, sel);
                voltageMet = (mode == proto::mdCharge && u > limit) || (mode == proto::mdDischarge && u < limit);
            }
            endByReading = endByReading || voltageMet;
        }
        if ((endType & kEndVoltageDrop) && elapsed > transient && stageReading &&
            m.StageMaxVoltage - u > StageEndDeltaVoltage(m, sel) && StageMode(m, sel) == proto::mdCharge)
            endByReading = true;
        // The run's signed total, not the stage's own charge.
        if ((endType & kEndCapacity) && StageEndCapacity(m, sel) <= m.TotalCapacity)
            end = true;
        if ((endType & kEndTemperature) && MaxCellTemperature(m) >= stage.EndTemperature)
            end = true;
        if ((endType & kEndTime) && static_cast<uint64_t>(elapsed) >= static_cast<uint64_t>(StageLimitMs(stage)))
            end = true;
    }
    // A reading-based end met with current flowing ends the stage; met at
    // 0 A in the stage's mode it waits for a later reading to tell.
    const bool stopStage = StageMode(m, sel) == proto::mdStopOpen;
    if (endByReading && !stopStage && !CurrentFlows(m.MeasuredCurrent, setCurrent) && !m.HeldAtZero()) {
        if (m.ZeroEnd.Reading == 0)
            m.ZeroEnd = {m.StatusSerial, voltageMet};
        endByReading = false;
    }
    if (TZRMModule::TZeroEnd &z = m.ZeroEnd; z.Reading != 0 && m.StatusSerial > z.Reading) {
        const int mode = m.Status.DeviceMode;
        if (ModeAgrees(m.Want.Mode, mode)) {
            if (CurrentFlows(m.MeasuredCurrent, setCurrent)) {
                z = {};  // current again: this reading's own tests decide
            } else if (m.HeldAtZero()) {
                // Still in its mode at 0 A after a relay's time: the stage's
                // own end, if this reading meets it too.
                const bool again = z.Voltage ? voltageMet : true;
                z = {};
                end = end || again;
                endConfirmed = again;
            }
        } else if (DeviceStopped(mode) && z.Voltage) {
            // Cut off at the end voltage it had reached: the device ended
            // the stage itself.
            z = {};
            end = true;
            endConfirmed = true;
        } else {
            // Stopped (the keypad, a protection) or put into another mode:
            // not a stage that ended.
            z = {};
            NewError(m, proto::kErrModeLeft);
            return;
        }
    }
    end = end || endByReading;

    // Next stage, or the next cycle from the first stage.
    if (end) {
        const TWantReading doing = go();
        if (doing == TWantReading::Left) {
            NewError(m, proto::kErrModeLeft);
            return;
        }
        end = doing == TWantReading::Doing;  // else the next reading tells
    }
    if (end) {
        const QString facts = PulseFactsText(m);
        if (m.FactsText.isEmpty())
            m.FactsText = facts;
        m.LastFactsText = facts;
        ++sel;
        if (sel < rows) {
            m.SelectedStage = sel;
            StartStage(m);
            SetStageElapsed(m, m.StageNumber - 1, 0);
            SetStageCapacity(m, m.StageNumber - 1, 0);
        } else {
            ++m.CycleNumber;
            const int cycles = m.BoundMethod.CycleCount;
            if (m.CycleNumber < cycles || cycles == 0) {
                LogStageEnd(m, m.StageNumber - 1);
                sel = 0;
                m.StageNumber = 0;
                m.SelectedStage = 0;
                ResetStageFigures(m);
                StartStage(m);
            }
        }
    }

    // Run end: stages and cycles used up, or the method time limit reached
    // while the device still does its stage.
    const int64_t limit = MethodLimitMs(m.BoundMethod);
    bool over = sel >= rows;
    if (!over && limit != 0 && static_cast<int64_t>(m.TotalTime) >= limit) {
        const TWantReading doing = go();
        if (doing == TWantReading::Left) {
            NewError(m, proto::kErrModeLeft);
            return;
        }
        over = doing == TWantReading::Doing;
    }
    if (over) {
        m.SelectedStage = -1;
        const TModuleCommand command(m);
        Stop(m, false);
    }
}

void TRunControl::NoteSent(TZRMModule &m, uint64_t now)
{
    TZRMModule::TRunCount &c = m.Count;
    const int kept = static_cast<int>(c.Sent.size());
    if (const uint64_t taken = m.StatusRequestSerial;
        c.Sent[static_cast<std::size_t>((c.SentNext + kept - 1) % kept)].Serial != taken) {
        c.Sent[static_cast<std::size_t>(c.SentNext)] = {taken, now};
        c.SentNext = (c.SentNext + 1) % kept;
    }
}

uint64_t TRunControl::SentAt(const TZRMModule::TRunCount &c, uint64_t serial, uint64_t fallback)
{
    for (const auto &s : c.Sent)
        if (s.Serial == serial && serial != 0)
            return s.At;
    return fallback;
}

double TRunControl::Estimate(const TZRMModule &m)
{
    const TZRMModule::TRunCount &c = m.Count;
    for (const TZRMModule::TSettledCurrent &s : m.SettledCurrents)
        if (s.Mode == c.Mode && s.SetCurrentRaw == c.SetCurrentRaw && s.SetVoltageRaw == c.SetVoltageRaw)
            return s.Current;
    return c.SetAmperes;
}

TRunControl::TCharge TRunControl::CountCharge(TZRMModule &m)
{
    TZRMModule::TRunCount &c = m.Count;
    const TWantedMode &w = m.Want;
    const uint64_t now = env_.clock();
    TCharge out;
    NoteSent(m, now);
    const uint64_t first = m.SerialOfWant(w.Generation);
    if (!c.Out) {
        if (first == 0)
            return out;  // the stage's frame has not gone out: nothing to count yet
        // Until it went out the device went on with what it did before, which
        // the run moved but the stage did not.
        // (Taken before the tick could see it: taken as sent when wanted.)
        const uint64_t outAt = std::max(c.TailFrom, SentAt(c, first, c.TailFrom));
        out.RunOnly = static_cast<double>(outAt - c.TailFrom) * c.Tail / kMsPerHour;
        c.Out = true;
        c.ReadAt = outAt;
        c.Current = 0;
        c.SettledAt = outAt + ReactionMs();
    }
    if (m.StatusSerial >= first && m.StatusSerial != c.Reading) {
        // A reading stands for the time since the one before it (the first,
        // for the time since the frame went out), both as the device took them.
        c.Reading = m.StatusSerial;
        const int mode = m.Status.DeviceMode;
        c.Own = ModeAgrees(w.Mode, mode) && !DeviceStopped(mode);
        c.Current = c.Own ? m.MeasuredCurrent : 0.0;
        const uint64_t at = std::max(c.ReadAt, SentAt(c, m.StatusSerial, now));
        out.Stage += static_cast<double>(at - c.ReadAt) * c.Current / kMsPerHour;
        c.ReadAt = at;
        if (c.Own) {
            m.StageMaxVoltage = std::max(m.StageMaxVoltage, m.MeasuredVoltage);
            m.StageMaxCurrent = std::max(m.StageMaxCurrent, m.MeasuredCurrent);
            if (at >= c.SettledAt) {
                // Settled: what a stretch of this set point without a
                // reading of its own is counted at.
                auto known = std::find_if(m.SettledCurrents.begin(), m.SettledCurrents.end(),
                                          [&c](const TZRMModule::TSettledCurrent &s) {
                                              return s.Mode == c.Mode && s.SetCurrentRaw == c.SetCurrentRaw &&
                                                     s.SetVoltageRaw == c.SetVoltageRaw;
                                          });
                if (known == m.SettledCurrents.end())
                    known = m.SettledCurrents.insert(m.SettledCurrents.end(),
                                                     {c.Mode, c.SetCurrentRaw, c.SetVoltageRaw, 0.0});
                known->Current = c.Current;
            }
        }
    }
    return out;
}

void TRunControl::CloseCount(TZRMModule &m)
{
    // What came since the tick last looked (none runs during the shut-down).
    AddCharge(m, CountCharge(m), m.StageNumber - 1);
    TZRMModule::TRunCount &c = m.Count;
    const uint64_t now = env_.clock();
    // Nothing is counted from old readings: a module whose status readings
    // stopped coming (it is no longer answering) is counted only up to when
    // its next reading was due.
    const uint64_t until = m.Answering() ? now : std::min(now, std::max(c.ReadAt, c.TailFrom) + ReadingEveryMs(m));
    TCharge charge;
    if (c.Out) {
        // A stretch whose last reading came while the device was still
        // settling into the want (or none came) has no reading of its own:
        // it is counted at the device's settled reading in that mode and
        // set point nearest in the run, else at the set point, never at the
        // settling reading's 0 A. One that showed the device elsewhere
        // counts nothing.
        if (c.ReadAt < c.SettledAt && (c.Reading == 0 || c.Own))
            c.Current = Estimate(m);
        if (until > c.ReadAt)
            charge.Stage = static_cast<double>(until - c.ReadAt) * c.Current / kMsPerHour;
        c.ReadAt = now;
    } else {
        // The stage's frame is still waiting: the device goes on as before.
        if (until > c.TailFrom)
            charge.RunOnly = static_cast<double>(until - c.TailFrom) * c.Tail / kMsPerHour;
        c.TailFrom = now;
    }
    AddCharge(m, charge, m.StageNumber - 1);
}

void TRunControl::AddCharge(TZRMModule &m, const TCharge &charge, int stage)
{
    const double dQ = charge.Stage + charge.RunOnly;
    if (dQ == 0)
        return;
    m.TotalCapacity += dQ;
    const int cells = std::min<int>(m.CellCount, TZRMModule::kCells);
    const double cellLimit = m.BoundMethod.Voltage - 1.0;
    for (int i = 0; i < cells; ++i)
        if (cellLimit > m.CellRecords[static_cast<std::size_t>(i)].Voltage * 0.01)
            m.CellCapacity[static_cast<std::size_t>(i)] += dQ;
    SetStageCapacity(m, stage, GetStageCapacity(m, stage) + charge.Stage);
}

void StopModules(const std::vector<ModulePtr> &modules, TStopReason reason, const TStopWaitWatch &watch,
                 const TStopWaitUntil &until)
{
    struct Stopping {
        ModulePtr module;
        std::shared_ptr<TRunControl> control;
        std::unique_ptr<TModuleCommand> command;
        bool queued = false;
    };
    std::vector<Stopping> stopping;
    std::vector<ModulePtr> merged;
    for (const ModulePtr &m : modules) {
        if (!m || m->Retired())
            continue;
        // Nothing to stop and nobody to tell: a stop queued for it would
        // only hold up the others on its link.
        if (!MayBeGoing(*m) && !m->Answering())
            continue;
        auto command = std::make_unique<TModuleCommand>(*m);
        if (!command->Held()) {
            MergeStop(*m, reason);
            // A stop that command already wants (the panel's "Стоп" pressed
            // just before) is awaited here too.
            if (StopOwed(*m))
                merged.push_back(m);
            continue;
        }
        std::shared_ptr<TRunControl> control = m->RunControl ? m->RunControl : std::make_shared<TRunControl>(m);
        stopping.push_back({m, std::move(control), std::move(command), false});
    }
    // Every stop queued first...
    std::vector<TZRMModule *> waiting;
    TRunControl *waiter = nullptr;
    for (Stopping &s : stopping) {
        s.queued = s.control->BeginStop(*s.module, reason);
        waiting.push_back(s.module.get());
        if (!waiter)
            waiter = s.control.get();
    }
    std::shared_ptr<TRunControl> mergedWaiter;
    for (const ModulePtr &m : merged) {
        waiting.push_back(m.get());
        if (!waiter) {
            mergedWaiter = m->RunControl ? m->RunControl : std::make_shared<TRunControl>(m);
            waiter = mergedWaiter.get();
        }
    }
    // ...then one wait for all of them.
    if (waiter)
        waiter->WaitStopped(waiting, watch, until);
    for (Stopping &s : stopping)
        s.control->EndStop(*s.module, s.queued);
}

std::vector<ModulePtr> PauseModules(const std::vector<ModulePtr> &modules)
{
    struct Pausing {
        ModulePtr module;
        std::shared_ptr<TRunControl> control;
        std::unique_ptr<TModuleCommand> command;
    };
    std::vector<Pausing> pausing;
    std::vector<ModulePtr> paused;
    // Every pause's stop queued first...
    for (const ModulePtr &m : modules) {
        if (!m || m->Retired() || m->RunState != rsRunning)
            continue;
        auto command = std::make_unique<TModuleCommand>(*m);
        if (!command->Held())
            continue;  // refused, as the module's own pause is
        std::shared_ptr<TRunControl> control = m->RunControl ? m->RunControl : std::make_shared<TRunControl>(m);
        if (!control->Pause(*m))
            continue;
        paused.push_back(m);
        pausing.push_back({m, std::move(control), std::move(command)});
    }
    // ...then one wait for all of them.
    std::vector<TZRMModule *> waiting;
    for (const Pausing &p : pausing)
        waiting.push_back(p.module.get());
    if (!pausing.empty())
        pausing.front().control->WaitStopped(waiting);
    for (Pausing &p : pausing)
        p.control->EndPause(*p.module);
    return paused;
}

void EndRunUnwaited(TZRMModule &m, TStopReason reason)
{
    // A run's end still following its stop's tail is logged now as well.
    if (!m.RunStarted && m.RunState == rsStopped) {
        if (m.RunControl)
            m.RunControl->SettleTail(m, true);
        return;
    }
    const ModulePtr keep = m.weak_from_this().lock();
    const std::shared_ptr<TRunControl> control = m.RunControl ? m.RunControl : std::make_shared<TRunControl>(keep);
    control->BeginStop(m, reason);
    control->LeaveUnconfirmed(m);  // at the end of the program nothing will confirm its stop
    control->SettleTail(m, true);  // nobody waits for its stop: the end is logged now
}

std::shared_ptr<TRunControl> AttachRunControl(const ModulePtr &module, TRunEnv env)
{
    if (!module)
        return nullptr;
    auto control = std::make_shared<TRunControl>(module, std::move(env));
    module->ControlTick = [control](TZRMModule &m) { control->Tick(m); };
    module->RunControl = control;
    return control;
}
