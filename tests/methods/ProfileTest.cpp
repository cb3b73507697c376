// The schematic current and voltage profiles: the points and value range of
// each stage type in the module's float arithmetic, the scale taken from the
// drawn method itself, and the editor's charts following the shown stage.
#include "MethodsFixture.h"

#include "common/FakePrompter.h"
#include "methods/Profile.h"
#include "methods/frmEditMethod.h"
#include "methods/frmMethods.h"
#include "shell/Form_KBD.h"
#include "shell/ProfileChart.h"

#include <QPushButton>
#include <QTest>

using namespace fixture;

namespace {

// Builds a stage of type 0, the charge level, whose drawn current is i times the scale: 0.5 at 10
// A gives 5. endType and endI give the end condition; both are 0 unless passed.
TProfileStage Charge(double i, int endType = 0, double endI = 0)
{
    TProfileStage s;
    s.StageType = 0;
    s.CurrencyCharge = i;
    s.EndType = endType;
    s.EndCurrency = endI;
    return s;
}
// Type 1 is drawn below zero, so a discharge of 0.8 at 10 A sits at -8.
TProfileStage Discharge(double i)
{
    TProfileStage s;
    s.StageType = 1;
    s.CurrencyDischarge = i;
    return s;
}
// A type 2 stage draws charge and discharge peaks. The phase times ct and dt only set the drawn
// widths, through PulseWidths.
TProfileStage Pulse(double c, double d, int64_t ct, int64_t dt, int endType = 0, double endI = 0)
{
    TProfileStage s;
    s.StageType = 2;
    s.CurrencyCharge = c;
    s.CurrencyDischarge = d;
    s.ChargeTime = ct;
    s.DischargeTime = dt;
    s.EndType = endType;
    s.EndCurrency = endI;
    return s;
}
TProfileStage Pause() { TProfileStage s; s.StageType = 3; return s; }
// OfType keeps the charge current of 1 but sets any type number, so a type the profile does not
// know can sit between real stages.
TProfileStage OfType(int t) { TProfileStage s = Charge(1); s.StageType = t; return s; }
// For type 1 the level v is stored as the discharge voltage and the charge voltage is 0. For every
// other type v is the charge voltage and vd the discharge one, which a pulse uses for its troughs.
TProfileStage VStage(int type, double v, int endType = 0, double endV = 0, double vd = 0)
{
    TProfileStage s;
    s.StageType = type;
    s.VoltageCharge = type == 1 ? 0 : v;
    s.VoltageDischarge = type == 1 ? v : vd;
    s.EndType = endType;
    s.EndVoltage = endV;
    return s;
}

// Rounds through float so expected x positions come out as the float sums the profile computes,
// such as F(2.1f + 1.0f) rather than 3.1.
double F(double v) { return static_cast<double>(static_cast<float>(v)); }

std::vector<QPointF> Pts(std::initializer_list<std::pair<double, double>> l)
{
    std::vector<QPointF> v;
    for (auto [x, y] : l)
        v.emplace_back(x, y);
    return v;
}

// A size mismatch stops only this helper, so coordinates are never read past the shorter list. x
// is matched within 1e-6 and y within 1e-5, with the point's index in each failure message.
void ExpectPoints(const std::vector<QPointF> &got, const std::vector<QPointF> &want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x(), want[i].x(), 1e-6) << "point " << i;
        EXPECT_NEAR(got[i].y(), want[i].y(), 1e-5) << "point " << i;
    }
}

}  // namespace

// One table row: the stages, the scale I, the expected points, and the expected Min (lo) and Max
// (hi).
struct CurrentCase {
    const char *name;
    std::vector<TProfileStage> stages;
    float I;
    std::vector<QPointF> points;
    double lo, hi;
};

