/*
 * Converts between the device's 16-bit words and physical values, guarding every double-to-integer
 * step so that no input reaches an undefined conversion. RawToValue and ValueToRaw are inverse
 * scalings that share K1, B and D. Temperature pairs, bit sets and display codes have their own
 * helpers. The error-text list is shared state behind one mutex, filled by SetErrorList and copied
 * by every reader. CodeText chooses between the program's own texts, the list and a generic text.
 */
#include "modules/Values.h"
#include "modules/Protocol.h"

#include <QLabel>
#include <QLineEdit>

#include <climits>
#include <cmath>
#include <mutex>

double Pow10(int n)
{
    double r = 1.0;
    // Past about 308 the result is infinite; stop there instead of looping on.
    for (int i = 0; i < n && std::isfinite(r); ++i)
        r *= 10.0;
    return r;
}

uint16_t LowWordOf(double value)
{
    if (!std::isfinite(value))
        return 0;
    // fmod is exact, so this is the low 16 bits of the truncated value for
    // every finite double, without an out-of-range integer conversion.
    double r = std::fmod(std::trunc(value), 65536.0);
    // fmod keeps the sign of its dividend: -1.5 truncates to -1, fmod gives -1, and adding 65536
    // gives 65535.
    if (r < 0)
        r += 65536.0;
    return static_cast<uint16_t>(r);
}

int TruncToInt(double value)
{
    if (!std::isfinite(value))
        return 0;
    const double t = std::trunc(value);
    if (t >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (t <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(t);
}

double RawToValue(double k1, double raw, double b, double d)
{
    // The negated test also returns 0 when raw or b is NaN. With k1 2, raw 110, b 10 and d 1, the
    // result is 2 * 100 / 10 = 20.
    if (!(raw > b))
        return 0.0;
    return k1 * (raw - b) / Pow10(TruncToInt(d));
}

uint16_t ValueToRaw(double value, double k1, double b, double d)
{
    if (k1 == 0.0 || !std::isfinite(value))
        return 0;
    // This inverts RawToValue: value 20 with d 1, k1 2 and b 10 gives 20 * 10 / 2 + 10 = 110. The
    // sign of the value is dropped.
    const double raw = std::trunc(std::fabs(value) * Pow10(TruncToInt(d)) / k1 + b);
    if (std::isnan(raw) || raw <= 0)
        return 0;
    return raw >= 65535.0 ? 65535 : static_cast<uint16_t>(raw);
}

double TempFromBytes(uint8_t first, uint8_t second)
{
    if (first == 255 && second == 255)
        return 0.0;
    // Bytes (0xF0, 232) read as -16 + 232 * 0.0625 = -1.5.
    return static_cast<int8_t>(first) + second * 0.0625;
}

uint16_t TempToBytes(double value)
{
    constexpr double kLowest = -128.0;
    constexpr double kHighest = 127.9375;
    if (!std::isfinite(value))
        value = 0.0;
    value = std::fmin(std::fmax(value, kLowest), kHighest);
    // The whole part is a multiple of 16 and the remainder goes into sixteenths: -1.5 gives whole
    // -16 and sixteenths 14.5 * 16 = 232, which TempFromBytes reads back as -1.5.
    const double whole = std::floor(value / 16.0) * 16.0;           // -128 .. 112
    const int sixteenths = static_cast<int>((value - whole) * 16.0);  // 0 .. 255
    const auto wholeByte = static_cast<uint8_t>(static_cast<int8_t>(whole));
    return static_cast<uint16_t>(wholeByte | (sixteenths << 8));
}

bool BitIsSet(std::span<const uint8_t> bytes, int n)
{
    if (n < 0 || n > 63)
        return false;
    // For example, n 10 is bit 2 of byte 1.
    const auto index = static_cast<std::size_t>(n / 8);
    if (index >= bytes.size())
        return false;
    return (bytes[index] >> (n % 8)) & 1;
}

namespace {

std::mutex errorListLock;
QStringList errorLines;  // guarded by errorListLock

}  // namespace

void SetErrorList(const QStringList &lines)
{
    std::lock_guard<std::mutex> lock(errorListLock);
    errorLines = lines;
}

QStringList ErrorList()
{
    std::lock_guard<std::mutex> lock(errorListLock);
    return errorLines;
}

QString ErrorText(int code)
{
    const QString key = QString::number(code);
    // A copy is taken, so the lock is not held during the search.
    const QStringList lines = ErrorList();
    for (const QString &line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        // Key and text are both trimmed, so " 12 = text" matches code 12; the text is cut to 1024
        // characters.
        if (line.left(eq).trimmed() == key)
            return line.mid(eq + 1, 1024).trimmed();
    }
    return {};
}

QString ProgramErrorText(int code)
{
    switch (code) {
    case proto::kErrNoAnswer: return kNotAnsweringText;
    case proto::kErrSetPointRefused: return QStringLiteral("Модуль не принял заданный режим");
    case proto::kErrNoCalibration: return QStringLiteral("Нет калибровки модуля: задание не отправлено");
    case proto::kErrModeLeft: return QStringLiteral("Модуль вышел из режима этапа");
    case proto::kErrNoLink: return kNoLinkText;
    default: return {};
    }
}

QString CodeText(int code)
{
    if (QString own = ProgramErrorText(code); !own.isEmpty())
        return own;
    const QString text = ErrorText(code);
    // A code without a text is still told, as its message row tells it.
    if (!text.isEmpty() || code <= 0)
        return text;
    // Only a positive code with no text reaches here; code 0 or a negative code without one
    // returned empty above.
    return UnnamedCodeText(code);
}

QString UnnamedCodeText(int code)
{
    return QStringLiteral("Ошибка ") + QString::number(code);
}

void SetTextIfChanged(QLabel *label, const QString &text)
{
    if (label && label->text() != text)
        label->setText(text);
}

void SetTextIfChanged(QLineEdit *edit, const QString &text)
{
    if (edit && edit->text() != text)
        edit->setText(text);
}

void EncodeLcdText(const QByteArray &text, uint8_t *out, int width)
{
    static constexpr TLcdCodeTable table = BuildLcdCodeTable();
    // A null out writes nothing. Bytes past the end of the text become blanks (0x20), and a width
    // of 0 or less writes nothing.
    if (!out)
        return;
    for (int i = 0; i < width; ++i)
        out[i] = i < text.size() ? table[static_cast<uint8_t>(text[i])] : 0x20;
}
