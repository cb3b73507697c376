// The method editor's logic: which rows an entry writes, the relative
// storage of stage values, the coupled set and end rules, stage type, end
// conditions, adding, deleting and moving stages, the close handler, and
// bad input.
#include "MethodsFixture.h"

#include "data/Method.h"
#include "methods/MethodEditor.h"
#include "methods/ModelTree.h"
#include "shell/KbdLogic.h"

#include <variant>

using namespace fixture;

// WriteTargets takes a link's used value, a model position and the opened name, and returns which
// rows an entry writes. By this table, the general row is written when the position is 0 or the
// link is unused. The model row is written when the position is nonzero and either the link is in
// use or the opened name is empty.
TEST(EditorRules, WriteTargets)
{
    // Each row holds the three inputs of WriteTargets and the two flags it must return.
    struct Row {
        int64_t used, modelPos;
        QString opened;
        bool general, model;
    } rows[] = {
        {1, 0, "M", true, false},  // universal model: only the general row
        {0, 0, "M", true, false},
        {1, 4, "M", false, true},  // ordinary model with the link in use
        {2, 4, "M", false, true},
        {0, 4, "M", true, false},  // link unused
        {0, 4, "", true, true},    // a free slot opened under a model: both
        {1, 0, "", true, false},
    };
    for (const Row &r : rows) {
        // The trace prints all three inputs, quoting the opened name, so a failing row can be told
        // apart even when the name is empty.
        SCOPED_TRACE(testing::Message() << r.used << " " << r.modelPos << " '" << r.opened.toStdString() << "'");
        const TWriteTargets t = WriteTargets(r.used, r.modelPos, r.opened);
        EXPECT_EQ(t.General, r.general);
        EXPECT_EQ(t.Model, r.model);
    }
    // Relative divides the entered value by its base: 3 / 2 gives 1.5.
    EXPECT_EQ(Relative(3, 2), 1.5);
    // A zero divisor gives 0 rather than an infinity or NaN.
    EXPECT_EQ(Relative(3, 0), 0.0);
    // A negative value over a zero divisor also gives 0.
    EXPECT_EQ(Relative(-1, 0), 0.0);
}

