// Adding, copying, editing, moving and deleting models and groups through
// TModelEditing with scripted dialogs: the position rules, the links a new
// or copied model gets, the dialog's group search, cancel paths, and every
// multi-statement change applied whole or not at all.
#include "MethodsFixture.h"

#include "methods/ModelEditing.h"

#include <QElapsedTimer>

using namespace fixture;

// Fixture that builds a model tree and a TModelEditing over it, replaces the keyboard, message and
// confirm hooks with recorders, and fills the tree in browse mode, so each test starts with the
// whole library shown and no edit transaction open.
class ModelEditingTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        tree = std::make_unique<TModelTree>(*dm);
        // The tree must exist first, since the editor is given a reference to it.
        edit = std::make_unique<TModelEditing>(*dm, *tree);
        edit->Keyboard = kbd.Fn();
        // Each message text is kept, so tests can compare the exact wording and count how often
        // one appeared.
        edit->Message = [this](const QString &m) { messages << m; };
        // Each question is recorded and answered with the `confirm` flag, which a test sets to
        // false to take the refusal path.
        edit->Confirm = [this](const QString &q) {
            questions << q;
            return confirm;
        };
        ASSERT_TRUE(tree->FillModelTree(false).ok());
    }

    // The model dialog: checks the preset, lets `act` change the fields,
    // confirms as "Сохранить" does (the group found or added) or cancels.
    void ModelDialog(std::function<bool(TModelFields &)> act)
    {
        // `seen` keeps the preset as the editor filled it, before `act` changes anything;
        // `dialogs` counts the calls, so a test can prove the dialog never opened.
        edit->ModelDialog = [this, act](TModelFields &f) {
            seen = f;
            ++dialogs;
            if (!act(f))
                return false;
            // The group lookup runs only on confirm, so a cancelled dialog never adds a group,
            // whatever name `act` typed; on confirm the group of that name becomes current in
            // qModelTypes, and is added first if none matches.
            EXPECT_TRUE(FindOrAddGroup(*dm, f.GroupName).ok());
            return true;
        };
    }

    // Entering edit mode also opens the edit transaction that the tree keeps until Save or
    // CancelEdit.
    void EditMode() { ASSERT_TRUE(tree->SetEditMode(true).ok()); }
    // Looks the group node up by its id and expands it so that its models become real child nodes,
    // then selects the child whose id matches; an ASSERT failing here returns from this helper
    // only, not from the test.
    void SelectModel(int64_t group, int64_t model)
    {
        for (int g = 0; g < static_cast<int>(tree->Nodes.size()); ++g)
            if (tree->Nodes[static_cast<size_t>(g)].Data == group) {
                ASSERT_TRUE(tree->Expand(g).ok());
                const auto &ch = tree->Nodes[static_cast<size_t>(g)].Children;
                for (int c = 0; c < static_cast<int>(ch.size()); ++c)
                    if (ch[static_cast<size_t>(c)].Data == model) {
                        ASSERT_TRUE(tree->Select({g, c}).ok());
                        return;
                    }
            }
        // Reached only when no group held a child with that id, or no group matched at all.
        FAIL() << "model node not found";
    }
    void SelectGroup(int64_t group)
    {
        for (int g = 0; g < static_cast<int>(tree->Nodes.size()); ++g)
            if (tree->Nodes[static_cast<size_t>(g)].Data == group) {
                // The first touch expands the group onto its first model, a
                // second one selects the group itself.
                ASSERT_TRUE(tree->Select({g, -1}).ok());
                ASSERT_TRUE(tree->Select({g, -1}).ok());
                // Proves that the second touch landed on the group row itself rather than on a
                // model.
                ASSERT_EQ(tree->Selected, (TTreePos{g, -1}));
                return;
            }
        FAIL() << "group node not found";
    }

    // "name:pos" of a group's models in position order.
    QString Order(int64_t group)
    {
        // Ties in pos are broken by id, so duplicate positions still give a stable string; a group
        // with no models gives a null result, which reads as an empty string.
        return Get("select group_concat(Name || ':' || pos, ' ') from "
                   "(select Name, pos from akbmodeles where id_modeltypes = :g order by pos, id)",
                   {{"g", qlonglong(group)}})
            .toString();
    }
    QString Groups()
    {
        // Lists every group, the hidden ones included, since this query applies no used filter.
        return Get("select group_concat(Name || ':' || pos, ' ') from (select Name, pos from modeltypes order by pos, id)")
            .toString();
    }
    // The table name is formatted into the SQL, so only the fixed names written in the tests are
    // passed here.
    int Count(const char *table) { return Get(QStringLiteral("select count(*) from %1").arg(table)).toInt(); }
    // Installs a temporary trigger, named boom, that aborts the next statement matching `when`
    // (for example "BEFORE INSERT ON main.akbmethods"), so a test can make one step of a
    // multi-statement change fail; a second call in the same test would clash on that trigger
    // name.
    void FailOn(const char *when)
    {
        ASSERT_TRUE(M().exec(QStringLiteral("CREATE TEMP TRIGGER boom %1 BEGIN SELECT RAISE(ABORT, 'boom'); END")
                                 .arg(QLatin1String(when)))
                        .ok());
    }

    std::unique_ptr<TModelTree> tree;
    std::unique_ptr<TModelEditing> edit;
    QStringList messages, questions;
    // The answer every Confirm call returns; tests switch it to false to refuse.
    bool confirm = true;
    TModelFields seen;
    int dialogs = 0;
};

