/*
 * Writes battery-test run records to the AKB database on one background thread. The Log* functions
 * stamp a record with the current time and hand it to the single TDBLoger. Its Enqueue applies the
 * backlog limits under mutex_. Execute takes up to kTurnRecords a turn and releases the lock, then
 * WriteBatch writes them in one BEGIN IMMEDIATE transaction. Each record goes to an operation that
 * issues SQL and keeps each module's open run and stage in ModuleRuns. Failures of the file keep
 * the batch for retries with growing pauses. A failure a record causes undoes the transaction, and
 * those records are then written one per transaction. Statement traces gather in traceLines_ and
 * reach the text log only once the turn's outcome is known.
 */
#include "data/RunLog.h"

#include "data/dModule.h"
#include "platform/DbErrorText.h"
#include "shell/TextLog.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// updateStage builds SQL from these names, so each must match a useakbstages column.
const char *StageColumnName(StageColumn c)
{
    switch (c) {
    case StageColumn::RecType: return "RecType";
    case StageColumn::CurrencyCharge: return "CurrencyCharge";
    case StageColumn::VoltageCharge: return "VoltageCharge";
    case StageColumn::CurrencyDischarge: return "CurrencyDischarge";
    case StageColumn::VoltageDischarge: return "VoltageDischarge";
    case StageColumn::ChargeTime: return "ChargeTime";
    case StageColumn::DischargeTime: return "DischargeTime";
    case StageColumn::OperationCapacity: return "OperationCapacity";
    case StageColumn::OperationTime: return "OperationTime";
    case StageColumn::Describe: return "Describe";
    case StageColumn::CurrencyChargeFact: return "CurrencyChargeFact";
    case StageColumn::VoltageChargeFact: return "VoltageChargeFact";
    case StageColumn::CurrencyDischargeFact: return "CurrencyDischargeFact";
    case StageColumn::VoltageDischargeFact: return "VoltageDischargeFact";
    }
    return "RecType";  // not reached: every enumerator is listed above
}

// Rounds by printing and reading back: Fixed(1.23456, 2) prints "1.23" and returns 1.23. Decimals
// are clamped to 0..17. A value whose fixed text overflows 64 bytes, such as 1e70, comes back
// unchanged.
double Fixed(double v, int decimals)
{
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 17), v);
    if (n <= 0 || n >= static_cast<int>(sizeof buf))
        return v;  // too long to print in fixed form: keep the value
    return std::strtod(buf, nullptr);
}

// Record kinds that carry content need it: a start needs the method name, a message its text, an
// SQL update its values.
bool LogRecord::IsValid() const
{
    if (static_cast<int32_t>(Type) == 0 || Module == 0)
        return false;
    switch (Type) {
    case LogKind::StartMethod: return !Describe.isEmpty();
    case LogKind::Message: return !Text.isEmpty();
    case LogKind::Sql: return !Set.empty();
    case LogKind::StartStage:
    case LogKind::StopStage:
    case LogKind::StopMethod: return true;
    }
    return false;
}

// Estimates the memory a record holds from string and vector capacities. Enqueue adds it and
// Execute subtracts it for the same unchanged record, so heldBytes_ returns to its level once the
// record is written.
size_t RecordBytes(const LogRecord &r)
{
    auto text = [](const QString &t) { return size_t(t.capacity()) * sizeof(QChar); };
    size_t n = sizeof(LogRecord) + text(r.Name) + text(r.Model) + text(r.Describe) + text(r.Text) +
               r.Set.capacity() * sizeof(StageValue);
    for (const StageValue &v : r.Set)
        if (v.value.typeId() == QMetaType::QString)
            n += sizeof(QString) + text(v.value.toString());  // shared, not copied
    return n;
}

// ------------------------------------------------------------------ thread

TDBLoger::TDBLoger(std::unique_ptr<db::Connection> akb, TFileLog &trace, std::chrono::milliseconds turnPause,
                   const TBacklogLimits &limits)
    : akb_(std::move(akb)), log_(trace), pause_(turnPause), backlog_(limits)
{
}

TDBLoger::~TDBLoger() { Stop(); }

void TDBLoger::Start()
{
    std::lock_guard<std::mutex> lk(mutex_);
    // Once Stop has been asked, the writer thread cannot be started again.
    if (running_ || stop_)
        return;
    running_ = true;
    thread_ = std::thread([this] { Execute(); });
}

