// The run-log writer: the rows of a run, records that must be dropped, a
// failing statement, the trace in the text log, and the bounded flush and
// stop, with the main thread using its own connection to the same file.
#include "DataFixture.h"

#include "data/RunLog.h"
#include "platform/Codepage.h"
#include "shell/TextLog.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <thread>

using namespace fixture;
using namespace std::chrono_literals;
using C = StageColumn;

namespace {

const QString kStageColumns = QStringLiteral(
    "operakb_id, parent_id, ErrID, RecType, CurrencyCharge, VoltageCharge, CurrencyDischarge, VoltageDischarge, "
    "ChargeTime, DischargeTime, OperationCapacity, OperationTime, Describe, CurrencyChargeFact, VoltageChargeFact, "
    "CurrencyDischargeFact, VoltageDischargeFact");

using Row = std::vector<QVariant>;
const QVariant NUL;

// A stage row: the run, the opening row, then every column above in order.
Row StageRow(QVariant run, QVariant parent, int err, int type, double ic, double vc, double id, double vd, int ct,
             int dt, double cap, int ms, const QString &text, QVariant icf, QVariant vcf, QVariant idf, QVariant vdf)
{
    return {run, parent, err, type, ic, vc, id, vd, ct, dt, cap, ms, text, icf, vcf, idf, vdf};
}
Row MessageRow(int run, int err, const QString &text)
{
    return StageRow(run, NUL, err, 255, 0, 0, 0, 0, 0, 0, 0, 0, text, NUL, NUL, NUL, NUL);
}

// What the run control passes at the start and end of a charge and a
// discharge stage, and for a pause.
StageValues ChargeStart()
{
    return {{C::RecType, 0},
            {C::CurrencyCharge, Fixed(6.0, 2)},
            {C::VoltageCharge, Fixed(14.4, 2)},
            {C::CurrencyDischarge, Fixed(0, 2)},
            {C::VoltageDischarge, Fixed(0, 2)},
            {C::ChargeTime, 0},
            {C::DischargeTime, 0},
            {C::Describe, QStringLiteral("Начало этапа \"Заряд\"")},
            {C::CurrencyChargeFact, Fixed(0.004, 2)},
            {C::VoltageChargeFact, Fixed(12.345, 2)}};
}
// The end of a stage: the start's values with the stage's figures, its
// closing text and the last measured values.
StageValues EndOf(StageValues v, double capacity, int ms, const QString &text, double fact1, double fact2)
{
    v.insert(v.begin() + 7, {{C::OperationCapacity, Fixed(capacity, 3)}, {C::OperationTime, ms}});
    v[9].value = text;
    v[10].value = Fixed(fact1, 2);
    v[11].value = Fixed(fact2, 2);
    return v;
}
StageValues ChargeEnd()
{
    return EndOf(ChargeStart(), 1.23456, 60000, QStringLiteral("Завершение этапа \"Заряд\""), 5.996, 14.41);
}
StageValues DischargeStart()
{
    return {{C::RecType, 1},
            {C::CurrencyCharge, Fixed(0, 2)},
            {C::VoltageCharge, Fixed(0, 2)},
            {C::CurrencyDischarge, Fixed(3.0, 2)},
            {C::VoltageDischarge, Fixed(10.5, 2)},
            {C::ChargeTime, 0},
            {C::DischargeTime, 0},
            {C::Describe, QStringLiteral("Начало этапа \"Разряд\"")},
            {C::CurrencyDischargeFact, Fixed(0, 2)},
            {C::VoltageDischargeFact, Fixed(14.1, 2)}};
}
StageValues DischargeEnd()
{
    return EndOf(DischargeStart(), 0.5, 1000, QStringLiteral("Завершение этапа \"Разряд\""), 0, 10.49);
}
StageValues PauseFigures() { return {{C::OperationCapacity, Fixed(0.1234, 3)}, {C::OperationTime, 5000}}; }

std::vector<Row> Rows(db::Connection &c, const QString &sql)
{
    auto r = db::query(c, sql);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message.toStdString());
    return r.ok() ? r->rows : std::vector<Row>{};
}