TEST_F(ModelEditingTest, AddPlacesTheModelByTheDialogsPosition)
{
    // Each case pairs the position typed in the dialog with the group's order expected after
    // A1..A3 at 1..3: an empty entry or any number past the end puts N last at 4 ("2147483648"
    // included), while 0, negatives and text that is not a number all count as 1 and push every
    // model down by one.
    struct Case {
        const char *pos;
        const char *order;
    } cases[] = {
        {"", "A1:1 A2:2 A3:3 N:4"},
        {"1", "N:1 A1:2 A2:3 A3:4"},
        {"2", "A1:1 N:2 A2:3 A3:4"},
        {"99", "A1:1 A2:2 A3:3 N:4"},
        {"2147483648", "A1:1 A2:2 A3:3 N:4"},
        {"0", "N:1 A1:2 A2:3 A3:4"},
        {"-3", "N:1 A1:2 A2:3 A3:4"},
        {"abc", "N:1 A1:2 A2:3 A3:4"},
    };
    EditMode();
    // Selecting A1 makes Свинец the group the dialog is preset with.
    SelectModel(g1, a1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pos);
        // A savepoint per case, rolled back and then released, returns the group to A1:1 A2:2 A3:3
        // before the next case.
        ASSERT_TRUE(M().exec("SAVEPOINT t").ok());
        ModelDialog([&](TModelFields &f) {
            EXPECT_EQ(f.GroupName, "Свинец");
            EXPECT_TRUE(f.Name.isEmpty() && f.Pos.isEmpty() && f.Voltage.isEmpty());
            // The fields are Pos, Name, Voltage, Capacity and GroupName in that order; the
            // capacity "x" is not a number and is stored as 0.
            f = {c.pos, "N", "12.5", "x", "Свинец"};
            return true;
        });
        ASSERT_TRUE(edit->AddModel().ok());
        EXPECT_EQ(Order(g1), c.order);
        EXPECT_DOUBLE_EQ(Get("select Capacity from akbmodeles where Name = 'N'").toDouble(), 0);  // not a number
        // After the add, the new row is current in qModeles, and the tree node selected is the one
        // carrying its id.
        EXPECT_EQ(dm->qModeles.asString("Name"), "N");  // current, and its tree node selected
        ASSERT_NE(tree->Node(tree->Selected), nullptr);
        EXPECT_EQ(tree->Node(tree->Selected)->Data, dm->qModeles.asInt("id"));
        ASSERT_TRUE(M().exec("ROLLBACK TO t").ok());
        ASSERT_TRUE(M().exec("RELEASE t").ok());
        // The query is refreshed so that it no longer shows the row the rollback removed.
        ASSERT_TRUE(dm->qModeles.refresh().ok());
    }
}

