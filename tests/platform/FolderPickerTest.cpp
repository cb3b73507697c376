// The folder picker the exchange sets are chosen with, as the program shows
// it (through the Qt prompter): Russian captions, the path typed through the
// program's keyboard, folders walked by touch, no way to make a folder, and
// finger-sized on the smallest screen under each style.
#include "common/ScreenChecks.h"
#include "platform/FolderPicker.h"
#include "platform/Prompter.h"
#include "platform/StyleManager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <deque>
#include <functional>
#include <gtest/gtest.h>

namespace {

// root/a/b, root/c, root/.hidden and a file: what a folder of sets holds.
class FolderTree {
public:
    // Makes a, a/b, c, the hidden .hidden and an empty file.txt under a temporary root that goes
    // away with the tree.
    FolderTree()
    {
        for (const char *d : {"a/b", "c", ".hidden"})
            QDir(root()).mkpath(QString::fromUtf8(d));
        QFile f(root() + "/file.txt");
        (void)f.open(QIODevice::WriteOnly);
    }
    QString root() const { return dir_.path(); }
    // Every folder under the root, to see that nothing was made.
    QStringList All() const
    {
        QStringList out;
        // walk is a std::function so the lambda can call itself.
        std::function<void(const QString &)> walk = [&](const QString &d) {
            // Hidden folders are listed too, so a folder made anywhere, even one named with a dot,
            // changes what All returns.
            for (const QString &n : QDir(d).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
                out << d + '/' + n;
                walk(d + '/' + n);
            }
        };
        walk(root());
        return out;
    }

private:
    QTemporaryDir dir_;
};

TEST(FolderChoiceTest, WalksTypesAndClimbs)
{
    FolderTree t;
    const QString r = t.root();
    struct Case {
        const char *name;
        QString preset;
        std::function<bool(FolderChoice &)> act;  // what it returns is checked too
        bool result;
        QString path, listed;
        QStringList subfolders;
    };
    // Subfolders leave out .hidden and file.txt, so the root lists only a and c. cleanPath strips
    // trailing slashes and .. from expected paths, so r/a/ matches r/a. A missing path is kept as
    // the choice while the nearest existing folder is listed: Наборы/2024 lists r, and Up from x/y
    // goes to r/x. Blank entries are refused, relative ones resolve against the listed folder, and
    // Up from / returns false.
    const Case cases[] = {
        {"preset name chosen", "a", nullptr, true, r + "/a", r + "/a", {"b"}},
        {"no preset: the start", "", nullptr, true, r, r, {"a", "c"}},
        {"missing preset lists the start", "new", nullptr, true, r + "/new", r, {"a", "c"}},
        {"tap opens a subfolder", "", [](FolderChoice &c) { c.Open("a"); return true; }, true, r + "/a/", r + "/a", {"b"}},
        {"up climbs", "a", [](FolderChoice &c) { return c.Up(); }, true, r, r, {"a", "c"}},
        {"up from a missing folder", "x/y", [](FolderChoice &c) { return c.Up(); }, true, r + "/x", r, {"a", "c"}},
        {"no higher than the root", "", [](FolderChoice &c) { c.Take("/"); return c.Up(); }, false, "/", "/", {}},
        {"blank entry changes nothing", "a", [](FolderChoice &c) { return c.Take("  "); }, false, r + "/a", r + "/a", {"b"}},
        {"relative entry inside the listed folder", "a", [](FolderChoice &c) { return c.Take("b"); }, true, r + "/a/b", r + "/a/b", {}},
        {"absolute entry cleaned", "a", [&](FolderChoice &c) { return c.Take(" " + r + "/a/../c/ "); }, true, r + "/c", r + "/c", {}},
        {"missing entry kept, nearest listed", "", [](FolderChoice &c) { return c.Take("Наборы/2024"); }, true,
         r + "/Наборы/2024", r, {"a", "c"}},
    };
    for (const Case &k : cases) {
        FolderChoice c(r, k.preset);
        const bool result = k.act ? k.act(c) : true;
        EXPECT_EQ(result, k.result) << k.name;
        EXPECT_EQ(c.Path(), QDir::cleanPath(k.path)) << k.name;
        EXPECT_EQ(c.Listed(), QDir::cleanPath(k.listed)) << k.name;
        // The machine's own root has folders of its own, so Subfolders is not compared when "/" is
        // listed and none are expected.
        if (!k.subfolders.isEmpty() || c.Listed() != "/") {
            EXPECT_EQ(c.Subfolders(), k.subfolders) << k.name;
        }
    }
    // A preset of .. resolves against the start, so r/a with .. picks r.
    EXPECT_EQ(FolderChoice(r + "/a", "..").Path(), r);
}

// A keyboard that types for the operator.
struct FakeKeyboard {
    // Each run takes the next answer: a string is typed into the field and the run reports
    // success, while nullopt is a cancelled keyboard.
    std::deque<std::optional<QString>> answers;
    // The text each run opened with, to check what the field offered the keyboard.
    QStringList presets;
    std::function<bool(QString &)> Fn()
    {
        return [this](QString &text) {
            presets << text;
            // A run with nothing queued fails the test and acts as a cancel.
            if (answers.empty()) {
                ADD_FAILURE() << "unexpected keyboard run";
                return false;
            }
            const std::optional<QString> a = answers.front();
            answers.pop_front();
            if (!a)
                return false;
            text = *a;
            return true;
        };
    }
};

// The parameter is a style file under the source tree's styles folder; an empty name runs with no
// style loaded.
class FolderPickerTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        const QString style = QString::fromUtf8(GetParam());
        if (style.isEmpty())
            return;
        const auto file = ReadStyleFile(QStringLiteral(K2_SOURCE_DIR "/styles/") + style);
        ASSERT_TRUE(file.has_value());
        StyleManager::Instance().Load(*file);
        StyleManager::Instance().SetActive(file->name);
    }
    void TearDown() override
    {
        // The keyboard hook and the active style are shared by all tests, so they are cleared
        // after each one for the next parameter.
        SetPickerKeyboard(nullptr);
        StyleManager::Instance().Reset();
    }

    // Opens the picker as the exchange form does and lets `act` work on it
    // as the operator would; it is closed afterwards whatever `act` did.
    std::optional<QString> Pick(const QString &preset, const std::function<void(QDialog &)> &act)
    {
        // PickFolder blocks in the dialog's own loop, so act is queued on a zero timer and runs
        // once that loop handles events, with the picker as the active modal widget.
        QTimer::singleShot(0, [&] {
            auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!d) {
                ADD_FAILURE() << "no picker shown";
                return;
            }
            act(*d);
            // A dialog act left open is rejected so PickFolder returns and the test goes on
            // instead of waiting.
            if (d->isVisible()) {
                ADD_FAILURE() << "the picker was left open";
                d->reject();
            }
        });
        QtPrompter qt;
        // The result is the chosen path, or nullopt when the picker is cancelled.
        return qt.PickFolder(tree.root(), preset, QStringLiteral("Выбрать"));
    }

    template <class T> static T *Named(QDialog &d, const char *name)
    {
        // A child missing by name is reported as a failure and null is returned, so callers stop
        // their checks.
        T *w = d.findChild<T *>(QString::fromLatin1(name));
        if (!w)
            ADD_FAILURE() << "no " << name;
        return w;
    }

    FolderTree tree;
    FakeKeyboard kbd;
};