namespace {

const QString kLostRowText = QStringLiteral("Записи испытания потеряны: журнал не записывался (%1)");

// Code 0 means no database failure is known, so the loss comes from the queue limits.
QString LossReason(int code)
{
    return code != 0 ? DbErrorText(code) : QStringLiteral("очередь записи переполнена");
}

}  // namespace

// Admit either keeps the record, swaps it for a message row that tells of the loss (LossRow), or
// discards it (Drop). The loss line is built under the lock but written after it is released, so
// the text log is never written while mutex_ is held.
void TDBLoger::Enqueue(LogRecord r)
{
    QString lossLine;  // said once while records are lost
    {
        std::lock_guard<std::mutex> lk(mutex_);
        const uint64_t lostBefore = backlog_.Lost();
        // The backlog counts queued records plus those the writer holds in its batch, before this
        // record.
        const size_t held = LogQueue.size() + taken_;
        const auto verdict = backlog_.Admit(r.Type, r.Module, held, heldBytes_);
        if (verdict == TRunLogBacklog::Verdict::LossRow) {
            LogRecord row;
            row.Type = LogKind::Message;
            row.Module = r.Module;
            row.Time = r.Time;
            row.Text = kLostRowText.arg(LossReason(lossCode_));
            r = std::move(row);
        }
        if (verdict != TRunLogBacklog::Verdict::Drop) {
            heldBytes_ += RecordBytes(r);
            LogQueue.push_back(std::move(r));
        }
        const TBacklogLimits &bound = backlog_.Limits();
        const bool full = held >= bound.Records || heldBytes_ >= bound.Bytes;
        // The line is said only when this record raised the loss count while the backlog is at or
        // over a limit. Execute clears lossSaid_ again once the backlog falls below the record
        // limit after a failure-free turn.
        if (backlog_.Lost() != lostBefore && full && !lossSaid_) {
            lossSaid_ = true;
            lossLine = QStringLiteral("Журнал работы: ждут записи %1 записей (%2 байт), больше предела; "
                                      "записи этапов и сообщения дальше не сохраняются (%3)")
                           .arg(held)
                           .arg(heldBytes_)
                           .arg(LossReason(lossCode_));
        }
    }
    if (!lossLine.isEmpty())
        log_.WriteStamped(lossLine);
    // The writer is woken for every record, dropped or not.
    wake_.notify_one();
}

size_t TDBLoger::Pending() const
{
    std::lock_guard<std::mutex> lk(mutex_);
    return LogQueue.size() + taken_;
}

TRunLogState TDBLoger::State() const
{
    std::lock_guard<std::mutex> lk(mutex_);
    TRunLogState s;
    s.FailCode = failCode_;
    s.Waiting = LogQueue.size() + taken_;
    s.WaitingBytes = heldBytes_;
    s.Lost = backlog_.Lost();
    s.Limits = backlog_.Limits();
    return s;
}

bool TDBLoger::IsRunning() const
{
    std::lock_guard<std::mutex> lk(mutex_);
    return running_;
}

// Each wait ends when the writer clears FlushPending (queue empty), stops, or finishes more
// records. stallLimit therefore bounds each stretch without progress, not the whole flush. Returns
// how many records remain; when the writer is not running it returns at once.
size_t TDBLoger::Flush(std::chrono::milliseconds stallLimit)
{
    std::unique_lock<std::mutex> lk(mutex_);
    if (running_) {
        FlushPending = true;
        wake_.notify_one();
        for (;;) {
            const uint64_t seen = done_;
            const bool moved = progress_.wait_for(lk, stallLimit, [&] {
                return !FlushPending || !running_ || done_ != seen;
            });
            if (!moved || !FlushPending || !running_)
                break;
        }
        FlushPending = false;
    }
    return LogQueue.size() + taken_;
}

void TDBLoger::Stop()
{
    {
        std::lock_guard<std::mutex> lk(mutex_);
        // Execute ends at the next check of stop_, and records still queued then stay unwritten.
        stop_ = true;
    }
    wake_.notify_all();
    // Waits inside the connection are cancelled before the join, so the join does not sit out a
    // busy timeout.
    akb_->cancelWaits();
    if (thread_.joinable())
        thread_.join();
}