TEST_F(ModelEditingTest, NewModelIsLinkedToEveryMethodNoneInUse)
{
    // A fourth method, so the link count below checks every method rather than only the three from
    // the fixture.
    AddMethod(M(), {.Name = "Ещё", .pos = 4});
    EditMode();
    SelectModel(g1, a1);
    ModelDialog([](TModelFields &f) {
        // An empty position appends, so the model lands at 2 after B1 in the group named in the
        // dialog, not in the group of the selected A1.
        f = {"", "Новая", "12", "60", "Литий"};  // filed under the group chosen in the dialog
        return true;
    });
    ASSERT_TRUE(edit->AddModel().ok());
    const int64_t id = Get("select id from akbmodeles where Name = 'Новая'").toLongLong();
    EXPECT_EQ(Get("select id_modeltypes from akbmodeles where id = :id", {{"id", qlonglong(id)}}).toLongLong(), g2);
    EXPECT_EQ(Order(g2), "B1:1 Новая:2");
    // One link per method, and the next check proves that none of them is in use.
    EXPECT_EQ(Get("select count(*) from akbmethods where id_akbmodel = :id", {{"id", qlonglong(id)}}).toInt(),
              Count("methods"));
    EXPECT_EQ(Get("select count(*) from akbmethods where id_akbmodel = :id and used = 0", {{"id", qlonglong(id)}}).toInt(),
              Count("methods"));
}

TEST_F(ModelEditingTest, AddIsOnlyInEditModeAndCancelWritesNothing)
{
    // Without edit mode, AddModel reports success but opens no dialog at all.
    SelectModel(g1, a1);
    ModelDialog([](TModelFields &) { return true; });
    ASSERT_TRUE(edit->AddModel().ok());
    EXPECT_EQ(dialogs, 0);

    EditMode();
    const int models = Count("akbmodeles"), groups = Count("modeltypes");
    // The dialog names a new group and then cancels; since the group lookup runs only on confirm,
    // neither table grows.
    ModelDialog([](TModelFields &f) {
        f.GroupName = "Новая группа";
        return false;
    });
    ASSERT_TRUE(edit->AddModel().ok());
    EXPECT_EQ(Count("akbmodeles"), models);
    EXPECT_EQ(Count("modeltypes"), groups);
}

TEST_F(ModelEditingTest, FailedAddLeavesNothingAndKeepsTheEditTransaction)
{
    EditMode();
    SelectModel(g1, a1);
    ModelDialog([](TModelFields &f) {
        f = {"1", "N", "1", "1", "Группа из диалога"};
        return true;
    });
    // This first change succeeds, so the later failure must undo only its own change and not the
    // whole session.
    ASSERT_TRUE(edit->AddModel().ok());  // a first change of the edit session
    // From now on, any insert of a method link aborts; that insert is a later step of adding a
    // model than shifting positions and adding the dialog's group.
    FailOn("BEFORE INSERT ON main.akbmethods");
    const QString before = Order(g1), groups = Groups();
    // Position "1" would shift every model of Свинец down, and the group "Ещё группа" is new, so
    // both would show if the failed add were kept in part.
    ModelDialog([](TModelFields &f) {
        f = {"1", "M", "1", "1", "Ещё группа"};
        return true;
    });
    EXPECT_FALSE(edit->AddModel().ok());
    EXPECT_EQ(Order(g1), before);  // no shifted positions, no half-made model
    EXPECT_EQ(Groups(), groups);   // nor the group the dialog added
    // The failed add did not end the edit transaction, and N from the first add is still in it.
    EXPECT_TRUE(M().inTransaction());
    EXPECT_EQ(Get("select count(*) from akbmodeles where Name = 'N'").toInt(), 1);
}

