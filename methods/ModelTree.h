#pragma once
// The left half of the methods form without widgets: the two-level tree of
// groups and models over the data module's lists, its selection, expansion,
// check toggle and paging, and the edit mode with its transaction on the
// methods database. The form mirrors `Nodes` into its tree view.
// Main thread only.
#include "data/dModule.h"

#include <QString>

#include <functional>
#include <vector>

struct TTreeNode {
    QString Text;
    int64_t Data = 0;      // group or model id; 0 for the placeholder
    int Image = -1;        // 1 used, 0 not used, -1 none (placeholder)
    bool Expanded = false;
    std::vector<TTreeNode> Children;  // groups only
};

// A node: a group (Child -1) or one of its children; Group -1 is no node.
struct TTreePos {
    int Group = -1;
    int Child = -1;
    bool operator==(const TTreePos &) const = default;
    bool IsNone() const { return Group < 0; }
};

// Node text: "<pos>. <Name>".
QString TreeNodeText(int64_t pos, const QString &name);
// The check toggle acts only for a press strictly between the left edge of
// the node's text minus 25 pixels and that edge (on the node's image).
bool OnCheckStrip(int x, int textLeft);

class TModelTree {
public:
    static constexpr int kPageStep = 6;

    explicit TModelTree(TDM &dm) : dm_(dm) {}

    std::vector<TTreeNode> Nodes;  // the groups, in list order
    TTreePos Selected;
    bool EditMode() const { return dm_.ShowHidden > 0; }

    // Run after a selection change with a node selected (the voltage
    // summary with refresh) and by "Все модели" (the method grid's cell
    // action on its selected cell).
    std::function<void()> OnSelectionChanged;
    std::function<db::Status()> OnAllModelsCellAction;

    const TTreeNode *Node(TTreePos p) const;

    db::Status FillModelTree(bool skipRelocate);
    db::Status FillGroupNode(int group);
    // The model, then the method, made current; an id not listed leaves that
    // list where it was.
    db::Status LocateModelMethod(int64_t methodId, int64_t modelId);

    // Tree events.
    db::Status Expand(int group);      // expanding, then expanded (first child selected)
    db::Status Collapse(int group);    // collapsing moves the method list to its first row
    db::Status CollapseAll();
    // Selecting a node expands it and collapses the node expanded before.
    db::Status Select(TTreePos p);
    db::Status OnTreeEnter();          // the tree got the focus: expand the selected group
    // Edit mode only: the node's image flips and the rows' used follow.
    db::Status ToggleCheck(TTreePos p);

    db::Status AllModels();
    db::Status Page(bool forward);
    // Flat order: every node in display order, children of collapsed groups included.
    std::vector<TTreePos> Flat() const;

    // Edit mode. Entering starts a transaction; a failure to start one is
    // returned and the mode stays off.
    db::Status SetEditMode(bool on);
    // "Сохранить": commit (a failure leaves the transaction and edit mode
    // open), leave edit mode, relocate, link all methods.
    db::Status Save();
    // "Отмена" in edit mode: roll back, leave edit mode, relocate.
    db::Status CancelEdit();
    // Ids of the current method row: (id_methods, id_akbmodel).
    std::pair<int64_t, int64_t> CurrentIds() const;

private:
    db::Status ChangeSelection(TTreePos p);

    TDM &dm_;
};
