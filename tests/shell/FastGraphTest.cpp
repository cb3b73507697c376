/*
 * Tests TFastGraph, which draws series read from TSampleRing histories into its Bitmap. The first
 * tests cover the pure helpers that place samples: ring index, x from offset, scroll and zoom, the
 * y scale, stage labels, bounded pixel conversion and the zone offset. The rendering tests draw
 * into images and check them pixel by pixel through the Plot helper. Render(size) draws
 * off-screen, while Paint draws for the attached TPaintBox and reports what it redrew through
 * LastDamage. The graph owns its series; each is bound to a ring with SetData and is left out of
 * the picture by Unbind or when Visible is false.
 */
#include "shell/FastGraph.h"
#include "shell/SampleRing.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <functional>
#include <limits>
#include <tuple>

using namespace Qt::StringLiterals;

namespace {

// Stand for garbage samples and broken ranges that the graph must survive.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// RingIndex steps `off` entries back from `position` and wraps into [0, capacity): 10 - 25 = -15,
// and -15 + 1000000 = 999985; 3 - 5 = -2, and -2 + 8 = 6.
TEST(FastGraphMath, RingIndexWrapsBeforeTheStart)
{
    const struct {
        int position;
        int64_t off;
        int capacity;
        int expected;
    } rows[] = {
        {10, 25, 1000000, 999985},
        {10, 10, 1000000, 0},
        {10, 11, 1000000, 999999},
        {10, 0, 1000000, 10},
        {0, 999999, 1000000, 1},
        {999999, 999999, 1000000, 0},
        {3, 5, 8, 6},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.position << " - " << r.off);
        EXPECT_EQ(RingIndex(r.position, r.off, r.capacity), r.expected);
    }
}

// With width 900 the newest sample sits at x = 899, and x = 899 - (off - scroll) / zoom. For
// example (132 - 100) / 4 = 8 gives 891. A zoom below 1 counts as 1, and 64-bit offsets do not
// overflow.
TEST(FastGraphMath, XFromOffsetScrollAndZoom)
{
    const struct {
        const char *name;
        int64_t off, scroll;
        int zoom;
        int64_t x;
    } rows[] = {
        {"newest_at_right_minus_one", 0, 0, 1, 899},
        {"one_sample_one_pixel", 1, 0, 1, 898},
        {"zoom_8_one_pixel_is_8_samples", 8, 0, 8, 898},
        {"zoom_8_three_pixels", 24, 0, 8, 896},
        {"scrolled_back", 100, 100, 1, 899},
        {"scrolled_back_zoomed", 132, 100, 4, 891},
        {"time_tick_after_the_first", 10, 0, 1, 889},
        {"zoom_0_counts_as_1", 5, 0, 0, 894},
        {"negative_zoom_counts_as_1", 5, 0, -3, 894},
        {"far_back_no_overflow", 5000000000LL, 0, 1, 900 - 5000000001LL},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(XOfOffset(900, r.off, r.scroll, r.zoom), r.x);
    }
}

