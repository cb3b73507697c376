// Reasons that SQLite, the system and Qt's sockets give reach the operator
// in Russian: the boxes and the text log show them as they come.
#include "platform/Db.h"
#include "platform/DbErrorText.h"
#include "platform/ErrnoText.h"
#include "platform/SysErrorText.h"

#include <QFile>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Any ASCII letter in a reason means some text came through untranslated.
const QRegularExpression kLatin(QStringLiteral("[A-Za-z]"));

// A port on the loopback that nothing listens on (taken and let go).
quint16 ClosedPort()
{
    // Listening without a port takes a free one; closing it leaves the port with no listener, so a
    // connection to it is refused.
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// The reason `sql` fails with on a table of 200 rows, once `spoil` has had
// the file.
QString DbFailure(const QString &path, const std::function<void(const QString &)> &spoil, const QString &sql)
{
    {
        // The table is filled in one transaction with 200 rows of 200 characters, about 40 000
        // bytes, so the file reaches past the first 4096 bytes the spoilers overwrite.
        auto c = db::Connection::open(path, db::OpenOptions{0, true});
        EXPECT_TRUE(c.ok());
        EXPECT_TRUE((*c)->exec(QStringLiteral("create table t (id INTEGER PRIMARY KEY, a)")).ok());
        EXPECT_TRUE((*c)->begin().ok());
        for (int i = 0; i < 200; ++i)
            EXPECT_TRUE((*c)->exec(QStringLiteral("insert into t (a) values (:a)"), {{"a", QString(200, 'x')}}).ok());
        EXPECT_TRUE((*c)->commit().ok());
    }
    spoil(path);
    // Reopened without create; damage found already at open comes back as open's error message.
    auto c = db::Connection::open(path, db::OpenOptions{0, false});
    if (!c.ok())
        return c.error().message;
    // A success gives an empty string, in which the row's words are then not found.
    const db::Status s = (*c)->exec(sql);
    return s.ok() ? QString() : s.error().message;
}

}  // namespace

TEST(ErrorText, FailuresOfTheDatabaseAndTheLinksAreToldInRussian)
{
    QTemporaryDir dir;
    int n = 0;
    // Each row gets a fresh file, d1.db, d2.db and so on, so no row sees another's damage.
    const auto db = [&] { return dir.filePath(QStringLiteral("d%1.db").arg(++n)); };
    // Returns a spoiler that writes the given bytes over the file from the given offset.
    const auto overwrite = [](qint64 at, const QByteArray &bytes) {
        return [=](const QString &path) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.seek(at));
            f.write(bytes);
        };
    };
    const struct {
        const char *name;
        std::function<QString()> failure;
        const char *says;
    } rows[] = {
        {"a damaged database page",
         [&] { return DbFailure(db(), overwrite(4096, QByteArray(8192, '\x5A')), "select count(a) from t"); },
         "повреждён"},
        {"a file that is no database",
         [&] { return DbFailure(db(), overwrite(0, QByteArray(100, 'x')), "select count(a) from t"); },
         "не является базой данных"},
        {"a repeated key", [&] { return DbFailure(db(), [](const QString &) {}, "insert into t (id) values (1)"); },
         "отклонена условием"},
        {"a busy listening port",
         [] {
             QTcpServer holder, second;
             EXPECT_TRUE(holder.listen(QHostAddress::LocalHost));
             // A second listen on the port holder took is refused as address in use.
             EXPECT_FALSE(second.listen(QHostAddress::LocalHost, holder.serverPort()));
             return SocketErrorText(second.serverError());
         },
         "занят"},
        {"a connection refused (socket)",
         [] {
             QTcpSocket s;
             s.connectToHost(QHostAddress::LocalHost, ClosedPort());
             EXPECT_FALSE(s.waitForConnected(5000));
             return SocketErrorText(s.error());
         },
         "отвергнуто"},
        {"a connection refused (system)",
         [] {
             const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_in at{};
             at.sin_family = AF_INET;
             at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
             at.sin_port = htons(ClosedPort());
             const int r = ::connect(fd, reinterpret_cast<sockaddr *>(&at), sizeof at);
             // errno is read before close, which may change it.
             const int err = errno;
             ::close(fd);
             EXPECT_NE(r, 0);
             return ErrnoText(err);
         },
         "отвергнуто"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // Each failure is made afresh inside its own lambda, so SQLite, Qt sockets and raw sockets
        // share one loop.
        const QString text = r.failure();
        EXPECT_TRUE(text.contains(QString::fromUtf8(r.says))) << text.toStdString();
        EXPECT_FALSE(text.contains(kLatin)) << text.toStdString();
    }
}

// Every code has words of its own, none in English; a statement the program
// got wrong says what it missed.
TEST(ErrorText, EveryCodeHasRussianWords)
{
    for (int code = 1; code <= SQLITE_NOTADB; ++code)
        EXPECT_FALSE(DbErrorText(code).contains(kLatin)) << code << ": " << DbErrorText(code).toStdString();
    // An extended code reads as its primary code: SQLITE_IOERR_WRITE gives the same words as
    // SQLITE_IOERR.
    EXPECT_EQ(DbErrorText(SQLITE_IOERR_WRITE), DbErrorText(SQLITE_IOERR));
    // QMetaEnum lists each value Qt declares for QAbstractSocket::SocketError, so every one is
    // checked; none may give empty text.
    const QMetaEnum errors = QMetaEnum::fromType<QAbstractSocket::SocketError>();
    for (int i = 0; i < errors.keyCount(); ++i) {
        const QString text = SocketErrorText(static_cast<QAbstractSocket::SocketError>(errors.value(i)));
        EXPECT_FALSE(text.isEmpty() || text.contains(kLatin)) << errors.key(i) << ": " << text.toStdString();
    }
    // These system codes each need words of their own rather than the generic text beginning
    // "системная ошибка".
    for (int err : {ECONNREFUSED, ETIMEDOUT, ECONNRESET, EPIPE, EHOSTUNREACH, ENETUNREACH, EADDRINUSE})
        EXPECT_FALSE(ErrnoText(err).startsWith(QStringLiteral("системная ошибка"))) << err;

    QTemporaryDir dir;
    auto c = db::Connection::open(dir.filePath(QStringLiteral("t.db")), db::OpenOptions{0, true});
    ASSERT_TRUE(c.ok());
    const db::Status s = (*c)->exec(QStringLiteral("select * from missing"));
    ASSERT_FALSE(s.ok());
    // The reason is the Russian words followed by SQLite's detail in brackets, with the table name
    // kept as written in the statement.
    EXPECT_EQ(s.error().message, QStringLiteral("ошибка в запросе к базе данных (нет таблицы missing)"));
}
