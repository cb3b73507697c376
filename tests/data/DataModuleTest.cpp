// The data module's linked queries: the scroll chain, the calculated values
// and the method operations.
#include "DataFixture.h"

#include "data/Method.h"
#include "platform/DbTableModel.h"

using namespace fixture;

namespace {

// Counts the after-scroll runs of a query while keeping its handler.
struct ScrollSpy {
    // Wraps the query's after-scroll handler: each run is counted and then passed to the handler
    // that was there before, so the chain behaves as it would without the spy.
    explicit ScrollSpy(db::DataSet &ds) : ds_(ds), inner_(ds.afterScroll)
    {
        ds.afterScroll = [this](db::DataSet &d) {
            ++count;
            // A query with no handler of its own still reports success.
            return inner_ ? inner_(d) : db::Status::Ok();
        };
    }
    // Puts the old handler back; the spy must not outlive the query it watches.
    ~ScrollSpy() { ds_.afterScroll = inner_; }
    int count = 0;

private:
    db::DataSet &ds_;
    db::DataSet::AfterScroll inner_;
};

// Reads the column `field` of every row, in the query's current order.
QList<int64_t> Ids(const db::DataSet &ds, const char *field = "id")
{
    QList<int64_t> out;
    const int f = ds.fieldIndex(field);
    for (int r = 0; r < ds.rowCount(); ++r)
        out << db::AsInt(ds.value(r, f));
    return out;
}

}  // namespace

// Two visible groups and one hidden group. Model R is in G1, O in G2, hidden H in G1, and E has
// group 0, so it is listed under every group; the universal entry comes with the fresh module. M1
// is linked and used for R, and M2 is linked but unused; both are used for the universal entry. M1
// has two stages, M2 one.
class ChainTest : public DataTest {
protected:
    void SetUp() override
    {
        DataTest::SetUp();
        g1 = AddGroup(M(), {.Name = "G1", .pos = 1});
        g2 = AddGroup(M(), {.Name = "G2", .pos = 2});
        hiddenGroup = AddGroup(M(), {.Name = "hidden", .pos = 3, .used = 0});
        real = AddModel(M(), {.Name = "R", .group = g1, .pos = 1, .Voltage = 12, .Capacity = 60});
        other = AddModel(M(), {.Name = "O", .group = g2, .pos = 1});
        hiddenModel = AddModel(M(), {.Name = "H", .group = g1, .pos = 2, .used = 0});
        everywhere = AddModel(M(), {.Name = "E", .group = 0, .pos = 3});
        m1 = AddMethod(M(), {.Name = "M1", .pos = 1, .Voltage = 2.4, .Capacity = 50, .CapacityProcent = 20,
                             .CycleCount = 3, .Duration = 5400});
        m2 = AddMethod(M(), {.Name = "M2", .pos = 2, .Voltage = 1.5, .Capacity = 8, .CapacityProcent = 25,
                             .Duration = 59.9});
        AddLink(M(), {.model = real, .method = m1, .used = 1, .CapacityProcent = 10});
        AddLink(M(), {.model = real, .method = m2, .used = 0, .CapacityProcent = 30});
        AddLink(M(), {.model = UniversalId(), .method = m1, .used = 1, .CapacityProcent = 55});
        AddLink(M(), {.model = UniversalId(), .method = m2, .used = 1, .CapacityProcent = 65});
        st1 = AddStage(M(), {.method = m1, .pos = 1, .StageType = 0, .CurrencyCharge = 0.5, .VoltageCharge = 1.2,
                             .EndCapacity = 1.1, .EndDuration = 59.9});
        st2 = AddStage(M(), {.method = m1, .pos = 2, .StageType = 3});
        st3 = AddStage(M(), {.method = m2, .pos = 1, .StageType = 1});
        // Reopens the groups so they list the rows inserted above.
        ASSERT_TRUE(dm->qModelTypes.refresh().ok());
    }

    // Walks the chain as the browser does: group, then model.
    void Select(int64_t group, int64_t model)
    {
        // An ASSERT here returns only from Select. The calling test carries on, so a failed walk
        // also shows up in its later checks.
        auto g = dm->qModelTypes.locate("id", qlonglong(group));
        ASSERT_TRUE(g.ok() && g.value());
        auto m = dm->qModeles.locate("id", qlonglong(model));
        ASSERT_TRUE(m.ok() && m.value());
    }

