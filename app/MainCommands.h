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

#include <functional>

inline const QString kNoModuleText = QStringLiteral("Не найден модуль О_0");
inline const QString kNoMethodText = QStringLiteral("Не указан метод");
inline const QString kNoStagesText = QStringLiteral("Нет этапов");
inline const QString kPauseLogText = QStringLiteral("Нажата кнопка \"ПАУЗА\"");
inline const QString kLinkAttemptText = QStringLiteral("Идет попытка связи, подождите.");
inline const QString kSwitchOffText = QStringLiteral("Выключить устроства?");
inline const QString kNoReportText = QStringLiteral("Программа для построения отчетов не найдена.");
inline const QString kSuspendedText =
    QStringLiteral("Связь с модулями приостановлена, пока открыта настройка подключения.");
inline constexpr int64_t kStartWaitMs = 1000;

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
    // second); the run starts on the next press.
    void StartPressed(int index);
    // The start itself under the module's guard: the first stage selected
    // when none is, a device error stopped first (waiting up to one second
    // for it to clear), then the method's start unless the error stayed.
    // Refused while another command holds the module (a second "Пуск", a
    // stop's wait). The wait gives up when a stop is pressed (the stop is
    // carried out), the module leaves the list or the shut-down is asked for.
    void StartModule(int index);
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
    // disconnects them and frees every connector.
    void DisconnectAll();
    // Every module stopped together: all stops queued, then one wait of at
    // most a second (StopEveryModule).
    void StopAllModules(bool byStopButton);

    // The guard of the set-up dialogs up to the question: false when a
    // connect or disconnect is under way (the operator is told), the
    // operator keeps the modules on, or the shut-down has been asked for;
    // otherwise everything is disconnected, LinksSuspended := suspend, and
    // true. `ask` puts the question.
    bool ConfirmStopAll(bool suspend, const std::function<bool(const QString &)> &ask);

    // Whether a command that starts or connects modules, or binds a method,
    // may run now. Refused once the shut-down has been asked for (nothing is
    // said: the program is ending), while every module is being stopped and
    // disconnected, and while the links are suspended (the operator is told).
    bool MayStartOrConnect();

private:
    ModulePtr At(int index);
    // The same without a word.
    bool Blocked() const;
    // After a wait of a command holding `command`: true when the command is
    // to end there. A stop pressed meanwhile is carried out now.
    bool GiveUp(TZRMModule &m, const TModuleCommand &command);

    TRunEnv env_;
    uint64_t stopsOfAll_ = 0;  // every stop of all modules counts one
};

// Where the report program is: the setting when it is an absolute path, else
// in the program folder.
QString ReportProgramPath(const QString &setting, const QString &programFolder);
