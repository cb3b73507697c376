/*
 * Tests shared helpers. The text helpers cover zero padding, file-name cleanup, dropping the
 * extension, time stamps and hex dumps. The system services answer from an installed
 * FakeSystemActions. The style files sit on top of the StyleManager singleton: the tests list
 * them, read their names, apply them and refuse devices and pipes. The last two tests check that
 * widget fonts and kept minimum sizes survive style changes. The StyleFiles fixture resets the
 * singleton before and after each test and writes its files into a temporary directory that
 * disappears with the fixture.
 */
#include "shell/Common.h"

#include "common/FakeSystemActions.h"
#include "platform/StyleManager.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(Common, TextHelpers)
{
    struct PadRow {
        int64_t n;
        int width;
        const char *expected;
    } pads[] = {{7, 2, "07"}, {2016, 4, "2016"}, {123, 2, "123"}, {0, 3, "000"}, {5, 0, "5"}, {59, 2, "59"}};
    // PadZero adds leading zeros up to the width and never cuts: 123 at width 2 stays "123", and 5
    // at width 0 is "5".
    for (const PadRow &r : pads)
        EXPECT_EQ(PadZero(r.n, r.width), r.expected) << r.n << "/" << r.width;

    struct Row {
        const char *in, *out;
    };
    const Row sanitized[] = {
        {"a/b:c", "a b c"},
        {R"(\/:*?"<>|)", "         "},
        {"Метод №1 (0.1C)", "Метод №1 (0.1C)"},
        {"", ""},
        {"..", ".."},  // stays as it is; the exchange code guards its own paths
    };
    for (const Row &r : sanitized)
        EXPECT_EQ(SanitizeFileName(QString::fromUtf8(r.in)), QString::fromUtf8(r.out)) << r.in;

    // Only the suffix after the last dot is removed, and only within the last path part:
    // "dir.d/file" keeps its dot because the dot is in a directory name.
    const Row stems[] = {
        {"2016-06-23 14.05.09.PC1", "2016-06-23 14.05.09"},
        {"noxa.vsf", "noxa"},
        {"Светлый.vsf", "Светлый"},
        {"a.vsf.bak", "a.vsf"},
        {"noext", "noext"},
        {"dir.d/file", "dir.d/file"},
        {"dir.d/file.ini", "dir.d/file"},
        {"", ""},
    };
    for (const Row &r : stems)
        EXPECT_EQ(NameWithoutExt(QString::fromUtf8(r.in)), QString::fromUtf8(r.out)) << r.in;

    // The milliseconds are dropped, not rounded: 07.999 seconds gives "07".
    EXPECT_EQ(DateTimeStamp(QDateTime(QDate(2016, 1, 5), QTime(9, 3, 7, 999))), "2016-01-05 09.03.07");
    EXPECT_EQ(DateTimeStamp(QDateTime(QDate(2016, 6, 23), QTime(14, 5, 9))), "2016-06-23 14.05.09");

    // Each byte becomes a space and two upper-case hex digits, so 3 bytes give 9 characters; a
    // count of zero or a null pointer gives an empty string.
    const uint8_t bytes[] = {0xA5, 0x01, 0x0F, 0x00, 0xFF};
    EXPECT_EQ(BytesToHex(bytes, 3), " A5 01 0F");
    EXPECT_EQ(BytesToHex(bytes, 5), " A5 01 0F 00 FF");
    EXPECT_EQ(BytesToHex(bytes, 0), "");
    EXPECT_EQ(BytesToHex(nullptr, 0), "");
}

TEST(Common, SystemServicesGoThroughTheInstalledActions)
{
    // While `fake` lives, ComputerName, DocumentsFolder and the autorun calls answer from it. The
    // documents folder lies under the fake's root and exists on disk.
    FakeSystemActions fake;
    fake.computerName = "PC1";
    EXPECT_EQ(ComputerName(), "PC1");
    EXPECT_EQ(DocumentsFolder(), fake.Root() + "/Documents");
    EXPECT_TRUE(QFileInfo(DocumentsFolder()).isDir());

    struct Step {
        bool enable;
        bool expected;
    } steps[] = {{true, true}, {true, true}, {false, false}, {false, false}, {true, true}};
    // Enabling twice and disabling twice: after each call IsAutorun follows that call, so a repeat
    // neither toggles nor fails.
    for (const Step &s : steps) {
        SetAutorun("Kestrano2", "/opt/k2/Kestrano2", s.enable);
        EXPECT_EQ(IsAutorun("Kestrano2"), s.expected);
    }
    EXPECT_FALSE(IsAutorun("Other"));
    // All five calls reach the fake, the repeats included, each carrying the program path.
    ASSERT_EQ(fake.autostartCalls.size(), 5u);
    EXPECT_EQ(fake.autostartCalls[0].program, "/opt/k2/Kestrano2");
}

