/*
 * A thin SQLite layer. Connection owns the handle, turns on extended result codes and installs a
 * busy handler that cancelWaits can end. Statement prepares exactly one statement, binds ":name"
 * parameters from QVariants and steps it; query collects every row into Rows together with the
 * column names. Failures come back as Error values whose text SqliteReason builds, and AsInt,
 * AsFloat and AsString read loosely typed column values. A Statement reports its errors through
 * its Connection, so that Connection must stay alive while the Statement is used.
 */
#include "platform/Db.h"

#include "platform/DbErrorText.h"

#include <QDateTime>

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace db {

namespace {

// NaN and infinities give 0, and anything at or past ±2^63 saturates (1e19 gives INT64_MAX). The
// bounds are checked before the cast because converting an out-of-range double to int64_t is
// undefined behaviour.
int64_t ClampToInt64(double d)
{
    if (!std::isfinite(d))
        return 0;
    constexpr double kMax = 9.2233720368547748e18;  // 2^63, the first value out of range
    if (d >= kMax)
        return std::numeric_limits<int64_t>::max();
    if (d <= -kMax)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

// Code 0 marks an error made by this layer rather than one reported by SQLite.
Error LayerError(const QString &message, const QString &sql = {})
{
    return Error{0, message, sql};
}

}  // namespace

// Example: a primary SQLITE_ERROR with "no such column: x" gives the code's text followed by "
// (нет столбца x)". Masking with 0xFF reduces an extended code to its primary code.
QString SqliteReason(int code, const char *sqliteText)
{
    // A trigger's raise() speaks the schema's own words.
    if (code == SQLITE_CONSTRAINT_TRIGGER && sqliteText)
        return QString::fromUtf8(sqliteText);
    const QString reason = DbErrorText(code);
    // A statement the program got wrong names what it missed; the other
    // codes say all there is in their own words.
    if ((code & 0xFF) != SQLITE_ERROR || !sqliteText)
        return reason;
    QString detail = QString::fromUtf8(sqliteText);
    detail.replace(QStringLiteral("no such table: "), QStringLiteral("нет таблицы "));
    detail.replace(QStringLiteral("no such column: "), QStringLiteral("нет столбца "));
    return reason + QStringLiteral(" (") + detail + QLatin1Char(')');
}

// A null gives 0 and doubles are rounded to nearest and then clamped. Strings are first tried as
// integers (" 42 " gives 42), then as floats ("2.6" gives 3); text that parses as neither gives 0
// through AsFloat. Every other type goes through toLongLong.
int64_t AsInt(const QVariant &v)
{
    if (v.isNull())
        return 0;
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return ClampToInt64(std::nearbyint(v.toDouble()));
    case QMetaType::QString: {
        bool ok = false;
        const qlonglong n = v.toString().trimmed().toLongLong(&ok);
        if (ok)
            return n;
        return ClampToInt64(std::nearbyint(AsFloat(v)));
    }
    default:
        return v.toLongLong();
    }
}

// A string is trimmed and parsed, and text that does not parse gives 0.0 rather than an error.
double AsFloat(const QVariant &v)
{
    if (v.isNull())
        return 0.0;
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        return ok ? d : 0.0;
    }
    return v.toDouble();
}

QString AsString(const QVariant &v)
{
    if (v.isNull())
        return {};
    // Doubles use at most 15 significant digits, so 1.0/3 gives "0.333333333333333".
    if (v.typeId() == QMetaType::Double)
        return QString::number(v.toDouble(), 'g', 15);
    return v.toString();
}

QString DateTimeText(const QDateTime &t)
{
    // Fixed-width text with milliseconds; date-time parameters are bound in this form, so stored
    // values compare in time order as text for four-digit years.
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// ---------------------------------------------------------------- Connection

Result<std::unique_ptr<Connection>> Connection::open(const QString &path, const OpenOptions &opt)
{
    // The object exists before the open so that its destructor closes any handle SQLite returns
    // even on failure.
    std::unique_ptr<Connection> c(new Connection);
    c->path_ = path;
    // NOMUTEX means SQLite does not serialize calls on this handle, so only one thread may use it
    // at a time.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (opt.create)
        flags |= SQLITE_OPEN_CREATE;
    const QByteArray p = path.toUtf8();
    const int rc = sqlite3_open_v2(p.constData(), &c->db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A handle, when there is one, supplies SQLite's message; otherwise only the code's text
        // is used.
        Error e{rc, SqliteReason(rc, c->db_ ? sqlite3_errmsg(c->db_) : nullptr), {}};
        return e;  // the destructor closes the half-open handle
    }
    // Extended codes are needed so that SqliteReason can recognize SQLITE_CONSTRAINT_TRIGGER.
    sqlite3_extended_result_codes(c->db_, 1);
    c->setBusyTimeout(opt.busyTimeoutMs);
    return c;
}

Connection::~Connection()
{
    if (db_)
        sqlite3_close_v2(db_);
}

// Reads the handle's most recent error, so it must be called before another call on the handle
// replaces it.
Error Connection::lastError(const QString &sql) const
{
    const int code = sqlite3_extended_errcode(db_);
    return Error{code, SqliteReason(code, sqlite3_errmsg(db_)), sql};
}

// Steps until done and discards any rows; on failure the Statement's destructor finalizes it.
Status Connection::exec(const QString &sql, const Params &params)
{
    auto st = Statement::prepare(*this, sql);
    if (!st)
        return st.status();
    if (auto s = st->bind(params); !s)
        return s;
    for (;;) {
        auto r = st->step();
        if (!r)
            return r.status();
        if (!r.value())
            return Status::Ok();
    }
}

Status Connection::begin() { return exec(QStringLiteral("BEGIN")); }
Status Connection::commit() { return exec(QStringLiteral("COMMIT")); }
Status Connection::rollback() { return exec(QStringLiteral("ROLLBACK")); }
// Autocommit is off exactly while a transaction is open.
bool Connection::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }
int64_t Connection::lastRowId() const { return sqlite3_last_insert_rowid(db_); }
int Connection::changes() const { return sqlite3_changes(db_); }
bool Connection::isReadOnly() const { return sqlite3_db_readonly(db_, "main") == 1; }

