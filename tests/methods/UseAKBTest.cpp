// The run history window: three lists that follow one another, and deletes
// that take the dependent rows by their ids in one transaction.
#include "common/FakePrompter.h"
#include "data/DataFixture.h"
#include "methods/UseAKB.h"

#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

using namespace fixture;

namespace {

// Each test gets a fresh data manager in its own temporary folder. The history tables are reached
// through the AKB connection.
class UseAKB : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        auto created = TDM::Create(dir.path());
        // Prints the creation error when the manager cannot be made.
        ASSERT_TRUE(created.ok()) << created.error().message.toStdString();
        dm = std::move(created.value());
    }

    db::Connection &akb() { return *dm->AKBConnection; }

    int64_t Battery(const QString &name, const QString &model = QStringLiteral("6СТ-60"))
    {
        return Insert(akb(), "insert into useakb (Name, Model) values (:n, :m)", {{"n", name}, {"m", model}});
    }
    // Ties a run to its battery through useakb_id. Describe holds the method name that the lists
    // show.
    int64_t Run(int64_t battery, const QString &method)
    {
        return Insert(akb(), "insert into operakb (useakb_id, Describe) values (:b, :d)",
                      {{"b", qlonglong(battery)}, {"d", method}});
    }
    // `n` rows of the run: an opening, a closing and message rows.
    std::vector<int64_t> Rows(int64_t run, int n)
    {
        // Rows are numbered "строка 1", "строка 2", … in insertion order, and their ids come back
        // in that order.
        std::vector<int64_t> ids;
        for (int i = 0; i < n; ++i)
            ids.push_back(Insert(akb(), "insert into useakbstages (operakb_id, Describe) values (:r, :d)",
                                 {{"r", qlonglong(run)}, {"d", QStringLiteral("строка %1").arg(i + 1)}}));
        return ids;
    }
    // The condition is pasted into the SQL as text; the default "1" counts every row.
    int64_t Count(const char *table, const QString &where = QStringLiteral("1"))
    {
        return db::AsInt(Scalar(akb(), QStringLiteral("select count(*) from %1 where %2").arg(QLatin1String(table), where)));
    }
    // The sum over the three tables lets a test measure how many rows one delete took.
    int64_t AllRows() { return Count("useakb") + Count("operakb") + Count("useakbstages"); }

    static QStringList Column(QTableView *g, const QString &field)
    {
        auto *m = g->model();
        // Finds the column by header text; the last match wins. With no match col stays -1, every
        // index is invalid, and each cell reads as an empty string.
        int col = -1;
        for (int c = 0; c < m->columnCount(); ++c)
            if (m->headerData(c, Qt::Horizontal).toString() == field)
                col = c;
        QStringList out;
        for (int r = 0; r < m->rowCount(); ++r)
            out << m->index(r, col).data().toString();
        return out;
    }
    static void Touch(QTableView *g, int row)
    {
        // Clicks the centre of the row's first cell in the viewport, as a user would, so the
        // selection follows the row.
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(g->model()->index(row, 0)).center());
    }

    // Declared before dm, so the manager is destroyed before the folder that holds its files.
    QTemporaryDir dir;
    std::unique_ptr<TDM> dm;
    // Answers are queued ahead of each prompt, and every call is recorded.
    FakePrompter prompter;
};

