#pragma once
// The orderly shut-down and the three answers of the quit dialog, as a plain
// class over the steps the main window provides, so that tests drive it with
// fakes and no screen.
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>

// The steps of the shut-down, each provided by the main window.
class ShutdownSteps {
public:
    virtual ~ShutdownSteps() = default;
    // Every module's control timer disabled and its handler cleared: no
    // control tick runs any more.
    virtual void StopControlTimers() = 0;
    // Every module stopped with the exit's reason, all stops queued first
    // and then awaited together; the modules stay with their connectors,
    // which stay alive. The wait does not end while a device that answers
    // may still be going, unless the operator leaves it going; with nobody
    // to ask (`askable` false, a signal) it ends within its bound.
    virtual void StopAllModules(bool askable) = 0;
    // A signal came while the stops are awaited: nobody is asked any more,
    // and the wait ends within its bound.
    virtual void NobodyToAsk() {}
    // The main window's plot and interface timers.
    virtual void StopInterfaceTimers() = 0;
    // [Common] and every module's sections of config.ini.
    virtual void SaveSettings() = 0;
    // Waits, with a bound, for the run-log writer to write every queued record.
    virtual void FlushLog() = 0;
    // Gives back the screen the window took (it leaves full-screen).
    virtual void RestoreWindow() = 0;
};

// Waits, with a bound, until the run-log writer has written what is queued;
// records left unwritten are noted in the text log.
void FlushRunLog();

inline const QString kPowerOffFailedText =
    QStringLiteral("Не удалось выключить компьютер. Программа будет закрыта.");

// The shut-down sequence and the quit dialog's answers.
//  "Да":     ShutdownWork, the error copies when a device error was seen, then
//            the power-off. If the power-off cannot be started the operator is
//            told and the program closes as with "Нет". Otherwise the program
//            waits for the system to end it, refusing every start.
//  "Нет":    ShutdownWork, then the program closes (the error copies follow
//            the message loop).
//  "Отмена": nothing; the dialog closes itself.
//  SIGTERM, SIGINT: as "Нет" (QuitBySignal), so a station stopped by the
//            system leaves no module charging and loses no run-log record;
//            nobody is asked, so the wait for the stops ends within its
//            bound (also when the signal comes during the wait).
// An answer or a signal only asks for the shut-down: ShuttingDown is set at
// once (every command that starts or connects refuses from then on, and a
// command in one of its waits gives up) and every window is asked to close
// (unwind), and the sequence itself runs from the top of the event loop:
// Serve runs it when nothing waits below (atTop), and otherwise asks again
// and tries again shortly. A window that still holds the loop after
// kTopWaitMs cannot hold the safety steps back: the sequence then runs where
// it stands (every command checks ShuttingDown after each of its waits and
// starts nothing), and the program closes after it as ever. A second answer
// or signal does not start it again (a signal then closes the program once
// it is done).
class TShutdown {
public:
    // `copyErrorFiles` copies the databases and the settings into the error
    // folder; `powerOff` starts the power-off (false when it cannot start);
    // `tell` shows the operator a message; `closeProgram` closes the quit
    // dialog and the main window, which ends the message loop. `atTop` says
    // whether nothing waits below the caller (none: always); `unwind` asks
    // every window to close, at the request and while the top is not
    // reached (a window may open meanwhile); `settleEdits` runs before a quit
    // answer is taken: open edits are saved or dropped as the operator says,
    // false keeps the program running (none: nothing to settle).
    struct Actions {
        std::function<void()> copyErrorFiles;
        std::function<bool()> powerOff;
        std::function<void(const QString &)> tell;
        std::function<void()> closeProgram;
        std::function<bool()> atTop;
        std::function<void()> unwind;
        std::function<bool()> settleEdits;
    };

    // How soon Serve tries again while something waits below.
    static constexpr int kRetryMs = 10;
    // How long after the request the sequence waits for the top at most.
    static constexpr int kTopWaitMs = 1500;

    TShutdown(ShutdownSteps &steps, Actions actions);

    // Sets ShuttingDown, then runs the steps in order, at once; nothing when
    // it is under way or done.
    void ShutdownWork();
    bool Running() const { return running_; }
    // The shut-down has been asked for and has not run yet.
    bool Asked() const { return asked_ != Ask::None; }
    // Runs what was asked for, when at the top; otherwise later.
    void Serve();
    // The error copies when ErrorSeen is set, at most once per run.
    void ErrorCopies();

    void QuitYes();
    void QuitNo();
    void QuitCancel() {}
    // The orderly end on SIGTERM/SIGINT: ShutdownWork unless it ran already,
    // then the program closes.
    void QuitBySignal();

private:
    enum class Ask { None, Yes, No, Signal };
    void Request(Ask kind);
    void CloseProgram();

    ShutdownSteps &steps_;
    Actions actions_;
    QTimer timer_;
    Ask asked_ = Ask::None;
    uint64_t askedAtMs_ = 0;  // MsSinceStart of the request
    bool copiesDone_ = false;
    bool running_ = false;
    bool done_ = false;           // ShutdownWork ran to its end
    bool closeWhenDone_ = false;  // a signal came while it was asked or ran
    bool signalled_ = false;      // a signal came: nobody to ask
};
