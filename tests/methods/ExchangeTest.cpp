// The exchange set as written: format, names, folders and the dialog's list rules.
#include "methods/Exchange.h"
#include "platform/Codepage.h"
#include "shell/Common.h"

#include "data/DataFixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fixture;

namespace {

// Reads a whole file so it can be compared byte for byte. A file that cannot be opened yields the
// text "<missing>", so an absent file fails an equality check instead of matching an empty result.
QByteArray FileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Lists everything under root, depth first and sorted by name at each level. Folders carry a
// trailing slash, and nested entries are prefixed by their parent's relative path: a folder "a"
// holding "x" gives "a/", "a/x". Hidden and system entries are included, so a stray dot file still
// shows up. An empty or missing root gives an empty list.
QStringList Tree(const QString &root)
{
    QStringList out;
    QDir d(root);
    for (const QFileInfo &fi : d.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name)) {
        out << fi.fileName() + (fi.isDir() ? "/" : "");
        if (fi.isDir())
            for (const QString &sub : Tree(fi.filePath()))
                out << fi.fileName() + "/" + sub;
    }
    return out;
}

// A library with one group, one model and one method of two stages.
class ExportTest : public DataTest {
protected:
    // Builds the library the export tests share. The universal model's link carries 15 percent and
    // the model's link carries 10, so a test can tell from CapacityProcent which link an exported
    // file took its values from.
    void SetUp() override
    {
        DataTest::SetUp();
        // Stops before any test writes if the temporary folder could not be made, because Folder()
        // would then point at an unusable path.
        ASSERT_TRUE(set.isValid());
        universal = UniversalId();
        group = AddGroup(M(), {.Name = "Свинец", .pos = 1});
        model = AddModel(M(), {.Name = "A/B: 1", .group = group, .pos = 1, .Voltage = 12, .Capacity = 60});
        method = AddMethod(M(), {.Name = "Заряд 1А", .pos = 1, .Voltage = 2, .Capacity = 10, .CapacityProcent = 15,
                                 .CycleCount = 3, .Duration = 36000});
        // Stage 1 gives only some fields. Its unset ones appear in the golden text with non-zero
        // values such as 0.5 and 0.8. Stage 2 sets every value to zero explicitly, so its section
        // shows zeros.
        AddStage(M(), {.method = method, .pos = 1, .StageType = 0, .CurrencyCharge = 1.5, .VoltageCharge = 1.25,
                       .EndType = 5, .EndDuration = 3725});
        AddStage(M(), {.method = method, .pos = 2, .StageType = 3, .CurrencyCharge = 0, .VoltageCharge = 0,
                       .CurrencyDischarge = 0, .VoltageDischarge = 0, .EndType = 1, .EndCurrency = 0,
                       .EndVoltage = 0, .EndDeltaVoltage = 0, .EndTemperature = 0, .EndCapacity = 0,
                       .EndDuration = 600});
        AddLink(M(), {.model = universal, .method = method, .used = 1, .CapacityProcent = 15});
        AddLink(M(), {.model = model, .method = method, .used = 1, .CapacityProcent = 10});
    }
    // A fixed set folder name in the date, time and station form, so that expected trees and error
    // texts can spell it out.
    QString Folder() const { return set.path() + "/2016-06-23 14.05.09.PC1"; }

    QTemporaryDir set;
    // Record ids filled in by SetUp; they stay zero until it runs.
    int64_t universal = 0, group = 0, model = 0, method = 0;
};

}  // namespace

