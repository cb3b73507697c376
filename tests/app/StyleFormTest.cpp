// The interface dialog on the offscreen screen, driven by clicks on its own
// buttons.
#include "app/AppFixture.h"
#include "app/StyleForm.h"
#include "common/FakeSystemActions.h"
#include "platform/StyleManager.h"
#include "shell/Common.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFrame>
#include <QButtonGroup>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

namespace {

// Each test gets a fresh form over a folder holding two style files plus Style.vsf. The form's two
// screen hooks are replaced by recorders, so no test touches the real palette or screen layout.
class StyleFormTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // StyleManager is a singleton, so it is reset both here and in TearDown; a style made
        // active in one test would otherwise carry into the next.
        StyleManager::Instance().Reset();
        WriteBytes(PathOf("noxa.vsf"), "Name=noxa\nQWidget { color: #e6e8eb; }");
        WriteBytes(PathOf("Светлый.vsf"), "Name=Светлый\nQWidget { color: #1b1f24; }");
        // Style.vsf is the file a style press overwrites with a copy of the chosen style (see
        // AStylePressAppliesItAtOnce); it is not listed as a style of its own.
        WriteBytes(PathOf("Style.vsf"), "Name=Светлый\n");
        form = std::make_unique<TfrmStyle>(Folder(), QStringLiteral("/opt/k2/Kestrano2"));
        form->ApplyPalette = [this] { ++palettes; };
        // Layout calls are logged as (removeTaskBar, stretch) pairs, so tests can check both that
        // they happen only on Закрыть and with which values.
        form->ApplyScreenLayout = [this](bool removeTaskBar, bool stretch) { layouts.push_back({removeTaskBar, stretch}); };
    }
    void TearDown() override
    {
        form.reset();
        StyleManager::Instance().Reset();
        AppFixture::TearDown();
    }

    QStringList StyleCaptions() const
    {
        QStringList c;
        // Walks ids 0, 1, 2… until button(i) returns null, so it relies on the style buttons
        // having consecutive ids from 0; a gap would cut the list short.
        for (int i = 0; QAbstractButton *b = form->bgStyles->button(i); ++i)
            c << b->text();
        return c;
    }
    // Clicking the real button sends the toggle through the form's own signal handling rather than
    // setting the check state directly.
    void Click(QButtonGroup *group, int id) { QTest::mouseClick(group->button(id), Qt::LeftButton); }

    FakeSystemActions sys;
    std::unique_ptr<TfrmStyle> form;
    int palettes = 0;
    std::vector<std::pair<bool, bool>> layouts;
};

}  // namespace

TEST_F(StyleFormTest, OpensOnTheStylePageWithTheItemsAsTheStationHasThem)
{
    // The entry points somewhere other than the form's path, yet autorun shows ticked, so the tick
    // follows the entry's presence, not its path.
    sys.autostart[QStringLiteral("Kestrano2")] = QStringLiteral("/old/place");
    form->Open(true, false);
    ASSERT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isModal());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Интерфейс"));
    EXPECT_EQ(form->PageControl->count(), 2);
    EXPECT_EQ(form->PageControl->tabText(0), QStringLiteral("Настройки"));
    EXPECT_EQ(form->PageControl->tabText(1), QStringLiteral("Стиль"));
    EXPECT_EQ(form->PageControl->currentWidget(), form->tsStyle);
    EXPECT_EQ(StyleCaptions(), (QStringList{"noxa", "Светлый"}));
    EXPECT_TRUE(form->Ticked(TfrmStyle::itRemoveTaskBar));
    EXPECT_FALSE(form->Ticked(TfrmStyle::itStretchOnAllScreens));
    EXPECT_TRUE(form->Ticked(TfrmStyle::itAutorun));

    // Opened again after a new style file came: the list is rebuilt, not added to.
    form->close();
    WriteBytes(PathOf("Blue.vsf"), "Name=Blue\n");
    // The flipped arguments flip both screen ticks, so Open sets them anew from its arguments each
    // time.
    form->Open(false, true);
    EXPECT_EQ(StyleCaptions(), (QStringList{"Blue", "noxa", "Светлый"}));
    EXPECT_EQ(form->bgStyles->buttons().size(), 3);
    EXPECT_FALSE(form->Ticked(TfrmStyle::itRemoveTaskBar));
    EXPECT_TRUE(form->Ticked(TfrmStyle::itStretchOnAllScreens));
}

