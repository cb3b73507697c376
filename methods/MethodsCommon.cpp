#include "methods/MethodsCommon.h"

#include "platform/NumFmt.h"
#include "platform/Prompter.h"
#include "platform/StyleManager.h"
#include "shell/TextLog.h"

#include <cmath>
#include <limits>

db::Status AsOneUnit(db::Connection &c, const std::function<db::Status()> &work)
{
    if (auto s = c.exec(QStringLiteral("SAVEPOINT method_edit")); !s)
        return s;
    db::Status s = work();
    if (!s) {
        (void)c.exec(QStringLiteral("ROLLBACK TO method_edit"));
        (void)c.exec(QStringLiteral("RELEASE method_edit"));
        return s;
    }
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
    const int v = StrToIntDef(text, kBad);
    if (v == kBad || v < 0)
        return def;
    return v;
}

QString CleanName(const QString &typed)
{
    QString s = typed;
    for (QChar &ch : s)
        if (ch.unicode() < 32 || ch.unicode() == 127 || ch == QChar::LineSeparator || ch == QChar::ParagraphSeparator)
            ch = QLatin1Char(' ');
    if (s.size() > kNameMax)
        s.truncate(kNameMax);
    return s;
}

bool LightPaletteActive()
{
    return StyleManager::Instance().Active().compare(QStringLiteral("noxa"), Qt::CaseInsensitive) != 0;
}

void ReportDbError(const db::Status &s, const QString &what)
{
    if (s.ok())
        return;
    QString text = what.isEmpty() ? QStringLiteral("Ошибка базы данных методов") : what;
    text += QStringLiteral(":\n") + s.error().message;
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
    if (auto r = c.exec(QStringLiteral("UPDATE akbmethods SET Currency = (:Capacity * CapacityProcent / 100) "
                                       "WHERE id_akbmodel = :id"),
                        p);
        !r)
        return r;
    return c.exec(QStringLiteral("UPDATE akbmodeles SET Capacity = :Capacity WHERE id = :id"), p);
}
