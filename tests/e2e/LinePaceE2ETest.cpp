// The whole program against the simulated bus on lines that are healthy but
// busy: up to 16 modules on one link, cell sets in several frames, slow
// bauds, replies late by a good part of their time-out, absent modules
// ahead. Every reply comes within its time-out, so nothing may fire: no
// pause with the program's own codes, no run ended by itself, no start or
// disconnect refused, no red text, every device at 0 after each stop, the
// screen agreeing with the devices within about a poll round, and the
// capacity in AKB.db what the devices moved. The operator's job is played
// through on each line of the table; the times it took are printed.
#include "common/FakePrompter.h"
#include "common/FakeSystemActions.h"
#include "data/DataFixture.h"
#include "data/dModule.h"
#include "e2e/StationConfig.h"
#include "methods/MethodChoice.h"
#include "modules/ModeKeeper.h"
#include "modules/RunControl.h"
#include "modules/Values.h"
#include "modules/ZRMRegistry.h"
#include "platform/Db.h"
#include "platform/Pump.h"
#include "shell/Clock.h"
#include "shell/Settings.h"
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "tools/sim/SimBus.h"
#include "tools/sim/SimLinks.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <thread>

using namespace fixture;

namespace {

struct Line {
    const char *name;
    int configured;  // modules on the link, at addresses 1..n
    int absent;      // the first ones of them the bus does not serve
    int cells;
    int baud;        // 0: no wire time
    int delayMs;     // every reply this late (the time-out is 1000 ms)
    bool cycles;     // charge, pause, discharge, pause, endlessly; else one long charge
};

std::ostream &operator<<(std::ostream &os, const Line &l)
{
    return os << l.name;
}

// One line per value of each dimension at least, the busiest where they meet.
const Line kLines[] = {
    {"m16_c24_b115200_d0_a0_charge", 16, 0, 24, 115200, 0, false},
    {"m16_c20_b9600_d0_a3_cycles", 16, 3, 20, 9600, 0, true},
    {"m16_c90_bfree_d100_a0_charge", 16, 0, 90, 0, 100, false},
    {"m1_c90_b9600_d300_a5_cycles", 6, 5, 90, 9600, 300, true},
    {"m1_c20_b115200_d300_a3_charge", 4, 3, 20, 115200, 300, false},
    {"m16_c24_b115200_d100_a5_cycles", 16, 5, 24, 115200, 100, true},
};

// The line the thread sanitizer build runs (the busiest), for the
// connector threads under a busy line; the address build runs none: the
// normal build has checked what they show.
const Line kSanitizerLines[] = {kLines[0]};

#if defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
constexpr bool kNoLines = false;
#elif defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
constexpr bool kNoLines = true;
#else
constexpr bool kSanitized = false;
constexpr bool kNoLines = false;
#endif

// How long the modules run between two of the operator's commands.
constexpr int kRunMs = 4000;

// Milliseconds since a point, for the printed times.
struct Stopwatch {
    uint64_t at = MsSinceStart();
    uint64_t Ms() const { return MsSinceStart() - at; }
};

class LinePace : public ::testing::TestWithParam<Line> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ShuttingDown = false;
        const Line &l = GetParam();
        bus.SetWireBaud(l.baud);
        sim::Faults f;
        f.replyDelayMs = l.delayMs;
        for (int a = l.absent + 1; a <= l.configured; ++a) {
            bus.AddModule(static_cast<uint8_t>(a))->SetFaults(f);
            bus.Module(static_cast<uint8_t>(a))->SetCellCount(l.cells);
        }
        tcp = std::make_unique<sim::SimTcpServer>(bus);
        ASSERT_TRUE(tcp->Start()) << tcp->Error();

