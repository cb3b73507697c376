// The SQLite layer: statements with named parameters, one statement per
// text, values both ways, results as values, locks and waits.
#include "platform/Db.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

// Each test gets its own temporary folder with a fresh database file holding table t, whose id
// autoincrements and whose a and b columns take values of any type.
class DbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        c = Open();
        ASSERT_TRUE(c->exec("create table t (id INTEGER PRIMARY KEY AUTOINCREMENT, a, b)").ok());
    }
    // Opens another connection on the same file. busyMs is how long a statement waits for a lock
    // held elsewhere, and the second option field lets open make the file. A failed open is
    // recorded as a test failure and returns null.
    std::unique_ptr<db::Connection> Open(int busyMs = 0)
    {
        auto r = db::Connection::open(dir.filePath("t.db"), db::OpenOptions{busyMs, true});
        EXPECT_TRUE(r.ok());
        return r.ok() ? std::move(r.value()) : nullptr;
    }
    QTemporaryDir dir;
    std::unique_ptr<db::Connection> c;
};

}  // namespace

TEST_F(DbTest, OneStatementPerTextIsAccepted)
{
    struct Row {
        const char *sql;
        bool accepted;
    };
    // Only a single statement may stand in the text: a trailing semicolon, blanks or comments
    // after it are allowed, while a second statement, trailing nonsense, empty text or text of
    // only a comment is refused at prepare.
    for (const Row &r : std::vector<Row>{{"select 1", true},
                                         {"select 1;", true},
                                         {"select 1;  \n ", true},
                                         {"select 1; -- a comment", true},
                                         {"select 1; /* a comment */", true},
                                         {"select 1; delete from t", false},
                                         {"select 1;select 2;", false},
                                         {"select 1; nonsense", false},
                                         {"", false},
                                         {"  -- only a comment", false}}) {
        auto st = db::Statement::prepare(*c, r.sql);
        EXPECT_EQ(st.ok(), r.accepted) << r.sql;
    }
    // A pasted second statement never runs.
    ASSERT_TRUE(c->exec("insert into t (a) values (1)").ok());
    // exec goes through the same check, so the update is refused as a whole and a keeps its value
    // 1.
    EXPECT_FALSE(c->exec("update t set a = 2; delete from t").ok());
    EXPECT_EQ(db::query(*c, "select a from t")->rows[0][0].toInt(), 1);
}

TEST_F(DbTest, NamedParametersAreBoundByNameAndAReusedNameOnce)
{
    // Parameters are matched by name, not by order: y is listed first yet lands in b.
    ASSERT_TRUE(c->exec("insert into t (a, b) values (:x, :y)", {{"y", "second"}, {"x", 7}}).ok());
    // A name used twice needs one entry; both places get 3, so the second row reads back as 3 and
    // 3.
    ASSERT_TRUE(c->exec("insert into t (a, b) values (:x, :x)", {{"x", 3}}).ok());
    // With k at -1 the first condition holds for every row, so both rows come back in id order;
    // with k at 3 only the second row matches.
    auto r = db::query(*c, "select a, b from t where (:k < 0) or (a = :k) order by id", {{"k", -1}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->rows, (std::vector<std::vector<QVariant>>{{qlonglong(7), "second"}, {qlonglong(3), qlonglong(3)}}));
    EXPECT_EQ(db::query(*c, "select b from t where a = :k", {{"k", 3}})->size(), 1u);

    // A bound name the statement does not contain is an error whose message names it with its
    // colon.
    auto bad = c->exec("insert into t (a) values (:x)", {{"nope", 1}});
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().message.contains(":nope"));
}

TEST_F(DbTest, ValuesRoundTripWithTheirTypes)
{
    const QDateTime when(QDate(2023, 12, 31), QTime(23, 59, 58, 7));
    // Each pair is what is bound and what reads back: integers and bool come back as qlonglong, so
    // true reads as 1, a QDateTime is stored as text with milliseconds, and bytes with zeros come
    // back whole.
    const std::vector<std::pair<QVariant, QVariant>> rows{
        {QVariant(), QVariant()},
        {42, qlonglong(42)},
        {qlonglong(1) << 40, qlonglong(1) << 40},
        {true, qlonglong(1)},
        {2.5, 2.5},
        {double(14.4f), double(14.4f)},
        {QStringLiteral("Ёмкость «АКБ» 'x'"), QStringLiteral("Ёмкость «АКБ» 'x'")},
        {QByteArray("\0\1\2", 3), QByteArray("\0\1\2", 3)},
        {when, QStringLiteral("2023-12-31 23:59:58.007")},
    };
    for (const auto &[in, out] : rows) {
        ASSERT_TRUE(c->exec("delete from t").ok());
        ASSERT_TRUE(c->exec("insert into t (a) values (:v)", {{"v", in}}).ok());
        const QVariant got = db::query(*c, "select a from t")->rows[0][0];
        EXPECT_EQ(got, out) << in.toString().toStdString();
        // Equality alone can hold across numeric types, so the type is checked too: a 42 bound as
        // int must read back as qlonglong.
        EXPECT_EQ(got.typeId(), out.typeId()) << in.toString().toStdString();
    }
}

// The As helpers read null as zero or empty and parse text. 2.6 rounds to 3 rather than
// truncating, a double past the int64 range gives INT64_MAX, and NaN or unparsable text gives 0.
TEST(DbValues, NullAndTextReadAsZeroOrEmpty)
{
    EXPECT_EQ(db::AsInt(QVariant()), 0);
    EXPECT_EQ(db::AsFloat(QVariant()), 0.0);
    EXPECT_EQ(db::AsString(QVariant()), QString());
    EXPECT_EQ(db::AsInt(QString("12")), 12);
    EXPECT_EQ(db::AsInt(2.6), 3);
    EXPECT_EQ(db::AsInt(1e300), INT64_MAX);
    EXPECT_EQ(db::AsInt(std::nan("")), 0);
    EXPECT_EQ(db::AsFloat(QString("5400")), 5400.0);
    EXPECT_EQ(db::AsFloat(QString("junk")), 0.0);
    EXPECT_EQ(db::AsString(5400.0), "5400");
    EXPECT_EQ(db::AsString(3661.6), "3661.6");
}

