/*
 * Tests of the bar chart. AutoBarRange picks a value range from the bars. TBarChartLayout::Make
 * turns a widget size, three further numbers, the widest label's width, the bar count and a range
 * into a plot rectangle; YOf, BarRect, Ticks, Slot and LabelStep then place values on it.
 * TBarChart paints from that layout, reports clicks and copies another chart. Geometry is checked
 * in numbers. Painting is checked by rendering the widget and sampling pixels at places taken from
 * the chart's own Layout().
 */
#include "shell/BarChart.h"

#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Bars labelled "1", "2", … in order, all in one colour.
std::vector<TBarPoint> Bars(std::initializer_list<double> values, QColor c = Qt::red)
{
    std::vector<TBarPoint> out;
    int n = 1;
    for (double v : values)
        out.push_back({v, QString::number(n++), c});
    return out;
}

QImage Render(TBarChart &chart)
{
    // grab renders the widget off screen. RGB32 drops alpha, so sampled pixels compare equal to
    // opaque Qt colours.
    return chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(BarChart, AutomaticRangeTakesInZeroAndIgnoresNonFiniteValues)
{
    // The rows show the range always includes zero and reaches 10% past the farthest finite value:
    // bars of 3 and 4 give 0 to 4.4, and -2 and 1 give -2.2 to 1.1. With no finite value other
    // than zero, the range falls back to 0 to 1.
    const struct {
        const char *name;
        std::vector<TBarPoint> bars;
        double min, max;
    } rows[] = {
        {"empty", {}, 0, 1},
        {"all_zero", Bars({0, 0, 0}), 0, 1},
        {"positive", Bars({3.0, 4.0}), 0, 4.4},
        {"negative_and_positive", Bars({-2.0, 1.0}), -2.2, 1.1},
        {"only_negative", Bars({-5.0}), -5.5, 0},
        {"nan_and_inf_skipped", Bars({kNaN, 2.0, kInf, -kInf}), 0, 2.2},
        {"only_nan", Bars({kNaN}), 0, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const TBarRange range = AutoBarRange(r.bars);
        EXPECT_NEAR(range.Min, r.min, 1e-9);
        EXPECT_NEAR(range.Max, r.max, 1e-9);
    }
}

TEST(BarChart, BarsStandOnTheZeroLineInsideThePlot)
{
    // 4 bars, range -10 .. 10, plot 200 x 101 px.
    const TBarChartLayout l =
        TBarChartLayout::Make(QSize(300, 200), 20, 12, 30, 8, 4, TBarRange{-10, 10});
    // YOf maps a value to a pixel row. Here +10 is the plot's top row, -10 its bottom row, and
    // values past the range are clamped.
    const int zero = l.YOf(0);
    EXPECT_EQ(l.YOf(10), l.Plot.top());
    EXPECT_EQ(l.YOf(-10), l.Plot.bottom());
    EXPECT_EQ(l.YOf(1e9), l.Plot.top()) << "beyond the range is clipped";

    // A bar spans from the zero row to its value's row: +10 fills the whole upper half, and -5
    // goes from zero halfway down to the bottom.
    const QRect up = l.BarRect(0, 10);
    EXPECT_EQ(up.top(), l.Plot.top());
    EXPECT_EQ(up.bottom(), zero);
    const QRect down = l.BarRect(1, -5);
    EXPECT_EQ(down.top(), zero);
    EXPECT_NEAR(down.bottom(), (zero + l.Plot.bottom()) / 2.0, 1);
    EXPECT_LT(up.right(), down.left()) << "bars keep apart, in order";
    EXPECT_LE(l.BarRect(3, 1).right(), l.Plot.right());

    // NaN, infinity, zero and a negative index all give an empty rectangle, so nothing is drawn.
    EXPECT_TRUE(l.BarRect(2, kNaN).isEmpty());
    EXPECT_TRUE(l.BarRect(2, kInf).isEmpty());
    EXPECT_TRUE(l.BarRect(2, 0).isEmpty());
    EXPECT_TRUE(l.BarRect(-1, 5).isEmpty());
}

TEST(BarChart, BarsOfARangeAboveZeroStartAtTheBottom)
{
    // With the range 3 to 4, zero lies below the plot, so bars start at its bottom edge, and 3.5
    // rises halfway.
    const TBarChartLayout l =
        TBarChartLayout::Make(QSize(300, 200), 0, 12, 30, 8, 2, TBarRange{3, 4});
    const QRect r = l.BarRect(0, 3.5);
    EXPECT_EQ(r.bottom(), l.Plot.bottom());
    EXPECT_NEAR(r.top(), (l.Plot.top() + l.Plot.bottom()) / 2.0, 1);
}

TEST(BarChart, BottomLabelsNeverOverlap)
{
    const struct {
        const char *name;
        int width, count, widest;
    } rows[] = {
        {"few_bars_every_label", 600, 4, 10},
        {"ninety_cells_on_a_narrow_panel", 240, 90, 22},
        {"wide_labels", 475, 12, 60},
    };
    // Only every LabelStep-th label is drawn. LabelStep slots must hold the widest label plus 4
    // px, and one step fewer must not. With labels 22 px wide and 2 px slots, for example, a step
    // of 13 (26 px) fits while 12 (24 px) does not.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const TBarChartLayout l =
            TBarChartLayout::Make(QSize(r.width, 150), 14, 12, 24, r.widest, r.count, {0, 5});
        EXPECT_GE(l.LabelStep * l.Slot, r.widest + 4);
        if (l.LabelStep > 1) {
            EXPECT_LT((l.LabelStep - 1) * l.Slot, r.widest + 4) << "no more labels dropped than needed";
        }
    }
}

TEST(BarChart, TicksAreRoundStepsInsideTheRange)
{
    const TBarChartLayout l =
        TBarChartLayout::Make(QSize(300, 220), 0, 12, 30, 8, 4, TBarRange{0, 4.62});
    // The argument is the least gap between ticks in pixels. Ticks start at zero, end at or below
    // the range's top and step by 1, 2 or 5 times a power of ten.
    const std::vector<double> t = l.Ticks(18);
    ASSERT_GE(t.size(), 3u);
    EXPECT_DOUBLE_EQ(t.front(), 0);
    EXPECT_LE(t.back(), 4.62);
    const double step = t[1] - t[0];
    // Dividing out the power of ten leaves the mantissa: a step of 0.5 has floor(log10) = -1, and
    // 0.5 / 0.1 = 5.
    const double mant = step / std::pow(10, std::floor(std::log10(step)));
    EXPECT_TRUE(std::abs(mant - 1) < 1e-9 || std::abs(mant - 2) < 1e-9 || std::abs(mant - 5) < 1e-9);
    EXPECT_GE(l.YOf(t[0]) - l.YOf(t[1]), 18);

    // A plot one pixel tall has no room for an 18 px gap, so it gets no ticks.
    const TBarChartLayout flat = TBarChartLayout::Make(QSize(300, 1), 0, 12, 30, 8, 4, {0, 1});
    EXPECT_TRUE(flat.Ticks(18).empty()) << "no room, no ticks";
}

TEST(BarChart, PaintsEachBarInItsColourOnTheBackground)
{
    TBarChart chart;
    chart.resize(300, 200);
    chart.SetBackColor(Qt::black);
    chart.SetFixedRange(0, 10);
    chart.SetBars({{8, u"1"_s, Qt::green}, {kNaN, u"2 X"_s, Qt::red}, {5, u"3"_s, Qt::blue}});
    const QImage img = Render(chart);
    const TBarChartLayout l = chart.Layout();

    const QPoint c0 = l.BarRect(0, 8).center();
    EXPECT_EQ(img.pixelColor(c0), QColor(Qt::green));
    EXPECT_EQ(img.pixelColor(l.BarRect(2, 5).center()), QColor(Qt::blue));
    // The NaN bar draws nothing: its slot stays background above the zero line.
    const int x1 = l.Plot.left() + static_cast<int>(1.5 * l.Slot);
    EXPECT_EQ(img.pixelColor(x1, l.YOf(5) + 3), QColor(Qt::black));
    // Above the green bar is background.
    EXPECT_EQ(img.pixelColor(c0.x(), l.YOf(9) + 1), QColor(Qt::black));

    // Changing the back colour shows in the next render, at the same pixel.
    chart.SetBackColor(Qt::white);
    EXPECT_EQ(Render(chart).pixelColor(c0.x(), l.YOf(9) + 1), QColor(Qt::white));
}

TEST(BarChart, TinyOrEmptyChartsPaintWithoutFault)
{
    // A 1x1 chart, a narrow one and a flat one, each with a title, marks and non-finite values.
    // Each must still render, before and after the bars are cleared.
    for (QSize s : {QSize(1, 1), QSize(5, 300), QSize(300, 3)}) {
        TBarChart chart;
        chart.resize(s);
        chart.SetTitle(u"Напряжение"_s);
        chart.SetMarksVisible(true);
        chart.SetBars(Bars({1, kNaN, -kInf, 3}));
        EXPECT_FALSE(Render(chart).isNull());
        chart.ClearBars();
        EXPECT_FALSE(Render(chart).isNull());
    }
}

TEST(BarChart, ClickIsAReleaseInsideAfterAPressInside)
{
    TBarChart chart;
    chart.resize(200, 100);
    int clicks = 0;
    chart.OnClick = [&] { ++clicks; };
    // A left press and release at (50, 50) counts. A release at x 250, outside the 200 px width,
    // does not, and neither does the right button.
    QTest::mouseClick(&chart, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(clicks, 1);
    QTest::mousePress(&chart, Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mouseRelease(&chart, Qt::LeftButton, {}, QPoint(250, 50));
    EXPECT_EQ(clicks, 1) << "released outside";
    QTest::mouseClick(&chart, Qt::RightButton, {}, QPoint(50, 50));
    EXPECT_EQ(clicks, 1) << "right button";
}

TEST(BarChart, CopyTakesOverWhatTheOtherChartShows)
{
    TBarChart a;
    a.SetTitle(u"Ёмкость"_s);
    a.SetBars(Bars({1.5, 2.5}, Qt::green));
    a.SetFixedRange(0, 3);
    a.SetBackColor(Qt::white);
    a.SetTextColor(Qt::green);
    a.SetDecimals(3);
    TBarChart b;
    // CopyFrom takes the title, the bars with their colours, the fixed range and both colours;
    // AutoRange stays false because a fixed range was set.
    b.CopyFrom(a);
    EXPECT_EQ(b.Title(), u"Ёмкость"_s);
    ASSERT_EQ(b.Bars().size(), 2u);
    EXPECT_EQ(b.Bars()[1].Value, 2.5);
    EXPECT_EQ(b.Bars()[1].Color, QColor(Qt::green));
    EXPECT_FALSE(b.AutoRange());
    EXPECT_EQ(b.Range().Max, 3);
    EXPECT_EQ(b.BackColor(), QColor(Qt::white));
    EXPECT_EQ(b.TextColor(), QColor(Qt::green));
}

}  // namespace
