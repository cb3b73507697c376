// The battery chooser: the list's edits kept in memory and stored in one
// transaction, positions, names and paging; then the dialog itself, touched
// as the operator touches it, with the keyboard and boxes answered in turn.
#include "common/FakePrompter.h"
#include "data/DataFixture.h"
#include "methods/AKBList.h"
#include "modules/ZRMRegistry.h"
#include "shell/Boxes.h"
#include "shell/Form_KBD.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <limits>

using namespace fixture;

namespace {

using Stored = std::vector<std::pair<int64_t, QString>>;  // (pos, Name) in list order

// Each test gets a fresh temporary folder with its databases made by TDM::Create. Helpers write
// akb rows straight to the table, bypassing TAKBListLogic, and read them back as (pos, Name)
// pairs, so a test can compare what was stored with what the list shows.
class AKBList : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // If this ASSERT fails, only SetUp ends and dm stays null, so AKBListForm::SetUp checks
        // HasFatalFailure before it touches dm.
        auto created = TDM::Create(dir.path());
        ASSERT_TRUE(created.ok()) << created.error().message.toStdString();
        dm = std::move(created.value());
    }

    db::Connection &akb() { return *dm->AKBConnection; }

    // The new row id is narrowed to int32_t, the type the list and the dialog take for
    // preselection and return as the choice.
    int32_t Add(int32_t model, int64_t pos, const QString &name)
    {
        return static_cast<int32_t>(Insert(akb(), QStringLiteral("insert into akb (idModel, pos, Name) values (:m, :p, :n)"),
                                           {{"m", model}, {"p", qlonglong(pos)}, {"n", name}}));
    }
    // Five batteries "A".."E" at 1..5 of model 1, and three of model 2.
    void FiveAndThree()
    {
        for (int i = 0; i < 5; ++i)
            Add(1, i + 1, QString(QChar('A' + i)));
        for (int i = 0; i < 3; ++i)
            Add(2, i + 1, QStringLiteral("x%1").arg(i + 1));
    }

    // Rows are sorted by pos and then id, so a gap or a duplicate position shows up exactly as
    // stored. A failed query records a test failure and returns an empty list.
    Stored StoredOf(int32_t model)
    {
        Stored out;
        auto r = db::query(akb(), QStringLiteral("select pos, Name from akb where idModel = :m order by pos, id"),
                           {{"m", model}});
        EXPECT_TRUE(r.ok());
        if (r.ok())
            for (size_t i = 0; i < r->size(); ++i)
                out.emplace_back(db::AsInt(r->at(i, "pos")), db::AsString(r->at(i, "Name")));
        return out;
    }
    // Reads the list's rows in memory, unsaved edits included. StoredOf shows only what a Save has
    // written.
    static Stored Shown(const TAKBListLogic &l)
    {
        Stored out;
        for (const TAKBRow &r : l.Rows())
            out.emplace_back(r.pos, r.Name);
        return out;
    }

    QTemporaryDir dir;
    std::unique_ptr<TDM> dm;
};

// ----------------------------------------------------------------- the list

TEST_F(AKBList, EmptyModelGetsPositionsOneAndTwoInOneSessionAndThreeInTheNext)
{
    // Model 7 has no rows, so there is no current row and Current() is -1.
    TAKBListLogic l(akb());
    ASSERT_TRUE(l.Load(7).ok());
    EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(l.Current(), -1);
    l.Add(QStringLiteral("Первая"));
    l.Add(QStringLiteral("Вторая"));
    EXPECT_EQ(Shown(l), (Stored{{1, "Первая"}, {2, "Вторая"}}));
    EXPECT_TRUE(StoredOf(7).empty());  // nothing is written before the save
    ASSERT_TRUE(l.Save().ok());
    EXPECT_EQ(StoredOf(7), (Stored{{1, "Первая"}, {2, "Вторая"}}));
    EXPECT_FALSE(l.HasEdits());
    for (const TAKBRow &r : l.Rows())
        EXPECT_GT(r.id, 0);  // stored under their own ids

    // A new session loads the stored maximum position, 2, so its first Add gets 3.
    TAKBListLogic again(akb());
    ASSERT_TRUE(again.Load(7).ok());
    again.Add(QStringLiteral("Третья"));
    ASSERT_TRUE(again.Save().ok());
    EXPECT_EQ(StoredOf(7).back(), (std::pair<int64_t, QString>{3, "Третья"}));
}

