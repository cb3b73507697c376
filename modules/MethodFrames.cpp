/*
 * Checks method and stage values against the ranges their record fields can carry, and packs them
 * into 32-byte records. The kLimits table gives each TMethodValue its exchange key and range.
 * RangeError turns one value into an operator message, and the header, stage and method checks
 * report the first failing value in a fixed order. The record builders run the same check first
 * and return no record when it fails, so a value is truncated into its byte or word only once it
 * is known to fit.
 */
#include "modules/MethodFrames.h"

#include "data/Method.h"
#include "modules/Protocol.h"
#include "modules/Values.h"
#include "platform/Codepage.h"
#include "platform/NumFmt.h"
#include "shell/Bytes.h"

#include <algorithm>
#include <cfloat>
#include <initializer_list>
#include <iterator>

namespace {

constexpr double kWord = 65535;
constexpr double kByte = 255;
// 255 h 59 min 59 s: the most the hour, minute and second bytes carry.
constexpr double kLongestTime = 255 * 3600 + 59 * 60 + 59;

struct TLimit {
    TMethodValue Value;
    const char *Key;
    TValueRange Range;
};

// A word carries up to 65535 steps, so a 0.01 A word tops out at 655.35 A and a 1/10000 factor at
// 6.5535; a Max of DBL_MAX means no upper bound.
constexpr TLimit kLimits[] = {
    {TMethodValue::Currency, "Currency", {0, kWord / 100}},
    {TMethodValue::Voltage, "Voltage", {0, kWord / 100}},
    {TMethodValue::Capacity, "Capacity", {0, DBL_MAX}},
    {TMethodValue::CapacityProcent, "CapacityProcent", {0, DBL_MAX}},
    {TMethodValue::CycleCount, "CycleCount", {0, kByte}},
    {TMethodValue::Duration, "Duration", {0, kLongestTime}},
    {TMethodValue::Hour, "Hour", {0, kByte}},
    {TMethodValue::Min, "Min", {0, 59}},
    {TMethodValue::Sec, "Sec", {0, 59}},
    {TMethodValue::StagesCount, "StagesCount", {0, kByte}},
    {TMethodValue::Type, "Type", {0, 3}},
    {TMethodValue::EndType, "EndType", {0, 63}},
    {TMethodValue::CurrencyCharge, "CurrencyCharge", {0, kWord / 10000}},
    {TMethodValue::VoltageCharge, "VoltageCharge", {0, kWord / 10000}},
    {TMethodValue::CurrencyDischarge, "CurrencyDischarge", {0, kWord / 10000}},
    {TMethodValue::VoltageDischarge, "VoltageDischarge", {0, kWord / 10000}},
    {TMethodValue::ChargeTime, "ChargeTime", {0, kByte}},
    {TMethodValue::DischargeTime, "DischargeTime", {0, kByte}},
    {TMethodValue::EndCurrency, "EndCurrency", {0, kWord / 10000}},
    {TMethodValue::EndVoltage, "EndVoltage", {0, kWord / 10000}},
    {TMethodValue::EndDeltaVoltage, "EndDeltaVoltage", {0, kWord / 10000}},
    {TMethodValue::EndTemperature, "EndTemperature", {-128, 127.9375}},
    {TMethodValue::EndCapacity, "EndCapacity", {0, kWord / 100}},
    {TMethodValue::EndDuration, "EndDuration", {0, kLongestTime}},
};

// The table is indexed by the value.
constexpr bool InValueOrder()
{
    for (int i = 0; i < static_cast<int>(std::size(kLimits)); ++i)
        if (static_cast<int>(kLimits[i].Value) != i)
            return false;
    // The rows must match the enum one to one from its first value through EndDuration, or the
    // build stops.
    return std::size(kLimits) == static_cast<size_t>(TMethodValue::EndDuration) + 1;
}
static_assert(InValueOrder());

const TLimit &LimitOf(TMethodValue v)
{
    return kLimits[static_cast<int>(v)];
}

QString OutOfRange(const QString &what, double value, const TValueRange &r)
{
    if (r.Holds(value))
        return {};
    QString text = what + QStringLiteral(" = ") + FloatToStr(value) + QStringLiteral(": допустимо от ") +
                   FloatToStr(r.Min);
    // With no upper bound the message names only the lower one.
    if (r.Max < DBL_MAX)
        text += QStringLiteral(" до ") + FloatToStr(r.Max);
    return text;
}

using Check = std::pair<TMethodValue, double>;

QString FirstError(std::initializer_list<Check> checks)
{
    // Checks run in list order and stop at the first failure, so only one message comes back even
    // when several values are out of range.
    for (const auto &[v, value] : checks)
        if (QString e = RangeError(v, value); !e.isEmpty())
            return e;
    return {};
}

// Plain truncation: each caller checks the range first, so the cast never wraps.
uint8_t ByteOf(double v) { return static_cast<uint8_t>(v); }
// A value checked against its range: the truncated word never wraps.
uint16_t WordOf(double v, double scale) { return static_cast<uint16_t>(std::min(std::trunc(v * scale), kWord)); }

TMethodRecord ToRecord(const T_Bytes &b)
{
    TMethodRecord r{};
    // At most 32 bytes are copied, and every byte the builder did not write stays 0 in the
    // value-initialized record.
    std::copy(b.Buffer(), b.Buffer() + std::min<int>(b.Size(), kMethodRecordSize), r.begin());
    return r;
}

}  // namespace