QStringList LogLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = FromCp1251(f.readAll()).split(QStringLiteral("\r\n"));
    lines.removeLast();  // after the last CR LF
    return lines;
}

// The text of each line without its time stamp.
QStringList Texts(const QStringList &lines)
{
    QStringList out;
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d : "));
    for (const QString &l : lines)
        out << QString(l).remove(stamp);
    return out;
}

// Polls `done` until it holds or `limit` passes.
template <class F>
bool Eventually(std::chrono::milliseconds limit, F done)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace

// The program's writer, started on the program's AKB.db.
class RunLogTest : public DataTest {
protected:
    void SetUp() override
    {
        DataTest::SetUp();
        ASSERT_TRUE(StartLogger(dir.filePath("AKB.db"), 0ms).ok());
    }
    void TearDown() override { StopLogger(); }
};

TEST_F(RunLogTest, RunWithTwoStagesPauseAndErrorGivesTheRowsInOrder)
{
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    LogStartMethod(3, "Метод А", "АКБ-1", "6СТ-60", 14.4f, 6.1f);
    LogStartStage(3, ChargeStart());
    LogSql(3, PauseFigures());
    LogMessage(3, "Нажата кнопка \"ПАУЗА\"", 0);
    LogStopStage(3, ChargeEnd());
    LogStartStage(3, DischargeStart());
    LogMessage(3, "Перегрев", 17);
    LogStopStage(3, DischargeEnd());
    LogStopMethod(3, TStopReason::StopButton, 123456, 2.25f);

    // Meanwhile the main thread keeps writing to the same file on its own
    // connection, holding the write lock for a while each time.
    for (int i = 0; i < 15; ++i) {
        ASSERT_TRUE(A().begin().ok());
        Insert(A(), "insert into akb (idModel, pos, Name) values (1, :p, 'busy')", {{"p", i}});
        std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(A().commit().ok());
        (void)Scalar(A(), "select count(*) from useakbstages");
    }
    EXPECT_EQ(FlushLog(), 0u);
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1);

    EXPECT_EQ(Rows(A(), "select id, Name, Model from useakb"),
              (std::vector<Row>{{qlonglong(1), "АКБ-1", "6СТ-60"}}));
    EXPECT_EQ(Rows(A(), "select id, useakb_id, Capacity, OperationTime, Describe, MaxVoltage, MaxCurrent from operakb"),
              (std::vector<Row>{{1, 1, double(2.25f), 123456, "Метод А", double(14.4f), double(6.1f)}}));
    const std::vector<Row> expected{
        StageRow(1, NUL, 0, 0, 6, 14.4, 0, 0, 0, 0, 0.123, 5000, "Начало этапа \"Заряд\"", 0.0, 12.35, NUL, NUL),
        MessageRow(1, 0, "Нажата кнопка \"ПАУЗА\""),
        StageRow(1, 1, 0, 0, 6, 14.4, 0, 0, 0, 0, 1.235, 60000, "Завершение этапа \"Заряд\"", 6.0, 14.41, NUL, NUL),
        StageRow(1, NUL, 0, 1, 0, 0, 3, 10.5, 0, 0, 0, 0, "Начало этапа \"Разряд\"", NUL, NUL, 0.0, 14.1),
        MessageRow(1, 17, "Перегрев"),
        StageRow(1, 4, 0, 1, 0, 0, 3, 10.5, 0, 0, 0.5, 1000, "Завершение этапа \"Разряд\"", NUL, NUL, 0.0, 10.49),
        MessageRow(1, 0, "Нажата кнопка \"СТОП\""),
    };
    const auto rows = Rows(A(), "select " + kStageColumns + " from useakbstages order by id");
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i], expected[i]) << "row " << i + 1;

    // Every row carries the local time its record was made, with milliseconds.
    QStringList times;
    for (const auto &r : Rows(A(), "select StartTime from operakb union all select StartTime from useakbstages"))
        times << r[0].toString();
    QStringList sorted = times;
    sorted.sort();
    EXPECT_EQ(times, sorted);
    for (const QString &t : times) {
        const QDateTime d = QDateTime::fromString(t, "yyyy-MM-dd HH:mm:ss.zzz");
        EXPECT_TRUE(d.isValid()) << t.toStdString();
        EXPECT_TRUE(d >= before && d <= after) << t.toStdString();
    }
    EXPECT_EQ(Scalar(A(), "select count(*) from akb").toInt(), 15);
}

