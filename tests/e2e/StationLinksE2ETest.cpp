// The whole program in-process against a simulated bus over loopback TCP, on
// links as a real station has them: three modules configured on one link
// while the bus serves only some of them, and a stop frame lost on the line.
// What counts is what each device reports and whether every run in AKB.db
// has its end, never what the program believes it sent.
#include "common/FakePrompter.h"
#include "common/FakeSystemActions.h"
#include "data/DataFixture.h"
#include "data/RunLog.h"
#include "data/dModule.h"
#include "methods/MethodChoice.h"
#include "modules/ModeKeeper.h"
#include "modules/ZRMRegistry.h"
#include "platform/Db.h"
#include "platform/Pump.h"
#include "shell/Settings.h"
#include "app/AppSettings.h"
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "tools/sim/SimBus.h"
#include "tools/sim/SimLinks.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <csignal>
#include <set>

using namespace fixture;

namespace {

constexpr int kModules = 3;
constexpr int kReplyTimeoutMs = 300;

// A station of three modules at addresses 1..3 on one TCP link to the
// simulated bus, each with the calibration the simulated devices use, and a
// method "Заряд 0.1C": 6 A to 14.4 V, ending after 10 h or below 1.8 A.
class StationLinks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ShuttingDown = false;
    }
    void TearDown() override
    {
        ShuttingDown = false;
        for (const TTimerSetting &t : TimerSettings)
            *t.Value = t.Default;
    }

    // The bus serves the addresses given; the others are configured but absent.
    void Build(std::set<int> present)
    {
        for (int a : present)
            bus.AddModule(static_cast<uint8_t>(a));
        tcp = std::make_unique<sim::SimTcpServer>(bus);
        ASSERT_TRUE(tcp->Start()) << tcp->Error();

        QByteArray config = "[Common]\nModules count=3\nRemoveTaskBar=0\nStretchOnAllScreens=0\n[Timers]\n";
        for (const TTimerSetting &t : TimerSettings)
            config += QByteArray(t.Key) + "=" +
                      QByteArray::number(t.Default == 1000 ? kReplyTimeoutMs : t.Default) + "\n";
        for (int n = 1; n <= kModules; ++n) {
            const QByteArray i = QByteArray::number(n);
            config += "[Connection" + i + "]\nConnectString=" + QByteArray::fromStdString(tcp->ConnectionString()) +
                      "\naddress=" + i + "\n";
            config += "[UserConf " + i +
                      "]\nK1Ic=10000\nK1Id=10000\nK1U=10000\nK1Add=10000\nBIc=0\nBId=0\nBU=0\nBAdd=0\n"
                      "DIc=6\nDId=6\nDU=6\nDAdd=6\n";
        }
        QFile f(dir.filePath(QStringLiteral("config.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(config);
        f.close();

        auto created = TDM::Create(dir.path());
        ASSERT_TRUE(created.ok()) << created.error().message.toStdString();
        db::Connection &c = *created.value()->Connection;
        const int64_t group = AddGroup(c, {QStringLiteral("Свинцовые"), 1, 1});
        model = AddModel(c, {QStringLiteral("6СТ-60"), group, 1, 1, 12, 60});
        method = AddMethod(c, {QStringLiteral("Заряд 0.1C"), 1, 6, 14.4, 60, 10, 1, 36000});
        AddLink(c, {model, method, 1, 6, 0});
        Stage charge{method, 1, kStageCharge, 1, 1, 0.5, 0.9, 0, 0, kEndTime | kEndCurrent};
        charge.EndCurrency = 0.3;  // 1.8 A
        charge.EndDuration = 36000;
        AddStage(c, charge);
    }

    // Runs the program; `script` runs once the message loop has started.
    int Run(std::function<void()> script)
    {
        TProgramOptions options;
        options.ProgramFolder = dir.path();
        options.OnLoopStarted = [script = std::move(script)] {
            QTimer::singleShot(40000, frmMain, [] { frmMain->close(); });  // a failed check must not hang
            // Qt paints big windows on pool threads that ThreadSanitizer cannot see into.
            frmMain->hide();
            script();
        };
        return RunKestrano(options);
    }

    // Inside the program: "Метод" for all modules and "Выбрать".
    void ChooseTheMethodForAll()
    {
        const TChoiceOutcome chosen =
            ApplyChoice(TChoiceTarget{},
                        TChoiceRequest{int32_t(method), int32_t(model), QStringLiteral("6"), QStringLiteral("14.4"), 1},
                        ProgramModules());
        ASSERT_TRUE(chosen.Status.ok());
    }
    static void Press(QAbstractButton *b) { QTest::mouseClick(b, Qt::LeftButton); }
    static ModulePtr Module(int number) { return ZRMModules.At(number - 1); }

    // After the program: the runs in AKB.db and those without an end.
    std::pair<int, int> Runs() const
    {
        auto c = db::Connection::open(dir.filePath(QStringLiteral("AKB.db")));
        EXPECT_TRUE(c);
        if (!c)
            return {0, 0};
        auto runs = db::query(**c, QStringLiteral("select OperationTime from operakb"));
        EXPECT_TRUE(runs);
        if (!runs)
            return {0, 0};
        int open = 0;
        for (std::size_t i = 0; i < runs->size(); ++i)
            open += runs->at(int(i), QStringLiteral("OperationTime")).isNull();
        return {int(runs->size()), open};
    }

    FakeSystemActions sys;
    FakePrompter prompter;
    QTemporaryDir dir;
    sim::SimBus bus;
    std::unique_ptr<sim::SimTcpServer> tcp;
    int64_t model = 0, method = 0;
};

// Only the last of the three configured addresses answers. A run started on
// it while the link still waits out the absent modules' replies runs on its
// own end conditions (the charge frame reached the device late; the readings
// taken before it do not end the stage), and "Отключить" (or the system's
// SIGTERM) leaves the device stopped and the run ended.
TEST_F(StationLinks, ARunBesideAbsentModulesRunsUntilStoppedAndEveryWayOutStopsTheDevice)
{
    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "\"Отключить\"");
        bus.RemoveModule(3);
        Build({3});
        bus.Module(3)->SetStopDelayMs(600);
        bool checked = false;
        const int status = Run([&] {
            ChooseTheMethodForAll();
            Press(frmMain->obConnect);
            const ModulePtr live = Module(3);
            // Its first reply: the absent modules are still being waited for.
            ASSERT_TRUE(PumpUntil([&] { return live->Online.load(); }, 10000));
            Press(frmMain->PanelOf(2)->obZRMStart);
            ASSERT_EQ(live->RunState, rsRunning);
            WaitMs(4000);
            EXPECT_EQ(live->RunState, rsRunning) << "the run ended by itself";
            EXPECT_EQ(bus.Module(3)->Status().DeviceMode, proto::mdCharge);
            EXPECT_GT(live->MeasuredCurrent, 5.0);
            if (bySignal) {
                std::raise(SIGTERM);
            } else {
                Press(frmMain->obConnect);  // "Отключить"
                EXPECT_EQ(bus.Module(3)->Status().DeviceMode, proto::mdStopOpen) << "stopped before the link closed";
                frmMain->close();
            }
            checked = true;
        });
        EXPECT_EQ(status, 0);
        ASSERT_TRUE(checked);
        EXPECT_EQ(bus.Module(3)->Status().DeviceMode, proto::mdStopOpen);
        EXPECT_EQ(Runs(), std::make_pair(1, 0)) << "one run, ended";
        tcp.reset();
        dir.remove();
        ASSERT_TRUE(QDir().mkpath(dir.path()));
    }
}