namespace {

// The file cannot take a transaction now, whatever its records: they wait
// for it. Anything else is the record's own fault.
bool FileFault(const db::Error &e)
{
    // The mask keeps SQLite's primary code, so an extended code such as SQLITE_IOERR_WRITE counts
    // as SQLITE_IOERR.
    switch (e.code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_NOMEM:
    case SQLITE_PROTOCOL:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_NOLFS:
        return true;
    default:
        return false;
    }
}

}  // namespace

void TDBLoger::Execute()
{
    std::deque<LogRecord> batch;  // taken from the queue, not yet in the file
    size_t single = 0;            // records of `batch` to try one transaction each
    int tries = 0;                // failed tries of the records at its front
    int tracedCode = 0;           // the failure last said in the text log
    std::unique_lock<std::mutex> lk(mutex_);
    while (!stop_) {
        // Clearing FlushPending and notifying progress_ here is what lets a waiting Flush see that
        // everything was written.
        if (batch.empty() && LogQueue.empty()) {
            FlushPending = false;
            progress_.notify_all();
            // Nothing to write: sleep until a record, a flush or the stop.
            wake_.wait(lk, [&] { return stop_ || !LogQueue.empty() || FlushPending; });
            continue;
        }
        // The turn takes what is queued, behind any records still waiting;
        // the main thread queues on meanwhile.
        if (batch.empty() && LogQueue.size() <= kTurnRecords) {
            // A queue that fits a turn is moved over whole by a swap. Otherwise the batch, with
            // any held records at its front, is topped up to kTurnRecords.
            batch.swap(LogQueue);
        } else {
            while (batch.size() < kTurnRecords && !LogQueue.empty()) {
                batch.push_back(std::move(LogQueue.front()));
                LogQueue.pop_front();
            }
        }
        // taken_ is published before the lock is released, so Pending, State and Enqueue still
        // count the batch while it is being written.
        taken_ = batch.size();
        lk.unlock();
        // In single mode only the front record goes into the transaction.
        const size_t n = single > 0 ? 1 : batch.size();
        db::Error error;
        const Outcome outcome = WriteBatch(batch, n, error);
        size_t finished = 0;
        switch (outcome) {
        case Outcome::Written:
            writeTrace();
            if (tries > 0)
                log_.WriteStamped(
                    QStringLiteral("Журнал работы: %1 записей записано с попытки %2").arg(n).arg(tries + 1));
            finished = n;
            tries = 0;
            tracedCode = 0;
            break;
        case Outcome::Held:
            // Said once for each new reason, not on every try.
            if (tries == 0 || error.code != tracedCode) {
                writeTrace();
                log_.WriteStamped(
                    QStringLiteral("Журнал работы: транзакция не записана (%1), %2 записей ждут следующей попытки")
                        .arg(DbErrorText(error))
                        .arg(batch.size()));
                tracedCode = error.code;
            }
            ++tries;
            break;
        case Outcome::Undone:
            writeTrace();
            // An undone single record is abandoned. An undone batch puts its n records into single
            // mode, so the one bad record cannot keep the others out.
            if (single > 0) {
                log_.WriteStamped(QStringLiteral("Журнал работы: запись не записана (%1)").arg(DbErrorText(error)));
                finished = 1;
            } else {
                log_.WriteStamped(QStringLiteral("Журнал работы: транзакция отменена (%1), %2 записей пишутся по одной")
                                      .arg(DbErrorText(error))
                                      .arg(n));
                single = n;
            }
            tries = 0;
            break;
        }
        // Traces of a turn that wrote nothing are dropped, except what writeTrace has already
        // passed on.
        traceLines_.clear();
        size_t bytes = 0;
        // Only finished records leave the batch front, and their bytes are subtracted; held
        // records stay for the next turn.
        for (size_t i = 0; i < finished; ++i) {
            bytes += RecordBytes(batch.front());
            batch.pop_front();
        }
        single -= std::min(single, finished);
        lk.lock();
        taken_ = batch.size();
        heldBytes_ -= std::min(heldBytes_, bytes);
        // A held turn always leaves a nonzero failCode_, using SQLITE_ERROR when the error has no
        // code. lossCode_ keeps the last failure for the loss texts.
        failCode_ = outcome != Outcome::Held ? 0 : error.code != 0 ? error.code : SQLITE_ERROR;
        if (failCode_ != 0)
            lossCode_ = failCode_;
        else if (LogQueue.size() + taken_ < backlog_.Limits().Records)
            lossSaid_ = false;
        if (finished > 0) {
            done_ += finished;
            progress_.notify_all();
        }
        // The pause after every turn; none while a backlog or a record at a
        // time is being written, or while the shut-down waits for the queue.
        // Records held back wait longer each try, up to kRetryPauseMax.
        const bool flushing = FlushPending;
        auto pause = pause_;
        if (outcome == Outcome::Held) {
            // The base is at least kRetryPauseMin and doubles per try up to 128 times. Try 1 waits
            // the base and try 3 waits four times it, capped at kRetryPauseMax. A flush shortens
            // this to kRetryPauseMin.
            pause = std::max(pause_, kRetryPauseMin) * (1 << std::min(tries - 1, 7));
            pause = flushing ? kRetryPauseMin : std::min(pause, kRetryPauseMax);
        } else if (flushing || single > 0 || n >= kTurnRecords) {
            pause = std::chrono::milliseconds(0);
        }
        // A flush asked for during the pause ends it.
        wake_.wait_for(lk, pause, [&] { return stop_ || (FlushPending && !flushing); });
    }
    // The lock is held here, so Flush sees running_ false as soon as it wakes.
    running_ = false;
    progress_.notify_all();
}