TEST(EditorRules, CoupledSetAndEndValues)
{
    const double I = 10, U = 2;
    // By the rows below, the shown stage has a charge of 5 A and 2.4 V, a discharge of 4 A and 1.8
    // V, and an end current of 1 A and end voltage of 2.2 V; only the type varies.
    auto shown = [](int type) { return TShownStage{type, 5, 2.4, 4, 1.8, 1, 2.2}; };
    using F = TStageField;
    struct Row {
        const char *name;
        F field;
        int type;
        double x;
        // These are the columns that must be written, in order: the edited field's coupled partner
        // follows it, or leads it when an end value is edited.
        QStringList columns;
    } rows[] = {
        {"charge current below the end current lowers it", F::CurrencyCharge, 0, 0.5, {"CurrencyCharge", "EndCurrency"}},
        {"charge current equal to the end current", F::CurrencyCharge, 0, 1, {"CurrencyCharge"}},
        {"charge voltage below the end voltage", F::VoltageCharge, 3, 2, {"VoltageCharge", "EndVoltage"}},
        {"discharge current below the end current", F::CurrencyDischarge, 1, 0.5, {"CurrencyDischarge", "EndCurrency"}},
        {"... not on a pulse", F::CurrencyDischarge, 2, 0.5, {"CurrencyDischarge"}},
        {"discharge voltage above the end voltage raises it", F::VoltageDischarge, 1, 2.3, {"VoltageDischarge", "EndVoltage"}},
        {"... not on a pulse", F::VoltageDischarge, 2, 2.3, {"VoltageDischarge"}},
        {"end current above a charge's current", F::EndCurrency, 0, 6, {"CurrencyCharge", "EndCurrency"}},
        {"end current above a pulse's charge current", F::EndCurrency, 2, 6, {"CurrencyCharge", "EndCurrency"}},
        {"end current above a discharge's current", F::EndCurrency, 1, 6, {"CurrencyDischarge", "EndCurrency"}},
        {"end current on a pause", F::EndCurrency, 3, 6, {"EndCurrency"}},
        {"end voltage above a charge's voltage", F::EndVoltage, 0, 2.5, {"VoltageCharge", "EndVoltage"}},
        {"end voltage below a discharge's voltage", F::EndVoltage, 1, 1.5, {"VoltageDischarge", "EndVoltage"}},
        {"end voltage on a discharge, above its voltage", F::EndVoltage, 1, 2.5, {"EndVoltage"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // For example, a charge current of 0.5 under an end current of 1 writes 0.5 / 10 = 0.05
        // into both CurrencyCharge and EndCurrency.
        const auto cols = CoupledWrite(r.field, r.x, shown(r.type), I, U);
        QStringList names;
        for (const TColumnValue &c : cols) {
            names << c.Column;
            const bool current = c.Column.contains("Currency");
            EXPECT_DOUBLE_EQ(c.Value, r.x / (current ? I : U)) << c.Column.toStdString();
        }
        // QStringList compares in order, so the column order is checked too.
        EXPECT_EQ(names, r.columns);
    }
    // StageUpdateSql turns the column list, in its order, into one UPDATE with a named parameter
    // per column, keyed on :id.
    EXPECT_EQ(StageUpdateSql({{"CurrencyCharge", 1}, {"EndCurrency", 1}}),
              "UPDATE stages SET CurrencyCharge = :CurrencyCharge, EndCurrency = :EndCurrency WHERE id = :id");
    // A method current of 0: nothing is divided, 0 is stored.
    EXPECT_EQ(CoupledWrite(F::CurrencyCharge, 3, shown(0), 0, U).front().Value, 0.0);
}

// StagePanelView maps a stage type to its type button and value groups. Type 0 is charge, 1 is
// discharge, 2 (the pulse) shows both groups and the timers, and 3 (the pause) shows none. An
// unknown type such as 7 selects no button (-1).
TEST(EditorRules, StagePanelShowsTheGroupsOfTheTypeAndTheEndToggles)
{
    struct Row {
        int type;
        int button;
        bool charge, discharge, timers;
    } rows[] = {{0, 0, true, false, false}, {1, 1, false, true, false}, {2, 2, true, true, true},
                {3, 3, false, false, false}, {7, -1, false, false, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type);
        // The end mask of 0 here leaves only the type's part of the view under test.
        const TStagePanelView v = StagePanelView(r.type, 0);
        EXPECT_EQ(v.TypeButton, r.button);
        EXPECT_EQ(v.Charge, r.charge);
        EXPECT_EQ(v.Discharge, r.discharge);
        EXPECT_EQ(v.Timers, r.timers);
    }
    // Mask 1 | 4 | 32 = 37 sets bits 0, 2 and 5, so End[0], End[2] and End[5] are on.
    const TStagePanelView v = StagePanelView(0, 1 | 4 | 32);
    EXPECT_EQ(v.End, (std::array<bool, 6>{true, false, true, false, false, true}));
    // EndTypeOf folds the six toggles back into the same mask, 37.
    EXPECT_EQ(EndTypeOf(v.End), 37);
}

class MethodEditorTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // Answers queued in kbd.answers are handed to the editor's prompts in order, and each
        // prompt's preset and mode are recorded in kbd.seen.
        ed_ = std::make_unique<TMethodEditor>(*dm, kbd.Fn());
        // Stage values are stored relative to the method. A CurrencyCharge of 1 is one method
        // current, and an EndDuration of 5400 s is 1 h 30 min.
        st1 = AddStage(M(), {.method = m1, .pos = 1, .StageType = 0, .CurrencyCharge = 1, .VoltageCharge = 1.2,
                             .EndType = 1, .EndCurrency = 0.1, .EndVoltage = 1.1, .EndDuration = 5400});
        // The second stage is a discharge (type 1). Its end current of 0.6 lies above its
        // discharge current of 0.5.
        st2 = AddStage(M(), {.method = m1, .pos = 2, .StageType = 1, .CurrencyDischarge = 0.5, .VoltageDischarge = 0.9,
                             .EndCurrency = 0.6, .EndVoltage = 0.8});
        Reopen();
    }
    // Opens the editor on a method under a model, as the browser does.
    void Open(int64_t model, int64_t method)
    {
        Goto(model, method);
        // The editor edits the current row of qStages, so the query is pointed at this method and
        // moved to its first row.
        dm->qStages.setParam("idMethod", qlonglong(method));
        ASSERT_TRUE(dm->qStages.refresh().ok());
        ASSERT_TRUE(dm->qStages.first().ok());
        // An empty OpenedName is how the rows below mark a free slot.
        ed().OpenedName = dm->qMethodsAKB.asString("Name");
    }
    QVariant StageValue(int64_t id, const char *col)
    {
        // The column name is spliced into the text because SQL cannot bind an identifier. Only
        // literals from these tests are passed.
        return Get(QStringLiteral("select %1 from stages where id = :id").arg(QLatin1String(col)), {{"id", qlonglong(id)}});
    }
    QStringList StagePositions(int64_t method)
    {
        // Ordering by id keeps the list in creation order, not by position. This is why the move
        // test's expectations read "by stage id order".
        auto r = db::query(M(), "select id, pos from stages where idMethod = :m order by id", {{"m", qlonglong(method)}});
        QStringList out;
        for (const auto &row : r->rows)
            out << row[1].toString();
        return out;
    }

    std::unique_ptr<TMethodEditor> ed_;
    TMethodEditor &ed() { return *ed_; }
    int64_t st1 = 0, st2 = 0;
};

