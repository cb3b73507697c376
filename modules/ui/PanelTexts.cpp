/*
 * Turns a module's fields into the texts and numbers its panels show, with no widgets. Times go
 * through TimeText, and modes through ModeName unless a poll request is under way. Values go
 * through ValueHexText as a number plus its raw word. InfoTexts fills the info panel either from
 * the live status or from the error snapshot, recomputing snapshot values with the snapshot's own
 * calibration copy. StageRowLines and CellBars build the stage list and the cell charts.
 */
#include "modules/ui/PanelTexts.h"

#include "modules/RunControl.h"
#include "modules/Values.h"
#include "platform/Codepage.h"
#include "platform/NumFmt.h"
#include "shell/Common.h"

#include <cmath>

QString TimeText(uint64_t ms)
{
    // For example, 3723500 ms gives h 1, m 2, s 3 and "01:02:03"; the remaining 500 ms are
    // dropped.
    const uint64_t h = ms / 3600000;
    const uint64_t m = (ms - h * 3600000) / 60000;
    const uint64_t s = (ms - h * 3600000 - m * 60000) / 1000;
    return PadZero(static_cast<int64_t>(h), 2) + QLatin1Char(':') + PadZero(static_cast<int64_t>(m), 2) +
           QLatin1Char(':') + PadZero(static_cast<int64_t>(s), 2);
}

QString StageTimeText(const TZRMModule &m, int i)
{
    const int64_t ms = StageElapsed(m, i);
    // A negative elapsed time shows as "00:00:00".
    return TimeText(ms > 0 ? static_cast<uint64_t>(ms) : 0);
}

QString TotalTimeText(const TZRMModule &m)
{
    return TimeText(m.TotalTime);
}

uint64_t RemainingMs(const TZRMModule &m)
{
    const int64_t limit = MethodLimitMs(m.BoundMethod);
    // No limit (0 or less) and a run already at or past its limit both give 0; a limit of 3600000
    // with 600000 run gives 3000000.
    if (limit > 0 && static_cast<uint64_t>(limit) > m.TotalTime)
        return static_cast<uint64_t>(limit) - m.TotalTime;
    return 0;
}

QString ModeName(int mode)
{
    switch (mode) {
    case 0:
        return QStringLiteral("останов с размыканием реле");
    case 1:
        return QStringLiteral("заряд");
    case 2:
        return QStringLiteral("разряд");
    case 16:
        return QStringLiteral("останов с замыканием реле");
    case 17:
        return QStringLiteral("задание значений заряда");
    case 18:
        return QStringLiteral("задание значений разряда");
    default:
        return QStringLiteral("Режим ") + QString::number(mode);
    }
}

QString ModeText(const TZRMModule &m, int mode)
{
    const QString request = m.RequestName();
    // A non-empty RequestName replaces the mode's name.
    return request.isEmpty() ? ModeName(mode) : request;
}

QString VersionText(const std::array<uint8_t, 2> &v)
{
    return QString::number(v[0]) + QLatin1Char('.') + PadZero(v[1], 2);
}

QString BlockVersionText(const TZRMModule &m)
{
    return VersionText(m.BlockVersion);
}

QString SoftVersionText(const TZRMModule &m)
{
    return VersionText(m.SoftVersion);
}

QString SerialText(const std::array<uint8_t, 8> &serial)
{
    bool allFF = true;
    QByteArray bytes;
    for (uint8_t b : serial) {
        // The all-0xFF test covers all eight bytes, while the text keeps every byte from 32 up. So
        // "AB12" followed by four zero bytes gives "AB12", and 0xFF bytes are kept when the others
        // differ.
        allFF = allFF && b == 0xFF;
        if (b >= 32)
            bytes.append(static_cast<char>(b));
    }
    if (allFF)
        return QString();
    return FromCp1251(bytes).trimmed();
}

QString SerialText(const TZRMModule &m)
{
    return SerialText(m.Serial);
}

namespace {

double TempOf(const TStatusBlock &s, int pair)
{
    const TTempPair &p = s.TempRaw[static_cast<std::size_t>(pair)];
    return TempFromBytes(static_cast<uint8_t>(p.Whole), p.Sixteenths);
}

uint16_t TempWord(const TStatusBlock &s, int pair)
{
    const TTempPair &p = s.TempRaw[static_cast<std::size_t>(pair)];
    // Whole is the high byte and Sixteenths the low: Whole 25 with Sixteenths 8 gives 0x1908.
    return static_cast<uint16_t>(static_cast<uint8_t>(p.Whole) * 256 + p.Sixteenths);
}

QString F61(double v)
{
    return FormatFixed(v, 6, 1);
}

}  // namespace

