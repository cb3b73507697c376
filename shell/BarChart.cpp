/*
 * Computes bar-chart geometry as plain arithmetic in TBarChartLayout and paints it in TBarChart. A
 * paint calls Layout(), which measures the title and label text and sanitises the value range.
 * Layout() then builds the layout twice: once to find the tick values, and again with room for
 * their widest label. paintEvent asks the finished layout for ticks, y positions and bar
 * rectangles. The widget holds the series and the display settings, and each setter schedules a
 * repaint.
 */
#include "shell/BarChart.h"

#include "platform/NumFmt.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kTickGapPx = 6;   // least room between two left-axis labels, beyond their height
constexpr double kHeadRoom = 1.1; // automatic range: 10 % above the largest bar
const QColor kAxisColor(128, 128, 128);

// Example: {5, 3} becomes {5, 6}; a NaN Min becomes 0 before Max is checked.
TBarRange Sane(TBarRange r)
{
    if (!std::isfinite(r.Min))
        r.Min = 0;
    if (!std::isfinite(r.Max) || r.Max <= r.Min)
        r.Max = r.Min + 1;
    return r;
}

// Decimals that tell ticks of this step apart.
int DecimalsFor(double step)
{
    if (!(step > 0) || step >= 1)
        return 0;
    // The epsilon keeps exact powers of ten from taking an extra place. Step 0.1 gives ceil(1 -
    // 1e-9) = 1 decimal, step 0.05 gives ceil(1.30) = 2 and step 0.2 gives 1; the result is held
    // to 0..6.
    return std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 6);
}

}  // namespace

TBarRange AutoBarRange(const std::vector<TBarPoint> &bars)
{
    // Both bounds start at 0, so the range always takes in zero. Values {3, 8} give 0 .. 8.8, and
    // {-5, 2} give -5.5 .. 2.2, because the head room widens the negative side too.
    double lo = 0, hi = 0;
    for (const TBarPoint &b : bars) {
        if (!std::isfinite(b.Value))
            continue;
        lo = std::min(lo, b.Value);
        hi = std::max(hi, b.Value);
    }
    TBarRange r{lo * kHeadRoom, hi * kHeadRoom};
    if (!(r.Max - r.Min > 1e-9))
        r.Max = r.Min + 1;
    return Sane(r);
}

TBarChartLayout TBarChartLayout::Make(QSize size, int titleHeight, int labelHeight,
                                      int leftAxisWidth, int widestLabel, int count,
                                      TBarRange range)
{
    TBarChartLayout l;
    l.Range = Sane(range);
    // Margins are 6 px around, the title's height above, the axis labels' width plus 8 at the left
    // and the bar labels' height below. The max calls keep Plot from turning inside out on a tiny
    // widget.
    const int top = titleHeight > 0 ? titleHeight + 6 : 6;
    const int left = leftAxisWidth + 8;
    const int right = std::max(left, size.width() - 6);
    const int bottom = std::max(top, size.height() - labelHeight - 6);
    l.Plot = QRect(QPoint(left, top), QPoint(right, bottom));
    if (count > 0 && l.Plot.width() > 0) {
        l.Slot = static_cast<double>(l.Plot.width()) / count;
        // LabelStep is how many slots one label needs. A 400 px plot with 10 bars has 40 px slots,
        // and a 50 px widest label needs ceil(54 / 40) = 2, so every second label is written.
        l.LabelStep = std::max(1, static_cast<int>(std::ceil((widestLabel + 4) / l.Slot)));
    }
    return l;
}

int TBarChartLayout::YOf(double v) const
{
    v = std::clamp(v, Range.Min, Range.Max);
    const double h = std::max(0, Plot.height() - 1);
    // Min maps to Plot.bottom() and Max to h pixels above it. With bottom 105, h 99 and range 0 ..
    // 10, the value 5 lands at 105 - lround(49.5) = 55.
    return Plot.bottom() - static_cast<int>(std::lround((v - Range.Min) / (Range.Max - Range.Min) * h));
}

