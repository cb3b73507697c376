/*
 * Carries out the edits of the model library (adding, copying, editing and deleting a model or a
 * group) against the akbmodeles, modeltypes and akbmethods tables through dm_.Connection. Each
 * edit of several statements runs inside a TUnit savepoint or AsOneUnit, so a failing statement or
 * a cancelled dialog leaves the tables as they were. Positions follow one pattern: the level is
 * shifted up from the chosen place with Renumber, the row is written there, then the level is
 * renumbered densely from 1. After a commit, Finish makes the group and model current in the data
 * sets and rebuilds tree_ so the edited row shows selected.
 */
#include "methods/ModelEditing.h"

#include "platform/NumFmt.h"
#include "shell/KbdLogic.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <optional>

namespace {

const QString kId = QStringLiteral("id");
const QString kPos = QStringLiteral("pos");
const QString kName = QStringLiteral("Name");

// Upper bound for positions read from dialogs: DialogPosition clamps to it and maps over-long
// digit strings to it.
constexpr int64_t kHugePosition = std::numeric_limits<int32_t>::max();

// A savepoint held across a dialog: released by Commit, rolled back by
// Rollback or when it goes out of scope still open.
class TUnit {
public:
    explicit TUnit(db::Connection &c) : c_(c) {}
    ~TUnit() { Rollback(); }
    // open_ follows the result of SAVEPOINT, so after a failed Begin both Commit and Rollback do
    // nothing.
    db::Status Begin()
    {
        db::Status s = c_.exec(QStringLiteral("SAVEPOINT model_edit"));
        open_ = s.ok();
        return s;
    }
    // Without an open savepoint there is nothing to release and Ok is returned; a failed RELEASE
    // falls back to Rollback, so the unit is never left open after Commit.
    db::Status Commit()
    {
        if (!open_)
            return db::Status::Ok();
        db::Status s = c_.exec(QStringLiteral("RELEASE model_edit"));
        if (s)
            open_ = false;
        else
            Rollback();
        return s;
    }
    // ROLLBACK TO undoes the work but keeps the savepoint, so it is released afterwards as well;
    // errors of both statements are ignored, as this also runs from the destructor.
    void Rollback()
    {
        if (!open_)
            return;
        (void)c_.exec(QStringLiteral("ROLLBACK TO model_edit"));
        (void)c_.exec(QStringLiteral("RELEASE model_edit"));
        open_ = false;
    }

private:
    db::Connection &c_;
    // True only between a successful Begin and the next Commit or Rollback.
    bool open_ = false;
};

// Turns locate's result into a Status: a failing lookup passes its status on, and a lookup that
// runs returns Ok whether or not a row matched.
db::Status Located(db::DataSet &q, const QString &field, const QVariant &v)
{
    auto r = q.locate(field, v);
    return r ? db::Status::Ok() : r.status();
}

// One past the group's highest position, e.g. positions 1, 2 and 5 give 6.
db::Result<int64_t> NextModelPos(db::Connection &c, int64_t groupId)
{
    auto r = db::query(c, QStringLiteral("select max(pos) as max_pos from akbmodeles where id_modeltypes = :modeltypes"),
                       {{QStringLiteral("modeltypes"), qlonglong(groupId)}});
    if (!r)
        return r.error();
    return db::AsInt(r->at(0, QStringLiteral("max_pos"))) + 1;  // no model: NULL reads 0
}

// Formats a stored number with FloatToStr, the same formatting CopyModel uses for its preset
// fields.
QString NumberText(const QVariant &v)
{
    return FloatToStr(db::AsFloat(v));
}

// The level renumbered: with from < 0 densely 1, 2, 3 ...; else every row
// at or after `from` moves up by one.
db::Status Renumber(db::Connection &c, const QString &select, const db::Params &params, const QString &update,
                    int64_t from)
{
    auto rows = db::query(c, select, params);
    if (!rows)
        return rows.status();
    // k counts rows in the select's order (pos, then id), so in the dense case ties keep their id
    // order.
    int64_t k = 0;
    for (size_t i = 0; i < rows->size(); ++i) {
        ++k;
        const int64_t pos = db::AsInt(rows->at(i, kPos));
        int64_t to = pos;
        // Dense example: positions 2, 2, 7 become 1, 2, 3. Shift example with from 2: positions 1,
        // 2, 3 become 1, 3, 4.
        if (from < 0)
            to = k;
        else if (pos >= from)
            to = pos + 1;
        // A NULL pos reads as 0 and is written even when its target equals that 0, so after the
        // pass no row of the level keeps a NULL position.
        if (to == pos && !rows->at(i, kPos).isNull())
            continue;
        if (auto s = c.exec(update, {{kPos, qlonglong(to)}, {kId, rows->at(i, kId)}}); !s)
            return s;
    }
    return db::Status::Ok();
}

}  // namespace