TEST_P(FolderPickerTest, RussianFingerSizedAndNothingMakesAFolder)
{
    const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    // Every folder before the pick, compared after it to show the picker made none.
    const QStringList before = tree.All();
    const auto chosen = Pick("a", [&](QDialog &d) {
        EXPECT_FALSE(d.windowTitle().isEmpty());
        EXPECT_FALSE(d.windowTitle().contains(latin)) << d.windowTitle().toStdString();
        for (const QLabel *l : d.findChildren<QLabel *>()) {
            if (l->isVisible()) {
                EXPECT_FALSE(l->text().contains(latin)) << l->text().toStdString();
            }
        }
        // The command buttons are all there is to press: none makes, renames
        // or deletes a folder.
        QStringList captions;
        // Every visible button, not only the three expected, must be at least the box button size.
        for (const QAbstractButton *b : d.findChildren<QAbstractButton *>())
            if (b->isVisible()) {
                captions << b->text();
                EXPECT_GE(b->width(), kBoxButtonWidth) << b->text().toStdString();
                EXPECT_GE(b->height(), kBoxButtonHeight) << b->text().toStdString();
            }
        captions.sort();
        EXPECT_EQ(captions, QStringList({"Вверх", "Выбрать", "Отмена"}));
        // Besides the three captions, neither a tool button nor a menu may be present, so nothing
        // else can be pressed.
        EXPECT_TRUE(d.findChildren<QToolButton *>().isEmpty());
        EXPECT_EQ(d.findChildren<QMenu *>().size(), 0);

        // screens::Findings checks the dialog against the screen's available area; each entry it
        // returns is a problem, joined into the failure text.
        const QStringList findings = screens::Findings(d, d.screen()->availableGeometry(), "picker");
        EXPECT_TRUE(findings.isEmpty()) << findings.join('\n').toStdString();
        auto *path = Named<QLineEdit>(d, "ePath");
        auto *list = Named<QListWidget>(d, "lvFolders");
        if (!path || !list)
            return;
        EXPECT_EQ(path->text(), tree.root() + "/a");
        EXPECT_GE(path->height(), 50);
        // With the preset a the list holds its only subfolder, b; the row and the path field must
        // each be at least 50 pixels high.
        ASSERT_EQ(list->count(), 1);
        EXPECT_GE(list->visualItemRect(list->item(0)).height(), 50);
        EXPECT_GE(list->height(), 4 * 50);  // the folder box is not squeezed
        // The scroll bar's width hint must be at least 36 pixels, in keeping with finger-sized
        // controls.
        EXPECT_GE(list->verticalScrollBar()->sizeHint().width(), 36);
        if (auto *select = Named<QPushButton>(d, "obSelect"))
            QTest::mouseClick(select, Qt::LeftButton);
    });
    EXPECT_EQ(chosen, tree.root() + "/a");
    EXPECT_EQ(tree.All(), before);
}

