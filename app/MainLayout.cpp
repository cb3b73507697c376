/*
 * Widget-free calculations behind the main window, all passed their inputs and sharing no state.
 * They read and write the [Common] ini section, capping the module count by memory. They check
 * each module's connection section and find modules that claim an address an earlier one already
 * has. PageLayout, IsModuleOnPage and BringIntoView walk the panels with one band rule, so a page
 * start found by BringIntoView is one that PageLayout shows. The rest sizes the window over the
 * monitors, splits the plot area, and turns stage taps and typed cycle entries into values.
 */
#include "app/MainLayout.h"

#include "modules/LinkAddress.h"
#include "modules/ZRMModule.h"
#include "modules/uConnector.h"
#include "platform/Ini.h"
#include "platform/NumFmt.h"

#include <algorithm>

#include <unistd.h>

namespace {

const QString kCommon = QStringLiteral("Common");
const QString kModulesCount = QStringLiteral("Modules count");
const QString kSearchHost = QStringLiteral("SearchHost");
const QString kSearchPort = QStringLiteral("SearchPort");
const QString kRemoveTaskBar = QStringLiteral("RemoveTaskBar");
const QString kStretch = QStringLiteral("StretchOnAllScreens");
// Inclusive upper bound: addresses 0 through 16 pass.
constexpr int kMaxAddress = 16;
const QString kConnectString = QStringLiteral("ConnectString");
const QString kAddress = QStringLiteral("address");

QString ConnectionSection(int n)
{
    // For example, n = 3 gives the section name "Connection3".
    return QStringLiteral("Connection") + QString::number(n);
}

}  // namespace

int MaxModulesForMemory(uint64_t physicalBytes)
{
    // A module's four rings when every entry has been written.
    constexpr uint64_t ringBytes =
        uint64_t(TZRMModule::kSampleCount) * (sizeof(double) * 2 + sizeof(int64_t) + sizeof(uint8_t));
    // Only half of physical memory is given to rings. With the usual 8-byte double and int64_t,
    // each sample costs 2*8 + 8 + 1 = 25 bytes across the four rings.
    const uint64_t n = physicalBytes / 2 / ringBytes;
    // At least one module even when memory is unknown or tiny, and never more than 10000.
    return static_cast<int>(std::clamp<uint64_t>(n, 1, 10000));
}

uint64_t PhysicalMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 when it cannot tell; the fallback then assumes 1 GiB (1 << 30).
    return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : uint64_t(1) << 30;
}

TCommonSettings ReadCommonSettings(const IniFile &ini, int maxModules, const TCommonSettings &current)
{
    // Starting from `current` lets every missing key keep the caller's value. Clearing Notes makes
    // them describe only this read.
    TCommonSettings s = current;
    s.Notes.clear();
    // A missing key leaves no note; only a key that is present but bad adds one.
    if (ini.ValueExists(kCommon, kModulesCount)) {
        const QString text = ini.ReadString(kCommon, kModulesCount, QString());
        bool ok = false;
        // toLongLong fails on empty text or trailing characters, such as "12a". The count then
        // stays at the value taken from `current`.
        const qlonglong n = text.toLongLong(&ok);
        if (!ok) {
            s.Notes << QStringLiteral("[Common] \"Modules count\" = \"%1\" не число; модулей: %2")
                           .arg(text)
                           .arg(s.ModulesCount);
        } else if (n < 0) {
            s.ModulesCount = 0;
            s.Notes << QStringLiteral("[Common] \"Modules count\" = %1 меньше нуля; модулей: 0").arg(n);
        } else if (n > maxModules) {
            // For example, with maxModules 128, a stored 500 becomes 128 and a note is added.
            s.ModulesCount = maxModules;
            s.Notes << QStringLiteral("[Common] \"Modules count\" = %1 больше, чем позволяет память; модулей: %2")
                           .arg(n)
                           .arg(maxModules);
        } else {
            s.ModulesCount = static_cast<int>(n);
        }
    }
    // Each of these keeps the value from `current` when its key is absent.
    s.SearchHost = ini.ReadString(kCommon, kSearchHost, s.SearchHost);
    s.SearchPort = ini.ReadString(kCommon, kSearchPort, s.SearchPort);
    s.RemoveTaskBar = ini.ReadInteger(kCommon, kRemoveTaskBar, s.RemoveTaskBar);
    s.StretchOnAllScreens = ini.ReadInteger(kCommon, kStretch, s.StretchOnAllScreens);
    return s;
}

