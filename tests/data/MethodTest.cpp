// The method record loader: a method as applied to a model, to the universal
// entry, and unlinked; durations; stage order; reloading.
#include "DataFixture.h"

#include "data/Method.h"

using namespace fixture;

// StageTypeName gives a name for types 0 to 3 only; any other value, whether just past the range,
// negative or 255, gives an empty string.
TEST(StageTypeNameTest, NamesTheFourTypesAndNothingElse)
{
    const std::vector<std::pair<int, QString>> rows{
        {0, "Заряд"}, {1, "Разряд"}, {2, "Импульс"}, {3, "Пауза"}, {4, ""}, {-1, ""}, {255, ""}};
    for (const auto &[type, name] : rows)
        EXPECT_EQ(StageTypeName(type), name) << type;
}

// SplitSeconds truncates rather than rounds. 59.9 gives 0:0:59, and 5400.9 gives 1:30:0, the same
// as 5400.
TEST(SplitSecondsTest, CutsEachPartTowardZero)
{
    struct Row {
        double seconds;
        int h, m, s;
    };
    for (const Row &r : std::vector<Row>{{5400, 1, 30, 0},
                                         {59.9, 0, 0, 59},
                                         {5400.9, 1, 30, 0},
                                         {36000, 10, 0, 0},
                                         {3662, 1, 1, 2},
                                         {0, 0, 0, 0},
                                         {1e300, INT32_MAX, 0, 0}}) {
        const HourMinSec v = SplitSeconds(r.seconds);
        EXPECT_EQ(v.Hour, r.h) << r.seconds;
        // Minutes and seconds are checked only for inputs below 1e9, so they are not checked for
        // the clamped case.
        if (r.seconds < 1e9) {
            EXPECT_EQ(v.Min, r.m) << r.seconds;
            EXPECT_EQ(v.Sec, r.s) << r.seconds;
        }
    }
}

// One method is linked to one model, with link percent 10 and a stored current of 99. It is also
// linked to the universal entry with percent 55, and it has three stages.
class LoaderTest : public DataTest {
protected:
    void SetUp() override
    {
        DataTest::SetUp();
        group = AddGroup(M(), {.Name = "Свинцовые"});
        model = AddModel(M(), {.Name = "6СТ-60", .group = group, .Voltage = 12, .Capacity = 60});
        method = AddMethod(M(), {.Name = "Заряд 10%", .Currency = 7, .Voltage = 2.4, .Capacity = 50,
                                 .CapacityProcent = 20, .CycleCount = 3, .Duration = 3661.6});
        AddLink(M(), {.model = model, .method = method, .used = 1, .CapacityProcent = 10, .Currency = 99});
        AddLink(M(), {.model = UniversalId(), .method = method, .used = 1, .CapacityProcent = 55});
        // Two stages with equal positions come in id order; one before them.
        s2 = AddStage(M(), {.method = method, .pos = 2, .StageType = 1, .EndDuration = 59.9});
        s3 = AddStage(M(), {.method = method, .pos = 2, .StageType = 3});
        s1 = AddStage(M(), {.method = method, .pos = 1, .StageType = 2, .ChargeTime = 5, .DischargeTime = 2,
                            .EndType = 5, .EndDuration = 5400.9});
    }
    int64_t group = 0, model = 0, method = 0, s1 = 0, s2 = 0, s3 = 0;
};

TEST_F(LoaderTest, ForAModelTakesTheModelsValuesAndTheLinksPercentage)
{
    TMethodAKB m;
    auto found = LoadMethod(M(), method, model, m);
    ASSERT_TRUE(found.ok());
    EXPECT_TRUE(found.value());
    EXPECT_EQ(m.GroupId, group);
    EXPECT_EQ(m.ModelId, model);
    EXPECT_EQ(m.MethodId, method);
    EXPECT_EQ(m.GroupName, "Свинцовые");
    EXPECT_EQ(m.ModelName, "6СТ-60");
    EXPECT_EQ(m.MethodName, "Заряд 10%");
    EXPECT_DOUBLE_EQ(m.Voltage, 12);
    EXPECT_DOUBLE_EQ(m.Capacity, 60);
    EXPECT_DOUBLE_EQ(m.CapacityProcent, 10);
    EXPECT_DOUBLE_EQ(m.Currency, 6.0);  // 60 A·h x 10 %, not the link's stored 99
    EXPECT_EQ(m.CycleCount, 3);         // the method's own
    EXPECT_DOUBLE_EQ(m.Duration, 3662); // to the nearest second
    // 3662 s is 3600 + 60 + 2, which splits into 1 h 1 min 2 s.
    EXPECT_EQ(std::tuple(m.Hour, m.Min, m.Sec), std::tuple(1, 1, 2));
}

