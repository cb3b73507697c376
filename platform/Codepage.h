#pragma once
// Windows-1251, the code page of module names, method files and the device's
// text fields. A fixed table: no dependence on the system's codecs.
#include <QByteArray>
#include <QString>

// Bytes 0x00-0x7F map to ASCII; the undefined byte 0x98 decodes to U+FFFD.
QString FromCp1251(const QByteArray &bytes);

// Each character with no cp1251 byte (including U+FFFD and characters
// outside the BMP, counted once) becomes `missing`.
QByteArray ToCp1251(const QString &text, char missing = '?');