TEST_F(StyleFormTest, AStylePressAppliesItAtOnce)
{
    form->Open(false, false);
    Click(form->bgStyles, 0);  // noxa
    // A press copies the chosen style file byte for byte into Style.vsf.
    EXPECT_EQ(ReadBytes(PathOf("Style.vsf")), ReadBytes(PathOf("noxa.vsf")));
    EXPECT_EQ(StyleManager::Instance().Active(), QStringLiteral("noxa"));
    EXPECT_FALSE(LightPalette);
    EXPECT_EQ(palettes, 1);

    Click(form->bgStyles, 1);  // Светлый
    // LightPalette follows the chosen style: false after noxa, true after Светлый.
    EXPECT_TRUE(LightPalette);
    EXPECT_EQ(palettes, 2);
    EXPECT_TRUE(layouts.empty()) << "the screen items wait for Закрыть";
    EXPECT_TRUE(form->isVisible());
}

TEST_F(StyleFormTest, ItemsToggleAndCloseAppliesThem)
{
    // Autorun starts unticked here because sys holds no entry, so the click at 104 ticks it.
    form->Open(true, true);
    form->PageControl->setCurrentWidget(form->tsInterface);
    Click(form->bgInterface, TfrmStyle::itRemoveTaskBar);
    Click(form->bgInterface, TfrmStyle::itAutorun);
    Click(form->bgInterface, TfrmStyle::itStretchOnAllScreens);
    Click(form->bgInterface, TfrmStyle::itStretchOnAllScreens);  // and back
    EXPECT_TRUE(sys.autostartCalls.empty()) << "nothing before Закрыть";

    QTest::mouseClick(form->obClose, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    ASSERT_EQ(layouts.size(), 1u);
    // Trace: the task bar item went from true to false, and stretch went true → false → true,
    // giving (false, true).
    EXPECT_EQ(layouts[0], std::make_pair(false, true));
    EXPECT_EQ(sys.autostart.value(QStringLiteral("Kestrano2")), QStringLiteral("/opt/k2/Kestrano2"));

    // Unticked and closed: the entry goes.
    form->Open(false, true);
    form->PageControl->setCurrentWidget(form->tsInterface);
    Click(form->bgInterface, TfrmStyle::itAutorun);
    QTest::mouseClick(form->obClose, Qt::LeftButton);
    EXPECT_FALSE(sys.autostart.contains(QStringLiteral("Kestrano2")));
    EXPECT_EQ(layouts.back(), std::make_pair(false, true));
}

TEST_F(StyleFormTest, ButtonsKeepTheirSizeUnderEveryShippedStyle)
{
    // The shipped styles give push buttons a smaller minimum and padding of
    // their own; the items must stay 500 x 75 and "Закрыть" inside its bar,
    // also when the style list needs its scroll bar.
    for (const char *extra : {"Синий", "Зелёный", "Серый", "Контраст (1)"})
        WriteBytes(PathOf(QString::fromUtf8(extra) + ".vsf"), QByteArray("Name=") + extra);
    for (const char *style : {"noxa", "Светлый"}) {
        SCOPED_TRACE(style);
        ApplyStyleFile(QStringLiteral(K2_SOURCE_DIR "/styles/") + QString::fromUtf8(style) + QStringLiteral(".vsf"));
        ASSERT_EQ(StyleManager::Instance().Active(), QString::fromUtf8(style));
        form->Open(false, false);
        for (QButtonGroup *group : {form->bgInterface, form->bgStyles}) {
            form->PageControl->setCurrentWidget(group == form->bgInterface ? form->tsInterface : form->tsStyle);
            // Lets the tab switch lay out its page before sizes are read.
            QCoreApplication::processEvents();
            for (QAbstractButton *b : group->buttons()) {
                EXPECT_EQ(b->size(), QSize(500, 75)) << b->text().toStdString();
                // For example, a 400-pixel caption plus 32 and 24 comes to 456 and passes.
                EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()) + 32 + 24, 500)
                    << "caption fits: " << b->text().toStdString();
            }
        }
        // geometry() is in the parent's coordinates and rect() starts at 0,0, so this check
        // assumes obClose sits directly in Panel_Button.
        EXPECT_TRUE(form->Panel_Button->rect().contains(form->obClose->geometry()));
        form->close();
    }
}