// The scale is pixels per unit over the 100-pixel span from 10 to 110: range 1 gives 100, range 50
// gives 2, and range 0.02 gives 5000. A range of 0.01 or less, a reversed range or a non-finite
// range gives a scale of 1.
TEST(FastGraphMath, YScaleHasAMinimumRange)
{
    const struct {
        const char *name;
        double min, max;
        double scale;
    } rows[] = {
        {"unit_range_over_100_px", 0, 1, 100},
        {"wide_range", -10, 40, 2},
        {"exactly_0_01_unscaled", 0, 0.01, 1},
        {"just_over_0_01_scaled", 0, 0.02, 5000},
        {"empty_range_unscaled", 5, 5, 1},
        {"upside_down_unscaled", 1, 0, 1},
        {"nan_unscaled", kNaN, 1, 1},
        {"infinite_unscaled", 0, kInf, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_DOUBLE_EQ(YScale(r.min, r.max, 10, 110), r.scale);
    }
}

TEST(FastGraphMath, StageLabelReadsOlderThenNewer)
{
    // The scan runs from newer to older: `stage` is the older, `prev` the newer.
    const struct {
        int stage, prev;
        QString text;
    } rows[] = {
        {2, 3, u"2 | 3"_s},
        {0, 1, u"1"_s},  // first run start after idle: only the newer number
        {1, 0, u"1"_s},  // newest stage at the right edge
        {0, 0, u""_s},
        {255, 12, u"255 | 12"_s},
    };
    // The label shows "older | newer" when both are set, the one non-zero number when the other is
    // 0, and an empty text when both are 0.
    for (const auto &r : rows)
        EXPECT_EQ(StageLabel(r.stage, r.prev), r.text) << r.stage << "," << r.prev;
}

// ToPx truncates toward zero, clamps to ±1000000 and turns NaN into 0, so no double ever overflows
// a pixel coordinate.
TEST(FastGraphMath, PixelConversionIsBounded)
{
    EXPECT_EQ(ToPx(12.9), 12);
    EXPECT_EQ(ToPx(-12.9), -12);
    EXPECT_EQ(ToPx(1e300), 1000000);
    EXPECT_EQ(ToPx(-kInf), -1000000);
    EXPECT_EQ(ToPx(kNaN), 0);
}

// The axis labels' zone offset agrees with Qt's local time, on both sides
// of a summer-time change and east and west of Greenwich.
TEST(FastGraphMath, UtcOffsetFollowsTheZoneAndItsSummerTime)
{
    // The caller's TZ is saved, and whether it was set at all, so that both can be put back at the
    // end.
    const QByteArray saved = qgetenv("TZ");
    const bool had = qEnvironmentVariableIsSet("TZ");
    for (const char *zone : {"UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata"}) {
        qputenv("TZ", zone);
        // tzset makes the C library re-read TZ, which UtcOffsetAt and Qt both rely on.
        tzset();
        // The offset is taken at three moments, one of them a day before the epoch, so it must
        // follow each moment and not be fixed once for the zone.
        for (const int64_t ms : {int64_t{1736942400000}, int64_t{1752580800000}, int64_t{-86400000}}) {
            const int qt = QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc();
            EXPECT_EQ(UtcOffsetAt(ms), qt) << zone << " at " << ms;
        }
    }
    if (had)
        qputenv("TZ", saved);
    else
        qunsetenv("TZ");
    tzset();
}

// --- rendering into an image ---

const QColor kBack(Qt::black);
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);

// A series of `ring` in colour `c`, added to `g`.
TFastGraphSeries &AddSeries(TFastGraph &g, const TSampleRing &ring, QColor c,
                            TPlotValue which = TPlotValue::Current)
{
    // The series is made for `g`, bound to the ring, coloured and handed over to `g`. The returned
    // reference stays valid while `g` holds the series.
    auto s = std::make_unique<TFastGraphSeries>(g);
    s->SetData(ring, which);
    s->Color = c;
    g.AddSeries(std::move(s));
    return *g.Series.back();
}

// A graph with no paint box, rendered off-screen at 400x220 over the range -5 to 10.
struct Plot {
    TFastGraph graph{nullptr};
    QSize size{400, 220};

    Plot()
    {
        graph.YMin = -5;
        graph.YMax = 10;
    }
    TFastGraphSeries &Add(const TSampleRing &ring, QColor c, TPlotValue which = TPlotValue::Current)
    {
        return AddSeries(graph, ring, c, which);
    }
    TFastGraph::TFrame F() const { return TFastGraph::Frame(size); }
    int Y(double v) const
    {
        const auto f = F();
        // Places a value the way the graph does: the frame's bottom minus the value above YMin
        // times the scale.
        return f.Bottom - static_cast<int>((v - graph.YMin) * YScale(graph.YMin, graph.YMax, f.Top, f.Bottom));
    }
    const QImage &Render()
    {
        graph.Render(size);
        return graph.Bitmap;
    }
    // The colour is on column x within a row of y.
    bool ColourAt(int x, int y, QColor c)
    {
        // Looks one row above and below as well, allowing for a line drawn a pixel off its exact
        // y.
        const QImage &img = graph.Bitmap;
        for (int dy = -1; dy <= 1; ++dy)
            if (img.pixelColor(x, y + dy) == c)
                return true;
        return false;
    }
};

// Pushes `n` samples; value(k) gives the current of the k-th pushed sample.
void Fill(TSampleRing &ring, int n, const std::function<double(int)> &value,
          const std::function<int(int)> &stage = [](int) { return 0; })
{
    // The voltage of each sample is its current plus one, and samples are 200 ms apart from a
    // fixed start.
    for (int k = 0; k < n; ++k)
        ring.Push(TSample{value(k), value(k) + 1, static_cast<uint8_t>(stage(k)), 1700000000000LL + k * 200});
}

