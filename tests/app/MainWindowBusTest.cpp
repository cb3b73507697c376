// The main window against a simulated bus of four modules over loopback TCP:
// the connect button, a module's start with a closed link and with a device
// error, common start, the set-up guard with running modules, and the live
// panels. With K2_SCREENSHOTS set to a folder, the window is also saved as
// PNG files there at 1280x800 and 1920x1080.
#include "app/MainWindowFixture.h"

#include "app/CommandTexts.h"
#include "common/ScreenChecks.h"
#include "data/DataFixture.h"
#include "data/dModule.h"
#include "modules/ModeKeeper.h"
#include "modules/Values.h"
#include "modules/ui/StatusLine.h"
#include "app/LinkLogView.h"
#include "app/PlotArea.h"
#include "app/Startup.h"
#include "shell/Boxes.h"
#include "shell/Clock.h"
#include "platform/Pump.h"
#include "platform/RedBox.h"
#include "platform/StyleManager.h"
#include "shell/Settings.h"
#include "tools/sim/SimBus.h"
#include "tools/sim/SimLinks.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QStyleHints>
#include <QDir>
#include <QLineEdit>
#include <QLabel>
#include <QToolButton>

using namespace fixture;

namespace {

constexpr int kModules = 4;

class MainWindowBus : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        for (auto *t : {&TimeoutData, &TimeoutExtraData, &TimeoutSysConfig, &TimeoutUserConfig, &TimeoutVersion,
                        &TimeoutMethodLoad})
            *t = 300;
        for (int a = 1; a <= kModules; ++a) {
            auto s = bus.AddModule(static_cast<uint8_t>(a));
            s->SetCellCount(12);
        }
        tcp = std::make_unique<sim::SimTcpServer>(bus);
        ASSERT_TRUE(tcp->Start()) << tcp->Error();
        const QByteArray connection = QByteArray::fromStdString(tcp->ConnectionString());
        QByteArray config = "[Common]\nModules count=4\nRemoveTaskBar=0\nStretchOnAllScreens=0\n";
        for (int n = 1; n <= kModules; ++n) {
            const QByteArray k = QByteArray::number(n);
            config += "[UserConf " + k + "]\nK1Ic=10000\nK1Id=10000\nK1U=10000\nK1Add=10000\n"
                      "DIc=6\nDId=6\nDU=6\nDAdd=6\n";
            config += "[Connection" + k + "]\nConnectString=" + connection + "\naddress=" + k + "\n";
        }
        WriteConfig(config);
        auto created = TDM::Create(Folder());
        ASSERT_TRUE(created.ok()) << created.error().message.toStdString();
        dm = std::move(created.value());
    }
    void TearDown() override
    {
        MainWindowFixture::TearDown();
        tcp.reset();
        dm.reset();
        for (const TTimerSetting &t : TimerSettings)
            t.Value->store(t.Default);
    }

    // A two-stage method (charge, then discharge) bound to module i.
    void BindMethod(int i)
    {
        db::Connection &c = *dm->Connection;
        if (methodId == 0) {
            const int64_t group = AddGroup(c, {QStringLiteral("Свинцовые"), 1, 1});
            modelId = AddModel(c, {QStringLiteral("6СТ-60"), group, 1, 1, 12, 60});
            methodId = AddMethod(c, {QStringLiteral("Заряд-разряд"), 1, 6, 12, 60, 10, 2, 36000});
            AddLink(c, {modelId, methodId, 1, 10, 0});
            AddStage(c, {methodId, 1, kStageCharge, 1, 1.2, 0.5, 0.9, 0, 0, kEndTime});
            AddStage(c, {methodId, 2, kStageDischarge, 1, 1.2, 0.5, 0.875, 0, 0, kEndTime});
        }
        const ModulePtr m = ZRMModules.At(i);
        ASSERT_TRUE(m->BindMethod(*dm, static_cast<int32_t>(methodId), static_cast<int32_t>(modelId)).ok());
        window->PanelOf(i)->FillStages();
    }

    void PressConnect() { QTest::mouseClick(static_cast<QWidget *>(window->obConnect), Qt::LeftButton); }

    bool AllAnswering(int timeoutMs = 10000)
    {
        return PumpUntil(
            [] {
                for (int i = 0; i < ZRMModules.Count(); ++i) {
                    const ModulePtr m = ZRMModules.At(i);
                    if (!m->Online || !m->GotUserConfig || !m->GotStatus)
                        return false;
                }
                return true;
            },
            timeoutMs);
    }

    int StopsSentTo(uint8_t address) const
    {
        int n = 0;
        for (const auto &r : bus.RequestsTo(address))
            if (r.command == proto::cmdStatus && r.data.size() == 6 && r.data[0] == 0)
                ++n;
        return n;
    }

    void Shoot(const QString &name)
    {
        const QString dir = qEnvironmentVariable("K2_SCREENSHOTS");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        for (const QSize size : {QSize(1024, 768), QSize(1920, 1080)}) {
            window->resize(size);
            PumpUntil([] { return false; }, 450);  // two panel refreshes at this size
            window->grab().save(QStringLiteral("%1/%2-%3x%4.png").arg(dir, name).arg(size.width()).arg(size.height()));
        }
    }

    sim::SimBus bus;
    std::unique_ptr<sim::SimTcpServer> tcp;
    std::unique_ptr<TDM> dm;
    int64_t methodId = 0;
    int64_t modelId = 0;
};

