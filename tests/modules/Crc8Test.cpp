#include "modules/Protocol.h"

#include <gtest/gtest.h>
#include <cstring>

TEST(Crc8, CheckValueAndEmpty)
{
    const char *check = "123456789";
    EXPECT_EQ(Crc8(reinterpret_cast<const uint8_t *>(check), std::strlen(check)), 0xA1);
    EXPECT_EQ(Crc8(nullptr, 0), 0);
}