int64_t DialogPosition(const QString &text)
{
    const QString t = text.trimmed();
    bool ok = false;
    const qlonglong v = t.toLongLong(&ok);
    // Parsed numbers are clamped to 1..kHugePosition: 0 and negatives give 1, and 5000000000 gives
    // 2147483647.
    if (ok)
        return std::clamp<int64_t>(v, 1, kHugePosition);
    // A whole number too long for 64 bits is still a place after the end.
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    // Only unsigned digit runs count as too long; an over-long negative number fails this match
    // and gives 1.
    if (digits.match(t).hasMatch())
        return kHugePosition;
    // Any other text, including empty text or a fraction such as 2.5, means position 1.
    return 1;
}

std::optional<int64_t> GridPosition(const QString &text)
{
    const QString t = text.trimmed();
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    // Signs, inner spaces and empty text fail the match before parsing, so "-3" and "+3" both give
    // nullopt.
    if (!digits.match(t).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong v = t.toLongLong(&ok);
    // All-digit text that does not parse is too long for 64 bits; MoveModelTo then clamps it to
    // the group's end.
    if (!ok)
        return std::numeric_limits<int64_t>::max();
    // Only zero runs such as "0" or "000" reach this test.
    if (v <= 0)
        return std::nullopt;
    return v;
}

db::Status FindOrAddGroup(TDM &dm, const QString &typed)
{
    const QString name = CleanName(typed);
    db::DataSet &types = dm.qModelTypes;
    // A successful locate leaves qModelTypes on the match, so a found group is already current.
    auto found = types.locate(kName, name);
    if (!found)
        return found.status();
    if (*found)
        return db::Status::Ok();
    db::Connection &c = *dm.Connection;
    auto mx = db::query(c, QStringLiteral("select max(pos) as max_pos from modeltypes"));
    if (!mx)
        return mx.status();
    // The new group goes after the highest pos; an empty table reads NULL as 0 and the group gets
    // pos 1.
    const int64_t pos = db::AsInt(mx->at(0, QStringLiteral("max_pos"))) + 1;
    if (auto s = c.exec(QStringLiteral("INSERT INTO modeltypes (used, pos, name) VALUES (1, :pos, :name)"),
                        {{kPos, qlonglong(pos)}, {QStringLiteral("name"), name}});
        !s)
        return s;
    // The id is read right after the INSERT, before refresh runs other statements on the
    // connection.
    const int64_t id = c.lastRowId();
    if (auto s = types.refresh(); !s)
        return s;
    // By id: an empty or repeated name must land on the row just added.
    return Located(types, kId, qlonglong(id));
}

db::Status MoveGroupRows(TDM &dm, int step)
{
    db::DataSet &types = dm.qModelTypes;
    // An empty set has no row to move to, and rowCount() - 1 would be -1 as the clamp's upper
    // bound.
    if (types.isEmpty())
        return db::Status::Ok();
    // The target row is clamped, e.g. step -5 from row 2 lands on row 0 and step 9 lands on the
    // last row.
    const int row = std::clamp(types.currentRow() + step, 0, types.rowCount() - 1);
    return types.moveTo(row);
}

// A child counts as a model only with Image >= 0; FillModelTree and ToggleCheck apply the same
// test to children.
bool TModelEditing::IsModelNode() const
{
    const TTreeNode *n = tree_.Node(tree_.Selected);
    return n && tree_.Selected.Child >= 0 && n->Image >= 0;
}

// Child < 0 is the group row itself, whether or not the group is expanded.
bool TModelEditing::IsGroupNode() const
{
    return tree_.Node(tree_.Selected) && tree_.Selected.Child < 0;
}

// Rewrites id_modeltypes too, so this can move the model to another group; Voltage and Capacity go
// through EntryReal with 0 as the fallback.
db::Status TModelEditing::WriteModel(int64_t modelId, int64_t groupId, int64_t pos, const TModelFields &f)
{
    return dm_.Connection->exec(
        QStringLiteral("UPDATE akbmodeles SET id_modeltypes = :modeltypes, Name = :Name, pos = :pos, "
                       "Voltage = :Voltage, Capacity = :Capacity  WHERE id = :id"),
        {{QStringLiteral("modeltypes"), qlonglong(groupId)},
         {kName, CleanName(f.Name)},
         {kPos, qlonglong(pos)},
         {QStringLiteral("Voltage"), EntryReal(f.Voltage, 0)},
         {QStringLiteral("Capacity"), EntryReal(f.Capacity, 0)},
         {kId, qlonglong(modelId)}});
}

// Renumber over one group's models, in pos then id order.
db::Status TModelEditing::RenumberModels(int64_t groupId, int64_t from)
{
    return Renumber(*dm_.Connection,
                    QStringLiteral("SELECT id, pos FROM akbmodeles WHERE id_modeltypes = :modeltypes ORDER BY pos, id"),
                    {{QStringLiteral("modeltypes"), qlonglong(groupId)}},
                    QStringLiteral("UPDATE akbmodeles SET pos = :pos  WHERE id = :id"), from);
}

// The level is that of the node: a model node renumbers its group's models, taking the group id
// from the group node's Data, and a group node renumbers all groups; an invalid node changes
// nothing.
db::Status TModelEditing::RenumberLevel(TTreePos node, int64_t from)
{
    if (!tree_.Node(node))
        return db::Status::Ok();
    if (node.Child >= 0)
        return RenumberModels(tree_.Nodes[static_cast<size_t>(node.Group)].Data, from);
    return Renumber(*dm_.Connection, QStringLiteral("SELECT id, pos FROM modeltypes ORDER BY pos, id"), {},
                    QStringLiteral("UPDATE modeltypes SET pos = :pos  WHERE id = :id"), from);
}

db::Status TModelEditing::SwapInGroup(int64_t groupId, int64_t from, int64_t to)
{
    db::Connection &c = *dm_.Connection;
    // With several models at one position, the lowest id is taken; with none, the id is a null
    // QVariant.
    auto idAt = [&](int64_t pos) -> db::Result<QVariant> {
        auto r = db::query(c, QStringLiteral("SELECT id FROM akbmodeles WHERE id_modeltypes = :g AND pos = :pos ORDER BY id"),
                           {{QStringLiteral("g"), qlonglong(groupId)}, {kPos, qlonglong(pos)}});
        if (!r)
            return r.error();
        return r->empty() ? QVariant() : r->rows[0][0];
    };
    // Both ids are read before either update; reading b after moving a would find a itself at
    // `to`.
    auto a = idAt(from);
    if (!a)
        return a.status();
    auto b = idAt(to);
    if (!b)
        return b.status();
    const QString sql = QStringLiteral("UPDATE akbmodeles SET pos = :pos WHERE id = :id");
    // A position with no model is skipped, so swapping with a gap simply moves the one model.
    if (!a->isNull())
        if (auto s = c.exec(sql, {{kPos, qlonglong(to)}, {kId, *a}}); !s)
            return s;
    if (!b->isNull())
        if (auto s = c.exec(sql, {{kPos, qlonglong(from)}, {kId, *b}}); !s)
            return s;
    return db::Status::Ok();
}

db::Status TModelEditing::MoveModelPos(int64_t from, int64_t to)
{
    // Works on the group current in qModelTypes; the refreshes make the grids show the new order.
    if (auto s = SwapInGroup(dm_.qModelTypes.asInt(kId), from, to); !s)
        return s;
    if (auto s = dm_.qModeles.refresh(); !s)
        return s;
    return dm_.qMethodsAKB.refresh();
}

db::Status TModelEditing::MoveModelTo(int64_t c, int64_t n)
{
    const int64_t group = dm_.qModelTypes.asInt(kId);
    db::Connection &conn = *dm_.Connection;
    auto last = db::query(conn, QStringLiteral("select max(pos) as hi from akbmodeles where id_modeltypes = :g"),
                          {{QStringLiteral("g"), qlonglong(group)}});
    if (!last)
        return last.status();
    // An entry past the end is the end: the walk stays as long as the group.
    n = std::min(n, std::max(c, db::AsInt(last->at(0, QStringLiteral("hi")))));
    // e.g. c 2 and n 99 in a group whose highest pos is 5: n becomes 5 and three swaps (2↔3, 3↔4,
    // 4↔5) carry the model there. When c is above every stored pos, a larger n is clamped to c and
    // nothing happens.
    if (n == c)
        return db::Status::Ok();
    // All swaps form one unit, so a swap that fails leaves the group's order as it was.
    db::Status s = AsOneUnit(conn, [&]() -> db::Status {
        if (n < c) {
            // Toward position 1: each swap carries the model one place lower and its neighbour one
            // place higher.
            for (int64_t k = c; k > n; --k)
                if (auto r = SwapInGroup(group, k, k - 1); !r)
                    return r;
        } else {
            for (int64_t k = c; k < n; ++k)
                if (auto r = SwapInGroup(group, k, k + 1); !r)
                    return r;
        }
        return db::Status::Ok();
    });
    if (!s)
        return s;
    if (auto r = dm_.qModeles.refresh(); !r)
        return r;
    return dm_.qMethodsAKB.refresh();
}

// Ids of 0 or less skip their locate. qModeles is refreshed after the group is located and before
// the model is looked up; FillModelTree then relocates both unless skipRelocate. OnTreeRebuilt
// runs even when the rebuild failed, and the rebuild's status is returned after it.
db::Status TModelEditing::Finish(int64_t groupId, int64_t modelId, bool skipRelocate)
{
    if (groupId > 0)
        if (auto s = Located(dm_.qModelTypes, kId, qlonglong(groupId)); !s)
            return s;
    if (auto s = dm_.qModeles.refresh(); !s)
        return s;
    if (modelId > 0)
        if (auto s = Located(dm_.qModeles, kId, qlonglong(modelId)); !s)
            return s;
    db::Status s = tree_.FillModelTree(skipRelocate);
    if (OnTreeRebuilt)
        OnTreeRebuilt();
    return s;
}

db::Status TModelEditing::AddModel()
{
    // Outside edit mode, or with no dialog set, nothing happens.
    if (!tree_.EditMode() || !ModelDialog)
        return db::Status::Ok();
    db::Connection &c = *dm_.Connection;
    TModelFields f;
    f.GroupName = dm_.qModelTypes.asString(kName);
    // The savepoint opens before the dialog, so a group added through the dialog is undone
    // together with a cancel.
    TUnit unit(c);
    if (auto s = unit.Begin(); !s)
        return s;
    if (!ModelDialog(f))
        return db::Status::Ok();  // the unit rolls back whatever the dialog did
    // The group is read after the dialog, which leaves its chosen group current.
    const int64_t group = dm_.qModelTypes.asInt(kId);
    if (auto s = dm_.qModeles.refresh(); !s)
        return s;
    // A typed position is kept, shifting later models up; an empty one appends, e.g. a group with
    // positions 1 to 4 gets 5.
    int64_t pos = 1;
    if (!f.Pos.trimmed().isEmpty()) {
        pos = DialogPosition(f.Pos);
    } else {
        auto next = NextModelPos(c, group);
        if (!next)
            return next.status();
        pos = *next;
    }
    // Every model at or after pos moves up one, freeing pos for the insert; for an appended
    // position nothing moves.
    if (auto s = RenumberModels(group, pos); !s)
        return s;
    if (auto s = c.exec(QStringLiteral("INSERT INTO akbmodeles (id_modeltypes, used, pos, name, Voltage, Capacity) "
                                       "VALUES (:modeltypes, 1, :pos, :name, :Voltage, :Capacity)"),
                        {{QStringLiteral("modeltypes"), qlonglong(group)},
                         {kPos, qlonglong(pos)},
                         {QStringLiteral("name"), CleanName(f.Name)},
                         {QStringLiteral("Voltage"), EntryReal(f.Voltage, 0)},
                         {QStringLiteral("Capacity"), EntryReal(f.Capacity, 0)}});
        !s)
        return s;
    const int64_t id = c.lastRowId();
    // Dense renumbering closes gaps, e.g. a typed 99 in a group of four models becomes 5.
    if (auto s = RenumberModels(group, -1); !s)
        return s;
    // Every method linked, none in use: the other columns take their defaults.
    if (auto s = c.exec(QStringLiteral("INSERT INTO akbmethods (id_akbmodel, id_methods) "
                                       "SELECT :id_akbmodel, id FROM methods ORDER BY id"),
                        {{QStringLiteral("id_akbmodel"), qlonglong(id)}});
        !s)
        return s;
    // Finish runs only after the commit, so the tree is rebuilt from the saved rows.
    if (auto s = unit.Commit(); !s)
        return s;
    return Finish(group, id);
}

db::Status TModelEditing::CopyModel()
{
    // Without a model selected, only the message is shown and nothing is copied.
    if (!IsModelNode()) {
        if (Message)
            Message(QStringLiteral("Выберите модель для копирования"));
        return db::Status::Ok();
    }
    db::Connection &c = *dm_.Connection;
    // The source's values are taken from the current qModeles row before the savepoint opens.
    const int64_t source = dm_.qModeles.asInt(kId);
    const int64_t group = dm_.qModelTypes.asInt(kId);
    const double voltage = dm_.qModeles.asFloat(QStringLiteral("Voltage"));
    const double capacity = dm_.qModeles.asFloat(QStringLiteral("Capacity"));
    // The copy, its links, the dialog and its outcome are one unit: a
    // cancelled dialog rolls the copy back whole.
    TUnit unit(c);
    if (auto s = unit.Begin(); !s)
        return s;
    auto next = NextModelPos(c, group);
    if (!next)
        return next.status();
    const int64_t pos = *next;
    // The copy is appended and named after its position, e.g. the sixth place gives "Модель №6".
    const QString name = QStringLiteral("Модель №") + QString::number(pos);
    if (auto s = c.exec(QStringLiteral("INSERT INTO akbmodeles (id_modeltypes, used, pos, name, Voltage, Capacity) "
                                       "VALUES (:modeltypes, 1, :pos, :name, :Voltage, :Capacity)"),
                        {{QStringLiteral("modeltypes"), qlonglong(group)},
                         {kPos, qlonglong(pos)},
                         {QStringLiteral("name"), name},
                         {QStringLiteral("Voltage"), voltage},
                         {QStringLiteral("Capacity"), capacity}});
        !s)
        return s;
    const int64_t copy = c.lastRowId();
    // The source's method links are copied with their values, so the copy starts with the same
    // method settings.
    if (auto s = c.exec(QStringLiteral("INSERT INTO akbmethods (used, id_akbmodel, id_methods, Currency, "
                                       "CapacityProcent, CycleCount, Duration) SELECT used, :copy, id_methods, "
                                       "Currency, CapacityProcent, CycleCount, Duration FROM akbmethods "
                                       "WHERE id_akbmodel = :id_akbmodel ORDER BY id"),
                        {{QStringLiteral("copy"), qlonglong(copy)}, {QStringLiteral("id_akbmodel"), qlonglong(source)}});
        !s)
        return s;
    // The copy is shown selected in the tree while its dialog is open.
    if (auto s = Finish(group, copy); !s)
        return s;

    TModelFields f{QString::number(pos), name, FloatToStr(voltage), FloatToStr(capacity),
                   dm_.qModelTypes.asString(kName)};
    // Cancel, or no dialog: the rollback removes the copy and its links; qModelTypes is re-read
    // because the dialog may have changed its current group, then the source is reselected.
    if (!ModelDialog || !ModelDialog(f)) {
        unit.Rollback();
        if (auto s = dm_.qModelTypes.refresh(); !s)
            return s;
        return Finish(group, source);
    }
    // The target is the group the dialog left current, which may differ from the source's group.
    const int64_t target = dm_.qModelTypes.asInt(kId);
    const int64_t newPos = DialogPosition(f.Pos);
    // Same shift, write and renumber steps as an edit: moving the copy from 6 to 2 shifts
    // positions 2 to 6 up to 3 to 7 (the copy included), WriteModel sets the copy to 2, and the
    // dense pass gives 1 to 6.
    if (auto s = RenumberModels(target, newPos); !s)
        return s;
    if (auto s = WriteModel(copy, target, newPos, f); !s)
        return s;
    if (auto s = RenumberModels(target, -1); !s)
        return s;
    if (auto s = unit.Commit(); !s)
        return s;
    return Finish(target, copy);
}

db::Status TModelEditing::EditModelOrGroup()
{
    const bool model = IsModelNode();
    if (!model && !IsGroupNode())
        return db::Status::Ok();
    db::Connection &c = *dm_.Connection;
    // Ids and the selected node are captured before the dialog, which can change the current rows.
    const int64_t group = dm_.qModelTypes.asInt(kId);
    const int64_t modelId = dm_.qModeles.asInt(kId);
    const TTreePos node = tree_.Selected;
    TUnit unit(c);
    if (auto s = unit.Begin(); !s)
        return s;
    bool ok = false;
    int64_t keepModel = modelId;
    if (model) {
        TModelFields f{dm_.qModeles.asString(kPos), dm_.qModeles.asString(kName),
                       NumberText(dm_.qModeles.field(QStringLiteral("Voltage"))),
                       NumberText(dm_.qModeles.field(QStringLiteral("Capacity"))), dm_.qModelTypes.asString(kName)};
        ok = ModelDialog && ModelDialog(f);
        if (ok) {
            const int64_t target = dm_.qModelTypes.asInt(kId);
            const int64_t pos = DialogPosition(f.Pos);
            // qModeles is re-read before renumbering, after the dialog may have browsed other
            // rows.
            if (auto s = dm_.qModeles.refresh(); !s)
                return s;
            // e.g. moving a model from 5 to 2: positions 2 to 5 shift to 3 to 6, the model is
            // written at 2, and the dense pass closes the gap at 6. Only the target group is
            // renumbered; a group the model leaves keeps its positions as they are.
            if (auto s = RenumberModels(target, pos); !s)
                return s;
            if (auto s = WriteModel(modelId, target, pos, f); !s)
                return s;
            if (auto s = RenumberModels(target, -1); !s)
                return s;
            if (auto s = unit.Commit(); !s)
                return s;
            if (auto s = dm_.qModelTypes.refresh(); !s)
                return s;
            return Finish(target, modelId);
        }
    } else {
        TGroupFields f{dm_.qModelTypes.asString(kPos), dm_.qModelTypes.asString(kName)};
        ok = GroupDialog && GroupDialog(f);
        if (ok) {
            const int64_t pos = DialogPosition(f.Pos);
            if (auto s = dm_.qModelTypes.refresh(); !s)
                return s;
            // node is the group selection captured before the dialog, so both passes work on the
            // modeltypes level.
            if (auto s = RenumberLevel(node, pos); !s)
                return s;
            if (auto s = c.exec(QStringLiteral("UPDATE modeltypes SET Name = :Name, pos = :pos  WHERE id = :id"),
                                {{kName, CleanName(f.Name)}, {kPos, qlonglong(pos)}, {kId, qlonglong(group)}});
                !s)
                return s;
            if (auto s = RenumberLevel(node, -1); !s)
                return s;
            if (auto s = unit.Commit(); !s)
                return s;
            if (auto s = dm_.qModelTypes.refresh(); !s)
                return s;
            return Finish(group, keepModel);
        }
    }
    // Cancelled: back to the group and model current before the dialog,
    // whatever the operator browsed in it.
    unit.Rollback();
    if (auto s = dm_.qModelTypes.refresh(); !s)
        return s;
    return Finish(group, keepModel);
}

db::Status TModelEditing::DeleteModelOrGroup(bool ask)
{
    const bool model = IsModelNode();
    if (!model && !IsGroupNode())
        return db::Status::Ok();
    db::Connection &c = *dm_.Connection;
    const int64_t group = dm_.qModelTypes.asInt(kId);
    const QString question = model ? QStringLiteral("Удалить модель <") + dm_.qModeles.asString(kName) + QStringLiteral(">?")
                                   : QStringLiteral("Удалить группу <") + dm_.qModelTypes.asString(kName) +
                                         QStringLiteral(">?");
    // With ask, nothing is deleted unless Confirm is set and answers yes; without ask the deletion
    // goes ahead unasked.
    if (ask && !(Confirm && Confirm(question)))
        return db::Status::Ok();
    // emptied becomes FillModelTree's skipRelocate: always for a group, and for a model only when
    // it was the group's last one.
    bool emptied = !model;
    const db::Params g{{kId, qlonglong(group)}};
    db::Status s = AsOneUnit(c, [&]() -> db::Status {
        if (model) {
            const db::Params m{{QStringLiteral("id_akbmodel"), qlonglong(dm_.qModeles.asInt(kId))}};
            // The model's method links go first, then the model row.
            if (auto r = c.exec(QStringLiteral("DELETE FROM akbmethods WHERE id_akbmodel = :id_akbmodel"), m); !r)
                return r;
            if (auto r = c.exec(QStringLiteral("DELETE FROM akbmodeles WHERE id = :id_akbmodel"), m); !r)
                return r;
            auto left = db::query(c, QStringLiteral("SELECT Count(*) as cnt FROM akbmodeles WHERE id_modeltypes = :id"), g);
            if (!left)
                return left.status();
            emptied = db::AsInt(left->at(0, QStringLiteral("cnt"))) == 0;
            return db::Status::Ok();
        }
        // A group deletion removes its models' links, then its models, then the group row, all in
        // one unit.
        if (auto r = c.exec(QStringLiteral("DELETE FROM akbmethods WHERE id_akbmodel IN "
                                           "(SELECT id FROM akbmodeles WHERE id_modeltypes = :id)"),
                            g);
            !r)
            return r;
        if (auto r = c.exec(QStringLiteral("DELETE FROM akbmodeles WHERE id_modeltypes = :id"), g); !r)
            return r;
        return c.exec(QStringLiteral("DELETE FROM modeltypes WHERE id = :id"), g);
    });
    if (!s)
        return s;
    // All three sets are re-read before the tree is rebuilt, as their current rows may be gone.
    for (db::DataSet *q : {&dm_.qModelTypes, &dm_.qModeles, &dm_.qMethodsAKB})
        if (auto r = q->refresh(); !r)
            return r;
    return tree_.FillModelTree(emptied);
}

db::Status TModelEditing::CellAction(TModelColumn column)
{
    // OnSummary runs before the edit-mode check, so it fires on every cell action.
    if (OnSummary)
        OnSummary();
    if (!tree_.EditMode() || dm_.qModeles.isEmpty())
        return db::Status::Ok();
    db::Connection &c = *dm_.Connection;
    const int64_t id = dm_.qModeles.asInt(kId);
    if (column == TModelColumn::Pos) {
        const int64_t cur = dm_.qModeles.asInt(kPos);
        // A position of 0 or less, such as the universal model's 0, is not edited from the grid.
        if (cur <= 0 || !Keyboard)
            return db::Status::Ok();
        QString text = QString::number(cur);
        if (!Keyboard(text, kmUnsignedInteger))
            return db::Status::Ok();
        const std::optional<int64_t> n = GridPosition(text);
        if (!n) {
            if (Message)
                Message(QStringLiteral("Позиция должна быть больше 0"));
            return db::Status::Ok();
        }
        // MoveModelTo clamps n to the group's last position.
        if (auto s = MoveModelTo(cur, *n); !s)
            return s;
    } else if (column == TModelColumn::Used) {
        // used flips with 1 - used: 1 becomes 0, and 0 becomes 1.
        if (auto s = c.exec(QStringLiteral("UPDATE akbmodeles SET used = :used WHERE id = :id"),
                            {{QStringLiteral("used"), 1 - static_cast<int>(dm_.qModeles.asInt(QStringLiteral("used")))},
                             {kId, qlonglong(id)}});
            !s)
            return s;
    }
    // Every path that gets this far re-reads qModeles so the grid shows the change.
    return dm_.qModeles.refresh();
}
