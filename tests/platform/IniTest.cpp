#include "platform/Ini.h"

#include "platform/ErrnoText.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <limits>
#include <random>
#include <functional>
#include <iostream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class IniTest : public ::testing::Test {
protected:
    QString PathOf(const char *name) const { return dir_.path() + QLatin1Char('/') + QString::fromUtf8(name); }

    QString Write(const char *name, const QByteArray &bytes) const
    {
        const QString p = PathOf(name);
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return p;
    }

    static QByteArray Read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir_;
};

const QByteArray kConfig =
    "; station settings\n"
    "[Timers]\n"
    "максимальное время ожидания ответа данных=1500\n"
    "\n"
    "# a hand-written note\n"
    "[UserConf 1]\n"
    "  K1Ic = 0.5  \n"
    "this line is not a key\n"
    "BIc=-12\n"
    "\n"
    "[Common]\n"
    "Modules count=4\n";

TEST_F(IniTest, UntouchedFileSavesByteForByte)
{
    const QString p = Write("config.ini", kConfig);
    IniFile ini(p);
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(Read(p), kConfig);
}

TEST_F(IniTest, LookupIgnoresCaseAndBlanksAroundNamesAndValues)
{
    IniFile ini(Write("config.ini", kConfig));
    struct Row {
        const char *section, *key, *expected;
    } rows[] = {
        {"TIMERS", "МАКСИМАЛЬНОЕ ВРЕМЯ ОЖИДАНИЯ ОТВЕТА ДАННЫХ", "1500"},
        {"userconf 1", "k1ic", "0.5"},
        {"UserConf 1", "BIc", "-12"},
        {"common", "MODULES COUNT", "4"},
        {"UserConf 1", "this line is not a key", "absent"},
        {"UserConf", "K1Ic", "absent"},
        {"UserConf 1 ", " K1Ic", "0.5"},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(ini.ReadString(QString::fromUtf8(r.section), QString::fromUtf8(r.key), QStringLiteral("absent")),
                  QString::fromUtf8(r.expected))
            << r.section << " / " << r.key;
    }
    EXPECT_DOUBLE_EQ(ini.ReadFloat("userconf 1", "K1IC", 9), 0.5);
    EXPECT_EQ(ini.ReadSection("UserConf 1"), (QStringList{"K1Ic", "BIc"}));
    EXPECT_EQ(ini.ReadSectionValues("userconf 1"), (QStringList{"K1Ic=0.5", "BIc=-12"}));
    EXPECT_TRUE(ini.SectionExists("COMMON"));
    EXPECT_FALSE(ini.SectionExists("Update"));
    EXPECT_TRUE(ini.ValueExists("Common", "modules count"));
    EXPECT_FALSE(ini.ValueExists("Common", "SearchHost"));
}

TEST_F(IniTest, WritesKeepLayoutAndAppendToTheirSection)
{
    const QString p = Write("config.ini", kConfig);
    ASSERT_TRUE(IniFile::Modify(p, [](IniFile &ini) {
        ini.WriteInteger("timers", "Максимальное время ожидания ответа данных", 2000);  // existing, other case
        ini.WriteInteger("Timers", "время переходных процессов", 500);                  // new key
        ini.WriteFloat("UserConf 1", "K1U", 0.1);                                        // new key after the last key
        ini.WriteString("NetServer", "Port", "5001");                                     // new section
    }));
    EXPECT_EQ(Read(p),
              "; station settings\n"
              "[Timers]\n"
              "максимальное время ожидания ответа данных=2000\n"
              "время переходных процессов=500\n"
              "\n"
              "# a hand-written note\n"
              "[UserConf 1]\n"
              "  K1Ic = 0.5  \n"
              "this line is not a key\n"
              "BIc=-12\n"
              "K1U=0.1\n"
              "\n"
              "[Common]\n"
              "Modules count=4\n"
              "\n"
              "[NetServer]\n"
              "Port=5001\n");
}

TEST_F(IniTest, EraseDeleteAndNewFile)
{
    const QString p = Write("config.ini", kConfig);
    IniFile ini(p);
    ini.EraseSection("USERCONF 1");
    ini.DeleteKey("Common", "modules COUNT");
    EXPECT_FALSE(ini.SectionExists("UserConf 1"));
    EXPECT_TRUE(ini.SectionExists("Common"));
    EXPECT_EQ(ini.ReadSection("Common"), QStringList());

    // A first start: no file, the [Timers] section alone is written.
    const QString fresh = PathOf("fresh.ini");
    ASSERT_TRUE(IniFile::Modify(fresh, [](IniFile &f) {
        f.WriteInteger("Timers", "a", 1000);
        f.WriteInteger("Timers", "b", 0);
    }));
    EXPECT_EQ(Read(fresh), "[Timers]\na=1000\nb=0\n");
}

