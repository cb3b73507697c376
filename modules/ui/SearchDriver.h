#pragma once
// The module search: every chosen serial port, FTDI device and one TCP host
// probed at addresses 1..15, each module found becoming a row of the
// connection table. Runs on the main thread with the event loop running in
// every wait, so the progress text and "Прервать" stay alive.
#include "modules/ui/ConnectLogic.h"
#include "modules/ui/FindZRM.h"

#include <QString>

#include <functional>
#include <optional>

namespace search {

constexpr int kFirstAddress = 1;
constexpr int kLastAddress = 15;
constexpr int kLanTriesAddress1 = 3;     // address 1 on TCP is probed up to this many times
constexpr int kPortFailShowMs = 1000;    // a serial port that does not open stays on screen this long

// The link kinds to search; "USB" alone at first, kept between searches.
struct TChoice {
    bool Com = false;
    bool Usb = true;
    bool Lan = false;
};

// What the search shows and asks.
struct TSearchUi {
    std::function<void(const QString &)> Info;            // the progress text
    std::function<bool()> Aborted;                        // "Прервать" pressed
    std::function<std::optional<QString>()> AskHostPort;  // "host:port", nothing when cancelled
    std::function<void(uint64_t ms)> Wait;                // waits with the event loop running
};

// Runs the search over `link` and fills the table: its rows become the
// modules found (one empty row when none). Returns the module count to show.
// "Прервать" or the shut-down ends the walk at its next step.
int Run(conn::TConnectTable &table, const TChoice &choice, const conn::TDeviceLister &devices, ISearchLink &link,
        const TSearchUi &ui, int timeoutMs);

// The probe's wait: until Found, an abort or the time-out.
bool WaitProbe(ISearchLink &link, int address, const TSearchUi &ui, int timeoutMs);

}  // namespace search
