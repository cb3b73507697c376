/*
 * Tests the program's own boxes: the question, message, text-entry and quit dialogs, the AskYes
 * and TellOk helpers, and the switch that ends all prompts. Most tests install a FakePrompter and
 * push an action onto its `modals` queue. The action runs against the dialog when it would be
 * shown, so a test pushes an action, calls Ask, Tell or ShowModal, and then checks the returned
 * Answer and that the box is hidden again. Two tests drive the real modal loop instead, with
 * zero-delay timers that fire once the loop is running. The ending test depends on the global
 * EndPrompts/ResumePrompts state, and a guard restores that state when the test leaves its scope.
 */
#include "common/FakePrompter.h"
#include "shell/Boxes.h"
#include "shell/Form_KBD.h"
#include "shell/KbdLogic.h"
#include "platform/StyleManager.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using Answer = Prompter::Answer;

namespace {

using Act = std::function<void(QDialog &)>;

// Turns a mouse click on one button into an action for the fake prompter; the dialog argument is
// unused because the button pointer already names the target.
Act Click(QPushButton *b)
{
    return [b](QDialog &) { QTest::mouseClick(b, Qt::LeftButton); };
}

// Sends the key to the dialog itself rather than to a child, so the dialog's own default-button
// and Escape handling decide the answer.
Act Key(Qt::Key k)
{
    return [k](QDialog &d) { QTest::keyClick(&d, k); };
}

// Each row queues one action and one Ask uses it up: the two buttons give Yes and No, Return
// counts as Yes and Escape as No.
TEST(Boxes, QuestionBoxAnswers)
{
    FakePrompter prompter;
    TfrmYesNo box;
    EXPECT_EQ(box.windowTitle(), u"Выберите"_s);
    // The box has a fixed size, and its label a fixed 19-pixel font, whatever the platform
    // defaults are.
    EXPECT_EQ(box.size(), QSize(395, 150));
    EXPECT_EQ(box.lbText->font().pixelSize(), 19);
    const struct {
        const char *name;
        Act act;
        Answer answer;
    } rows[] = {
        {"yes_button", Click(box.obYes), Answer::Yes},
        {"no_button", Click(box.obNo), Answer::No},
        {"enter_is_yes", Key(Qt::Key_Return), Answer::Yes},
        {"escape_is_no", Key(Qt::Key_Escape), Answer::No},
    };
    // The same box is reused for every row, so each Ask must leave it hidden, or the next row
    // would find it still shown.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        prompter.modals.push_back(r.act);
        EXPECT_EQ(box.Ask(u"Удалить метод?"_s), r.answer);
        EXPECT_FALSE(box.isVisible());
    }
    // The label keeps the last question after the box closes; Ask sets the text but does not clear
    // it.
    EXPECT_EQ(box.lbText->text(), u"Удалить метод?"_s);
}

TEST(Boxes, MessageBoxShowsEachCallersText)
{
    FakePrompter prompter;
    TfrmOk box;
    EXPECT_EQ(box.windowTitle(), u"Сообщение"_s);
    EXPECT_EQ(box.size(), QSize(341, 189));
    QStringList shown;
    // Reads the label at the moment the box is shown, which proves that each Tell set its text
    // before showing and not after.
    const Act record = [&](QDialog &) { shown << box.lbMessage->text(); };
    prompter.modals.push_back([&](QDialog &d) { record(d); QTest::keyClick(&d, Qt::Key_Return); });
    EXPECT_EQ(box.Tell(u"Идет попытка связи, подождите."_s), Answer::Ok);
    prompter.modals.push_back([&](QDialog &d) { record(d); QTest::mouseClick(box.obYes, Qt::LeftButton); });
    EXPECT_EQ(box.Tell(u"Нет места для записи метода М1"_s), Answer::Ok);
    // A bare ShowModal closed with Escape records nothing, so `shown` ends with the two Tell texts
    // only.
    prompter.modals.push_back(Key(Qt::Key_Escape));
    // Escape on the message box gives Cancel, while both Return and the obYes button give Ok.
    EXPECT_EQ(box.ShowModal(), Answer::Cancel);
    EXPECT_EQ(shown, QStringList({u"Идет попытка связи, подождите."_s,
                                  u"Нет места для записи метода М1"_s}));
}

