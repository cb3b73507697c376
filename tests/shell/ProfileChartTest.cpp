// The preview chart's time axis: labels never run together, however narrow
// the chart, and a wide chart keeps its finer steps.
#include "shell/ProfileChart.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Labels as wide as their text at 8 px a character ("0.2" is 24 px).
int WidthOf(double v, double step)
{
    return int(ProfileTickText(v, step).size()) * 8;
}

TEST(ProfileChart, LabelsShowEveryDecimalOfTheirStep)
{
    const struct {
        double v, step;
        const char *text;
    } rows[] = {
        {0.25, 0.25, "0.25"}, {0.75, 0.25, "0.75"}, {2.5, 2.5, "2.5"}, {0.2, 0.2, "0.2"},
        {10, 5, "10"},        {1e-12, 0.5, "0.0"},  {-0.5, 0.5, "-0.5"}, {0.001, 0.001, "0.001"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(ProfileTickText(r.v, r.step), QString::fromLatin1(r.text)) << r.v << " by " << r.step;
}

TEST(ProfileChart, TimeLabelsKeepAGapAtEveryWidth)
{
    const struct {
        const char *name;
        double x0, x1, plotWidth;
        double finestStep;  // the step a wide enough chart gets
    } rows[] = {
        {"no points, editor's narrow chart", 0, 1, 150, 0.2},
        {"no points, wide chart", 0, 1, 600, 0.2},
        {"hours of a method, narrow", 0, 10, 120, 2},
        {"hours of a method, wide", 0, 10, 900, 2},
        {"seconds of a pulse, tiny", 0, 0.05, 40, 0.01},
        {"offset start", 3, 17, 200, 2.5},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const double step = ProfileTimeStep(r.x0, r.x1, r.plotWidth, WidthOf);
        ASSERT_GT(step, 0);
        const double pxPerStep = r.plotWidth * step / (r.x1 - r.x0);
        int widest = 0;
        for (double v = std::ceil(r.x0 / step) * step; v <= r.x1 + step * 1e-9; v += step)
            widest = std::max(widest, WidthOf(v, step));
        const bool oneLabelOnly = step >= r.x1 - r.x0;
        EXPECT_TRUE(oneLabelOnly || pxPerStep >= widest + 8) << "step " << step << ", " << pxPerStep << " px apart";
        if (r.plotWidth >= 600) {
            EXPECT_DOUBLE_EQ(step, r.finestStep);
        }
    }
}

}  // namespace