    int64_t g1 = 0, g2 = 0, hiddenGroup = 0, real = 0, other = 0, hiddenModel = 0, everywhere = 0;
    int64_t m1 = 0, m2 = 0, st1 = 0, st2 = 0, st3 = 0;
};

TEST_F(ChainTest, AGroupSelectsItsModelsAndTheModelsItsMethods)
{
    Select(g1, real);
    // Models are ordered by pos: the universal entry (0), R (1), E (3). Hidden H (2) is left out.
    EXPECT_EQ(Ids(dm->qModeles), (QList<int64_t>{UniversalId(), real, everywhere}));
    // R's link to M2 is unused, so only M1 is listed.
    EXPECT_EQ(Ids(dm->qMethodsAKB, "id_methods"), (QList<int64_t>{m1}));

    ASSERT_TRUE(dm->qModelTypes.locate("id", qlonglong(g2)).value());
    EXPECT_EQ(Ids(dm->qModeles), (QList<int64_t>{UniversalId(), other, everywhere}));
    // The refreshed models keep no row of the old group: the first row is
    // current and its methods are listed.
    EXPECT_EQ(dm->qModeles.asInt("id"), UniversalId());
    EXPECT_EQ(Ids(dm->qMethodsAKB, "id_methods"), (QList<int64_t>{m1, m2}));
}

TEST_F(ChainTest, HiddenRowsAreListedOnlyWithShowHidden)
{
    Select(g1, real);
    EXPECT_FALSE(Ids(dm->qModeles).contains(hiddenModel));
    EXPECT_EQ(Ids(dm->qMethodsAKB, "id_methods"), (QList<int64_t>{m1}));

    // The groups take the flag through their used parameter and are reopened by hand. Select then
    // reopens the models and methods, which now list the hidden rows too.
    dm->ShowHidden = 1;
    dm->qModelTypes.setParam("used", 1);
    ASSERT_TRUE(dm->qModelTypes.refresh().ok());
    EXPECT_TRUE(Ids(dm->qModelTypes).contains(hiddenGroup));
    Select(g1, real);
    EXPECT_TRUE(Ids(dm->qModeles).contains(hiddenModel));
    EXPECT_EQ(Ids(dm->qMethodsAKB, "id_methods"), (QList<int64_t>{m1, m2}));
}

TEST_F(ChainTest, StagesFollowOnlyWhenTheMethodRowMoves)
{
    int stageScrolls = 0;
    dm->OnStagesScroll = [&](db::DataSet &ds) {
        EXPECT_EQ(&ds, &dm->qStages);
        ++stageScrolls;
    };
    ScrollSpy models(dm->qModeles), methods(dm->qMethodsAKB);
    Select(g1, real);
    // locate on the groups ran the group handler, which ran the model
    // handler itself; the refreshes it made ran no handler.
    EXPECT_EQ(methods.count, 0);
    EXPECT_EQ(stageScrolls, 0);
    const QVariant stagesBefore = dm->qStages.param("idMethod");

    ASSERT_TRUE(dm->qModelTypes.locate("id", qlonglong(g2)).value());
    // Changing the group reopens the methods, but the stages' method id stays as it was.
    EXPECT_EQ(dm->qStages.param("idMethod"), stagesBefore);

    // Moving the method row runs its handler once, which sets the stages to M2's id and reopens
    // them.
    ASSERT_TRUE(dm->qMethodsAKB.last().ok());
    EXPECT_EQ(methods.count, 1);
    EXPECT_EQ(dm->qStages.param("idMethod").toLongLong(), m2);
    EXPECT_EQ(Ids(dm->qStages), (QList<int64_t>{st3}));
    EXPECT_EQ(stageScrolls, 0);  // the stages were refreshed, not moved

    ASSERT_TRUE(dm->qMethodsAKB.first().ok());
    EXPECT_EQ(Ids(dm->qStages), (QList<int64_t>{st1, st2}));
    // Only a move inside the stages runs the stage hook.
    ASSERT_TRUE(dm->qStages.next().ok());
    EXPECT_EQ(stageScrolls, 1);
    // Only Select's own locate moved the models: the group handler runs the
    // model handler itself, and refreshes move nothing.
    EXPECT_EQ(models.count, 1);
}