TEST(ProfileTest, CurrentProfileCases)
{
    // Each stage is drawn over two units at x 0, 1 and 2, and the next one starts after a 0.1 gap
    // at 2.1. The range always holds zero, and both ends are widened by a tenth of the larger
    // side: charge 5 with discharge -8 gives [-8.8, 5.8]. An all-zero profile (zero scale, pause,
    // empty) gets no margin.
    const CurrentCase cases[] = {
        {"empty method", {}, 10, {}, 0, 0},
        {"charge 0.5 at 10 A", {Charge(0.5)}, 10, Pts({{0, 5}, {1, 5}, {2, 5}}), -0.5, 5.5},
        {"charge ending on current", {Charge(0.5, 2, 0.1)}, 10, Pts({{0, 5}, {1, 5}, {2, 1}}), -0.5, 5.5},
        {"end bit of voltage does not shape current", {Charge(0.5, 4, 0.1)}, 10, Pts({{0, 5}, {1, 5}, {2, 5}}), -0.5, 5.5},
        {"zero scale", {Charge(0.5), Discharge(0.3)}, 0,
         Pts({{0, 0}, {1, 0}, {2, 0}, {F(2.1f), 0}, {F(2.1f) + 1, 0}, {F(2.1f) + 2, 0}}), 0, 0},
        {"charge then discharge joins across the gap", {Charge(0.5), Discharge(0.8)}, 10,
         Pts({{0, 5}, {1, 5}, {2, 5}, {F(2.1f), -8}, {F(2.1f + 1.0f), -8}, {F(2.1f + 2.0f), -8}}), -8.8, 5.8},
        {"unknown type adds no points and no gap", {Charge(0.5), OfType(7), Charge(0.2)}, 10,
         Pts({{0, 5}, {1, 5}, {2, 5}, {F(2.1f), 2}, {F(2.1f + 1.0f), 2}, {F(2.1f + 2.0f), 2}}), -0.5, 5.5},
        {"pause stays at zero", {Pause()}, 10, Pts({{0, 0}, {1, 0}, {2, 0}}), 0, 0},
    };
    for (const CurrentCase &c : cases) {
        // Names the failing case in every message raised inside the loop body.
        SCOPED_TRACE(c.name);
        const TProfile p = CurrentProfile(c.stages, c.I);
        ExpectPoints(p.Points, c.points);
        EXPECT_NEAR(p.Min, c.lo, 1e-5);
        EXPECT_NEAR(p.Max, c.hi, 1e-5);
    }
}

TEST(ProfileTest, PulseWidthsTakeTheShorterPhaseAsOneTwelfth)
{
    // The shorter phase gets 1/12 of a unit and the longer one is scaled by the ratio of the
    // times: 10 s against 5 s gives 2/12 and 1/12. If either time is zero or less, both phases get
    // 1/12. EXPECT_EQ compares exact floats, so each expectation is built in float the way the
    // result is.
    const float t = 1.0f / 12.0f;
    EXPECT_EQ(t, 0.083333336f);
    struct Case {
        int64_t ct, dt;
        float u, v;
    } cases[] = {
        {10, 5, 10.0f / 5.0f * t, t},  // charge twice as long
        {5, 10, t, 10.0f / 5.0f * t},
        {7, 7, t, t},
        {5, 0, t, t},  // no discharge time: both phases short
        {0, 5, t, t},
        {0, 0, t, t},
        {-3, -9, t, t},
    };
    for (const Case &c : cases) {
        // Both outputs start at -1, so an output the call leaves unwritten fails the check.
        float u = -1, v = -1;
        PulseWidths(c.ct, c.dt, u, v);
        EXPECT_EQ(u, c.u) << c.ct << "/" << c.dt;
        EXPECT_EQ(v, c.v) << c.ct << "/" << c.dt;
    }
}