double SnapshotCurrent(const TZRMModule &m)
{
    const TUserConfig &c = m.ErrorSnapshot.UserConfig;
    const TStatusBlock &s = m.ErrorSnapshot.Status;
    // Mode 2, which ModeName calls a discharge, uses the discharge calibration and is negated;
    // every other mode uses the charge calibration.
    if (s.DeviceMode == 2)
        return -RawToValue(c.K1Id, s.CurrentRaw, c.BId, c.DId);
    return RawToValue(c.K1Ic, s.CurrentRaw, c.BIc, c.DIc);
}

double SnapshotVoltage(const TZRMModule &m)
{
    const TUserConfig &c = m.ErrorSnapshot.UserConfig;
    return RawToValue(c.K1U, m.ErrorSnapshot.Status.VoltageRaw, c.BU, c.DU);
}

double SnapshotAddParam(const TZRMModule &m)
{
    const TUserConfig &c = m.ErrorSnapshot.UserConfig;
    return RawToValue(c.K1Add, m.ErrorSnapshot.Status.AddRaw, c.BAdd, c.DAdd);
}

double SnapshotTempTrans(const TZRMModule &m)
{
    return TempOf(m.ErrorSnapshot.Status, TStatusBlock::tiTransistor);
}
double SnapshotTempDiode(const TZRMModule &m)
{
    return TempOf(m.ErrorSnapshot.Status, TStatusBlock::tiDiode);
}
double SnapshotTempD1(const TZRMModule &m)
{
    return TempOf(m.ErrorSnapshot.Status, TStatusBlock::tiSensor1);
}
double SnapshotTempD2(const TZRMModule &m)
{
    return TempOf(m.ErrorSnapshot.Status, TStatusBlock::tiSensor2);
}

QString ValueHexText(double value, uint16_t raw)
{
    // The raw word is padded to four upper-case hex digits: 1250 gives "0x04E2".
    return F61(value) + QStringLiteral(" 0x") + QStringLiteral("%1").arg(raw, 4, 16, QLatin1Char('0')).toUpper();
}

