// What the main window computes without a screen: the page of panels, the
// window over the monitors, the plot area, [Common], the stage and cycle
// entry rules, the plot ranges and the report program's path.
#include "app/MainCommands.h"
#include "app/MainLayout.h"
#include "app/MainWindow.h"
#include "platform/Ini.h"

#include <gtest/gtest.h>

namespace {

// A work area from x 45 to 1035, as on a 1280-pixel screen.
TPageInput Page(std::vector<int> classes, int first = 0, int screen = 1280, int right = 1035)
{
    TPageInput in;
    // A panel's X starts at Left; Right is where the work area ends.
    in.Left = 45;
    in.Right = right;
    in.ScreenWidth = screen;
    in.First = first;
    in.ModulesCount = static_cast<int>(classes.size());
    in.Classes = std::move(classes);
    return in;
}

TEST(PageLayout, PlacesPanelsSideBySide)
{
    // A class-1 panel is 240 wide, so the three start at 45, 285 and 525.
    const auto p = PageLayout(Page({1, 1, 1}));
    ASSERT_EQ(p.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p[i].X, 45 + 240 * i);
        EXPECT_EQ(p[i].W, 240);
        EXPECT_TRUE(p[i].Visible);
    }
}

TEST(PageLayout, Table)
{
    // Widths by class are 240, 475 and 675. A lone class-3 panel instead takes the work area less
    // one pixel: 1035 - 45 - 1 = 989. Panels before First sit at Left with no width used and are
    // hidden. The fifth class-1 panel spans 1005 to 1245, past 1035, so it is hidden.
    const struct {
        const char *name;
        TPageInput in;
        std::vector<int> x;
        std::vector<int> w;
        std::vector<bool> visible;
    } rows[] = {
        // 45 + 240 + 475 = 760; 760 + 675 crosses 1280: the next band.
        {"class 3 moves to the next band", Page({1, 2, 3}, 0, 1280, 3000), {45, 285, 1280}, {240, 475, 675},
         {true, true, true}},
        {"a single class-3 panel fills the work area", Page({3}), {45}, {1035 - 45 - 1}, {true}},
        {"a single class-1 panel keeps its width", Page({1}), {45}, {240}, {true}},
        {"panels before the page start take no room", Page({1, 1, 1}, 1), {45, 45, 285}, {240, 240, 240},
         {false, true, true}},
        {"a panel ending at the right edge is hidden", Page({1, 1, 1, 1, 1}), {45, 285, 525, 765, 1005},
         {240, 240, 240, 240, 240}, {true, true, true, true, false}},
        {"the page past the last module is empty", Page({1, 1}, 2), {45, 45}, {240, 240}, {false, false}},
    };
    for (const auto &r : rows) {
        const auto p = PageLayout(r.in);
        ASSERT_EQ(p.size(), r.x.size()) << r.name;
        for (std::size_t i = 0; i < p.size(); ++i) {
            EXPECT_EQ(p[i].X, r.x[i]) << r.name << " #" << i;
            EXPECT_EQ(p[i].W, r.w[i]) << r.name << " #" << i;
            EXPECT_EQ(p[i].Visible, r.visible[i]) << r.name << " #" << i;
        }
    }
}

TEST(PageLayout, WidenedLastPanelIsBroughtIntoView)
{
    // Four panels fit; the fourth becomes class 3 and no longer does.
    TPageInput in = Page({1, 1, 1, 3});
    // From module 0, module 3 would span 765 to 1440, past the right edge of 1035.
    EXPECT_FALSE(IsModuleOnPage(in, 0, 3));
    // A start of 1 would still need 45 + 480 + 675 = 1200, so 2 is the first start from which
    // module 3 fits.
    const int first = BringIntoView(in, 3);
    EXPECT_EQ(first, 2);  // 45 + 240 + 675 = 960 < 1035
    EXPECT_TRUE(IsModuleOnPage(in, first, 3));
    // A module left of the page start is not brought back.
    in.First = 3;
    // A module before the page start leaves First as it was.
    EXPECT_EQ(BringIntoView(in, 0), 3);
}

