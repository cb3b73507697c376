// The run-log writer against a station: 17 modules whose runs change stage
// every `stage` ms, as the run control queues their records (a run's start
// and its end two records each, a stage change two, a pulse stage's first
// pair one), with the writer's real pause between turns, on a file on disk.
//
// BM_RunLogPace feeds for a while and prints the records queued and written
// a second, the queue's peak, how far the file is behind the station (the
// age of the oldest record not yet committed: what a crash would lose, in
// time) and the flush at the end. Stage 2800 ms is about the 12 records a
// second of 16 modules on a short cycle method; 1000 ms is 34 a second;
// 50 ms (680 a second) is a burst far above any station.
//
// BM_RunLogKill runs the same feed in a child process, kills it with
// SIGKILL after a while and counts what AKB.db holds against what was
// queued: the rows lost and how far the newest row is behind the newest
// queued.
//
// The figures measured, before and after each turn came to write
// everything queued, are in docs/architecture.md (data store, run log).
#include "data/RunLog.h"
#include "data/dModule.h"
#include "shell/TextLog.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using C = StageColumn;

constexpr int kModules = 17;
constexpr int kStagesPerRun = 16;

void Fail(const QString &what)
{
    std::fprintf(stderr, "%s\n", what.toUtf8().constData());
    std::abort();
}

// A program folder with fresh databases; nothing stays open on them.
void MakeFiles(const QTemporaryDir &dir)
{
    auto dm = TDM::Create(dir.path());
    if (!dm.ok())
        Fail(dm.error().message);
}

std::unique_ptr<TDBLoger> MakeWriter(const QTemporaryDir &dir, TFileLog &trace)
{
    auto c = db::Connection::open(dir.filePath(TDM::kAKBFile), db::OpenOptions{TDM::kAKBBusyTimeoutMs, false});
    if (!c.ok())
        Fail(c.error().message);
    auto w = std::make_unique<TDBLoger>(std::move(c.value()), trace);
    w->Start();
    return w;
}

StageValues StageStart(int type)
{
    return {{C::RecType, type},
            {C::CurrencyCharge, 6.0},
            {C::VoltageCharge, 14.4},
            {C::CurrencyDischarge, 3.0},
            {C::VoltageDischarge, 10.5},
            {C::ChargeTime, 5},
            {C::DischargeTime, 3},
            {C::Describe, QStringLiteral("Начало этапа \"Заряд\"")},
            {C::CurrencyChargeFact, 0.01},
            {C::VoltageChargeFact, 12.5}};
}

StageValues StageEnd(int type)
{
    StageValues v = StageStart(type);
    v.insert(v.begin() + 7, {{C::OperationCapacity, 0.125}, {C::OperationTime, 5000}});
    v[9].value = QStringLiteral("Завершение этапа \"Заряд\"");
    return v;
}

// The records of 17 modules running methods of short stages, each module's
// stage changes spread evenly over the stage time.
class Station {
public:
    explicit Station(int stageMs) : stageMs_(stageMs)
    {
        const auto t0 = Clock::now();
        for (int i = 0; i < kModules; ++i)
            modules_[i].next = t0 + std::chrono::milliseconds(int64_t(stageMs) * i / kModules);
    }

    // Queues what is due by `now`; `sink(record, rowsItMakes)`.
    template <class Sink>
    void Feed(Clock::time_point now, Sink &&sink)
    {
        for (int i = 0; i < kModules; ++i) {
            Module &m = modules_[i];
            while (m.next <= now) {
                Step(static_cast<uint32_t>(i + 1), m, sink);
                m.next += std::chrono::milliseconds(stageMs_);
            }
        }
    }

private:
    struct Module {
        Clock::time_point next;
        int stage = -1;  // -1: no run
    };

    static LogRecord Rec(LogKind k, uint32_t module)
    {
        LogRecord r;
        r.Type = k;
        r.Module = module;
        r.Time = QDateTime::currentDateTime();
        return r;
    }

    template <class Sink>
    void Step(uint32_t address, Module &m, Sink &sink)
    {
        const int type = m.stage % 3;
        if (m.stage < 0) {
            LogRecord start = Rec(LogKind::StartMethod, address);
            start.Describe = QStringLiteral("Тренировка");
            start.Name = QStringLiteral("АКБ %1").arg(address);
            start.Model = QStringLiteral("6СТ-60");
            start.MaxVoltage = 14.4f;
            start.MaxCurrent = 6.0f;
            sink(std::move(start), 1);
        } else {
            LogRecord end = Rec(LogKind::StopStage, address);
            end.Set = StageEnd(type);
            sink(std::move(end), 1);
        }
        if (m.stage + 1 == kStagesPerRun) {
            LogRecord stop = Rec(LogKind::StopMethod, address);
            stop.OperationTime = kStagesPerRun * stageMs_;
            stop.Capacity = 2.0f;
            sink(std::move(stop), 1);
            m.stage = -1;
            return;
        }
        ++m.stage;
        LogRecord open = Rec(LogKind::StartStage, address);
        open.Set = StageStart(m.stage % 3);
        sink(std::move(open), 1);
        if (m.stage % 4 == 1) {  // a pulse stage's first pair
            LogRecord facts = Rec(LogKind::Sql, address);
            facts.Set = {{C::CurrencyDischargeFact, -3.0}, {C::VoltageDischargeFact, 12.0},
                         {C::CurrencyChargeFact, 4.0}, {C::VoltageChargeFact, 13.0}};
            sink(std::move(facts), 0);
        }
    }

