// The run-log writer: the rows of a run, records that must be dropped, a
// failing statement, the trace in the text log, and the bounded flush and
// stop, with the main thread using its own connection to the same file.
#include "RunLogFixture.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QFile>

#include <thread>

using namespace fixture;
using namespace runlog;
using namespace std::chrono_literals;
using C = StageColumn;

namespace {

const QString kStageColumns = QStringLiteral(
    "operakb_id, parent_id, ErrID, RecType, CurrencyCharge, VoltageCharge, CurrencyDischarge, VoltageDischarge, "
    "ChargeTime, DischargeTime, OperationCapacity, OperationTime, Describe, CurrencyChargeFact, VoltageChargeFact, "
    "CurrencyDischargeFact, VoltageDischargeFact");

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
    EXPECT_TRUE(texts.contains("TDBLoger::logDbMessage ERROR: запись отклонена условием базы данных: refused by test"));
    EXPECT_TRUE(texts.contains("TDBLoger::stopMethod ERROR: запись отклонена условием базы данных: stop refused"));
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
    EXPECT_TRUE(Eventually(3s, [&] { return (w.State().FailCode & 0xff) == SQLITE_BUSY; }));
    std::this_thread::sleep_for(200ms);  // tried again meanwhile
    EXPECT_EQ(w.Pending(), 2u);
    ASSERT_TRUE(A().commit().ok());
    EXPECT_EQ(w.Flush(), 0u);
    EXPECT_EQ(Rows(A(), "select operakb_id, Describe from useakbstages"), (std::vector<Row>{{1, "m"}}));
    const QStringList texts = Texts(LogLines(logPath()));
    EXPECT_EQ(texts.first(), "Журнал работы: транзакция не записана (база данных занята другой программой), "
                             "2 записей ждут следующей попытки");
    // Said once, however often it was tried.
    EXPECT_EQ(texts.filter("транзакция не записана").size(), 1);
}

// A statement that undoes the whole transaction for a reason of its own
// record (a trigger here): the turn's rows are rolled back, the open runs
// and stages are set back to what the file holds, and the same records are
// tried again one a transaction; the one that undoes its own is given up,
// and the others are written, each in its own run.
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
    // The stage's end and a message that undoes the turn: the stage is
    // still open, as the file has it, when the end is written again.
    LogRecord close = Rec(LogKind::StopStage, 1);
    close.Set = {{C::Describe, "close"}};
    InOneTurn(*w, {close, Message(1, "undoes", 98), Message(1, "after it", 1)});
    EXPECT_EQ(w->Flush(), 0u);
    EXPECT_EQ(Rows(A(), "select id, parent_id, ErrID, Describe from useakbstages order by id"),
              (std::vector<Row>{{1, NUL, 0, "open"}, {2, 1, 0, "close"}, {3, NUL, 1, "after it"}}));

    // The run's end and a new run go with the record that undoes the turn:
    // both are written, and what follows is the new run's.
    InOneTurn(*w, {Rec(LogKind::StopMethod, 1), Start(1), Message(1, "undoes", 98)});
    EXPECT_EQ(w->Flush(), 0u);
    w->Enqueue(Message(1, "the new run's", 1));
    EXPECT_EQ(w->Flush(), 0u);
    EXPECT_EQ(Rows(A(), "select operakb_id, Describe from useakbstages where id > 3 order by id"),
              (std::vector<Row>{{1, "Автоматическая остановка процесса"}, {2, "the new run's"}}));
    EXPECT_EQ(Rows(A(), "select id, OperationTime from operakb order by id"), (std::vector<Row>{{1, 0}, {2, NUL}}));
    const QStringList texts = Texts(LogLines(logPath()));
    EXPECT_EQ(texts.filter("Журнал работы: запись не записана (запись отклонена условием базы данных: undone by test)")
                  .size(),
              2)
        << texts.join('\n').toStdString();
}

// A run whose start writes no row leaves no run open: the records after it
// are not kept, and never land on the run before it (whose end was refused
// here, so it is still open).
TEST_F(WriterTest, AStartThatWritesNoRunLeavesNoRunOpenForTheRecordsAfterIt)
{
    ASSERT_TRUE(A().exec("create trigger no_run before insert on operakb when new.Describe = 'refused' "
                         "begin select raise(abort, 'run refused'); end")
                    .ok());
    ASSERT_TRUE(A().exec("create trigger no_end before update on operakb when new.OperationTime = 1 "
                         "begin select raise(abort, 'end refused'); end")
                    .ok());
    const std::vector<std::pair<const char *, QString>> cases{
        {"the file refuses the run", "refused"},
        {"the start has no method name", ""},
    };
    auto w = Writer();
    uint32_t module = 0;
    for (const auto &[name, method] : cases) {
        SCOPED_TRACE(name);
        ++module;
        w->Enqueue(Start(module));
        LogRecord refusedEnd = Rec(LogKind::StopMethod, module);
        refusedEnd.OperationTime = 1;
        w->Enqueue(refusedEnd);
        LogRecord next = Start(module);
        next.Describe = method;
        w->Enqueue(next);
        LogRecord stage = Rec(LogKind::StartStage, module);
        stage.Set = {{C::Describe, "the next run's"}};
        w->Enqueue(stage);
        w->Enqueue(Message(module, "the next run's", 0));
        LogRecord end = Rec(LogKind::StopMethod, module);
        end.OperationTime = 26500;
        w->Enqueue(end);
        ASSERT_EQ(w->Flush(), 0u);
        const QVariant run = Scalar(A(), "select max(id) from operakb");
        EXPECT_EQ(Rows(A(), "select OperationTime from operakb where id = :id", {{"id", run}}),
                  (std::vector<Row>{{NUL}}));
        EXPECT_EQ(Rows(A(), "select Describe from useakbstages where operakb_id = :id", {{"id", run}}),
                  (std::vector<Row>{{"Автоматическая остановка процесса"}}));
    }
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
    EXPECT_TRUE(s.error().message.endsWith(": файл не открывается")) << s.error().message.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("AKB.db")));
    EXPECT_EQ(DBLoger, nullptr);
}
