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
#include "e2e/StationConfig.h"
#include "methods/MethodChoice.h"
#include "modules/ModeKeeper.h"
#include "modules/RunControl.h"
#include "modules/Values.h"
#include "modules/ZRMRegistry.h"
#include "platform/Db.h"
#include "platform/Pump.h"
#include "platform/RedBox.h"
#include "shell/Settings.h"
#include "app/AppSettings.h"
#include "app/CommandTexts.h"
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

    // The bus serves the addresses given; the others of the `configured`
    // (1..n) are configured but absent. Without `calibrated` config.ini holds
    // no calibration, as at a first connection. Reply time-outs of
    // `timeoutMs` (short, so absent modules cost little).
    void Build(std::set<int> present, int configured = kModules, bool calibrated = true,
               int timeoutMs = kReplyTimeoutMs)
    {
        for (int a : present)
            bus.AddModule(static_cast<uint8_t>(a));
        tcp = std::make_unique<sim::SimTcpServer>(bus);
        ASSERT_TRUE(tcp->Start()) << tcp->Error();

        QByteArray config = "[Common]\nModules count=" + QByteArray::number(configured) +
                            "\nRemoveTaskBar=0\nStretchOnAllScreens=0\n[Timers]\n";
        for (const TTimerSetting &t : TimerSettings)
            config += QByteArray(t.Key) + "=" +
                      QByteArray::number(t.Default == 1000 ? timeoutMs : t.Default) + "\n";
        config += StationModuleSections(configured, QByteArray::fromStdString(tcp->ConnectionString()), calibrated);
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

    // After the program: the message rows of the run log, in order.
    QStringList LoggedMessages() const
    {
        QStringList out;
        auto c = db::Connection::open(dir.filePath(QStringLiteral("AKB.db")));
        if (!c)
            return out;
        auto rows = db::query(**c, QStringLiteral("select Describe from useakbstages where RecType = 255 order by id"));
        if (!rows)
            return out;
        for (std::size_t i = 0; i < rows->size(); ++i)
            out << rows->at(int(i), QStringLiteral("Describe")).toString();
        return out;
    }
    // Inside the program: the module has its first reading on the link and
    // a calibration, so "Пуск" goes out at once.
    static bool Ready(int number, int ms = 15000)
    {
        return PumpUntil([number] { return Module(number)->StatusOnThisLink() && StageConvertible(*Module(number), 0); },
                         ms);
    }
    // "Метод" for all, "Связь", and the module ready for "Пуск".
    bool ConnectWithTheMethod(int number)
    {
        ChooseTheMethodForAll();
        Press(frmMain->obConnect);
        return Ready(number);
    }
    static QLabel *Status(int number) { return frmMain->PanelOf(number - 1)->obZRMLog; }
    static bool SaidInRed(int number, const QString &text)
    {
        return Status(number)->text() == text && Status(number)->styleSheet().contains(QStringLiteral("#ff0000"));
    }
    QStringList Told() const { return prompter.Messages(); }
    // The window's notice of what a wait for stops waits for, as shown; empty when down.
    static QString Notice()
    {
        const auto *box = frmMain ? frmMain->findChild<TRedBox *>(QStringLiteral("boxStopNotice")) : nullptr;
        return box && box->isVisible() ? box->Text() : QString();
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
            // The start waits, the window free, for the module's first reading.
            ASSERT_TRUE(PumpUntil([&] { return live->RunState == rsRunning; }, 15000));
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

// Replies later than the reply time-out, and the stop after a start lost
// on the line: a reading the device took before the start, credited to the
// stop, must not pass for its confirmation. The device ends at 0 within a
// few seconds and the run has its end.
TEST_F(StationLinks, AStopLostRightAfterAStartOnALateLinkStillStopsTheDevice)
{
    Build({1}, 1);
    sim::Faults late;
    late.replyDelayMs = kReplyTimeoutMs * 16 / 10;
    bus.Module(1)->SetFaults(late);
    bool checked = false;
    EXPECT_EQ(Run([&] {
                  ASSERT_TRUE(ConnectWithTheMethod(1));
                  Press(frmMain->PanelOf(0)->obZRMStart);
                  ASSERT_EQ(Module(1)->RunState, rsRunning);
                  WaitMs(kReplyTimeoutMs);  // the charge frame is out; its reply is not in yet
                  bus.Module(1)->LoseRequests(1, sim::RequestFilter::StopMode);
                  Press(frmMain->PanelOf(0)->obZRMStop);
                  EXPECT_TRUE(PumpUntil(
                      [&] {
                          return bus.Module(1)->Status().DeviceMode == proto::mdStopOpen && !StopOwed(*Module(1));
                      },
                      8000))
                      << "the device still reports mode " << int(bus.Module(1)->Status().DeviceMode);
                  WaitMs(2000);
                  EXPECT_EQ(bus.Module(1)->Status().DeviceMode, proto::mdStopOpen) << "and stays stopped";
                  frmMain->close();
                  checked = true;
              }),
              0);
    ASSERT_TRUE(checked);
    int lost = 0;
    for (const sim::RecordedRequest &r : bus.RequestsTo(1))
        lost += r.lost;
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(Runs(), std::make_pair(1, 0));
}

// A device put into charge behind the program's back is shown in red on its
// panel, and the panel's "Стоп" stops it: found so at "Связь" (the program
// was killed while it charged), started at the module while a confirmed
// stop is still held (sent again by itself), and after that hold.
TEST_F(StationLinks, ADeviceGoingBehindTheProgramsBackIsShownInRedAndStoppedByStop)
{
    Build({1}, 1);
    bus.Module(1)->RunAtModule(proto::mdCharge, 600, 1440);
    bool checked = false;
    EXPECT_EQ(Run([&] {
                  Press(frmMain->obConnect);
                  EXPECT_TRUE(PumpUntil([] { return SaidInRed(1, kGoingWithoutRunText); }, 10000))
                      << Status(1)->text().toStdString();
                  EXPECT_TRUE(frmMain->PanelOf(0)->obZRMStop->isChecked()) << "no run of the program's";
                  Press(frmMain->PanelOf(0)->obZRMStop);
                  EXPECT_TRUE(PumpUntil([&] { return bus.Module(1)->Status().DeviceMode == proto::mdStopOpen; }, 5000));
                  EXPECT_TRUE(PumpUntil([] { return Status(1)->text() != kGoingWithoutRunText; }, 2000));

                  // Started at the module while the stop is held: stopped again by the program.
                  bus.Module(1)->RunAtModule(proto::mdCharge, 600, 1440);
                  EXPECT_TRUE(PumpUntil(
                      [&] { return Module(1)->Status.DeviceMode == proto::mdCharge; }, 3000));
                  EXPECT_TRUE(PumpUntil([&] { return bus.Module(1)->Status().DeviceMode == proto::mdStopOpen; }, 5000))
                      << "a held stop is sent again";

                  // After the hold the module's own start is the operator's to stop.
                  WaitMs(int(StopHoldMs()) + 500);
                  bus.Module(1)->RunAtModule(proto::mdCharge, 600, 1440);
                  EXPECT_TRUE(PumpUntil([] { return SaidInRed(1, kGoingWithoutRunText); }, 5000));
                  WaitMs(1500);
                  EXPECT_EQ(bus.Module(1)->Status().DeviceMode, proto::mdCharge) << "left to the operator";
                  Press(frmMain->PanelOf(0)->obZRMStop);
                  EXPECT_TRUE(PumpUntil([&] { return bus.Module(1)->Status().DeviceMode == proto::mdStopOpen; }, 5000));
                  frmMain->close();
                  checked = true;
              }),
              0);
    ASSERT_TRUE(checked);
    EXPECT_EQ(Runs(), std::make_pair(0, 0)) << "no run of the program's";
}

// "Отключить" with eight stop frames lost while the module answers every
// poll: the link is not closed under a charging device; the operator is
// told why, the stop goes on, and the device ends at 0. The link then
// closes by itself, and the notice goes.
TEST_F(StationLinks, DisconnectWithStopsLostKeepsTheLinkUntilTheDeviceStops)
{
    Build({1}, 1);
    bool checked = false;
    EXPECT_EQ(Run([&] {
                  ASSERT_TRUE(ConnectWithTheMethod(1));
                  Press(frmMain->PanelOf(0)->obZRMStart);
                  ASSERT_TRUE(PumpUntil([&] { return bus.Module(1)->Status().DeviceMode == proto::mdCharge; }, 5000));
                  bus.Module(1)->LoseRequests(8, sim::RequestFilter::StopMode);
                  ASSERT_TRUE(PumpUntil([] { return frmMain->ConnectImage() == 1; }, 2000));
                  Press(frmMain->obConnect);  // "Отключить"
                  EXPECT_TRUE(IsOpen(*Module(1))) << "not closed with the stop unconfirmed";
                  EXPECT_EQ(Notice(), StopsUnconfirmedText({1})) << Notice().toStdString();
                  EXPECT_TRUE(Module(1)->Online.load()) << "lost stops alone do not make it silent";
                  EXPECT_TRUE(PumpUntil([&] { return bus.Module(1)->Status().DeviceMode == proto::mdStopOpen; }, 20000));
                  EXPECT_TRUE(PumpUntil([] { return !StopOwed(*Module(1)); }, 3000));
                  // The link closes by itself once the stop is met, and the notice goes.
                  EXPECT_TRUE(PumpUntil([] { return !IsOpen(*Module(1)); }, 1000));
                  EXPECT_TRUE(PumpUntil([] { return Notice().isEmpty(); }, 1000));
                  EXPECT_TRUE(Told().isEmpty()) << Told().join(QLatin1Char('|')).toStdString();
                  frmMain->close();
                  checked = true;
              }),
              0);
    ASSERT_TRUE(checked);
    EXPECT_EQ(bus.Module(1)->Status().DeviceMode, proto::mdStopOpen);
    EXPECT_EQ(Runs(), std::make_pair(1, 0));
}

// Every charge frame lost while the device answers its polls: the run is
// paused with its reason on the panel and in the run log within a few
// seconds, not counted as a charge.
TEST_F(StationLinks, ARunWhoseChargeTheDeviceNeverTakesIsPausedWithItsReason)
{
    Build({1}, 1);
    bool checked = false;
    EXPECT_EQ(Run([&] {
                  ASSERT_TRUE(ConnectWithTheMethod(1));
                  bus.Module(1)->LoseRequests(1000000, sim::RequestFilter::SetMode, proto::mdCharge);
                  Press(frmMain->PanelOf(0)->obZRMStart);
                  EXPECT_TRUE(PumpUntil([] { return Module(1)->RunState == rsPaused; }, 8000));
                  EXPECT_EQ(Module(1)->LastError, proto::kErrSetPointRefused);
                  EXPECT_TRUE(PumpUntil([] { return Status(1)->text() == ProgramErrorText(proto::kErrSetPointRefused); },
                                        2000))
                      << Status(1)->text().toStdString();
                  EXPECT_LT(Module(1)->TotalTime, 8000u);
                  EXPECT_EQ(bus.Module(1)->Status().DeviceMode, proto::mdStopOpen);
                  frmMain->close();
                  checked = true;
              }),
              0);
    ASSERT_TRUE(checked);
    EXPECT_TRUE(LoggedMessages().contains(ProgramErrorText(proto::kErrSetPointRefused)))
        << LoggedMessages().join(QStringLiteral(" | ")).toStdString();
}

// A start 1.5 s after "Связь", with two absent modules ahead on the link and
// no calibration saved: it waits, the window free and its panel saying so,
// for the calibration the module gives, and runs at the method's current; it
// never sends 0 A, is never refused, and never logs a run that ends by itself.
TEST_F(StationLinks, AStartRightAfterConnectWithoutACalibrationNeverSendsZero)
{
    Build({3}, 3, false, 1000);  // the absent modules cost a second each
    bool checked = false, ran = false;
    EXPECT_EQ(Run([&] {
                  ChooseTheMethodForAll();
                  Press(frmMain->obConnect);
                  WaitMs(1500);
                  Press(frmMain->PanelOf(2)->obZRMStart);
                  EXPECT_TRUE(Module(3)->StartPending || Module(3)->RunState == rsRunning);
                  ran = PumpUntil([] { return Module(3)->RunState == rsRunning; }, 20000);
                  EXPECT_TRUE(ran) << "refused: " << Told().join(QLatin1Char('|')).toStdString();
                  EXPECT_TRUE(Told().isEmpty());
                  if (ran) {
                      WaitMs(1000);
                      EXPECT_EQ(bus.Module(3)->Status().DeviceMode, proto::mdCharge);
                      EXPECT_GT(bus.Module(3)->Status().CurrentRaw, 550);
                  }
                  for (const sim::RecordedRequest &r : bus.RequestsTo(3)) {
                      if (r.command == proto::cmdStatus && r.data.size() >= 6 && r.data[0] == proto::mdCharge) {
                          EXPECT_NE(r.data[2] | r.data[3] << 8, 0) << "a charge at 0 A went out";
                      }
                  }
                  frmMain->close();
                  checked = true;
              }),
              0);
    ASSERT_TRUE(checked);
    // A run that went out was still running when the program closed (and so
    // was ended by the shut-down); one that did not go out is not logged.
    EXPECT_EQ(Runs(), std::make_pair(ran ? 1 : 0, 0));
}

}  // namespace

