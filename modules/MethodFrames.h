#pragma once
// The 32-byte method-memory records written with command 5 (sub-command 3):
// a method header and a stage, and the range of every value a method
// carries. The builders take plain copies of the method and stage fields
// they send; FieldsOf() fills them from any record type with fields of these
// names (the program's method and stage records).
#include <QString>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

struct TMethodAKB;

constexpr int kMethodRecordSize = 32;
constexpr int kMethodNameWidth = 17;  // display characters of a method name
constexpr int kEndlessCycles = 100;   // cycle count sent for "endless" (0)
constexpr int kNoTimeLimit = 100;     // hours, minutes and seconds sent for "no limit"

using TMethodRecord = std::array<uint8_t, kMethodRecordSize>;

struct TMethodHeaderFields {
    QString MethodName;   // shown on the module's display
    double Currency = 0;  // A, nominal current
    double Voltage = 0;   // V, nominal voltage
    int Hour = 0;         // h of the method's time limit
    int Min = 0;          // min
    int Sec = 0;          // s; 0:0:0 = no limit
    int CycleCount = 0;   // cycles, 0 = endless
    int StagesCount = 0;  // stages
};

struct TStageFields {
    int StageType = 0;               // 0 charge, 1 discharge, 2 pulse, 3 pause
    int EndType = 0;                 // end-condition bits
    double CurrencyCharge = 0;       // factor of the method's current
    double VoltageCharge = 0;        // factor of the method's voltage
    double CurrencyDischarge = 0;    // factor of the method's current
    double VoltageDischarge = 0;     // factor of the method's voltage
    int ChargeTime = 0;              // s, charge part of a pulse
    int DischargeTime = 0;           // s, discharge part of a pulse
    double EndCurrency = 0;          // factor of the method's current
    double EndVoltage = 0;           // factor of the method's voltage
    double EndDeltaVoltage = 0;      // factor of the method's voltage
    double EndTemperature = 0;       // degC, absolute
    double EndCapacity = 0;          // factor of the method's capacity
    int Hour = 0;                    // h of the stage's time limit
    int Min = 0;                     // min
    int Sec = 0;                     // s
};

// ---- the range of each value ----
// Each value reaches the module in a fixed field of its records (a word of
// value x 100 or x 10000, a byte, a temperature pair); the set values also
// become the run control's set points. A value's range is the widest its
// field carries that its meaning allows (no negative current, four stage
// types, six end bits). The editor and the import refuse a value outside
// it, and the builders below never send one: a wrapped word would turn a
// factor of -1 into 6.55.
struct TValueRange {
    double Min = 0;
    double Max = 0;
    // A bound reached through a division (13.107 A over a 2 A method is
    // 6.5535) may land a rounding step past it; that still fits its field.
    bool Holds(double v) const
    {
        return std::isfinite(v) && v >= Min - std::fabs(Min) * 1e-12 && v <= Max + std::fabs(Max) * 1e-12;
    }
};

// Named by the keys of the exchange files.
enum class TMethodValue {
    Currency,           // A, header word of 0.01 A
    Voltage,            // V, header word of 0.01 V
    Capacity,           // A·h; sent only through Currency = Capacity x CapacityProcent / 100
    CapacityProcent,    // %, likewise
    CycleCount,         // header byte; 0 = endless
    Duration,           // s, header bytes of hours, minutes, seconds
    Hour,               // header or stage byte
    Min,                // minutes of a split time, below 60
    Sec,                // seconds of a split time, below 60
    StagesCount,        // header byte
    Type,               // stage type 0..3
    EndType,            // six end-condition bits
    CurrencyCharge,     // factors of the method's current or voltage: words of 1/10000
    VoltageCharge,
    CurrencyDischarge,
    VoltageDischarge,
    ChargeTime,         // s, byte
    DischargeTime,      // s, byte
    EndCurrency,
    EndVoltage,
    EndDeltaVoltage,
    EndTemperature,     // degC, temperature pair
    EndCapacity,        // factor of the method's capacity: word of 1/100
    EndDuration,        // s, stage bytes of hours, minutes, seconds
};
TValueRange RangeOf(TMethodValue v);
// The exchange key of a value ("CurrencyCharge").
QString KeyOf(TMethodValue v);
// "Key = value: допустимо от min до max"; empty when the value fits.
QString RangeError(TMethodValue v, double value);
// The first field of a record that cannot carry its value; empty when all fit.
QString HeaderRangeError(const TMethodHeaderFields &m);
QString StageRangeError(const TStageFields &s);
// The first value a method stores or sends that breaks its range, a stage's
// told as "Stage k: ..."; empty when all fit. Without `withNominal` the
// method's current, voltage, capacity and percentage are not looked at (the
// chooser replaces them with the operator's entries). Times are taken from
// Duration and EndDuration, as they are stored.
QString MethodRangeError(const TMethodAKB &m, bool withNominal = true);

// Record bytes: marker 0xAA (header) or 0x55 (stage), then the fields; none
// when a value breaks its range (never a wrapped field).
std::optional<TMethodRecord> MethodHeaderRecord(const TMethodHeaderFields &m);
std::optional<TMethodRecord> StageRecord(const TStageFields &s);

template <class Method>
TMethodHeaderFields MethodHeaderFieldsOf(const Method &m)
{
    return {m.MethodName, m.Currency, m.Voltage, m.Hour, m.Min, m.Sec, m.CycleCount, m.StagesCount};
}

template <class Stage>
TStageFields StageFieldsOf(const Stage &s)
{
    return {s.StageType,       s.EndType,       s.CurrencyCharge,  s.VoltageCharge,
            s.CurrencyDischarge, s.VoltageDischarge, s.ChargeTime, s.DischargeTime,
            s.EndCurrency,     s.EndVoltage,    s.EndDeltaVoltage, s.EndTemperature,
            s.EndCapacity,     s.Hour,          s.Min,             s.Sec};
}
