#pragma once
// The part of a module panel's refresh that is not drawing: the shown values
// the stage records use, the battery name a run logs, the plot samples, and
// the error codes that turn a closed link or a silent module into a pause of
// its run. The panel calls it on its 100 ms tick and draws from what it
// returns. Main thread.
#include "modules/Protocol.h"
#include "modules/ZRMModule.h"
#include "shell/Clock.h"

#include <QString>

#include <cstdint>

enum class TLinkState {
    NotOpen,       // "Нет связи"
    NotAnswering,  // "Устройство не отвечает"
    Answering,     // read: its status readings are fresh
    Asking,        // not read yet, and not failing: its first request is under way, or it
                   // answers and its first status reading on this link has not come
};

struct TPanelRefresh {
    bool Refreshed = false;  // the 200 ms refresh ran on this call
    TLinkState Link = TLinkState::NotOpen;
    QString Noted;           // the text-log line this refresh wrote, if any
};

// Error codes the refresh writes into a running module's DeviceError.
inline constexpr uint8_t errNoAnswer = proto::kErrNoAnswer;
inline constexpr uint8_t errNoLink = proto::kErrNoLink;
inline constexpr uint64_t kPanelRefreshMs = 200;

// Whether the module's values are live, at `now` (MsSinceStart). One
// decision for the panel, the run's 240 and the TCP server, so a module the
// panel does not show as read is never served as live:
//  - NotOpen: its link is not open;
//  - Answering: it answers (TZRMModule::Answering: a frame of it came, and
//    its status reads are answered) and it has a status reading on this link;
//  - Asking: it answers but has no status reading on this link yet, or
//    nothing of it has come yet while its first request still waits for its
//    answer or time-out (FirstRequestOpen);
//  - NotAnswering: anything else: its requests, or its status reads, go
//    unanswered.
// Any thread.
TLinkState LinkStateOf(const TZRMModule &m, uint64_t now = MsSinceStart());

// Nothing of the module has come on this link and its first request has not
// had its reply time-out yet (or has not gone out): it is being asked, not
// failing, however many absent modules ahead make it wait for its turn.
bool FirstRequestOpen(const TZRMModule &m, uint64_t now);

// The code that stands for a link state in place of the device's: 255 for
// a closed link, 240 for a module whose values are not live (it does not
// answer, or has not been read yet), 0 while it answers. The TCP server
// serves it; a run takes it only from a module that failed (never Asking).
constexpr uint8_t LinkErrorCode(TLinkState link)
{
    switch (link) {
    case TLinkState::NotOpen:
        return errNoLink;
    case TLinkState::NotAnswering:
    case TLinkState::Asking:
        return errNoAnswer;
    case TLinkState::Answering:
        break;
    }
    return 0;
}

// On every call ShownVoltage and ShownCurrent take the measured values. Once
// every kPanelRefreshMs, counted from the previous due time (not for a
// retired module, not while links are suspended): the default battery name
// back for a module bound to no model, one sample into the rings when
// `sampling` (the plot timer runs), and, while the run is running and no
// code is set, 255 for a closed link or 240 for a module that does not
// answer (LinkStateOf NotAnswering; a module still being asked has not
// failed). A device found going without a run of the program
// (GoingWithoutRun) is written to the text log once, until it is seen
// stopped again.
TPanelRefresh RefreshModuleState(TZRMModule &m, bool sampling, uint64_t now = MsSinceStart());
