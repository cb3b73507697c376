// Interface settings without a screen: the style list, choosing a style and
// the palette it gives, and the autostart entry.
#include "app/AppFixture.h"
#include "app/InterfaceSettings.h"
#include "common/FakeSystemActions.h"
#include "platform/StyleManager.h"
#include "platform/SystemActions.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// StyleManager is reset both before and after each test, so styles loaded in one test never carry
// over to the next.
class InterfaceSettingsTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        StyleManager::Instance().Reset();
    }
    void TearDown() override
    {
        StyleManager::Instance().Reset();
        AppFixture::TearDown();
    }

    void WriteStyle(const QString &file, const QString &name, const QString &sheet = QStringLiteral("QWidget {}"))
    {
        // A style file is a "Name=" line followed by the style sheet, stored as UTF-8.
        WriteBytes(PathOf(file), (QStringLiteral("Name=") + name + QLatin1Char('\n') + sheet).toUtf8());
    }
    QStringList Names(const TInterfaceSettings &s) const
    {
        // Keeps the order StyleList returns, so the tests below also check the listing order.
        QStringList names;
        for (const TStyleEntry &e : s.StyleList())
            names << e.Name;
        return names;
    }
    // The program folder serves as the style folder. The fixed executable path is what the
    // autostart tests expect to be registered.
    TInterfaceSettings Settings() const { return TInterfaceSettings(Folder(), QStringLiteral("/opt/k2/Kestrano2")); }
};

}  // namespace

TEST_F(InterfaceSettingsTest, StyleListLeavesOutStyleVsfInAnyCase)
{
    // Style.vsf is excluded whatever its case, while Blue.VSF is listed, so the extension match
    // ignores case. readme.txt and the folder.vsf directory are also left out, and listed names
    // lose their extension.
    for (const char *f : {"Style.vsf", "STYLE.vsf", "style.VSF", "noxa.vsf", "Светлый.vsf", "odd name (1) & #.vsf",
                          "Blue.VSF", "readme.txt"})
        WriteStyle(QString::fromUtf8(f), QStringLiteral("x"));
    QDir(Folder()).mkdir(QStringLiteral("folder.vsf"));
    EXPECT_EQ(Names(Settings()),
              (QStringList{"Blue", "noxa", "odd name (1) & #", "Светлый"}));

    // A style folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(Names(TInterfaceSettings(PathOf("missing"), QString())).isEmpty());
}

TEST_F(InterfaceSettingsTest, ChoosingAStyleCopiesItAppliesItAndSetsThePalette)
{
    struct Row {
        const char *name;
        QByteArray content;  // of the chosen file
        const char *styleName;
        bool light;
    };
    // The palette is dark only when the name is exactly noxa, ignoring case. A name that only
    // contains the word, an empty file or a file with no Name line gives a light palette. The last
    // two also return the fallback name and leave no style active.
    const Row rows[] = {
        {"noxa", "Name=noxa\nQWidget { color: #010101; }", "noxa", false},
        {"upper case", "Name=NOXA\nQWidget { color: #020202; }", "NOXA", false},
        {"mixed case", "Name=NoXa\n", "NoXa", false},
        {"light", "Name=Светлый\nQWidget { color: #030303; }", "Светлый", true},
        {"merely contains the word", "Name=noxa dark\n", "noxa dark", true},
        {"empty file: no style", "", "без имени", true},
        {"not a style", "QWidget { color: red; }", "без имени", true},
    };
    const TInterfaceSettings s = Settings();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        StyleManager::Instance().Reset();
        // Both flags start at the opposite of the expected result, so the checks below prove that
        // ChooseStyle set them.
        LightPalette = !row.light;
        PaletteApplied = true;
        WriteBytes(PathOf("chosen.vsf"), row.content);

        EXPECT_EQ(s.ChooseStyle({QStringLiteral("chosen"), PathOf("chosen.vsf")}), QString::fromUtf8(row.styleName));
        // The chosen file is copied byte for byte even when it is not a valid style.
        EXPECT_EQ(ReadBytes(s.StyleFilePath()), row.content) << "copied to Style.vsf";
        EXPECT_EQ(LightPalette, row.light);
        EXPECT_FALSE(PaletteApplied);
        const bool valid = QString::fromUtf8(row.styleName) != QStringLiteral("без имени");
        EXPECT_EQ(StyleManager::Instance().Active(), valid ? QString::fromUtf8(row.styleName) : QString());
    }
}

