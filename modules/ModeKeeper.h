#pragma once
// The mode the program wants a module's device in, held against what the
// device reports, and the pace every judgement of a device goes by. The
// program's view follows the device: a want is met only by status readings
// that answer its own frame or a later request, never by a reading from
// before (a stale "stopped" reading cannot end a stop's wait).
//
// Every rule that judges a device is counted in that module's own readings
// and reply time-outs, never in a fixed number of milliseconds, so a
// healthy line that is only busy or slow (many modules, cell sets in several
// frames, a slow baud, late replies, absent modules ahead) trips none of
// them:
//  - A copy of a want is judged only by readings of requests sent once the
//    device had had its reaction time after that copy went out (ReactionMs:
//    its reply time-out, and at least the second a device takes to report a
//    stop). Such a reading that shows the device elsewhere contradicts it;
//    the want is then sent again, once per contradiction.
//  - A stop is met by two fresh readings in a row that show mode 0, whether
//    or not its own frame reached the device. Once met it is held against
//    every new reading (kStopHoldMs after a run's end, and for as long as a
//    run is open, paused or in a stop stage): a reading that shows the
//    device going makes it owed again and sends it at once.
//  - "Not confirmed" is said only once the device answered a judged reading
//    that contradicts the want, or stopped answering.
//  - A set point is sent at most kSetPointTries times; when a judged reading
//    still contradicts the last copy, the device does not take it
//    (SetPointRefused). A set point met and then left by the device (two
//    readings in a row in another mode) is ModeLeft.
//  - A wait for stops ends once each is met, out of reach (link closed, or
//    the module does not answer its requests or its status reads), or
//    contradicted kStopContradictionsToGiveUp times; WaitCeilingMs is only a
//    backstop, taken from the module's own pace (TModulePace).
//
// Commands, the pause, the disconnect, the retire and the shut-down only say
// what they want (WantMode) and wait for it (StopSettled); the control tick
// and those waits call KeepMode, which is what sends again.
//
// Main thread. Times are on the caller's clock (the run control's), in ms.
#include "modules/ZRMModule.h"

#include <QString>

#include <cstdint>
#include <vector>

// The device's reaction time (ReactionMs, beside the module): a copy of a
// want is judged only by readings of requests sent after it.
// A set point (charge, discharge) is queued at most this often; a stop has
// no such budget.
inline constexpr int kSetPointTries = 3;
// A stop sent to a module that does not answer is given its reply time-out
// and this much more before the module is taken as unreachable.
inline constexpr uint64_t kModeUnreachableMarginMs = 100;
// Readings in a row, taken after the stop went out, that meet a stop.
inline constexpr int kStopReadingsToMeet = 2;
// A wait for a stop gives up once the device answered this many judged
// readings that show it going (each one sent the stop again).
inline constexpr int kStopContradictionsToGiveUp = 3;
// Readings in a row in another mode after a set point was met: the device
// left it.
inline constexpr int kLeftReadings = 2;
// A met stop is held against every new reading this long at least after a
// run's end (several reply time-outs: a reply later than its time-out may
// still bring the device's answer to an earlier start).
inline constexpr uint64_t kStopHoldMs = 5000;
uint64_t StopHoldMs();  // kStopHoldMs, or four reply time-outs when longer

inline const QString kStopUnconfirmedText = QStringLiteral("Останов не подтверждён");
inline const QString kModeUnconfirmedText = QStringLiteral("Режим не подтверждён");
inline const QString kGoingWithoutRunText = QStringLiteral("Работает без программы: «Стоп» остановит");
inline const QString kStartPendingText = QStringLiteral("Пуск: ожидание модуля");

// A reported mode carries out the wanted one: a stop only as mode 0; a
// charge or discharge also while its values are being set (17, 18).
bool ModeAgrees(int wanted, int reported);
// The device is not going: stopped with its relay open or closed (0, 16).
bool DeviceStopped(int reported);

// How often the module's status readings come: measured on this link, else
// as if every module of its link ran out its reply time-out twice a sweep.
uint64_t ReadingEveryMs(const TZRMModule &m);
// The backstop of a wait that judges the module by its readings: room for
// every copy a stop may be given, each with its reaction time and readings
// at the module's pace. The pace is measured as the readings come, so the
// backstop grows with a link that slows down (stops lost on it, each
// costing its time-out); a wait looks at it again and again.
uint64_t WaitCeilingMs(const TZRMModule &m);
// The same at the slowest pace the link could have (every module of it
// running out its time-out twice a sweep), or the measured one when slower:
// the bound of a wait as a whole.
uint64_t WorstWaitCeilingMs(const TZRMModule &m);

