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
// pixel from the first, ends included and clipped. Grid and ticks are drawn
// this way: hundreds a paint through the painter cost more than the plot.
void PixelLine(QImage &img, int x0, int y0, int x1, int y1, QRgb color, int step)
{
    const int w = img.width(), h = img.height();
    const qsizetype bpl = img.bytesPerLine();
    uchar *bits = img.bits();
    const QRgb c = 0xFF000000u | color;
    if (y0 == y1) {
        if (y0 < 0 || y0 >= h)
            return;
        QRgb *row = reinterpret_cast<QRgb *>(bits + y0 * bpl);
        for (int x = std::max(0, std::min(x0, x1)); x <= std::min(w - 1, std::max(x0, x1)); x += step)
            row[x] = c;
    } else if (x0 == x1) {
        if (x0 < 0 || x0 >= w)
            return;
        for (int y = std::max(0, std::min(y0, y1)); y <= std::min(h - 1, std::max(y0, y1)); y += step)
            reinterpret_cast<QRgb *>(bits + y * bpl)[x0] = c;
    }
}

// Dotted black lines (a dashed pen costs a stroker pass): one dot, two gaps.
void DotLine(QImage &img, int x0, int y0, int x1, int y1)
{
    PixelLine(img, x0, y0, x1, y1, 0, 3);
}

}  // namespace

