#pragma once
// The run log: the run control queues small records on the main thread; one
// writer thread turns them into the battery, run, stage and message rows of
// AKB.db on a connection of its own, tracing each operation to the text log.
// Each turn writes everything queued in one transaction, so the file keeps
// pace with any station and a crash loses at most the last turn or so.
// Records the file cannot take wait, in order, and the screen is told.
#include "data/RunLogBacklog.h"
#include "data/StopReason.h"
#include "platform/Db.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TFileLog;

// Columns of a stage row that the run control sets; the SQL is built from
// this fixed list and every value is bound, never pasted into the text.
enum class StageColumn : uint8_t {
    RecType,
    CurrencyCharge,
    VoltageCharge,
    CurrencyDischarge,
    VoltageDischarge,
    ChargeTime,
    DischargeTime,
    OperationCapacity,
    OperationTime,
    Describe,
    CurrencyChargeFact,
    VoltageChargeFact,
    CurrencyDischargeFact,
    VoltageDischargeFact,
};
const char *StageColumnName(StageColumn c);

struct StageValue {
    StageColumn column;
    QVariant value;
};
// Assignments in order; when a column repeats, the last value counts.
using StageValues = std::vector<StageValue>;

// The number that `v` printed with `decimals` fixed decimals stands for, so
// a stored value equals the one its printed form would give.
double Fixed(double v, int decimals);

enum class LogKind : int32_t {
    StartMethod = 1,
    StartStage = 2,
    StopStage = 3,
    StopMethod = 4,
    Message = 5,
    Sql = 6,
};

struct LogRecord {
    LogKind Type = LogKind::StartMethod;
    QDateTime Time;        // local time the record was made; the rows' StartTime
    uint32_t Module = 0;   // module address; 0 is never logged
    // StartMethod
    QString Name;          // battery name
    QString Model;         // battery model name
    QString Describe;      // method name
    float MaxVoltage = 0;  // V
    float MaxCurrent = 0;  // A
    // StartStage, StopStage, Sql
    StageValues Set;
    // StopMethod
    TStopReason Reason = TStopReason::OwnEnd;
    int32_t OperationTime = 0;  // ms
    float Capacity = 0;         // A·h
    // Message
    QString Text;
    uint8_t ErrID = 0;          // device error code, 0 for none

    bool IsValid() const;
};

// What the writer tells the screen (a copy, read on the main thread).
struct TRunLogState {
    int FailCode = 0;         // SQLite code of the failure holding records back; 0 while writing works
    size_t Waiting = 0;       // records not yet in the file
    size_t WaitingBytes = 0;  // the memory they take, estimated
    uint64_t Lost = 0;        // records not kept past the bound, since the start
    TBacklogLimits Limits;
};

// The memory a queued record takes, estimated.
size_t RecordBytes(const LogRecord &r);

class TDBLoger {
public:
    static constexpr std::chrono::milliseconds kTurnPause{150};
    static constexpr std::chrono::milliseconds kFlushStallLimit{10000};
    // The most records one transaction takes: a backlog is caught up in
    // turns of this many, one after another, each a moment of the lock.
    static constexpr size_t kTurnRecords = 1000;
    // Records held back are tried again after a pause that doubles from the
    // turn's pause up to kRetryPauseMax (kRetryPauseMin while a flush waits).
    static constexpr std::chrono::milliseconds kRetryPauseMin{50};
    static constexpr std::chrono::milliseconds kRetryPauseMax{5000};

    // Texts of the stop message rows (StopReasonText).
    static inline const QString kAutoStopText = QStringLiteral("Автоматическая остановка процесса");
    static inline const QString kStopButtonText = QStringLiteral("Нажата кнопка \"СТОП\"");
    static inline const QString kDisconnectStopText = QStringLiteral("Остановка: отключение модулей");
    static inline const QString kSetUpStopText = QStringLiteral("Остановка: настройка подключения");
    static inline const QString kExitStopText = QStringLiteral("Остановка: выход из программы");
    static inline const QString kLeftGoingText =
        QStringLiteral("Остановка: модуль оставлен работать, останов не подтверждён");
    static inline const QString kLeftSilentText =
        QStringLiteral("Остановка: модуль не отвечает, останов не подтверждён");

    // `akb` is the writer's own connection; `trace` the text log. The pause
    // follows every turn (none while a flush waits).
    //
    // A turn takes the queued records (up to kTurnRecords) and runs them in
    // queue order inside one BEGIN IMMEDIATE ... COMMIT. A statement the
    // record itself makes fail (a trigger, a constraint) abandons only that
    // record, as it would on its own. When the file cannot take the turn (a
    // full disk, an I/O error, a read-only, missing or damaged file, a lock
    // held elsewhere: at BEGIN, COMMIT or any statement), the turn is rolled
    // back, the open runs are set back to what the file holds, and the same
    // records wait, in order and with everything queued after them, and are
    // tried again after a pause until the file takes them; `State()` says
    // so meanwhile. How many wait is bounded by `limits` (TRunLogBacklog).
    // A turn that a record undoes for its own reason is tried again one
    // record a transaction, and the record that undoes its own is given up.
    TDBLoger(std::unique_ptr<db::Connection> akb, TFileLog &trace, std::chrono::milliseconds turnPause = kTurnPause,
             const TBacklogLimits &limits = {});
    ~TDBLoger();  // Stop()
    TDBLoger(const TDBLoger &) = delete;
    TDBLoger &operator=(const TDBLoger &) = delete;

