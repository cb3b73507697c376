// The main window's commands, the shut-down and the connection set-up's
// "Сохранить", driven through scripted wait turns. The modules sit on fake
// links; their devices take the set modes as the connector would send them
// and confirm a stop after a delay of their own; one fake clock and one wait
// for all, which presses a button, raises the signal or answers the quit box
// on a chosen turn. What counts is what each device was last told and
// whether every run in the run log has its end.
#include "app/MainWindowFixture.h"

#include "app/CommandTexts.h"

#include "methods/MethodChoice.h"
#include "modules/ModeKeeper.h"
#include "modules/ModuleTestKit.h"
#include "modules/RunControl.h"
#include "modules/ui/ConnectForm.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <map>

using namespace proto;
using K = LogKind;

namespace {

constexpr int kNever = -1;

class CommandWaits : public MainWindowFixture {
protected:
    // One module and the device behind it.
    struct Unit {
        FakeLink link;
        ModulePtr m;
        FakeDevice device;
        uint64_t readEveryMs = 0;  // the device is read this seldom (0: every turn)
        uint64_t readAt = 0;
    };

    void SetUp() override
    {
        MainWindowFixture::SetUp();
        ShuttingDown = false;
    }
    void TearDown() override
    {
        shutdown.reset();
        MainWindowFixture::TearDown();
        units.clear();
    }

    // The window (as the steps of the shut-down and the set-up's hooks) over
    // `configured` modules of config.ini; the test adds its own after.
    void OpenStation(int configured = 0)
    {
        QByteArray config = "[Common]\nModules count=" + QByteArray::number(configured) +
                            "\nRemoveTaskBar=0\nStretchOnAllScreens=0\n";
        for (int n = 1; n <= configured; ++n)
            config += "[Connection" + QByteArray::number(n) + "]\nConnectString=COM:/dev/k2-none\naddress=" +
                      QByteArray::number(n) + "\n";
        WriteConfig(config);
        Open();
        TShutdown::Actions actions;
        actions.powerOff = [this] {
            ++powerOffs;
            return true;
        };
        actions.closeProgram = [this] { ++closes; };
        shutdown = std::make_unique<TShutdown>(*window, actions);
    }

    TRunEnv Env()
    {
        TRunEnv env;
        env.clock = [this] { return now; };
        env.wait = [this](const std::function<bool()> &done, int64_t timeoutMs) {
            ++waits;
            bool held = false;
            for (int64_t waited = 0;; ++waited) {
                Devices();
                if (done()) {
                    held = true;
                    break;
                }
                if (waited >= timeoutMs)
                    break;
                ++now;
                ++turn;
                if (onTurn)
                    onTurn(turn);
            }
            return held;
        };
        env.log = [this](LogRecord r) { records.push_back(std::move(r)); };
        env.text = [](const QString &) {};
        return env;
    }

    // A listed module on an open fake link, bound to a one-stage charge.
    Unit &Add(int stopDelay = 100)
    {
        auto u = std::make_unique<Unit>();
        u->m = std::make_shared<TZRMModule>();
        u->m->Connector = &u->link;
        u->m->Address = static_cast<uint8_t>(units.size() + 1);
        u->m->ConnectString = QStringLiteral("COM:/dev/k2-none");
        u->m->Online = true;
        BindEndlessCharge(u->m->BoundMethod, 10);
        Calibrate(u->m->UserConfig);
        u->device.stopDelay = stopDelay;
        ZRMModules.Add(u->m);
        AttachRunControl(u->m, Env());
        units.push_back(std::move(u));
        return *units.back();
    }
    Unit &Running(int stopDelay = 100)
    {
        Unit &u = Add(stopDelay);
        EXPECT_TRUE(u.m->RunControl->StartMethod());
        Devices();
        EXPECT_EQ(u.m->Status.DeviceMode, mdCharge);
        return u;
    }

    void Devices()
    {
        for (auto &u : units) {
            if (u->readEveryMs != 0 && now < u->readAt + u->readEveryMs)
                continue;
            u->readAt = now;
            u->device.Serve(*u->m, now);
        }
    }
    // A device error that a running module's tick takes in: the run pauses.
    void DeviceError(Unit &u, int code, int clearDelay)
    {
        u.m->Status.DeviceError = static_cast<uint8_t>(code);
        u.m->OnControlTimer();
        Devices();
        u.device.clearDelay = clearDelay;
    }

    // What the device was last told; kNever when nothing.
    int LastTold(Unit &u)
    {
        Devices();
        return u.device.modes.empty() ? kNever : u.device.modes.back();
    }
    bool EveryDeviceStopped()
    {
        bool all = true;
        for (std::size_t i = 0; i < units.size(); ++i) {
            const int told = LastTold(*units[i]);
            EXPECT_TRUE(told == kNever || told == mdStopOpen) << "module " << i + 1 << " was last told mode " << told;
            all = all && (told == kNever || told == mdStopOpen);
        }
        return all;
    }
    int Count(K kind, uint8_t address) const
    {
        int n = 0;
        for (const LogRecord &r : records)
            n += r.Type == kind && r.Module == address;
        return n;
    }
    int ButtonStops() const
    {
        int n = 0;
        for (const LogRecord &r : records)
            n += r.Type == K::StopMethod && r.Reason == TStopReason::StopButton;
        return n;
    }
    // Every run that was started has its end logged.
    void ExpectEveryRunEnded() const
    {
        std::map<uint32_t, int> open;
        for (const LogRecord &r : records) {
            if (r.Type == K::StartMethod)
                ++open[r.Module];
            else if (r.Type == K::StopMethod && open[r.Module] > 0)
                --open[r.Module];
        }
        for (const auto &[address, n] : open)
            EXPECT_EQ(n, 0) << "module at address " << address << " has a run without its end";
    }

    // Turns of the program's own ticks, outside any command: the devices
    // answer, each module's control tick keeps its want, and the interface
    // tick serves the starts waiting for their modules.
    void Pump(TMainCommands &commands, int turns)
    {
        for (int i = 0; i < turns; ++i) {
            ++now;
            ++turn;
            if (onTurn)
                onTurn(turn);
            Devices();
            for (auto &u : units)
                if (!u->m->Retired())
                    u->m->RunControl->Tick(*u->m);
            commands.ServePending();
        }
    }

    // The program's top: control back in the message loop, nothing waiting.
    void ServeAtTop()
    {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        Devices();
    }

    void Reset()
    {
        ZRMModules.Clear();
        units.clear();
        records.clear();
        onTurn = nullptr;
        turn = waits = 0;
        ShuttingDown = false;
    }