// Key presses carrying each character (Cyrillic included), as a keyboard sends them.
void TypeText(QWidget *w, const QString &text)
{
    // Each character goes as a press and a release with key code 0 and the character as the event
    // text; QLineEdit inserts from the text, so Cyrillic letters arrive without a Qt::Key of their
    // own.
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &release);
    }
}

// The text box answers Ok through its button or Return and Cancel through its button or Escape; in
// every case the typed text stays in the line.
TEST(Boxes, TextBoxTakesTheTypedTextOrIsCancelled)
{
    FakePrompter prompter;
    TfrmInputText box;
    EXPECT_EQ(box.windowTitle(), u"Введите текст"_s);
    EXPECT_EQ(box.size(), QSize(399, 110));
    // Without a close button the box can be left only through its buttons or keys, each of which
    // gives a defined answer.
    EXPECT_FALSE(box.windowFlags() & Qt::WindowCloseButtonHint);
    // The bottom-right corner of each child, mapped into box coordinates, must lie inside the box,
    // so nothing is cut off at the fixed 399x110 size.
    for (QWidget *w : std::initializer_list<QWidget *>{box.eInput, box.obOk, box.obCancel})
        EXPECT_TRUE(box.rect().contains(w->mapTo(&box, w->rect().bottomRight()))) << w->objectName().toStdString();
    const struct {
        const char *name;
        std::function<void()> finish;
        Answer answer;
    } rows[] = {
        {"ok_button", [&] { QTest::mouseClick(box.obOk, Qt::LeftButton); }, Answer::Ok},
        {"enter_is_ok", [&] { QTest::keyClick(box.eInput, Qt::Key_Return); }, Answer::Ok},
        {"cancel_button", [&] { QTest::mouseClick(box.obCancel, Qt::LeftButton); }, Answer::Cancel},
        {"escape_cancels", [&] { QTest::keyClick(box.eInput, Qt::Key_Escape); }, Answer::Cancel},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // Cleared before each row so that the text check afterwards sees only this row's typing.
        box.eInput->clear();
        QWidget *focused = nullptr;
        // Runs while the box is shown: it records the focus, checks the 16-pixel font, types, then
        // finishes through the row's button or key.
        prompter.modals.push_back([&](QDialog &d) {
            focused = d.focusWidget();
            EXPECT_EQ(box.eInput->font().pixelSize(), 16);
            TypeText(box.eInput, u"АКБ 7"_s);
            r.finish();
        });
        EXPECT_EQ(box.ShowModal(), r.answer);
        EXPECT_EQ(focused, box.eInput) << "the line has the focus when shown";
        // Even a cancelled box keeps the typed text, so callers must decide by the answer and not
        // by the text.
        EXPECT_EQ(box.eInput->text(), u"АКБ 7"_s);
        EXPECT_FALSE(box.isVisible());
    }
}

// Under each shipped style the edit line keeps to its place above the buttons.
TEST(Boxes, TextBoxLineFitsUnderEveryStyle)
{
    // Each shipped style is read, loaded and made active in the StyleManager singleton, and Reset
    // at the end of the iteration puts the singleton back before the next style or test.
    for (const char *file : {"noxa.vsf", "Светлый.vsf"}) {
        SCOPED_TRACE(file);
        const auto style = ReadStyleFile(QStringLiteral(K2_SOURCE_DIR "/styles/") + QString::fromUtf8(file));
        ASSERT_TRUE(style);
        StyleManager::Instance().Load(*style);
        ASSERT_TRUE(StyleManager::Instance().SetActive(style->name));
        TfrmInputText box;
        // The box is shown and events are processed so that the style sheet's polish and the
        // layout take effect before any geometry is read.
        box.show();
        QApplication::processEvents();
        EXPECT_LE(box.eInput->geometry().bottom(), box.Panel2->y());
        // The line must be at least 8 pixels taller than its font's line height, or the text would
        // be clipped inside the frame.
        EXPECT_GE(box.eInput->height(), QFontMetrics(box.eInput->font()).height() + 8);
        // The style may change fonts and paddings but not the box's fixed size.
        EXPECT_EQ(box.size(), QSize(399, 110));
        StyleManager::Instance().Reset();
    }
}