TEST_F(ExportTest, GoldenSetIsByteExact)
{
    // Each entry holds the caption, the tick state (1 is ticked) and the record id as decimal
    // text. The export reads that id back from the text.
    TExchangeList models{{"A/B: 1", 1, QString::number(model)}};
    QString error;
    // No method list is given. A ticked model alone also fills the common "!Все модели" folder
    // with its methods.
    ASSERT_TRUE(ExportMethods(M(), models, {}, Folder(), &error)) << error.toStdString();

    // "A/B: 1" becomes "A B  1" because the slash and the colon each turn into one blank, leaving
    // two blanks before the 1.
    EXPECT_EQ(Tree(Folder()), QStringList({"!Все модели/", "!Все модели/desc.txt", "!Все модели/Заряд 1А.ini",
                                           "A B  1/", "A B  1/desc.txt", "A B  1/Заряд 1А.ini"}));
    // desc.txt holds the unaltered model name and then the group name, encoded in cp1251 with CRLF
    // line ends.
    EXPECT_EQ(FileBytes(Folder() + "/A B  1/desc.txt"), ToCp1251("A/B: 1\r\nСвинец\r\n"));
    EXPECT_EQ(FileBytes(Folder() + "/!Все модели/desc.txt"), ToCp1251("!Все модели\r\nСвинец\r\n"));
    // The times are split from seconds. Duration 36000 gives 10 h 0 min 0 s, EndDuration 3725
    // gives 1 h 2 min 5 s, and 600 gives 0 h 10 min 0 s. The voltage and capacity come from the
    // model (12 and 60), not from the method (2 and 10). Currency=6 agrees with 60 at the link's
    // 10 percent.
    const QByteArray golden = ToCp1251(
        "[method]\r\nGroupName=Свинец\r\nModelName=A/B: 1\r\nMethodName=Заряд 1А\r\nCurrency=6\r\n"
        "Voltage=12\r\nCapacity=60\r\nCapacityProcent=10\r\nCycleCount=3\r\nHour=10\r\nMin=0\r\nSec=0\r\n"
        "Duration=36000\r\nStagesCount=2\r\n\r\n"
        "[Stage 1]\r\nName=Заряд\r\nType=0\r\nCurrencyCharge=1.5\r\nVoltageCharge=1.25\r\n"
        "CurrencyDischarge=0.5\r\nVoltageDischarge=0.8\r\nChargeTime=0\r\nDischargeTime=0\r\nEndType=5\r\n"
        "EndCurrency=0.1\r\nEndVoltage=1.2\r\nEndDeltaVoltage=0.01\r\nEndTemperature=45\r\nEndCapacity=1.1\r\n"
        "EndDuration=3725\r\nHour=1\r\nMin=2\r\nSec=5\r\nStageTime=0\r\nStageCapacity=0\r\n\r\n"
        "[Stage 2]\r\nName=Пауза\r\nType=3\r\nCurrencyCharge=0\r\nVoltageCharge=0\r\n"
        "CurrencyDischarge=0\r\nVoltageDischarge=0\r\nChargeTime=0\r\nDischargeTime=0\r\nEndType=1\r\n"
        "EndCurrency=0\r\nEndVoltage=0\r\nEndDeltaVoltage=0\r\nEndTemperature=0\r\nEndCapacity=0\r\n"
        "EndDuration=600\r\nHour=0\r\nMin=10\r\nSec=0\r\nStageTime=0\r\nStageCapacity=0\r\n\r\n");
    EXPECT_EQ(FileBytes(Folder() + "/A B  1/Заряд 1А.ini"), golden);
    // The common folder's copy is identical to the model's copy, so it keeps the model's name and
    // its 10 percent rather than the universal link's 15.
    EXPECT_EQ(FileBytes(Folder() + "/!Все модели/Заряд 1А.ini"), golden);
}

TEST_F(ExportTest, NothingTickedGivesAnEmptySetFolder)
{
    // The model is not ticked.
    TExchangeList models{{"A/B: 1", 0, QString::number(model)}};
    // Unticked entries and ticked entries whose hint is not a usable id ("x", "-3") write nothing.
    // The export still succeeds and leaves an empty set folder.
    TExchangeList methods{{"Заряд 1А", 0, QString::number(method)}, {"bad", 1, "x"}, {"neg", 1, "-3"}};
    QString error;
    ASSERT_TRUE(ExportMethods(M(), models, methods, Folder(), &error));
    EXPECT_TRUE(QDir(Folder()).exists());
    EXPECT_EQ(Tree(Folder()), QStringList());
}

