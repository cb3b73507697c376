#pragma once
// The plot area under the module panels: the current plot (paintI in
// panIgraph), the voltage plot (paintU in panUgraph), the legend clbGraphs
// with one item per module, and the plot buttons gbGraph. The main window
// drops it into its work area, feeds it on the 200 ms plot timer and moves
// it when a plot is maximised (OnMaximisedChanged).
//
// Main thread only. What the buttons and gestures compute is in the plain
// pieces at the top (TPlotPosition, LegendZoneAt, SwipeOf), which tests
// drive without a screen.
#include "modules/ZRMModule.h"
#include "shell/FastGraph.h"

#include <QFrame>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class TSampleRing;

// The module's plot history (its sample ring).
TSampleRing *ModuleHistory(TZRMModule &m);

// Scroll and zoom shared by both plots, with their clamps.
class TPlotPosition {
public:
    static constexpr int64_t kMaxScroll = 999999;  // the ring's last sample back

    int64_t Scroll = 0;  // samples back from the newest at the right edge
    int Zoom = 1;        // samples per pixel, a power of two

    static int64_t Clamp(int64_t scroll);
    // A page is two thirds of the plot's width, in samples at the present zoom.
    void PageBack(int plotWidth);
    void PageForward(int plotWidth);
    void Newest() { Scroll = 0; }
    void NoZoom() { Zoom = 1; }
    // Each reports whether it changed anything (a refusal repaints nothing).
    bool ZoomOut();
    bool ZoomIn();
    // A right-button drag of dx pixels.
    void Drag(int dx);
};

// Where a tap on a legend item lands, by its x in the item: the check box,
// the colour swatch or the name (zones of three quarters of the item height).
enum class TLegendZone { Check, Swatch, Name };
TLegendZone LegendZoneAt(int x, int itemHeight);

// A vertical swipe on a plot from startY to endY: more than 50 px up
// maximises, more than 50 px down restores.
enum class TSwipe { None, Up, Down };
TSwipe SwipeOf(int startY, int endY);

// " * " + name for the selected module, three blanks + name for the others.
QString LegendCaption(bool selected, const QString &batteryName);

// The legend: one 50 px item per module with its check box, colour swatch
// and caption. It only paints and reports taps; the plot area decides.
class TLegend : public QWidget {
public:
    static constexpr int kItemHeight = 50;
    struct Item {
        QString Caption;
        int Image = 1;  // 1 = shown (ticked), 0 = hidden
        QColor Color;
    };
    explicit TLegend(QWidget *parent = nullptr);

    std::vector<Item> Items;
    void SetItems(std::vector<Item> items);
    bool LightPalette = false;

    // Press position in the legend (clbGraphsMouseDown), then the item
    // released on (clbGraphsButtonClicked).
    std::function<void(int x, int y)> OnMouseDown;
    std::function<void(int index)> OnButtonClicked;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    int pressed_ = -1;
};

class TPlotArea : public QFrame {
public:
    explicit TPlotArea(QWidget *parent = nullptr);
    ~TPlotArea() override;

    // The module's plot history; the default reads it from the module.
    // Tests may put their own rings behind it.
    std::function<TSampleRing *(TZRMModule &)> History;

    // Lets go of every series, legend item and module (call before the
    // modules are freed), then builds one item and one series per module in
    // each plot, visible, in the module's GraphColor.
    void Rebuild(const std::vector<ModulePtr> &modules);
    void Release();
    int ModuleCount() const { return static_cast<int>(modules_.size()); }

    // Zoom and scroll of both plots := the shared ones; then, unless frozen,
    // series i of both plots take module i's newest position.
    void FeedGraphs(int i);
    // Zoom and scroll copied into both plots, both painted.
    void RefreshGraphs();
    // The plot timer's work: every module fed, both plots painted.
    void GraphicTick();
    void PaintBoth();

    // Colours of both plots and the legend for the palette.
    void ApplyPalette(bool light);
    // Value ranges: back to 0 .. 1, or widened (never narrowed).
    void ResetRanges();
    void WidenRanges(double iMin, double iMax, double uMax);

    // Plot display states; OnMaximisedChanged tells the main window to
    // arrange its work area (both, one or neither maximised).
    bool IGraphMaximised = false;
    bool UGraphMaximised = false;
    bool IgnoreMouseUp = false;
    std::function<void()> OnMaximisedChanged;
    // Sets both states and lays the plots out for them (a plot a swipe hid
    // comes back when its state says so).
    void SetMaximised(bool i, bool u);

    TPlotPosition Plot;  // PlotScroll, PlotZoom
    int SwipeStartY = 0;
    int LastMouseX = 0;
    int LastMouseY = 0;
    int LegendClickX = 0;
    int LegendClickY = 0;

    std::unique_ptr<TFastGraph> GraphI;
    std::unique_ptr<TFastGraph> GraphU;

    // Gestures of both paint boxes.
    void paintMouseDown(TPaintBox *box, QMouseEvent *e);
    void paintMouseMove(TPaintBox *box, QMouseEvent *e);
    void paintMouseUp(TPaintBox *box, QMouseEvent *e);
    void paintDblClick(TPaintBox *box, QMouseEvent *e);
    // Legend.
    void clbGraphsMouseDown(int x, int y);
    void clbGraphsButtonClicked(int index);
    // Buttons.
    void obGrPrevClick();
    void obGrNextClick();
    void obGrLastClick();
    void obGrNoZoomClick();
    void obGrZoomOutClick();
    void obGrZoomInClick();
    void obGrClearClick();

    QFrame *gbGraph;
    QPushButton *obGrClear;
    QPushButton *obGrNoZoom;
    QPushButton *obGrZoomOut;
    QPushButton *obGrZoomIn;
    QPushButton *obGrPrev;
    QPushButton *obGrNext;
    QPushButton *obGrLast;
    QPushButton *obFreezeGraph;  // a toggle: while down the plots stand still
    QScrollArea *legendScroll;
    TLegend *clbGraphs;
    QFrame *panIgraph;
    QLabel *lbIgraph;
    TPaintBox *paintI;
    QFrame *panUgraph;
    QLabel *lbUgraph;
    TPaintBox *paintU;

private:
    void LayoutPlots();
    void BindSeries(int i);

    std::vector<ModulePtr> modules_;
};
