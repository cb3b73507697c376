// Reading exchange sets back: listing, the method file reader, the replace
// questions, models made from their folders, untrusted input and the round trip.
#include "methods/Import.h"
#include "methods/MethodsCommon.h"
#include "methods/SampleLibrary.h"
#include "platform/Codepage.h"
#include "shell/Settings.h"

#include "data/DataFixture.h"

#include <QDir>
#include <QFile>

#include <deque>

using namespace fixture;

namespace {

// Creates the parent folders first, so callers can name a nested path such as S() + "/A1/desc.txt"
// without making it. Truncate makes a rewrite inside a loop replace the old bytes rather than
// leave a longer tail behind. A failed open fails the test with the path, but the ASSERT only
// returns from Put, so the caller goes on.
void Put(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}
void PutText(const QString &path, const QString &text)
{
    // Exchange files are written as the reader meets them: each "\n" becomes "\r\n" and the text
    // is encoded with ToCp1251. Tests that need other bytes, such as UTF-8 or a lone "\r", call
    // Put directly.
    Put(path, ToCp1251(QString(text).replace("\n", "\r\n")));
}

// A method file with the given method keys and `stages` plain charge stages.
QString MethodText(const QString &name, const QString &extra = {}, int stages = 1)
{
    // Fixed values: 2.5 A, 12 V, 50 A·h at 5 %, 2 cycles, 7200 s. `extra` goes after StagesCount,
    // and tests use .replace on these exact key=value texts to change a single field.
    QString t = "[method]\nGroupName=Свинец\nModelName=M\nMethodName=" + name +
                "\nCurrency=2.5\nVoltage=12\nCapacity=50\nCapacityProcent=5\nCycleCount=2\nDuration=7200\n"
                "StagesCount=" + QString::number(stages) + "\n" + extra;
    // Stages are numbered from 1 and each ends after 100 × k, so with stages = 3 the sections are
    // [Stage 1]…[Stage 3] with EndDuration 100, 200 and 300.
    for (int k = 1; k <= stages; ++k)
        t += QString("\n[Stage %1]\nName=Заряд\nType=0\nCurrencyCharge=1\nVoltageCharge=1.2\nEndType=1\n"
                     "EndDuration=%2\n")
                 .arg(k)
                 .arg(100 * k);
    return t;
}

// Answers the questions in order and records every text shown.
struct ScriptedAsk {
    // Consumed from the front, one per question. When it runs out, the test records a failure and
    // answers no, so any question a test does not script is reported.
    std::deque<bool> answers;
    // Fn never clears these, so a test that imports twice clears them itself, or sets new answers,
    // between the two imports.
    QStringList asked, told, errors;
    // Each callback captures `this`, so the ScriptedAsk has to outlive every import that uses the
    // returned TExchangeAsk.
    TExchangeAsk Fn()
    {
        TExchangeAsk a;
        a.YesNo = [this](const QString &q) {
            asked << q;
            if (answers.empty()) {
                ADD_FAILURE() << "unexpected question " << q.toStdString();
                return false;
            }
            const bool r = answers.front();
            answers.pop_front();
            return r;
        };
        // Ok messages go to `told` and Error messages to `errors`. The tests keep the two apart: a
        // skipped file or a lack of room is told, and a failed statement is an error.
        a.Ok = [this](const QString &m) { told << m; };
        a.Error = [this](const QString &m) { errors << m; };
        return a;
    }
};

// Every test starts from one group "Свинец" holding model A1, plus the universal model and one
// method "Заряд" (Currency 1, 10 %) with two stages. That method is linked to both models and is
// shown on the universal one.
class ImportTest : public DataTest {
protected:
    void SetUp() override
    {
        DataTest::SetUp();
        // An invalid temporary folder would make every path from S() meaningless, so the fixture
        // stops here.
        ASSERT_TRUE(set.isValid());
        universal = UniversalId();
        group = AddGroup(M(), {.Name = "Свинец", .pos = 1});
        a1 = AddModel(M(), {.Name = "A1", .group = group, .pos = 1});
        charge = AddMethod(M(), {.Name = "Заряд", .pos = 1, .Currency = 1, .CapacityProcent = 10});
        AddStage(M(), {.method = charge, .pos = 1});
        AddStage(M(), {.method = charge, .pos = 2});
        // The list holds one method. Each pass adds two links: a shown one on the universal model
        // and one on A1 with the link's default `used`.
        for (int64_t m : {charge})
            AddLink(M(), {.model = universal, .method = m, .used = 1}), AddLink(M(), {.model = a1, .method = m});
    }
    // An empty-named methods row linked (hidden) to the universal model.
    int64_t FreeRow(int pos)
    {
        // A methods row with an empty name and a hidden universal link. The import stores a new
        // method into such a row; without one it tells "Нет места для записи метода …".
        const int64_t id = AddMethod(M(), {.Name = "", .pos = pos});
        AddLink(M(), {.model = universal, .method = id, .used = 0});
        return id;
    }
    // The exchange set each test writes and then lists.
    QString S() const { return set.path(); }
    QVariant Get(const QString &sql, const db::Params &p = {}) { return Scalar(M(), sql, p); }
    // Wraps Get for single integer answers: counts, ids, positions and `used` flags.
    int64_t Count(const QString &sql, const db::Params &p = {}) { return db::AsInt(Get(sql, p)); }

    // Removed with its contents when the test ends, so every test lists a fresh set.
    QTemporaryDir set;
    int64_t universal = 0, group = 0, a1 = 0, charge = 0;
    ScriptedAsk ask;
};

}  // namespace

// The accepted form is "yyyy-MM-dd hh.mm.ss." followed by any suffix, dots included. Month 13 or
// 0, hour 24, minute or second 60, 30 February, year 0, a plain name and the empty name are all
// refused. 29 February 2024 is taken because 2024 is a leap year.
TEST(ImportDates, SetFolderDateTable)
{
    struct Row {
        const char *name;
        bool valid;
    } rows[] = {
        {"2016-06-23 14.05.09.PC1", true},  {"2016-06-23 14.05.09.a.b", true}, {"2016-13-01 10.00.00.PC1", false},
        {"2016-06-01 24.00.00.PC1", false}, {"2016-06-01 10.60.00.PC1", false},  {"2016-06-01 10.00.60.PC1", false},
        {"2016-02-30 10.00.00.PC1", false}, {"2016-00-10 10.00.00.PC1", false},  {"0000-01-01 10.00.00.PC1", false},
        {"Notes", false},                   {"", false},                         {"2024-02-29 23.59.59.X", true},
    };
    for (const Row &r : rows)
        EXPECT_EQ(SetFolderDate(r.name).has_value(), r.valid) << r.name;
    // Only the date and time go into the stamp; the suffix after the seconds is dropped.
    EXPECT_EQ(*SetFolderDate("2016-06-23 14.05.09.PC1"), QDateTime(QDate(2016, 6, 23), QTime(14, 5, 9)));
}

