// The models and groups tree: filling and relocation, expansion, the check
// toggle, paging, "Все модели", and the edit mode's transaction.
#include "MethodsFixture.h"

#include "methods/ModelTree.h"

using namespace fixture;

namespace {

// A negative Image marks the placeholder child of a group that has not been read yet, so it is
// shown as "<placeholder>" and not by its text.
QStringList Texts(const std::vector<TTreeNode> &nodes)
{
    QStringList out;
    for (const TTreeNode &n : nodes)
        out << (n.Image < 0 ? QStringLiteral("<placeholder>") : n.Text);
    return out;
}

}  // namespace

// Fixture around a tree over the library; `summaries` counts every OnSelectionChanged call.
class ModelTreeTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        tree_ = std::make_unique<TModelTree>(*dm);
        tree().OnSelectionChanged = [this] { ++summaries; };
    }
    QString SelectedText()
    {
        const TTreeNode *n = tree().Node(tree().Selected);
        return n ? n->Text : QStringLiteral("<none>");
    }
    int64_t CurrentModel() { return dm->qModeles.asInt("id"); }
    int64_t CurrentMethod() { return dm->qMethodsAKB.asInt("id"); }

    std::unique_ptr<TModelTree> tree_;
    TModelTree &tree() { return *tree_; }
    int summaries = 0;
};

TEST_F(ModelTreeTest, FillShowsUsedGroupsAndRelocatesToTheCurrentModelAndMethod)
{
    // Makes A3 and m3 current before the fill, so the test can check that the tree relocates to
    // them.
    Goto(a3, m3);
    ASSERT_TRUE(tree().FillModelTree(false).ok());

    EXPECT_EQ(Texts(tree().Nodes), (QStringList{"1. Свинец", "2. Литий"}));
    // The current group is expanded with its used models; the universal model is no node.
    EXPECT_EQ(Texts(tree().Nodes[0].Children), (QStringList{"1. A1", "3. A3"}));
    // Литий was not expanded, so it holds only a placeholder child.
    EXPECT_EQ(Texts(tree().Nodes[1].Children), (QStringList{"<placeholder>"}));
    EXPECT_EQ(SelectedText(), "3. A3");
    EXPECT_EQ(CurrentModel(), a3);
    EXPECT_EQ(CurrentMethod(), m3);
    EXPECT_GT(summaries, 0);

    // Edit mode lists hidden groups and models too.
    ASSERT_TRUE(tree().SetEditMode(true).ok());
    EXPECT_EQ(Texts(tree().Nodes), (QStringList{"1. Свинец", "2. Литий", "3. Скрытая"}));
    EXPECT_EQ(Texts(tree().Nodes[0].Children), (QStringList{"1. A1", "2. A2", "3. A3"}));
    // Image 0 marks the unused A2, which is shown only in edit mode.
    EXPECT_EQ(tree().Nodes[0].Children[1].Image, 0);
    EXPECT_EQ(SelectedText(), "3. A3");
    EXPECT_EQ(CurrentMethod(), m3);
}

TEST_F(ModelTreeTest, ExpandingRereadsTheGroupAndCollapsingRewindsTheMethods)
{
    Goto(a1, m1);
    ASSERT_TRUE(tree().FillModelTree(false).ok());
    // Added after the fill, so Late can appear only if expanding reads the group again.
    const int64_t late = AddModel(M(), {.Name = "Late", .group = g2, .pos = 1});
    AddModel(M(), {.Name = "B0", .group = g2, .pos = 0, .used = 1});  // pos 0 is never a node

    ASSERT_TRUE(tree().Select({1, -1}).ok());  // selecting a group expands it, the first model selected
    // Late and B1 share position 1, and both are listed.
    EXPECT_EQ(Texts(tree().Nodes[1].Children), (QStringList{"1. B1", "1. Late"}));
    EXPECT_FALSE(tree().Nodes[0].Expanded);  // single expansion
    EXPECT_EQ(SelectedText(), "1. B1");
    EXPECT_EQ(CurrentModel(), b1);

    ASSERT_TRUE(tree().Select({1, 1}).ok());
    EXPECT_EQ(CurrentModel(), late);

    // The method list is moved to its last row so that the collapse has something to rewind.
    ASSERT_TRUE(dm->qModeles.locate("id", qlonglong(b1)).value());
    ASSERT_TRUE(dm->qMethodsAKB.last().ok());
    ASSERT_TRUE(tree().Collapse(1).ok());
    EXPECT_EQ(dm->qMethodsAKB.currentRow(), 0);
}