TEST_F(IniTest, KeepsWindowsLineEndsAndDropsByteOrderMark)
{
    const QString p = Write("win.ini", "\xEF\xBB\xBF[Common]\r\nRemoveTaskBar=1\r\n");
    IniFile ini(p);
    EXPECT_EQ(ini.ReadInteger("Common", "RemoveTaskBar", 0), 1);
    ini.WriteInteger("Common", "StretchOnAllScreens", 0);
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(Read(p), "[Common]\r\nRemoveTaskBar=1\r\nStretchOnAllScreens=0\r\n");
}

TEST_F(IniTest, ReadsCp1251AndWritesUtf8)
{
    // "[Errors]\n1=Перегрев\n" in cp1251.
    const QString p = Write("text.ini", "[Errors]\n1=\xCF\xE5\xF0\xE5\xE3\xF0\xE5\xE2\n");
    IniFile ini(p);
    EXPECT_EQ(ini.ReadString("Errors", "1", ""), QStringLiteral("Перегрев"));
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(QString::fromUtf8(Read(p)), QStringLiteral("[Errors]\n1=Перегрев\n"));
}

// Files that read wrongly lose data for good at the next save: each must
// read as written, and a save and reload keep the value.
TEST_F(IniTest, EdgeFilesReadAsWrittenAndSurviveASave)
{
    struct Row {
        const char *name;
        QByteArray bytes;
        const char *section, *key;
        QString expected;
    } rows[] = {
        // "Й" in cp1251 (0xC9) as the very last byte looks like the start of
        // a cut-off UTF-8 sequence.
        {"cp1251 letter as the last byte", "[Errors]\n12=Obry\xC9", "Errors", "12", QStringLiteral("ObryЙ")},
        {"cp1251 last byte after a line break", "[Errors]\n1=a\n2=\xE9", "Errors", "2", QStringLiteral("й")},
        {"cut-off UTF-8 at the end is cp1251", "[Errors]\n1=\xD0", "Errors", "1", QStringLiteral("Р")},
        {"overlong UTF-8 is cp1251", "[Errors]\n1=\xC0\xAF", "Errors", "1", QStringLiteral("АЇ")},
        {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF[Timers]\nA=5\n", "Timers", "A", "5"},
        {"byte-order mark and cp1251", "\xEF\xBB\xBF[Errors]\n1=\xCF\xE5\n", "Errors", "1", QStringLiteral("Пе")},
        {"largest double cut to 15 digits", "[G]\nv=1.79769313486232E308\n", "G", "v", "1.79769313486232E308"},
        {"lowest double cut to 15 digits", "[G]\nv=-1.79769313486232E308\n", "G", "v", "-1.79769313486232E308"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const QString p = Write("edge.ini", r.bytes);
        EXPECT_EQ(IniFile(p).ReadString(r.section, r.key, "absent"), r.expected);
        IniFile ini(p);
        ini.WriteInteger("Added", "x", 1);
        ASSERT_TRUE(ini.UpdateFile());
        EXPECT_EQ(IniFile(p).ReadString(r.section, r.key, "absent"), r.expected);
    }

    // Values near the largest double read back as the nearest finite value.
    const QString p = Write("big.ini", "[G]\nmax=1.79769313486232E308\nmin=-1.8E308\nhuge=1E309\n");
    IniFile big(p);
    EXPECT_EQ(big.ReadFloat("G", "max", 0), std::numeric_limits<double>::max());
    EXPECT_EQ(big.ReadFloat("G", "min", 0), -std::numeric_limits<double>::max());
    EXPECT_EQ(big.ReadFloat("G", "huge", 7), 7);  // no double rounds to this
    for (double v : {std::numeric_limits<double>::max(), std::nextafter(std::numeric_limits<double>::max(), 0.0),
                     -std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min()}) {
        big.WriteFloat("G", "v", v);
        EXPECT_EQ(big.ReadFloat("G", "v", 0), v);
    }
}

// Names the file format cannot carry are refused, so a save never turns a
// key into a comment, a header or another key.
TEST_F(IniTest, NamesThatCannotSurviveASaveAreRefused)
{
    struct Row {
        const char *name, *section, *key;
        bool accepted;
    } rows[] = {
        {"plain", "Connection 1", "Address", true},
        {"Cyrillic with blanks", "Таймеры", "время переходных процессов", true},
        {"section with ]", "a]b", "k", false},
        {"section ending in ]", "ab]", "k", false},
        {"key with =", "S", "a=b", false},
        {"key starting with ;", "S", ";k", false},
        {"key starting with [", "S", "[k]", false},
        {"key starting with blanks and ;", "S", "  ;k", false},
        {"empty key", "S", "", false},
        {"blank key", "S", "   ", false},
        {"; inside a key", "S", "a;b", true},
        {"[ inside a key", "S", "a[1]", true},
        {"[ inside a section", "S[1", "k", true},
        // A line break would split the name over two lines: the section read
        // back is another one, and each write adds it again.
        {"section with a line break", "a\nb", "k", false},
        {"section with a carriage return", "a\rb", "k", false},
        {"known section with a line break after it", "S\r\n", "k", false},
        {"key with a line break", "S", "a\nb", false},
        {"key with a carriage return", "S", "a\rb", false},
        {"key ending in a line break", "S", "k\n", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const QString p = Write("names.ini", "[S]\nkeep=1\n");
        IniFile ini(p);
        EXPECT_EQ(ini.WriteString(QString::fromUtf8(r.section), QString::fromUtf8(r.key), "v"), r.accepted);
        EXPECT_EQ(ini.WriteInteger(QString::fromUtf8(r.section), QString::fromUtf8(r.key), 2), r.accepted);
        // A refused write holds the save: the file stays as it was.
        EXPECT_EQ(ini.UpdateFile(), r.accepted);
        const IniFile back(p);
        EXPECT_EQ(back.ReadInteger("S", "keep", 0), 1);
        if (r.accepted) {
            EXPECT_EQ(back.ReadInteger(QString::fromUtf8(r.section), QString::fromUtf8(r.key), 0), 2);
        } else {
            EXPECT_EQ(Read(p), "[S]\nkeep=1\n");
        }
    }
}

TEST_F(IniTest, TypedReadsFallBackToTheDefault)
{
    IniFile ini(Write("t.ini",
                      "[T]\n"
                      "ok=42\nneg= -7 \nplus=+5\nfloat=1.5\ntext=abc\nempty=\nbig=2147483648\nhalf=12abc\n"
                      "comma=1,5\nexp=1e3\ninf=inf\n"
                      "iso=2016-06-23 14:05:09\nru=23.06.2016 9:05:09\nday=2016-06-23\nbaddate=2016-13-01\n"));
    struct IntRow {
        const char *key;
        int expected;
    } ints[] = {{"ok", 42},   {"neg", -7},     {"plus", 5},    {"float", -1}, {"text", -1},
                {"empty", -1}, {"big", -1},    {"half", -1},   {"missing", -1}};
    for (const IntRow &r : ints)
        EXPECT_EQ(ini.ReadInteger("T", r.key, -1), r.expected) << r.key;

    struct FloatRow {
        const char *key;
        double expected;
    } floats[] = {{"float", 1.5}, {"ok", 42}, {"exp", 1000}, {"comma", -1}, {"inf", -1}, {"text", -1}};
    for (const FloatRow &r : floats)
        EXPECT_DOUBLE_EQ(ini.ReadFloat("T", r.key, -1), r.expected) << r.key;

    EXPECT_TRUE(ini.ReadBool("T", "ok", false));
    EXPECT_TRUE(ini.ReadBool("T", "text", true));
    EXPECT_FALSE(ini.ReadBool("T", "missing", false));

    const QDateTime def(QDate(2000, 1, 1), QTime(0, 0));
    const QDateTime t(QDate(2016, 6, 23), QTime(14, 5, 9));
    EXPECT_EQ(ini.ReadDateTime("T", "iso", def), t);
    EXPECT_EQ(ini.ReadDateTime("T", "ru", def), QDateTime(QDate(2016, 6, 23), QTime(9, 5, 9)));
    EXPECT_EQ(ini.ReadDateTime("T", "day", def), QDateTime(QDate(2016, 6, 23), QTime(0, 0)));
    EXPECT_EQ(ini.ReadDateTime("T", "baddate", def), def);
    EXPECT_EQ(ini.ReadDateTime("T", "missing", def), def);

    ini.WriteDateTime("Update", "Methods", t);
    EXPECT_EQ(ini.ReadString("Update", "Methods", ""), "2016-06-23 14:05:09");
    EXPECT_EQ(ini.ReadDateTime("Update", "Methods", def), t);
}

TEST_F(IniTest, FloatsRoundTripAndValuesStayOnOneLine)
{
    IniFile ini;
    for (double v : {8421504.0, 0.1, -1.0 / 3.0, 1e-7, 123456.789}) {
        ini.WriteFloat("Interface 1", "GraphColor", v);
        EXPECT_EQ(ini.ReadFloat("Interface 1", "GraphColor", 0), v);
    }
    EXPECT_EQ(ini.ReadString("Interface 1", "GraphColor", ""), "123456.789");
    ini.WriteFloat("Interface 1", "GraphColor", 8421504);
    EXPECT_EQ(ini.ReadString("Interface 1", "GraphColor", ""), "8421504");

    ini.WriteString("method", "Name", "two\nlines\r");
    ini.WriteString("method", "Next", "x");
    EXPECT_EQ(ini.ToText(), "[Interface 1]\nGraphColor=8421504\n\n[method]\nName=two lines \nNext=x\n");
}

TEST_F(IniTest, BrokenFilesGiveDefaultsWithoutLosingWhatIsReadable)
{
    struct Row {
        const char *name;
        QByteArray bytes;
    } rows[] = {
        {"cut in a header", "[Timers]\nA=5\n[Comm"},
        {"cut in a key", "[Timers]\nA=5\nB"},
        // A power loss can leave zeros where the end of the file was.
        {"zero-filled tail", QByteArray("[Timers]\nA=5\n") + QByteArray(4096, '\0')},
        {"zero-filled tail after a cut line", QByteArray("[Timers]\nA=5\nB") + QByteArray(64, '\0')},
    };
    for (const Row &r : rows) {
        const QString p = Write("broken.ini", r.bytes);
        IniFile ini(p);
        EXPECT_EQ(ini.ReadInteger("Timers", "A", 0), 5) << r.name;
        EXPECT_EQ(ini.ReadInteger("Timers", "B", 77), 77) << r.name;
        EXPECT_EQ(ini.ReadInteger("Common", "C", 9), 9) << r.name;
        ini.WriteInteger("Timers", "B", 1);
        EXPECT_TRUE(ini.UpdateFile()) << r.name;
        EXPECT_EQ(IniFile(p).ReadInteger("Timers", "B", 0), 1) << r.name;
        EXPECT_FALSE(Read(p).contains('\0')) << r.name;
    }
}

// Settings files are a few kilobytes of text. One past 1 MB, or one that is
// no text (binary data, text in UTF-16), is refused with its reason, read as
// defaults and left byte for byte: saving the defaults after it would bury
// the station's settings. Text as stations write it, UTF-8 or cp1251, reads.
TEST_F(IniTest, ALargeOrBinaryFileIsRefusedAndLeftAsItIs)
{
    constexpr qint64 kLimit = 1024 * 1024;
    const auto padded = [](QByteArray head, qint64 size) {
        head += "[Notes]\n";
        while (head.size() < size)
            head += QByteArray(std::min<qint64>(79, size - head.size() - 1), 'x') + '\n';
        return head.left(size);
    };
    std::mt19937 random(40);
    QByteArray noise(4096, '\0');
    for (char &c : noise)
        c = static_cast<char>(random() & 0xFF);
    QByteArray utf16("\xFF\xFE");
    for (const QChar ch : QStringLiteral("[Timers]\r\nA=5\r\n"))
        utf16 += char(ch.unicode() & 0xFF), utf16 += char(ch.unicode() >> 8);
    const QByteArray station = "[Timers]\nA=5\n";
    struct Row {
        const char *name;
        QByteArray bytes;
        const char *why;  // empty: the file reads
    } rows[] = {
        {"one byte past 1 MB", padded(station, kLimit + 1), "файл больше 1 МБ"},
        {"ten megabytes", padded(station, 10 * kLimit), "файл больше 1 МБ"},
        {"random bytes", noise, "не текстовый"},
        {"random bytes after the settings", station + noise, "не текстовый"},
        {"zeros inside a value", station + "B=1" + QByteArray(8, '\0') + "\n", "не текстовый"},
        {"UTF-16 with its byte-order mark", utf16, "не текстовый"},
        {"a terminal escape", station + "B=\x1B[31m\n", "не текстовый"},
        {"a byte cp1251 has no letter for", station + "B=\x98\xCF\xE5\n", "не текстовый"},
        {"exactly 1 MB", padded(station, kLimit), ""},
        {"cp1251 with Windows line ends and tabs",
         "[Timers]\r\nA=5\r\n[Errors]\r\n1=\t\xCF\xE5\xF0\xE5\xE3\xF0\xE5\xE2\r\n", ""},
        {"UTF-8 with its byte-order mark", "\xEF\xBB\xBF[Timers]\nA=5\n[Errors]\n1=Перегрев\n", ""},
    };
    int n = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // A file refused once is never written by this process: each row its own.
        const QString p = Write(QByteArray("config" + QByteArray::number(++n) + ".ini").constData(), r.bytes);
        IniFile ini;
        const bool refused = *r.why != '\0';
        EXPECT_EQ(ini.Load(p), !refused);
        EXPECT_TRUE(ini.ReadFailure().contains(QString::fromUtf8(r.why))) << ini.ReadFailure().toStdString();
        EXPECT_EQ(ini.ReadInteger("Timers", "A", 1000), refused ? 1000 : 5);
        ini.WriteInteger("Timers", "A", 7);
        EXPECT_EQ(ini.UpdateFile(), !refused);
        if (!refused)
            continue;
        EXPECT_FALSE(IniFile::Modify(p, [](IniFile &m) { m.WriteInteger("Timers", "A", 7); }));
        EXPECT_EQ(Read(p), r.bytes);
    }
}

TEST_F(IniTest, FileThatCannotBeReadIsNeverOverwritten)
{
    // A directory in place of the file, and a file far too large to be settings.
    const QString asDir = PathOf("dir.ini");
    ASSERT_TRUE(QDir().mkpath(asDir));
    const QString huge = PathOf("huge.ini");
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Timers]\nA=5\n");
        ASSERT_TRUE(f.resize(100ll * 1024 * 1024));  // sparse
    }
    for (const QString &p : {asDir, huge}) {
        IniFile ini;
        EXPECT_FALSE(ini.Load(p)) << p.toStdString();
        EXPECT_EQ(ini.ReadInteger("Timers", "A", 1000), 1000);
        ini.WriteInteger("Timers", "A", 1);
        EXPECT_FALSE(ini.UpdateFile()) << p.toStdString();
        EXPECT_FALSE(IniFile::Modify(p, [](IniFile &) {}));
    }
    EXPECT_EQ(QFileInfo(huge).size(), 100ll * 1024 * 1024);
    EXPECT_TRUE(QFileInfo(asDir).isDir());
}