// Rows of the picture holding dark text left of the frame (the value
// labels), as runs of consecutive rows; and whether the newest time label
// keeps its last column inside the picture.
std::vector<int> ValueLabelRuns(const QImage &img, int left)
{
    // Scans the columns left of the frame, 6 pixels short of it. A row with any pixel of lightness
    // below 80 counts as ink, and consecutive ink rows are counted as one run.
    std::vector<int> runs;
    int run = 0;
    for (int y = 0; y < img.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < left - 6 && !ink; ++x)
            ink = img.pixelColor(x, y).lightness() < 80;
        if (ink) {
            ++run;
        } else if (run > 0) {
            runs.push_back(run);
            run = 0;
        }
    }
    if (run > 0)
        runs.push_back(run);
    return runs;
}

// A short plot over a wide range: the value labels that fit are drawn apart,
// never on top of each other; a tall one keeps every label; the newest time
// label is drawn whole.
TEST(FastGraphPaint, ValueLabelsNeverOverlapAndTheNewestTimeIsWhole)
{
    TSampleRing ring(1000);
    Fill(ring, 1000, [](int) { return 0.0; });
    // The 90-pixel plot over ±40 has room for few labels and no count is required. The 600-pixel
    // plot over ±25 must show all five labels.
    for (const auto &[height, range, labels] : {std::tuple{90, 40.0, 0}, std::tuple{600, 25.0, 5}}) {
        Plot plot;
        plot.size = QSize(400, height);
        plot.graph.YMin = -range;
        plot.graph.YMax = range;
        plot.graph.BackColor = Qt::white;
        plot.Add(ring, kRed);
        const QImage &img = plot.Render();
        const std::vector<int> runs = ValueLabelRuns(img, plot.F().Left);
        ASSERT_FALSE(runs.empty()) << height;
        for (int r : runs)
            EXPECT_LT(r, 20) << "labels drawn over each other, plot height " << height;
        if (labels > 0) {
            EXPECT_EQ(static_cast<int>(runs.size()), labels) << "every label of a tall plot";  // 0, ±10, ±20
        }
        bool nearEdge = false, onEdge = false;
        // In the last 12 columns below the frame, ink must appear in the first ten columns but not
        // in the last two, so the label ends just inside the picture.
        for (int y = plot.F().Bottom + 5; y < img.height(); ++y)
            for (int x = img.width() - 12; x < img.width(); ++x)
                (x < img.width() - 2 ? nearEdge : onEdge) |= img.pixelColor(x, y).lightness() < 80;
        EXPECT_TRUE(nearEdge && !onEdge) << "the newest time label ends inside the picture";
    }
}

// The "0.0" label stands out from the background on both palettes, as
// every other axis label does.
TEST(FastGraphPaint, ZeroLabelReadsOnEachPalette)
{
    TSampleRing ring(1000);
    Fill(ring, 1000, [](int) { return 0.5; });  // the time axis runs to the frame's left edge
    for (const QColor back : {QColor(Qt::white), QColor(Qt::black)}) {
        SCOPED_TRACE(back.name().toStdString());
        Plot plot;
        plot.graph.YMin = -2;  // zero half-way up, away from the time labels
        plot.graph.YMax = 2;
        plot.graph.BackColor = back;
        plot.Add(ring, kRed);
        const QImage &img = plot.Render();
        const int zeroY = plot.Y(0);
        int contrast = 0;
        // Within 8 rows of zero's y, in the label column, some pixel must differ from the
        // background by more than 150 in lightness.
        for (int y = zeroY - 8; y <= zeroY + 8; ++y)
            for (int x = 0; x < plot.F().Left - 6; ++x)
                contrast = std::max(contrast, std::abs(img.pixelColor(x, y).lightness() - back.lightness()));
        EXPECT_GT(contrast, 150);
    }
}