// Only links with used=1 are exported, so the hidden method stays out. A ticked model with no
// shown methods gets no folder at all.
TEST_F(ExportTest, TickedModelWritesItsShownMethodsAlsoIntoTheCommonFolder)
{
    const int64_t m2 = AddMethod(M(), {.Name = "Разряд", .pos = 2});
    const int64_t m3 = AddMethod(M(), {.Name = "Тест", .pos = 3});
    const int64_t hidden = AddMethod(M(), {.Name = "Скрытый", .pos = 4});
    AddLink(M(), {.model = model, .method = m2, .used = 1});
    AddLink(M(), {.model = model, .method = m3, .used = 1});
    AddLink(M(), {.model = model, .method = hidden, .used = 0});
    // This model has no links, so it has nothing to export.
    const int64_t empty = AddModel(M(), {.Name = "Пустая", .group = group, .pos = 2});
    TExchangeList models{{"A/B: 1", 1, QString::number(model)}, {"Пустая", 1, QString::number(empty)}};
    QString error;
    ASSERT_TRUE(ExportMethods(M(), models, {}, Folder(), &error));
    EXPECT_EQ(Tree(Folder() + "/A B  1"), QStringList({"desc.txt", "Заряд 1А.ini", "Разряд.ini", "Тест.ini"}));
    EXPECT_EQ(Tree(Folder() + "/!Все модели"), QStringList({"desc.txt", "Заряд 1А.ini", "Разряд.ini", "Тест.ini"}));
    EXPECT_FALSE(QDir(Folder() + "/Пустая").exists());
}

// When only a method is ticked and no model is, the method goes to the common folder with the
// universal model's values.
TEST_F(ExportTest, TickedCommonMethodGoesWithTheUniversalModelsValues)
{
    TExchangeList methods{{"Заряд 1А", 1, QString::number(method)}};
    QString error;
    ASSERT_TRUE(ExportMethods(M(), {}, methods, Folder(), &error));
    const QString text = FromCp1251(FileBytes(Folder() + "/!Все модели/Заряд 1А.ini"));
    // ModelName drops the leading "!" that the common folder name carries.
    EXPECT_TRUE(text.contains("ModelName=Все модели\r\n"));
    // The link of the universal model gives the percentage.
    EXPECT_TRUE(text.contains("\r\nCapacityProcent=15\r\n"));
    EXPECT_TRUE(text.contains("\r\nStagesCount=2\r\n"));
}

TEST_F(ExportTest, LineBreaksInNamesCannotAddKeys)
{
    // CR and LF in a name each become a blank on export. The injected "StagesCount=999" therefore
    // stays inside the MethodName value, and the file name gets the same treatment.
    M().exec("update methods set Name = :n where id = :id", {{"n", "Ввод\r\nStagesCount=999"}, {"id", qlonglong(method)}})
        .ok();
    TExchangeList methods{{"x", 1, QString::number(method)}};
    QString error;
    ASSERT_TRUE(ExportMethods(M(), {}, methods, Folder(), &error)) << error.toStdString();
    const QString text = FromCp1251(FileBytes(Folder() + "/!Все модели/Ввод  StagesCount=999.ini"));
    EXPECT_TRUE(text.contains("MethodName=Ввод  StagesCount=999\r\n"));
    EXPECT_TRUE(text.contains("\r\nStagesCount=2\r\n"));
    // Two occurrences are expected: one inside the MethodName value and the one real key, whose
    // value is 2.
    EXPECT_EQ(text.count("StagesCount="), 2);
}

TEST_F(ExportTest, FillExportListsLeavesOutTheUniversalModelAndHiddenRows)
{
    // A model with used=0 must not be offered in the list.
    AddModel(M(), {.Name = "Скрытая", .group = group, .pos = 2, .used = 0});
    const int64_t m2 = AddMethod(M(), {.Name = "Первый", .pos = 0});
    AddLink(M(), {.model = universal, .method = m2, .used = 1});
    const int64_t m3 = AddMethod(M(), {.Name = "Скрытый", .pos = 5});
    AddLink(M(), {.model = universal, .method = m3, .used = 0});
    TExchangeList models, methods;
    // The model list leaves out the universal model and hidden models. The method list is the
    // universal model's shown links, ordered by pos, so pos 0 comes before pos 1. Every entry
    // starts unticked, with ImageIndex 0.
    ASSERT_TRUE(FillExportLists(M(), models, methods).ok());
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].Caption, "A/B: 1");
    // The hint carries the id as decimal text. ExportMethods later parses it back.
    EXPECT_EQ(models[0].Hint, QString::number(model));
    ASSERT_EQ(methods.size(), 2u);
    EXPECT_EQ(methods[0].Caption, "Первый");
    EXPECT_EQ(methods[1].Caption, "Заряд 1А");
    EXPECT_EQ(methods[1].ImageIndex, 0);
}

