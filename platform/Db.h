#pragma once
// A thin layer over the sqlite3 C API. Every call reports failure as a value
// (Status or Result<T>), never by throwing, so a broken database file turns
// into a message and not into a crash.
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace db {

struct Error {
    int code = 0;     // SQLite extended result code; 0 for errors of this layer
    QString message;  // the reason in the operator's words (SqliteReason), or ours
    QString sql;      // the statement that failed, when there was one
};

// The operator's words for an SQLite failure (DbErrorText); for a statement
// the program got wrong, SQLite's account of what it missed after them; for
// a trigger that refused, the trigger's own text.
QString SqliteReason(int code, const char *sqliteText);

class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error e) : error_(std::make_shared<Error>(std::move(e))) {}
    static Status Ok() { return {}; }
    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const Error &error() const { return *error_; }

private:
    std::shared_ptr<Error> error_;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T v) : v_(std::move(v)) {}
    Result(Error e) : v_(std::move(e)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T &value() { return std::get<0>(v_); }
    const T &value() const { return std::get<0>(v_); }
    T &operator*() { return value(); }
    const T &operator*() const { return value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }
    const Error &error() const { return std::get<1>(v_); }
    Status status() const { return ok() ? Status::Ok() : Status(error()); }

private:
    std::variant<T, Error> v_;
};

// Named parameters, names without the leading ':'.
using Params = std::vector<std::pair<QString, QVariant>>;

// Reading a column value the way the screens and records expect: NULL
// reads as 0 or as the empty text.
int64_t AsInt(const QVariant &v);
double AsFloat(const QVariant &v);
QString AsString(const QVariant &v);

// Date-times are stored as local-time text with milliseconds.
QString DateTimeText(const class QDateTime &t);

struct OpenOptions {
    int busyTimeoutMs = 0;  // how long a statement waits for another connection's lock
    bool create = false;    // create the file when it is missing
};

class Connection {
public:
    static Result<std::unique_ptr<Connection>> open(const QString &path, const OpenOptions &opt = {});
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // One statement; refuses text with more than one.
    Status exec(const QString &sql, const Params &params = {});

    Status begin();
    Status commit();
    Status rollback();
    bool inTransaction() const;
    int64_t lastRowId() const;
    int changes() const;
    bool isReadOnly() const;
    const QString &path() const { return path_; }

    void setBusyTimeout(int ms);
    int busyTimeout() const { return busyTimeoutMs_.load(); }
    // Makes every lock wait of this connection give up at once, now and
    // later; safe from any thread (used to stop a thread stuck on a lock).
    void cancelWaits();

    sqlite3 *handle() const { return db_; }
    Error lastError(const QString &sql = {}) const;

private:
    Connection() = default;
    static int BusyCallback(void *self, int count);
    int waitBusy(int count);

    sqlite3 *db_ = nullptr;
    QString path_;
    std::atomic<int> busyTimeoutMs_{0};
    std::atomic<bool> cancelled_{false};
    std::mutex waitMutex_;
    std::condition_variable waitCv_;
};

class Statement {
public:
    static Result<Statement> prepare(Connection &c, const QString &sql);
    Statement(Statement &&o) noexcept;
    Statement &operator=(Statement &&o) noexcept;
    ~Statement();

    bool hasParameter(const QString &name) const;
    // A name that occurs several times in the text is one parameter.
    Status bind(const QString &name, const QVariant &value);
    Status bind(const Params &params);

    // true: a row is ready; false: done.
    Result<bool> step();
    void reset();

    int columnCount() const;
    QString columnName(int i) const;
    QVariant value(int i) const;
    const QString &sql() const { return sql_; }

private:
    Statement(Connection *c, sqlite3_stmt *s, QString sql) : conn_(c), stmt_(s), sql_(std::move(sql)) {}
    Connection *conn_ = nullptr;
    sqlite3_stmt *stmt_ = nullptr;
    QString sql_;
};

struct Rows {
    QStringList columns;
    std::vector<std::vector<QVariant>> rows;

    bool empty() const { return rows.empty(); }
    size_t size() const { return rows.size(); }
    int column(const QString &name) const;  // -1 when absent (case-insensitive)
    // NULL, a missing column or a missing row read as a null value.
    QVariant at(size_t row, const QString &name) const;
};

// Runs one statement, fetches every row and resets it, so no read lock stays.
Result<Rows> query(Connection &c, const QString &sql, const Params &params = {});

}  // namespace db
