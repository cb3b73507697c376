#pragma once
// Choosing a method for one module or for all: the target kept by identity
// (not by pointer), the bind with the operator's current and voltage, the
// module panel's method texts, and the common choice. Everything that
// touches modules goes through TChoiceModules, so it sits in one place.
// Main thread only.
#include "data/dModule.h"
#include "modules/ZRMModule.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// One module, found again by its link and bus address when it is used (the
// list may have been rebuilt meanwhile), or all modules.
struct TChoiceTarget {
    bool All = true;
    QString ConnectString;
    uint8_t Address = 0;
    int ListIndex = -1;  // where it was, for the operator's message
};
TChoiceTarget TargetOf(const TZRMModule *m);

// The last choice for all modules (not saved).
struct TCommonChoice {
    int32_t CommonMethodId = 0;
    int32_t CommonModelId = 0;
    double CommonIset = 0;  // A
    double CommonUset = 0;  // V
};
extern TCommonChoice CommonChoice;

// "∞" for fewer than one cycle, else the count.
QString CycleCountText(int cycles);

// What a module panel shows of its bound method after a bind.
struct TModulePanelTexts {
    QString Iset;          // eZRMIset
    QString Uset;          // eZRMUset
    QString Tmeth;         // eZRMTmeth
    QString Tleave;        // eZRMTleave
    QString CycleCount;    // eCycleCount
    QStringList Etaps;     // lbZRMEtaps, none selected
    QString MethodButton;  // obZRMMethod: model and method, 19 characters each
};
TModulePanelTexts MethodPanelTexts(const TMethodAKB &m);

// The main window's side: draws a bound module's panel texts (with the
// battery name in the caption for a choice for all), and the common
// cycle-count text. Either may be empty.
extern std::function<void(TZRMModule &, const TModulePanelTexts &, bool showBatteryName)> OnModuleMethodBound;
extern std::function<void(const QString &)> OnCommonCycleCount;

// The module operations the chooser uses.
struct TChoiceModules {
    std::function<ModulePtr(const TChoiceTarget &)> Find;
    std::function<std::vector<ModulePtr>()> All;
    // The stop button's effect; waits for the device with events running.
    std::function<void(TZRMModule &)> Stop;
    std::function<db::Status(TZRMModule &, int32_t methodId, int32_t modelId)> Bind;
};
// Over ZRMModules, the module's run control and the data module.
TChoiceModules ProgramModules();

// Told when "Выбрать" is pressed over an empty method list.
inline const QString kNoMethodToChooseText = QStringLiteral("Нет метода для выбора: список методов пуст.");

// What "Выбрать" takes at the press, before any wait.
struct TChoiceRequest {
    int32_t MethodId = 0;
    int32_t ModelId = 0;
    QString PanelI;  // eZRMIset
    QString PanelU;  // eZRMUset
    int CycleCount = 0;  // the method's general cycle count
};

struct TChoiceOutcome {
    bool TargetLost = false;  // the module is no longer in the list
    db::Status Status;        // the first failed bind, if any
};

// Why a panel entry cannot be the method's current (`current`) or voltage:
// the operator's text, empty when it fits or is no number (which keeps the
// value before).
QString PanelEntryError(bool current, const QString &text);

// Stops a running or paused target first, then binds and sets the
// operator's current and voltage (a text that is not a number keeps the
// loaded value, or the previous common one), clears the stage selection and
// refreshes the panels. A panel value outside its range refuses the choice
// before anything is stopped; nothing is bound once the shut-down has been
// asked for (checked again after each stop's wait).
TChoiceOutcome ApplyChoice(const TChoiceTarget &target, const TChoiceRequest &req, const TChoiceModules &modules);
