#include "platform/Color.h"

#include <gtest/gtest.h>

namespace {

TEST(Color, BgrIntegersMapToQColor)
{
    struct Row {
        uint32_t bgr;
        QColor color;
    } rows[] = {
        {0x000000FF, QColor(255, 0, 0)},    // red lives in the low byte
        {0x0000FF00, QColor(0, 255, 0)},
        {0x00FF0000, QColor(0, 0, 255)},
        {0x0000FFFF, QColor(255, 255, 0)},  // yellow: a plot series' first colour
        {8421504, QColor(128, 128, 128)},   // grey: a module's default GraphColor
        {0x00123456, QColor(0x56, 0x34, 0x12)},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(ColorFromBgr(r.bgr), r.color) << std::hex << r.bgr;
        EXPECT_EQ(ColorToBgr(r.color), r.bgr) << std::hex << r.bgr;
    }
    EXPECT_EQ(ColorFromBgr(0xFF0000FF), QColor(255, 0, 0));  // top byte ignored
    EXPECT_EQ(ColorToBgr(QColor(1, 2, 3, 10)), 0x00030201u);  // alpha dropped
    EXPECT_EQ(ColorToBgr(QColor::fromHsv(0, 255, 255)), 0x000000FFu);
    for (uint32_t v = 0; v < 0x01000000; v += 0x010203)
        EXPECT_EQ(ColorToBgr(ColorFromBgr(v)), v);
}

}  // namespace
