/*
 * Checks the pure conversions between module raw words and engineering values, 16-bit truncation,
 * temperature byte pairs, bit lookup in byte arrays, error-code texts from the loaded list, text
 * updates on Qt widgets and LCD text encoding. Each case is a table row named in the failure
 * message, so a failing row identifies itself.
 */
#include "modules/Values.h"
#include "platform/Codepage.h"

#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

// The rows fit value = (raw - B) * K1 / 10^trunc(D), with raw at or below B giving 0, and D below
// zero treated as 0. For example (1100 - 100) * 12345 / 10^4 = 1234.5.
TEST(Values, RawToValueAndBack)
{
    struct Row {
        const char *name;
        double k1, raw, b, d, value;
    } rows[] = {
        {"example", 12345, 1100, 100, 4, 1234.5},
        {"raw at offset", 12345, 100, 100, 4, 0},
        {"raw below offset", 12345, 50, 100, 4, 0},
        {"K1 zero", 0, 1100, 100, 4, 0},
        {"negative D counts as 0", 2, 10, 0, -3, 20},
        {"fractional D is cut", 2, 10, 0, 1.9, 2},
    };
    // The row's name is streamed into the failure message, so a broken rule shows which case it
    // is.
    for (const Row &r : rows)
        EXPECT_DOUBLE_EQ(RawToValue(r.k1, r.raw, r.b, r.d), r.value) << r.name;

    // ValueToRaw inverts the rule with the sign dropped: 1234.5 * 10^4 / 12345 + 100 = 1100. A
    // zero K1 gives 0.
    struct Back {
        const char *name;
        double value, k1, b, d;
        uint16_t raw;
    } back[] = {
        {"the rule", 1234.5, 12345, 100, 4, 1100},
        {"sign dropped", -1234.5, 12345, 100, 4, 1100},
        {"K1 zero", 1234.5, 0, 100, 4, 0},
        // A set point beyond the module's scale gives the scale's end, never
        // the low bits (65536 would wrap to 0, 70000 to 4464).
        {"last raw value", 65535, 1, 0, 0, 65535},
        {"one below it", 65534, 1, 0, 0, 65534},
        {"one past it", 65536, 1, 0, 0, 65535},
        {"far past it", 70000, 1, 0, 0, 65535},
        {"the offset pushes it past", 65000, 1, 1000, 0, 65535},
        // Nothing a hostile value can do leaves the defined range.
        {"not a number", kNaN, 1, 0, 0, 0},
        {"infinite value", kInf, 1, 0, 0, 0},
        {"10^huge is infinite", 1, 1, 0, 1e300, 65535},
        {"quotient beyond every integer", 1, 1e-300, 0, 0, 65535},
    };
    for (const Back &r : back)
        EXPECT_EQ(ValueToRaw(r.value, r.k1, r.b, r.d), r.raw) << r.name;
}

// LowWordOf truncates toward zero and keeps the low 16 bits, so -1.9 becomes -1 and then 0xFFFF,
// and 65537.5 becomes 65537 and then 1. Any non-finite input gives 0.
TEST(Values, LowWordOfCutsTowardZeroAndKeepsLowBits)
{
    struct Row {
        double in;
        uint16_t out;
    } rows[] = {
        {0.0, 0},      {1.9, 1},          {-1.9, 0xFFFF},  // -1
        {65535.99, 65535}, {65536.0, 0},  {65537.5, 1},
        {-65536.0, 0}, {1e19, static_cast<uint16_t>(10000000000000000000ULL & 0xFFFF)},
        {kNaN, 0},     {kInf, 0},         {-kInf, 0},
    };
    for (const Row &r : rows)
        EXPECT_EQ(LowWordOf(r.in), r.out) << r.in;
    // TruncToInt saturates at the int limits instead of wrapping, and maps NaN to 0.
    EXPECT_EQ(TruncToInt(1e300), INT_MAX);
    EXPECT_EQ(TruncToInt(-1e300), INT_MIN);
    EXPECT_EQ(TruncToInt(-2.7), -2);
    EXPECT_EQ(TruncToInt(kNaN), 0);
}