TEST_F(MainWindowBus, ConnectButtonBringsLivePanelsAndTakesThemDown)
{
    TfrmMain &w = Open();
    EXPECT_EQ(Panel(0).obZRMLog->text(), QStringLiteral("Нет связи"));
    PressConnect();
    ASSERT_TRUE(AllAnswering());
    EXPECT_EQ(ZRMConnectors.Count(), 1);  // the four share one link
    PumpUntil(
        [&] {
            return w.ConnectImage() == 1 && Panel(3).obZRMStart->text() == QStringLiteral("Пуск") &&
                   Panel(0).eZRMUcur->text() != QStringLiteral("0.0");
        },
        2000);
    EXPECT_EQ(w.ConnectImage(), 1);
    EXPECT_NE(Panel(0).eZRMUcur->text(), QStringLiteral("0.0"));  // the simulated battery's voltage
    // The system configuration widened the plot ranges.
    EXPECT_DOUBLE_EQ(w.Ranges.IMax, 50);
    Shoot(QStringLiteral("live"));

    PressConnect();
    EXPECT_EQ(ZRMConnectors.Count(), 0);
    w.InterfaceTimerTimer();
    EXPECT_EQ(w.ConnectImage(), 0);
    PumpUntil([&] { return Panel(0).obZRMLog->text() == QStringLiteral("Нет связи"); }, 1000);
    EXPECT_EQ(Panel(0).obZRMLog->text(), QStringLiteral("Нет связи"));
}

TEST_F(MainWindowBus, StartWithAClosedLinkConnectsFirstAndStartsOnTheSecondPress)
{
    Open();
    BindMethod(0);
    const ModulePtr m = ZRMModules.At(0);
    QTest::mouseClick(Panel(0).obZRMStart, Qt::LeftButton);
    EXPECT_TRUE(IsOpen(*m));
    EXPECT_EQ(m->RunState, rsStopped);
    ASSERT_TRUE(PumpUntil([&] { return m->Online && m->GotUserConfig && m->GotStatus; }, 5000));
    // A deliberate second press, not the second tap of a double tap.
    PumpUntil([] { return false; }, QGuiApplication::styleHints()->mouseDoubleClickInterval());

    QTest::mouseClick(Panel(0).obZRMStart, Qt::LeftButton);
    EXPECT_EQ(m->RunState, rsRunning);
    EXPECT_TRUE(Panel(0).obZRMStart->isChecked());
    EXPECT_EQ(m->SelectedStage, 0);
    // The panel shows the run: the stage row marked, the set values, the bars.
    ASSERT_TRUE(PumpUntil(
        [&] { return Panel(0).Bars().Voltage.size() == 12 && Panel(0).lbZRMEtaps->currentRow() == 0; }, 3000));
    EXPECT_EQ(Panel(0).eZRMIset->text(), QStringLiteral("6.0"));
    EXPECT_EQ(Panel(0).eZRMUset->text(), QStringLiteral("14.4"));
    EXPECT_EQ(Panel(0).panZRMCaption->text(), QStringLiteral("№1"));
    window->Commands().ConnectAll();  // the other three join
    ASSERT_TRUE(AllAnswering());
    // Readings move while it runs.
    const QString time = Panel(0).eZRMTmeth->text();
    const QString capacity = Panel(0).eZRMCcur->text();
    Shoot(QStringLiteral("run-1"));
    PumpUntil([] { return false; }, 1200);
    Shoot(QStringLiteral("run-2"));
    EXPECT_NE(Panel(0).eZRMTmeth->text(), time);
    EXPECT_NE(Panel(0).eZRMCcur->text(), capacity);
    window->obWidthClick();
    Shoot(QStringLiteral("run-wide"));
    QTest::mouseClick(Panel(0).obZRMStop, Qt::LeftButton);
    EXPECT_EQ(m->RunState, rsStopped);
}

