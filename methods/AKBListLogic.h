#pragma once
// The batteries of one model as the battery chooser edits them. AKB.db is
// written by the run-log writer all the time, so nothing here keeps a
// transaction open while the operator thinks: the list is read outside any
// transaction, every edit stays in memory, and Save applies them in one short
// BEGIN IMMEDIATE ... COMMIT. Main thread only.
#include "platform/Db.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// One battery in the list. A battery added and not yet saved has a negative
// id (-1, -2, ... in the order of adding).
struct TAKBRow {
    int32_t id = 0;
    int32_t idModel = 0;
    int64_t pos = 0;  // order within the model, from 1
    QString Name;
};

// What the chooser gives back: the chosen battery.
struct TAKBChoice {
    int32_t Id = 0;
    QString Name;
};

class TAKBListLogic {
public:
    static constexpr int kNameMax = 255;  // the column's declared length
    // How long a statement of the chooser waits for a lock held elsewhere;
    // the writer holds one for a single statement, another program may hold
    // it for minutes, and the operator gets a message instead of a frozen screen.
    static constexpr int kLockWaitMs = 3000;

    explicit TAKBListLogic(db::Connection &akb) : akb_(akb) {}

    // Reads the model's batteries (outside any transaction) and drops every
    // pending edit. The first row becomes current.
    db::Status Load(int32_t modelId);
    int32_t ModelId() const { return modelId_; }

    // In display order: by position, then by id, unsaved rows last.
    const std::vector<TAKBRow> &Rows() const { return rows_; }
    int Count() const { return static_cast<int>(rows_.size()); }
    int Current() const { return cur_; }  // -1 when the list is empty
    const TAKBRow *CurrentRow() const;
    void SetCurrent(int row);               // clamped to the list
    bool Locate(int32_t id);                // false: the current row stays
    // Moves the current row by `delta` rows, stopping at either end.
    void MoveBy(int delta) { SetCurrent(cur_ + delta); }

    // ---- edits, kept in memory until Save
    // A new battery at the position after the model's last one.
    void Add(const QString &name);
    void Rename(int row, const QString &name);
    // Moves the battery to position `target`, clamped to 1 .. the list's
    // last position; the batteries between shift by one toward its old place.
    void MoveTo(int row, int64_t target);
    void Delete(int row);
    bool HasEdits() const;

    // Applies the edits in one transaction. On failure nothing is written and
    // the edits stay, so the operator can try again. On success the list is
    // read again and the current row stays on the same battery.
    db::Status Save();
    // Drops the edits: the list as last read or saved. The current row
    // stays on the same battery when it is still listed.
    void Cancel();

    // Set by the main window: true when a module whose run is under way
    // (running or paused) logs to this battery (its id and name).
    std::function<bool(int32_t id, const QString &name)> BatteryInRun;
    // False for a stored battery that a running module logs to: it is not
    // deleted until that run ends.
    bool CanDelete(int row) const;

    // Rows the paging buttons move: back by height div 30, forward by height
    // div 36.
    static int PageStep(int gridHeightPx, bool forward);
    // A name as the table keeps it: at most kNameMax characters.
    static QString FitName(const QString &name);

private:
    db::Status reload();
    void sort();
    const TAKBRow *saved(int32_t id) const;

    db::Connection &akb_;
    int32_t modelId_ = 0;
    std::vector<TAKBRow> saved_;  // as read
    std::vector<TAKBRow> rows_;   // with the edits
    int cur_ = -1;
    int32_t nextNewId_ = -1;
};

// Sets a connection's lock wait for the lifetime of the guard.
class TLockWait {
public:
    TLockWait(db::Connection &c, int ms) : c_(c), old_(c.busyTimeout()) { c_.setBusyTimeout(ms); }
    ~TLockWait() { c_.setBusyTimeout(old_); }
    TLockWait(const TLockWait &) = delete;
    TLockWait &operator=(const TLockWait &) = delete;

private:
    db::Connection &c_;
    int old_;
};
