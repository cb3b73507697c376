// SQLite's reasons in the operator's words: every result code reads in
// Russian, and a real failure keeps only what SQLite says beyond its stock
// English text.
#include "platform/Db.h"
#include "platform/DbErrorText.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

TEST(DbErrorText, EveryCodeReadsInRussian)
{
    const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    for (int code = 0; code <= SQLITE_NOTADB; ++code)
        EXPECT_FALSE(DbErrorText(code).contains(latin)) << code << ": " << DbErrorText(code).toStdString();
    // An extended code reads as its primary one.
    EXPECT_EQ(DbErrorText(SQLITE_IOERR_WRITE), DbErrorText(SQLITE_IOERR));
    EXPECT_EQ(DbErrorText(SQLITE_READONLY_DBMOVED), DbErrorText(SQLITE_READONLY));
    EXPECT_EQ(DbErrorText(1234), QStringLiteral("ошибка базы данных 1234"));
}

TEST(DbErrorText, ARealFailureKeepsOnlyWhatSQLiteSaysBeyondItsStockText)
{
    QTemporaryDir dir;
    auto c = db::Connection::open(dir.filePath(QStringLiteral("t.db")), db::OpenOptions{0, true});
    ASSERT_TRUE(c.ok());
    db::Connection &db = *c.value();
    ASSERT_TRUE(db.exec(QStringLiteral("create table t (b blob)")).ok());
    ASSERT_TRUE(db.exec(QStringLiteral("create trigger no before insert on t when new.b = 1 "
                                       "begin select raise(abort, 'refused by the file'); end"))
                    .ok());
    const db::Status refused = db.exec(QStringLiteral("insert into t values (1)"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(DbErrorText(refused.error()), QStringLiteral("запись отклонена условием базы данных: refused by the file"));

    const int64_t pages = db::AsInt(db::query(db, QStringLiteral("pragma page_count"))->rows[0][0]);
    ASSERT_TRUE(db.exec(QStringLiteral("pragma max_page_count = %1").arg(pages)).ok());
    const db::Status full = db.exec(QStringLiteral("insert into t values (zeroblob(100000))"));
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(DbErrorText(full.error()), QStringLiteral("диск заполнен"));

    // Our own layer's errors keep their words.
    EXPECT_EQ(DbErrorText(db::Error{0, QStringLiteral("своя причина"), {}}), QStringLiteral("своя причина"));
}
