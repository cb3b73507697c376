#include "platform/DbErrorText.h"

#include <sqlite3.h>

QString DbErrorText(int sqliteCode)
{
    switch (sqliteCode & 0xFF) {
    case SQLITE_ERROR: return QStringLiteral("ошибка в запросе к базе данных");
    case SQLITE_INTERNAL: return QStringLiteral("внутренняя ошибка базы данных");
    case SQLITE_PERM:
    case SQLITE_AUTH: return QStringLiteral("нет прав доступа к базе данных");
    case SQLITE_ABORT:
    case SQLITE_INTERRUPT: return QStringLiteral("операция с базой данных прервана");
    case SQLITE_BUSY: return QStringLiteral("база данных занята другой программой");
    case SQLITE_LOCKED: return QStringLiteral("таблица базы данных занята");
    case SQLITE_NOMEM: return QStringLiteral("не хватает памяти");
    case SQLITE_READONLY: return QStringLiteral("база данных доступна только для чтения");
    case SQLITE_IOERR: return QStringLiteral("ошибка чтения или записи на диске");
    case SQLITE_CORRUPT: return QStringLiteral("файл базы данных повреждён");
    case SQLITE_FULL: return QStringLiteral("на диске нет места");
    case SQLITE_CANTOPEN: return QStringLiteral("файл базы данных не открывается");
    case SQLITE_PROTOCOL: return QStringLiteral("сбой блокировки файла базы данных");
    case SQLITE_SCHEMA: return QStringLiteral("структура базы данных изменилась");
    case SQLITE_TOOBIG: return QStringLiteral("значение слишком велико для базы данных");
    case SQLITE_CONSTRAINT:
        return QStringLiteral("запись нарушает правило базы данных (повтор или недопустимое значение)");
    case SQLITE_MISMATCH: return QStringLiteral("значение не того типа");
    case SQLITE_MISUSE: return QStringLiteral("неверное обращение к базе данных");
    case SQLITE_NOLFS: return QStringLiteral("файл базы данных слишком велик для этой системы");
    case SQLITE_RANGE: return QStringLiteral("неверный номер параметра запроса");
    case SQLITE_NOTADB: return QStringLiteral("файл не является базой данных");
    default: break;
    }
    return QStringLiteral("ошибка базы данных %1").arg(sqliteCode);
}
