/*
 * Exercises the plot area of the app: the arithmetic of its scroll and zoom position, the pure
 * helpers that map legend taps and swipes, and a TPlotArea built over four modules and driven with
 * synthetic mouse events. The fixture builds one sample ring per module and hands them to the area
 * through its History accessor, so each test can fill rings, call GraphicTick and compare the
 * series bindings of GraphI and GraphU. Dialogs are answered through FakePrompter queues, which
 * must be filled before the click that opens them. A second group renders the plots, the enlarged
 * capacity chart and the link log at two screen sizes and saves the pictures.
 */
#include "app/AKParams.h"
#include "app/LinkLogView.h"
#include "app/PlotArea.h"
#include "modules/ZRMRegistry.h"
#include "common/FakePrompter.h"
#include "platform/Color.h"
#include "shell/BarChart.h"
#include "shell/Boxes.h"
#include "shell/SampleRing.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <QDateTime>

#include <cmath>
#include <map>

using namespace Qt::StringLiterals;
using Answer = Prompter::Answer;

namespace {

// Builds the event with both local and global positions and sends it synchronously, so the widget
// has handled it before the next line of the test runs.
void SendMouse(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// What a double click delivers: press, release, press, double click, release.
void DoubleClick(QWidget *w, QPoint at)
{
    // Presses and the double click carry the left button as held, while releases report no held
    // buttons, which matches what Qt delivers for a real double click.
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonPress,
                           QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        const bool down = t != QEvent::MouseButtonRelease;
        SendMouse(w, t, at, Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton);
    }
}

// Each row sets Scroll and Zoom directly, applies one operation and checks both fields. Paging
// moves by two thirds of the given width times Zoom: PageBack(900) at zoom 4 gives 900*2/3*4 =
// 2400. Scroll is clamped to 0..999999, and Zoom to 1..524288 by doubling or halving.
TEST(PlotPosition, PagingZoomAndDragStayInsideTheRing)
{
    using Op = std::function<void(TPlotPosition &)>;
    // Rows keep name, start state, operation and expected state together so SCOPED_TRACE can name
    // the failing case.
    const struct {
        const char *name;
        int64_t scroll;
        int zoom;
        Op op;
        int64_t wantScroll;
        int wantZoom;
    } rows[] = {
        {"page_back_two_thirds", 0, 1, [](TPlotPosition &p) { p.PageBack(900); }, 600, 1},
        {"page_back_zoomed", 0, 4, [](TPlotPosition &p) { p.PageBack(900); }, 2400, 4},
        {"page_back_past_the_end", 999000, 4, [](TPlotPosition &p) { p.PageBack(900); }, 999999, 4},
        {"page_forward", 1000, 1, [](TPlotPosition &p) { p.PageForward(900); }, 400, 1},
        {"page_forward_past_the_newest", 100, 1, [](TPlotPosition &p) { p.PageForward(900); }, 0, 1},
        {"page_of_a_one_pixel_plot", 10, 1, [](TPlotPosition &p) { p.PageBack(1); }, 10, 1},
        {"newest", 5000, 8, [](TPlotPosition &p) { p.Newest(); }, 0, 8},
        {"no_zoom", 5000, 64, [](TPlotPosition &p) { p.NoZoom(); }, 5000, 1},
        {"zoom_out_doubles", 0, 262144, [](TPlotPosition &p) { EXPECT_TRUE(p.ZoomOut()); }, 0, 524288},
        {"zoom_out_from_524288_refused", 0, 524288, [](TPlotPosition &p) { EXPECT_FALSE(p.ZoomOut()); }, 0, 524288},
        {"zoom_in_halves", 0, 8, [](TPlotPosition &p) { EXPECT_TRUE(p.ZoomIn()); }, 0, 4},
        {"zoom_in_from_1_refused", 0, 1, [](TPlotPosition &p) { EXPECT_FALSE(p.ZoomIn()); }, 0, 1},
        {"drag_right_goes_back", 100, 2, [](TPlotPosition &p) { p.Drag(30); }, 160, 2},
        {"drag_left_stops_at_newest", 100, 2, [](TPlotPosition &p) { p.Drag(-300); }, 0, 2},
        {"drag_far_stops_at_the_end", 999990, 524288, [](TPlotPosition &p) { p.Drag(8000); }, 999999, 524288},
    };
    // A fresh TPlotPosition per row keeps one case from leaking its state into the next.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        TPlotPosition p;
        p.Scroll = r.scroll;
        p.Zoom = r.zoom;
        r.op(p);
        EXPECT_EQ(p.Scroll, r.wantScroll);
        EXPECT_EQ(p.Zoom, r.wantZoom);
    }
}

