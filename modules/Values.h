#pragma once
// Conversions between device values and physical ones (amperes, volts,
// degrees), the device error texts, the module display's character codes and
// a few small helpers of the panels and dialogs.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <span>

class QLabel;
class QLineEdit;

// 10^n by repeated multiplication; n <= 0 gives 1.0.
double Pow10(int n);

// Every floating value that becomes a device integer passes through these:
// cut toward zero, keep the low bits of the field. Not-finite values give 0;
// any finite value is safe (no undefined conversion).
uint16_t LowWordOf(double value);
// Cut toward zero and saturate to int (not finite -> 0); for exponents and
// other counts read from doubles.
int TruncToInt(double value);

// K1 * (raw - B) / 10^trunc(D) when raw > B, else 0.
double RawToValue(double k1, double raw, double b, double d);
// trunc(|value| * 10^trunc(D) / K1 + B); 0 when K1 is 0 or the value is not
// finite. A set point beyond the module's scale gives the scale's end
// (65535), never the low bits: a wrapped word would set an arbitrary small
// value instead of the largest the module carries.
uint16_t ValueToRaw(double value, double k1, double b, double d);

// Temperature pair: signed whole degrees and unsigned sixteenths; (255, 255)
// means no sensor and reads as 0.
double TempFromBytes(uint8_t first, uint8_t second);
// The pair as one word, whole byte in the low half. The value is clamped to
// what a pair holds (-128 .. 127.9375 degC); not-finite gives 0 degC.
uint16_t TempToBytes(double value);

// Bit n (0..63) of the bytes read as a little-endian bit set; other n and bits
// beyond the given bytes are false.
bool BitIsSet(std::span<const uint8_t> bytes, int n);

// The [Errors] lines of text.ini ("code=text"). Start-up fills the list once;
// readers on any thread get a consistent copy.
void SetErrorList(const QStringList &lines);
QStringList ErrorList();
// Text of the first line whose trimmed key equals the code in decimal;
// empty when there is none.
QString ErrorText(int code);

// What the panel says of a link that is not open, and of a module that does
// not answer; also the texts of the codes 255 and 240 a run is paused with.
inline const QString kNoLinkText = QStringLiteral("Нет связи");
inline const QString kNotAnsweringText = QStringLiteral("Устройство не отвечает");

// The program's own text for each code the program sets (240 a module that
// does not answer, 241 a set point the device did not take, 242 one that
// could not be converted, 243 a device that left its stage's mode, 255 no
// link); empty for every other code.
QString ProgramErrorText(int code);
// The one text of an error code, for the status line, the info page and the
// run log's message rows alike: a code of the program's own has its own
// text (text.ini describes the device's codes, and the program's must read
// as the panel said them); any other code text.ini's, else "Ошибка " and
// the code. Code 0 (no error) has text.ini's text or none.
QString CodeText(int code);
// "Ошибка " and the code: the text of a code nothing names.
QString UnnamedCodeText(int code);

// Sets the text only when it differs, so the control is not redrawn.
void SetTextIfChanged(QLabel *label, const QString &text);  // labels and panels
void SetTextIfChanged(QLineEdit *edit, const QString &text);

// The display's character table: 0-127 as is, the Cyrillic letters to the
// display's codes, every other byte a blank.
using TLcdCodeTable = std::array<uint8_t, 256>;
constexpr TLcdCodeTable BuildLcdCodeTable();
// Fills width bytes of out: the table code of each byte of the cp1251 text,
// blanks after its end; a longer text is cut.
void EncodeLcdText(const QByteArray &text, uint8_t *out, int width);

// ---- implementation of the constexpr table ----

constexpr TLcdCodeTable BuildLcdCodeTable()
{
    TLcdCodeTable t{};
    for (int i = 0; i < 256; ++i)
        t[static_cast<std::size_t>(i)] = i < 128 ? static_cast<uint8_t>(i) : 0x20;
    // Upper case А..Я (cp1251 0xC0..0xDF) and lower case а..я (0xE0..0xFF).
    constexpr uint8_t upper[32] = {
        0x41, 0xA0, 0x42, 0xA1, 0xE0, 0x45, 0xA3, 0xA4, 0xA5, 0xA6, 0x4B, 0xA7, 0x4D, 0x48, 0x4F, 0xA8,
        0x50, 0x43, 0x54, 0xA9, 0xAA, 0x58, 0xE1, 0xAB, 0xAC, 0xE2, 0xAD, 0xAE, 0x62, 0xAF, 0xB0, 0xB1};
    constexpr uint8_t lower[32] = {
        0x61, 0xB2, 0xB3, 0xB4, 0xE3, 0x65, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0x6F, 0xBE,
        0x70, 0x63, 0xBF, 0x79, 0xE4, 0x78, 0xE5, 0xC0, 0xC1, 0xE6, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7};
    for (int i = 0; i < 32; ++i) {
        t[static_cast<std::size_t>(0xC0 + i)] = upper[i];
        t[static_cast<std::size_t>(0xE0 + i)] = lower[i];
    }
    t[0xA8] = 0xA2;  // Ё
    t[0xB8] = 0xB5;  // ё
    return t;
}