TValueRange RangeOf(TMethodValue v)
{
    return LimitOf(v).Range;
}

QString KeyOf(TMethodValue v)
{
    return QLatin1String(LimitOf(v).Key);
}

QString RangeError(TMethodValue v, double value)
{
    return OutOfRange(KeyOf(v), value, RangeOf(v));
}

QString HeaderRangeError(const TMethodHeaderFields &m)
{
    using V = TMethodValue;
    return FirstError({{V::Currency, m.Currency},
                       {V::Voltage, m.Voltage},
                       {V::Hour, m.Hour},
                       {V::Min, m.Min},
                       {V::Sec, m.Sec},
                       {V::CycleCount, m.CycleCount},
                       {V::StagesCount, m.StagesCount}});
}

QString StageRangeError(const TStageFields &s)
{
    using V = TMethodValue;
    // Hour, Min and Sec come last, so a bad end condition or factor is reported before a bad time.
    return FirstError({{V::Type, s.StageType},
                       {V::EndType, s.EndType},
                       {V::CurrencyCharge, s.CurrencyCharge},
                       {V::VoltageCharge, s.VoltageCharge},
                       {V::CurrencyDischarge, s.CurrencyDischarge},
                       {V::VoltageDischarge, s.VoltageDischarge},
                       {V::ChargeTime, s.ChargeTime},
                       {V::DischargeTime, s.DischargeTime},
                       {V::EndCurrency, s.EndCurrency},
                       {V::EndVoltage, s.EndVoltage},
                       {V::EndDeltaVoltage, s.EndDeltaVoltage},
                       {V::EndTemperature, s.EndTemperature},
                       {V::EndCapacity, s.EndCapacity},
                       {V::Hour, s.Hour},
                       {V::Min, s.Min},
                       {V::Sec, s.Sec}});
}

