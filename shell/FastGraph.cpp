#include "shell/FastGraph.h"

#include "platform/NumFmt.h"
#include "shell/SampleRing.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QRawFont>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

namespace {

constexpr int kDefaultRingSize = 1000000;  // axis length when no series is bound
// A value axis walks one tick per unit: a range of billions of units would
// take billions of steps, so each side stops after this many.
constexpr int kMaxValueTicks = 20000;
constexpr int kLabelFontPx = 12;  // the time labels must fit the 20 px under the frame
const QColor kSilver(192, 192, 192);
const QColor kGrey(128, 128, 128);

// The labels' text: digits, ':', '.', '-', '|' and blanks, drawn as ready
// glyph runs. Laying out each label as text cost most of a paint.
class TLabelText {
public:
    explicit TLabelText(const QFont &f) : font_(f), raw_(QRawFont::fromFont(f))
    {
        const QFontMetrics fm(f);
        Ascent = fm.ascent();
        Height = fm.height();
        if (!raw_.isValid())
            return;
        for (char16_t c = 32; c < 128; ++c) {
            const QString one(QChar{c});
            const QList<quint32> g = raw_.glyphIndexesForString(one);
            if (g.size() != 1 || (g[0] == 0 && c != u' '))
                continue;
            const QList<QPointF> a = raw_.advancesForGlyphIndexes(g);
            glyph_[c] = g[0];
            adv_[c] = a.isEmpty() ? 0 : a[0].x();
            has_[c] = true;
        }
    }
    bool Fast(const QString &s) const
    {
        for (QChar c : s)
            if (c.unicode() >= 128 || !has_[c.unicode()])
                return false;
        return true;
    }
    int Width(const QString &s) const
    {
        if (!Fast(s))
            return QFontMetrics(font_).horizontalAdvance(s);
        double w = 0;
        for (QChar c : s)
            w += adv_[c.unicode()];
        return static_cast<int>(std::ceil(w));
    }
    // Text whose top-left corner is at (x, y), as the labels are placed.
    void Draw(QPainter &p, int x, int y, const QString &s) const
    {
        if (!Fast(s)) {
            p.drawText(x, y + Ascent, s);
            return;
        }
        QList<quint32> glyphs;
        QList<QPointF> pos;
        glyphs.reserve(s.size());
        pos.reserve(s.size());
        double at = 0;
        for (QChar c : s) {
            glyphs.push_back(glyph_[c.unicode()]);
            pos.push_back(QPointF(at, 0));
            at += adv_[c.unicode()];
        }
        QGlyphRun run;
        run.setRawFont(raw_);
        run.setGlyphIndexes(glyphs);
        run.setPositions(pos);
        p.drawGlyphRun(QPointF(x, y + Ascent), run);
    }
    int Ascent = 0;
    int Height = 0;

private:
    QFont font_;
    QRawFont raw_;
    std::array<quint32, 128> glyph_{};
    std::array<double, 128> adv_{};
    std::array<bool, 128> has_{};
};

const TLabelText &Labels()
{
    static const TLabelText t = [] {
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(kLabelFontPx);
        return TLabelText(f);
    }();
    return t;
}

void TextAt(QPainter &p, int x, int y, const QString &s)
{
    Labels().Draw(p, x, y, s);
}

// Where a label at (x, y) may put ink, its shadow at +2, +2 included.
QRect TextBox(int x, int y, const QString &s)
{
    const TLabelText &t = Labels();
    return QRect(x - 2, y - 2, t.Width(s) + 6, t.Height + 6);
}

// Text centred on x with its top at y, on a solid background.
void LabelAt(QPainter &p, int x, int y, const QString &s, const QColor &back, const QColor &text)
{
    const TLabelText &t = Labels();
    const int w = t.Width(s);
    const QRect r(x - w / 2, y, w, t.Height);
    p.fillRect(r, back);
    p.setPen(text);
    t.Draw(p, r.left(), y, s);
}

// A level or upright line written straight into the pixels, every `step`th
// pixel from its first end, ends included, inside `clip` (within the image).
// Grid and ticks are drawn this way: hundreds a paint through the painter
// cost more than the plot.
void PixelLine(QImage &img, int x0, int y0, int x1, int y1, QRgb color, int step, const QRect &clip)
{
    const qsizetype bpl = img.bytesPerLine();
    uchar *bits = img.bits();
    const QRgb c = 0xFF000000u | color;
    // The first pixel at or after `from` on the line's own dot pattern, so a
    // part drawn again matches the whole.
    const auto firstFrom = [step](int lo, int from) {
        return from <= lo ? lo : lo + (from - lo + step - 1) / step * step;
    };
    if (y0 == y1) {
        if (y0 < clip.top() || y0 > clip.bottom())
            return;
        QRgb *row = reinterpret_cast<QRgb *>(bits + y0 * bpl);
        const int lo = std::min(x0, x1), hi = std::min(clip.right(), std::max(x0, x1));
        for (int x = firstFrom(lo, clip.left()); x <= hi; x += step)
            row[x] = c;
    } else if (x0 == x1) {
        if (x0 < clip.left() || x0 > clip.right())
            return;
        const int lo = std::min(y0, y1), hi = std::min(clip.bottom(), std::max(y0, y1));
        for (int y = firstFrom(lo, clip.top()); y <= hi; y += step)
            reinterpret_cast<QRgb *>(bits + y * bpl)[x0] = c;
    }
}

// Dotted black lines (a dashed pen costs a stroker pass): one dot, two gaps.
void DotLine(QImage &img, int x0, int y0, int x1, int y1, const QRect &clip)
{
    PixelLine(img, x0, y0, x1, y1, 0, 3, clip);
}

inline int Px(double v)
{
    if (std::isnan(v))
        return 0;
    return static_cast<int>(std::clamp(v, -1e6, 1e6));
}

}  // namespace