TEST(ExchangeNames, SafeNameTable)
{
    // 300 such characters take 600 bytes in UTF-8. Cutting to 255 bytes on a character boundary
    // keeps 127 of them (254 bytes), because a 128th would need 256.
    const QString cyr300 = QString(300, QChar(0x0416));  // Ж, two UTF-8 bytes each
    struct Row {
        const char *why;
        QString in;
        bool common;
        QString out;
    } rows[] = {
        {"separators each become one blank", "A/B: 1", false, "A B  1"},
        {"all reserved characters", "a\\b*c?d\"e<f>g|h", false, "a b c d e f g h"},
        {"dot dot", "..", false, "_"},
        {"dot", ".", false, "_"},
        {"empty", "", false, "_"},
        {"blanks and dots", " . ", false, "_"},
        {"line breaks and tabs", "a\r\nb\tc", false, "a  b c"},
        {"model never starts with !", "!x", false, "_x"},
        {"common folder keeps !", "!Все модели", true, "!Все модели"},
        {"cut to 255 bytes on a character boundary", cyr300, false, QString(127, QChar(0x0416))},
        {"dots inside stay", "v1.2", false, "v1.2"},
    };
    // Each row names its case in the failure message, so a failing row is identified.
    for (const Row &r : rows)
        EXPECT_EQ(GroupFolderName(r.in, r.common), r.out) << r.why;
    // The stem is cut so that the whole name, including ".ini", fits 255 bytes. 125 characters
    // give 250 bytes plus 4 for the extension, which is 254; 126 characters would give 256.
    EXPECT_EQ(MethodFileName(cyr300).toUtf8().size(), 125 * 2 + 4);
    // ".." is first replaced by "_", and only then is the extension added.
    EXPECT_EQ(MethodFileName(".."), "_.ini");
}

TEST(ExchangeNames, RealForms)
{
    struct Row {
        double v;
        const char *text;
    } rows[] = {{36000, "36000"}, {0.5, "0.5"}, {1.25, "1.25"}, {1.5, "1.5"}, {-2, "-2"}, {0.1 + 0.2, "0.3"},
                {0, "0"}, {-0.0, "0"}, {1e20, "1E20"}, {1234567.891, "1234567.891"}};
    // 0.1+0.2 printing as "0.3" shows the value is rounded to fewer than 17 significant digits,
    // while 1234567.891 shows at least ten are kept. Negative zero prints as "0", and large
    // exponents use a capital E.
    for (const Row &r : rows)
        EXPECT_EQ(ExchangeReal(r.v), QString::fromLatin1(r.text)) << r.text;
}

TEST(ExchangeFolders, RootsFromTheSetting)
{
    const QString docs = DocumentsFolder();
    struct Row {
        QString setting, kind, root;
    } rows[] = {
        {"", "Export", docs + "/Kestrano/Export/Algorithm"},
        {"", "Import", docs + "/Kestrano/Import/Algorithm"},
        {"Обмен", "Import", docs + "/Kestrano/Обмен/Algorithm"},
        {"net\\share", "Export", docs + "/Kestrano/net/share/Algorithm"},
        {"/srv/exchange", "Import", "/srv/exchange"},
    };
    // An empty setting uses the kind as the folder name under the documents folder. A relative
    // setting replaces the kind, with backslashes turned into folder separators. An absolute
    // setting is taken as the root itself, with no "Algorithm" appended.
    for (const Row &r : rows)
        EXPECT_EQ(ExchangeRoot(r.setting, r.kind), r.root) << r.setting.toStdString();

    const QDateTime t(QDate(2016, 6, 23), QTime(14, 5, 9));
    // An absolute destination is joined with the given set name as it stands.
    EXPECT_EQ(ExportSetFolder("/media/usb", "2016-06-23 14.05.09.PC1", t), "/media/usb/2016-06-23 14.05.09.PC1");
    // An empty or relative destination goes through ExchangeRoot for "Export" and ignores the
    // given name, building the set name from the time instead.
    EXPECT_EQ(ExportSetFolder("", "ignored", t), docs + "/Kestrano/Export/Algorithm/" + SetName(t));
    EXPECT_EQ(ExportSetFolder("Сеть", "ignored", t), docs + "/Kestrano/Сеть/Algorithm/" + SetName(t));
    // Only the date and time part is checked. What follows the last dot is not asserted here.
    EXPECT_TRUE(SetName(t).startsWith("2016-06-23 14.05.09."));
}

