#pragma once
// The mode the program wants a module's device in, held against what the
// device reports. The program's view follows the device: a want is met only
// by status readings taken after the want's frame went out, never by a
// reading from before (a stale "stopped" reading cannot end a stop's wait).
// Replies can come late and the device need not echo the sequence byte, so
// a reading credited to a request may be older than it: a stop is met only
// by two such readings in a row, and is then held against every new reading
// for a while (kStopHoldMs), sent again when one contradicts it. While a
// want is not met its frame is queued again now and then; a stop is kept up
// for as long as the link is open, a set point a few times. The panel says
// when a want stays unmet too long, and when the device goes without a run
// of the program.
//
// Commands, the pause, the disconnect, the retire and the shut-down only say
// what they want (WantMode) and wait, bounded, for it (StopSettled); the
// control tick and those waits call KeepMode, which is what sends again.
//
// Main thread. Times are on the caller's clock (the run control's), in ms.
#include "modules/ZRMModule.h"

#include <QString>

#include <cstdint>
#include <vector>

// A want not met is queued again this long after its frame was last queued.
inline constexpr uint64_t kModeResendMs = 1000;
// A want not met for this long is shown as not confirmed.
inline constexpr uint64_t kModeUnconfirmedMs = 1000;
// A set point (charge, discharge) is queued at most this often; a stop has
// no such budget.
inline constexpr int kSetPointTries = 3;
// A stop sent to a module that does not answer is given its reply time-out
// and this much more before the module is taken as unreachable.
inline constexpr uint64_t kModeUnreachableMarginMs = 100;
// Readings in a row, taken after the stop went out, that meet a stop.
inline constexpr int kStopReadingsToMeet = 2;
// A met stop is held against every new reading this long at least (several
// reply time-outs: a reply later than its time-out is credited to a later
// request, and may still bring the device's answer to the start).
inline constexpr uint64_t kStopHoldMs = 5000;
uint64_t StopHoldMs();  // kStopHoldMs, or four reply time-outs when longer

inline const QString kStopUnconfirmedText = QStringLiteral("Останов не подтверждён");
inline const QString kModeUnconfirmedText = QStringLiteral("Режим не подтверждён");
inline const QString kGoingWithoutRunText = QStringLiteral("Работает без программы: «Стоп» остановит");

// A reported mode carries out the wanted one: a stop only as mode 0; a
// charge or discharge also while its values are being set (17, 18).
bool ModeAgrees(int wanted, int reported);
// The device is not going: stopped with its relay open or closed (0, 16).
bool DeviceStopped(int reported);

// A new want: ModeRequest's set values (as prepared) with this mode, queued
// now. True when queued (not on a closed link: the want stays, and goes out
// once the link is open again).
bool WantMode(TZRMModule &m, uint8_t mode, uint64_t now);

// One look at the want against the device's last reading: true when it is
// met. An unmet want is queued again when its time has come and the link is
// open: a stop each kModeResendMs while readings after its last copy find
// the device going, twice as long apart while none has come, and not while
// the newest reading agrees (the next one confirms it). A met stop still
// held goes out again at once when a new reading contradicts it.
bool KeepMode(TZRMModule &m, uint64_t now);

// A stop is wanted and not met.
bool StopOwed(const TZRMModule &m);
// What the panel says of the want: a stop or a set point unmet for longer
// than kModeUnconfirmedMs while the link is open; a stop also on a closed
// link when the device may be going (the stop went out unconfirmed, the
// device last reported a mode other than 0 and 16, or the stop was carried
// over from a module the list no longer has). Else empty.
QString UnconfirmedText(const TZRMModule &m, uint64_t now);
// The device reports, on a reading of this link, a mode other than 0 and
// 16 while the program runs nothing on it and keeps up no stop: its own
// stored method, a run left from before the program started, or a start at
// the module after a stop was confirmed and held.
bool GoingWithoutRun(const TZRMModule &m);
// The status line's text that outweighs every other: UnconfirmedText, else
// kGoingWithoutRunText when GoingWithoutRun, else empty.
QString DeviceAlarmText(const TZRMModule &m, uint64_t now);

// A set point whose every try went out and that a reading answering a later
// request still finds not taken, while the module answers: the device does
// not take it, and a run must not count it as done.
bool SetPointRefused(const TZRMModule &m);

// The module's run is open, its stop is not confirmed, or its device last
// reported a mode other than 0: a stop may still be needed.
bool MayBeGoing(const TZRMModule &m);

// A wait for a stop may end: the stop is met, or nothing more can be done
// for it now (the module retired, its link closed, or the module does not
// answer and the stop went out to it without a reply: unreachable). Keeps
// the want as KeepMode does.
bool StopSettled(TZRMModule &m, uint64_t now);
