// The methods of a model: the edit-mode cell actions and which rows they
// write, the method order, the used toggle, the panels and the voltage
// summary.
#include "MethodsFixture.h"

#include "data/Method.h"
#include "methods/MethodsGrid.h"
#include "methods/ModelTree.h"
#include "shell/KbdLogic.h"

#include <map>

using namespace fixture;

namespace {

// Builds a stage from a type and its charge current and voltage coefficients. The discharge pair
// defaults to 0, so charge-only stages need just two numbers.
TStage MakeStage(int type, double ic, double vc, double id = 0, double vd = 0)
{
    TStage s;
    s.StageType = type;
    s.CurrencyCharge = ic;
    s.VoltageCharge = vc;
    s.CurrencyDischarge = id;
    s.VoltageDischarge = vd;
    return s;
}

// Returns a method that holds only these stages, in the given order. The order matters because the
// summary reports a 1-based stage number.
TMethodAKB WithStages(std::initializer_list<TStage> stages)
{
    TMethodAKB m;
    m.Stages = stages;
    return m;
}

}  // namespace

TEST(VoltageSummary, HighestAndLowestStageVoltage)
{
    // One case per row: the method, then the highest (max) and lowest (min) line the summary
    // should find. A default TSummaryLine has Found false.
    struct Row {
        const char *name;
        TMethodAKB method;
        TSummaryLine max, min;
    } rows[] = {
        {"pulse discharge is the lowest, with a negative current",
         WithStages({MakeStage(kStageCharge, 1, 1.2), MakeStage(kStagePulse, 0.5, 1.1, 0.25, 0.8)}),
         {true, 14.4, 10, 1},
         {true, 9.6, -2.5, 2}},
        {"equal highest voltage: the higher current; equal currents: the first",
         WithStages({MakeStage(kStageCharge, 0.5, 1.2), MakeStage(kStageCharge, 1, 1.2), MakeStage(kStageCharge, 1, 1.2)}),
         {true, 14.4, 10, 2},
         {true, 14.4, 5, 1}},
        {"equal lowest voltage: the lower current counts a discharge negative",
         WithStages({MakeStage(kStageDischarge, 0, 0, 0.2, 0.9), MakeStage(kStageDischarge, 0, 0, 0.5, 0.9),
                     MakeStage(kStageDischarge, 0, 0, 0.5, 0.9)}),
         {false, 0, 0, 0},
         {true, 10.8, -5, 2}},
        {"pauses never count", WithStages({MakeStage(kStagePause, 1, 1, 1, 1)}), {}, {}},
        {"no stages", WithStages({}), {}, {}},
    };
    // Trace of the first row with I = 10 and U = 12. The charge stage gives 1.2 × 12 = 14.4 V at 1
    // × 10 = 10 A, which is max stage 1. The pulse discharge gives 0.8 × 12 = 9.6 V at −0.25 × 10
    // = −2.5 A, which is min stage 2. Discharge-only methods give no max at all (third row).
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // The last two arguments scale the stage coefficients: current × 10 and voltage × 12.
        const TVoltageSummary s = ComputeVoltageSummary(r.method, 10, 12);
        EXPECT_EQ(s.Max.Found, r.max.Found);
        EXPECT_EQ(s.Min.Found, r.min.Found);
        // Values are compared only for a found line, because a line that was not found carries no
        // meaningful numbers.
        if (r.max.Found) {
            EXPECT_DOUBLE_EQ(s.Max.U, r.max.U);
            EXPECT_DOUBLE_EQ(s.Max.I, r.max.I);
            EXPECT_EQ(s.Max.Stage, r.max.Stage);
        }
        if (r.min.Found) {
            EXPECT_DOUBLE_EQ(s.Min.U, r.min.U);
            EXPECT_DOUBLE_EQ(s.Min.I, r.min.I);
            EXPECT_EQ(s.Min.Stage, r.min.Stage);
        }
    }
    EXPECT_EQ(SummaryTexts(TSummaryLine{}).U, "---");
    const TSummaryTexts t = SummaryTexts(TSummaryLine{true, 14.44, -2.5, 3});
    EXPECT_EQ(t.U, "14.4 В");
    EXPECT_EQ(t.I, "-2.5 А");
    EXPECT_EQ(t.Stage, "3");
    EXPECT_DOUBLE_EQ(RoundHundredth(0.125), 0.12);  // an exact half to the even hundredth
    // 0.375 is also an exact half in binary, so it goes up to the even digit 8.
    EXPECT_DOUBLE_EQ(RoundHundredth(0.375), 0.38);
}