// The second tap of a double tap on "Вкл" is not a second press: the
// module is connected and nothing starts. A deliberate press after the
// double-click interval starts the run.
TEST_F(MainWindowBus, ADoubleTapOnVklConnectsWithoutStarting)
{
    Open();
    BindMethod(0);
    // Longer than the platform's, so that a loaded machine still taps twice within it.
    window->Commands().DoubleClickMs = 2000;
    const ModulePtr m = ZRMModules.At(0);
    QTest::mouseClick(Panel(0).obZRMStart, Qt::LeftButton);
    QTest::mouseClick(Panel(0).obZRMStart, Qt::LeftButton);
    EXPECT_TRUE(IsOpen(*m));
    ASSERT_TRUE(PumpUntil([&] { return m->GotStatus && m->GotUserConfig; }, 5000));
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(m->RunState, rsStopped);
    EXPECT_EQ(bus.Module(1)->Status().DeviceMode, proto::mdStopOpen) << "nothing flowed";

    PumpUntil([] { return false; }, 2000);
    QTest::mouseClick(Panel(0).obZRMStart, Qt::LeftButton);
    EXPECT_EQ(m->RunState, rsRunning);
    EXPECT_TRUE(PumpUntil([&] { return bus.Module(1)->Status().DeviceMode == proto::mdCharge; }, 3000));
    QTest::mouseClick(Panel(0).obZRMStop, Qt::LeftButton);
}

// "Пуск" on a device reporting an error sends a stop to clear it and waits,
// the window free, for a reading after it: the run starts once the error is
// gone; one that stays on readings taken after the device's reaction time
// is refused, its code kept and said on the panel.
TEST_F(MainWindowBus, StartClearsADeviceErrorFirstWithoutHoldingTheWindow)
{
    Open();
    BindMethod(0);
    BindMethod(1);
    PressConnect();
    ASSERT_TRUE(AllAnswering());
    SetErrorList({QStringLiteral("7=Перегрев")});
    bus.Module(1)->SetError(7, true);    // cleared by the stop the start sends
    bus.Module(2)->SetError(7, false);   // stays
    const ModulePtr cleared = ZRMModules.At(0);
    const ModulePtr stuck = ZRMModules.At(1);
    ASSERT_TRUE(PumpUntil([&] { return cleared->Status.DeviceError == 7 && stuck->Status.DeviceError == 7; }, 3000));

    QElapsedTimer t;
    t.start();
    QTest::mouseClick(Panel(0).obZRMStart, Qt::LeftButton);
    QTest::mouseClick(Panel(1).obZRMStart, Qt::LeftButton);
    EXPECT_LT(t.elapsed(), 500) << "the presses return at once";
    EXPECT_TRUE(cleared->StartPending);
    EXPECT_TRUE(PumpUntil([&] { return cleared->RunState == rsRunning; }, 5000));
    EXPECT_EQ(cleared->LastError, 0);
    EXPECT_TRUE(PumpUntil([&] { return !stuck->StartPending; }, 10000));
    EXPECT_GE(t.elapsed(), 900) << "judged only after the device's reaction time";
    EXPECT_EQ(stuck->RunState, rsStopped);
    EXPECT_EQ(stuck->LastError, 7);
    EXPECT_TRUE(stuck->StartNote.contains(QStringLiteral("Перегрев"))) << stuck->StartNote.toStdString();
    SetErrorList({});
}

