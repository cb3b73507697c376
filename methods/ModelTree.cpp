/*
 * Keeps a two-level tree of groups and their models in step with the qModelTypes, qModeles and
 * qMethodsAKB data sets, and turns tree actions into moves of those sets' current rows.
 * FillModelTree rebuilds the group level from qModelTypes with one placeholder child per group;
 * Expand fills a group's children from qModeles only when it is opened, and Select collapses every
 * other group. Selected holds the position as group and child indexes, with Child < 0 for the
 * group row. Edit mode opens a database transaction that Save commits and CancelEdit rolls back,
 * each then reloading the sets and locating the method and model that were current.
 */
#include "methods/ModelTree.h"

#include "methods/MethodsCommon.h"

namespace {

const QString kId = QStringLiteral("id");

// Like locate, reporting a match through found when given; a lookup that runs but matches nothing
// still returns Ok.
db::Status Located(db::DataSet &q, const QString &field, qlonglong v, bool *found = nullptr)
{
    auto r = q.locate(field, v);
    if (!r)
        return r.status();
    if (found)
        *found = r.value();
    return db::Status::Ok();
}

}  // namespace

// e.g. pos 3 and name "AGM" give "3. AGM".
QString TreeNodeText(int64_t pos, const QString &name)
{
    return QString::number(pos) + QStringLiteral(". ") + name;
}

// True within the 25 pixels left of the text, exclusive at both ends: with textLeft 100, x from 76
// to 99.
bool OnCheckStrip(int x, int textLeft)
{
    return x > textLeft - 25 && x < textLeft;
}

// Resolves a position to its node, or null for any index out of range; Child < 0 gives the group
// node itself.
const TTreeNode *TModelTree::Node(TTreePos p) const
{
    if (p.Group < 0 || p.Group >= static_cast<int>(Nodes.size()))
        return nullptr;
    const TTreeNode &g = Nodes[static_cast<size_t>(p.Group)];
    if (p.Child < 0)
        return &g;
    if (p.Child >= static_cast<int>(g.Children.size()))
        return nullptr;
    return &g.Children[static_cast<size_t>(p.Child)];
}

// The method and model ids of the current qMethodsAKB row, in that order.
std::pair<int64_t, int64_t> TModelTree::CurrentIds() const
{
    return {dm_.qMethodsAKB.asInt(QStringLiteral("id_methods")), dm_.qMethodsAKB.asInt(QStringLiteral("id_akbmodel"))};
}

db::Status TModelTree::FillModelTree(bool skipRelocate)
{
    // The current ids are read before the refresh, so the same rows can be found again afterwards.
    const int64_t groupId = dm_.qModelTypes.asInt(kId);
    const int64_t modelId = dm_.qModeles.asInt(kId);
    const int64_t methodId = dm_.qMethodsAKB.asInt(kId);

    Nodes.clear();
    Selected = {};
    db::DataSet &types = dm_.qModelTypes;
    if (auto s = types.refresh(); !s)
        return s;
    const int fId = types.fieldIndex(kId), fPos = types.fieldIndex(QStringLiteral("pos")),
              fName = types.fieldIndex(QStringLiteral("Name")), fUsed = types.fieldIndex(QStringLiteral("used"));
    int noted = -1;
    for (int r = 0; r < types.rowCount(); ++r) {
        TTreeNode g;
        g.Data = db::AsInt(types.value(r, fId));
        g.Text = TreeNodeText(db::AsInt(types.value(r, fPos)), db::AsString(types.value(r, fName)));
        g.Image = db::AsInt(types.value(r, fUsed)) > 0 ? 1 : 0;
        g.Children.push_back(TTreeNode{});  // placeholder: the group can be expanded
        // noted is the first node whose id is the group that was current.
        if (g.Data == groupId && noted < 0)
            noted = static_cast<int>(Nodes.size());
        Nodes.push_back(std::move(g));
    }

    bool groupFound = false, modelFound = false;
    // The model is looked up only when its group was found again.
    if (!skipRelocate) {
        if (auto s = Located(types, kId, groupId, &groupFound); !s)
            return s;
        if (groupFound)
            if (auto s = Located(dm_.qModeles, kId, modelId, &modelFound); !s)
                return s;
    }
    if (auto s = Located(dm_.qMethodsAKB, kId, methodId); !s)
        return s;
    // A skipped or failed relocation collapses every group.
    if (skipRelocate || !groupFound || !modelFound)
        if (auto s = CollapseAll(); !s)
            return s;

    // No node for the old group: the tree stays collapsed.
    if (noted < 0)
        return CollapseAll();
    // Expand fills the group and selects its first model; the loop then selects the old model when
    // it is among the children.
    if (auto s = Expand(noted); !s)
        return s;
    const auto &children = Nodes[static_cast<size_t>(noted)].Children;
    for (size_t i = 0; i < children.size(); ++i)
        if (children[i].Image >= 0 && children[i].Data == modelId)
            return Select(TTreePos{noted, static_cast<int>(i)});
    // The old model is not among the group's children: nothing stays selected and the tree
    // collapses.
    Selected = {};
    return CollapseAll();
}