// The stamps decide, not the names: "…14.05.10.AAA" beats "…14.05.09.ZZZ" by one second although
// ZZZ sorts last. Invalid names and "junk" are ignored, and the symlink named for 2030 is not
// chosen.
TEST(ImportDates, NewestSetAcrossTwoHostsAndBadNames)
{
    QTemporaryDir root;
    for (const char *n : {"2016-06-23 14.05.10.AAA", "2016-06-23 14.05.09.ZZZ", "2016-13-01 10.00.00.PC1",
                          "2017-01-01 24.00.00.PC1", "junk"})
        QDir(root.path()).mkpath(n);
    QFile::link("/etc", root.path() + "/2030-01-01 00.00.00.LINK");
    const TNewestSet n = FindNewestSet(root.path());
    EXPECT_EQ(n.Name, "2016-06-23 14.05.10.AAA");
    EXPECT_EQ(n.Stamp, QDateTime(QDate(2016, 6, 23), QTime(14, 5, 10)));

    // A missing root gives the base stamp and an empty name, the same as a root with no valid set.
    const TNewestSet none = FindNewestSet(root.path() + "/missing");
    EXPECT_EQ(none.Stamp, BaseImportStamp());
    EXPECT_EQ(none.Name, QString());
}

// A set dated after today (a station clock set wrong) is passed over; one
// dated later today is not.
TEST(ImportDates, SetsDatedAfterTodayArePassedOver)
{
    // `today` is passed in, so the result does not depend on the day the test runs.
    QTemporaryDir root;
    const QDate today(2024, 5, 10);
    for (const char *n : {"2024-05-09 10.00.00.A", "2024-05-10 23.59.59.B", "2024-05-11 00.00.00.C",
                          "2031-01-01 00.00.00.D"})
        QDir(root.path()).mkpath(n);
    const TNewestSet n = FindNewestSet(root.path(), today);
    // B, at 23:59:59 on `today`, is kept. C, at midnight of the next day, already counts as after
    // today.
    EXPECT_EQ(n.Name, "2024-05-10 23.59.59.B");
    EXPECT_EQ(n.Stamp, QDateTime(today, QTime(23, 59, 59)));
    // Every passed-over set is listed in Future, in date order.
    EXPECT_EQ(n.Future, (QStringList{"2024-05-11 00.00.00.C", "2031-01-01 00.00.00.D"}));

    // Only future sets: the base date, as with none.
    QTemporaryDir onlyFuture;
    QDir(onlyFuture.path()).mkpath("2031-01-01 00.00.00.D");
    EXPECT_EQ(FindNewestSet(onlyFuture.path(), today).Stamp, BaseImportStamp());
}

// A model folder is one with a non-empty desc.txt, and its caption is the first line. "!Все
// модели" holds method files. A file lacking MethodName, a .txt, a symlink, a folder named like
// .ini, a 50 MB file and the "!etc" link to /etc are all left out of the lists.
TEST_F(ImportTest, ListingRules)
{
    PutText(S() + "/A1/desc.txt", "A1\nСвинец\n");
    PutText(S() + "/New/desc.txt", "Новая\n");
    PutText(S() + "/NoDesc/x.ini", MethodText("x"));
    PutText(S() + "/EmptyDesc/desc.txt", "");
    PutText(S() + "/!Все модели/a.ini", MethodText("Первый"));
    PutText(S() + "/!Все модели/b.ini", MethodText("Второй"));
    PutText(S() + "/!Все модели/c.ini", "[method]\nGroupName=x\n");
    PutText(S() + "/!Все модели/d.txt", MethodText("не ini"));
    QFile::link("/etc/hostname", S() + "/!Все модели/link.ini");
    QFile::link("/etc", S() + "/!etc");
    QDir().mkpath(S() + "/!Все модели/sub.ini");
    {
        // resize makes the file 50 MB long without writing 50 MB, so the size test costs little
        // disk.
        QFile big(S() + "/!Все модели/big.ini");  // 50 MB, sparse
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.write(ToCp1251("[method]\r\nMethodName=Большой\r\n"));
        big.resize(50 << 20);
    }

    TExchangeList models, methods;
    // Fills both lists from one pass over the set: model folders into `models`, files in "!"
    // folders into `methods`.
    ListExchangeFolder(M(), S(), models, methods);
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].Caption, "A1");
    // A1 is already a model in the library and is listed with 0; "Новая" is new and listed with 1.
    // Tests set ImageIndex to 1 on every entry they want imported.
    EXPECT_EQ(models[0].ImageIndex, 0);
    EXPECT_EQ(models[0].Hint, S() + "/A1");
    EXPECT_EQ(models[1].Caption, "Новая");
    EXPECT_EQ(models[1].ImageIndex, 1);
    ASSERT_EQ(methods.size(), 2u);
    EXPECT_EQ(methods[0].Caption, "Первый");
    // Hint is the path the import reads: the folder for a model, the file for a method.
    EXPECT_EQ(methods[0].Hint, S() + "/!Все модели/a.ini");
    EXPECT_EQ(methods[1].Caption, "Второй");
    // Method entries are listed with 0 even when the name is new, as "Второй" is here.
    EXPECT_EQ(methods[1].ImageIndex, 0);
}