TEST_F(MethodEditorTest, MethodEntriesWriteTheRowsOfTheirTarget)
{
    struct Row {
        const char *name;
        // Pointers to members let a static table name fixture ids that are set only in SetUp.
        int64_t LibraryTest::*model;
        int64_t LibraryTest::*method;
        bool freeSlot;
        TMethodField field;
        QString entry;
        QStringList changed;
    } rows[] = {
        {"universal: only methods", &LibraryTest::universal, &LibraryTest::m1, false, TMethodField::Voltage, "2.1",
         {"method.Voltage"}},
        {"model, used: only the model's rows", &LibraryTest::a1, &LibraryTest::m1, false, TMethodField::Voltage,
         "12.6", {"model.Voltage"}},
        {"model, used: current", &LibraryTest::a1, &LibraryTest::m1, false, TMethodField::Currency, "9",
         {"link.CapacityProcent", "link.Currency"}},
        {"model, unused: methods", &LibraryTest::a1, &LibraryTest::m2, false, TMethodField::Percent, "25",
         {"method.CapacityProcent", "method.Currency"}},
        {"model, unused, free slot: both", &LibraryTest::a1, &LibraryTest::m2, true, TMethodField::Voltage, "6",
         {"method.Voltage", "model.Voltage"}},
        {"capacity under a model: every link follows its percentage", &LibraryTest::a3, &LibraryTest::m1, false,
         TMethodField::Capacity, "80", {"link.Currency", "model.Capacity", "otherLinks.Currency"}},
    };
    // All entries in this test are made with the model tree in edit mode.
    ASSERT_TRUE(TModelTree(*dm).SetEditMode(true).ok());
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Open(this->*r.model, this->*r.method);
        if (r.freeSlot)
            ed().OpenedName.clear();
        kbd.answers.push_back(r.entry);
        // Snapshot and Changed list the named values that differ. Sorting them makes the check
        // independent of the order of writes.
        const auto before = Snapshot(this->*r.model, this->*r.method);
        ASSERT_TRUE(ed().EditMethodField(r.field).ok());
        QStringList changed = Changed(before, Snapshot(this->*r.model, this->*r.method));
        changed.sort();
        EXPECT_EQ(changed, r.changed);
    }
}

TEST_F(MethodEditorTest, TimeLimitCycleCountAndPresets)
{
    Open(universal, m1);  // Duration 36000
    // The answers are, in order: hours 1, minutes 5, cycles 0, and a cancel (nullopt) for the
    // capacity prompt.
    kbd.answers = {QString("1"), QString("5"), QString("0"), std::nullopt};
    ASSERT_TRUE(ed().EditMethodField(TMethodField::Hour).ok());
    // The preset shows the stored 36000 s as 10 whole hours.
    EXPECT_EQ(kbd.seen.back().preset, "10");
    EXPECT_EQ(kbd.seen.back().mode, kmUnsignedInteger);
    ASSERT_TRUE(ed().EditMethodField(TMethodField::Min).ok());
    EXPECT_DOUBLE_EQ(MethodValue(m1, "Duration"), 3900);  // 1 h 5 min
    ASSERT_TRUE(ed().EditMethodField(TMethodField::CycleCount).ok());
    // The 0 is stored unchanged. The panel texts show a count of 0 as "∞".
    EXPECT_EQ(MethodValue(m1, "CycleCount"), 0);
    ASSERT_TRUE(ed().EditMethodField(TMethodField::Capacity).ok());  // cancelled
    EXPECT_EQ(kbd.seen.back().preset, "10.0");
    EXPECT_EQ(kbd.seen.back().mode, kmReal);
    // The cancelled prompt leaves the capacity at its 10.
    EXPECT_EQ(MethodValue(m1, "Capacity"), 10);
}