void DrawColumnsPolyline(QImage &img, const QPoint *pts, int n, QRgb color, const QRect &clip)
{
    if (n < 2 || img.isNull() || img.depth() != 32)
        return;
    const QRect box = clip.isNull() ? img.rect() : clip & img.rect();
    const qsizetype bpl = img.bytesPerLine();
    uchar *bits = img.bits();
    const QRgb c = 0xFF000000u | color;
    auto span = [&](int x, int y0, int y1) {
        if (x < box.left() || x > box.right())
            return;
        int lo = std::max(box.top(), std::min(y0, y1));
        const int hi = std::min(box.bottom(), std::max(y0, y1) + 1);  // two rows thick
        for (; lo <= hi; ++lo)
            reinterpret_cast<QRgb *>(bits + lo * bpl)[x] = c;
    };
    for (int k = 0; k + 1 < n; ++k) {
        const QPoint a = pts[k], b = pts[k + 1];
        const int mid = static_cast<int>((static_cast<int64_t>(a.y()) + b.y()) / 2);
        // Half the step in each column; a second column makes steep parts
        // two wide (flat parts are two rows high already).
        span(a.x(), a.y(), mid);
        span(b.x(), mid, b.y());
        if (std::abs(a.y() - b.y()) > 1) {
            span(a.x() + 1, a.y(), mid);
            span(b.x() + 1, mid, b.y());
        }
    }
}

int RingIndex(int position, int64_t off, int capacity)
{
    int64_t idx = static_cast<int64_t>(position) - off;
    if (idx < 0)
        idx += capacity;
    return static_cast<int>(idx);
}

int64_t XOfOffset(int right, int64_t off, int64_t scroll, int zoom)
{
    const int64_t zf = zoom <= 0 ? 1 : zoom;
    return right - ((off - scroll) / zf + 1);
}

double YScale(double yMin, double yMax, int top, int bottom)
{
    const double range = yMax - yMin;
    if (range > 0.01 && std::isfinite(range))
        return (bottom - top) / range;
    return 1.0;
}

QString StageLabel(int stage, int prev)
{
    QString s;
    if (stage != 0)
        s = QString::number(stage);
    if (prev != 0) {
        if (!s.isEmpty())
            s += QStringLiteral(" | ");
        s += QString::number(prev);
    }
    return s;
}

