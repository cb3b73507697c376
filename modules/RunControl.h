#pragma once
// The run state machine of one module: drives the bound method stage by stage
// (set-mode requests, capacity integration, pulse phases, end conditions,
// cycles, the method time limit, device errors) and queues the run history
// for the run-log writer.
//
// Main thread only. The state lives in the module's own fields; a
// TRunControl holds nothing but a weak reference to its module and the
// clock, wait and log functions it was given, so any number of them may
// drive one module (the program's tick and its buttons use the same one).
// Modules are always owned by ModulePtr: a wait inside Stop keeps the module
// alive, and leaves it alone afterwards when it was retired meanwhile.
#include "data/RunLog.h"
#include "modules/ModeKeeper.h"
#include "modules/ZRMModule.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// ---- stage accessors (index i is 0-based; in range when 0 <= i < StagesCount) ----

// Device mode of stage i: 0 out of range or for a pause; 1 for a charge stage
// or a pulse stage in its charge phase; 2 for a discharge stage or a pulse
// stage in its discharge phase.
int StageMode(const TZRMModule &m, int i);
double StageSetCurrent(const TZRMModule &m, int i);  // A, negative in mode 2, 0 in mode 0
double StageSetVoltage(const TZRMModule &m, int i);  // V, 0 in mode 0
int64_t StageElapsed(const TZRMModule &m, int i);    // ms; 0 out of range
void SetStageElapsed(TZRMModule &m, int i, int64_t ms);
double GetStageCapacity(const TZRMModule &m, int i);  // Ah; 0 out of range
void SetStageCapacity(TZRMModule &m, int i, double ah);
// The absolute end values of stage i (which must be in range).
double StageEndCurrent(const TZRMModule &m, int i);       // A
double StageEndVoltage(const TZRMModule &m, int i);       // V
double StageEndDeltaVoltage(const TZRMModule &m, int i);  // V
double StageEndCapacity(const TZRMModule &m, int i);      // Ah
// Time limits in ms: (Hour * 3600 + Min * 60 + Sec) * 1000.
int64_t StageLimitMs(const TStage &s);
int64_t MethodLimitMs(const TMethodAKB &method);

// ModeRequest's raw set values with the module's calibration: a negative
// current takes the discharge coefficients, the raw value is its magnitude.
// False, and nothing changed, when the calibration has no K1 for the value
// (none saved and none read from the module yet): a set point is never
// sent as 0 for want of one.
bool PrepareSetCurrent(TZRMModule &m, double amperes);
bool PrepareSetVoltage(TZRMModule &m, double volts);
// Stage i's set point can be converted with the module's calibration (a
// pause or stop always can).
bool StageConvertible(const TZRMModule &m, int i);

// Whether a start can go out now. A module just connected is still being
// identified (its first reading, its calibration), and a device error is
// cleared by a stop first: the start then waits for the module, counted in
// its own readings. Refused only when the module does not answer or cannot
// start for another reason, with one short reason.
struct TStartReadiness {
    enum { Ready, Wait, Refuse } What = Ready;
    QString Why;  // Refuse: one short reason
};
inline const QString kStartNoLinkReason = QStringLiteral("нет связи с модулем");
inline const QString kStartNotAnsweringReason = QStringLiteral("модуль не отвечает");
inline const QString kStartNoCalibrationReason = QStringLiteral("нет калибровки модуля");
inline const QString kStartErrorStaysReason = QStringLiteral("ошибка модуля не сброшена");
// The run log keys a run by the module's address, and keeps none at 0.
inline const QString kStartAddressZeroReason = QStringLiteral("адрес 0 недопустим");
// Why a start waiting for a module's stop to be confirmed was given up.
inline const QString kStartStopUnconfirmedReason = QStringLiteral("останов не подтверждён");
// Why "Закрыть" gave up the starts still waiting.
inline const QString kStartClosingReason = QStringLiteral("нажата кнопка «Закрыть»");
// A start refused at the press says so on the panel too: this and its reason.
inline const QString kStartRefusedText = QStringLiteral("Пуск не выполнен: ");
// A waiting start given up says so on the panel: this and its reason.
inline const QString kStartGivenUpText = QStringLiteral("Пуск отменён: ");
// Looks at the module as it is now; asks for its first reading before the
// rest of its identification, and queues the stop that clears a device
// error when one is needed (once per start).
TStartReadiness StartReadiness(TZRMModule &m, uint64_t now);

// ---- run-log values ----

// The number an F(precision, decimals) text stands for, as the database
// would store it from that text.
double FixedNumber(double v, int precision, int decimals);
// Facts of a completed charge/discharge pair of a pulse stage, as the SET
// fragment the stage rows receive.
QString PulseFactsText(const TZRMModule &m);
// The assignments of such a fragment as typed values.
StageValues FactsValues(const QString &factsText);
// The values of a stage's start and end rows, and of the pause figures.
StageValues StageStartValues(const TZRMModule &m, int i);
StageValues StageEndValues(const TZRMModule &m, int i);
StageValues PauseValues(const TZRMModule &m);
// The message text of a device error code: its text from text.ini, else
// "Ошибка " and the code.
QString ErrorMessage(int code);