// A folder that lists nothing is told for what it is: the folder an export
// chose (its dated subfolders are the sets; the newest not dated after today
// is named), a folder without any set, a missing folder, a file.
TEST(ImportFolders, WhatAFolderWithNothingToImportIsTold)
{
    // "out" holds three dated sets, one of them in the future, and "Старые", which is not a set,
    // so the count says 3. Yet the newest set not after today, PC2, is the one suggested. "later"
    // holds only a future set, and that set is named. "plain" holds a folder and a symlinked dated
    // name, and counts as having no sets.
    QTemporaryDir dir;
    const QString d = dir.path();
    // Five years ahead, so the set stays after today whatever day the test runs.
    const QString future = QDate::currentDate().addYears(5).toString("yyyy-MM-dd") + " 00.00.00.PC9";
    for (const QString &sub : {QString("out/2016-06-23 14.05.09.PC1/A1"), QString("out/2016-06-23 14.05.10.PC2"),
                               QString("out/Старые"), QString("out/") + future, QString("later/") + future,
                               QString("plain/Папка/!пусто"), QString("none")})
        QDir(d).mkpath(sub);
    QFile::link(d + "/out/2016-06-23 14.05.10.PC2", d + "/plain/2030-01-01 00.00.00.LINK");
    {
        QFile f(d + "/file");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    struct Row {
        QString folder, expected;
    } rows[] = {
        {d + "/out/", "Папка «" + d + "/out» — не набор методов, а папка с наборами (в ней наборов: 3). Нажмите "
                      "«Каталог» и выберите один из них, например самый новый: «2016-06-23 14.05.10.PC2»."},
        {d + "/later", "Папка «" + d + "/later» — не набор методов, а папка с наборами (в ней наборов: 1). Нажмите "
                       "«Каталог» и выберите один из них, например самый новый: «" + future + "»."},
        {d + "/plain", "В папке «" + d + "/plain» нет наборов методов — ни моделей, ни методов для импорта."},
        {d + "/none", "В папке «" + d + "/none» нет наборов методов — ни моделей, ни методов для импорта."},
        {d + "/missing", "Папки «" + d + "/missing» нет."},
        {d + "/file", "«" + d + "/file» — файл, а не папка."},
    };
    for (const Row &r : rows)
        EXPECT_EQ(NothingToImportNote(r.folder), r.expected) << r.folder.toStdString();
}

// Passing model id 7 and number 42 gives defaults for the names that are missing: GroupName
// "Группа", ModelName "Все модели", MethodName "Метод 42", GroupId -1. "abc" reads as 0. The
// fractions in Duration 36000.7 and CycleCount 2.9 make both read as 0, as does ChargeTime 1.5.
TEST_F(ImportTest, ReadMethodFileDefaultsAndBadValues)
{
    PutText(S() + "/m.ini", "[method]\nCurrency=abc\nDuration=36000.7\nCycleCount=2.9\nStagesCount=2\n"
                            "[Stage 2]\nType=2\nChargeTime=1.5\nEndVoltage=1.25\nStageTime=5\n");
    auto m = ReadMethodFile(S() + "/m.ini", 7, 42);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GroupName, "Группа");
    EXPECT_EQ(m->ModelName, "Все модели");
    EXPECT_EQ(m->MethodName, "Метод 42");
    EXPECT_EQ(m->GroupId, -1);
    EXPECT_EQ(m->ModelId, 7);
    EXPECT_EQ(m->Currency, 0);
    EXPECT_EQ(m->Duration, 0);   // a fraction is no integer
    EXPECT_EQ(m->CycleCount, 0);
    ASSERT_EQ(m->StagesCount(), 2);
    // StagesCount=2 but only [Stage 2] is present, so stage 1 is built from defaults with the name
    // "-".
    EXPECT_EQ(m->Stages[0].Name, "-");  // missing section: defaults
    EXPECT_EQ(m->Stages[1].StageType, 2);
    EXPECT_EQ(m->Stages[1].ChargeTime, 0);
    EXPECT_EQ(m->Stages[1].EndVoltage, 1.25);
    EXPECT_EQ(m->Stages[1].StageTime, 5);

    // The same file in UTF-8 reads the same names.
    Put(S() + "/u.ini", QString("[method]\r\nMethodName=Заряд Ж\r\n").toUtf8());
    // A UTF-8 file without CP1251 bytes still gives the same Cyrillic name.
    EXPECT_EQ(ReadMethodFile(S() + "/u.ini", 0, 1)->MethodName, "Заряд Ж");
}

// At most 255 stages are read. Both 256 and 2000000000 refuse the file and fill `error`. -5 is
// read as a method with no stages, like 0, and the file is not refused.
TEST_F(ImportTest, StageCountCapAndNegativeCount)
{
    struct Row {
        const char *count;
        bool read;
        int stages;
    } rows[] = {{"2000000000", false, 0}, {"256", false, 0}, {"255", true, 255}, {"-5", true, 0}, {"0", true, 0}};
    for (const Row &r : rows) {
        PutText(S() + "/c.ini", QString("[method]\nMethodName=c\nStagesCount=") + r.count + "\n");
        QString error;
        auto m = ReadMethodFile(S() + "/c.ini", 0, 1, &error);
        EXPECT_EQ(m.has_value(), r.read) << r.count;
        if (m)
            EXPECT_EQ(m->StagesCount(), r.stages) << r.count;
        else
            EXPECT_FALSE(error.isEmpty());
    }
}

// The common file names "Заряд", which the library already has, so the import asks before
// replacing it. On "no", the two stages and Currency 1 stay. On "yes", the same row takes the
// file's three stages and its method values.
TEST_F(ImportTest, CommonMethodReplaceQuestion)
{
    PutText(S() + "/!Все модели/z.ini", MethodText("Заряд", {}, 3));
    TExchangeList models, methods;
    ListExchangeFolder(M(), S(), models, methods);
    ASSERT_EQ(methods.size(), 1u);
    methods[0].ImageIndex = 1;

    ask.answers = {false};
    ImportMethods(M(), models, methods, ask.Fn());
    EXPECT_EQ(ask.asked, QStringList({"Метод Заряд присутствует, заменить?"}));
    EXPECT_EQ(Count("select count(*) from stages where idMethod = :m", {{"m", qlonglong(charge)}}), 2);
    EXPECT_EQ(Get("select Currency from methods where id = :m", {{"m", qlonglong(charge)}}).toDouble(), 1);

    ask.answers = {true};
    ImportMethods(M(), models, methods, ask.Fn());
    EXPECT_EQ(Count("select count(*) from stages where idMethod = :m", {{"m", qlonglong(charge)}}), 3);
    EXPECT_EQ(Get("select Currency from methods where id = :m", {{"m", qlonglong(charge)}}).toDouble(), 2.5);
    EXPECT_EQ(Count("select Duration from methods where id = :m", {{"m", qlonglong(charge)}}), 7200);
    // The replaced method keeps its row and id; no second methods row appears.
    EXPECT_EQ(Count("select count(*) from methods"), 1);  // same row, same id
    EXPECT_TRUE(ask.errors.isEmpty());
}

// No question is scripted because "Новый" is a new name. At first there is no free row, so the
// method is told as having no room and the library keeps its single method.
TEST_F(ImportTest, CommonMethodIntoAFreeRowOrNoRoom)
{
    PutText(S() + "/!Все модели/n.ini", MethodText("Новый", {}, 2));
    TExchangeList models, methods;
    ListExchangeFolder(M(), S(), models, methods);
    methods[0].ImageIndex = 1;

    ImportMethods(M(), models, methods, ask.Fn());
    EXPECT_EQ(ask.told, QStringList({"Нет места для записи метода Новый"}));
    EXPECT_EQ(Count("select count(*) from methods"), 1);

    const int64_t free = FreeRow(9);
    // The same lists are imported again once a free row exists at pos 9.
    ImportMethods(M(), models, methods, ask.Fn());
    EXPECT_EQ(Get("select Name from methods where id = :m", {{"m", qlonglong(free)}}).toString(), "Новый");
    // The stored method takes over the row's name, stages and universal link, which becomes shown,
    // and the row keeps its pos of 9.
    EXPECT_EQ(Count("select pos from methods where id = :m", {{"m", qlonglong(free)}}), 9);
    EXPECT_EQ(Count("select count(*) from stages where idMethod = :m", {{"m", qlonglong(free)}}), 2);
    EXPECT_EQ(Count("select used from akbmethods where id_methods = :m and id_akbmodel = :u",
                    {{"m", qlonglong(free)}, {"u", qlonglong(universal)}}),
              1);
}

