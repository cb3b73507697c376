#pragma once
// The live plot: one polyline per module over the module's plot history,
// painted into an offscreen image and copied to its paint box in one step.
// One point per pixel from the right edge leftwards, each Zoom samples
// further back, so a paint costs the plot's width per visible series however
// long the history is.
//
// Main thread only (the history is written by the panel refresh on the same
// thread). The arithmetic is in the free functions below, which the painter
// calls and the tests drive without a screen.
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QMouseEvent;
class QPainter;
class TSampleRing;
class TFastGraph;

// --- the arithmetic of a paint ---

// Ring index of the sample `off` steps before the one at `position` (0 <=
// off < capacity): wraps below 0 to the ring's end.
int RingIndex(int position, int64_t off, int capacity);
// x of the point `off` samples back when the right edge shows `scroll`
// samples back and each pixel is `zoom` samples (zoom <= 0 counts as 1).
int64_t XOfOffset(int right, int64_t off, int64_t scroll, int zoom);
// Pixels per value unit: (bottom - top) / (max - min), or 1 when the range
// is 0.01 or less (also for a range that is not a number).
double YScale(double yMin, double yMax, int top, int bottom);
// The text of a stage mark where the scan from newer to older samples moves
// from stage `prev` (newer) into `stage` (older): "2 | 3", "1", "".
QString StageLabel(int stage, int prev);
// A double pixel coordinate as an int, truncated toward zero and held to
// +-1e6 px; NaN gives 0 (callers skip non-finite samples before).
int ToPx(double v);

// A polyline whose points lie in neighbouring pixel columns, written straight
// into a 32-bit image two pixels thick (the plot's pen): far cheaper than a
// stroked path. Only pixels inside `clip` (the whole image when null) are
// written.
void DrawColumnsPolyline(QImage &img, const QPoint *pts, int n, QRgb color,
                         const QRect &clip = QRect());

// Time of day of a sample time (ms since the epoch) as "hh:mm:ss", local time.
QString SampleTimeText(int64_t msSinceEpoch);
// The same for a given offset from UTC (the axis labels look the zone up
// once a paint, not once a label).
QString TimeOfDayText(int64_t msSinceEpoch, int utcOffsetSec);
// The local zone's offset from UTC in seconds at that moment.
int UtcOffsetAt(int64_t msSinceEpoch);

// A widget that shows a picture painted elsewhere and reports the mouse.
class TPaintBox : public QWidget {
public:
    explicit TPaintBox(QWidget *parent = nullptr);

    std::function<void(QPainter &)> OnPaint;
    // What the paint under way must cover (inside OnPaint).
    const QRegion &PaintRegion() const { return paintRegion_; }
    std::function<void(QMouseEvent *)> OnMouseDown;
    std::function<void(QMouseEvent *)> OnMouseMove;
    std::function<void(QMouseEvent *)> OnMouseUp;
    std::function<void(QMouseEvent *)> OnDblClick;

protected:
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;

private:
    QRegion paintRegion_;
};

// Which value ring of the history a series draws.
enum class TPlotValue { Current, Voltage };

class TFastGraphSeries {
public:
    explicit TFastGraphSeries(TFastGraph &graph);

    // Binds the history and takes its newest position and written count.
    void SetData(const TSampleRing &ring, TPlotValue which);
    // Lets go of the history (nothing is drawn until bound again).
    void Unbind();

    TFastGraph &Graph;
    // The module's plot history, not owned: the values (current or voltage),
    // times and stage marks are its rings. Null until bound.
    const TSampleRing *Ring = nullptr;
    TPlotValue Which = TPlotValue::Current;
    int Position = 0;  // ring index of the newest sample, as bound
    int Count = 0;     // samples written, as bound: older entries are not drawn
    bool Visible = true;
    QColor Color = QColor(255, 255, 0);  // yellow until the module's GraphColor is set
};

class TFastGraph {
public:
    // `paintBox` (not owned, may be null) is where Paint copies the picture;
    // the graph becomes its painter.
    explicit TFastGraph(TPaintBox *paintBox);
    virtual ~TFastGraph();
    TFastGraph(const TFastGraph &) = delete;
    TFastGraph &operator=(const TFastGraph &) = delete;