// Each case moves the row at 1-based position `from` (row index from-1) to position `to`, clamped
// to 1..5. The rows in between shift by one. For example, two_to_four moves B to 4, and C and D
// move up to 2 and 3, giving ACDBE.
TEST_F(AKBList, MovingToAPositionShiftsTheOnesBetweenAndClampsTheEntry)
{
    const struct {
        const char *name;
        int64_t from;
        int64_t to;
        QString order;  // names by position after the move; positions stay 1..5
    } rows[] = {
        {"four_to_one", 4, 1, "DABCE"},
        {"two_to_four", 2, 4, "ACDBE"},
        {"same_place", 3, 3, "ABCDE"},
        {"zero_is_first", 4, 0, "DABCE"},
        {"past_the_end_is_last", 2, 99, "ACDEB"},
        {"huge_entry_is_last", 1, std::numeric_limits<int64_t>::max(), "BCDEA"},
    };
    // Model 2's rows are kept aside to check that a move of model 1 never renumbers another model.
    FiveAndThree();
    const Stored otherModel = StoredOf(2);
    // Every case starts from A..E at 1..5, because each pass puts the positions back after its
    // checks.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        TAKBListLogic l(akb());
        ASSERT_TRUE(l.Load(1).ok());
        l.MoveTo(static_cast<int>(r.from - 1), r.to);
        ASSERT_TRUE(l.Save().ok());
        Stored want;
        for (int i = 0; i < 5; ++i)
            want.emplace_back(i + 1, QString(r.order[i]));
        EXPECT_EQ(StoredOf(1), want);
        EXPECT_EQ(StoredOf(2), otherModel);
        // Back to A..E for the next case.
        ASSERT_TRUE(akb().exec(QStringLiteral("update akb set pos = unicode(Name) - 64 where idModel = 1")).ok());
    }
}

TEST_F(AKBList, DeletingPositionTwoOfThreeLeavesAGapAndMovesWorkAcrossIt)
{
    Add(1, 1, "A");
    Add(1, 2, "B");
    Add(1, 3, "C");
    TAKBListLogic l(akb());
    ASSERT_TRUE(l.Load(1).ok());
    // Delete takes a row index: index 1 is B. The save keeps positions 1 and 3 and does not close
    // the gap.
    l.Delete(1);
    ASSERT_TRUE(l.Save().ok());
    EXPECT_EQ(StoredOf(1), (Stored{{1, "A"}, {3, "C"}}));

    // The last position is reachable over the gap.
    l.MoveTo(0, 3);
    // Moving A (row 0) to position 3 shifts C, which stood at 3, down to 2. Position 1 is left
    // empty and is not reused.
    EXPECT_EQ(Shown(l), (Stored{{2, "C"}, {3, "A"}}));
    l.Add("D");  // after the last position
    EXPECT_EQ(Shown(l).back(), (std::pair<int64_t, QString>{4, "D"}));
}

// Cancel returns to the last saved state and keeps the current row index.
TEST_F(AKBList, CancelRestoresWhatWasLastSaved)
{
    Add(1, 1, "A");
    Add(1, 2, "B");
    TAKBListLogic l(akb());
    ASSERT_TRUE(l.Load(1).ok());
    l.Rename(0, "A2");
    l.SetCurrent(1);
    l.Cancel();
    EXPECT_EQ(Shown(l), (Stored{{1, "A"}, {2, "B"}}));
    EXPECT_EQ(l.Current(), 1);  // still on B

    l.Rename(0, "A2");
    ASSERT_TRUE(l.Save().ok());
    l.Rename(0, "A3");
    l.Add("C");
    l.Delete(1);
    // This Cancel goes back to the save, not to the first Load: the rename to A2 stays.
    l.Cancel();
    EXPECT_EQ(Shown(l), (Stored{{1, "A2"}, {2, "B"}}));
    EXPECT_FALSE(l.HasEdits());
    EXPECT_EQ(StoredOf(1), (Stored{{1, "A2"}, {2, "B"}}));
}

