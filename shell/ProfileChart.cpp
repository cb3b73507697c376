/*
 * Draws one series as a line over a fixed value axis and a time axis fitted to the points' x
 * range. The setters only store state and request a repaint, and paintEvent does all the layout
 * each time. It sizes fonts from the widget height and picks the value step with NiceStep and the
 * time step with ProfileTimeStep. It then draws the grid with labels, the frame, and last the
 * series clipped to the plot.
 */
#include "shell/ProfileChart.h"

#include "platform/NumFmt.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

TProfileChart::TProfileChart(const QString &title, QWidget *parent) : QFrame(parent), title_(title)
{
    setMinimumSize(200, 160);
}

void TProfileChart::SetSeries(std::vector<QPointF> points, double yMin, double yMax)
{
    points_ = std::move(points);
    yMin_ = yMin;
    yMax_ = yMax;
    update();
}

void TProfileChart::SetColours(const QColor &background, const QColor &text)
{
    background_ = background;
    text_ = text;
    update();
}

namespace {

// Rounds span / wanted up to 1, 2, 2.5, 5 or 10 times a power of ten: span 7 with wanted 5 gives
// raw 1.4 and step 2; a zero, negative or non-finite span gives 1.
double NiceStep(double span, int wanted)
{
    if (!(span > 0) || !std::isfinite(span))
        return 1;
    const double raw = span / wanted;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (raw <= m * mag)
            return m * mag;
    return 10 * mag;
}

}  // namespace

QString ProfileTickText(double v, double step)
{
    // As many decimals as the step has (0.25 needs two, 2.5 one), at most three.
    int decimals = 0;
    // Multiplies by ten until the step is whole within a relative 1e-6: 0.01 takes two passes,
    // giving two decimals.
    for (double scaled = std::fabs(step); decimals < 3 && std::fabs(scaled - std::round(scaled)) > 1e-6 * std::max(1.0, scaled);
         scaled *= 10)
        ++decimals;
    // Values within a millionth of a step of zero, which repeated additions can leave, print as 0.
    if (std::fabs(v) < step * 1e-6)
        v = 0;
    return FormatFloat(v, decimals);
}

double ProfileTimeStep(double x0, double x1, double plotWidth, const std::function<int(double v, double step)> &widthOf)
{
    constexpr int kGapPx = 8;
    double step = NiceStep(x1 - x0, 5);
    // Tries five labels first, then fewer down to one, stopping at the first step whose spacing
    // fits the widest label plus kGapPx; if none fits, the one-label step stays. For example, a
    // span of 100 on 200 px gives step 20, 40 px apart.
    for (int wanted = 5; wanted >= 1; --wanted) {
        step = NiceStep(x1 - x0, wanted);
        const double pxPerStep = plotWidth * step / (x1 - x0);
        int widest = 0;
        for (double v = std::ceil(x0 / step) * step; v <= x1 + step * 1e-9; v += step)
            widest = std::max(widest, widthOf(v, step));
        if (pxPerStep >= widest + kGapPx)
            break;
    }
    return step;
}

void TProfileChart::paintEvent(QPaintEvent *e)
{
    QFrame::paintEvent(e);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), background_);

    QFont f = font();
    // The title shrinks to the chart's width rather than being cut.
    f.setBold(true);
    // Steps the pixel size down from height/14, clamped to 13..20, until the title fits with 4 px
    // to spare on each side; the size stops at 10 px.
    for (int px = std::clamp(height() / 14, 13, 20); px >= 10; --px) {
        f.setPixelSize(px);
        if (QFontMetrics(f).horizontalAdvance(title_) <= width() - 8)
            break;
    }
    p.setFont(f);
    p.setPen(text_);
    const int titleH = p.fontMetrics().height() + 4;
    p.drawText(QRect(0, 2, width(), titleH), Qt::AlignHCenter | Qt::AlignVCenter, title_);

    f.setBold(false);
    f.setPixelSize(std::clamp(height() / 18, 12, 17));
    p.setFont(f);
    const QFontMetrics fm = p.fontMetrics();

    // Value axis: fixed; a zero-width range is drawn around its value.
    double lo = yMin_, hi = yMax_;
    if (!(hi > lo)) {
        lo -= 1;
        hi += 1;
    }
    double x0 = 0, x1 = 1;
    if (!points_.empty()) {
        auto [a, b] = std::minmax_element(points_.begin(), points_.end(),
                                          [](const QPointF &l, const QPointF &r) { return l.x() < r.x(); });
        x0 = a->x();
        x1 = b->x();
        // A single time value gets a span of 1, so X never divides by zero.
        if (!(x1 > x0))
            x1 = x0 + 1;
    }
    const double yStep = NiceStep(hi - lo, 4);
    int labelW = 0;
    for (double v = std::ceil(lo / yStep) * yStep; v <= hi + yStep * 1e-9; v += yStep)
        labelW = std::max(labelW, fm.horizontalAdvance(ProfileTickText(v, yStep)));
    const auto widthOf = [&](double v, double step) { return fm.horizontalAdvance(ProfileTickText(v, step)); };
    // Room on the right for half of the last time label (at most its widest).
    const int right = widthOf(x1, 0.01) / 2 + 6;
    const double xStep = ProfileTimeStep(x0, x1, width() - labelW - 10 - right, widthOf);
    const QRectF plot(labelW + 10, titleH + 6, width() - labelW - 10 - right, height() - titleH - fm.height() - 16);
    // A widget too small for a 10 px plot shows only its title.
    if (plot.width() < 10 || plot.height() < 10)
        return;
    auto X = [&](double x) { return plot.left() + (x - x0) / (x1 - x0) * plot.width(); };
    auto Y = [&](double y) { return plot.bottom() - (y - lo) / (hi - lo) * plot.height(); };

    QColor grid = text_;
    grid.setAlpha(60);
    for (double v = std::ceil(lo / yStep) * yStep; v <= hi + yStep * 1e-9; v += yStep) {
        const double y = Y(v);
        p.setPen(grid);
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p.setPen(text_);
        p.drawText(QRectF(0, y - fm.height() / 2.0, labelW + 4, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                   ProfileTickText(v, yStep));
    }
    for (double v = std::ceil(x0 / xStep) * xStep; v <= x1 + xStep * 1e-9; v += xStep) {
        const double x = X(v);
        p.setPen(grid);
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        p.setPen(text_);
        p.drawText(QRectF(x - 40, plot.bottom() + 3, 80, fm.height()), Qt::AlignHCenter | Qt::AlignTop,
                   ProfileTickText(v, xStep));
    }
    p.setPen(text_);
    p.drawRect(plot);

    if (points_.empty())
        return;
    QPainterPath path(QPointF(X(points_.front().x()), Y(points_.front().y())));
    for (size_t i = 1; i < points_.size(); ++i)
        path.lineTo(X(points_[i].x()), Y(points_[i].y()));
    // The clip is 2 px wider than the frame so the 3 px line is not halved along the edges, while
    // points beyond the value axis are cut there.
    p.setClipRect(plot.adjusted(-2, -2, 2, 2));
    p.setPen(QPen(line_, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
}