// Every screen asks and tells through one pair of helpers: the start-up's
// boxes when they exist, else a box of the call's own, never a silent answer
// and never a different-looking platform box.
TEST(Boxes, AskAndTellWithAndWithoutTheStartupBoxes)
{
    FakePrompter prompter;
    TfrmYesNo startupYesNo;
    TfrmOk startupOk;
    const struct {
        const char *name;
        bool made; // start-up has made the boxes
        Qt::Key key;
        bool yes;
    } rows[] = {
        {"made_enter_is_yes", true, Qt::Key_Return, true},
        {"made_escape_is_no", true, Qt::Key_Escape, false},
        {"missing_enter_is_yes", false, Qt::Key_Return, true},
        {"missing_escape_is_no", false, Qt::Key_Escape, false},
    };
    // The next box shown: which it was and its text, then the key.
    struct Shown {
        const QDialog *box = nullptr;
        QString text;
    };
    // Queues one action that records which dialog was shown and the text of its first QLabel, then
    // presses the key. `seen` is captured by reference; that holds because the action runs inside
    // the AskYes or TellOk call that comes right after.
    auto press = [&](Shown &seen, Qt::Key key) {
        prompter.modals.push_back([&seen, key](QDialog &d) {
            seen = {&d, d.findChild<QLabel *>()->text()};
            QTest::keyClick(&d, key);
        });
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // The globals stand for the start-up boxes: when they are set the helpers must use them,
        // and when they are null the helpers must show a box of their own.
        frmYesNo = r.made ? &startupYesNo : nullptr;
        frmOk = r.made ? &startupOk : nullptr;
        Shown asked, told;
        press(asked, r.key);
        EXPECT_EQ(AskYes(u"Удалить этап?"_s), r.yes);
        EXPECT_EQ(asked.text, u"Удалить этап?"_s);
        // Compared by address, so a fresh box that looks the same still counts as not the start-up
        // one.
        EXPECT_EQ(asked.box == &startupYesNo, r.made);
        press(told, r.key);
        TellOk(u"Нет места для записи метода М1"_s);
        EXPECT_EQ(told.text, u"Нет места для записи метода М1"_s);
        EXPECT_EQ(told.box == &startupOk, r.made);
    }
    // Cleared so the globals do not point at these stack boxes once the test returns.
    frmYesNo = nullptr;
    frmOk = nullptr;
    // Every queued action was taken by a shown box, so neither helper answered without showing
    // one.
    EXPECT_TRUE(prompter.modals.empty());
    // Each call recorded by the fake is a Modal one, meaning no platform message box was
    // requested.
    for (const auto &c : prompter.calls)
        EXPECT_EQ(c.kind, FakePrompter::Kind::Modal) << "no platform box";
}

// Through the real modal loop, with no fake installed.
TEST(Boxes, QuestionBoxRealModalLoop)
{
    // No FakePrompter here, so Ask runs a real modal loop; each zero-delay timer is parented to
    // the box and fires inside that loop.
    TfrmYesNo box;
    QTimer::singleShot(0, &box, [&] { QTest::keyClick(&box, Qt::Key_Return); });
    EXPECT_EQ(box.Ask(u"Выключить устроства?"_s), Answer::Yes);
    QTimer::singleShot(0, &box, [&] { QTest::keyClick(&box, Qt::Key_Escape); });
    EXPECT_EQ(box.Ask(u"Выключить устроства?"_s), Answer::No);
}

// The Qt prompter maps Escape to the box's cancelling answer.
TEST(Boxes, QtPrompterEscape)
{
    // Escape gives No when the buttons are Yes/No and Cancel when a Cancel button exists.
    QtPrompter qtPrompter;
    Prompter &qt = qtPrompter;
    for (auto [buttons, expected] : {std::pair{Prompter::Buttons::YesNo, Answer::No},
                                     std::pair{Prompter::Buttons::YesNoCancel, Answer::Cancel}}) {
        // Posted before Ask and fired inside the message box's own loop, where activeModalWidget
        // finds the box to press Escape on.
        QTimer::singleShot(0, [] {
            if (QWidget *w = QApplication::activeModalWidget())
                QTest::keyClick(w, Qt::Key_Escape);
        });
        EXPECT_EQ(qt.Ask(u"Вопрос"_s, u"Данные модуля не сохранены. Сохранить?"_s, buttons),
                  expected);
    }
}