// Legend rows are tapped by x only: up to 36 is the check box (negative x included), 37 to 73 the
// swatch, 74 onward the name. A swipe needs strictly more than 50 pixels of vertical travel, so
// 200 to 150 is nothing and 200 to 149 is Up.
TEST(PlotGestures, LegendZonesAndSwipeThreshold)
{
    const struct {
        int x;
        TLegendZone zone;
    } zones[] = {
        {-3, TLegendZone::Check}, {0, TLegendZone::Check},   {36, TLegendZone::Check},
        {37, TLegendZone::Swatch}, {73, TLegendZone::Swatch}, {74, TLegendZone::Name},
        {500, TLegendZone::Name},
    };
    for (const auto &z : zones)
        EXPECT_EQ(LegendZoneAt(z.x, 50), z.zone) << "x " << z.x;

    const struct {
        int startY, endY;
        TSwipe swipe;
    } swipes[] = {
        {200, 150, TSwipe::None}, {200, 149, TSwipe::Up},   {150, 200, TSwipe::None},
        {149, 200, TSwipe::Down}, {200, 200, TSwipe::None}, {0, 5000, TSwipe::Down},
    };
    for (const auto &s : swipes)
        EXPECT_EQ(SwipeOf(s.startY, s.endY), s.swipe) << s.startY << " -> " << s.endY;

    // A selected entry's caption is prefixed with " * " and an unselected one with three spaces,
    // so the names line up either way.
    EXPECT_EQ(LegendCaption(true, u"№1"_s), u" * №1"_s);
    EXPECT_EQ(LegendCaption(false, u"№2"_s), u"   №2"_s);
}

// Four modules with histories of their own behind the plot area.
class PlotAreaTest : public ::testing::Test {
protected:
    // Four modules match the four colours in SetUp and the four legend rows the tests tap.
    static constexpr int kModules = 4;
    // Each fixture ring holds up to 5000 samples, well above the few hundred any test pushes.
    static constexpr int kRing = 5000;

    void SetUp() override
    {
        // Colours are given in the packed BGR form that GraphColor stores; the tests compare them
        // through ColorFromBgr.
        const uint32_t colors[] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF};
        for (int i = 0; i < kModules; ++i) {
            auto m = std::make_shared<TZRMModule>();
            m->BatteryName = u"№"_s + QString::number(i + 1);
            m->GraphColor = colors[i];
            rings[m.get()] = std::make_unique<TSampleRing>(kRing);
            modules.push_back(m);
        }
        // The accessor returns nullptr for any module without a ring here, so the area must cope
        // with modules it cannot read.
        area.History = [this](TZRMModule &m) -> TSampleRing * {
            auto it = rings.find(&m);
            return it == rings.end() ? nullptr : it->second.get();
        };
        // The area is sized and shown before Rebuild, so paint boxes have real widths when paging
        // uses them.
        area.resize(1280, 600);
        area.show();
        area.Rebuild(modules);
    }

    // Each sample carries value as current, value + 10 as voltage and stage 1, with times 200 ms
    // apart; the ring's newest index after n pushes is n - 1.
    void Push(int module, int n, double value)
    {
        for (int k = 0; k < n; ++k)
            Ring(module).Push(TSample{value, value + 10, 1, 1700000000000LL + k * 200});
    }
    TSampleRing &Ring(int module) { return *rings.at(modules[module].get()); }
    TFastGraphSeries &SeriesI(int i) { return area.GraphI->SeriesAt(i); }
    TFastGraphSeries &SeriesU(int i) { return area.GraphU->SeriesAt(i); }
    void ClickLegend(int index, int x)
    {
        // Legend rows are 50 pixels high, so y = index*50 + 25 taps the middle of row index.
        QTest::mouseClick(area.clbGraphs, Qt::LeftButton, {}, QPoint(x, index * 50 + 25));
    }

    // Declared before area, so area is destroyed first and its History lambda never outlives the
    // rings it reads.
    std::vector<ModulePtr> modules;
    std::map<const TZRMModule *, std::unique_ptr<TSampleRing>> rings;
    TPlotArea area;
};