// What a run control works with besides its module.
struct TRunEnv {
    using Clock = std::function<uint64_t()>;
    // Lets the event loop run until done() holds or timeoutMs have passed;
    // true when done() held.
    using Wait = std::function<bool(const std::function<bool()> &done, int64_t timeoutMs)>;
    using LogSink = std::function<void(LogRecord)>;
    using TextSink = std::function<void(const QString &)>;

    Clock clock;     // ms; MsSinceStart
    Wait wait;       // PumpUntil
    LogSink log;     // the run-log writer's entry points
    TextSink text;   // the text log

    TRunEnv();  // the program's own: clock, event loop, run log, text log
};

// One command on one module at a time. Start, stop and pause (and the
// tick's own stop) hold the module's guard while they run, across every wait
// they make; a stop waits for the device with the event loop running, so the
// operator can press again meanwhile. A start or pause pressed then is
// refused. A stop pressed then is never lost: it is merged into the command
// under way (StopWanted), and a start that was waiting gives up and leaves
// the module stopped. The control tick skips its turn while a command is
// under way.
//
// Held for a scope on the main thread; Held() is false when another command
// was under way (nothing is held then). The scope keeps the module alive.
class TModuleCommand {
public:
    explicit TModuleCommand(TZRMModule &m);
    ~TModuleCommand();
    TModuleCommand(const TModuleCommand &) = delete;
    TModuleCommand &operator=(const TModuleCommand &) = delete;
    bool Held() const { return held_; }
    // Held, and on this module.
    bool Holds(const TZRMModule &m) const { return held_ && &m_ == &m; }

private:
    TZRMModule &m_;
    ModulePtr keep_;
    bool held_ = false;
};

// A stop pressed while another command holds the module: the command
// under way ends stopped (with the button's reason if any stop had it,
// else the latest one's).
void MergeStop(TZRMModule &m, TStopReason reason);

// What a wait for stops tells its caller, and what may end it (StopModules).
using TStopWaitWatch = std::function<void(const std::vector<TZRMModule *> &owed)>;
using TStopWaitUntil = std::function<bool(const std::vector<TZRMModule *> &modules, uint64_t now)>;

class TRunControl {
public:
    explicit TRunControl(const ModulePtr &module, TRunEnv env = TRunEnv());

    ModulePtr Module() const { return module_.lock(); }

    // Buttons and the chooser, each under the module's command guard. A
    // start on a running module first stops that run as the stop button
    // does. StartMethod returns false when refused (another command under
    // way) or given up (a stop was pressed during its wait). Pause returns
    // false when refused or when the module is not running (then nothing
    // changes); otherwise it sends the stop and waits for it as a stop does.
    // A stop pressed during another command is merged into it.
    // Once the shut-down has been asked for no run starts, and a start that
    // first stopped the run under way leaves the module stopped.
    bool StartMethod();
    // The same for a caller that holds the module's guard across waits of
    // its own (the main window's start): refused when `held` is not this
    // module's held guard.
    bool StartMethod(const TModuleCommand &held);
    void Stop(const TModuleCommand &held, TStopReason reason);
    void StartStage();
    void ApplyStage();
    bool Pause();
    // The stop button's stop (true), or the run's own end (false).
    void Stop(bool byStopButton);
    void Stop(TStopReason reason);
    void ResetRun();
    void LogStageStart(int i);
    void LogStageEnd(int i);

    // One control tick through the module (its re-entry guard and
    // keep-alive); what ControlTick runs.
    void OnControlTimer();
    void Tick(TZRMModule &m);

private:
    friend void StopModules(const std::vector<ModulePtr> &modules, TStopReason reason, const TStopWaitWatch &watch,
                            const TStopWaitUntil &until);
    friend std::vector<ModulePtr> PauseModules(const std::vector<ModulePtr> &modules);
    friend void EndRunUnwaited(TZRMModule &m, TStopReason reason);

