/*
 * Provides the table definitions for the methods and AKB databases, and opens a database file for
 * writing only after checking it. MethodsSchema and AKBSchema return fixed lists of CREATE TABLE
 * IF NOT EXISTS statements, built on the first call and returned by reference after that.
 * OpenDatabaseFile works out the path and refuses a path that is not a file, a name that differs
 * only in letter case, or a folder it cannot write to. It then opens the connection and tests it
 * with a read, a read-only check and a write lock. Any SQLite failure becomes an operator message
 * through Explain, and a file the function created itself is deleted again if a test fails.
 */
#include "data/Schema.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <unistd.h>

// The list is a function-local static, so it is built once and every call returns the same object.
// IF NOT EXISTS lets the statements run on a file that already has the tables, and leaves those
// tables and their columns as they are.
const QStringList &MethodsSchema()
{
    static const QStringList s{
        QStringLiteral("CREATE TABLE IF NOT EXISTS modeltypes ("
                       "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "used INTEGER DEFAULT 0, "
                       "pos INTEGER, "
                       "Name VARCHAR(255))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS akbmodeles ("
                       "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "id_modeltypes INTEGER, "
                       "used INTEGER DEFAULT 0, "
                       "pos INTEGER, "
                       "Name VARCHAR(255), "
                       "Voltage REAL, "
                       "Capacity REAL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS methods ("
                       "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "pos INTEGER, "
                       "Name VARCHAR(255), "
                       "Currency REAL, "
                       "Voltage REAL, "
                       "Capacity REAL, "
                       "CapacityProcent REAL, "
                       "CycleCount INTEGER DEFAULT 1, "
                       "Duration REAL DEFAULT 36000)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS stages ("
                       "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "pos INTEGER, "
                       "idMethod INTEGER, "
                       "StageType INTEGER DEFAULT 0, "
                       "CurrencyCharge REAL, "
                       "VoltageCharge REAL, "
                       "CurrencyDischarge REAL, "
                       "VoltageDischarge REAL, "
                       "ChargeTime INTEGER, "
                       "DischargeTime INTEGER, "
                       "EndType INTEGER, "
                       "EndCurrency REAL, "
                       "EndVoltage REAL, "
                       "EndDeltaVoltage REAL, "
                       "EndTemperature REAL, "
                       "EndCapacity REAL, "
                       "EndDuration REAL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS akbmethods ("
                       "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "id_akbmodel INTEGER, "
                       "id_methods INTEGER, "
                       "used INTEGER DEFAULT 0, "
                       "Currency REAL, "
                       "CapacityProcent REAL, "
                       "CycleCount INTEGER DEFAULT 1, "
                       "Duration REAL DEFAULT 36000)"),
    };
    return s;
}

// Where an insert gives no StartTime, operakb and useakbstages set it to the local time.
// useakbstages has a column for each StageColumn name, and the run log binds its stage values to
// these columns.
const QStringList &AKBSchema()
{
    static const QStringList s{
        QStringLiteral("CREATE TABLE IF NOT EXISTS akb ("
                       "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "idModel INTEGER, "
                       "pos INTEGER, "
                       "Name VARCHAR(255))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS useakb ("
                       "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "Name VARCHAR(255), "
                       "Model VARCHAR (255))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS operakb ("
                       "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "useakb_id INTEGER DEFAULT 0, "
                       "StartTime REAL NOT NULL DEFAULT (datetime('now','localtime')), "
                       "Capacity REAL, "
                       "OperationTime INTEGER, "
                       "Describe VARCHAR(1034), "
                       "MaxVoltage REAL DEFAULT (0), "
                       "MaxCurrent REAL DEFAULT (0))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS useakbstages ("
                       "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "operakb_id INTEGER DEFAULT 0, "
                       "parent_id INT, "
                       "StartTime REAL NOT NULL DEFAULT (datetime('now','localtime')), "
                       "ErrID INTEGER DEFAULT 0, "
                       "RecType INTEGER DEFAULT 0, "
                       "CurrencyCharge REAL DEFAULT 0, "
                       "VoltageCharge REAL DEFAULT 0, "
                       "CurrencyDischarge REAL DEFAULT 0, "
                       "VoltageDischarge REAL DEFAULT 0, "
                       "ChargeTime INTEGER DEFAULT 0, "
                       "DischargeTime INTEGER DEFAULT 0, "
                       "OperationCapacity REAL DEFAULT 0, "
                       "OperationTime INTEGER DEFAULT 0, "
                       "Describe VARCHAR(1034), "
                       "CurrencyChargeFact REAL, "
                       "VoltageChargeFact REAL, "
                       "CurrencyDischargeFact REAL, "
                       "VoltageDischargeFact REAL)"),
    };
    return s;
}