TEST_F(PlotAreaTest, RebuildMakesOneItemAndOneSeriesPerModule)
{
    ASSERT_EQ(area.clbGraphs->Items.size(), 4u);
    EXPECT_EQ(area.clbGraphs->Items[0].Caption, u" * №1"_s);
    EXPECT_EQ(area.clbGraphs->Items[3].Caption, u"   №4"_s);
    EXPECT_EQ(area.clbGraphs->Items[2].Color, ColorFromBgr(0xFF0000));
    ASSERT_EQ(area.GraphI->SeriesCount(), 4);
    ASSERT_EQ(area.GraphU->SeriesCount(), 4);
    EXPECT_EQ(SeriesU(1).Color, ColorFromBgr(0x00FF00));
    EXPECT_TRUE(SeriesI(3).Visible);
    // Rebuild only creates series; their ring is attached on the first GraphicTick.
    EXPECT_EQ(SeriesI(0).Ring, nullptr) << "bound by the first feed";
}

TEST_F(PlotAreaTest, FeedBindsTheNewestSamplesUnlessFrozen)
{
    // Widening the ranges first keeps the pushed values inside the plotted scale.
    area.WidenRanges(0, 10, 20);
    Push(0, 100, 2);
    area.Plot.Zoom = 4;
    area.Plot.Scroll = 30;
    area.GraphicTick();
    EXPECT_EQ(area.GraphI->Zoom, 4);
    EXPECT_EQ(area.GraphU->Scroll, 30);
    EXPECT_EQ(SeriesI(0).Ring, &Ring(0));
    EXPECT_EQ(SeriesU(0).Which, TPlotValue::Voltage);
    // Position is the index of the newest sample: 100 pushes give 99, with Count 100.
    EXPECT_EQ(SeriesI(0).Position, 99);
    EXPECT_EQ(SeriesI(0).Count, 100);

    // Frozen: the rings keep filling, the picture stands still.
    QTest::mouseClick(area.obFreezeGraph, Qt::LeftButton);
    ASSERT_TRUE(area.obFreezeGraph->isChecked());
    Push(0, 50, 3);
    area.Plot.Scroll = 0;
    area.GraphicTick();
    // While frozen, the series keep the ring state of the last unfrozen tick even though 150
    // samples are now stored.
    EXPECT_EQ(SeriesI(0).Position, 99);
    EXPECT_EQ(SeriesU(0).Count, 100);
    EXPECT_EQ(area.GraphI->Scroll, 0) << "scroll and zoom still follow";
    area.GraphI->Render(QSize(600, 300));
    // The bitmap is copied because Render redraws into the same image later.
    const QImage frozen = area.GraphI->Bitmap.copy();

    QTest::mouseClick(area.obFreezeGraph, Qt::LeftButton);
    area.GraphicTick();
    // Unfreezing rebinds to the newest sample, 149, and the redrawn picture must differ from the
    // frozen copy.
    EXPECT_EQ(SeriesI(0).Position, 149);
    area.GraphI->Render(QSize(600, 300));
    EXPECT_NE(area.GraphI->Bitmap, frozen);
}

TEST_F(PlotAreaTest, ButtonsPageToTheNewestAndZoom)
{
    // One page is two thirds of the current-plot width, so the expected scrolls follow from the
    // real widget size.
    const int page = area.paintI->width() * 2 / 3;
    ASSERT_GT(page, 0);
    QTest::mouseClick(area.obGrPrev, Qt::LeftButton);
    QTest::mouseClick(area.obGrPrev, Qt::LeftButton);
    EXPECT_EQ(area.Plot.Scroll, 2 * page);
    EXPECT_EQ(area.GraphI->Scroll, 2 * page);
    QTest::mouseClick(area.obGrNext, Qt::LeftButton);
    EXPECT_EQ(area.GraphU->Scroll, page);
    QTest::mouseClick(area.obGrZoomOut, Qt::LeftButton);
    QTest::mouseClick(area.obGrZoomOut, Qt::LeftButton);
    EXPECT_EQ(area.GraphI->Zoom, 4);
    QTest::mouseClick(area.obGrPrev, Qt::LeftButton);
    // After two zoom-outs Zoom is 4, so one more Prev adds 4*page to the single page left from
    // before.
    EXPECT_EQ(area.Plot.Scroll, page + 4 * page);
    QTest::mouseClick(area.obGrZoomIn, Qt::LeftButton);
    EXPECT_EQ(area.GraphU->Zoom, 2);
    QTest::mouseClick(area.obGrNoZoom, Qt::LeftButton);
    EXPECT_EQ(area.GraphI->Zoom, 1);
    QTest::mouseClick(area.obGrLast, Qt::LeftButton);
    EXPECT_EQ(area.GraphI->Scroll, 0);
    EXPECT_EQ(area.GraphU->Scroll, 0);
}