QString MethodRangeError(const TMethodAKB &m, bool withNominal)
{
    using V = TMethodValue;
    if (withNominal) {
        QString e = FirstError({{V::Currency, m.Currency},
                                {V::Voltage, m.Voltage},
                                {V::Capacity, m.Capacity},
                                {V::CapacityProcent, m.CapacityProcent}});
        // This runs only once the four nominal values fit. 200 A·h at 50% gives 100 A and passes;
        // 2000 A·h at 50% gives 1000 A, over the 655.35 A that a header current word carries.
        if (e.isEmpty())  // the current a loaded method takes
            e = OutOfRange(QStringLiteral("Capacity × CapacityProcent / 100"), m.Capacity * m.CapacityProcent / 100,
                           RangeOf(V::Currency));
        if (!e.isEmpty())
            return e;
    }
    if (QString e = FirstError({{V::CycleCount, m.CycleCount}, {V::Duration, m.Duration}, {V::StagesCount, m.StagesCount()}});
        !e.isEmpty())
        return e;
    for (int k = 0; k < m.StagesCount(); ++k) {
        const TStage &s = m.Stages[static_cast<size_t>(k)];
        // The stored EndDuration is checked whole first. It is then split into hours, minutes and
        // seconds, which replace the stage's own Hour, Min and Sec before the field check. The
        // largest, 255 h 59 min 59 s, splits into bytes that fit.
        QString e = RangeError(V::EndDuration, s.EndDuration);
        if (e.isEmpty()) {
            TStageFields f = StageFieldsOf(s);
            const HourMinSec t = SplitSeconds(s.EndDuration);
            f.Hour = t.Hour, f.Min = t.Min, f.Sec = t.Sec;
            e = StageRangeError(f);
        }
        if (!e.isEmpty())
            return QStringLiteral("Stage ") + QString::number(k + 1) + QStringLiteral(": ") + e;
    }
    return {};
}

std::optional<TMethodRecord> MethodHeaderRecord(const TMethodHeaderFields &m)
{
    if (!HeaderRangeError(m).isEmpty())
        return std::nullopt;
    T_Bytes b;
    b.WriteByte(proto::kRecordHeader);
    uint8_t name[kMethodNameWidth];
    EncodeLcdText(ToCp1251(m.MethodName), name, kMethodNameWidth);
    b.Write(name, kMethodNameWidth);
    b.WriteWord(WordOf(m.Currency, 100));  // 0.01 A
    b.WriteWord(WordOf(m.Voltage, 100));   // 0.01 V
    // A time of 0:0:0 means no limit, so all three bytes become kNoTimeLimit rather than zeros; a
    // CycleCount of 0 likewise goes out as kEndlessCycles.
    const bool noLimit = m.Hour + m.Min + m.Sec == 0;
    b.WriteByte(noLimit ? kNoTimeLimit : ByteOf(m.Hour));
    b.WriteByte(noLimit ? kNoTimeLimit : ByteOf(m.Min));
    b.WriteByte(noLimit ? kNoTimeLimit : ByteOf(m.Sec));
    b.WriteByte(m.CycleCount == 0 ? kEndlessCycles : ByteOf(m.CycleCount));
    b.WriteByte(ByteOf(m.StagesCount));
    b.WriteByte(2);
    // The last four bytes stay 0.
    return ToRecord(b);
}

std::optional<TMethodRecord> StageRecord(const TStageFields &s)
{
    if (!StageRangeError(s).isEmpty())
        return std::nullopt;
    T_Bytes b;
    b.WriteByte(proto::kRecordStage);
    b.WriteByte(s.StageType < kStagePause ? ByteOf(s.StageType + 1) : 0);  // charge 1, discharge 2, pulse 3, pause 0
    b.WriteByte(ByteOf(s.EndType));
    // Relative values in 1/10000 of the method's nominal value.
    b.WriteWord(WordOf(s.CurrencyCharge, 10000));
    b.WriteWord(WordOf(s.VoltageCharge, 10000));
    b.WriteWord(WordOf(s.CurrencyDischarge, 10000));
    b.WriteWord(WordOf(s.VoltageDischarge, 10000));
    b.WriteByte(ByteOf(s.ChargeTime));
    b.WriteByte(ByteOf(s.DischargeTime));
    b.WriteWord(WordOf(s.EndCurrency, 10000));
    b.WriteWord(WordOf(s.EndVoltage, 10000));
    b.WriteWord(WordOf(s.EndDeltaVoltage, 10000));
    // The temperature goes through TempToBytes and not WordOf, because its range reaches below
    // zero.
    b.WriteWord(TempToBytes(s.EndTemperature));  // whole byte first
    // EndCapacity is scaled by 100, not 10000, so its range stops at 655.35.
    b.WriteWord(WordOf(s.EndCapacity, 100));
    b.WriteByte(ByteOf(s.Hour));
    b.WriteByte(ByteOf(s.Min));
    b.WriteByte(ByteOf(s.Sec));
    // The last six bytes stay 0.
    return ToRecord(b);
}
