/*
 * Converts between 0x00BBGGRR integers and QColor by shifting bytes: red is the low byte, green
 * bits 8-15 and blue bits 16-23.
 */
#include "platform/Color.h"

QColor ColorFromBgr(uint32_t bgr)
{
    return QColor(static_cast<int>(bgr & 0xFFu), static_cast<int>((bgr >> 8) & 0xFFu),
                  static_cast<int>((bgr >> 16) & 0xFFu));
}

uint32_t ColorToBgr(const QColor &c)
{
    const QColor rgb = c.toRgb();
    return static_cast<uint32_t>(rgb.red()) | (static_cast<uint32_t>(rgb.green()) << 8) |
           (static_cast<uint32_t>(rgb.blue()) << 16);
}
