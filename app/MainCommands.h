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
inline constexpr int64_t kStartWaitMs = 1000;
// How long a start waits for a module just connected to give its first
// reading and its calibration before it is refused with the reason.
inline constexpr int64_t kReadyWaitMs = 3000;

// The box of "Отключить" (and of the set-up guard) for modules that answer
// while their stop is not confirmed: their links stay open.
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
    // The start itself under the module's guard: the first stage selected
    // when none is; on an open link, a wait (kReadyWaitMs at most) for the
    // module's first reading and calibration, the start refused with the
    // reason when they do not come (WhyNotReadyToStart); a device error
    // stopped first (waiting up to one second for it to clear), then the
    // method's start unless the error stayed. Refused while another command
    // holds the module (a second "Пуск", a stop's wait). The waits give up
    // when a stop is pressed (the stop is carried out), the module leaves
    // the list or the shut-down is asked for.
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
    // disconnects them and frees every connector. A module that answers
    // while its stop is still not confirmed keeps its link (and so its
    // connector), and the stop goes on being sent; the operator is told why.
    // True when every module was disconnected.
    bool DisconnectAll();
    // Every module stopped together: all stops queued, then one wait of at
    // most a second (StopEveryModule).
    void StopAllModules(bool byStopButton);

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
    // StartModule; without its own wait for readiness when `waitReady` is
    // false, and with the refusal's reason put into `notReady` instead of
    // told when it is given.
    void StartModule(int index, bool waitReady, QStringList *notReady);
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
};

// Where the report program is: the setting when it is an absolute path, else
// in the program folder.
QString ReportProgramPath(const QString &setting, const QString &programFolder);
