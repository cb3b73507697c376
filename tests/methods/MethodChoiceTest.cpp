// Choosing a method for one module or for all: stopping first, the bind
// with the operator's values, the panel texts, and a target found again by
// identity after the module list was rebuilt.
#include "MethodsFixture.h"

#include "methods/MethodChoice.h"
#include "modules/ZRMRegistry.h"

using namespace fixture;

TEST(MethodPanelTexts, WhatAModulePanelShowsAfterABind)
{
    TMethodAKB m;
    m.ModelName = "Модель с очень длинным названием";
    m.MethodName = "0123456789012345678901";
    m.Currency = 5.55;
    m.Voltage = 12;
    m.Hour = 1;
    m.Min = 5;
    m.CycleCount = 0;
    m.Stages.resize(2);
    m.Stages[0].Name = "Заряд";
    m.Stages[1].Name = "Пауза";
    const TModulePanelTexts t = MethodPanelTexts(m);
    EXPECT_EQ(t.MethodButton, "Модель с очень длин\n0123456789012345678");
    EXPECT_EQ(t.Tleave, "01:05:00");
    EXPECT_EQ(t.Tmeth, "00:00:00");
    EXPECT_EQ(t.CycleCount, "∞");
    EXPECT_EQ(t.Iset, "5.6");
    EXPECT_EQ(t.Uset, "12.0");
    EXPECT_EQ(t.Etaps, (QStringList{"Заряд", "Пауза"}));
    EXPECT_EQ(CycleCountText(3), "3");
}

class MethodChoiceTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        DM = dm.get();
        mods = ProgramModules();
        mods.Stop = [this](TZRMModule &m) {
            stops.push_back(m.ListIndex);
            if (duringStop)
                duringStop(m);
            m.RunState = rsStopped;
        };
        OnModuleMethodBound = [this](TZRMModule &m, const TModulePanelTexts &t, bool all) {
            panels.push_back({m.ListIndex, t, all});
        };
        OnCommonCycleCount = [this](const QString &t) { commonCycles = t; };
        CommonChoice = {};
    }
    void TearDown() override
    {
        ZRMModules.Clear();
        OnModuleMethodBound = nullptr;
        OnCommonCycleCount = nullptr;
        CommonChoice = {};
        DM = nullptr;
    }
    ModulePtr AddModule(uint8_t address, int runState = rsStopped)
    {
        auto m = std::make_shared<TZRMModule>();
        m->ConnectString = QStringLiteral("LAN:127.0.0.1:5140");
        m->Address = address;
        m->RunState = runState;
        ZRMModules.Add(m);
        return m;
    }
    TChoiceRequest Request(int64_t method, int64_t model, QString i, QString u, int cycles = 1)
    {
        return {static_cast<int32_t>(method), static_cast<int32_t>(model), i, u, cycles};
    }

    TChoiceModules mods;
    std::vector<int> stops;
    std::function<void(TZRMModule &)> duringStop;
    struct Panel {
        int index;
        TModulePanelTexts texts;
        bool all;
    };
    std::vector<Panel> panels;
    QString commonCycles;
};

TEST_F(MethodChoiceTest, OneRunningModuleIsStoppedThenBoundWithTheOperatorsValues)
{
    AddModule(1);
    ModulePtr m = AddModule(2, rsPaused);
    m->SelectedStage = 2;  // where the last run was
    const TChoiceOutcome out = ApplyChoice(TargetOf(m.get()), Request(m1, a1, "5.5", "13.1"), mods);
    ASSERT_FALSE(out.TargetLost);
    ASSERT_TRUE(out.Status.ok());
    EXPECT_EQ(stops, std::vector<int>{1});
    EXPECT_EQ(m->SelectedMethodId, m1);
    EXPECT_EQ(m->SelectedModelId, a1);
    EXPECT_EQ(m->BoundMethod.MethodName, "Заряд");
    EXPECT_EQ(m->BoundMethod.Currency, 5.5);
    EXPECT_EQ(m->BoundMethod.Voltage, 13.1);
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].index, 1);
    EXPECT_EQ(panels[0].texts.Iset, "5.5");
    EXPECT_FALSE(panels[0].all);
    EXPECT_EQ(m->SelectedStage, -1) << "no stage row selected after a bind";
    EXPECT_EQ(ZRMModules.At(0)->SelectedMethodId, 0);  // the other module is untouched

    // A stopped module is not stopped again; a text that is no number keeps
    // the value just loaded (6 A, 12 V for this model).
    ASSERT_TRUE(ApplyChoice(TargetOf(m.get()), Request(m1, a1, "abc", ""), mods).Status.ok());
    EXPECT_EQ(stops.size(), 1u);
    EXPECT_DOUBLE_EQ(m->BoundMethod.Currency, 6.0);
    EXPECT_DOUBLE_EQ(m->BoundMethod.Voltage, 12.0);
}

TEST_F(MethodChoiceTest, ChoiceForAllStopsEveryRunningModuleAndGivesTheCommonValues)
{
    ModulePtr a = AddModule(1, rsRunning);
    ModulePtr b = AddModule(2);
    ModulePtr c = AddModule(3, rsPaused);
    a->SelectedStage = 1;
    c->SelectedStage = 3;
    const TChoiceOutcome out = ApplyChoice(TChoiceTarget{}, Request(m3, a3, "7.5", "25", 0), mods);
    ASSERT_TRUE(out.Status.ok());
    EXPECT_EQ(stops, (std::vector<int>{0, 2}));
    for (const ModulePtr &m : {a, b, c}) {
        EXPECT_EQ(m->SelectedStage, -1);
        EXPECT_EQ(m->SelectedMethodId, m3);
        EXPECT_EQ(m->BoundMethod.Currency, 7.5);
        EXPECT_EQ(m->BoundMethod.Voltage, 25);
    }
    EXPECT_EQ(CommonChoice.CommonMethodId, m3);
    EXPECT_EQ(CommonChoice.CommonModelId, a3);
    EXPECT_EQ(CommonChoice.CommonIset, 7.5);
    ASSERT_EQ(panels.size(), 3u);
    EXPECT_TRUE(panels[2].all);
    EXPECT_EQ(commonCycles, "∞");  // the method's general count of 0
}