TEST_F(RunLogTest, TwoRunsOfOneBatteryShareItsRowAndModulesKeepTheirOwnRuns)
{
    LogStartMethod(1, "M", "B1", "X", 1, 1);
    LogStartMethod(2, "M", "B1", "Y", 1, 1);  // same name, other model
    LogStopMethod(1, TStopReason::OwnEnd, 10, 0);
    LogStartMethod(1, "M2", "B1", "X", 1, 1);
    LogMessage(2, "for run 2", 0);
    LogMessage(1, "for run 3", 0);
    EXPECT_EQ(FlushLog(), 0u);
    EXPECT_EQ(Rows(A(), "select id, Name, Model from useakb order by id"),
              (std::vector<Row>{{1, "B1", "X"}, {2, "B1", "Y"}}));
    EXPECT_EQ(Rows(A(), "select id, useakb_id, Describe from operakb order by id"),
              (std::vector<Row>{{1, 1, "M"}, {2, 2, "M"}, {3, 1, "M2"}}));
    EXPECT_EQ(Rows(A(), "select operakb_id, Describe from useakbstages order by id"),
              (std::vector<Row>{{1, "Автоматическая остановка процесса"}, {2, "for run 2"}, {3, "for run 3"}}));
}

// A run's end row says how it ended: the automatic end only for the run's
// own end, and each other way its own words.
TEST_F(RunLogTest, ARunsEndRowSaysHowItEnded)
{
    const struct {
        TStopReason reason;
        const char *text;
    } rows[] = {
        {TStopReason::OwnEnd, "Автоматическая остановка процесса"},
        {TStopReason::StopButton, "Нажата кнопка \"СТОП\""},
        {TStopReason::Disconnect, "Остановка: отключение модулей"},
        {TStopReason::SetUp, "Остановка: настройка подключения"},
        {TStopReason::Exit, "Остановка: выход из программы"},
        {TStopReason::LeftGoing, "Остановка: модуль оставлен работать, останов не подтверждён"},
        {TStopReason::LeftSilent, "Остановка: модуль не отвечает, останов не подтверждён"},
    };
    std::vector<Row> expected;
    int run = 0;
    for (const auto &row : rows) {
        LogStartMethod(1, "M", "B", "X", 1, 1);
        LogStopMethod(1, row.reason, 10, 0);
        expected.push_back({++run, row.text});
    }
    EXPECT_EQ(FlushLog(), 0u);
    EXPECT_EQ(Rows(A(), "select operakb_id, Describe from useakbstages where RecType = 255 order by id"), expected);
}