// Each test gets a grid over the fixture's data module with the fake keyboard. SetUp also gives m1
// one charge stage (current ×1, voltage ×1.2), which the panel and summary tests below rely on.
class MethodsGridTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        grid_ = std::make_unique<TMethodsGrid>(*dm, kbd.Fn());
        AddStage(M(), {.method = m1, .pos = 1, .StageType = 0, .CurrencyCharge = 1, .VoltageCharge = 1.2});
    }
    // Edit mode is switched through a short-lived tree on the same data module. The grid's later
    // writes show that the mode outlives that tree.
    void EditMode()
    {
        TModelTree tree(*dm);
        ASSERT_TRUE(tree.SetEditMode(true).ok());
    }

    std::unique_ptr<TMethodsGrid> grid_;
    TMethodsGrid &grid() { return *grid_; }
};

// Which rows an edit-mode entry writes: column x link used 0/1 x universal
// or ordinary model.
TEST_F(MethodsGridTest, CellActionWritesTheGeneralOrTheModelRows)
{
    // Model and method are pointers to fixture members, so each row can name a1, a3, universal,
    // m1, m2 or m3. The changed field lists the sorted snapshot keys expected to differ after the
    // entry.
    struct Row {
        const char *name;
        int64_t LibraryTest::*model;
        int64_t LibraryTest::*method;
        TMethodColumn column;
        QString entry;
        QStringList changed;
    } rows[] = {
        {"current, model, used", &LibraryTest::a1, &LibraryTest::m1, TMethodColumn::Currency, "3",
         {"link.CapacityProcent", "link.Currency"}},
        {"current, model, unused", &LibraryTest::a1, &LibraryTest::m2, TMethodColumn::Currency, "4",
         {"method.CapacityProcent", "method.Currency"}},
        {"current, universal, used", &LibraryTest::universal, &LibraryTest::m1, TMethodColumn::Currency, "5",
         {"link.CapacityProcent", "link.Currency", "method.CapacityProcent", "method.Currency"}},
        {"percent, model, used", &LibraryTest::a1, &LibraryTest::m3, TMethodColumn::Percent, "7",
         {"link.CapacityProcent", "link.Currency"}},
        {"voltage, model, used", &LibraryTest::a1, &LibraryTest::m1, TMethodColumn::Voltage, "13.5",
         {"model.Voltage"}},
        {"voltage, model, unused", &LibraryTest::a1, &LibraryTest::m2, TMethodColumn::Voltage, "2.5",
         {"method.Voltage"}},
        {"voltage, universal, used", &LibraryTest::universal, &LibraryTest::m1, TMethodColumn::Voltage, "2.2",
         {"method.Voltage", "model.Voltage"}},
        {"capacity, model, used: every link of the model follows its own percentage", &LibraryTest::a3,
         &LibraryTest::m1, TMethodColumn::Capacity, "200",
         {"link.Currency", "model.Capacity", "otherLinks.Currency"}},
        {"capacity, model, unused", &LibraryTest::a1, &LibraryTest::m2, TMethodColumn::Capacity, "12",
         {"method.Capacity", "method.Currency"}},
        {"capacity, universal, used", &LibraryTest::universal, &LibraryTest::m1, TMethodColumn::Capacity, "12",
         {"method.Capacity", "method.Currency"}},
        {"name column", &LibraryTest::a1, &LibraryTest::m1, TMethodColumn::Name, {}, {}},
    };
    // All rows run in one edit session without resetting the data. Each row compares only against
    // its own before-snapshot, so earlier rows' writes do not disturb later ones.
    EditMode();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Goto(this->*r.model, this->*r.method);
        // The name column queues no answer. It is expected to change nothing.
        if (!r.entry.isEmpty())
            kbd.answers.push_back(r.entry);
        const auto before = Snapshot(this->*r.model, this->*r.method);
        ASSERT_TRUE(grid().CellAction(r.column).ok());
        QStringList changed = Changed(before, Snapshot(this->*r.model, this->*r.method));
        changed.sort();
        EXPECT_EQ(changed, r.changed);
        // Each queued entry must be used up, so the keyboard opened exactly once for every row
        // that queued one.
        EXPECT_TRUE(kbd.answers.empty());
    }
}