void WriteCommonSettings(IniFile &ini, const TCommonSettings &s)
{
    // Notes are never written; only these five keys are.
    ini.WriteInteger(kCommon, kModulesCount, s.ModulesCount);
    ini.WriteString(kCommon, kSearchHost, s.SearchHost);
    ini.WriteString(kCommon, kSearchPort, s.SearchPort);
    ini.WriteInteger(kCommon, kRemoveTaskBar, s.RemoveTaskBar);
    ini.WriteInteger(kCommon, kStretch, s.StretchOnAllScreens);
}

QString ModuleSettingsProblem(const IniFile &ini, int n)
{
    // The connection string is checked first, so its problem wins over a bad address. An empty
    // string is not checked at all.
    const QString section = ConnectionSection(n);
    const QString connection = ini.ReadString(section, kConnectString, QString());
    if (!connection.isEmpty())
        if (QString why = LinkProblem(connection); !why.isEmpty())
            return why;
    if (ini.ValueExists(section, kAddress)) {
        const QString text = ini.ReadString(section, kAddress, QString());
        bool ok = false;
        const qlonglong a = text.toLongLong(&ok);
        // "17", "-1" and "x" are rejected; "0" and "16" pass.
        if (!ok || a < 0 || a > kMaxAddress)
            return QStringLiteral("Адрес вне 0..16: ") + text;
    }
    return QString();
}

std::vector<QString> ModuleSettingsProblems(const IniFile &ini, const std::vector<int> &addresses)
{
    std::vector<QString> problems;
    // 256 slots because every address is masked to 0..255 before it indexes this table.
    std::vector<int> owner(256, 0);  // the module (1-based) that has each address
    for (int n = 1; n <= static_cast<int>(addresses.size()); ++n) {
        QString why = ModuleSettingsProblem(ini, n);
        const QString section = ConnectionSection(n);
        // A module with neither key takes no part in the duplicate check.
        const bool setUp = !ini.ReadString(section, kConnectString, QString()).isEmpty() ||
                           ini.ValueExists(section, kAddress);
        // The loaded address, not the ini text, is what is compared. For example, 300 & 0xFF = 44.
        const int address = addresses[static_cast<std::size_t>(n - 1)] & 0xFF;
        if (setUp) {
            int &first = owner[static_cast<std::size_t>(address)];
            // The first module to claim an address owns it, even when it has its own problem. A
            // later one is marked only if it has no other reason, so each module gets a single
            // reason.
            if (first == 0)
                first = n;
            else if (why.isEmpty())
                why = QStringLiteral("Адрес %1 уже у модуля %2").arg(address).arg(first);
        }
        problems.push_back(why);
    }
    return problems;
}

// ---- page ----

std::vector<TPanelPlace> PageLayout(const TPageInput &in)
{
    const int count = static_cast<int>(in.Classes.size());
    std::vector<TPanelPlace> out(static_cast<std::size_t>(count));
    // Kept at least 1 so the modulo and division below never divide by zero.
    const int64_t W = std::max(1, in.ScreenWidth);
    int64_t x = in.Left;
    for (int j = 0; j < count; ++j) {
        const int c = in.Classes[static_cast<std::size_t>(j)];
        int64_t w = ClassWidth(c);
        if (c == 3 && count == 1)
            w = in.Right - x - 1;
        // The band rule: with W = 1920, a 240-wide panel at x = 1800 would cross 1920, so it moves
        // to x = 1920.
        if (count > 1 && (x % W) + w > W)
            x = (x / W) * W + W;
        TPanelPlace &p = out[static_cast<std::size_t>(j)];
        p.X = static_cast<int>(x);
        p.W = static_cast<int>(w);
        // Visible needs the right edge before Right, an index at or after First, and an index
        // below ModulesCount.
        p.Visible = x + w < in.Right && j >= in.First && j < in.ModulesCount;
        // Panels before First do not advance x, so panel First starts at Left.
        if (j >= in.First)
            x += w;
    }
    return out;
}

