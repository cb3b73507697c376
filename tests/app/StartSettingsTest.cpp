/*
 * Tests for the start-up settings pass over the config file, where one call reads every known key
 * into the program's globals and then writes back only the [Timers] section. Each test writes the
 * file's bytes with the fixture's helpers, runs the pass once or twice, and checks both the
 * globals and the file left on disk. The result's Saved, Notes and Unreadable fields tell whether
 * the write-back happened and what the operator is shown. ResetProgramSettings before each table
 * row puts the globals back to their defaults, so one row's values cannot leak into the next.
 */
#include "AppFixture.h"

#include "platform/Codepage.h"
#include "platform/Ini.h"

#include <QFileInfo>

namespace {

// The same words as the system-configuration timer key the program writes, but with a single "о"
// where kFirstStart has "оо", so the reader does not take it as that key.
const QString kSingleO = QStringLiteral("максимальное время ожидания ответа на запрос системных конфигурационных данных");

// The exact file a start with no config file leaves: eleven timer keys in this order, all at their
// defaults.
const char kFirstStart[] =
    "[Timers]\n"
    "максимальное время ожидания ответа данных=1000\n"
    "максимальное время ожидания ответа на запрос дополнительных данных=1000\n"
    "максимальное время ожидания ответа на запрос системных конфигурациоонных данных=1000\n"
    "максимальное время ожидания ответа на запрос пользовательских конфигурациоонных данных=1000\n"
    "максимальное время ожидания ответа на запрос данных о версии=1000\n"
    "максимальное время ожидания ответа на процедуру загрузки метода=1000\n"
    "максимальное время ожидания ответа на процедуру загрузки этапа=1000\n"
    "максимальное время ожидания ответа на запрос информации=1000\n"
    "максимальное время ожидания ответа=1000\n"
    "минимальное время, через которое можно послать данные=0\n"
    "время переходных процессов=500";

class StartSettingsTest : public AppFixture {
protected:
    // The config file's path inside the fixture's own folder, so each test starts from its own
    // files.
    QString Config() const { return PathOf(kConfigFileName); }
    // One program start: read, then write back.
    TStartSettings Run() { return TStartSettings::ReadAndWriteBack(Config()); }
    // Trimmed, so comparisons do not depend on a trailing newline; kFirstStart has none.
    QString Text() const { return QString::fromUtf8(ReadBytes(Config())).trimmed(); }
};

TEST_F(StartSettingsTest, FirstStartWritesExactlyTheTimersSection)
{
    const TStartSettings s = Run();
    EXPECT_TRUE(s.Saved);
    EXPECT_TRUE(s.Notes.isEmpty());
    EXPECT_EQ(Text(), QString::fromUtf8(kFirstStart));
    // A second start finds its own file and leaves it as it was.
    Run();
    EXPECT_EQ(Text(), QString::fromUtf8(kFirstStart));
}

TEST_F(StartSettingsTest, ReadsEveryKeyAndWritesBackOnlyTheTimers)
{
    // A comment line and sections around [Timers], which the write-back must leave byte for byte
    // as they were.
    WriteBytes(Config(),
               "; station 3\n"
               "[Common]\nModules count=4\n\n"
               "[Update]\nMethods=2024-03-05 10:20:30\n\n"
               "[Timers]\nмаксимальное время ожидания ответа данных=2500\nвремя переходных процессов=0\n\n"
               "[Folders]\nImportFolder=/srv/import\nErrorFolder=Ошибки\n");
    const TStartSettings s = Run();
    EXPECT_TRUE(s.Saved);
    EXPECT_EQ(TimeoutData.load(), 2500);
    EXPECT_EQ(TransientTime.load(), 0);
    // Absent from the file, so it keeps its built-in 1000.
    EXPECT_EQ(TimeoutExtraData.load(), 1000);
    EXPECT_EQ(MethodsUpdateTime, QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30)));
    EXPECT_EQ(ImportFolder, QStringLiteral("/srv/import"));
    // An absent key reads as an empty string and is not written back.
    EXPECT_EQ(ExportFolder, QString());
    EXPECT_EQ(ErrorFolder, QStringLiteral("Ошибки"));
    EXPECT_EQ(ReportExeFile, QStringLiteral("Rapportix.exe"));

    const IniFile ini(Config());
    // The two timer keys in the file plus the nine the write-back adds make eleven.
    EXPECT_EQ(ini.ReadSection(QStringLiteral("Timers")).size(), 11);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Timers"), QStringLiteral("максимальное время ожидания ответа данных"), 0), 2500);
    // Absent keys stay absent; the rest of the file is as the operator left it.
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("Folders"), QStringLiteral("ExportFolder")));
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("Folders"), QStringLiteral("ReportExeFile")));
    const QString text = Text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("; station 3\n[Common]\nModules count=4\n\n[Update]\nMethods=2024-03-05 10:20:30\n")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("[Folders]\nImportFolder=/srv/import\nErrorFolder=Ошибки")));
}