class StyleFiles : public ::testing::Test {
protected:
    void SetUp() override { StyleManager::Instance().Reset(); }
    void TearDown() override { StyleManager::Instance().Reset(); }

    // Writes the bytes to a file of that name in the temporary directory and returns its path; an
    // open failure is reported without stopping the test.
    QString Put(const QString &name, const QByteArray &bytes) const
    {
        const QString p = dir_.path() + '/' + name;
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return p;
    }

    QTemporaryDir dir_;
};

TEST_F(StyleFiles, ListedByNameWithoutExtension)
{
    Put("noxa.vsf", "Name=noxa\n");
    Put("Светлый.vsf", "Name=Светлый\n");
    Put("STYLE.VSF", "Name=noxa\n");
    Put("x.vsf.bak", "");
    Put("readme.txt", "");
    QDir(dir_.path()).mkdir("folder.vsf");

    // The stale entry must go: the listing replaces the list and does not append to it.
    QStringList list{"stale"};
    ListStyleFiles(dir_.path(), list);
    // Names are given without their last extension and in this order. The .txt file and the folder
    // named .vsf are left out, while x.vsf.bak appears as "x.vsf".
    EXPECT_EQ(list, (QStringList{"noxa", "STYLE", "x.vsf", "Светлый"}));

    // A missing directory gives an empty list, which clears the earlier contents too.
    ListStyleFiles(dir_.path() + "/missing", list);
    EXPECT_TRUE(list.isEmpty());
}

TEST_F(StyleFiles, ApplyAndNameFollowTheFile)
{
    StyleManager &sm = StyleManager::Instance();
    // The name is found after a blank first line and with spaces around the "=".
    const QString dark = Put("dark.vsf", "\nName = noxa\nQWidget { color: #010101; }\n");
    const QString light = Put("light.vsf", "Name=Светлый\nQWidget { color: #020202; }\n");
    const QString same = Put("same.vsf", "Name=NOXA\nQWidget { color: #030303; }\n");
    const QString notStyle = Put("junk.vsf", "QWidget { color: red; }\n");
    const QString noName = Put("noname.vsf", "Name=  \nQWidget {}\n");
    const QString binary = Put("binary.vsf", QByteArray("\x00\x01TPF0\xFF", 8));

    struct Row {
        QString file, name;
    } names[] = {{dark, "noxa"},           {light, "Светлый"},       {notStyle, "без имени"},
                 {noName, "без имени"},    {binary, "без имени"},    {dir_.path() + "/missing.vsf", "без имени"}};
    for (const Row &r : names)
        EXPECT_EQ(StyleFileName(r.file), r.name) << r.file.toStdString();
    // Reading a name loads the style but does not switch to it.
    EXPECT_EQ(sm.Loaded(), (QStringList{"noxa", "Светлый"}));
    EXPECT_EQ(sm.Active(), "");

    // Applying makes the file's style active and sets the application sheet to the file's text
    // after its Name line.
    ApplyStyleFile(light);
    EXPECT_EQ(sm.Active(), "Светлый");
    EXPECT_EQ(qApp->styleSheet(), "QWidget { color: #020202; }\n");

    // Invalid or missing files change nothing.
    for (const QString &f : {notStyle, noName, binary, dir_.path() + "/missing.vsf"}) {
        ApplyStyleFile(f);
        EXPECT_EQ(sm.Active(), "Светлый");
    }

    // A style of that name is loaded already: that one is switched to.
    ApplyStyleFile(same);
    EXPECT_EQ(sm.Active(), "noxa");
    EXPECT_EQ(qApp->styleSheet(), "QWidget { color: #010101; }\n");
    // An unknown name is refused and the active style is left as it was.
    EXPECT_FALSE(sm.SetActive("nothing loaded by this name"));
    EXPECT_EQ(sm.Active(), "noxa");
}

