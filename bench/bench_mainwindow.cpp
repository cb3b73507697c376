// Main window figures: the main thread's share of one core with 17 modules
// on one simulated TCP link, both interface timers on and the panels on
// screen (offscreen platform), in two set-ups:
//  - idle: 17 modules configured, links closed (target under 0.4 %);
//  - running: 17 modules connected and running a method, first with the bus
//    at 115200 baud wire time as a real line (target under 10 %), then
//    replying flat out, each with the replies the simulator answered per
//    second.
// Argument "idle" measures the idle set-up only. For scale, each idle figure
// is printed beside the floor: the share of two empty timers at the window's
// intervals, measured in turn with the idle windows (the window's own timers
// stopped meanwhile), so a load from elsewhere weighs on both alike. On a
// virtual machine each wake-up alone costs a measurable part of the budget.
#include "app/AppSettings.h"
#include "app/MainWindow.h"
#include "modules/RunControl.h"
#include "modules/ZRMConnector.h"
#include "modules/ZRMRegistry.h"
#include "platform/Pump.h"
#include "shell/Settings.h"
#include "tools/sim/SimBus.h"
#include "tools/sim/SimLinks.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr int kModules = 17;
constexpr int kSeconds = 5;

double ThreadCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double Wall()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The main thread's CPU share while the event loop runs for kSeconds.
double MeasureShare()
{
    // A plain event loop: a pumping wait would wake the thread itself.
    QEventLoop loop;
    QTimer::singleShot(kSeconds * 1000, &loop, &QEventLoop::quit);
    const double c0 = ThreadCpu();
    const double w0 = Wall();
    loop.exec();
    return (ThreadCpu() - c0) / (Wall() - w0);
}

// The floor: two empty timers at the window's intervals.
double FloorShare()
{
    QTimer a, b;
    a.setInterval(100);
    b.setInterval(200);
    QObject::connect(&a, &QTimer::timeout, [] {});
    QObject::connect(&b, &QTimer::timeout, [] {});
    a.start();
    b.start();
    return MeasureShare();
}

// The window idling with both its timers (a function of its own, so that a
// profiler can take these windows alone).
double IdleShare()
{
    return MeasureShare();
}

void BindEndlessCharge(TZRMModule &m)
{
    TMethodAKB &b = m.BoundMethod;
    b.MethodName = QStringLiteral("bench");
    b.MethodId = 1;
    b.ModelId = -1;
    b.Currency = 5;
    b.Voltage = 12;
    b.Capacity = 60;
    b.CycleCount = 1;
    TStage s;
    s.StageType = kStageCharge;
    s.Name = StageTypeName(kStageCharge);
    s.CurrencyCharge = 1;
    s.VoltageCharge = 1.2;
    s.EndType = kEndTime;
    s.Hour = 1000;
    b.Stages = {s};
}

