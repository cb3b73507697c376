#include "modules/MethodFrames.h"

#include "modules/Protocol.h"
#include "modules/Values.h"
#include "platform/Codepage.h"
#include "shell/Bytes.h"

#include <algorithm>

namespace {

uint8_t LowByte(int v) { return static_cast<uint8_t>(v); }

TMethodRecord ToRecord(const T_Bytes &b)
{
    TMethodRecord r{};
    std::copy(b.Buffer(), b.Buffer() + std::min<int>(b.Size(), kMethodRecordSize), r.begin());
    return r;
}

}  // namespace

TMethodRecord MethodHeaderRecord(const TMethodHeaderFields &m)
{
    T_Bytes b;
    b.WriteByte(proto::kRecordHeader);
    uint8_t name[kMethodNameWidth];
    EncodeLcdText(ToCp1251(m.MethodName), name, kMethodNameWidth);
    b.Write(name, kMethodNameWidth);
    b.WriteWord(LowWordOf(m.Currency * 100));  // 0.01 A
    b.WriteWord(LowWordOf(m.Voltage * 100));   // 0.01 V
    const bool noLimit = static_cast<long long>(m.Hour) + m.Min + m.Sec == 0;
    b.WriteByte(noLimit ? kNoTimeLimit : LowByte(m.Hour));
    b.WriteByte(noLimit ? kNoTimeLimit : LowByte(m.Min));
    b.WriteByte(noLimit ? kNoTimeLimit : LowByte(m.Sec));
    b.WriteByte(m.CycleCount == 0 ? kEndlessCycles : LowByte(m.CycleCount));
    b.WriteByte(LowByte(m.StagesCount));
    b.WriteByte(2);
    // The last four bytes stay 0.
    return ToRecord(b);
}

TMethodRecord StageRecord(const TStageFields &s)
{
    T_Bytes b;
    b.WriteByte(proto::kRecordStage);
    const long long typeCode = static_cast<long long>(s.StageType) + 1;  // charge 1, discharge 2, pulse 3
    b.WriteByte(typeCode <= 3 ? static_cast<uint8_t>(typeCode) : 0);     // pause 0
    b.WriteByte(LowByte(s.EndType));
    // Relative values in 1/10000 of the method's nominal value.
    b.WriteWord(LowWordOf(s.CurrencyCharge * 10000));
    b.WriteWord(LowWordOf(s.VoltageCharge * 10000));
    b.WriteWord(LowWordOf(s.CurrencyDischarge * 10000));
    b.WriteWord(LowWordOf(s.VoltageDischarge * 10000));
    b.WriteByte(LowByte(s.ChargeTime));
    b.WriteByte(LowByte(s.DischargeTime));
    b.WriteWord(LowWordOf(s.EndCurrency * 10000));
    b.WriteWord(LowWordOf(s.EndVoltage * 10000));
    b.WriteWord(LowWordOf(s.EndDeltaVoltage * 10000));
    b.WriteWord(TempToBytes(s.EndTemperature));  // whole byte first
    b.WriteWord(LowWordOf(s.EndCapacity * 100));
    b.WriteByte(LowByte(s.Hour));
    b.WriteByte(LowByte(s.Min));
    b.WriteByte(LowByte(s.Sec));
    // The last six bytes stay 0.
    return ToRecord(b);
}