TEST_F(ModelEditingTest, CopyCarriesEveryLinkAndIsNamedByItsPosition)
{
    // Moving A3 to 4 leaves a gap at 3, so the copy's number has to come from the largest
    // position, 4 + 1 = 5, and not from the count of models.
    ASSERT_TRUE(M().exec("update akbmodeles set pos = 4 where id = :id", {{"id", qlonglong(a3)}}).ok());
    // Values different from a fresh link's, so the comparison below proves that they are copied
    // and not just created anew.
    ASSERT_TRUE(M().exec("update akbmethods set CycleCount = 7, Duration = 60, Currency = 3 where id_akbmodel = :a "
                         "and id_methods = :m",
                         {{"a", qlonglong(a1)}, {"m", qlonglong(m2)}})
                    .ok());
    // The tree is rebuilt so that it reflects the changed position.
    ASSERT_TRUE(tree->FillModelTree(false).ok());
    SelectModel(g1, a1);
    // Each link reads as method/used/Currency (or '-' when
    // null)/CapacityProcent/CycleCount/Duration, ordered by method, so one string comparison
    // checks every field of every link.
    auto links = [&](int64_t model) {
        return Get("select group_concat(x, ' ') from (select id_methods || '/' || used || '/' || ifnull(Currency, '-') "
                   "|| '/' || CapacityProcent || '/' || CycleCount || '/' || Duration as x from akbmethods "
                   "where id_akbmodel = :a order by id_methods)",
                   {{"a", qlonglong(model)}})
            .toString();
    };
    int64_t copy = 0;
    // The copy is read inside the dialog, because it is inserted before the dialog opens.
    ModelDialog([&](TModelFields &f) {
        // Before the dialog the copy exists at the end, current in the lists.
        copy = Get("select id from akbmodeles where Name = 'Модель №5' and pos = 5 and id_modeltypes = :g",
                   {{"g", qlonglong(g1)}})
                   .toLongLong();
        EXPECT_GT(copy, 0);
        EXPECT_EQ(dm->qModeles.asInt("id"), copy);
        EXPECT_EQ(f.Name, "Модель №5");
        EXPECT_EQ(f.Pos, "5");
        EXPECT_EQ(f.Voltage, "12");
        EXPECT_EQ(f.Capacity, "60");
        EXPECT_EQ(f.GroupName, "Свинец");
        return true;
    });
    // Outside edit mode the change is written at once, so no transaction is left open afterwards.
    ASSERT_TRUE(edit->CopyModel().ok());  // outside edit mode: written at once
    EXPECT_FALSE(M().inTransaction());
    EXPECT_EQ(links(copy), links(a1));
    // The dialog returned Pos "5" unchanged, which is past the end; the group is renumbered,
    // closing A3's gap, so A3 becomes 3 and the copy 4, while the copy keeps its name "Модель №5".
    EXPECT_EQ(Order(g1), "A1:1 A2:2 A3:3 Модель №5:4");
    EXPECT_EQ(tree->Node(tree->Selected)->Data, copy);
}

TEST_F(ModelEditingTest, CancelledCopyLeavesNoTrace)
{
    SelectModel(g1, a3);
    const int models = Count("akbmodeles"), links = Count("akbmethods");
    // Changing the group name without confirming must not move the current group.
    ModelDialog([](TModelFields &f) {
        f.GroupName = "Литий";  // browsing another group does not matter
        return false;
    });
    ASSERT_TRUE(edit->CopyModel().ok());
    // The dialog did open, which shows the copy row was made and then removed along with its
    // links.
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(Count("akbmodeles"), models);
    EXPECT_EQ(Count("akbmethods"), links);
    // Both lists are back on the rows that were current before the copy.
    EXPECT_EQ(dm->qModelTypes.asInt("id"), g1);
    EXPECT_EQ(dm->qModeles.asInt("id"), a3);
}

TEST_F(ModelEditingTest, CopyNeedsASelectedModel)
{
    // With only a group selected there is no model to copy, so a message is shown and the dialog
    // never opens.
    SelectGroup(g1);
    ModelDialog([](TModelFields &) { return true; });
    const int models = Count("akbmodeles");
    ASSERT_TRUE(edit->CopyModel().ok());
    EXPECT_EQ(messages, QStringList{"Выберите модель для копирования"});
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(Count("akbmodeles"), models);
}