QString CodeHexText(int code)
{
    // Only the low byte goes into the hex part: 496 gives "496 0xF0".
    return QString::number(code) + QStringLiteral(" 0x") +
           QStringLiteral("%1").arg(code & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

TInfoTexts InfoTexts(const TZRMModule &m, bool live, const QDateTime &now)
{
    TInfoTexts t;
    const QString format = QStringLiteral("dd.MM.yyyy hh:mm:ss");
    // Live texts use the time now and the module's measured values. Snapshot texts use the stored
    // error time, the stored unanswered count and values recomputed from the snapshot's raw words.
    // Either way, the hex part shows the raw word of the status that was used.
    if (live) {
        const TStatusBlock &s = m.Status;
        t.ErrorTime = now.toString(format);
        t.ErrorCode = CodeHexText(s.DeviceError);
        t.ErrorStr = CodeText(s.DeviceError);
        t.Unanswer = QString::number(m.Unanswered.load());
        t.Mode = ModeText(m, s.DeviceMode);
        t.Currency = ValueHexText(m.MeasuredCurrent, s.CurrentRaw);
        t.Voltage = ValueHexText(m.MeasuredVoltage, s.VoltageRaw);
        t.AddParam = ValueHexText(m.MeasuredAddParam, s.AddRaw);
        t.TempTrans = ValueHexText(m.TempTrans, TempWord(s, TStatusBlock::tiTransistor));
        t.TempDiode = ValueHexText(m.TempDiode, TempWord(s, TStatusBlock::tiDiode));
        t.TempD1 = ValueHexText(m.TempD1, TempWord(s, TStatusBlock::tiSensor1));
        t.TempD2 = ValueHexText(m.TempD2, TempWord(s, TStatusBlock::tiSensor2));
    } else {
        const TStatusBlock &s = m.ErrorSnapshot.Status;
        t.ErrorTime = m.ErrorTime.toString(format);
        t.ErrorCode = CodeHexText(s.DeviceError);
        t.ErrorStr = CodeText(s.DeviceError);
        t.Unanswer = QString::number(m.ErrorUnanswered);
        t.Mode = ModeText(m, s.DeviceMode);
        t.Currency = ValueHexText(SnapshotCurrent(m), s.CurrentRaw);
        t.Voltage = ValueHexText(SnapshotVoltage(m), s.VoltageRaw);
        t.AddParam = ValueHexText(SnapshotAddParam(m), s.AddRaw);
        t.TempTrans = ValueHexText(SnapshotTempTrans(m), TempWord(s, TStatusBlock::tiTransistor));
        t.TempDiode = ValueHexText(SnapshotTempDiode(m), TempWord(s, TStatusBlock::tiDiode));
        t.TempD1 = ValueHexText(SnapshotTempD1(m), TempWord(s, TStatusBlock::tiSensor1));
        t.TempD2 = ValueHexText(SnapshotTempD2(m), TempWord(s, TStatusBlock::tiSensor2));
    }
    return t;
}

QStringList StageRowLines(const TMethodAKB &method, int row, double capacityAh, int64_t elapsedMs)
{
    // A row out of range gives an empty list, without even a name.
    if (row < 0 || row >= method.StagesCount())
        return {};
    const TStage &s = method.Stages[static_cast<std::size_t>(row)];
    // Stage set values are factors of the method's current and voltage: a method current of 10
    // with CurrencyCharge 0.5 shows as 5.0 A.
    const double i = method.Currency;
    const double u = method.Voltage;
    auto v = [](double x) { return FormatFixed(x, 5, 1); };
    // The unit letters are Latin, as the station has always shown them.
    QStringList lines{s.Name};
    switch (s.StageType) {
    case kStageCharge:
        lines << v(i * s.CurrencyCharge) + QStringLiteral(" A/") + v(u * s.VoltageCharge) + QStringLiteral(" B");
        break;
    case kStageDischarge:
        // A discharge current is always shown as "-" and its absolute value, whatever sign it is
        // stored with.
        lines << QStringLiteral("-") + v(std::fabs(i * s.CurrencyDischarge)) + QStringLiteral(" A/") +
                     v(u * s.VoltageDischarge) + QStringLiteral(" B");
        break;
    case kStagePulse:
        lines << QStringLiteral("Заряд: ") + v(i * s.CurrencyCharge) + QStringLiteral(" A/") +
                     v(u * s.VoltageCharge) + QStringLiteral(" B ") + QString::number(s.ChargeTime) +
                     QStringLiteral("c ");
        lines << QStringLiteral("Разряд: -") + v(std::fabs(i * s.CurrencyDischarge)) + QStringLiteral(" A/") +
                     v(u * s.VoltageDischarge) + QStringLiteral(" B ") + QString::number(s.DischargeTime) +
                     QStringLiteral("c");
        break;
    // Other stage types show their name only.
    default:
        break;
    }
    if (capacityAh > 0 || elapsedMs > 0)
        lines << FormatFixed(capacityAh, 6, 3) + QStringLiteral(" А*ч ") +
                     TimeText(elapsedMs > 0 ? static_cast<uint64_t>(elapsedMs) : 0);
    return lines;
}

QStringList StageRowLines(const TZRMModule &m, int row)
{
    return StageRowLines(m.BoundMethod, row, GetStageCapacity(m, row), StageElapsed(m, row));
}

TCellBars CellBars(const TZRMModule &m)
{
    TCellBars bars;
    // At most kCells bars are built, even when CellCount is larger.
    const int n = std::min<int>(m.CellCount, TZRMModule::kCells);
    bars.Voltage.reserve(static_cast<std::size_t>(n));
    bars.Temperature.reserve(static_cast<std::size_t>(n));
    bars.Capacity.reserve(static_cast<std::size_t>(n));
    for (int c = 0; c < n; ++c) {
        const QString label = QString::number(c + 1);
        const TCellRecord &r = m.CellRecords[static_cast<std::size_t>(c)];
        // 0xFFFF marks an absent reading; other readings are hundredths, so 372 gives 3.72.
        if (r.Voltage != 0xFFFF)
            bars.Voltage.push_back({label, r.Voltage * 0.01});
        else
            bars.Voltage.push_back({label + QStringLiteral(" X"), 0});
        if (r.Temperature != 0xFFFF)
            bars.Temperature.push_back({label, r.Temperature * 0.01});
        else
            bars.Temperature.push_back({label + QStringLiteral(" X"), 0});
        // Capacity has no absent marker and is taken as stored.
        bars.Capacity.push_back({label, m.CellCapacity[static_cast<std::size_t>(c)]});
    }
    return bars;
}

QString CycleCountCaption(int count)
{
    // For example, 0 or -1 gives "∞" and 3 gives "3".
    return count <= 0 ? QStringLiteral("∞") : QString::number(count);
}

QString CycleNoText(int cycleNumber)
{
    // The 0-based number is shown 1-based: 2 gives "Цикл 3 из".
    return QStringLiteral("Цикл ") + QString::number(cycleNumber + 1) + QStringLiteral(" из");
}