namespace {

// Wraps a ready operator text as an error with code 0 and no further detail.
db::Error Message(const QString &text)
{
    return db::Error{0, text, {}};
}

bool IsBusy(int code)
{
    // Extended result codes keep the primary code in the low byte, so masking maps, for example,
    // SQLITE_BUSY_SNAPSHOT (517) to SQLITE_BUSY (5).
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Turns an SQLite failure on a database file into an operator message.
db::Error Explain(const QString &path, const db::Error &e)
{
    // A foreign file is checked first, then a lock, then read-only access; any other failure shows
    // SQLite's own text after the path.
    const int primary = e.code & 0xff;
    if (primary == SQLITE_NOTADB)
        return Message(QStringLiteral("Файл «%1» не является базой данных.").arg(path));
    if (IsBusy(e.code))
        return Message(QStringLiteral("База данных «%1» занята другой программой. "
                                      "Закройте её и запустите программу снова.")
                           .arg(path));
    if (primary == SQLITE_READONLY || primary == SQLITE_PERM)
        return Message(QStringLiteral("База данных «%1» доступна только для чтения.").arg(path));
    return Message(QStringLiteral("Ошибка базы данных «%1»: %2").arg(path, e.message));
}

}  // namespace

db::Result<std::unique_ptr<db::Connection>> OpenDatabaseFile(const QString &folder, const QString &fileName,
                                                             int busyTimeoutMs, bool &created)
{
    created = false;
    // The caller's busyTimeoutMs is passed to the connection below, so a lock held elsewhere is
    // waited on for that long before it is reported as busy.
    const QString path = QDir(folder).filePath(fileName);
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return Message(QStringLiteral("«%1» не является файлом базы данных.").arg(path));
    if (!info.exists()) {
        // On a case-sensitive file system a copy named "methods.db" would be
        // silently replaced by a new empty "Methods.db" beside it.
        const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        // Only a name that differs in letter case stops here, because the exact name was just
        // found not to exist.
        for (const QString &e : entries) {
            if (e.compare(fileName, Qt::CaseInsensitive) == 0)
                return Message(QStringLiteral("Файл базы данных «%1» не найден, но в той же папке есть «%2». "
                                              "Имена различаются только регистром букв: "
                                              "переименуйте файл в «%3».")
                                   .arg(path, e, fileName));
        }
        // This flag is set before the open, so the fail lambda knows the file is ours to delete,
        // and the caller learns that the tables still have to be made.
        created = true;
    }
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    // SQLite creates its journal next to the database file, so a writable file in a folder that
    // cannot be written to still cannot be changed.
    if (::access(dir.constData(), W_OK) != 0)
        return Message(QStringLiteral("Папка «%1» недоступна для записи: база данных «%2» не может быть изменена.")
                           .arg(QFileInfo(path).absolutePath(), path));

    auto c = db::Connection::open(path, db::OpenOptions{busyTimeoutMs, created});
    if (!c) {
        // When the file did not exist, the raw SQLite text is shown, because Explain's cases
        // describe an existing file.
        if (created)
            return Message(QStringLiteral("Не удалось создать файл базы данных «%1»: %2").arg(path, c.error().message));
        return Explain(path, c.error());
    }
    std::unique_ptr<db::Connection> conn = std::move(c.value());
    // The lambda captures conn by reference and closes it before removing the file, so no open
    // handle is left on a deleted file.
    auto fail = [&](db::Error e) {
        if (created) {  // leave no empty file of ours behind
            conn.reset();
            QFile::remove(path);
        }
        return e;
    };
    // Opening reads nothing; these reads and the write lock find a foreign
    // file, a read-only file and a lock held by another program now.
    if (auto r = db::query(*conn, QStringLiteral("select count(*) from sqlite_master")); !r)
        return fail(Explain(path, r.error()));
    if (conn->isReadOnly())
        return fail(Message(QStringLiteral("База данных «%1» доступна только для чтения.").arg(path)));
    // BEGIN IMMEDIATE takes the write lock now, waiting up to the busy timeout. A lock held by
    // another program therefore fails here, at open, instead of at the first write.
    if (auto s = conn->exec(QStringLiteral("BEGIN IMMEDIATE")); !s)
        return fail(Explain(path, s.error()));
    // The rollback releases the lock straight away without writing anything, so the connection is
    // returned with no transaction open.
    if (auto s = conn->rollback(); !s)
        return fail(Explain(path, s.error()));
    return conn;
}