TEST_F(MethodEditorTest, StageValuesAreStoredRelativeAndZeroWithoutADivisor)
{
    // The entered values divide out as 3 A / 2 A = 1.5, 5 A·h / 10 A·h = 0.5, and 0.3 V / 2 V =
    // 0.15. The temperature of 45 is stored absolute.
    Open(universal, m1);  // general values: I = 10 x 20 % = 2 A, U = 2 V, C = 10 Ah
    kbd.answers = {QString("3"), QString("5"), QString("45"), QString("0.3")};
    ASSERT_TRUE(ed().EditStageField(TStageField::CurrencyCharge).ok());
    // The preset is the stored 1 times the 2 A method current.
    EXPECT_EQ(kbd.seen.back().preset, "2.0");
    EXPECT_DOUBLE_EQ(StageValue(st1, "CurrencyCharge").toDouble(), 1.5);
    ASSERT_TRUE(ed().EditStageField(TStageField::EndCapacity).ok());
    EXPECT_DOUBLE_EQ(StageValue(st1, "EndCapacity").toDouble(), 0.5);
    ASSERT_TRUE(ed().EditStageField(TStageField::EndTemperature).ok());
    EXPECT_DOUBLE_EQ(StageValue(st1, "EndTemperature").toDouble(), 45);
    ASSERT_TRUE(ed().EditStageField(TStageField::EndDeltaVoltage).ok());
    EXPECT_DOUBLE_EQ(StageValue(st1, "EndDeltaVoltage").toDouble(), 0.15);

    // With the voltage and capacity at 0, there is no divisor for those two fields.
    ASSERT_TRUE(M().exec("update methods set Voltage = 0, Capacity = 0 where id = :m", {{"m", qlonglong(m1)}}).ok());
    // The method is reopened so the editor reads the zeroed method values.
    Open(universal, m1);
    kbd.answers = {QString("14"), QString("4")};
    ASSERT_TRUE(ed().EditStageField(TStageField::VoltageCharge).ok());
    // 14 V over a zero voltage is stored as 0, not as an infinity.
    EXPECT_EQ(StageValue(st1, "VoltageCharge").toDouble(), 0.0);
    ASSERT_TRUE(ed().EditStageField(TStageField::EndCapacity).ok());
    EXPECT_EQ(StageValue(st1, "EndCapacity").toDouble(), 0.0);
}

TEST_F(MethodEditorTest, TypeAndEndConditions)
{
    Open(universal, m1);  // I 2 A, U 2 V
    // In relative terms, this gives st1 a discharge of 0.05 × 2 A and 1.3 × 2 V, set apart from
    // its end values of 0.1 and 1.1.
    ASSERT_TRUE(M().exec("update stages set CurrencyDischarge = 0.05, VoltageDischarge = 1.3 where id = :s",
                         {{"s", qlonglong(st1)}})
                    .ok());
    // The query is refreshed so the editor sees the direct update.
    ASSERT_TRUE(dm->qStages.refresh().ok());
    ASSERT_TRUE(ed().SetStageType(kStageCharge).ok());  // nothing else changes
    EXPECT_DOUBLE_EQ(StageValue(st1, "EndCurrency").toDouble(), 0.1);
    ASSERT_TRUE(ed().SetStageType(kStageDischarge).ok());
    EXPECT_EQ(StageValue(st1, "StageType").toInt(), 1);
    // The end current of 0.1 lay above the discharge's 0.05, so the coupled rule pulls it down.
    EXPECT_DOUBLE_EQ(StageValue(st1, "EndCurrency").toDouble(), 0.05);  // lowered to the discharge current
    // The end voltage of 1.1 lay below the discharge's 1.3, so it is pushed up to it.
    EXPECT_DOUBLE_EQ(StageValue(st1, "EndVoltage").toDouble(), 1.3);    // raised to the discharge voltage
    // 2 | 16 = 18. It is written to the table and to the open query's current row.
    ASSERT_TRUE(ed().SetEndType(2 | 16).ok());
    EXPECT_EQ(StageValue(st1, "EndType").toInt(), 18);
    EXPECT_EQ(dm->qStages.asInt("EndType"), 18);
}