// One stop frame lost on the line: the common "Стоп" still leaves every
// device stopped within a few seconds, and the panel says the stop is not
// confirmed until the device reports it.
TEST_F(StationLinks, ALostStopIsSentAgainAndThePanelSaysItIsNotConfirmedMeanwhile)
{
    Build({1, 2, 3});
    bus.Module(3)->SetStopDelayMs(800);
    QStringList said;
    bool checked = false;
    EXPECT_EQ(Run([&] {
                  ChooseTheMethodForAll();
                  Press(frmMain->obConnect);
                  ASSERT_TRUE(PumpUntil(
                      [] {
                          for (int n = 1; n <= kModules; ++n)
                              if (!Module(n)->GotStatus)
                                  return false;
                          return true;
                      },
                      10000));
                  Press(frmMain->obCommonStart);
                  ASSERT_TRUE(PumpUntil(
                      [&] {
                          for (int n = 1; n <= kModules; ++n)
                              if (bus.Module(uint8_t(n))->Status().DeviceMode != proto::mdCharge)
                                  return false;
                          return true;
                      },
                      5000));
                  bus.Module(3)->LoseRequests(1, sim::RequestFilter::StopMode);
                  QTimer watch;
                  QObject::connect(&watch, &QTimer::timeout, [&] {
                      const QString text = frmMain->PanelOf(2)->obZRMLog->text();
                      if (said.isEmpty() || said.back() != text)
                          said << text;
                  });
                  watch.start(20);
                  Press(frmMain->obCommonStop);
                  EXPECT_TRUE(PumpUntil(
                      [&] {
                          for (int n = 1; n <= kModules; ++n)
                              if (bus.Module(uint8_t(n))->Status().DeviceMode != proto::mdStopOpen)
                                  return false;
                          return !StopOwed(*Module(3));
                      },
                      5000))
                      << "every device stopped";
                  WaitMs(300);  // the panel catches up
                  watch.stop();
                  EXPECT_NE(frmMain->PanelOf(2)->obZRMLog->text(), kStopUnconfirmedText);
                  frmMain->close();
                  checked = true;
              }),
              0);
    ASSERT_TRUE(checked);
    EXPECT_TRUE(said.contains(kStopUnconfirmedText)) << said.join(QStringLiteral(" | ")).toStdString();
    int lost = 0;
    for (const sim::RecordedRequest &r : bus.RequestsTo(3))
        lost += r.lost;
    EXPECT_EQ(lost, 1) << "the stop was lost once";
    EXPECT_EQ(Runs(), std::make_pair(kModules, 0));
}

}  // namespace
