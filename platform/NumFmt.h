#pragma once
// Number <-> text in the C locale: '.' is always the decimal separator, on
// screen, in settings files and in the run-log SQL, whatever the system says.
#include <QString>

// Fixed-point text with `decimals` digits after the point. The value, taken as
// its shortest round-trip decimal, is first rounded to at most `precision`
// significant digits and `decimals` decimals (half away from zero), then
// padded with zeros: FormatFixed(1234.5678, 6, 2)
// gives "1234.57", FormatFixed(12345.678, 5, 2) gives "12346.00". When the
// integer part needs more than `precision` digits the general exponent form is
// used ("1.2346E8"). A value that rounds to zero carries no minus sign.
QString FormatFixed(double v, int precision, int decimals);

// Fixed-point text with `decimals` digits and no cut of significant digits.
QString FormatFloat(double v, int decimals);

// Shortest text that reads back to the same double: whole numbers carry no
// decimals ("8421504"), fractions no trailing zeros ("0.1"); the exponent form
// ("1E-7", "1.5E20") only for very small or very large magnitudes.
QString FloatToStr(double v);

// Whole text (blanks around it allowed) as a finite number, else `def`.
double StrToFloatDef(const QString &s, double def);
// Whole text (blanks around it allowed) as a decimal 32-bit integer, else `def`
// (also when out of range).
int StrToIntDef(const QString &s, int def);