db::Status TModelTree::FillGroupNode(int group)
{
    if (group < 0 || group >= static_cast<int>(Nodes.size()))
        return db::Status::Ok();
    TTreeNode &g = Nodes[static_cast<size_t>(group)];
    // qModeles is read only after the group is located, so the children follow the group made
    // current.
    if (auto s = Located(dm_.qModelTypes, kId, g.Data); !s)
        return s;
    g.Children.clear();
    db::DataSet &models = dm_.qModeles;
    const int fId = models.fieldIndex(kId), fPos = models.fieldIndex(QStringLiteral("pos")),
              fName = models.fieldIndex(QStringLiteral("Name")), fUsed = models.fieldIndex(QStringLiteral("used"));
    for (int r = 0; r < models.rowCount(); ++r) {
        const int64_t pos = db::AsInt(models.value(r, fPos));
        if (pos == 0)
            continue;  // the universal model is never a node
        TTreeNode m;
        m.Data = db::AsInt(models.value(r, fId));
        m.Text = TreeNodeText(pos, db::AsString(models.value(r, fName)));
        m.Image = db::AsInt(models.value(r, fUsed)) > 0 ? 1 : 0;
        g.Children.push_back(std::move(m));
    }
    // The first child becomes the current model; an empty group leaves qModeles where it is.
    if (!g.Children.empty())
        return Located(models, kId, g.Children.front().Data);
    return db::Status::Ok();
}

db::Status TModelTree::LocateModelMethod(int64_t methodId, int64_t modelId)
{
    if (auto s = Located(dm_.qModeles, kId, modelId); !s)
        return s;
    return Located(dm_.qMethodsAKB, kId, methodId);
}

db::Status TModelTree::Expand(int group)
{
    if (group < 0 || group >= static_cast<int>(Nodes.size()))
        return db::Status::Ok();
    if (auto s = FillGroupNode(group); !s)
        return s;
    TTreeNode &g = Nodes[static_cast<size_t>(group)];
    // A group without models is never marked expanded.
    g.Expanded = !g.Children.empty();
    // A child selection beyond the refilled children falls back to the group row.
    if (Selected.Group == group && Selected.Child >= static_cast<int>(g.Children.size()))
        Selected = {group, -1};
    if (g.Children.empty())
        return db::Status::Ok();
    // Opening a group with models selects its first model and makes it current.
    Selected = {group, 0};
    return ChangeSelection(Selected);
}

db::Status TModelTree::Collapse(int group)
{
    if (group < 0 || group >= static_cast<int>(Nodes.size()))
        return db::Status::Ok();
    TTreeNode &g = Nodes[static_cast<size_t>(group)];
    // An already closed group is left alone, keeping the selection and qMethodsAKB's row.
    if (!g.Expanded)
        return db::Status::Ok();
    g.Expanded = false;
    if (Selected.Group == group && Selected.Child >= 0)
        Selected = {group, -1};
    // Closing an open group moves a child selection up to the group row and qMethodsAKB to its
    // first row.
    return dm_.qMethodsAKB.first();
}

db::Status TModelTree::CollapseAll()
{
    for (int g = 0; g < static_cast<int>(Nodes.size()); ++g)
        if (auto s = Collapse(g); !s)
            return s;
    return db::Status::Ok();
}