TEST(Values, Pow10)
{
    // A negative exponent yields 1.0, not a fraction.
    EXPECT_EQ(Pow10(-3), 1.0);
    EXPECT_EQ(Pow10(0), 1.0);
    EXPECT_EQ(Pow10(3), 1000.0);
    EXPECT_TRUE(std::isinf(Pow10(1 << 30)));  // stops once infinite
}

// The first byte of each pair is the low byte of TempToBytes' word and the second is the high
// byte, as 25.5 giving 0x9810 confirms. Values outside the range clamp to its ends, and NaN gives
// a zero pair.
TEST(Values, TemperaturePairs)
{
    struct Row {
        const char *name;
        double value;
        uint8_t first, second;
    } rows[] = {
        {"25.5", 25.5, 16, 152},
        {"60", 60, 48, 192},
        {"7.25", 7.25, 0, 116},
        {"-5.5", -5.5, 0xF0, 168},
        {"-0.5", -0.5, 0xF0, 248},
        {"highest", 127.9375, 112, 255},
        {"lowest", -128, 0x80, 0},
        {"above range clamps", 500, 112, 255},
        {"below range clamps", -1000, 0x80, 0},
        {"not finite", kNaN, 0, 0},
    };
    for (const Row &r : rows) {
        const uint16_t w = TempToBytes(r.value);
        EXPECT_EQ(w & 0xFF, r.first) << r.name;
        EXPECT_EQ(w >> 8, r.second) << r.name;
    }
    EXPECT_EQ(TempToBytes(25.5), 0x9810);

    EXPECT_EQ(TempFromBytes(255, 255), 0.0);  // no sensor
    // 255 is read as -1 here, so the pair (255, 255) is singled out before any signed reading
    // applies.
    EXPECT_EQ(TempFromBytes(255, 0), -1.0);   // whole byte is signed
    EXPECT_EQ(TempFromBytes(16, 152), 25.5);

    // Every sixteenth the pair can hold reads back exactly.
    for (int s = -128 * 16; s <= 128 * 16 - 1; ++s) {
        // s runs from -2048 to 2047, covering every multiple of 1/16 from -128 to 127.9375.
        const double v = s / 16.0;
        const uint16_t w = TempToBytes(v);
        ASSERT_EQ(TempFromBytes(static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)), v) << v;
    }
}

// Bit n is bit n % 8 of byte n / 8, least significant first: bit 0 is 0x01 of byte 0, and bit 15
// is 0x80 of byte 1. The array's own length bounds n, so a negative n or one past the end reads
// false.
TEST(Values, BitIsSet)
{
    const uint8_t bytes[2] = {0x01, 0x80};
    EXPECT_TRUE(BitIsSet(bytes, 0));
    EXPECT_TRUE(BitIsSet(bytes, 15));
    for (int n : {1, 8, 64, -1, 16, 63})  // 16..63 lie beyond the two bytes given
        EXPECT_FALSE(BitIsSet(bytes, n)) << n;
    const uint8_t eight[8] = {0, 0, 0, 0, 0, 0, 0, 0x80};
    EXPECT_TRUE(BitIsSet(eight, 63));
}

TEST(Values, ErrorTextFirstMatchingTrimmedKey)
{
    // Each line is key=text with both sides trimmed, and the first line with a matching key wins.
    // A line without '=' is skipped, the text keeps any later '=', and an overlong text is cut to
    // 1024 characters.
    SetErrorList({QStringLiteral("no equals sign"), QStringLiteral(" 5 =  Перегрев  "),
                  QStringLiteral("5=second"), QStringLiteral("07=leading zero"),
                  QStringLiteral("12=a=b"), QStringLiteral("3=") + QString(2000, QLatin1Char('x'))});
    EXPECT_EQ(ErrorText(5), QStringLiteral("Перегрев"));
    EXPECT_EQ(ErrorText(7), QString());  // "07" is not the key of 7
    EXPECT_EQ(ErrorText(12), QStringLiteral("a=b"));
    EXPECT_EQ(ErrorText(3).size(), 1024);
    EXPECT_EQ(ErrorText(99), QString());
    // ErrorList returns every line as it was given, including the line that could not be parsed.
    EXPECT_EQ(ErrorList().size(), 6);
    SetErrorList({});
    EXPECT_EQ(ErrorText(5), QString());
}