TEST_F(ChainTest, RefreshKeepsTheCurrentRowByIdWithoutAfterScroll)
{
    Select(g1, everywhere);
    ScrollSpy models(dm->qModeles);
    // pos -1 sorts the new model ahead of every other in G1, so E's row number changes while its
    // id does not.
    AddModel(M(), {.Name = "first", .group = g1, .pos = -1});
    ASSERT_TRUE(dm->qModeles.refresh().ok());
    EXPECT_EQ(dm->qModeles.asInt("id"), everywhere);
    EXPECT_EQ(models.count, 0);

    ASSERT_TRUE(M().exec("delete from akbmodeles where id = :id", {{"id", qlonglong(everywhere)}}).ok());
    ASSERT_TRUE(dm->qModeles.refresh().ok());
    // With the current row gone, the refresh falls back to the first row, which is the new model,
    // and still runs no after-scroll.
    EXPECT_EQ(dm->qModeles.currentRow(), 0);
    EXPECT_EQ(dm->qModeles.asString("Name"), "first");
    EXPECT_EQ(models.count, 0);
}

TEST_F(ChainTest, MethodValuesComeFromTheModelOnlyForAUsedLinkOfARealModel)
{
    // ShowHidden lets R's unused link to M2 be listed and located.
    dm->ShowHidden = 1;
    struct Row {
        const char *name;
        int64_t model;
        int64_t method;
        double current, voltage, capacity, percent;
    };
    // Where the link is used on a real model, the current is the model's capacity times the link's
    // percentage, 60 x 10% = 6 A, with the model's 12 V and 60 A·h. Otherwise the method's own
    // values apply: 8 x 25% = 2 A for M2, and 50 x 20% = 10 A for M1 on the universal entry, whose
    // link says 55%.
    const std::vector<Row> rows{
        {"real model, used link", real, m1, 6.0, 12, 60, 10},
        {"real model, hidden link: the method's own", real, m2, 2.0, 1.5, 8, 25},
        {"universal entry, used link: the method's own", UniversalId(), m1, 10.0, 2.4, 50, 20},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Select(g1, r.model);
        ASSERT_TRUE(dm->qMethodsAKB.locate("id_methods", qlonglong(r.method)).value());
        EXPECT_DOUBLE_EQ(dm->qMethodsAKB.asFloat("CurrencyStr"), r.current);
        EXPECT_DOUBLE_EQ(dm->qMethodsAKB.asFloat("VoltageStr"), r.voltage);
        EXPECT_DOUBLE_EQ(dm->qMethodsAKB.asFloat("CapacityStr"), r.capacity);
        EXPECT_DOUBLE_EQ(dm->qMethodsAKB.asFloat("CapacityProcentStr"), r.percent);
    }
}

TEST_F(ChainTest, DurationsSplitIntoHoursMinutesSeconds)
{
    Select(g1, UniversalId());
    ASSERT_TRUE(dm->qMethodsAKB.locate("id_methods", qlonglong(m1)).value());
    // 5400 s is 1 h 30 min 0 s; the raw duration is also kept as text.
    EXPECT_EQ(dm->qMethodsAKB.asInt("CycleCountStr"), 3);
    EXPECT_EQ(dm->qMethodsAKB.asString("DurationStr"), "5400");
    EXPECT_EQ(dm->qMethodsAKB.asInt("DurationHour"), 1);
    EXPECT_EQ(dm->qMethodsAKB.asInt("DurationMin"), 30);
    EXPECT_EQ(dm->qMethodsAKB.asInt("DurationSec"), 0);
    ASSERT_TRUE(dm->qMethodsAKB.locate("id_methods", qlonglong(m2)).value());
    EXPECT_EQ(dm->qMethodsAKB.asInt("DurationSec"), 59);  // 59.9 s, cut

    ASSERT_TRUE(dm->qMethodsAKB.locate("id_methods", qlonglong(m1)).value());
    // M1 is current again, so the stages listed are M1's; st1's end duration of 59.9 s splits into
    // 0 h 0 min 59 s.
    ASSERT_TRUE(dm->qStages.locate("id", qlonglong(st1)).value());
    EXPECT_EQ(dm->qStages.asInt("EndDurationHour") + dm->qStages.asInt("EndDurationMin"), 0);
    EXPECT_EQ(dm->qStages.asInt("EndDurationSec"), 59);
}