    std::unique_ptr<TShutdown> shutdown;
    std::vector<std::unique_ptr<Unit>> units;
    std::vector<LogRecord> records;
    uint64_t now = 1000000;
    int turn = 0;
    int waits = 0;
    std::function<void(int)> onTurn;
    int powerOffs = 0;
    int closes = 0;
};

// A quit answer or a signal that arrives while a command waits only asks
// for the shut-down: the command gives up, the shut-down runs once control
// is back at the top, and every device ends told to stop. A start still
// waiting for its module (its device error being cleared) never goes out.
TEST_F(CommandWaits, ShutdownAskedDuringAWaitRunsAtTheTopAndLeavesNoModuleCharging)
{
    const struct {
        const char *name;
        void (TShutdown::*ask)();
        int powerOffs;
        int closes;
    } rows[] = {
        {"SIGTERM", &TShutdown::QuitBySignal, 0, 1},
        {"Нет", &TShutdown::QuitNo, 0, 1},
        {"Да", &TShutdown::QuitYes, 1, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        OpenStation();
        Reset();
        powerOffs = closes = 0;
        Unit &a = Add(300);
        Unit &b = Add();
        Unit &c = Add(300);
        b.m->Status.DeviceError = 7;  // a stop does not clear it
        Devices();                    // each has its first reading
        TMainCommands commands(Env());
        commands.CommonStart();  // a and c start, b waits for its error to clear
        Devices();
        EXPECT_TRUE(b.m->StartPending);
        ASSERT_EQ(LastTold(a), mdCharge);
        bool stoppedInside = false;
        onTurn = [&](int t) {
            if (t == 100)
                (shutdown.get()->*row.ask)();
            if (t == 101)
                stoppedInside = a.m->RunState == rsStopped;
        };
        commands.CommonPause();  // waits for the stops
        onTurn = nullptr;
        EXPECT_FALSE(stoppedInside) << "the shut-down ran inside the pause's wait";
        Pump(commands, 10);
        EXPECT_FALSE(b.m->StartPending);
        EXPECT_EQ(Count(K::StartMethod, b.m->Address), 0) << "a start after the shut-down was asked";

        ServeAtTop();
        EXPECT_TRUE(ShuttingDown);
        EXPECT_TRUE(EveryDeviceStopped());
        for (auto &u : units)
            EXPECT_EQ(u->m->RunState, rsStopped);
        EXPECT_EQ(Count(K::StopMethod, a.m->Address), 1);
        EXPECT_EQ(Count(K::StopMethod, c.m->Address), 1);
        ExpectEveryRunEnded();
        EXPECT_EQ(powerOffs, row.powerOffs);
        EXPECT_EQ(closes, row.closes);
        shutdown.reset();
        window.reset();
    }
}

// Once the shut-down is asked for (and after "Да", while the program waits
// for the power-off), nothing starts, connects or binds a method.
TEST_F(CommandWaits, OnceTheShutdownIsAskedNothingStartsConnectsOrChoosesAMethod)
{
    struct Press {
        const char *name;
        std::function<void(TMainCommands &, int &chooser)> press;
    };
    const Press presses[] = {
        {"Пуск", [](TMainCommands &c, int &) { c.StartPressed(1); }},
        {"Пуск with the link closed", [this](TMainCommands &c, int &) {
             units[1]->link.Open = false;
             c.StartPressed(1);
         }},
        {"common Пуск", [](TMainCommands &c, int &) { c.CommonStart(); }},
        {"Пауза", [](TMainCommands &c, int &) { c.Pause(0); }},
        {"common Пауза", [](TMainCommands &c, int &) { c.CommonPause(); }},
        {"Связь", [](TMainCommands &c, int &) { c.ConnectAll(); }},
        {"Связь on the window", [this](TMainCommands &, int &) { window->obConnectClick(); }},
        {"Метод for all", [this](TMainCommands &, int &) { window->obSelectMethodClick(); }},
        {"a choice already open", [this](TMainCommands &, int &chooser) {
             TChoiceModules mods = ProgramModules();
             mods.Bind = [&chooser](TZRMModule &, int32_t, int32_t) {
                 ++chooser;
                 return db::Status::Ok();
             };
             ApplyChoice(TChoiceTarget{}, TChoiceRequest{1, 1, {}, {}, 1}, mods);
         }},
    };
    const struct {
        const char *name;
        bool yesFirst;  // "Да" served: the program waits for the power-off
    } states[] = {{"asked", false}, {"after Да", true}};
    for (const auto &state : states) {
        for (const Press &p : presses) {
            SCOPED_TRACE(std::string(state.name) + ": " + p.name);
            OpenStation();
            Reset();
            int chooser = 0;
            window->OnMethodChoice = [&chooser](int) { ++chooser; };
            Running();
            Add();
            TMainCommands commands(Env());
            if (state.yesFirst) {
                shutdown->QuitYes();
                ServeAtTop();
                ASSERT_EQ(powerOffs, 1);
            } else {
                shutdown->QuitBySignal();
            }
            const std::vector<int> told0 = units[0]->device.modes, told1 = units[1]->device.modes;
            const std::size_t logged = records.size();
            const ModulePtr second = ZRMModules.At(1);

            p.press(commands, chooser);
            Devices();
            // Nothing but a stop is told (the window's "Отключить" stops
            // once more when its tick has shown the links open).
            for (const auto &[told, before] : {std::pair{&units[0]->device.modes, &told0},
                                               std::pair{&units[1]->device.modes, &told1}}) {
                ASSERT_GE(told->size(), before->size());
                EXPECT_TRUE(std::equal(before->begin(), before->end(), told->begin()));
                EXPECT_TRUE(std::all_of(told->begin() + std::ptrdiff_t(before->size()), told->end(),
                                        [](int mode) { return mode == mdStopOpen; }));
            }
            EXPECT_EQ(records.size(), logged);
            EXPECT_EQ(chooser, 0);
            EXPECT_EQ(ZRMConnectors.Count(), 0);
            EXPECT_TRUE(second->AttachedConnector.expired());
            shutdown.reset();
            window.reset();
            powerOffs = closes = 0;
        }
    }
}

// "Отключить" and the set-up guard stop every module and wait; a "Пуск"
// pressed meanwhile keeps no run, and the set-up's "Сохранить" retires no
// module with a run open without its end logged.
TEST_F(CommandWaits, AStartPressedDuringADisconnectOrTheSetUpGuardKeepsNoRun)
{
    const struct {
        const char *name;
        std::function<void(TMainCommands &)> disconnect;
    } rows[] = {
        {"Отключить", [](TMainCommands &c) { c.DisconnectAll(); }},
        {"the set-up guard", [](TMainCommands &c) { EXPECT_TRUE(c.ConfirmStopAll(true, [](const QString &) { return true; })); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        OpenStation();
        Reset();
        Unit &a = Running(100);
        Running(300);
        Running(200);
        TMainCommands commands(Env());
        onTurn = [&](int t) {
            if (t == 150) {
                commands.StartPressed(0);  // the first module's stop is long confirmed
                commands.CommonStart();
            }
        };
        row.disconnect(commands);
        onTurn = nullptr;
        EXPECT_EQ(Count(K::StartMethod, a.m->Address), 1) << "a second run was started";
        EXPECT_TRUE(EveryDeviceStopped());
        ExpectEveryRunEnded();
        LinksSuspended = false;
        shutdown.reset();
        window.reset();
    }
}

TEST_F(CommandWaits, TheSetUpsSaveLogsTheEndOfARunStillOpen)
{
    OpenStation();
    Reset();
    Unit &a = Running();
    Add();
    Answer(true);  // "Выключить устроства?"
    window->obConnectSetupClick();
    ASSERT_TRUE(LinksSuspended);
    // Started behind the commands' backs (nothing the operator can press
    // starts it now): the rebuild must not lose its end.
    a.link.Open = true;
    a.m->Connector = &a.link;
    ASSERT_TRUE(a.m->RunControl->StartMethod());
    QTest::mouseClick(ConnectDialog().obOk, Qt::LeftButton);
    EXPECT_FALSE(LinksSuspended);
    EXPECT_TRUE(a.m->Retired());
    ExpectEveryRunEnded();
}

// "Стоп" (or anything that ends the module's turn) pressed while "Пуск"
// waits for a device error to clear: the start never goes out.
TEST_F(CommandWaits, AStopWhileTheStartWaitsForTheErrorToClearWins)
{
    const struct {
        const char *name;
        std::function<void(TMainCommands &)> press;
        int buttonStops;
        int autoStops;
        bool linkClosed = false;  // the start only connects and waits for the link
    } rows[] = {
        {"Стоп", [](TMainCommands &c) { c.Stop(0); }, 1, 0},
        {"Пауза", [](TMainCommands &c) { c.Pause(0); }, 0, 0},
        {"common Стоп", [](TMainCommands &c) { c.CommonStop(); }, 1, 0},
        {"Отключить", [](TMainCommands &c) { c.DisconnectAll(); }, 0, 1},
        {"the module taken out of the list", [](TMainCommands &) { ZRMModules.DeleteModule(0); }, 0, 1},
        {"Стоп while the link opens", [](TMainCommands &c) { c.Stop(0); }, 1, 0, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        OpenStation();
        Reset();
        Unit &a = Running();
        DeviceError(a, 7, 500);  // the run pauses; a stop clears the error in 500 ms
        ASSERT_EQ(a.m->RunState, rsPaused);
        a.link.Open = !row.linkClosed;
        TMainCommands commands(Env());
        onTurn = [&](int t) {
            if (t == 100)
                row.press(commands);
        };
        commands.StartPressed(0);
        EXPECT_EQ(a.m->StartPending, !row.linkClosed);
        Pump(commands, 2000);
        onTurn = nullptr;
        EXPECT_FALSE(a.m->StartPending);
        EXPECT_EQ(Count(K::StartMethod, a.m->Address), 1) << "the start went on";
        EXPECT_NE(LastTold(a), mdCharge);
        EXPECT_EQ(ButtonStops(), row.buttonStops);
        EXPECT_EQ(Count(K::StopMethod, a.m->Address) - ButtonStops(), row.autoStops);
        if (row.buttonStops + row.autoStops > 0) {
            EXPECT_EQ(a.m->RunState, rsStopped);
            ExpectEveryRunEnded();
        }
        shutdown.reset();
        window.reset();
    }
}

// A common stop while some modules of a common start wait for their device
// errors to clear: the started ones stop, the waiting ones never start.
TEST_F(CommandWaits, ACommonStopCancelsTheStartsStillWaiting)
{
    OpenStation();
    Reset();
    Unit &a = Add();
    Unit &b = Add();
    Unit &c = Add();
    b.m->Status.DeviceError = 7;
    b.device.clearDelay = 500;
    TMainCommands commands(Env());
    commands.CommonStart();
    EXPECT_EQ(waits, 0) << "the window is never held";
    onTurn = [&](int t) {
        if (t == 100)
            commands.CommonStop();
    };
    Pump(commands, 2000);
    onTurn = nullptr;
    EXPECT_EQ(Count(K::StartMethod, a.m->Address), 1);
    EXPECT_EQ(Count(K::StartMethod, b.m->Address), 0);
    EXPECT_EQ(Count(K::StartMethod, c.m->Address), 1) << "not held up behind b";
    EXPECT_TRUE(EveryDeviceStopped());
    ExpectEveryRunEnded();
}

// A second "Пуск" while the first waits for the error is no second start:
// one run, and no stop logged that nobody pressed.
TEST_F(CommandWaits, ASecondStartWhileTheFirstWaitsIsNoSecondRun)
{
    const struct {
        const char *name;
        std::function<void(TMainCommands &)> first;
        std::function<void(TMainCommands &)> second;
    } rows[] = {
        {"Пуск twice", [](TMainCommands &c) { c.StartPressed(0); }, [](TMainCommands &c) { c.StartPressed(0); }},
        {"Пуск, then common Пуск", [](TMainCommands &c) { c.StartPressed(0); },
         [](TMainCommands &c) { c.CommonStart(); }},
        {"common Пуск twice", [](TMainCommands &c) { c.CommonStart(); }, [](TMainCommands &c) { c.CommonStart(); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        OpenStation();
        Reset();
        Unit &a = Add();
        a.m->Status.DeviceError = 7;
        a.device.clearDelay = 500;
        TMainCommands commands(Env());
        onTurn = [&](int t) {
            if (t == 100)
                row.second(commands);
        };
        row.first(commands);
        Pump(commands, 2000);
        onTurn = nullptr;
        EXPECT_EQ(Count(K::StartMethod, a.m->Address), 1);
        EXPECT_EQ(ButtonStops(), 0) << "a stop nobody pressed";
        EXPECT_EQ(a.m->RunState, rsRunning);
        EXPECT_EQ(LastTold(a), mdCharge);
        shutdown.reset();
        window.reset();
    }
}

// Common stop, "Отключить" and the set-up guard queue every stop first and
// wait once for all of them.
TEST_F(CommandWaits, StopsForManyModulesAreAwaitedOnce)
{
    const struct {
        const char *name;
        std::function<void(TMainCommands &)> press;
    } rows[] = {
        {"common Стоп", [](TMainCommands &c) { c.CommonStop(); }},
        {"Отключить", [](TMainCommands &c) { c.DisconnectAll(); }},
        {"the set-up guard", [](TMainCommands &c) { c.ConfirmStopAll(true, [](const QString &) { return true; }); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        OpenStation();
        Reset();
        Running(100);
        Running(300);
        Running(200);
        TMainCommands commands(Env());
        waits = turn = 0;
        row.press(commands);
        EXPECT_EQ(waits, 1);
        // The slowest reports 0 after 300 ms; the reading after it confirms.
        EXPECT_EQ(turn, 301) << "the slowest device's confirmation, once";
        EXPECT_TRUE(EveryDeviceStopped());
        ExpectEveryRunEnded();
        LinksSuspended = false;
        shutdown.reset();
        window.reset();
    }
}

// "Отключить" and the set-up guard never close the link of a module that
// answers while its stop is unconfirmed: the stop goes on being sent, the
// operator is told why, and no set-up opens. A module that does not answer
// at all is let go, its stop still said on its panel; one that confirmed is
// disconnected as before. Once the device confirms, "Отключить" closes all.
TEST_F(CommandWaits, ALinkStaysOpenWhileAnAnsweringModulesStopIsUnconfirmed)
{
    OpenStation();
    Reset();
    Unit &stuck = Running(kNever);
    Unit &fine = Running(100);
    Unit &silent = Running(kNever);
    silent.m->Online = false;
    TMainCommands commands(Env());
    QStringList told, notices;
    commands.Tell = [&told](const QString &text) { told << text; };
    commands.Notice = [&notices](const QString &text) { notices << text; };

    EXPECT_FALSE(commands.DisconnectAll());
    EXPECT_EQ(stuck.m->Connector.load(), &stuck.link) << "kept";
    EXPECT_EQ(fine.m->Connector.load(), nullptr);
    EXPECT_EQ(silent.m->Connector.load(), nullptr) << "one that does not answer may be left";
    EXPECT_EQ(UnconfirmedText(*silent.m, now), kStopUnconfirmedText) << "not \"Нет связи\" alone";
    ASSERT_FALSE(notices.isEmpty());
    EXPECT_EQ(notices.last(), StopsUnconfirmedText({1})) << notices.last().toStdString();
    EXPECT_TRUE(told.isEmpty()) << told.join(QLatin1Char('|')).toStdString();

    notices.clear();
    EXPECT_FALSE(commands.ConfirmStopAll(true, [](const QString &) { return true; }));
    EXPECT_FALSE(LinksSuspended) << "no set-up while a stop is owed to a module that answers";
    ASSERT_FALSE(notices.isEmpty());
    EXPECT_EQ(notices.last(), StopsUnconfirmedText({1}));
    EXPECT_EQ(stuck.m->Connector.load(), &stuck.link);

    // The device takes a later copy: the tick keeps the stop up meanwhile,
    // and the link closes by itself once the stop is met; the notice goes.
    stuck.device.stopDelay = 0;
    notices.clear();
    for (int i = 0; i < 100 && stuck.m->Connector.load(); ++i)
        Pump(commands, 100);
    EXPECT_EQ(stuck.m->Status.DeviceMode, mdStopOpen);
    EXPECT_TRUE(told.isEmpty());
    EXPECT_EQ(notices, QStringList{QString()}) << "taken down, once";
    EXPECT_EQ(stuck.m->Connector.load(), nullptr) << "closed without a second press";
    EXPECT_EQ(commands.DisconnectsPending(), 0);
    ExpectEveryRunEnded();
}

// "Стоп" and then "Отключить" at once: the disconnect awaits the panel's
// stop with its own, and closes the link once it is met, with no box.
TEST_F(CommandWaits, StopThenDisconnectAtOnceClosesTheLinkWhenTheStopIsMet)
{
    OpenStation();
    Reset();
    Unit &a = Running(300);
    TMainCommands commands(Env());
    QStringList told;
    commands.Tell = [&told](const QString &text) { told << text; };
    commands.Notice = [&told](const QString &text) {
        if (!text.isEmpty())
            told << text;
    };
    onTurn = [&](int t) {
        if (t == 100) {
            EXPECT_TRUE(commands.DisconnectAll()) << "the link closed after the stop was met";
        }
    };
    commands.Stop(0);
    onTurn = nullptr;
    EXPECT_TRUE(told.isEmpty()) << told.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(a.m->Connector.load(), nullptr);
    EXPECT_EQ(a.m->Status.DeviceMode, mdStopOpen);
    ExpectEveryRunEnded();
}

// "Отключить", the set-up guard and the exit wait behind owed stops. The
// notice names the modules that hold the wait as soon as their devices
// answer against the stop (not when the wait ends), says that the stop goes
// on being sent, and says only what is true: a holder that stops answering
// is named as not answering; after the wait the links kept replace it, and
// it goes once they close (the exit's goes with its wait, which the
// operator ends here, and the text log has it). A command refused meanwhile
// says what the wait waits for, not "Идет попытка связи".
TEST_F(CommandWaits, AWaitBehindOwedStopsSaysAtOnceWhatHoldsItWhileItIsTrue)
{
    const struct {
        const char *name;
        std::function<void(TMainCommands &)> wait;
        QString waitName;
        bool exit;
    } rows[] = {
        {"Отключить", [](TMainCommands &c) { c.DisconnectAll(); }, kDisconnectWaitName, false},
        {"the set-up guard", [](TMainCommands &c) { c.ConfirmStopAll(true, [](const QString &) { return true; }); },
         kDisconnectWaitName, false},
        {"the exit", [](TMainCommands &c) {
             ShuttingDown = true;
             c.StopAllModules(TStopReason::Exit);
         },
         kExitWaitName, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        OpenStation();
        Reset();
        Unit &stuck = Running(kNever);  // answers, and charges on
        Running(100);
        Unit &lost = Running(kNever);  // answers against the stop, then goes silent
        TRunEnv env = Env();
        QStringList texts;
        env.text = [&texts](const QString &line) { texts << line; };
        TMainCommands commands(env);
        std::vector<std::pair<int, QString>> notices;
        QStringList told;
        commands.Notice = [&](const QString &text) { notices.push_back({turn, text}); };
        commands.Tell = [&told](const QString &text) { told << text; };
        commands.TellWait = commands.Tell;
        const QString both = StopsHeldText(row.waitName, {1, 3});
        const QString first = StopsWaitText(row.waitName, {{1}, {}, {3}});
        std::size_t beforeRefusals = 0;
        onTurn = [&](int t) {
            if (t == 1500) {
                lost.m->Online = false;
                lost.m->Unanswered = kUnansweredLimit + 1;
            }
            if (t == 1700) {
                beforeRefusals = notices.size();
                commands.StartPressed(1);
                if (!row.exit)
                    commands.ConfirmStopAll(true, [](const QString &) { return true; });
            }
            if (row.exit && t == 6000)
                commands.LeaveModulesGoing();
        };
        turn = 0;
        row.wait(commands);
        onTurn = nullptr;
        const int waitEnded = turn;

        ASSERT_FALSE(notices.empty());
        EXPECT_EQ(notices[0].second, both);
        EXPECT_TRUE(both.contains(QStringLiteral("останов посылается снова"))) << both.toStdString();
        EXPECT_LE(notices[0].first, int(ReactionMs()) + 100) << "said when the devices answered against the stop";
        EXPECT_LT(notices[0].first + 1000, waitEnded) << "not at the end of the wait";
        // The one that stopped answering no longer holds it, and is said not to answer.
        const auto dropped = std::find_if(notices.begin(), notices.end(), [&](const auto &n) { return n.second == first; });
        ASSERT_NE(dropped, notices.end());
        EXPECT_GE(dropped->first, 1500);
        EXPECT_LT(dropped->first, 1700);
        // A refusal shows the notice again, with what holds the wait.
        ASSERT_GE(notices.size(), beforeRefusals + 1);
        EXPECT_EQ(notices[beforeRefusals].first, 1700);
        EXPECT_EQ(notices[beforeRefusals].second, first);
        EXPECT_TRUE(told.isEmpty()) << told.join(QLatin1Char('|')).toStdString();
        if (!row.exit) {
            ASSERT_GE(notices.size(), beforeRefusals + 2);
            EXPECT_EQ(notices[beforeRefusals + 1].second, first);
            // After the wait: the link kept for the stop, named alone.
            EXPECT_EQ(notices.back().second, StopsUnconfirmedText({1}));
            EXPECT_EQ(stuck.m->Connector.load(), &stuck.link);
            EXPECT_EQ(lost.m->Connector.load(), nullptr);
            stuck.device.stopDelay = 0;
            for (int i = 0; i < 100 && stuck.m->Connector.load(); ++i)
                Pump(commands, 100);
            EXPECT_EQ(stuck.m->Connector.load(), nullptr);
            EXPECT_EQ(notices.back().second, QString()) << "taken down once the link closed";
        } else {
            EXPECT_EQ(notices.back().first, waitEnded);
            EXPECT_EQ(notices.back().second, QString()) << "taken down with the wait";
            EXPECT_TRUE(texts.contains(both)) << texts.join(QLatin1Char('|')).toStdString();
            ShuttingDown = false;
        }
        ExpectEveryRunEnded();
        LinksSuspended = false;
        shutdown.reset();
        window.reset();
    }
}

// "Отключить" over two devices that charge on, every stop lost, one read
// far less often than the other: the first one's wait settles unmet long
// before the second's, and the notice still names both until the wait ends
// (the device is going, whatever the wait decided); then the links kept.
TEST_F(CommandWaits, ADisconnectsNoticeNamesEveryDeviceStillGoingUntilItsWaitEnds)
{
    OpenStation();
    Reset();
    Running(kNever);
    Running(kNever).readEveryMs = 2000;
    TMainCommands commands(Env());
    std::vector<std::pair<int, QString>> notices;
    commands.Notice = [&](const QString &text) { notices.push_back({turn, text}); };
    turn = 0;
    commands.DisconnectAll();
    const int ended = turn;
    const QString both = StopsHeldText(kDisconnectWaitName, {1, 2});
    ASSERT_GE(notices.size(), 2u);
    EXPECT_EQ(notices.back().second, StopsUnconfirmedText({1, 2}));
    const auto last = notices.end() - 2;  // what the wait said last
    EXPECT_EQ(last->second, both);
    EXPECT_GT(ended, 6000) << "the second device's wait ends after the first one's";
    for (auto n = notices.begin(); n != last; ++n)
        EXPECT_TRUE(n->second == both || n->second == StopsHeldText(kDisconnectWaitName, {1}))
            << n->first << ": " << n->second.toStdString();
    ExpectEveryRunEnded();
}

// The exit with devices that answer and charge on, every stop lost: the
// wait goes on sending the stops for as long as a device answers and may be
// going, far past the few readings it once gave up after. Its notice names
// every such module and why, a module that falls silent as silent; after a
// few seconds it offers to close anyway, and only the operator's word (or,
// with nobody to ask, its bound) ends it with a device going. Each run's end
// row says how it ended, and the text log what was left.
TEST_F(CommandWaits, TheExitEndsOnlyOnceEveryAnsweringDeviceStoppedOrWasLeftGoing)
{
    constexpr int kNone = -1;
    const struct {
        const char *name;
        int modules;
        uint64_t readEveryMs;  // how seldom the devices are read
        bool askable;
        int signalAt;   // a signal comes (nobody to ask from then on)
        int leaveAt;    // the operator presses "Закрыть программу"
        int releaseAt;  // the line lets the stops through
        int silentAt;   // module 2 stops answering
        int endedFrom, endedBy;  // the wait ends within these turns
        TStopReason last;         // module 1's end row
    } rows[] = {
        {"Нет, the line lets the stops through after 40 s", 1, 0, true, kNone, kNone, 40000, kNone, 40000, 43000,
         TStopReason::Exit},
        {"Нет, the operator leaves one device going", 1, 0, true, kNone, 8000, kNone, kNone, 8000, 8001,
         TStopReason::LeftGoing},
        {"Нет, four devices, one falls silent, released after 40 s", 4, 0, true, kNone, kNone, 40000, 3000, 40000,
         43000, TStopReason::Exit},
        {"Нет, sixteen devices left going", 16, 0, true, kNone, 8000, kNone, kNone, 8000, 8001,
         TStopReason::LeftGoing},
        {"a signal: each stop sent again ten times", 1, 0, false, kNone, kNone, kNone, kNone, 9000, 15000,
         TStopReason::LeftGoing},
        {"a signal, four devices, one falls silent", 4, 0, false, kNone, kNone, kNone, 3000, 9000, 15000,
         TStopReason::LeftGoing},
        {"a signal, devices read every 10 s: the bound", 2, 10000, false, kNone, kNone, kNone, kNone,
         int(TExitWait::kUnaskedBoundMs), int(TExitWait::kUnaskedBoundMs) + 1, TStopReason::LeftGoing},
        {"a signal during the operator's wait", 1, 0, true, 20000, kNone, kNone, kNone, 20000, 20001,
         TStopReason::LeftGoing},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        OpenStation();
        Reset();
        for (int i = 0; i < row.modules; ++i)
            Running(kNever).readEveryMs = row.readEveryMs;  // answers, and charges on
        TRunEnv env = Env();
        QStringList texts;
        env.text = [&texts](const QString &line) { texts << line; };
        TMainCommands commands(env);
        QStringList notices;
        std::vector<std::pair<int, bool>> offers;
        commands.Notice = [&notices](const QString &text) { notices << text; };
        commands.LeaveOffer = [&](bool offered) { offers.push_back({turn, offered}); };
        int stopsSentBefore = 0;
        onTurn = [&](int t) {
            if (t == 3000)
                commands.LeaveModulesGoing();  // no offer yet: nothing
            if (t == row.silentAt) {
                units[1]->m->Online = false;
                units[1]->m->Unanswered = kUnansweredLimit + 1;
                units[1]->readEveryMs = UINT64_MAX / 2;  // nothing more is heard of it
            }
            if (t == row.signalAt)
                commands.NobodyToAsk();
            if (t == row.leaveAt) {
                stopsSentBefore = int(std::count(units[0]->device.modes.begin(), units[0]->device.modes.end(), mdStopOpen));
                commands.LeaveModulesGoing();
            }
            if (t == row.releaseAt)
                for (auto &u : units)
                    u->device.stopDelay = 0;
        };
        if (!row.askable)
            commands.NobodyToAsk();
        ShuttingDown = true;
        turn = 0;
        commands.StopAllModules(TStopReason::Exit);
        onTurn = nullptr;
        const int ended = turn;

        EXPECT_GE(ended, row.endedFrom);
        EXPECT_LE(ended, row.endedBy);
        EXPECT_TRUE(notices.isEmpty() || notices.back().isEmpty()) << "the notice outlives the wait";
        std::vector<int> all;
        for (int n = 1; n <= row.modules; ++n)
            all.push_back(n);
        std::vector<int> answering = all;
        if (row.silentAt != kNone)
            answering.erase(answering.begin() + 1);
        // Named while it waited: every device that answers and goes on, and
        // the one that fell silent as silent.
        EXPECT_TRUE(notices.contains(StopsWaitText(kExitWaitName, {all, {}, {}})))
            << notices.join(QLatin1Char('|')).toStdString();
        if (row.silentAt != kNone) {
            const QString silent = StopsWaitText(kExitWaitName, {answering, {}, {2}});
            EXPECT_TRUE(notices.contains(silent)) << notices.join(QLatin1Char('|')).toStdString();
            EXPECT_TRUE(texts.contains(silent)) << texts.join(QLatin1Char('|')).toStdString();
        }
        // Offered after a few seconds, only where someone can be asked, and
        // taken down with the wait.
        if (row.askable) {
            ASSERT_GE(offers.size(), 2u);
            EXPECT_EQ(offers.front(), std::make_pair(int(TExitWait::kOfferAfterMs), true));
            EXPECT_FALSE(offers.back().second);
        } else {
            EXPECT_TRUE(offers.empty());
        }
        if (row.leaveAt != kNone) {
            EXPECT_GE(stopsSentBefore, 5) << "the stop went on being sent until the operator's word";
        }
        // Every device still going was last told to stop.
        EveryDeviceStopped();
        // Each run's end row says how it ended; the text log what was left.
        const bool leftGoing = row.last == TStopReason::LeftGoing;
        for (int n = 1; n <= row.modules; ++n) {
            SCOPED_TRACE(n);
            const TStopReason expected = n == 2 && row.silentAt != kNone ? TStopReason::LeftSilent : row.last;
            const auto end = std::find_if(records.begin(), records.end(), [n](const LogRecord &r) {
                return r.Type == K::StopMethod && r.Module == uint32_t(n);
            });
            ASSERT_NE(end, records.end());
            EXPECT_EQ(end->Reason, expected);
        }
        const QString left = LeftGoingText(answering, row.leaveAt != kNone,
                                           QStringLiteral("%1 посылок останова каждому модулю, не дольше %2 с")
                                               .arg(TExitWait::kUnaskedStopCopies)
                                               .arg(TExitWait::kUnaskedBoundMs / 1000));
        EXPECT_EQ(texts.contains(left), leftGoing) << texts.join(QLatin1Char('|')).toStdString();
        ExpectEveryRunEnded();
        ShuttingDown = false;
        shutdown.reset();
        window.reset();
    }
}

// "Пуск" on a module whose link "Отключить" kept for its unconfirmed stop
// (the device answers and charges on): the link stays, the run is under
// its control, and the notice no longer names the module. "Отключить"
// then ends the run and logs it. A module is never disconnected with its
// run open: its end is logged first.
TEST_F(CommandWaits, AStartOnAModuleKeptForItsStopKeepsItsLinkAndItsRun)
{
    const struct {
        const char *name;
        std::function<void(TMainCommands &)> press;
    } rows[] = {
        {"Пуск", [](TMainCommands &c) { c.StartPressed(0); }},
        {"common Пуск", [](TMainCommands &c) { c.CommonStart(); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        OpenStation();
        Reset();
        Unit &stuck = Running(kNever);
        TMainCommands commands(Env());
        QStringList notices;
        commands.Notice = [&notices](const QString &text) { notices << text; };
        EXPECT_FALSE(commands.DisconnectAll());
        ASSERT_EQ(stuck.m->Connector.load(), &stuck.link);
        ASSERT_EQ(notices.last(), StopsUnconfirmedText({1}));

        row.press(commands);
        EXPECT_EQ(stuck.m->RunState, rsRunning);
        EXPECT_EQ(notices.last(), QString()) << "no link is kept for a stop any more";
        Pump(commands, 3000);
        EXPECT_EQ(stuck.m->Connector.load(), &stuck.link) << "the link closed under the charging device";
        EXPECT_EQ(stuck.m->RunState, rsRunning);
        EXPECT_GE(stuck.m->TotalTime, 2900u) << "the run's control goes on";
        EXPECT_EQ(LastTold(stuck), mdCharge);
        EXPECT_EQ(Count(K::StartMethod, 1), 2);
        EXPECT_EQ(Count(K::StopMethod, 1), 1);

        // The stop is lost again: the link is kept, and the run's end logged.
        EXPECT_FALSE(commands.DisconnectAll());
        EXPECT_EQ(stuck.m->Connector.load(), &stuck.link);
        EXPECT_EQ(stuck.m->RunState, rsStopped);
        ExpectEveryRunEnded();
        shutdown.reset();
        window.reset();
    }

    // Taken off its link with its run open (a module that does not answer):
    // the run's end is logged, and its stop is still wanted.
    OpenStation();
    Reset();
    Unit &a = Running();
    a.m->Online = false;
    TMainCommands commands(Env());
    std::vector<ModulePtr> modules{a.m};
    EXPECT_TRUE(DisconnectStopped(modules).empty());
    EXPECT_EQ(a.m->Connector.load(), nullptr);
    EXPECT_EQ(a.m->RunState, rsStopped);
    EXPECT_TRUE(StopOwed(*a.m));
    ExpectEveryRunEnded();
}

// "Закрыть" while a start waits for its module (its device error being
// cleared, or the module being identified): every waiting start is given
// up, its panel saying why, before the question comes; none goes out under
// it, and "Отмена" leaves no device charging.
TEST_F(CommandWaits, CloseCancelsEveryStartStillWaitingBeforeItAsks)
{
    OpenStation();
    Reset();
    Unit &clearing = Add();
    clearing.m->Status.DeviceError = 7;
    clearing.device.clearDelay = 500;
    Unit &identifying = Add();
    identifying.m->ConnectSerial = identifying.m->RequestSerial + 300;
    Devices();
    TMainCommands commands(Env());
    commands.StartPressed(0);
    commands.StartPressed(1);
    ASSERT_TRUE(clearing.m->StartPending);
    ASSERT_TRUE(identifying.m->StartPending);

    QTest::mouseClick(window->obClose, Qt::LeftButton);
    for (Unit *u : {&clearing, &identifying}) {
        EXPECT_FALSE(u->m->StartPending);
        EXPECT_EQ(u->m->StartNote, kStartGivenUpText + kStartClosingReason);
    }
    Pump(commands, 2000);  // the question is up, then "Отмена"
    EXPECT_EQ(Count(K::StartMethod, 1) + Count(K::StartMethod, 2), 0);
    EXPECT_NE(LastTold(clearing), mdCharge);
    EXPECT_NE(LastTold(identifying), mdCharge);
}

// "Пуск" while the module's stop is still being confirmed (the common
// "Стоп" over sixteen charging devices that take a second each to report
// theirs, the common "Пуск" 0.4 s later): each start waits, its panel
// saying so, and goes out once the device has reported its stop. The same
// for a module's own "Стоп" and "Пауза" (a pause is resumed), and for a
// press while the first press's link opens; "Стоп" pressed meanwhile
// cancels the start; one whose stop goes unconfirmed is given up with the
// reason. Nothing is dropped without a word.
TEST_F(CommandWaits, AStartPressedWhileItsStopIsBeingConfirmedGoesOnceTheStopIsMet)
{
    OpenStation();
    Reset();
    constexpr int kStation = 16;
    for (int i = 0; i < kStation; ++i)
        Running(1000);
    TMainCommands commands(Env());
    int pendingAt401 = 0;
    std::map<int, int> modeAtStart;  // module index: the device's mode when its second run started
    onTurn = [&](int t) {
        if (t == 400)
            commands.CommonStart();
        if (t == 401)
            for (auto &u : units)
                pendingAt401 += u->m->StartPending;
        for (int i = 0; i < kStation; ++i)
            if (!modeAtStart.count(i) && Count(K::StartMethod, units[std::size_t(i)]->m->Address) == 2)
                modeAtStart[i] = units[std::size_t(i)]->m->Status.DeviceMode;
    };
    commands.CommonStop();
    EXPECT_EQ(pendingAt401, kStation) << "every start waits for its module's stop";
    Pump(commands, 1000);
    onTurn = nullptr;
    for (int i = 0; i < kStation; ++i) {
        SCOPED_TRACE(i);
        const Unit &u = *units[std::size_t(i)];
        EXPECT_EQ(u.m->RunState, rsRunning);
        EXPECT_FALSE(u.m->StartPending);
        ASSERT_TRUE(modeAtStart.count(i)) << "no second run";
        EXPECT_EQ(modeAtStart[i], mdStopOpen) << "started before the device reported its stop";
    }

    const struct {
        const char *name;
        std::function<void(TMainCommands &)> first;
        std::function<void(TMainCommands &)> meanwhile;  // at 600 ms, with the start waiting
        int stopDelay;
        int runs;  // StartMethod records
        int state;
        QString note;
    } rows[] = {
        {"Стоп, Пуск", [](TMainCommands &c) { c.Stop(0); }, nullptr, 1000, 2, rsRunning, {}},
        {"Пауза, Пуск: resumed", [](TMainCommands &c) { c.Pause(0); }, nullptr, 1000, 1, rsRunning, {}},
        {"Стоп, Пуск, Стоп", [](TMainCommands &c) { c.Stop(0); }, [](TMainCommands &c) { c.Stop(0); }, 1000, 1,
         rsStopped, {}},
        {"Стоп never confirmed, Пуск", [](TMainCommands &c) { c.Stop(0); }, nullptr, kNever, 1, rsStopped,
         kStartGivenUpText + kStartStopUnconfirmedReason},
        // "Пуск" on the running module stops its run first; "Пауза" meanwhile
        // keeps the new run from going out.
        {"Пуск, Пауза", [](TMainCommands &c) { c.StartPressed(0); }, [](TMainCommands &c) { c.Pause(0); }, 1000, 1,
         rsStopped, {}},
    };
    // "Пуск" again while the first press's link is still opening (after the
    // double tap): a start that waits for the link and the module.
    Reset();
    Unit &opening = Add();
    opening.link.Open = false;
    commands.DoubleClickMs = 100;
    onTurn = [&](int t) {
        if (t == 300) {
            commands.StartPressed(0);
            EXPECT_TRUE(opening.m->StartPending);
        }
        if (t == 500) {
            opening.m->Connector = &opening.link;
            opening.link.Open = true;
        }
    };
    commands.StartPressed(0);
    Pump(commands, 100);
    onTurn = nullptr;
    EXPECT_EQ(opening.m->RunState, rsRunning);
    EXPECT_EQ(Count(K::StartMethod, 1), 1);

    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        Unit &a = Running(row.stopDelay);
        onTurn = [&](int t) {
            if (t == 400) {
                commands.StartPressed(0);
                EXPECT_TRUE(a.m->StartPending || a.m->CommandUnderWay);
            }
            if (t == 600 && row.meanwhile)
                row.meanwhile(commands);
        };
        row.first(commands);
        Pump(commands, 500);
        onTurn = nullptr;
        EXPECT_FALSE(a.m->StartPending);
        EXPECT_EQ(Count(K::StartMethod, 1), row.runs);
        EXPECT_EQ(a.m->RunState, row.state);
        EXPECT_EQ(a.m->StartNote, row.note);
        EXPECT_EQ(LastTold(a) == mdCharge, row.state == rsRunning);
    }
}

// "Пуск" right after a connect waits for the module's first reading on the
// link and for a calibration to convert the set point with, for as long as
// the module answers, without holding the window; its panel says so. Only a
// module that stops answering, or that has no calibration once it is
// identified, is refused, with one short reason; no run is logged for it.
// The common start tells its refusals once, a line a reason.
TEST_F(CommandWaits, AStartWaitsForAModuleBeingIdentifiedAndRefusesOnlyWithAReason)
{
    OpenStation();
    Reset();
    Unit &soon = Add();
    Unit &slow = Add();
    Unit &uncalibrated = Add();
    // The device's first reading on this link comes with its 500th poll; the
    // second module's much later, on a busy line.
    soon.m->ConnectSerial = soon.m->RequestSerial + 500;
    slow.m->ConnectSerial = slow.m->RequestSerial + 20000;
    uncalibrated.m->UserConfig = TUserConfig{};
    TMainCommands commands(Env());
    QStringList told;
    commands.Tell = [&told](const QString &text) { told << text; };

    commands.StartModule(0);
    commands.StartModule(1);
    commands.StartModule(2);
    EXPECT_EQ(waits, 0) << "the window is never held";
    EXPECT_TRUE(soon.m->StartPending && slow.m->StartPending && uncalibrated.m->StartPending);
    Pump(commands, 600);
    EXPECT_EQ(soon.m->RunState, rsRunning);
    EXPECT_EQ(LastTold(soon), mdCharge);
    Pump(commands, 20000);
    EXPECT_EQ(slow.m->RunState, rsRunning) << "a busy line only makes the start later";
    EXPECT_TRUE(told.isEmpty());

    // Identified without a calibration: refused on its panel, no run.
    EXPECT_TRUE(uncalibrated.m->StartPending);
    uncalibrated.m->GotUserConfig = true;
    Pump(commands, 1);
    EXPECT_FALSE(uncalibrated.m->StartPending);
    EXPECT_TRUE(uncalibrated.m->StartNote.contains(QStringLiteral("калибровк")))
        << uncalibrated.m->StartNote.toStdString();
    EXPECT_EQ(LastTold(uncalibrated), kNever);
    EXPECT_EQ(Count(K::StartMethod, 3), 0) << "no run logged that never went out";

    // A module that stops answering while its start waits.
    Reset();
    Unit &silent = Add();
    silent.m->ConnectSerial = silent.m->RequestSerial + 1000000;
    commands.StartModule(0);
    Pump(commands, 100);
    EXPECT_TRUE(silent.m->StartPending);
    silent.m->Unanswered = kUnansweredLimit + 1;
    Pump(commands, 1);
    EXPECT_FALSE(silent.m->StartPending);
    EXPECT_TRUE(silent.m->StartNote.contains(QStringLiteral("не отвечает"))) << silent.m->StartNote.toStdString();
    EXPECT_EQ(LastTold(silent), kNever);

    // The common start: refusals told once, one line a reason.
    Reset();
    for (int i = 0; i < 4; ++i)
        Add().m->Unanswered = kUnansweredLimit + 1;
    Add().m->BoundMethod = TMethodAKB{};
    Add();
    told.clear();
    commands.CommonStart();
    EXPECT_EQ(waits, 0);
    Pump(commands, 5);
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0].count(QLatin1Char('\n')), 2) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains(QStringLiteral("№1–№4: модуль не отвечает"))) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains(QStringLiteral("№5: нет этапов"))) << told[0].toStdString();
    EXPECT_EQ(units[5]->m->RunState, rsRunning);
}

// A module at address 0 (only a hand-written config.ini makes one): its
// run could not be logged, so no start goes out, the reason on its panel
// and in a box, and "Связь" says so.
TEST_F(CommandWaits, NoRunStartsWhereItCouldNotBeLogged)
{
    OpenStation();
    Reset();
    Unit &zero = Add();
    zero.m->Address = 0;
    Devices();
    TMainCommands commands(Env());
    QStringList told;
    commands.Tell = [&told](const QString &text) { told << text; };
    commands.StartModule(0);
    Pump(commands, 100);
    EXPECT_EQ(zero.m->RunState, rsStopped);
    EXPECT_EQ(LastTold(zero), kNever);
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(zero.m->StartNote, kStartRefusedText + kStartAddressZeroReason);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(kStartAddressZeroReason)) << told[0].toStdString();
    EXPECT_FALSE(zero.m->RunControl->StartMethod()) << "nor from the run control itself";
    EXPECT_TRUE(records.empty());

    told.clear();
    zero.m->ConnectString = QStringLiteral("COM:/dev/k2-none");
    commands.ConnectAll();
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(QStringLiteral("журнал"))) << told[0].toStdString();
    EXPECT_TRUE(told[0].endsWith(QStringLiteral("№1."))) << told[0].toStdString();
}

// The set-up's "Сохранить" with a settings file that cannot be written:
// every module the station then has has its run control and its panel.
TEST_F(CommandWaits, TheSetUpsSaveWithAnUnwritableSettingsFileLeavesNoModuleWithoutControl)
{
    OpenStation(1);
    ASSERT_EQ(ZRMModules.Count(), 1);
    window->obConnectSetupClick();
    ASSERT_TRUE(LinksSuspended);
    TfrmConnect &dlg = ConnectDialog();
    const auto keyboard = dlg.Keyboard;
    dlg.Keyboard = [](QString &text, int) {
        text = QStringLiteral("3");
        return true;
    };
    QTest::mouseClick(dlg.eZRMCount, Qt::LeftButton);
    // The settings folder is a plain file now: nothing can be written there.
    const QString blocked = PathOf(QStringLiteral("blocked"));
    WriteBytes(blocked, "x");
    SettingsFolder = blocked;
    QTest::mouseClick(dlg.obOk, Qt::LeftButton);
    SettingsFolder = Folder();

    const QStringList told = Messages();
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(QStringLiteral("файл настроек"))) << told[0].toStdString();
    EXPECT_EQ(ZRMModules.Count(), window->PanelCount());
    for (int i = 0; i < ZRMModules.Count(); ++i) {
        SCOPED_TRACE(i);
        const ModulePtr m = ZRMModules.At(i);
        EXPECT_NE(m->RunControl, nullptr);
        ASSERT_NE(window->PanelOf(i), nullptr);
        EXPECT_EQ(window->PanelOf(i)->Module(), m);
    }
    dlg.obCancelClick();
    dlg.Keyboard = keyboard;
}

}  // namespace
