#pragma once
// The operator's commands from the main window, apart from the widgets: per
// module (start, stop, pause, the stage and cycle entries) and for all
// modules (connect, common start, pause and stop, the guard before the
// set-up dialogs). The window's forms call these and show what they return.
//
// Main thread only. Every wait keeps the event loop running, so a tap, a
// timer, a signal or a rebuild of the module list may run inside it: a
// command holds its module's guard (TModuleCommand) across its waits and
// checks again afterwards whether the module is still listed, whether a stop
// was pressed meanwhile and whether the shut-down has been asked for.
#include "app/CommandTexts.h"
#include "app/ExitWait.h"
#include "modules/RunControl.h"
#include "modules/ZRMModule.h"

#include <QString>

#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

inline const QString kNoModuleText = QStringLiteral("Не найден модуль О_0");
inline const QString kNoMethodText = QStringLiteral("Не указан метод");
inline const QString kNoStagesText = QStringLiteral("Нет этапов");
inline const QString kPauseLogText = QStringLiteral("Нажата кнопка \"ПАУЗА\"");
inline const QString kLinkAttemptText = QStringLiteral("Идет попытка связи, подождите.");
inline const QString kSwitchOffText = QStringLiteral("Выключить устроства?");
inline const QString kNoReportText = QStringLiteral("Программа для построения отчетов не найдена.");
inline const QString kSuspendedText =
    QStringLiteral("Связь с модулями приостановлена, пока открыта настройка подключения.");
// How long "Пуск" on a closed link waits for the link to open.
inline constexpr int64_t kStartWaitMs = 1000;
// A command refused while "Отключить" (or the set-up guard) waits for the
// stops, before any module is seen to hold it.
inline const QString kDisconnectingText =
    QStringLiteral("Идёт отключение: ожидается подтверждение останова модулей, подождите.");

class TMainCommands {
public:
    explicit TMainCommands(TRunEnv env = TRunEnv()) : env_(std::move(env)) {}

    // Shown to the operator: a message box with one button.
    std::function<void(const QString &)> Tell;
    // The commands' standing notice, which holds nothing: what a wait for
    // stops ("Отключить", the set-up guard, the exit) waits for, and then
    // the links kept for a stop. Called when its text changes, and with the
    // same text when it is to be shown again; an empty text takes it down,
    // as soon as it stops being true.
    std::function<void(const QString &)> Notice;
    // The exit's offer to close the program anyway, leaving the modules that
    // still go (a button on the notice, which calls LeaveModulesGoing):
    // shown (true) once it stands, taken down (false) when it no longer does.
    std::function<void(bool offered)> LeaveOffer;
    // The set-up guard's "wait" while a connect or disconnect is under way
    // (the red message box); Tell when unset.
    std::function<void(const QString &)> TellWait;
    // The panel of module i cannot be used (bad settings): why, else empty.
    std::function<QString(int)> Unusable;

    // The connect button's connect or disconnect of all is under way.
    bool Connecting = false;
    // Every module is being stopped and disconnected ("Отключить", the
    // set-up guard).
    bool Disconnecting = false;

    // The module's "Пуск". A closed link is only opened (waiting up to one
    // second); the run starts on the next press, but not on the second tap
    // of a double tap: a press within the double-click interval of the
    // press that connected the module is let go. A later press while the
    // link is still opening is a start that waits for it.
    void StartPressed(int index);
    // The double-click interval in ms; the platform's when negative.
    int DoubleClickMs = -1;
    // The start itself: the first stage selected when none is; then the
    // method's start at once when the module is ready (StartReadiness), or,
    // while it is being identified or its device error is being cleared, a
    // start that waits (TZRMModule::StartPending, said on its panel) and
    // goes out from ServePending once it is ready. No wait holds the window.
    // A start also waits while another command holds the module (a stop's
    // or a pause's wait, the link's opening) and while the module's stop is
    // still being confirmed: it goes once that is done and the stop met. A
    // start already asked for or under way stands for a second press.
    // Refused with the reason when the module does not answer or cannot
    // start. "Стоп", "Пауза", "Отключить", "Закрыть", a new method and the
    // shut-down cancel a waiting start. A module whose link "Отключить"
    // kept for its stop keeps it: the operator wants it going.
    void StartModule(int index);
    // The interface tick's part: waiting starts that are ready go out, those
    // that cannot any more are given up with the reason on the panel (a
    // start waiting for a stop that went unconfirmed among them); links
    // kept for a stop not yet confirmed close once it is (a kept link being
    // restored stays kept).
    void ServePending();
    // The interface tick's last step, after the panels: a link that closed
    // under a device that may be going is opened again (RestoreLinks), not
    // while a connect or disconnect is under way, the set-up is open or the
    // shut-down was asked for. Opening may wait with the event loop running.
    void ServeLinks();
    // "Закрыть": every start still waiting is given up before the question,
    // its panel saying why; none goes out under the question.
    void CancelWaitingStarts(const QString &reason);
    void Stop(int index);
    // Pauses and logs that the pause button was pressed. A start still
    // stopping the run before it goes no further: the module ends stopped.
    void Pause(int index);
    // Every module not running is started (no link, method or stage check);
    // ends early when a stop of all modules, a disconnect or the shut-down
    // comes during one of its waits.
    void CommonStart();
    void CommonPause();
    void CommonStop();
    // Connects every module in list order; stops when the shut-down begins.
    void ConnectAll();
    // Stops every module with the automatic reason; unless shutting down,
    // disconnects them and frees every connector. A module that answers
    // while it may still be going keeps its link (and so its connector), the
    // stop goes on being sent, and the link closes by itself once the stop
    // is met (ServePending). The notice says at once which modules hold the
    // wait, then which links are kept, and goes once none is. Refused with
    // the reason while a disconnect is under way, and does nothing once
    // the shut-down has been asked for (its own stop comes). True when every
    // module was disconnected.
    bool DisconnectAll();
    // Every module stopped together, each run's end logged with `reason`:
    // all stops queued, then one wait (StopEveryModule). The wait of
    // "Отключить" tells what holds it in the notice as soon as it is seen:
    // the modules that answer and go on, and those that no longer answer.
    // The exit's (reason Exit) is TExitWait: it does not end while a module
    // that answers may still be going, unless the operator leaves it going
    // (LeaveOffer, LeaveModulesGoing) or, with nobody to ask, its bound
    // passes; its notice names every such module and why, its text-log
    // lines say the same and what was left, and it takes the notice down
    // after it.
    void StopAllModules(TStopReason reason);
    // Nobody can be asked at the exit any more (a signal came): its wait
    // ends within its bound, also when under way.
    void NobodyToAsk();
    // The operator's word at the exit: the program closes, leaving the
    // modules that still go.
    void LeaveModulesGoing();
    // Links kept open by the last "Отключить" until their stops are met.
    int DisconnectsPending() const { return static_cast<int>(keptForStop_.size()); }