// Records that find no open run or stage, or fail their validity test,
// write nothing.
TEST_F(RunLogTest, RecordsWithoutTheirRunOrStageWriteNothing)
{
    struct Case {
        const char *name;
        std::function<void()> queue;
        int runs, stageRows;
    };
    const std::vector<Case> cases{
        {"module 0 is never logged",
         [] {
             LogStartMethod(0, "M", "B", "X", 1, 1);
             LogStartStage(0, ChargeStart());
             LogMessage(0, "m", 1);
             LogStopMethod(0, TStopReason::StopButton, 1, 1);
         },
         0, 0},
        {"a run without a method name is dropped with its records",
         [] {
             LogStartMethod(4, "", "B", "X", 1, 1);
             LogStartStage(4, ChargeStart());
             LogStopStage(4, ChargeEnd());
             LogStopMethod(4, TStopReason::StopButton, 1, 1);
         },
         0, 0},
        {"stage figures before any stage of the run",
         [] {
             LogStartMethod(5, "M", "B", "X", 1, 1);
             LogSql(5, PauseFigures());
             LogStopStage(5, ChargeEnd());
         },
         1, 0},
        {"a stop without a start", [] { LogStopMethod(6, TStopReason::StopButton, 1, 1); }, 0, 0},
        {"a message outside a run", [] { LogMessage(7, "lost", 3); }, 0, 0},
        {"an empty message and empty figures",
         [] {
             LogStartMethod(8, "M", "B", "X", 1, 1);
             LogStartStage(8, {});
             LogMessage(8, "", 3);
             LogSql(8, {});
         },
         1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(A().exec("delete from operakb").ok());
        ASSERT_TRUE(A().exec("delete from useakbstages").ok());
        c.queue();
        EXPECT_EQ(FlushLog(), 0u);
        EXPECT_EQ(Scalar(A(), "select count(*) from operakb").toInt(), c.runs);
        EXPECT_EQ(Scalar(A(), "select count(*) from useakbstages").toInt(), c.stageRows);
    }
}

TEST_F(RunLogTest, FiguresGoToTheOpeningRowAndARepeatedColumnTakesTheLastValue)
{
    LogStartMethod(2, "M", "B", "X", 1, 1);
    LogStartStage(2, {{C::RecType, 2}, {C::Describe, "Начало"}});
    LogSql(2, {{C::CurrencyDischargeFact, 1.5}, {C::CurrencyDischargeFact, 2.5}, {C::Describe, "it's 'quoted'"}});
    LogStopStage(2, {});
    LogSql(2, {{C::OperationTime, 9}});  // the stage is closed
    EXPECT_EQ(FlushLog(), 0u);
    EXPECT_EQ(Rows(A(), "select parent_id, RecType, CurrencyDischargeFact, Describe, OperationTime "
                        "from useakbstages order by id"),
              (std::vector<Row>{{NUL, 2, 2.5, "it's 'quoted'", 0}, {1, 0, NUL, NUL, 0}}));
}

TEST(FixedTest, GivesTheValueOfThePrintedNumber)
{
    const std::vector<std::tuple<double, int, double>> rows{
        {12.345, 2, 12.35},  // 12.345 is stored just above
        {1.005, 2, 1.0},     // stored just below, printed as 1.00
        {0.1 + 0.2, 2, 0.3},
        {1.23456, 3, 1.235},
        {-0.004, 2, -0.0},
        {1e300, 2, 1e300},   // too long for fixed form: kept
    };
    for (const auto &[v, d, expected] : rows)
        EXPECT_EQ(Fixed(v, d), expected) << v;
}

// ------------------------------------------------- the writer on its own

class WriterTest : public DataTest {
protected:
    std::unique_ptr<TDBLoger> Writer(std::chrono::milliseconds pause = 0ms)
    {
        auto c = db::Connection::open(dir.filePath("AKB.db"), db::OpenOptions{TDM::kAKBBusyTimeoutMs, false});
        EXPECT_TRUE(c.ok());
        auto w = std::make_unique<TDBLoger>(std::move(c.value()), *log, pause);
        w->Start();
        return w;
    }
    static LogRecord Rec(LogKind k, uint32_t module)
    {
        LogRecord r;
        r.Type = k;
        r.Module = module;
        r.Time = QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 12));
        return r;
    }
    static LogRecord Start(uint32_t module)
    {
        LogRecord r = Rec(LogKind::StartMethod, module);
        r.Describe = "M";
        r.Name = "B";
        r.Model = "X";
        return r;
    }
    static LogRecord Message(uint32_t module, const QString &text, uint8_t err)
    {
        LogRecord r = Rec(LogKind::Message, module);
        r.Text = text;
        r.ErrID = err;
        return r;
    }
    // Queues `records` while the writer pauses after a turn, so its next
    // turn takes them together (the pause must be long enough for that).
    static void InOneTurn(TDBLoger &w, std::vector<LogRecord> records)
    {
        w.Enqueue(Message(17, "no run: writes nothing", 0));
        ASSERT_TRUE(Eventually(3s, [&] { return w.Pending() == 0; }));
        for (LogRecord &r : records)
            w.Enqueue(std::move(r));
    }
    QString logPath() const { return dir.filePath("trace.log"); }

    std::unique_ptr<TFileLog> log = std::make_unique<TFileLog>(dir.filePath("trace.log"));
};