db::Status TModelTree::ChangeSelection(TTreePos p)
{
    const TTreeNode *n = Node(p);
    if (!n)
        return db::Status::Ok();
    const TTreeNode &g = Nodes[static_cast<size_t>(p.Group)];
    // The group becomes current first, then for a child its model, before OnSelectionChanged runs.
    if (auto s = Located(dm_.qModelTypes, kId, g.Data); !s)
        return s;
    if (p.Child >= 0)
        if (auto s = Located(dm_.qModeles, kId, n->Data); !s)
            return s;
    if (OnSelectionChanged)
        OnSelectionChanged();
    return db::Status::Ok();
}

db::Status TModelTree::Select(TTreePos p)
{
    // An invalid position clears the selection without touching the data sets.
    if (!Node(p)) {
        Selected = {};
        return db::Status::Ok();
    }
    Selected = p;
    if (auto s = ChangeSelection(p); !s)
        return s;
    for (int g = 0; g < static_cast<int>(Nodes.size()); ++g)
        if (g != p.Group)
            if (auto s = Collapse(g); !s)
                return s;
    // A closed group row is expanded, which moves the selection on to its first model.
    if (!Nodes[static_cast<size_t>(p.Group)].Expanded && p.Child < 0)
        return Expand(p.Group);
    return db::Status::Ok();
}

db::Status TModelTree::OnTreeEnter()
{
    // Enter opens a selected group row that is closed; on a model or an open group it does
    // nothing.
    if (Selected.Group >= 0 && Selected.Child < 0 && !Nodes[static_cast<size_t>(Selected.Group)].Expanded)
        return Expand(Selected.Group);
    return db::Status::Ok();
}

db::Status TModelTree::ToggleCheck(TTreePos p)
{
    if (!EditMode())
        return db::Status::Ok();
    // Nodes with a negative Image carry no check and are not toggled.
    if (!Node(p) || Node(p)->Image < 0)
        return db::Status::Ok();
    TTreeNode &g = Nodes[static_cast<size_t>(p.Group)];
    TTreeNode &n = p.Child < 0 ? g : g.Children[static_cast<size_t>(p.Child)];
    const int image = 1 - n.Image;
    db::Connection &c = *dm_.Connection;
    const db::Params params{{QStringLiteral("used"), image}, {QStringLiteral("id"), qlonglong(n.Data)}};
    db::Status s;
    if (p.Child >= 0) {
        s = c.exec(QStringLiteral("UPDATE akbmodeles SET used = :used  WHERE id = :id"), params);
    } else {
        // A group's flag and all its models' flags change as one unit.
        s = AsOneUnit(c, [&] {
            if (auto r = c.exec(QStringLiteral("UPDATE modeltypes SET used = :used  WHERE id = :id"), params); !r)
                return r;
            return c.exec(QStringLiteral("UPDATE akbmodeles SET used = :used  WHERE id_modeltypes = :id"), params);
        });
    }
    if (!s)
        return s;
    // The images change only after the database did; children with a negative Image keep theirs.
    n.Image = image;
    if (p.Child < 0)
        for (TTreeNode &child : n.Children)
            if (child.Image >= 0)
                child.Image = image;
    return db::Status::Ok();
}

db::Status TModelTree::AllModels()
{
    // The model at pos 0 becomes current; the selection is cleared and every group collapsed.
    if (auto s = Located(dm_.qModeles, QStringLiteral("pos"), 0); !s)
        return s;
    if (auto s = dm_.qMethodsAKB.first(); !s)
        return s;
    if (auto s = CollapseAll(); !s)
        return s;
    Selected = {};
    if (OnAllModelsCellAction)
        return OnAllModelsCellAction();
    return db::Status::Ok();
}

std::vector<TTreePos> TModelTree::Flat() const
{
    // Each group followed by its children in order, the placeholder of an unopened group included.
    std::vector<TTreePos> flat;
    for (int g = 0; g < static_cast<int>(Nodes.size()); ++g) {
        flat.push_back({g, -1});
        for (int c = 0; c < static_cast<int>(Nodes[static_cast<size_t>(g)].Children.size()); ++c)
            flat.push_back({g, c});
    }
    return flat;
}

