#include "AppFixture.h"

#include "common/FakeSystemActions.h"
#include "shell/Boxes.h"
#include "app/Shutdown.h"
#include "platform/Pump.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <utility>

namespace {

// Steps and actions that write down what ran, and whether the shut-down had
// been marked by then.
class Recorder : public ShutdownSteps {
public:
    std::vector<std::string> done;
    // Runs inside the stop step, as events do during its wait.
    std::function<void()> duringStops;

    void StopControlTimers() override { Note("timers"); }
    void StopAllModules(bool askable) override
    {
        Note(askable ? "stop" : "stop unasked");
        if (auto f = std::exchange(duringStops, nullptr))
            f();
    }
    void NobodyToAsk() override { Note("nobody to ask"); }
    void StopInterfaceTimers() override { Note("interface"); }
    void SaveSettings() override { Note("save"); }
    void FlushLog() override { Note("flush"); }
    void RestoreWindow() override { Note("window"); }

    TShutdown::Actions Actions()
    {
        TShutdown::Actions a;
        a.copyErrorFiles = [this] { Note("copies"); };
        a.powerOff = [this] {
            Note("power-off");
            return Sys().PowerOff();
        };
        a.tell = [this](const QString &text) { Note(text == kPowerOffFailedText ? "tell" : "tell?"); };
        a.closeProgram = [this] { Note("close"); };
        return a;
    }

private:
    void Note(const char *what) { done.push_back(std::string(ShuttingDown ? "" : "(early) ") + what); }
};

using Steps = std::vector<std::string>;
const Steps kShutdownWork = {"timers", "stop", "interface", "save", "flush", "window"};
// After a signal nobody is asked: the wait for the stops has its bound.
const Steps kShutdownWorkUnasked = {"timers", "stop unasked", "interface", "save", "flush", "window"};
// A signal during the wait for the stops: from then on nobody is asked.
const Steps kShutdownWorkSignalled = {"timers", "stop", "nobody to ask", "interface", "save", "flush", "window"};

Steps Then(Steps a, const Steps &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ShutdownTest : public AppFixture {
protected:
    FakeSystemActions sys_;
    Recorder rec_;
    TShutdown shutdown_{rec_, rec_.Actions()};
};

TEST_F(ShutdownTest, ShutdownWorkMarksTheShutdownThenRunsItsStepsInOrder)
{
    shutdown_.ShutdownWork();
    EXPECT_EQ(rec_.done, kShutdownWork);
    EXPECT_TRUE(ShuttingDown);
}

// An answer only asks: the shut-down is marked at once, and the sequence
// runs when it is served from the top of the event loop.
TEST_F(ShutdownTest, QuitAnswers)
{
    const struct {
        const char *name;
        void (TShutdown::*answer)();
        bool errorSeen;
        bool powerOffStarts;
        Steps expected;
        int powerOffs;
    } rows[] = {
        {"Да", &TShutdown::QuitYes, false, true, Then(kShutdownWork, {"power-off"}), 1},
        {"Да after a device error", &TShutdown::QuitYes, true, true, Then(kShutdownWork, {"copies", "power-off"}), 1},
        {"Да, power-off fails", &TShutdown::QuitYes, true, false,
         Then(kShutdownWork, {"copies", "power-off", "tell", "close"}), 1},
        // The copies of "Нет" follow the message loop.
        {"Нет", &TShutdown::QuitNo, true, true, Then(kShutdownWork, {"close"}), 0},
        {"SIGTERM", &TShutdown::QuitBySignal, true, true, Then(kShutdownWorkUnasked, {"close"}), 0},
        {"Отмена", &TShutdown::QuitCancel, true, true, {}, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ResetProgramSettings();
        ErrorSeen = row.errorSeen;
        sys_.powerOffResult = row.powerOffStarts;
        sys_.powerOffCalls = 0;
        Recorder rec;
        TShutdown shutdown(rec, rec.Actions());
        (shutdown.*row.answer)();
        EXPECT_TRUE(rec.done.empty()) << "nothing runs where the answer came";
        EXPECT_EQ(ShuttingDown.load(), !row.expected.empty()) << "marked at once";
        EXPECT_EQ(shutdown.Asked(), !row.expected.empty());
        shutdown.Serve();
        EXPECT_EQ(rec.done, row.expected);
        EXPECT_EQ(sys_.powerOffCalls, row.powerOffs);
        EXPECT_FALSE(shutdown.Asked());
    }
}

TEST_F(ShutdownTest, TheSequenceWaitsForTheTopAndAsksWhatWaitsBelowToEnd)
{
    bool top = false;
    int unwound = 0;
    TShutdown::Actions actions = rec_.Actions();
    actions.atTop = [&] { return top; };
    actions.unwind = [&] { ++unwound; };
    TShutdown shutdown(rec_, actions);
    shutdown.QuitBySignal();
    EXPECT_EQ(unwound, 1) << "every window is asked to close at the request";
    shutdown.Serve();  // served inside a wait, or with a dialog open
    shutdown.Serve();
    EXPECT_TRUE(rec_.done.empty());
    EXPECT_EQ(unwound, 3) << "and again at each try";
    EXPECT_TRUE(shutdown.Asked());
    // The retry comes by itself once control is back at the top.
    top = true;
    ASSERT_TRUE(PumpUntil([&] { return !shutdown.Asked(); }, 1000));
    EXPECT_EQ(rec_.done, Then(kShutdownWorkUnasked, {"close"}));
}

// A window that never lets go cannot hold the safety steps back: once the
// top has not been reached within the bound, the sequence runs where it
// stands, and the program still closes (or powers off) after it.
TEST_F(ShutdownTest, TheSequenceRunsWhereItStandsWhenTheTopIsNotReachedInTime)
{
    const struct {
        const char *name;
        void (TShutdown::*answer)();
        Steps expected;
    } rows[] = {
        {"SIGTERM", &TShutdown::QuitBySignal, Then(kShutdownWorkUnasked, {"close"})},
        {"Нет", &TShutdown::QuitNo, Then(kShutdownWork, {"close"})},
        {"Да", &TShutdown::QuitYes, Then(kShutdownWork, {"power-off"})},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ResetProgramSettings();
        Recorder rec;
        int unwound = 0;
        TShutdown::Actions actions = rec.Actions();
        actions.atTop = [] { return false; };  // a dialog below that refuses to close
        actions.unwind = [&] { ++unwound; };
        TShutdown shutdown(rec, actions);
        QElapsedTimer t;
        t.start();
        (shutdown.*row.answer)();
        ASSERT_TRUE(PumpUntil([&] { return !shutdown.Asked(); }, 5000)) << "never ran";
        const qint64 took = t.elapsed();
        EXPECT_EQ(rec.done, row.expected);
        EXPECT_GE(took, TShutdown::kTopWaitMs - 50) << "what waits below was asked to end first";
        EXPECT_LT(took, TShutdown::kTopWaitMs + 1000);
        EXPECT_GT(unwound, 10);
    }
}

TEST_F(ShutdownTest, OpenEditsAreSettledBeforeAQuitAnswerIsTaken)
{
    const struct {
        const char *name;
        void (TShutdown::*answer)();
        bool settled;  // what settling the edits returned
        int settles;
        bool asked;
    } rows[] = {
        {"Да, edits settled", &TShutdown::QuitYes, true, 1, true},
        {"Нет, edits settled", &TShutdown::QuitNo, true, 1, true},
        {"Да, the save failed", &TShutdown::QuitYes, false, 1, false},
        {"Нет, the save failed", &TShutdown::QuitNo, false, 1, false},
        {"a signal asks nobody", &TShutdown::QuitBySignal, false, 0, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ResetProgramSettings();
        Recorder rec;
        int settles = 0;
        TShutdown::Actions actions = rec.Actions();
        actions.settleEdits = [&] {
            ++settles;
            EXPECT_FALSE(ShuttingDown) << "settled before the shut-down is asked for";
            return row.settled;
        };
        TShutdown shutdown(rec, actions);
        (shutdown.*row.answer)();
        EXPECT_EQ(settles, row.settles);
        EXPECT_EQ(shutdown.Asked(), row.asked);
        EXPECT_EQ(ShuttingDown.load(), row.asked);
    }
}

TEST_F(ShutdownTest, ErrorCopiesAreTakenOncePerRun)
{
    ErrorSeen = true;
    sys_.powerOffResult = false;
    shutdown_.QuitYes();
    shutdown_.Serve();
    shutdown_.ErrorCopies();  // after the loop
    EXPECT_EQ(std::count(rec_.done.begin(), rec_.done.end(), "copies"), 1);
}

TEST_F(ShutdownTest, AnswersAndSignalsDuringTheShutdownDoNotRunItTwice)
{
    using Call = void (TShutdown::*)();
    const struct {
        const char *name;
        Call first;
        Call beforeServed;  // null: none
        Call meanwhile;     // during the stop step's wait; null: none
        Call after;         // once it has been served; null: none
        Steps expected;
    } rows[] = {
        {"Нет pressed twice", &TShutdown::QuitNo, &TShutdown::QuitNo, &TShutdown::QuitNo, nullptr,
         Then(kShutdownWork, {"close"})},
        {"Да pressed during Нет", &TShutdown::QuitNo, &TShutdown::QuitYes, &TShutdown::QuitYes, nullptr,
         Then(kShutdownWork, {"close"})},
        // A signal during the wait for the stops: nobody is asked from then on.
        {"signal during Нет", &TShutdown::QuitNo, nullptr, &TShutdown::QuitBySignal, nullptr,
         Then(kShutdownWorkSignalled, {"close"})},
        {"signal during Да: power-off, then closed", &TShutdown::QuitYes, nullptr, &TShutdown::QuitBySignal, nullptr,
         Then(kShutdownWorkSignalled, {"power-off", "close"})},
        {"signal before Да is served: power-off, then closed", &TShutdown::QuitYes, &TShutdown::QuitBySignal, nullptr,
         nullptr, Then(kShutdownWorkUnasked, {"power-off", "close"})},
        {"signal alone: as Нет", &TShutdown::QuitBySignal, nullptr, nullptr, nullptr,
         Then(kShutdownWorkUnasked, {"close"})},
        {"signal after Да: only closes", &TShutdown::QuitYes, nullptr, nullptr, &TShutdown::QuitBySignal,
         Then(kShutdownWork, {"power-off", "close"})},
        {"Нет after Да: only closes", &TShutdown::QuitYes, nullptr, nullptr, &TShutdown::QuitNo,
         Then(kShutdownWork, {"power-off", "close"})},
        {"Да after Да: nothing more", &TShutdown::QuitYes, nullptr, nullptr, &TShutdown::QuitYes,
         Then(kShutdownWork, {"power-off"})},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ResetProgramSettings();
        Recorder rec;
        TShutdown shutdown(rec, rec.Actions());
        if (row.meanwhile)
            rec.duringStops = [&] {
                EXPECT_TRUE(shutdown.Running());
                (shutdown.*row.meanwhile)();
                shutdown.Serve();
            };
        (shutdown.*row.first)();
        if (row.beforeServed)
            (shutdown.*row.beforeServed)();
        shutdown.Serve();
        if (row.after) {
            (shutdown.*row.after)();
            shutdown.Serve();
        }
        EXPECT_EQ(rec.done, row.expected);
        EXPECT_FALSE(shutdown.Running());
    }
}

// The quit dialog wired as the program wires it.
TEST_F(ShutdownTest, QuitDialogButtons)
{
    TfrmQuit dialog;
    dialog.OnYes = [this] { shutdown_.QuitYes(); };
    dialog.OnNo = [this] { shutdown_.QuitNo(); };
    dialog.OnCancel = [this] { shutdown_.QuitCancel(); };

    dialog.ShowModeless();
    QTest::mouseClick(dialog.obCancel, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(rec_.done.empty());
    EXPECT_FALSE(ShuttingDown);
    EXPECT_EQ(sys_.powerOffCalls, 0);

    dialog.ShowModeless();
    QTest::mouseClick(dialog.obYes, Qt::LeftButton);
    EXPECT_TRUE(ShuttingDown);
    ASSERT_TRUE(PumpUntil([&] { return !shutdown_.Asked(); }, 1000));
    EXPECT_EQ(rec_.done, Then(kShutdownWork, {"power-off"}));
    EXPECT_TRUE(dialog.isVisible());  // until the system ends the program
    EXPECT_EQ(sys_.powerOffCalls, 1);
}

}  // namespace