TEST_F(ChainTest, StageValuesScaleWithTheCurrentMethodRow)
{
    Select(g1, real);  // m1 for the real model: 6 A, 12 V, 60 A·h
    ASSERT_TRUE(dm->qMethodsAKB.first().ok());
    ASSERT_TRUE(dm->qStages.locate("id", qlonglong(st1)).value());
    // Stage type 0 shows by its label.
    EXPECT_EQ(dm->qStages.asString("StageTypeStr"), "Заряд");
    // Each charge or end value is the stage's fraction times the method row's value: 0.5 x 6 A = 3
    // A, 1.2 x 12 V = 14.4 V, 1.1 x 60 A·h = 66 A·h.
    EXPECT_DOUBLE_EQ(dm->qStages.asFloat("CurrencyChargeStr"), 0.5 * 6);
    EXPECT_DOUBLE_EQ(dm->qStages.asFloat("VoltageChargeStr"), 1.2 * 12);
    EXPECT_DOUBLE_EQ(dm->qStages.asFloat("CurrencyDischargeStr"), 0.5 * 6);
    EXPECT_DOUBLE_EQ(dm->qStages.asFloat("VoltageDischargeStr"), 0.8 * 12);
    EXPECT_DOUBLE_EQ(dm->qStages.asFloat("EndCurrencyStr"), 0.1 * 6);
    EXPECT_DOUBLE_EQ(dm->qStages.asFloat("EndVoltageStr"), 1.2 * 12);
    EXPECT_DOUBLE_EQ(dm->qStages.asFloat("EndDeltaVoltageStr"), 0.01 * 12);
    EXPECT_DOUBLE_EQ(dm->qStages.asFloat("EndCapacityStr"), 1.1 * 60);
    // The end temperature is not scaled.
    EXPECT_DOUBLE_EQ(dm->qStages.asFloat("EndTemperature"), 45);
}

TEST_F(ChainTest, GridsShowTheLabelledFieldsInOrder)
{
    Select(g1, real);
    db::DataSetModel grid(&dm->qMethodsAKB);
    QStringList headers;
    for (int c = 0; c < grid.columnCount(); ++c)
        headers << grid.headerData(c, Qt::Horizontal).toString();
    // Only labelled fields become columns, in field order.
    EXPECT_EQ(headers, (QStringList{"V", "№", "Name", "Напряжение, В", "Ёмкость, А*ч", "Ток, А", "% заряда"}));
    // The Name column asks for 24 characters of width.
    EXPECT_EQ(grid.headerData(2, Qt::Horizontal, db::DataSetModel::WidthCharsRole).toInt(), 24);
    ASSERT_EQ(grid.rowCount(), 1);
    // Column 5 is the current, 6 A for R's M1, shown with one decimal.
    EXPECT_EQ(grid.data(grid.index(0, 5)).toString(), "6.0");
    EXPECT_EQ(grid.data(grid.index(0, 2)).toString(), "M1");

    db::DataSetModel stages(&dm->qStages);
    QStringList stageHeaders;
    for (int c = 0; c < stages.columnCount(); ++c)
        stageHeaders << stages.headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(stageHeaders, (QStringList{"№", "Тип этапа"}));
}

// ----------------------------------------------------------------- operations