TEST_P(FolderPickerTest, ATapOnThePathTypesItThroughTheKeyboard)
{
    SetPickerKeyboard(kbd.Fn());
    const QString typed = tree.root() + "/c";
    kbd.answers = {typed};
    const auto chosen = Pick("a", [&](QDialog &d) {
        auto *path = Named<QLineEdit>(d, "ePath");
        auto *list = Named<QListWidget>(d, "lvFolders");
        if (!path || !list)
            return;
        // The tap on the path runs the keyboard once with the field's text; the typed answer
        // replaces it and the list follows to c, which has no subfolders.
        QTest::mouseClick(path, Qt::LeftButton);
        EXPECT_EQ(kbd.presets, QStringList{tree.root() + "/a"});
        EXPECT_EQ(path->text(), typed);
        EXPECT_EQ(list->count(), 0);  // what is in the typed folder
        if (auto *select = Named<QPushButton>(d, "obSelect"))
            QTest::mouseClick(select, Qt::LeftButton);
    });
    EXPECT_EQ(chosen, typed);
}

TEST_P(FolderPickerTest, FoldersAreWalkedByTouchAndAMissingOneIsTakenUnmade)
{
    SetPickerKeyboard(kbd.Fn());
    const QStringList before = tree.All();
    // A tap opens a folder, "Вверх" its parent; a cancelled keyboard keeps the path.
    kbd.answers = {std::nullopt};
    auto chosen = Pick("", [&](QDialog &d) {
        auto *path = Named<QLineEdit>(d, "ePath");
        auto *list = Named<QListWidget>(d, "lvFolders");
        auto *up = Named<QPushButton>(d, "obUp");
        auto *select = Named<QPushButton>(d, "obSelect");
        // At the root the list holds a and c; any other count ends the pick early, and Pick then
        // rejects the open dialog.
        if (!path || !list || !up || !select || list->count() != 2)
            return;
        // Tapping the centre of row 0 opens a, whose single row b is tapped next.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        EXPECT_EQ(path->text(), tree.root() + "/a");
        ASSERT_EQ(list->count(), 1);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        EXPECT_EQ(path->text(), tree.root() + "/a/b");
        QTest::mouseClick(up, Qt::LeftButton);
        QTest::mouseClick(path, Qt::LeftButton);  // keyboard cancelled
        EXPECT_EQ(path->text(), tree.root() + "/a");
        QTest::mouseClick(select, Qt::LeftButton);
    });
    EXPECT_EQ(chosen, tree.root() + "/a");

    // A name typed for a folder not made yet is the choice; nothing is made.
    kbd.answers = {QStringLiteral("Экспорт")};
    chosen = Pick("a", [&](QDialog &d) {
        if (auto *path = Named<QLineEdit>(d, "ePath"))
            QTest::mouseClick(path, Qt::LeftButton);
        if (auto *select = Named<QPushButton>(d, "obSelect"))
            QTest::mouseClick(select, Qt::LeftButton);
    });
    EXPECT_EQ(chosen, tree.root() + "/a/Экспорт");
    EXPECT_EQ(tree.All(), before);

    // Cancel gives no choice.
    chosen = Pick("a", [&](QDialog &d) {
        if (auto *cancel = Named<QPushButton>(d, "obCancel"))
            QTest::mouseClick(cancel, Qt::LeftButton);
    });
    EXPECT_EQ(chosen, std::nullopt);
}

