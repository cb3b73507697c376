#include "methods/AKBListLogic.h"

#include <algorithm>

namespace {

const QString kSelect = QStringLiteral(
    "select * from akb a\nwhere (:idModel < 0) OR (a.idModel = :idModel)\norder by a.pos, a.id");
const QString kInsert = QStringLiteral("INSERT INTO akb (idModel, pos, Name) VALUES (:idModel, :pos, :Name)");
const QString kUpdate = QStringLiteral("UPDATE akb SET pos = :pos, Name = :Name WHERE id = :id");
const QString kDelete = QStringLiteral("DELETE FROM akb WHERE id = :id");

bool Before(const TAKBRow &a, const TAKBRow &b)
{
    if (a.pos != b.pos)
        return a.pos < b.pos;
    const bool aNew = a.id < 0, bNew = b.id < 0;
    if (aNew != bNew)
        return bNew;  // a stored row before an unsaved one: it gets the larger id
    return aNew ? a.id > b.id : a.id < b.id;
}

}  // namespace

QString TAKBListLogic::FitName(const QString &name)
{
    return name.left(kNameMax);
}

int TAKBListLogic::PageStep(int gridHeightPx, bool forward)
{
    return std::max(gridHeightPx, 0) / (forward ? 36 : 30);
}

db::Status TAKBListLogic::Load(int32_t modelId)
{
    modelId_ = modelId;
    cur_ = -1;
    return reload();
}

db::Status TAKBListLogic::reload()
{
    const int32_t keep = cur_ >= 0 ? rows_[static_cast<size_t>(cur_)].id : 0;
    TLockWait wait(akb_, kLockWaitMs);
    auto r = db::query(akb_, kSelect, {{QStringLiteral("idModel"), modelId_}});
    if (!r)
        return r.status();
    saved_.clear();
    for (size_t i = 0; i < r->size(); ++i) {
        TAKBRow row;
        row.id = static_cast<int32_t>(db::AsInt(r->at(i, QStringLiteral("id"))));
        row.idModel = static_cast<int32_t>(db::AsInt(r->at(i, QStringLiteral("idModel"))));
        row.pos = db::AsInt(r->at(i, QStringLiteral("pos")));
        row.Name = db::AsString(r->at(i, QStringLiteral("Name")));
        saved_.push_back(row);
    }
    rows_ = saved_;
    nextNewId_ = -1;
    cur_ = rows_.empty() ? -1 : 0;
    if (keep != 0)
        Locate(keep);
    return db::Status::Ok();
}

const TAKBRow *TAKBListLogic::CurrentRow() const
{
    return cur_ >= 0 ? &rows_[static_cast<size_t>(cur_)] : nullptr;
}

void TAKBListLogic::SetCurrent(int row)
{
    cur_ = rows_.empty() ? -1 : std::clamp(row, 0, Count() - 1);
}

bool TAKBListLogic::Locate(int32_t id)
{
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].id == id) {
            cur_ = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

// Keeps the current row on the same battery, or on the first row when it is gone.
void TAKBListLogic::sort()
{
    const int32_t keep = cur_ >= 0 && cur_ < Count() ? rows_[static_cast<size_t>(cur_)].id : 0;
    std::stable_sort(rows_.begin(), rows_.end(), Before);
    cur_ = rows_.empty() ? -1 : 0;
    if (keep != 0)
        Locate(keep);
}

void TAKBListLogic::Add(const QString &name)
{
    int64_t last = 0;
    for (const TAKBRow &r : rows_)
        last = std::max(last, r.pos);
    rows_.push_back(TAKBRow{nextNewId_--, modelId_, last + 1, FitName(name)});
    sort();
}

void TAKBListLogic::Rename(int row, const QString &name)
{
    if (row < 0 || row >= Count())
        return;
    rows_[static_cast<size_t>(row)].Name = FitName(name);
}

void TAKBListLogic::MoveTo(int row, int64_t target)
{
    if (row < 0 || row >= Count())
        return;
    int64_t last = 1;
    for (const TAKBRow &r : rows_)
        last = std::max(last, r.pos);
    const int64_t t = std::clamp<int64_t>(target, 1, last);
    TAKBRow &moved = rows_[static_cast<size_t>(row)];
    const int64_t p = moved.pos;
    if (t == p)
        return;
    // What exchanging neighbouring positions from p to t leaves: the rows
    // between shift by one toward p, and the moved one lands on t.
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (static_cast<int>(i) == row)
            continue;
        TAKBRow &r = rows_[i];
        if (t < p && r.pos >= t && r.pos < p)
            ++r.pos;
        else if (t > p && r.pos > p && r.pos <= t)
            --r.pos;
    }
    moved.pos = t;
    cur_ = row;
    sort();
}