// Names go through a bound parameter, so quotes and SQL-like text are stored literally. Length is
// counted in characters: 255 'Ж' are kept and 300 are cut to 255.
TEST_F(AKBList, NamesAreStoredAsTypedUpToTheColumnsLength)
{
    const QString quoted = QStringLiteral("АКБ \"7\"'; drop table akb; --");
    const struct {
        const char *name;
        QString typed;
        QString stored;
    } rows[] = {
        {"empty", QString(), QString()},
        {"quotes", quoted, quoted},
        {"exactly_255", QString(255, QChar(u'Ж')), QString(255, QChar(u'Ж'))},
        {"300_cut_to_255", QString(300, QChar(u'Ж')), QString(255, QChar(u'Ж'))},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // Each case starts from one stored row. Add puts the typed name at position 2, and Rename
        // replaces "old" at row 0, so both rows must hold the same stored value.
        ASSERT_TRUE(akb().exec(QStringLiteral("delete from akb")).ok());
        Add(1, 1, "old");
        TAKBListLogic l(akb());
        ASSERT_TRUE(l.Load(1).ok());
        l.Add(r.typed);
        l.Rename(0, r.typed);
        ASSERT_TRUE(l.Save().ok());
        EXPECT_EQ(StoredOf(1), (Stored{{1, r.stored}, {2, r.stored}}));
    }
}

// Locate searches only the loaded model. A battery of another model, an unknown id or -1 returns
// false and leaves the current row on 0; the Load just before resets it to 0.
TEST_F(AKBList, CurrentRowFollowsThePreselectedBatteryOrStaysFirst)
{
    Add(1, 1, "A");
    const int32_t b = Add(1, 2, "B");
    const int32_t other = Add(2, 1, "X");
    TAKBListLogic l(akb());
    ASSERT_TRUE(l.Load(1).ok());
    EXPECT_TRUE(l.Locate(b));
    EXPECT_EQ(l.CurrentRow()->Name, "B");
    ASSERT_TRUE(l.Load(1).ok());
    for (int32_t missing : {other, 999, -1}) {
        EXPECT_FALSE(l.Locate(missing));
        EXPECT_EQ(l.Current(), 0);
    }
}

// The table fits height/30 for a step back and height/36 for a step forward, with a negative
// height giving 0. For example, 300 gives 10 back and 8 forward.
TEST_F(AKBList, PagingStepsAndStopsAtTheEnds)
{
    const struct {
        int height;
        int back;
        int forward;
    } rows[] = {{0, 0, 0}, {29, 0, 0}, {30, 1, 0}, {36, 1, 1}, {300, 10, 8}, {720, 24, 20}, {-5, 0, 0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.height);
        EXPECT_EQ(TAKBListLogic::PageStep(r.height, false), r.back);
        EXPECT_EQ(TAKBListLogic::PageStep(r.height, true), r.forward);
    }
    FiveAndThree();
    TAKBListLogic l(akb());
    ASSERT_TRUE(l.Load(1).ok());
    // MoveBy clamps to 0..Count()-1. With five rows, 3 plus 10 stops at 4 and 4 minus 10 stops at
    // 0.
    l.MoveBy(3);
    EXPECT_EQ(l.Current(), 3);
    l.MoveBy(10);
    EXPECT_EQ(l.Current(), 4);
    l.MoveBy(-10);
    EXPECT_EQ(l.Current(), 0);
}