// A swipe over the folders (pressed on one row, let go on another) opens
// none and leaves no row marked: "Выбрать" takes the folder in the path
// field, so a marked row would promise what it does not take.
TEST_P(FolderPickerTest, ASwipeLeavesNoRowMarked)
{
    const auto chosen = Pick("", [&](QDialog &d) {
        auto *path = Named<QLineEdit>(d, "ePath");
        auto *list = Named<QListWidget>(d, "lvFolders");
        if (!path || !list || list->count() != 2) {
            ADD_FAILURE() << "two folders expected";
            d.reject();
            return;
        }
        QWidget *view = list->viewport();
        // The viewport as drawn before the swipe, to compare pixels after it.
        const QImage before = view->grab().toImage();
        const QPoint from = list->visualItemRect(list->item(0)).center();
        const QPoint to = list->visualItemRect(list->item(1)).center();
        QTest::mousePress(view, Qt::LeftButton, {}, from);
        // Five moves in even steps from row 0's centre to row 1's, as a finger drags.
        for (int i = 1; i <= 5; ++i)
            QTest::mouseMove(view, from + (to - from) * i / 5);
        QTest::mouseRelease(view, Qt::LeftButton, {}, to);
        // A short wait lets the events the release queued run before the checks.
        QTest::qWait(50);
        EXPECT_EQ(path->text(), tree.root());
        EXPECT_TRUE(list->selectedItems().isEmpty());
        // Pixels are compared as well, since a row could be drawn highlighted without being
        // selected.
        EXPECT_TRUE(view->grab().toImage() == before) << "a row is drawn marked";
        if (auto *select = Named<QPushButton>(d, "obSelect"))
            QTest::mouseClick(select, Qt::LeftButton);
    });
    EXPECT_EQ(chosen, tree.root());
}

// Each picker test runs with no style and under each of the two style files.
INSTANTIATE_TEST_SUITE_P(Styles, FolderPickerTest, ::testing::Values("", "noxa.vsf", "Светлый.vsf"));

