/*
 * Shared helpers for the method screens, with no state of their own. They cover a savepoint
 * wrapper that applies a group of statements together, parsing of typed numbers and names, and
 * operator texts for values outside MethodFrames' RangeOf. They also report database errors to the
 * log and a prompt, and store a model capacity while recomputing the current of its linked
 * methods. WriteModelCapacity runs two statements and relies on being called inside AsOneUnit.
 */
#include "methods/MethodsCommon.h"

#include "platform/NumFmt.h"
#include "platform/Prompter.h"
#include "platform/StyleManager.h"
#include "shell/Boxes.h"
#include "shell/TextLog.h"

#include <cmath>
#include <limits>

db::Status AsOneUnit(db::Connection &c, const std::function<db::Status()> &work)
{
    if (auto s = c.exec(QStringLiteral("SAVEPOINT method_edit")); !s)
        return s;
    db::Status s = work();
    // A failed work is rolled back to the savepoint and the savepoint released, so none of its
    // statements remain. The cleanup results are ignored and the work's own error is returned.
    if (!s) {
        (void)c.exec(QStringLiteral("ROLLBACK TO method_edit"));
        (void)c.exec(QStringLiteral("RELEASE method_edit"));
        return s;
    }
    // A failed release is undone the same way, and its error is returned.
    if (auto r = c.exec(QStringLiteral("RELEASE method_edit")); !r) {
        (void)c.exec(QStringLiteral("ROLLBACK TO method_edit"));
        (void)c.exec(QStringLiteral("RELEASE method_edit"));
        return r;
    }
    return db::Status::Ok();
}

double EntryReal(const QString &text, double def)
{
    return StrToFloatDef(text, def);
}

int64_t EntryCount(const QString &text, int64_t def)
{
    constexpr int kBad = std::numeric_limits<int>::min();
    // INT_MIN serves as the "not a number" marker, so typing that exact value is also refused. For
    // example "-3" gives def and "42" gives 42.
    const int v = StrToIntDef(text, kBad);
    if (v == kBad || v < 0)
        return def;
    return v;
}

QString CleanName(const QString &typed)
{
    QString s = typed;
    // Codes below 32, DEL and the Unicode line and paragraph separators each become one blank, so
    // "A\tB" is stored as "A B".
    for (QChar &ch : s)
        if (ch.unicode() < 32 || ch.unicode() == 127 || ch == QChar::LineSeparator || ch == QChar::ParagraphSeparator)
            ch = QLatin1Char(' ');
    if (s.size() > kNameMax)
        s.truncate(kNameMax);
    return s;
}

TTell ProgramTell()
{
    return TellOk;
}

namespace {

QString Shown(double v)
{
    // Ten significant digits with trailing zeros dropped, so 2.50 shows as "2.5".
    return QString::number(v, 'g', 10);
}

QString UnitOf(TMethodValue v)
{
    switch (v) {
    case TMethodValue::Currency: return QStringLiteral(" А");
    case TMethodValue::Voltage: return QStringLiteral(" В");
    case TMethodValue::Capacity: return QStringLiteral(" А·ч");
    case TMethodValue::CapacityProcent: return QStringLiteral(" %");
    default: return {};
    }
}

}  // namespace

QString EntryRangeMessage(TMethodValue v, double stored, double shownPerStored, const QString &unit,
                          const QString &what)
{
    const TValueRange r = RangeOf(v);
    // An empty text means the value lies inside RangeOf(v).
    if (r.Holds(stored))
        return {};
    QString text = what + QStringLiteral(" ") + Shown(stored * shownPerStored) + unit +
                   QStringLiteral(" вне допустимого диапазона: ");
    // When the top bound is the largest double, only the lower bound is told. For example, min 0.5
    // with shownPerStored 10 reads "не меньше 5".
    if (r.Max >= std::numeric_limits<double>::max())
        return text + QStringLiteral("не меньше ") + Shown(r.Min * shownPerStored) + unit + QLatin1Char('.');
    return text + QStringLiteral("от ") + Shown(r.Min * shownPerStored) + QStringLiteral(" до ") +
           Shown(r.Max * shownPerStored) + unit + QLatin1Char('.');
}

QString MethodEntryError(TMethodValue v, double entered, double current)
{
    if (QString e = EntryRangeMessage(v, entered, 1, UnitOf(v)); !e.isEmpty())
        return e;
    // A voltage does not feed the method current, so only the entered value is checked. Other
    // entries also check the current they would produce.
    if (v == TMethodValue::Voltage)
        return {};
    return EntryRangeMessage(TMethodValue::Currency, current, 1, UnitOf(TMethodValue::Currency),
                             QStringLiteral("Ток метода"));
}

bool Fits(const TTell &tell, const QString &error)
{
    // With no tell set, an error still returns false, so the entry is refused without a message.
    if (!error.isEmpty() && tell)
        tell(error);
    return error.isEmpty();
}

bool LightPaletteActive()
{
    // The compare ignores case, and any style other than noxa counts as light.
    return StyleManager::Instance().Active().compare(QStringLiteral("noxa"), Qt::CaseInsensitive) != 0;
}

void ReportDbError(const db::Status &s, const QString &what)
{
    if (s.ok())
        return;
    QString text = what.isEmpty() ? QStringLiteral("Ошибка базы данных методов") : what;
    text += QStringLiteral(":\n") + s.error().message;
    // The log line adds the failing SQL in brackets when the error carries one; the prompt shows
    // only the message.
    FileLog.WriteStamped(text + (s.error().sql.isEmpty() ? QString() : QStringLiteral(" [") + s.error().sql + QLatin1Char(']')));
    ThePrompter().Message(text, {}, Prompter::Icon::Critical);
}

QString OneDecimal(double v)
{
    return FormatFixed(v, 15, 1);
}

db::Status WriteModelCapacity(db::Connection &c, int64_t modelId, double capacity)
{
    const db::Params p{{QStringLiteral("Capacity"), capacity}, {QStringLiteral("id"), qlonglong(modelId)}};
    // Linked methods' currents are recomputed first, from the new capacity: Capacity 60 with
    // CapacityProcent 10 gives Currency 6. The model's capacity is then stored. A failure of the
    // first statement returns before the second runs.
    if (auto r = c.exec(QStringLiteral("UPDATE akbmethods SET Currency = (:Capacity * CapacityProcent / 100) "
                                       "WHERE id_akbmodel = :id"),
                        p);
        !r)
        return r;
    return c.exec(QStringLiteral("UPDATE akbmodeles SET Capacity = :Capacity WHERE id = :id"), p);
}