TEST_F(MethodEditorTest, AddDeleteAndMoveStages)
{
    Open(a1, m3);  // no stages yet
    ASSERT_TRUE(ed().AddStage().ok());
    ASSERT_TRUE(ed().AddStage().ok());
    // Each added stage takes the next position, and the new one becomes the current row.
    EXPECT_EQ(StagePositions(m3), (QStringList{"1", "2"}));
    EXPECT_EQ(dm->qStages.currentRow(), 1);
    EXPECT_EQ(dm->qStages.asInt("StageType"), 0);

    int asked = 0;
    // The callback is the confirmation. Answering false leaves both stages in place.
    ASSERT_TRUE(ed().DeleteStage([&] { return ++asked, false; }).ok());
    EXPECT_EQ(StagePositions(m3).size(), 2);
    ASSERT_TRUE(dm->qStages.first().ok());
    // With true, the current row (the first stage) is deleted.
    ASSERT_TRUE(ed().DeleteStage([&] { return ++asked, true; }).ok());
    EXPECT_EQ(StagePositions(m3), QStringList{"2"});  // positions are not renumbered
    EXPECT_EQ(asked, 2);

    // Five stages at 1..5: moving 5 to 2 carries it one step at a time.
    for (int k = 0; k < 4; ++k)
        ASSERT_TRUE(ed().AddStage().ok());
    // After the four additions, the shift puts the five stages at positions 1..5 in id order, as
    // the next check confirms.
    ASSERT_TRUE(M().exec("update stages set pos = pos - 1 where idMethod = :m", {{"m", qlonglong(m3)}}).ok());
    ASSERT_TRUE(dm->qStages.refresh().ok());
    EXPECT_EQ(StagePositions(m3), (QStringList{"1", "2", "3", "4", "5"}));
    struct Row {
        const char *name;
        int64_t from, to;
        QStringList expect;  // by stage id order
    } rows[] = {
        {"5 to 2", 5, 2, {"1", "3", "4", "5", "2"}},
        {"same place", 2, 2, {"1", "3", "4", "5", "2"}},
        {"beyond the last leaves a gap", 1, 2000000000, {"2000000000", "2", "3", "4", "1"}},
    };
    // The rows run in sequence, so each one starts from the positions the previous row left.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Moving from 5 to 2 lifts the stages at 2..4 by one. Moving 1 beyond the last lowers the
        // stages after it by one and leaves a gap below the moved one.
        ASSERT_TRUE(ed().MoveStageTo(m3, r.from, r.to).ok());
        EXPECT_EQ(StagePositions(m3), r.expect);
    }
    // The keyboard entry on the current stage.
    ASSERT_TRUE(dm->qStages.first().ok());  // position 1
    // The stage at position 1 goes to 3; the stages at 2 and 3 drop to 1 and 2.
    kbd.answers = {QString("3")};
    ASSERT_TRUE(ed().AskStagePosition().ok());
    // The prompt is preset with the current stage's position.
    EXPECT_EQ(kbd.seen.back().preset, "1");
    EXPECT_EQ(StagePositions(m3), (QStringList{"2000000000", "1", "2", "4", "3"}));
}

TEST_F(MethodEditorTest, CloseFreesABlankSlotAndLinksANamedFormerFreeSlot)
{
    Open(a1, m1);
    // A name of only spaces counts as blank when closing.
    ASSERT_TRUE(M().exec("update methods set Name = '   ' where id = :m", {{"m", qlonglong(m1)}}).ok());
    ASSERT_TRUE(dm->qMethodsAKB.refresh().ok());
    ASSERT_TRUE(ed().Close().ok());
    // Closing a blank method frees the slot: none of its links remains in use.
    EXPECT_EQ(Get("select count(*) from akbmethods where id_methods = :m and used <> 0", {{"m", qlonglong(m1)}}).toInt(),
              0);

    // The new method has an empty name, so it opens as a free slot.
    const int64_t slot = AddMethod(M(), {.Name = "", .pos = 9});
    for (int64_t model : {universal, a1, a3})
        AddLink(M(), {.model = model, .method = slot, .used = 0});
    // The former free slot is named and closed with the model tree in edit mode.
    ASSERT_TRUE(TModelTree(*dm).SetEditMode(true).ok());
    Open(a1, slot);
    EXPECT_EQ(ed().OpenedName, "");
    kbd.answers = {QString("Новый")};
    ASSERT_TRUE(ed().EditMethodField(TMethodField::Name).ok());
    ASSERT_TRUE(ed().Close().ok());
    auto used = [&](int64_t model) {
        return Get("select used from akbmethods where id_akbmodel = :a and id_methods = :m",
                   {{"a", qlonglong(model)}, {"m", qlonglong(slot)}})
            .toInt();
    };
    // Naming and closing the slot sets used on the universal link and on the link of the model it
    // was opened under.
    EXPECT_EQ(used(universal), 1);
    EXPECT_EQ(used(a1), 1);
    // A third model linked to the same slot stays unused.
    EXPECT_EQ(used(a3), 0);
}

