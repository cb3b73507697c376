/*
 * Converts the calibration, system configuration and status records to and from fixed-size byte
 * arrays through a T_Bytes buffer. Each record's Write and Read must visit the fields in the same
 * order, because the two helpers below depend on that round trip for ToBytes and FromBytes.
 */
#include "modules/ZRMRecords.h"

namespace {

// Writes the record into an empty buffer, then rewinds Position to 0 so the copy starts at the
// record's first byte and not after the data just written.
template <class Record>
std::array<uint8_t, Record::kSize> RecordBytes(const Record &r)
{
    T_Bytes b;
    r.Write(b);
    std::array<uint8_t, Record::kSize> out{};
    b.Position = 0;
    b.Read(out.data(), Record::kSize);
    return out;
}

// Reads into a default record, so any field the buffer cannot supply keeps its zero default.
template <class Record>
Record RecordFrom(const std::array<uint8_t, Record::kSize> &bytes)
{
    T_Bytes b(bytes.data(), Record::kSize);
    Record r;
    r.Read(b);
    return r;
}

}  // namespace

void TUserConfig::Write(T_Bytes &out) const
{
    out.WriteByte(Flags);
    out.WriteByte(Address);
    // 2 bytes, then 8 words, then 4 bytes make 2 + 16 + 4 = 22, which is kSize.
    for (uint16_t w : {K1Ic, K1U, K1Add, K1Id, BIc, BU, BAdd, BId})
        out.WriteWord(w);
    for (uint8_t d : {DIc, DU, DAdd, DId})
        out.WriteByte(d);
}

void TUserConfig::Read(T_Bytes &in)
{
    Flags = in.ReadByte(Flags);
    Address = in.ReadByte(Address);
    // This order matches Write, so ReadCoefficients alone can read the 20 bytes that follow Flags
    // and Address.
    ReadCoefficients(in);
}

void TUserConfig::ReadCoefficients(T_Bytes &in)
{
    for (uint16_t *w : {&K1Ic, &K1U, &K1Add, &K1Id, &BIc, &BU, &BAdd, &BId})
        *w = in.ReadWord(*w);
    for (uint8_t *d : {&DIc, &DU, &DAdd, &DId})
        *d = in.ReadByte(*d);
}

std::array<uint8_t, TUserConfig::kSize> TUserConfig::ToBytes() const { return RecordBytes(*this); }
TUserConfig TUserConfig::FromBytes(const std::array<uint8_t, kSize> &bytes) { return RecordFrom<TUserConfig>(bytes); }

void TSysConfig::Write(T_Bytes &out) const
{
    out.WriteByte(SysCommand);
    out.WriteByte(SCU);
    // 2 bytes, then 4 words, then 3 bytes make 13, which is kSize.
    for (uint16_t w : {MaxU, MaxIc, MaxId, MaxPow})
        out.WriteWord(w);
    for (uint8_t b : {DischargeModulesCount, GroupModulesCount, GroupCount})
        out.WriteByte(b);
}

void TSysConfig::Read(T_Bytes &in)
{
    SysCommand = in.ReadByte(SysCommand);
    SCU = in.ReadByte(SCU);
    for (uint16_t *w : {&MaxU, &MaxIc, &MaxId, &MaxPow})
        *w = in.ReadWord(*w);
    for (uint8_t *b : {&DischargeModulesCount, &GroupModulesCount, &GroupCount})
        *b = in.ReadByte(*b);
}

std::array<uint8_t, TSysConfig::kSize> TSysConfig::ToBytes() const { return RecordBytes(*this); }
TSysConfig TSysConfig::FromBytes(const std::array<uint8_t, kSize> &bytes) { return RecordFrom<TSysConfig>(bytes); }

void TStatusBlock::Write(T_Bytes &out) const
{
    out.WriteByte(DeviceMode);
    out.WriteByte(DeviceError);
    out.WriteWord(CurrentRaw);
    out.WriteWord(VoltageRaw);
    out.WriteWord(AddRaw);
    for (const TTempPair &t : TempRaw) {
        // The cast keeps the bit pattern, so -5 goes out as 251, and the int8_t cast in Read turns
        // it back into -5. Five pairs of 2 bytes plus 8 bytes before them make 18.
        out.WriteByte(static_cast<uint8_t>(t.Whole));
        out.WriteByte(t.Sixteenths);
    }
}

void TStatusBlock::Read(T_Bytes &in)
{
    DeviceMode = in.ReadByte(DeviceMode);
    DeviceError = in.ReadByte(DeviceError);
    CurrentRaw = in.ReadWord(CurrentRaw);
    VoltageRaw = in.ReadWord(VoltageRaw);
    AddRaw = in.ReadWord(AddRaw);
    for (TTempPair &t : TempRaw) {
        t.Whole = static_cast<int8_t>(in.ReadByte(static_cast<uint8_t>(t.Whole)));
        t.Sixteenths = in.ReadByte(t.Sixteenths);
    }
}

std::array<uint8_t, TStatusBlock::kSize> TStatusBlock::ToBytes() const { return RecordBytes(*this); }
TStatusBlock TStatusBlock::FromBytes(const std::array<uint8_t, kSize> &bytes) { return RecordFrom<TStatusBlock>(bytes); }