TDBLoger::Outcome TDBLoger::WriteBatch(const std::deque<LogRecord> &batch, size_t n, db::Error &error)
{
    // The operations change ModuleRuns, so the copy lets a failed transaction restore the module
    // state along with the file.
    const std::map<uint32_t, ModuleData> before = ModuleRuns;
    auto fail = [&](db::Error e, Outcome outcome) {
        if (akb_->inTransaction())
            (void)akb_->rollback();
        ModuleRuns = before;
        if (e.message.isEmpty())
            e.message = QStringLiteral("транзакция отменена");
        error = std::move(e);
        return outcome;
    };
    if (akb_->inTransaction())
        (void)akb_->rollback();  // left open by a rollback that failed
    // Nothing of the records has run: whatever stops the transaction is the file's.
    if (auto s = akb_->exec(QStringLiteral("BEGIN IMMEDIATE")); !s)
        return fail(s.error(), Outcome::Held);
    // Only the first n records of the batch are written in this transaction.
    for (size_t i = 0; i < n; ++i) {
        const LogRecord &r = batch[i];
        // A start that writes no run leaves none open: the records after it
        // are its run's, never the one before.
        if (r.Type == LogKind::StartMethod)
            ModuleRuns.erase(r.Module);
        // Invalid records are skipped but still count as finished when the transaction commits.
        if (!r.IsValid())
            continue;
        // Cleared before each record, so an error left from an earlier record is not taken for
        // this one's.
        statementError_ = {};
        Process(r);
        // A failed statement undoes only itself and abandons its record,
        // unless the file could not take it (it may or may not have undone
        // the transaction: a full disk undoes only the statement, and a
        // record after it would then be written in its place) or it undid
        // the transaction.
        if (FileFault(statementError_))
            return fail(statementError_, Outcome::Held);
        // A statement that failed for another reason and left the transaction open lets the loop
        // go on with the next record.
        if (!akb_->inTransaction())
            return fail(statementError_, Outcome::Undone);
    }
    // A failed commit keeps all n records for a retry.
    if (auto s = akb_->commit(); !s)
        return fail(s.error(), Outcome::Held);
    return Outcome::Written;
}

void TDBLoger::Process(const LogRecord &r)
{
    switch (r.Type) {
    case LogKind::StartMethod: startMethod(r); break;
    case LogKind::StartStage: startStage(r); break;
    case LogKind::StopStage: stopStage(r); break;
    case LogKind::StopMethod: stopMethod(r); break;
    case LogKind::Message: logDbMessage(r.Module, r.Text, r.ErrID, r.Time); break;
    case LogKind::Sql: updateSqlStage(r); break;
    }
}

// -------------------------------------------------------------- statements