TEST_F(MethodChoiceTest, ChoiceForAllWithNoModulesRecordsOnlyTheCommonChoice)
{
    CommonChoice.CommonUset = 9;
    ASSERT_TRUE(ApplyChoice(TChoiceTarget{}, Request(m1, a1, "3", "bad", 4), mods).Status.ok());
    EXPECT_EQ(CommonChoice.CommonMethodId, m1);
    EXPECT_EQ(CommonChoice.CommonIset, 3);
    EXPECT_EQ(CommonChoice.CommonUset, 9);  // not a number: the previous common value
    EXPECT_EQ(commonCycles, "4");
    EXPECT_TRUE(panels.empty());
}

// The connection set-up rebuilt the modules after the form was opened: the
// choice goes to the module now at that link and address, never to the
// freed one; with none there, nothing is bound.
TEST_F(MethodChoiceTest, TargetIsFoundAgainByLinkAndAddress)
{
    ModulePtr old = AddModule(5);
    const TChoiceTarget target = TargetOf(old.get());
    ZRMModules.Clear();  // retires `old`; this test still holds it
    ModulePtr rebuilt = AddModule(5);
    ASSERT_TRUE(ApplyChoice(target, Request(m1, a1, "1", "2"), mods).Status.ok());
    EXPECT_EQ(rebuilt->SelectedMethodId, m1);
    EXPECT_EQ(old->SelectedMethodId, 0);

    ZRMModules.Clear();
    AddModule(6);
    const TChoiceOutcome out = ApplyChoice(target, Request(m2, a1, "1", "2"), mods);
    EXPECT_TRUE(out.TargetLost);
    EXPECT_EQ(rebuilt->SelectedMethodId, m1);
    EXPECT_TRUE(panels.size() == 1u);
}

TEST_F(MethodChoiceTest, AModuleRemovedDuringTheStopWaitIsNotBound)
{
    ModulePtr m = AddModule(1, rsRunning);
    ModulePtr other = AddModule(2, rsRunning);
    // Keyed on the module itself: the list renumbers after a deletion.
    duringStop = [target = m.get()](TZRMModule &mod) {
        if (&mod == target && ZRMModules.IndexOf(target) >= 0)
            ZRMModules.DeleteModule(ZRMModules.IndexOf(target));
    };
    EXPECT_TRUE(ApplyChoice(TargetOf(m.get()), Request(m1, a1, "1", "2"), mods).TargetLost);
    EXPECT_EQ(m->SelectedMethodId, 0);

    ASSERT_TRUE(ApplyChoice(TChoiceTarget{}, Request(m1, a1, "1", "2"), mods).Status.ok());
    EXPECT_EQ(m->SelectedMethodId, 0);
    EXPECT_EQ(other->SelectedMethodId, m1);
}

// The operator's current and voltage become the run's set points: each at
// its bounds is bound, one step past is refused before anything is stopped.
TEST_F(MethodChoiceTest, PanelValuesOutsideTheirRangesRefuseTheChoiceBeforeAnyStop)
{
    ModulePtr m = AddModule(1, rsRunning);
    struct Row {
        const char *i, *u;
        bool bound;
    } rows[] = {
        {"0", "0", true},           {"655.35", "655.35", true}, {"-0.01", "12", false},
        {"655.36", "12", false},    {"5", "-0.01", false},      {"5", "655.36", false},
        {"abc", "12", true},  // no number: the loaded value
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.i) + " / " + r.u);
        stops.clear();
        m->RunState = rsRunning;
        m->SelectedMethodId = 0;
        EXPECT_EQ(PanelEntryError(true, r.i).isEmpty() && PanelEntryError(false, r.u).isEmpty(), r.bound);
        const TChoiceOutcome out = ApplyChoice(TargetOf(m.get()), Request(m1, a1, r.i, r.u), mods);
        EXPECT_EQ(out.Status.ok(), r.bound);
        EXPECT_EQ(m->SelectedMethodId, r.bound ? m1 : 0);
        EXPECT_EQ(stops.size(), r.bound ? 1u : 0u);
        if (!r.bound) {
            EXPECT_TRUE(out.Status.error().message.contains("вне допустимого диапазона"));
        }
    }
}

// A library value stored before the ranges held (a factor of -1 once set a
// charge at 5.55 x the current) is never bound: the module keeps its method.
TEST_F(MethodChoiceTest, AStoredStageValueOutsideItsRangeIsNotBound)
{
    ModulePtr m = AddModule(1);
    ASSERT_TRUE(ApplyChoice(TargetOf(m.get()), Request(m3, a1, "1", "2"), mods).Status.ok());
    AddStage(M(), {.method = m1, .pos = 1, .StageType = 0, .CurrencyCharge = -1});
    const TChoiceOutcome out = ApplyChoice(TargetOf(m.get()), Request(m1, a1, "1", "2"), mods);
    ASSERT_FALSE(out.Status.ok());
    EXPECT_TRUE(out.Status.error().message.contains("Stage 1: CurrencyCharge = -1"))
        << out.Status.error().message.toStdString();
    EXPECT_EQ(m->BoundMethod.MethodId, m3);
    EXPECT_EQ(m->BoundMethod.MethodName, "Импульс");
}
