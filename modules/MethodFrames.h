#pragma once
// The 32-byte method-memory records written with command 5 (sub-command 3):
// a method header and a stage. The builders take plain copies of the method
// and stage fields they send; FieldsOf() fills them from any record type with
// fields of these names (the program's method and stage records).
#include <QString>

#include <array>
#include <cstdint>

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

// Record bytes: marker 0xAA (header) or 0x55 (stage), then the fields.
TMethodRecord MethodHeaderRecord(const TMethodHeaderFields &m);
TMethodRecord StageRecord(const TStageFields &s);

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