TEST_F(ModelTreeTest, AllModelsMakesTheUniversalModelCurrentWithNoNodeSelected)
{
    Goto(a1, m3);
    ASSERT_TRUE(tree().FillModelTree(false).ok());
    int actions = 0;
    // The callback is counted so that the test can prove AllModels runs the cell action exactly
    // once.
    tree().OnAllModelsCellAction = [&] { return ++actions, db::Status::Ok(); };
    ASSERT_TRUE(tree().AllModels().ok());
    EXPECT_EQ(CurrentModel(), universal);
    EXPECT_EQ(dm->qMethodsAKB.currentRow(), 0);
    EXPECT_TRUE(tree().Selected.IsNone());
    for (const TTreeNode &g : tree().Nodes)
        EXPECT_FALSE(g.Expanded);
    EXPECT_EQ(actions, 1);
}

TEST_F(ModelTreeTest, EmptyLibraryGivesAnEmptyTreeAndStillReachesTheUniversalModel)
{
    // Removes every group; the universal model is still reached afterwards through AllModels.
    ASSERT_TRUE(M().exec("delete from modeltypes").ok());
    Reopen();
    ASSERT_TRUE(tree().FillModelTree(false).ok());
    EXPECT_TRUE(tree().Nodes.empty());
    // Paging over an empty tree reports success and selects nothing.
    EXPECT_TRUE(tree().Page(true).ok());
    EXPECT_TRUE(tree().Selected.IsNone());
    ASSERT_TRUE(tree().AllModels().ok());
    EXPECT_EQ(CurrentModel(), universal);
}

TEST_F(ModelTreeTest, CheckToggleActsOnlyInEditModeAndAGroupCarriesAllItsModels)
{
    Goto(a1, m1);
    ASSERT_TRUE(tree().FillModelTree(false).ok());
    ASSERT_TRUE(tree().ToggleCheck({0, -1}).ok());  // browse mode: nothing
    EXPECT_EQ(Get("select used from modeltypes where id = :id", {{"id", qlonglong(g1)}}).toInt(), 1);

    ASSERT_TRUE(tree().SetEditMode(true).ok());
    // Collapsed first, so the toggle must reach models that have no nodes shown.
    ASSERT_TRUE(tree().Collapse(0).ok());
    ASSERT_TRUE(tree().ToggleCheck({0, -1}).ok());
    EXPECT_EQ(tree().Nodes[0].Image, 0);
    EXPECT_EQ(Get("select used from modeltypes where id = :id", {{"id", qlonglong(g1)}}).toInt(), 0);
    // Every model of the group, shown or not, follows; other groups do not.
    EXPECT_EQ(Get("select count(*) from akbmodeles where id_modeltypes = :g and used = 0", {{"g", qlonglong(g1)}})
                  .toInt(),
              3);
    EXPECT_EQ(Get("select used from akbmodeles where id = :id", {{"id", qlonglong(b1)}}).toInt(), 1);
    for (const TTreeNode &child : tree().Nodes[0].Children) {
        if (child.Image >= 0) {
            EXPECT_EQ(child.Image, 0);
        }
    }

    ASSERT_TRUE(tree().Expand(0).ok());
    // Child 1 is A2 once the group is expanded in edit mode.
    ASSERT_TRUE(tree().ToggleCheck({0, 1}).ok());  // one model back on
    EXPECT_EQ(Get("select used from akbmodeles where id = :id", {{"id", qlonglong(a2)}}).toInt(), 1);
    EXPECT_TRUE(OnCheckStrip(100, 110));
    EXPECT_FALSE(OnCheckStrip(85, 110));
    EXPECT_FALSE(OnCheckStrip(110, 110));
}