// FreeRow(2) gives "Новый" its room, and "Другой" sits at pos 3 with no link. The model is named
// "A/B: 1" from desc.txt, not from the folder, and its new group "Литий" is made on the way.
TEST_F(ImportTest, NewModelFromTwoFilesWithItsLinks)
{
    FreeRow(2);
    const int64_t other = AddMethod(M(), {.Name = "Другой", .pos = 3});
    PutText(S() + "/A B  1/desc.txt", "A/B: 1\nЛитий\n");
    PutText(S() + "/A B  1/1.ini", MethodText("Заряд").replace("Duration=7200", "Duration=36000.7"));
    PutText(S() + "/A B  1/2.ini",
            MethodText("Новый").replace("Voltage=12", "Voltage=24").replace("CycleCount=2", "CycleCount=2.9"));
    TExchangeList models, methods;
    ListExchangeFolder(M(), S(), models, methods);
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].ImageIndex, 1);

    ImportMethods(M(), models, methods, ask.Fn());
    EXPECT_TRUE(ask.asked.isEmpty());  // a same-named library method is replaced without a question
    const int64_t model = Count("select id from akbmodeles where Name = 'A/B: 1'");
    ASSERT_GT(model, 0);
    // A1 holds pos 1, so the new model takes pos 2.
    EXPECT_EQ(Count("select pos from akbmodeles where id = :a", {{"a", qlonglong(model)}}), 2);
    EXPECT_EQ(Get("select t.Name from akbmodeles a join modeltypes t on t.id = a.id_modeltypes where a.id = :a",
                  {{"a", qlonglong(model)}})
                  .toString(),
              "Литий");
    // 1.ini says 12 V and 2.ini says 24 V; the model keeps 24, read from the later file.
    EXPECT_EQ(Get("select Voltage from akbmodeles where id = :a", {{"a", qlonglong(model)}}).toDouble(), 24);
    // The new model gets a link to every methods row, three here: Заряд, the former free row now
    // holding Новый, and Другой.
    EXPECT_EQ(Count("select count(*) from akbmethods where id_akbmodel = :a", {{"a", qlonglong(model)}}), 3);
    // Only the two methods with files are shown. A link keeps whole numbers: Duration 36000.7 is
    // stored as 36000 and CycleCount 2.9 as 2, whereas ReadMethodFile reads such fractions as 0.
    EXPECT_EQ(Get("select group_concat(m.Name || ':' || ak.CycleCount || ':' || ak.Duration, ',') from akbmethods ak "
                  "join methods m on m.id = ak.id_methods where ak.id_akbmodel = :a and ak.used = 1 order by m.pos",
                  {{"a", qlonglong(model)}})
                  .toString(),
              "Заряд:2:36000.0,Новый:2:7200.0");
    // Другой has no file in the folder, so its link is made hidden.
    EXPECT_EQ(Count("select used from akbmethods where id_akbmodel = :a and id_methods = :m",
                    {{"a", qlonglong(model)}, {"m", qlonglong(other)}}),
              0);
}

// desc.txt has no second line, so the model goes into "Группа", and that group is marked as used.
TEST_F(ImportTest, ModelWithoutGroupLineGoesIntoGroupGruppa)
{
    PutText(S() + "/X/desc.txt", "X\n");
    PutText(S() + "/X/1.ini", MethodText("Заряд"));
    TExchangeList models, methods;
    ListExchangeFolder(M(), S(), models, methods);
    ImportMethods(M(), models, methods, ask.Fn());
    EXPECT_EQ(Get("select t.Name from akbmodeles a join modeltypes t on t.id = a.id_modeltypes where a.Name = 'X'")
                  .toString(),
              "Группа");
    EXPECT_EQ(Count("select used from modeltypes where Name = 'Группа'"), 1);
}

// A1 also shows "Второй" at 77 %. Its folder lists Заряд, with its own Duration and five stages,
// and "Неизвестный", which the library does not have.
TEST_F(ImportTest, ExistingModelReplaceRewritesOnlyItsLinks)
{
    const int64_t m2 = AddMethod(M(), {.Name = "Второй", .pos = 2});
    AddLink(M(), {.model = a1, .method = m2, .used = 1, .CapacityProcent = 77});
    PutText(S() + "/A1/desc.txt", "A1\nСвинец\n");
    PutText(S() + "/A1/1.ini", MethodText("Заряд", "Duration=100\n", 5));
    PutText(S() + "/A1/2.ini", MethodText("Неизвестный"));
    TExchangeList models, methods;
    ListExchangeFolder(M(), S(), models, methods);
    models[0].ImageIndex = 1;

    // On "no", A1's links stay as they were, "Второй" still shown.
    ask.answers = {false};
    ImportMethods(M(), models, methods, ask.Fn());
    EXPECT_EQ(ask.asked, QStringList({"Модель A1 присутствует, заменить?"}));
    EXPECT_EQ(Count("select used from akbmethods where id_akbmodel = :a and id_methods = :m",
                    {{"a", qlonglong(a1)}, {"m", qlonglong(m2)}}),
              1);

    ask.answers = {true};
    // On "yes", a link whose method has no file in the folder is hidden, and Заряд's link takes 5
    // % from its file.
    ImportMethods(M(), models, methods, ask.Fn());
    EXPECT_EQ(Count("select used from akbmethods where id_akbmodel = :a and id_methods = :m",
                    {{"a", qlonglong(a1)}, {"m", qlonglong(m2)}}),
              0);
    EXPECT_EQ(Get("select CapacityProcent from akbmethods where id_akbmodel = :a and id_methods = :m",
                  {{"a", qlonglong(a1)}, {"m", qlonglong(charge)}})
                  .toDouble(),
              5);
    // The method's own contents are not imported for an existing model.
    EXPECT_EQ(Count("select count(*) from stages where idMethod = :m", {{"m", qlonglong(charge)}}), 2);
    // A file naming a method the library lacks adds no method while an existing model is replaced.
    EXPECT_EQ(Count("select count(*) from methods where Name = 'Неизвестный'"), 0);
}

// The trigger refuses the insert of stage 2 of 3, partway through writing the method. The old
// stages and Currency stay, and no transaction is left open.
TEST_F(ImportTest, FailedStatementRollsBackTheWholeMethod)
{
    PutText(S() + "/!c/a.ini", MethodText("Заряд", {}, 3));
    ASSERT_TRUE(M().exec("CREATE TRIGGER refuse BEFORE INSERT ON stages WHEN NEW.pos = 2 "
                         "BEGIN SELECT RAISE(ABORT, 'disk full'); END")
                    .ok());
    TExchangeList models, methods;
    ListExchangeFolder(M(), S(), models, methods);
    methods[0].ImageIndex = 1;
    ask.answers = {true};
    ImportMethods(M(), models, methods, ask.Fn());
    ASSERT_EQ(ask.errors.size(), 1);
    // A refused statement goes to Error with its own text, unlike a skipped file, which is told.
    EXPECT_TRUE(ask.errors[0].contains("disk full"));
    EXPECT_EQ(Count("select count(*) from stages where idMethod = :m", {{"m", qlonglong(charge)}}), 2);
    EXPECT_EQ(Get("select Currency from methods where id = :m", {{"m", qlonglong(charge)}}).toDouble(), 1);
    EXPECT_FALSE(M().inTransaction());
}

// The trigger refuses turning on a link for any model whose id is above 2, which the new model N
// runs into, as the single error shows. Neither the model nor its new group "Новая группа"
// remains.
TEST_F(ImportTest, FailedModelUnitLeavesNoHalfModel)
{
    PutText(S() + "/N/desc.txt", "N\nНовая группа\n");
    PutText(S() + "/N/1.ini", MethodText("Заряд"));
    ASSERT_TRUE(M().exec("CREATE TRIGGER refuse BEFORE UPDATE OF used ON akbmethods WHEN NEW.used = 1 "
                         "AND NEW.id_akbmodel > 2 BEGIN SELECT RAISE(ABORT, 'refused'); END")
                    .ok());
    TExchangeList models, methods;
    ListExchangeFolder(M(), S(), models, methods);
    ImportMethods(M(), models, methods, ask.Fn());
    ASSERT_EQ(ask.errors.size(), 1);
    EXPECT_EQ(Count("select count(*) from akbmodeles where Name = 'N'"), 0);
    EXPECT_EQ(Count("select count(*) from modeltypes where Name = 'Новая группа'"), 0);
}

