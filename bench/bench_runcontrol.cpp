// Run control figures: the main-thread time of one control tick, and the CPU
// that 17 running modules with their 1 ms ticks take against the simulated
// bus (target: all 17 ticks together under 5 % of a core).
//
// The second figure is measured over the same wall time in three set-ups:
// each module's own 1 ms control timer (as the program has it), no control
// timers at all (the baseline: polling and reply decoding alone), and one
// shared 1 ms timer that ticks all 17 modules in turn (a possible remedy,
// measured here only). For each: the time spent inside the ticks and the main
// thread's whole CPU time, so the timers' dispatch cost shows against the
// baseline.
#include "modules/ModuleLink.h"
#include "modules/RunControl.h"
#include "modules/ZRMConnector.h"
#include "modules/ZRMRegistry.h"
#include "platform/Pump.h"
#include "shell/Settings.h"
#include "shell/ThreadTimer.h"
#include "tools/sim/SimBus.h"
#include "tools/sim/SimLinks.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdio>

namespace {

struct NullLink : IModuleLink {
    bool IsOpen() const override { return true; }
    bool MoveSlot(TZRMModule *, int, int) override { return false; }
};

double CpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

TRunEnv QuietEnv()
{
    TRunEnv env;
    env.log = [](LogRecord) {};
    env.text = [](const QString &) {};
    return env;
}

// One charge stage that tests every end condition and never meets one.
void BindEndlessCharge(TZRMModule &m, int cells, int stageType = kStageCharge)
{
    TMethodAKB &b = m.BoundMethod;
    b.MethodName = QStringLiteral("bench");
    b.MethodId = 1;
    b.Currency = 5;
    b.Voltage = 12;
    b.Capacity = 60;
    b.CycleCount = 1;
    TStage s;
    s.StageType = stageType;
    s.CurrencyCharge = 1;
    s.VoltageCharge = 1.2;
    s.CurrencyDischarge = 1;
    s.VoltageDischarge = 0.9;
    s.EndType = kEndTime | kEndCurrent | kEndVoltage | kEndVoltageDrop | kEndTemperature | kEndCapacity;
    s.EndCurrency = 0.01;
    s.EndVoltage = 10;
    s.EndDeltaVoltage = 10;
    s.EndTemperature = 200;
    s.EndCapacity = 1000;
    s.Hour = 1000;
    b.Stages = {s};
    m.CellCount = static_cast<uint8_t>(cells);
    for (int c = 0; c < cells; ++c)
        m.CellRecords[static_cast<std::size_t>(c)] = {350, 2500};
}

void BM_ControlTick(benchmark::State &state)
{
    NullLink link;
    auto m = std::make_shared<TZRMModule>();
    m->Connector = &link;
    m->Address = 1;
    m->UserConfig.K1Ic = m->UserConfig.K1U = m->UserConfig.K1Id = 10000;
    const bool pulse = state.range(1) != 0;
    BindEndlessCharge(*m, static_cast<int>(state.range(0)), pulse ? kStagePulse : kStageCharge);
    auto control = AttachRunControl(m, QuietEnv());
    control->StartMethod();
    m->Status.DeviceMode = proto::mdCharge;
    m->MeasuredCurrent = 5;
    m->MeasuredVoltage = 13;
    int n = 0;
    for (auto _ : state) {
        m->OnControlTimer();
        if (++n == 1024) {  // what the connector would take meanwhile
            state.PauseTiming();
            m->ClearQueue();
            n = 0;
            state.ResumeTiming();
        }
    }
    state.SetLabel(pulse ? "pulse stage, phases of 0 s: a set point every tick" : "charge stage, every end bit");
}
BENCHMARK(BM_ControlTick)->Args({0, 0})->Args({90, 0})->Args({90, 1});

enum TickDrive { kOwnTimers = 0, kNoTimers = 1, kSharedTimer = 2 };

// 17 modules on one simulated bus over loopback TCP, every one running an
// endless charge stage.
void BM_SeventeenRunningModules(benchmark::State &state)
{
    constexpr int kModules = 17;
    const double windowS = 3.0;
    const auto drive = static_cast<TickDrive>(state.range(0));
    MinSendInterval = 0;

    sim::SimBus bus;
    for (int a = 0; a < kModules; ++a)
        bus.AddModule(static_cast<uint8_t>(a));
    sim::SimTcpServer server(bus);
    if (!server.Start()) {
        state.SkipWithError("the simulated bus does not listen");
        return;
    }
    const QString connection = QString::fromStdString(server.ConnectionString());

    double tickSeconds = 0;
    long ticks = 0;
    std::vector<ModulePtr> modules;
    for (int a = 0; a < kModules; ++a) {
        auto m = std::make_shared<TZRMModule>();
        m->ConnectString = connection;
        m->Address = static_cast<uint8_t>(a);
        ZRMModules.Add(m);
        BindEndlessCharge(*m, 0);
        auto control = AttachRunControl(m, QuietEnv());
        // Timed on the steady clock (a vDSO read): the thread CPU clock is a
        // system call that would cost more than the tick it measures.
        m->ControlTick = [control, &tickSeconds, &ticks](TZRMModule &mm) {
            const auto t0 = std::chrono::steady_clock::now();
            control->Tick(mm);
            tickSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            ++ticks;
        };
        Connect(*m);
        modules.push_back(m);
    }
    PumpUntil(
        [&] {
            for (const ModulePtr &m : modules)
                if (!m->GotUserConfig || !m->GotStatus)
                    return false;
            return true;
        },
        20000);
    for (const ModulePtr &m : modules) {
        TRunControl(m, QuietEnv()).StartMethod();
        if (drive != kOwnTimers)
            m->ControlTimer->SetEnabled(false);
    }
    QTimer shared;
    if (drive == kSharedTimer) {
        shared.setTimerType(Qt::PreciseTimer);
        shared.setInterval(TThreadTimer::kTurnMs);
        QObject::connect(&shared, &QTimer::timeout, [&modules] {
            for (const ModulePtr &m : modules)
                m->OnControlTimer();
        });
        shared.start();
    }
    WaitMs(500);  // let the set points go out

    for (auto _ : state) {
        tickSeconds = 0;
        ticks = 0;
        const double main0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const double proc0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(windowS * 1000), &loop, &QEventLoop::quit);
        loop.exec();
        const double mainS = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - main0;
        const double procS = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - proc0;
        state.SetIterationTime(windowS);
        state.counters["ticks_cpu_%"] = 100.0 * tickSeconds / windowS;
        state.counters["main_thread_cpu_%"] = 100.0 * mainS / windowS;
        state.counters["process_cpu_%"] = 100.0 * procS / windowS;
        state.counters["ticks/s/module"] = double(ticks) / windowS / kModules;
    }
    bool allRunning = true;
    for (const ModulePtr &m : modules)
        allRunning = allRunning && m->RunState == rsRunning;
    static const char *const kDrive[] = {"own 1 ms timer per module", "no control timers (baseline)",
                                         "one shared 1 ms timer for all"};
    state.SetLabel(std::string(kDrive[drive]) + (allRunning ? "" : ", NOT ALL RUNNING"));
    modules.clear();
    ZRMModules.Clear();
    ZRMConnectors.Clear();
}
BENCHMARK(BM_SeventeenRunningModules)
    ->Arg(kOwnTimers)
    ->Arg(kNoTimers)
    ->Arg(kSharedTimer)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