TEST(ExchangeList, TickOnlyOnTheSquareAndPaging)
{
    TExchangeList l(3);
    // An x of 30 or 49 lands on the square and flips the tick. An x of 60 lies past it and changes
    // nothing.
    ToggleEntry(l, 1, 30);
    EXPECT_EQ(l[1].ImageIndex, 1);
    ToggleEntry(l, 1, 60);
    EXPECT_EQ(l[1].ImageIndex, 1);
    ToggleEntry(l, 1, 49);
    EXPECT_EQ(l[1].ImageIndex, 0);
    ToggleEntry(l, 7, 10);  // no such entry: nothing

    struct Row {
        int selected, step, count, expected;
    } rows[] = {{20, 10, 25, 24}, {-1, 10, 25, 9}, {3, -10, 25, 0}, {-1, 10, 0, -1}, {-1, -10, 0, -1}, {12, -10, 25, 2}};
    for (const Row &r : rows)
        EXPECT_EQ(PageIndex(r.selected, r.step, r.count), r.expected) << r.selected << " " << r.step;
}

TEST_F(ExportTest, NamesFromTheLibraryNeverLeaveTheSetFolder)
{
    // "../" sequences in names turn into blanks like any other slash, so they become ".. ..
    // escape" and cannot climb out of the set folder.
    M().exec("update akbmodeles set Name = '../../escape' where id = :id", {{"id", qlonglong(model)}}).ok();
    M().exec("update methods set Name = '../../../evil' where id = :id", {{"id", qlonglong(method)}}).ok();
    TExchangeList models{{"../../escape", 1, QString::number(model)}};
    QString error;
    ASSERT_TRUE(ExportMethods(M(), models, {}, Folder(), &error)) << error.toStdString();
    // The whole temporary folder is listed, so anything written outside the set folder would show
    // up.
    EXPECT_EQ(Tree(set.path()),
              QStringList({"2016-06-23 14.05.09.PC1/", "2016-06-23 14.05.09.PC1/!Все модели/",
                           "2016-06-23 14.05.09.PC1/!Все модели/.. .. .. evil.ini",
                           "2016-06-23 14.05.09.PC1/!Все модели/desc.txt", "2016-06-23 14.05.09.PC1/.. .. escape/",
                           "2016-06-23 14.05.09.PC1/.. .. escape/.. .. .. evil.ini",
                           "2016-06-23 14.05.09.PC1/.. .. escape/desc.txt"}));
}