int ToPx(double v)
{
    return Px(v);
}

QString SampleTimeText(int64_t msSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch).toString(QStringLiteral("HH:mm:ss"));
}

int UtcOffsetAt(int64_t msSinceEpoch)
{
    // localtime_r keeps the zone it loaded; QDateTime's local time re-reads
    // the zone file's status on every call, five times a second a plot.
    const time_t t = static_cast<time_t>(msSinceEpoch / 1000);
    tm local{};
    if (!localtime_r(&t, &local))
        return 0;
    return static_cast<int>(local.tm_gmtoff);
}

QString TimeOfDayText(int64_t msSinceEpoch, int utcOffsetSec)
{
    constexpr int64_t kDay = 86400;
    int64_t s = msSinceEpoch / 1000 - (msSinceEpoch % 1000 < 0 ? 1 : 0) + utcOffsetSec;
    s = ((s % kDay) + kDay) % kDay;
    const auto two = [](int64_t v) { return QString::number(v).rightJustified(2, u'0'); };
    return two(s / 3600) + u':' + two(s / 60 % 60) + u':' + two(s % 60);
}

// --- TPaintBox ---

TPaintBox::TPaintBox(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPaintBox::paintEvent(QPaintEvent *e)
{
    paintRegion_ = e->region();
    QPainter p(this);
    if (OnPaint)
        OnPaint(p);
    else
        p.fillRect(rect(), Qt::black);
}

void TPaintBox::mousePressEvent(QMouseEvent *e)
{
    if (OnMouseDown)
        OnMouseDown(e);
}

void TPaintBox::mouseMoveEvent(QMouseEvent *e)
{
    if (OnMouseMove)
        OnMouseMove(e);
}

void TPaintBox::mouseReleaseEvent(QMouseEvent *e)
{
    if (OnMouseUp)
        OnMouseUp(e);
}

void TPaintBox::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (OnDblClick)
        OnDblClick(e);
}

namespace {

// [first, last) := v, by copies that double each time: a plain loop of int
// stores is not vectorised at this optimisation level, and a scene fills
// rows of a thousand columns and more at every tick.
void FillInts(int *first, int *last, int v)
{
    const std::ptrdiff_t n = last - first;
    if (n <= 0)
        return;
    *first = v;
    for (std::ptrdiff_t done = 1; done < n;) {
        const std::ptrdiff_t k = std::min(done, n - done);
        std::memcpy(first + done, first, static_cast<std::size_t>(k) * sizeof(int));
        done += k;
    }
}

}  // namespace

// --- TFastGraphSeries ---

TFastGraphSeries::TFastGraphSeries(TFastGraph &graph) : Graph(graph) {}

void TFastGraphSeries::SetData(const TSampleRing &ring, TPlotValue which)
{
    Ring = &ring;
    Which = which;
    Position = ring.Position();
    Count = ring.Count();
}

void TFastGraphSeries::Unbind()
{
    Ring = nullptr;
    Position = 0;
    Count = 0;
}

// --- TFastGraph ---

TFastGraph::TFastGraph(TPaintBox *paintBox) : PaintBox(paintBox)
{
    if (PaintBox) {
        PaintBox->OnPaint = [this](QPainter &p) {
            // A resize between two ticks draws at once at the new size.
            if (Bitmap.size() != PaintBox->size())
                Render(PaintBox->size());
            // Rectangle by rectangle: each is a plain copy, where the image
            // through a clip of several parts is blended line by line.
            for (const QRect &r : PaintBox->PaintRegion())
                p.drawImage(r.topLeft(), Bitmap, r);
        };
    }
}

TFastGraph::~TFastGraph()
{
    if (PaintBox)
        PaintBox->OnPaint = nullptr;
}

void TFastGraph::AddSeries(std::unique_ptr<TFastGraphSeries> s)
{
    Series.push_back(std::move(s));
}

void TFastGraph::DeleteSeries(int index)
{
    if (index >= 0 && index < SeriesCount())
        Series.erase(Series.begin() + index);
}

void TFastGraph::ClearSeries()
{
    Series.clear();
}

