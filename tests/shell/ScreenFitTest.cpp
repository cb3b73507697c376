// Fitting a window to the part of a screen it may take: a form larger than
// the screen shrinks to it, its content scrolls and its command bar stays in
// view; the form's designed size comes back where there is room; a window
// that fits where it is stays there; windows that place themselves are left
// alone by the fitting done on every show.
#include "common/ScreenChecks.h"
#include "platform/StyleManager.h"
#include "shell/ScreenFit.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A form built like the program's large ones: a grid of buttons of 190 x 140
// each, and "Сохранить" / "Закрыть" in a command bar under it.
struct Form : QDialog {
    QPushButton *save;
    QPushButton *close;
    QScrollArea *area;
    explicit Form(QSize design = {1274, 762}, int rows = 4, int columns = 6)
    {
        auto *content = new QGridLayout;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                auto *b = new QPushButton(QStringLiteral("%1.%2").arg(r).arg(c), this);
                b->setMinimumSize(190, 140);
                content->addWidget(b, r, c);
            }
        save = new QPushButton(QStringLiteral("Сохранить"), this);
        close = new QPushButton(QStringLiteral("Закрыть"), this);
        for (QPushButton *b : {save, close})
            b->setMinimumSize(160, 50);
        auto *commands = new QHBoxLayout;
        commands->addStretch();
        commands->addWidget(save);
        commands->addWidget(close);
        area = LayScrollable(*this, content, commands);
        SetDesignSize(*this, design);
    }
};

QRect Frame(const QWidget &w)
{
    return w.frameGeometry();
}

TEST(ScreenFit, AFormShrinksIntoTheAreaWithItsCommandsInViewAndGrowsBackWhereThereIsRoom)
{
    // 6 x 4 buttons fit the designed 1274 x 762.
    // Areas of screens at the origin and beside another screen.
    const struct Case {
        const char *name;
        QRect area;
        bool shrinks;
    } cases[] = {
        {"1024 x 768", {0, 0, 1024, 768}, true},
        {"1024 x 768 right of a wider screen", {1920, 0, 1024, 768}, true},
        {"1280 x 800 under a top panel", {0, 40, 1280, 760}, true},
        {"1920 x 1080", {0, 0, 1920, 1080}, false},
    };
    Form form;
    form.show();
    for (const Case &c : cases) {
        FitToArea(form, c.area);
        QCoreApplication::processEvents();
        form.layout()->activate();
        EXPECT_TRUE(c.area.contains(Frame(form))) << c.name;
        EXPECT_EQ(form.size() == QSize(1274, 762), !c.shrinks) << c.name;
        for (QPushButton *b : {form.save, form.close})
            EXPECT_EQ(screens::Unreachable(*b, c.area), QString()) << c.name;
        // Every button of the content can be scrolled into view.
        for (QPushButton *b : form.area->widget()->findChildren<QPushButton *>())
            EXPECT_EQ(screens::Unreachable(*b, c.area), QString()) << c.name << " " << b->text().toStdString();
        // The operator cannot resize a fixed form.
        EXPECT_EQ(form.minimumSize(), form.maximumSize()) << c.name;
    }
}

// The scroll bars of a form that scrolls are wide enough for a finger under
// no style sheet, under a shipped one and under one that draws them narrow:
// the area leaves them their width and they lie whole inside it.
TEST(ScreenFit, ScrollBarsAreFingerWideUnderAnyStyleAndNone)
{
    const struct {
        const char *name;
        QString sheet;
    } rows[] = {
        {"no style", QString()},
        {"noxa", [] {
             QFile f(QStringLiteral(K2_SOURCE_DIR "/styles/noxa.vsf"));
             return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).section(u'\n', 1) : QString();
         }()},
        {"narrow bars", QStringLiteral("QScrollBar:vertical { width: 10px; } QScrollBar:horizontal { height: 10px; }")},
    };
    ASSERT_FALSE(rows[1].sheet.isEmpty());
    struct Unstyle {
        ~Unstyle() { qApp->setStyleSheet(QString()); }
    } unstyle;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        qApp->setStyleSheet(row.sheet);
        Form form(QSize(1274, 762), 6, 8);
        for (QPushButton *b : form.area->widget()->findChildren<QPushButton *>())
            KeepMinimumSize(b, QSize(190, 140));  // as the program's forms keep theirs
        form.show();
        FitToArea(form, QRect(0, 0, 1024, 768));
        QCoreApplication::processEvents();
        for (QScrollBar *bar : {form.area->verticalScrollBar(), form.area->horizontalScrollBar()}) {
            const bool vertical = bar->orientation() == Qt::Vertical;
            SCOPED_TRACE(vertical ? "vertical" : "horizontal");
            ASSERT_TRUE(bar->isVisible());
            const QRect r(bar->mapTo(form.area, QPoint(0, 0)), bar->size());
            const QRect view = form.area->viewport()->geometry();
            EXPECT_GE(vertical ? r.width() : r.height(), kFingerScrollBarPx);
            EXPECT_TRUE(form.area->rect().contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
            EXPECT_FALSE(view.intersects(r)) << "the content is not drawn under the bar";
        }
    }
}

TEST(ScreenFit, ContentLargerThanTheDesignIsShownWholeWhereTheScreenHasRoom)
{
    Form form(QSize(1000, 600), 6, 6);  // needs some 1200 x 900 and the bar
    form.show();
    FitToArea(form, QRect(0, 0, 1920, 1080));
    QCoreApplication::processEvents();
    EXPECT_GT(form.width(), 1000);
    EXPECT_GT(form.height(), 900);
    EXPECT_FALSE(form.area->verticalScrollBar()->isVisible());
    EXPECT_FALSE(form.area->horizontalScrollBar()->isVisible());

    FitToArea(form, QRect(0, 0, 1024, 768));
    QCoreApplication::processEvents();
    EXPECT_LE(form.frameGeometry().height(), 768);
    EXPECT_TRUE(form.area->verticalScrollBar()->isVisible());
}

TEST(ScreenFit, AWindowThatFitsWhereItIsStaysThere)
{
    Form form(QSize(600, 400), 2, 2);
    form.show();
    const QRect area(0, 0, 1024, 768);
    form.move(30, 40);
    QCoreApplication::processEvents();
    const QRect before = Frame(form);
    FitToArea(form, area);
    EXPECT_EQ(Frame(form), before);

    // Partly off the area: moved back whole, centred.
    form.move(900, 700);
    QCoreApplication::processEvents();
    FitToArea(form, area);
    EXPECT_TRUE(area.contains(Frame(form)));
    EXPECT_EQ(form.size(), QSize(600, 400));
}

TEST(ScreenFit, WindowsAreFittedWhenShownUnlessTheyPlaceThemselves)
{
    InstallScreenFit();
    const QRect area = ScreenAreaOf(QWidget());
    ASSERT_FALSE(area.isEmpty());

    Form form(area.size() + QSize(300, 200));
    form.move(-200, -100);
    form.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(area.contains(Frame(form)));
    EXPECT_EQ(screens::Unreachable(*form.close, area), QString());

    // A main window spanning the screens keeps its own geometry, and is asked
    // to lay itself out again once its frame is known.
    QWidget own;
    int relayouts = 0;
    KeepOwnGeometry(own, [&] { ++relayouts; });
    own.setGeometry(0, 0, area.width() * 2, area.height());
    own.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(own.geometry().size(), QSize(area.width() * 2, area.height()));
    EXPECT_EQ(relayouts, 1);
}

}  // namespace