namespace {

QString Op(const char *op) { return QStringLiteral("TDBLoger::") + QLatin1String(op); }
QString End(const char *op) { return Op(op) + QStringLiteral(" [END]"); }

// A battery is found or added by its name and model pair.
const QString kFindBattery = QStringLiteral("select * from useakb where Name = :Name and Model = :Model");
const QString kAddBattery = QStringLiteral("insert into useakb (Name, Model) values (:Name, :Model)");
const QString kAddRun = QStringLiteral(
    "insert into operakb (useakb_id, StartTime, Describe, MaxVoltage, MaxCurrent) "
    "values (:useakb_id, :start_time, :Describe, :MaxVoltage, :MaxCurrent)");
// A stage is two rows: the opening row, and a closing row whose parent_id is the opening row's id.
const QString kOpenStage =
    QStringLiteral("insert into useakbstages (operakb_id, StartTime) values (:operakb_id, :StartTime)");
const QString kCloseStage = QStringLiteral(
    "insert into useakbstages (operakb_id, parent_id, StartTime) values (:operakb_id, :parent_id, :StartTime)");
// Messages are stored as stage rows with RecType 255.
const QString kAddMessage = QStringLiteral(
    "insert into useakbstages (operakb_id, ErrID, RecType, Describe, StartTime) "
    "values (:operakb_id, :ErrID, 255, :Describe, :StartTime)");
const QString kCloseRun =
    QStringLiteral("update operakb set Capacity = :Capacity, OperationTime = :OperationTime where id = :id");

}  // namespace

void TDBLoger::trace(const QString &text) { traceLines_.emplace_back(text, false); }

// A statement is traced as its text with parameter names, an empty line
// following it in the file.
void TDBLoger::traceSql(const QString &sql) { traceLines_.emplace_back(sql, true); }

// Lines flagged by traceSql are followed by an empty line in the text log.
void TDBLoger::writeTrace()
{
    for (const auto &[text, blank] : traceLines_) {
        if (blank)
            log_.WriteStampedThenBlank(text);
        else
            log_.WriteStamped(text);
    }
    traceLines_.clear();
}

// With out, the statement runs as a query and its rows are moved into out. Any failure is stored
// in statementError_ for WriteBatch to classify, and traced.
bool TDBLoger::run(const char *op, const QString &sql, const db::Params &params, db::Rows *out)
{
    if (out) {
        auto r = db::query(*akb_, sql, params);
        if (r) {
            *out = std::move(r.value());
            return true;
        }
        statementError_ = r.error();
        trace(Op(op) + QStringLiteral(" ERROR: ") + DbErrorText(r.error()));
        return false;
    }
    auto s = akb_->exec(sql, params);
    if (!s) {
        statementError_ = s.error();
        trace(Op(op) + QStringLiteral(" ERROR: ") + DbErrorText(s.error()));
    }
    return s.ok();
}

// Reads the last AUTOINCREMENT id of the table, which is the id of the row this connection has
// just inserted within the same transaction.
bool TDBLoger::sequence(const char *op, const char *table, int32_t &id)
{
    const QString sql = QStringLiteral("select seq from sqlite_sequence where name = '%1'").arg(QLatin1String(table));
    traceSql(sql);
    db::Rows rows;
    if (!run(op, sql, {}, &rows))
        return false;
    id = static_cast<int32_t>(db::AsInt(rows.at(0, QStringLiteral("seq"))));
    return true;
}

// For example, a set of CurrencyCharge and OperationTime gives "update useakbstages set
// CurrencyCharge = :CurrencyCharge, OperationTime = :OperationTime where id = :id".
bool TDBLoger::updateStage(const char *op, int32_t rowId, const StageValues &set)
{
    QString sql = QStringLiteral("update useakbstages set ");
    db::Params params;
    for (size_t i = 0; i < set.size(); ++i) {
        const QString col = QLatin1String(StageColumnName(set[i].column));
        if (i > 0)
            sql += QStringLiteral(", ");
        sql += col + QStringLiteral(" = :") + col;
        params.emplace_back(col, set[i].value);  // a repeated column: the last bind counts
    }
    sql += QStringLiteral(" where id = :id");
    params.emplace_back(QStringLiteral("id"), rowId);
    traceSql(sql);
    return run(op, sql, params);
}

// ---------------------------------------------------------------- operations