TEST_F(WriterTest, TracesEachOperationItsStatementsAndItsEnd)
{
    auto w = Writer();
    LogRecord stage = Rec(LogKind::StartStage, 1);
    stage.Set = {{C::RecType, 3}, {C::Describe, "x"}};
    w->Enqueue(Start(1));
    w->Enqueue(stage);
    w->Enqueue(Rec(LogKind::StopMethod, 0));  // invalid: no trace at all
    w->Enqueue(Rec(LogKind::StopStage, 2));   // no run: first line only
    ASSERT_EQ(w->Flush(), 0u);
    w->Stop();
    EXPECT_EQ(Texts(LogLines(logPath())),
              (QStringList{
                  "TDBLoger::startMethod",
                  "insert into useakb (Name, Model) values (:Name, :Model)", "",
                  "select seq from sqlite_sequence where name = 'useakb'", "",
                  "insert into operakb (useakb_id, StartTime, Describe, MaxVoltage, MaxCurrent) "
                  "values (:useakb_id, :start_time, :Describe, :MaxVoltage, :MaxCurrent)", "",
                  "select seq from sqlite_sequence where name = 'operakb'", "",
                  "TDBLoger::startMethod [END]",
                  "TDBLoger::startStage",
                  "insert into useakbstages (operakb_id, StartTime) values (:operakb_id, :StartTime)", "",
                  "select seq from sqlite_sequence where name = 'useakbstages'", "",
                  "update useakbstages set RecType = :RecType, Describe = :Describe where id = :id", "",
                  "TDBLoger::startStage [END]",
                  "TDBLoger::stopStage",
              }));
    EXPECT_EQ(Scalar(A(), "select StartTime from useakbstages").toString(), "2024-03-05 07:08:09.012");
}

TEST_F(WriterTest, AFailingStatementAbandonsItsRecordIsTracedAndTheWriterGoesOn)
{
    ASSERT_TRUE(A().exec("create trigger t1 before insert on useakbstages when new.ErrID = 99 "
                         "begin select raise(abort, 'refused by test'); end")
                    .ok());
    ASSERT_TRUE(A().exec("create trigger t2 before update on operakb "
                         "begin select raise(abort, 'stop refused'); end")
                    .ok());
    auto w = Writer();
    w->Enqueue(Start(1));
    w->Enqueue(Message(1, "fails", 99));
    w->Enqueue(Message(1, "kept", 1));
    w->Enqueue(Rec(LogKind::StopMethod, 1));  // message written, run update refused
    w->Enqueue(Message(1, "the run stays open", 2));
    ASSERT_EQ(w->Flush(), 0u);
    w->Stop();
    EXPECT_EQ(Rows(A(), "select Describe from useakbstages order by id"),
              (std::vector<Row>{{"kept"}, {"Автоматическая остановка процесса"}, {"the run stays open"}}));
    const QStringList texts = Texts(LogLines(logPath()));
    EXPECT_TRUE(texts.contains("TDBLoger::logDbMessage ERROR: refused by test"));
    EXPECT_TRUE(texts.contains("TDBLoger::stopMethod ERROR: stop refused"));
    EXPECT_FALSE(texts.contains("TDBLoger::stopMethod [END]"));
    EXPECT_EQ(texts.count("TDBLoger::logDbMessage [END]"), 3);
}