// A new want: ModeRequest's set values (as prepared) with this mode, queued
// now. True when queued (not on a closed link: the want stays, and goes out
// once the link is open again).
bool WantMode(TZRMModule &m, uint8_t mode, uint64_t now);

// One look at the want against the device's last reading: true when it is
// met. An unmet want is queued again once a judged reading contradicts its
// latest copy (a set point at most kSetPointTries times in all), when no
// copy of it ever went out or waits, and, for a stop, while the module does
// not answer and no copy waits (the link paces those). A met stop still
// held goes out again at once when a new reading contradicts it. While the
// want is unmet the module's poll reads its status only.
bool KeepMode(TZRMModule &m, uint64_t now);

// A stop is wanted and not met.
bool StopOwed(const TZRMModule &m);
// What the panel says of the want while it is not met: on an open link,
// once the device answered a judged reading that contradicts it or stopped
// answering; a stop also on a closed link when the device may be going (the
// stop went out unconfirmed, the device last reported a mode other than 0
// and 16, or the stop was carried over from a module the list no longer
// has). Else empty.
QString UnconfirmedText(const TZRMModule &m, uint64_t now);
// The device reports, on a reading of this link, a mode other than 0 and
// 16 while the program runs nothing on it and keeps up no stop: its own
// stored method, a run left from before the program started, or a start at
// the module after a stop was confirmed and held.
bool GoingWithoutRun(const TZRMModule &m);
// The status line's text that outweighs every other: UnconfirmedText, else
// kGoingWithoutRunText when GoingWithoutRun, else empty.
QString DeviceAlarmText(const TZRMModule &m, uint64_t now);

// A set point whose every try went out and that a judged reading after the
// last one still finds not taken, while the module answers: the device does
// not take it, and a run must not count it as done.
bool SetPointRefused(const TZRMModule &m);
// A set point the device took and then left (stopped by itself, or put into
// another mode at the module): a run must not restart it behind the
// operator's back, nor count what the device does meanwhile.
bool ModeLeft(const TZRMModule &m);

// A current below this share of the set current (and at least
// kFlowingFloorA) is no current: a relay letting go reads so.
inline constexpr double kFlowingShare = 0.02;
inline constexpr double kFlowingFloorA = 0.05;
// The reading's current flows for a set point of `setAmperes`.
bool CurrentFlows(double measured, double setAmperes);

// What the device's latest reading says of the want, where a run is about
// to send it something new (a pulse phase, the next stage) or to end:
//  - Doing: no reading of the want yet (its frame on its way), a reading
//    taken while the device was still settling into it (not judged) in its
//    mode, or one in its mode with current flowing (a stop: stopped);
//  - Unsure: in its mode at 0 A (a relay letting go reads so for up to a
//    second) unless it still read so after the reaction time (HeldAtZero:
//    then Doing), or a settling reading in another mode: wait for the next;
//  - Left: a judged reading shows the device stopped, or in another mode.
enum class TWantReading { Doing, Unsure, Left };
TWantReading WantReading(const TZRMModule &m, double setAmperes);
// A reading of the want was taken once the device had had its reaction time
// after the want's latest copy.
bool ReadingJudged(const TZRMModule &m);

// The module's run is open, its stop is not confirmed, or its device last
// reported a mode other than 0: a stop may still be needed.
bool MayBeGoing(const TZRMModule &m);

// The module does not answer its requests, or its status reads, and a want
// went out to it: nothing more can be learnt of it for now.
bool OutOfReach(const TZRMModule &m, uint64_t now);

// Nothing is heard of the module now: its link is closed, it does not
// answer, or it is out of reach.
bool Unheard(const TZRMModule &m, uint64_t now);

// A wait for a stop may end: the stop is met, or nothing more can be done
// for it now (the module retired, its link closed, the module out of reach,
// or the device answered kStopContradictionsToGiveUp judged readings that
// show it going). Keeps the want as KeepMode does. The exit does not give
// up on a device that answers (app/ExitWait).
bool StopSettled(TZRMModule &m, uint64_t now);

// After a stop wanted to clear a device error: the error is gone on a fresh
// reading (Cleared), or a judged reading still shows it (Stays); else the
// answer is not in yet.
enum class TErrorClearing { Waiting, Cleared, Stays };
TErrorClearing ErrorClearing(const TZRMModule &m);
