#pragma once
// The buttons of the methods form that change the library of battery
// models: add, copy, edit and delete a model or a group, the position rules
// that keep models and groups in order, and the models grid's cell action.
// The dialogs are reached through callbacks so tests answer them. Every
// change of more than one statement is one savepoint unit: it happens whole
// or not at all, inside the edit-mode transaction or on its own.
// Main thread only.
#include "methods/MethodsCommon.h"
#include "methods/ModelTree.h"

#include <QString>

#include <functional>
#include <optional>

// The texts of the model dialog's fields.
struct TModelFields {
    QString Pos, Name, Voltage, Capacity, GroupName;
};
// The texts of the group dialog's fields.
struct TGroupFields {
    QString Pos, Name;
};

// A position typed in a dialog: 1 when the text is not an integer, 1 for
// anything below 1; a huge entry stays huge (the level is renumbered after).
int64_t DialogPosition(const QString &text);
// A position typed in the models grid: nullopt when the text is not a whole
// number greater than 0; a number too long for 64 bits reads as the largest.
std::optional<int64_t> GridPosition(const QString &text);

// The model dialog's confirmation: the group of qModelTypes whose Name is
// exactly `typed` (as stored) becomes current; when there is none it is added
// at the end of the group order, in use, and made current.
db::Status FindOrAddGroup(TDM &dm, const QString &typed);
// Moves qModelTypes `step` rows, stopping at the first or last row.
db::Status MoveGroupRows(TDM &dm, int step);

enum class TModelColumn { Used, Pos, Other };

class TModelEditing {
public:
    TModelEditing(TDM &dm, TModelTree &tree) : dm_(dm), tree_(tree) {}

    // Shows the model dialog preset with `f`; true on "Сохранить" with `f`
    // read back and the chosen group current in qModelTypes.
    std::function<bool(TModelFields &f)> ModelDialog;
    // Shows the group dialog preset with `f`; true on "Сохранить".
    std::function<bool(TGroupFields &f)> GroupDialog;
    // The question box; true for "Да".
    std::function<bool(const QString &)> Confirm;
    // The platform's message box.
    std::function<void(const QString &)> Message;
    TKeyboard Keyboard;
    // The tree rebuilt (the copy is shown while its dialog is open).
    std::function<void()> OnTreeRebuilt;
    // The value panels refreshed before the grid's cell action.
    std::function<void()> OnSummary;

    db::Status RenumberModels(int64_t groupId, int64_t from);
    db::Status RenumberLevel(TTreePos node, int64_t from);
    // Exchanges the positions of two models of the current group; re-reads
    // qModeles and qMethodsAKB.
    db::Status MoveModelPos(int64_t from, int64_t to);
    // Carries the model at position c to n one neighbour at a time; n beyond
    // the group's last position is taken as the last.
    db::Status MoveModelTo(int64_t c, int64_t n);

    db::Status AddModel();
    db::Status CopyModel();
    db::Status EditModelOrGroup();
    db::Status DeleteModelOrGroup(bool ask);
    db::Status CellAction(TModelColumn column);

private:
    bool IsModelNode() const;
    bool IsGroupNode() const;
    db::Status SwapInGroup(int64_t groupId, int64_t from, int64_t to);
    db::Status Finish(int64_t groupId, int64_t modelId, bool skipRelocate = false);
    // The model row from its dialog's fields, moved to `groupId` at `pos`.
    db::Status WriteModel(int64_t modelId, int64_t groupId, int64_t pos, const TModelFields &f);

    TDM &dm_;
    TModelTree &tree_;
};