TEST_F(WriterTest, FlushIsBoundedWhileAnotherConnectionHoldsTheLockAndStopCutsTheWait)
{
    auto w = Writer();
    ASSERT_TRUE(A().exec("BEGIN EXCLUSIVE").ok());
    w->Enqueue(Start(1));
    w->Enqueue(Message(1, "m", 0));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(w->Flush(150ms), 2u);  // stuck on the first record's lock
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    ASSERT_TRUE(A().commit().ok());
    EXPECT_EQ(w->Flush(), 0u);
    EXPECT_EQ(Scalar(A(), "select count(*) from useakbstages").toInt(), 1);

    // Stuck again: the stop must not wait out the long lock time-out.
    ASSERT_TRUE(A().exec("BEGIN EXCLUSIVE").ok());
    w->Enqueue(Message(1, "never", 0));
    std::this_thread::sleep_for(100ms);  // the writer is now waiting for the lock
    const auto t1 = std::chrono::steady_clock::now();
    w->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t1, 5s);
    EXPECT_FALSE(w->IsRunning());
    EXPECT_EQ(w->Flush(), 1u);  // unwritten, and counted so the exit says so
    ASSERT_TRUE(A().rollback().ok());
    EXPECT_EQ(Scalar(A(), "select count(*) from useakbstages").toInt(), 1);
}

