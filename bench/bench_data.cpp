// Data store figures: linking a large method library (target: under 100 ms
// for 150 models x 300 methods with every link present) and the run-log
// writer's records per second with no pause between turns.
#include "data/RunLog.h"
#include "data/dModule.h"
#include "shell/TextLog.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// Creates the data module in the temporary folder and aborts with its error message if that fails,
// so no benchmark runs on a missing store.
std::unique_ptr<TDM> MakeModule(const QTemporaryDir &dir)
{
    auto dm = TDM::Create(dir.path());
    if (!dm.ok()) {
        std::fprintf(stderr, "%s\n", dm.error().message.toUtf8().constData());
        std::abort();
    }
    return std::move(dm.value());
}

// Aborts on any failed status, so a broken set-up step cannot be timed as if it had succeeded.
void Check(const db::Status &s)
{
    if (!s.ok()) {
        std::fprintf(stderr, "%s\n", s.error().message.toUtf8().constData());
        std::abort();
    }
}

void BM_LinkAllMethods(benchmark::State &state)
{
    const int models = static_cast<int>(state.range(0));
    const int methods = static_cast<int>(state.range(1));
    QTemporaryDir dir;
    auto dm = MakeModule(dir);
    db::Connection &c = *dm->Connection;
    Check(c.begin());
    // Starts at 1, so 150 models inserts 149 rows.
    for (int i = 1; i < models; ++i)  // with the universal entry: `models` models
        Check(c.exec("insert into akbmodeles (id_modeltypes, used, pos, Name, Voltage, Capacity) "
                     "values (1, 1, :p, 'model', 12, 60)",
                     {{"p", i}}));
    for (int i = 1; i <= methods; ++i)
        Check(c.exec("insert into methods (pos, Name, Currency, Voltage, Capacity, CapacityProcent) "
                     "values (:p, 'method', 1, 2, 10, 20)",
                     {{"p", i}}));
    // The cross join links every model to every method. For 150 models and 300 methods that is
    // 45,000 rows, all marked used.
    Check(c.exec("insert into akbmethods (id_akbmodel, id_methods, used) "
                 "select a.id, m.id, 1 from akbmodeles a, methods m"));
    Check(c.commit());
    // Only LinkAllMethods is timed. The inserts and the commit above run once, outside the loop.
    for (auto _ : state)
        Check(dm->LinkAllMethods());
    state.counters["links"] = double(models) * methods;
}
BENCHMARK(BM_LinkAllMethods)->Args({150, 300})->Unit(benchmark::kMillisecond);

void BM_RunLogWriter(benchmark::State &state)
{
    QTemporaryDir dir;
    auto dm = MakeModule(dir);
    TFileLog trace(dir.filePath("trace.log"));
    // A separate connection to the module's database file, with the module's busy timeout, is
    // handed to the writer below.
    auto c = db::Connection::open(dir.filePath("AKB.db"), db::OpenOptions{TDM::kAKBBusyTimeoutMs, false});
    if (!c.ok())
        std::abort();
    // A zero pause makes the writer take records with no wait between turns.
    TDBLoger writer(std::move(c.value()), trace, std::chrono::milliseconds(0));
    writer.Start();
    // Every record carries this one time, taken before the timed loop.
    const QDateTime now = QDateTime::currentDateTime();
    auto rec = [&](LogKind k) {
        LogRecord r;
        r.Type = k;
        r.Module = 1;
        r.Time = now;
        return r;
    };
    int64_t records = 0;
    for (auto _ : state) {
        // One run: start, ten stages with figures and a message each, stop.
        LogRecord start = rec(LogKind::StartMethod);
        start.Describe = "method";
        start.Name = "battery";
        start.Model = "model";
        writer.Enqueue(start);
        for (int i = 0; i < 10; ++i) {
            LogRecord open = rec(LogKind::StartStage);
            open.Set = {{StageColumn::RecType, 0}, {StageColumn::Describe, "Начало этапа"}};
            writer.Enqueue(open);
            LogRecord figures = rec(LogKind::Sql);
            figures.Set = {{StageColumn::OperationCapacity, 0.5}, {StageColumn::OperationTime, 1000}};
            writer.Enqueue(figures);
            LogRecord msg = rec(LogKind::Message);
            msg.Text = "message";
            writer.Enqueue(msg);
            LogRecord close = rec(LogKind::StopStage);
            close.Set = {{StageColumn::OperationTime, 2000}};
            writer.Enqueue(close);
        }
        writer.Enqueue(rec(LogKind::StopMethod));
        // A nonzero result from Flush aborts the benchmark rather than counting unwritten records.
        if (writer.Flush() != 0)
            std::abort();
        // Each run enqueues 42 records: 1 start, 10 stages of 4 records each, and 1 stop.
        records += 42;
    }
    // kIsRate divides the total records by the elapsed time, giving records per second.
    state.counters["records_per_s"] = benchmark::Counter(double(records), benchmark::Counter::kIsRate);
}
// UseRealTime makes that elapsed time wall-clock time, not the calling thread's CPU time.
BENCHMARK(BM_RunLogWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