TEST(FastGraphPaint, NewestSampleAtTheRightEdgeInTheSeriesColour)
{
    TSampleRing ring(1000);
    Fill(ring, 500, [](int k) { return k >= 490 ? 8.0 : 2.0; });  // the newest ten read 8
    Plot plot;
    plot.Add(ring, kRed);
    plot.Render();
    const auto f = plot.F();
    // Three pixels from the right shows the newest ten samples at 8, while 30 pixels in lies about
    // 29 samples back, where the value is 2.
    EXPECT_TRUE(plot.ColourAt(f.Right - 3, plot.Y(8), kRed)) << "newest samples";
    EXPECT_TRUE(plot.ColourAt(f.Right - 30, plot.Y(2), kRed)) << "a pixel is one sample";
    EXPECT_FALSE(plot.ColourAt(f.Right - 30, plot.Y(8), kRed));

    // Zoom 8: the second pixel from the right is already 8 samples back.
    plot.graph.Zoom = 8;
    plot.Render();
    // At zoom 8 the pixel 4 in from the right lies 24 samples back, past the ten samples at 8.
    EXPECT_TRUE(plot.ColourAt(f.Right - 4, plot.Y(2), kRed));
    EXPECT_FALSE(plot.ColourAt(f.Right - 4, plot.Y(8), kRed));

    // Scrolled back by 10: the newest ten are off the right edge.
    plot.graph.Zoom = 1;
    // A scroll of 10 puts the sample 10 back at the right edge, so every visible value is 2.
    plot.graph.Scroll = 10;
    plot.Render();
    EXPECT_TRUE(plot.ColourAt(f.Right - 3, plot.Y(2), kRed));
    EXPECT_FALSE(plot.ColourAt(f.Right - 3, plot.Y(8), kRed));

    // Voltage series of the same history reads the U ring (value + 1).
    TFastGraph &g = plot.graph;
    g.Scroll = 0;
    // Switching Which on the series itself reads the voltage, value plus one, so the line sits at
    // 9.
    g.Series.front()->Which = TPlotValue::Voltage;
    plot.Render();
    EXPECT_TRUE(plot.ColourAt(f.Right - 3, plot.Y(9), kRed));
}

TEST(FastGraphPaint, AWrappedRingIsReadAcrossItsEnd)
{
    TSampleRing ring(100);
    // Position is the newest entry's index: the 150th push lands at 149 mod 100 = 49.
    Fill(ring, 150, [](int k) { return k >= 140 ? 8.0 : 2.0; });  // position wrapped to 49
    ASSERT_EQ(ring.Position(), 49);
    Plot plot;
    plot.Add(ring, kRed);
    plot.Render();
    const auto f = plot.F();
    EXPECT_TRUE(plot.ColourAt(f.Right - 3, plot.Y(8), kRed));
    // About 59 back: 49 - 59 wraps to index 90.
    EXPECT_TRUE(plot.ColourAt(f.Right - 60, plot.Y(2), kRed)) << "samples before index 0";
    // 119 back is more than the ring's 100 entries, so nothing is drawn there.
    EXPECT_FALSE(plot.ColourAt(f.Right - 120, plot.Y(2), kRed)) << "a ring of 100 ends there";

    // Zoom 3: columns are 0, 3, 6, ... samples back, the last one 99 back.
    plot.graph.Zoom = 3;
    plot.Render();
    // Column c from the right shows 3c samples back: column 2 is 6 back (an 8), 5 is 15 back, 32
    // is 96 back, and 36 is 108 back, past the 99 the ring holds.
    EXPECT_TRUE(plot.ColourAt(f.Right - 1 - 2, plot.Y(8), kRed));
    EXPECT_TRUE(plot.ColourAt(f.Right - 1 - 5, plot.Y(2), kRed)) << "15 back";
    EXPECT_TRUE(plot.ColourAt(f.Right - 1 - 32, plot.Y(2), kRed)) << "96 back, before index 0";
    EXPECT_FALSE(plot.ColourAt(f.Right - 1 - 36, plot.Y(2), kRed)) << "past the ring's end";

    // Scrolled past the newest: the newest sample stands 20 columns in.
    plot.graph.Zoom = 1;
    // A negative scroll moves the newest sample 20 columns in from the right, leaving the columns
    // to its right empty: 2 columns further in is 2 back (an 8), and 20 further in is 20 back (a
    // 2).
    plot.graph.Scroll = -20;
    plot.Render();
    EXPECT_TRUE(plot.ColourAt(f.Right - 1 - 22, plot.Y(8), kRed));
    EXPECT_FALSE(plot.ColourAt(f.Right - 1 - 10, plot.Y(8), kRed));
    EXPECT_TRUE(plot.ColourAt(f.Right - 1 - 40, plot.Y(2), kRed));
}

TEST(FastGraphPaint, EntriesNeverWrittenAreNotDrawn)
{
    TSampleRing ring(1000);
    // Only 20 of 1000 entries are written; the rest are never drawn, not even as zeros.
    Fill(ring, 20, [](int) { return 3.0; });
    Plot plot;
    plot.Add(ring, kRed);
    plot.Render();
    const auto f = plot.F();
    EXPECT_TRUE(plot.ColourAt(f.Right - 10, plot.Y(3), kRed));
    // Unwritten entries read 0: no line at 0 further left.
    EXPECT_FALSE(plot.ColourAt(f.Right - 60, plot.Y(0), kRed));
    EXPECT_FALSE(plot.ColourAt(f.Right - 60, plot.Y(3), kRed));
}

