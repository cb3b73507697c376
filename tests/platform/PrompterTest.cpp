// The boxes and pickers of the prompter: their command buttons are as large
// as the program's own box buttons, with the caption whole, under each
// shipped style and under none; every message and question is the
// program's red box in its own type, whatever window was active before; a
// message holds nothing while the event loop runs and no dialog is modal.
#include "common/ScreenChecks.h"
#include "platform/Prompter.h"
#include "platform/RedBox.h"
#include "platform/StyleManager.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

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

// The message box shown without waiting, if one is up.
TRedBox *Notice()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QStringLiteral("boxMessage"))
            return dynamic_cast<TRedBox *>(w);
    return nullptr;
}

// Runs `body` inside an event loop, as the program's commands run. A box
// that waits where it should not is closed after a while, so that the test
// fails instead of hanging.
void InLoop(const std::function<void()> &body)
{
    QEventLoop loop;
    QTimer guard;
    guard.setInterval(5000);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            d->reject();
    });
    guard.start();
    QTimer::singleShot(0, &loop, [&] {
        body();
        loop.quit();
    });
    loop.exec();
}

// What was shown: the program's red box, in its own type, on no parent.
QString NotTheProgramsBox(QWidget *shown)
{
    auto *box = dynamic_cast<TRedBox *>(shown);
    if (!box)
        return QStringLiteral("not the program's box: ") +
               (shown ? QString::fromLatin1(shown->metaObject()->className()) : QStringLiteral("nothing"));
    QStringList wrong;
    if (box->parentWidget())
        wrong << QStringLiteral("parented to ") + box->parentWidget()->objectName();
    for (QWidget *w : box->findChildren<QWidget *>())
        if ((qobject_cast<QLabel *>(w) || qobject_cast<QPushButton *>(w)) &&
            QFontInfo(w->font()).pixelSize() != kRedBoxFontPx)
            wrong << QStringLiteral("%1 in %2 px").arg(w->objectName()).arg(QFontInfo(w->font()).pixelSize());
    return wrong.join(QStringLiteral(", "));
}

// Whatever window was active last, in whatever type: a dialog in small type
// (open, or closed just before, as the method chooser is), a window in large
// type.
TEST(Prompter, MessagesAndQuestionsAreTheProgramsBoxWhateverWindowWasActive)
{
    QtPrompter qtPrompter;
    Prompter &qt = qtPrompter;  // the defaults of the interface
    const struct {
        const char *name;
        int px;      // the window's own type
        bool close;  // closed again before the box comes
    } rows[] = {
        {"no_window", 0, false},
        {"small_dialog_open", 9, false},
        {"small_dialog_closed", 9, true},
        {"large_window_open", 30, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        QDialog before;
        before.setObjectName(QStringLiteral("before"));
        auto *lay = new QVBoxLayout(&before);
        lay->addWidget(new QPushButton(QStringLiteral("Выбрать"), &before));
        if (r.px > 0) {
            before.setStyleSheet(QStringLiteral("QWidget { font: %1px \"DejaVu Sans\"; }").arg(r.px));
            before.show();
            QApplication::setActiveWindow(&before);
            QApplication::processEvents();
            if (r.close)
                before.hide();
        }
        QString message = QStringLiteral("no box");
        InLoop([&] {
            qt.Message(QStringLiteral("Программа для построения отчетов не найдена."));
            message = NotTheProgramsBox(Notice());
            if (TRedBox *n = Notice())
                n->reject();
        });
        EXPECT_EQ(message.toStdString(), "");
        QString question = QStringLiteral("no box");
        QTimer::singleShot(0, [&] {
            question = NotTheProgramsBox(QApplication::activeModalWidget());
            if (QWidget *w = QApplication::activeModalWidget())
                QTest::keyClick(w, Qt::Key_Escape);
        });
        EXPECT_EQ(qt.Ask(QString(), QStringLiteral("Выключить устроства?")), Prompter::Answer::No);
        EXPECT_EQ(question.toStdString(), "");
        QApplication::processEvents();
    }
}

// While the event loop runs and no dialog is modal, a message returns at
// once and leaves every other window's buttons in reach; a second message
// goes under the first; a modal dialog takes its place. Over a modal
// dialog, and outside the loop, it waits for its "OK".
TEST(Prompter, AMessageHoldsNothingWhereThePanelsAreInReach)
{
    QtPrompter qtPrompter;
    Prompter &qt = qtPrompter;
    QWidget station;  // stands for the main window with a panel's "Стоп"
    station.setObjectName(QStringLiteral("station"));
    station.resize(400, 300);
    auto *stop = new QPushButton(QStringLiteral("Стоп"), &station);
    stop->setGeometry(10, 10, 120, 46);
    int stops = 0;
    QObject::connect(stop, &QPushButton::clicked, [&] { ++stops; });
    station.show();
    QApplication::processEvents();

    InLoop([&] {
        qt.Message(QStringLiteral("Модуль №1 отвечает, но не подтвердил останов"));
        TRedBox *box = Notice();
        ASSERT_NE(box, nullptr) << "returned before a box was shown";
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        // A tap through the window system, where modality would block it.
        QTest::mouseClick(station.windowHandle(), Qt::LeftButton, {}, stop->geometry().center());
        EXPECT_EQ(stops, 1) << "the box blocks the station's buttons";

        qt.Message(QStringLiteral("Программа для построения отчетов не найдена."));
        qt.Message(QStringLiteral("Модуль №1 отвечает, но не подтвердил останов"));
        EXPECT_EQ(Notice(), box);
        EXPECT_EQ(box->Text(), QStringLiteral("Модуль №1 отвечает, но не подтвердил останов\n\n"
                                              "Программа для построения отчетов не найдена."));

        // A modal dialog closes it; it is not left over the dialog.
        QDialog dialog;
        QTimer::singleShot(0, &dialog, [&] {
            EXPECT_EQ(Notice(), nullptr);
            // Over the modal dialog a message waits for its OK.
            bool waited = false;
            QTimer::singleShot(0, [&] {
                auto *over = dynamic_cast<TRedBox *>(QApplication::activeModalWidget());
                ASSERT_NE(over, nullptr);
                waited = over->Text() == QStringLiteral("Данные переданы блоку");
                QTest::keyClick(over, Qt::Key_Return);
            });
            qt.Message(QStringLiteral("Данные переданы блоку"));
            EXPECT_TRUE(waited);
            dialog.reject();
        });
        qt.RunModal(dialog);

        // Its "OK" closes it.
        qt.Message(QStringLiteral("Нет места для записи метода М1"));
        ASSERT_NE(Notice(), nullptr);
        QTest::mouseClick(Notice()->findChild<QPushButton *>(QStringLiteral("obYes")), Qt::LeftButton);
        EXPECT_EQ(Notice(), nullptr);
        // A message right after it comes in a box of its own, which stays.
        qt.Message(QStringLiteral("Модуль №2 не отвечает"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_NE(Notice(), nullptr);
        EXPECT_EQ(Notice()->Text(), QStringLiteral("Модуль №2 не отвечает"));
        Notice()->reject();
    });
    QApplication::processEvents();

    // Outside the loop nothing would keep it up: it waits.
    bool waited = false;
    QTimer::singleShot(0, [&] {
        waited = QApplication::activeModalWidget() != nullptr;
        if (QWidget *w = QApplication::activeModalWidget())
            QTest::keyClick(w, Qt::Key_Return);
    });
    qt.Message(QStringLiteral("Программа не запущена."));
    EXPECT_TRUE(waited);
}

}  // namespace
