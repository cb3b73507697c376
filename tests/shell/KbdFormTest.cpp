/*
 * Tests for the on-screen keyboard dialog TForm_KBD, reached through Execute, EditControl and the
 * free function KeyboardEntry. Except in one test, the fixture's FakePrompter takes the place of
 * the modal loop. Each callback queued in its modals list plays the operator for one showing of
 * the dialog: it presses touch keys, types hardware keys, then clicks OK or Cancel. The test then
 * checks the returned flag and the text. A callback must be queued before the call that shows the
 * dialog. Tests that change the global Form_KBD or the StyleManager singleton reset them before
 * they end.
 */
#include "common/FakePrompter.h"
#include "platform/StyleManager.h"
#include "shell/Form_KBD.h"
#include "shell/Keyboard.h"

#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// prompter is declared before kbd, so it is constructed before the keyboard and destroyed after
// it.
struct KbdForm : ::testing::Test {
    FakePrompter prompter;
    TForm_KBD kbd;

    // Depends on the mode Execute has set, so Touch is only meaningful inside a WhenShown
    // callback. Text mode gives the letter keyboard; every other mode gives the number pad.
    TTouchKeys *Pad() { return kbd.Mode() == kmText ? kbd.TouchKeyboard_KBD : kbd.TouchNumPad; }

    // Presses the touch keys with these captions, in order.
    void Touch(std::initializer_list<QString> captions)
    {
        for (const QString &c : captions) {
            QPushButton *b = Pad()->Button(c);
            // An ASSERT inside a void helper returns from Touch only: the remaining keys are
            // skipped, but the caller's callback goes on to click OK.
            ASSERT_NE(b, nullptr) << "no key " << c.toStdString();
            QTest::mouseClick(b, Qt::LeftButton);
        }
    }

    // The next keyboard run: `act` plays the operator.
    void WhenShown(std::function<void(KbdForm &)> act)
    {
        // act is captured by value because the lambda outlives this call. The dialog argument is
        // ignored; the callback always works on the fixture's kbd.
        prompter.modals.push_back([this, act](QDialog &) { act(*this); });
    }
};

// Touch keys go through the mode's filter; OK returns the normalised line.
TEST_F(KbdForm, TouchPadEntryIsFilteredAndNormalised)
{
    // In backspace_and_arrows, "12" opens selected. → moves to the end, ⌫ removes 2, 3 gives "13",
    // two ← reach the start, and 9 gives "913". In signed_real the second "." is refused, leaving
    // "-1.5".
    struct Row {
        const char *name;
        int mode;
        QString preset;
        std::initializer_list<QString> keys;
        QString result;
    } rows[] = {
        {"first_key_replaces_preset", kmUnsignedInteger, u"123"_s, {u"7"_s}, u"7"_s},
        {"minus_refused_unsigned", kmUnsignedInteger, u"5"_s, {u"-"_s, u"."_s, u"1"_s}, u"1"_s},
        {"signed_real", kmReal, u"0"_s, {u"-"_s, u"1"_s, u"."_s, u"5"_s, u"."_s}, u"-1.5"_s},
        {"backspace_and_arrows", kmUnsignedReal, u"12"_s,
         {u"→"_s, u"⌫"_s, u"3"_s, u"←"_s, u"←"_s, u"9"_s}, u"913"_s},
        {"letters_with_shift", kmText, u""_s, {u"⇧"_s, u"A"_s, u"b"_s, u"Пробел"_s, u"1"_s},
         u"Ab 1"_s},
    };
    // The same kbd serves every row, so each Execute must start again from that row's preset; each
    // row queues its own callback first.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        WhenShown([&r](KbdForm &t) {
            t.Touch(r.keys);
            // Each panel has its own OK button: BitBtn_OK_KBD for text, BitBtn_OK_Num for numbers.
            QTest::mouseClick(r.mode == kmText ? t.kbd.BitBtn_OK_KBD : t.kbd.BitBtn_OK_Num,
                              Qt::LeftButton);
        });
        QString text = r.preset;
        EXPECT_TRUE(kbd.Execute(text, r.mode));
        EXPECT_EQ(text, r.result);
    }
}