// For model id -1 the voltage, capacity and percentage come from the method row, and the universal
// link's 55 is ignored.
TEST_F(LoaderTest, ForTheUniversalEntryTakesTheMethodsOwnValues)
{
    TMethodAKB m;
    auto found = LoadMethod(M(), method, -1, m);
    ASSERT_TRUE(found.ok());
    EXPECT_TRUE(found.value());
    EXPECT_EQ(m.ModelId, -1);
    EXPECT_EQ(m.ModelName, "Все модели");
    EXPECT_DOUBLE_EQ(m.Voltage, 2.4);
    EXPECT_DOUBLE_EQ(m.Capacity, 50);
    EXPECT_DOUBLE_EQ(m.CapacityProcent, 20);
    // The current is 50 A·h x 20 % = 10. It is computed from the capacity and percentage, not
    // taken from the method's stored 7.
    EXPECT_DOUBLE_EQ(m.Currency, 10);
}

TEST_F(LoaderTest, StagesComeInPositionThenIdOrderWithSplitDurations)
{
    TMethodAKB m;
    ASSERT_TRUE(LoadMethod(M(), method, model, m).ok());
    ASSERT_EQ(m.StagesCount(), 3);
    EXPECT_EQ(m.Stages[0].Id, s1);
    EXPECT_EQ(m.Stages[1].Id, s2);
    EXPECT_EQ(m.Stages[2].Id, s3);
    const TStage &p = m.Stages[0];
    EXPECT_EQ(p.Name, "Импульс");
    EXPECT_EQ(p.StageType, 2);
    EXPECT_EQ(p.ChargeTime, 5);
    EXPECT_EQ(p.DischargeTime, 2);
    EXPECT_EQ(p.EndType, 5);
    // These three values are not set in SetUp, yet the loader must still carry them into the
    // stage.
    EXPECT_DOUBLE_EQ(p.CurrencyCharge, 1);
    EXPECT_DOUBLE_EQ(p.VoltageDischarge, 0.8);
    EXPECT_DOUBLE_EQ(p.EndTemperature, 45);
    EXPECT_DOUBLE_EQ(p.EndDuration, 5400.9);  // kept, only the parts are cut
    EXPECT_EQ(std::tuple(p.Hour, p.Min, p.Sec), std::tuple(1, 30, 0));
    // The second stage's 59.9 s end duration is cut to 59 s, not rounded to 1 minute.
    EXPECT_EQ(std::tuple(m.Stages[1].Hour, m.Stages[1].Min, m.Stages[1].Sec), std::tuple(0, 0, 59));
    EXPECT_EQ(m.Stages[2].Name, "Пауза");
}

// Two cases count as unlinked: a model with no link, and one whose link has used = 0.
TEST_F(LoaderTest, UnlinkedMethodLoadsItsStagesWithZeroValues)
{
    const int64_t other = AddModel(M(), {.Name = "other"});
    const int64_t hidden = AddModel(M(), {.Name = "hidden link"});
    AddLink(M(), {.model = hidden, .method = method, .used = 0});
    // The loader reports false and clears the fields preset to "old" and 5. It keeps the requested
    // ids and still loads all three stages.
    for (int64_t id : {other, hidden}) {
        TMethodAKB m;
        m.MethodName = "old";
        m.Currency = 5;
        auto found = LoadMethod(M(), method, id, m);
        ASSERT_TRUE(found.ok());
        EXPECT_FALSE(found.value());
        EXPECT_EQ(m.ModelId, id);
        EXPECT_EQ(m.MethodId, method);
        EXPECT_TRUE(m.MethodName.isEmpty() && m.ModelName.isEmpty() && m.GroupName.isEmpty());
        EXPECT_EQ(m.GroupId, 0);
        EXPECT_EQ(m.Currency + m.Voltage + m.Capacity + m.CapacityProcent + m.Duration, 0);
        EXPECT_EQ(m.CycleCount + m.Hour + m.Min + m.Sec, 0);
        EXPECT_EQ(m.StagesCount(), 3);
    }
}