    // The guard of the set-up dialogs up to the question: false when a
    // connect or disconnect is under way (the operator is told which), the
    // operator keeps the modules on, a module that answers has not
    // confirmed its stop (DisconnectAll tells why), or the shut-down has been
    // asked for; otherwise everything is disconnected,
    // LinksSuspended := suspend, and true. `ask` puts the question.
    bool ConfirmStopAll(bool suspend, const std::function<bool(const QString &)> &ask);

    // Whether a command that starts or connects modules, or binds a method,
    // may run now. Refused once the shut-down has been asked for (nothing is
    // said: the program is ending; the notice of what its wait for the stops
    // waits for is shown again), while every module is being stopped and
    // disconnected (the notice says what the disconnect waits for), and
    // while the links are suspended (the operator is told).
    bool MayStartOrConnect();

private:
    ModulePtr At(int index);
    // StartModule, with a refusal's reason put into `refused` (module number
    // and reason) instead of told when it is given.
    void StartModule(int index, std::vector<std::pair<int, QString>> *refused);
    // The start of a ready module under its guard; false when another
    // command holds it.
    bool StartNow(TZRMModule &m);
    // A start of these commands holds the module now.
    bool StartUnderWay(const TZRMModule &m) const;
    // Why a waiting start cannot go any more, else empty: its stop settled
    // without being met, or the module refuses (StartReadiness). Starts it
    // when it is ready.
    void ServeStart(int index, TZRMModule &m);
    // A waiting start given up: why, on its panel and in the text log.
    void GiveUpStart(int index, TZRMModule &m, const QString &why);
    bool DisconnectAll(TStopReason reason);
    // The notice's text, told when it changed (or `again`).
    void SetNotice(const QString &text, bool again = false);
    // Watches a wait for stops: names the modules that hold it and those
    // heard no more.
    void WatchStops(const std::vector<TZRMModule *> &owed);
    // The exit's stop of every module and its wait.
    void StopForExit();
    // What the exit's wait holds for, in the notice, and its offer.
    void ShowExitWait(const TExitWait &wait);
    // The refusal while a disconnect waits: what holds it, shown again.
    void TellDisconnecting();
    // The notice of the links kept for a stop (none: taken down).
    void NoticeKept();
    // The operator wants the module going: its link is not closed for a stop.
    void ForgetKept(const TZRMModule &m);
    // The run-log message of a pause button pressed.
    void LogPausePressed(const TZRMModule &m);
    void ServeDisconnects();
    // The same without a word.
    bool Blocked() const;
    // After a wait of a command holding `command`: true when the command is
    // to end there. A stop pressed meanwhile is carried out now.
    bool GiveUp(TZRMModule &m, const TModuleCommand &command);

    TRunEnv env_;
    uint64_t stopsOfAll_ = 0;  // every stop of all modules counts one
    // The module the last "Пуск" connected, and when that press came.
    std::weak_ptr<TZRMModule> connectPressed_;
    uint64_t connectPressedAt_ = 0;
    // Modules "Отключить" left connected for a stop still owed.
    std::vector<std::weak_ptr<TZRMModule>> keptForStop_;
    // Modules a start of these commands holds (StartNow).
    std::vector<const TZRMModule *> starting_;
    QString notice_;              // the notice's text now; empty when down
    QString waitName_;            // the wait for stops the notice speaks of
    TStopsHeld held_;             // the modules it last named
    TExitWait *exitWait_ = nullptr;  // the exit's wait while it runs
    bool nobodyToAsk_ = false;       // the exit is to ask nobody
    bool offered_ = false;           // the exit's offer is shown
};

// The refusals of a start for many modules in one text: one line for each
// reason, with the modules it holds for.
QString StartRefusalsText(const std::vector<std::pair<int, QString>> &refused);

// Where the report program is: the setting when it is an absolute path, else
// in the program folder.
QString ReportProgramPath(const QString &setting, const QString &programFolder);