// The listing still shows the file, with its StagesCount of 2000000000. The import skips it with a
// "Файл пропущен: huge.ini" message rather than an error, and Заряд keeps its two stages although
// "yes" was scripted.
TEST_F(ImportTest, UntrustedFilesAreSkippedWithAMessage)
{
    PutText(S() + "/!c/huge.ini", MethodText("Заряд").replace("StagesCount=1", "StagesCount=2000000000"));
    TExchangeList models, methods;
    ListExchangeFolder(M(), S(), models, methods);
    ASSERT_EQ(methods.size(), 1u);
    methods[0].ImageIndex = 1;
    ask.answers = {true};
    ImportMethods(M(), models, methods, ask.Fn());
    ASSERT_EQ(ask.told.size(), 1);
    EXPECT_TRUE(ask.told[0].startsWith("Файл пропущен: huge.ini"));
    EXPECT_EQ(Count("select count(*) from stages where idMethod = :m", {{"m", qlonglong(charge)}}), 2);
    EXPECT_TRUE(ask.errors.isEmpty());
}

// Every key a method file carries, at its bounds and one field step past
// them: a bound is stored as it stands, a step past skips the file with
// "Файл пропущен: " and the key, and the library keeps what it had.
TEST_F(ImportTest, EachKeyAtItsBoundsIsTakenAndOneStepPastSkipsTheFile)
{
    // For each key there are four values: one step below the range, its minimum, its maximum and
    // one step above. The step follows the key's resolution, for example 0.01 for Currency, 0.0001
    // for the stage currents and 0.0625 for EndTemperature.
    struct Row {
        const char *key;
        bool stage;          // a key of [Stage 1]
        const char *column;  // where it is stored
        const char *below, *min, *max, *above;
        // Used only for `above` on Capacity and CapacityProcent, which fail through the current
        // they make rather than their own range. 13107 × 5 / 100 = 655.35 is still allowed, but
        // 13107.2 × 5 / 100 = 655.36 is not. Likewise 1310.72 × 50 / 100 = 655.36.
        const char *aboveTold = nullptr;  // when not "key = above"
    } rows[] = {
        {"Currency", false, "Currency", "-0.01", "0", "655.35", "655.36"},
        {"Voltage", false, "Voltage", "-0.01", "0", "655.35", "655.36"},
        // The current they make with the other's 50 A·h or 5 %.
        {"Capacity", false, "Capacity", "-0.01", "0", "13107", "13107.2", "Capacity × CapacityProcent / 100 = 655.36"},
        {"CapacityProcent", false, "CapacityProcent", "-0.01", "0", "1310.7", "1310.72",
         "Capacity × CapacityProcent / 100 = 655.36"},
        {"CycleCount", false, "CycleCount", "-1", "0", "255", "256"},
        {"Duration", false, "Duration", "-1", "0", "921599", "921600"},
        {"Type", true, "StageType", "-1", "0", "3", "4"},
        {"EndType", true, "EndType", "-1", "0", "63", "64"},
        {"CurrencyCharge", true, "CurrencyCharge", "-0.0001", "0", "6.5535", "6.5536"},
        {"VoltageCharge", true, "VoltageCharge", "-0.0001", "0", "6.5535", "6.5536"},
        {"CurrencyDischarge", true, "CurrencyDischarge", "-0.0001", "0", "6.5535", "6.5536"},
        {"VoltageDischarge", true, "VoltageDischarge", "-0.0001", "0", "6.5535", "6.5536"},
        {"ChargeTime", true, "ChargeTime", "-1", "0", "255", "256"},
        {"DischargeTime", true, "DischargeTime", "-1", "0", "255", "256"},
        {"EndCurrency", true, "EndCurrency", "-0.0001", "0", "6.5535", "6.5536"},
        {"EndVoltage", true, "EndVoltage", "-0.0001", "0", "6.5535", "6.5536"},
        {"EndDeltaVoltage", true, "EndDeltaVoltage", "-0.0001", "0", "6.5535", "6.5536"},
        {"EndTemperature", true, "EndTemperature", "-128.0625", "-128", "127.9375", "128"},
        {"EndCapacity", true, "EndCapacity", "-0.01", "0", "655.35", "655.36"},
        {"EndDuration", true, "EndDuration", "-1", "0", "921599", "921600"},
    };
    // Starts from a valid method and one valid stage, drops the default line for `key` from both,
    // then writes key=value into both sections, so method keys and stage keys are tested with one
    // builder.
    auto file = [](const char *key, const char *value) {
        QStringList method = {"MethodName=Заряд", "Currency=2.5", "Voltage=12",    "Capacity=50",
                              "CapacityProcent=5", "CycleCount=2", "Duration=7200", "StagesCount=1"};
        QStringList stage = {"Type=0", "CurrencyCharge=1", "VoltageCharge=1.2", "EndType=1", "EndDuration=100"};
        for (QStringList *keys : {&method, &stage})
            keys->removeIf([&](const QString &l) { return l.startsWith(QString(key) + "="); });
        QString t = "[method]\n" + method.join("\n") + "\n";
        t += QString(key) + "=" + value + "\n";  // in both sections: each reads its own
        t += "[Stage 1]\n" + stage.join("\n") + "\n" + QString(key) + "=" + value + "\n";
        return t;
    };
    for (const Row &r : rows) {
        // Stage values are read from the stages ordered by pos, and Get takes the first row, which
        // is stage 1.
        const QString sql = r.stage ? QStringLiteral("select %1 from stages where idMethod = :m order by pos")
                                    : QStringLiteral("select %1 from methods where id = :m");
        // Every file names "Заряд", so `stored` always reads the fixture's method row.
        auto stored = [&] { return Get(sql.arg(r.column), {{"m", qlonglong(charge)}}).toDouble(); };
        for (const auto &[text, inside] :
             {std::pair{r.below, false}, std::pair{r.min, true}, std::pair{r.max, true}, std::pair{r.above, false}}) {
            SCOPED_TRACE(std::string(r.key) + "=" + text);
            PutText(S() + "/!c/c.ini", file(r.key, text));
            TExchangeList models, methods;
            ListExchangeFolder(M(), S(), models, methods);
            ASSERT_EQ(methods.size(), 1u);
            methods[0].ImageIndex = 1;
            ask.told.clear();
            ask.answers = {true};
            // Taken before the import, so a skipped file can be checked to leave the value exactly
            // as it was.
            const double before = stored();
            ImportMethods(M(), models, methods, ask.Fn());
            EXPECT_TRUE(ask.errors.isEmpty());
            if (inside) {
                EXPECT_TRUE(ask.told.isEmpty()) << ask.told.join(" | ").toStdString();
                // A value at its bound is stored as written: "6.5535" comes back as 6.5535.
                EXPECT_DOUBLE_EQ(stored(), QString(text).toDouble());
            } else {
                ASSERT_EQ(ask.told.size(), 1);
                EXPECT_TRUE(ask.told[0].startsWith("Файл пропущен: c.ini: ")) << ask.told[0].toStdString();
                // For Capacity and CapacityProcent, `above` is told through the computed current;
                // every other case is told as "key = value".
                const QString why = text == r.above && r.aboveTold ? r.aboveTold : QString(r.key) + " = " + text;
                EXPECT_TRUE(ask.told[0].contains(why)) << ask.told[0].toStdString();
                EXPECT_EQ(stored(), before);
            }
        }
    }
}

