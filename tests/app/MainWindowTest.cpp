// The main window on the offscreen screen, its real widgets clicked: bad
// settings, paging and widths, the info panel, the entries through the
// keyboard, the stage list, suspended links, the set-up guard, the report
// program, the view switches, and a rebuild of the modules.
#include "app/MainWindowFixture.h"

#include "app/PlotArea.h"
#include "modules/ModuleTestKit.h"
#include "modules/Values.h"
#include "modules/ui/ConnectForm.h"
#include "platform/Ini.h"
#include "platform/RedBox.h"

#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QToolButton>

namespace {

using MainWindowTest = MainWindowFixture;

// Builds the smallest config.ini that sets only the module count, e.g. Modules(3) gives
// "[Common]\nModules count=3\n", with no connection sections at all.
QByteArray Modules(int n)
{
    return "[Common]\nModules count=" + QByteArray::number(n) + "\n";
}

// Each row's config.ini is opened in turn. As the table gives it, a missing or non-numeric count
// falls back to 10 panels, zero or a negative count gives none, and a count beyond what an int
// holds still yields a window.
TEST_F(MainWindowTest, BadModuleCountsStillGiveAWindowAndLeaveTheFileAlone)
{
    const struct {
        const char *name;
        QByteArray config;
        // A negative value here means the count is not pinned, only required to be above ten.
        int panels;
    } rows[] = {
        {"missing", "[Common]\nSearchPort=7000\n", 10},
        {"zero", Modules(0), 0},
        {"negative", "[Common]\nModules count=-5\n", 0},
        {"not a number", "[Common]\nModules count=zehn\n", 10},
        {"huge", "[Common]\nModules count=4000000000\n", -1},
    };
    // All rows share the one program folder, so each row overwrites config.ini before its own
    // window is built.
    for (const auto &r : rows) {
        WriteConfig(r.config);
        TfrmMain &w = Open();
        // Rows with a known count compare exactly; the "huge" row only checks that it got more
        // than ten.
        if (r.panels >= 0)
            EXPECT_EQ(w.PanelCount(), r.panels) << r.name;
        else
            EXPECT_GT(w.PanelCount(), 10) << r.name;
        // The panels and the module registry must agree in size, whatever the count was read as.
        EXPECT_EQ(w.PanelCount(), ZRMModules.Count()) << r.name;
        EXPECT_EQ(ReadBytes(PathOf(QStringLiteral("config.ini"))), r.config) << r.name;  // read, not written
        // The row's window is destroyed here, so none is alive while the next row writes the file.
        window.reset();
    }
}

// Panel and Unusable indices start at 0 while the ConnectionN sections start at 1, so Panel(1) is
// Connection2 and Panel(4) is Connection5. Module 1 has no section and stays usable.
TEST_F(MainWindowTest, UnusableModulesSayWhyAndKeepTheirSettings)
{
    // Module 5 repeats module 4's address on another link: the run log and
    // the TCP server would take the two for one.
    // Module 6 names module 4's link in other letters: the same link.
    const QByteArray config = Modules(6) +
                              "[Connection2]\nConnectString=SPI:7\naddress=1\n"
                              "[Connection3]\nConnectString=LAN:127.0.0.1:1\naddress=257\n"
                              "[Connection4]\nConnectString=LAN:127.0.0.1:1\naddress=2\n"
                              "[Connection5]\nConnectString=COM:/dev/null\naddress=2\n"
                              "[Connection6]\nConnectString= lan : 127.0.0.1:1\naddress=3\n";
    // Connection2 has an unknown kind, Connection3 an address above 16, Connection5 repeats
    // Connection4's address 2, and Connection6 writes Connection4's link with spaces and small
    // letters.
    WriteConfig(config);
    TfrmMain &w = Open();
    ASSERT_EQ(w.PanelCount(), 6);
    EXPECT_TRUE(w.Unusable[0].isEmpty());
    // Each reason is shown in the panel's link label, where the link's state is otherwise shown.
    EXPECT_EQ(Panel(1).obZRMLog->text(), QStringLiteral("Неизвестный интерфейс: SPI"));
    EXPECT_EQ(Panel(2).obZRMLog->text(), QStringLiteral("Адрес вне 0..16: 257"));
    EXPECT_TRUE(w.Unusable[3].isEmpty()) << "the first to have the address keeps working";
    // The message numbers modules from 1: "модуля 4" is Connection4, the first to claim address 2,
    // at Unusable[3].
    EXPECT_EQ(Panel(4).obZRMLog->text(), QStringLiteral("Адрес 2 уже у модуля 4"));
    // The spelled-differently link is not a conflict, because address 3 differs from module 4's
    // address 2.
    EXPECT_TRUE(w.Unusable[5].isEmpty()) << w.Unusable[5].toStdString();
    // Said in red, as every other link problem is.
    w.InterfaceTimerTimer();
    for (int i : {1, 2})
        EXPECT_TRUE(Panel(i).obZRMLog->styleSheet().contains(QStringLiteral("#ff0000")))
            << i << ": " << Panel(i).obZRMLog->styleSheet().toStdString();

    // Its start refuses and says why; connect-all leaves them alone.
    for (int i : {2, 4}) {
        // Calls are cleared so that Messages().value(0) is this press's message alone.
        prompter.calls.clear();
        // The button is enabled by hand; Qt delivers no mouse click to a disabled widget, so
        // otherwise the handler would never run.
        Panel(i).obZRMStart->setEnabled(true);
        QTest::mouseClick(Panel(i).obZRMStart, Qt::LeftButton);
        // The refusal text must equal the reason recorded for that module when the settings were
        // read.
        EXPECT_EQ(Messages().value(0), w.Unusable[static_cast<std::size_t>(i)]);
    }
    // ConnectAll must skip every module with a reason: none of indices 1, 2 and 4 gets a
    // connector.
    w.Commands().ConnectAll();
    for (int i : {1, 2, 4})
        EXPECT_TRUE(ZRMModules.At(i)->AttachedConnector.expired()) << i;
    EXPECT_FALSE(ZRMModules.At(3)->AttachedConnector.expired());
    // Index 5 (Connection6) resolves to the same link as index 3 (Connection4), so both hold the
    // same connector object.
    EXPECT_EQ(ZRMModules.At(5)->AttachedConnector.lock(), ZRMModules.At(3)->AttachedConnector.lock())
        << "one connector for the one link";

    // Saving must not change what was unusable: the bad addresses and kinds go back exactly as
    // they were written.
    w.SaveSettings();
    const IniFile ini(PathOf(QStringLiteral("config.ini")));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Connection3"), QStringLiteral("address"), {}), QStringLiteral("257"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Connection2"), QStringLiteral("ConnectString"), {}),
              QStringLiteral("SPI:7"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Connection5"), QStringLiteral("ConnectString"), {}),
              QStringLiteral("COM:/dev/null"));
    // Interface5 belongs to the duplicate-address module and is not created, while the working
    // module 4 gets its Interface4.
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("Interface5"))) << "its sections left as they are";
    EXPECT_TRUE(ini.SectionExists(QStringLiteral("Interface4")));
    // A usable link is written back in its normalised form, spaces removed and the kind in
    // capitals.
    EXPECT_EQ(ini.ReadString(QStringLiteral("Connection6"), QStringLiteral("ConnectString"), {}),
              QStringLiteral("LAN:127.0.0.1:1"));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Common"), QStringLiteral("Modules count"), 0), 6);
    // SearchPort was absent from this config, so saving writes its default of 5000.
    EXPECT_EQ(ini.ReadString(QStringLiteral("Common"), QStringLiteral("SearchPort"), {}), QStringLiteral("5000"));
}

