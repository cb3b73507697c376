// Opening and creating the two database files: schema, clean-up at every
// start, the universal entry, and files that must be reported, not used.
#include "DataFixture.h"

#include "data/Schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>
#include <unistd.h>

using namespace fixture;

namespace {

// (name, declared type, not null, default, primary key), as PRAGMA table_info gives it.
using Column = std::tuple<QString, QString, int, QString, int>;

std::vector<Column> TableInfo(db::Connection &c, const QString &table)
{
    std::vector<Column> out;
    auto r = db::query(c, QStringLiteral("PRAGMA table_info(%1)").arg(table));
    // EXPECT rather than ASSERT, because a gtest ASSERT can only be used in a function returning
    // void.
    EXPECT_TRUE(r.ok());
    for (const auto &row : r->rows)
        out.emplace_back(row[1].toString(), row[2].toString(), row[3].toInt(),
                         row[4].isNull() ? QStringLiteral("<none>") : row[4].toString(), row[5].toInt());
    return out;
}

// The default text that TableInfo gives a column with no declared default.
const QString N = QStringLiteral("<none>");
Column Key() { return {"id", "INTEGER", 0, N, 1}; }
// A nullable, non-key column; a default is the text as declared, such as "0" or "36000", not a
// number.
Column Col(const char *name, const char *type, const QString &dflt = N) { return {name, type, 0, dflt, 0}; }

// The columns of each Methods.db table in declared order. It is static, so it is built on the
// first call only.
const std::map<QString, std::vector<Column>> &ExpectedMethods()
{
    static const std::map<QString, std::vector<Column>> t{
        {"modeltypes", {Key(), Col("used", "INTEGER", "0"), Col("pos", "INTEGER"), Col("Name", "VARCHAR(255)")}},
        {"akbmodeles",
         {Key(), Col("id_modeltypes", "INTEGER"), Col("used", "INTEGER", "0"), Col("pos", "INTEGER"),
          Col("Name", "VARCHAR(255)"), Col("Voltage", "REAL"), Col("Capacity", "REAL")}},
        {"methods",
         {Key(), Col("pos", "INTEGER"), Col("Name", "VARCHAR(255)"), Col("Currency", "REAL"), Col("Voltage", "REAL"),
          Col("Capacity", "REAL"), Col("CapacityProcent", "REAL"), Col("CycleCount", "INTEGER", "1"),
          Col("Duration", "REAL", "36000")}},
        {"stages",
         {Key(), Col("pos", "INTEGER"), Col("idMethod", "INTEGER"), Col("StageType", "INTEGER", "0"),
          Col("CurrencyCharge", "REAL"), Col("VoltageCharge", "REAL"), Col("CurrencyDischarge", "REAL"),
          Col("VoltageDischarge", "REAL"), Col("ChargeTime", "INTEGER"), Col("DischargeTime", "INTEGER"),
          Col("EndType", "INTEGER"), Col("EndCurrency", "REAL"), Col("EndVoltage", "REAL"),
          Col("EndDeltaVoltage", "REAL"), Col("EndTemperature", "REAL"), Col("EndCapacity", "REAL"),
          Col("EndDuration", "REAL")}},
        {"akbmethods",
         {Key(), Col("id_akbmodel", "INTEGER"), Col("id_methods", "INTEGER"), Col("used", "INTEGER", "0"),
          Col("Currency", "REAL"), Col("CapacityProcent", "REAL"), Col("CycleCount", "INTEGER", "1"),
          Col("Duration", "REAL", "36000")}},
    };
    return t;
}

// Declared types are compared letter for letter, so spellings such as "VARCHAR (255)" with its
// space and "INT" for parent_id must match the schema exactly. Both StartTime columns are not
// null, with the local-time expression as their default.
const std::map<QString, std::vector<Column>> &ExpectedAKB()
{
    // Rebuilt on every call, but read only when the static map is first built.
    const QString now = QStringLiteral("datetime('now','localtime')");
    static const std::map<QString, std::vector<Column>> t{
        {"akb", {Key(), Col("idModel", "INTEGER"), Col("pos", "INTEGER"), Col("Name", "VARCHAR(255)")}},
        {"useakb", {Key(), Col("Name", "VARCHAR(255)"), Col("Model", "VARCHAR (255)")}},
        {"operakb",
         {Key(), Col("useakb_id", "INTEGER", "0"), Column{"StartTime", "REAL", 1, now, 0}, Col("Capacity", "REAL"),
          Col("OperationTime", "INTEGER"), Col("Describe", "VARCHAR(1034)"), Col("MaxVoltage", "REAL", "0"),
          Col("MaxCurrent", "REAL", "0")}},
        {"useakbstages",
         {Key(), Col("operakb_id", "INTEGER", "0"), Col("parent_id", "INT"), Column{"StartTime", "REAL", 1, now, 0},
          Col("ErrID", "INTEGER", "0"), Col("RecType", "INTEGER", "0"), Col("CurrencyCharge", "REAL", "0"),
          Col("VoltageCharge", "REAL", "0"), Col("CurrencyDischarge", "REAL", "0"),
          Col("VoltageDischarge", "REAL", "0"), Col("ChargeTime", "INTEGER", "0"),
          Col("DischargeTime", "INTEGER", "0"), Col("OperationCapacity", "REAL", "0"),
          Col("OperationTime", "INTEGER", "0"), Col("Describe", "VARCHAR(1034)"), Col("CurrencyChargeFact", "REAL"),
          Col("VoltageChargeFact", "REAL"), Col("CurrencyDischargeFact", "REAL"), Col("VoltageDischargeFact", "REAL")}},
    };
    return t;
}

// User tables in creation order (sqlite_master rowid). sqlite_sequence is skipped because SQLite
// makes it by itself for AUTOINCREMENT tables.
QStringList Tables(db::Connection &c)
{
    QStringList out;
    auto r = db::query(c, "select name from sqlite_master where type = 'table' and name <> 'sqlite_sequence' "
                          "order by rowid");
    for (const auto &row : r->rows)
        out << row[0].toString();
    return out;
}

// Opens a file directly, without TDM, so a test can prepare a file by hand or lock it from a
// second connection.
std::unique_ptr<db::Connection> OpenRaw(const QString &path)
{
    auto c = db::Connection::open(path, db::OpenOptions{0, true});
    EXPECT_TRUE(c.ok());
    return std::move(c.value());
}

}  // namespace

