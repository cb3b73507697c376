/*
 * Holds the widget-free rules of the on-screen keyboard: numeric key filtering, typing into a
 * line, separator normalisation, grid-entry checks, layout captions and the two key tables.
 * TypeKey runs FilterKey for every mode except kmText. Both judge the line as it would stand once
 * the selection is removed, using Selection and WithoutSelection. The key tables are built once
 * into function-local statics shared by all callers, while layout_ and shift_ belong to each
 * object and steer KeyChar and KeyCaption.
 */
#include "shell/KbdLogic.h"

#include <algorithm>
#include <cmath>

const QString KbdLogic::LayoutEnglish = QStringLiteral("00000409");
const QString KbdLogic::LayoutRussian = QStringLiteral("00000419");

namespace {

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool IsSeparator(QChar c)
{
    return c == u'.' || c == u',';
}

bool HasSeparator(const QString &text)
{
    return text.contains(u'.') || text.contains(u',');
}

// '-' only as the first character of a line that has none besides it.
bool MinusAllowed(const QString &rest, int selStart)
{
    return !rest.contains(u'-') && selStart == 0;
}

// The selection and caret clamped to the text.
struct Span {
    int start, count;
};

// Start is clamped into 0..len first, then the length to what follows it: text "abc" with selStart
// 5 and selLength 2 gives start 3 and count 0, so a stale selection never reaches past the text.
Span Selection(const KbdEdit &edit)
{
    const int len = int(edit.text.size());
    const int start = std::clamp(edit.selStart, 0, len);
    return {start, std::clamp(edit.selLength, 0, len - start)};
}

// The line as it is left when the typed key replaces the selection.
QString WithoutSelection(const KbdEdit &edit)
{
    const Span s = Selection(edit);
    return QString(edit.text).remove(s.start, s.count);
}

KbdKey Char(int col, int row, char16_t en, char16_t enShift, char16_t ru, char16_t ruShift,
            int span = 2)
{
    KbdKey k;
    k.kind = KbdKeyKind::Char;
    k.en = en;
    k.enShift = enShift;
    k.ru = ru;
    k.ruShift = ruShift;
    k.col = col;
    k.row = row;
    k.span = span;
    return k;
}

// A key that types the same character in every layout and shift.
KbdKey Same(int col, int row, char16_t c, int span = 2)
{
    return Char(col, row, c, c, c, c, span);
}

KbdKey Special(KbdKeyKind kind, int col, int row, int span)
{
    KbdKey k;
    k.kind = kind;
    k.col = col;
    k.row = row;
    k.span = span;
    return k;
}

// One row of character keys, two half-columns each, from `col` on. The four
// strings hold the English, shifted English, Russian and shifted Russian characters.
void CharRow(std::vector<KbdKey> &keys, int row, int col, const char16_t *en,
             const char16_t *enShift, const char16_t *ru, const char16_t *ruShift)
{
    // Stops at the null that ends the English string, so the other three strings must be at least
    // as long; key i sits at col + 2i.
    for (int i = 0; en[i]; ++i)
        keys.push_back(Char(col + 2 * i, row, en[i], enShift[i], ru[i], ruShift[i]));
}

std::vector<KbdKey> BuildFull()
{
    std::vector<KbdKey> k;
    // Starting columns 0, 3, 4 and 5 stagger the rows, and the wide keys fill each row out to
    // half-column 29: row 0 has 13 keys over 0..25 and Backspace over 26..29.
    CharRow(k, 0, 0, u"`1234567890-=", u"~!@#$%^&*()_+", u"ё1234567890-=", u"Ё!\"№;%:?*()_+");
    k.push_back(Special(KbdKeyKind::Backspace, 26, 0, 4));
    CharRow(k, 1, 3, u"qwertyuiop[]", u"QWERTYUIOP{}", u"йцукенгшщзхъ", u"ЙЦУКЕНГШЩЗХЪ");
    k.push_back(Char(27, 1, u'\\', u'|', u'\\', u'/', 3));
    CharRow(k, 2, 4, u"asdfghjkl;'", u"ASDFGHJKL:\"", u"фывапролджэ", u"ФЫВАПРОЛДЖЭ");
    k.push_back(Special(KbdKeyKind::Shift, 0, 3, 5));
    CharRow(k, 3, 5, u"zxcvbnm,./", u"ZXCVBNM<>?", u"ячсмитьбю.", u"ЯЧСМИТЬБЮ,");
    k.push_back(Special(KbdKeyKind::Shift, 25, 3, 5));
    k.push_back(Special(KbdKeyKind::Left, 0, 4, 3));
    k.push_back(Special(KbdKeyKind::Right, 3, 4, 3));
    k.push_back(Special(KbdKeyKind::Space, 6, 4, 12));
    k.push_back(Special(KbdKeyKind::Ok, 18, 4, 6));
    k.push_back(Special(KbdKeyKind::Cancel, 24, 4, 6));
    return k;
}

std::vector<KbdKey> BuildPad()
{
    std::vector<KbdKey> k;
    // Digits run 7-8-9 on the top row; the right column, half-columns 6..7, holds Backspace, '-'
    // and '.'.
    const char16_t *rows[] = {u"789", u"456", u"123"};
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 3; ++i)
            k.push_back(Same(2 * i, r, rows[r][i]));
    k.push_back(Special(KbdKeyKind::Backspace, 6, 0, 2));
    k.push_back(Same(6, 1, u'-'));
    k.push_back(Same(6, 2, u'.'));
    k.push_back(Special(KbdKeyKind::Left, 0, 3, 2));
    k.push_back(Same(2, 3, u'0', 4));
    k.push_back(Special(KbdKeyKind::Right, 6, 3, 2));
    k.push_back(Special(KbdKeyKind::Ok, 0, 4, 4));
    k.push_back(Special(KbdKeyKind::Cancel, 4, 4, 4));
    return k;
}

} // namespace