// A stop owed by a device that may be going goes on with the module that
// takes its link and address over after a rebuild, however config.ini now
// writes the link's kind: that module is usable, so its stop can go out.
TEST_F(MainWindowTest, AStopOwedGoesOnWhenTheLinkKindIsWrittenInOtherLetters)
{
    // The first build reads the link kind in capitals; the rebuild below reads the same link and
    // address in small letters.
    WriteConfig(Modules(1) + "[Connection1]\nConnectString=LAN:127.0.0.1:1\naddress=1\n");
    TfrmMain &w = Open();
    ModulePtr old = ZRMModules.At(0);
    // The module was last seen in charge mode, which is enough for MayBeGoing to hold.
    old->Status.DeviceMode = proto::mdCharge;  // last seen charging
    ASSERT_TRUE(MayBeGoing(*old));
    WriteConfig(Modules(1) + "[Connection1]\nConnectString=lan:127.0.0.1:1\naddress=1\n");
    // The rebuild must match the new module to the old one by its normalised link and address, so
    // it can hand over the owed stop.
    w.CreateModules();
    // The test drops its own reference, so nothing of the old module is reachable through the test
    // any more.
    old.reset();
    ASSERT_EQ(w.PanelCount(), 1);
    EXPECT_TRUE(w.Unusable[0].isEmpty()) << w.Unusable[0].toStdString();
    const ModulePtr now = ZRMModules.At(0);
    // The owed stop moved to the new module, and Want.Carried marks that it was carried over.
    EXPECT_TRUE(StopOwed(*now));
    EXPECT_TRUE(now->Want.Carried);
    EXPECT_EQ(now->ConnectString, QStringLiteral("LAN:127.0.0.1:1"));
}

// Five modules at width class 1 do not all fit on the page at once, so paging has room to move.
TEST_F(MainWindowTest, PagingStopsAtTheModuleCount)
{
    WriteConfig(Modules(5));
    TfrmMain &w = Open();
    EXPECT_TRUE(Panel(0).isVisible());
    EXPECT_FALSE(Panel(4).isVisible());  // 45 + 4 * 240 + 240 passes the right edge
    // Eight presses are more than needed: FirstVisibleModule stops at 5, the module count, with
    // every panel paged off.
    for (int i = 0; i < 8; ++i)
        QTest::mouseClick(w.obNext, Qt::LeftButton);
    EXPECT_EQ(w.FirstVisibleModule, 5);
    // Panels are placed only on an interface tick, so visibility is read after one.
    w.InterfaceTimerTimer();
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(Panel(i).isVisible()) << i;
    // A single step back gives a start of 4, and the last panel then sits at the page input's left
    // edge.
    QTest::mouseClick(w.obPrev, Qt::LeftButton);
    w.InterfaceTimerTimer();
    EXPECT_TRUE(Panel(4).isVisible());
    EXPECT_EQ(Panel(4).x(), w.PageInput().Left);
}