TEST(PageLayout, WidthClassesCycle)
{
    EXPECT_EQ(NextWidthClass(1), 2);
    EXPECT_EQ(NextWidthClass(2), 3);
    EXPECT_EQ(NextWidthClass(3), 1);
    // Any value outside 1 to 3 restarts the cycle at 1.
    EXPECT_EQ(NextWidthClass(0), 1);
    EXPECT_EQ(ClassWidth(2), 475);
}

TEST(ScreenLayout, OneToThreeMonitors)
{
    const QRect a(0, 0, 1920, 1080), b(1920, 0, 1280, 1024), c(3200, 0, 1920, 1200);
    const QRect work(0, 0, 1920, 1040);
    // The arguments are RemoveTaskBar, StretchOnAllScreens, the primary screen, its work area and
    // all screens. Stretching spans the summed widths at the lowest height: 1920 + 1280 = 3200
    // wide, min(1080, 1024) = 1024 high. Without stretch or taskbar removal the work area is kept.
    // FullScreen needs the taskbar removed, so with three stretched screens and the taskbar kept
    // it is false.
    const struct {
        const char *name;
        int remove, stretch;
        std::vector<QRect> screens;
        QRect expected;
        bool full;
    } rows[] = {
        {"one, stretched", 1, 1, {a}, QRect(0, 0, 1920, 1080), true},
        {"one, taskbar kept", 0, 0, {a}, QRect(0, 0, 1920, 1040), false},
        {"one, taskbar hidden", 1, 0, {a}, QRect(0, 0, 1920, 1080), true},
        {"two, stretched: lowest height", 1, 1, {a, b}, QRect(0, 0, 3200, 1024), true},
        {"two, not stretched", 0, 0, {a, b}, QRect(0, 0, 1920, 1040), false},
        {"three, stretched, taskbar kept", 0, 1, {a, b, c}, QRect(0, 0, 5120, 1024), false},
    };
    for (const auto &r : rows) {
        const TScreenLayout l = ApplyScreenLayout(r.remove, r.stretch, a, work, r.screens);
        EXPECT_EQ(l.Geometry, r.expected) << r.name;
        EXPECT_EQ(l.FullScreen, r.full) << r.name;
    }
}

TEST(GraphLayout, MaximiseStates)
{
    // Work area 800 high, panels end at 500, tool bar 50, plots 2 from the top.
    const TGraphLayout neither = LayoutGraphs(false, false, 800, 500, 50, 2);
    // The tool bar sits 4 below the panels' bottom at 500. The plot area starts at 504 + 50 + 2 =
    // 556 and ends 2 above 800.
    EXPECT_EQ(neither.ToolTop, 504);
    EXPECT_EQ(neither.AreaTop, 556);
    EXPECT_EQ(neither.AreaBottom, 798);
    // 798 - 556 = 242; less 4 and halved, less 5, gives 114. The U plot then starts at 2 + 114 +
    // 10 = 126.
    EXPECT_EQ(neither.IHeight, (242 - 4) / 2 - 5);
    EXPECT_EQ(neither.UTop, 2 + neither.IHeight + 10);
    EXPECT_TRUE(neither.IShown && neither.UShown);

    const TGraphLayout both = LayoutGraphs(true, true, 800, 500, 50, 2);
    // With both plots maximised the tool bar moves up to the top margin of 2 and the area starts
    // at 2 + 50 + 2 = 54.
    EXPECT_EQ(both.ToolTop, 2);
    EXPECT_EQ(both.AreaTop, 54);
    EXPECT_TRUE(both.IShown && both.UShown);

    const TGraphLayout onlyI = LayoutGraphs(true, false, 800, 500, 50, 2);
    EXPECT_TRUE(onlyI.IShown);
    EXPECT_FALSE(onlyI.UShown);
    EXPECT_EQ(onlyI.IHeight, 744 - 4);
    const TGraphLayout onlyU = LayoutGraphs(false, true, 800, 500, 50, 2);
    EXPECT_FALSE(onlyU.IShown);
    EXPECT_EQ(onlyU.UTop, 2);
}