TEST(FastGraphPaint, HiddenAndUnboundSeriesAreNotDrawn)
{
    TSampleRing a(1000), b(1000);
    Fill(a, 500, [](int) { return 2.0; });
    Fill(b, 500, [](int) { return 6.0; });
    Plot plot;
    plot.Add(a, kRed);
    TFastGraphSeries &green = plot.Add(b, kGreen);
    plot.Render();
    const int x = plot.F().Right - 50;
    EXPECT_TRUE(plot.ColourAt(x, plot.Y(6), kGreen));
    // A hidden series disappears while the other stays; an unbound one disappears too.
    green.Visible = false;
    plot.Render();
    EXPECT_FALSE(plot.ColourAt(x, plot.Y(6), kGreen));
    EXPECT_TRUE(plot.ColourAt(x, plot.Y(2), kRed));
    plot.graph.Series.front()->Unbind();
    plot.Render();
    EXPECT_FALSE(plot.ColourAt(x, plot.Y(2), kRed));
}

TEST(FastGraphPaint, NonFiniteSamplesLeaveAGap)
{
    TSampleRing ring(1000);
    // Samples 80..90 back are garbage, the rest read 4.
    Fill(ring, 400, [](int k) {
        const int back = 399 - k;
        if (back >= 80 && back <= 90)
            return back % 2 ? kNaN : (back % 3 ? kInf : -kInf);
        return back == 200 ? 1e300 : 4.0;
    });
    Plot plot;
    plot.Add(ring, kRed);
    plot.Render();
    const auto f = plot.F();
    // No line runs through the gap, yet the line is drawn again on both sides of it.
    EXPECT_FALSE(plot.ColourAt(f.Right - 1 - 85, plot.Y(4), kRed)) << "no line across the gap";
    EXPECT_TRUE(plot.ColourAt(f.Right - 1 - 70, plot.Y(4), kRed));
    EXPECT_TRUE(plot.ColourAt(f.Right - 1 - 100, plot.Y(4), kRed)) << "drawn again after it";
}

// Grey stage marks and the cursor belong to the selected series only. Series a changes stage 100
// back and b 150 back.
TEST(FastGraphPaint, StageMarksAndCursorBelongToTheSelectedSeries)
{
    TSampleRing a(1000), b(1000);
    // Stage 2 up to 100 samples back, stage 3 for the newest 100.
    Fill(a, 300, [](int) { return 1.0; }, [](int k) { return k >= 200 ? 3 : 2; });
    Fill(b, 300, [](int) { return 1.0; }, [](int k) { return k >= 150 ? 5 : 4; });
    Plot plot;
    plot.graph.BackColor = kBack;
    plot.graph.LabelBackColor = kBack;
    plot.Add(a, kRed);
    plot.Add(b, kGreen);
    const auto f = plot.F();
    const QColor grey(128, 128, 128);
    const int boundaryA = f.Right - 1 - 100;
    const int boundaryB = f.Right - 1 - 150;
    // Value 7 is well above both lines, which sit at 1, so only marks and the cursor can colour
    // this row.
    const int midY = plot.Y(7);

    plot.Render();
    EXPECT_EQ(plot.graph.Bitmap.pixelColor(boundaryA, midY), grey);
    EXPECT_NE(plot.graph.Bitmap.pixelColor(boundaryB, midY), grey);

    plot.graph.SelectedSeries = 1;
    // The cursor is drawn white on the black background and grey on the white one.
    plot.graph.CursorX = f.Right - 40;
    plot.Render();
    EXPECT_NE(plot.graph.Bitmap.pixelColor(boundaryA, midY), grey);
    EXPECT_EQ(plot.graph.Bitmap.pixelColor(boundaryB, midY), grey);
    EXPECT_EQ(plot.graph.Bitmap.pixelColor(f.Right - 40, midY), QColor(Qt::white)) << "cursor on black";

    plot.graph.BackColor = Qt::white;
    plot.Render();
    EXPECT_EQ(plot.graph.Bitmap.pixelColor(f.Right - 40, midY), grey) << "cursor on white";
}