// The width button cycles 1, 2, 3 and back to 1, and each press sets every panel's class to the
// value shown in eWidth.
TEST_F(MainWindowTest, WidthButtonAndAModulesExpandButton)
{
    WriteConfig(Modules(4));
    TfrmMain &w = Open();
    for (const char *expected : {"2", "3", "1"}) {
        QTest::mouseClick(w.obWidth, Qt::LeftButton);
        EXPECT_EQ(w.eWidth->text(), QLatin1String(expected));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Panel(i).WidthClass(), QByteArray(expected).toInt());
    }
    // The last visible module widened to class 3 is brought into view.
    QTest::mouseClick(Panel(3).obZRMExpand, Qt::LeftButton);
    QTest::mouseClick(Panel(3).obZRMExpand, Qt::LeftButton);
    EXPECT_EQ(Panel(3).WidthClass(), 3);
    // The first page start that shows it whole.
    EXPECT_TRUE(w.IsModuleOnPage(w.FirstVisibleModule, 3));
    EXPECT_GT(w.FirstVisibleModule, 0);
    EXPECT_FALSE(w.IsModuleOnPage(w.FirstVisibleModule - 1, 3));
    w.InterfaceTimerTimer();
    EXPECT_TRUE(Panel(3).isVisible());
    // Class 3 is 675 pixels wide once the tick has laid the panel out.
    EXPECT_EQ(Panel(3).width(), 675);
}

// A work area shorter than the smallest screen (a taskbar beside 768 lines):
// the right column's buttons give up height, never lie over one another.
TEST_F(MainWindowTest, RightColumnStaysApartOnAShortWorkArea)
{
    // The heights step down from 768 to 700, below the smallest supported screen.
    WriteConfig(Modules(2));
    TfrmMain &w = Open();
    for (int height : {768, 728, 700}) {
        // The minimum size is cleared first so the resize can really go below the window's own
        // layout minimum.
        w.setMinimumSize(0, 0);
        w.resize(1024, height);
        // Processing events lets the layout settle at the new size before any geometry is read.
        QCoreApplication::processEvents();
        // The column is listed top to bottom, so each widget must start no higher than the bottom
        // of the one above it.
        const std::vector<QWidget *> column = {w.obConnectSetup, w.obInterface,      w.gbConnect, w.obChargeMode,
                                               w.obMonitoringMode, w.nbCommonZRMParams, w.obUsedAKB, w.obClose};
        for (std::size_t i = 1; i < column.size(); ++i)
            EXPECT_GE(column[i]->y(), column[i - 1]->geometry().bottom()) << height << " " << i;
        EXPECT_LE(w.obClose->geometry().bottom(), w.panRight->height()) << height;
        // Both buttons keep at least 44 pixels of height even at 700 lines.
        for (QWidget *b : {static_cast<QWidget *>(w.obCommonStop), static_cast<QWidget *>(w.obUsedAKB)})
            EXPECT_GE(b->height(), 44) << height;
    }
}

// Touching the link label on panel 0 toggles between the stage list and the info panel, and the
// panel's width class follows the toggle.
TEST_F(MainWindowTest, TouchOnTheLinkLabelSwitchesTheInfoPanel)
{
    WriteConfig(Modules(2));
    TfrmMain &w = Open();
    QTest::mouseClick(Panel(0).obZRMLog, Qt::LeftButton);
    // The info panel needs class 3, so showing it widens the panel to 675 pixels after the next
    // tick.
    EXPECT_FALSE(Panel(0).StagesShown());
    EXPECT_TRUE(Panel(0).panInfo->isVisibleTo(&Panel(0)));
    EXPECT_EQ(Panel(0).WidthClass(), 3);
    w.InterfaceTimerTimer();
    EXPECT_EQ(Panel(0).width(), 675);

    QTest::mouseClick(Panel(0).obZRMLog, Qt::LeftButton);
    // Going back to the stages restores class 1.
    EXPECT_TRUE(Panel(0).StagesShown());
    EXPECT_EQ(Panel(0).WidthClass(), 1);

    // "Текущие значения" switches between the snapshot and live values.
    QTest::mouseClick(Panel(0).obErrCurrent, Qt::LeftButton);
    // The button's "Tag" property tracks which view it shows: 1 for live values, 0 again after a
    // second touch.
    EXPECT_EQ(Panel(0).obErrCurrent->property("Tag").toInt(), 1);
    EXPECT_TRUE(Panel(0).obErrCurrent->isChecked());
    QTest::mouseClick(Panel(0).obErrCurrent, Qt::LeftButton);
    EXPECT_EQ(Panel(0).obErrCurrent->property("Tag").toInt(), 0);
}

