/*
 * Builds and runs the plot area: a current plot and a voltage plot, each in a captioned paint box,
 * a scrolling legend, and a tool bar of finger-sized buttons. Small free functions and
 * TPlotPosition do the arithmetic for scrolling, zooming, legend zones and swipes, and TPlotArea
 * wires gestures and buttons to them. The shared Plot position is copied into both graphs on each
 * feed or refresh. Module index i is the same as legend item i and series i in each graph, so
 * Rebuild must run before any feeding. Release must run before the modules are freed.
 */
#include "app/PlotArea.h"

#include "platform/Color.h"
#include "platform/Prompter.h"
#include "platform/StyleManager.h"
#include "shell/Boxes.h"
#include "shell/SampleRing.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// A swipe must move strictly more than this, so a move of exactly 50 px counts as no swipe.
constexpr int kSwipePx = 50;
constexpr int kButtonPx = 50;     // finger-sized plot buttons
constexpr int kFontPx = 16;
// The legend's hinted width; legendScroll is 34 px wider to leave room for its scroll bar of at
// least 30 px.
constexpr int kLegendWidth = 230;
// The top of both value ranges after ResetRanges; WidenRanges can only raise it.
constexpr double kInitialYMax = 1.0;

}  // namespace

// --- the plain pieces ---

TSampleRing *ModuleHistory(TZRMModule &m)
{
    return &m.Samples;
}

int64_t TPlotPosition::Clamp(int64_t scroll)
{
    // 0 is the newest sample at the right edge, so a negative scroll (past the newest) is pulled
    // back to 0.
    return std::clamp<int64_t>(scroll, 0, kMaxScroll);
}

void TPlotPosition::PageBack(int plotWidth)
{
    // A larger Scroll is further back. The integer division comes before the zoom factor: a 600 px
    // plot at zoom 4 moves 400 × 4 = 1600 samples back.
    Scroll = Clamp(Scroll + static_cast<int64_t>(plotWidth * 2 / 3) * Zoom);
}

void TPlotPosition::PageForward(int plotWidth)
{
    // Moves toward the newest sample and stops at 0.
    Scroll = Clamp(Scroll - static_cast<int64_t>(plotWidth * 2 / 3) * Zoom);
}

bool TPlotPosition::ZoomOut()
{
    // Zoom stays a power of two. From 524288, doubling gives 1048576 ≥ 999999 and is refused, so
    // 524288 is the largest zoom.
    if (static_cast<int64_t>(Zoom) * 2 >= kMaxScroll)
        return false;
    Zoom *= 2;
    return true;
}

bool TPlotPosition::ZoomIn()
{
    // Zoom 1 is the floor; the refusal returns false, so the caller skips the repaint.
    if (Zoom < 2)
        return false;
    Zoom /= 2;
    return true;
}

void TPlotPosition::Drag(int dx)
{
    // Dragging right (dx > 0) moves back in time, scaled by the zoom: dx 10 at zoom 8 moves 80
    // samples.
    Scroll = Clamp(Scroll + static_cast<int64_t>(dx) * Zoom);
}

TLegendZone LegendZoneAt(int x, int itemHeight)
{
    // With 50 px items z is 37: x below 37 is the check box (drawn at 5..35), 37..73 is the swatch
    // (drawn at 40..68), and the rest is the name.
    const int z = static_cast<int>(itemHeight * 0.75);
    if (x < z)
        return TLegendZone::Check;
    if (x < 2 * z)
        return TLegendZone::Swatch;
    return TLegendZone::Name;
}

TSwipe SwipeOf(int startY, int endY)
{
    // Screen y grows downward, so a positive d means the finger moved up.
    const int d = startY - endY;
    if (d > kSwipePx)
        return TSwipe::Up;
    if (d < -kSwipePx)
        return TSwipe::Down;
    return TSwipe::None;
}

QString LegendCaption(bool selected, const QString &batteryName)
{
    // Three blanks stand in for the marker, so every name starts in the same column.
    return (selected ? u" * "_s : u"   "_s) + batteryName;
}

// --- TLegend ---