// Not a check: the picker under each style on the screen it runs on, into
// K2_SHOTS_DIR for a person to look at. Run under Xvfb with -platform xcb.
TEST(FolderPickerScreens, DISABLED_Screenshots)
{
    // Shots go to K2_SHOTS_DIR, or /tmp when it is unset.
    const QString dir = qEnvironmentVariable("K2_SHOTS_DIR", QStringLiteral("/tmp"));
    QTemporaryDir sets;
    // Eight folders under Algorithm, with Cyrillic names among them, fill the list for the shots.
    for (const char *d : {"Algorithm/2024-03-01 09.15.00.PC1", "Algorithm/2024-05-14 10.22.31.PC1",
                          "Algorithm/2024-05-14 16.40.02.СТЕНД-2", "Algorithm/Старые наборы методов заряда",
                          "Algorithm/2025-01-09 08.00.59.PC1", "Algorithm/2025-02-11 13.45.10.PC1",
                          "Algorithm/2025-03-30 17.05.44.PC1", "Algorithm/2025-04-02 07.30.00.PC1"})
        QDir(sets.path()).mkpath(QString::fromUtf8(d));
    const QSize screen = QGuiApplication::primaryScreen()->size();
    for (const char *style : {"", "noxa.vsf", "Светлый.vsf"}) {
        // The style is reset before each one, so the unstyled shot carries nothing from an earlier
        // style.
        StyleManager::Instance().Reset();
        if (*style) {
            const auto file = ReadStyleFile(QStringLiteral(K2_SOURCE_DIR "/styles/") + QString::fromUtf8(style));
            ASSERT_TRUE(file.has_value());
            StyleManager::Instance().Load(*file);
            StyleManager::Instance().SetActive(file->name);
        }
        // The preset folder there, and one not made yet.
        for (const QString &preset : {QStringLiteral("Algorithm"), QStringLiteral("Algorithm/Экспорт")}) {
            // The picker is built directly, not through the prompter, and EnterPath gives up at
            // once, as a cancelled keyboard does.
            TFolderPicker picker(sets.path(), preset, QStringLiteral("Выбрать"));
            picker.EnterPath = [](QString &) { return false; };
            picker.show();
            // Centred on the primary screen, then given 400 ms to be drawn.
            picker.move(QGuiApplication::primaryScreen()->geometry().center() - picker.rect().center());
            QTest::qWait(400);
            // Swiped over, as a finger scrolling would: nothing may stay marked.
            if (!preset.contains('/') && picker.lvFolders->count() > 2) {
                QWidget *view = picker.lvFolders->viewport();
                const QPoint from = picker.lvFolders->visualItemRect(picker.lvFolders->item(0)).center();
                const QPoint to = picker.lvFolders->visualItemRect(picker.lvFolders->item(2)).center();
                QTest::mousePress(view, Qt::LeftButton, {}, from);
                QTest::mouseMove(view, (from + to) / 2);
                QTest::mouseMove(view, to);
                QTest::mouseRelease(view, Qt::LeftButton, {}, to);
                QTest::qWait(200);
            }
            // Names read like noxa-swiped or nostyle-missing; with the screen size added the file
            // is e.g. folder-picker-nostyle-swiped-1024x600.png on a 1024 by 600 screen.
            const QString name = (*style ? QFileInfo(QString::fromUtf8(style)).baseName() : QStringLiteral("nostyle")) +
                                 (preset.contains('/') ? QStringLiteral("-missing") : QStringLiteral("-swiped"));
            // grabWindow(0) captures the whole screen, not just the picker.
            QGuiApplication::primaryScreen()->grabWindow(0).save(QStringLiteral("%1/folder-picker-%2-%3x%4.png")
                                                                     .arg(dir, name)
                                                                     .arg(screen.width())
                                                                     .arg(screen.height()));
            picker.hide();
        }
    }
    // The style is reset after the last shot so later tests start without one.
    StyleManager::Instance().Reset();
}

}  // namespace