// The info panel, opened by a touch on the link label from each width
// class, shows each value whole: the longest texts its fields take, measured
// against their labels under the station's style.
TEST_F(MainWindowTest, InfoPanelValuesFitFromEveryWidthClass)
{
    for (int modules : {2, 1}) {  // class 3 beside another panel, and one panel stretched
        SCOPED_TRACE(modules);
        WriteConfig(Modules(modules));
        TfrmMain &w = Open();
        TZRMPanel &p = Panel(0);
        // Error code 255 gets a long description, and the other values are set so each field shows
        // a long or negative text.
        SetErrorList({QStringLiteral("255=Перегрев силового транзистора")});
        const ModulePtr m = ZRMModules.At(0);
        m->SetRequestName(QStringLiteral("Запрос свободного пространства"));
        m->Status.DeviceError = 255;
        // 0xFFFF is the largest 16-bit raw value, chosen to give the widest raw reading.
        m->Status.CurrentRaw = m->Status.VoltageRaw = m->Status.AddRaw = 0xFFFF;
        m->MeasuredCurrent = m->MeasuredVoltage = m->MeasuredAddParam = -42949.7;
        m->TempTrans = m->TempDiode = m->TempD1 = m->TempD2 = -55.9;
        m->Unanswered = 123456;
        // Switching to live values makes the fields show these module values rather than a
        // snapshot.
        QTest::mouseClick(p.obErrCurrent, Qt::LeftButton);  // the live values
        for (int c : {1, 2, 3}) {
            SCOPED_TRACE(c);
            // The expand button is pressed until the panel reaches class c, since each press moves
            // it one class.
            while (p.WidthClass() != c)
                QTest::mouseClick(p.obZRMExpand, Qt::LeftButton);
            QTest::mouseClick(p.obZRMLog, Qt::LeftButton);
            ASSERT_TRUE(p.panInfo->isVisibleTo(&p));
            // Clearing NextPanelRefresh makes the tick below refresh this panel straight away
            // instead of waiting its turn.
            m->NextPanelRefresh = 0;
            w.InterfaceTimerTimer();
            for (QLabel *v : {p.eErrorTime, p.eErrorCode, p.eErrorStr, p.eUnanswer, p.eMode, p.eCurrency,
                              p.eVoltage, p.eAddParam, p.eTempTrans, p.eTempDiode, p.eTempD1, p.eTempD2}) {
                SCOPED_TRACE(v->objectName().toStdString() + " " + v->text().toStdString());
                EXPECT_FALSE(v->text().isEmpty());
                // Each text's rendered width in its own font must fit the label's contents rect,
                // so no value is clipped.
                EXPECT_LE(QFontMetrics(v->font()).horizontalAdvance(v->text()), v->contentsRect().width());
                EXPECT_TRUE(p.panInfo->rect().contains(v->geometry()));
            }
            for (QWidget *b : {static_cast<QWidget *>(p.obErrCurrent), static_cast<QWidget *>(p.obModuleConfig),
                               static_cast<QWidget *>(p.obShowLog)})
                EXPECT_TRUE(p.panInfo->contentsRect().contains(b->geometry())) << b->objectName().toStdString();
            // The info panel itself must fit inside the panel at every class.
            EXPECT_TRUE(p.rect().contains(p.panInfo->geometry()));
            QTest::mouseClick(p.obZRMLog, Qt::LeftButton);  // back to the stages
        }
        // The error list, window and registry are reset so the next module count starts from an
        // empty state.
        SetErrorList({});
        window.reset();
        ZRMModules.Clear();
    }
}

// Each TypeOnKeyboard queues the answer for the next keyboard opened, and the click below is what
// opens it.
TEST_F(MainWindowTest, CycleEntriesThroughTheKeyboard)
{
    WriteConfig(Modules(3));
    TfrmMain &w = Open();
    TypeOnKeyboard(QStringLiteral("0"));
    QTest::mouseClick(w.eCommonCycleCount, Qt::LeftButton);
    // A count of 0 is shown as "∞" and is applied to all three modules from the common field.
    EXPECT_EQ(w.eCommonCycleCount->text(), QStringLiteral("∞"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ZRMModules.At(i)->BoundMethod.CycleCount, 0);
        EXPECT_EQ(Panel(i).eCycleCount->text(), QStringLiteral("∞"));
    }

    // A panel's own field sets only that module: module 1 gets 4 and module 0 keeps ∞.
    TypeOnKeyboard(QStringLiteral("4"));
    QTest::mouseClick(Panel(1).eCycleCount, Qt::LeftButton);
    EXPECT_EQ(ZRMModules.At(1)->BoundMethod.CycleCount, 4);
    EXPECT_EQ(Panel(1).eCycleCount->text(), QStringLiteral("4"));
    EXPECT_EQ(Panel(0).eCycleCount->text(), QStringLiteral("∞"));

    // The cycle number is typed from 1 but stored from 0: typing "3" stores 2 and shows "Цикл 3
    // из".
    TypeOnKeyboard(QStringLiteral("3"));
    QTest::mouseClick(Panel(2).lbZRMCycleNo, Qt::LeftButton);
    EXPECT_EQ(ZRMModules.At(2)->CycleNumber, 2);
    EXPECT_EQ(Panel(2).lbZRMCycleNo->text(), QStringLiteral("Цикл 3 из"));
}

// Without the start-up's keyboard the entries still open one of their own.
TEST_F(MainWindowTest, CycleEntriesWithoutTheStartupKeyboard)
{
    WriteConfig(Modules(1));
    TfrmMain &w = Open();
    // Clearing the shared keyboard forces both entries to open a keyboard of their own.
    Form_KBD = nullptr;
    TypeOnKeyboard(QStringLiteral("5"));
    QTest::mouseClick(w.eCommonCycleCount, Qt::LeftButton);
    EXPECT_EQ(ZRMModules.At(0)->BoundMethod.CycleCount, 5);
    TypeOnKeyboard(QStringLiteral("2"));
    QTest::mouseClick(Panel(0).lbZRMCycleNo, Qt::LeftButton);
    // Typed 2 is stored as 1, the same one-off shift as with the shared keyboard.
    EXPECT_EQ(ZRMModules.At(0)->CycleNumber, 1);
    // An empty queue shows that both queued answers were taken, so a keyboard really opened each
    // time.
    EXPECT_TRUE(prompter.modals.empty());
}