// An export that cannot make a folder or write a file stops there and says
// why, naming the place: a file in the way, a folder in the way, no
// permission, a place the system refuses.
TEST_F(ExportTest, AFailureSaysWhyAndWhere)
{
    const QString s = set.path();
    const QString group = Folder() + "/A B  1";
    // Makes an empty file along with its parent folders. The ASSERT inside the lambda returns only
    // from the lambda, not from the test.
    auto file = [](const QString &path) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    // Rows that rely on missing write permission are skipped for root, since root is not held back
    // by mode bits.
    const bool root = ::geteuid() == 0;
    struct Row {
        const char *name;
        std::function<void()> prepare;
        QString setFolder;
        QString expected;
        bool needsNonRoot = false;
    };
    const Row rows[] = {
        {"a file where the chosen folder is", [&] { file(s + "/usb"); }, s + "/usb/" + QFileInfo(Folder()).fileName(),
         "Не удалось создать папку «" + s + "/usb/2016-06-23 14.05.09.PC1»: «" + s + "/usb» — файл, а не папка."},
        {"a file where the set folder is", [&] { file(Folder()); }, Folder(),
         "Не удалось создать папку «" + Folder() + "»: на её месте лежит файл."},
        {"a file where the model's folder is", [&] { file(group); }, Folder(),
         "Не удалось создать папку «" + group + "»: на её месте лежит файл."},
        {"a folder where desc.txt is", [&] { QDir().mkpath(group + "/desc.txt"); }, Folder(),
         "Не удалось записать файл «" + group + "/desc.txt»: на его месте папка."},
        {"a folder without write permission",
         [&] {
             QDir().mkpath(s + "/ro");
             // Leaves the owner read and enter rights only, with no write.
             QFile::setPermissions(s + "/ro", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
         },
         s + "/ro/2016-06-23 14.05.09.PC1", "Не удалось создать папку «" + s + "/ro/2016-06-23 14.05.09.PC1»: нет прав на запись в папку «" + s + "/ro».", true},
        {"a model's folder without write permission",
         [&] {
             QDir().mkpath(group);
             QFile::setPermissions(group, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
         },
         Folder(), "Не удалось записать файл «" + group + "/desc.txt»: нет прав на запись в папку «" + group + "».", true},
    };
    TExchangeList models{{"A/B: 1", 1, QString::number(model)}};
    for (const Row &r : rows) {
        if (r.needsNonRoot && root)
            continue;  // root writes anywhere
        // Each row starts from an empty temporary folder, so files from an earlier row cannot
        // change the outcome.
        QDir(s).removeRecursively();
        QDir().mkpath(s);
        r.prepare();
        QString error;
        EXPECT_FALSE(ExportMethods(M(), models, {}, r.setFolder, &error)) << r.name;
        EXPECT_EQ(error, r.expected) << r.name;
        // Restores owner write on both folders a row may have locked. Without it, the next row's
        // removal and the temporary folder's own cleanup could not delete their contents.
        for (const QString &d : {s + "/ro", group})
            QFile::setPermissions(d, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // A place the system refuses even to root (sysfs: no folders made there,
    // or mounted read-only).
    const QByteArray probe = "/sys/k2-export-probe";
    // If /sys accepts a new folder here, the refusal cannot be shown: the probe is removed and the
    // case skipped.
    if (::mkdir(probe.constData(), 0777) == 0) {
        ::rmdir(probe.constData());
        GTEST_SKIP() << "/sys takes new folders here";
    }
    // errno is saved straight after the failed mkdir, before any other call can overwrite it.
    const int err = errno;
    QString why;
    // The expected reason depends on how the system refused. Any other errno makes the case skip
    // rather than guess a text.
    if (err == EPERM || err == EACCES)
        why = "нет прав на запись в папку «/sys»";
    else if (err == EROFS)
        why = "диск с папкой «/sys» открыт только для чтения";
    else
        GTEST_SKIP() << "/sys refuses with errno " << err;
    QString error;
    // The path lies two levels below /sys, and the message still names the full set folder.
    EXPECT_FALSE(ExportMethods(M(), models, {}, "/sys/k2-export/2016-06-23 14.05.09.PC1", &error));
    EXPECT_EQ(error, "Не удалось создать папку «/sys/k2-export/2016-06-23 14.05.09.PC1»: " + why + ".");
}

// A disk that fills up in the middle of an export (the file size limit cuts
// a method file short, also for root): a half set would be imported as a
// whole one by the next station, so every folder and file the export wrote
// is taken back and the box says so; what was there before stays.
TEST_F(ExportTest, AnExportCutShortTakesBackWhatItWroteAndOnlyThat)
{
    // After the method of two stages, one too long for the disk.
    const int64_t longer = AddMethod(M(), {.Name = "Длинный", .pos = 2});
    // Twelve stages make this method's file longer than the 2048-byte limit below, while the
    // two-stage method's file fits.
    for (int pos = 1; pos <= 12; ++pos)
        AddStage(M(), {.method = longer, .pos = pos});
    AddLink(M(), {.model = model, .method = longer, .used = 1});
    // The ticked model links both methods, so one file is written before the write that gets cut
    // short.
    const TExchangeList models{{"A/B: 1", 1, QString::number(model)}};
    const QString cut = Folder() + "/A B  1/Длинный.ini";
    const struct {
        const char *name;
        std::function<void()> before;
        QStringList after;  // the tree of the export root
    } rows[] = {
        {"a new set folder", [] {}, {}},
        {"a set folder that held a file", [&] {
             QDir().mkpath(Folder());
             QFile f(Folder() + "/keep.txt");
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         },
         {"2016-06-23 14.05.09.PC1/", "2016-06-23 14.05.09.PC1/keep.txt"}},
    };
    // Saves the current file size limit so it can be restored after each row and at the end.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the test
    // process.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        QDir(set.path()).removeRecursively();
        QDir().mkpath(set.path());
        r.before();
        // Only the soft limit is lowered. The hard limit stays, so setrlimit can raise it back
        // afterwards.
        rlimit small = saved;
        small.rlim_cur = 2048;  // the short method's file fits, the long one's does not
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        QString error;
        // The limit is restored right after the export, before any assertion writes output or
        // files.
        const bool exported = ExportMethods(M(), models, {}, Folder(), &error);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_FALSE(exported);
        EXPECT_TRUE(error.startsWith("Не удалось записать файл «" + cut + "»: ")) << error.toStdString();
        EXPECT_TRUE(error.endsWith("\nЗаписанное этим экспортом удалено.")) << error.toStdString();
        // A set folder the export created is removed entirely. A set folder that already held
        // keep.txt stays, with only that file left.
        EXPECT_EQ(Tree(set.path()), r.after);
    }
    std::signal(SIGXFSZ, previous);
}

// What an export takes back is what it made: a folder that holds something
// else stays, and is named.
TEST(ExchangeFolders, TakeBackRemovesOnlyWhatTheExportMade)
{
    QTemporaryDir root;
    const QString a = root.path() + "/a", b = a + "/b";
    ASSERT_TRUE(QDir().mkpath(b));
    for (const QString &f : {b + "/x.ini", a + "/other.txt"}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The trail lists the folders the export made and the files it wrote. gone.ini does not exist,
    // so a missing file must not stop the take-back.
    const TExportTrail trail{{a, b}, {b + "/x.ini", a + "/gone.ini"}};
    // b holds only a file from the trail, so it is emptied and removed. a still holds other.txt,
    // so it stays and is the one path returned.
    EXPECT_EQ(TakeBack(trail), QStringList{a});
    EXPECT_EQ(Tree(root.path()), QStringList({"a/", "a/other.txt"}));
}

// Reasons the file system gives that a test cannot make happen: in Russian,
// naming the folder where that helps; an unknown one by its number.
TEST(ExchangeFolders, ReasonsInTheOperatorsWords)
{
    // Once the path is removed, the reason must contain no Latin letters; that is, it must be
    // worded entirely in Russian.
    const QRegularExpression latin("[A-Za-z]");
    const QString where = "/media/usb/Export";
    struct Row {
        int err;
        const char *says;
    } rows[] = {{EROFS, "только для чтения"}, {ENOSPC, "нет места"}, {EDQUOT, "квота"}, {EIO, "носитель"},
                {ENAMETOOLONG, "длинное имя"}};
    for (const Row &r : rows) {
        const QString text = FileSystemReason(r.err, where + "/2016-06-23 14.05.09.PC1");
        EXPECT_TRUE(text.contains(QString::fromUtf8(r.says))) << r.err << " " << text.toStdString();
        EXPECT_FALSE(QString(text).remove(where).contains(latin)) << text.toStdString();
    }
    // For a read-only disk, the reason names the parent folder of the given path in guillemets.
    EXPECT_TRUE(FileSystemReason(EROFS, where + "/x").contains("«" + where + "»"));
    // An errno without a Russian text is reported by its number.
    EXPECT_TRUE(FileSystemReason(4242, where).contains("4242"));
}