TEST(ProfileTest, PulseDrawsSixPeriodsAndItsFinalLevel)
{
    // Charge 10 s, discharge 5 s: discharge phase 1/12, charge phase 2/12;
    // six periods take 1.5 units, the final level 0.1 more, then the gap.
    const TProfile p = CurrentProfile({Pulse(1, 0.5, 10, 5, 0, 0.2), Pause()}, 10);
    // 29 points: six periods of four points each, two for the final level, and three for the
    // pause. Each period is 2/12 + 1/12 = 0.25 wide, so the six end at x 1.5.
    ASSERT_EQ(p.Points.size(), 6u * 4 + 2 + 3);
    for (int k = 0; k < 6; ++k) {
        // Point 4k starts the k-th peak at 1 × 10 A, and point 4k+2 starts its trough at -0.5 ×
        // 10.
        EXPECT_NEAR(p.Points[4 * k].y(), 10, 1e-6);
        EXPECT_NEAR(p.Points[4 * k + 2].y(), -5, 1e-6);
    }
    EXPECT_NEAR(p.Points[24].x(), 1.5, 1e-5);
    // The end current of 0.2 at 10 A gives the level 2, from x 1.5 to 1.6.
    EXPECT_NEAR(p.Points[24].y(), 2, 1e-6);  // the final level is drawn without the end bit too
    EXPECT_NEAR(p.Points[25].x(), 1.6, 1e-5);
    EXPECT_NEAR(p.Points[26].x(), 1.7, 1e-5);  // the pause after the gap
    EXPECT_NEAR(p.Min, -6, 1e-5);  // one margin of 0.1 x the larger side
    EXPECT_NEAR(p.Max, 11, 1e-5);

    // Ending on current: the last three peaks fall by quarters of (c - end),
    // the troughs shrink by quarters of d; the range keeps c and -d.
    const TProfile e = CurrentProfile({Pulse(1, 0.5, 10, 5, 2, 0.2)}, 10);
    // From the fourth period on, peaks fall by (10 - 2) / 4 = 2 each (8, 6, 4) and troughs by 5 /
    // 4 each (-3.75, -2.5, -1.25).
    const double peaks[6] = {10, 10, 10, 8, 6, 4}, troughs[6] = {-5, -5, -5, -3.75, -2.5, -1.25};
    for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(e.Points[4 * k].y(), peaks[k], 1e-5) << k;
        // Both points of a peak, 4k and 4k+1, hold its level.
        EXPECT_NEAR(e.Points[4 * k + 1].y(), peaks[k], 1e-5) << k;
        EXPECT_NEAR(e.Points[4 * k + 2].y(), troughs[k], 1e-5) << k;
    }
    EXPECT_NEAR(e.Min, -6, 1e-5);
    EXPECT_NEAR(e.Max, 11, 1e-5);
}

// Same shape as CurrentCase, with U as the voltage scale.
struct VoltageCase {
    const char *name;
    std::vector<TProfileStage> stages;
    float U;
    std::vector<QPointF> points;
    double lo, hi;
};

TEST(ProfileTest, VoltageProfileCases)
{
    // Levels are fractions of U: 0.9 × 12 = 10.8. A first charge above U ramps from U at x 0 to
    // its level at x 1. A pause falls by 1 V but never below U, and a stage ending on voltage is a
    // single ramp over both units. The range spans U and every level, widened by a tenth of the
    // top, e.g. 14.4 ± 1.44. A lone pause also takes in zero: [0, 12] ± 1.2.
    const VoltageCase cases[] = {
        {"empty method", {}, 12, {}, 0, 0},
        {"first charge below U starts at its level", {VStage(0, 0.9)}, 12,
         Pts({{0, 10.8}, {1, 10.8}, {2, 10.8}}), F(10.8f) - F(1.2f), 12 + 1.2},
        {"first charge above U starts at U", {VStage(0, 1.2)}, 12, Pts({{0, 12}, {1, 14.4}, {2, 14.4}}),
         12 - 1.44, 14.4 + 1.44},
        {"first discharge starts at U", {VStage(1, 0.9)}, 12, Pts({{0, 12}, {1, 10.8}, {2, 10.8}}),
         10.8 - 1.2, 12 + 1.2},
        {"ending on voltage ramps over the whole width", {VStage(0, 1.0, 4, 1.2)}, 12,
         Pts({{0, 12}, {2, 14.4}}), 12 - 1.44, 14.4 + 1.44},
        {"pause after 14.4 V falls one volt", {VStage(0, 1.2), VStage(3, 0)}, 12,
         Pts({{0, 12}, {1, 14.4}, {2, 14.4}, {F(2.1f), 14.4}, {F(2.1f + 2.0f), 13.4}}), 12 - 1.44, 14.4 + 1.44},
        {"pause after 12.5 V stops at U", {VStage(0, 12.5 / 12), VStage(3, 0)}, 12,
         Pts({{0, 12}, {1, 12.5}, {2, 12.5}, {F(2.1f), 12.5}, {F(2.1f + 2.0f), 12}}), 12 - 1.25, 12.5 + 1.25},
        {"first pause sits at U", {VStage(3, 0)}, 12, Pts({{0, 12}, {2, 12}}), -1.2, 13.2},
        {"unknown type keeps the previous level", {VStage(0, 1.2), VStage(9, 0), VStage(3, 0)}, 12,
         Pts({{0, 12}, {1, 14.4}, {2, 14.4}, {F(2.1f), 14.4}, {F(2.1f + 2.0f), 13.4}}), 12 - 1.44, 14.4 + 1.44},
    };
    for (const VoltageCase &c : cases) {
        SCOPED_TRACE(c.name);
        // One call per case; the returned Points, Min and Max are checked against the row.
        const TProfile p = VoltageProfile(c.stages, c.U);
        ExpectPoints(p.Points, c.points);
        EXPECT_NEAR(p.Min, c.lo, 1e-5);
        EXPECT_NEAR(p.Max, c.hi, 1e-5);
    }
}