TEST_F(ModelEditingTest, EditModelPositionAndGroup)
{
    // Each case changes A1's position and group and gives the orders expected in Свинец and in
    // Литий; moving within a group renumbers it, an empty entry counts as 1, and a move to Литий
    // puts A1 first there and shifts B1 to 2.
    struct Case {
        const char *name;
        const char *pos;
        const char *group;
        const char *g1order;
        const char *g2order;
    } cases[] = {
        {"same position changes nothing", "1", "Свинец", "A1:1 A2:2 A3:3", "B1:1"},
        // The gap opens before the model now at 3, after the moved one left 1.
        {"to the last position", "3", "Свинец", "A2:1 A1:2 A3:3", "B1:1"},
        {"past the last position", "4", "Свинец", "A2:1 A3:2 A1:3", "B1:1"},
        {"beyond the end", "2147483648", "Свинец", "A2:1 A3:2 A1:3", "B1:1"},
        {"empty position reads 1", "", "Свинец", "A1:1 A2:2 A3:3", "B1:1"},
        {"to another group leaves the old gap", "1", "Литий", "A2:2 A3:3", "A1:1 B1:2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(M().exec("SAVEPOINT t").ok());
        // Rebuilt for each case, because the previous case may have moved A1 to Литий before the
        // rollback.
        ASSERT_TRUE(tree->FillModelTree(false).ok());
        SelectModel(g1, a1);
        ModelDialog([&](TModelFields &f) {
            EXPECT_EQ(f.Pos, "1");
            EXPECT_EQ(f.Name, "A1");
            EXPECT_EQ(f.Voltage, "12");
            f.Pos = c.pos;
            f.GroupName = c.group;
            return true;
        });
        ASSERT_TRUE(edit->EditModelOrGroup().ok());
        EXPECT_EQ(Order(g1), c.g1order);
        EXPECT_EQ(Order(g2), c.g2order);
        // A1 stays the current model after the edit, wherever it moved.
        EXPECT_EQ(dm->qModeles.asInt("id"), a1);
        ASSERT_TRUE(M().exec("ROLLBACK TO t").ok());
        ASSERT_TRUE(M().exec("RELEASE t").ok());
        // After the rollback the groups query is refreshed so that it shows the restored rows.
        ASSERT_TRUE(dm->qModelTypes.refresh().ok());
    }
}

TEST_F(ModelEditingTest, CancelledEditReturnsToTheRowsCurrentBefore)
{
    SelectModel(g1, a3);
    // While the dialog is open the current group is moved away and the name is changed; then the
    // dialog cancels.
    edit->ModelDialog = [this](TModelFields &f) {
        EXPECT_TRUE(MoveGroupRows(*dm, 5).ok());  // the operator browses the groups
        f.Name = "Другое имя";
        return false;
    };
    ASSERT_TRUE(edit->EditModelOrGroup().ok());
    // The cancel path restores the current group and model, and the tree selection, that were
    // current before the dialog.
    EXPECT_EQ(dm->qModelTypes.asInt("id"), g1);
    EXPECT_EQ(dm->qModeles.asInt("id"), a3);
    EXPECT_EQ(tree->Node(tree->Selected)->Data, a3);
    EXPECT_EQ(Get("select Name from akbmodeles where id = :id", {{"id", qlonglong(a3)}}).toString(), "A3");
}

TEST_F(ModelEditingTest, EditGroupRenumbersAllGroups)
{
    EditMode();
    SelectGroup(g2);
    // The dialog fields are Pos, then Name; the new name holds quotes and a line break.
    edit->GroupDialog = [](TGroupFields &f) {
        EXPECT_EQ(f.Pos, "2");
        EXPECT_EQ(f.Name, "Литий");
        f = {"1", "Литий-ион \"LFP\"\nновая"};
        return true;
    };
    ASSERT_TRUE(edit->EditModelOrGroup().ok());
    // The stored name has its line break turned into a space, and every group is renumbered: Литий
    // takes 1, and Свинец and the hidden group follow.
    EXPECT_EQ(Groups(), "Литий-ион \"LFP\" новая:1 Свинец:2 Скрытая:3");
}

TEST_F(ModelEditingTest, DeleteGroupRemovesModelsAndLinksButKeepsMethodsAndStages)
{
    // A stage on m1 shows that deleting a group's models leaves the stages of the methods they
    // were linked to.
    AddStage(M(), {.method = m1, .pos = 1});
    EditMode();
    SelectGroup(g1);
    const int methods = Count("methods"), stages = Count("stages");
    // The first request is refused: the question is asked once and nothing is deleted.
    confirm = false;
    ASSERT_TRUE(edit->DeleteModelOrGroup(true).ok());
    EXPECT_EQ(questions, QStringList{"Удалить группу <Свинец>?"});
    EXPECT_EQ(Order(g1), "A1:1 A2:2 A3:3");

    confirm = true;
    ASSERT_TRUE(edit->DeleteModelOrGroup(true).ok());
    EXPECT_EQ(Get("select count(*) from modeltypes where id = :g", {{"g", qlonglong(g1)}}).toInt(), 0);
    EXPECT_EQ(Order(g1), "");
    EXPECT_EQ(Get("select count(*) from akbmethods where id_akbmodel in (:a, :b, :c)",
                  {{"a", qlonglong(a1)}, {"b", qlonglong(a2)}, {"c", qlonglong(a3)}})
                  .toInt(),
              0);
    EXPECT_EQ(Count("methods"), methods);
    EXPECT_EQ(Count("stages"), stages);
    EXPECT_EQ(Order(g2), "B1:1");
    // The deleted group's nodes are gone, so nothing is left selected.
    EXPECT_TRUE(tree->Selected.IsNone());
}

TEST_F(ModelEditingTest, FailedGroupDeleteKeepsEverything)
{
    EditMode();
    SelectGroup(g1);
    // The group delete itself aborts; the counts below show that the deletes of its models and
    // links are undone with it.
    FailOn("BEFORE DELETE ON main.modeltypes");
    const int models = Count("akbmodeles"), links = Count("akbmethods");
    EXPECT_FALSE(edit->DeleteModelOrGroup(false).ok());
    EXPECT_EQ(Count("akbmodeles"), models);
    EXPECT_EQ(Count("akbmethods"), links);
    // The failure leaves the edit transaction open.
    EXPECT_TRUE(M().inTransaction());
}

TEST_F(ModelEditingTest, DeleteModelLeavesAGapUntilTheNextRenumbering)
{
    EditMode();
    SelectModel(g1, a2);
    ASSERT_TRUE(edit->DeleteModelOrGroup(true).ok());
    EXPECT_EQ(questions, QStringList{"Удалить модель <A2>?"});
    // The other positions are kept as they were, so A3 stays at 3 and a gap remains at 2.
    EXPECT_EQ(Order(g1), "A1:1 A3:3");
    EXPECT_EQ(Get("select count(*) from akbmethods where id_akbmodel = :a", {{"a", qlonglong(a2)}}).toInt(), 0);

    // The tree is rebuilt without the deleted node, so nothing is left selected.
    SelectModel(g2, b1);  // the group's last model: the tree is rebuilt without it
    ASSERT_TRUE(edit->DeleteModelOrGroup(false).ok());
    EXPECT_EQ(Order(g2), "");
    EXPECT_TRUE(tree->Selected.IsNone());
}

TEST_F(ModelEditingTest, GridPositionEntryWalksWithinTheGroup)
{
    // Entries typed for A3, which is at 3: "1" carries it above A1 and A2, "2" swaps it with A2,
    // and 3 or anything larger leaves the order unchanged; 0, empty, negative and fractional
    // entries are rejected with a message.
    struct Case {
        const char *entry;
        const char *order;
        bool message;
    } cases[] = {
        {"1", "A3:1 A1:2 A2:3", false},
        {"2", "A1:1 A3:2 A2:3", false},
        {"3", "A1:1 A2:2 A3:3", false},
        {"9", "A1:1 A2:2 A3:3", false},
        {"2147483648", "A1:1 A2:2 A3:3", false},
        {"99999999999999999999999", "A1:1 A2:2 A3:3", false},
        {"0", "A1:1 A2:2 A3:3", true},
        {"", "A1:1 A2:2 A3:3", true},
        {"-2", "A1:1 A2:2 A3:3", true},
        {"1.5", "A1:1 A2:2 A3:3", true},
    };
    EditMode();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        messages.clear();
        ASSERT_TRUE(M().exec("SAVEPOINT t").ok());
        // The group and model are located in the queries directly, without going through the tree,
        // as a grid cell action would find them.
        ASSERT_TRUE(dm->qModelTypes.locate("id", qlonglong(g1)).value());
        ASSERT_TRUE(dm->qModeles.locate("id", qlonglong(a3)).value());
        // The keyboard hook answers with the next queued entry and records in kbd.seen each
        // request's preset and mode.
        kbd.answers.push_back(QString::fromUtf8(c.entry));
        QElapsedTimer t;
        t.start();
        ASSERT_TRUE(edit->CellAction(TModelColumn::Pos).ok());
        // A huge target must not be walked one step per unit of the number; the time limit catches
        // such a loop.
        EXPECT_LT(t.elapsed(), 2000);
        EXPECT_EQ(kbd.seen.back().preset, "3");
        EXPECT_EQ(kbd.seen.back().mode, 4);
        EXPECT_EQ(Order(g1), c.order);
        EXPECT_EQ(messages.size(), c.message ? 1 : 0);
        if (c.message) {
            EXPECT_EQ(messages.front(), "Позиция должна быть больше 0");
        }
        ASSERT_TRUE(M().exec("ROLLBACK TO t").ok());
        ASSERT_TRUE(M().exec("RELEASE t").ok());
        ASSERT_TRUE(dm->qModeles.refresh().ok());
    }
    // With a gap the walk still carries the model one neighbour at a time.
    ASSERT_TRUE(M().exec("update akbmodeles set pos = 5 where id = :id", {{"id", qlonglong(a3)}}).ok());
    ASSERT_TRUE(dm->qModeles.refresh().ok());
    ASSERT_TRUE(dm->qModeles.locate("id", qlonglong(a1)).value());
    kbd.answers.push_back(QStringLiteral("4"));
    ASSERT_TRUE(edit->CellAction(TModelColumn::Pos).ok());
    EXPECT_EQ(Order(g1), "A2:1 A1:4 A3:5");
}