TFastGraph::TFrame TFastGraph::Frame(QSize size)
{
    return TFrame{50, 10, size.width() - 10, size.height() - 20};
}

void TFastGraph::Paint()
{
    if (!PaintBox)
        return;
    const QSize size = PaintBox->size().expandedTo(QSize(1, 1));
    BuildScene(size, Next);
    Damage.clear();
    if (!HaveScene || Bitmap.size() != size || !Changes(Scene, Next, Damage)) {
        if (Bitmap.size() != size)
            Bitmap = QImage(size, QImage::Format_RGB32);
        Damage.assign(1, QRect(QPoint(0, 0), size));
    }
    for (const QRect &r : Damage)
        Draw(Next, r);
    std::swap(Scene, Next);
    HaveScene = true;
    for (const QRect &r : Damage)
        PaintBox->update(r);
}

void TFastGraph::Render(QSize size)
{
    size = size.expandedTo(QSize(1, 1));
    BuildScene(size, Scene);
    if (Bitmap.size() != size)
        Bitmap = QImage(size, QImage::Format_RGB32);
    Draw(Scene, Bitmap.rect());
    HaveScene = true;
}

void TFastGraph::BuildScene(QSize size, TScene &s)
{
    const TLabelText &fm = Labels();
    s.Size = size;
    const TFrame f = s.F = Frame(size);
    s.Back = BackColor.rgb();
    s.LabelBack = LabelBackColor.rgb();
    s.LabelText = LabelTextColor.rgb();

    const double yScale = YScale(YMin, YMax, f.Top, f.Bottom);
    auto yOf = [&](double v) { return f.Bottom - (v - YMin) * yScale; };
    const int zf = Zoom <= 0 ? 1 : Zoom;

    // Time axis: a tick every 10 px, 10 x zoom samples apart, a label every 100 px.
    const TFastGraphSeries *first = Series.empty() ? nullptr : Series.front().get();
    const TSampleRing *timeRing = first ? first->Ring : nullptr;
    const int axisLength = timeRing ? timeRing->Capacity() : kDefaultRingSize;
    // The zone's offset is looked up once a paint, at the newest sample.
    const int tzOffset =
        timeRing && first->Count > 0
            ? UtcOffsetAt(timeRing->Times()[std::clamp(first->Position, 0, axisLength - 1)])
            : 0;
    s.TimeTicks.clear();
    int64_t off = Scroll;
    int64_t x = f.Right;
    for (int j = 0; f.Left < x && off < axisLength; ++j) {
        TScene::TTick t;
        t.At = static_cast<int>(x);
        t.Dots = j % 5 == 0;
        t.Long = j % 10 == 0;
        if (t.Long) {
            if (timeRing) {
                // An entry never written has no time: its tick stays unlabelled.
                if (off >= 0 && off < std::min(first->Count, axisLength))
                    t.Label = TimeOfDayText(
                        timeRing->Times()[RingIndex(first->Position, off, axisLength)], tzOffset);
            } else {
                t.Label = QString::number(j);
            }
            if (!t.Label.isEmpty()) {
                const int w = fm.Width(t.Label);
                // The newest label sits on the frame's right edge: kept whole
                // inside the picture.
                t.LabelX = std::max(0, std::min(t.At - w / 2, size.width() - w - 3));
                t.LabelY = f.Bottom + 7;
            }
        }
        s.TimeTicks.push_back(std::move(t));
        off += 10LL * zf;
        x = XOfOffset(f.Right, off, Scroll, zf);
    }
    const int x0 = static_cast<int>(std::max<int64_t>(x, -1000000));

    // Value axis: a tick per unit, a dotted line every 5, a label every 10.
    // A label that would overlap the one drawn before it, nearer to 0, is
    // left out (its tick stays): a short plot over a wide range stays readable.
    const int h = fm.Height;
    s.ZeroShown = std::isfinite(yOf(0));
    const int zeroY = s.ZeroShown ? ToPx(yOf(0)) : 0;
    s.ZeroX = x0 - fm.Width(FormatFixed(0, 5, 1)) - 7;
    s.ZeroY = zeroY - h / 2;
    s.ValueTicks.clear();
    int lastLabelY = zeroY;
    auto valueTick = [&](double v, int k) {
        TScene::TTick t;
        t.At = ToPx(yOf(v));
        t.Dots = k % 5 == 0;
        t.Long = k % 10 == 0;
        if (t.Long && std::abs(t.At - lastLabelY) >= h) {
            lastLabelY = t.At;
            t.Label = FormatFixed(v, 5, 1);
            t.LabelX = x0 - fm.Width(t.Label) - 7;
            t.LabelY = t.At - h / 2;
        }
        s.ValueTicks.push_back(std::move(t));
    };
    {
        double v = -1.0;
        for (int k = 1; yOf(v) < f.Bottom && k <= kMaxValueTicks; ++k, v -= 1.0)
            valueTick(v, k);
        lastLabelY = zeroY;
        v = 1.0;
        for (int k = 1; yOf(v) > f.Top && k <= kMaxValueTicks; ++k, v += 1.0)
            valueTick(v, k);
    }

    // The series, one y a column.
    s.Columns = std::max(0, f.Right - f.Left - 1);
    Points.resize(static_cast<std::size_t>(s.Columns) + 1);
    s.Colors.resize(Series.size());
    s.Extents.assign(Series.size(), {0, 0});
    s.Rows.assign(Series.size(), {0, -1});
    // Each series writes its whole row (no fill of the whole table first).
    s.Ys.resize(Series.size() * static_cast<std::size_t>(s.Columns));
    s.Overlays.clear();
    s.OverlaySeries = -1;
    for (int i = 0; i < SeriesCount(); ++i) {
        s.Colors[i] = Series[i]->Color.rgb();
        int *row = s.Ys.data() + static_cast<std::size_t>(i) * s.Columns;
        if (Series[i]->Visible)
            BuildSeries(s, i, yScale, zf);
        else
            FillInts(row, row + s.Columns, kNoPoint);
    }
}