// A model's folder: a file past a range is neither stored nor linked, and
// told once although both the store and the link rewrite read it.
TEST_F(ImportTest, AModelsFileOutsideARangeIsToldOnceAndNeitherStoredNorLinked)
{
    // FreeRow(2) leaves room for "Новый". 2.ini gives Заряд a stage current of -1, so that file is
    // skipped. It is told once, the new model's link to Заряд stays hidden and Заряд keeps its two
    // stages.
    FreeRow(2);
    PutText(S() + "/N/desc.txt", "N\nЛитий\n");
    PutText(S() + "/N/1.ini", MethodText("Новый"));
    PutText(S() + "/N/2.ini", MethodText("Заряд").replace("CurrencyCharge=1", "CurrencyCharge=-1"));
    TExchangeList models, methods;
    ListExchangeFolder(M(), S(), models, methods);
    ImportMethods(M(), models, methods, ask.Fn());
    ASSERT_EQ(ask.told.size(), 1) << ask.told.join(" | ").toStdString();
    EXPECT_TRUE(ask.told[0].startsWith("Файл пропущен: 2.ini: Stage 1: CurrencyCharge = -1"));
    const int64_t model = Count("select id from akbmodeles where Name = 'N'");
    EXPECT_EQ(Count("select used from akbmethods where id_akbmodel = :a and id_methods = :m",
                    {{"a", qlonglong(model)}, {"m", qlonglong(charge)}}),
              0);
    EXPECT_EQ(Count("select count(*) from stages where idMethod = :m", {{"m", qlonglong(charge)}}), 2);

    // An existing model's links: a link value past its range skips the file too.
    PutText(S() + "/N/1.ini", MethodText("Новый").replace("Duration=7200", "Duration=1e9"));
    ListExchangeFolder(M(), S(), models, methods);
    models[0].ImageIndex = 1;
    ask.told.clear();
    ask.answers = {true};
    // With more than one skipped file, the message gives the count and folder/file names, and each
    // reason goes only into the report's lines.
    const TImportReport report = ImportMethods(M(), models, methods, ask.Fn());
    // Told in one message; each with its reason in the report's lines.
    EXPECT_EQ(ask.told, QStringList({"Пропущено файлов: 2 (N/1.ini, N/2.ini)"}));
    EXPECT_EQ(report.Lines(),
              QStringList({"Файл пропущен: 1.ini: Duration = 1000000000: допустимо от 0 до 921599",
                           "Файл пропущен: 2.ini: Stage 1: CurrencyCharge = -1: допустимо от 0 до 6.5535"}));
    // Both files are skipped, so no link of N is left shown.
    EXPECT_EQ(Count("select count(*) from akbmethods where id_akbmodel = :a and used = 1", {{"a", qlonglong(model)}}),
              0);
}

// A model takes its voltage and capacity from the file read last and each
// link its percentage from its own file, so files each within range can make
// a stored method whose current no field carries (1 A·h x 60000 % is 600 A in
// its own file, 600000 A at the 1000 A·h of the last one). The method is
// checked as the library then holds it: that file is skipped with the reason
// and its link stays hidden, for a new model and for one replaced.
TEST_F(ImportTest, AModelsMethodIsCheckedAsStoredWithTheCapacityOfTheLastFile)
{
    // FreeRow(2) makes a free row for "Новый" with its universal link, and A1 is linked to that
    // row hidden as well.
    AddLink(M(), {.model = a1, .method = FreeRow(2), .used = 0});
    // Within its own file each is in range: 1 A·h × 60000 % / 100 = 600 A ≤ 655.35, and 1000 A·h ×
    // 1 % / 100 = 10 A.
    auto withCapacity = [](const QString &name, const char *capacity, const char *percent) {
        return MethodText(name)
            .replace("Capacity=50", QString("Capacity=") + capacity)
            .replace("CapacityProcent=5", QString("CapacityProcent=") + percent);
    };
    // The new model first: it stores "Новый", which the replaced one links.
    for (const auto &[folder, model] : {std::pair{"N", "N"}, std::pair{"Z", "A1"}}) {
        PutText(S() + "/" + folder + "/desc.txt", QString(model) + "\nЛитий\n");
        PutText(S() + "/" + folder + "/1.ini", withCapacity("Заряд", "1", "60000"));
        PutText(S() + "/" + folder + "/2.ini", withCapacity("Новый", "1000", "1"));
    }
    TExchangeList models, methods;
    ListExchangeFolder(M(), S(), models, methods);
    ASSERT_EQ(models.size(), 2u);
    for (auto &e : models)
        e.ImageIndex = 1;
    ask.answers = {true};  // replace A1
    const TImportReport report = ImportMethods(M(), models, methods, ask.Fn());
    EXPECT_TRUE(ask.errors.isEmpty()) << ask.errors.join(" | ").toStdString();

    // Both 1.ini files fail the same way: at the 1000 A·h that 2.ini leaves on the model, 1000 ×
    // 60000 / 100 = 600000 A.
    ASSERT_EQ(report.Skipped.size(), 2u);
    for (const TSkippedFile &f : report.Skipped)
        EXPECT_EQ(f.Why, "1.ini: Currency = 600000: допустимо от 0 до 655.35");
    EXPECT_EQ(ask.told, QStringList{"Пропущено файлов: 2 (N/1.ini, Z/1.ini)"});
    const int64_t newer = Count("select id from methods where Name = 'Новый'");
    for (const char *name : {"N", "A1"}) {
        SCOPED_TRACE(name);
        const int64_t model = Count("select id from akbmodeles where Name = :n", {{"n", name}});
        ASSERT_GT(model, 0);
        // Capacity comes from 2.ini, the last file read, on the new model and on the replaced one
        // alike.
        EXPECT_EQ(Get("select Capacity from akbmodeles where id = :a", {{"a", qlonglong(model)}}).toDouble(), 1000);
        const db::Params link{{"a", qlonglong(model)}, {"m", qlonglong(charge)}};
        EXPECT_EQ(Count("select used from akbmethods where id_akbmodel = :a and id_methods = :m", link), 0);
        EXPECT_EQ(Count("select used from akbmethods where id_akbmodel = :a and id_methods = :m",
                        {{"a", qlonglong(model)}, {"m", qlonglong(newer)}}),
                  1);
    }
    // Whatever the library shows, it can bind: every shown method, as loaded
    // for its model, keeps every range.
    auto shown = db::query(M(), "select id_methods, id_akbmodel from akbmethods where used > 0");
    ASSERT_TRUE(shown.ok());
    for (size_t i = 0; i < shown->size(); ++i) {
        TMethodAKB m;
        ASSERT_TRUE(LoadMethod(M(), static_cast<int32_t>(db::AsInt(shown->at(i, "id_methods"))),
                               static_cast<int32_t>(db::AsInt(shown->at(i, "id_akbmodel"))), m)
                        .ok());
        EXPECT_EQ(MethodRangeError(m), QString()) << m.MethodName.toStdString() << " / " << m.ModelName.toStdString();
    }
}