// Connects the 17 modules, starts a run on each and prints the running
// figures; 1 when the modules did not all answer.
int MeasureRunning(TfrmMain &w, sim::SimBus &bus)
{
    w.Commands().ConnectAll();
    const bool up = PumpUntil(
        [] {
            for (int i = 0; i < ZRMModules.Count(); ++i)
                if (!ZRMModules.At(i)->Online || !ZRMModules.At(i)->GotUserConfig)
                    return false;
            return true;
        },
        15000);
    if (!up || ZRMModules.Count() != kModules) {
        std::fprintf(stderr, "the modules did not all answer\n");
        return 1;
    }
    for (int i = 0; i < kModules; ++i) {
        BindEndlessCharge(*ZRMModules.At(i));
        w.PanelOf(i)->FillStages();
        w.Commands().StartModule(i);
    }
    for (const int baud : {115200, 0}) {
        bus.SetWireBaud(baud);
        PumpUntil([] { return false; }, 1000);
        const std::size_t r0 = bus.RequestCount();
        const double w0 = Wall();
        const double running = MeasureShare();
        const double perSecond = double(bus.RequestCount() - r0) / (Wall() - w0);
        int runningCount = 0;
        for (int i = 0; i < kModules; ++i)
            runningCount += ZRMModules.At(i)->RunState == rsRunning ? 1 : 0;
        std::printf("running, 17 modules, %-13s %6.2f %% of a core, %.0f replies/s, %d running%s\n",
                    baud ? "115200 baud:" : "flat out:", running * 100, perSecond, runningCount,
                    baud ? " (target < 10 %)" : "");
        std::fflush(stdout);
    }
    w.Commands().StopAllModules(TStopReason::Disconnect);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    sim::SimBus bus;
    for (int a = 0; a < kModules; ++a)
        bus.AddModule(static_cast<uint8_t>(a))->SetCellCount(12);
    sim::SimTcpServer tcp(bus);
    if (!tcp.Start()) {
        std::fprintf(stderr, "simulator: %s\n", tcp.Error().c_str());
        return 1;
    }
    QByteArray config = "[Common]\nModules count=17\nRemoveTaskBar=0\nStretchOnAllScreens=0\n";
    for (int n = 1; n <= kModules; ++n) {
        const QByteArray k = QByteArray::number(n);
        config += "[UserConf " + k + "]\nK1Ic=10000\nK1Id=10000\nK1U=10000\nK1Add=10000\nDIc=6\nDId=6\nDU=6\nDAdd=6\n";
        config += "[Connection" + k + "]\nConnectString=" + QByteArray::fromStdString(tcp.ConnectionString()) +
                  "\naddress=" + QByteArray::number(n - 1) + "\n";
    }
    QFile f(dir.filePath(QStringLiteral("config.ini")));
    if (!f.open(QIODevice::WriteOnly) || f.write(config) != config.size())
        return 1;
    f.close();
    SettingsFolder = dir.path();

    int status = 0;
    {
        TfrmMain w(dir.path());
        w.resize(1920, 1080);
        w.show();
        PumpUntil([] { return false; }, 500);

        // Five windows of each, in turn: on a shared machine one window can be
        // far off. First just after start, while the plots' lines still grow
        // each tick; then as after several idle minutes, with the plots' width
        // of samples already taken (closed links sample 0 A and 0 V).
        const auto idleFigure = [&w](const char *what) {
            std::vector<double> idle, empty;
            for (int k = 0; k < 5; ++k) {
                w.InterfaceTimer->stop();
                w.GraphicTimer->stop();
                empty.push_back(FloorShare() * 100);
                w.InterfaceTimer->start();
                w.GraphicTimer->start();
                idle.push_back(IdleShare() * 100);
            }
            std::sort(idle.begin(), idle.end());
            std::sort(empty.begin(), empty.end());
            std::printf("idle, 17 modules, links closed, %-13s %5.2f %% of a core beside a floor of %.2f %% "
                        "(two empty timers, 100 and 200 ms), medians of five %d s windows each "
                        "(idle lowest %.2f, highest %.2f; target < 0.4 %%)\n",
                        what, idle[2], empty[2], kSeconds, idle.front(), idle.back());
            std::fflush(stdout);
        };
        idleFigure("just started:");
        const int64_t now = QDateTime::currentMSecsSinceEpoch();
        for (int i = 0; i < ZRMModules.Count(); ++i) {
            TSampleRing &ring = ZRMModules.At(i)->Samples;
            for (int k = 3000; k > 0; --k)
                ring.Push(TSample{0, 0, 0, now - k * 200});
        }
        idleFigure("minutes on:");
        const bool idleOnly = argc > 1 && std::strcmp(argv[1], "idle") == 0;
        if (!idleOnly)
            status = MeasureRunning(w, bus);
        w.StopInterfaceTimers();
        ZRMModules.Clear();
        ZRMConnectors.Clear();
    }
    SettingsFolder.clear();
    return status;
}