TEST_F(MainWindowTest, TouchOnTheCaptionChoosesTheBatteryOfTheBoundModel)
{
    WriteConfig(Modules(2));
    TfrmMain &w = Open();
    std::vector<std::pair<int, int>> asked;
    // The hook stands in for the battery choice; its second call returns nullopt to act as a
    // cancel.
    w.OnSelectAKB = [&](int model, int battery) -> std::optional<std::pair<int, QString>> {
        asked.emplace_back(model, battery);
        if (asked.size() == 2)
            return std::nullopt;  // cancelled
        return std::make_pair(42, QStringLiteral("АКБ 7"));
    };
    QTest::mouseClick(Panel(0).panZRMCaption, Qt::LeftButton);
    // Module 0 has no model bound, so the touch does not call the hook at all.
    EXPECT_TRUE(asked.empty());  // no model bound: nothing to choose from

    const ModulePtr m = ZRMModules.At(1);
    m->BoundMethod.ModelId = 3;
    QTest::mouseClick(Panel(1).panZRMCaption, Qt::LeftButton);
    // The hook gets the bound model 3 and -1 as the battery, since none is chosen yet.
    EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{3, -1}}));
    EXPECT_EQ(m->BatteryId, 42);
    EXPECT_EQ(m->BatteryName, QStringLiteral("АКБ 7"));
    EXPECT_EQ(Panel(1).panZRMCaption->text(), QStringLiteral("АКБ 7"));
    // This second touch is the cancelled one, so the battery chosen before stays at 42.
    QTest::mouseClick(Panel(1).panZRMCaption, Qt::LeftButton);
    EXPECT_EQ(m->BatteryId, 42);
}

TEST_F(MainWindowTest, StageRowsPauseAndStopAStoppedModule)
{
    WriteConfig(Modules(1));
    TfrmMain &w = Open();
    const ModulePtr m = ZRMModules.At(0);
    for (int i = 0; i < 3; ++i) {
        // Three charge stages give the list enough rows for row 2 to need scrolling.
        TStage s;
        s.StageType = kStageCharge;
        s.Name = StageTypeName(kStageCharge);
        m->BoundMethod.Stages.push_back(s);
    }
    Panel(0).FillStages();
    // The click lands at the centre of the row's rect in viewport coordinates. The ASSERT returns
    // only from the lambda, so a row with no valid rect gets no click.
    auto clickRow = [&](int row) {
        QListWidget *list = Panel(0).lbZRMEtaps;
        const QRect r = list->visualItemRect(list->item(row));
        ASSERT_TRUE(r.isValid());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    };
    // The row is scrolled into view first; a row off screen would have no valid rect to click.
    Panel(0).lbZRMEtaps->scrollToItem(Panel(0).lbZRMEtaps->item(2));
    clickRow(2);
    // On a stopped module, a touch on a later row selects it and pauses the module there.
    EXPECT_EQ(m->SelectedStage, 2);
    EXPECT_EQ(m->RunState, rsPaused);
    EXPECT_TRUE(m->Paused);
    EXPECT_TRUE(Panel(0).obZRMPause->isChecked());
    Panel(0).lbZRMEtaps->scrollToItem(Panel(0).lbZRMEtaps->item(0));
    // A touch on row 0 ends the pause and leaves the module stopped.
    clickRow(0);
    EXPECT_EQ(m->RunState, rsStopped);
    EXPECT_FALSE(m->Paused);
    (void)w;
}

// Module 0 has a link in config.ini, so a refused connect can be told from one that never had
// anything to connect.
TEST_F(MainWindowTest, WhileLinksAreSuspendedStartAndConnectRefuseButStopAndPauseWork)
{
    WriteConfig(Modules(2) + "[Connection1]\nConnectString=LAN:127.0.0.1:1\naddress=1\n");
    TfrmMain &w = Open();
    int chooser = 0;
    w.OnMethodChoice = [&](int) { ++chooser; };
    // Set directly, as the set-up guard would set it, before any button is pressed.
    LinksSuspended = true;

    QTest::mouseClick(Panel(0).obZRMStart, Qt::LeftButton);
    QTest::mouseClick(static_cast<QWidget *>(w.obConnect), Qt::LeftButton);
    QTest::mouseClick(w.obCommonStart, Qt::LeftButton);
    QTest::mouseClick(w.obSelectMethod, Qt::LeftButton);
    QTest::mouseClick(Panel(1).obZRMMethod, Qt::LeftButton);
    // Five presses give five refusals with the same text, and the method chooser hook is never
    // reached.
    EXPECT_EQ(chooser, 0);
    EXPECT_EQ(ZRMConnectors.Count(), 0);
    EXPECT_TRUE(ZRMModules.At(0)->AttachedConnector.expired());
    EXPECT_EQ(Messages(), QStringList(5, kSuspendedText));

    const ModulePtr m = ZRMModules.At(1);
    // The module is set running by hand so that pause and stop have something to act on while
    // suspended.
    m->RunState = rsRunning;
    QTest::mouseClick(Panel(1).obZRMPause, Qt::LeftButton);
    EXPECT_EQ(m->RunState, rsPaused);
    QTest::mouseClick(Panel(1).obZRMStop, Qt::LeftButton);
    EXPECT_EQ(m->RunState, rsStopped);

    // Once the links are resumed, the same method button reaches the chooser.
    LinksSuspended = false;
    QTest::mouseClick(w.obSelectMethod, Qt::LeftButton);
    EXPECT_EQ(chooser, 1);
}