TEST_F(PlotAreaTest, SwipesMaximiseAndRestoreThePlotTouched)
{
    int changes = 0;
    area.OnMaximisedChanged = [&] { ++changes; };
    // Press, move and release with the same x; only the y travel decides the gesture.
    auto swipe = [&](TPaintBox *box, int fromY, int toY) {
        SendMouse(box, QEvent::MouseButtonPress, QPoint(200, fromY), Qt::LeftButton, Qt::LeftButton);
        SendMouse(box, QEvent::MouseMove, QPoint(200, toY), Qt::NoButton, Qt::LeftButton);
        SendMouse(box, QEvent::MouseButtonRelease, QPoint(200, toY), Qt::LeftButton, Qt::NoButton);
    };
    swipe(area.paintI, 200, 150);  // exactly 50: nothing
    EXPECT_FALSE(area.IGraphMaximised);
    EXPECT_EQ(changes, 0);
    // The press alone places the cursor at x 200 in both plots, even when the swipe does nothing.
    EXPECT_EQ(area.GraphI->CursorX, 200) << "a touch sets the cursor in both plots";
    EXPECT_EQ(area.GraphU->CursorX, 200);

    swipe(area.paintI, 200, 149);
    EXPECT_TRUE(area.IGraphMaximised);
    EXPECT_FALSE(area.UGraphMaximised);
    EXPECT_EQ(changes, 1);
    // Maximising one plot hides the other plot's panel.
    EXPECT_FALSE(area.panUgraph->isVisible()) << "the current plot alone";
    EXPECT_TRUE(area.panIgraph->isVisible());

    // From 100 to 151 is 51 pixels down, just over the threshold, so the maximised plot is
    // restored.
    swipe(area.paintI, 100, 151);  // down 51: restored
    EXPECT_FALSE(area.IGraphMaximised);
    EXPECT_TRUE(area.panUgraph->isVisible());

    // A double click maximises both; its release is no swipe.
    DoubleClick(area.paintU, QPoint(200, 100));
    EXPECT_TRUE(area.IGraphMaximised);
    EXPECT_TRUE(area.UGraphMaximised);
    // The double click sets IgnoreMouseUp so that its final release is not read as a swipe, and
    // that release clears it again.
    EXPECT_FALSE(area.IgnoreMouseUp) << "cleared by the release";
    EXPECT_TRUE(area.panIgraph->isVisible());
    EXPECT_TRUE(area.panUgraph->isVisible());
    DoubleClick(area.paintU, QPoint(200, 100));
    EXPECT_FALSE(area.IGraphMaximised);
    EXPECT_FALSE(area.UGraphMaximised);
}

TEST_F(PlotAreaTest, RightDragScrollsFromWhereItStarts)
{
    // Zoom 2 means each dragged pixel moves Scroll by two samples.
    area.Plot.Zoom = 2;
    // A plain move before the press must not become the drag origin.
    SendMouse(area.paintI, QEvent::MouseMove, QPoint(10, 50), Qt::NoButton, Qt::NoButton);
    SendMouse(area.paintI, QEvent::MouseButtonPress, QPoint(300, 50), Qt::RightButton, Qt::RightButton);
    SendMouse(area.paintI, QEvent::MouseMove, QPoint(340, 50), Qt::NoButton, Qt::RightButton);
    // Press at 300 and move to 340: 40 pixels times zoom 2 gives 80.
    EXPECT_EQ(area.Plot.Scroll, 80);
    SendMouse(area.paintI, QEvent::MouseMove, QPoint(330, 50), Qt::NoButton, Qt::RightButton);
    // Moving back to 330 gives 60, not 80 - 20, so the offset is taken from the press point and
    // the start scroll each time.
    EXPECT_EQ(area.Plot.Scroll, 60);
    SendMouse(area.paintI, QEvent::MouseButtonRelease, QPoint(330, 50), Qt::RightButton, Qt::NoButton);
    EXPECT_FALSE(area.IGraphMaximised);
    EXPECT_EQ(area.GraphI->CursorX, -1) << "a right press sets no cursor";
}

