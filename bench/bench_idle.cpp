// Idle cost of the main thread: 17 modules configured and connected to a
// simulated bus whose modules stay silent, none running. Prints the main
// thread's share of a core and how often the control timers fire.
// Target: under 0.3 % of a core.
//
// Argument 1 keeps every control timer running as the program did before
// its timers rested while idle; 0 is the program as it is.
//
// On the shared 4-core build machine (RelWithDebInfo, 3 s window), the main
// thread's share of a core: before 4.6 % (the program before the change)
// to 9.7 % (argument 1, under load), 13,000-15,000 timer firings a second;
// after 0.05-0.10 %, no firings.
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

#include <ctime>

namespace {

double CpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void BM_SeventeenIdleModules(benchmark::State &state)
{
    constexpr int kModules = 17;
    const double windowS = 3.0;
    const bool alwaysOn = state.range(0) != 0;

    sim::SimBus bus;
    for (int a = 0; a < kModules; ++a) {
        sim::Faults silent;
        silent.silent = true;
        bus.AddModule(static_cast<uint8_t>(a))->SetFaults(silent);
    }
    sim::SimTcpServer server(bus);
    if (!server.Start()) {
        state.SkipWithError("the simulated bus does not listen");
        return;
    }
    const QString connection = QString::fromStdString(server.ConnectionString());

    long firings = 0;
    std::vector<ModulePtr> modules;
    for (int a = 0; a < kModules; ++a) {
        auto m = std::make_shared<TZRMModule>();
        m->ConnectString = connection;
        m->Address = static_cast<uint8_t>(a);
        ZRMModules.Add(m);
        TRunEnv env;
        env.log = [](LogRecord) {};
        env.text = [](const QString &) {};
        AttachRunControl(m, env);
        Connect(*m);
        // Counts every firing of the module's control timer. Always on: the
        // tick runs as before, without the step that lets the timer rest.
        if (TThreadTimer::Handler h = m->ControlTimer->OnTimer) {
            std::weak_ptr<TZRMModule> weak = m;
            m->ControlTimer->OnTimer = [h, weak, &firings, alwaysOn](TThreadTimer &t) {
                ++firings;
                if (!alwaysOn) {
                    h(t);
                    return;
                }
                if (ModulePtr mm = weak.lock(); mm && mm->ControlTick)
                    mm->ControlTick(*mm);
            };
        }
        modules.push_back(m);
    }
    WaitMs(300);  // the connects settle

    for (auto _ : state) {
        firings = 0;
        const double main0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(windowS * 1000), &loop, &QEventLoop::quit);
        loop.exec();
        const double mainS = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - main0;
        state.SetIterationTime(windowS);
        state.counters["main_thread_cpu_%"] = 100.0 * mainS / windowS;
        state.counters["timer_firings/s"] = double(firings) / windowS;
    }
    state.SetLabel(alwaysOn ? "control timers always on (as before)" : "control timers rest while idle");
    modules.clear();
    ZRMModules.Clear();
    ZRMConnectors.Clear();
}
BENCHMARK(BM_SeventeenIdleModules)->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
