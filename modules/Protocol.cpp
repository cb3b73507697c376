/*
 * Computes the frame CRC from a 256-entry table built at compile time, so each byte costs one
 * lookup instead of eight shifts.
 */
#include "modules/Protocol.h"

#include <array>

namespace {

constexpr std::array<uint8_t, 256> MakeCrcTable()
{
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint8_t crc = 0;
        uint8_t b = static_cast<uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            // Reflected bitwise step: when the low bits of data and register differ, the
            // polynomial is folded in after the shift.
            const bool mix = ((b ^ crc) & 1) != 0;
            crc >>= 1;
            b >>= 1;
            if (mix)
                crc ^= 0x8C;
        }
        t[static_cast<std::size_t>(i)] = crc;
    }
    return t;
}

constexpr auto kCrcTable = MakeCrcTable();

}  // namespace

uint8_t Crc8(const uint8_t *bytes, std::size_t count)
{
    uint8_t crc = 0;
    for (std::size_t i = 0; i < count; ++i)
        crc = kCrcTable[crc ^ bytes[i]];
    return crc;
}