// Each turn writes everything queued, so the queue never grows at a
// station's pace: 17 modules on 1 s stages queue 34 records a second, this
// feeds 100, after a burst of 300 at once.
TEST_F(WriterTest, EachTurnWritesEverythingQueuedAndTheQueueKeepsPace)
{
    auto w = Writer(TDBLoger::kTurnPause);
    w->Enqueue(Start(1));
    for (int i = 0; i < 300; ++i)
        w->Enqueue(Message(1, QString::number(i), 0));
    // A record a turn would take 45 s; here a turn or two, without a flush.
    EXPECT_TRUE(Eventually(3s, [&] { return w->Pending() == 0; })) << w->Pending() << " records still queued";

    // A record a turn would leave nearly all 100 queued at the end of the
    // feed; a turn takes a turn's worth (15 here, more on a loaded machine
    // where one commit can take half a second). The benchmark gives the
    // figure itself.
    size_t peak = 0;
    for (int i = 300; i < 400; ++i) {
        w->Enqueue(Message(1, QString::number(i), 0));
        std::this_thread::sleep_for(10ms);
        peak = std::max(peak, w->Pending());
    }
    EXPECT_LT(peak, 80u);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(w->Flush(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);

    const auto rows = Rows(A(), "select Describe from useakbstages order by id");
    ASSERT_EQ(rows.size(), 400u);
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ(rows[size_t(i)][0].toString(), QString::number(i)) << "queue order";
}

// The pause follows every turn, but a flush ends the one under way, and a
// flush of an empty queue takes one turn at most.
TEST_F(WriterTest, AFlushEndsThePauseUnderWay)
{
    auto w = Writer(10s);
    w->Enqueue(Start(1));
    ASSERT_TRUE(Eventually(3s, [&] { return w->Pending() == 0; }));  // written; now pausing
    for (int i = 0; i < 4; ++i)
        w->Enqueue(Message(1, "x", 0));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(w->Pending(), 4u);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(w->Flush(), 0u);
    EXPECT_EQ(w->Flush(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_EQ(Scalar(A(), "select count(*) from useakbstages").toInt(), 4);
}

// Another program holds AKB.db past the writer's lock wait: the records
// wait in the queue and are written once the lock is gone.
TEST_F(WriterTest, ALockHeldPastTheWaitKeepsTheRecordsForTheNextTurn)
{
    auto c = db::Connection::open(dir.filePath("AKB.db"), db::OpenOptions{20, false});
    ASSERT_TRUE(c.ok());
    TDBLoger w(std::move(c.value()), *log, 10ms);
    ASSERT_TRUE(A().exec("BEGIN EXCLUSIVE").ok());
    w.Enqueue(Start(1));
    w.Enqueue(Message(1, "m", 0));
    w.Start();
    EXPECT_TRUE(Eventually(3s, [&] { return LogLines(logPath()).size() >= 3; }));  // tried three times
    EXPECT_EQ(w.Pending(), 2u);
    ASSERT_TRUE(A().commit().ok());
    EXPECT_EQ(w.Flush(), 0u);
    EXPECT_EQ(Rows(A(), "select operakb_id, Describe from useakbstages"), (std::vector<Row>{{1, "m"}}));
    const QStringList texts = Texts(LogLines(logPath()));
    EXPECT_TRUE(texts.first().startsWith("Журнал работы: транзакция не записана (")) << texts.first().toStdString();
    EXPECT_TRUE(texts.first().endsWith("2 записей ждут следующей попытки")) << texts.first().toStdString();
}

// A statement that undoes the whole transaction (as a full disk or an I/O
// error can): the turn's rows are rolled back, the open runs and stages are
// set back to what the file holds, and the same records are tried again;
// after kBatchTries failed tries they are given up with a line.
TEST_F(WriterTest, AnUndoneTransactionIsTriedAgainWithTheOpenRunsAsTheFileHasThem)
{
    auto w = Writer(300ms);
    w->Enqueue(Start(1));
    LogRecord open = Rec(LogKind::StartStage, 1);
    open.Set = {{C::Describe, "open"}};
    w->Enqueue(open);
    ASSERT_EQ(w->Flush(), 0u);

    ASSERT_TRUE(A().exec("create trigger undo before insert on useakbstages when new.ErrID = 98 "
                         "begin select raise(rollback, 'undone by test'); end")
                    .ok());
    // The stage's end and a message that undoes the turn: tried again with
    // the stage still open, as the file has it.
    LogRecord close = Rec(LogKind::StopStage, 1);
    close.Set = {{C::Describe, "close"}};
    InOneTurn(*w, {close, Message(1, "undoes", 98)});
    ASSERT_TRUE(Eventually(3s, [&] { return Texts(LogLines(logPath())).join('\n').contains("ждут следующей"); }));
    EXPECT_EQ(w->Pending(), 2u);
    ASSERT_TRUE(A().exec("drop trigger undo").ok());
    EXPECT_EQ(w->Flush(), 0u);
    EXPECT_EQ(Rows(A(), "select id, parent_id, ErrID, Describe from useakbstages order by id"),
              (std::vector<Row>{{1, NUL, 0, "open"}, {2, 1, 0, "close"}, {3, NUL, 98, "undoes"}}));
    EXPECT_EQ(Texts(LogLines(logPath())).filter("Журнал работы: 2 записей записано с попытки ").size(), 1);

    // Undone every time: given up after the bound (a flush does not wait
    // out the pauses between tries). The run's end and a new run went with
    // them, so the old run is still the open one, as in the file.
    ASSERT_TRUE(A().exec("create trigger undo before insert on useakbstages when new.ErrID = 98 "
                         "begin select raise(rollback, 'undone by test'); end")
                    .ok());
    InOneTurn(*w, {Rec(LogKind::StopMethod, 1), Start(1), Message(1, "undoes", 98)});
    EXPECT_EQ(w->Flush(), 0u);
    w->Enqueue(Message(1, "the run is still open", 1));
    EXPECT_EQ(w->Flush(), 0u);
    EXPECT_EQ(Rows(A(), "select operakb_id, Describe from useakbstages where id > 3 order by id"),
              (std::vector<Row>{{1, "the run is still open"}}));
    EXPECT_EQ(Rows(A(), "select id, OperationTime from operakb"), (std::vector<Row>{{1, NUL}}));
    const QStringList texts = Texts(LogLines(logPath()));
    EXPECT_TRUE(texts.contains(QStringLiteral("Журнал работы: 3 записей не записано после %1 попыток (undone by test)")
                                   .arg(TDBLoger::kBatchTries)))
        << texts.join('\n').toStdString();
}

TEST(RunLogEntryPoints, DoNothingBeforeTheWriterStarts)
{
    StopLogger();
    LogMessage(1, "nothing", 0);
    LogStartMethod(1, "M", "B", "X", 1, 1);
    EXPECT_EQ(FlushLog(10ms), 0u);
    EXPECT_EQ(DBLoger, nullptr);
}

TEST(RunLogEntryPoints, StartLoggerReportsAMissingFile)
{
    QTemporaryDir dir;
    auto s = StartLogger(dir.filePath("AKB.db"));
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().message.contains("AKB.db"));
    EXPECT_FALSE(QFile::exists(dir.filePath("AKB.db")));
    EXPECT_EQ(DBLoger, nullptr);
}