// Each row must render in under 2 seconds to a bitmap of the requested size, where a zero size
// gives 1x1.
TEST(FastGraphPaint, ExtremeSizesAndRangesDrawWithoutFault)
{
    TSampleRing ring(20000);
    Fill(ring, 20000, [](int k) { return (k % 100) / 10.0; }, [](int k) { return k / 1000; });
    const struct {
        const char *name;
        QSize size;
        double ymin, ymax;
        int64_t scroll;
        int zoom;
    } rows[] = {
        {"one_pixel", {1, 1}, 0, 10, 0, 1},
        {"one_pixel_high", {800, 1}, 0, 10, 0, 1},
        {"zero_size", {0, 0}, 0, 10, 0, 1},
        {"eight_thousand_wide", {8000, 300}, 0, 10, 0, 1},
        {"huge_range_no_hang", {800, 300}, -1e12, 1e12, 0, 1},
        {"nan_range", {800, 300}, kNaN, kNaN, 0, 1},
        {"scroll_past_the_end", {800, 300}, 0, 10, 999999, 1},
        {"negative_scroll", {800, 300}, 0, 10, -500, 1},
        {"huge_zoom", {800, 300}, 0, 10, 0, 1 << 30},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        Plot plot;
        plot.size = r.size;
        plot.graph.YMin = r.ymin;
        plot.graph.YMax = r.ymax;
        plot.graph.Scroll = r.scroll;
        plot.graph.Zoom = r.zoom;
        plot.graph.CursorX = 100;
        plot.Add(ring, kRed);
        QElapsedTimer t;
        t.start();
        plot.Render();
        EXPECT_LT(t.elapsed(), 2000);
        EXPECT_EQ(plot.graph.Bitmap.size(), r.size.expandedTo(QSize(1, 1)));
    }
}

TEST(FastGraphPaint, AnEightThousandPixelPlotDrawsEveryColumn)
{
    // Three monitors side by side: the points buffer follows the width.
    TSampleRing ring(20000);
    // Only the newest 7900 samples read 6, so the oldest columns of the 8000-pixel plot still show
    // 2.
    Fill(ring, 20000, [](int k) { return k < 20000 - 7900 ? 2.0 : 6.0; });
    Plot plot;
    plot.size = QSize(8000, 300);
    plot.Add(ring, kRed);
    plot.Render();
    const auto f = plot.F();
    // The points buffer holds at least one point for each inner column of the frame.
    EXPECT_GE(plot.graph.Points.size(), static_cast<std::size_t>(f.Right - f.Left - 1));
    EXPECT_TRUE(plot.ColourAt(f.Right - 3, plot.Y(6), kRed));
    EXPECT_TRUE(plot.ColourAt(f.Right - 1 - 7800, plot.Y(6), kRed));
    EXPECT_TRUE(plot.ColourAt(f.Left + 5, plot.Y(2), kRed)) << "the oldest column drawn";
}

TEST(FastGraphPaint, PaintCopiesToThePaintBox)
{
    TPaintBox box;
    box.resize(300, 150);
    TSampleRing ring(1000);
    Fill(ring, 500, [](int) { return 2.0; });
    // The graph is attached to the box, so Paint draws the picture for the box and grab shows what
    // the box displays.
    TFastGraph graph(&box);
    graph.YMin = 0;
    graph.YMax = 10;
    AddSeries(graph, ring, kGreen);
    graph.Paint();
    const QImage shown = box.grab().toImage();
    EXPECT_EQ(shown.size(), QSize(300, 150));
    const auto f = TFastGraph::Frame(shown.size());
    const int y = f.Bottom - static_cast<int>(2 * YScale(0, 10, f.Top, f.Bottom));
    // The pixel 20 columns in from the right edge of the green line, with the line's y computed as
    // the graph computes it.
    EXPECT_EQ(shown.pixelColor(f.Right - 20, y), kGreen);
    box.resize(500, 200);  // the next paint follows the new size at once
    EXPECT_EQ(box.grab().toImage().size(), QSize(500, 200));
}