void TDBLoger::startMethod(const LogRecord &r)
{
    // Finds or adds the battery, adds a run row for it, and opens that run for the module with no
    // stage. Any failed statement leaves the module without a run, so its later records are
    // ignored.
    const char *op = "startMethod";
    trace(Op(op));
    const db::Params battery{{QStringLiteral("Name"), r.Name}, {QStringLiteral("Model"), r.Model}};
    db::Rows found;
    if (!run(op, kFindBattery, battery, &found))
        return;
    int32_t batteryId = 0;
    if (!found.empty()) {
        batteryId = static_cast<int32_t>(db::AsInt(found.at(0, QStringLiteral("id"))));
    } else {
        if (!run(op, kAddBattery, battery))
            return;
        traceSql(kAddBattery);
        if (!sequence(op, "useakb", batteryId))
            return;
    }
    int32_t runId = 0;
    if (batteryId != 0) {
        traceSql(kAddRun);
        if (!run(op, kAddRun,
                 {{QStringLiteral("useakb_id"), batteryId},
                  {QStringLiteral("start_time"), r.Time},
                  {QStringLiteral("Describe"), r.Describe},
                  {QStringLiteral("MaxVoltage"), double(r.MaxVoltage)},
                  {QStringLiteral("MaxCurrent"), double(r.MaxCurrent)}}))
            return;
        if (!sequence(op, "operakb", runId))
            return;
    }
    // A run id of 0 is treated as no run.
    if (runId != 0)
        ModuleRuns[r.Module] = ModuleData{runId, 0};
    trace(End(op));
}

void TDBLoger::startStage(const LogRecord &r)
{
    const char *op = "startStage";
    trace(Op(op));
    // operator[] adds a zero entry for a module with no run, and that entry reads as no run.
    ModuleData &m = ModuleRuns[r.Module];
    if (m.OperakbId == 0)
        return;
    traceSql(kOpenStage);
    if (!run(op, kOpenStage, {{QStringLiteral("operakb_id"), m.OperakbId}, {QStringLiteral("StartTime"), r.Time}}))
        return;
    int32_t id = 0;
    if (!sequence(op, "useakbstages", id))
        return;
    // StageId is set before the values are written, so a failed update still leaves the stage
    // open.
    m.StageId = id;
    if (!r.Set.empty() && !updateStage(op, id, r.Set))
        return;
    trace(End(op));
}

void TDBLoger::stopStage(const LogRecord &r)
{
    const char *op = "stopStage";
    trace(Op(op));
    ModuleData &m = ModuleRuns[r.Module];
    if (m.OperakbId == 0 || m.StageId == 0)
        return;
    traceSql(kCloseStage);
    if (!run(op, kCloseStage,
             {{QStringLiteral("operakb_id"), m.OperakbId},
              {QStringLiteral("parent_id"), m.StageId},
              {QStringLiteral("StartTime"), r.Time}}))
        return;
    int32_t id = 0;
    if (!sequence(op, "useakbstages", id))
        return;
    // The stop values go to the closing row, not to the one that opened the stage.
    if (!r.Set.empty() && !updateStage(op, id, r.Set))
        return;
    // The stage stays open unless the closing row and its values were both written.
    m.StageId = 0;
    trace(End(op));
}

void TDBLoger::updateSqlStage(const LogRecord &r)
{
    const char *op = "updateSqlStage";
    trace(Op(op));
    const ModuleData &m = ModuleRuns[r.Module];
    if (m.OperakbId == 0 || m.StageId == 0 || r.Set.empty())
        return;
    if (!updateStage(op, m.StageId, r.Set))
        return;
    trace(End(op));
}

bool TDBLoger::logDbMessage(uint32_t module, const QString &text, uint8_t errId, const QDateTime &time)
{
    const char *op = "logDbMessage";
    trace(Op(op));
    // The module's run id becomes the message row's operakb_id.
    const ModuleData &m = ModuleRuns[module];
    if (m.OperakbId == 0)
        return false;  // messages outside a run are not kept
    traceSql(kAddMessage);
    if (!run(op, kAddMessage,
             {{QStringLiteral("operakb_id"), m.OperakbId},
              {QStringLiteral("ErrID"), int(errId)},
              {QStringLiteral("Describe"), text},
              {QStringLiteral("StartTime"), time}}))
        return false;
    trace(End(op));
    return true;
}

void TDBLoger::stopMethod(const LogRecord &r)
{
    const char *op = "stopMethod";
    trace(Op(op));
    const int32_t runId = ModuleRuns[r.Module].OperakbId;
    if (runId == 0)
        return;
    // The stop reason is stored as a message of the run. If that fails, the run stays open and is
    // not closed.
    if (!logDbMessage(r.Module, StopReasonText(r.Reason), 0, r.Time))
        return;
    traceSql(kCloseRun);
    if (!run(op, kCloseRun,
             {{QStringLiteral("Capacity"), double(r.Capacity)},
              {QStringLiteral("OperationTime"), r.OperationTime},
              {QStringLiteral("id"), runId}}))
        return;
    ModuleRuns.erase(r.Module);
    trace(End(op));
}