// Hardware keys take the same filter; typing 1,5 in mode 2 shows 1.5 at once.
TEST_F(KbdForm, HardwareKeysFilteredWhileTyping)
{
    QString seen;
    WhenShown([&seen](KbdForm &t) {
        // Traced in unsigned real mode: 1 enters, the comma shows as a point, 5 enters, "-" is
        // refused, a second separator is refused, and x is refused. That gives "1.5"; Backspace
        // then leaves "1.", which Return accepts.
        QTest::keyClicks(t.kbd.Edit, u"1,5-,x"_s);
        seen = t.kbd.Edit->text();
        QTest::keyClick(t.kbd.Edit, Qt::Key_Backspace);
        QTest::keyClick(t.kbd.Edit, Qt::Key_Return);
    });
    QString text = u"9"_s;
    EXPECT_TRUE(kbd.Execute(text, kmUnsignedReal));
    EXPECT_EQ(seen, u"1.5"_s);
    EXPECT_EQ(text, u"1."_s);
}

// The old value opens selected; a separator or minus typed first replaces it
// although the old value holds one, on the pad and on a hardware keyboard.
TEST_F(KbdForm, FirstKeysReplaceTheSelectedOldValue)
{
    // A row with no touch keys is played through typed hardware keys instead.
    struct Row {
        const char *name;
        int mode;
        QString old;
        std::initializer_list<QString> touch; // pad keys, or
        QString typed;                        // hardware keys
        QString result;
    } rows[] = {
        {"pad_point_five", kmUnsignedReal, u"6.0"_s, {u"."_s, u"5"_s}, {}, u".5"_s},
        {"pad_point_alone", kmUnsignedReal, u"12.5"_s, {u"."_s}, {}, u"."_s},
        {"pad_negative_over_negative", kmReal, u"-6.0"_s, {u"-"_s, u"."_s, u"5"_s}, {}, u"-.5"_s},
        {"keys_comma_five", kmUnsignedReal, u"6,0"_s, {}, u",5"_s, u".5"_s},
        {"keys_negative_integer", kmInteger, u"-5"_s, {}, u"-7"_s, u"-7"_s},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        WhenShown([&r](KbdForm &t) {
            // The old value must open fully selected, which is why the first key replaces it.
            EXPECT_EQ(t.kbd.Edit->selectedText(), r.old);
            if (r.touch.size() > 0)
                t.Touch(r.touch);
            else
                QTest::keyClicks(t.kbd.Edit, r.typed);
            // Every row is numeric, so only the number pad's OK button is needed.
            QTest::mouseClick(t.kbd.BitBtn_OK_Num, Qt::LeftButton);
        });
        QString text = r.old;
        EXPECT_TRUE(kbd.Execute(text, r.mode));
        EXPECT_EQ(text, r.result);
    }
}

TEST_F(KbdForm, DottedPresetNormalisedOnOk)
{
    WhenShown([](KbdForm &t) { QTest::mouseClick(t.kbd.BitBtn_OK_Num, Qt::LeftButton); });
    QString text = u"10,2,3"_s;
    // Dotted mode accepts several separators and turns each comma into a point.
    EXPECT_TRUE(kbd.Execute(text, kmDotted));
    EXPECT_EQ(text, u"10.2.3"_s);
}

TEST_F(KbdForm, CancelLeavesTextUnchanged)
{
    // Both ways out, the Cancel button and Escape, are run after "42" has been typed.
    const std::function<void(KbdForm &)> cancels[] = {
        [](KbdForm &t) { QTest::mouseClick(t.kbd.BitBtn_Cancel_Num, Qt::LeftButton); },
        [](KbdForm &t) { QTest::keyClick(t.kbd.Edit, Qt::Key_Escape); },
    };
    for (const auto &cancel : cancels) {
        WhenShown([&cancel](KbdForm &t) {
            QTest::keyClicks(t.kbd.Edit, u"42"_s);
            cancel(t);
        });
        QString text = u"7,5"_s;
        EXPECT_FALSE(kbd.Execute(text, kmReal));
        // Cancel writes nothing back, not even the comma-to-point normalisation.
        EXPECT_EQ(text, u"7,5"_s);
    }
}