void TFastGraph::BuildSeries(TScene &s, int index, double yScale, int zf)
{
    const TFastGraphSeries &ser = *Series[index];
    const TSampleRing *ring = ser.Ring;
    int *ys = s.Ys.data() + static_cast<std::size_t>(index) * s.Columns;
    int *const rowEnd = ys + s.Columns;
    if (!ring) {
        FillInts(ys, rowEnd, kNoPoint);
        return;
    }
    const TFrame &f = s.F;
    const int cap = ring->Capacity();
    const int64_t written = std::clamp(ser.Count, 0, cap);  // older entries were never written
    const int pos = std::clamp(ser.Position, 0, cap - 1);
    const double *values = ser.Which == TPlotValue::Current ? ring->I() : ring->U();

    // Column c shows the sample Scroll + c * zf back from the newest; those
    // before the newest (a negative scroll) and those never written stay empty.
    const int64_t z = zf;
    const int64_t firstCol = Scroll < 0 ? (-Scroll + z - 1) / z : 0;
    const int64_t endCol = written > Scroll ? (written - Scroll + z - 1) / z : 0;
    const int c0 = static_cast<int>(std::min<int64_t>(firstCol, s.Columns));
    const int c1 = static_cast<int>(std::clamp<int64_t>(endCol, c0, s.Columns));
    if (c0 >= c1) {
        FillInts(ys, rowEnd, kNoPoint);
        return;
    }
    s.Extents[index] = {c0, c1};
    FillInts(ys, ys + c0, kNoPoint);
    FillInts(ys + c1, rowEnd, kNoPoint);
    // The rows the line's points lie on, once they are known.
    const auto rowsOfPoints = [&] {
        auto &[lo, hi] = s.Rows[index];
        lo = INT32_MAX;
        hi = INT32_MIN;
        for (const int *y = ys + c0; y != ys + c1; ++y)
            if (*y != kNoPoint) {
                lo = std::min(lo, *y);
                hi = std::max(hi, *y);
            }
    };
    const double bottom = f.Bottom, yMin = YMin;
    int idx = RingIndex(pos, Scroll + c0 * z, cap);
    // The next column's entry: one step of zf back, wrapping below 0. With
    // zf at or above the ring's size there is no next column (c1 - c0 <= 1).
    const auto next = [&] {
        idx -= zf;
        if (idx < 0)
            idx += cap;
    };

    if (index != SelectedSeries) {
        // A line flat over every column it shows (an idle module) is one y.
        const int same = ser.Which == TPlotValue::Current ? ring->SameI() : ring->SameU();
        const double newest = values[pos];
        if (ser.Position == ring->Position() && ser.Count == ring->Count() && std::isfinite(newest) &&
            Scroll + (c1 - 1) * z < same) {
            const int y = Px(bottom - (newest - yMin) * yScale);
            FillInts(ys + c0, ys + c1, y);
            s.Rows[index] = {y, y};
            return;
        }
        for (int c = c0; c < c1; ++c, next()) {
            const double v = values[idx];
            // A non-finite sample is a gap in the line, not a jump across garbage.
            ys[c] = std::isfinite(v) ? Px(bottom - (v - yMin) * yScale) : kNoPoint;
        }
        rowsOfPoints();
        return;
    }

    // The selected series also carries its stage marks and the cursor.
    s.OverlaySeries = index;
    const uint8_t *marks = ring->Stages();
    const int64_t *times = ring->Times();
    const TSampleRing *timeRing = Series.front()->Ring;
    const QRgb cursorColor = BackColor == QColor(Qt::black) ? QRgb(0xFFFFFFFF) : kGrey.rgb();
    int stage = 0;
    for (int c = c0; c < c1; ++c, next()) {
        const double v = values[idx];
        ys[c] = std::isfinite(v) ? Px(bottom - (v - yMin) * yScale) : kNoPoint;
        const int x = f.Right - 1 - c;
        if (marks[idx] != stage) {
            const int prev = stage;
            stage = marks[idx];
            s.Overlays.push_back({x, kGrey.rgb(), x, StageLabel(stage, prev), QString()});
        }
        // The cursor takes the sample of its column (never the rightmost).
        if (CursorX == x && c > 0) {
            TScene::TOverlay o{CursorX, cursorColor, x, QString(), QString()};
            if (std::isfinite(v))
                o.Top = FormatFixed(v, 5, 2);
            if (timeRing && times[idx] > 0)
                o.Bottom = SampleTimeText(times[idx]);
            s.Overlays.push_back(std::move(o));
        }
    }
    rowsOfPoints();
}