TEST(ProfileTest, VoltagePulseRisesInQuarterStepsFromThePreviousLevel)
{
    // After a 12 V discharge level, a pulse ending on 14 V: peaks 12.5, 13,
    // 13.5, 14, 14, 14; troughs at the discharge voltage; no starting point.
    const TProfile p = VoltageProfile({VStage(1, 1.0), VStage(2, 0, 4, 14.0 / 12, 10.0 / 12)}, 12);
    // Three points for the 12 V discharge, then 24 for the pulse, with no point of its own before
    // the first peak. Peaks climb by (14 - 12) / 4 = 0.5 and then hold at 14. Troughs sit at 10/12
    // × 12 = 10.
    ASSERT_EQ(p.Points.size(), 3u + 24);
    const double peaks[6] = {12.5, 13, 13.5, 14, 14, 14};
    for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(p.Points[3 + 4 * k].y(), peaks[k], 1e-5) << k;
        EXPECT_NEAR(p.Points[3 + 4 * k + 2].y(), 10, 1e-5) << k;
    }
    // The pulse begins after the 0.1 gap that follows the discharge's two units.
    EXPECT_NEAR(p.Points[3].x(), 2.1, 1e-6);
    // Troughs do not widen the range: [12 - 1.4, 14 + 1.4].
    EXPECT_NEAR(p.Min, 12 - 1.4, 1e-5);
    EXPECT_NEAR(p.Max, 14 + 1.4, 1e-5);
}

class ProfileScaleTest : public LibraryTest {};