// BatteryInRun is asked with the stored id and the stored name, not with the unsaved rename. A row
// that is not stored yet is never asked about.
TEST_F(AKBList, ABatteryARunningModuleLogsToIsNotDeleted)
{
    const int32_t a = Add(1, 1, "A");
    Add(1, 2, "B");
    TAKBListLogic l(akb());
    ASSERT_TRUE(l.Load(1).ok());
    std::vector<std::pair<int32_t, QString>> asked;
    l.BatteryInRun = [&](int32_t id, const QString &name) {
        asked.emplace_back(id, name);
        return id == a;
    };
    l.Rename(0, "A renamed");  // the module still logs under the stored name
    l.Add("new");
    EXPECT_FALSE(l.CanDelete(0));
    EXPECT_TRUE(l.CanDelete(1));
    EXPECT_TRUE(l.CanDelete(2));  // not stored yet: no module can log to it
    EXPECT_EQ(asked.front(), (std::pair<int32_t, QString>{a, "A"}));

    // Which modules count: a run under way, with that battery's id and name.
    TZRMModules modules;
    // The free BatteryInRun counts a module only while it is running or paused and only when both
    // BatteryId and BatteryName match. A differing name such as "№1" does not count.
    auto m = std::make_shared<TZRMModule>();
    modules.Add(m);
    const struct {
        const char *name;
        int state;
        int32_t id;
        QString battery;
        bool inRun;
    } rows[] = {
        {"running", rsRunning, a, "A", true},
        {"paused", rsPaused, a, "A", true},
        {"stopped", rsStopped, a, "A", false},
        {"other_battery", rsRunning, a + 1, "A", false},
        {"name_reset_by_a_new_group", rsRunning, a, "№1", false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        m->RunState = r.state;
        m->BatteryId = r.id;
        m->BatteryName = r.battery;
        EXPECT_EQ(BatteryInRun(modules, a, "A"), r.inRun);
    }
}

// ---------------------------------------------------------------- the dialog

class AKBListForm : public AKBList {
protected:
    // Creates the keyboard, yes/no and message dialogs and points the globals at them. The modal
    // scripts queued in the tests then read and click these same objects.
    void SetUp() override
    {
        AKBList::SetUp();
        if (HasFatalFailure())
            return;
        kbd = std::make_unique<TForm_KBD>();
        yesNo = std::make_unique<TfrmYesNo>();
        ok = std::make_unique<TfrmOk>();
        Form_KBD = kbd.get();
        frmYesNo = yesNo.get();
        frmOk = ok.get();
        form = std::make_unique<TfrmAKBList>(*dm);
        // A fixed size gives the grid a set height, which the paging test divides by 36 and 30.
        form->resize(640, 640);
    }
    // Nulls the globals before the fixture's unique_ptrs destroy the dialogs, so no global is left
    // pointing at a freed object.
    void TearDown() override
    {
        Form_KBD = nullptr;
        frmYesNo = nullptr;
        frmOk = nullptr;
    }

    using Act = std::function<void(QDialog &)>;

    static void Click(QPushButton *b) { QTest::mouseClick(b, Qt::LeftButton); }
    // Returns the centre of the cell's visual rectangle in viewport coordinates, which is where
    // the mouse clicks below are aimed.
    QPoint CellCentre(int row, int column) const
    {
        return form->gAKB->visualRect(form->gAKB->model()->index(row, column)).center();
    }
    void Touch(int row, int column) { QTest::mouseClick(form->gAKB->viewport(), Qt::LeftButton, {}, CellCentre(row, column)); }
    // The single click selects the row first, and the double click then acts on the selected row.
    void DoubleTouch(int row)
    {
        QWidget *vp = form->gAKB->viewport();
        const QPoint at = CellCentre(row, TAKBListModel::colName);
        QTest::mouseClick(vp, Qt::LeftButton, {}, at);
        QTest::mouseDClick(vp, Qt::LeftButton, {}, at);
    }
    // The next keyboard: `text` typed and OK, or cancelled.
    void Keyboard(const QString &text, bool accept = true)
    {
        prompter.modals.push_back([this, text, accept](QDialog &) {
            kbd->Edit->setText(text);
            const bool pad = kbd->Mode() != kmText;
            Click(accept ? (pad ? kbd->BitBtn_OK_Num : kbd->BitBtn_OK_KBD)
                         : (pad ? kbd->BitBtn_Cancel_Num : kbd->BitBtn_Cancel_KBD));
        });
    }
    void Answer(QPushButton *b)
    {
        prompter.modals.push_back([b](QDialog &) { Click(b); });
    }
    // act is queued as the handler for the chooser dialog itself. SelectAKB returns only once act
    // has closed the dialog. Modals queued inside act run after it, for the boxes the dialog
    // opens.
    std::optional<TAKBChoice> Select(int32_t model, int32_t battery, Act act)
    {
        prompter.modals.push_back(std::move(act));
        return form->SelectAKB(model, battery);
    }
    QString Cell(int row, int column) const
    {
        return form->gAKB->model()->index(row, column).data().toString();
    }
    // Returns -1 unless exactly one row is selected.
    int SelectedRow() const
    {
        const auto rows = form->gAKB->selectionModel()->selectedRows();
        return rows.size() == 1 ? rows.front().row() : -1;
    }

    FakePrompter prompter;
    std::unique_ptr<TForm_KBD> kbd;
    std::unique_ptr<TfrmYesNo> yesNo;
    std::unique_ptr<TfrmOk> ok;
    std::unique_ptr<TfrmAKBList> form;
};

// With the unknown id 999 the first row, A, is preselected. Its id is b-1 because A was inserted
// just before B. The double tap on row 2 chooses C even though B was preselected.
TEST_F(AKBListForm, ChoosingByButtonOrDoubleTapAndCancelling)
{
    Add(1, 1, "A");
    const int32_t b = Add(1, 2, "B");
    const int32_t c = Add(1, 3, "C");
    const struct {
        const char *name;
        int32_t preselected;
        std::function<void(TfrmAKBList &)> act;
        std::optional<int32_t> chosen;
    } rows[] = {
        {"button_takes_the_preselected", b, [](TfrmAKBList &f) { Click(f.obSave); }, b},
        {"double_tap", b, [this](TfrmAKBList &) { DoubleTouch(2); }, c},
        {"enter", c, [](TfrmAKBList &f) { QTest::keyClick(&f, Qt::Key_Return); }, c},
        {"cancel", b, [](TfrmAKBList &f) { Click(f.obCancel); }, std::nullopt},
        {"escape", b, [](TfrmAKBList &f) { QTest::keyClick(&f, Qt::Key_Escape); }, std::nullopt},
        {"missing_id_chooses_the_first", 999, [](TfrmAKBList &f) { Click(f.obSave); }, b - 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const auto got = Select(1, r.preselected, [&](QDialog &) {
            EXPECT_EQ(form->windowTitle(), "Выбрать АКБ");
            EXPECT_EQ(form->obSave->text(), "Выбрать");
            EXPECT_FALSE(form->obAdd->isVisible());
            EXPECT_FALSE(form->obDelete->isVisible());
            EXPECT_EQ(Cell(SelectedRow(), TAKBListModel::colName),
                      r.preselected == 999 ? "A" : r.preselected == b ? "B" : "C");
            r.act(*form);
        });
        // After a choice, dm->qAKB holds all three rows of the model and stands on the chosen one.
        EXPECT_EQ(got.has_value(), r.chosen.has_value());
        if (got && r.chosen) {
            EXPECT_EQ(got->Id, *r.chosen);
            // The data module's list of the model stands on the chosen battery.
            EXPECT_EQ(dm->qAKB.asInt("id"), *r.chosen);
            EXPECT_EQ(dm->qAKB.asString("Name"), got->Name);
            EXPECT_EQ(dm->qAKB.rowCount(), 3);
        }
        EXPECT_FALSE(form->isVisible());
    }
    EXPECT_EQ(form->gAKB->model()->headerData(0, Qt::Horizontal).toString(), "№");
    EXPECT_EQ(form->gAKB->model()->headerData(1, Qt::Horizontal).toString(), "Название");
}

// The cancelled keyboard adds nothing. The touch on row 1's name renames B to Б-2, and the touch
// on row 2's position with "1" moves C to the top. The touch on row 0's position with "x" leaves C
// where it is, which gives C, A, Б-2.
TEST_F(AKBListForm, EditModeAddsRenamesMovesAndSavesWithoutClosing)
{
    Add(1, 1, "A");
    Add(1, 2, "B");
    const auto got = Select(1, -1, [&](QDialog &) {
        Click(form->obEditEnable);
        EXPECT_EQ(form->obSave->text(), "Сохранить");
        EXPECT_TRUE(form->obAdd->isVisible());
        EXPECT_TRUE(form->obDelete->isVisible());

        Keyboard("C");
        Click(form->obAdd);
        Keyboard("", false);  // a cancelled entry adds nothing
        Click(form->obAdd);
        Keyboard("Б-2");
        Touch(1, TAKBListModel::colName);
        Keyboard("1");
        Touch(2, TAKBListModel::colPos);  // C to the top
        Keyboard("x");                    // not a number: the position stays
        Touch(0, TAKBListModel::colPos);
        EXPECT_EQ(Cell(0, 1) + Cell(1, 1) + Cell(2, 1), "CAБ-2");
        // Nothing is stored until Save, so the table still holds the two original rows.
        EXPECT_TRUE(StoredOf(1).size() == 2);

        // In edit mode Save stores the rows and leaves edit mode, but the dialog stays open. The
        // next "Выбрать" then chooses Б-2, selected by a plain touch.
        Click(form->obSave);
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->obSave->text(), "Выбрать");
        EXPECT_FALSE(form->obEditEnable->isChecked());
        EXPECT_EQ(StoredOf(1), (Stored{{1, "C"}, {2, "A"}, {3, "Б-2"}}));
        Touch(2, TAKBListModel::colName);  // outside the edit mode a touch only selects
        Click(form->obSave);
    });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Name, "Б-2");
    // Touches outside the edit mode opened no keyboard.
    EXPECT_TRUE(prompter.modals.empty());
}

