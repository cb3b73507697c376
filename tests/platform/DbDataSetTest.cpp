// The DataSet cursor and its grid model: opening, moves and after-scroll,
// refresh keeping the row, calculated fields, field order and display.
#include "platform/DbDataSet.h"
#include "platform/DbTableModel.h"

#include <QSignalSpy>
#include <QSize>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Each test gets a new database file in its own temporary folder: table p holds four rows and
// table q starts empty, with ds bound to p but not yet opened.
class DataSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto r = db::Connection::open(dir.filePath("d.db"), db::OpenOptions{0, true});
        ASSERT_TRUE(r.ok());
        c = std::move(r.value());
        ASSERT_TRUE(c->exec("create table p (id INTEGER PRIMARY KEY, grp INTEGER, name TEXT, v REAL)").ok());
        ASSERT_TRUE(c->exec("create table q (id INTEGER PRIMARY KEY, name TEXT, pid INTEGER)").ok());
        // Row i gets id i*10, grp i%2 and v i*1.25, so ids 10 and 30 are in group 1, ids 20 and 40
        // in group 0, and v runs 1.25, 2.5, 3.75, 5.0.
        for (int i = 1; i <= 4; ++i)
            ASSERT_TRUE(c->exec("insert into p values (:i, :g, :n, :v)",
                                {{"i", i * 10}, {"g", i % 2}, {"n", QString("p%1").arg(i)}, {"v", i * 1.25}})
                            .ok());
        ds.setConnection(c.get());
        // A negative grp makes the first test true and lets every row through; any other value
        // keeps only that group, so 7 or 9 leaves the set empty.
        ds.setSql(QStringList{"select * from p", "where (:grp < 0) or (grp = :grp)", "order by id"});
        ds.setParam("grp", -1);
        // Logs the id of each row the cursor lands on, so tests can check which moves fire the
        // handler and in what order; returning Ok lets the move succeed.
        ds.afterScroll = [this](db::DataSet &d) {
            scrolls << d.asInt("id");
            return db::Status::Ok();
        };
    }
    QTemporaryDir dir;
    std::unique_ptr<db::Connection> c;
    db::DataSet ds;
    QList<int64_t> scrolls;
};

}  // namespace

TEST_F(DataSetTest, OpenRunsAfterScrollOnTheFirstRowOnlyWhenThereIsOne)
{
    ASSERT_TRUE(ds.open().ok());
    EXPECT_EQ(ds.rowCount(), 4);
    EXPECT_EQ(scrolls, (QList<int64_t>{10}));

    // No row has grp 7, so the reopened set is empty and the handler does not run again.
    ds.setParam("grp", 7);
    ASSERT_TRUE(ds.open().ok());
    EXPECT_TRUE(ds.isEmpty());
    EXPECT_EQ(ds.currentRow(), -1);
    EXPECT_EQ(scrolls, (QList<int64_t>{10}));
    EXPECT_EQ(ds.asInt("id"), 0);  // an empty set reads as 0 and ""
    EXPECT_EQ(ds.asString("name"), "");
}

TEST_F(DataSetTest, MovesAndLocateRunAfterScroll)
{
    ASSERT_TRUE(ds.open().ok());
    ASSERT_TRUE(ds.next().ok());
    ASSERT_TRUE(ds.last().ok());
    ASSERT_TRUE(ds.next().ok());  // stays on the last row
    ASSERT_TRUE(ds.prior().ok());
    auto found = ds.locate("name", "p2");
    ASSERT_TRUE(found.ok() && found.value());
    auto missing = ds.locate("id", 99);
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing.value());
    // Traced: open lands on 10, next on 20, last on 40, next at the end stays on 40 and still
    // fires, prior gives 30, and locate of p2 gives 20; the failed locate of 99 adds nothing.
    EXPECT_EQ(scrolls, (QList<int64_t>{10, 20, 40, 40, 30, 20}));
    EXPECT_FALSE(ds.locate("nope", 1).ok());
}

TEST_F(DataSetTest, AfterScrollFailureReachesTheCallerOfTheMove)
{
    ASSERT_TRUE(ds.open().ok());
    ds.afterScroll = [](db::DataSet &) { return db::Status(db::Error{1, "handler failed", {}}); };
    auto s = ds.next();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "handler failed");
}

TEST_F(DataSetTest, RefreshKeepsTheRowByKeyOrTakesTheFirstWithoutAfterScroll)
{
    ASSERT_TRUE(ds.open().ok());
    ASSERT_TRUE(ds.locate("id", 30).value());
    scrolls.clear();
    QSignalSpy resets(&ds, &db::DataSet::wasReset);

    // Id 5 sorts first, so id 30 moves from row 2 to row 3, and refresh follows it by key.
    ASSERT_TRUE(c->exec("insert into p values (5, 1, 'first', 0)").ok());
    ASSERT_TRUE(ds.refresh().ok());
    EXPECT_EQ(ds.asInt("id"), 30);
    EXPECT_EQ(ds.currentRow(), 3);

    ASSERT_TRUE(c->exec("delete from p where id = 30").ok());
    ASSERT_TRUE(ds.refresh().ok());
    // With id 30 gone, the cursor falls back to row 0, which is now id 5.
    EXPECT_EQ(ds.currentRow(), 0);
    EXPECT_EQ(ds.asInt("id"), 5);
    // Neither refresh fired afterScroll, but each emitted wasReset once.
    EXPECT_TRUE(scrolls.isEmpty());
    EXPECT_EQ(resets.count(), 2);

    ds.setParam("grp", 9);
    ASSERT_TRUE(ds.refresh().ok());
    EXPECT_EQ(ds.currentRow(), -1);
}