// A tick that draws the same picture (an idle plot between two label
// changes) schedules no repaint; one that draws another does, and the box
// always shows the newest picture.
TEST(FastGraphPaint, AnUnchangedPictureIsNotRepainted)
{
    // Counts the box's paint events and passes each one on.
    struct Counter : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            paints += e->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter;
    TPaintBox box;
    box.resize(300, 150);
    box.installEventFilter(&counter);
    box.show();
    TSampleRing ring(1000);
    Fill(ring, 500, [](int) { return 2.0; });
    TFastGraph graph(&box);
    graph.YMin = 0;
    graph.YMax = 10;
    AddSeries(graph, ring, kGreen);
    // Drains pending events, zeroes the count, applies the change, paints and drains again, so
    // only the repaints caused by this Paint are counted.
    const auto paintsAfter = [&](const std::function<void()> &change) {
        QCoreApplication::processEvents();
        counter.paints = 0;
        change();
        graph.Paint();
        QCoreApplication::processEvents();
        return counter.paints;
    };
    paintsAfter([] {});  // shown already when the box first painted itself
    EXPECT_EQ(paintsAfter([] {}), 0) << "the same picture again";
    EXPECT_EQ(paintsAfter([] {}), 0);
    // A new scale changes the picture, so exactly one repaint follows.
    EXPECT_EQ(paintsAfter([&] { graph.YMax = 20; }), 1) << "another scale";
    const auto f = TFastGraph::Frame(box.size());
    const int y = f.Bottom - static_cast<int>(2 * YScale(0, 20, f.Top, f.Bottom));
    EXPECT_EQ(box.grab().toImage().pixelColor(f.Right - 20, y), kGreen) << "the newest picture is shown";
    EXPECT_EQ(paintsAfter([] {}), 0);
    // A resize also gives exactly one repaint for the new picture.
    EXPECT_EQ(paintsAfter([&] { box.resize(320, 150); }), 1) << "another size";
}