// A set of many model folders whose methods find no free methods row: one
// message says how many and names the first few, not a box per method.
TEST_F(ImportTest, WhatCouldNotBeStoredIsToldInOneMessage)
{
    // Thirty new models M01…M30, each with its own new method, and a common "Общий". Since no free
    // row exists, 31 methods cannot be stored.
    for (int i = 1; i <= 30; ++i) {
        const QString n = QString("M%1").arg(i, 2, 10, QChar('0'));
        PutText(S() + "/" + n + "/desc.txt", n + "\nЛитий\n");
        PutText(S() + "/" + n + "/1.ini", MethodText("Метод " + n));
    }
    PutText(S() + "/!c/1.ini", MethodText("Общий"));
    // And two files the reader refuses (their method is in the library), in
    // the same message.
    PutText(S() + "/X1/desc.txt", "X1\nЛитий\n");
    // CycleCount 300 is past 255, and Voltage -1 below 0. Both files name Заряд, which the library
    // has, so their only trouble is the range.
    PutText(S() + "/X1/1.ini", MethodText("Заряд").replace("CycleCount=2", "CycleCount=300"));
    PutText(S() + "/X2/desc.txt", "X2\nЛитий\n");
    PutText(S() + "/X2/1.ini", MethodText("Заряд").replace("Voltage=12", "Voltage=-1"));
    TExchangeList models, methods;
    ListExchangeFolder(M(), S(), models, methods);
    // The 30 M folders plus X1 and X2; "!c" is a methods folder, not a model.
    ASSERT_EQ(models.size(), 32u);
    methods[0].ImageIndex = 1;
    const TImportReport report = ImportMethods(M(), models, methods, ask.Fn());
    ASSERT_EQ(ask.told.size(), 1) << ask.told.join(" | ").toStdString();
    const QString told = ask.told[0];
    // The list starts with the common method, then the models' methods in folder order. With three
    // named out of 31, the rest are counted as "и ещё 28".
    EXPECT_TRUE(told.startsWith("Нет места для записи методов: 31 (Общий, Метод M01, Метод M02 и ещё 28)\n"))
        << told.toStdString();
    EXPECT_TRUE(told.endsWith("\nПропущено файлов: 2 (X1/1.ini, X2/1.ini)")) << told.toStdString();
    // 31 methods without room plus 2 skipped files give 33 lines.
    EXPECT_EQ(report.Lines().size(), 33);
    EXPECT_TRUE(ask.errors.isEmpty());
    EXPECT_EQ(Count("select count(*) from methods"), 1);  // nothing written over the library
    EXPECT_EQ(Count("select count(*) from stages where idMethod = :m", {{"m", qlonglong(charge)}}), 2);
}