void TFastGraph::Draw(const TScene &s, const QRect &clip)
{
    // The series are written straight into the picture's pixels between the
    // painter's own drawing: take the pixels (a detach, if any) before it starts.
    Bitmap.bits();
    const bool whole = clip == Bitmap.rect();
    if (whole)
        Bitmap.fill(QColor(s.Back));
    QPainter p(&Bitmap);
    if (!whole) {
        p.setClipRect(clip);
        p.fillRect(clip, QColor(s.Back));
    }
    const TFrame &f = s.F;
    // An axis label in black over its silver shadow, when it reaches the
    // clip: the black reads on the light palette, the shadow on the dark one.
    const auto axisLabel = [&](int x, int y, const QString &text) {
        if (text.isEmpty() || !clip.intersects(TextBox(x, y, text)))
            return;
        p.setPen(kSilver);
        TextAt(p, x + 2, y + 2, text);
        p.setPen(Qt::black);
        TextAt(p, x, y, text);
    };
    const auto tickLabel = [&](const TScene::TTick &t) { axisLabel(t.LabelX, t.LabelY, t.Label); };

    // The 2 px frame as four fills: a wide pen's rectangle goes through the
    // stroker, a large share of a paint.
    const int fw = f.Right - f.Left + 3, fh = f.Bottom - f.Top + 3;
    p.fillRect(QRect(f.Left - 1, f.Top - 1, fw, 2), Qt::black);
    p.fillRect(QRect(f.Left - 1, f.Bottom, fw, 2), Qt::black);
    p.fillRect(QRect(f.Left - 1, f.Top - 1, 2, fh), Qt::black);
    p.fillRect(QRect(f.Right, f.Top - 1, 2, fh), Qt::black);

    for (const TScene::TTick &t : s.TimeTicks) {
        if (t.Dots)
            DotLine(Bitmap, t.At, f.Top, t.At, f.Bottom, clip);
        PixelLine(Bitmap, t.At, f.Bottom, t.At, f.Bottom + (t.Long ? 5 : 2), kSilver.rgb(), 1, clip);
        tickLabel(t);
    }
    if (s.ZeroShown)
        axisLabel(s.ZeroX, s.ZeroY, FormatFixed(0, 5, 1));
    for (const TScene::TTick &t : s.ValueTicks) {
        if (t.Dots)
            DotLine(Bitmap, f.Left, t.At, f.Right, t.At, clip);
        PixelLine(Bitmap, f.Left - (t.Long ? 5 : 2), t.At, f.Left, t.At, kSilver.rgb(), 1, clip);
        tickLabel(t);
    }

    // A segment between columns x and x - 1 writes columns x - 1 to x + 1:
    // redraw every point from two columns left of the clip to one right of it.
    const int cFirst = std::max(0, f.Right - 1 - (clip.right() + 1));
    const int cLast = std::min(s.Columns - 1, f.Right - 1 - (clip.left() - 2));
    for (int i = 0; i < static_cast<int>(s.Colors.size()); ++i) {
        if (i == s.OverlaySeries) {
            for (const TScene::TOverlay &o : s.Overlays) {
                p.setPen(QPen(QColor(o.LineColor), 2));
                p.drawLine(o.LineX, f.Top, o.LineX, f.Bottom);
                if (!o.Top.isEmpty())
                    LabelAt(p, o.LabelX, f.Top, o.Top, QColor(s.LabelBack), QColor(s.LabelText));
                if (!o.Bottom.isEmpty())
                    LabelAt(p, o.LabelX, f.Bottom + 7, o.Bottom, QColor(s.LabelBack),
                            QColor(s.LabelText));
            }
        }
        // A line is two rows thick below its points: one that stays above or
        // below the clip is not walked.
        if (s.Rows[i].first > clip.bottom() || s.Rows[i].second + 1 < clip.top())
            continue;
        const int *ys = s.Ys.data() + static_cast<std::size_t>(i) * s.Columns;
        const int from = std::max(cFirst, s.Extents[i].first);
        const int to = std::min(cLast, s.Extents[i].second - 1);
        int n = 0;
        for (int c = from; c <= to + 1; ++c) {
            if (c <= to && ys[c] != kNoPoint) {
                Points[n++] = QPoint(f.Right - 1 - c, ys[c]);
                continue;
            }
            DrawColumnsPolyline(Bitmap, Points.data(), n, s.Colors[i], clip);
            n = 0;
        }
    }
}