TEST_F(DbTest, ErrorsComeBackAsValuesWithTheStatement)
{
    auto r = db::query(*c, "select * from missing");
    ASSERT_FALSE(r.ok());
    // The low eight bits of an extended SQLite code are its primary code, so the mask accepts any
    // extended form of SQLITE_ERROR.
    EXPECT_EQ(r.error().code & 0xff, SQLITE_ERROR);
    EXPECT_TRUE(r.error().message.contains("missing"));
    EXPECT_EQ(r.error().sql, "select * from missing");

    auto s = c->exec("insert into t (id) values (1)");
    ASSERT_TRUE(s.ok());
    auto dup = c->exec("insert into t (id) values (1)");
    ASSERT_FALSE(dup.ok());
    // Here the full extended code is compared, so the layer must hand back extended result codes.
    EXPECT_EQ(dup.error().code, SQLITE_CONSTRAINT_PRIMARYKEY);
}

TEST_F(DbTest, TransactionsAndLastRowId)
{
    EXPECT_FALSE(c->inTransaction());
    ASSERT_TRUE(c->begin().ok());
    EXPECT_TRUE(c->inTransaction());
    ASSERT_TRUE(c->exec("insert into t (a) values (1)").ok());
    EXPECT_EQ(c->lastRowId(), 1);
    ASSERT_TRUE(c->rollback().ok());
    EXPECT_FALSE(c->inTransaction());
    ASSERT_TRUE(c->exec("insert into t (a) values (1)").ok());
    EXPECT_EQ(c->lastRowId(), 1);  // the rolled-back row and its sequence are gone
    ASSERT_TRUE(c->begin().ok());
    ASSERT_TRUE(c->exec("insert into t (a) values (2)").ok());
    ASSERT_TRUE(c->commit().ok());
    EXPECT_EQ(db::query(*c, "select count(*) from t")->rows[0][0].toInt(), 2);
}

TEST_F(DbTest, QueryLeavesNoReadLockAndStatementsAreFinalized)
{
    ASSERT_TRUE(c->exec("insert into t (a) values (1)").ok());
    ASSERT_TRUE(c->exec("insert into t (a) values (2)").ok());
    auto r = db::query(*c, "select a from t");
    ASSERT_EQ(r->size(), 2u);
    {
        auto st = db::Statement::prepare(*c, "select a from t");
        ASSERT_TRUE(st.ok());
        ASSERT_TRUE(st->step().value());  // a read in progress
        // sqlite3_next_stmt with null gives the connection's first prepared statement, so it is
        // non-null while st is alive and mid-step.
        EXPECT_NE(sqlite3_next_stmt(c->handle(), nullptr), nullptr);
    }
    // Once st is gone no statement is left, the one query used included, though r still holds its
    // rows.
    EXPECT_EQ(sqlite3_next_stmt(c->handle(), nullptr), nullptr);
    // Another connection can take the exclusive lock at once.
    auto other = Open(0);
    // With no wait, BEGIN EXCLUSIVE succeeds only if c holds no read lock, which an unfinished
    // statement would keep.
    EXPECT_TRUE(other->exec("BEGIN EXCLUSIVE").ok());
    EXPECT_TRUE(other->rollback().ok());
}

TEST_F(DbTest, BusyTimeoutWaitsForTheLockAndCancelCutsTheWaitShort)
{
    auto holder = Open(0);
    ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE").ok());

    auto quick = Open(0);
    auto s = quick->exec("insert into t (a) values (1)");
    ASSERT_FALSE(s.ok());
    // With no busy wait the insert gives up at once with a busy code.
    EXPECT_EQ(s.error().code & 0xff, SQLITE_BUSY);

    auto patient = Open(100);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(patient->exec("insert into t (a) values (1)").ok());
    // A 100 ms busy wait keeps trying that long before giving up; 95 ms allows 5 ms of slack.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 95ms);

    // A lock released during the wait lets the statement through.
    auto waiter = Open(60000);
    // The commit runs on another thread, since waiter's exec blocks this one while it waits.
    std::thread release([&] {
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(holder->commit().ok());
    });
    EXPECT_TRUE(waiter->exec("insert into t (a) values (1)").ok());
    release.join();

    // A wait of a minute ends at once when cancelled from another thread.
    ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE").ok());
    std::thread cancel([&] {
        std::this_thread::sleep_for(100ms);
        waiter->cancelWaits();
    });
    t0 = std::chrono::steady_clock::now();
    auto cut = waiter->exec("insert into t (a) values (2)");
    cancel.join();
    EXPECT_FALSE(cut.ok());
    // Under ten seconds, against a busy wait of sixty, shows the cancel ended the wait rather than
    // the timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    ASSERT_TRUE(holder->rollback().ok());
}

TEST(DbOpen, MissingFileIsNotCreatedUnlessAsked)
{
    QTemporaryDir dir;
    // Without options open neither opens nor makes a missing file.
    auto r = db::Connection::open(dir.filePath("none.db"));
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(QFile::exists(dir.filePath("none.db")));
    EXPECT_TRUE(db::Connection::open(dir.filePath("new.db"), db::OpenOptions{0, true}).ok());
    EXPECT_TRUE(QFile::exists(dir.filePath("new.db")));
}