TEST_F(ModelTreeTest, PagingCountsSixUsedNodesAndStopsAtTheEnds)
{
    // X4..X9 plus the unused Off and the empty group Пустая give enough nodes to test the count of
    // six and skipping.
    for (int p = 4; p <= 9; ++p)
        AddModel(M(), {.Name = QStringLiteral("X%1").arg(p), .group = g1, .pos = p});
    AddModel(M(), {.Name = "Off", .group = g1, .pos = 5, .used = 0});
    AddGroup(M(), {.Name = "Пустая", .pos = 4});
    Goto(a1, m1);
    ASSERT_TRUE(tree().FillModelTree(false).ok());
    // Flat: Свинец, A1, A3, X4..X9, Литий, <placeholder>, Пустая, <placeholder>.
    struct Row {
        const char *name;
        TTreePos from;
        bool forward;
        QString expect;
        int expanded;  // the one group left open, -1 none
    } rows[] = {
        {"six forward", {0, 0}, true, "8. X8", 0},
        {"back to the group", {0, 1}, false, "1. Свинец", 0},
        {"first stays", {0, -1}, false, "1. Свинец", 0},
        // The placeholder of a collapsed group is passed over without
        // counting; landing on it opens that group and closes the one before.
        {"into the next group", {0, 3}, true, "1. B1", 1},
        {"onto a group without models", {0, 7}, true, "4. Пустая", -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Earlier cases moved the groups query, so it is reset before each refill.
        ASSERT_TRUE(dm->qModelTypes.first().ok());
        Goto(a1, m1);
        ASSERT_TRUE(tree().FillModelTree(false).ok());
        ASSERT_TRUE(tree().Select(r.from).ok());
        ASSERT_EQ(tree().Selected, r.from);
        ASSERT_TRUE(tree().Page(r.forward).ok());
        EXPECT_EQ(SelectedText(), r.expect);
        for (int g = 0; g < static_cast<int>(tree().Nodes.size()); ++g)
            EXPECT_EQ(tree().Nodes[static_cast<size_t>(g)].Expanded, g == r.expanded) << "group " << g;
    }
}

TEST_F(ModelTreeTest, SaveCommitsAndLinksAndALaterCancelUndoesNothing)
{
    Goto(a1, m1);
    ASSERT_TRUE(tree().FillModelTree(false).ok());
    ASSERT_TRUE(tree().SetEditMode(true).ok());
    // Edit mode holds a transaction, which Save must commit.
    EXPECT_TRUE(M().inTransaction());
    ASSERT_TRUE(M().exec("update methods set Name = 'saved' where id = :id", {{"id", qlonglong(m1)}}).ok());

    ASSERT_TRUE(tree().Save().ok());
    EXPECT_FALSE(M().inTransaction());
    EXPECT_FALSE(tree().EditMode());
    // Save leaves edit mode and sets the groups query's used parameter back to 0.
    EXPECT_EQ(dm->qModelTypes.param("used").toInt(), 0);
    // A2 had no links: it now has a hidden one to every method.
    EXPECT_EQ(Get("select count(*) from akbmethods where id_akbmodel = :a and used = 0", {{"a", qlonglong(a2)}})
                  .toInt(),
              3);

    // Cancel after a save has no transaction left to roll back, so the saved name stays.
    ASSERT_TRUE(tree().CancelEdit().ok());
    EXPECT_EQ(Get("select Name from methods where id = :id", {{"id", qlonglong(m1)}}).toString(), "saved");
    EXPECT_EQ(CurrentModel(), a1);
    EXPECT_EQ(CurrentMethod(), m1);
}

TEST_F(ModelTreeTest, CancelInEditModeRollsBackAndKeepsTheSameModelAndMethod)
{
    Goto(a3, m3);
    ASSERT_TRUE(tree().FillModelTree(false).ok());
    ASSERT_TRUE(tree().SetEditMode(true).ok());
    ASSERT_TRUE(M().exec("update methods set Name = 'gone' where id = :id", {{"id", qlonglong(m3)}}).ok());
    ASSERT_TRUE(M().exec("delete from akbmodeles where id = :id", {{"id", qlonglong(b1)}}).ok());

    // The rollback undoes both the method rename and the model delete, and the same model, method
    // and node are current again.
    ASSERT_TRUE(tree().CancelEdit().ok());
    EXPECT_FALSE(M().inTransaction());
    EXPECT_FALSE(tree().EditMode());
    EXPECT_EQ(Get("select Name from methods where id = :id", {{"id", qlonglong(m3)}}).toString(), "Импульс");
    EXPECT_EQ(Get("select count(*) from akbmodeles where id = :id", {{"id", qlonglong(b1)}}).toInt(), 1);
    EXPECT_EQ(CurrentModel(), a3);
    EXPECT_EQ(CurrentMethod(), m3);
    EXPECT_EQ(SelectedText(), "3. A3");
}

// Another program reading the file at the moment of "Сохранить": the commit
// is refused, edit mode and the transaction stay, and a second press saves.
TEST_F(ModelTreeTest, SaveRefusedByALockKeepsEditModeAndTheEditsForTheNextPress)
{
    Goto(a1, m1);
    ASSERT_TRUE(tree().FillModelTree(false).ok());
    ASSERT_TRUE(tree().SetEditMode(true).ok());
    ASSERT_TRUE(M().exec("update methods set Name = 'kept' where id = :id", {{"id", qlonglong(m1)}}).ok());

    auto other = db::Connection::open(M().path());
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE((*other)->exec("BEGIN").ok());
    // This read inside an open transaction keeps the lock until the COMMIT below.
    ASSERT_TRUE(db::query(**other, "select count(*) from methods").ok());  // holds a shared lock

    // The refused commit must not roll back or leave edit mode, so the edits are still there for
    // the next press.
    const db::Status refused = tree().Save();
    EXPECT_FALSE(refused.ok());
    EXPECT_TRUE(tree().EditMode());
    EXPECT_TRUE(M().inTransaction());

    ASSERT_TRUE((*other)->exec("COMMIT").ok());
    ASSERT_TRUE(tree().Save().ok());
    EXPECT_FALSE(tree().EditMode());
    // The other connection sees the value committed by the second Save.
    EXPECT_EQ(db::AsString(db::query(**other, "select Name from methods where id = :id", {{"id", qlonglong(m1)}})
                               ->at(0, "Name")),
              "kept");
}