TEST_F(ChainTest, AddMethodLinksEveryModelAndOffersItForTheModelAndTheUniversalEntry)
{
    auto id = dm->AddMethod(real);
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(Scalar(M(), "select Name from methods where id = :id", {{"id", id.value()}}).toString(),
              "-=НОВЫЙ МЕТОД=-");
    // pos 3 puts the new method after M1 (1) and M2 (2).
    EXPECT_EQ(Scalar(M(), "select pos from methods where id = :id", {{"id", id.value()}}).toInt(), 3);
    // There is one link per model, hidden models and the universal entry included.
    EXPECT_EQ(Scalar(M(), "select count(*) from akbmethods where id_methods = :id", {{"id", id.value()}}).toInt(),
              Scalar(M(), "select count(*) from akbmodeles").toInt());
    // Only the universal entry's link and R's are used. group_concat over the sorted subquery
    // lists them by id, and the universal entry, made with the module, has the smaller id.
    EXPECT_EQ(Scalar(M(), "select group_concat(id_akbmodel) from (select id_akbmodel from akbmethods "
                          "where id_methods = :id and used = 1 order by id_akbmodel)",
                     {{"id", id.value()}})
                  .toString(),
              QStringLiteral("%1,%2").arg(UniversalId()).arg(real));
}

TEST_F(ChainTest, AddMethodWithoutAUniversalEntryOffersItForTheModelOnly)
{
    // Without a pos 0 row, only the given model's link is used.
    ASSERT_TRUE(M().exec("delete from akbmodeles where pos = 0").ok());
    auto id = dm->AddMethod(other);
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(Scalar(M(), "select group_concat(id_akbmodel) from akbmethods where id_methods = :id and used = 1",
                     {{"id", id.value()}})
                  .toString(),
              QString::number(other));
}

TEST_F(ChainTest, DeleteMethodRemovesItsLinksAndLeavesItsStages)
{
    ASSERT_TRUE(dm->DeleteMethod(m1).ok());
    EXPECT_EQ(Scalar(M(), "select count(*) from methods where id = :id", {{"id", qlonglong(m1)}}).toInt(), 0);
    EXPECT_EQ(Scalar(M(), "select count(*) from akbmethods where id_methods = :id", {{"id", qlonglong(m1)}}).toInt(), 0);
    // M2 keeps its links to R and the universal entry.
    EXPECT_EQ(Scalar(M(), "select count(*) from akbmethods where id_methods = :id", {{"id", qlonglong(m2)}}).toInt(), 2);
    const QString path = dir.path();
    // The module is closed and opened again on the same folder before the stages are counted.
    dm.reset();
    auto again = TDM::Create(path);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(Scalar(*again.value()->Connection, "select count(*) from stages where idMethod = :id",
                     {{"id", qlonglong(m1)}})
                  .toInt(),
              2);
}

TEST_F(ChainTest, LinkAllMethodsAddsTheMissingLinksOnceWithTheMethodsValues)
{
    const auto before = db::query(M(), "select * from akbmethods order by id");
    ASSERT_TRUE(dm->LinkAllMethods().ok());
    const int models = Scalar(M(), "select count(*) from akbmodeles").toInt();
    // Every model is paired with each of the two methods, one link per pair.
    EXPECT_EQ(Scalar(M(), "select count(*) from akbmethods").toInt(), models * 2);
    auto added = db::query(M(), "select used, Currency, CapacityProcent, CycleCount, Duration from akbmethods "
                                "where id_akbmodel = :a and id_methods = :m",
                           {{"a", qlonglong(other)}, {"m", qlonglong(m1)}});
    ASSERT_EQ(added->size(), 1u);
    // A new link is unused and copies the method's values: M1's current 1, 20%, 3 cycles, 5400 s.
    EXPECT_EQ(added->rows[0], (std::vector<QVariant>{qlonglong(0), 1.0, 20.0, qlonglong(3), 5400.0}));
    // Existing links are untouched.
    auto kept = db::query(M(), QStringLiteral("select * from akbmethods where id <= %1 order by id")
                                   .arg(before->rows.back()[0].toLongLong()));
    EXPECT_EQ(kept->rows, before->rows);

    // A second run finds nothing missing and adds no rows.
    ASSERT_TRUE(dm->LinkAllMethods().ok());
    EXPECT_EQ(Scalar(M(), "select count(*) from akbmethods").toInt(), models * 2);
}