    void Start();
    void Enqueue(LogRecord r);
    // Waits until the writer has found the queue empty. Gives up when the
    // writer has written nothing for `stallLimit` (a lock held elsewhere, a
    // full disk) or is not running. Returns how many records were left
    // unwritten.
    size_t Flush(std::chrono::milliseconds stallLimit = kFlushStallLimit);
    // Ends the writer after its current turn (queued records stay
    // unwritten) and joins it; a lock wait is cut short, and the records of
    // that turn stay unwritten and counted.
    void Stop();
    bool IsRunning() const;
    size_t Pending() const;
    TRunLogState State() const;

private:
    struct ModuleData {
        int32_t OperakbId = 0;  // open run, 0 = none
        int32_t StageId = 0;    // row that opened the current stage, 0 = none
    };

    enum class Outcome {
        Written,
        Held,    // the file could not take them: they wait
        Undone,  // a record undid the transaction for its own reason
    };

    void Execute();
    // One transaction for the first `n` records of `batch`; on failure
    // `error` says why and the file and ModuleRuns are as they were before.
    Outcome WriteBatch(const std::deque<LogRecord> &batch, size_t n, db::Error &error);
    void Process(const LogRecord &r);
    void startMethod(const LogRecord &r);
    void startStage(const LogRecord &r);
    void stopStage(const LogRecord &r);
    void updateSqlStage(const LogRecord &r);
    bool logDbMessage(uint32_t module, const QString &text, uint8_t errId, const QDateTime &time);
    void stopMethod(const LogRecord &r);

    // The records' trace lines are held until their turn's outcome is known:
    // a turn tried again and again while the disk is full writes them once.
    void trace(const QString &text);
    void traceSql(const QString &sql);
    void writeTrace();
    // Runs one statement; a failure is traced and returns false.
    bool run(const char *op, const QString &sql, const db::Params &params, db::Rows *out = nullptr);
    bool sequence(const char *op, const char *table, int32_t &id);
    bool updateStage(const char *op, int32_t rowId, const StageValues &set);

    std::unique_ptr<db::Connection> akb_;
    TFileLog &log_;
    const std::chrono::milliseconds pause_;

    mutable std::mutex mutex_;          // guards everything below up to ModuleRuns
    std::condition_variable wake_;      // the writer: a record, a flush or the stop
    std::condition_variable progress_;  // Flush: a record done or the queue drained
    std::deque<LogRecord> LogQueue;
    bool FlushPending = false;
    bool stop_ = false;
    bool running_ = false;
    size_t taken_ = 0;                  // records the writer holds, not yet finished
    size_t heldBytes_ = 0;              // RecordBytes of the queue's and the writer's records
    uint64_t done_ = 0;                 // records taken and finished
    int failCode_ = 0;                  // why the writer's records wait; 0: they do not
    int lossCode_ = 0;                  // the last such reason, for records lost past the bound
    bool lossSaid_ = false;             // the text log was told of records lost since writing last worked
    TRunLogBacklog backlog_;
    std::thread thread_;

    std::map<uint32_t, ModuleData> ModuleRuns;  // writer thread only
    db::Error statementError_;                  // writer thread only: the record's last failed statement
    std::vector<std::pair<QString, bool>> traceLines_;  // writer thread only: text, blank line after
};

// The program's writer, made by StartLogger.
extern std::unique_ptr<TDBLoger> DBLoger;

// Opens the writer's connection to AKB.db (with the data module's lock wait)
// and starts the writer; it is stopped and joined at exit.
db::Status StartLogger(const QString &akbPath, std::chrono::milliseconds turnPause = TDBLoger::kTurnPause);
// Waits, with a bound, until every queued record is written; returns how
// many were left. Main thread.
size_t FlushLog(std::chrono::milliseconds stallLimit = TDBLoger::kFlushStallLimit);
void StopLogger();
// The program's writer's state; all zero before StartLogger. Main thread.
TRunLogState RunLogState();

// Entry points of the run control (main thread); before StartLogger they do nothing.
void LogStartMethod(uint32_t module, const QString &methodName, const QString &batteryName,
                    const QString &modelName, float voltage, float current);
void LogStartStage(uint32_t module, StageValues set);
void LogStopStage(uint32_t module, StageValues set);
void LogSql(uint32_t module, StageValues set);
void LogMessage(uint32_t module, const QString &text, uint8_t errId);
void LogStopMethod(uint32_t module, TStopReason reason, int32_t operationTimeMs, float capacity);

// The message row that closes a run: the automatic end only for the run's
// own end, the stop button's text for the button, and a text of its own for
// each other way a run is ended.
const QString &StopReasonText(TStopReason reason);