TEST_F(DataTest, NewFilesHaveExactlyTheTablesColumnsAndOrder)
{
    EXPECT_EQ(Tables(M()), (QStringList{"modeltypes", "akbmodeles", "methods", "stages", "akbmethods"}));
    EXPECT_EQ(Tables(A()), (QStringList{"akb", "useakb", "operakb", "useakbstages"}));
    for (const auto &[table, cols] : ExpectedMethods())
        EXPECT_EQ(TableInfo(M(), table), cols) << table.toStdString();
    for (const auto &[table, cols] : ExpectedAKB())
        EXPECT_EQ(TableInfo(A(), table), cols) << table.toStdString();
    // AKB.db must have no index at all, not even one SQLite creates for a constraint.
    EXPECT_EQ(Scalar(A(), "select count(*) from sqlite_master where type = 'index'").toInt(), 0);
}

// A new Methods.db holds no methods, has the methods sequence at 100, and has exactly one
// akbmodeles row: id_modeltypes 0, used 1, pos 0.
TEST_F(DataTest, NewMethodsFileIsEmptyWithSequenceAt100AndTheUniversalEntry)
{
    EXPECT_EQ(Scalar(M(), "select count(*) from methods").toInt(), 0);
    EXPECT_EQ(Scalar(M(), "select seq from sqlite_sequence where name = 'methods'").toInt(), 100);
    auto u = db::query(M(), "select id_modeltypes, used, pos, Name from akbmodeles");
    ASSERT_EQ(u->size(), 1u);
    // Integers come back from SQLite as 64-bit values, hence qlonglong.
    EXPECT_EQ(u->rows[0], (std::vector<QVariant>{qlonglong(0), qlonglong(1), qlonglong(0), QStringLiteral("Все модели")}));
    // The next method gets id 101 and, in an empty table, position 1.
    auto id = dm->AddMethod(UniversalId());
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(id.value(), 101);
    EXPECT_EQ(Scalar(M(), "select pos from methods where id = 101").toInt(), 1);
}