TEST_F(MainWindowBus, CommonStartSkipsRunningModulesAndChecksNothing)
{
    Open();
    BindMethod(0);
    BindMethod(1);
    PressConnect();
    ASSERT_TRUE(AllAnswering());
    QTest::mouseClick(Panel(0).obZRMStart, Qt::LeftButton);
    ASSERT_EQ(ZRMModules.At(0)->RunState, rsRunning);
    const int stopsBefore = StopsSentTo(1);
    const uint64_t timeBefore = ZRMModules.At(0)->TotalTime;
    PumpUntil([] { return false; }, 300);

    QTest::mouseClick(window->obCommonStart, Qt::LeftButton);
    EXPECT_EQ(ZRMModules.At(1)->RunState, rsRunning);
    // Running module 1 was not restarted: no stop went out, its time ran on.
    EXPECT_EQ(StopsSentTo(1), stopsBefore);
    EXPECT_GE(ZRMModules.At(0)->TotalTime, timeBefore);
    EXPECT_EQ(ZRMModules.At(0)->RunState, rsRunning);

    QTest::mouseClick(window->obCommonPause, Qt::LeftButton);
    EXPECT_EQ(ZRMModules.At(0)->RunState, rsPaused);
    EXPECT_EQ(ZRMModules.At(1)->RunState, rsPaused);
    QTest::mouseClick(window->obCommonStop, Qt::LeftButton);
    for (int i = 0; i < kModules; ++i)
        EXPECT_EQ(ZRMModules.At(i)->RunState, rsStopped) << i;
}

TEST_F(MainWindowBus, SetUpGuardStopsRunningModulesAndFreesTheConnectors)
{
    Open();
    BindMethod(2);
    PressConnect();
    ASSERT_TRUE(AllAnswering());
    QTest::mouseClick(Panel(2).obZRMStart, Qt::LeftButton);
    ASSERT_EQ(ZRMModules.At(2)->RunState, rsRunning);
    ASSERT_TRUE(PumpUntil([] { return ZRMModules.At(2)->Status.DeviceMode == 1; }, 3000));

    Answer(true);
    EXPECT_TRUE(window->ConfirmStopAll(true));
    EXPECT_EQ(ZRMModules.At(2)->RunState, rsStopped);
    EXPECT_GE(StopsSentTo(3), 1);
    EXPECT_EQ(ZRMConnectors.Count(), 0);
    EXPECT_TRUE(LinksSuspended);
    // While suspended the panels and plots idle.
    const QString shown = Panel(2).obZRMLog->text();
    window->InterfaceTimerTimer();
    EXPECT_EQ(Panel(2).obZRMLog->text(), shown);
}

// Sixteen modules on the smallest screen, four on the bus and twelve that
// never answer (on a link of their own, so that their time-outs do not slow
// the four). The common start's refusal comes in the program's own box
// (the real one, no fake answering it): the box fits the screen with its
// "OK" in reach, and while it is up the running module's "Стоп", tapped
// through the window system, stops the device.
TEST_F(MainWindowBus, TheCommonStartsRefusalForSixteenModulesFitsAndLeavesStopInReach)
{
    constexpr int kStation = 16;
    sim::SimBus nobody;
    sim::SimTcpServer silent(nobody);
    ASSERT_TRUE(silent.Start()) << silent.Error();
    QByteArray config = "[Common]\nModules count=16\nRemoveTaskBar=0\nStretchOnAllScreens=0\n";
    for (int n = 1; n <= kStation; ++n) {
        const QByteArray k = QByteArray::number(n);
        const std::string link = n <= kModules ? tcp->ConnectionString() : silent.ConnectionString();
        config += "[UserConf " + k + "]\nK1Ic=10000\nK1Id=10000\nK1U=10000\nK1Add=10000\nDIc=6\nDId=6\nDU=6\nDAdd=6\n";
        config += "[Connection" + k + "]\nConnectString=" + QByteArray::fromStdString(link) + "\naddress=" + k + "\n";
    }
    WriteConfig(config);
    TfrmMain &w = Open();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(screen.size(), QSize(1024, 768));
    w.setGeometry(screen);
    w.InterfaceTimerTimer();
    ASSERT_EQ(ZRMModules.Count(), kStation);
    BindMethod(0);
    PressConnect();
    ASSERT_TRUE(PumpUntil(
        [] {
            for (int i = 0; i < kModules; ++i)
                if (!ZRMModules.At(i)->GotStatus || !ZRMModules.At(i)->GotUserConfig)
                    return false;
            return true;
        },
        15000));
    const ModulePtr running = ZRMModules.At(0);
    QTest::mouseClick(Panel(0).obZRMStart, Qt::LeftButton);
    ASSERT_EQ(running->RunState, rsRunning);
    ASSERT_TRUE(PumpUntil([&] { return bus.Module(1)->Status().DeviceMode == proto::mdCharge; }, 3000));

    // The program's own boxes from here on. A box that waits is closed after
    // a while, so that the test fails instead of hanging.
    struct RealBoxes {
        Prompter *fake = SetPrompter(nullptr);
        ~RealBoxes() { SetPrompter(fake); }
    } real;
    QTimer guard;
    guard.setInterval(15000);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            d->reject();
    });
    guard.start();
    // As in the program, the tap comes from inside the event loop.
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        QTest::mouseClick(w.obCommonStart, Qt::LeftButton);
        loop.quit();
    });
    loop.exec();
    TRedBox *box = nullptr;
    for (QWidget *t : QApplication::topLevelWidgets())
        if (t->isVisible() && t->objectName() == QStringLiteral("boxMessage"))
            box = dynamic_cast<TRedBox *>(t);
    ASSERT_NE(box, nullptr) << "no box holding nothing is up";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(box->Text().contains(QStringLiteral("№2–№%1").arg(kStation))) << box->Text().toStdString();
    EXPECT_EQ(screens::Findings(*box, screen, QStringLiteral("refusal")).join(u'\n').toStdString(), "");
    EXPECT_TRUE(screen.contains(box->frameGeometry()));

    QPushButton *stop = Panel(0).obZRMStop;
    ASSERT_TRUE(stop->isVisible());
    QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {}, stop->mapTo(&w, stop->rect().center()));
    EXPECT_EQ(running->RunState, rsStopped);
    EXPECT_TRUE(PumpUntil([&] { return bus.Module(1)->Status().DeviceMode == proto::mdStopOpen; }, 3000));
    box->reject();
}