TEST_F(ModelEditingTest, GridUsedToggleAndBrowseModeDoNothingButTheSummary)
{
    int summaries = 0;
    edit->OnSummary = [&] { ++summaries; };
    ASSERT_TRUE(dm->qModeles.locate("id", qlonglong(a1)).value());
    // In browse mode the used cell is left unchanged, yet the summary callback still runs.
    ASSERT_TRUE(edit->CellAction(TModelColumn::Used).ok());  // browsing
    EXPECT_EQ(Get("select used from akbmodeles where id = :id", {{"id", qlonglong(a1)}}).toInt(), 1);
    EditMode();
    ASSERT_TRUE(dm->qModeles.locate("id", qlonglong(a1)).value());
    ASSERT_TRUE(edit->CellAction(TModelColumn::Used).ok());
    EXPECT_EQ(Get("select used from akbmodeles where id = :id", {{"id", qlonglong(a1)}}).toInt(), 0);
    ASSERT_TRUE(dm->qModeles.locate("id", qlonglong(a1)).value());
    ASSERT_TRUE(edit->CellAction(TModelColumn::Used).ok());
    EXPECT_EQ(Get("select used from akbmodeles where id = :id", {{"id", qlonglong(a1)}}).toInt(), 1);
    // One summary for each of the three cell actions, the browse-mode one included.
    EXPECT_EQ(summaries, 3);
    // The universal entry (position 0) is never moved.
    ASSERT_TRUE(dm->qModeles.locate("pos", 0).value());
    ASSERT_TRUE(edit->CellAction(TModelColumn::Pos).ok());
    // No keyboard request was made for the position-0 row.
    EXPECT_TRUE(kbd.seen.empty());
}