TEST_F(ChainTest, LinkAllMethodsInsertsWhatTheCorrelatedFormWould)
{
    // Duplicate links, a link without a model id and a link to a missing model.
    AddLink(M(), {.model = real, .method = m1});
    Insert(M(), "insert into akbmethods (id_methods, used) values (:m, 1)", {{"m", qlonglong(m2)}});
    AddLink(M(), {.model = 777, .method = m2});
    const QString copy = dir.filePath("copy.db");
    // VACUUM INTO writes a copy of the database as it is now, so the reference statement below and
    // LinkAllMethods start from the same rows.
    ASSERT_TRUE(M().exec("VACUUM INTO :p", {{"p", copy}}).ok());
    auto c = db::Connection::open(copy);
    ASSERT_TRUE(c.ok());
    // For each model and method with no link yet, the reference statement adds an unused link with
    // the method's values; insert or ignore skips rows a constraint rejects.
    ASSERT_TRUE(c.value()
                    ->exec("insert or ignore into akbmethods(id_akbmodel,id_methods,used,Currency,CapacityProcent,"
                           "CycleCount,Duration) select a.id as id_akbmodel, m.id as id_methods,  0 as used, "
                           "m.Currency, m.CapacityProcent, m.CycleCount, m.Duration  from akbmodeles a cross join "
                           "methods m where not exists (select 1 from akbmethods where id_akbmodel = a.id and "
                           "id_methods = m.id limit 1) ")
                    .ok());
    ASSERT_TRUE(dm->LinkAllMethods().ok());
    // The id column is left out and the rows are sorted, so only the content has to match, not the
    // order of insertion.
    const QString all = "select id_akbmodel, id_methods, used, Currency, CapacityProcent, CycleCount, Duration "
                        "from akbmethods order by 1, 2, 3, 4, 5";
    EXPECT_EQ(db::query(M(), all)->rows, db::query(*c.value(), all)->rows);
}

TEST_F(DataTest, UserEntriesKeepOneRowPerMethodAndModel)
{
    double I = 1.5, U = 2.5;
    EXPECT_FALSE(dm->HasUserParams(7, 3));
    dm->GetUserParams(7, 3, I, U);
    EXPECT_EQ(std::pair(I, U), std::pair(1.5, 2.5));

    dm->SetUserParams(7, 3, 10, 14.4);
    dm->SetUserParams(7, 4, 20, 28.8);
    // A second set for the same pair replaces the entry, so two rows remain.
    dm->SetUserParams(7, 3, 11, 14.7);
    EXPECT_EQ(dm->tblMetUserParams.size(), 2u);
    EXPECT_TRUE(dm->HasUserParams(7, 3));
    // The two numbers form an ordered key: (3, 7) is not (7, 3).
    EXPECT_FALSE(dm->HasUserParams(3, 7));
    dm->GetUserParams(7, 3, I, U);
    EXPECT_EQ(std::pair(I, U), std::pair(11.0, 14.7));
}

TEST_F(DataTest, NewQueryRunsOnTheGivenConnection)
{
    // The query runs on the connection it is given; on fresh files the akb table is empty.
    auto q = dm->NewQuery(A());
    q->setSql("select count(*) as n from akb");
    ASSERT_TRUE(q->open().ok());
    EXPECT_EQ(q->asInt("n"), 0);
    EXPECT_EQ(q->connection(), &A());
}

TEST_F(ChainTest, OpeningTheModuleSelectsTheFirstGroupItsFirstModelAndThatModelsMethods)
{
    const QString path = dir.path();
    const int64_t universal = UniversalId();
    // Closing the module and creating it again on the same folder runs the opening selection on
    // the rows SetUp inserted.
    dm.reset();
    auto again = TDM::Create(path);
    ASSERT_TRUE(again.ok());
    TDM &d = *again.value();
    // The first group by pos, G1, is current, and the models are filtered by it.
    EXPECT_EQ(d.qModelTypes.asInt("id"), g1);
    EXPECT_EQ(d.qModeles.param("id_modeltypes").toLongLong(), g1);
    EXPECT_EQ(d.qModeles.asInt("id"), universal);  // pos 0 comes first
    EXPECT_EQ(d.qMethodsAKB.param("id_akbmodel").toLongLong(), universal);
    EXPECT_EQ(Ids(d.qMethodsAKB, "id_methods"), (QList<int64_t>{m1, m2}));
    // The akb query is opened at once, with its idModel parameter at -1.
    EXPECT_EQ(d.qAKB.param("idModel").toInt(), -1);
    EXPECT_TRUE(d.qAKB.isOpen());
}
