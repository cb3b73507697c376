// Not a check: renders the three set-up screens, filled from simulated
// modules, into K2_SHOTS_DIR for a person to look at. Run under a real
// display with --gtest_also_run_disabled_tests.
#include "modules/ui/ConfigForm.h"
#include "modules/ui/ConnectForm.h"

#include "common/FakePrompter.h"
#include "modules/ZRMConnector.h"
#include "modules/ZRMRegistry.h"
#include "platform/Pump.h"
#include "platform/StyleManager.h"
#include "shell/ScreenFit.h"
#include "shell/Settings.h"
#include "tools/sim/SimBus.h"
#include "tools/sim/SimLinks.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(SetupScreens, DISABLED_Screenshots)
{
    QTemporaryDir dir;
    // Settings are written to a temporary folder, which keeps the user's own settings out of the
    // run. The folder setting is cleared again at the end.
    SettingsFolder = dir.path();
    const QString out = qEnvironmentVariable("K2_SHOTS_DIR", "/tmp");
    QScreen *screen = QGuiApplication::primaryScreen();
    const QString size = QStringLiteral("%1x%2").arg(screen->size().width()).arg(screen->size().height());
    // Each shot waits 300 ms so the last change is painted. It then grabs the whole primary screen
    // and names the file after the shot and the screen size, for example "connect-1920x1080.png"
    // in K2_SHOTS_DIR (or /tmp when that is unset).
    auto shoot = [&](const QString &name) {
        QTest::qWait(300);
        screen->grabWindow(0).save(out + "/" + name + "-" + size + ".png");
    };

    // One simulated bus holds modules at addresses 1, 2, 3 and 5, and one TCP server reaches all
    // of them. Each module object gets the palette colour for the registry's count plus one, so
    // the four take colours 1 to 4.
    sim::SimBus bus;
    for (uint8_t a : {1, 2, 3, 5})
        bus.AddModule(a);
    sim::SimTcpServer tcp(bus);
    ASSERT_TRUE(tcp.Start());
    const QString conn = QString::fromStdString(tcp.ConnectionString());
    for (uint8_t a : {1, 2, 3, 5}) {
        auto m = std::make_shared<TZRMModule>();
        m->ConnectString = conn;
        m->Address = a;
        m->GraphColor = conn::PaletteColor(ZRMModules.Count() + 1);
        ZRMModules.Add(m);
        Connect(*m);
    }
    // Waits up to 5 s for the fourth module (address 5), the last one connected, to answer and
    // deliver its user configuration. The config screen then shows read values instead of empty
    // fields.
    PumpUntil([] { return IsAnswering(*ZRMModules.At(3)) && ZRMModules.At(3)->GotUserConfig; }, 5000);

    {
        TfrmConfig config;
        config.OpenModeless(true);
        config.move(screen->geometry().center() - config.rect().center());
        shoot("config");
        config.close();
    }

    // The connect screen is shot as the set-up shows it, with every module disconnected and links
    // suspended.
    for (int i = 0; i < ZRMModules.Count(); ++i)
        Disconnect(*ZRMModules.At(i));
    LinksSuspended = true;
    TfrmConnect connect;
    // Fixed device names make the port lists look the same on every machine that runs this.
    connect.Devices.ComPorts = [] { return QStringList{"/dev/ttyS0", "/dev/ttyUSB0"}; };
    connect.Devices.FtdiDevices = [] { return QStringList{"FT5X9Q2A", "FT7Y1K0B"}; };
    connect.Open(QStringLiteral("127.0.0.1"), QString::number(tcp.Port()), true);
    FitToScreen(connect);  // as the program's screen fit does when it is shown
    shoot("connect");

    // A colour just chosen, its cell still selected, under both shipped
    // styles and none.
    const struct {
        const char *file, *tag;
        QColor colour;
    } looks[] = {{"noxa.vsf", "dark", QColor(0, 255, 0)}, {"Светлый.vsf", "light", QColor(255, 0, 255)},
                 {nullptr, "nostyle", QColor(255, 255, 0)}};
    // Each look loads its style file from the source tree, or resets to no style for the entry
    // without a file. It then refits the form, because a style can change the widgets' sizes.
    for (const auto &look : looks) {
        if (look.file) {
            const auto file = ReadStyleFile(QStringLiteral(K2_SOURCE_DIR "/styles/") + QString::fromUtf8(look.file));
            ASSERT_TRUE(file.has_value());
            StyleManager::Instance().Load(*file);
            ASSERT_TRUE(StyleManager::Instance().SetActive(file->name));
        } else {
            StyleManager::Instance().Reset();
        }
        FitToScreen(connect);
        // The prompter hands out the queued colour when the colour dialog is asked for. Clicking
        // the second row's colour cell (widget item 1,3) therefore chooses it and leaves that cell
        // selected for the shot.
        FakePrompter pick;
        pick.colors.push_back(look.colour);
        QTableWidget *g = connect.sgConnections;
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualItemRect(g->item(1, 3)).center());
        shoot(QStringLiteral("connect-colour-") + QLatin1String(look.tag));
    }

    FakePrompter fake;
    // The first modal is the interface choice: only Ethernet is ticked, the dialog is shot, and
    // Search is pressed.
    fake.modals.push_back([&](QDialog &d) {
        auto &f = static_cast<TfrmSearchInterfaces &>(d);
        f.move(screen->geometry().center() - f.rect().center());
        f.obUsb->setChecked(false);
        f.obEthernet->setChecked(true);
        shoot("search-choice");
        QTest::mouseClick(f.obSearch, Qt::LeftButton);
    });
    // The second modal asks for the host and port; it is accepted as filled in.
    fake.modals.push_back([&](QDialog &d) {
        auto &p = static_cast<TfrmConnectionParams &>(d);
        QTest::mouseClick(p.obOk, Qt::LeftButton);
    });
    // A short reply timeout keeps each probe, and so the whole search, brief.
    TimeoutSysConfig = 300;
    // The click on Detect returns only when the search has ended. The progress window is therefore
    // shot from a timer that fires 1.2 s into the search.
    QTimer::singleShot(1200, [&] {
        connect.frmSearchInfo->move(screen->geometry().center() - connect.frmSearchInfo->rect().center());
        shoot("search-progress");
    });
    QTest::mouseClick(connect.obDetect, Qt::LeftButton);
    shoot("connect-found");

    // Global registries and flags are put back so that later tests start with no modules and live
    // links.
    ZRMModules.Clear();
    ZRMConnectors.Clear();
    LinksSuspended = false;
    SettingsFolder.clear();
}

}  // namespace
