/*
 * Converts between Windows-1251 bytes and QString through one fixed 64-entry table. Decode maps
 * one byte to one UTF-16 unit, and Encode searches the same table the other way. FromCp1251 loops
 * Decode over every byte, so the text has as many characters as there were bytes. ToCp1251 loops
 * Encode over every code point, so a surrogate pair yields one byte.
 */
#include "platform/Codepage.h"

#include <array>
#include <cstdint>

namespace {

// Unicode of bytes 0x80-0xBF; 0xC0-0xFF are U+0410-U+044F in order.
constexpr char16_t kReplacement = 0xFFFD;
constexpr std::array<char16_t, 64> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    kReplacement, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// Three ranges: below 0x80 the byte is its own code, from 0xC0 it is an offset (0xC1 gives
// 0x0411), and between them it is kHigh at b-0x80 (0x80 is index 0).
constexpr char16_t Decode(uint8_t b)
{
    if (b < 0x80)
        return b;
    if (b >= 0xC0)
        return static_cast<char16_t>(0x0410 + (b - 0xC0));
    return kHigh[b - 0x80];
}

// Returns -1 for a character cp1251 cannot hold.
int Encode(char32_t c)
{
    if (c < 0x80)
        return static_cast<int>(c);
    if (c >= 0x0410 && c <= 0x044F)
        return static_cast<int>(0xC0 + (c - 0x0410));
    // Tested before the table search because kHigh holds kReplacement at index 24; without this,
    // encoding U+FFFD would return 0x98 instead of -1.
    if (c == kReplacement)
        return -1;
    // A linear search over the 64 entries; a match at index i is the byte 0x80+i.
    for (std::size_t i = 0; i < kHigh.size(); ++i) {
        if (kHigh[i] == c)
            return static_cast<int>(0x80 + i);
    }
    return -1;
}

}  // namespace

QString FromCp1251(const QByteArray &bytes)
{
    // Sized to exactly the byte count, and left uninitialized because the loop writes every slot.
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *dst = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        dst[i] = QChar(Decode(static_cast<uint8_t>(bytes[i])));
    return out;
}

QByteArray ToCp1251(const QString &text, char missing)
{
    QByteArray out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = text[i];
        char32_t code = ch.unicode();
        // A high surrogate followed by a low one is joined into one code point and both units are
        // consumed. A lone surrogate is encoded on its own, finds no byte and becomes `missing`.
        if (ch.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(ch, text[i + 1]);
            ++i;
        }
        const int b = Encode(code);
        out.append(b < 0 ? missing : static_cast<char>(b));
    }
    return out;
}