// The first Delete is answered No and keeps both rows; the second is answered Yes. Both questions
// name B. Cancelling the dialog after the save does not undo the delete.
TEST_F(AKBListForm, DeleteAsksAndOnlyYesDeletes)
{
    Add(1, 1, "A");
    Add(1, 2, "B");
    std::vector<QString> questions;
    Select(1, -1, [&](QDialog &) {
        Click(form->obEditEnable);
        form->Logic().SetCurrent(1);
        prompter.modals.push_back([&](QDialog &) {
            questions.push_back(yesNo->lbText->text());
            Click(yesNo->obNo);
        });
        Click(form->obDelete);
        EXPECT_EQ(form->Logic().Count(), 2);
        prompter.modals.push_back([&](QDialog &) {
            questions.push_back(yesNo->lbText->text());
            Click(yesNo->obYes);
        });
        Click(form->obDelete);
        EXPECT_EQ(form->Logic().Count(), 1);
        Click(form->obSave);
        Click(form->obCancel);  // the dialog is cancelled after the save: the delete stays
    });
    EXPECT_EQ(questions, (std::vector<QString>{"Удалить АКБ <B>?", "Удалить АКБ <B>?"}));
    EXPECT_EQ(StoredOf(1), (Stored{{1, "A"}}));
}

