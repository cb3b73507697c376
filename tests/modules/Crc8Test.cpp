/*
 * Checks that Crc8 agrees with a bit-by-bit reference using the shifted-right polynomial 0x8C and
 * a zero start. Both reject the usual nine-digit check string unless it gives 0xA1, and empty
 * input gives 0.
 */
#include "modules/Protocol.h"

#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <vector>

namespace {

// The check written out bit by bit, least significant bit first.
uint8_t BitwiseCrc8(const std::vector<uint8_t> &bytes)
{
    uint8_t crc = 0;
    for (uint8_t b : bytes) {
        for (int i = 0; i < 8; ++i) {
            // The low bit of the byte is mixed with the low bit of the CRC before either is
            // shifted, so bits enter least significant first.
            const bool mix = ((b ^ crc) & 1) != 0;
            crc >>= 1;
            b >>= 1;
            if (mix)
                crc ^= 0x8C;
        }
    }
    return crc;
}

}  // namespace

TEST(Crc8, CheckValueAndEmpty)
{
    const char *check = "123456789";
    EXPECT_EQ(Crc8(reinterpret_cast<const uint8_t *>(check), std::strlen(check)), 0xA1);
    EXPECT_EQ(Crc8(nullptr, 0), 0);
}

TEST(Crc8, TableMatchesBitwiseAndAFrameWithItsCrcChecksToZero)
{
    // A fixed seed makes every run draw the same bytes.
    std::mt19937 rng(12345);
    for (int len : {1, 2, 7, 41, 254, 1000}) {
        std::vector<uint8_t> data(static_cast<std::size_t>(len));
        for (auto &b : data)
            b = static_cast<uint8_t>(rng());
        const uint8_t crc = Crc8(data.data(), data.size());
        EXPECT_EQ(crc, BitwiseCrc8(data)) << len;
        // With a zero start and no final inversion, any buffer followed by its own CRC checks to
        // zero.
        data.push_back(crc);
        EXPECT_EQ(Crc8(data.data(), data.size()), 0) << len;
    }
}