        QByteArray config = "[Common]\nModules count=" + QByteArray::number(l.configured) +
                            "\nRemoveTaskBar=0\nStretchOnAllScreens=0\n";
        config += StationModuleSections(l.configured, QByteArray::fromStdString(tcp->ConnectionString()));
        QFile file(dir.filePath(QStringLiteral("config.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(config);
        file.close();

        auto created = TDM::Create(dir.path());
        ASSERT_TRUE(created.ok()) << created.error().message.toStdString();
        db::Connection &c = *created.value()->Connection;
        const int64_t group = AddGroup(c, {QStringLiteral("Свинцовые"), 1, 1});
        model = AddModel(c, {QStringLiteral("6СТ-60"), group, 1, 1, 12, 60});
        method = AddMethod(c, {QStringLiteral("Метод"), 1, 6, 14.4, 60, 10, l.cycles ? 0 : 1, 36000});
        AddLink(c, {model, method, 1, 10, 0});
        if (l.cycles) {
            int pos = 1;
            for (const int type : {kStageCharge, kStagePause, kStageDischarge, kStagePause}) {
                Stage s{method, pos++, type, 1, 1, 0.5, 0.8, 0, 0, kEndTime};
                s.EndDuration = type == kStagePause ? 3 : 5;
                AddStage(c, s);
            }
        } else {
            // 6 A to 14.4 V, ending after 10 h or below 1.8 A.
            Stage charge{method, 1, kStageCharge, 1, 1, 0.5, 0.9, 0, 0, kEndTime | kEndCurrent};
            charge.EndCurrency = 0.3;
            charge.EndDuration = 36000;
            AddStage(c, charge);
        }
    }
    void TearDown() override
    {
        ShuttingDown = false;
        for (const TTimerSetting &t : TimerSettings)
            *t.Value = t.Default;
    }

    const Line &L() const { return GetParam(); }
    std::vector<int> Present() const
    {
        std::vector<int> out;
        for (int n = L().absent + 1; n <= L().configured; ++n)
            out.push_back(n);
        return out;
    }
    static ModulePtr Module(int number) { return ZRMModules.At(number - 1); }
    static void Press(QAbstractButton *b) { QTest::mouseClick(b, Qt::LeftButton); }
    int DeviceMode(int n) const { return bus.Module(static_cast<uint8_t>(n))->Status().DeviceMode; }

    // Every present device in a mode that is (or is not) a stop.
    bool AllDevices(bool going) const
    {
        for (int n : Present())
            if (DeviceStopped(DeviceMode(n)) == going)
                return false;
        return true;
    }
    // The slowest pace of the present modules: a poll round and a second is
    // what the screen may lag the devices by.
    uint64_t ScreenLagMs() const
    {
        uint64_t every = 0;
        for (int n : Present())
            every = std::max(every, ReadingEveryMs(*Module(n)));
        return every + 1000;
    }
    // The program shows what each device reports.
    bool ScreenAgrees() const
    {
        for (int n : Present()) {
            const ModulePtr m = Module(n);
            const int device = DeviceMode(n);
            if (!IsAnswering(*m) || m->Status.DeviceMode != device)
                return false;
        }
        return true;
    }
    void ExpectTheScreenAgrees(const char *after)
    {
        EXPECT_TRUE(PumpUntil([&] { return ScreenAgrees(); }, int64_t(ScreenLagMs()) + 2000))
            << "after " << after << ": the panels do not show what the devices report";
    }
    void ExpectRunning(const char *before)
    {
        for (int n : Present())
            EXPECT_EQ(Module(n)->RunState, rsRunning) << "module " << n << " before " << before;
    }
    // Every present device charging or discharging: the time it took.
    uint64_t GoingWithin(const char *after, int64_t ms)
    {
        const Stopwatch w;
        EXPECT_TRUE(PumpUntil([&] { return AllDevices(true); }, ms)) << "after " << after;
        return w.Ms();
    }

    // The runs of a module in AKB.db (logged under its default battery name,
    // "№" and its number): their capacity, and how many lack an end.
    std::pair<double, int> Logged(int number, QString *runs = nullptr) const
    {
        auto c = db::Connection::open(dir.filePath(QStringLiteral("AKB.db")));
        EXPECT_TRUE(c);
        if (!c)
            return {0, 0};
        QString *list = runs;
        auto rows = db::query(**c,
                              QStringLiteral("select o.Capacity, o.OperationTime from operakb o join useakb u "
                                             "on u.id = o.useakb_id where u.Name = :n"),
                              {{QStringLiteral("n"), QStringLiteral("№") + QString::number(number)}});
        EXPECT_TRUE(rows);
        if (!rows)
            return {0, 0};
        double capacity = 0;
        int open = 0;
        for (std::size_t i = 0; i < rows->size(); ++i) {
            capacity += rows->at(int(i), QStringLiteral("Capacity")).toDouble();
            if (list)
                *list += QString::number(rows->at(int(i), QStringLiteral("Capacity")).toDouble(), 'f', 5) +
                         QLatin1Char(' ');
            open += rows->at(int(i), QStringLiteral("OperationTime")).isNull();
        }
        return {capacity, open};
    }
    // The message rows of errors (a pause pressed has none).
    QStringList Messages() const
    {
        QStringList out;
        auto c = db::Connection::open(dir.filePath(QStringLiteral("AKB.db")));
        if (!c)
            return out;
        auto rows = db::query(**c, QStringLiteral("select Describe from useakbstages where RecType = 255 and ErrID <> 0"));
        if (rows)
            for (std::size_t i = 0; i < rows->size(); ++i)
                out << rows->at(int(i), QStringLiteral("Describe")).toString();
        return out;
    }

    FakeSystemActions sys;
    FakePrompter prompter;
    QTemporaryDir dir;
    sim::SimBus bus;
    std::unique_ptr<sim::SimTcpServer> tcp;
    int64_t model = 0, method = 0;
};

TEST_P(LinePace, TheOperatorsJobRunsWithNothingFiringForNothing)
{
    if (kNoLines || (kSanitized && std::none_of(std::begin(kSanitizerLines), std::end(kSanitizerLines),
                                                [&](const Line &l) { return QByteArray(l.name) == L().name; })))
        GTEST_SKIP() << "the thread sanitizer build runs the busiest line, the address build none";
    std::map<std::string, uint64_t> times;
    QStringList red;  // red status lines seen on present modules while connected
    bool watching = false;
    bool checked = false;
    std::atomic<uint64_t> allStoppedAt{0};
    std::atomic<uint64_t> closedAt{0};
    std::atomic<bool> polling{true};
    // The devices as the bus sees them, when they all stopped after the close.
    std::thread poller([&] {
        while (polling) {
            if (closedAt != 0 && allStoppedAt == 0 && AllDevices(false))
                allStoppedAt = MsSinceStart();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    TProgramOptions options;
    options.ProgramFolder = dir.path();
    options.OnLoopStarted = [&] {
        QTimer::singleShot(300000, frmMain, [] { frmMain->close(); });  // a failed check must not hang
        // Qt paints big windows on pool threads that ThreadSanitizer cannot see into.
        frmMain->hide();
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!watching)
                return;
            for (int n : Present()) {
                const QLabel *line = frmMain->PanelOf(n - 1)->obZRMLog;
                if (line->styleSheet().contains(QStringLiteral("#ff0000")) && (red.isEmpty() || red.back() != line->text()))
                    red << QStringLiteral("№%1: %2").arg(n).arg(line->text());
            }
        });
        watch.start(100);

        const TChoiceOutcome chosen = ApplyChoice(
            TChoiceTarget{},
            TChoiceRequest{int32_t(method), int32_t(model), QStringLiteral("6"), QStringLiteral("14.4"), L().cycles ? 0 : 1},
            ProgramModules());
        ASSERT_TRUE(chosen.Status.ok());

        // "Связь", and "Пуск" for all 2 s later.
        Press(frmMain->obConnect);
        WaitMs(2000);
        watching = true;
        Stopwatch w;
        Press(frmMain->obCommonStart);
        times["common start press"] = w.Ms();
        times["start to charging"] = GoingWithin("\"Пуск\"", 60000);
        ExpectTheScreenAgrees("\"Пуск\"");
        WaitMs(kRunMs);
        ExpectRunning("\"Стоп\"");

        // "Стоп" for all, then "Пуск" at once.
        w = Stopwatch();
        Press(frmMain->obCommonStop);
        times["stop to confirmed"] = w.Ms();
        EXPECT_TRUE(AllDevices(false)) << "a device goes on after the common stop";
        Press(frmMain->obCommonStart);
        GoingWithin("\"Стоп\" and \"Пуск\"", 60000);
        ExpectTheScreenAgrees("\"Стоп\" and \"Пуск\"");
        WaitMs(kRunMs);
        ExpectRunning("\"Пауза\"");

        // "Пауза" for all, then resume.
        w = Stopwatch();
        Press(frmMain->obCommonPause);
        times["pause to confirmed"] = w.Ms();
        EXPECT_TRUE(AllDevices(false)) << "a device goes on after the common pause";
        ExpectTheScreenAgrees("\"Пауза\"");
        Press(frmMain->obCommonStart);
        GoingWithin("the resume", 60000);
        WaitMs(kRunMs);
        ExpectRunning("\"Стоп\" and \"Отключить\"");

        // "Стоп", and "Отключить" 0.1 s after it.
        w = Stopwatch();
        QTimer::singleShot(100, [&] {
            watching = false;
            Press(frmMain->obConnect);
            times["disconnect"] = w.Ms() - 100;
        });
        Press(frmMain->obCommonStop);
        EXPECT_TRUE(PumpUntil([] { return !AnyLinkOpen(); }, 60000)) << "a link was kept";
        times["stop and disconnect to links closed"] = w.Ms();
        EXPECT_TRUE(AllDevices(false)) << "a device goes on after \"Отключить\"";

        // Once more, and the exit while every module runs.
        Press(frmMain->obConnect);
        WaitMs(2000);
        watching = true;
        Press(frmMain->obCommonStart);
        GoingWithin("the last \"Пуск\"", 60000);
        WaitMs(kRunMs);
        ExpectRunning("the exit");
        watching = false;
        // Only the absent modules' starts may be refused.
        for (const QString &told : prompter.Messages())
            for (int n : Present())
                EXPECT_FALSE(told.contains(QRegularExpression(QStringLiteral("№%1\\b").arg(n))))
                    << told.toStdString();
        checked = true;
        closedAt = MsSinceStart();
        frmMain->close();
    };
    const int status = RunKestrano(options);
    const uint64_t ended = MsSinceStart();
    polling = false;
    poller.join();
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(checked);
    ASSERT_NE(allStoppedAt.load(), 0u) << "a device goes on after the exit";
    times["exit to every device stopped"] = allStoppedAt - closedAt;
    times["exit to the end of the program"] = ended - closedAt.load();
    EXPECT_TRUE(red.isEmpty()) << red.join(QStringLiteral(" | ")).toStdString();

    // No pause for a code of the program's own, nor for a lost answer.
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join(QStringLiteral(" | ")).toStdString();
    // The capacity of every run is what the device moved.
    for (int n : Present()) {
        QString runs;
        const auto [logged, open] = Logged(n, &runs);
        const double moved = bus.Module(static_cast<uint8_t>(n))->MovedAh();
        EXPECT_EQ(open, 0) << "module " << n << " has a run without its end";
        EXPECT_NEAR(logged, moved, 0.05 * std::fabs(moved) + 0.001) << "module " << n << ", runs " << runs.toStdString();
    }
    if (!kSanitized && !L().cycles && L().absent == 0 && L().delayMs == 0 && L().baud != 9600) {
        // A healthy fast line: every device of the station stopped within 3 s of the close.
        EXPECT_LT(times["exit to every device stopped"], 3000u);
    }
    std::string report;
    for (const auto &[what, ms] : times)
        report += "  " + what + ": " + std::to_string(ms) + " ms\n";
    std::printf("%s\n%s", L().name, report.c_str());
}

INSTANTIATE_TEST_SUITE_P(Lines, LinePace, ::testing::ValuesIn(kLines),
                         [](const ::testing::TestParamInfo<Line> &info) { return std::string(info.param.name); });

}  // namespace