std::optional<QChar> KbdLogic::FilterKey(const KbdEdit &edit, QChar key, int mode)
{
    // Control characters such as '\b' pass every mode unchanged; TypeKey decides what they do.
    if (key.unicode() < 32)
        return key;
    // The key will replace the selection, so the rules look at what is left: in "1.5" with ".5"
    // selected, rest is "1" and a separator is allowed again.
    const QString rest = WithoutSelection(edit);
    const int selStart = Selection(edit).start;
    const bool hasSep = HasSeparator(rest);
    switch (mode) {
    case kmReal:
        if (IsDigit(key))
            return key;
        if (IsSeparator(key))
            return hasSep ? std::nullopt : std::optional<QChar>(QChar(DecimalSeparator));
        // A '-' is taken only at position 0 of a rest that has none, so "-5" with the caret at 0
        // refuses a second '-'.
        if (key == u'-' && MinusAllowed(rest, selStart))
            return key;
        return std::nullopt;
    case kmUnsignedReal:
        if (IsDigit(key))
            return key;
        if (IsSeparator(key) && !hasSep)
            return QChar(DecimalSeparator);
        return std::nullopt;
    case kmInteger:
        if (IsDigit(key) || (key == u'-' && MinusAllowed(rest, selStart)))
            return key;
        return std::nullopt;
    case kmUnsignedInteger:
        return IsDigit(key) ? std::optional<QChar>(key) : std::nullopt;
    case kmDotted:
        return IsDigit(key) || key == u'.' ? std::optional<QChar>(key) : std::nullopt;
    default:
        return std::nullopt;
    }
}

KbdKeyResult KbdLogic::TypeKey(const KbdEdit &edit, QChar key, int mode)
{
    const auto [start, count] = Selection(edit);

    KbdKeyResult r{false, edit.text, start};
    QChar typed = key;
    if (mode != kmText) {
        const std::optional<QChar> f = FilterKey(edit, key, mode);
        if (!f)
            return r;
        typed = *f;
    }
    // The length check covers printable keys only: with 10 characters, a 2-character selection and
    // maxLength 10, 10 - 2 + 1 = 9 fits; with no selection, 11 > 10 is refused.
    if (typed.unicode() >= 32 && edit.text.size() - count + 1 > edit.maxLength)
        return r;
    r.accepted = true;
    // Accepted control characters other than backspace leave text and caret as they were but still
    // report accepted.
    if (typed == u'\b') {
        if (count > 0) {
            r.text.remove(start, count);
        } else if (start > 0) {
            // With no selection, backspace removes the character left of the caret and moves the
            // caret back; at position 0 nothing changes.
            r.text.remove(start - 1, 1);
            r.caret = start - 1;
        }
    } else if (typed.unicode() >= 32) {
        r.text.replace(start, count, typed);
        r.caret = start + 1;
    }
    return r;
}