TEST_F(MethodsGridTest, CellActionValuesPresetsAndCancel)
{
    EditMode();
    Goto(a1, m1);  // C 60, P 10 -> I 6
    // Answers are consumed in order: "3" for the current, a cancel for the first voltage press,
    // and "abc" for the second.
    kbd.answers = {QString("3"), std::nullopt, QString("abc")};
    ASSERT_TRUE(grid().CellAction(TMethodColumn::Currency).ok());
    // The keyboard is preset with the shown current, 60 × 10 % = 6, formatted with one decimal,
    // and opens in real-number mode.
    EXPECT_EQ(kbd.seen.back().preset, "6.0");
    EXPECT_EQ(kbd.seen.back().mode, kmReal);
    // The current entry is stored as a percentage of the capacity: 3 / 60 × 100 = 5.
    EXPECT_DOUBLE_EQ(Get("select CapacityProcent from akbmethods where id_akbmodel = :a and id_methods = :m",
                         {{"a", qlonglong(a1)}, {"m", qlonglong(m1)}})
                         .toDouble(),
                     5.0);
    const auto before = Snapshot(a1, m1);
    ASSERT_TRUE(grid().CellAction(TMethodColumn::Voltage).ok());  // cancelled: nothing
    EXPECT_EQ(Snapshot(a1, m1), before);
    ASSERT_TRUE(grid().CellAction(TMethodColumn::Voltage).ok());  // not a number: 0
    EXPECT_DOUBLE_EQ(Get("select Voltage from akbmodeles where id = :a", {{"a", qlonglong(a1)}}).toDouble(), 0.0);
}

// The edit-mode entries of a model's method (A1: 60 A·h, 10 %, 12 V) at the
// bounds of the method current and voltage and one step past them: a bound
// is stored, a step past is told and changes nothing.
TEST_F(MethodsGridTest, CellEntriesAtTheBoundsAreStoredAndOneStepPastIsRefused)
{
    // A stored bound is read back under the snapshot key. Below and above are one hundredth past
    // the min and max.
    struct Row {
        const char *name;
        TMethodColumn column;
        const char *stored;  // snapshot key
        const char *below, *min, *max, *above;
    } rows[] = {
        {"current", TMethodColumn::Currency, "link.Currency", "-0.01", "0", "655.35", "655.36"},
        {"voltage", TMethodColumn::Voltage, "model.Voltage", "-0.01", "0", "655.35", "655.36"},
        // The current they make: 6553.5 A·h x 10 %, 60 A·h x 1092.25 %.
        {"capacity", TMethodColumn::Capacity, "model.Capacity", "-0.01", "0", "6553.5", "6553.6"},
        {"percentage", TMethodColumn::Percent, "link.CapacityProcent", "-0.01", "0", "1092.25", "1092.26"},
    };
    EditMode();
    QStringList told;
    grid().Tell = [&](const QString &t) { told << t; };
    for (const Row &r : rows) {
        // Each value is tried in order below, min, max, above. Only min and max are expected to be
        // stored.
        for (const auto &[text, inside] :
             {std::pair{r.below, false}, std::pair{r.min, true}, std::pair{r.max, true}, std::pair{r.above, false}}) {
            SCOPED_TRACE(std::string(r.name) + " " + text);
            // Model and link are reset before every entry, so each try starts from 12 V, 60 A·h, 6
            // A, 10 %. The refresh makes the grid's dataset see the direct SQL.
            ASSERT_TRUE(M().exec("update akbmodeles set Voltage = 12, Capacity = 60 where id = :a",
                                 {{"a", qlonglong(a1)}})
                            .ok());
            ASSERT_TRUE(M().exec("update akbmethods set Currency = 6, CapacityProcent = 10 where id_akbmodel = :a",
                                 {{"a", qlonglong(a1)}})
                            .ok());
            ASSERT_TRUE(dm->qModeles.refresh().ok());
            Goto(a1, m1);
            told.clear();
            kbd.answers = {QString(text)};
            const auto before = Snapshot(a1, m1);
            ASSERT_TRUE(grid().CellAction(r.column).ok());
            const auto after = Snapshot(a1, m1);
            if (inside) {
                // A value inside the bounds is stored exactly as typed and produces no message.
                EXPECT_DOUBLE_EQ(after.at(r.stored).toDouble(), QString(text).toDouble());
                EXPECT_TRUE(told.isEmpty());
            } else {
                // A refused value leaves the snapshot untouched and is reported once through Tell,
                // with the out-of-range text.
                EXPECT_EQ(after, before);
                ASSERT_EQ(told.size(), 1);
                EXPECT_TRUE(told[0].contains("вне допустимого диапазона")) << told[0].toStdString();
            }
        }
    }
}