TEST_F(PlotAreaTest, LegendTapsToggleRecolourAndSelect)
{
    // The prompter answers the colour dialog from its colors queue; std::nullopt plays a cancelled
    // dialog.
    FakePrompter prompter;
    // Check box of module 2: hidden in both plots, tapped again shown.
    ClickLegend(1, 10);
    EXPECT_EQ(area.clbGraphs->Items[1].Image, 0);
    EXPECT_FALSE(SeriesI(1).Visible);
    EXPECT_FALSE(SeriesU(1).Visible);
    ClickLegend(1, 10);
    EXPECT_TRUE(SeriesU(1).Visible);

    // Swatch: the chosen colour becomes the module's plot colour.
    prompter.colors.push_back(QColor(10, 20, 30));
    // x 50 is in the swatch zone, so this tap opens the colour prompt.
    ClickLegend(2, 50);
    EXPECT_EQ(modules[2]->GraphColor, ColorToBgr(QColor(10, 20, 30)));
    EXPECT_EQ(SeriesI(2).Color, QColor(10, 20, 30));
    EXPECT_EQ(SeriesU(2).Color, QColor(10, 20, 30));
    EXPECT_EQ(area.clbGraphs->Items[2].Color, QColor(10, 20, 30));
    // A cancelled dialog changes nothing.
    prompter.colors.push_back(std::nullopt);
    ClickLegend(2, 50);
    EXPECT_EQ(modules[2]->GraphColor, ColorToBgr(QColor(10, 20, 30)));

    // Name: selected for the cursor and the stage marks.
    ClickLegend(3, 150);
    EXPECT_EQ(area.GraphI->SelectedSeries, 3);
    EXPECT_EQ(area.GraphU->SelectedSeries, 3);
    EXPECT_EQ(area.clbGraphs->Items[3].Caption, u" * №4"_s);
    EXPECT_EQ(area.clbGraphs->Items[0].Caption, u"   №1"_s);

    // A tap below every item, or a call with a bad index, does nothing.
    area.clbGraphs->resize(area.clbGraphs->width(), 400);
    QTest::mouseClick(area.clbGraphs, Qt::LeftButton, {}, QPoint(10, 300));
    area.clbGraphsButtonClicked(-1);
    area.clbGraphsButtonClicked(4);
    EXPECT_EQ(area.GraphI->SelectedSeries, 3);
    for (int i = 0; i < kModules; ++i)
        EXPECT_TRUE(SeriesI(i).Visible);
    // Check-box and name taps open no dialog, so two calls means only the swatch taps reached the
    // prompter.
    EXPECT_EQ(prompter.calls.size(), 2u) << "only the two swatch taps asked";
}

TEST_F(PlotAreaTest, ClearingAsksThenEmptiesTheHistoriesAndGoesToTheNewest)
{
    FakePrompter prompter;
    // Queues a modal handler that checks the question text and presses Yes or No, so the clear
    // button's dialog is answered without a real user.
    auto answer = [&](bool yes) {
        prompter.modals.push_back([yes](QDialog &d) {
            auto &box = static_cast<TfrmYesNo &>(d);
            EXPECT_EQ(box.lbText->text(), u"Очистить графики?"_s);
            QTest::mouseClick(yes ? box.obYes : box.obNo, Qt::LeftButton);
        });
    };
    // Module i gets 300 + i samples, so ring 2 holds 302.
    for (int i = 0; i < kModules; ++i)
        Push(i, 300 + i, 1.5);
    area.GraphicTick();
    area.Plot.Scroll = 120;

    answer(false);
    QTest::mouseClick(area.obGrClear, Qt::LeftButton);
    EXPECT_EQ(Ring(2).Count(), 302);
    // Answering No leaves both the samples and the scroll position as they were.
    EXPECT_EQ(area.Plot.Scroll, 120);

    answer(true);
    QTest::mouseClick(area.obGrClear, Qt::LeftButton);
    EXPECT_TRUE(prompter.modals.empty());
    EXPECT_EQ(area.Plot.Scroll, 0);
    EXPECT_EQ(area.GraphI->Scroll, 0);
    for (int i = 0; i < kModules; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Ring(i).Count(), 0);
        EXPECT_EQ(Ring(i).Position(), 0);
        // Indexing the current array with i checks a different slot per module, each of which must
        // be zero after clearing.
        EXPECT_EQ(Ring(i).I()[i], 0.0) << "zeroed";
        // After clearing, the series are bound to the emptied rings again instead of keeping stale
        // counts.
        EXPECT_EQ(SeriesI(i).Ring, &Ring(i)) << "bound anew";
        EXPECT_EQ(SeriesI(i).Count, 0);
        EXPECT_EQ(SeriesU(i).Position, 0);
    }
}