TEST_F(InterfaceSettingsTest, ChoosingTheSameStyleTwiceChangesNothingMore)
{
    WriteStyle(QStringLiteral("noxa.vsf"), QStringLiteral("noxa"), QStringLiteral("QWidget { color: #abcdef; }"));
    const TInterfaceSettings s = Settings();
    const TStyleEntry noxa = s.StyleList().at(0);
    s.ChooseStyle(noxa);
    const QByteArray first = ReadBytes(s.StyleFilePath());
    const QString sheet = qApp->styleSheet();
    // Choosing the same style a second time must not rewrite the file, must not change the
    // application style sheet, and must not load the style again.
    s.ChooseStyle(noxa);
    EXPECT_EQ(ReadBytes(s.StyleFilePath()), first);
    EXPECT_EQ(qApp->styleSheet(), sheet);
    EXPECT_EQ(StyleManager::Instance().Loaded(), QStringList{"noxa"}) << "loaded once";
    EXPECT_FALSE(LightPalette);
}

// A chosen file that is gone, a link to a device or a pipe (listed like any
// "*.vsf" entry) is not copied, at once: the device is never read to its end
// nor the pipe waited on.
TEST_F(InterfaceSettingsTest, AFailedCopyLeavesStyleVsfAndRunsOnIt)
{
    // Style.vsf is written as noxa. It is excluded from the list, so only the link and the pipe
    // are listed. Every failed choice then falls back to noxa.
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(PathOf("zero.vsf")).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(PathOf("pipe.vsf")).constData(), 0600), 0);
    WriteStyle(QStringLiteral("Style.vsf"), QStringLiteral("noxa"));
    const QByteArray before = ReadBytes(PathOf("Style.vsf"));
    const TInterfaceSettings s = Settings();
    EXPECT_EQ(Names(s), (QStringList{"pipe", "zero"}));
    for (const char *name : {"gone", "zero", "pipe"}) {
        SCOPED_TRACE(name);
        LightPalette = true;
        PaletteApplied = true;
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(s.ChooseStyle({QString::fromLatin1(name), PathOf(QString::fromLatin1(name) + QStringLiteral(".vsf"))}),
                  QStringLiteral("noxa"));
        // A time limit of 2000 ms shows that the device was not read to its end and the pipe did
        // not block.
        EXPECT_LT(t.elapsed(), 2000);
        EXPECT_EQ(ReadBytes(PathOf("Style.vsf")), before);
        EXPECT_FALSE(LightPalette) << "the palette of what Style.vsf holds";
        EXPECT_FALSE(PaletteApplied);
    }
}

TEST_F(InterfaceSettingsTest, AutostartOnAndOff)
{
    // The expected entry is keyed by the executable's file name and holds its full path. Turning
    // autostart off must leave the map empty.
    FakeSystemActions sys;
    const TInterfaceSettings s = Settings();
    EXPECT_FALSE(s.AutostartEnabled());
    EXPECT_TRUE(s.ApplyAutostart(true));
    EXPECT_TRUE(s.AutostartEnabled());
    EXPECT_EQ(sys.autostart.value(QStringLiteral("Kestrano2")), QStringLiteral("/opt/k2/Kestrano2"));
    EXPECT_TRUE(s.ApplyAutostart(false));
    EXPECT_FALSE(s.AutostartEnabled());
    EXPECT_TRUE(sys.autostart.isEmpty());
}

TEST_F(InterfaceSettingsTest, AutostartEntryOfAPathWithBlanksAndAFolderThatCannotBeWritten)
{
    RealSystemActions real(PathOf("config"));
    // The previous actions are saved and restored at the end. Only EXPECTs come before that, so
    // the restore is always reached.
    SystemActions *previous = SetSystemActions(&real);
    const TInterfaceSettings s(Folder(), QStringLiteral("/home/lab/My Programs/Kestrano2"));
    EXPECT_TRUE(s.ApplyAutostart(true));
    const QString entry = QString::fromUtf8(ReadBytes(real.AutostartFile(QStringLiteral("Kestrano2"))));
    // The path contains blanks, so it must appear quoted on the Exec line.
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=\"/home/lab/My Programs/Kestrano2\"\n"))) << entry.toStdString();
    EXPECT_TRUE(s.ApplyAutostart(false));
    EXPECT_FALSE(QFileInfo::exists(real.AutostartFile(QStringLiteral("Kestrano2"))));

    // "autostart" is a file, so no entry can go under it.
    WriteBytes(PathOf("blocked"), "x");
    RealSystemActions blocked(PathOf("blocked"));
    SetSystemActions(&blocked);
    EXPECT_FALSE(s.ApplyAutostart(true));
    // A failed ApplyAutostart must not leave autostart reported as on.
    EXPECT_FALSE(s.AutostartEnabled());
    SetSystemActions(previous);
}
