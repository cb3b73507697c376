// The platform's boxes and pickers as the set-up dialogs show them: their
// command buttons are as large as the program's own box buttons, with the
// caption whole, under each shipped style and under none.
#include "common/ScreenChecks.h"
#include "platform/Prompter.h"
#include "platform/StyleManager.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <gtest/gtest.h>

namespace {

struct Shown {
    QString what;
    std::function<void(Prompter &)> show;
};

class PrompterTest : public ::testing::TestWithParam<const char *> {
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
    void TearDown() override { StyleManager::Instance().Reset(); }
};

TEST_P(PrompterTest, CommandButtonsAreBoxSized)
{
    QtPrompter qt;
    const Shown boxes[] = {
        {QStringLiteral("message"), [](Prompter &p) { p.Message(QStringLiteral("Не удалось записать файл настроек.")); }},
        {QStringLiteral("question"),
         [](Prompter &p) {
             p.Ask(QStringLiteral("Вопрос"), QStringLiteral("Данные модуля не сохранены. Сохранить?"),
                   Prompter::Buttons::YesNoCancel);
         }},
        {QStringLiteral("colour"), [](Prompter &p) { p.PickColor(Qt::yellow); }},
        {QStringLiteral("folder"), [](Prompter &p) { p.PickFolder(QDir::tempPath(), QString(), QStringLiteral("Выбрать")); }},
    };
    for (const Shown &b : boxes) {
        int seen = 0;
        QTimer::singleShot(0, [&] {
            QWidget *w = QApplication::activeModalWidget();
            ASSERT_NE(w, nullptr) << b.what.toStdString();
            // The command buttons: a Qt box's button box, or all of our own picker's.
            QList<QAbstractButton *> commands;
            for (QDialogButtonBox *box : w->findChildren<QDialogButtonBox *>())
                commands += box->buttons();
            if (w->findChildren<QDialogButtonBox *>().isEmpty())
                for (QPushButton *button : w->findChildren<QPushButton *>())
                    commands += button;
            for (QAbstractButton *button : commands) {
                if (!button->isVisible())
                    continue;
                ++seen;
                EXPECT_GE(button->width(), kBoxButtonWidth) << b.what.toStdString();
                EXPECT_GE(button->height(), kBoxButtonHeight) << b.what.toStdString();
                EXPECT_EQ(screens::CaptionCut(*button), QString()) << b.what.toStdString();
            }
            QTest::keyClick(w, Qt::Key_Escape);
        });
        b.show(qt);
        EXPECT_GE(seen, 1) << b.what.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Styles, PrompterTest, ::testing::Values("", "noxa.vsf", "Светлый.vsf"));

}  // namespace
