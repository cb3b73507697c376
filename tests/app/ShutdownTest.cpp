#include "AppFixture.h"

#include "common/FakeSystemActions.h"
#include "shell/Boxes.h"
#include "app/Shutdown.h"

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
    void DisconnectAll() override
    {
        Note("disconnect");
        if (auto f = std::exchange(duringStops, nullptr))
            f();
    }
    void StopInterfaceTimers() override { Note("interface"); }
    void SaveSettings() override { Note("save"); }
    void FlushLog() override { Note("flush"); }
    void RestoreWindow() override { Note("window"); }

    TShutdown::Actions Actions()
    {
        return {
            [this] { Note("copies"); },
            [this] {
                Note("power-off");
                return Sys().PowerOff();
            },
            [this](const QString &text) { Note(text == kPowerOffFailedText ? "tell" : "tell?"); },
            [this] { Note("close"); },
        };
    }

private:
    void Note(const char *what) { done.push_back(std::string(ShuttingDown ? "" : "(early) ") + what); }
};

using Steps = std::vector<std::string>;
const Steps kShutdownWork = {"timers", "disconnect", "interface", "save", "flush", "window"};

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
        EXPECT_EQ(rec.done, row.expected);
        EXPECT_EQ(sys_.powerOffCalls, row.powerOffs);
    }
}

TEST_F(ShutdownTest, ErrorCopiesAreTakenOncePerRun)
{
    ErrorSeen = true;
    sys_.powerOffResult = false;
    shutdown_.QuitYes();
    shutdown_.ErrorCopies();  // after the loop
    EXPECT_EQ(std::count(rec_.done.begin(), rec_.done.end(), "copies"), 1);
}

TEST_F(ShutdownTest, AnswersAndSignalsDuringTheShutdownDoNotRunItTwice)
{
    using Call = void (TShutdown::*)();
    const struct {
        const char *name;
        Call first;
        Call meanwhile;  // during the stop step's wait; null: none
        Call after;      // once the first has returned; null: none
        Steps expected;
    } rows[] = {
        {"Нет pressed twice", &TShutdown::QuitNo, &TShutdown::QuitNo, nullptr, Then(kShutdownWork, {"close"})},
        {"Да pressed during Нет", &TShutdown::QuitNo, &TShutdown::QuitYes, nullptr, Then(kShutdownWork, {"close"})},
        {"signal during Нет", &TShutdown::QuitNo, &TShutdown::QuitBySignal, nullptr,
         Then(kShutdownWork, {"close"})},
        {"signal during Да: power-off, then closed", &TShutdown::QuitYes, &TShutdown::QuitBySignal, nullptr,
         Then(kShutdownWork, {"power-off", "close"})},
        {"signal alone: as Нет", &TShutdown::QuitBySignal, nullptr, nullptr, Then(kShutdownWork, {"close"})},
        {"signal after Да: only closes", &TShutdown::QuitYes, nullptr, &TShutdown::QuitBySignal,
         Then(kShutdownWork, {"power-off", "close"})},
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
            };
        (shutdown.*row.first)();
        if (row.after)
            (shutdown.*row.after)();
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
    EXPECT_EQ(rec_.done, Then(kShutdownWork, {"power-off"}));
    EXPECT_TRUE(dialog.isVisible());  // until the system ends the program
    EXPECT_EQ(sys_.powerOffCalls, 1);
}

}  // namespace