    bool StartMethod(TZRMModule &m);
    void StartStage(TZRMModule &m);
    void ApplyStage(TZRMModule &m);
    bool Pause(TZRMModule &m);
    // After a pause's wait: a stop pressed meanwhile is carried out, else
    // the pause ends as a stop does.
    void EndPause(TZRMModule &m);
    // The stop's three parts: the run's end logged and the stop mode queued
    // (true when it was queued), the wait for the device, and what follows
    // the wait. A stop that was never queued is not waited for.
    bool BeginStop(TZRMModule &m, TStopReason reason);
    // `watch`, when given, hears on each look the modules whose stops are
    // still owed. `until`, when given, decides on each look in place of the
    // stops' settling and the backstop (StopModules).
    void WaitStopped(const std::vector<TZRMModule *> &modules, const TStopWaitWatch &watch = {},
                     const TStopWaitUntil &until = {});
    void EndStop(TZRMModule &m, bool queued);
    // The end of the program leaves the device with its stop not confirmed:
    // the end row of a run it stopped says so (LeftGoing: the device
    // answers and last read going; LeftSilent: it is heard no more).
    void LeaveUnconfirmed(TZRMModule &m);
    void Stop(TZRMModule &m, bool byStopButton);
    void Stop(TZRMModule &m, TStopReason reason);
    bool ResetRun(TZRMModule &m);
    void LogStageStart(TZRMModule &m, int i);
    void LogStageEnd(TZRMModule &m, int i);
    void TickSteps(TZRMModule &m);
    // The charge the stage's own readings show since the last look: a new
    // reading over the time since the one before it (the stage's and the
    // run's), and, until the stage's frame went out, what the device went on
    // with from before (the run's only). Also gives the stage's readings to
    // its maxima.
    struct TCharge {
        double Stage = 0;    // Ah
        double RunOnly = 0;  // Ah
    };
    TCharge CountCharge(TZRMModule &m);
    // The stage (or pulse phase) ends: the last reading counted stands for
    // the time up to now (one taken while the device settled, or none:
    // Estimate), and the device goes on with it until the next frame goes
    // out.
    void CloseCount(TZRMModule &m);
    // When the module's status requests and set modes went out, as the tick
    // sees them taken (TRunCount::Sent), and the time of one of them.
    static void NoteSent(TZRMModule &m, uint64_t now);
    static uint64_t SentAt(const TZRMModule::TRunCount &c, uint64_t serial, uint64_t fallback);
    // What a stretch of the want counted without a settled reading of its
    // own moved: the device's settled reading in that mode and set point
    // nearest in the run, else the set point.
    static double Estimate(const TZRMModule &m);
    // The stop or pause just wanted: what the device goes on with until its
    // frame goes out is owed to the run.
    void OweTail(TZRMModule &m);
    // Adds the tail as it is seen (until the stop's first copy went out,
    // then as the readings after it show the device still going), and once
    // a reading shows it stopped (or the stop is met, or the module out of
    // reach) logs the run's end waiting for it. `force` does so at once: a
    // stop still waiting on an open link is taken as going out now (a new
    // want is about to replace it), one that never went out on a closed
    // link adds nothing, one that went out counts the device's last current
    // up to now. Returns the current the device still goes on with (a stop
    // that never went out), else 0.
    double SettleTail(TZRMModule &m, bool force);
    // Into the run (and its cells); the stage's part into stage `stage`
    // (0-based; none below 0).
    void AddCharge(TZRMModule &m, const TCharge &charge, int stage);
    // A new error code (the device's, the panel's 240/255 or the program's
    // own for a set point not carried out): snapshot and, for a running
    // module, the stage's end, the pause and the message row.
    void NewError(TZRMModule &m, int code);
    void Log(LogRecord r) const;

    std::weak_ptr<TZRMModule> module_;
    TRunEnv env_;
    // The run's end made at a stop's press, logged once its tail is in.
    std::vector<LogRecord> endRecords_;
};

// Stops the modules together, each as its stop button with the given reason
// would: every run's end is logged and every stop queued first, then one
// wait until every stop is confirmed or nothing more can be done for it now
// (StopSettled: counted in each module's own readings, with WaitCeilingMs
// as the backstop). A module that does not answer and not MayBeGoing is
// left alone: no stop is queued for it. A module with a command under way
// gets the stop merged into it, and a stop that command already wants is
// awaited with the others. Modules use their own run control, or the
// program's when they have none.
// `watch`, when given, hears on each look of the wait the modules whose
// stops are still owed (settled or not), so that the caller can say at once
// what holds it. `until`, when given, is the wait's own end in place of the
// stops' settling and the backstop: on each look it hears every module of
// the wait (met, retired or not) and the time, keeps their wants
// (KeepMode, which sends a stop again), and ends the wait by returning
// true; the wait has no other bound. The records of the runs' ends carry
// `reason`; a run the end of the program leaves with its stop not
// confirmed says so instead (TStopReason::LeftGoing, LeftSilent).
void StopModules(const std::vector<ModulePtr> &modules, TStopReason reason, const TStopWaitWatch &watch = {},
                 const TStopWaitUntil &until = {});
// Pauses every running module together, as its pause button would: every
// pause's figures logged and every stop queued first, then one wait as
// StopModules waits. Returns the modules paused.
std::vector<ModulePtr> PauseModules(const std::vector<ModulePtr> &modules);
// A module whose run is open (or that is paused) is stopped without a wait:
// the run's end logged with the reason and the stop mode queued. For a
// module leaving the list or its link, whose stop nobody can await.
void EndRunUnwaited(TZRMModule &m, TStopReason reason);

// Gives the module its control tick, driven by a run control with env; the
// module owns it. Returns the control, for the module's buttons.
std::shared_ptr<TRunControl> AttachRunControl(const ModulePtr &module, TRunEnv env = TRunEnv());
