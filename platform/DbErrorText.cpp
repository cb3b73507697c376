/*
 * Turns SQLite result codes and db::Error values into short Russian reasons for the operator. The
 * integer overload maps a code to fixed text; the Error overload joins that text with the error's
 * message without repeating it.
 */
#include "platform/DbErrorText.h"

#include "platform/Db.h"

#include <sqlite3.h>

QString DbErrorText(int code)
{
    // Masking keeps the low byte, the primary code, so every extended code shares the text of its
    // primary one.
    switch (code & 0xFF) {
    case SQLITE_OK: return QStringLiteral("нет ошибки");
    case SQLITE_ERROR: return QStringLiteral("ошибка в запросе к базе данных");
    case SQLITE_INTERNAL: return QStringLiteral("внутренняя ошибка базы данных");
    case SQLITE_PERM:
    case SQLITE_AUTH: return QStringLiteral("нет прав доступа");
    case SQLITE_ABORT:
    case SQLITE_INTERRUPT: return QStringLiteral("операция прервана");
    case SQLITE_BUSY: return QStringLiteral("база данных занята другой программой");
    case SQLITE_LOCKED: return QStringLiteral("база данных заблокирована");
    case SQLITE_NOMEM: return QStringLiteral("не хватает памяти");
    case SQLITE_READONLY: return QStringLiteral("файл открыт только для чтения");
    case SQLITE_IOERR: return QStringLiteral("ошибка чтения или записи на диске");
    case SQLITE_CORRUPT: return QStringLiteral("файл базы данных повреждён");
    case SQLITE_FULL: return QStringLiteral("диск заполнен");
    case SQLITE_CANTOPEN: return QStringLiteral("файл не открывается");
    case SQLITE_PROTOCOL: return QStringLiteral("сбой блокировки файла");
    case SQLITE_SCHEMA: return QStringLiteral("структура базы данных изменилась");
    case SQLITE_TOOBIG: return QStringLiteral("слишком большое значение");
    case SQLITE_CONSTRAINT: return QStringLiteral("запись отклонена условием базы данных");
    case SQLITE_MISMATCH: return QStringLiteral("неверный тип значения");
    case SQLITE_MISUSE: return QStringLiteral("неверное обращение к базе данных");
    case SQLITE_NOLFS: return QStringLiteral("файл слишком большой для диска");
    case SQLITE_RANGE: return QStringLiteral("неверный номер параметра запроса");
    case SQLITE_NOTADB: return QStringLiteral("файл не является базой данных");
    default: break;
    }
    // The text for an unknown code shows the full code, not the masked one.
    return QStringLiteral("ошибка базы данных %1").arg(code);
}

QString DbErrorText(const db::Error &e)
{
    // The layer's message is already in the operator's words; a trigger's
    // own text is put after the reason it stands for.
    if (e.code == 0 || e.message.isEmpty())
        return e.code == 0 ? e.message : DbErrorText(e.code);
    const QString reason = DbErrorText(e.code);
    // A message that already begins with the reason is returned unchanged so the reason is not
    // shown twice; any other message becomes "reason: message".
    if (e.message.startsWith(reason))
        return e.message;
    return reason + QStringLiteral(": ") + e.message;
}
