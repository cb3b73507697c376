// The platform's folder picker, once the start-up has given it the program's
// keyboard, has its path typed on the full on-screen keyboard.
#include "common/FakePrompter.h"
#include "platform/Prompter.h"
#include "shell/Form_KBD.h"
#include "shell/Keyboard.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// InstallPickerKeyboard hands the program's keyboard to the folder picker, and the fake prompter
// answers that keyboard when it opens.
TEST(PickerKeyboard, ThePickersPathIsTypedOnTheFullKeyboard)
{
    struct Reset {
        ~Reset() { SetPickerKeyboard(nullptr); }
    } reset;
    InstallPickerKeyboard();
    FakePrompter prompter;  // answers the keyboard; the picker is the Qt prompter's own
    QTemporaryDir root;
    const QString typed = root.path() + QStringLiteral("/Наборы");
    // Runs when the keyboard opens: it expects the text mode and the picker's current path, types
    // the new path and presses OK.
    prompter.modals.push_back([&](QDialog &d) {
        auto *kbd = dynamic_cast<TForm_KBD *>(&d);
        ASSERT_NE(kbd, nullptr);
        EXPECT_EQ(kbd->Mode(), kmText);
        EXPECT_EQ(kbd->Edit->text(), root.path());
        kbd->Edit->setText(typed);
        QTest::mouseClick(kbd->BitBtn_OK_KBD, Qt::LeftButton);
    });
    // Fires once the picker's modal loop is running; clicking the path field opens the keyboard,
    // then Select closes the picker.
    QTimer::singleShot(0, [&] {
        QWidget *picker = QApplication::activeModalWidget();
        ASSERT_NE(picker, nullptr);
        auto *path = picker->findChild<QLineEdit *>(QStringLiteral("ePath"));
        auto *select = picker->findChild<QPushButton *>(QStringLiteral("obSelect"));
        if (path && select) {
            QTest::mouseClick(path, Qt::LeftButton);
            EXPECT_EQ(path->text(), typed);
            QTest::mouseClick(select, Qt::LeftButton);
        }
        // A picker left open would block PickFolder, so it is escaped after the failure is
        // recorded.
        if (picker->isVisible()) {
            ADD_FAILURE() << "the picker was left open";
            QTest::keyClick(picker, Qt::Key_Escape);
        }
    });
    QtPrompter qt;
    EXPECT_EQ(qt.PickFolder(root.path(), QString(), QStringLiteral("Выбрать")), typed);
    // An empty queue shows the keyboard really was opened.
    EXPECT_TRUE(prompter.modals.empty());
}

}  // namespace
