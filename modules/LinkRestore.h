#pragma once
// A link that closes under a device the program may have going is opened
// again by the program itself: the far end reset it (a converter that drops
// its clients and goes on listening), or the serial adapter or FTDI bridge
// went away and came back.
//
// A link is restored while it is closed and a module attached to it may be
// going (MayBeGoing: a run open, a stop owed, a last reading going). Once it
// is open again, its modules start over on it as a connect starts them
// (RejoinLink), and every owed stop is queued before the link sends
// anything: stops go out first. A run the loss paused (255, 240) stays
// paused; only the operator resumes it.
//
// Never a link the operator closed: "Отключить", the set-up and a rebuild of
// the module list take the modules off their connector, and a connector no
// module is attached to is gone. Nothing is opened while the set-up is open
// (LinksSuspended), nor once the shut-down has been asked for, but by the
// exit's own wait for the stops (TRestoreBy::ExitWait).
//
// Main thread. Opening a TCP link waits up to kLanConnectTimeoutMs with the
// event loop running: one link is tried per call, a call made inside that
// wait does nothing, and after the wait the link is used only for modules
// still attached to it, the connector still listed and the set-up not open.
// A shut-down asked for during the wait keeps the link that opened: the
// exit's stops go out on it.
#include "modules/ZRMModule.h"

#include <QString>

#include <cstdint>

// The first try comes this long after the link was seen closed; each try
// after which no module of the link answers doubles the pause before the
// next, up to kRestoreLongestPauseMs, the steady interval from then on.
inline constexpr uint64_t kRestoreFirstPauseMs = 250;
inline constexpr uint64_t kRestoreLongestPauseMs = 4000;

inline const QString kLinkRestoringText = QStringLiteral("Связь восстанавливается");

// Who asks for the links to be restored.
enum class TRestoreBy {
    Tick,      // the commands' interface tick: not once the shut-down was asked for
    ExitWait,  // the exit's wait for the stops: also during the shut-down
};

// The pause before the next try after `tries` tries.
uint64_t RestorePauseMs(int tries);

// One look at the links, at `now` (ms, MsSinceStart): the first whose try
// is due is opened again, and its modules start over on it. True when a
// link was opened.
bool RestoreLinks(uint64_t now, TRestoreBy by = TRestoreBy::Tick);

// The program is restoring the module's link: it is closed, the module is
// still attached to it, and a module of it may be going. Any caller on the
// main thread (the panel says so; a wait for a stop may go on for it).
bool LinkRestoring(const TZRMModule &m);
// Some link is being restored.
bool AnyLinkRestoring();