// Sets up one kept method, a placeholder holding only pos, links to both of them, a link to the
// missing method 9999, a link with no method, a link to the missing model 8888, and a stage of the
// placeholder. The method-less links must go, the link to a missing model must stay, and the stage
// must stay.
TEST_F(DataTest, EveryStartCleansPlaceholdersAndOrphanLinksButKeepsTheRest)
{
    const int64_t model = AddModel(M(), {});
    const int64_t kept = AddMethod(M(), {});
    const int64_t placeholder = Insert(M(), "insert into methods (pos) values (7)", {});
    const int64_t good = AddLink(M(), {.model = model, .method = kept});
    AddLink(M(), {.model = model, .method = placeholder});
    AddLink(M(), {.model = model, .method = 9999});                    // method gone
    Insert(M(), "insert into akbmethods (id_akbmodel) values (1)", {});  // no method at all
    const int64_t noModel = AddLink(M(), {.model = 8888, .method = kept});
    const int64_t stage = AddStage(M(), {.method = placeholder});
    const QString path = dir.path();
    // Closes the fixture's connections so that Create opens the files again and runs its start-up
    // clean-up.
    dm.reset();

    auto again = TDM::Create(path);
    ASSERT_TRUE(again.ok()) << again.error().message.toStdString();
    db::Connection &m = *again.value()->Connection;
    EXPECT_EQ(Scalar(m, "select group_concat(id) from methods").toString(), QString::number(kept));
    // The subquery fixes the order, so group_concat gives "good,noModel" in id order.
    EXPECT_EQ(Scalar(m, "select group_concat(id) from (select id from akbmethods order by id)").toString(),
              QStringLiteral("%1,%2").arg(good).arg(noModel));
    // The stage survives even though its method was removed.
    EXPECT_EQ(Scalar(m, "select count(*) from stages where id = :id", {{"id", qlonglong(stage)}}).toInt(), 1);
    // Exactly one universal entry: a second start does not add another.
    EXPECT_EQ(Scalar(m, "select count(*) from akbmodeles where pos = 0 and id_modeltypes = 0").toInt(), 1);
}

TEST(DataFiles, MethodsPresentAkbMissingCreatesOnlyTheRunTables)
{
    QTemporaryDir dir;
    {
        auto m = OpenRaw(dir.filePath("Methods.db"));
        for (const QString &sql : MethodsSchema())
            ASSERT_TRUE(m->exec(sql).ok());
        ASSERT_TRUE(m->exec("insert into methods (pos, Name) values (1, 'A')").ok());
    }
    // The raw connection closed at the end of the block above, before Create opens the same file.
    auto dm = TDM::Create(dir.path());
    ASSERT_TRUE(dm.ok()) << dm.error().message.toStdString();
    EXPECT_EQ(Scalar(*dm.value()->Connection, "select count(*) from methods").toInt(), 1);
    // A sequence below 100 shows the 100 start is set only when Methods.db is created, not for an
    // existing file.
    EXPECT_TRUE(Scalar(*dm.value()->Connection, "select seq from sqlite_sequence where name = 'methods'").toInt() < 100);
    EXPECT_EQ(Tables(*dm.value()->AKBConnection), (QStringList{"akb", "useakb", "operakb", "useakbstages"}));
}

// Changes the current directory to an empty folder to show that neither file is looked up or
// created there.
TEST(DataFiles, FoundInTheGivenFolderNotTheCurrentDirectory)
{
    QTemporaryDir dir, cwd;
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(cwd.path()));
    auto dm = TDM::Create(dir.path());
    // Restored before any ASSERT, because a failing ASSERT returns at once and would leave the
    // process in the other folder.
    QDir::setCurrent(old);
    ASSERT_TRUE(dm.ok());
    EXPECT_TRUE(QFile::exists(dir.filePath("Methods.db")));
    EXPECT_TRUE(QFile::exists(dir.filePath("AKB.db")));
    EXPECT_TRUE(QDir(cwd.path()).isEmpty());
}

// Files that must give a clear message, leave the user's file as it was and
// create no empty database beside it.
struct BadFileCase {
    // Also the suffix of the test's name and what PrintTo shows.
    const char *name;
    std::function<void(const QString &dir)> prepare;
    const char *message;         // a part of the operator message
    QStringList filesAfter;      // the folder's files afterwards
};

// Makes gtest print the case's name instead of its raw bytes.
void PrintTo(const BadFileCase &c, std::ostream *os) { *os << c.name; }

class BadFiles : public ::testing::TestWithParam<BadFileCase> {};

// Saves every file's bytes, expects Create to fail with the message part, then checks that the
// folder holds exactly filesAfter, so no new database appears, and that each earlier file is
// unchanged.
TEST_P(BadFiles, AreReportedAndLeftAlone)
{
    QTemporaryDir dir;
    GetParam().prepare(dir.path());
    QMap<QString, QByteArray> before;
    for (const QString &f : QDir(dir.path()).entryList(QDir::Files)) {
        QFile file(dir.filePath(f));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        before[f] = file.readAll();
    }
    auto dm = TDM::Create(dir.path());
    ASSERT_FALSE(dm.ok());
    EXPECT_TRUE(dm.error().message.contains(QString::fromUtf8(GetParam().message)))
        << dm.error().message.toStdString();
    // Both lists are sorted so that the comparison does not depend on listing order.
    QStringList after = QDir(dir.path()).entryList(QDir::Files);
    QStringList expected = GetParam().filesAfter;
    after.sort();
    expected.sort();
    EXPECT_EQ(after, expected);
    for (auto it = before.begin(); it != before.end(); ++it) {
        QFile file(dir.filePath(it.key()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), it.value()) << it.key().toStdString();
    }
}