db::Status TModelTree::Page(bool forward)
{
    if (Selected.IsNone() || Nodes.empty())
        return db::Status::Ok();
    const std::vector<TTreePos> flat = Flat();
    const int n = static_cast<int>(flat.size());
    int i = 0;
    // i is Selected's index in flat order, or 0 when it is not found.
    for (int k = 0; k < n; ++k)
        if (flat[static_cast<size_t>(k)] == Selected)
            i = k;
    int c = 0;
    // Outside edit mode only nodes with Image 1 count toward kPageStep; in edit mode every node
    // counts.
    auto counts = [&](int k) { return Node(flat[static_cast<size_t>(k)])->Image == 1 || EditMode(); };
    if (forward) {
        while (i < n - 1 && c < kPageStep) {
            if (counts(i))
                ++c;
            ++i;
        }
    } else {
        while (i > 0 && c < kPageStep) {
            if (counts(i))
                ++c;
            --i;
        }
    }
    const TTreePos target = flat[static_cast<size_t>(i)];
    if (target.Child >= 0 && !Nodes[static_cast<size_t>(target.Group)].Expanded) {
        // Expanding re-reads the group's models; the target is found again
        // by its id (a placeholder leaves the first model selected).
        const TTreeNode *t = Node(target);
        const int64_t id = t->Image >= 0 ? t->Data : -1;
        if (auto s = Expand(target.Group); !s)
            return s;
        const auto &children = Nodes[static_cast<size_t>(target.Group)].Children;
        for (size_t k = 0; k < children.size(); ++k)
            if (children[k].Data == id)
                return Select(TTreePos{target.Group, static_cast<int>(k)});
        // The placeholder: its group's first model, or the group itself when
        // it has none; selecting collapses the group open before.
        return Select(TTreePos{target.Group, children.empty() ? -1 : 0});
    }
    return Select(target);
}

db::Status TModelTree::SetEditMode(bool on)
{
    db::Connection &c = *dm_.Connection;
    // Entering edit mode starts a transaction unless one is open; leaving does not end it.
    if (on && !c.inTransaction())
        if (auto s = c.begin(); !s)
            return s;
    // The ids are captured before the refreshes so LocateModelMethod can return to them.
    const auto [methodId, modelId] = CurrentIds();
    dm_.ShowHidden = on ? 1 : 0;
    for (db::DataSet *q : {&dm_.qModelTypes, &dm_.qModeles, &dm_.qMethodsAKB}) {
        // ShowHidden is passed as the used parameter: 1 in edit mode, 0 otherwise.
        q->setParam(QStringLiteral("used"), dm_.ShowHidden);
        if (auto s = q->refresh(); !s)
            return s;
    }
    if (auto s = FillModelTree(false); !s)
        return s;
    return LocateModelMethod(methodId, modelId);
}

db::Status TModelTree::Save()
{
    db::Connection &c = *dm_.Connection;
    // Committing first means leaving edit mode re-reads the saved rows.
    if (c.inTransaction())
        if (auto s = c.commit(); !s)
            return s;
    const auto [methodId, modelId] = CurrentIds();
    if (EditMode())
        if (auto s = SetEditMode(false); !s)
            return s;
    if (OnSelectionChanged)
        OnSelectionChanged();
    if (auto s = FillModelTree(false); !s)
        return s;
    if (auto s = LocateModelMethod(methodId, modelId); !s)
        return s;
    // LinkAllMethods runs last, after the selection has been restored.
    return dm_.LinkAllMethods();
}

db::Status TModelTree::CancelEdit()
{
    // The ids are captured before the rollback so the same method and model are located again
    // afterwards.
    const auto [methodId, modelId] = CurrentIds();
    db::Connection &c = *dm_.Connection;
    if (c.inTransaction())
        if (auto s = c.rollback(); !s)
            return s;
    // Outside edit mode only the rollback, if any, and the relocation happen.
    if (EditMode()) {
        if (auto s = SetEditMode(false); !s)
            return s;
        if (OnSelectionChanged)
            OnSelectionChanged();
        if (auto s = FillModelTree(false); !s)
            return s;
    }
    return LocateModelMethod(methodId, modelId);
}
