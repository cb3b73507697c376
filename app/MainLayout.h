#pragma once
// What the main window computes, without widgets: the [Common] settings, the
// page layout of the module panels over the screen bands, the window's size
// over the monitors, the plot area's split, and the rules behind the stage
// list and the cycle entries.
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class IniFile;

// ---- [Common] ----

inline constexpr int kDefaultModulesCount = 10;
inline const QString kDefaultSearchHost = QStringLiteral("192.168.1.100");
inline const QString kDefaultSearchPort = QStringLiteral("5000");

struct TCommonSettings {
    int ModulesCount = kDefaultModulesCount;
    QString SearchHost = kDefaultSearchHost;
    QString SearchPort = kDefaultSearchPort;
    int RemoveTaskBar = 1;
    int StretchOnAllScreens = 1;
    // Values that were not taken as they stood, for the text log.
    QStringList Notes;
};

// The most modules whose sample rings fit in half the machine's memory.
int MaxModulesForMemory(uint64_t physicalBytes);
uint64_t PhysicalMemoryBytes();

// [Common] of `ini`, defaults for what is missing. "Modules count" that is
// not a number keeps the default, a negative one gives 0, one above
// `maxModules` is cut to it; each such case leaves a note.
TCommonSettings ReadCommonSettings(const IniFile &ini, int maxModules, const TCommonSettings &current = {});
void WriteCommonSettings(IniFile &ini, const TCommonSettings &s);

// Why module n (1-based) cannot be used with its [Connectionn] section: a
// connection string that names no link (LinkProblem), an address outside
// 0..16.
// Empty when it can.
QString ModuleSettingsProblem(const IniFile &ini, int n);
// The same for every module, addresses[i] being the address module i + 1
// loaded; and an address is the station's: a module whose address an
// earlier module already has cannot be used either (the run log and the
// TCP server tell modules apart by address alone). A module whose section
// names neither a connection nor an address is not set up and takes no part.
std::vector<QString> ModuleSettingsProblems(const IniFile &ini, const std::vector<int> &addresses);

// ---- the page of module panels ----

inline constexpr int kClassWidths[4] = {240, 240, 475, 675};
inline int ClassWidth(int c)
{
    return c >= 1 && c <= 3 ? kClassWidths[c] : kClassWidths[1];
}
// 1 -> 2 -> 3 -> 1.
inline int NextWidthClass(int c)
{
    return c >= 3 || c < 1 ? 1 : c + 1;
}

struct TPageInput {
    int Left = 0;        // right of "<" + 5
    int Right = 0;       // left of ">" - 5
    int ScreenWidth = 0; // the primary screen's width: where monitors meet
    int First = 0;       // FirstVisibleModule
    int ModulesCount = 0;
    std::vector<int> Classes;  // width class of every module in list order

    bool operator==(const TPageInput &) const = default;
};

struct TPanelPlace {
    int X = 0;
    int W = 0;
    bool Visible = false;
};

// Every panel's left edge, width and visibility. With one module a class-3
// panel fills the work area; with more, a panel never straddles a multiple
// of the screen width.
std::vector<TPanelPlace> PageLayout(const TPageInput &in);
// Whether module n is shown whole when the page starts at `first` (the band
// rule for any number of modules, no single-panel stretch).
bool IsModuleOnPage(const TPageInput &in, int first, int n);
// The page start that brings module n into view, searching from the present
// one forward; the present one when no start shows it.
int BringIntoView(const TPageInput &in, int n);

// ---- the window over the screens ----

struct TScreenLayout {
    QRect Geometry;
    bool FullScreen = false;  // the taskbar is hidden: nothing else on top
};
// Placed at 0,0: with stretching as wide as all monitors and as high as the
// lowest; else the primary screen (whole with the taskbar hidden, its work
// area without).
TScreenLayout ApplyScreenLayout(int removeTaskBar, int stretchOnAllScreens, const QRect &primary,
                                const QRect &primaryAvailable, const std::vector<QRect> &screens);

// ---- the plot area ----

struct TGraphLayout {
    int ToolTop = 0;   // gbGraph top
    int AreaTop = 0;   // panGraphs top
    int AreaBottom = 0;
    bool IShown = true, UShown = true;
    int ITop = 0, IHeight = 0, UTop = 0, UHeight = 0;  // inside panGraphs
};
// clientHeight: the work area's height; panelsBottom: the bottom of "<";
// toolHeight: gbGraph's height; plotTop: the top of panIgraph inside the area.
TGraphLayout LayoutGraphs(bool iMax, bool uMax, int clientHeight, int panelsBottom, int toolHeight, int plotTop);

// ---- the stage list and the cycle entries ----

// A touch on stage row `row`: a stopped module with a later stage selected
// becomes paused (the next start continues there); a paused one with the
// first stage selected becomes stopped. Returns whether anything changed.
bool ApplyStageSelection(int &runState, bool &paused, int row);
// The cycle number entered (1-based) as the 0-based CycleNumber: the old one
// when the text is no number, never below 0.
int CycleNumberFromEntry(const QString &text, int old);
// A module's cycle count entered: the old one when the text is no number.
int CycleCountFromEntry(const QString &text, int old);
// The common cycle count entered: 1 when the text is no number.
int CommonCycleCountFromEntry(const QString &text);