TEST_F(MethodsGridTest, OutsideEditModeACellPressOnlyRefreshesThePanels)
{
    Goto(a1, m1);
    // Stores an override of I 2.5 and U 13.2 for this method and model. Outside edit mode, the
    // press only reloads the panels from it.
    dm->SetUserParams(static_cast<int32_t>(m1), static_cast<int32_t>(a1), 2.5, 13.2);
    const auto before = Snapshot(a1, m1);
    ASSERT_TRUE(grid().CellAction(TMethodColumn::Voltage).ok());
    EXPECT_EQ(Snapshot(a1, m1), before);
    // No keyboard opened, since no value may be entered outside edit mode.
    EXPECT_TRUE(kbd.seen.empty());
    EXPECT_EQ(grid().PanelI, "2.5");
    EXPECT_EQ(grid().PanelU, "13.2");
    EXPECT_EQ(grid().Summary.Max.Stage, 1);
    EXPECT_DOUBLE_EQ(grid().Summary.Max.U, 15.84);  // 1.2 x 13.2
}

// Trace: a1/m1 shows 60 A·h × 10 % = 6 A at 12 V. With both panels at 0, the grid falls back to
// these. The override typed afterwards wins for a1/m1 only.
TEST_F(MethodsGridTest, PanelsTakeTheOverrideOrTheShownValues)
{
    Goto(a1, m1);
    grid().PanelI = "0";
    grid().PanelU = "0";
    ASSERT_TRUE(grid().UpdateVoltageSummary(false).ok());  // both 0: the shown values
    EXPECT_EQ(grid().PanelI, "6.0");
    EXPECT_EQ(grid().PanelU, "12.0");
    grid().PanelI = "4";
    grid().PanelU = "x";
    ASSERT_TRUE(grid().PanelEntered().ok());  // stored as I 4, U 0; the panels keep what was typed
    EXPECT_EQ(grid().PanelI, "4.0");
    EXPECT_EQ(grid().PanelU, "0.0");
    // With true the stored override is read back, still I 4 and U 0.
    ASSERT_TRUE(grid().UpdateVoltageSummary(true).ok());
    EXPECT_EQ(grid().PanelI, "4.0");
    EXPECT_EQ(grid().PanelU, "0.0");
    // a3/m1 has no override, so the panels show its own values of 5 A and 24 V.
    Goto(a3, m1);
    ASSERT_TRUE(grid().UpdateVoltageSummary(true).ok());  // no override for this pair
    EXPECT_EQ(grid().PanelI, "5.0");
    EXPECT_EQ(grid().PanelU, "24.0");
}

// Model Z and its link start with zero voltage, capacity, percentage and current. Marking the link
// used copies m1's general values into them.
TEST_F(MethodsGridTest, MarkingALinkUsedFillsOnlyItsEmptyValues)
{
    const int64_t z = AddModel(M(), {.Name = "Z", .group = g1, .pos = 5, .Voltage = 0, .Capacity = 0});
    AddLink(M(), {.model = z, .method = m1, .used = 0, .CapacityProcent = 0, .Currency = 0});
    // Rows inserted by SQL need a reopen before the datasets see them.
    Reopen();
    EditMode();
    Goto(z, m1);
    ASSERT_TRUE(grid().CellAction(TMethodColumn::Used).ok());
    auto v = Snapshot(z, m1);
    EXPECT_EQ(v["link.used"], "1");
    EXPECT_EQ(v["link.Currency"], "1");  // the method's general values
    EXPECT_EQ(v["link.CapacityProcent"], "20");
    EXPECT_EQ(v["model.Capacity"], "10");
    EXPECT_EQ(v["model.Voltage"], "2");

    Goto(a1, m2);  // unused, but its model and link hold values
    const auto before = Snapshot(a1, m2);
    ASSERT_TRUE(grid().CellAction(TMethodColumn::Used).ok());
    // All of a1/m2's values are already non-zero, so only the used flag may change.
    QStringList changed = Changed(before, Snapshot(a1, m2));
    EXPECT_EQ(changed, QStringList{"link.used"});
    // A second press toggles the flag back to 0.
    ASSERT_TRUE(grid().CellAction(TMethodColumn::Used).ok());
    EXPECT_EQ(Snapshot(a1, m2)["link.used"], "0");
}

