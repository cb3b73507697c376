#pragma once
// The program-wide list of modules and the operations that tie a module to
// its link: connect, disconnect, link state and the module sections of
// config.ini.
//
// Main thread only, except the queries noted. The link log is the
// module's own (TZRMModule::LogText, LogFrame).
#include "modules/ZRMModule.h"
#include "shell/Settings.h"

#include <QString>

#include <atomic>
#include <functional>
#include <vector>

class IniFile;

// Owns every module, in the order of the module numbers (number = index + 1).
// A listed module's ListIndex is always its place in the list, so the number
// it shows, the one its settings sections carry ("UserConf n",
// "Connectionn", "Interfacen") and its place agree, after deletions too.
class TZRMModules {
public:
    ~TZRMModules();

    int Count() const { return static_cast<int>(items_.size()); }
    // The module at the index; none outside 0 .. Count() - 1.
    ModulePtr At(int index) const;
    int IndexOf(const TZRMModule *m) const;  // -1 when not listed
    // Appends the module (a module already listed is not added twice) and
    // gives it its number.
    void Add(ModulePtr m);
    // Takes the module out of the list and retires it (disconnected, its
    // control timer stopped); a run still open has its end logged first
    // with `why` (EndRunUnwaited). It is freed once the last ModulePtr goes,
    // which is at once unless a main-thread wait still holds it. The
    // modules after it move up one place and take their new numbers (a
    // default battery name follows the number).
    void DeleteModule(int index, TStopReason why = TStopReason::SetUp);
    // Every module deleted: the set-up's rebuild, or the end of the program.
    void Clear(TStopReason why = TStopReason::Exit);
    // Changes with every addition and deletion, so a screen that holds
    // modules knows when the list was rebuilt.
    uint64_t Generation() const { return generation_; }

private:
    void Renumber(int from);

    std::vector<ModulePtr> items_;
    uint64_t generation_ = 0;
};

extern TZRMModules ZRMModules;

// LinksSuspended (shell/Settings.h): while set, connector threads send and
// queue nothing.

// Makes the TCP server listen when it is not listening yet; set by the server
// (main thread). Connect calls it; whatever it throws is swallowed.
extern std::function<void()> ListenHook;

// Folder of config.ini; empty means the program's own folder. Tests point it
// at a temporary folder. Main thread.
extern QString SettingsFolder;
QString ConfigIniPath();

ModulePtr ModuleAt(int index);
// The first module with the address; 255 matches every module. For peers
// that address "whichever module" (the TCP server).
ModulePtr FindModule(uint8_t address);
// The first module with exactly this address; 255 is no wildcard. For an
// address the operator typed: a command never reaches another module.
ModulePtr FindModuleExact(uint8_t address);
// The module on this link with this address: a module a screen chose, found
// again after the list may have been rebuilt.
ModulePtr FindModuleOn(const QString &connectString, uint8_t address);
// Two connection strings name one link, however each is written (blanks
// around its parts, letter case): their LinkString forms agree, the address
// without regard to case as the connector list finds a connector.
bool SameLink(const QString &a, const QString &b);

// Resets the module's protocol state, gets the connector of its connection
// string (opening the link when it is closed), takes the slot of its address
// when that slot is free, and starts its control timer when the link is open.
void Connect(TZRMModule &m);
// A module whose link was opened again under it (LinkRestore) starts over
// on it as Connect starts it: its protocol state reset, its slot taken, its
// control timer running, the TCP server listening. Opens nothing; false
// (and nothing done) when the module is retired or its connector gone or
// closed.
bool RejoinLink(TZRMModule &m);
// Stops the control timer, empties the slots that hold the module, detaches
// it from its connector (Online false) and empties its queue. The connector
// itself stays. A run still open has its end logged first (as ended by
// "Отключить") and its stop wanted (EndRunUnwaited): no run is left open
// with its control stopped.
void Disconnect(TZRMModule &m);
// The disconnect walk ("Отключить", the set-up guard, and the links they
// keep, once their stops are met): disconnects every one of `modules` but
// those that answer and MayBeGoing (a run open, a stop not confirmed, a
// last reading going), whose link must not close under the device, and
// returns those; then frees every connector no listed module is attached to.
std::vector<ModulePtr> DisconnectStopped(const std::vector<ModulePtr> &modules);
bool IsOpen(const TZRMModule &m);       // any thread
bool IsAnswering(const TZRMModule &m);  // any thread
// Some listed module's link is open.
bool AnyLinkOpen();

// Sections "UserConf n" (with coefficients only), "Connectionn" and
// "Interfacen" of config.ini, n being the module's number. Nothing for a
// module that is not listed. SaveConfig reports whether the file was
// written, and why not in `why`.
bool SaveConfig(TZRMModule &m, bool withCoefficients, QString *why = nullptr);
void LoadConfig(TZRMModule &m);
// The "Connectionn" and "Interfacen" keys of module number n, as SaveConfig
// writes them.
void WriteLinkSections(IniFile &ini, int n, const QString &connectString, uint8_t address, uint32_t graphColor);

// Stops owed to devices, by link and address, so that rebuilding the module
// list does not lose them: taken from the listed modules that may still be
// going (MayBeGoing) before the list is cleared, and given afterwards to the
// new module on the same link and address, whose stop then goes out once it
// is connected. A stop the new list has no module for is written to the
// text log.
struct TOwedStop {
    QString ConnectString;
    uint8_t Address = 0;
    int Number = 0;  // the module number it had
};
std::vector<TOwedStop> OwedStops();
void CarryOwedStops(const std::vector<TOwedStop> &stops, uint64_t now);

// At the end of the program: stops every listed module that MayBeGoing,
// with the exit's reason (StopModules), but for one whose stop already
// went unconfirmed through the shut-down's whole wait. `until` is the
// exit's wait (StopModules); without it, a module that holds the wait
// (StopsHeldBy) is named in the text log once.
void StopModulesStillGoing(const std::function<bool(const std::vector<TZRMModule *> &, uint64_t now)> &until = {});
// Every module of ZRMModules: the main window's common stop, "Отключить",
// the set-up guard and the shut-down, each with its reason; `watch` and
// `until` as for StopModules.
void StopEveryModule(TStopReason reason, const std::function<void(const std::vector<TZRMModule *> &owed)> &watch = {},
                     const std::function<bool(const std::vector<TZRMModule *> &, uint64_t now)> &until = {});
// Of the modules a stop wait still waits for, those that hold it: the device
// answers and has read going against its stop (UnconfirmedText). A stop that
// is only slow holds nobody up for long and is not named.
std::vector<TZRMModule *> StopsHeldBy(const std::vector<TZRMModule *> &waitingFor, uint64_t now);
// Of the same, those that no longer answer (or whose link closed) while
// their stop is not confirmed: the device may be going unseen.
std::vector<TZRMModule *> StopsSilentOf(const std::vector<TZRMModule *> &waitingFor, uint64_t now);