// The end of the program: every box and dialog the Qt prompter shows closes
// with its cancelling answer, the ones below the top too, and none opens
// again until the prompts are resumed.
TEST(Boxes, EndedPromptsCloseWhatIsShownAndShowNothingMore)
{
    // The destructor calls ResumePrompts when the test leaves its scope, even after a failed
    // assertion, so later tests can still show boxes.
    struct Resume {
        ~Resume() { ResumePrompts(); }
    } resume;
    TfrmYesNo yesNo;
    TfrmOk ok;
    TForm_KBD kbd;
    QtPrompter qtPrompter;
    Prompter &qt = qtPrompter;  // the defaults of the interface
    // Each returns whether it gave the cancelling answer.
    const struct {
        const char *name;
        std::function<bool()> show;
    } rows[] = {
        {"question box", [&] { return yesNo.Ask(u"Остановить все модули?"_s) == Answer::No; }},
        {"message box", [&] { return ok.Tell(u"Данные переданы блоку"_s) == Answer::Cancel; }},
        {"keyboard",
         [&] {
             QString text = u"5"_s;
             // A cancelled keyboard returns false and leaves the caller's text untouched, which is
             // why the "5" is checked after.
             return !kbd.Execute(text, kmUnsignedInteger) && text == u"5"_s;
         }},
        {"keyboard over a question box",
         [&] {
             // `opened` stays false when the end came before the inner timer fired; either way the
             // row passes if whatever did open was cancelled.
             bool opened = false, keyboardCancelled = false;
             QTimer inner;  // opens the keyboard from inside the question's loop
             inner.setSingleShot(true);
             QObject::connect(&inner, &QTimer::timeout, [&] {
                 opened = true;
                 QString text = u"5"_s;
                 keyboardCancelled = !kbd.Execute(text, kmUnsignedInteger);
             });
             // Zero delay: it fires inside the question's modal loop, so the keyboard opens nested
             // above the question.
             inner.start(0);
             return yesNo.Ask(u"Остановить все модули?"_s) == Answer::No && (!opened || keyboardCancelled);
         }},
        {"platform question",
         [&] { return qt.Ask(u"Вопрос"_s, u"Данные модуля не сохранены. Сохранить?"_s, Prompter::Buttons::YesNoCancel) == Answer::Cancel; }},
        {"platform message",
         [&] {
             // Message returns nothing; the row passes simply by returning.
             qt.Message(u"Не удалось записать файл настроек."_s);
             return true;
         }},
        {"colour picker", [&] { return !qt.PickColor(Qt::yellow).has_value(); }},
    };
    // Each row runs twice: first while prompts are live, where EndPrompts must close what is open,
    // then after the end, where it must answer at once.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the ended state left by the previous row, so this row's first show really opens.
        ResumePrompts();
        // Open: the end closes it (and what lies above it).
        QTimer ender;
        // Polls every 20 ms; EndPrompts fires on the second poll that finds a modal widget, by
        // which time the nested keyboard row has its keyboard up.
        ender.setInterval(20);
        int shown = 0;
        QObject::connect(&ender, &QTimer::timeout, [&] {
            if (QApplication::activeModalWidget() && ++shown == 2)  // the nested one is up by then
                EndPrompts();
        });
        ender.start();
        EXPECT_TRUE(row.show());
        ender.stop();
        // The end stays in force after the show returns, and no modal widget is left open.
        EXPECT_TRUE(PromptsEnded());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        // Ended: answered at once, nothing shown.
        bool looped = false;
        // Zero-delay probe: it runs only if some event loop turns. If a box did open, pressing
        // Escape keeps the test from hanging.
        QTimer probe;
        probe.setSingleShot(true);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            looped = true;
            if (QWidget *w = QApplication::activeModalWidget())
                QTest::keyClick(w, Qt::Key_Escape);
        });
        probe.start(0);
        EXPECT_TRUE(row.show());
        // The ended show must return without entering any event loop at all.
        EXPECT_FALSE(looped) << "a modal loop ran";
        probe.stop();
    }
}

