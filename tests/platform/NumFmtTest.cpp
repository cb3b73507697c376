/*
 * Checks the number formatting and parsing helpers against tables of inputs and expected Latin-1
 * text. FormatFixed takes a value, a precision in significant digits and a decimal count.
 * FloatToStr's output is checked both against fixed strings and by parsing it back with
 * StrToFloatDef. The parsing tests fix which text counts as a whole number, and any other text
 * gives back the caller's default.
 */
#include "platform/NumFmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(NumFmt, FormatFixedRoundsToPrecisionAndDecimals)
{
    // Each row holds a value, a precision p in significant digits, a decimal count d and the text
    // FormatFixed must return; for example, 12345.678 with p=5 keeps 12346 and pads it to two zero
    // decimals.
    struct Row {
        double v;
        int p, d;
        const char *expected;
    } rows[] = {
        {0.0, 5, 1, "0.0"},
        {2.675, 6, 2, "2.68"},        // the nearest double is 2.67499999...; the written value counts
        {1.005, 6, 2, "1.01"},
        {0.125, 6, 2, "0.13"},        // half away from zero
        {-0.125, 6, 2, "-0.13"},
        {-0.04, 5, 1, "0.0"},         // rounds to zero: no minus sign
        {-1.05, 5, 1, "-1.1"},
        {1234.5678, 6, 2, "1234.57"},
        {12345.678, 5, 2, "12346.00"},  // five significant digits, padded
        {12345.6789, 7, 3, "12345.680"},
        {99.96, 6, 1, "100.0"},       // carry into a new digit
        {0.0004, 7, 3, "0.000"},
        {0.0005, 7, 3, "0.001"},
        {3.0, 6, 0, "3"},
        {123456789.0, 5, 2, "1.2346E8"},  // integer part longer than the precision
        {-123456789.0, 6, 1, "-1.23457E8"},
        {1e6, 6, 1, "1E6"},
        {999999.0, 6, 1, "999999.0"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(FormatFixed(r.v, r.p, r.d), QString::fromLatin1(r.expected)) << r.v << " F(" << r.p << "," << r.d << ")";
}

TEST(NumFmt, FormatFloatAndFloatToStr)
{
    EXPECT_EQ(FormatFloat(1234567890.125, 2), "1234567890.13");
    EXPECT_EQ(FormatFloat(-0.5, 0), "-1");
    EXPECT_EQ(FormatFloat(1e20, 1), "100000000000000000000.0");

    struct Row {
        double v;
        const char *expected;
    } rows[] = {
        {8421504, "8421504"}, {0, "0"},       {-0.0, "0"},      {0.1, "0.1"},          {-2.5, "-2.5"},
        {1e-5, "0.00001"},    {1e-7, "1E-7"}, {1.5e20, "1.5E20"}, {123456789012345.0, "123456789012345"},
        {1.0 / 3.0, "0.3333333333333333"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(FloatToStr(r.v), QString::fromLatin1(r.expected)) << r.v;
    // Round trip: for each value, including the smallest subnormal and the largest double, parsing
    // the formatted text must give back exactly the same double.
    for (double v : {0.1, 1.0 / 3.0, 1e-300, 1.7976931348623157e308, -123.456, 5e-324})
        EXPECT_EQ(StrToFloatDef(FloatToStr(v), 0), v) << v;

    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(FloatToStr(std::nan("")), "NAN");
    EXPECT_EQ(FormatFixed(-inf, 6, 2), "-INF");
}

TEST(NumFmt, ParsingAcceptsOnlyWholeNumbers)
{
    struct FloatRow {
        const char *text;
        double expected;
    } floats[] = {{"1.5", 1.5},  {" -2.25 ", -2.25}, {"+3", 3},      {"1E3", 1000}, {"1e-7", 1e-7},
                  {"1,5", -99},  {"", -99},          {"abc", -99},   {"1.5x", -99}, {"inf", -99},
                  {"nan", -99},  {"1e999", -99},     {"+-1", -99},   {"0x10", -99}, {".5", 0.5}};
    // -99 is the default, so each row expecting -99 is text the parser must reject, such as a
    // comma decimal, hex, inf, nan or an overflowing exponent.
    for (const FloatRow &r : floats)
        EXPECT_EQ(StrToFloatDef(QString::fromLatin1(r.text), -99), r.expected) << r.text;

    // Rows expecting -1 cover values just past the 32-bit int range on either side, decimals,
    // trailing letters, hex and a sign split from its digits.
    struct IntRow {
        const char *text;
        int expected;
    } ints[] = {{"42", 42},        {" -7 ", -7},      {"+5", 5},       {"2147483647", 2147483647},
                {"2147483648", -1}, {"-2147483649", -1}, {"1.0", -1},   {"12abc", -1},
                {"", -1},           {"0x1A", -1},       {"- 1", -1}};
    for (const IntRow &r : ints)
        EXPECT_EQ(StrToIntDef(QString::fromLatin1(r.text), -1), r.expected) << r.text;
}

}  // namespace