// A stop asked while the first question is open, by the end of the program
// or by the operator's "Прервать" (ask.Stop): the import ends there, without
// another question, and the models after it are not made. What could not be
// stored before is told in its one message, but not once the program ends.
TEST_F(ImportTest, AStopInTheFirstQuestionEndsTheImport)
{
    // A2 is added, so A1 and A2 both exist and each raises the replace question, while Z is new.
    // "Без места" has no free row to go into.
    AddModel(M(), {.Name = "A2", .group = group, .pos = 2});
    for (const char *n : {"A1", "A2", "Z"}) {
        PutText(S() + "/" + n + "/desc.txt", QString(n) + "\nСвинец\n");
        PutText(S() + "/" + n + "/1.ini", MethodText("Заряд"));
    }
    PutText(S() + "/!c/1.ini", MethodText("Без места"));
    struct Row {
        const char *name;
        bool shutdown;
        QStringList told;
    } rows[] = {
        {"the end of the program", true, {}},
        {"Прервать", false, {"Нет места для записи метода Без места"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        TExchangeList models, methods;
        ListExchangeFolder(M(), S(), models, methods);
        for (auto &e : models)
            e.ImageIndex = 1;
        for (auto &e : methods)
            e.ImageIndex = 1;
        ask.asked.clear();
        ask.told.clear();
        bool stopAsked = false;
        int stopChecks = 0;
        auto fn = ask.Fn();
        // Replaces the scripted answers: the first question sets the stop, as the program ending
        // (ShuttingDown) or as the operator's stop (stopAsked), and answers yes.
        fn.YesNo = [&](const QString &q) {
            ask.asked << q;
            if (r.shutdown)
                ShuttingDown = true;
            else
                stopAsked = true;
            return true;
        };
        // Counts its calls, so the test can show the import asks whether to stop and not only
        // stops when the program ends.
        fn.Stop = [&] {
            ++stopChecks;
            return stopAsked;
        };
        const TImportReport report = ImportMethods(M(), models, methods, fn);
        // ShuttingDown is reset straight away so the next row and later tests run normally.
        ShuttingDown = false;
        EXPECT_TRUE(report.Stopped);
        EXPECT_GT(stopChecks, 0);
        EXPECT_EQ(ask.asked.size(), 1) << ask.asked.join(" | ").toStdString();
        // After "Прервать", "Без места" is still told in its one message; once the program is
        // ending, nothing is told.
        EXPECT_EQ(ask.told, r.told);
        EXPECT_EQ(Count("select count(*) from akbmodeles where Name = 'Z'"), 0);
    }
}

// Names are stored cleaned (no control characters, at most 255 long) and
// looked up the same way: importing one set twice finds what the first
// import stored instead of filling free rows and adding models again.
TEST_F(ImportTest, ASetImportedTwiceFindsTheNamesItStoredCleaned)
{
    // Two free rows, of which one method uses a single row. The model name is 300 'Ж' long and the
    // group name has a tab and is 316 long, both past what is stored.
    FreeRow(2);
    FreeRow(3);
    const QString model(300, QChar(u'Ж'));
    const QString group = "Li\tion" + QString(310, 'x');
    PutText(S() + "/Long/desc.txt", model + "\n" + group + "\n");
    // The lone "\r" in the method name stays in the bytes, since only "\n" is widened. The stored
    // name is "Метод с CR".
    Put(S() + "/Long/1.ini", ToCp1251(MethodText("Метод\rс CR").replace("\n", "\r\n")));
    Put(S() + "/!Все модели/1.ini", ToCp1251(MethodText("Метод\rс CR").replace("\n", "\r\n")));
    const QString method = "Метод с CR";
    // Each count is looked up through the cleaned name, so a second model, method or group made by
    // the second pass would show up as a 2.
    auto counts = [&] {
        return QList<int64_t>{Count("select count(*) from akbmodeles where Name = :n", {{"n", model.left(255)}}),
                              Count("select count(*) from methods where Name = :n", {{"n", method}}),
                              Count("select count(*) from modeltypes where Name = :n", {{"n", CleanName(group)}}),
                              Count("select count(*) from methods where length(Name) = 0")};
    };
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        TExchangeList models, methods;
        ListExchangeFolder(M(), S(), models, methods);
        ASSERT_EQ(models.size(), 1u);
        ASSERT_EQ(methods.size(), 1u);
        // In the first pass the model is new (1). In the second it is found by its cleaned, cut
        // name (0).
        EXPECT_EQ(models[0].ImageIndex, pass == 1 ? 1 : 0);  // the second time it exists
        models[0].ImageIndex = 1;
        methods[0].ImageIndex = 1;
        ask.asked.clear();
        // Pass 1 asks nothing because every name is new. Pass 2 asks about the model and the
        // method and is answered yes twice.
        ask.answers = pass == 1 ? std::deque<bool>{} : std::deque<bool>{true, true};
        ImportMethods(M(), models, methods, ask.Fn());
        EXPECT_EQ(ask.asked.size(), pass == 1 ? 0 : 2) << ask.asked.join(" | ").toStdString();
        EXPECT_TRUE(ask.errors.isEmpty());
        EXPECT_EQ(counts(), (QList<int64_t>{1, 1, 1, 1}));  // one free row is left
    }
    // 310 'x' plus "Li", "ion" and a tab come to 316 characters; cleaning drops the tab and cuts
    // the name to 255.
    EXPECT_EQ(CleanName(group).size(), 255);
    EXPECT_EQ(Count("select count(*) from modeltypes where Name like '%' || char(9) || '%'"), 0);
    EXPECT_EQ(Count("select count(*) from methods where Name like '%' || char(13) || '%'"), 0);
}

// An existing group is found by name. A new one gets a higher id and the next pos, here 2 after
// "Свинец". A second call finds it again instead of adding a copy. ModelExists tells "A1" from
// "a1".
TEST_F(ImportTest, FindOrAddModelType)
{
    EXPECT_EQ(*FindOrAddModelType(M(), "Свинец"), group);
    const int64_t id = *FindOrAddModelType(M(), "Литий");
    EXPECT_GT(id, group);
    EXPECT_EQ(Count("select pos from modeltypes where id = :i", {{"i", qlonglong(id)}}), 2);
    EXPECT_EQ(*FindOrAddModelType(M(), "Литий"), id);
    EXPECT_TRUE(ModelExists(M(), "A1"));
    EXPECT_FALSE(ModelExists(M(), "a1"));
}

// Export the sample library, import it into a fresh program folder that has
// as many free rows as methods: both libraries hold the same.
TEST(ExchangeRoundTrip, SampleLibraryExportImport)
{
    // Two libraries made from scratch: the source filled with the sample library, the destination
    // left empty apart from what Create makes.
    QTemporaryDir srcDir, dstDir, setDir;
    auto src = TDM::Create(srcDir.path());
    auto dst = TDM::Create(dstDir.path());
    ASSERT_TRUE(src.ok() && dst.ok());
    ASSERT_TRUE(FillSampleLibrary(**src).ok());
    db::Connection &a = *(*src)->Connection;
    db::Connection &b = *(*dst)->Connection;

    TExchangeList models, methods;
    ASSERT_TRUE(FillExportLists(a, models, methods).ok());
    for (auto &e : models)
        e.ImageIndex = 1;
    for (auto &e : methods)
        e.ImageIndex = 1;
    QString error;
    const QString set = setDir.path() + "/2024-01-01 10.00.00.PC1";
    // The export writes into a dated set folder named as SetFolderDate expects.
    ASSERT_TRUE(ExportMethods(a, models, methods, set, &error)) << error.toStdString();

    // The universal model of the fresh library is the one at pos 0.
    const int64_t universal = db::AsInt(Scalar(b, "select id from akbmodeles where pos = 0"));
    const int64_t n = db::AsInt(Scalar(a, "select count(*) from methods"));
    // One free row per source method, so every imported method finds room and nothing is told.
    for (int i = 1; i <= n; ++i) {
        const int64_t id = AddMethod(b, {.Name = "", .pos = i});
        AddLink(b, {.model = universal, .method = id, .used = 0});
    }
    TExchangeList inModels, inMethods;
    ListExchangeFolder(b, set, inModels, inMethods);
    EXPECT_EQ(inModels.size(), models.size());
    EXPECT_EQ(inMethods.size(), methods.size());
    for (auto &e : inMethods)
        e.ImageIndex = 1;
    ScriptedAsk ask;  // no question: every name is new there
    ImportMethods(b, inModels, inMethods, ask.Fn());
    EXPECT_TRUE(ask.errors.isEmpty()) << ask.errors.join(";").toStdString();
    EXPECT_TRUE(ask.told.isEmpty()) << ask.told.join(";").toStdString();

    // Rows are ordered by name, so the comparison does not depend on the ids or positions each
    // library gave.
    const QString methodsSql =
        "select Name, Currency, Voltage, Capacity, CapacityProcent, CycleCount, Duration from methods order by Name";
    const QString stagesSql =
        "select m.Name, s.pos, s.StageType, s.CurrencyCharge, s.VoltageCharge, s.CurrencyDischarge, "
        "s.VoltageDischarge, s.ChargeTime, s.DischargeTime, s.EndType, s.EndCurrency, s.EndVoltage, "
        "s.EndDeltaVoltage, s.EndTemperature, s.EndCapacity, s.EndDuration from stages s join methods m on "
        "m.id = s.idMethod order by m.Name, s.pos";
    // The universal model (pos 0) is left out because it is not exported as a model folder.
    const QString modelsSql =
        "select a.Name, t.Name, a.used, a.Voltage, a.Capacity from akbmodeles a left join modeltypes t on t.id = "
        "a.id_modeltypes where a.pos <> 0 order by a.Name";
    // The format carries a model's percentage; a link's cycle count and time
    // come back as the method's own, so they are not compared.
    const QString linksSql =
        "select a.Name, m.Name, case when a.pos = 0 then 0 else ak.CapacityProcent end from akbmethods ak join "
        "methods m on m.id = ak.id_methods join akbmodeles a on a.id = ak.id_akbmodel where ak.used > 0 order by "
        "a.Name, m.Name";
    // Values are compared as strings, cell by cell, and each query has to return at least one row,
    // so an empty pair of libraries cannot pass.
    for (const QString &sql : {methodsSql, stagesSql, modelsSql, linksSql}) {
        auto ra = db::query(a, sql);
        auto rb = db::query(b, sql);
        ASSERT_TRUE(ra.ok() && rb.ok());
        ASSERT_EQ(ra->rows.size(), rb->rows.size()) << sql.toStdString();
        EXPECT_GT(ra->rows.size(), 0u);
        for (size_t r = 0; r < ra->rows.size(); ++r)
            for (size_t c = 0; c < ra->rows[r].size(); ++c)
                EXPECT_EQ(ra->rows[r][c].toString(), rb->rows[r][c].toString()) << sql.toStdString() << " row " << r;
    }
}