// "Отключить" or "Подключение" → "Да" while the stop frames to a charging
// device are lost on the line (it goes on answering its status reads). The
// window's notice names the module as soon as the device answers against
// the stop, not at the end of the wait, and says the stop goes on being
// sent; a second "Подключение" meanwhile says the same, not "Идет попытка
// связи". Once a later stop gets through the notice goes, and nothing is
// said afterwards.
TEST_F(MainWindowBus, AWaitBehindALostStopSaysAtOnceWhatHoldsItAndNothingAfter)
{
    const struct {
        const char *name;
        std::function<void()> press;
    } rows[] = {
        {"Отключить", [this] { PressConnect(); }},
        {"Подключение, Да", [this] {
             Answer(true);
             window->ConfirmStopAll(true);
         }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Open();
        BindMethod(0);
        PressConnect();
        ASSERT_TRUE(AllAnswering());
        const ModulePtr m = ZRMModules.At(0);
        QTest::mouseClick(Panel(0).obZRMStart, Qt::LeftButton);
        ASSERT_EQ(m->RunState, rsRunning);
        ASSERT_TRUE(PumpUntil([&] { return bus.Module(1)->Status().DeviceMode == proto::mdCharge; }, 3000));
        window->InterfaceTimerTimer();  // the connect button reads "Отключить"
        bus.Module(1)->LoseRequests(1, sim::RequestFilter::StopMode);
        prompter.calls.clear();

        // What the notice showed, as the operator would see it.
        QElapsedTimer t;
        std::vector<std::pair<qint64, QString>> shown;  // (ms after the press, text; empty: down)
        bool pressedAgain = false;
        QTimer look;
        look.setInterval(10);
        QObject::connect(&look, &QTimer::timeout, [&] {
            const auto *box = window->findChild<TRedBox *>(QStringLiteral("boxStopNotice"));
            const QString now = box && box->isVisible() ? box->Text() : QString();
            if (shown.empty() ? !now.isEmpty() : shown.back().second != now)
                shown.push_back({t.elapsed(), now});
            if (!now.isEmpty() && !pressedAgain) {
                pressedAgain = true;
                window->obConnectSetupClick();  // refused: the disconnect waits
            }
        });
        look.start();
        t.start();
        row.press();
        const qint64 waited = t.elapsed();
        PumpUntil([] { return false; }, 300);
        look.stop();

        ASSERT_FALSE(shown.empty()) << "nothing said while the wait was held";
        EXPECT_EQ(shown[0].second, StopsHeldText(kDisconnectWaitName, {1}));
        EXPECT_LT(shown[0].first, 2500) << "said when the device answered against the stop";
        EXPECT_LT(shown[0].first, waited);
        ASSERT_EQ(shown.size(), 2u) << "shown, then taken down: nothing more";
        EXPECT_EQ(shown[1].second, QString());
        EXPECT_LE(shown[1].first, waited + 20) << "down once the stop was met";
        EXPECT_TRUE(pressedAgain);
        EXPECT_EQ(Messages(), QStringList{}) << Messages().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(ZRMConnectors.Count(), 0);
        EXPECT_EQ(bus.Module(1)->Status().DeviceMode, proto::mdStopOpen);
        LinksSuspended = false;
        window.reset();
    }
}

// The common "Стоп" over charging devices that take a second each to report
// their stop, then the common "Пуск" 0.4 s later, inside the stop's wait:
// each start waits for its module, and goes out once its device reported
// the stop; none is dropped.
TEST_F(MainWindowBus, ACommonStartDuringTheCommonStopsWaitStartsEachModuleOnceItStopped)
{
    Open();
    for (int i = 0; i < kModules; ++i)
        BindMethod(i);
    PressConnect();
    ASSERT_TRUE(AllAnswering());
    QTest::mouseClick(window->obCommonStart, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil(
        [this] {
            for (int a = 1; a <= kModules; ++a)
                if (bus.Module(static_cast<uint8_t>(a))->Status().DeviceMode != proto::mdCharge)
                    return false;
            return true;
        },
        3000));
    for (int a = 1; a <= kModules; ++a)
        bus.Module(static_cast<uint8_t>(a))->SetStopDelayMs(1000);
    bus.ClearRequests();

    int waiting = 0;
    QTimer::singleShot(400, window.get(), [&] {
        QTest::mouseClick(window->obCommonStart, Qt::LeftButton);
        for (int i = 0; i < kModules; ++i)
            waiting += ZRMModules.At(i)->StartPending;
    });
    QTest::mouseClick(window->obCommonStop, Qt::LeftButton);
    EXPECT_EQ(waiting, kModules) << "each start waits for its module's stop";
    EXPECT_TRUE(PumpUntil(
        [this] {
            for (int i = 0; i < kModules; ++i)
                if (ZRMModules.At(i)->RunState != rsRunning ||
                    bus.Module(static_cast<uint8_t>(i + 1))->Status().DeviceMode != proto::mdCharge)
                    return false;
            return true;
        },
        3000));
    for (int a = 1; a <= kModules; ++a) {
        SCOPED_TRACE(a);
        int64_t stoppedAt = -1;
        int64_t startedAt = -1;
        for (const sim::RecordedRequest &r : bus.RequestsTo(static_cast<uint8_t>(a))) {
            if (r.command != proto::cmdStatus || r.data.size() != 6)
                continue;
            if (r.data[0] == proto::mdStopOpen && stoppedAt < 0)
                stoppedAt = r.timeMs;
            if (r.data[0] == proto::mdCharge && startedAt < 0)
                startedAt = r.timeMs;
        }
        ASSERT_GE(stoppedAt, 0);
        ASSERT_GE(startedAt, 0) << "no start went out";
        EXPECT_GE(startedAt - stoppedAt, 1000) << "started before the device reported its stop";
        bus.Module(static_cast<uint8_t>(a))->SetStopDelayMs(0);
    }
    QTest::mouseClick(window->obCommonStop, Qt::LeftButton);
}

// Not a check: with K2_SCREENSHOTS set, saves the running station in both
// shipped styles: a panel's info panel with live values, the plots (and one
// maximised), the link log with a long reply, and the red message and text
// boxes. Run with --gtest_also_run_disabled_tests.
// The converter goes away under a charging module: its run pauses with
// "no link", its panel says the link is being restored, and the connect
// button still reads "Отключить". Once the converter is back the window's
// own tick opens the link, the device is stopped and the run stays paused.
// A link being restored is the operator's to let go: "Отключить" takes it
// down for good, and a converter coming back after it is left alone.
TEST_F(MainWindowBus, ALinkTheConverterDropsIsRestoredUntilTheOperatorLetsItGo)
{
    TfrmMain &w = Open();
    BindMethod(0);
    PressConnect();
    ASSERT_TRUE(AllAnswering());
    const ModulePtr m = ZRMModules.At(0);
    QTest::mouseClick(Panel(0).obZRMStart, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return bus.Module(1)->Status().DeviceMode == proto::mdCharge; }, 5000));
    const uint16_t port = tcp->Port();
    const auto restoring = [&] {
        return w.ConnectImage() == 1 && Panel(0).obZRMLog->text().startsWith(QStringLiteral("Связь восстанавливается"));
    };

    tcp->Stop();
    ASSERT_TRUE(PumpUntil([&] { return restoring() && m->RunState == rsPaused; }, 5000))
        << Panel(0).obZRMLog->text().toStdString();
    EXPECT_EQ(m->LastError, errNoLink);
    ASSERT_TRUE(tcp->Start(port)) << tcp->Error();
    ASSERT_TRUE(PumpUntil([&] { return IsOpen(*m) && bus.Module(1)->Status().DeviceMode == proto::mdStopOpen; }, 10000));
    // Read stopped on the link opened again, the panel no longer says it is restored.
    ASSERT_TRUE(PumpUntil([&] { return m->Want.Met && m->Status.DeviceMode == proto::mdStopOpen; }, 5000));
    EXPECT_TRUE(PumpUntil([&] { return !Panel(0).obZRMLog->text().startsWith(QStringLiteral("Связь")); }, 3000));
    EXPECT_EQ(m->RunState, rsPaused) << "the run paused by the loss went on by itself";

    tcp->Stop();
    ASSERT_TRUE(PumpUntil(restoring, 5000));
    PressConnect();  // "Отключить"
    EXPECT_EQ(ZRMConnectors.Count(), 0);
    ASSERT_TRUE(tcp->Start(port)) << tcp->Error();
    PumpUntil([] { return false; }, 1500);
    EXPECT_EQ(tcp->Accepted(), 0) << "a link the operator let go was opened again";
    EXPECT_EQ(w.ConnectImage(), 0);
    EXPECT_EQ(Panel(0).obZRMLog->text(), QStringLiteral("Нет связи"));
}