// A style file that is a link to a device or a pipe is no style, told at
// once with a logged line: it is never read to its end nor waited on.
TEST_F(StyleFiles, ADeviceOrAPipeIsNoStyleAndIsRefusedAtOnce)
{
    StyleManager &sm = StyleManager::Instance();
    const QString light = Put("light.vsf", "Name=Светлый\nQWidget { color: #020202; }\n");
    ApplyStyleFile(light);
    const QString zero = dir_.path() + "/zero.vsf";
    // A link to /dev/zero would never reach its end if read, and opening a fifo would block
    // waiting for a writer; both must be refused before reading.
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(zero).constData()), 0);
    const QString pipe = dir_.path() + "/pipe.vsf";
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // Static so that the capture-less lambda can use it while acting as a plain function-pointer
    // message handler.
    static QStringList warnings;
    const auto previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &m) {
        if (type == QtWarningMsg)
            warnings << m;
    });
    for (const QString &f : {zero, pipe}) {
        SCOPED_TRACE(f.toStdString());
        warnings.clear();
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(ReadStyleFile(f).has_value());
        EXPECT_EQ(StyleFileName(f), "без имени");
        ApplyStyleFile(f);
        // Refused at once: all three calls together take well under two seconds.
        EXPECT_LT(t.elapsed(), 2000);
        EXPECT_EQ(sm.Active(), "Светлый");
        // One warning each from ReadStyleFile, StyleFileName and ApplyStyleFile, and each names
        // the path and the reason.
        EXPECT_EQ(warnings.size(), 3);
        for (const QString &w : warnings)
            EXPECT_TRUE(w.contains(f) && w.contains("не обычный файл")) << w.toStdString();
    }
    warnings.clear();
    EXPECT_FALSE(ReadStyleFile(dir_.path() + "/missing.vsf").has_value());
    // The previous handler is restored before the check, and the missing file added no warning.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.isEmpty()) << "a missing style is no fault";
}

// The two styles the program ships must be valid and parse as style sheets.
TEST_F(StyleFiles, ShippedStylesAreValid)
{
    const QString styles = QStringLiteral(K2_SOURCE_DIR "/styles");
    static QStringList warnings;
    warnings.clear();
    const auto previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &m) {
        // Only non-debug messages that mention parsing count, because those are Qt's complaints
        // about a style sheet it cannot parse.
        if (type != QtDebugMsg && m.contains(QLatin1String("parse"), Qt::CaseInsensitive))
            warnings << m;
    });
    struct Row {
        const char *file, *name;
    } rows[] = {{"noxa.vsf", "noxa"}, {"Светлый.vsf", "Светлый"}};
    for (const Row &r : rows) {
        const QString path = styles + '/' + QString::fromUtf8(r.file);
        ASSERT_EQ(StyleFileName(path), QString::fromUtf8(r.name)) << path.toStdString();
        ApplyStyleFile(path);
        // A sheet of more than 500 characters shows the real style was applied and not an empty
        // one.
        EXPECT_GT(qApp->styleSheet().size(), 500);
        QWidget w;
        auto *lay = new QVBoxLayout(&w);
        lay->addWidget(new QPushButton("Закрыть"));
        lay->addWidget(new QCheckBox(" Убрать панель задач"));
        lay->addWidget(new QTableWidget(3, 3));
        lay->addWidget(new QScrollBar(Qt::Vertical));
        for (QWidget *c : w.findChildren<QWidget *>())
            c->ensurePolished();  // parses the sheet for each kind of widget
        // Under both shipped styles a button is at least 44 pixels tall.
        EXPECT_GE(w.findChild<QPushButton *>()->sizeHint().height(), 44) << r.file;
    }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// Fonts given with SetWidgetFont reach headers, tab pages and widgets put into