TEST_F(ModelEditingTest, DialogGroupSearchIsExactAndAddsAtTheEnd)
{
    // Cases for the dialog's group search: matching is exact and case-sensitive, a hidden group is
    // not found while hidden rows are not shown, and an empty name or one with quotes and SQL text
    // is added verbatim as a new group.
    struct Case {
        const char *name;
        QString typed;
        bool added;
    } cases[] = {
        {"existing name", "Литий", false},
        {"other letter case", "литий", true},
        {"new name", "Никель", true},
        {"hidden group while hidden rows are not shown", "Скрытая", true},
        {"empty name", "", true},
        {"quotes", "O'Brien \"X\"; drop table modeltypes", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(M().exec("SAVEPOINT t").ok());
        // Refreshed so that the search sees the table as it was after the previous rollback.
        ASSERT_TRUE(dm->qModelTypes.refresh().ok());
        const int before = Count("modeltypes");
        ASSERT_TRUE(FindOrAddGroup(*dm, c.typed).ok());
        EXPECT_EQ(Count("modeltypes"), before + (c.added ? 1 : 0));
        EXPECT_EQ(dm->qModelTypes.asString("Name"), c.typed);
        if (c.added) {
            // An added group goes at 4, after all three fixture groups, the hidden one included,
            // and is in use.
            EXPECT_EQ(dm->qModelTypes.asInt("pos"), 4);
            EXPECT_EQ(dm->qModelTypes.asInt("used"), 1);
        }
        ASSERT_TRUE(M().exec("ROLLBACK TO t").ok());
        ASSERT_TRUE(M().exec("RELEASE t").ok());
    }
    // A name longer than a column holds is stored cut, and found again.
    const QString longName(300, QChar(u'Ж'));
    // The second call must find the cut 255-character name that the first call stored, so exactly
    // one row exists.
    ASSERT_TRUE(FindOrAddGroup(*dm, longName).ok());
    ASSERT_TRUE(FindOrAddGroup(*dm, longName).ok());
    EXPECT_EQ(Get("select count(*) from modeltypes where length(Name) = 255").toInt(), 1);
}

TEST_F(ModelEditingTest, GroupPagingStopsAtTheEnds)
{
    ASSERT_TRUE(dm->qModelTypes.first().ok());
    // In browse mode only two groups are shown, so a move of 5 from the first stops at the last
    // shown one, g2.
    ASSERT_TRUE(MoveGroupRows(*dm, 5).ok());
    EXPECT_EQ(dm->qModelTypes.asInt("id"), g2);  // browsing: two groups shown
    EditMode();
    ASSERT_TRUE(dm->qModelTypes.first().ok());
    // Edit mode also shows the hidden group, so the same move now stops at it; moving by -5 stops
    // at the first group.
    ASSERT_TRUE(MoveGroupRows(*dm, 5).ok());
    EXPECT_EQ(dm->qModelTypes.asInt("id"), gHidden);
    ASSERT_TRUE(MoveGroupRows(*dm, -5).ok());
    EXPECT_EQ(dm->qModelTypes.asInt("id"), g1);
}

TEST(ModelPositionTest, DialogAndGridEntries)
{
    // Empty text, text that is not a number, zero and negatives all read as 1, spaces are trimmed,
    // and anything larger than 2147483647 is clamped to it.
    const std::pair<const char *, int64_t> dialog[] = {{"", 1},   {"abc", 1},         {"0", 1},
                                                       {"-7", 1}, {"3", 3},           {" 4 ", 4},
                                                       {"2147483648", 2147483647}, {"999999999999999999999", 2147483647}};
    for (auto [t, v] : dialog)
        EXPECT_EQ(DialogPosition(QString::fromUtf8(t)), v) << t;
    // A grid entry that is not positive gives no value at all, so the caller can show its message;
    // too large an entry is clamped to the int64_t maximum.
    EXPECT_FALSE(GridPosition("0"));
    EXPECT_FALSE(GridPosition(""));
    EXPECT_FALSE(GridPosition("-1"));
    EXPECT_EQ(GridPosition("12"), 12);
    EXPECT_EQ(GridPosition("99999999999999999999"), std::numeric_limits<int64_t>::max());
}