    int stageMs_;
    Module modules_[kModules];
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_RunLogPace(benchmark::State &state)
{
    const int stageMs = static_cast<int>(state.range(0));
    const auto window = std::chrono::seconds(state.range(1));
    QTemporaryDir dir;
    MakeFiles(dir);
    TFileLog trace(dir.filePath("trace.log"));
    auto writer = MakeWriter(dir, trace);

    for (auto _ : state) {
        Station station(stageMs);
        std::vector<Clock::time_point> queuedAt;  // of every record, in queue order
        size_t peak = 0;
        double behindMax = 0, behindSum = 0;
        int samples = 0;
        const auto t0 = Clock::now();
        auto now = t0;
        while (now - t0 < window) {
            station.Feed(now, [&](LogRecord r, int) {
                writer->Enqueue(std::move(r));
                queuedAt.push_back(Clock::now());
            });
            std::this_thread::sleep_for(10ms);
            now = Clock::now();
            const size_t pending = writer->Pending();
            peak = std::max(peak, pending);
            const double behind = pending == 0 ? 0.0 : Ms(now - queuedAt[queuedAt.size() - pending]);
            behindMax = std::max(behindMax, behind);
            behindSum += behind;
            ++samples;
        }
        const double seconds = std::chrono::duration<double>(now - t0).count();
        const size_t left = writer->Pending();
        const auto f0 = Clock::now();
        if (writer->Flush() != 0)
            Fail(QStringLiteral("flush left records"));
        const double flushMs = Ms(Clock::now() - f0);
        state.SetIterationTime(seconds);
        state.counters["queued/s"] = double(queuedAt.size()) / seconds;
        state.counters["written/s"] = double(queuedAt.size() - left) / seconds;
        state.counters["queue_peak"] = double(peak);
        state.counters["behind_max_ms"] = behindMax;
        state.counters["behind_mean_ms"] = behindSum / std::max(samples, 1);
        state.counters["left_at_end"] = double(left);
        state.counters["flush_ms"] = flushMs;
    }
}
BENCHMARK(BM_RunLogPace)
    ->Args({2800, 20})
    ->Args({1000, 20})
    ->Args({50, 5})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What the child has queued, in memory it shares with the parent.
struct Fed {
    std::atomic<int64_t> records{0};
    std::atomic<int64_t> rows{0};          // rows the queued records make
    std::atomic<int64_t> newestRowMs{0};   // Time of the newest of them, ms since the epoch
};

[[noreturn]] void FeedUntilKilled(const QTemporaryDir &dir, int stageMs, Fed &fed)
{
    TFileLog trace(dir.filePath("trace.log"));
    auto writer = MakeWriter(dir, trace);
    Station station(stageMs);
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < 10min) {
        station.Feed(Clock::now(), [&](LogRecord r, int rows) {
            const int64_t ms = r.Time.toMSecsSinceEpoch();
            writer->Enqueue(std::move(r));
            fed.records.fetch_add(1);
            if (rows > 0) {
                fed.rows.fetch_add(rows);
                fed.newestRowMs.store(ms);
            }
        });
        std::this_thread::sleep_for(10ms);
    }
    _exit(1);
}

void BM_RunLogKill(benchmark::State &state)
{
    const int stageMs = static_cast<int>(state.range(0));
    const auto killAfter = std::chrono::seconds(state.range(1));
    for (auto _ : state) {
        QTemporaryDir dir;
        MakeFiles(dir);
        void *shared = mmap(nullptr, sizeof(Fed), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED)
            Fail(QStringLiteral("mmap"));
        Fed *fed = new (shared) Fed;
        // No connection is open here, so the child starts clean.
        const pid_t child = fork();
        if (child < 0)
            Fail(QStringLiteral("fork"));
        if (child == 0)
            FeedUntilKilled(dir, stageMs, *fed);
        std::this_thread::sleep_for(killAfter);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const int64_t records = fed->records.load();
        const int64_t rows = fed->rows.load();
        const int64_t newestQueuedMs = fed->newestRowMs.load();
        munmap(shared, sizeof(Fed));

        auto c = db::Connection::open(dir.filePath(TDM::kAKBFile), db::OpenOptions{TDM::kAKBBusyTimeoutMs, false});
        if (!c.ok())
            Fail(c.error().message);
        auto r = db::query(**c,
                           "select (select count(*) from operakb) + (select count(*) from useakbstages) as n, "
                           "max(coalesce((select max(StartTime) from operakb), ''), "
                           "coalesce((select max(StartTime) from useakbstages), '')) as newest");
        if (!r.ok())
            Fail(r.error().message);
        const int64_t inFile = db::AsInt(r->at(0, "n"));
        const QDateTime newest = QDateTime::fromString(db::AsString(r->at(0, "newest")), "yyyy-MM-dd HH:mm:ss.zzz");
        state.counters["records_queued"] = double(records);
        state.counters["rows_queued"] = double(rows);
        state.counters["rows_in_file"] = double(inFile);
        state.counters["rows_lost"] = double(rows - inFile);
        state.counters["behind_ms"] =
            newest.isValid() ? double(newestQueuedMs - newest.toMSecsSinceEpoch()) : double(newestQueuedMs);
    }
}
BENCHMARK(BM_RunLogKill)->Args({2800, 20})->Args({1000, 20})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