// layouts, and survive a change of style.
TEST_F(StyleFiles, WidgetFontsSurviveStyleChanges)
{
    StyleManager &sm = StyleManager::Instance();
    sm.Load({"a", "QPushButton { border: 2px solid #454d57; }"});
    sm.Load({"b", "QPushButton { border: 2px solid #6ea6e8; }"});
    ASSERT_TRUE(sm.SetActive("a"));

    QWidget form;
    form.setStyleSheet("QLabel { color: red; }");
    // A second call replaces the font rule: the sheet holds one "font:" entry, and the form's own
    // QLabel rule is kept.
    SetWidgetFont(&form, "DejaVu Sans", 27);
    SetWidgetFont(&form, "DejaVu Sans", 22);  // replaces, does not pile up
    EXPECT_EQ(form.styleSheet().count("font:"), 1);
    EXPECT_TRUE(form.styleSheet().contains("QLabel { color: red; }"));
    // These widgets are created after the font was set, so they must pick it up from the form's
    // sheet when polished.
    auto *table = new QTableWidget(3, 3, &form);
    auto *tabs = new QTabWidget(&form);
    auto *page = new QLabel("Настройки");
    tabs->addTab(page, "Настройки");
    auto *layout = new QVBoxLayout(&form);
    auto *button = new QPushButton("Закрыть");
    layout->addWidget(button);
    layout->addWidget(table);
    layout->addWidget(tabs);
    auto *mono = new QLabel("A5 01", &form);
    // A widget given its own font keeps it, bold and 16 pixels, inside a form set to 22.
    SetWidgetFont(mono, "DejaVu Sans Mono", 16, true);
    // Polished as on show, without painting (the raster engine's worker
    // threads are invisible to the thread sanitizer).
    const auto polishAll = [&] {
        form.ensurePolished();
        for (QWidget *w : form.findChildren<QWidget *>())
            w->ensurePolished();
    };

    // Switching to the other style and back: each time the button, the table header, the tab page
    // and the tab bar keep 22 pixels, and the mono label keeps its own font.
    for (const char *style : {"a", "b", "a"}) {
        ASSERT_TRUE(sm.SetActive(style));
        QApplication::processEvents();
        polishAll();
        for (QWidget *w : std::initializer_list<QWidget *>{button, table->horizontalHeader(), page, tabs->tabBar()})
            EXPECT_EQ(w->font().pixelSize(), 22) << style << " " << w->metaObject()->className();
        EXPECT_EQ(mono->font().pixelSize(), 16);
        EXPECT_TRUE(mono->font().bold());
    }
}


// A minimum kept with KeepMinimumSize survives every style change: a sheet's
// floor for buttons replaces a widget's own minimum on each polish, and a
// layout short of room would squeeze the button down to that floor. A fixed
// size below the floor gives way to it instead of being drawn over.
TEST_F(StyleFiles, KeptMinimumsSurviveStyleChanges)
{
    StyleManager &sm = StyleManager::Instance();
    // The "floor" sheet gives buttons a 44-pixel minimum and the "plain" one gives none, so both
    // cases of the sheet's floor are covered.
    sm.Load({"floor", "QPushButton { padding: 8px 16px; min-width: 44px; min-height: 44px; }"});
    sm.Load({"plain", "QPushButton { border: 2px solid #454d57; }"});

    QWidget bar;
    auto *layout = new QHBoxLayout(&bar);
    auto *toggle = new QPushButton("по изм. напряжения");
    auto *small = new QPushButton("+");
    small->setFixedSize(40, 40);
    layout->addWidget(toggle);
    layout->addWidget(small);
    KeepMinimumSize(toggle, QSize(240, 48));
    KeepMinimumSize(small, small->size());
    bar.resize(100, 60);  // far too short: the layout gives every widget its minimum

    // The empty name stands for Reset, which leaves no style active at all.
    for (const char *style : {"floor", "plain", "floor", ""}) {
        if (*style)
            ASSERT_TRUE(sm.SetActive(style));
        else
            sm.Reset();
        QApplication::processEvents();
        for (QWidget *w : bar.findChildren<QWidget *>())
            w->ensurePolished();
        // Activating the layout now applies the sizes at once instead of waiting for a later
        // event.
        layout->activate();
        // The kept 240x48 minimum outlasts each polish, even where the sheet's floor would replace
        // the widget's minimum.
        EXPECT_GE(toggle->minimumWidth(), 240) << style;
        EXPECT_GE(toggle->width(), 240) << style;
        EXPECT_GE(toggle->height(), 48) << style;
        // The 40x40 fixed button never drops below 40. Under the 44-pixel floor its maximum must
        // grow with its minimum rather than stay below it.
        EXPECT_GE(small->width(), 40) << style;
        // Never drawn larger than the layout lets it be.
        EXPECT_GE(small->maximumWidth(), small->minimumWidth()) << style;
        EXPECT_GE(small->maximumHeight(), small->minimumHeight()) << style;
    }
}

}  // namespace