// For a battery in a running module, Delete shows a message box instead of a question, and nothing
// is deleted.
TEST_F(AKBListForm, BatteryInARunningModuleIsRefusedWithAMessage)
{
    const int32_t a = Add(1, 1, "A");
    form->Logic().BatteryInRun = [&](int32_t id, const QString &) { return id == a; };
    QString told;
    Select(1, a, [&](QDialog &) {
        Click(form->obEditEnable);
        prompter.modals.push_back([&](QDialog &) {
            told = ok->lbMessage->text();
            Click(ok->obYes);
        });
        Click(form->obDelete);  // no question is asked
        Click(form->obSave);
        Click(form->obCancel);
    });
    EXPECT_EQ(told, "АКБ <A> в работе на модуле. Удалить её можно после окончания процесса.");
    EXPECT_EQ(StoredOf(1), (Stored{{1, "A"}}));
}

// Each case renames A to R in edit mode and then acts on the dialog. The cases cover Cancel inside
// edit mode, save then cancel, releasing edit mode then choosing, and releasing edit mode then
// Escape. Each checks what is stored and whether a battery is returned.
TEST_F(AKBListForm, CancelAndReleaseOfTheEditModeAsTheOperatorSeesThem)
{
    Add(1, 1, "A");
    const struct {
        const char *name;
        std::function<void()> act;
        QString stored;
        bool chosen;
    } rows[] = {
        {"rename_then_cancel_restores",
         [&] {
             Click(form->obCancel);
             EXPECT_TRUE(form->isVisible());
             EXPECT_EQ(Cell(0, 1), "A");
             Click(form->obSave);
         },
         "A", true},
        {"rename_save_then_cancel_the_dialog_keeps",
         [&] {
             Click(form->obSave);
             Click(form->obCancel);
         },
         "R", false},
        {"released_edit_mode_then_choose_stores",
         [&] {
             Click(form->obEditEnable);
             EXPECT_EQ(Cell(0, 1), "R");
             Click(form->obSave);
         },
         "R", true},
        {"released_edit_mode_then_cancel_drops",
         [&] {
             Click(form->obEditEnable);
             QTest::keyClick(form.get(), Qt::Key_Escape);
         },
         "A", false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // Every case starts from the stored name A.
        ASSERT_TRUE(akb().exec(QStringLiteral("update akb set Name = 'A'")).ok());
        const auto got = Select(1, -1, [&](QDialog &) {
            Click(form->obEditEnable);
            Keyboard("R");
            Touch(0, TAKBListModel::colName);
            r.act();
        });
        EXPECT_EQ(got.has_value(), r.chosen);
        if (got) {
            EXPECT_EQ(got->Name, r.stored);
        }
        EXPECT_EQ(StoredOf(1), (Stored{{1, r.stored}}));
    }
}

// Next moves by h/36 rows and Prev by h/30, clamped at 0. For example, with h = 300 the selection
// goes 8, 16 and then back to 6. Focus returns to the grid afterwards.
TEST_F(AKBListForm, PagingButtonsMoveByTheGridsHeight)
{
    for (int i = 1; i <= 40; ++i)
        Add(1, i, QStringLiteral("N%1").arg(i));
    Select(1, -1, [&](QDialog &) {
        const int h = form->gAKB->height();
        ASSERT_GT(h, 36);
        Click(form->obNextAKB);
        EXPECT_EQ(SelectedRow(), h / 36);
        Click(form->obNextAKB);
        Click(form->obPrevAKB);
        EXPECT_EQ(SelectedRow(), std::max(0, 2 * (h / 36) - h / 30));
        EXPECT_EQ(form->focusWidget(), form->gAKB);
        Click(form->obCancel);
    });
}

// AKB.db held by another program past the chooser's wait: a message, the
// edits stay, and the next "Сохранить" stores them.
TEST_F(AKBListForm, SaveWhileTheFileIsLockedKeepsTheEditsForTheNextTry)
{
    // A second connection holds an exclusive transaction, so the first Save fails after its wait.
    // The message box is answered, the edits stay, and no transaction is left open. After the
    // rollback the second Save stores B.
    Add(1, 1, "A");
    auto other = db::Connection::open(akb().path());
    ASSERT_TRUE(other.ok());
    QString told;
    Select(1, -1, [&](QDialog &) {
        Click(form->obEditEnable);
        Keyboard("B");
        Click(form->obAdd);
        ASSERT_TRUE((*other)->exec(QStringLiteral("BEGIN EXCLUSIVE")).ok());
        prompter.modals.push_back([&](QDialog &) {
            told = ok->lbMessage->text();
            Click(ok->obYes);
        });
        Click(form->obSave);
        EXPECT_TRUE(form->obEditEnable->isChecked());  // still editing
        EXPECT_EQ(Cell(1, 1), "B");
        EXPECT_FALSE(akb().inTransaction());
        ASSERT_TRUE((*other)->rollback().ok());
        Click(form->obSave);
        Click(form->obCancel);
    });
    EXPECT_EQ(told, "Список АКБ не сохранён: база АКБ занята другой программой.\n"
                    "Изменения остались, повторите сохранение.");
    EXPECT_EQ(StoredOf(1), (Stored{{1, "A"}, {2, "B"}}));
    // The data module's own lock wait is back to its long value.
    EXPECT_EQ(akb().busyTimeout(), TDM::kAKBBusyTimeoutMs);
}

// ChooseBattery opens no dialog when no model is bound (ModelId -1). A cancelled dialog keeps the
// battery and sends no Battery change. Double-tapping row 0 sets A, id b-1, and sends exactly one
// Battery change.
TEST_F(AKBListForm, PanelChoiceSetsTheModulesBatteryAndCaption)
{
    Add(3, 1, "A");
    const int32_t b = Add(3, 2, "B");
    TZRMModule m;
    int captions = 0;
    // Counts only Battery changes; other kinds of change add 0.
    m.AddListener([&](TZRMModule &, TModuleChange what) { captions += what == TModuleChange::Battery; });
    m.BoundMethod.ModelId = -1;
    EXPECT_FALSE(ChooseBattery(*form, m));  // no model bound: no dialog
    EXPECT_TRUE(prompter.calls.empty());

    m.BoundMethod.ModelId = 3;
    m.BatteryId = b;
    prompter.modals.push_back([&](QDialog &) { Click(form->obCancel); });
    EXPECT_FALSE(ChooseBattery(*form, m));
    EXPECT_EQ(m.BatteryId, b);
    EXPECT_EQ(captions, 0);

    prompter.modals.push_back([&](QDialog &) { DoubleTouch(0); });
    EXPECT_TRUE(ChooseBattery(*form, m));
    EXPECT_EQ(m.BatteryId, b - 1);
    EXPECT_EQ(m.BatteryName, "A");
    EXPECT_EQ(captions, 1);
}

}  // namespace