// ------------------------------------------------------------ entry points

std::unique_ptr<TDBLoger> DBLoger;

db::Status StartLogger(const QString &akbPath, std::chrono::milliseconds turnPause)
{
    // A second call while a logger exists does nothing.
    if (DBLoger)
        return db::Status::Ok();
    auto c = db::Connection::open(akbPath, db::OpenOptions{TDM::kAKBBusyTimeoutMs, false});
    if (!c)
        return db::Error{c.error().code,
                         QStringLiteral("Ошибка базы данных «%1»: %2").arg(akbPath, DbErrorText(c.error())), {}};
    // The writer starts at once, with the default backlog limits.
    DBLoger = std::make_unique<TDBLoger>(std::move(c.value()), FileLog, turnPause);
    DBLoger->Start();
    // Registered after the text log was made, so it runs before the text
    // log is destroyed: the writer never traces into a closed log.
    static const bool registered = (std::atexit(StopLogger), true);
    (void)registered;
    return db::Status::Ok();
}

size_t FlushLog(std::chrono::milliseconds stallLimit)
{
    return DBLoger ? DBLoger->Flush(stallLimit) : 0;
}

void StopLogger()
{
    // Destroying the writer stops it and joins its thread.
    DBLoger.reset();
}

TRunLogState RunLogState()
{
    return DBLoger ? DBLoger->State() : TRunLogState{};
}

namespace {

void Queue(LogRecord r)
{
    // Without a logger, records are discarded without notice.
    if (!DBLoger)
        return;
    // A record carries the time it was queued, not the time it is written.
    r.Time = QDateTime::currentDateTime();
    DBLoger->Enqueue(std::move(r));
}

LogRecord Record(LogKind kind, uint32_t module)
{
    LogRecord r;
    r.Type = kind;
    r.Module = module;
    return r;
}

}  // namespace

void LogStartMethod(uint32_t module, const QString &methodName, const QString &batteryName,
                    const QString &modelName, float voltage, float current)
{
    LogRecord r = Record(LogKind::StartMethod, module);
    r.Describe = methodName;
    r.Name = batteryName;
    r.Model = modelName;
    r.MaxVoltage = voltage;
    r.MaxCurrent = current;
    Queue(std::move(r));
}

void LogStartStage(uint32_t module, StageValues set)
{
    LogRecord r = Record(LogKind::StartStage, module);
    r.Set = std::move(set);
    Queue(std::move(r));
}

void LogStopStage(uint32_t module, StageValues set)
{
    LogRecord r = Record(LogKind::StopStage, module);
    r.Set = std::move(set);
    Queue(std::move(r));
}

void LogSql(uint32_t module, StageValues set)
{
    LogRecord r = Record(LogKind::Sql, module);
    r.Set = std::move(set);
    Queue(std::move(r));
}

void LogMessage(uint32_t module, const QString &text, uint8_t errId)
{
    LogRecord r = Record(LogKind::Message, module);
    r.Text = text;
    r.ErrID = errId;
    Queue(std::move(r));
}

void LogStopMethod(uint32_t module, TStopReason reason, int32_t operationTimeMs, float capacity)
{
    LogRecord r = Record(LogKind::StopMethod, module);
    r.Reason = reason;
    r.OperationTime = operationTimeMs;
    r.Capacity = capacity;
    Queue(std::move(r));
}

const QString &StopReasonText(TStopReason reason)
{
    switch (reason) {
    // OwnEnd, and any value outside the listed ones, gives the automatic-stop text.
    case TStopReason::OwnEnd: break;
    case TStopReason::StopButton: return TDBLoger::kStopButtonText;
    case TStopReason::Disconnect: return TDBLoger::kDisconnectStopText;
    case TStopReason::SetUp: return TDBLoger::kSetUpStopText;
    case TStopReason::Exit: return TDBLoger::kExitStopText;
    case TStopReason::LeftGoing: return TDBLoger::kLeftGoingText;
    case TStopReason::LeftSilent: return TDBLoger::kLeftSilentText;
    }
    return TDBLoger::kAutoStopText;
}
