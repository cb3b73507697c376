/*
 * Checks how error copies of the program's files are made: how ErrorCopyFolder turns the folder
 * setting into a path, and how CopyFilesToErrorFolder copies Methods.db, AKB.db and the config
 * file, replaces earlier copies, skips missing files and writes failures to the log. The second
 * fixture checks db::BackupDatabase directly: a copy taken while another thread writes must hold
 * only whole transactions, and a refused copy must leave the source and the old target untouched.
 * Before each ErrorCopiesTest test, SetUp creates a data module in the fixture folder and writes
 * the config file. Each case sets the global ErrorFolder before calling Copy.
 */
#include "AppFixture.h"

#include "common/FakeSystemActions.h"
#include "data/dModule.h"
#include "platform/Codepage.h"
#include "platform/Db.h"
#include "platform/DbBackup.h"
#include "shell/TextLog.h"
#include "app/ErrorCopies.h"

#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// An empty setting gives the default subfolder under the documents folder. Relative settings go
// under the same parent. Backslashes become slashes. A leading separator makes the path absolute,
// and a trailing one is dropped.
TEST(ErrorCopyFolder, EmptyRelativeAndAbsoluteSettings)
{
    const QString docs = QStringLiteral("/home/op/Documents");
    const struct {
        const char *setting;
        const char *folder;
    } rows[] = {
        {"", "/home/op/Documents/Kestrano/Errors"},
        {"Сбои", "/home/op/Documents/Kestrano/Сбои"},
        {"station\\errors", "/home/op/Documents/Kestrano/station/errors"},
        {"/srv/errors", "/srv/errors"},
        {"\\srv\\errors\\", "/srv/errors"},
        // A drive letter means nothing here: not an absolute path.
        {"D:\\Errors", "/home/op/Documents/Kestrano/D:/Errors"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(ErrorCopyFolder(QString::fromUtf8(row.setting), docs), QString::fromUtf8(row.folder)) << row.setting;
}

// Gives -1 when the open or the query fails, so a failure never compares equal to a real count,
// including 0.
int64_t CountRows(const QString &path, const QString &table)
{
    auto c = db::Connection::open(path);
    if (!c)
        return -1;
    auto r = db::query(**c, QStringLiteral("select count(*) as n from ") + table);
    return r ? db::AsInt(r->at(0, QStringLiteral("n"))) : -1;
}

// "ok" for a sound database file, else what is wrong with it.
std::string IntegrityOf(const QString &path)
{
    // On an open failure, the error message is returned in place of "ok", so a failed EXPECT_EQ
    // shows the reason.
    auto c = db::Connection::open(path);
    if (!c)
        return c.error().message.toStdString();
    auto r = db::query(**c, QStringLiteral("pragma integrity_check"));
    return (r ? db::AsString(r->at(0, r->columns.value(0))) : r.error().message).toStdString();
}

class ErrorCopiesTest : public AppFixture {
protected:
    // An ASSERT failure inside SetUp ends the test before its body runs. The config is written so
    // that config.ini exists to be copied.
    void SetUp() override
    {
        AppFixture::SetUp();
        auto dm = TDM::Create(Folder());
        ASSERT_TRUE(dm) << dm.error().message.toStdString();
        dm_ = std::move(dm.value());
        WriteBytes(PathOf(kConfigFileName), "[Common]\nModules count=3\n");
    }
    void TearDown() override
    {
        // The module, and whatever it holds open, is released before the fixture's own teardown
        // runs.
        dm_.reset();
        AppFixture::TearDown();
    }

    QString Docs() { return sys_.DocumentsFolder(); }
    TErrorCopyReport Copy() { return CopyFilesToErrorFolder(Folder(), log_); }
    QString LogText() const { return FromCp1251(ReadBytes(logPath_)); }

    FakeSystemActions sys_;
    std::unique_ptr<TDM> dm_;
    // Members are built in the order they are declared, so sys_ already exists here and logPath_
    // is set before log_ opens it.
    QString logPath_ = sys_.Root() + QStringLiteral("/Test1.log");
    TFileLog log_{logPath_};
};

TEST_F(ErrorCopiesTest, CopiesLandInTheFolderOfTheSetting)
{
    const QString absolute = sys_.Root() + QStringLiteral("/elsewhere/errors");
    const struct {
        const char *name;
        QString setting;
        QString folder;
    } rows[] = {
        {"empty", QString(), Docs() + QStringLiteral("/Kestrano/Errors")},
        {"relative", QStringLiteral("Сбои"), Docs() + QStringLiteral("/Kestrano/Сбои")},
        {"absolute", absolute, absolute},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ErrorFolder = row.setting;
        // Each row runs a fresh Copy into its own folder. Copied must list the three files in
        // exactly this order, and each copied database must pass the integrity check and match the
        // source's row count.
        const TErrorCopyReport r = Copy();
        EXPECT_EQ(r.Folder, row.folder);
        EXPECT_EQ(r.Copied, (QStringList{"Methods.db", "AKB.db", "config.ini"}));
        EXPECT_TRUE(r.Failed.isEmpty()) << r.Failed.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(IntegrityOf(row.folder + QStringLiteral("/Methods.db")), "ok");
        EXPECT_EQ(IntegrityOf(row.folder + QStringLiteral("/AKB.db")), "ok");
        EXPECT_EQ(CountRows(row.folder + QStringLiteral("/Methods.db"), QStringLiteral("akbmodeles")),
                  CountRows(PathOf(QStringLiteral("Methods.db")), QStringLiteral("akbmodeles")));
        EXPECT_EQ(ReadBytes(row.folder + QStringLiteral("/config.ini")), ReadBytes(PathOf(kConfigFileName)));
    }
}

TEST_F(ErrorCopiesTest, LaterCopiesReplaceEarlierOnesAndMissingFilesAreSkipped)
{
    // The first copy creates the folder and the earlier copies. The database gains a row, the
    // config changes and Methods.db is removed before the second copy.
    ASSERT_TRUE(Copy().Failed.isEmpty());
    ASSERT_TRUE(dm_->AKBConnection->exec(QStringLiteral("insert into useakb (Name, Model) values ('A1', 'M')")));
    WriteBytes(PathOf(kConfigFileName), "[Common]\nModules count=5\n");
    ASSERT_TRUE(QFile::remove(PathOf(QStringLiteral("Methods.db"))));  // (the open handle keeps it readable)

    const TErrorCopyReport r = Copy();
    // A missing source file is left out of both Copied and Failed, so it is not counted as a
    // failure.
    EXPECT_EQ(r.Copied, (QStringList{"AKB.db", "config.ini"}));
    EXPECT_TRUE(r.Failed.isEmpty());
    EXPECT_EQ(CountRows(r.Folder + QStringLiteral("/AKB.db"), QStringLiteral("useakb")), 1);
    EXPECT_EQ(ReadBytes(r.Folder + QStringLiteral("/config.ini")), QByteArray("[Common]\nModules count=5\n"));
    EXPECT_TRUE(QFileInfo::exists(r.Folder + QStringLiteral("/Methods.db")));  // the earlier copy stays
    // QDir::Hidden also counts hidden files, so 3 means just the three copies and no leftovers.
    EXPECT_EQ(QDir(r.Folder).entryList(QDir::Files | QDir::Hidden).size(), 3);  // no temporary files left
}

TEST_F(ErrorCopiesTest, FailedCopiesAreWrittenToTheLogAndTouchNothing)
{
    const struct {
        const char *name;
        // Each lambda is run inside the loop, so the blocking file for the first row is created
        // only when that row is reached.
        std::function<QString()> setting;  // makes what is needed
    } rows[] = {
        {"folder cannot be made",
         [&] {
             WriteBytes(sys_.Root() + QStringLiteral("/plain-file"), "x");
             return sys_.Root() + QStringLiteral("/plain-file/errors");
         }},
        {"the program folder itself", [&] { return Folder(); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The sources are read before the copy so the test can check afterwards that a failed copy
        // never wrote to them.
        const QByteArray methods = ReadBytes(PathOf(QStringLiteral("Methods.db")));
        const QByteArray config = ReadBytes(PathOf(kConfigFileName));
        ErrorFolder = row.setting();
        const TErrorCopyReport r = Copy();
        EXPECT_TRUE(r.Copied.isEmpty());
        // ASSERT rather than EXPECT, so the log check below runs only with all three failures
        // reported.
        ASSERT_EQ(r.Failed.size(), 3);
        for (const QString &line : r.Failed)
            EXPECT_TRUE(LogText().contains(line)) << line.toStdString();
        EXPECT_EQ(ReadBytes(PathOf(QStringLiteral("Methods.db"))), methods);
        EXPECT_EQ(ReadBytes(PathOf(kConfigFileName)), config);
    }
}

// ---- the backup helper itself

class DbBackupTest : public AppFixture {};

TEST_F(DbBackupTest, CopyOfADatabaseBeingWrittenIsWholeAndConsistent)
{
    const QString source = PathOf(QStringLiteral("live.db"));
    {
        auto c = db::Connection::open(source, db::OpenOptions{0, true});
        ASSERT_TRUE(c);
        // The connection's scope ends at this block, so it is closed before the writer thread
        // opens its own.
        ASSERT_TRUE((*c)->exec(QStringLiteral("create table t (id integer primary key, pair integer, payload text)")));
    }
    // A writer adds rows two at a time, in one transaction each: a
    // consistent copy always holds an even number of rows.
    std::atomic<bool> stop{false};
    // Counts committed transactions. Each one adds exactly two rows.
    std::atomic<int> pairs{0};
    std::thread writer([&] {
        auto c = db::Connection::open(source, db::OpenOptions{5000, false});
        if (!c)
            return;
        // Speed, not safety, is tested here; and with a tiny page cache the
        // writer spills uncommitted pages into the file mid-transaction, so
        // a byte copy of the file would catch half a transaction.
        (void)(*c)->exec(QStringLiteral("pragma synchronous = off"));
        (void)(*c)->exec(QStringLiteral("pragma cache_size = 4"));
        const QString payload(20000, QLatin1Char('x'));
        for (int i = 0; !stop; ++i) {
            // If begin fails, the iteration is skipped and the loop checks stop again.
            if (!(*c)->begin())
                continue;
            const bool ok = (*c)->exec(QStringLiteral("insert into t (pair, payload) values (:p, :x)"), {{"p", i}, {"x", payload}}) &&
                            (*c)->exec(QStringLiteral("insert into t (pair, payload) values (:p, :x)"), {{"p", i}, {"x", payload}});
            if (ok && (*c)->commit())
                ++pairs;
            else
                (void)(*c)->rollback();
            std::this_thread::sleep_for(std::chrono::microseconds(200));  // as a writer between records
        }
    });
    // Stops and joins the writer on every exit from the test, including an early return from a
    // failed ASSERT. Destroying a joinable std::thread would call std::terminate.
    struct JoinOnExit {
        std::atomic<bool> &stop;
        std::thread &t;
        ~JoinOnExit()
        {
            stop = true;
            t.join();
        }
    } join{stop, writer};
    // A single deadline covers all ten rounds, so the whole wait takes at most 30 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int n = 0; n < 10; ++n) {
        // Round n waits for at least 10*(n+1) committed pairs. For example, round 0 waits for 10
        // and round 9 for 100, so each copy is taken while the writer is active.
        while (pairs.load() < 10 * (n + 1) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(pairs.load(), 10 * (n + 1)) << "the writer made no progress";
        const QString copy = PathOf(QStringLiteral("copy.db"));
        // The same copy path is reused, so each round also shows that a backup overwrites the
        // previous copy.
        const db::Status s = db::BackupDatabase(source, copy);
        EXPECT_TRUE(s) << (s ? std::string() : s.error().message.toStdString());
        EXPECT_EQ(IntegrityOf(copy), "ok");
        const int64_t rows = CountRows(copy, QStringLiteral("t"));
        EXPECT_GT(rows, 0);
        EXPECT_EQ(rows % 2, 0) << "a half-written transaction was copied";
    }
}

TEST_F(DbBackupTest, RefusedCopiesLeaveSourceAndOldCopyAsTheyWere)
{
    const QString notADb = PathOf(QStringLiteral("junk.db"));
    WriteBytes(notADb, QByteArray(4096, 'j'));
    const QString target = PathOf(QStringLiteral("copy.db"));
    WriteBytes(target, "old copy");

    const struct {
        const char *name;
        QString source;
        QString target;
    } rows[] = {
        {"not a database", notADb, target},
        {"missing source", PathOf(QStringLiteral("none.db")), target},
        {"onto itself", target, target},
        {"target folder missing", notADb, PathOf(QStringLiteral("no/such/copy.db"))},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Covered cases: a source that is not a database, a source that does not exist, a source
        // equal to the target, and a target whose folder does not exist. Each must return a
        // failing status.
        EXPECT_FALSE(db::BackupDatabase(row.source, row.target));
        EXPECT_EQ(ReadBytes(target), QByteArray("old copy"));
        EXPECT_EQ(ReadBytes(notADb), QByteArray(4096, 'j'));
        // Only junk.db and copy.db may remain. A temporary or partial file, or a created none.db,
        // would raise the count.
        EXPECT_EQ(QDir(Folder()).entryList(QDir::Files | QDir::Hidden).size(), 2);  // nothing left behind
    }
}

}  // namespace