TEST_F(MainWindowTest, ConnectButtonIgnoresAPressWhileAConnectIsUnderWay)
{
    WriteConfig(Modules(1) + "[Connection1]\nConnectString=LAN:127.0.0.1:1\naddress=1\n");
    TfrmMain &w = Open();
    // The flag is raised by hand, as if an earlier press were still connecting.
    w.Commands().Connecting = true;
    QTest::mouseClick(static_cast<QWidget *>(w.obConnect), Qt::LeftButton);
    EXPECT_EQ(ZRMConnectors.Count(), 0);
    EXPECT_TRUE(ZRMModules.At(0)->AttachedConnector.expired());
    // The ignored press must not clear the flag, which belongs to the connect already under way.
    EXPECT_TRUE(w.Commands().Connecting);  // still the first press's
}

TEST_F(MainWindowTest, SetUpGuard)
{
    WriteConfig(Modules(2));
    TfrmMain &w = Open();
    // A connect under way: told to wait in the message box that holds
    // nothing; a disconnect waiting for the stops: told so in the window's
    // notice, which the disconnect takes down when it ends. Nothing opens.
    const struct {
        // Points at the command flag to raise, so both rows share one loop.
        bool *busy;
        QPushButton *button;
        QString message;
        QString notice;
    } presses[] = {{&w.Commands().Connecting, w.obConnectSetup, kLinkAttemptText, {}},
                   {&w.Commands().Disconnecting, w.obInterface, {}, kDisconnectingText}};
    for (const auto &p : presses) {
        *p.busy = true;
        prompter.calls.clear();
        QTest::mouseClick(p.button, Qt::LeftButton);
        EXPECT_EQ(Messages(), p.message.isEmpty() ? QStringList{} : QStringList{p.message});
        // The notice is looked up by object name and may not exist yet; a missing or hidden notice
        // counts as no text.
        const auto *notice = w.findChild<TRedBox *>(QStringLiteral("boxStopNotice"));
        EXPECT_EQ(notice && notice->isVisible() ? notice->Text() : QString(), p.notice);
        EXPECT_FALSE(ConnectDialog().isVisible());
        EXPECT_FALSE(LinksSuspended);
        *p.busy = false;
    }

    // A link open: asked; "Нет" leaves everything as it was.
    FakeLink link;
    const ModulePtr m = ZRMModules.At(0);
    // An open link is simulated by pointing the module's connector at a fake link.
    m->Connector = &link;
    // Width goes to 2 first, so the "Нет" case can show that the width was left alone.
    QTest::mouseClick(w.obWidth, Qt::LeftButton);
    Answer(false);
    // With "Нет" queued, ConfirmStopAll returns false and the connector, the suspension and the
    // width stay as they were.
    EXPECT_FALSE(w.ConfirmStopAll(true));
    EXPECT_FALSE(LinksSuspended);
    EXPECT_EQ(m->Connector.load(), &link);
    EXPECT_EQ(w.eWidth->text(), QStringLiteral("2"));

    // "Да": disconnected, suspended, the work area at width 1.
    QTest::mouseClick(w.obMonitoringMode, Qt::LeftButton);
    Answer(true);
    EXPECT_TRUE(w.ConfirmStopAll(true));
    EXPECT_TRUE(LinksSuspended);
    // "Да" drops the connector, suspends the links and resets the width to 1 with the work area
    // shown.
    EXPECT_EQ(m->Connector.load(), nullptr);
    EXPECT_EQ(w.eWidth->text(), QStringLiteral("1"));
    EXPECT_EQ(Panel(0).WidthClass(), 1);
    EXPECT_TRUE(w.panWork->isVisible());
    EXPECT_FALSE(w.panGraph->isVisible());

    // Nothing open: no question; the connection set-up opens with the links
    // suspended, and its "Отмена" resumes them.
    LinksSuspended = false;
    // The call count is noted so the press below can be shown to ask nothing.
    const int asked = static_cast<int>(prompter.calls.size());
    QTest::mouseClick(w.obConnectSetup, Qt::LeftButton);
    EXPECT_EQ(static_cast<int>(prompter.calls.size()), asked);
    ASSERT_TRUE(ConnectDialog().isVisible());
    EXPECT_TRUE(LinksSuspended);
    // Cancelling the set-up dialog lifts the suspension that opening it set.
    QTest::mouseClick(ConnectDialog().obCancel, Qt::LeftButton);
    EXPECT_FALSE(LinksSuspended);
    EXPECT_FALSE(ConnectDialog().isVisible());
}