namespace {
// An ASSERT here returns only from this helper, not from the test.
void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
// A normal first start that creates both files; the TDM is destroyed at the end of the scope,
// which closes them.
void GoodMethods(const QString &dir)
{
    auto dm = TDM::Create(dir);
    ASSERT_TRUE(dm.ok());
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(
    DataFiles, BadFiles,
    ::testing::Values(
        BadFileCase{"TextFileAsMethods",
                    [](const QString &d) { WriteFile(d + "/Methods.db", QByteArray(4096, 'x')); },
                    "не является базой данных",
                    {"Methods.db"}},
        BadFileCase{"TextFileAsAkb",
                    [](const QString &d) {
                        // A valid Methods.db, so only the text AKB.db can cause the failure.
                        GoodMethods(d);
                        WriteFile(d + "/AKB.db", "this is not a database, just some words in a text file\n");
                    },
                    "не является базой данных",
                    {"AKB.db", "Methods.db"}},
        BadFileCase{"ZeroByteMethodsHasNoTables",
                    [](const QString &d) { WriteFile(d + "/Methods.db", {}); },
                    "нет таблицы",
                    {"Methods.db"}},
        BadFileCase{"LowerCaseMethods",
                    [](const QString &d) {
                        // Only the lower-case methods.db is left; no Methods.db may be created
                        // beside it.
                        GoodMethods(d);
                        QFile::rename(d + "/Methods.db", d + "/methods.db");
                        QFile::remove(d + "/AKB.db");
                    },
                    "methods.db",
                    {"methods.db"}},
        BadFileCase{"UpperCaseAkb",
                    [](const QString &d) {
                        GoodMethods(d);
                        QFile::rename(d + "/AKB.db", d + "/akb.DB");
                    },
                    "регистром",
                    {"Methods.db", "akb.DB"}},
        BadFileCase{"DirectoryNamedLikeTheFile",
                    [](const QString &d) { QDir(d).mkdir("Methods.db"); },
                    "не является файлом",
                    {}}),
    [](const auto &info) { return std::string(info.param.name); });

// An exclusive lock on AKB.db from a second connection must make Create fail at once with the busy
// message. After the rollback a new Create must succeed, so the failed one left nothing behind.
TEST(DataFiles, FileLockedByAnotherProgramIsReportedNotWaitedOn)
{
    QTemporaryDir dir;
    GoodMethods(dir.path());
    auto other = OpenRaw(dir.filePath("AKB.db"));
    ASSERT_TRUE(other->exec("BEGIN EXCLUSIVE").ok());
    auto dm = TDM::Create(dir.path());
    ASSERT_FALSE(dm.ok());
    EXPECT_TRUE(dm.error().message.contains("занята другой программой")) << dm.error().message.toStdString();
    ASSERT_TRUE(other->rollback().ok());
    EXPECT_TRUE(TDM::Create(dir.path()).ok());
}

// Permissions do not bind root, so these run in a child that drops them.
TEST(DataFilesDeathTest, ReadOnlyFileAndReadOnlyFolderAreReported)
{
    // The threadsafe style runs each child by re-executing the test binary instead of a bare fork
    // of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    GoodMethods(dir.path());
    const QString sub = dir.filePath("ro");
    ASSERT_TRUE(QDir().mkdir(sub));
    GoodMethods(sub);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0777);
    ::chmod(QFile::encodeName(dir.filePath("Methods.db")).constData(), 0444);
    ::chmod(QFile::encodeName(dir.filePath("AKB.db")).constData(), 0666);
    ::chmod(QFile::encodeName(sub).constData(), 0555);
    // Runs in the child. When running as root it drops to user 65534, because permissions do not
    // bind root, and exits with 3 if that fails. It exits 0 only when Create fails with the
    // expected text, and prints the message to stderr otherwise. _Exit ends the child without
    // running destructors.
    auto check = [](const QString &folder, const char *expected) {
        if (::geteuid() == 0 && ::setuid(65534) != 0)
            std::_Exit(3);
        auto dm = TDM::Create(folder);
        if (!dm.ok())
            fprintf(stderr, "%s\n", dm.error().message.toUtf8().constData());
        std::_Exit(!dm.ok() && dm.error().message.contains(QString::fromUtf8(expected)) ? 0 : 1);
    };
    // A read-only Methods.db in a writable folder.
    EXPECT_EXIT(check(dir.path(), "только для чтения"), ::testing::ExitedWithCode(0), "");
    // A folder without write permission that holds its own good files; afterwards its write bit is
    // given back so QTemporaryDir can delete it.
    EXPECT_EXIT(check(sub, "недоступна для записи"), ::testing::ExitedWithCode(0), "");
    ::chmod(QFile::encodeName(sub).constData(), 0755);
}
