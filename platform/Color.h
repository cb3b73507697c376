#pragma once
// Colours kept as 0x00BBGGRR integers (the settings file's GraphColor and the
// colour constants of the screens) and QColor.
#include <QColor>
#include <cstdint>

// The top byte is ignored.
QColor ColorFromBgr(uint32_t bgr);
// Alpha is dropped; the top byte is 0.
uint32_t ColorToBgr(const QColor &c);