// The exit's offer to close anyway is the notice's only button while it
// stands (an "OK" beside it would read as the same answer), and a notice
// put away meanwhile comes back: it holds the one way to end the wait.
TEST_F(MainWindowTest, TheExitsOfferIsTheNoticesOnlyButtonAndTheNoticeStaysWhileItStands)
{
    WriteConfig(Modules(1));
    TfrmMain &w = Open();
    // The offer is raised before the notice is shown, so the notice comes up with only the leave
    // button.
    w.Commands().LeaveOffer(true);
    w.Commands().Notice(StopsWaitText(kExitWaitName, {{1}, {}, {}}) + QLatin1Char('\n') + kLeaveGoingOfferText);
    auto *notice = w.findChild<TRedBox *>(QStringLiteral("boxStopNotice"));
    ASSERT_TRUE(notice);
    const auto *leave = notice->findChild<QPushButton *>(QStringLiteral("obLeaveGoing"));
    // obYes is the notice's "OK"; it stays hidden while the offer stands.
    const auto *ok = notice->findChild<QPushButton *>(QStringLiteral("obYes"));
    ASSERT_TRUE(leave && ok);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(leave->isVisible());
    EXPECT_EQ(leave->text(), kLeaveGoingButtonText);
    EXPECT_FALSE(ok->isVisible());
    // A reject stands for Escape; the notice must show again within 1000 ms while the offer lasts.
    notice->reject();  // Escape
    EXPECT_TRUE(PumpUntil([&] { return notice->isVisible(); }, 1000)) << "put away while it offers the way out";

    // Once the offer is withdrawn, "OK" puts it away for good.
    w.Commands().LeaveOffer(false);
    EXPECT_FALSE(leave->isVisible());
    EXPECT_TRUE(ok->isVisible());
    QTest::mouseClick(const_cast<QPushButton *>(ok), Qt::LeftButton);
    // After OK the notice stays hidden for the 100 ms waited.
    EXPECT_FALSE(PumpUntil([&] { return notice->isVisible(); }, 100));
}

// Without the start-up's question box the guard still asks (a box of its
// own) instead of refusing without a word.
TEST_F(MainWindowTest, SetUpGuardAsksWithoutTheStartupBox)
{
    WriteConfig(Modules(1));
    TfrmMain &w = Open();
    // With the shared question box cleared, the guard has to build its own box to ask.
    frmYesNo = nullptr;
    FakeLink link;
    const ModulePtr m = ZRMModules.At(0);
    m->Connector = &link;
    Answer(true);
    EXPECT_TRUE(w.ConfirmStopAll(false));
    // The queued "Да" was taken by that box, and the link was dropped.
    EXPECT_TRUE(prompter.modals.empty());
    EXPECT_EQ(m->Connector.load(), nullptr);
}

TEST_F(MainWindowTest, ReportProgramIsStartedAsAPathOrReportedMissing)
{
    WriteConfig(Modules(1));
    TfrmMain &w = Open();
    // The name holds a semicolon and spaces, so the started path shows whether the name is handed
    // over whole.
    ReportExeFile = QStringLiteral("report; touch hacked");
    // No file of that name exists yet, so the first press must report it missing.
    QTest::mouseClick(w.obUsedAKB, Qt::LeftButton);  // missing
    const QString path = PathOf(QStringLiteral("report; touch hacked"));
    WriteBytes(path, "#!/bin/sh\n");
    // The file now exists but has no execute bit, and it is reported the same way as a missing
    // one.
    QTest::mouseClick(w.obUsedAKB, Qt::LeftButton);  // not executable
    EXPECT_EQ(Messages(), QStringList({kNoReportText, kNoReportText}));
    EXPECT_TRUE(sys.started.empty());

    // With owner read and execute set, the next press starts it.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
    QTest::mouseClick(w.obUsedAKB, Qt::LeftButton);
    ASSERT_EQ(sys.started.size(), 1u);
    // The program is the folder-joined path, passed whole with an empty argument list.
    EXPECT_EQ(sys.started[0].first, path);
    EXPECT_TRUE(sys.started[0].second.isEmpty());
    // A successful start adds no message to the two already given.
    EXPECT_EQ(Messages().size(), 2);
}

TEST_F(MainWindowTest, ViewSwitchesAndPlotMaximise)
{
    WriteConfig(Modules(1));
    TfrmMain &w = Open();
    // Monitoring shows the graph panel in place of the work area and hides the common parameters.
    QTest::mouseClick(w.obMonitoringMode, Qt::LeftButton);
    EXPECT_TRUE(w.panGraph->isVisible());
    EXPECT_FALSE(w.panWork->isVisible());
    EXPECT_FALSE(w.nbCommonZRMParams->isVisible());
    QTest::mouseClick(w.obChargeMode, Qt::LeftButton);
    EXPECT_FALSE(w.panGraph->isVisible());
    EXPECT_TRUE(w.panWork->isVisible());
    EXPECT_TRUE(w.nbCommonZRMParams->isVisible());

    QWidget *plots = w.panGraphs;
    // The plots start below the paging buttons; their y is kept to check the restore.
    const int below = plots->y();
    EXPECT_GT(below, w.obPrev->geometry().bottom());
    // The "Развернуть" button maximises both plots, and after a tick the plot area moves up to y
    // 2.
    QTest::mouseClick(w.obPrevAKBModel, Qt::LeftButton);
    EXPECT_TRUE(w.IGraphMaximised && w.UGraphMaximised);
    w.InterfaceTimerTimer();
    EXPECT_EQ(plots->y(), 2);
    // The other button restores them, and the next tick puts the plot area back at its old y.
    QTest::mouseClick(w.obNextAKBModel, Qt::LeftButton);
    w.InterfaceTimerTimer();
    EXPECT_EQ(plots->y(), below);
}