QRect TBarChartLayout::BarRect(int i, double v) const
{
    if (!std::isfinite(v) || i < 0 || Slot <= 0)
        return {};
    // Each bar keeps 15 % of its slot free on both sides: with 40 px slots, bar 1 spans x from
    // left + 46 to left + 73.
    const double gap = Slot * 0.15;
    const int x0 = Plot.left() + static_cast<int>(i * Slot + gap);
    const int x1 = std::max(x0, Plot.left() + static_cast<int>((i + 1) * Slot - gap) - 1);
    if (x0 > Plot.right())
        return {};
    const int base = YOf(std::clamp(0.0, Range.Min, Range.Max));
    const int y = YOf(v);
    // A value that maps onto the base row would give a one-pixel sliver, so it draws nothing.
    if (y == base)
        return {};
    return QRect(QPoint(x0, std::min(y, base)), QPoint(std::min(x1, Plot.right()), std::max(y, base)));
}

std::vector<double> TBarChartLayout::Ticks(int minGapPx) const
{
    std::vector<double> out;
    const double h = Plot.height() - 1;
    if (h <= 0)
        return out;
    const double span = Range.Max - Range.Min;
    // raw is the value span that minGapPx pixels cover. The step is the smallest of 1, 2, 5 or 10
    // times raw's power of ten that reaches it. Span 10 over h 99 with a 17 px gap gives raw 1.72,
    // step 2 and ticks 0, 2, ..., 10.
    const double raw = span * std::max(1, minGapPx) / h;
    double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = mag;
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        step = m * mag;
        if (step >= raw)
            break;
    }
    // The first tick is the lowest step multiple at or above Min. The epsilons stop rounding noise
    // from dropping the first or last tick, and the loop stops after at most 1000 ticks.
    const double first = std::ceil(Range.Min / step - 1e-9) * step;
    for (int k = 0; k < 1000; ++k) {
        const double v = first + k * step;
        if (v > Range.Max + step * 1e-9)
            break;
        out.push_back(std::abs(v) < step * 1e-9 ? 0.0 : v);
    }
    return out;
}