TLegend::TLegend(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"clbGraphs"_s);
    // paintEvent fills its whole rect, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TLegend::SetItems(std::vector<Item> items)
{
    Items = std::move(items);
    // The minimum height covers every item, at least one. Past the viewport height, legendScroll
    // scrolls instead of squeezing the items.
    setMinimumHeight(std::max<int>(kItemHeight, static_cast<int>(Items.size()) * kItemHeight));
    updateGeometry();
    update();
}

QSize TLegend::sizeHint() const
{
    return QSize(kLegendWidth, std::max<int>(1, static_cast<int>(Items.size())) * kItemHeight);
}

void TLegend::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The colours are chosen on each paint from LightPalette, which ApplyPalette sets.
    const QColor back = LightPalette ? QColor(Qt::white) : QColor(Qt::black);
    const QColor text = LightPalette ? QColor(Qt::black) : QColor(Qt::white);
    p.fillRect(rect(), back);
    p.setFont(font());
    for (int i = 0; i < static_cast<int>(Items.size()); ++i) {
        const Item &it = Items[i];
        const QRect r(0, i * kItemHeight, width(), kItemHeight);
        // Check box at x 5, y + 10.
        const QRect box(5, r.top() + 10, 30, 30);
        p.setPen(QPen(text, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(box);
        // Image 1 draws the tick as two strokes inside the box; Image 0 leaves the box empty.
        if (it.Image == 1) {
            p.setPen(QPen(text, 3));
            p.drawLine(box.left() + 6, box.center().y(), box.left() + 13, box.bottom() - 6);
            p.drawLine(box.left() + 13, box.bottom() - 6, box.right() - 5, box.top() + 6);
        }
        // Colour square: left 40, top + 12, bottom - 10, as wide as high.
        const int side = r.height() - 12 - 10;
        p.fillRect(QRect(40, r.top() + 12, side, side), it.Color);
        p.setPen(text);
        p.drawText(QRect(70, r.top(), width() - 72, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   it.Caption);
        // A grey separator under each item.
        p.setPen(QPen(QColor(128, 128, 128), 1));
        p.drawLine(0, r.bottom(), width(), r.bottom());
    }
}

void TLegend::mousePressEvent(QMouseEvent *e)
{
    const QPoint at = e->position().toPoint();
    // Remembers which item the press began on; the release compares against it.
    pressed_ = at.y() / kItemHeight;
    if (OnMouseDown)
        OnMouseDown(at.x(), at.y());
}

void TLegend::mouseReleaseEvent(QMouseEvent *e)
{
    const QPoint at = e->position().toPoint();
    // A click counts only when the release is inside the widget and on the item pressed, so
    // sliding off an item cancels the tap.
    const int index = at.y() >= 0 ? at.y() / kItemHeight : -1;
    const bool same = index == pressed_ && rect().contains(at);
    pressed_ = -1;
    if (same && OnButtonClicked)
        OnButtonClicked(index);
}

// --- TPlotArea ---

namespace {

QPushButton *ToolButton(QWidget *parent, const QString &name, const QString &text)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setMinimumSize(kButtonPx, kButtonPx);
    // Taps do not take keyboard focus away.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

QFrame *PlotPanel(QWidget *parent, const QString &name, const QString &caption, QLabel *&label,
                  TPaintBox *&box, const QString &boxName)
{
    // A caption over a paint box that takes all remaining height. The label and the box come back
    // to the caller through the reference parameters.
    auto *pan = new QFrame(parent);
    pan->setObjectName(name);
    auto *v = new QVBoxLayout(pan);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    label = new QLabel(caption, pan);
    label->setObjectName(name + u"Caption"_s);
    label->setContentsMargins(6, 0, 0, 0);
    box = new TPaintBox(pan);
    box->setObjectName(boxName);
    // Moves arrive even with no button held, so LastMouseX follows the hover.
    box->setMouseTracking(true);
    // Lets a panel shrink down to its caption.
    box->setMinimumHeight(1);
    v->addWidget(label);
    v->addWidget(box, 1);
    return pan;
}

}  // namespace

TPlotArea::TPlotArea(QWidget *parent) : QFrame(parent)
{
    setObjectName(u"panGraphs"_s);
    SetWidgetFont(this, u"DejaVu Sans"_s, kFontPx);

    // By default each module's own sample ring; tests can replace this.
    History = [](TZRMModule &m) -> TSampleRing * { return ModuleHistory(m); };

    gbGraph = new QFrame(this);
    gbGraph->setObjectName(u"gbGraph"_s);
    obGrClear = ToolButton(gbGraph, u"obGrClear"_s, u"Очистить"_s);
    obGrNoZoom = ToolButton(gbGraph, u"obGrNoZoom"_s, u"1:1"_s);
    obGrZoomOut = ToolButton(gbGraph, u"obGrZoomOut"_s, u"−"_s);
    obGrZoomIn = ToolButton(gbGraph, u"obGrZoomIn"_s, u"+"_s);
    obGrPrev = ToolButton(gbGraph, u"obGrPrev"_s, u"◀"_s);
    obGrNext = ToolButton(gbGraph, u"obGrNext"_s, u"▶"_s);
    obGrLast = ToolButton(gbGraph, u"obGrLast"_s, u"▶|"_s);
    obFreezeGraph = ToolButton(gbGraph, u"obFreezeGraph"_s, u"Заморозить"_s);
    // FeedGraphs reads this state to stop rebinding while it is down.
    obFreezeGraph->setCheckable(true);
    auto *bar = new QHBoxLayout(gbGraph);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(4);
    for (QPushButton *b : {obGrClear, obGrNoZoom, obGrZoomOut, obGrZoomIn, obGrPrev, obGrNext,
                           obGrLast, obFreezeGraph})
        bar->addWidget(b);
    bar->addStretch(1);
    // The plots give way when the area is short, never the finger targets;
    // room for a style's 2 px button border as well.
    gbGraph->setFixedHeight(kButtonPx + 2);
    // A program-wide style sheet's sizes would override the widgets' own.
    gbGraph->setStyleSheet(QStringLiteral("QPushButton { min-height: %1px; min-width: %1px; padding: 0px 4px; }").arg(kButtonPx - 2));

    // Created without a parent; setWidget puts it inside legendScroll.
    clbGraphs = new TLegend;
    SetWidgetFont(clbGraphs, u"DejaVu Sans"_s, kFontPx);
    legendScroll = new QScrollArea(this);
    legendScroll->setObjectName(u"clbGraphsScroll"_s);
    legendScroll->setWidget(clbGraphs);
    // The legend is stretched to the viewport's width, while its minimum height drives the
    // vertical scrolling.
    legendScroll->setWidgetResizable(true);
    legendScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    legendScroll->verticalScrollBar()->setMinimumWidth(30);  // a finger can drag it
    legendScroll->setFixedWidth(kLegendWidth + 34);
    legendScroll->setFrameShape(QFrame::NoFrame);

    panIgraph = PlotPanel(this, u"panIgraph"_s, u"Графики тока"_s, lbIgraph, paintI, u"paintI"_s);
    panUgraph =
        PlotPanel(this, u"panUgraph"_s, u"Графики напряжения"_s, lbUgraph, paintU, u"paintU"_s);

    auto *plots = new QVBoxLayout;
    plots->setContentsMargins(0, 0, 0, 0);
    plots->setSpacing(10);
    plots->addWidget(panIgraph, 1);
    plots->addWidget(panUgraph, 1);
    // The tool bar spans the legend and the plots: on the narrowest screen
    // its captions need all of that width.
    auto *h = new QHBoxLayout;
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    h->addWidget(legendScroll);
    h->addLayout(plots, 1);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(2, 2, 2, 2);
    v->setSpacing(2);
    v->addWidget(gbGraph);
    v->addLayout(h, 1);

    // The graphs draw into the paint boxes, so they come after PlotPanel. ResetRanges needs both
    // graphs to exist.
    GraphI = std::make_unique<TFastGraph>(paintI);
    GraphU = std::make_unique<TFastGraph>(paintU);
    ResetRanges();

    for (TPaintBox *box : {paintI, paintU}) {
        // Both boxes share the handlers; the box is passed so a swipe knows which plot it was on.
        box->OnMouseDown = [this, box](QMouseEvent *e) { paintMouseDown(box, e); };
        box->OnMouseMove = [this, box](QMouseEvent *e) { paintMouseMove(box, e); };
        box->OnMouseUp = [this, box](QMouseEvent *e) { paintMouseUp(box, e); };
        box->OnDblClick = [this, box](QMouseEvent *e) { paintDblClick(box, e); };
    }
    clbGraphs->OnMouseDown = [this](int x, int y) { clbGraphsMouseDown(x, y); };
    clbGraphs->OnButtonClicked = [this](int index) { clbGraphsButtonClicked(index); };
    connect(obGrPrev, &QPushButton::clicked, this, [this] { obGrPrevClick(); });
    connect(obGrNext, &QPushButton::clicked, this, [this] { obGrNextClick(); });
    connect(obGrLast, &QPushButton::clicked, this, [this] { obGrLastClick(); });
    connect(obGrNoZoom, &QPushButton::clicked, this, [this] { obGrNoZoomClick(); });
    connect(obGrZoomOut, &QPushButton::clicked, this, [this] { obGrZoomOutClick(); });
    connect(obGrZoomIn, &QPushButton::clicked, this, [this] { obGrZoomInClick(); });
    connect(obGrClear, &QPushButton::clicked, this, [this] { obGrClearClick(); });
    // Starts dark; this must follow the graphs and the legend, which it colours.
    ApplyPalette(false);
}

TPlotArea::~TPlotArea()
{
    // The series go before the modules they read.
    Release();
}

void TPlotArea::Release()
{
    // The series go first, so none is left pointing into a module ring after modules_ lets go.
    GraphI->ClearSeries();
    GraphU->ClearSeries();
    clbGraphs->SetItems({});
    modules_.clear();
}

void TPlotArea::Rebuild(const std::vector<ModulePtr> &modules)
{
    Release();
    modules_ = modules;
    std::vector<TLegend::Item> items;
    // Each module gets one legend item and one series in each graph at the same index. A null
    // module gets yellow and an empty name.
    for (int i = 0; i < ModuleCount(); ++i) {
        const ModulePtr &m = modules_[i];
        const QColor c = m ? ColorFromBgr(m->GraphColor) : QColor(Qt::yellow);
        // Item 0 starts as the selected one, which matches SelectedSeries = 0 below.
        items.push_back({LegendCaption(i == 0, m ? m->BatteryName : QString()), 1, c});
        for (TFastGraph *g : {GraphI.get(), GraphU.get()}) {
            auto s = std::make_unique<TFastGraphSeries>(*g);
            s->Visible = true;
            s->Color = c;
            g->AddSeries(std::move(s));
        }
    }
    clbGraphs->SetItems(std::move(items));
    GraphI->SelectedSeries = 0;
    GraphU->SelectedSeries = 0;
}

void TPlotArea::BindSeries(int i)
{
    TZRMModule *m = modules_[i].get();
    // With no module or no History the series is unbound rather than left on an old ring.
    TSampleRing *ring = m && History ? History(*m) : nullptr;
    for (TFastGraph *g : {GraphI.get(), GraphU.get()}) {
        // Skips a graph with fewer series than i.
        if (i >= g->SeriesCount())
            continue;
        TFastGraphSeries &s = g->SeriesAt(i);
        if (ring)
            s.SetData(*ring, g == GraphI.get() ? TPlotValue::Current : TPlotValue::Voltage);
        else
            s.Unbind();
    }
}

void TPlotArea::FeedGraphs(int i)
{
    for (TFastGraph *g : {GraphI.get(), GraphU.get()}) {
        // Copied even when frozen or when i is out of range, so paging and zooming still reach the
        // plots.
        g->Zoom = Plot.Zoom;
        g->Scroll = Plot.Scroll;
    }
    // While frozen the series keep their old binding.
    if (obFreezeGraph->isChecked() || i < 0 || i >= ModuleCount())
        return;
    BindSeries(i);
}

void TPlotArea::RefreshGraphs()
{
    for (TFastGraph *g : {GraphI.get(), GraphU.get()}) {
        g->Zoom = Plot.Zoom;
        g->Scroll = Plot.Scroll;
    }
    PaintBoth();
}

void TPlotArea::GraphicTick()
{
    // Every module is fed, then both plots are painted once.
    for (int i = 0; i < ModuleCount(); ++i)
        FeedGraphs(i);
    PaintBoth();
}

void TPlotArea::PaintBoth()
{
    // A plot hidden because the other is maximised alone is not painted.
    if (panIgraph->isVisible())
        GraphI->Paint();
    if (panUgraph->isVisible())
        GraphU->Paint();
}

void TPlotArea::ApplyPalette(bool light)
{
    for (TFastGraph *g : {GraphI.get(), GraphU.get()}) {
        g->BackColor = light ? QColor(Qt::white) : QColor(Qt::black);
        g->LabelBackColor = g->BackColor;
        g->LabelTextColor = light ? QColor(Qt::black) : QColor(Qt::white);
    }
    clbGraphs->LightPalette = light;
    clbGraphs->update();
    PaintBoth();
}

void TPlotArea::ResetRanges()
{
    for (TFastGraph *g : {GraphI.get(), GraphU.get()}) {
        g->YMin = 0;
        g->YMax = kInitialYMax;
    }
}

void TPlotArea::WidenRanges(double iMin, double iMax, double uMax)
{
    // Only the current minimum can drop; the voltage range keeps its minimum. With YMax 1.0, iMax
    // 25 raises it to 25, and a later 10 leaves it at 25.
    GraphI->YMin = std::min(GraphI->YMin, iMin);
    GraphI->YMax = std::max(GraphI->YMax, iMax);
    GraphU->YMax = std::max(GraphU->YMax, uMax);
}

// --- gestures ---

void TPlotArea::paintMouseDown(TPaintBox *, QMouseEvent *e)
{
    const QPoint at = e->position().toPoint();
    // A drag measures from where it starts, not from the last hover.
    LastMouseX = at.x();
    LastMouseY = at.y();
    // Only the left button moves the cursor and starts a swipe. The right button's drag needs just
    // the LastMouseX set above.
    if (e->button() != Qt::LeftButton)
        return;
    GraphI->CursorX = at.x();
    GraphU->CursorX = at.x();
    PaintBoth();
    SwipeStartY = at.y();
}

void TPlotArea::paintMouseMove(TPaintBox *, QMouseEvent *e)
{
    const QPoint at = e->position().toPoint();
    // The left button moves the cursor on both plots together; the right button shifts the shared
    // scroll.
    if (e->buttons() & Qt::LeftButton) {
        GraphI->CursorX = at.x();
        GraphU->CursorX = at.x();
        PaintBoth();
    } else if (e->buttons() & Qt::RightButton) {
        // Shown by the next plot tick.
        Plot.Drag(at.x() - LastMouseX);
    }
    LastMouseX = at.x();
    LastMouseY = at.y();
}

void TPlotArea::paintMouseUp(TPaintBox *box, QMouseEvent *e)
{
    // A swipe changes only the state of the plot it was made on. Up on paintI with neither
    // maximised gives (true, false), so only the current plot shows.
    if (!IgnoreMouseUp && e->button() == Qt::LeftButton) {
        const TSwipe s = SwipeOf(SwipeStartY, static_cast<int>(e->position().y()));
        const bool isI = box == paintI;
        if (s == TSwipe::Up)
            SetMaximised(isI ? true : IGraphMaximised, isI ? UGraphMaximised : true);
        else if (s == TSwipe::Down)
            SetMaximised(isI ? false : IGraphMaximised, isI ? UGraphMaximised : false);
    }
    // Cleared on every release, so only the one release after a double click is skipped.
    IgnoreMouseUp = false;
}

void TPlotArea::paintDblClick(TPaintBox *, QMouseEvent *)
{
    // If both are maximised both are restored; otherwise both are set, which by LayoutPlots keeps
    // both panels visible.
    const bool both = IGraphMaximised && UGraphMaximised;
    SetMaximised(!both, !both);
    IgnoreMouseUp = true;  // the double click's release is no swipe
}

void TPlotArea::SetMaximised(bool i, bool u)
{
    // No change means no re-layout and no callback.
    if (i == IGraphMaximised && u == UGraphMaximised)
        return;
    IGraphMaximised = i;
    UGraphMaximised = u;
    LayoutPlots();
    if (OnMaximisedChanged)
        OnMaximisedChanged();
}

void TPlotArea::LayoutPlots()
{
    // One plot maximised alone takes the whole height; otherwise both share it.
    const bool onlyI = IGraphMaximised && !UGraphMaximised;
    const bool onlyU = UGraphMaximised && !IGraphMaximised;
    // With both or neither maximised both panels show; the main window arranges the rest through
    // OnMaximisedChanged.
    panIgraph->setVisible(!onlyU);
    panUgraph->setVisible(!onlyI);
}

// --- legend ---

void TPlotArea::clbGraphsMouseDown(int x, int y)
{
    // The press x picks the zone when the release arrives; y is only stored.
    LegendClickX = x;
    LegendClickY = y;
}

void TPlotArea::clbGraphsButtonClicked(int index)
{
    // A release below the last item gives an index past the end.
    if (index < 0 || index >= static_cast<int>(clbGraphs->Items.size()))
        return;
    TLegend::Item &item = clbGraphs->Items[index];
    switch (LegendZoneAt(LegendClickX, TLegend::kItemHeight)) {
    case TLegendZone::Check:
        // Toggles between 0 and 1 and shows or hides series index in both plots.
        item.Image = 1 - item.Image;
        for (TFastGraph *g : {GraphI.get(), GraphU.get()})
            if (index < g->SeriesCount())
                g->SeriesAt(index).Visible = item.Image == 1;
        break;
    case TLegendZone::Swatch: {
        TZRMModule *m = index < ModuleCount() ? modules_[index].get() : nullptr;
        if (!m)
            break;
        // A cancelled or invalid pick leaves the colour alone.
        const std::optional<QColor> c = ThePrompter().PickColor(ColorFromBgr(m->GraphColor));
        if (!c || !c->isValid())
            break;
        m->GraphColor = ColorToBgr(*c);
        // Read back from the stored BGR value, so the legend and series show exactly what the
        // module holds.
        item.Color = ColorFromBgr(m->GraphColor);
        for (TFastGraph *g : {GraphI.get(), GraphU.get()})
            if (index < g->SeriesCount())
                g->SeriesAt(index).Color = item.Color;
        break;
    }
    case TLegendZone::Name:
        // Every caption is rebuilt so the marker moves to the tapped item, and that series becomes
        // the selected one in both plots.
        for (int k = 0; k < static_cast<int>(clbGraphs->Items.size()); ++k) {
            const TZRMModule *m = k < ModuleCount() ? modules_[k].get() : nullptr;
            clbGraphs->Items[k].Caption = LegendCaption(k == index, m ? m->BatteryName : QString());
        }
        for (TFastGraph *g : {GraphI.get(), GraphU.get()})
            if (index < g->SeriesCount())
                g->SelectedSeries = index;
        break;
    }
    clbGraphs->update();
    PaintBoth();
}

// --- buttons ---

void TPlotArea::obGrPrevClick()
{
    // The page size comes from paintI's width.
    Plot.PageBack(paintI->width());
    RefreshGraphs();
}

void TPlotArea::obGrNextClick()
{
    Plot.PageForward(paintI->width());
    RefreshGraphs();
}

void TPlotArea::obGrLastClick()
{
    // Scroll 0 puts the newest sample at the right edge.
    Plot.Newest();
    RefreshGraphs();
}

void TPlotArea::obGrNoZoomClick()
{
    Plot.NoZoom();
    RefreshGraphs();
}

void TPlotArea::obGrZoomOutClick()
{
    // A refused zoom repaints nothing.
    if (Plot.ZoomOut())
        RefreshGraphs();
}

void TPlotArea::obGrZoomInClick()
{
    if (Plot.ZoomIn())
        RefreshGraphs();
}

void TPlotArea::obGrClearClick()
{
    // Without a yes, nothing is cleared.
    if (!AskYes(u"Очистить графики?"_s))
        return;
    for (int i = 0; i < ModuleCount(); ++i) {
        TZRMModule *m = modules_[i].get();
        // Each ring is emptied and its series rebound, and the view goes back to the newest
        // sample.
        if (TSampleRing *ring = m && History ? History(*m) : nullptr)
            ring->Clear();
        BindSeries(i);
        Plot.Scroll = 0;
        // While frozen this only copies zoom and scroll.
        FeedGraphs(i);
    }
    PaintBoth();
}