TEST_F(MainWindowTest, ExpandAndCollapseBringBackAPlotASwipeHid)
{
    WriteConfig(Modules(1));
    TfrmMain &w = Open();
    TPlotArea &plots = *w.panGraphs;
    // Press and release 70 pixels apart straight down on a plot box count as a swipe; the tick
    // applies its effect.
    auto swipeDown = [&](QWidget *box) {
        QTest::mousePress(box, Qt::LeftButton, {}, QPoint(200, 20));
        QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(200, 90));
        w.InterfaceTimerTimer();
    };
    // Both buttons start from the same state: expanded, then the current plot shrunk back by the
    // swipe to leave the voltage plot alone.
    for (QPushButton *button : {w.obPrevAKBModel, w.obNextAKBModel}) {
        SCOPED_TRACE(button->text().toStdString());
        QTest::mouseClick(w.obPrevAKBModel, Qt::LeftButton);  // "Развернуть"
        w.InterfaceTimerTimer();
        swipeDown(plots.paintI);  // the current plot restored: the voltage plot alone
        ASSERT_FALSE(plots.panIgraph->isVisible());
        ASSERT_TRUE(plots.panUgraph->isVisible());

        QTest::mouseClick(button, Qt::LeftButton);
        w.InterfaceTimerTimer();
        EXPECT_TRUE(plots.panIgraph->isVisible());
        EXPECT_TRUE(plots.panUgraph->isVisible());
        // Only the expand button leaves both plots maximised and the area at y 2; collapse brings
        // back the hidden plot unmaximised.
        const bool expanded = button == w.obPrevAKBModel;
        EXPECT_EQ(w.IGraphMaximised, expanded);
        EXPECT_EQ(w.UGraphMaximised, expanded);
        EXPECT_EQ(plots.y() == 2, expanded) << "the work area follows";
    }
}

TEST_F(MainWindowTest, RebuildLetsGoOfModulesBeforeTheyAreFreed)
{
    WriteConfig(Modules(3));
    TfrmMain &w = Open();
    // Weak pointers watch the old modules without keeping them alive.
    std::vector<std::weak_ptr<TZRMModule>> old;
    for (int i = 0; i < 3; ++i)
        old.push_back(ZRMModules.At(i));
    // The button's address is kept only to be compared after its panel is gone.
    QPushButton *oldStart = Panel(1).obZRMStart;
    bool aliveWhenReleased = false;
    // The hook runs as the window lets go of the modules; both old ends must still exist then.
    w.OnModulesReleasing = [&] {
        aliveWhenReleased = !old[0].expired() && !old[2].expired();
    };

    WriteConfig(Modules(2));
    // Rebuilding from two modules drops all three old ones.
    w.CreateModules();
    w.OnModulesReleasing = nullptr;
    EXPECT_TRUE(aliveWhenReleased);
    for (const auto &o : old)
        EXPECT_TRUE(o.expired());  // nothing kept the old modules
    EXPECT_EQ(w.PanelCount(), 2);
    // Lookup compares addresses only, so a button of a freed panel maps to no module, and so does
    // a control outside every panel.
    EXPECT_EQ(w.ModuleIndexOf(oldStart), -1);  // a control of a gone panel finds nothing
    EXPECT_EQ(w.ModuleIndexOf(Panel(1).obZRMStart), 1);
    EXPECT_EQ(w.ModuleIndexOf(w.obClose), -1);
    // Ticks after the rebuild read only the new modules.
    for (int i = 0; i < 3; ++i) {
        // Real time passes before each tick, so the timers run their full work against the new
        // modules only.
        QTest::qWait(110);
        w.InterfaceTimerTimer();
        w.GraphicTimerTimer();
    }
    EXPECT_TRUE(Panel(0).isVisible());
}

TEST_F(MainWindowTest, SaveSettingsWritesCommonInOrder)
{
    // The leading comment, StretchOnAllScreens and SearchHost are read, and the save must keep the
    // comment and the [Common] header at the top.
    WriteConfig("; the operator's note\n[Common]\nStretchOnAllScreens=0\nModules count=2\nSearchHost=10.1.1.1\n");
    TfrmMain &w = Open();
    EXPECT_EQ(w.SearchHost, QStringLiteral("10.1.1.1"));
    EXPECT_EQ(w.Common.StretchOnAllScreens, 0);
    w.SaveSettings();
    const QByteArray text = ReadBytes(PathOf(QStringLiteral("config.ini")));
    EXPECT_TRUE(text.startsWith("; the operator's note\n[Common]\n"));
    const IniFile ini(PathOf(QStringLiteral("config.ini")));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Common"), QStringLiteral("SearchPort"), {}), QStringLiteral("5000"));
    // Keys absent from the file are written with their values: SearchPort 5000 and RemoveTaskBar
    // 1.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Common"), QStringLiteral("RemoveTaskBar"), 0), 1);
    // Module 2 had no section, so its address is written as 0.
    EXPECT_EQ(ini.ReadString(QStringLiteral("Connection2"), QStringLiteral("address"), {}), QStringLiteral("0"));
}

}  // namespace