void TAKBListLogic::Delete(int row)
{
    if (row < 0 || row >= Count())
        return;
    rows_.erase(rows_.begin() + row);
    sort();  // the current row goes to the first one, as after a refresh
}

const TAKBRow *TAKBListLogic::saved(int32_t id) const
{
    for (const TAKBRow &r : saved_)
        if (r.id == id)
            return &r;
    return nullptr;
}

bool TAKBListLogic::CanDelete(int row) const
{
    if (row < 0 || row >= Count())
        return false;
    const TAKBRow &r = rows_[static_cast<size_t>(row)];
    const TAKBRow *stored = saved(r.id);
    // A module logs under the name it was given when the battery was chosen.
    return !stored || !BatteryInRun || !BatteryInRun(stored->id, stored->Name);
}

bool TAKBListLogic::HasEdits() const
{
    if (rows_.size() != saved_.size())
        return true;
    for (const TAKBRow &r : rows_) {
        const TAKBRow *s = saved(r.id);
        if (!s || s->pos != r.pos || s->Name != r.Name)
            return true;
    }
    return false;
}

db::Status TAKBListLogic::Save()
{
    if (!HasEdits())
        return db::Status::Ok();
    TLockWait wait(akb_, kLockWaitMs);
    // IMMEDIATE takes the write lock at once: the transaction never has to
    // upgrade a read lock, which could deadlock against the writer's statements.
    if (auto s = akb_.exec(QStringLiteral("BEGIN IMMEDIATE")); !s)
        return s;
    auto fail = [&](db::Status s) {
        (void)akb_.rollback();
        return s;
    };
    for (const TAKBRow &s : saved_) {
        const bool kept = std::any_of(rows_.begin(), rows_.end(), [&](const TAKBRow &r) { return r.id == s.id; });
        if (!kept)
            if (auto st = akb_.exec(kDelete, {{QStringLiteral("id"), s.id}}); !st)
                return fail(st);
    }
    std::vector<std::pair<int32_t, int32_t>> added;  // unsaved id -> stored id
    std::vector<const TAKBRow *> fresh;
    for (const TAKBRow &r : rows_) {
        if (r.id < 0) {
            fresh.push_back(&r);
            continue;
        }
        const TAKBRow *s = saved(r.id);
        if (s && s->pos == r.pos && s->Name == r.Name)
            continue;
        if (auto st = akb_.exec(kUpdate, {{QStringLiteral("pos"), qlonglong(r.pos)},
                                          {QStringLiteral("Name"), r.Name},
                                          {QStringLiteral("id"), r.id}});
            !st)
            return fail(st);
    }
    // Added batteries are stored in the order they were added.
    std::sort(fresh.begin(), fresh.end(), [](const TAKBRow *a, const TAKBRow *b) { return a->id > b->id; });
    for (const TAKBRow *r : fresh) {
        if (auto st = akb_.exec(kInsert, {{QStringLiteral("idModel"), modelId_},
                                          {QStringLiteral("pos"), qlonglong(r->pos)},
                                          {QStringLiteral("Name"), r->Name}});
            !st)
            return fail(st);
        added.emplace_back(r->id, static_cast<int32_t>(akb_.lastRowId()));
    }
    if (auto s = akb_.commit(); !s)
        return fail(s);

    // Stored: the list as it now is, added rows under their new ids, even if
    // the reading back below fails.
    for (TAKBRow &r : rows_)
        for (const auto &[tmp, id] : added)
            if (r.id == tmp)
                r.id = id;
    saved_ = rows_;
    nextNewId_ = -1;
    return reload();
}

void TAKBListLogic::Cancel()
{
    const int32_t keep = cur_ >= 0 ? rows_[static_cast<size_t>(cur_)].id : 0;
    rows_ = saved_;
    nextNewId_ = -1;
    cur_ = rows_.empty() ? -1 : 0;
    if (keep != 0)
        Locate(keep);
}
