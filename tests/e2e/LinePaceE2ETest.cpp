// The whole program against the simulated bus on lines that are healthy but
// busy: up to 16 modules on a link (or two links), cell sets in several
// frames, slow bauds, replies late by a good part of their time-out (or by a
// spread of it), absent modules ahead, devices slow to report a stop. Every
// reply comes within its time-out, so nothing may fire: no pause with the
// program's own codes, no run ended by itself, no start or disconnect
// refused, no red text on any present module (on the page or not, from the
// "Связь" on), every device at 0 after each stop, the screen agreeing with
// the devices within about a poll round, and the capacity in AKB.db what
// the devices moved. Lines with a fault check what the fault must do and
// nothing more: stops lost on the line (every module told in red and sent
// its stop again, "Отключить" saying at once what holds it), devices stopped
// at their keypads in each kind of stage (each run paused with 243, never
// sent anything but a stop), a module whose status reads go unanswered
// (said not to answer, its run paused with 240), a link that drops for a
// moment under a stop, the exit with every stop lost (the devices left
// going only by the operator's word, offered after a few seconds, or after
// a signal within its bound, every run's end row saying so), a converter
// that resets the connection under lost stops and at a stage change (the
// link opened again by the program, every device doing what its run
// wants). The operator's job is played through on each line of the table;
// the times it took are printed.
#include "common/FakePrompter.h"
#include "common/FakeSystemActions.h"
#include "data/DataFixture.h"
#include "data/dModule.h"
#include "e2e/StationConfig.h"
#include "methods/MethodChoice.h"
#include "modules/ModeKeeper.h"
#include "modules/PanelRefresh.h"
#include "modules/RunControl.h"
#include "modules/Values.h"
#include "modules/ZRMRegistry.h"
#include "modules/ui/StatusLine.h"
#include "platform/RedBox.h"
#include "platform/Db.h"
#include "platform/Pump.h"
#include "shell/Clock.h"
#include "shell/Settings.h"
#include "app/CommandTexts.h"
#include "app/ExitWait.h"
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "shell/Boxes.h"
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
#include <csignal>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

using namespace fixture;