// A line flat over all it shows is drawn as one y without reading each
// sample: it must look exactly as the same line read sample by sample (the
// selected series always is), and a stretch flat only in part must not pass
// as flat.
TEST(FastGraphPaint, AFlatLineLooksAsTheSameLineReadSampleBySample)
{
    const struct {
        const char *name;
        int capacity;
        std::function<double(int)> value;  // of the k-th of 3000 pushed samples
        int64_t scroll;
        int zoom;
    } rows[] = {
        {"flat throughout", 4000, [](int) { return 2.0; }, 0, 1},
        {"flat across the wrap", 700, [](int) { return -1.0; }, 0, 1},
        {"flat only in the newest part", 4000, [](int k) { return k < 2900 ? 5.0 : 2.0; }, 0, 1},
        {"flat part partly scrolled off", 4000, [](int k) { return k < 2600 ? 5.0 : 2.0; }, 150, 1},
        {"flat part zoomed past", 4000, [](int k) { return k < 2700 ? 5.0 : 2.0; }, 0, 3},
        {"flat within a zoomed view", 4000, [](int k) { return k < 1000 ? 5.0 : 2.0; }, 20, 4},
        {"ending in a gap", 4000, [](int k) { return k < 2999 ? 2.0 : kNaN; }, 0, 1},
        {"minus and plus zero", 4000, [](int k) { return k % 2 ? -0.0 : 0.0; }, 0, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        TSampleRing ring(r.capacity);
        Fill(ring, 3000, r.value);
        // An unbound second series, so that selecting it leaves series 0 unselected and allowed to
        // take the flat shortcut.
        TSampleRing none(10);
        QImage pictures[2];
        for (int selected : {0, 1}) {
            Plot p;
            p.graph.Scroll = r.scroll;
            p.graph.Zoom = r.zoom;
            p.Add(ring, kGreen);
            p.Add(none, kRed).Unbind();
            p.graph.SelectedSeries = selected;  // 0: sample by sample
            pictures[selected] = p.Render();
        }
        int differing = 0;
        // Every pixel must match between the shortcut picture and the one read sample by sample.
        for (int y = 0; y < pictures[0].height(); ++y)
            for (int x = 0; x < pictures[0].width(); ++x)
                differing += pictures[0].pixel(x, y) != pictures[1].pixel(x, y);
        EXPECT_EQ(differing, 0);
    }
}

// A plot painted tick after tick redraws only what changed: after every kind
// of change the picture is the same, pixel for pixel, as one drawn whole
// from the same state, and the idle cases redraw little or nothing.
TEST(FastGraphPaint, PartialRedrawsMatchAWholeDrawing)
{
    TPaintBox box;
    box.resize(520, 230);
    TSampleRing a(4000), b(4000);
    int64_t time = 1700000000100LL;
    // Series a gets the given stage (1 by default), b always stage 2, and each push moves the time
    // on by 200 ms.
    const auto push = [&](double ia, double ib, int stage = 1) {
        a.Push(TSample{ia, ia + 1, static_cast<uint8_t>(stage), time});
        b.Push(TSample{ib, ib + 1, 2, time});
        time += 200;
    };
    // `painted` redraws in part for the box, while `whole` renders the full picture off-screen
    // from the same state for comparison.
    TFastGraph painted(&box), whole(nullptr);
    for (TFastGraph *g : {&painted, &whole}) {
        g->YMin = -5;
        g->YMax = 10;
        AddSeries(*g, a, kRed);
        AddSeries(*g, b, kGreen, TPlotValue::Voltage);
    }
    // Both graphs rebind their series to the rings before every paint, so they read the same data.
    const auto bind = [&] {
        for (TFastGraph *g : {&painted, &whole}) {
            g->SeriesAt(0).SetData(a, TPlotValue::Current);
            g->SeriesAt(1).SetData(b, TPlotValue::Voltage);
        }
    };
    // Applies a property change to both graphs alike, keeping their states equal.
    const auto both = [&](const std::function<void(TFastGraph &)> &change) {
        change(painted);
        change(whole);
    };
    const int pictureArea = box.width() * box.height();
    // Adds up the area of the rectangles redrawn by the last Paint; overlapping rectangles are
    // counted twice.
    const auto damaged = [&] {
        int area = 0;
        for (const QRect &r : painted.LastDamage())
            area += r.width() * r.height();
        return area;
    };

    const struct {
        const char *name;
        std::function<void()> change;
        int maxDamagePercent;  // of the picture
    } steps[] = {
        {"first paint", [] {}, 100},
        {"unchanged", [] {}, 0},
        {"a line starts", [&] { push(2, 3); }, 100},
        {"the lines grow", [&] { push(2, 3); }, 5},
        {"and grow", [&] { push(2, 3); }, 5},
        {"lines across the whole width, time labels move on",
         [&] {
             for (int k = 0; k < 1200; ++k)
                 push(0, 0);
         },
         100},
        {"a flat line moves on", [&] { push(0, 0); }, 25},
        {"another second on every label", [&] { push(0, 0); push(0, 0); push(0, 0); push(0, 0); push(0, 0); }, 25},
        {"a spike", [&] { push(8, 0); }, 10},
        {"the spike moves left", [&] { push(0, 0); }, 10},
        {"below the range, into the labels", [&] { push(-40, 0); }, 10},
        {"a gap", [&] { push(kNaN, 0); }, 10},
        {"the next stage on the selected series", [&] { push(0, 0, 2); }, 25},
        {"the cursor placed", [&] { both([](TFastGraph &g) { g.CursorX = 300; }); }, 25},
        {"the cursor moved", [&] { both([](TFastGraph &g) { g.CursorX = 120; }); }, 25},
        {"the other series selected", [&] { both([](TFastGraph &g) { g.SelectedSeries = 1; }); }, 50},
        {"a series hidden", [&] { both([](TFastGraph &g) { g.SeriesAt(0).Visible = false; }); }, 100},
        {"a wider range", [&] { both([](TFastGraph &g) { g.YMax = 30; }); }, 100},
        {"the light palette", [&] { both([](TFastGraph &g) { g.BackColor = Qt::white; }); }, 100},
        {"zoomed out", [&] { both([](TFastGraph &g) { g.Zoom = 3; }); }, 100},
        {"zoomed out, one sample on", [&] { push(1, 1); }, 100},
        {"zoom 1, a square wave across the width",
         [&] {
             both([](TFastGraph &g) { g.Zoom = 1; });
             for (int k = 0; k < 600; ++k)
                 push(k / 30 % 2 ? 3 : 0, 0);
         },
         100},
        {"the square wave moves on: many small changes", [&] { push(0, 0); }, 60},
        {"a zigzag moves on: every column changes",
         [&] {
             for (int k = 0; k < 600; ++k)
                 push(k % 2 ? 4 : -2, 0);
         },
         100},
        {"and on", [&] { push(4, 0); }, 100},
        {"a smaller box", [&] { box.resize(400, 200); }, 100},
        {"unchanged again", [] {}, 0},
    };
    // Each step changes the data, rebinds, paints in part, renders whole at the box's size, then
    // compares every pixel and bounds the redrawn share.
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        bind();
        painted.Paint();
        whole.Render(box.size());
        ASSERT_EQ(painted.Bitmap.size(), whole.Bitmap.size());
        int differing = 0;
        for (int y = 0; y < whole.Bitmap.height(); ++y)
            for (int x = 0; x < whole.Bitmap.width(); ++x)
                differing += painted.Bitmap.pixel(x, y) != whole.Bitmap.pixel(x, y);
        EXPECT_EQ(differing, 0) << "pixels that differ from a whole drawing";
        // Compared as damaged × 100 ≤ percent × area, which avoids integer division: 5 % of 520 ×
        // 230 allows 5980 pixels.
        EXPECT_LE(damaged() * 100, step.maxDamagePercent * pictureArea) << "redrawn area";
    }
}

}  // namespace
