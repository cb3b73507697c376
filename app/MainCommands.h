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

// The box of "Отключить" (and of the set-up guard) for modules that answer
// while their stop is not confirmed: their links stay open until it is.
QString StopsUnconfirmedText(const std::vector<int> &numbers);

class TMainCommands {
public:
    explicit TMainCommands(TRunEnv env = TRunEnv()) : env_(std::move(env)) {}

    // Shown to the operator: a message box with one button.
    std::function<void(const QString &)> Tell;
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
    // press that connected the module is let go.
    void StartPressed(int index);
    // The double-click interval in ms; the platform's when negative.
    int DoubleClickMs = -1;
    // The start itself: the first stage selected when none is; then the
    // method's start at once when the module is ready (StartReadiness), or,
    // while it is being identified or its device error is being cleared, a
    // start that waits (TZRMModule::StartPending, said on its panel) and
    // goes out from ServePending once it is ready. No wait holds the window.
    // Refused with the reason when the module does not answer or cannot
    // start, and while another command holds the module (a second "Пуск",
    // a stop's wait). "Стоп", "Пауза", "Отключить", a new method and the
    // shut-down cancel a waiting start.
    void StartModule(int index);
    // The interface tick's part: waiting starts that are ready go out, those
    // that cannot any more are given up with the reason on the panel; links
    // kept for a stop not yet confirmed close once it is.
    void ServePending();
    void Stop(int index);
    // Pauses and logs that the pause button was pressed.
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
    // while its stop is still not confirmed keeps its link (and so its
    // connector), the stop goes on being sent, and the link closes by
    // itself once the stop is met (ServePending); the operator is told why
    // when the device answered against the stop. True when every module was
    // disconnected.
    bool DisconnectAll();
    // Every module stopped together: all stops queued, then one wait
    // (StopEveryModule).
    void StopAllModules(bool byStopButton);
    // Links kept open by the last "Отключить" until their stops are met.
    int DisconnectsPending() const { return static_cast<int>(keptForStop_.size()); }

    // The guard of the set-up dialogs up to the question: false when a
    // connect or disconnect is under way (the operator is told), the
    // operator keeps the modules on, a module that answers has not
    // confirmed its stop (DisconnectAll tells why), or the shut-down has been
    // asked for; otherwise everything is disconnected,
    // LinksSuspended := suspend, and true. `ask` puts the question.
    bool ConfirmStopAll(bool suspend, const std::function<bool(const QString &)> &ask);

    // Whether a command that starts or connects modules, or binds a method,
    // may run now. Refused once the shut-down has been asked for (nothing is
    // said: the program is ending), while every module is being stopped and
    // disconnected, and while the links are suspended (the operator is told).
    bool MayStartOrConnect();

private:
    ModulePtr At(int index);
    // StartModule, with a refusal's reason put into `refused` (module number
    // and reason) instead of told when it is given.
    void StartModule(int index, std::vector<std::pair<int, QString>> *refused);
    // The start of a ready module under its guard; false when another
    // command holds it.
    bool StartNow(TZRMModule &m);
    // The run-log message of a pause button pressed.
    void LogPausePressed(const TZRMModule &m);
    void ServeDisconnects();
    // Disconnects those of `modules` whose stop is met or that do not answer,
    // keeps the others (returned), and frees every link no listed module is
    // attached to.
    std::vector<ModulePtr> DisconnectStopped(const std::vector<ModulePtr> &modules);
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
};

// The refusals of a start for many modules in one text: one line for each
// reason, with the modules it holds for.
QString StartRefusalsText(const std::vector<std::pair<int, QString>> &refused);

// Where the report program is: the setting when it is an absolute path, else
// in the program folder.
QString ReportProgramPath(const QString &setting, const QString &programFolder);