TEST_F(PlotAreaTest, RebuildLetsGoOfTheOldModulesBeforeTheyAreFreed)
{
    Push(0, 200, 4);
    area.GraphicTick();
    // A weak_ptr observes the module without keeping it alive, so expiry shows whether the area
    // still shares ownership.
    std::weak_ptr<TZRMModule> old = modules[0];
    // The main window's rebuild: series first, then the modules.
    area.Release();
    EXPECT_EQ(area.GraphI->SeriesCount(), 0);
    rings.clear();
    modules.clear();
    EXPECT_TRUE(old.expired()) << "the plot area holds no module";
    // A tick and a render with no series left must still run.
    area.GraphicTick();  // nothing left to read
    area.GraphI->Render(QSize(400, 200));

    auto fresh = std::make_shared<TZRMModule>();
    fresh->BatteryName = u"№1"_s;
    rings[fresh.get()] = std::make_unique<TSampleRing>(kRing);
    modules = {fresh};
    // Rebuilding after Release must work with a new module list of a different length.
    area.Rebuild(modules);
    Push(0, 10, 1);
    area.GraphicTick();
    EXPECT_EQ(area.GraphI->SeriesCount(), 1);
    EXPECT_EQ(SeriesI(0).Count, 10);
}

// Without a History accessor the area plots and clears each module's own Samples ring.
TEST_F(PlotAreaTest, WithoutAnAccessorTheModuleOwnHistoryIsPlottedAndCleared)
{
    FakePrompter prompter;
    TPlotArea plain;
    plain.WidenRanges(-10, 10, 20);
    plain.Rebuild(modules);
    for (int k = 0; k < 40; ++k)
        modules[1]->Samples.Push(TSample{5.0, 12.0, 1, 1700000000000LL + k * 200});
    plain.GraphicTick();
    EXPECT_EQ(plain.GraphI->SeriesAt(1).Ring, &modules[1]->Samples);
    EXPECT_EQ(plain.GraphU->SeriesAt(1).Count, 40);
    plain.GraphI->Render(QSize(300, 150));
    const auto f = TFastGraph::Frame(QSize(300, 150));
    // With current range -10..10, value 5 lies 15 units above the bottom; YScale turns units into
    // pixels for the frame height.
    const int y = f.Bottom - static_cast<int>((5.0 + 10) * YScale(-10, 10, f.Top, f.Bottom));
    // The newest samples are drawn at the right edge, so 10 pixels in from it the module 1 colour
    // must show at that y.
    EXPECT_EQ(plain.GraphI->Bitmap.pixelColor(f.Right - 10, y), ColorFromBgr(0x00FF00));

    prompter.modals.push_back([](QDialog &d) { QTest::mouseClick(static_cast<TfrmYesNo &>(d).obYes, Qt::LeftButton); });
    // click() triggers the clear directly, and the queued handler answers Yes.
    plain.obGrClear->click();
    EXPECT_EQ(modules[1]->Samples.Count(), 0);
    EXPECT_EQ(plain.GraphI->SeriesAt(1).Count, 0);
}

TEST_F(PlotAreaTest, PaletteAndRanges)
{
    // true selects the light palette: white background and label fill, black text; false gives
    // black background and white text.
    area.ApplyPalette(true);
    EXPECT_EQ(area.GraphI->BackColor, QColor(Qt::white));
    EXPECT_EQ(area.GraphU->LabelBackColor, QColor(Qt::white));
    EXPECT_EQ(area.GraphU->LabelTextColor, QColor(Qt::black));
    area.ApplyPalette(false);
    EXPECT_EQ(area.GraphI->BackColor, QColor(Qt::black));
    EXPECT_EQ(area.GraphI->LabelTextColor, QColor(Qt::white));

    // Before any widening the ranges start at 0..1.
    EXPECT_EQ(area.GraphI->YMax, 1.0);
    area.WidenRanges(-30, 50, 36);
    // Ranges only grow: the smaller second call leaves -30..50 in place, and the voltage minimum
    // stays 0.
    area.WidenRanges(-10, 20, 12);  // never narrowed
    EXPECT_EQ(area.GraphI->YMin, -30);
    EXPECT_EQ(area.GraphI->YMax, 50);
    EXPECT_EQ(area.GraphU->YMin, 0);
    EXPECT_EQ(area.GraphU->YMax, 36);
    area.ResetRanges();
    EXPECT_EQ(area.GraphI->YMin, 0);
    EXPECT_EQ(area.GraphU->YMax, 1.0);
}