void Connection::setBusyTimeout(int ms)
{
    // A negative timeout becomes 0, which makes waitBusy give up at the first busy call (prior 0
    // >= 0).
    busyTimeoutMs_.store(ms < 0 ? 0 : ms);
    sqlite3_busy_handler(db_, &Connection::BusyCallback, this);
}

void Connection::cancelWaits()
{
    {
        std::lock_guard<std::mutex> lk(waitMutex_);
        // The flag is set under the mutex so that a waiter between its predicate check and its
        // sleep cannot miss the notify.
        cancelled_.store(true);
    }
    waitCv_.notify_all();
}

int Connection::BusyCallback(void *self, int count)
{
    // `self` is the Connection that setBusyTimeout registered.
    return static_cast<Connection *>(self)->waitBusy(count);
}

// The same back-off as SQLite's own busy timeout, but the sleep is a wait
// that cancelWaits() ends at once.
int Connection::waitBusy(int count)
{
    static constexpr int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    // Each kTotals[i] is the sum of kDelays before i.
    static constexpr int kTotals[] = {0, 1, 3, 8, 18, 33, 53, 78, 103, 128, 178, 228};
    constexpr int kSteps = static_cast<int>(std::size(kDelays));
    const int timeout = busyTimeoutMs_.load();
    int delay = 0;
    int64_t prior = 0;
    // Example with a timeout of 100: count 7 has prior 78 and delay 25, and 103 > 100 cuts the
    // delay to 22. Count 8 has prior 103 and gives up. Past the table, each count adds 100 (count
    // 14 has prior 528).
    if (count < kSteps) {
        delay = kDelays[count];
        prior = kTotals[count];
    } else {
        delay = kDelays[kSteps - 1];
        prior = kTotals[kSteps - 1] + int64_t(delay) * (count - (kSteps - 1));
    }
    if (prior >= timeout)
        return 0;
    if (prior + delay > timeout)
        delay = static_cast<int>(timeout - prior);
    std::unique_lock<std::mutex> lk(waitMutex_);
    // Returning 0 makes SQLite fail with busy and 1 makes it retry; while the flag is set the wait
    // ends at once and gives up.
    waitCv_.wait_for(lk, std::chrono::milliseconds(delay), [this] { return cancelled_.load(); });
    return cancelled_.load() ? 0 : 1;
}

// ----------------------------------------------------------------- Statement

Result<Statement> Statement::prepare(Connection &c, const QString &sql)
{
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt *stmt = nullptr;
    const char *tail = nullptr;
    // `tail` ends up pointing just past the first statement.
    int rc = sqlite3_prepare_v2(c.handle(), text.constData(), static_cast<int>(text.size()), &stmt, &tail);
    if (rc != SQLITE_OK)
        return c.lastError(sql);
    // SQLite yields no statement for text that holds only whitespace or comments.
    if (!stmt)
        return LayerError(QStringLiteral("empty statement"), sql);
    // Whatever follows the first statement must hold no statement of its own.
    if (tail && *tail) {
        // "SELECT 1; -- note" is accepted because its tail prepares to nothing. "SELECT 1; SELECT
        // 2" is refused, and so is a tail that fails to parse.
        sqlite3_stmt *next = nullptr;
        rc = sqlite3_prepare_v2(c.handle(), tail, -1, &next, nullptr);
        if (next)
            sqlite3_finalize(next);
        if (rc != SQLITE_OK || next) {
            sqlite3_finalize(stmt);
            return LayerError(QStringLiteral("more than one statement in one text"), sql);
        }
    }
    return Statement(&c, stmt, sql);
}

Statement::Statement(Statement &&o) noexcept
    : conn_(o.conn_), stmt_(std::exchange(o.stmt_, nullptr)), sql_(std::move(o.sql_))
{
}

