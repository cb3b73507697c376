#include "platform/DbErrorText.h"

#include "platform/Db.h"

#include <sqlite3.h>

QString DbErrorText(int code)
{
    switch (code & 0xff) {
    case SQLITE_OK: return QStringLiteral("нет ошибки");
    case SQLITE_FULL: return QStringLiteral("диск заполнен");
    case SQLITE_IOERR: return QStringLiteral("ошибка чтения или записи на диске");
    case SQLITE_READONLY: return QStringLiteral("файл открыт только для чтения");
    case SQLITE_CANTOPEN: return QStringLiteral("файл не открывается");
    case SQLITE_CORRUPT: return QStringLiteral("файл базы данных повреждён");
    case SQLITE_NOTADB: return QStringLiteral("файл не является базой данных");
    case SQLITE_BUSY: return QStringLiteral("база данных занята другой программой");
    case SQLITE_LOCKED: return QStringLiteral("база данных заблокирована");
    case SQLITE_NOMEM: return QStringLiteral("не хватает памяти");
    case SQLITE_PERM:
    case SQLITE_AUTH: return QStringLiteral("нет прав доступа");
    case SQLITE_PROTOCOL: return QStringLiteral("сбой блокировки файла");
    case SQLITE_NOLFS: return QStringLiteral("файл слишком большой для диска");
    case SQLITE_TOOBIG: return QStringLiteral("слишком большое значение");
    case SQLITE_CONSTRAINT: return QStringLiteral("запись отклонена условием базы данных");
    case SQLITE_MISMATCH: return QStringLiteral("неверный тип значения");
    case SQLITE_SCHEMA: return QStringLiteral("структура базы данных изменилась");
    case SQLITE_INTERRUPT:
    case SQLITE_ABORT: return QStringLiteral("операция прервана");
    case SQLITE_ERROR: return QStringLiteral("ошибка в запросе к базе данных");
    default: break;
    }
    return QStringLiteral("ошибка базы данных %1").arg(code);
}

QString DbErrorText(const db::Error &e)
{
    if (e.code == 0)
        return e.message;
    const QString reason = DbErrorText(e.code);
    // SQLite's stock text adds nothing to the reason.
    if (e.message.isEmpty() || e.message == QString::fromUtf8(sqlite3_errstr(e.code)))
        return reason;
    return reason + QStringLiteral(": ") + e.message;
}