// Each callback only counts its calls, and SetUp shows the quit dialog modeless before every test.
struct QuitFixture : ::testing::Test {
    TfrmQuit quit;
    int yes = 0, no = 0, cancel = 0;
    void SetUp() override
    {
        quit.OnYes = [this] { ++yes; };
        quit.OnNo = [this] { ++no; };
        quit.OnCancel = [this] { ++cancel; };
        quit.ShowModeless();
    }
};

TEST_F(QuitFixture, LookAndPlace)
{
    EXPECT_EQ(quit.windowTitle(), u"Вопрос"_s);
    EXPECT_EQ(quit.lbText->text(), u"Выключить компьютер?"_s);
    // Modeless and on top, so the rest of the program keeps running under it.
    EXPECT_FALSE(quit.isModal());
    EXPECT_TRUE(quit.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(quit.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(quit.obYes->isDefault());
    // The label's text is red but it keeps the box's 19-pixel font.
    EXPECT_EQ(quit.lbText->font().pixelSize(), 19); // the red label keeps the box's font
    EXPECT_EQ(QStringList({quit.obYes->text(), quit.obNo->text(), quit.obCancel->text()}),
              QStringList({u"Да"_s, u"Нет"_s, u"Отмена"_s}));
}

TEST_F(QuitFixture, ButtonsCallTheirCallbacks)
{
    const struct {
        const char *name;
        std::function<void(TfrmQuit &)> act;
        int yes, no, cancel;
        bool stillShown;
    } rows[] = {
        {"yes_keeps_dialog_open", [](TfrmQuit &q) { QTest::mouseClick(q.obYes, Qt::LeftButton); }, 1, 0, 0, true},
        {"enter_is_yes", [](TfrmQuit &q) { QTest::keyClick(&q, Qt::Key_Return); }, 1, 0, 0, true},
        {"no_then_closes", [](TfrmQuit &q) { QTest::mouseClick(q.obNo, Qt::LeftButton); }, 0, 1, 0, false},
        {"cancel_closes", [](TfrmQuit &q) { QTest::mouseClick(q.obCancel, Qt::LeftButton); }, 0, 0, 1, false},
        {"escape_is_cancel", [](TfrmQuit &q) { QTest::keyClick(&q, Qt::Key_Escape); }, 0, 0, 1, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        yes = no = cancel = 0;
        // Shown again for each row, because the No and Cancel rows close the dialog.
        quit.ShowModeless();
        r.act(quit);
        EXPECT_EQ(yes, r.yes);
        EXPECT_EQ(no, r.no);
        EXPECT_EQ(cancel, r.cancel);
        EXPECT_EQ(quit.isVisible(), r.stillShown);
    }
}

// The shut-down keeps the event loop running while it waits; a second press
// meanwhile must not start it again inside itself.
TEST_F(QuitFixture, PressDuringShutdownIgnored)
{
    // While the first No is being handled, the callback presses all three buttons again; the
    // counts stay at one No, so presses during a callback are ignored.
    quit.OnNo = [this] {
        ++no;
        QTest::mouseClick(quit.obNo, Qt::LeftButton);
        QTest::mouseClick(quit.obYes, Qt::LeftButton);
        QTest::mouseClick(quit.obCancel, Qt::LeftButton);
    };
    QTest::mouseClick(quit.obNo, Qt::LeftButton);
    EXPECT_EQ(no, 1);
    EXPECT_EQ(yes, 0);
    EXPECT_EQ(cancel, 0);
    EXPECT_FALSE(quit.isVisible());

    // and a callback that throws does not leave the dialog deaf
    quit.ShowModeless();
    // The slot is called directly so the exception reaches EXPECT_THROW instead of passing through
    // Qt's event delivery.
    quit.OnYes = [] { throw std::runtime_error("stop failed"); };
    EXPECT_THROW(quit.obYesClick(), std::runtime_error);
    // Cancel still works after the throw, so the dialog's busy state is cleared even when a
    // callback throws.
    QTest::mouseClick(quit.obCancel, Qt::LeftButton);
    EXPECT_EQ(cancel, 1);
}

} // namespace
