#include "platform/NumFmt.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

// A finite non-negative value as decimal digits: value = 0.d1d2d3... * 10^exp.
// Zero has no digits.
struct Decimal {
    std::string digits;
    int exp = 0;
};

// Splits the scientific text of to_chars ("d.ddde+XX" or "de+XX").
Decimal FromScientific(const char *first, const char *last)
{
    Decimal d;
    const char *e = std::find(first, last, 'e');
    for (const char *p = first; p != e; ++p) {
        if (*p != '.')
            d.digits.push_back(*p);
    }
    int e10 = 0;
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), last, e10);
    d.exp = e10 + 1;
    while (!d.digits.empty() && d.digits.back() == '0')
        d.digits.pop_back();
    if (d.digits.empty())
        d.exp = 0;
    return d;
}

// The shortest digits that read back to the value: rounding works on the
// number as it is written and shown (2.675 rounds to 2.68, although the
// nearest double lies just below 2.675).
Decimal ShortestDigits(double a)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
    return FromScientific(buf, r.ptr);
}

// Keeps the first n digits, rounding half away from zero on the next one.
void RoundTo(Decimal &d, int n)
{
    if (n < 0) {
        d = {};
        return;
    }
    if (n >= static_cast<int>(d.digits.size()))
        return;
    const bool up = d.digits[static_cast<size_t>(n)] >= '5';
    d.digits.resize(static_cast<size_t>(n));
    if (up) {
        int i = n - 1;
        while (i >= 0 && d.digits[static_cast<size_t>(i)] == '9') {
            d.digits[static_cast<size_t>(i)] = '0';
            --i;
        }
        if (i >= 0) {
            ++d.digits[static_cast<size_t>(i)];
        } else {
            d.digits.insert(d.digits.begin(), '1');
            ++d.exp;
        }
    }
    while (!d.digits.empty() && d.digits.back() == '0')
        d.digits.pop_back();
    if (d.digits.empty())
        d.exp = 0;
}

char DigitAt(const Decimal &d, int i)
{
    return i >= 0 && i < static_cast<int>(d.digits.size()) ? d.digits[static_cast<size_t>(i)] : '0';
}

// d.dddE<exp>, without trailing zeros, '+' or leading zeros in the exponent.
std::string ExponentForm(const Decimal &d)
{
    std::string s(1, DigitAt(d, 0));
    if (d.digits.size() > 1) {
        s += '.';
        s.append(d.digits, 1);
    }
    s += 'E';
    s += std::to_string(d.exp - 1);
    return s;
}

// Digits laid out without exponent, with at least `decimals` decimals.
std::string FixedForm(const Decimal &d, int decimals)
{
    std::string s;
    if (d.exp <= 0) {
        s.push_back('0');
    } else {
        for (int i = 0; i < d.exp; ++i)
            s += DigitAt(d, i);
    }
    const int frac = std::max(decimals, static_cast<int>(d.digits.size()) - d.exp);
    if (frac > 0) {
        s += '.';
        for (int i = 0; i < frac; ++i)
            s += DigitAt(d, d.exp + i);
    }
    return s;
}

QString NonFinite(double v)
{
    if (std::isnan(v))
        return QStringLiteral("NAN");
    return v < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

constexpr int kNoPrecisionCut = 400;  // more digits than any double has

std::string Trimmed(const QString &s)
{
    std::string t = s.trimmed().toStdString();
    // Accept an explicit plus sign, which from_chars does not.
    if (t.size() > 1 && t[0] == '+' && t[1] != '-' && t[1] != '+')
        t.erase(0, 1);
    return t;
}

}  // namespace

QString FormatFixed(double v, int precision, int decimals)
{
    if (!std::isfinite(v))
        return NonFinite(v);
    precision = std::clamp(precision, 1, kNoPrecisionCut);
    decimals = std::clamp(decimals, 0, 30);
    Decimal d = ShortestDigits(std::fabs(v));
    RoundTo(d, std::min(precision, d.exp + decimals));
    if (d.digits.empty())
        return QString::fromStdString(FixedForm(d, decimals));
    const std::string body = d.exp > precision ? ExponentForm(d) : FixedForm(d, decimals);
    return QString::fromStdString(v < 0 ? "-" + body : body);
}

QString FormatFloat(double v, int decimals)
{
    return FormatFixed(v, kNoPrecisionCut, decimals);
}

QString FloatToStr(double v)
{
    if (!std::isfinite(v))
        return NonFinite(v);
    const Decimal d = ShortestDigits(std::fabs(v));
    if (d.digits.empty())
        return QStringLiteral("0");
    const int e10 = d.exp - 1;
    const std::string body = (e10 >= -5 && e10 < 15) ? FixedForm(d, 0) : ExponentForm(d);
    return QString::fromStdString(v < 0 ? "-" + body : body);
}

double StrToFloatDef(const QString &s, double def)
{
    const std::string t = Trimmed(s);
    if (t.empty())
        return def;
    double v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v))
        return def;
    return v;
}

int StrToIntDef(const QString &s, int def)
{
    const std::string t = Trimmed(s);
    if (t.empty())
        return def;
    int v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v, 10);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size())
        return def;
    return v;
}