// A statement of the close handler fails: the failure comes back (the form
// reports it) and nothing of the close is half done.
TEST_F(MethodEditorTest, CloseReportsAFailedStatementAndKeepsTheLinksWhole)
{
    const int64_t slot = AddMethod(M(), {.Name = "", .pos = 9});
    for (int64_t model : {universal, a1})
        AddLink(M(), {.model = model, .method = slot, .used = 0});
    // The trigger aborts any update of a1's link, so the close handler's write for a1 fails.
    ASSERT_TRUE(M().exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON akbmethods WHEN new.id_akbmodel = %1 "
                                        "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                             .arg(a1))
                    .ok());
    ASSERT_TRUE(TModelTree(*dm).SetEditMode(true).ok());
    Open(a1, slot);
    // The name is set directly, so Close sees a named former free slot.
    ASSERT_TRUE(M().exec("update methods set Name = 'X' where id = :m", {{"m", qlonglong(slot)}}).ok());
    ASSERT_TRUE(dm->qMethodsAKB.refresh().ok());
    const db::Status s = ed().Close();
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().message.contains("refused"));
    // A count of 0 covers the universal link too: no link ends up marked used after the refused
    // statement.
    EXPECT_EQ(Get("select count(*) from akbmethods where id_methods = :m and used = 1", {{"m", qlonglong(slot)}}).toInt(),
              0);
}

TEST_F(MethodEditorTest, BadInputGivesTheRuleOrACleanValueAndNeverAHalfEdit)
{
    Open(a1, m1);
    // The name is 150 + 5 + 150 = 305 characters: Cyrillic letters, quotes, control characters and
    // Latin letters.
    const QString longName = QString(150, QChar(u'Ж')) + "\"'\n\r\t" + QString(150, QChar('z'));
    kbd.answers = {longName, QString("abc"), QString("-5"), QString("99999999999"), QString("1e400")};
    ASSERT_TRUE(ed().EditMethodField(TMethodField::Name).ok());
    const QString stored = Get("select Name from methods where id = :m", {{"m", qlonglong(m1)}}).toString();
    // The stored name is cut to kNameMax. The newline is dropped and the quotes are kept as typed.
    EXPECT_EQ(stored.size(), kNameMax);
    EXPECT_FALSE(stored.contains('\n'));
    EXPECT_TRUE(stored.contains("\"'"));

    ASSERT_TRUE(ed().EditMethodField(TMethodField::Voltage).ok());  // not a number: 0
    // Under a1, whose link is in use, the voltage goes to the model row, and the non-number "abc"
    // becomes 0.
    EXPECT_EQ(Get("select Voltage from akbmodeles where id = :a", {{"a", qlonglong(a1)}}).toDouble(), 0.0);
    ASSERT_TRUE(ed().EditStageField(TStageField::EndHour).ok());  // negative: the value shown
    // The answers "-5", "99999999999" and "1e400" are each refused for the end hour, end minute
    // and end temperature, so the stored values stay.
    EXPECT_DOUBLE_EQ(StageValue(st1, "EndDuration").toDouble(), 5400);
    ASSERT_TRUE(ed().EditStageField(TStageField::EndMin).ok());  // beyond 32 bits: the value shown
    EXPECT_DOUBLE_EQ(StageValue(st1, "EndDuration").toDouble(), 5400);
    ASSERT_TRUE(ed().EditStageField(TStageField::EndTemperature).ok());  // not finite: the value shown
    EXPECT_DOUBLE_EQ(StageValue(st1, "EndTemperature").toDouble(), 45);

    // The second statement of a capacity entry fails: the first is undone.
    ASSERT_TRUE(M().exec("CREATE TRIGGER refuse BEFORE UPDATE ON akbmodeles BEGIN SELECT RAISE(ABORT, 'no'); END").ok());
    // Under a1, a capacity entry writes the link currents and the model's capacity. The trigger
    // refuses the model update.
    const auto before = Snapshot(a1, m1);
    kbd.answers = {QString("80")};
    EXPECT_FALSE(ed().EditMethodField(TMethodField::Capacity).ok());
    // An equal snapshot shows the link writes were rolled back with the refused one.
    EXPECT_EQ(Snapshot(a1, m1), before);
}