void DrawColumnsPolyline(QImage &img, const QPoint *pts, int n, QRgb color)
{
    if (n < 2 || img.isNull() || img.depth() != 32)
        return;
    const int w = img.width(), h = img.height();
    const qsizetype bpl = img.bytesPerLine();
    uchar *bits = img.bits();
    const QRgb c = 0xFF000000u | color;
    auto span = [&](int x, int y0, int y1) {
        if (x < 0 || x >= w)
            return;
        int lo = std::max(0, std::min(y0, y1));
        const int hi = std::min(h - 1, std::max(y0, y1) + 1);  // two rows thick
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
    if (std::isnan(v))
        return 0;
    return static_cast<int>(std::clamp(v, -1e6, 1e6));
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

void TPaintBox::paintEvent(QPaintEvent *)
{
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
            p.drawImage(0, 0, Bitmap);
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
    // Bitmap always holds the newest picture, the one a paint event shows.
    std::swap(Bitmap, Shown);
    Render(PaintBox->size());
    const bool same = Bitmap.size() == Shown.size() && Bitmap.format() == Shown.format() &&
                      Bitmap.bytesPerLine() == Shown.bytesPerLine() &&
                      std::memcmp(Bitmap.constBits(), Shown.constBits(),
                                  static_cast<std::size_t>(Bitmap.sizeInBytes())) == 0;
    if (!same)
        PaintBox->update();
}

void TFastGraph::Render(QSize size)
{
    size = size.expandedTo(QSize(1, 1));
    if (Bitmap.size() != size)
        Bitmap = QImage(size, QImage::Format_RGB32);
    // The series are written straight into the picture's pixels between the
    // painter's own drawing: take the pixels (a detach, if any) before it starts.
    Bitmap.bits();
    Bitmap.fill(BackColor);
    QPainter p(&Bitmap);
    const TLabelText &fm = Labels();

    // 1-2. Background and frame.
    const TFrame f = Frame(size);
    // The 2 px frame as four fills: a wide pen's rectangle goes through the
    // stroker, a large share of a paint.
    const int fw = f.Right - f.Left + 3, fh = f.Bottom - f.Top + 3;
    p.fillRect(QRect(f.Left - 1, f.Top - 1, fw, 2), Qt::black);
    p.fillRect(QRect(f.Left - 1, f.Bottom, fw, 2), Qt::black);
    p.fillRect(QRect(f.Left - 1, f.Top - 1, 2, fh), Qt::black);
    p.fillRect(QRect(f.Right, f.Top - 1, 2, fh), Qt::black);

    // 3-4. Scale and zoom.
    const double yScale = YScale(YMin, YMax, f.Top, f.Bottom);
    auto yOf = [&](double v) { return f.Bottom - (v - YMin) * yScale; };
    const int zf = Zoom <= 0 ? 1 : Zoom;

    // 5. Time axis: a tick every 10 px, 10 x zoom samples apart, a label every 100 px.
    const TFastGraphSeries *first = Series.empty() ? nullptr : Series.front().get();
    const TSampleRing *timeRing = first ? first->Ring : nullptr;
    const int axisLength = timeRing ? timeRing->Capacity() : kDefaultRingSize;
    // The zone's offset is looked up once a paint, at the newest sample.
    const int tzOffset =
        timeRing && first->Count > 0
            ? UtcOffsetAt(timeRing->Times()[std::clamp(first->Position, 0, axisLength - 1)])
            : 0;
    int64_t off = Scroll;
    int64_t x = f.Right;
    for (int j = 0; f.Left < x && off < axisLength; ++j) {
        const int xi = static_cast<int>(x);
        if (j % 5 == 0)
            DotLine(Bitmap, xi, f.Top, xi, f.Bottom);
        PixelLine(Bitmap, xi, f.Bottom, xi, f.Bottom + (j % 10 == 0 ? 5 : 2), kSilver.rgb(), 1);
        if (j % 10 == 0) {
            QString text;
            if (timeRing) {
                // An entry never written has no time: its tick stays unlabelled.
                if (off >= 0 && off < std::min(first->Count, axisLength))
                    text = TimeOfDayText(
                        timeRing->Times()[RingIndex(first->Position, off, axisLength)], tzOffset);
            } else {
                text = QString::number(j);
            }
            if (!text.isEmpty()) {
                const int w = fm.Width(text);
                // The newest label sits on the frame's right edge: kept whole
                // inside the picture.
                const int lx = std::max(0, std::min(xi - w / 2, size.width() - w - 3));
                p.setPen(kSilver);
                TextAt(p, lx + 2, f.Bottom + 9, text);
                p.setPen(Qt::black);
                TextAt(p, lx, f.Bottom + 7, text);
            }
        }
        off += 10LL * zf;
        x = XOfOffset(f.Right, off, Scroll, zf);
    }
    const int x0 = static_cast<int>(std::max<int64_t>(x, -1000000));

    // 6. Value axis: a tick per unit, a dotted line every 5, a label every 10.
    // A label that would overlap the one drawn before it, nearer to 0, is
    // left out (its tick stays): a short plot over a wide range stays readable.
    const int h = fm.Height;
    const bool zeroShown = std::isfinite(yOf(0));
    const int zeroY = zeroShown ? ToPx(yOf(0)) : 0;
    if (zeroShown) {
        const QString zero = FormatFixed(0, 5, 1);
        p.setPen(kSilver);
        TextAt(p, x0 - fm.Width(zero) - 7, zeroY - h / 2, zero);
    }
    int lastLabelY = zeroY;
    auto valueTick = [&](double v, int k) {
        const int y = ToPx(yOf(v));
        if (k % 5 == 0)
            DotLine(Bitmap, f.Left, y, f.Right, y);
        if (k % 10 == 0) {
            PixelLine(Bitmap, f.Left - 5, y, f.Left, y, kSilver.rgb(), 1);
            if (std::abs(y - lastLabelY) < h)
                return;
            lastLabelY = y;
            const QString s = FormatFixed(v, 5, 1);
            const int w = fm.Width(s);
            p.setPen(kSilver);
            TextAt(p, x0 - w - 7 + 2, y - h / 2 + 2, s);
            p.setPen(Qt::black);
            TextAt(p, x0 - w - 7, y - h / 2, s);
        } else {
            PixelLine(Bitmap, f.Left - 2, y, f.Left, y, kSilver.rgb(), 1);
        }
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

    // 7. The series.
    Points.resize(static_cast<std::size_t>(std::max(0, f.Right - f.Left)));
    for (int i = 0; i < SeriesCount(); ++i)
        if (Series[i]->Visible)
            DrawSeries(p, i, f, yScale, zf);
}

void TFastGraph::DrawSeries(QPainter &p, int index, const TFrame &f, double yScale, int zf)
{
    const TFastGraphSeries &s = *Series[index];
    const TSampleRing *ring = s.Ring;
    if (!ring)
        return;
    const int cap = ring->Capacity();
    const int count = std::clamp(s.Count, 0, cap);
    const int pos = std::clamp(s.Position, 0, cap - 1);
    const double *values = s.Which == TPlotValue::Current ? ring->I() : ring->U();
    const uint8_t *marks = ring->Stages();
    const int64_t *times = ring->Times();
    const bool selected = index == SelectedSeries;
    const TSampleRing *timeRing = Series.front()->Ring;

    const QRgb rgb = s.Color.rgb();
    std::size_t n = 0;
    auto flush = [&] {
        DrawColumnsPolyline(Bitmap, Points.data(), static_cast<int>(n), rgb);
        n = 0;
    };

    int64_t off = Scroll;
    int64_t x = f.Right - 1;
    int64_t prevX = x;
    int stage = 0;
    while (f.Left < x && x < f.Right && off < cap) {
        if (off >= count)
            break;  // older entries were never written
        if (off >= 0) {
            const int idx = RingIndex(pos, off, cap);
            const int xi = static_cast<int>(x);
            const double v = values[idx];
            if (std::isfinite(v)) {
                if (n < Points.size())
                    Points[n++] = QPoint(xi, ToPx(f.Bottom - (v - YMin) * yScale));
            } else {
                flush();  // a gap in the line, not a jump across a garbage sample
            }
            if (selected && marks[idx] != stage) {
                const int prev = stage;
                stage = marks[idx];
                p.setPen(QPen(kGrey, 2));
                p.drawLine(xi, f.Top, xi, f.Bottom);
                LabelAt(p, xi, f.Top, StageLabel(stage, prev), LabelBackColor, LabelTextColor);
            }
            if (selected && prevX > CursorX && CursorX >= x) {
                p.setPen(QPen(BackColor == QColor(Qt::black) ? QColor(Qt::white) : kGrey, 2));
                p.drawLine(CursorX, f.Top, CursorX, f.Bottom);
                if (std::isfinite(v))
                    LabelAt(p, xi, f.Top, FormatFixed(v, 5, 2), LabelBackColor, LabelTextColor);
                if (timeRing && times[idx] > 0)
                    LabelAt(p, xi, f.Bottom + 7, SampleTimeText(times[idx]), LabelBackColor,
                            LabelTextColor);
            }
        }
        off += zf;
        prevX = x;
        --x;  // XOfOffset(f.Right, off, Scroll, zf) without its division: off - Scroll stays a multiple of zf
    }
    flush();
}
