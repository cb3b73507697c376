#pragma once
// The mode the program wants a module's device in, held against what the
// device reports. The program's view follows the device: a want is met only
// when a status reading taken after the want's frame went out agrees with
// it, never by a reading from before (a stale "stopped" reading cannot end a
// stop's wait). While a want is not met its frame is queued again now and
// then; a stop is kept up for as long as the link is open, a set point a few
// times. A stop that was met and is later contradicted by the device is
// wanted again. The panel says when a want stays unmet too long.
//
// Commands, the pause, the disconnect, the retire and the shut-down only say
// what they want (WantMode) and wait, bounded, for it (StopSettled); the
// control tick and those waits call KeepMode, which is what sends again.
//
// Main thread. Times are on the caller's clock (the run control's), in ms.
#include "modules/ZRMModule.h"

#include <QString>

#include <cstdint>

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

inline const QString kStopUnconfirmedText = QStringLiteral("Останов не подтверждён");
inline const QString kModeUnconfirmedText = QStringLiteral("Режим не подтверждён");

// A reported mode carries out the wanted one: a stop only as mode 0; a
// charge or discharge also while its values are being set (17, 18).
bool ModeAgrees(int wanted, int reported);

// A new want: ModeRequest's set values (as prepared) with this mode, queued
// now. True when queued (not on a closed link: the want stays, and goes out
// once the link is open again).
bool WantMode(TZRMModule &m, uint8_t mode, uint64_t now);

// One look at the want against the device's last reading: true when it is
// met. An unmet want is queued again when its time has come and the link is
// open.
bool KeepMode(TZRMModule &m, uint64_t now);

// A stop is wanted and not met.
bool StopOwed(const TZRMModule &m);
// What the panel says of the want: a stop or a set point unmet for longer
// than kModeUnconfirmedMs (while the link is open), else empty.
QString UnconfirmedText(const TZRMModule &m, uint64_t now);

// A wait for a stop may end: the stop is met, or nothing more can be done
// for it now (the module retired, its link closed, or the module does not
// answer and the stop went out to it without a reply: unreachable). Keeps
// the want as KeepMode does.
bool StopSettled(TZRMModule &m, uint64_t now);