TEST_F(LoaderTest, ReloadingReplacesEverythingAndResetsRunFigures)
{
    TMethodAKB m;
    // Five stages with leftover run figures stand in for a record reused after a run.
    m.Stages.resize(5);
    m.Stages[0].StageTime = 1234;
    m.Stages[0].StageCapacity = 2.5;
    ASSERT_TRUE(LoadMethod(M(), method, model, m).ok());
    // Reloading trims the list to the method's three stages and zeroes each stage's run time and
    // capacity.
    EXPECT_EQ(m.StagesCount(), 3);
    EXPECT_EQ(m.Stages[0].StageTime, 0);
    EXPECT_EQ(m.Stages[0].StageCapacity, 0);

    const int64_t bare = AddMethod(M(), {.Name = "no stages"});
    AddLink(M(), {.model = model, .method = bare});
    // A method with no stages must leave the list empty, not keep the previous three.
    ASSERT_TRUE(LoadMethod(M(), bare, model, m).ok());
    EXPECT_EQ(m.StagesCount(), 0);
    EXPECT_TRUE(m.Stages.empty());
    EXPECT_EQ(m.MethodName, "no stages");
}

TEST_F(LoaderTest, LoadsMethodsOfManyStagesWhole)
{
    const int64_t big = AddMethod(M(), {.Name = "long"});
    // The count of 120 checks that the loader keeps every stage.
    for (int i = 0; i < 120; ++i)
        AddStage(M(), {.method = big, .pos = i});
    TMethodAKB m;
    ASSERT_TRUE(LoadMethod(M(), big, model, m).ok());
    EXPECT_EQ(m.StagesCount(), 120);
}

// The record is first loaded for the model, so that a failed second load for -1 can be told apart
// from a successful one.
TEST_F(LoaderTest, DatabaseErrorLeavesTheRecordAndGoesToTheCaller)
{
    TMethodAKB m;
    ASSERT_TRUE(LoadMethod(M(), method, model, m).ok());
    ASSERT_TRUE(M().exec("drop table stages").ok());
    auto r = LoadMethod(M(), method, -1, m);
    ASSERT_FALSE(r.ok());
    // The error message must name the dropped table.
    EXPECT_TRUE(r.error().message.contains("stages"));
    // The failed load returns the error and leaves ModelId and the stages from the first load
    // unchanged.
    EXPECT_EQ(m.ModelId, model);
    EXPECT_EQ(m.StagesCount(), 3);
}

// The overload without a connection goes through the global DM. When DM is null it reports an
// error instead of loading.
TEST_F(LoaderTest, GlobalLoaderUsesTheProgramsDataModule)
{
    TMethodAKB m;
    DM = nullptr;
    EXPECT_FALSE(LoadMethod(method, model, m).ok());
    DM = dm.get();
    auto r = LoadMethod(method, model, m);
    // DM is reset to null before any assertion can end the test, so no later test sees this
    // fixture's module.
    DM = nullptr;
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(m.MethodName, "Заряд 10%");
}

TEST_F(LoaderTest, GetModelInfoWritesOnlyTheGivenReceivers)
{
    // The receivers are preset to sentinel values so that any unwanted write would show.
    QString name = "unchanged";
    int32_t groupId = -7;
    // An unknown model id still succeeds but writes to neither receiver.
    ASSERT_TRUE(GetModelInfo(M(), 4242, &name, &groupId).ok());
    EXPECT_EQ(name, "unchanged");
    EXPECT_EQ(groupId, -7);

    // A null receiver is skipped, and only the other one is filled.
    ASSERT_TRUE(GetModelInfo(M(), model, nullptr, &groupId).ok());
    EXPECT_EQ(groupId, group);
    ASSERT_TRUE(GetModelInfo(M(), model, &name, nullptr).ok());
    EXPECT_EQ(name, "6СТ-60");
}
