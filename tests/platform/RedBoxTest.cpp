// The program's red box takes the size its text needs and never more than
// the screen: a long text scrolls inside the red panel, the buttons stay on
// the screen, under each shipped style and under none.
#include "common/ScreenChecks.h"
#include "platform/Prompter.h"
#include "platform/RedBox.h"
#include "platform/StyleManager.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace {

// A text of `chars` characters, 10 px each, in lines of 20 px.
std::function<int(int)> TextOf(int chars)
{
    return [chars](int width) {
        const int perLine = std::max(1, width / 10);
        return 20 * ((chars + perLine - 1) / perLine);
    };
}

TEST(RedBoxSize, DesignedSizeThenWiderThenTallerNeverPastTheRoom)
{
    const QSize designed(341, 189);
    const QSize chrome(12, 80);  // text room at the designed size: 329 x 109, 32 characters a line, 5 lines
    const QSize screen(1024, 740);
    const struct {
        const char *name;
        int chars;
        QSize room;
        QSize size;
    } rows[] = {
        {"short_text_keeps_the_design", 20, screen, designed},
        {"five_full_lines_still_fit", 160, screen, designed},
        {"a_little_more_widens_only_as_far_as_needed", 180, screen, QSize(381, 189)},
        {"more_than_the_wide_box_holds_grows_taller", 800, screen, QSize(640, 80 + 20 * 13)},
        {"longer_than_the_screen_stops_at_it", 20000, screen, QSize(640, 740)},
        {"a_narrow_screen_caps_the_width", 800, QSize(500, 740), QSize(500, 80 + 20 * 17)},
        {"a_screen_smaller_than_the_design", 20, QSize(300, 150), QSize(300, 150)},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(RedBoxSize(designed, chrome, r.room, TextOf(r.chars)), r.size);
    }
}

class RedBoxStyles : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        const QString style = QString::fromUtf8(GetParam());
        if (style.isEmpty())
            return;
        const auto file = ReadStyleFile(QStringLiteral(K2_SOURCE_DIR "/styles/") + style);
        ASSERT_TRUE(file.has_value());
        StyleManager::Instance().Load(*file);
        ASSERT_TRUE(StyleManager::Instance().SetActive(file->name));
    }
    void TearDown() override { StyleManager::Instance().Reset(); }
};

// A refusal for sixteen modules, each a sentence of two lines: far taller
// than the smallest screen.
QString SixteenReasons()
{
    QStringList lines;
    for (int n = 1; n <= 16; ++n)
        lines << QStringLiteral("Модуль №%1 ещё не передал своё состояние после подключения: пуск не выполнен. "
                                "Нажмите «Пуск», когда на панели появятся показания.")
                     .arg(n);
    return lines.join(QLatin1Char('\n'));
}

TEST_P(RedBoxStyles, ATextOfAnyLengthFitsTheScreenAndScrollsWhileTheButtonsStay)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        const char *name;
        QString text;
        bool scrolls;
    } rows[] = {
        {"short", QStringLiteral("Нет места для записи метода М1"), false},
        {"a_paragraph",
         QStringLiteral("Модули №1, №3 отвечают, но не подтвердили останов: связь с ними не разорвана, останов "
                        "посылается снова. Нажмите «Отключить» ещё раз, когда на панели не будет «Останов не "
                        "подтверждён»."),
         false},
        {"sixteen_modules", SixteenReasons(), true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        TRedBox box(QStringLiteral("Сообщение"), QSize(341, 189), "lbMessage");
        QPushButton *ok = box.AddButton(QStringLiteral("OK"), "obYes", QStyle::SP_DialogOkButton);
        box.SetText(r.text);
        box.show();
        QApplication::processEvents();
        EXPECT_EQ(screens::Findings(box, screen, QString::fromLatin1(r.name)).join(u'\n').toStdString(), "");
        EXPECT_TRUE(screen.contains(box.frameGeometry()));
        EXPECT_TRUE(box.rect().contains(QRect(ok->mapTo(&box, QPoint(0, 0)), ok->size())));
        if (!r.scrolls && r.text.size() < 40) {
            EXPECT_EQ(box.size(), QSize(341, 189)) << "a short text keeps the designed size";
        }
        EXPECT_GE(box.width(), 341);
        EXPECT_GE(box.height(), 189);
        EXPECT_EQ(QFontInfo(box.TextLabel->font()).pixelSize(), kRedBoxFontPx);
        QScrollBar *bar = box.TextArea->verticalScrollBar();
        EXPECT_EQ(bar->isVisible(), r.scrolls);
        // The whole text is in the label, there to be scrolled to.
        EXPECT_GE(box.TextLabel->height(), box.TextLabel->heightForWidth(box.TextLabel->width()));
        if (r.scrolls) {
            EXPECT_GE(bar->width(), kFingerScrollBarPx);
        }
        box.hide();
    }
}

INSTANTIATE_TEST_SUITE_P(Styles, RedBoxStyles, ::testing::Values("", "noxa.vsf", "Светлый.vsf"));

}  // namespace