TEST_F(MainWindowBus, DISABLED_ScreenshotsOfPanelsPlotsAndBoxes)
{
    const QString dir = qEnvironmentVariable("K2_SCREENSHOTS");
    for (const QString &style : {QStringLiteral("noxa"), QStringLiteral("Светлый"), QString()}) {
        QFile::remove(PathOf(QStringLiteral("Style.vsf")));
        if (!style.isEmpty())
            QFile::copy(QStringLiteral(K2_SOURCE_DIR "/styles/") + style + QStringLiteral(".vsf"),
                        PathOf(QStringLiteral("Style.vsf")));
        StyleManager::Instance().Reset();
        ApplyStartStyle(Folder());
        TfrmMain &w = Open();
        PressConnect();
        ASSERT_TRUE(AllAnswering());
        BindMethod(0);
        QTest::mouseClick(Panel(0).obZRMStart, Qt::LeftButton);
        QTest::mouseClick(Panel(1).obZRMLog, Qt::LeftButton);  // the info panel
        QTest::mouseClick(Panel(1).obErrCurrent, Qt::LeftButton);
        PumpUntil([] { return false; }, 3000);  // some plot
        const QString tag = style == QStringLiteral("noxa") ? QStringLiteral("dark")
                            : style.isEmpty()              ? QStringLiteral("plain")
                                                           : QStringLiteral("light");
        Shoot(tag + QStringLiteral("-info"));
        QTest::mouseClick(w.obPrevAKBModel, Qt::LeftButton);
        Shoot(tag + QStringLiteral("-maximised"));
        QTest::mousePress(w.panGraphs->paintI, Qt::LeftButton, {}, QPoint(300, 20));
        QTest::mouseRelease(w.panGraphs->paintI, Qt::LeftButton, {}, QPoint(300, 120));
        QTest::mouseClick(w.obNextAKBModel, Qt::LeftButton);
        Shoot(tag + QStringLiteral("-collapsed"));

        TfrmLog log;
        QString reply = QStringLiteral("R<-");
        for (int k = 0; k < 120; ++k)
            reply += QString::asprintf(" %02X", k);
        ZRMModules.At(0)->AppendLinkLog(QDateTime::currentMSecsSinceEpoch(), reply);
        log.resize(960, 640);
        log.ShowFor(0);
        log.Feed(*ZRMModules.At(0), MsSinceStart());
        PumpUntil([] { return false; }, 100);
        TfrmInputText text;
        text.show();
        text.eInput->setText(QStringLiteral("АКБ 7"));
        ok->lbMessage->setText(kLinkAttemptText);
        ok->show();
        PumpUntil([] { return false; }, 100);
        if (!dir.isEmpty()) {
            log.grab().save(dir + QStringLiteral("/%1-linklog.png").arg(tag));
            text.grab().save(dir + QStringLiteral("/%1-inputtext.png").arg(tag));
            ok->grab().save(dir + QStringLiteral("/%1-ok.png").arg(tag));
        }
        ok->hide();
        log.hide();  // the shots over the station below show the station
        text.hide();
        // A stop the device does not confirm: the status line says so.
        bus.Module(1)->SetStopDelayMs(60000);
        QTest::mouseClick(Panel(0).obZRMStop, Qt::LeftButton);
        PumpUntil([] { return false; }, 400);
        Shoot(tag + QStringLiteral("-stop-unconfirmed"));
        bus.Module(1)->SetStopDelayMs(300);
        PumpUntil([] { return !StopOwed(*ZRMModules.At(0)); }, 5000);
        // A device started at the module, with no run of the program's.
        bus.Module(2)->RunAtModule(proto::mdCharge, 600, 1440);
        PumpUntil([this] { return Panel(1).obZRMLog->text() == kGoingWithoutRunText; }, 3000);
        Shoot(tag + QStringLiteral("-going-without-run"));
        QTest::mouseClick(Panel(1).obZRMStop, Qt::LeftButton);
        // Every status text on the narrowest panel, in red as alarms are.
        if (!dir.isEmpty()) {
            QStringList shots;
            for (const QString &text : StatusLineTexts()) {
                Panel(3).ShowStatus(text);
                shots << dir + QStringLiteral("/%1-status-%2.png").arg(tag).arg(shots.size());
                Panel(3).grab(QRect(0, Panel(3).obZRMStart->y(), Panel(3).width(), 100)).save(shots.last());
            }
        }
        // The boxes of a disconnect kept for an owed stop and of a start
        // refused, over the station as the screen shows them: one module,
        // and sixteen by reason.
        std::vector<std::pair<int, QString>> byReason;
        for (int n = 1; n <= 16; ++n)
            byReason.push_back({n, n <= 12 ? kStartNotAnsweringReason : QStringLiteral("не указан метод")});
        for (const auto &[name, text] :
             {std::pair{QStringLiteral("box-stop-owed"), StopsUnconfirmedText({1, 3})},
              std::pair{QStringLiteral("box-not-ready"), StartRefusalsText({{1, kStartNotAnsweringReason}})},
              std::pair{QStringLiteral("box-sixteen-by-reason"), StartRefusalsText(byReason)}}) {
            w.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
            ok->SetText(text);
            ok->show();
            PumpUntil([] { return false; }, 200);
            if (!dir.isEmpty())
                QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QStringLiteral("/%1-%2.png").arg(tag, name));
            ok->hide();
        }
        // The standing notice of a disconnect waiting for owed stops, for
        // sixteen modules, over the station.
        {
            std::vector<int> sixteen;
            for (int n = 1; n <= 16; ++n)
                sixteen.push_back(n);
            w.Commands().Notice(StopsHeldText(QStringLiteral("Отключение"), sixteen));
            PumpUntil([] { return false; }, 200);
            if (!dir.isEmpty())
                QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QStringLiteral("/%1-notice.png").arg(tag));
            // The exit's, offering to close anyway: fourteen that go on,
            // two that no longer answer.
            w.Commands().LeaveOffer(true);
            w.Commands().Notice(StopsWaitText(kExitWaitName, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, {}, {15, 16}}) +
                                QLatin1Char('\n') + kLeaveGoingOfferText);
            PumpUntil([] { return false; }, 200);
            if (!dir.isEmpty())
                QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QStringLiteral("/%1-exit-notice.png").arg(tag));
            w.Commands().LeaveOffer(false);
            w.Commands().Notice(QString());
        }
        PressConnect();
        window.reset();
        PaletteApplied = false;
    }
}

TEST(MainCommands, PauseLogsThePressForTheModulesAddress)
{
    std::vector<LogRecord> logged;
    TRunEnv env;
    env.log = [&](LogRecord r) { logged.push_back(std::move(r)); };
    TMainCommands commands(env);
    auto m = std::make_shared<TZRMModule>();
    m->Address = 5;
    ZRMModules.Add(m);
    commands.Pause(0);
    ZRMModules.Clear();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].Type, LogKind::Message);
    EXPECT_EQ(logged[0].Module, 5u);
    EXPECT_EQ(logged[0].Text, QStringLiteral("Нажата кнопка \"ПАУЗА\""));
    EXPECT_EQ(logged[0].ErrID, 0);
}

}  // namespace