TEST(CommonSettings, ModulesCountFromTheFile)
{
    const struct {
        const char *name;
        const char *text;  // nullptr: key missing
        int count;
        // A missing or non-numeric key gives the default 10. A negative value gives 0, and a value
        // over the limit of 20 gives 20. Every value changed from the one in the file leaves a
        // note; exactly 20 and 0 leave none.
        bool noted;
    } rows[] = {
        {"missing", nullptr, 10, false}, {"zero", "0", 0, false},          {"four", "4", 4, false},
        {"negative", "-3", 0, true},     {"not a number", "много", 10, true}, {"huge", "99999999999", 20, true},
        {"at the limit", "20", 20, false},
    };
    for (const auto &r : rows) {
        IniFile ini;
        ini.WriteString(QStringLiteral("Common"), QStringLiteral("SearchPort"), QStringLiteral("6000"));
        if (r.text)
            ini.WriteString(QStringLiteral("Common"), QStringLiteral("Modules count"), QString::fromUtf8(r.text));
        const TCommonSettings s = ReadCommonSettings(ini, 20);
        EXPECT_EQ(s.ModulesCount, r.count) << r.name;
        EXPECT_EQ(!s.Notes.isEmpty(), r.noted) << r.name;
        EXPECT_EQ(s.SearchPort, QStringLiteral("6000")) << r.name;
        // RemoveTaskBar, absent from the file, reads as 1.
        EXPECT_EQ(s.RemoveTaskBar, 1) << r.name;
    }
    // Memory for the rings limits the count; never below one module.
    EXPECT_EQ(MaxModulesForMemory(0), 1);
    EXPECT_GE(MaxModulesForMemory(uint64_t(16) << 30), 100);
}