namespace {

// The method the modules run.
enum class Method {
    Charge,     // 6 A to 14.4 V, ending after 10 h or below 1.8 A
    Cycles,     // charge 5 s, pause 3 s, discharge 5 s, pause 3 s, endlessly
    Cycles53,   // charge 5 s, pause 3 s, endlessly
    Cycles323,  // charge 3 s, pause 2 s, discharge 3 s, endlessly
    Kinds,      // a charge ending on current, a pulse, a discharge ending on voltage, a pause
};

// What the line does besides being busy.
enum class Fault {
    None,
    StopsLost,   // every stop frame lost on the line for a while
    Keypad,      // devices stopped at their keypads, one in each kind of stage
    StatusLost,  // one module's status reads go unanswered while its cell sets come
    LinkDrop,    // the link drops for 1.5 s just as the common "Стоп" is pressed
    ExitLeft,    // every stop lost, "Закрыть" → "Нет": the operator leaves the devices going once offered
    ExitSignal,  // every stop lost, SIGTERM: the wait ends within its bound
    Reset,       // the converter resets the connection 1.5 s into a "Стоп" whose stops are lost
    ResetAtStage,  // the same at a stage change
};

// What the operator does: the whole job (start, stop and start, pause and
// resume, stop and disconnect, start and exit), or a run and the exit.
enum class Job { Operator, Run };

struct Line {
    const char *name;
    int configured;       // modules on the link, at addresses 1..n
    int absent = 0;       // the first ones of them the bus does not serve
    int cells = 12;
    int baud = 0;         // 0: no wire time
    int delayMs = 0;      // every reply this late (the time-out is 1000 ms)
    Method method = Method::Charge;
    int runMs = 4000;     // how long the modules run between two of the operator's commands
    int jitterMs = 0;     // and up to this much later, spread
    int stopDelayMs = 300;  // a device reports its stop this long after it had it
    int second = 0;       // modules on a second link, fast, after the first link's
    Fault fault = Fault::None;
    Job job = Job::Operator;
};

std::ostream &operator<<(std::ostream &os, const Line &l)
{
    return os << l.name;
}

// One line per value of each dimension at least, the busiest where they
// meet; then lines whose runs are as short as a poll round (what a run
// counts), and lines with a fault.
const Line kLines[] = {
    {.name = "m16_c24_b115200_d0_a0_charge", .configured = 16, .cells = 24, .baud = 115200},
    {.name = "m16_c20_b9600_d0_a3_cycles", .configured = 16, .absent = 3, .cells = 20, .baud = 9600,
     .method = Method::Cycles},
    {.name = "m16_c90_bfree_d100_a0_charge", .configured = 16, .cells = 90, .delayMs = 100},
    {.name = "m1_c90_b9600_d300_a5_cycles", .configured = 6, .absent = 5, .cells = 90, .baud = 9600, .delayMs = 300,
     .method = Method::Cycles},
    {.name = "m1_c20_b115200_d300_a3_charge", .configured = 4, .absent = 3, .cells = 20, .baud = 115200, .delayMs = 300},
    // Runs of several stages (8 s between the commands) on a line whose
    // poll round is as long as a stage.
    {.name = "m16_c24_b115200_d100_a5_cycles", .configured = 16, .absent = 5, .cells = 24, .baud = 115200,
     .delayMs = 100, .method = Method::Cycles, .runMs = 8000},
    // Replies late by 0-800 ms of their 1 s time-out: the commands on 8.
    {.name = "m8_c12_bfree_d0_j800_charge", .configured = 8, .jitterMs = 800},
    // Runs as short as a poll round, two cycles each. With replies late by
    // 0-800 ms a link carries about 2.5 exchanges a second: four modules
    // changing stage every 3-5 s (a set mode and the read that confirms it
    // each time) fit in it, eight would want more than it carries.
    {.name = "m8_c12_bfree_d300_charge5_pause3", .configured = 8, .delayMs = 300, .method = Method::Cycles53,
     .runMs = 16000, .job = Job::Run},
    {.name = "m8_c12_bfree_d300_cycles", .configured = 8, .delayMs = 300, .method = Method::Cycles, .runMs = 16000,
     .job = Job::Run},
    {.name = "m4_c12_bfree_d0_j800_cycles", .configured = 4, .method = Method::Cycles, .runMs = 16000,
     .jitterMs = 800, .job = Job::Run},
    {.name = "m8_d300_and_m8_d0_two_links_cycles", .configured = 8, .delayMs = 300, .method = Method::Cycles,
     .runMs = 16000, .second = 8, .job = Job::Run},
    {.name = "m16_c24_b115200_d0_cycles323", .configured = 16, .cells = 24, .baud = 115200,
     .method = Method::Cycles323, .runMs = 16000, .job = Job::Run},
    // Devices that take a second to report a stop.
    {.name = "m16_c24_b115200_d0_a0_stop1s_cycles", .configured = 16, .cells = 24, .baud = 115200,
     .method = Method::Cycles, .stopDelayMs = 1000},
    // Faults.
    {.name = "m4_c12_b115200_stops_lost", .configured = 4, .baud = 115200, .fault = Fault::StopsLost,
     .job = Job::Run},
    {.name = "m16_c12_b115200_stops_lost", .configured = 16, .baud = 115200, .fault = Fault::StopsLost,
     .job = Job::Run},
    {.name = "m6_c12_b115200_keypad_stop1s", .configured = 6, .baud = 115200, .method = Method::Kinds,
     .runMs = 30000, .stopDelayMs = 1000, .fault = Fault::Keypad, .job = Job::Run},
    {.name = "m6_c12_bfree_d300_keypad_stop300ms", .configured = 6, .delayMs = 300, .method = Method::Kinds,
     .runMs = 30000, .fault = Fault::Keypad, .job = Job::Run},
    {.name = "m8_c12_b115200_status_lost", .configured = 8, .baud = 115200, .method = Method::Cycles,
     .runMs = 12000, .fault = Fault::StatusLost, .job = Job::Run},
    {.name = "m8_c12_b115200_link_drop_cycles", .configured = 8, .baud = 115200, .method = Method::Cycles,
     .runMs = 10000, .fault = Fault::LinkDrop, .job = Job::Run},
    {.name = "m1_c12_b115200_exit_stops_lost_sigterm", .configured = 1, .baud = 115200, .runMs = 2000,
     .fault = Fault::ExitSignal, .job = Job::Run},
    {.name = "m4_c12_b115200_exit_stops_lost_left", .configured = 4, .baud = 115200, .runMs = 2000,
     .fault = Fault::ExitLeft, .job = Job::Run},
    {.name = "m16_c12_b115200_exit_stops_lost_left", .configured = 16, .baud = 115200, .runMs = 2000,
     .fault = Fault::ExitLeft, .job = Job::Run},
    {.name = "m4_c12_b115200_reset_under_lost_stops", .configured = 4, .baud = 115200, .runMs = 2000,
     .fault = Fault::Reset, .job = Job::Run},
    {.name = "m4_c12_b115200_reset_at_a_stage_change", .configured = 4, .baud = 115200, .method = Method::Cycles53,
     .runMs = 10000, .fault = Fault::ResetAtStage, .job = Job::Run},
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
        sim::Faults f;
        f.replyDelayMs = l.delayMs;
        f.replyJitterMs = l.jitterMs;
        bus.SetWireBaud(l.baud);
        for (int a = l.absent + 1; a <= l.configured; ++a)
            AddDevice(bus, a, f);
        // The second link is fast.
        second.SetWireBaud(l.baud);
        for (int a = l.configured + 1; a <= l.configured + l.second; ++a)
            AddDevice(second, a, {});
        tcp = std::make_unique<sim::SimTcpServer>(bus);
        ASSERT_TRUE(tcp->Start()) << tcp->Error();
        QByteArray config = "[Common]\nModules count=" + QByteArray::number(Total()) +
                            "\nRemoveTaskBar=0\nStretchOnAllScreens=0\n";
        config += StationModuleSections(l.configured, QByteArray::fromStdString(tcp->ConnectionString()));
        if (l.second > 0) {
            secondTcp = std::make_unique<sim::SimTcpServer>(second);
            ASSERT_TRUE(secondTcp->Start()) << secondTcp->Error();
            // The same sections, numbered and addressed after the first link's.
            QByteArray more = StationModuleSections(Total(), QByteArray::fromStdString(secondTcp->ConnectionString()));
            more = more.mid(more.indexOf("[Connection" + QByteArray::number(l.configured + 1) + "]"));
            config += more;
        }
        QFile file(dir.filePath(QStringLiteral("config.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(config);
        file.close();

        auto created = TDM::Create(dir.path());
        ASSERT_TRUE(created.ok()) << created.error().message.toStdString();
        db::Connection &c = *created.value()->Connection;
        const int64_t group = AddGroup(c, {QStringLiteral("Свинцовые"), 1, 1});
        model = AddModel(c, {QStringLiteral("6СТ-60"), group, 1, 1, 12, 60});
        const bool once = l.method == Method::Charge;
        method = AddMethod(c, {QStringLiteral("Метод"), 1, 6, 14.4, 60, 10, once ? 1 : 0, 36000});
        AddLink(c, {model, method, 1, 10, 0});
        // Stages of `seconds` each (a pause when the type is one).
        const auto timed = [&](std::initializer_list<std::pair<int, int>> stages) {
            int pos = 1;
            for (const auto &[type, seconds] : stages) {
                Stage s{method, pos++, type, 1, 1, 0.5, 0.8, 0, 0, kEndTime};
                s.EndDuration = seconds;
                AddStage(c, s);
            }
        };
        switch (l.method) {
        case Method::Charge: {
            // 6 A to 14.4 V, ending after 10 h or below 1.8 A.
            Stage charge{method, 1, kStageCharge, 1, 1, 0.5, 0.9, 0, 0, kEndTime | kEndCurrent};
            charge.EndCurrency = 0.3;
            charge.EndDuration = 36000;
            AddStage(c, charge);
            break;
        }
        case Method::Cycles:
            timed({{kStageCharge, 5}, {kStagePause, 3}, {kStageDischarge, 5}, {kStagePause, 3}});
            break;
        case Method::Cycles53:
            timed({{kStageCharge, 5}, {kStagePause, 3}});
            break;
        case Method::Cycles323:
            timed({{kStageCharge, 3}, {kStagePause, 2}, {kStageDischarge, 3}});
            break;
        case Method::Kinds: {
            // A charge ending after 6 s or below 1.8 A; a pulse of 3 s
            // charge and 2 s discharge for 10 s; a discharge ending after
            // 6 s or below 10.08 V; a pause of 3 s.
            Stage charge{method, 1, kStageCharge, 1, 1, 0.5, 0.8, 0, 0, kEndTime | kEndCurrent};
            charge.EndCurrency = 0.3;
            charge.EndDuration = 6;
            AddStage(c, charge);
            Stage pulse{method, 2, kStagePulse, 1, 1, 0.5, 0.8, 3, 2, kEndTime};
            pulse.EndDuration = 10;
            AddStage(c, pulse);
            Stage discharge{method, 3, kStageDischarge, 1, 1, 0.5, 0.8, 0, 0, kEndTime | kEndVoltage};
            discharge.EndVoltage = 0.7;
            discharge.EndDuration = 6;
            AddStage(c, discharge);
            Stage pause{method, 4, kStagePause, 1, 1, 0.5, 0.8, 0, 0, kEndTime};
            pause.EndDuration = 3;
            AddStage(c, pause);
            break;
        }
        }
    }
    void TearDown() override
    {
        ShuttingDown = false;
        for (const TTimerSetting &t : TimerSettings)
            *t.Value = t.Default;
    }

    void AddDevice(sim::SimBus &on, int address, const sim::Faults &f)
    {
        const sim::ModulePtr d = on.AddModule(static_cast<uint8_t>(address));
        d->SetFaults(f);
        d->SetCellCount(L().cells);
        d->SetStopDelayMs(L().stopDelayMs);
    }

    const Line &L() const { return GetParam(); }
    int Total() const { return L().configured + L().second; }
    std::vector<int> Present() const
    {
        std::vector<int> out;
        for (int n = L().absent + 1; n <= Total(); ++n)
            out.push_back(n);
        return out;
    }
    static ModulePtr Module(int number) { return ZRMModules.At(number - 1); }
    static void Press(QAbstractButton *b) { QTest::mouseClick(b, Qt::LeftButton); }
    // The device of module n (its address is its number), on its link.
    sim::ModulePtr Device(int n) const
    {
        return (n > L().configured ? second : bus).Module(static_cast<uint8_t>(n));
    }
    int DeviceMode(int n) const { return Device(n)->Status().DeviceMode; }
    std::vector<sim::RecordedRequest> RequestsTo(int n) const
    {
        return (n > L().configured ? second : bus).RequestsTo(static_cast<uint8_t>(n));
    }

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

    // The commands' standing notice, as shown; empty when down.
    static QString Notice()
    {
        const auto *box = frmMain->findChild<QWidget *>(QStringLiteral("boxStopNotice"));
        const auto *label = frmMain->findChild<QLabel *>(QStringLiteral("lbStopNotice"));
        return box && label && box->isVisible() ? label->text() : QString();
    }

    // Every stop frame lost on the line, then "Отключить": every module is
    // sent its stop again in turn and says in red that it is not confirmed
    // within about a round of the lost stops (each costs its time-out), the
    // wait says at once what holds it, and once the line lets the stops
    // through the devices stop and the kept links close by themselves. With
    // more than four modules the stops go through once all are red; with
    // four, once the wait gave up and kept the links.
    void StopsLost(std::map<std::string, uint64_t> &times, std::set<int> &mayBeRed)
    {
        WaitMs(L().runMs);
        ExpectRunning("the stops are lost");
        const std::vector<int> present = Present();
        for (int n : present) {
            Device(n)->LoseRequests(1 << 30, sim::RequestFilter::StopMode);
            mayBeRed.insert(n);
        }
        const bool releaseWhenRed = present.size() > 4;
        bool released = false;
        const auto release = [&] {
            released = true;
            for (int n : present)
                Device(n)->LoseRequests(0);
        };
        std::map<int, uint64_t> redAt;
        uint64_t noticeAt = 0, noticeAllAt = 0;
        const QString all = ModuleNumbersText(present);
        const Stopwatch w;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            const uint64_t now = MsSinceStart();
            for (int n : present)
                if (!redAt.count(n) && StatusLineOf(*Module(n), now).Text == kStopUnconfirmedText)
                    redAt[n] = w.Ms();
            const QString notice = Notice();
            if (noticeAt == 0 && !notice.isEmpty())
                noticeAt = w.Ms();
            if (noticeAllAt == 0 && notice.contains(all))
                noticeAllAt = w.Ms();
            if (releaseWhenRed && !released && redAt.size() == present.size())
                release();
        });
        look.start(20);
        Press(frmMain->obConnect);  // "Отключить"
        times["disconnect press to its end"] = w.Ms();
        if (!released) {
            EXPECT_GT(frmMain->Commands().DisconnectsPending(), 0) << "the links owed a stop were not kept";
            release();
        }
        EXPECT_TRUE(PumpUntil([] { return !AnyLinkOpen(); }, 60000)) << "the kept links stay";
        times["disconnect press to links closed"] = w.Ms();
        look.stop();
        EXPECT_TRUE(AllDevices(false)) << "a device goes on";
        EXPECT_TRUE(Notice().isEmpty()) << "the notice outlives what it said: " << Notice().toStdString();
        ASSERT_EQ(redAt.size(), present.size()) << "a module never said its stop is not confirmed";
        uint64_t first = UINT64_MAX, last = 0;
        for (const auto &[n, at] : redAt) {
            first = std::min(first, at);
            last = std::max(last, at);
        }
        // A round of lost stops is a time-out each: every module is read and
        // red within about a round after its own stop went out, the stops
        // sent again meanwhile costing theirs.
        EXPECT_LT(last, 1500u * present.size() + 4000u);
        EXPECT_NE(noticeAt, 0u) << "the wait never said what holds it";
        EXPECT_LE(noticeAt, first + 1500) << "the wait said what holds it only later";
        EXPECT_NE(noticeAllAt, 0u) << "the notice never named every module";
        times["disconnect press to the first red"] = first;
        times["disconnect press to every module red"] = last;
        times["disconnect press to the notice"] = noticeAt;
        times["disconnect press to the notice naming every module"] = noticeAllAt;
    }

    // Devices stopped at their keypads, each in a kind of stage: a charge
    // ending on current, the last second of a timed charge, a pulse's charge
    // and discharge phases, a discharge ending on voltage. Each run pauses
    // with 243 and its device is sent nothing but a stop; the sixth module
    // runs on.
    void Keypad(std::map<std::string, uint64_t> &times, std::set<int> &paused)
    {
        struct Kind {
            const char *name;
            std::function<bool(const TZRMModule &)> now;
        };
        const Kind kinds[] = {
            {"a charge ending on current", [](const TZRMModule &m) { return m.StageNumber == 1 && m.StageTimer >= 2500; }},
            {"the last second of a timed charge",
             [](const TZRMModule &m) { return m.StageNumber == 1 && m.StageTimer >= 5300; }},
            {"a pulse's charge phase",
             [](const TZRMModule &m) { return m.StageNumber == 2 && m.CyclePhase == 1.0 && m.PhaseTimer >= 2300; }},
            {"a pulse's discharge phase",
             [](const TZRMModule &m) { return m.StageNumber == 2 && m.CyclePhase == 0.0 && m.PhaseTimer >= 1300; }},
            {"a discharge ending on voltage",
             [](const TZRMModule &m) { return m.StageNumber == 3 && m.StageTimer >= 2500; }},
        };
        const std::vector<int> present = Present();
        ASSERT_GT(present.size(), std::size(kinds));
        std::map<int, uint64_t> at;
        std::map<int, std::size_t> sentBefore;
        const Stopwatch w;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            for (std::size_t k = 0; k < std::size(kinds); ++k) {
                const int n = present[k];
                if (!at.count(n) && Module(n)->RunState == rsRunning && kinds[k].now(*Module(n))) {
                    sentBefore[n] = RequestsTo(n).size();
                    Device(n)->RunAtModule(proto::mdStopOpen, 0, 0);
                    at[n] = w.Ms();
                    paused.insert(n);
                }
            }
        });
        look.start(10);
        const auto done = [&] {
            for (std::size_t k = 0; k < std::size(kinds); ++k) {
                const ModulePtr m = Module(present[k]);
                if (!at.count(present[k]) || m->RunState != rsPaused)
                    return false;
            }
            return true;
        };
        EXPECT_TRUE(PumpUntil(done, L().runMs)) << "not every keypad stop was met with a pause";
        look.stop();
        WaitMs(2000);  // nothing else goes out to them
        for (std::size_t k = 0; k < std::size(kinds); ++k) {
            const int n = present[k];
            SCOPED_TRACE(std::string("module ") + std::to_string(n) + ", " + kinds[k].name);
            ASSERT_TRUE(at.count(n));
            const ModulePtr m = Module(n);
            EXPECT_EQ(m->RunState, rsPaused);
            EXPECT_EQ(m->LastError, proto::kErrModeLeft);
            EXPECT_TRUE(m->RunStarted) << "the run was ended as if it were done";
            EXPECT_TRUE(DeviceStopped(DeviceMode(n))) << "the device the keypad stopped was started again";
            const auto sent = RequestsTo(n);
            for (std::size_t i = sentBefore[n]; i < sent.size(); ++i) {
                if (sent[i].command == proto::cmdStatus && !sent[i].data.empty()) {
                    EXPECT_EQ(sent[i].data[0], proto::mdStopOpen) << "set mode " << int(sent[i].data[0]);
                }
            }
            times[std::string("keypad in ") + kinds[k].name + " at"] = at[n];
        }
        for (std::size_t k = std::size(kinds); k < present.size(); ++k)
            EXPECT_EQ(Module(present[k])->RunState, rsRunning) << "module " << present[k];
    }

    // One module's status reads go unanswered while its cell sets come, and
    // its device stopped at its keypad meanwhile: it is said not to answer
    // and its run pauses with 240, nothing counted from its old readings;
    // the others run on; once it is read again it answers again.
    void StatusLost(std::map<std::string, uint64_t> &times, std::set<int> &mayBeRed, std::set<int> &paused)
    {
        WaitMs(L().runMs / 2);
        const int n = Present().front();
        mayBeRed.insert(n);
        paused.insert(n);
        Device(n)->LoseRequests(1 << 30, sim::RequestFilter::StatusRead);
        Device(n)->RunAtModule(proto::mdStopOpen, 0, 0);
        const Stopwatch w;
        EXPECT_TRUE(PumpUntil([&] { return LinkStateOf(*Module(n)) == TLinkState::NotAnswering; }, 30000));
        times["status reads lost to not answering"] = w.Ms();
        EXPECT_TRUE(PumpUntil([&] { return Module(n)->RunState == rsPaused; }, 10000));
        EXPECT_EQ(Module(n)->LastError, errNoAnswer);
        times["status reads lost to the run paused"] = w.Ms();
        WaitMs(L().runMs / 2);
        for (int other : Present()) {
            if (other != n) {
                EXPECT_EQ(Module(other)->RunState, rsRunning) << "module " << other;
            }
        }
        Device(n)->LoseRequests(0);
        EXPECT_TRUE(PumpUntil([&] { return LinkStateOf(*Module(n)) == TLinkState::Answering; }, 30000));
        EXPECT_EQ(Module(n)->Status.DeviceMode, proto::mdStopOpen);
    }

    // The link drops for 1.5 s (no request reaches a device, no reply comes)
    // just as the common "Стоп" is pressed: the stops are sent again once it
    // is back, and the runs count what the devices moved until they stopped.
    void LinkDrop(std::map<std::string, uint64_t> &times, std::set<int> &mayBeRed)
    {
        WaitMs(L().runMs);
        ExpectRunning("the drop");
        sim::Faults down;
        down.silent = true;
        for (int n : Present()) {
            Device(n)->SetFaults(down);
            mayBeRed.insert(n);  // a stop not confirmed while the link is down is said
        }
        QTimer::singleShot(1500, frmMain, [this] {
            sim::Faults up;
            up.replyDelayMs = L().delayMs;
            up.replyJitterMs = L().jitterMs;
            for (int n : Present())
                Device(n)->SetFaults(up);
        });
        const Stopwatch w;
        Press(frmMain->obCommonStop);
        times["stop into the drop to its end"] = w.Ms();
        EXPECT_TRUE(PumpUntil([&] { return AllDevices(false); }, 30000)) << "a device goes on after the drop";
        times["stop into the drop to every device stopped"] = w.Ms();
    }

    bool Exits() const { return L().fault == Fault::ExitLeft || L().fault == Fault::ExitSignal; }

    // Every stop frame lost on the line, then the exit ("Закрыть" → "Нет",
    // or SIGTERM): the program goes on sending the stops, its notice names
    // every module; it ends once the operator leaves the devices going
    // (offered after a few seconds), or, on the signal, once each stop went
    // out its tries. Said when every module is named, when the offer came
    // and when it was taken.
    void Exit(std::set<int> &mayBeRed)
    {
        for (int n : Present()) {
            Device(n)->LoseRequests(1 << 30, sim::RequestFilter::StopMode);
            mayBeRed.insert(n);
        }
        exitClock = Stopwatch();
        auto *look = new QTimer(frmMain);
        QObject::connect(look, &QTimer::timeout, [this] {
            const QString notice = Notice();
            if (exitNamedAt == 0 && notice.contains(StopsHeldText(kExitWaitName, Present())))
                exitNamedAt = exitClock.Ms();
            auto *leave = frmMain->findChild<QPushButton *>(QStringLiteral("obLeaveGoing"));
            if (!leave || !leave->isVisible() || !notice.contains(kLeaveGoingOfferText))
                return;
            if (exitOfferAt == 0)
                exitOfferAt = exitClock.Ms();
            if (exitNamedAt != 0 && exitLeftAt == 0) {
                exitLeftAt = exitClock.Ms();
                Press(leave);
            }
        });
        look->start(20);
        if (L().fault == Fault::ExitSignal) {
            std::raise(SIGTERM);
            return;
        }
        Press(frmMain->obClose);
        Press(frmQuit->obNo);
    }
    // The exit's figures and the runs' end rows, once the program has ended.
    void ExpectTheExitLeftTheDevicesGoing(std::map<std::string, uint64_t> &times, uint64_t endedAfter)
    {
        EXPECT_TRUE(AllDevices(true)) << "the exit stopped a device it said it left going";
        EXPECT_NE(exitNamedAt, 0u) << "the notice never named every module";
        times["exit to every module named"] = exitNamedAt;
        times["exit to the end of the program"] = endedAfter;
        if (L().fault == Fault::ExitLeft) {
            EXPECT_GE(exitOfferAt + 100, TExitWait::kOfferAfterMs) << "offered before the stops had their time";
            EXPECT_NE(exitLeftAt, 0u) << "never offered to close";
            EXPECT_LT(endedAfter, exitLeftAt + 5000) << "the operator's word did not end it";
            times["exit to the offer"] = exitOfferAt;
        } else {
            // Far past the few readings the exit once gave up after, and
            // within its bound.
            EXPECT_GT(endedAfter, 8000u);
            EXPECT_LT(endedAfter, TExitWait::kUnaskedBoundMs + 10000);
        }
        auto c = db::Connection::open(dir.filePath(QStringLiteral("AKB.db")));
        ASSERT_TRUE(c);
        auto rows = db::query(**c, QStringLiteral("select Describe from useakbstages where RecType = 255 and ErrID = 0"));
        ASSERT_TRUE(rows);
        EXPECT_EQ(rows->size(), Present().size());
        for (std::size_t i = 0; i < rows->size(); ++i)
            EXPECT_EQ(rows->at(int(i), QStringLiteral("Describe")).toString(), TDBLoger::kLeftGoingText);
    }

    Stopwatch exitClock;
    uint64_t exitNamedAt = 0, exitOfferAt = 0, exitLeftAt = 0;

    // Each device loses its next two stops; the converter then resets the
    // connection and goes on listening: 1.5 s into the common "Стоп", or as
    // the first module goes from its charge into its pause. The program
    // opens the link again by itself and sends the owed stops first: every
    // device does what its run wants (stopped after "Стоп", in a pause, or
    // where the loss paused its run) within a few seconds of the reset, and
    // a run the loss paused stays paused until the operator acts.
    void Reset(std::map<std::string, uint64_t> &times, std::set<int> &mayBeRed, std::set<int> &paused,
               std::set<int> &unseen)
    {
        const std::vector<int> present = Present();
        for (int n : present) {
            Device(n)->LoseRequests(2, sim::RequestFilter::StopMode);
            mayBeRed.insert(n);  // a stop not confirmed, a link being restored: said in red
            // A closed link ends a stop's wait, and the run's end is logged
            // then: what the device moved afterwards, until its stop got
            // through on the link opened again, is not in the run.
            unseen.insert(n);
        }
        Stopwatch w;
        if (L().fault == Fault::Reset) {
            WaitMs(L().runMs);
            QTimer::singleShot(1500, frmMain, [&] {
                w = Stopwatch();
                tcp->ResetClients();
            });
            Press(frmMain->obCommonStop);
            EXPECT_TRUE(PumpUntil([&] { return tcp->Accepted() > 1; }, 10000)) << "the link was not opened again";
        } else {
            bool made = false;
            QTimer look;
            QObject::connect(&look, &QTimer::timeout, [&] {
                for (int n : present) {
                    if (!made && Module(n)->StageNumber == 2) {
                        made = true;
                        w = Stopwatch();
                        tcp->ResetClients();
                    }
                }
            });
            look.start(5);
            EXPECT_TRUE(PumpUntil([&] { return tcp->Accepted() > 1; }, L().runMs)) << "the link was not opened again";
        }
        times["reset to the link open again"] = w.Ms();
        // What each run wants of its device now: stopped, or charging in its charge.
        const auto agrees = [&](int n) {
            const ModulePtr m = Module(n);
            const bool charge = m->RunState == rsRunning && m->StageNumber == 1;
            return charge ? ModeAgrees(proto::mdCharge, DeviceMode(n)) : DeviceStopped(DeviceMode(n));
        };
        std::map<int, uint64_t> at;
        const auto all = [&] {
            for (int n : present)
                if (!at.count(n) && agrees(n))
                    at[n] = w.Ms();
            return at.size() == present.size();
        };
        EXPECT_TRUE(PumpUntil(all, 30000)) << "a device goes on after the reset";
        for (const auto &[n, ms] : at)
            times["reset to the device of №" + std::to_string(n) + " doing what its run wants"] = ms;
        WaitMs(2000);
        for (int n : present) {
            const ModulePtr m = Module(n);
            EXPECT_TRUE(agrees(n)) << "module " << n << ", device mode " << DeviceMode(n);
            if (m->RunState == rsPaused) {
                EXPECT_EQ(m->LastError, errNoLink) << "module " << n;
                paused.insert(n);
            }
        }
        if (L().fault == Fault::Reset) {
            EXPECT_TRUE(paused.empty()) << "a run stopped by \"Стоп\" was paused";
        }
    }

    FakeSystemActions sys;
    FakePrompter prompter;
    QTemporaryDir dir;
    sim::SimBus bus;
    sim::SimBus second;
    std::unique_ptr<sim::SimTcpServer> tcp;
    std::unique_ptr<sim::SimTcpServer> secondTcp;
    int64_t model = 0, method = 0;
};