// The enlarged form copies the tapped chart, forces its value marks on and uses the larger font,
// while the tapped chart keeps its own settings.
TEST(AKParams, EnlargedChartCopiesTheTappedChartAndShowsValues)
{
    FakePrompter prompter;
    TBarChart tapped;
    tapped.SetTitle(u"Ёмкость"_s);
    tapped.SetBackColor(Qt::white);
    tapped.SetTextColor(Qt::green);
    tapped.SetBars({{1.25, u"1"_s, Qt::green}, {1.5, u"2 X"_s, Qt::green}});
    tapped.SetMarksVisible(false);

    TfrmAKParams form;
    EXPECT_EQ(form.windowTitle(), u"Параметры аккумулятора"_s);
    EXPECT_EQ(form.size(), QSize(903, 596));
    // ShowChart runs the form modally, so the size checks and the close click happen inside the
    // queued handler.
    prompter.modals.push_back([&](QDialog &d) {
        EXPECT_EQ(&d, &form);
        EXPECT_EQ(form.chart->width(), 903);
        EXPECT_EQ(form.chart->height(), 530);
        QTest::mouseClick(form.obClose, Qt::LeftButton);
    });
    form.ShowChart(tapped);
    EXPECT_TRUE(prompter.modals.empty());
    EXPECT_FALSE(form.isVisible()) << "closed by its button";
    EXPECT_EQ(form.chart->Title(), u"Ёмкость"_s);
    ASSERT_EQ(form.chart->Bars().size(), 2u);
    EXPECT_EQ(form.chart->Bars()[1].Label, u"2 X"_s);
    EXPECT_EQ(form.chart->BackColor(), QColor(Qt::white));
    EXPECT_TRUE(form.chart->MarksVisible());
    EXPECT_EQ(form.chart->TitleFontPx(), TfrmAKParams::kEnlargedFontPx);
    EXPECT_EQ(form.chart->LabelFontPx(), TfrmAKParams::kEnlargedFontPx);
    EXPECT_FALSE(tapped.MarksVisible()) << "the panel's chart is left as it was";
}

}  // namespace