// One text per code, wherever the code is shown or logged: the program's
// codes read as the panel says them, a device code as text.ini names it,
// else "Ошибка N"; no error has text.ini's text or none.
TEST(Values, EveryCodeHasItsOneText)
{
    // Codes 240 to 243 and 255 get fixed program texts even when the list names them. Other codes
    // come from the list, or fall back to "Ошибка N".
    SetErrorList({QStringLiteral("0=Норма"), QStringLiteral("7=Перегрев"), QStringLiteral("240=Нет ответа"),
                  QStringLiteral("241=Текст станции"), QStringLiteral("250=Код 250")});
    const struct {
        int code;
        QString text;
    } rows[] = {
        {0, QStringLiteral("Норма")},
        {7, QStringLiteral("Перегрев")},
        {8, QStringLiteral("Ошибка 8")},
        {239, QStringLiteral("Ошибка 239")},
        {240, QStringLiteral("Устройство не отвечает")},
        {241, QStringLiteral("Модуль не принял заданный режим")},
        {242, QStringLiteral("Нет калибровки модуля: задание не отправлено")},
        {243, QStringLiteral("Модуль вышел из режима этапа")},
        {244, QStringLiteral("Ошибка 244")},
        {250, QStringLiteral("Код 250")},
        {255, QStringLiteral("Нет связи")},
    };
    for (const auto &r : rows)
        EXPECT_EQ(CodeText(r.code), r.text) << r.code;
    EXPECT_EQ(CodeText(240), kNotAnsweringText);
    EXPECT_EQ(CodeText(255), kNoLinkText);
    SetErrorList({});
    // With no list, code 0 has no text at all, while any other code still gets its fallback.
    EXPECT_EQ(CodeText(0), QString());
    EXPECT_EQ(CodeText(7), QStringLiteral("Ошибка 7"));
}

TEST(Values, SetTextIfChangedLeavesEqualTextAlone)
{
    QLineEdit edit(QStringLiteral("abc"));
    edit.setCursorPosition(0);
    SetTextIfChanged(&edit, QStringLiteral("abc"));
    EXPECT_EQ(edit.cursorPosition(), 0);  // setText would move the cursor to the end
    SetTextIfChanged(&edit, QStringLiteral("abcd"));
    EXPECT_EQ(edit.text(), QStringLiteral("abcd"));

    QLabel label(QStringLiteral("x"));
    label.setTextInteractionFlags(Qt::TextSelectableByMouse);
    label.setSelection(0, 1);
    SetTextIfChanged(&label, QStringLiteral("x"));
    EXPECT_TRUE(label.hasSelectedText());  // setText would clear the selection
    SetTextIfChanged(&label, QStringLiteral("y"));
    EXPECT_EQ(label.text(), QStringLiteral("y"));
}

TEST(Values, LcdTextEncoding)
{
    struct Row {
        const char *name;
        QString text;
        int width;
        std::vector<uint8_t> out;
    } rows[] = {
        {"Cyrillic", QStringLiteral("Заряд"), 7, {0xA4, 0x61, 0x70, 0xC7, 0xE3, 0x20, 0x20}},
        {"Latin passes", QStringLiteral("Ab1~"), 4, {'A', 'b', '1', '~'}},
        {"number sign is blank", QStringLiteral("№Ёё"), 3, {0x20, 0xA2, 0xB5}},
        {"cut to width", QStringLiteral("ABCDEF"), 3, {'A', 'B', 'C'}},
        {"unmappable is ?", QStringLiteral("\u4E2D"), 2, {'?', 0x20}},
    };
    for (const Row &r : rows) {
        // The guard byte proves that EncodeLcdText writes exactly width bytes, padding short text
        // and cutting long text.
        std::vector<uint8_t> out(r.out.size() + 1, 0xEE);  // one guard byte
        EncodeLcdText(ToCp1251(r.text), out.data(), r.width);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1), r.out) << r.name;
        EXPECT_EQ(out.back(), 0xEE) << r.name;
    }
    // Because the table is built as a constexpr, its construction is checked at compile time. The
    // loop counts upper-half codes that do not map to the blank 0x20.
    constexpr TLcdCodeTable t = BuildLcdCodeTable();
    int cyrillic = 0;
    for (int i = 128; i < 256; ++i)
        cyrillic += t[static_cast<std::size_t>(i)] != 0x20;
    EXPECT_EQ(cyrillic, 66);
}