// Each value at its bounds and one field step past them, typed as the screen
// shows it (the method under the universal model: 2 A, 2 V, 10 A·h, 20 %):
// a bound is stored, a step past is told and leaves the value as it was.
// An unsigned entry cannot go below 0: "-1" keeps the value untold.
TEST_F(MethodEditorTest, EachValueAtItsBoundsIsStoredAndOneStepPastIsRefused)
{
    // Each row gives a field, its column, the value stored before each entry, the four typed
    // texts, and what the minimum and maximum store. Stage values store relative to 2 A and 2 V,
    // so a typed 13.107 stores 13.107 / 2 = 6.5535.
    struct Row {
        const char *name;
        std::variant<TMethodField, TStageField> field;
        const char *column;  // of methods or of the stage st1
        double before;       // stored before each entry
        const char *below, *min, *max, *above;
        // The end capacity stores over 10 A·h, so 6553.5 becomes 655.35. The temperature and time
        // fields store as typed.
        double minStored, maxStored;
        bool belowTold = true;
    } rows[] = {
        {"charge current", TStageField::CurrencyCharge, "CurrencyCharge", 0.25, "-0.0002", "0", "13.107", "13.1072", 0,
         6.5535},
        {"charge voltage", TStageField::VoltageCharge, "VoltageCharge", 0.25, "-0.0002", "0", "13.107", "13.1072", 0,
         6.5535},
        {"discharge current", TStageField::CurrencyDischarge, "CurrencyDischarge", 0.25, "-0.0002", "0", "13.107",
         "13.1072", 0, 6.5535},
        {"discharge voltage", TStageField::VoltageDischarge, "VoltageDischarge", 0.25, "-0.0002", "0", "13.107",
         "13.1072", 0, 6.5535},
        {"end current", TStageField::EndCurrency, "EndCurrency", 0.25, "-0.0002", "0", "13.107", "13.1072", 0, 6.5535},
        {"end voltage", TStageField::EndVoltage, "EndVoltage", 0.25, "-0.0002", "0", "13.107", "13.1072", 0, 6.5535},
        {"end voltage drop", TStageField::EndDeltaVoltage, "EndDeltaVoltage", 0.25, "-0.0002", "0", "13.107",
         "13.1072", 0, 6.5535},
        {"end temperature", TStageField::EndTemperature, "EndTemperature", 20, "-128.0625", "-128", "127.9375", "128",
         -128, 127.9375},
        {"end capacity", TStageField::EndCapacity, "EndCapacity", 0.5, "-0.1", "0", "6553.5", "6553.6", 0, 655.35},
        {"charge time", TStageField::ChargeTime, "ChargeTime", 7, "-1", "0", "255", "256", 0, 255, false},
        {"discharge time", TStageField::DischargeTime, "DischargeTime", 7, "-1", "0", "255", "256", 0, 255, false},
        {"stage time limit", TStageField::EndSec, "EndDuration", 0, "-1", "0", "921599", "921600", 0, 921599, false},
        {"method current", TMethodField::Currency, "Currency", 2, "-0.01", "0", "655.35", "655.36", 0, 655.35},
        {"method voltage", TMethodField::Voltage, "Voltage", 2, "-0.01", "0", "655.35", "655.36", 0, 655.35},
        // The current a capacity or a percentage makes: 3276.75 A·h x 20 %, 10 A·h x 6553.5 %.
        {"capacity", TMethodField::Capacity, "Capacity", 10, "-0.01", "0", "3276.75", "3276.8", 0, 3276.75},
        {"percentage", TMethodField::Percent, "CapacityProcent", 20, "-0.01", "0", "6553.5", "6553.6", 0, 6553.5},
        {"cycles", TMethodField::CycleCount, "CycleCount", 1, "-1", "0", "255", "256", 0, 255, false},
        {"method time limit", TMethodField::Sec, "Duration", 0, "-1", "0", "921599", "921600", 0, 921599, false},
    };
    Open(universal, m1);
    QStringList told;
    // Refusals are reported only through Tell, so it is captured to count them.
    ed().Tell = [&](const QString &t) { told << t; };
    for (const Row &r : rows) {
        // The variant's alternative picks the table, the row id and the editor call.
        const bool stage = std::holds_alternative<TStageField>(r.field);
        const QString table = stage ? "stages" : "methods";
        const qlonglong id = stage ? st1 : m1;
        auto stored = [&] {
            return Get(QStringLiteral("select %1 from %2 where id = :id").arg(r.column, table), {{"id", id}}).toDouble();
        };
        // Each row is tried at four entries: one step below, the minimum, the maximum, and one
        // step above.
        struct Step {
            const char *at, *text;
            std::optional<double> expect;  // none: refused, the value before stays
            bool told;
        } steps[] = {{"below", r.below, std::nullopt, r.belowTold},
                     {"min", r.min, r.minStored, false},
                     {"max", r.max, r.maxStored, false},
                     {"above", r.above, std::nullopt, true}};
        for (const Step &s : steps) {
            SCOPED_TRACE(std::string(r.name) + " " + s.at);
            // The method values are reset before every step. A previous step's stored maximum
            // would otherwise change the divisors for the next one.
            ASSERT_TRUE(M().exec("update methods set Currency = 2, Voltage = 2, Capacity = 10, CapacityProcent = 20, "
                                 "CycleCount = 1, Duration = 0 where id = :m",
                                 {{"m", qlonglong(m1)}})
                            .ok());
            // The column is set to `before`, so a refused entry can be seen to leave it.
            ASSERT_TRUE(M().exec(QStringLiteral("update %1 set %2 = :v where id = :id").arg(table, r.column),
                                 {{"v", r.before}, {"id", id}})
                            .ok());
            // Both queries are refreshed so the editor reads the reset values.
            ASSERT_TRUE(dm->qMethodsAKB.refresh().ok());
            ASSERT_TRUE(dm->qStages.refresh().ok());
            told.clear();
            kbd.answers = {QString(s.text)};
            const db::Status st = stage ? ed().EditStageField(std::get<TStageField>(r.field))
                                        : ed().EditMethodField(std::get<TMethodField>(r.field));
            // A refused entry still returns an ok status. The refusal shows only in the stored
            // value and in Tell.
            ASSERT_TRUE(st.ok());
            // When no value is expected, the entry was refused and the value set before the step
            // must remain.
            EXPECT_DOUBLE_EQ(stored(), s.expect.value_or(r.before));
            EXPECT_EQ(told.size(), s.told ? 1 : 0) << told.join(" | ").toStdString();
            // The guard keeps told[0] from being read when the count check has already failed on
            // an empty list.
            if (s.told && !told.isEmpty()) {
                EXPECT_TRUE(told[0].contains("вне допустимого диапазона")) << told[0].toStdString();
            }
        }
    }
}

// The module's header counts stages in one byte: the 256th is not added.
TEST_F(MethodEditorTest, AStageBeyondTheHeadersCountIsNotAdded)
{
    Open(a1, m3);
    // m3 has no stages yet. The recursive query inserts 254 of them at positions 1..254.
    ASSERT_TRUE(M().exec("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 254) "
                         "INSERT INTO stages (idMethod, pos) SELECT :m, k FROM n",
                         {{"m", qlonglong(m3)}})
                    .ok());
    ASSERT_TRUE(dm->qStages.refresh().ok());
    QStringList told;
    ed().Tell = [&](const QString &t) { told << t; };
    // Adding the 255th stage is accepted and nothing is told.
    ASSERT_TRUE(ed().AddStage().ok());  // the 255th
    EXPECT_TRUE(told.isEmpty());
    // The 256th is refused with a message while the status stays ok.
    ASSERT_TRUE(ed().AddStage().ok());
    EXPECT_EQ(told, QStringList{"Этап не добавлен: в методе может быть не больше 255 этапов."});
    // The count confirms the refused stage was never written.
    EXPECT_EQ(Get("select count(*) from stages where idMethod = :m", {{"m", qlonglong(m3)}}).toInt(), 255);
}