bool IsModuleOnPage(const TPageInput &in, int first, int n)
{
    const int count = static_cast<int>(in.Classes.size());
    const int64_t W = std::max(1, in.ScreenWidth);
    int64_t x = in.Left;
    // The same walk as PageLayout, but it applies the band rule even for one module and has no
    // single-panel stretch.
    for (int i = 0; i < count; ++i) {
        const int64_t w = ClassWidth(in.Classes[static_cast<std::size_t>(i)]);
        if ((x % W) + w > W)
            x = (x / W) * W + W;
        if (i == n && x + w < in.Right && i >= first && i < in.ModulesCount)
            return true;
        if (i >= first)
            x += w;
    }
    return false;
}

int BringIntoView(const TPageInput &in, int n)
{
    const int count = static_cast<int>(in.Classes.size());
    int i = in.First;
    // Each candidate start reruns the whole walk. A module before the current start can never
    // satisfy `i >= first`, so the current start is returned.
    while (i < count && !IsModuleOnPage(in, i, n))
        ++i;
    return i < count ? i : in.First;
}

// ---- screens ----

TScreenLayout ApplyScreenLayout(int removeTaskBar, int stretchOnAllScreens, const QRect &primary,
                                const QRect &primaryAvailable, const std::vector<QRect> &screens)
{
    TScreenLayout out;
    out.FullScreen = removeTaskBar != 0;
    int h = 0;
    int w = 0;
    // The height is the smallest of the primary screen and every listed screen, so the window fits
    // on the lowest monitor.
    if (stretchOnAllScreens != 0) {
        h = primary.height();
        for (const QRect &s : screens)
            h = std::min(h, s.height());
    } else if (removeTaskBar != 0) {
        h = primary.height();
    } else {
        h = primaryAvailable.height();
    }
    if (stretchOnAllScreens != 0) {
        for (const QRect &s : screens)
            w += s.width();
        // With no screens listed, stretching falls back to the primary width.
        if (screens.empty())
            w = primary.width();
    } else {
        w = primary.width();
    }
    out.Geometry = QRect(0, 0, w, h);
    return out;
}

// ---- plots ----

TGraphLayout LayoutGraphs(bool iMax, bool uMax, int clientHeight, int panelsBottom, int toolHeight, int plotTop)
{
    TGraphLayout g;
    // When either plot is maximised, the tool bar moves to the top and covers the panels.
    // Otherwise it sits 4 pixels below the panels.
    g.ToolTop = iMax || uMax ? 2 : panelsBottom + 4;
    g.AreaTop = g.ToolTop + toolHeight + 2;
    g.AreaBottom = clientHeight - 2;
    // Clamped so a too-short area gives zero heights rather than negative ones.
    const int areaH = std::max(0, g.AreaBottom - g.AreaTop);
    const int full = areaH - 2 * plotTop;
    // Exactly one plot maximised: it alone is shown and gets the whole height.
    if (iMax != uMax) {
        g.IShown = iMax;
        g.UShown = uMax;
        g.ITop = g.UTop = plotTop;
        g.IHeight = g.UHeight = std::max(0, full);
        return g;
    }
    // Both or neither maximised: two halves with a 10-pixel gap. For example, full = 500 gives
    // half = 245 and UTop = plotTop + 255.
    const int half = std::max(0, full / 2 - 5);
    g.ITop = plotTop;
    g.IHeight = half;
    g.UTop = plotTop + half + 10;
    g.UHeight = half;
    return g;
}

// ---- rules ----

bool ApplyStageSelection(int &runState, bool &paused, int row)
{
    // Only these two transitions change anything. Any other runState, or row 0 while at 0, returns
    // false.
    if (runState == 0 && row > 0) {
        runState = 2;
        paused = true;
        return true;
    }
    if (runState == 2 && row == 0) {
        runState = 0;
        paused = false;
        return true;
    }
    return false;
}

int CycleNumberFromEntry(const QString &text, int old)
{
    // "3" gives 2, and "0" gives -1, which is raised to 0. Text that is not a number gives old + 1
    // - 1 = old.
    const int n = StrToIntDef(text, old + 1) - 1;
    return std::max(0, n);
}

int CycleCountFromEntry(const QString &text, int old)
{
    return StrToIntDef(text, old);
}

int CommonCycleCountFromEntry(const QString &text)
{
    // Text that is not a number gives a count of 1.
    return StrToIntDef(text, 1);
}