TBarChart::TBarChart(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TBarChart::SetTitle(const QString &title)
{
    if (title_ == title)
        return;
    title_ = title;
    update();
}

void TBarChart::SetBars(std::vector<TBarPoint> bars)
{
    // Five refreshes a second per chart: the same bars need no repaint.
    const auto same = [](const TBarPoint &a, const TBarPoint &b) {
        // NaN counts as equal to NaN here; otherwise a bar with no value would make every refresh
        // repaint.
        return (a.Value == b.Value || (std::isnan(a.Value) && std::isnan(b.Value))) && a.Label == b.Label &&
               a.Color == b.Color;
    };
    if (std::equal(bars.begin(), bars.end(), bars_.begin(), bars_.end(), same))
        return;
    bars_ = std::move(bars);
    update();
}

void TBarChart::ClearBars()
{
    bars_.clear();
    update();
}

void TBarChart::AddBar(double value, const QString &label, const QColor &color)
{
    bars_.push_back({value, label, color});
    update();
}

void TBarChart::SetMarksVisible(bool on)
{
    marks_ = on;
    update();
}

void TBarChart::SetDecimals(int decimals)
{
    decimals_ = std::clamp(decimals, 0, 6);
    update();
}

void TBarChart::SetFixedRange(double min, double max)
{
    auto_ = false;
    fixed_ = Sane({min, max});
    update();
}

void TBarChart::SetAutoRange()
{
    auto_ = true;
    update();
}

TBarRange TBarChart::Range() const
{
    return auto_ ? AutoBarRange(bars_) : fixed_;
}

void TBarChart::SetBackColor(const QColor &c)
{
    back_ = c;
    update();
}

void TBarChart::SetTextColor(const QColor &c)
{
    text_ = c;
    update();
}

void TBarChart::SetFontSizes(int titlePx, int labelPx)
{
    titlePx_ = std::max(1, titlePx);
    labelPx_ = std::max(1, labelPx);
    update();
}

void TBarChart::CopyFrom(const TBarChart &other)
{
    // OnClick and the press state are not copied; they stay this chart's own.
    title_ = other.title_;
    bars_ = other.bars_;
    marks_ = other.marks_;
    decimals_ = other.decimals_;
    auto_ = other.auto_;
    fixed_ = other.fixed_;
    back_ = other.back_;
    text_ = other.text_;
    titlePx_ = other.titlePx_;
    labelPx_ = other.labelPx_;
    update();
}

QString TBarChart::Fmt(double v) const
{
    return FormatFloat(v, decimals_);
}

TBarChartLayout TBarChart::Layout() const
{
    QFont tf = font();
    tf.setPixelSize(titlePx_);
    tf.setBold(true);
    QFont lf = font();
    lf.setPixelSize(labelPx_);
    const QFontMetrics tm(tf), lm(lf);
    const int titleH = title_.isEmpty() ? 0 : tm.height();
    int widest = 0;
    for (const TBarPoint &b : bars_)
        widest = std::max(widest, lm.horizontalAdvance(b.Label));
    const TBarRange range = Range();
    const int count = static_cast<int>(bars_.size());
    // The axis width depends on the tick texts, which depend on the plot's height.
    TBarChartLayout l = TBarChartLayout::Make(size(), titleH, lm.height(), 0, widest, count, range);
    const std::vector<double> ticks = l.Ticks(lm.height() + kTickGapPx);
    // The axis labels' decimals follow the tick step, for example 1 for a step of 0.5; decimals_
    // reaches the marks through Fmt.
    const int dec = ticks.size() > 1 ? DecimalsFor(ticks[1] - ticks[0]) : 0;
    int axisW = 0;
    for (double t : ticks)
        axisW = std::max(axisW, lm.horizontalAdvance(FormatFloat(t, dec)));
    return TBarChartLayout::Make(size(), titleH, lm.height(), axisW, widest, count, range);
}

void TBarChart::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), back_);
    const TBarChartLayout l = Layout();
    QFont tf = font();
    tf.setPixelSize(titlePx_);
    tf.setBold(true);
    QFont lf = font();
    lf.setPixelSize(labelPx_);
    const QFontMetrics lm(lf);

    if (!title_.isEmpty()) {
        p.setFont(tf);
        p.setPen(text_);
        p.drawText(QRect(0, 2, width(), QFontMetrics(tf).height()), Qt::AlignCenter, title_);
    }

    // Left axis with its value labels and dotted grid lines.
    p.setFont(lf);
    const std::vector<double> ticks = l.Ticks(lm.height() + kTickGapPx);
    const int dec = ticks.size() > 1 ? DecimalsFor(ticks[1] - ticks[0]) : 0;
    for (double t : ticks) {
        const int y = l.YOf(t);
        p.setPen(QPen(kAxisColor, 1, Qt::DotLine));
        p.drawLine(l.Plot.left(), y, l.Plot.right(), y);
        p.setPen(text_);
        p.drawText(QRect(0, y - lm.height() / 2, l.Plot.left() - 4, lm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, FormatFloat(t, dec));
    }
    p.setPen(QPen(kAxisColor, 1));
    p.drawLine(l.Plot.bottomLeft(), l.Plot.topLeft());
    const int zeroY = l.YOf(std::clamp(0.0, l.Range.Min, l.Range.Max));
    p.drawLine(l.Plot.left(), zeroY, l.Plot.right(), zeroY);

    // Bars, their marks and the bottom labels.
    for (int i = 0; i < static_cast<int>(bars_.size()); ++i) {
        const TBarPoint &b = bars_[i];
        const QRect r = l.BarRect(i, b.Value);
        if (!r.isEmpty())
            p.fillRect(r, b.Color.isValid() ? b.Color : text_);
        const int cx = l.Plot.left() + static_cast<int>((i + 0.5) * l.Slot);
        if (marks_ && std::isfinite(b.Value)) {
            const QString s = Fmt(b.Value);
            const int w = lm.horizontalAdvance(s);
            // Marks sit just above a positive or zero bar and just below a negative one, kept
            // inside the widget at the top or bottom.
            const int y = b.Value >= 0 ? std::max(0, l.YOf(b.Value) - lm.height() - 1)
                                       : std::min(height() - lm.height(), l.YOf(b.Value) + 1);
            p.setPen(text_);
            p.drawText(QRect(cx - w / 2 - 2, y, w + 4, lm.height()), Qt::AlignCenter, s);
        }
        if (i % l.LabelStep == 0) {
            const int w = lm.horizontalAdvance(b.Label);
            p.setPen(text_);
            p.drawText(QRect(cx - w / 2 - 2, l.Plot.bottom() + 3, w + 4, lm.height()),
                       Qt::AlignCenter, b.Label);
        }
    }
}

void TBarChart::mousePressEvent(QMouseEvent *e)
{
    pressed_ = e->button() == Qt::LeftButton;
}

void TBarChart::mouseReleaseEvent(QMouseEvent *e)
{
    // A click needs both the press and the release with the left button, and the release inside
    // the widget; pressed_ is cleared on every release.
    const bool click = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    pressed_ = false;
    if (click && OnClick)
        OnClick();
}