bool TFastGraph::Changes(const TScene &a, const TScene &b, std::vector<QRect> &out)
{
    if (a.Size != b.Size || a.F != b.F || a.Back != b.Back || a.LabelBack != b.LabelBack ||
        a.LabelText != b.LabelText || a.ZeroShown != b.ZeroShown || a.ZeroX != b.ZeroX ||
        a.ZeroY != b.ZeroY || a.ValueTicks != b.ValueTicks || a.Colors != b.Colors ||
        a.Columns != b.Columns || a.TimeTicks.size() != b.TimeTicks.size())
        return false;
    const TLabelText &fm = Labels();
    const TFrame &f = b.F;
    const int height = b.Size.height();

    // Time labels: the ticks stay where they are, their times move on.
    for (std::size_t k = 0; k < a.TimeTicks.size(); ++k) {
        const TScene::TTick &ta = a.TimeTicks[k], &tb = b.TimeTicks[k];
        if (ta.At != tb.At || ta.Dots != tb.Dots || ta.Long != tb.Long)
            return false;
        if (ta.Label == tb.Label && ta.LabelX == tb.LabelX)
            continue;
        for (const TScene::TTick *t : {&ta, &tb})
            if (!t->Label.isEmpty())
                out.push_back(TextBox(t->LabelX, t->LabelY, t->Label));
    }

    // Stage marks and the cursor: those only one picture has (all of them
    // when only their order changed).
    if (a.Overlays != b.Overlays || a.OverlaySeries != b.OverlaySeries) {
        const std::size_t before = out.size();
        const auto mark = [&](const TScene::TOverlay &o) {
            out.push_back(QRect(o.LineX - 2, f.Top - 2, 5, f.Bottom - f.Top + 5));
            for (const auto &[text, y] : {std::pair{&o.Top, f.Top}, std::pair{&o.Bottom, f.Bottom + 7}})
                if (!text->isEmpty())
                    out.push_back(TextBox(o.LabelX - fm.Width(*text) / 2, y, *text));
        };
        const bool sameSeries = a.OverlaySeries == b.OverlaySeries;
        for (const auto &[x, y] : {std::pair{&a, &b}, std::pair{&b, &a}})
            for (const TScene::TOverlay &o : x->Overlays)
                if (!sameSeries || std::find(y->Overlays.begin(), y->Overlays.end(), o) == y->Overlays.end())
                    mark(o);
        if (out.size() == before)
            for (const TScene *sc : {&a, &b})
                for (const TScene::TOverlay &o : sc->Overlays)
                    mark(o);
    }

    // The lines: every column where a series moved, with the columns its
    // segments reach, the whole height (a line may leave the frame).
    if (a.Ys != b.Ys) {
        const int cols = b.Columns;
        Changed.assign(static_cast<std::size_t>(cols), 0);
        const std::size_t rows = a.Colors.size();
        for (std::size_t i = 0; i < rows; ++i) {
            const int *ra = a.Ys.data() + i * cols, *rb = b.Ys.data() + i * cols;
            for (int c = 0; c < cols; ++c)
                Changed[c] |= ra[c] != rb[c];
        }
        // Moving lines across most of the width (a running module): the
        // whole picture. Changes a few columns apart are one band.
        if (2 * std::count(Changed.begin(), Changed.end(), char(1)) > cols)
            return false;
        constexpr int kJoin = 8;
        for (int c = 0; c < cols;) {
            if (!Changed[c]) {
                ++c;
                continue;
            }
            int end = c;
            for (int k = c + 1; k < cols && k <= end + kJoin; ++k)
                if (Changed[k])
                    end = k;
            out.push_back(QRect(QPoint(f.Right - 1 - end - 2, 0), QPoint(f.Right - 1 - c + 2, height - 1)));
            c = end + 1;
        }
    }

    // A handful of parts, each drawn alone: while there are more, the two
    // whose union adds the least area are drawn as one.
    const QRect whole(QPoint(0, 0), b.Size);
    for (QRect &r : out)
        r &= whole;
    std::erase_if(out, [](const QRect &r) { return r.isEmpty(); });
    // An old and a new label in the same place are one part.
    for (std::size_t i = 0; i < out.size(); ++i)
        for (std::size_t j = out.size(); j-- > i + 1;)
            if (out[i].contains(out[j]))
                out.erase(out.begin() + static_cast<std::ptrdiff_t>(j));
    const auto areaOf = [](const QRect &r) { return static_cast<long long>(r.width()) * r.height(); };
    if (out.size() > 32)
        return false;  // changes all over: not worth sorting out
    while (out.size() > 8) {
        std::size_t bi = 0, bj = 1;
        long long best = std::numeric_limits<long long>::max();
        for (std::size_t i = 0; i < out.size(); ++i)
            for (std::size_t j = i + 1; j < out.size(); ++j) {
                const long long extra = areaOf(out[i] | out[j]) - areaOf(out[i]) - areaOf(out[j]);
                if (extra < best) {
                    best = extra;
                    bi = i;
                    bj = j;
                }
            }
        out[bi] |= out[bj];
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(bj));
    }
    long long area = 0;
    for (const QRect &r : out)
        area += areaOf(r);
    // Most of the picture: drawn whole at once.
    return area * 2 < static_cast<long long>(whole.width()) * whole.height();
}