// Every screen enters through KeyboardEntry: the start-up's keyboard when it
// exists, else one of the call's own, never an entry that silently does nothing.
TEST_F(KbdForm, EntryWithAndWithoutTheStartupKeyboard)
{
    const struct {
        const char *name;
        bool made; // start-up has made Form_KBD
        bool ok;
    } rows[] = {
        {"made_ok", true, true},
        {"made_cancel", true, false},
        {"missing_ok", false, true},
        {"missing_cancel", false, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // With Form_KBD null, KeyboardEntry has to build and show a dialog of its own.
        Form_KBD = r.made ? &kbd : nullptr;
        const QDialog *shown = nullptr;
        prompter.modals.push_back([&](QDialog &d) {
            shown = &d;
            // Relies on whichever dialog is shown being a TForm_KBD.
            auto &k = static_cast<TForm_KBD &>(d);
            EXPECT_EQ(k.Edit->text(), u"12"_s);
            // Sets the line directly, bypassing the key filter, so only the commit path is under
            // test.
            k.Edit->setText(u"34"_s);
            QTest::mouseClick(r.ok ? k.BitBtn_OK_Num : k.BitBtn_Cancel_Num, Qt::LeftButton);
        });
        QString text = u"12"_s;
        EXPECT_EQ(KeyboardEntry(text, kmUnsignedInteger), r.ok);
        EXPECT_EQ(text, r.ok ? u"34"_s : u"12"_s);
        // The fixture's kbd is shown exactly when the global points to it.
        EXPECT_EQ(shown == &kbd, r.made);
    }
    // Cleared so the global does not dangle once the fixture's kbd is destroyed.
    Form_KBD = nullptr;
    // One callback was queued per row, so an empty queue means each run showed exactly one dialog.
    EXPECT_TRUE(prompter.modals.empty());
}

// The real modal loop (no fake): the dialog opens, takes keys and closes.
TEST(KbdFormModal, RealModalLoop)
{
    // No FakePrompter here, so Execute runs a real modal loop. A zero-delay singleShot fires only
    // once that loop is processing events.
    TForm_KBD kbd;
    bool ranInside = false;
    QTimer::singleShot(0, &kbd, [&] {
        // Captured inside the timer so the test proves the callback ran while the dialog was up
        // and modal.
        ranInside = kbd.isVisible() && kbd.isModal();
        QTest::keyClicks(kbd.Edit, u"-8"_s);
        QTest::mouseClick(kbd.BitBtn_OK_Num, Qt::LeftButton);
    });
    QString text = u"3"_s;
    EXPECT_TRUE(kbd.Execute(text, kmInteger));
    EXPECT_TRUE(ranInside);
    EXPECT_EQ(text, u"-8"_s);
    EXPECT_FALSE(kbd.isVisible());
}

// Panel sizes and placement per mode, and every key big enough for a finger.
TEST_F(KbdForm, PadPerModeAndFingerSizedKeys)
{
    // Text mode plus two numeric modes, to cover both panels.
    for (int mode : {kmText, kmReal, kmDotted}) {
        SCOPED_TRACE(mode);
        QFrame *shown = mode == kmText ? kbd.Panel_KBD : kbd.Panel_Num;
        QFrame *hidden = mode == kmText ? kbd.Panel_Num : kbd.Panel_KBD;
        WhenShown([&](KbdForm &t) {
            EXPECT_TRUE(shown->isVisible());
            EXPECT_FALSE(hidden->isVisible());
            // Worked example: the number pad sits at (10,44), 316 wide and 336 high, so the form
            // is 316+20 = 336 by 44+336+10 = 390.
            EXPECT_EQ(shown->geometry(), QRect(10, 44, mode == kmText ? 977 : 316, 336));
            EXPECT_EQ(t.kbd.size(), QSize(shown->width() + 20, 44 + 336 + 10));
            EXPECT_GT(t.kbd.Edit->width(), 150);
            EXPECT_TRUE(t.kbd.Edit->hasSelectedText());
            for (QPushButton *b : t.Pad()->Buttons()) {
                // Each key's bottom-right corner, mapped into form coordinates, must lie inside
                // the shown panel.
                EXPECT_TRUE(shown->geometry().contains(b->mapTo(&t.kbd, b->rect().bottomRight())))
                    << b->text().toStdString();
                EXPECT_GE(b->width(), 48) << b->text().toStdString();
                EXPECT_GE(b->height(), 48) << b->text().toStdString();
                // Keys must never take focus.
                EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
            }
        });
        QString text = u"1"_s;
        // The result is ignored; the callback has already checked the layout without closing the
        // dialog itself.
        kbd.Execute(text, mode);
        EXPECT_EQ(kbd.windowTitle(), u"Введите значение"_s);
    }
}

// The captions keep the size they are designed with when the program's style
// changes while the keyboard lives: the layout caption (also as the timer
// sets it again), the keys and the line.
TEST_F(KbdForm, CaptionsKeepTheirSizeWhenTheStyleChanges)
{
    auto sizes = [this] {
        QStringList out;
        auto put = [&](const char *what, QWidget *w) {
            // Polishing first makes the widget's font reflect the active style before it is read.
            w->ensurePolished();
            // Reduces a widget's font to pixel size plus a bold flag, so a single string
            // comparison covers all four widgets.
            out << QStringLiteral("%1 %2%3").arg(QLatin1String(what)).arg(QFontInfo(w->font()).pixelSize())
                       .arg(w->font().bold() ? QStringLiteral(" bold") : QString());
        };
        put("lang", kbd.BitBtn_Lang);
        put("key", kbd.TouchKeyboard_KBD->Buttons().front());
        put("pad", kbd.TouchNumPad->Buttons().front());
        put("edit", kbd.Edit);
        return out.join(u", "_s).toStdString();
    };
    const std::string designed = "lang 24, key 24, pad 24, edit 24 bold";
    EXPECT_EQ(sizes(), designed) << "no style";
    // Two style files are loaded and activated, then nullptr resets to no style.
    for (const char *style : std::initializer_list<const char *>{"noxa.vsf", "Светлый.vsf", nullptr}) {
        SCOPED_TRACE(style ? style : "no style again");
        if (style) {
            const auto file = ReadStyleFile(QStringLiteral(K2_SOURCE_DIR "/styles/") + QString::fromUtf8(style));
            ASSERT_TRUE(file.has_value());
            StyleManager::Instance().Load(*file);
            ASSERT_TRUE(StyleManager::Instance().SetActive(file->name));
        } else {
            StyleManager::Instance().Reset();
        }
        // Lets the style-change events reach the widgets before the sizes are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(sizes(), designed);
        QTest::mouseClick(kbd.BitBtn_Lang, Qt::LeftButton);
        // Clicking the layout button and one timer tick both set the caption again, which could
        // re-apply a styled font.
        kbd.TimerTimer();
        EXPECT_EQ(sizes(), designed) << "after the caption was set again";
    }
    // Restores the singleton so no style leaks into later tests.
    StyleManager::Instance().Reset();
}

// Our own layout switch: the caption and the letters follow it; the timer
// keeps the caption in step with the active layout, also while hidden.
TEST_F(KbdForm, LayoutSwitch)
{
    // The layout button both shows the active layout and switches it; the letter keys follow, as
    // the й and q lookups check.
    EXPECT_EQ(kbd.BitBtn_Lang->text(), u"ENG"_s);
    QTest::mouseClick(kbd.BitBtn_Lang, Qt::LeftButton);
    EXPECT_EQ(kbd.BitBtn_Lang->text(), u"РУС"_s);
    EXPECT_NE(kbd.TouchKeyboard_KBD->Button(u"й"_s), nullptr);
    EXPECT_EQ(kbd.TouchKeyboard_KBD->Button(u"q"_s), nullptr);

    WhenShown([](KbdForm &t) {
        // Shift capitalises only the next letter, so П is upper case and р, и are lower case.
        t.Touch({u"⇧"_s, u"П"_s, u"р"_s, u"и"_s});
        QTest::mouseClick(t.kbd.BitBtn_OK_KBD, Qt::LeftButton);
    });
    QString text;
    EXPECT_TRUE(kbd.Execute(text, kmText));
    EXPECT_EQ(text, u"При"_s);

    QTest::mouseClick(kbd.BitBtn_Lang, Qt::LeftButton);
    EXPECT_EQ(kbd.BitBtn_Lang->text(), u"ENG"_s);

    // The timer already runs although the dialog has never been shown.
    ASSERT_TRUE(kbd.Timer->isActive());
    // Switches the layout through the logic rather than the button. Only the timer can then update
    // the caption, waited for for up to a second.
    kbd.Logic().ActivateLayout(KbdLogic::LayoutRussian);
    EXPECT_TRUE(QTest::qWaitFor([&] { return kbd.BitBtn_Lang->text() == u"РУС"_s; }, 1000));
}

TEST_F(KbdForm, EditControlLineEditAndLabel)
{
    QLineEdit edit(u"12,5"_s);
    // Read-only does not stop EditControl: the commit still writes "12.5".
    edit.setReadOnly(true); // the editing screens show values read-only
    WhenShown([](KbdForm &t) { QTest::mouseClick(t.kbd.BitBtn_OK_Num, Qt::LeftButton); });
    EXPECT_TRUE(kbd.EditControl(&edit, kmUnsignedReal));
    EXPECT_EQ(edit.text(), u"12.5"_s);

    QLabel label(u"3"_s);
    WhenShown([](KbdForm &t) {
        t.Touch({u"4"_s});
        QTest::mouseClick(t.kbd.BitBtn_OK_Num, Qt::LeftButton);
    });
    EXPECT_TRUE(kbd.EditControl(&label, kmUnsignedInteger));
    EXPECT_EQ(label.text(), u"4"_s);

    // Cancel leaves the label holding the "4" from the previous edit.
    WhenShown([](KbdForm &t) { QTest::mouseClick(t.kbd.BitBtn_Cancel_Num, Qt::LeftButton); });
    EXPECT_FALSE(kbd.EditControl(&label, kmUnsignedInteger));
    EXPECT_EQ(label.text(), u"4"_s);
}

// Derived and foreign classes are not edited and no keyboard opens (the fake
// fails the test on an unexpected dialog).
TEST_F(KbdForm, EditControlIgnoresOtherClasses)
{
    struct BoundEdit : QLineEdit {};
    struct CaptionPanel : QLabel {};
    BoundEdit bound;
    CaptionPanel panel;
    QTableView view;
    QPushButton button(u"5"_s);
    for (QWidget *w : std::initializer_list<QWidget *>{&bound, &panel, &view, &button, nullptr})
        EXPECT_FALSE(kbd.EditControl(w, kmText));
    // No prompter call at all means no dialog was even attempted.
    EXPECT_TRUE(prompter.calls.empty());
}

TEST_F(KbdForm, EditControlGridCell)
{
    struct Row {
        const char *name;
        int row, col;
        std::initializer_list<QString> keys; // empty: cancel
        bool opens, result;
        QString cell;
    } rows[] = {
        {"number_written", 1, 1, {u"5"_s}, true, true, u"5"_s},
        {"zero_written", 1, 1, {u"0"_s}, true, true, u"0"_s},
        {"zero_point_zero_kept", 1, 1, {u"0"_s, u"."_s, u"0"_s}, true, true, u"old"_s},
        {"empty_kept", 1, 1, {u"⌫"_s}, true, true, u"old"_s},
        {"cancel_kept", 1, 1, {}, true, false, u"old"_s},
        {"fixed_row", 0, 1, {u"5"_s}, false, false, u"old"_s},
        {"fixed_col", 1, 0, {u"5"_s}, false, false, u"old"_s},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh grid per row keeps one row's written cell from showing up in the next.
        QTableWidget grid(3, 3);
        // These dynamic properties mark row 0 and column 0 as fixed, so the fixed_row and
        // fixed_col rows open nothing.
        grid.setProperty("FixedRows", 1);
        grid.setProperty("FixedCols", 1);
        grid.setItem(r.row, r.col, new QTableWidgetItem(u"old"_s));
        grid.setCurrentCell(r.row, r.col);
        if (r.opens)
            WhenShown([&r](KbdForm &t) {
                if (r.keys.size() == 0) {
                    QTest::mouseClick(t.kbd.BitBtn_Cancel_Num, Qt::LeftButton);
                    return;
                }
                t.Touch(r.keys);
                QTest::mouseClick(t.kbd.BitBtn_OK_Num, Qt::LeftButton);
            });
        const size_t before = prompter.calls.size();
        EXPECT_EQ(kbd.EditControl(&grid, kmReal), r.result);
        // The change in prompter calls counts how many dialogs this one EditControl opened.
        EXPECT_EQ(prompter.calls.size() - before, r.opens ? 1u : 0u);
        EXPECT_EQ(grid.item(r.row, r.col)->text(), r.cell);
    }

    // A cell without an item gets one; no current cell opens nothing.
    QTableWidget grid(2, 2);
    // No item was ever set at (1,1), so EditControl has to create it.
    grid.setCurrentCell(1, 1);
    WhenShown([](KbdForm &t) {
        t.Touch({u"7"_s});
        QTest::mouseClick(t.kbd.BitBtn_OK_Num, Qt::LeftButton);
    });
    EXPECT_TRUE(kbd.EditControl(&grid, kmReal));
    ASSERT_NE(grid.item(1, 1), nullptr);
    EXPECT_EQ(grid.item(1, 1)->text(), u"7"_s);
    // With no current cell there is nothing to edit, and false comes back without a dialog.
    grid.setCurrentCell(-1, -1);
    EXPECT_FALSE(kbd.EditControl(&grid, kmReal));
}

} // namespace