TEST_F(DataSetTest, FailedRefreshKeepsTheRows)
{
    ASSERT_TRUE(ds.open().ok());
    ASSERT_TRUE(c->exec("drop table p").ok());
    // The select fails once p is dropped, and the rows and current row from before stay in place.
    EXPECT_FALSE(ds.refresh().ok());
    EXPECT_EQ(ds.rowCount(), 4);
    EXPECT_EQ(ds.asInt("id"), 10);
}

TEST_F(DataSetTest, DeclaredFieldsComeFirstRepeatedNamesGetSuffixesCalculatedFieldsReadOtherSets)
{
    ASSERT_TRUE(c->exec("insert into q values (1, 'q1', 10)").ok());
    ASSERT_TRUE(ds.open().ok());
    ASSERT_TRUE(ds.locate("id", 20).value());

    db::DataSet join(c.get());
    // The q row (1, q1, 10) joins p's id 10, which is p1 with v 1.25.
    join.setSql("select q.*, p.* from q left join p on p.id = q.pid");
    join.defineFields({{"name_1", "P name", 8, {}, false, false},
                       {"scaled", "Scaled", 5, "#0.00", false, true},
                       {"id", {}, 0, {}, true, false}});
    // A calculated field may read the current row of another set.
    join.calcFields = [&](db::CalcRow &r) { r.set("scaled", db::AsFloat(r.value("v")) * ds.asFloat("v")); };
    ASSERT_TRUE(join.open().ok());
    QStringList names;
    for (int i = 0; i < join.fieldCount(); ++i)
        names << join.fieldDef(i).name;
    // Declared fields come first, in the order declared, then the remaining query columns; p's
    // second name and id take the _1 suffix.
    EXPECT_EQ(names, (QStringList{"name_1", "scaled", "id", "name", "pid", "id_1", "grp", "v"}));
    EXPECT_EQ(join.asString("name_1"), "p1");
    EXPECT_EQ(join.asString("name"), "q1");
    // ds is on id 20, whose v is 2.5, so scaled is 1.25 * 2.5 = 3.125.
    EXPECT_DOUBLE_EQ(join.asFloat("scaled"), 1.25 * 2.5);

    // A field that is not calculated must exist in the query; open fails and names it.
    join.defineFields({{"absent", {}, 0, {}, false, false}});
    auto s = join.open();
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().message.contains("absent"));
}

TEST_F(DataSetTest, GridShowsTheShownFieldsWithLabelsWidthsAndFormats)
{
    ds.defineFields({{"id", {}, 0, {}, true, false},
                     {"name", "Название", 18, {}, false, false},
                     {"v", "Ток, А", 5, "#0.0", false, false},
                     {"grp", {}, 0, {}, true, false}});
    ASSERT_TRUE(ds.open().ok());
    db::DataSetModel grid(&ds);
    // The two fields whose fifth flag is true, id and grp, get no column, so only name and v are
    // shown.
    ASSERT_EQ(grid.columnCount(), 2);
    ASSERT_EQ(grid.rowCount(), 4);
    EXPECT_EQ(grid.headerData(0, Qt::Horizontal).toString(), "Название");
    EXPECT_EQ(grid.headerData(1, Qt::Horizontal, db::DataSetModel::WidthCharsRole).toInt(), 5);
    EXPECT_TRUE(grid.headerData(0, Qt::Horizontal, Qt::SizeHintRole).toSize().width() > 0);
    EXPECT_EQ(grid.data(grid.index(1, 0)).toString(), "p2");
    EXPECT_EQ(grid.data(grid.index(1, 1)).toString(), "2.5");
    // The #0.0 format rounds 3.75 up to one decimal, while the edit role still returns the raw
    // number.
    EXPECT_EQ(grid.data(grid.index(2, 1)).toString(), "3.8");  // 3.75
    EXPECT_EQ(grid.data(grid.index(1, 1), Qt::EditRole).toDouble(), 2.5);
    EXPECT_EQ(grid.fieldOfColumn(1), ds.fieldIndex("v"));

    QSignalSpy reset(&grid, &QAbstractItemModel::modelReset);
    ds.setParam("grp", 1);
    ASSERT_TRUE(ds.refresh().ok());
    // Filtering to group 1 leaves ids 10 and 30, and the refresh resets the model once.
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(grid.rowCount(), 2);
    ds.close();
    EXPECT_EQ(grid.rowCount(), 0);
}