TEST_F(UseAKB, ListsStartClosedAndFollowTheBatteryAndTheRun)
{
    const int64_t b1 = Battery("Б1");
    const int64_t b2 = Battery("Б2");
    const int64_t r1 = Run(b1, "Заряд");
    Rows(r1, 2);
    const int64_t r2 = Run(b2, "Тренировка");
    const int64_t r3 = Run(b2, "Контроль");
    Rows(r2, 3);
    Rows(r3, 1);

    // Building the form opens none of its data sets.
    TfrmUseAKB form(akb());
    EXPECT_EQ(form.windowTitle(), "База эксплуатации АКБ");
    for (db::DataSet *ds : {&form.History().qUsedAKB, &form.History().qOperAKB, &form.History().qUseAKBStages})
        EXPECT_FALSE(ds->isOpen());

    form.resize(1280, 800);
    // Showing the form reads the lists: the first battery, its first run, and that run's rows.
    form.show();
    EXPECT_EQ(Column(form.gAKB, "Name"), QStringList({"Б1", "Б2"}));
    EXPECT_EQ(Column(form.gOperations, "Describe"), QStringList({"Заряд"}));
    EXPECT_EQ(Column(form.gStages, "Describe"), QStringList({"строка 1", "строка 2"}));

    Touch(form.gAKB, 1);  // the second battery: its runs, and the rows of its first run
    EXPECT_EQ(Column(form.gOperations, "Describe"), QStringList({"Тренировка", "Контроль"}));
    EXPECT_EQ(Column(form.gStages, "Describe"), QStringList({"строка 1", "строка 2", "строка 3"}));
    // Moving to another battery puts the run list back on its first row.
    EXPECT_EQ(form.gOperations->currentIndex().row(), 0);
    Touch(form.gOperations, 1);
    EXPECT_EQ(Column(form.gStages, "Describe"), QStringList({"строка 1"}));

    // Every column of the tables is shown; the cells are not edited by hand.
    EXPECT_EQ(form.gStages->model()->columnCount(), 19);
    EXPECT_FALSE(form.gStages->model()->flags(form.gStages->model()->index(0, 0)) & Qt::ItemIsEditable);

    QTest::mouseClick(form.obClose, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    // Closing only hides the form; its data sets stay open.
    EXPECT_TRUE(form.History().qUseAKBStages.isOpen());
    // Shown again, it reads what was added meanwhile and stays on its battery.
    Battery("Б3");
    form.show();
    EXPECT_EQ(Column(form.gAKB, "Name"), QStringList({"Б1", "Б2", "Б3"}));
    EXPECT_EQ(form.gAKB->currentIndex().row(), 1);
}

// Two runs of three rows each: nine rows in all go, and none of another
// battery; a run the lists never showed goes too.
TEST_F(UseAKB, DeletingABatteryTakesItsRunsAndTheirRowsByTheirIds)
{
    const int64_t b = Battery("Б1");
    for (const QString &m : {QStringLiteral("Заряд"), QStringLiteral("Разряд")})
        Rows(Run(b, m), 3);
    const int64_t other = Battery("Б2");
    Rows(Run(other, "Заряд"), 2);

    TfrmUseAKB form(akb());
    form.show();
    // Written after the lists were read (a run still being logged).
    const int64_t late = Run(b, "Поздний");
    Rows(late, 2);
    const int64_t before = AllRows();

    prompter.answers.push_back(Prompter::Answer::Yes);
    form.gAKB->setFocus();
    QTest::keyClick(form.gAKB, Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_EQ(prompter.calls.size(), 1u);
    EXPECT_EQ(prompter.calls[0].text, "Удалить запись?");
    // 9 = the battery, its two shown runs and their six rows; 3 = the late run and its two rows.
    EXPECT_EQ(before - AllRows(), 9 + 3);
    EXPECT_EQ(Count("useakb"), 1);
    // The other battery keeps its run and its two rows.
    EXPECT_EQ(Count("operakb", QStringLiteral("useakb_id = %1").arg(other)), 1);
    EXPECT_EQ(Count("useakbstages"), 2);
    EXPECT_EQ(Column(form.gAKB, "Name"), QStringList({"Б2"}));
    EXPECT_EQ(Column(form.gOperations, "useakb_id"), QStringList({QString::number(other)}));
    EXPECT_EQ(form.gStages->model()->rowCount(), 2);
}

TEST_F(UseAKB, DeletingARunOrARowTakesOnlyWhatHangsOnIt)
{
    const int64_t b = Battery("Б1");
    const int64_t r1 = Run(b, "Заряд");
    const int64_t r2 = Run(b, "Разряд");
    Rows(r1, 3);
    // The ids of the second run's rows, in order.
    const std::vector<int64_t> kept = Rows(r2, 3);
    TfrmUseAKB form(akb());
    form.show();

    const struct {
        const char *name;
        QTableView *grid;
        Prompter::Answer answer;
        int64_t gone;
    } rows[] = {
        {"no_deletes_nothing", form.gOperations, Prompter::Answer::No, 0},
        {"run_with_its_rows", form.gOperations, Prompter::Answer::Yes, 4},
        {"one_row", form.gStages, Prompter::Answer::Yes, 1},
    };
    // In order: "No" on the run list removes nothing; "Yes" takes the current run r1 and its three
    // rows; then the row list, now on r2, loses its current row.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const int64_t before = AllRows();
        prompter.answers.push_back(r.answer);
        form.DeleteCurrent(r.grid);
        EXPECT_EQ(before - AllRows(), r.gone);
    }
    EXPECT_EQ(Count("useakb"), 1);
    EXPECT_EQ(Column(form.gOperations, "Describe"), QStringList({"Разряд"}));
    EXPECT_EQ(Count("useakbstages"), 2);
    EXPECT_EQ(Count("useakbstages", QStringLiteral("id = %1").arg(kept[0])), 0);  // the first row of the run shown
    EXPECT_EQ(form.gStages->model()->rowCount(), 2);
}

TEST_F(UseAKB, DeleteThatMeetsALockedFileSaysSoAndRemovesNothing)
{
    const int64_t b = Battery("Б1");
    Rows(Run(b, "Заряд"), 3);
    TfrmUseAKB form(akb());
    form.show();
    // A second connection on the same file takes the write lock with BEGIN IMMEDIATE, so the
    // form's delete cannot write.
    auto other = db::Connection::open(akb().path());
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE((*other)->exec("BEGIN IMMEDIATE").ok());
    const int64_t before = AllRows();
    prompter.answers.push_back(Prompter::Answer::Yes);
    form.DeleteCurrent(form.gAKB);
    // The lock is released only after the delete has returned.
    ASSERT_TRUE((*other)->rollback().ok());
    EXPECT_EQ(AllRows(), before);
    // After the failure no row is gone and the form's connection is left outside any transaction.
    EXPECT_FALSE(akb().inTransaction());
    // Two calls: the confirmation, then the message about the locked file.
    ASSERT_EQ(prompter.calls.size(), 2u);
    EXPECT_EQ(prompter.calls[1].kind, FakePrompter::Kind::Message);
    // In the operator's words, not SQLite's "database is locked".
    EXPECT_TRUE(prompter.calls[1].text.contains(QStringLiteral("занята другой программой")))
        << prompter.calls[1].text.toStdString();
}

}  // namespace
