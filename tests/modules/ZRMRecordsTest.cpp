/*
 * Serializes each config and status record to its wire bytes and reads it back. Each field holds a
 * distinct value, so the expected bytes simply count up from 1 and any shift in layout shows.
 */
#include "modules/ZRMRecords.h"

#include <gtest/gtest.h>

// Field offsets are the wire's, whatever the compiler does with the structs.
TEST(ZRMRecords, WireLayoutAndRoundTrip)
{
    // Two-byte fields go out low byte first: K1Ic 0x0403 becomes bytes 3 then 4, so all 22 bytes
    // read 1 to 22.
    TUserConfig u;
    u.Flags = 0x01, u.Address = 0x02;
    u.K1Ic = 0x0403, u.K1U = 0x0605, u.K1Add = 0x0807, u.K1Id = 0x0A09;
    u.BIc = 0x0C0B, u.BU = 0x0E0D, u.BAdd = 0x100F, u.BId = 0x1211;
    u.DIc = 0x13, u.DU = 0x14, u.DAdd = 0x15, u.DId = 0x16;
    std::array<uint8_t, 22> ub{};
    for (int i = 0; i < 22; ++i)
        ub[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(u.ToBytes(), ub);
    EXPECT_EQ(TUserConfig::FromBytes(ub), u);

    TSysConfig s;
    s.SysCommand = 1, s.SCU = 2, s.MaxU = 0x0403, s.MaxIc = 0x0605, s.MaxId = 0x0807, s.MaxPow = 0x0A09;
    s.DischargeModulesCount = 11, s.GroupModulesCount = 12, s.GroupCount = 13;
    std::array<uint8_t, 13> sb{};
    for (int i = 0; i < 13; ++i)
        sb[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(s.ToBytes(), sb);
    EXPECT_EQ(TSysConfig::FromBytes(sb), s);

    TStatusBlock st;
    st.DeviceMode = 1, st.DeviceError = 2, st.CurrentRaw = 0x0403, st.VoltageRaw = 0x0605, st.AddRaw = 0x0807;
    // The last pair's whole degrees, -1, is written as 0xFF at byte 16.
    st.TempRaw = {{{9, 10}, {11, 12}, {13, 14}, {15, 16}, {-1, 18}}};
    std::array<uint8_t, 18> bb{};
    for (int i = 0; i < 18; ++i)
        bb[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i + 1);
    bb[16] = 0xFF;  // whole degrees are signed
    EXPECT_EQ(st.ToBytes(), bb);
    EXPECT_EQ(TStatusBlock::FromBytes(bb), st);
}