QString KbdLogic::Normalise(const QString &text, int mode)
{
    QString s = text;
    if (mode == kmDotted) {
        s.replace(u',', u'.');
    } else if (mode >= kmReal && mode <= kmUnsignedInteger) {
        // Only the first separator found is rewritten to DecimalSeparator, a '.' in preference to
        // a ','; "3,5" becomes "3.5" and any later separator stays.
        qsizetype i = s.indexOf(u'.');
        if (i < 0)
            i = s.indexOf(u',');
        if (i >= 0)
            s[i] = QChar(DecimalSeparator);
    }
    return s;
}

bool KbdLogic::GridCellEditable(int row, int col, int rowCount, int colCount, int fixedRows,
                                int fixedCols)
{
    return row >= fixedRows && col >= fixedCols && row < rowCount && col < colCount;
}

bool KbdLogic::GridTakesText(const QString &text)
{
    // Only this literal zero is taken. Other zeros such as "0.0" or "-0" fail v != 0.0 below, as
    // do unparsable text and non-finite results.
    if (text == QStringLiteral("0"))
        return true;
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok && std::isfinite(v) && v != 0.0;
}

QString KbdLogic::CaptionForLayout(const QString &layoutName, const QString &caption)
{
    bool ok = false;
    // The parse is base 10, so "00000409" gives 409 and "00000419" gives 419; a name that does not
    // parse leaves the caption as given.
    const int id = layoutName.toInt(&ok, 10);
    if (ok && id == 409)
        return QStringLiteral("ENG");
    if (ok && id == 419)
        return QStringLiteral("РУС");
    return caption;
}

QString KbdLogic::LayoutForClick(const QString &caption)
{
    // The button toggles: a caption of "ENG" switches to Russian, and any other caption switches
    // to English.
    return caption == QStringLiteral("ENG") ? LayoutRussian : LayoutEnglish;
}

const std::vector<KbdKey> &KbdLogic::FullKeys()
{
    static const std::vector<KbdKey> keys = BuildFull();
    return keys;
}

const std::vector<KbdKey> &KbdLogic::PadKeys()
{
    static const std::vector<KbdKey> keys = BuildPad();
    return keys;
}

bool KbdLogic::ActivateLayout(const QString &name)
{
    if (name != LayoutEnglish && name != LayoutRussian)
        return false;
    layout_ = name;
    return true;
}

QChar KbdLogic::KeyChar(const KbdKey &key) const
{
    if (key.kind == KbdKeyKind::Space)
        return u' ';
    if (key.kind != KbdKeyKind::Char)
        return {};
    if (layout_ == LayoutRussian)
        return shift_ ? key.ruShift : key.ru;
    return shift_ ? key.enShift : key.en;
}

QString KbdLogic::KeyCaption(const KbdKey &key) const
{
    switch (key.kind) {
    case KbdKeyKind::Char: {
        const QChar c = KeyChar(key);
        return c == u'&' ? QStringLiteral("&&") : QString(c); // '&' marks a shortcut on buttons
    }
    case KbdKeyKind::Space: return QStringLiteral("Пробел");
    case KbdKeyKind::Backspace: return QStringLiteral("⌫");
    case KbdKeyKind::Shift: return QStringLiteral("⇧");
    case KbdKeyKind::Left: return QStringLiteral("←");
    case KbdKeyKind::Right: return QStringLiteral("→");
    case KbdKeyKind::Ok: return QStringLiteral("OK");
    case KbdKeyKind::Cancel: return QStringLiteral("Отмена");
    }
    return {};
}
