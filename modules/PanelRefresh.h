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
    Answering,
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

// Whether the module's values are live. The panel and the TCP server take it
// from here, so a module the panel shows as silent is never served as live.
// Any thread.
TLinkState LinkStateOf(const TZRMModule &m);

// The code that stands for a link state: 255 for a closed link, 240 for a
// module that does not answer, 0 while it answers.
constexpr uint8_t LinkErrorCode(TLinkState link)
{
    switch (link) {
    case TLinkState::NotOpen:
        return errNoLink;
    case TLinkState::NotAnswering:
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
// answer. A device found going without a run of the program
// (GoingWithoutRun) is written to the text log once, until it is seen
// stopped again.
TPanelRefresh RefreshModuleState(TZRMModule &m, bool sampling, uint64_t now = MsSinceStart());