// Lines Qt's warnings carry while a test runs.
class WarningLines {
public:
    WarningLines()
    {
        lines().clear();
        previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &m) {
            if (type == QtWarningMsg)
                lines() << m;
        });
    }
    ~WarningLines() { qInstallMessageHandler(previous_); }
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }

private:
    QtMessageHandler previous_;
};

// Settings that are a link to a device or a pipe report no size and would be
// read without end, or never answer: they are refused at once, as a file
// too large is, with a line saying why, and never written over.
TEST_F(IniTest, ADeviceOrAPipeIsRefusedAtOnceWithALoggedLine)
{
    const QString zero = PathOf("zero.ini");
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(zero).constData()), 0);
    const QString pipe = PathOf("pipe.ini");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    for (const QString &p : {zero, pipe}) {
        SCOPED_TRACE(p.toStdString());
        WarningLines warnings;
        QElapsedTimer t;
        t.start();
        IniFile ini;
        EXPECT_FALSE(ini.Load(p));
        EXPECT_LT(t.elapsed(), 2000);
        EXPECT_EQ(ini.ReadInteger("Timers", "A", 1000), 1000);
        ASSERT_EQ(WarningLines::lines().size(), 1);
        EXPECT_TRUE(WarningLines::lines()[0].contains(p) &&
                    WarningLines::lines()[0].contains(QStringLiteral("не обычный файл")))
            << WarningLines::lines()[0].toStdString();
        ini.WriteInteger("Timers", "A", 1);
        EXPECT_FALSE(ini.UpdateFile());
        EXPECT_FALSE(IniFile::Modify(p, [](IniFile &) {}));
    }
    EXPECT_EQ(QFileInfo(zero).symLinkTarget(), QStringLiteral("/dev/zero"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(pipe).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The program never writes a settings file its own next load would refuse:
// a save that would pass the size limit, or that would carry a control
// character (the load takes the file for binary data), is refused with the
// reason, said once on standard error and to the text log, and the file on
// disk stays byte for byte. A save just at the limit goes through and reads.
TEST_F(IniTest, ASaveTheNextLoadWouldRefuseIsRefusedWithItsReason)
{
    // A file of `size` bytes: a [Timers] section and a note padding it out.
    const auto sized = [](qint64 size) {
        QByteArray b = "[Timers]\nA=5\n[Notes]\nline=";
        b += QByteArray(size - b.size() - 1, 'x');
        b += '\n';
        return b;
    };
    // Cyrillic in cp1251 takes a byte a letter, two once saved as UTF-8.
    QByteArray cp1251 = "[Timers]\nA=5\n[Notes]\nline=";
    cp1251 += QByteArray(700 * 1024, '\xE0');
    cp1251 += '\n';
    struct Row {
        const char *name;
        QByteArray before;
        std::function<void(IniFile &)> change;
        const char *why;  // empty: saved
    } rows[] = {
        {"a key past the limit", sized(kMaxIniFileBytes - 4), [](IniFile &i) { i.WriteInteger("Timers", "B", 1000); },
         "больше 1 МБ"},
        {"cp1251 text grown past the limit as UTF-8", cp1251, [](IniFile &i) { i.WriteInteger("Timers", "A", 6); },
         "больше 1 МБ"},
        {"a control byte in a value", sized(200),
         [](IniFile &i) { EXPECT_FALSE(i.WriteString("Connection1", "ConnectString", "LAN:10.0.0.5\x01:5001")); },
         "управляющие символы"},
        {"an escape sequence in a value", sized(200),
         [](IniFile &i) { EXPECT_FALSE(i.WriteString("Alias", "7", "\x1b[31mCharge")); }, "управляющие символы"},
        {"a NUL in a value", sized(200),
         [](IniFile &i) { EXPECT_FALSE(i.WriteString("Alias", "7", QString(QChar(0)) + "x")); },
         "управляющие символы"},
        {"DEL in a value", sized(200), [](IniFile &i) { EXPECT_FALSE(i.WriteString("Alias", "7", "a\x7f")); },
         "управляющие символы"},
        {"a control byte in a key", sized(200), [](IniFile &i) { EXPECT_FALSE(i.WriteInteger("Alias", "7\x02", 1)); },
         "не может быть записано"},
        {"the other values of the same change", sized(200),
         [](IniFile &i) {
             i.WriteInteger("Timers", "A", 6);
             i.WriteString("Alias", "7", "\x03");
             i.WriteInteger("Timers", "B", 7);
         },
         "управляющие символы"},
        {"a tab is text", sized(200), [](IniFile &i) { EXPECT_TRUE(i.WriteString("Alias", "7", "a\tb")); }, ""},
        {"just at the limit", sized(kMaxIniFileBytes - 5),
         [](IniFile &i) { i.WriteInteger("Timers", "B", 10); }, ""},  // "B=10\n" fills it to the byte
    };
    QStringList logged;
    SetIniNoteSink([&logged](const QString &line) { logged << line; });
    int n = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        WarningLines warnings;
        logged.clear();
        // A file of its own: a reason is said once for each file.
        const QString p = Write(QByteArray("config" + QByteArray::number(++n) + ".ini").constData(), r.before);
        QString why;
        const bool saved = IniFile::Modify(p, r.change, &why);
        // Tried again, as every module's save at the end does: said once.
        IniFile again(p);
        r.change(again);
        EXPECT_EQ(again.UpdateFile(), saved);
        if (QByteArray(r.why).isEmpty()) {
            EXPECT_TRUE(saved) << why.toStdString();
            EXPECT_TRUE(IniFile(p).ReadFailure().isEmpty());
            EXPECT_LE(QFileInfo(p).size(), kMaxIniFileBytes);
            EXPECT_NE(Read(p), r.before);
            EXPECT_TRUE(logged.isEmpty());
            continue;
        }
        EXPECT_FALSE(saved);
        EXPECT_TRUE(why.contains(QString::fromUtf8(r.why))) << why.toStdString();
        EXPECT_EQ(again.WriteFailure(), why);
        EXPECT_EQ(Read(p), r.before);
        EXPECT_TRUE(QDir(dir_.path()).entryList({"*.tmp"}, QDir::Files | QDir::Hidden).isEmpty());
        ASSERT_EQ(logged.size(), 1) << logged.join('\n').toStdString();
        EXPECT_TRUE(logged[0].contains(p) && logged[0].contains(why)) << logged[0].toStdString();
        EXPECT_EQ(WarningLines::lines(), logged);
        EXPECT_TRUE(IniFile(p).ReadFailure().isEmpty()) << "still read at the next start";
    }
    SetIniNoteSink(nullptr);
}

// Settings are read many times a run (each module's sections, each save):
// a file that cannot be read is logged once, again only for another reason
// or once it was read in between, and is never written again in this
// process, also once it reads: what was built meanwhile holds defaults.
TEST_F(IniTest, AFileThatCannotBeReadIsLoggedOnceAndNeverWrittenAgain)
{
    const QString p = PathOf("config.ini");
    const QByteArray name = QFile::encodeName(p);
    const QByteArray kept = "[Common]\nModules count=3\n";
    WarningLines warnings;
    const auto loadOften = [&] {
        for (int i = 0; i < 8; ++i) {
            IniFile ini(p);
            EXPECT_FALSE(ini.ReadFailure().isEmpty());
            EXPECT_EQ(ini.ReadInteger("Common", "Modules count", 10), 10);
            ini.WriteInteger("Common", "Modules count", 10);
            EXPECT_FALSE(ini.UpdateFile());
            EXPECT_FALSE(IniFile::Modify(p, [](IniFile &m) { m.WriteInteger("Timers", "A", 1); }));
        }
    };

    ASSERT_TRUE(QDir().mkdir(p));
    loadOften();
    ASSERT_EQ(WarningLines::lines().size(), 1) << WarningLines::lines().join('\n').toStdString();
    EXPECT_TRUE(WarningLines::lines()[0].contains(p) &&
                WarningLines::lines()[0].contains(QStringLiteral("это папка, а не файл")));

    // Another reason is news.
    ASSERT_TRUE(QDir().rmdir(p));
    Write("config.ini", kept);
    ASSERT_EQ(::truncate(name.constData(), 2 * 1024 * 1024), 0);  // sparse
    loadOften();
    ASSERT_EQ(WarningLines::lines().size(), 2);
    EXPECT_TRUE(WarningLines::lines()[1].contains(QStringLiteral("файл больше 1 МБ")));

    // Mended: it reads, silently, and is still not written.
    ASSERT_EQ(::truncate(name.constData(), kept.size()), 0);
    IniFile mended(p);
    EXPECT_TRUE(mended.ReadFailure().isEmpty());
    EXPECT_EQ(mended.ReadInteger("Common", "Modules count", 10), 3);
    mended.WriteInteger("Common", "Modules count", 10);
    EXPECT_FALSE(mended.UpdateFile());
    EXPECT_FALSE(IniFile::Modify(p, [](IniFile &m) { m.WriteInteger("Common", "Modules count", 10); }));
    EXPECT_EQ(Read(p), kept);
    EXPECT_EQ(WarningLines::lines().size(), 2);

    // Broken again after a good read: said again.
    ASSERT_EQ(::truncate(name.constData(), 2 * 1024 * 1024), 0);
    loadOften();
    EXPECT_EQ(WarningLines::lines().size(), 3);

    // Other files are not held by it.
    const QString other = Write("text.ini", kept);
    EXPECT_TRUE(IniFile::Modify(other, [](IniFile &m) { m.WriteInteger("Common", "Modules count", 4); }));
    EXPECT_EQ(IniFile(other).ReadInteger("Common", "Modules count", 0), 4);
}

// The bounded reader trusts no size a file reports: files of the kernel
// report none and hold more; one byte past the limit is refused.
TEST_F(IniTest, BoundedReadStopsAtTheLimitWhateverSizeTheFileReports)
{
    const QString status = QStringLiteral("/proc/self/status");
    ASSERT_EQ(QFileInfo(status).size(), 0) << "a file that reports no size";
    QString why;
    EXPECT_FALSE(ReadFileBounded(status, 64, &why).has_value());
    EXPECT_EQ(why, QStringLiteral("файл больше 64 байт"));
    const auto whole = ReadFileBounded(status, 1024 * 1024);
    ASSERT_TRUE(whole.has_value());
    EXPECT_TRUE(whole->startsWith("Name:")) << whole->left(40).toStdString();

    const QByteArray ten = "0123456789";
    const QString file = Write("ten.ini", ten);
    EXPECT_EQ(ReadFileBounded(file, 10), ten);
    EXPECT_FALSE(ReadFileBounded(file, 9, &why).has_value());
    EXPECT_EQ(why, QStringLiteral("файл больше 9 байт"));
    EXPECT_FALSE(ReadFileBounded(PathOf("missing.ini"), 10, &why).has_value());
    EXPECT_TRUE(why.startsWith(QStringLiteral("файл не открывается"))) << why.toStdString();
    EXPECT_FALSE(ReadFileBounded(dir_.path(), 10, &why).has_value());
    EXPECT_EQ(why, QStringLiteral("это папка, а не файл"));
}

// What a box says of a settings file that cannot be read is the operator's
// language: the system's reasons too, whichever the system gives.
TEST_F(IniTest, EveryReasonIsInRussian)
{
    const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    for (int err = 1; err < 134; ++err)
        EXPECT_FALSE(ErrnoText(err).contains(latin)) << err << ": " << ErrnoText(err).toStdString();
    EXPECT_EQ(ErrnoText(EACCES), QStringLiteral("нет прав доступа"));

    const QString file = Write("file", "x");
    const QString loop = PathOf("loop.ini");
    ASSERT_EQ(::symlink(QFile::encodeName(loop).constData(), QFile::encodeName(loop).constData()), 0);
    for (const QString &p : {file + QStringLiteral("/config.ini"), loop, PathOf("missing.ini"), dir_.path()}) {
        QString why;
        EXPECT_FALSE(ReadFileBounded(p, 1024, &why).has_value());
        EXPECT_FALSE(why.isEmpty() || why.contains(latin)) << why.toStdString();
    }
}

// A save that fails at any step leaves the old file whole and no temporary
// file behind.
TEST_F(IniTest, FailedSaveLeavesTheOldFileIntact)
{
    struct Case {
        const char *name;
        std::function<void()> arrange, restore;
        bool needsNonRoot;
    };
    const QString sub = PathOf("sub");
    ASSERT_TRUE(QDir().mkpath(sub));
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const Case cases[] = {
        {"read-only folder", [&] { QFile::setPermissions(sub, QFile::ReadOwner | QFile::ExeOwner); },
         [&] { QFile::setPermissions(sub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }, true},
        // The disk filling up halfway through the write: the file size limit
        // cuts the write short, also for root.
        {"write cut short",
         [&] {
             std::signal(SIGXFSZ, SIG_IGN);
             rlimit small = saved;
             small.rlim_cur = 64;
             ::setrlimit(RLIMIT_FSIZE, &small);
         },
         [&] { ::setrlimit(RLIMIT_FSIZE, &saved); }, false},
    };
    const QByteArray old = "[Timers]\nA=5\n; keep me\n";
    for (const Case &c : cases) {
        if (c.needsNonRoot && ::geteuid() == 0) {
            std::cout << "[ skipped  ] " << c.name << " (root ignores folder permissions)\n";
            continue;
        }
        const QString p = sub + QStringLiteral("/config.ini");
        QFile::remove(p);
        {
            QFile f(p);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(old);
        }
        IniFile ini(p);
        ini.WriteString("Common", "Long", QString(4096, QLatin1Char('x')));
        c.arrange();
        const bool saved_ok = ini.UpdateFile();
        c.restore();
        EXPECT_FALSE(saved_ok) << c.name;
        EXPECT_EQ(Read(p), old) << c.name;
        EXPECT_EQ(QDir(sub).entryList(QDir::Files | QDir::Hidden), QStringList{"config.ini"}) << c.name;
    }
    IniFile noFolder(PathOf("missing/config.ini"));
    noFolder.WriteInteger("A", "b", 1);
    EXPECT_FALSE(noFolder.UpdateFile());
    EXPECT_FALSE(IniFile().UpdateFile());
}

TEST_F(IniTest, SaveKeepsFilePermissions)
{
    const QString p = Write("config.ini", "[A]\nb=1\n");
    QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    ASSERT_TRUE(IniFile::Modify(p, [](IniFile &ini) { ini.WriteInteger("A", "b", 2); }));
    const auto all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup |
                     QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    EXPECT_EQ(QFile::permissions(p) & all, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
}

}  // namespace