Statement &Statement::operator=(Statement &&o) noexcept
{
    if (this != &o) {
        if (stmt_)
            sqlite3_finalize(stmt_);
        conn_ = o.conn_;
        stmt_ = std::exchange(o.stmt_, nullptr);
        sql_ = std::move(o.sql_);
    }
    return *this;
}

Statement::~Statement()
{
    if (stmt_)
        sqlite3_finalize(stmt_);
}

bool Statement::hasParameter(const QString &name) const
{
    // Names are given without the colon, and only the ":name" form is looked up.
    const QByteArray n = ':' + name.toUtf8();
    return sqlite3_bind_parameter_index(stmt_, n.constData()) > 0;
}

Status Statement::bind(const QString &name, const QVariant &v)
{
    const QByteArray n = ':' + name.toUtf8();
    const int i = sqlite3_bind_parameter_index(stmt_, n.constData());
    // An unknown name is an error, so callers that pass optional parameters check hasParameter
    // first.
    if (i <= 0)
        return LayerError(QStringLiteral("no parameter :%1").arg(name), sql_);
    int rc = SQLITE_OK;
    if (v.isNull()) {
        rc = sqlite3_bind_null(stmt_, i);
    } else {
        switch (v.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
            rc = sqlite3_bind_int64(stmt_, i, v.toLongLong());
            break;
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            rc = sqlite3_bind_int64(stmt_, i, static_cast<sqlite3_int64>(v.toULongLong()));
            break;
        case QMetaType::Float:
        case QMetaType::Double:
            rc = sqlite3_bind_double(stmt_, i, v.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            // SQLITE_TRANSIENT makes SQLite copy the bytes because the local array dies at the end
            // of the case.
            rc = sqlite3_bind_blob64(stmt_, i, b.constData(), static_cast<sqlite3_uint64>(b.size()), SQLITE_TRANSIENT);
            break;
        }
        case QMetaType::QDateTime: {
            const QByteArray t = DateTimeText(v.toDateTime()).toUtf8();
            rc = sqlite3_bind_text(stmt_, i, t.constData(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
            break;
        }
        // Any other type, a QString for example, is bound as its toString text.
        default: {
            const QByteArray t = v.toString().toUtf8();
            rc = sqlite3_bind_text(stmt_, i, t.constData(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
            break;
        }
        }
    }
    if (rc != SQLITE_OK)
        return conn_->lastError(sql_);
    return Status::Ok();
}

Status Statement::bind(const Params &params)
{
    // Stops at the first failure; the parameters bound before it stay bound.
    for (const auto &[name, value] : params)
        if (auto s = bind(name, value); !s)
            return s;
    return Status::Ok();
}

Result<bool> Statement::step()
{
    // Returns true for each row. At done, or after reading an error, the statement is reset so
    // that it can be stepped again.
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE) {
        sqlite3_reset(stmt_);
        return false;
    }
    Error e = conn_->lastError(sql_);
    sqlite3_reset(stmt_);
    return e;
}

void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::columnCount() const { return sqlite3_column_count(stmt_); }

QString Statement::columnName(int i) const { return QString::fromUtf8(sqlite3_column_name(stmt_, i)); }

QVariant Statement::value(int i) const
{
    // A NULL column becomes a null QVariant, which AsInt, AsFloat and AsString read as 0, 0.0 and
    // empty. Text and blobs are read with their byte count, so embedded NUL bytes are kept.
    switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qlonglong>(sqlite3_column_int64(stmt_, i)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt_, i));
    case SQLITE_TEXT: {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, i));
        return QVariant(QString::fromUtf8(p, sqlite3_column_bytes(stmt_, i)));
    }
    case SQLITE_BLOB: {
        const auto *p = static_cast<const char *>(sqlite3_column_blob(stmt_, i));
        return QVariant(QByteArray(p, sqlite3_column_bytes(stmt_, i)));
    }
    default:
        return {};
    }
}

// ---------------------------------------------------------------------- Rows

int Rows::column(const QString &name) const
{
    // Matching ignores case, the first match wins when names repeat, and -1 means the column is
    // absent.
    for (int i = 0; i < columns.size(); ++i)
        if (columns[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QVariant Rows::at(size_t row, const QString &name) const
{
    const int c = column(name);
    // An unknown column or a row out of range gives a null QVariant, not an error.
    if (c < 0 || row >= rows.size())
        return {};
    return rows[row][static_cast<size_t>(c)];
}

Result<Rows> query(Connection &c, const QString &sql, const Params &params)
{
    auto st = Statement::prepare(c, sql);
    if (!st)
        return st.error();
    if (auto s = st->bind(params); !s)
        return s.error();
    Rows out;
    // Column names are read before stepping, so a result with no rows still has them. Every row is
    // held in memory, and an error part-way through drops the rows already collected.
    const int n = st->columnCount();
    for (int i = 0; i < n; ++i)
        out.columns << st->columnName(i);
    for (;;) {
        auto r = st->step();
        if (!r)
            return r.error();
        if (!r.value())
            break;
        std::vector<QVariant> row;
        row.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            row.push_back(st->value(i));
        out.rows.push_back(std::move(row));
    }
    return out;
}

}  // namespace db
