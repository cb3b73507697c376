// Plot figures: one paint of both live plots (current and voltage) with 17
// series over full 1,000,000-sample histories at 1920 px width, at zoom 1
// and zoomed out so a paint strides the whole ring (target: under 2 ms a
// paint of both). Also the plot timer's whole tick over 17 modules (feed every
// series, paint both plots), printed with the share of one core it takes at
// one tick every 200 ms.
#include "app/PlotArea.h"
#include "shell/FastGraph.h"
#include "shell/SampleRing.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <ctime>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr int kModules = 17;
constexpr int kTickMs = 200;

struct Histories {
    std::vector<std::unique_ptr<TSampleRing>> rings;
    Histories()
    {
        for (int m = 0; m < kModules; ++m) {
            auto r = std::make_unique<TSampleRing>();
            for (int k = 0; k < r->Capacity(); ++k) {
                const double t = k * 0.0005 + m;
                r->Push(TSample{std::round(10 * (5 * std::sin(t) + m * 0.3)) / 10,
                                std::round(10 * (12 + std::cos(t))) / 10,
                                static_cast<uint8_t>((k / 50000) % 6), 1700000000000LL + k * 200LL});
            }
            rings.push_back(std::move(r));
        }
    }
};

Histories &TheHistories()
{
    static Histories h;
    return h;
}

struct Plots {
    TFastGraph i{nullptr}, u{nullptr};
    Plots()
    {
        i.YMin = -20;
        i.YMax = 20;
        u.YMin = 0;
        u.YMax = 30;
        for (TFastGraph *g : {&i, &u})
            for (int m = 0; m < kModules; ++m) {
                auto s = std::make_unique<TFastGraphSeries>(*g);
                s->Color = QColor::fromHsv(m * 360 / kModules, 255, 255);
                g->AddSeries(std::move(s));
            }
    }
    void Feed(int zoom)
    {
        for (TFastGraph *g : {&i, &u}) {
            g->Zoom = zoom;
            for (int m = 0; m < kModules; ++m)
                g->SeriesAt(m).SetData(*TheHistories().rings[m],
                                       g == &i ? TPlotValue::Current : TPlotValue::Voltage);
        }
    }
};

const QSize kPlotSize(1920, 300);

void BM_PaintBothPlots(benchmark::State &state)
{
    Plots plots;
    plots.Feed(static_cast<int>(state.range(0)));
    if (state.range(1) == 0)
        for (TFastGraph *g : {&plots.i, &plots.u})
            for (auto &s : g->Series)
                s->Visible = false;
    for (auto _ : state) {
        plots.i.Render(kPlotSize);
        plots.u.Render(kPlotSize);
        benchmark::DoNotOptimize(plots.u.Bitmap.constBits());
    }
}
// zoom 1 and 512 with the series drawn; zoom 1 with every series hidden (frame and axes only).
BENCHMARK(BM_PaintBothPlots)->ArgNames({"zoom", "series"})->Args({1, 1})->Args({512, 1})->Args({1, 0})->Unit(benchmark::kMicrosecond);

// The plot timer's whole tick in the plot area the main window embeds: 17
// modules fed, both plots painted at 1920 px (the plot area at full HD);
// with no new sample (the picture stands) or with one new sample a module
// each tick, as while every module runs (every line moves).
void BM_GraphicTick(benchmark::State &state)
{
    const bool newSample = state.range(0) != 0;
    std::vector<ModulePtr> modules;
    std::map<const TZRMModule *, TSampleRing *> history;
    for (int m = 0; m < kModules; ++m) {
        auto mod = std::make_shared<TZRMModule>();
        history[mod.get()] = TheHistories().rings[m].get();
        modules.push_back(mod);
    }
    TPlotArea area;
    area.History = [&](TZRMModule &m) { return history.at(&m); };
    area.resize(1920 + 270, 700);
    area.show();
    area.Rebuild(modules);
    area.WidenRanges(-20, 20, 30);
    QApplication::processEvents();
    const std::clock_t c0 = std::clock();
    int64_t k = 0;
    for (auto _ : state) {
        if (newSample)
            for (auto &r : TheHistories().rings) {
                const double t = double(++k) * 0.05;
                r->Push(TSample{std::round(50 * std::sin(t)) / 10, 12, 1, 1800000000000LL + k * 200});
            }
        area.GraphicTick();
        benchmark::DoNotOptimize(area.GraphU->Bitmap.constBits());
    }
    const double cpuUs = 1e6 * static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    const double perTickUs = cpuUs / std::max<int64_t>(1, state.iterations());
    state.counters["plot_width_px"] = area.paintI->width();
    state.counters["core_share_pct"] = 100.0 * perTickUs / (kTickMs * 1000.0);
    area.Release();
}
BENCHMARK(BM_GraphicTick)->ArgName("new_sample")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TheHistories();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
