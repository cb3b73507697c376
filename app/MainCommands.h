#pragma once
// The operator's commands from the main window, apart from the widgets: per
// module (start, stop, pause, the stage and cycle entries) and for all
// modules (connect, common start, pause and stop, the guard before the
// set-up dialogs). The window's forms call these and show what they return.
//
// Main thread only. Waits keep the event loop running and keep their module
// alive; a module taken out of the list meanwhile is not touched afterwards.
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
    // The panel of module i cannot be used (bad settings): why, else empty.
    std::function<QString(int)> Unusable;

    bool Connecting = false;
    bool Disconnecting = false;

    // The module's "Пуск". A closed link is only opened (waiting up to one
    // second); the run starts on the next press. Refused while the links are
    // suspended.
    void StartPressed(int index);
    // The start itself: the first stage selected when none is, a device
    // error stopped first (waiting up to one second for it to clear), then
    // the method's start unless the error stayed.
    void StartModule(int index);
    void Stop(int index);
    // Pauses and logs that the pause button was pressed.
    void Pause(int index);
    // Every module not running is started (no link, method or stage check).
    void CommonStart();
    void CommonPause();
    void CommonStop();
    // Connects every module in list order; stops when the shut-down begins.
    void ConnectAll();
    // Stops every module with the automatic reason; unless shutting down,
    // disconnects them and frees every connector.
    void DisconnectAll();
    void StopAllModules(bool byStopButton);

    // The guard of the set-up dialogs up to the question: false when a
    // connect or disconnect is under way (the operator is told) or the
    // operator keeps the modules on; otherwise everything is disconnected,
    // LinksSuspended := suspend, and true. `ask` puts the question.
    bool ConfirmStopAll(bool suspend, const std::function<bool(const QString &)> &ask);

    // Whether the command may start or connect modules now; says why not.
    bool LinksUsable();

private:
    ModulePtr At(int index);
    TRunEnv env_;
};

// Where the report program is: the setting when it is an absolute path, else
// in the program folder.
QString ReportProgramPath(const QString &setting, const QString &programFolder);