TEST(CommonSettings, WrittenBackInOrder)
{
    IniFile ini;
    TCommonSettings s;
    s.ModulesCount = 4;
    s.SearchHost = QStringLiteral("10.0.0.5");
    s.StretchOnAllScreens = 0;
    WriteCommonSettings(ini, s);
    // Keys are written in a fixed order whatever the values.
    EXPECT_EQ(ini.ReadSection(QStringLiteral("Common")),
              QStringList({QStringLiteral("Modules count"), QStringLiteral("SearchHost"), QStringLiteral("SearchPort"),
                           QStringLiteral("RemoveTaskBar"), QStringLiteral("StretchOnAllScreens")}));
    EXPECT_EQ(ReadCommonSettings(ini, 20).SearchHost, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(ReadCommonSettings(ini, 20).StretchOnAllScreens, 0);
}

TEST(CommonSettings, ModuleConnectionProblems)
{
    const struct {
        const char *name;
        const char *connection;
        const char *address;
        bool usable;
    } rows[] = {
        {"TCP link", "LAN:127.0.0.1:5000", "3", true},
        {"no section at all", nullptr, nullptr, true},
        {"address 16", "COM:COM1", "16", true},
        {"address 17", "COM:COM1", "17", false},
        {"address 257 (would wrap to 1)", "COM:COM1", "257", false},
        {"negative address", "COM:COM1", "-1", false},
        {"unknown link kind", "SPI:0", "1", false},
        {"no colon", "garbage", "1", false},
    };
    for (const auto &r : rows) {
        IniFile ini;
        if (r.connection)
            ini.WriteString(QStringLiteral("Connection2"), QStringLiteral("ConnectString"),
                            QString::fromUtf8(r.connection));
        if (r.address)
            ini.WriteString(QStringLiteral("Connection2"), QStringLiteral("address"), QString::fromUtf8(r.address));
        // ModuleSettingsProblem reads [ConnectionN] and returns an empty text for a usable module.
        // A missing section is usable. Addresses are allowed up to 16, and 257 is refused rather
        // than taken modulo 256.
        EXPECT_EQ(ModuleSettingsProblem(ini, 2).isEmpty(), r.usable) << r.name;
    }
}

// A connection string that names no link says what was written and why, in
// the operator's words: the panel shows it and the text log keeps it. A LAN
// address is one the TCP link takes: a numeric IPv4 address and a port.
TEST(CommonSettings, AConnectionThatNamesNoLinkSaysWhatWasWritten)
{
    // Blanks around the whole string, the host and the port are trimmed. The link kind matches in
    // either case ("lan"), but "ftdi" is unknown where "FTD232" is accepted. A LAN host must be a
    // numeric IPv4 address and the port a number from 1 to 65535.
    const struct {
        const char *connection;
        const char *problem;  // empty: usable
    } rows[] = {
        {"COM", "Строка связи «COM» без адреса (нужно ИНТЕРФЕЙС:АДРЕС)"},
        {"ftdi", "Строка связи «ftdi» без адреса (нужно ИНТЕРФЕЙС:АДРЕС)"},
        {" com1 ", "Строка связи «com1» без адреса (нужно ИНТЕРФЕЙС:АДРЕС)"},
        {"ftdi:FT4XYZ01", "Неизвестный интерфейс: ftdi"},
        {":COM3", "Не указан интерфейс: «:COM3»"},
        {"LAN:localhost", "Адрес LAN «localhost»: нужны адрес IPv4 и порт, например 192.168.0.10:5001"},
        {"LAN:localhost:5020", "Адрес LAN «localhost:5020»: узел задаётся числовым адресом IPv4, имена не принимаются"},
        {"LAN::5020", "Адрес LAN «:5020»: узел задаётся числовым адресом IPv4, имена не принимаются"},
        {"LAN:127.0.0.1:0", "Адрес LAN «127.0.0.1:0»: порт должен быть числом от 1 до 65535"},
        {"LAN:127.0.0.1:65536", "Адрес LAN «127.0.0.1:65536»: порт должен быть числом от 1 до 65535"},
        {"LAN:127.0.0.1:50x", "Адрес LAN «127.0.0.1:50x»: порт должен быть числом от 1 до 65535"},
        {"LAN:127.0.0.1:", "Адрес LAN «127.0.0.1:»: порт должен быть числом от 1 до 65535"},
        {"LAN: 127.0.0.1 : 5020", ""},
        {"lan:10.0.0.2:65535", ""},
        {"COM:/dev/ttyUSB0", ""},
        {"FTD232:FT4XYZ01", ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.connection);
        IniFile ini;
        ini.WriteString(QStringLiteral("Connection1"), QStringLiteral("ConnectString"),
                        QString::fromUtf8(r.connection));
        // Comparing as std::string prints both texts when they differ.
        EXPECT_EQ(ModuleSettingsProblem(ini, 1).toStdString(), std::string(r.problem));
    }
}

TEST(CommonSettings, AnAddressBelongsToTheFirstModuleThatHasIt)
{
    struct Module {
        const char *connection;  // nullptr: no key
        const char *address;     // nullptr: no key
    };
    const struct {
        const char *name;
        std::vector<Module> modules;
        // One text per module. A repeated address is reported against the first module holding it,
        // whatever the link. Modules with no keys both load address 0 and are not reported. A
        // module with another fault reports that fault instead.
        QStringList problems;
    } rows[] = {
        {"one address on two links", {{"LAN:127.0.0.1:1", "3"}, {"COM:COM1", "3"}}, {"", "Адрес 3 уже у модуля 1"}},
        {"on one link, three times", {{"COM:COM1", "4"}, {"COM:COM1", "5"}, {"COM:COM1", "4"}, {"COM:COM1", "4"}},
         {"", "", "Адрес 4 уже у модуля 1", "Адрес 4 уже у модуля 1"}},
        {"modules not set up share the default", {{nullptr, nullptr}, {nullptr, nullptr}, {"COM:COM1", "1"}},
         {"", "", ""}},
        {"an address but no connection still has it", {{nullptr, "7"}, {"COM:COM1", "7"}}, {"", "Адрес 7 уже у модуля 1"}},
        {"a module with another fault keeps that reason",
         {{"COM:COM1", "2"}, {"SPI:0", "2"}}, {"", "Неизвестный интерфейс: SPI"}},
        {"distinct addresses", {{"COM:COM1", "1"}, {"LAN:127.0.0.1:1", "2"}}, {"", ""}},
    };
    for (const auto &r : rows) {
        IniFile ini;
        std::vector<int> loaded;
        for (std::size_t i = 0; i < r.modules.size(); ++i) {
            const QString section = QStringLiteral("Connection%1").arg(i + 1);
            const Module &m = r.modules[i];
            if (m.connection)
                ini.WriteString(section, QStringLiteral("ConnectString"), QString::fromUtf8(m.connection));
            if (m.address)
                ini.WriteString(section, QStringLiteral("address"), QString::fromUtf8(m.address));
            // Mirrors the addresses the program would hold, with 0 where the key is absent.
            loaded.push_back(m.address ? QByteArray(m.address).toInt() : 0);
        }
        const std::vector<QString> problems = ModuleSettingsProblems(ini, loaded);
        EXPECT_EQ(QStringList(problems.begin(), problems.end()), r.problems) << r.name;
    }
}

TEST(Rules, StageSelection)
{
    const struct {
        int runState;
        bool paused;
        int row;
        int runStateAfter;
        bool pausedAfter;
    } rows[] = {
        {rsStopped, false, 2, rsPaused, true},    // a later stage: continue from it
        {rsStopped, false, 0, rsStopped, false},  // the first stage: nothing
        {rsPaused, true, 0, rsStopped, false},    // back to the first stage: stopped
        {rsPaused, true, 1, rsPaused, true},
        {rsRunning, false, 0, rsRunning, false},  // a run is left alone
        {rsRunning, false, 2, rsRunning, false},
    };
    // ApplyStageSelection changes the state and the pause flag in place. Choosing a later stage
    // while stopped pauses at it, choosing stage 0 while paused stops, and a running module is
    // left as it is.
    for (const auto &r : rows) {
        int state = r.runState;
        bool paused = r.paused;
        ApplyStageSelection(state, paused, r.row);
        EXPECT_EQ(state, r.runStateAfter) << r.runState << "/" << r.row;
        EXPECT_EQ(paused, r.pausedAfter) << r.runState << "/" << r.row;
    }
}

TEST(Rules, CycleEntries)
{
    // The entry counts from 1 and the result from 0, so "3" gives 2. "0" is held at 0, and text
    // that is not a number keeps the current value.
    EXPECT_EQ(CycleNumberFromEntry(QStringLiteral("3"), 0), 2);
    EXPECT_EQ(CycleNumberFromEntry(QStringLiteral("0"), 4), 0);  // never below 0
    EXPECT_EQ(CycleNumberFromEntry(QStringLiteral(""), 4), 4);   // not a number: unchanged
    EXPECT_EQ(CycleCountFromEntry(QStringLiteral("0"), 5), 0);   // 0 is endless
    EXPECT_EQ(CycleCountFromEntry(QStringLiteral("x"), 5), 5);
    EXPECT_EQ(CommonCycleCountFromEntry(QStringLiteral("7")), 7);
    // An empty or overflowing common count falls back to 1.
    EXPECT_EQ(CommonCycleCountFromEntry(QString()), 1);
    EXPECT_EQ(CommonCycleCountFromEntry(QStringLiteral("99999999999")), 1);
}

TEST(Rules, PlotRangesOnlyWiden)
{
    TPlotRanges r;
    // The ranges only grow. The raw 5000, 2550 and 3000 give 50, -25 and 30 with the remainder
    // dropped, and the smaller values after them change nothing.
    WidenPlotRanges(r, 5000, 2550, 3000);
    EXPECT_DOUBLE_EQ(r.IMax, 50);
    EXPECT_DOUBLE_EQ(r.IMin, -25);  // integer division of the raw values
    EXPECT_DOUBLE_EQ(r.UMax, 30);
    WidenPlotRanges(r, 1000, 100, 100);
    EXPECT_DOUBLE_EQ(r.IMax, 50);
    EXPECT_DOUBLE_EQ(r.IMin, -25);
    EXPECT_DOUBLE_EQ(r.UMax, 30);
}

TEST(Rules, ReportProgramPathIsAPathNeverACommand)
{
    // A relative name is joined to the folder and an absolute path is kept. Backslashes become
    // slashes.
    EXPECT_EQ(ReportProgramPath(QStringLiteral("Rapportix.exe"), QStringLiteral("/opt/k2")),
              QStringLiteral("/opt/k2/Rapportix.exe"));
    EXPECT_EQ(ReportProgramPath(QStringLiteral("/usr/bin/report"), QStringLiteral("/opt/k2")),
              QStringLiteral("/usr/bin/report"));
    EXPECT_EQ(ReportProgramPath(QStringLiteral("tools\\rep"), QStringLiteral("/opt/k2")),
              QStringLiteral("/opt/k2/tools/rep"));
    // Shell words stay part of the file name.
    EXPECT_EQ(ReportProgramPath(QStringLiteral("rep; rm -rf ~"), QStringLiteral("/opt/k2")),
              QStringLiteral("/opt/k2/rep; rm -rf ~"));
}

}  // namespace