TEST_F(MethodsGridTest, MovingAMethodWalksAndAHugePositionEndsAsTheWalkWould)
{
    auto positions = [this] {
        return QStringList{Get("select pos from methods where id = :m", {{"m", qlonglong(m1)}}).toString(),
                           Get("select pos from methods where id = :m", {{"m", qlonglong(m2)}}).toString(),
                           Get("select pos from methods where id = :m", {{"m", qlonglong(m3)}}).toString()};
    };
    // from and to are positions, not ids. Trace of "3 to 1": m3 takes 1, and m1 and m2 shift up to
    // 2 and 3. Moving past the last position lets the others close up to 1 and 2 while the mover
    // keeps the huge value.
    struct Row {
        const char *name;
        int64_t from;
        int64_t to;
        QStringList expect;  // positions of m1, m2, m3
    } rows[] = {
        {"3 to 1", 3, 1, {"2", "3", "1"}},
        {"1 to 0: before the first", 1, 0, {"0", "2", "3"}},
        {"beyond the last leaves a gap", 1, 2000000000, {"2000000000", "1", "2"}},
        {"far below the first", 3, -2000000000, {"2", "3", "-2000000000"}},
        {"same position", 2, 2, {"1", "2", "3"}},
    };
    EditMode();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Positions are reset to 1, 2, 3 before every row, so each row starts from the same order.
        int p = 1;
        for (int64_t m : {m1, m2, m3})
            ASSERT_TRUE(M().exec("update methods set pos = :p where id = :m", {{"p", p++}, {"m", qlonglong(m)}}).ok());
        ASSERT_TRUE(grid().MoveMethodTo(r.from, r.to).ok());
        EXPECT_EQ(positions(), r.expect);
    }
    // The keyboard entry: a text that is no number keeps the position.
    Goto(a1, m3);
    kbd.answers = {QString("x")};
    // The position entry opens an unsigned-integer keyboard preset with m3's position. "x" is not
    // a number, so the order stays 1, 2, 3.
    ASSERT_TRUE(grid().CellAction(TMethodColumn::Pos).ok());
    EXPECT_EQ(kbd.seen.back().mode, kmUnsignedInteger);
    EXPECT_EQ(kbd.seen.back().preset, "3");
    EXPECT_EQ(positions(), (QStringList{"1", "2", "3"}));
}

TEST_F(MethodsGridTest, AddAndDeleteAMethod)
{
    EditMode();
    Goto(a1, m1);
    // The new method's id comes back in a result. The methods dataset is left on that new row,
    // which carries the default name.
    auto id = grid().AddMethod();
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(dm->qMethodsAKB.asInt("id"), *id);
    EXPECT_EQ(dm->qMethodsAKB.asString("Name"), "-=НОВЫЙ МЕТОД=-");

    int asked = 0;
    // The confirm callback counts its calls. Returning false keeps the method.
    ASSERT_TRUE(grid().DeleteMethod([&] { return ++asked, false; }).ok());
    EXPECT_EQ(Get("select count(*) from methods where id = :m", {{"m", qlonglong(*id)}}).toInt(), 1);
    // Goto moves the current row back to m1, since the dataset is still on the new method.
    Goto(a1, m1);
    ASSERT_TRUE(grid().DeleteMethod([&] { return ++asked, true; }).ok());
    EXPECT_EQ(asked, 2);
    // Deleting m1 removes it and its links. The one stage row added in SetUp is still counted
    // afterwards.
    EXPECT_EQ(Get("select count(*) from methods where id = :m", {{"m", qlonglong(m1)}}).toInt(), 0);
    EXPECT_EQ(Get("select count(*) from akbmethods where id_methods = :m", {{"m", qlonglong(m1)}}).toInt(), 0);
    EXPECT_EQ(Get("select count(*) from stages where idMethod = :m", {{"m", qlonglong(m1)}}).toInt(), 1);

    // With every link deleted the methods dataset is empty. DeleteMethod then succeeds without
    // calling the confirm, so the count stays 2.
    ASSERT_TRUE(M().exec("delete from akbmethods").ok());
    ASSERT_TRUE(dm->qMethodsAKB.refresh().ok());
    ASSERT_TRUE(grid().DeleteMethod([&] { return ++asked, true; }).ok());  // no row: not even asked
    EXPECT_EQ(asked, 2);
}