TEST_P(LinePace, TheOperatorsJobRunsWithNothingFiringForNothing)
{
    if (kNoLines || (kSanitized && std::none_of(std::begin(kSanitizerLines), std::end(kSanitizerLines),
                                                [&](const Line &l) { return QByteArray(l.name) == L().name; })))
        GTEST_SKIP() << "the thread sanitizer build runs the busiest line, the address build none";
    std::map<std::string, uint64_t> times;
    QStringList red;        // red status lines seen on present modules while connected
    std::set<int> mayBeRed;  // modules a fault makes red, rightly
    std::set<int> paused;    // modules a fault pauses, with the code it must
    std::set<int> unseen;    // modules whose devices went on unseen for a while: their runs miss that
    int pausedWith = 0;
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
        // What every present module's status line says, its panel on the
        // page or not, from the "Связь" on.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!watching)
                return;
            for (int n : Present()) {
                const TStatusLineView v = StatusLineOf(*Module(n), MsSinceStart());
                const QString seen = QStringLiteral("№%1: %2").arg(n).arg(v.Text);
                if (v.Tone == TLineTone::Alarm && !mayBeRed.count(n) && !red.contains(seen))
                    red << seen;
            }
        });
        watch.start(50);

        const TChoiceOutcome chosen = ApplyChoice(
            TChoiceTarget{},
            TChoiceRequest{int32_t(method), int32_t(model), QStringLiteral("6"), QStringLiteral("14.4"),
                           L().method == Method::Charge ? 1 : 0},
            ProgramModules());
        ASSERT_TRUE(chosen.Status.ok());

        // "Связь", and "Пуск" for all 2 s later.
        watching = true;
        Press(frmMain->obConnect);
        WaitMs(2000);
        Stopwatch w;
        Press(frmMain->obCommonStart);
        times["common start press"] = w.Ms();
        times["start to charging"] = GoingWithin("\"Пуск\"", 60000);
        ExpectTheScreenAgrees("\"Пуск\"");

        if (L().job == Job::Operator) {
            WaitMs(L().runMs);
            ExpectRunning("\"Стоп\"");

            // "Стоп" for all, then "Пуск" at once.
            w = Stopwatch();
            Press(frmMain->obCommonStop);
            times["stop to confirmed"] = w.Ms();
            EXPECT_TRUE(AllDevices(false)) << "a device goes on after the common stop";
            Press(frmMain->obCommonStart);
            GoingWithin("\"Стоп\" and \"Пуск\"", 60000);
            ExpectTheScreenAgrees("\"Стоп\" and \"Пуск\"");
            WaitMs(L().runMs);
            ExpectRunning("\"Пауза\"");

            // "Пауза" for all, then resume.
            w = Stopwatch();
            Press(frmMain->obCommonPause);
            times["pause to confirmed"] = w.Ms();
            EXPECT_TRUE(AllDevices(false)) << "a device goes on after the common pause";
            ExpectTheScreenAgrees("\"Пауза\"");
            Press(frmMain->obCommonStart);
            GoingWithin("the resume", 60000);
            WaitMs(L().runMs);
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
            watching = true;
            Press(frmMain->obConnect);
            WaitMs(2000);
            Press(frmMain->obCommonStart);
            GoingWithin("the last \"Пуск\"", 60000);
            WaitMs(L().runMs);
            ExpectRunning("the exit");
        } else {
            switch (L().fault) {
            case Fault::None:
                WaitMs(L().runMs);
                ExpectRunning("the exit");
                break;
            case Fault::StopsLost: StopsLost(times, mayBeRed); break;
            case Fault::Keypad: Keypad(times, paused); pausedWith = proto::kErrModeLeft; break;
            case Fault::StatusLost: StatusLost(times, mayBeRed, paused); pausedWith = errNoAnswer; break;
            case Fault::LinkDrop: LinkDrop(times, mayBeRed); break;
            case Fault::ExitLeft:
            case Fault::ExitSignal: WaitMs(L().runMs); break;
            case Fault::Reset:
            case Fault::ResetAtStage: Reset(times, mayBeRed, paused, unseen); pausedWith = errNoLink; break;
            }
        }
        watching = false;
        // Only the absent modules' starts may be refused.
        for (const QString &told : prompter.Messages())
            for (int n : Present())
                EXPECT_FALSE(told.contains(QRegularExpression(QStringLiteral("№%1\\b").arg(n))))
                    << told.toStdString();
        checked = true;
        closedAt = MsSinceStart();
        if (Exits())
            Exit(mayBeRed);  // the exit ends the program
        else
            frmMain->close();
    };
    const int status = RunKestrano(options);
    const uint64_t ended = MsSinceStart();
    polling = false;
    poller.join();
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(checked);
    if (Exits()) {
        ExpectTheExitLeftTheDevicesGoing(times, ended - closedAt.load());
    } else {
        ASSERT_NE(allStoppedAt.load(), 0u) << "a device goes on after the exit";
        times["exit to every device stopped"] = allStoppedAt - closedAt;
        times["exit to the end of the program"] = ended - closedAt.load();
    }
    EXPECT_TRUE(red.isEmpty()) << red.join(QStringLiteral(" | ")).toStdString();

    // No pause for a code of the program's own, nor for a lost answer, but
    // the fault's own, once for each module it paused.
    QStringList expected;
    for (std::size_t i = 0; i < paused.size(); ++i)
        expected << CodeText(pausedWith);
    QStringList messages = Messages();
    messages.sort();
    EXPECT_EQ(messages, expected) << messages.join(QStringLiteral(" | ")).toStdString();
    // The capacity of every run is what the device moved. A device a fault
    // stopped behind the program's back stopped somewhere between two of
    // its readings: nothing is counted past the reading that shows it, nor
    // more than it moved.
    double worst = 0, worstAh = 0;
    for (int n : Present()) {
        QString runs;
        const auto [logged, open] = Logged(n, &runs);
        const double moved = Device(n)->MovedAh();
        EXPECT_EQ(open, 0) << "module " << n << " has a run without its end";
        // A device left going at the exit moves on after its run's end.
        if (paused.count(n) || unseen.count(n) || Exits()) {
            EXPECT_LE(std::fabs(logged), std::fabs(moved) * 1.05 + 0.001) << "module " << n << ", runs " << runs.toStdString();
            continue;
        }
        EXPECT_NEAR(logged, moved, 0.05 * std::fabs(moved) + 0.001) << "module " << n << ", runs " << runs.toStdString();
        if (moved != 0)
            worst = std::max(worst, std::fabs(logged - moved) / std::fabs(moved));
        worstAh = std::max(worstAh, std::fabs(logged - moved));
    }
    // Cycles move charge both ways: their net is small, and so the error
    // is given in microampere-hours as well.
    times["capacity: worst error, per mille"] = uint64_t(std::lround(worst * 1000));
    times["capacity: worst error, uAh"] = uint64_t(std::lround(worstAh * 1e6));
    if (!kSanitized && L().method == Method::Charge && L().absent == 0 && L().delayMs == 0 && L().jitterMs == 0 &&
        L().baud != 9600 && L().fault == Fault::None) {
        // A healthy fast line: every device of the station stopped within 3 s of the close.
        EXPECT_LT(times["exit to every device stopped"], 3000u);
    }
    std::string report;
    for (const auto &[what, ms] : times)
        report += "  " + what + ": " + std::to_string(ms) + (what.find("capacity") == std::string::npos ? " ms\n" : "\n");
    std::printf("%s\n%s", L().name, report.c_str());
}

INSTANTIATE_TEST_SUITE_P(Lines, LinePace, ::testing::ValuesIn(kLines),
                         [](const ::testing::TestParamInfo<Line> &info) { return std::string(info.param.name); });

}  // namespace