TEST_F(StartSettingsTest, SingleLetterKeyIsNotRecognisedAndTheRealKeyIsWrittenBesideIt)
{
    WriteBytes(Config(), (QStringLiteral("[Timers]\n") + kSingleO + QStringLiteral("=7\n")).toUtf8());
    Run();
    // The value 7 under the unrecognised key is not taken; the default stays.
    EXPECT_EQ(TimeoutSysConfig.load(), 1000);
    const QStringList keys = IniFile(Config()).ReadSection(QStringLiteral("Timers"));
    // Eleven recognised keys plus the unrecognised one; the unrecognised key stays first, and the
    // three written keys "data", "extra data" and "system configuration" follow it, so the last of
    // them lands at index 3.
    ASSERT_EQ(keys.size(), 12);
    EXPECT_EQ(keys[0], kSingleO);  // kept where it was
    EXPECT_EQ(keys[3], QString::fromUtf8(kKeyTimeoutSysConfig));
    EXPECT_EQ(IniFile(Config()).ReadInteger(QStringLiteral("Timers"), kSingleO, 0), 7);
}

// A value counts only if it is a whole, non-negative number that fits an int, with blanks around
// it allowed; anything else keeps 1000 and adds a note.
TEST_F(StartSettingsTest, TimerValuesThatAreNoWaitKeepTheDefault)
{
    const struct {
        const char *name;
        const char *value;
        int expected;  // TimeoutData afterwards
        bool noted;
    } rows[] = {
        {"number", "1500", 1500, false},
        {"blanks around", "  250 ", 250, false},
        {"zero", "0", 0, false},
        {"negative", "-5", 1000, true},
        {"empty", "", 1000, true},
        {"letters", "abc", 1000, true},
        {"fraction", "12.5", 1000, true},
        {"beyond int", "99999999999", 1000, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ResetProgramSettings();
        WriteBytes(Config(), QByteArray("[Timers]\n") + kKeyTimeoutData + "=" + row.value + "\n");
        const TStartSettings s = Run();
        EXPECT_EQ(TimeoutData.load(), row.expected);
        EXPECT_EQ(!s.Notes.isEmpty(), row.noted);
        // What is in force is what the file holds afterwards.
        EXPECT_EQ(IniFile(Config()).ReadInteger(QStringLiteral("Timers"), QString::fromUtf8(kKeyTimeoutData), -1),
                  row.expected);
    }
}

// Each row still ends with all eleven timer keys written, and whatever the broken file held stays
// in it.
TEST_F(StartSettingsTest, BrokenFilesGiveDefaultsAndKeepWhatTheyHold)
{
    const struct {
        const char *name;
        QByteArray bytes;
        QString importFolder;  // expected
        QString keptLine;      // still in the file afterwards
    } rows[] = {
        {"empty", QByteArray(), QString(), QString()},
        {"half written", QByteArray("[Folders]\nImportFolder=/data/in\n[Tim"), QStringLiteral("/data/in"),
         QStringLiteral("[Tim")},
        {"cp1251", ToCp1251(QStringLiteral("[Folders]\nImportFolder=Импорт\n")), QStringLiteral("Импорт"),
         QStringLiteral("ImportFolder=Импорт")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ResetProgramSettings();
        WriteBytes(Config(), row.bytes);
        const TStartSettings s = Run();
        EXPECT_TRUE(s.Saved);
        EXPECT_EQ(ImportFolder, row.importFolder);
        EXPECT_EQ(TimeoutData.load(), 1000);
        const QString text = Text();
        EXPECT_TRUE(text.contains(row.keptLine)) << text.toStdString();
        EXPECT_EQ(IniFile(Config()).ReadSection(QStringLiteral("Timers")).size(), 11);
    }
}

TEST_F(StartSettingsTest, FileThatCannotBeReadIsLeftAlone)
{
    // A folder in the file's place cannot be read as a file, even by root.
    ASSERT_TRUE(QDir().mkpath(Config()));
    const TStartSettings s = Run();
    EXPECT_FALSE(s.Saved);
    EXPECT_FALSE(s.Notes.isEmpty());
    // The operator is told which file and why.
    EXPECT_TRUE(s.Unreadable.contains(Config()) && s.Unreadable.contains(QStringLiteral("это папка, а не файл")))
        << s.Unreadable.toStdString();
    // The folder is left where it was.
    EXPECT_TRUE(QFileInfo(Config()).isDir());
    EXPECT_EQ(TimeoutData.load(), 1000);
}

// Binary bytes are no settings: read as text, the program would run on
// defaults and append them to the bytes at its end.
TEST_F(StartSettingsTest, BinaryJunkIsRefusedAndLeftAlone)
{
    // Non-text bytes ahead of text that looks partly like a section and a key.
    const QByteArray junk("\x01\x02\xff\xfe[Folders\n=\n\n");
    WriteBytes(Config(), junk);
    const TStartSettings s = Run();
    EXPECT_FALSE(s.Saved);
    EXPECT_TRUE(s.Unreadable.contains(Config()) &&
                s.Unreadable.contains(QStringLiteral("файл не текстовый (двоичные данные)")))
        << s.Unreadable.toStdString();
    // Refused whole: not a byte is added.
    EXPECT_EQ(ReadBytes(Config()), junk);
}

// A settings file just under the size a load takes and without [Timers]:
// the start-up's write-back of the timers would take it past, and every
// start after would refuse it and run on the built-in settings. The save is
// refused with its reason in the text log, and the file stays for the next
// start to read.
TEST_F(StartSettingsTest, AWriteBackThatWouldPassWhatALoadTakesLeavesTheFileForTheNextStart)
{
    QByteArray config = "[Common]\nModules count=4\n[Folders]\nExportFolder=/srv/export\n[Notes]\nline=";
    // Padding brings the file to 200 bytes under kMaxIniFileBytes, and the newline to 199 under;
    // the eleven Cyrillic timer lines added by the write-back are longer than that.
    config += QByteArray(kMaxIniFileBytes - config.size() - 200, 'x');
    config += '\n';
    WriteBytes(Config(), config);
    QStringList logged;
    // Catches the lines the ini layer would put in the text log.
    SetIniNoteSink([&logged](const QString &line) { logged << line; });
    const TStartSettings first = Run();
    EXPECT_FALSE(first.Saved);
    EXPECT_TRUE(first.Unreadable.isEmpty());
    EXPECT_EQ(ReadBytes(Config()), config);
    ASSERT_EQ(logged.size(), 1);
    // The note names the file and the size limit.
    EXPECT_TRUE(logged[0].contains(Config()) && logged[0].contains(QStringLiteral("больше 1 МБ")))
        << logged[0].toStdString();

    ResetProgramSettings();
    const TStartSettings next = Run();
    EXPECT_TRUE(next.Unreadable.isEmpty()) << next.Unreadable.toStdString();
    EXPECT_EQ(ExportFolder, QStringLiteral("/srv/export"));
    // The second start finds the same file, and its write-back is refused again, but no second
    // line is logged.
    EXPECT_EQ(logged.size(), 1) << "said once";
    // The sink captures a local list, so it is removed before that list goes out of scope.
    SetIniNoteSink(nullptr);
}

TEST(Version, FourNumbersAndTheCaption)
{
    const struct {
        const char *in;
        const char *out;
    } rows[] = {
        {"2.0.0", "2.0.0.0"}, {"1.2.3.4", "1.2.3.4"}, {"7", "7.0.0.0"},  {"65535.0.0.1", "65535.0.0.1"},
        {"65536.0", ""},      {"1.2.3.4.5", ""},      {"1.x", ""},       {"", ""},
        {"-1.0", ""},
    };
    for (const auto &row : rows)
        EXPECT_EQ(TVersion::Format(QString::fromLatin1(row.in)), QString::fromLatin1(row.out)) << row.in;
    // The name, " , ver. " with its space before the comma, then the version; an empty version
    // leaves the bare name.
    EXPECT_EQ(WithVersion(QStringLiteral("Kestrano"), QStringLiteral("2.0.0.0")), QStringLiteral("Kestrano , ver. 2.0.0.0"));
    EXPECT_EQ(WithVersion(QStringLiteral("Kestrano"), QString()), QStringLiteral("Kestrano"));
    EXPECT_FALSE(TVersion::OfProgram().Text.isEmpty());
}

}  // namespace