TEST_F(ProfileScaleTest, TheDrawnMethodScalesItselfWhateverRowIsShown)
{
    // A charge fraction of 1 makes each drawn current equal to the method's own scale, so the
    // points read the scale directly.
    AddStage(M(), {.method = m1, .pos = 1, .StageType = 0, .CurrencyCharge = 1, .VoltageCharge = 1, .EndType = 0});
    AddStage(M(), {.method = m3, .pos = 1, .StageType = 0, .CurrencyCharge = 1, .VoltageCharge = 1, .EndType = 0});
    // The universal entry lists every method with its own values: m1 2 A,
    // m3 4 A (10 Ah x 20 % and x 40 %); m1's row is the shown one.
    ASSERT_TRUE(dm->qModeles.locate("pos", 0).value());
    ASSERT_TRUE(dm->qMethodsAKB.locate("id", qlonglong(m1)).value());
    TProfileChart chart(QStringLiteral("График Тока"));
    ASSERT_TRUE(DrawCurrentProfile(*dm, m3, chart).ok());
    ASSERT_EQ(chart.Points().size(), 3u);
    EXPECT_NEAR(chart.Points()[0].y(), 4, 1e-5);
    // 4 A plus a tenth margin is 4.4.
    EXPECT_NEAR(chart.AxisMax(), 4.4, 1e-5);

    // A method the list does not show takes its stored values.
    const int64_t lone = AddMethod(M(), {.Name = "Отдельный", .pos = 9, .Voltage = 6, .Capacity = 50, .CapacityProcent = 10});
    // lone's scale is 50 Ah × 10 % = 5 A at 6 V. The single charge gives 5 on the current chart
    // and 6 at x 1 on the voltage chart.
    AddStage(M(), {.method = lone, .pos = 1, .StageType = 0, .CurrencyCharge = 1, .VoltageCharge = 1, .EndType = 0});
    ASSERT_TRUE(DrawCurrentProfile(*dm, lone, chart).ok());
    EXPECT_NEAR(chart.Points()[0].y(), 5, 1e-5);
    ASSERT_TRUE(DrawVoltageProfile(*dm, lone, chart).ok());
    EXPECT_NEAR(chart.Points()[1].y(), 6, 1e-5);

    // Stages are read in position order, not insertion order.
    AddStage(M(), {.method = lone, .pos = 0, .StageType = 1, .CurrencyDischarge = 1, .EndType = 0});
    // The discharge at position 0 is drawn first, even though it was added last, so the first
    // point is -5.
    ASSERT_TRUE(DrawCurrentProfile(*dm, lone, chart).ok());
    EXPECT_NEAR(chart.Points()[0].y(), -5, 1e-5);
}

TEST_F(ProfileScaleTest, EditorChartsFollowTheShownStage)
{
    // Charge fraction 1 and voltage fraction 1.2 on m1.
    AddStage(M(), {.method = m1, .pos = 1, .StageType = 0, .CurrencyCharge = 1, .VoltageCharge = 1.2, .EndType = 1});
    // DM and Form_KBD point at this test's objects and are set back to null after the block, so
    // neither outlives the manager or the local keyboard.
    DM = dm.get();
    FakePrompter prompter;
    TForm_KBD keyboard;
    Form_KBD = &keyboard;
    {
        // The forms live in an inner block and are destroyed before the globals are reset.
        TfrmEditMethod editor(*dm);
        TfrmMethods form(*dm);
        form.SetEditor(&editor);
        form.ShowMethodChoice(nullptr, false);
        ASSERT_TRUE(form.Tree.LocateModelMethod(m1, a1).ok());
        QTest::mouseClick(form.obEditEnable, Qt::LeftButton);
        // This handler runs when the press on obMethod opens the editor dialog. The empty queue
        // checked after the press shows it ran.
        prompter.modals.push_back([&](QDialog &) {
            // a1: 60 Ah x 10 % = 6 A, 12 V.
            ASSERT_EQ(editor.chCurrency->Points().size(), 3u);
            // 1 × 6 A on the current chart; 1.2 × 12 V = 14.4 at x 1 on the voltage chart.
            EXPECT_NEAR(editor.chCurrency->Points()[0].y(), 6, 1e-5);
            EXPECT_NEAR(editor.chVoltage->Points()[1].y(), 14.4, 1e-5);
            EXPECT_EQ(editor.chCurrency->Title(), "График Тока");
            EXPECT_EQ(editor.chVoltage->Title(), "График Напряжения");
            QTest::mouseClick(editor.obStageDischarge, Qt::LeftButton);
            EXPECT_LT(editor.chCurrency->Points()[0].y(), 0);
            // -0.5 × 6 × 1.1 = -3.3: a discharge level of -3 with its tenth margin.
            EXPECT_NEAR(editor.chCurrency->AxisMin(), -0.5 * 6 * 1.1, 1e-4);
            // Closing the editor ends the modal, so the press on obMethod can return.
            QTest::mouseClick(editor.obClose, Qt::LeftButton);
        });
        QTest::mouseClick(form.obMethod, Qt::LeftButton);
        EXPECT_TRUE(prompter.modals.empty());
        QTest::mouseClick(form.obCancel, Qt::LeftButton);
    }
    // Cleared only after both forms are gone.
    Form_KBD = nullptr;
    DM = nullptr;
}