    // Brings the picture up to date for the paint box's size and has the
    // paint box show it. Only the parts that changed since the picture before
    // are drawn and repainted: an idle plot between two samples costs a
    // comparison, a growing line a few columns.
    void Paint();
    // Draws the whole picture for `size` into Bitmap.
    void Render(QSize size);

    int SeriesCount() const { return static_cast<int>(Series.size()); }
    TFastGraphSeries &SeriesAt(int index) { return *Series.at(index); }
    void AddSeries(std::unique_ptr<TFastGraphSeries> s);
    void DeleteSeries(int index);
    void ClearSeries();

    QPointer<TPaintBox> PaintBox;
    QImage Bitmap;
    std::vector<std::unique_ptr<TFastGraphSeries>> Series;
    // Polyline buffer of one series, sized from the plot's width at each paint.
    std::vector<QPoint> Points;
    QColor BackColor = Qt::black;
    QColor LabelBackColor = Qt::black;
    QColor LabelTextColor = Qt::white;
    double YMax = 0;
    double YMin = 0;
    int CursorX = -1;         // px; -1 = none
    int64_t Scroll = 0;       // samples back from the newest at the right edge
    int SelectedSeries = 0;   // the series whose cursor value and stage marks are drawn
    int Zoom = 1;             // samples per pixel

    // Plot frame for a picture of `size`: left 50, top 10, right width - 10,
    // bottom height - 20.
    struct TFrame {
        int Left, Top, Right, Bottom;
        bool operator==(const TFrame &) const = default;
    };
    static TFrame Frame(QSize size);

    // Where the last paint drew: the rectangles of Bitmap it redrew and asked
    // the paint box to repaint (none when nothing changed).
    const std::vector<QRect> &LastDamage() const { return Damage; }

private:
    // Everything one picture is made of, worked out from the plot's state
    // before any pixel is drawn: two scenes that are equal draw the same
    // picture, and where two differ tells which pixels may differ.
    struct TScene {
        QSize Size;
        TFrame F{};
        QRgb Back = 0, LabelBack = 0, LabelText = 0;
        struct TTick {
            int At = 0;     // x of a time tick, y of a value tick
            bool Dots = false;
            bool Long = false;
            QString Label;  // empty: none
            int LabelX = 0, LabelY = 0;
            bool operator==(const TTick &) const = default;
        };
        std::vector<TTick> TimeTicks, ValueTicks;
        bool ZeroShown = false;
        int ZeroX = 0, ZeroY = 0;
        // A stage mark or the cursor of the selected series: an upright line
        // and its labels at the top and under the frame.
        struct TOverlay {
            int LineX = 0;
            QRgb LineColor = 0;
            int LabelX = 0;
            QString Top, Bottom;
            bool operator==(const TOverlay &) const = default;
        };
        std::vector<TOverlay> Overlays;
        int OverlaySeries = -1;  // drawn just before this series' line
        std::vector<QRgb> Colors;  // of each series
        int Columns = 0;           // plot columns, x = F.Right - 1 - column
        // y of each series in each column (series after series), kNoPoint
        // where nothing is drawn.
        std::vector<int> Ys;
        // Columns [first, end) of each series that may hold a point.
        std::vector<std::pair<int, int>> Extents;
        // Lowest and highest y of each series' points (first > second: none).
        std::vector<std::pair<int, int>> Rows;
    };
    static constexpr int kNoPoint = INT32_MIN;

    void BuildScene(QSize size, TScene &s);
    void BuildSeries(TScene &s, int index, double yScale, int zf);
    // Draws the parts of `s` that fall in `clip` (inside the picture) over
    // whatever Bitmap held there.
    void Draw(const TScene &s, const QRect &clip);
    // The rectangles where pictures of `a` and `b` may differ; false when
    // the whole picture must be drawn.
    bool Changes(const TScene &a, const TScene &b, std::vector<QRect> &out);

    TScene Scene, Next;  // the scene Bitmap holds, and the one being built
    bool HaveScene = false;
    std::vector<QRect> Damage;
    std::vector<char> Changed;  // per column, while comparing two scenes
};