// Renders the plot area with four running modules, the enlarged chart and the
// link log at both screen sizes. The pictures are saved for a person to look
// at when K2_SCREENSHOT_DIR names a folder.
namespace {

// Grabbing asserts that the widget rendered; the file is written only when the environment
// variable names a folder.
void Save(QWidget &w, const QString &name)
{
    const QImage img = w.grab().toImage();
    ASSERT_FALSE(img.isNull());
    const QString dir = qEnvironmentVariable("K2_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        img.save(dir + u'/' + name + u".png"_s);
}

// A method run: charge at 5 A, discharge, pause, charge again; voltages follow.
void FillRun(TSampleRing &ring, int module, int samples)
{
    // A fixed start time keeps the time labels of the saved pictures the same on every run.
    const int64_t t0 = QDateTime(QDate(2026, 12, 14), QTime(8, 0)).toMSecsSinceEpoch();
    for (int k = 0; k < samples; ++k) {
        // The first 150 samples are stage 0, then stages 1 to 4 follow in blocks of 400 and
        // repeat: k 550 gives stage 2, k 1750 gives (1600/400) % 4 = 0, so stage 1 again.
        const int stage = k < 150 ? 0 : 1 + ((k - 150) / 400) % 4;
        // For k below 150 the phase comes out negative, but stage 0 never reads it.
        const double phase = ((k - 150) % 400) / 400.0;
        double i = 0, u = 11.8 + module * 0.4;
        switch (stage) {
        case 1: i = 4 + module; u += 1.8 * phase; break;
        case 2: i = -(2.5 + module * 0.5); u += 1.8 - 2.2 * phase; break;
        case 3: i = 0; u += 0.2; break;
        case 4: i = 2 + module * 0.5; u += 1.2 * phase; break;
        }
        // Values are rounded to one decimal before they are stored.
        ring.Push(TSample{std::round(i * 10) / 10, std::round(u * 10) / 10,
                          static_cast<uint8_t>(stage), t0 + k * 200LL});
    }
}

TEST(Screens, PlotAreaEnlargedChartAndLinkLog)
{
    std::vector<ModulePtr> modules;
    std::map<const TZRMModule *, std::unique_ptr<TSampleRing>> rings;
    const uint32_t colors[] = {0x0000FF, 0x00C000, 0xFF8000, 0x00FFFF};
    for (int m = 0; m < 4; ++m) {
        auto mod = std::make_shared<TZRMModule>();
        mod->BatteryName = u"АКБ "_s + QString::number(m + 1) + u" 12V 60Ah"_s;
        mod->GraphColor = colors[m];
        // Large enough for the longest run, 2600 + 3*37 samples, without wrapping.
        auto ring = std::make_unique<TSampleRing>(100000);
        FillRun(*ring, m, 2600 + m * 37);
        rings[mod.get()] = std::move(ring);
        modules.push_back(mod);
    }
    for (const QSize screen : {QSize(1280, 800), QSize(1920, 1080)}) {
        const QString tag = QString::number(screen.width()) + u'x' + QString::number(screen.height());
        TPlotArea area;
        // rings.at throws for a module that has no ring, rather than returning nullptr as the
        // fixture does.
        area.History = [&](TZRMModule &m) { return rings.at(&m).get(); };
        area.resize(screen);
        area.show();
        area.Rebuild(modules);
        area.WidenRanges(-10, 10, 16);
        area.GraphicTick();
        // The cursor is placed 700 pixels from the right edge, then a second tick draws it.
        area.GraphI->CursorX = screen.width() - 700;
        area.GraphU->CursorX = screen.width() - 700;
        area.GraphicTick();
        // Every button of the graph group must be at least 50 pixels tall at both screen sizes.
        for (QPushButton *b : area.gbGraph->findChildren<QPushButton *>())
            EXPECT_GE(b->height(), 50) << b->objectName().toStdString();
        Save(area, u"plots-"_s + tag);
        area.obGrZoomIn->click();
        area.Plot.Zoom = 1;
        area.Plot.Scroll = 300;
        area.ApplyPalette(true);
        area.GraphicTick();
        Save(area, u"plots-scrolled-light-"_s + tag);
        area.Plot.Zoom = 4;
        area.Plot.Scroll = 0;
        area.ApplyPalette(false);
        area.GraphicTick();
        Save(area, u"plots-zoom4-"_s + tag);
        // The series are released before the area is destroyed at the end of the iteration.
        area.Release();
    }

    TBarChart capacity;
    capacity.resize(230, 150);
    capacity.SetTitle(u"Ёмкость"_s);
    capacity.SetTextColor(QColor(0, 255, 0));
    std::vector<TBarPoint> bars;
    for (int c = 0; c < 12; ++c)
        bars.push_back({2.1 + 0.05 * (c % 5), QString::number(c + 1), QColor(0, 255, 0)});
    // Bar 8 is set to zero with an X in its label, so an empty bar appears in the picture.
    bars[7] = {0, u"8 X"_s, QColor(0, 255, 0)};
    capacity.SetBars(bars);
    Save(capacity, u"panel-capacity-chart"_s);
    TfrmAKParams ak;
    ak.CopyChart(capacity);
    ak.show();
    Save(ak, u"akparams"_s);

    // The log window reads modules from the global registry, so module 0 is registered for the log
    // and the registry is emptied again at the end.
    ZRMModules.Clear();
    ZRMModules.Add(modules[0]);
    for (int k = 0; k < 100; ++k)
        modules[0]->AppendLinkLog(k * 1000 + k * 7 % 1000,
                                  QString::asprintf("%s 5A 01 %02X 00 12 34 56 78 9A BC", k % 2 ? "R<-" : "S->", k));
    for (const QSize screen : {QSize(1280, 800), QSize(1920, 1080)}) {
        TfrmLog log;
        // The log is kept 80 pixels smaller than each screen and at most 960 by 640.
        log.resize(std::min(960, screen.width() - 80), std::min(640, screen.height() - 80));
        log.ShowFor(0);
        modules[0]->SentCount = 420;
        modules[0]->FirstSendTime = 1000;
        // The counters are set before Feed, so the window shows them at time 43000.
        log.Feed(*modules[0], 43000);
        EXPECT_GE(log.obPrev->height(), 50);
        Save(log, u"linklog-"_s + QString::number(screen.width()));
        log.hide();
    }
    ZRMModules.Clear();
}

}  // namespace
