// The module panel: its controls by name, the refresh cadence, every text and
// state the refresh shows, and a panel that has let go of its module.
#include "modules/ui/ZRMPanel.h"
#include "modules/ui/PanelTexts.h"
#include "shell/BarChart.h"

#include "modules/ModeKeeper.h"
#include "modules/ModuleTestKit.h"
#include "modules/PanelRefresh.h"
#include "modules/RunControl.h"
#include "modules/Values.h"
#include "modules/ZRMRegistry.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include <functional>

namespace {

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = std::make_shared<TZRMModule>();
        ZRMModules.Add(m);
        panel.Bind(m);
        panel.show();
        ctx.Sampling = true;
        LinksSuspended = false;
    }
    void TearDown() override
    {
        m->Connector = nullptr;
        panel.Unbind();
        ZRMModules.Clear();
        SetErrorList({});
        LinksSuspended = false;
    }
    // The device answers a reading, sent after its reaction time, that
    // shows it still charging: the stop wanted is contradicted.
    void StillCharging()
    {
        KeepMode(*m, now);
        m->RequestStatus();
        Drain(*m);
        m->Status.DeviceMode = proto::mdCharge;
        m->StatusSerial = m->RequestSerial;
        KeepMode(*m, now);
    }
    // A refresh that is due.
    void Refresh()
    {
        now += 300;
        ASSERT_TRUE(panel.Refresh(ctx, now));
    }

    ModulePtr m;
    TZRMPanel panel;
    TPanelContext ctx;
    FakeLink link;
    uint64_t now = 10000;
};

TEST_F(PanelTest, EveryControlCarriesItsName)
{
    for (const char *name :
         {"obZRMStart", "obZRMStop", "obZRMPause", "obZRMLog", "eZRMTmeth", "eZRMTleave", "eZRMCcur", "eZRMIcur",
          "eZRMIset", "eZRMUset", "eZRMUcur", "obZRMMethod", "lbZRMIcur", "lbZRMUcur", "lbZRMCcur", "lbZRMTcur",
          "panZRMCaption", "lbZRMEtaps", "lbZRMCycleNo", "obZRMExpand", "chartU", "chartT", "chartC", "eCycleCount",
          "eErrorTime", "eErrorCode", "eErrorStr", "eCurrency", "eVoltage", "eAddParam", "eTempTrans", "eTempDiode",
          "eTempD1", "eTempD2", "eMode", "obErrCurrent", "obModuleConfig", "eUnanswer", "obShowLog", "panEtaps",
          "panInfo"})
        EXPECT_NE(panel.findChild<QWidget *>(QLatin1String(name)), nullptr) << name;
    EXPECT_TRUE(panel.StagesShown());
    EXPECT_TRUE(panel.panInfo->isHidden());
}

TEST_F(PanelTest, RefreshesAtMostEvery200msButCopiesShownValuesEveryTick)
{
    m->MeasuredCurrent = 1.25;
    EXPECT_TRUE(panel.Refresh(ctx, 1000));  // the first call refreshes at once
    EXPECT_EQ(panel.eZRMIcur->text(), QStringLiteral("1.3"));

    m->MeasuredCurrent = 2.0;
    EXPECT_FALSE(panel.Refresh(ctx, 1100));
    EXPECT_DOUBLE_EQ(m->ShownCurrent, 2.0);
    EXPECT_EQ(panel.eZRMIcur->text(), QStringLiteral("1.3"));
    EXPECT_FALSE(panel.Refresh(ctx, 1200));
    EXPECT_TRUE(panel.Refresh(ctx, 1201));
    EXPECT_EQ(panel.eZRMIcur->text(), QStringLiteral("2.0"));

    // Nothing but the shown values while the connection set-up holds the links.
    LinksSuspended = true;
    m->MeasuredCurrent = 3.0;
    EXPECT_FALSE(panel.Refresh(ctx, 5000));
    EXPECT_DOUBLE_EQ(m->ShownCurrent, 3.0);
    EXPECT_EQ(panel.eZRMIcur->text(), QStringLiteral("2.0"));
}

TEST_F(PanelTest, LinkStatesAndTheCodesTheyGiveARunningModule)
{
    SetErrorList({QStringLiteral("0=Норма"), QStringLiteral("7=Перегрев")});
    m->RunState = rsRunning;
    Refresh();
    EXPECT_EQ(panel.obZRMLog->text(), QStringLiteral("Нет связи"));
    EXPECT_EQ(panel.obZRMStart->text(), QStringLiteral("Вкл"));
    EXPECT_EQ(m->Status.DeviceError, errNoLink);

    // Its first request still waits for its answer: being asked, in the
    // line's own colour, and no code for its run.
    m->Status.DeviceError = 0;
    m->Connector = &link;
    m->FirstSendTime = now;
    m->Unanswered = 1;
    Refresh();
    EXPECT_EQ(panel.obZRMLog->text(), kAskingText);
    EXPECT_EQ(panel.obZRMStart->text(), QStringLiteral("Пуск"));
    EXPECT_TRUE(panel.obZRMLog->styleSheet().contains(QStringLiteral("color: #ffffff")))
        << panel.obZRMLog->styleSheet().toStdString();
    EXPECT_FALSE(panel.panZRMCaption->styleSheet().contains(QStringLiteral("#ff0000")));
    EXPECT_FALSE(panel.panZRMCaption->styleSheet().contains(QStringLiteral("#ffff00")));
    EXPECT_EQ(m->Status.DeviceError, 0);

    m->Unanswered = 2;  // its second request went out: the first had no answer
    Refresh();
    EXPECT_EQ(panel.obZRMLog->text(), QStringLiteral("Устройство не отвечает"));
    EXPECT_EQ(panel.obZRMStart->text(), QStringLiteral("Пуск"));
    EXPECT_TRUE(panel.obZRMLog->styleSheet().contains(QStringLiteral("#ff0000")));
    EXPECT_EQ(m->Status.DeviceError, errNoAnswer);

    ReadOnItsLink(*m);
    m->LastError = 7;
    m->Status.DeviceError = 7;
    Refresh();
    EXPECT_EQ(panel.obZRMLog->text(), QStringLiteral("Перегрев"));
    EXPECT_TRUE(panel.obZRMLog->styleSheet().contains(QStringLiteral("#ff0000")));
    m->Status.DeviceError = 0;  // the code cleared, the last error stays shown in yellow
    Refresh();
    EXPECT_TRUE(panel.obZRMLog->styleSheet().contains(QStringLiteral("#ffff00")));
}

// A stop the device has not confirmed for a second outweighs every other
// text of the status line, in red, and fits the narrowest panel whole; once
// the device reports it, the line says what it said before.
TEST_F(PanelTest, AStopNotConfirmedIsSaidInRedAndFitsTheLine)
{
    SetErrorList({QStringLiteral("0=Норма")});
    m->Connector = &link;
    ReadOnItsLink(*m);
    Refresh();
    const QString before = panel.obZRMLog->text();
    WantMode(*m, proto::mdStopOpen, now - 2000);  // two seconds ago
    Drain(*m);
    KeepMode(*m, now - 2000);
    Refresh();
    EXPECT_EQ(panel.obZRMLog->text(), before) << "no reading yet: a busy line, nothing to say";
    StillCharging();
    for (const bool answering : {true, false}) {
        m->Online = answering;
        Refresh();
        EXPECT_EQ(panel.obZRMLog->text(), kStopUnconfirmedText);
        EXPECT_TRUE(panel.obZRMLog->styleSheet().contains(QStringLiteral("#ff0000")));
        panel.obZRMLog->ensurePolished();
        EXPECT_LE(panel.obZRMLog->fontMetrics().horizontalAdvance(kStopUnconfirmedText),
                  panel.obZRMLog->contentsRect().width())
            << "cut at " << panel.obZRMLog->width() << " px";
    }
    m->Online = true;
    for (int reading = 0; reading < kStopReadingsToMeet; ++reading) {
        m->RequestStatus();
        Drain(*m);
        m->Status.DeviceMode = proto::mdStopOpen;
        m->StatusSerial = m->RequestSerial;
        KeepMode(*m, now);
    }
    EXPECT_FALSE(StopOwed(*m));
    Refresh();
    EXPECT_EQ(panel.obZRMLog->text(), before);
    // On a closed link a stop that never went out, to a device that last
    // read 0, waits for the link: the line says "Нет связи".
    WantMode(*m, proto::mdStopOpen, now - 2000);
    m->Connector = nullptr;
    Refresh();
    EXPECT_EQ(panel.obZRMLog->text(), QStringLiteral("Нет связи"));
    // One that went out and was never confirmed is still said when the link
    // closes: the device may charge on.
    m->Connector = &link;
    WantMode(*m, proto::mdStopOpen, now - 2000);
    Drain(*m);
    KeepMode(*m, now);
    m->Connector = nullptr;
    Refresh();
    EXPECT_EQ(panel.obZRMLog->text(), QStringLiteral("Нет связи: останов не подтверждён"));
    EXPECT_TRUE(panel.obZRMLog->styleSheet().contains(QStringLiteral("#ff0000")));
}

// WCAG's contrast ratio of two colours.
double Contrast(const QColor &a, const QColor &b)
{
    auto luminance = [](const QColor &c) {
        auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// An alarm in red on the status line is read in either palette: on the
// dark one red on the line's blue could not be.
TEST_F(PanelTest, AnAlarmIsReadableInEitherPalette)
{
    m->Connector = &link;
    m->Online = true;
    WantMode(*m, proto::mdStopOpen, now - 2000);
    Drain(*m);
    KeepMode(*m, now - 2000);
    StillCharging();
    for (const bool light : {false, true}) {
        SCOPED_TRACE(light ? "light" : "dark");
        ctx.LightPalette = light;
        panel.ApplyPalette(light);
        Refresh();
        ASSERT_EQ(panel.obZRMLog->text(), kStopUnconfirmedText);
        const QRegularExpressionMatch colours =
            QRegularExpression(QStringLiteral("color: (#[0-9a-f]{6});background-color: (#[0-9a-f]{6})"))
                .match(panel.obZRMLog->styleSheet());
        ASSERT_TRUE(colours.hasMatch()) << panel.obZRMLog->styleSheet().toStdString();
        EXPECT_EQ(colours.captured(1), QStringLiteral("#ff0000"));
        // The floor for large or bold text.
        EXPECT_GE(Contrast(QColor(colours.captured(1)), QColor(colours.captured(2))), 3.0)
            << colours.captured(2).toStdString();
    }
}

// The program's code for a set point the device did not take: the refresh
// lays its text out whole on the narrowest panel, not cut at both ends.
TEST_F(PanelTest, ASetPointTheDeviceDidNotTakeIsReadWhole)
{
    m->Connector = &link;
    ReadOnItsLink(*m);
    m->LastError = proto::kErrSetPointRefused;
    Refresh();
    QLabel &line = *panel.obZRMLog;
    EXPECT_EQ(line.text(), ProgramErrorText(proto::kErrSetPointRefused));
    const QRect laid =
        QFontMetrics(line.font()).boundingRect(line.contentsRect(), Qt::AlignCenter | Qt::TextWordWrap, line.text());
    EXPECT_TRUE(line.contentsRect().contains(laid)) << "laid out " << laid.width() << " x " << laid.height()
                                                    << " in " << line.contentsRect().width() << " x "
                                                    << line.contentsRect().height();
    EXPECT_TRUE(line.wordWrap());
}

// A device that reports a mode other than 0 and 16 while the program runs
// nothing on it is said in red, over "Стоп" and an otherwise empty line.
TEST_F(PanelTest, ADeviceGoingWithoutARunIsSaidInRed)
{
    m->Connector = &link;
    ReadOnItsLink(*m);
    Refresh();
    const QString quiet = panel.obZRMLog->text();
    m->RequestStatus();
    Drain(*m);
    m->Status.DeviceMode = proto::mdCharge;  // found charging on this link
    m->StatusSerial = m->RequestSerial;
    Refresh();
    EXPECT_TRUE(panel.obZRMStop->isChecked());
    EXPECT_EQ(panel.obZRMLog->text(), kGoingWithoutRunText);
    EXPECT_TRUE(panel.obZRMLog->styleSheet().contains(QStringLiteral("#ff0000")));
    m->Status.DeviceMode = proto::mdStopClosed;
    Refresh();
    EXPECT_EQ(panel.obZRMLog->text(), quiet);
}

TEST_F(PanelTest, ValuesTimesAndButtonsOfARun)
{
    m->Connector = &link;
    m->Online = true;
    m->BoundMethod.MethodId = 1;
    m->BoundMethod.ModelId = -1;
    m->BoundMethod.Currency = 10;
    m->BoundMethod.Voltage = 12;
    m->BoundMethod.Hour = 1;
    TStage charge;
    charge.StageType = kStageCharge;
    charge.Name = StageTypeName(kStageCharge);
    charge.CurrencyCharge = 0.5;
    charge.VoltageCharge = 1.2;
    TStage discharge;
    discharge.StageType = kStageDischarge;
    discharge.CurrencyDischarge = 0.25;
    discharge.VoltageDischarge = 0.875;
    m->BoundMethod.Stages = {charge, discharge};
    m->BatteryName = QStringLiteral("чужое");  // no model: the default name comes back
    m->RunState = rsRunning;
    m->StageNumber = 1;
    m->TotalTime = 61000;
    m->TotalCapacity = 1.23456;
    m->CycleNumber = 2;
    m->SelectedStage = 0;
    Refresh();
    EXPECT_EQ(panel.eZRMIset->text(), QStringLiteral("5.0"));
    EXPECT_EQ(panel.eZRMUset->text(), QStringLiteral("14.4"));
    EXPECT_EQ(panel.eZRMTmeth->text(), QStringLiteral("00:01:01"));
    EXPECT_EQ(panel.eZRMTleave->text(), QStringLiteral("00:58:59"));
    EXPECT_EQ(panel.eZRMCcur->text(), QStringLiteral("1.235"));
    EXPECT_EQ(panel.lbZRMCycleNo->text(), QStringLiteral("Цикл 3 из"));
    EXPECT_EQ(panel.panZRMCaption->text(), QStringLiteral("№1"));
    EXPECT_TRUE(panel.obZRMStart->isChecked());
    EXPECT_EQ(panel.lbZRMEtaps->count(), 2);
    EXPECT_EQ(panel.lbZRMEtaps->currentRow(), 0);

    m->StageNumber = 2;
    m->SelectedStage = 1;
    m->RunState = rsPaused;
    Refresh();
    EXPECT_EQ(panel.eZRMIset->text(), QStringLiteral("2.5"));
    EXPECT_EQ(panel.eZRMUset->text(), QStringLiteral("10.5"));
    EXPECT_TRUE(panel.obZRMPause->isChecked());
    EXPECT_FALSE(panel.obZRMStart->isChecked());
    EXPECT_EQ(panel.lbZRMEtaps->currentRow(), 1);
}

// The stage rows show times and capacities that move only while a run is
// under way: they are drawn on every refresh then, once more when the run
// ends, and no more while the module stands; a method bound draws them anew.
TEST_F(PanelTest, StageRowsAreDrawnWhileARunMovesThemAndNotWhileTheModuleStands)
{
    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            count += e->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } paints;
    panel.lbZRMEtaps->viewport()->installEventFilter(&paints);
    TStage charge;
    charge.StageType = kStageCharge;
    m->BoundMethod.Stages = {charge, charge};
    panel.ShowMethodStages();
    const auto paintsOf = [&](const std::function<void()> &step) {
        QCoreApplication::processEvents();
        paints.count = 0;
        step();
        QCoreApplication::processEvents();
        return paints.count;
    };
    const auto refresh = [&] { Refresh(); };
    paintsOf(refresh);
    m->RunState = rsRunning;
    m->StageNumber = 1;
    for (int k = 0; k < 3; ++k) {
        SetStageElapsed(*m, 0, 1000 * k);
        EXPECT_EQ(paintsOf(refresh), 1) << "running, refresh " << k;
    }
    m->RunState = rsStopped;
    EXPECT_EQ(paintsOf(refresh), 1) << "the run's last values";
    EXPECT_EQ(paintsOf(refresh), 0) << "the module stands";
    EXPECT_EQ(paintsOf(refresh), 0);
    m->BoundMethod.Stages[1].StageType = kStageDischarge;
    EXPECT_EQ(paintsOf([&] { panel.ShowMethodStages(); }), 1) << "another method";
}

TEST_F(PanelTest, CellBarsAndSamplesOnlyWhileThePlotsRun)
{
    m->CellCount = 2;
    m->CellRecords[0] = {400, 2500};
    m->CellRecords[1] = {0xFFFF, 2500};
    ctx.Sampling = false;
    Refresh();
    EXPECT_TRUE(panel.Bars().Voltage.empty());
    EXPECT_EQ(m->Samples.Written(), 0u);

    int drawn = 0;
    panel.OnBars = [&](TZRMPanel &, const TCellBars &) { ++drawn; };
    ctx.Sampling = true;
    m->MeasuredVoltage = 12.0;  // a closed link samples as 0 V
    Refresh();
    EXPECT_EQ(drawn, 1);
    ASSERT_EQ(panel.Bars().Voltage.size(), 2u);
    EXPECT_EQ(panel.Bars().Voltage[1].Label, QStringLiteral("2 X"));
    ASSERT_EQ(panel.chartU->Bars().size(), 2u);
    EXPECT_DOUBLE_EQ(panel.chartU->Bars()[0].Value, 4.0);
    EXPECT_DOUBLE_EQ(panel.chartT->Bars()[1].Value, 25.0);
    EXPECT_EQ(panel.chartC->Bars().size(), 2u);
    EXPECT_EQ(m->Samples.Written(), 1u);
    EXPECT_DOUBLE_EQ(m->Samples.Back(0).U, 0.0);
}

TEST_F(PanelTest, APanelOffThePageKeepsItsModuleCurrentAndCatchesUpWhenShown)
{
    panel.hide();
    m->RunState = rsRunning;
    m->MeasuredVoltage = 12.5;
    m->BoundMethod.ModelId = -1;
    m->BatteryName = QStringLiteral("АКБ 7");  // chosen under a model the module no longer has
    Refresh();
    EXPECT_EQ(m->Status.DeviceError, errNoLink);  // the run still learns of the lost link
    EXPECT_EQ(m->Samples.Written(), 1u);
    EXPECT_EQ(m->BatteryName, QStringLiteral("№1")) << "the name a run logs, kept current off the page";
    EXPECT_EQ(panel.eZRMUcur->text(), QStringLiteral("0.0"));
    EXPECT_EQ(panel.panZRMCaption->text(), QString()) << "nothing drawn off the page";
    panel.show();
    Refresh();
    EXPECT_EQ(panel.eZRMUcur->text(), QStringLiteral("12.5"));
    EXPECT_EQ(panel.panZRMCaption->text(), QStringLiteral("№1"));
    EXPECT_EQ(panel.obZRMLog->text(), QStringLiteral("Нет связи"));
}

TEST_F(PanelTest, InfoPanelShowsSnapshotOrLiveValues)
{
    panel.ShowStages(false);
    m->Unanswered = 4;
    m->ErrorUnanswered = 9;
    ctx.LiveInfo = false;
    Refresh();
    EXPECT_EQ(panel.eUnanswer->text(), QStringLiteral("9"));
    ctx.LiveInfo = true;
    Refresh();
    EXPECT_EQ(panel.eUnanswer->text(), QStringLiteral("4"));
}

TEST_F(PanelTest, WidthClassesLayTheChartsBesideTheStageList)
{
    for (int c : {1, 2, 3}) {
        panel.resize(TZRMPanel::ClassWidth(c), TPanelGeometry::kHeight);
        Refresh();
        EXPECT_EQ(panel.chartU->isVisibleTo(&panel), c > 1) << c;
        EXPECT_EQ(panel.panInfo->width(), panel.panEtaps->width());
        EXPECT_EQ(panel.panEtaps->width(), panel.width() - panel.panEtaps->x() - 3);
        EXPECT_LE(panel.obZRMExpand->geometry().right(), panel.width());
    }
}

TEST_F(PanelTest, APanelThatLetGoReadsNothing)
{
    panel.Unbind();
    m->MeasuredCurrent = 7;
    ZRMModules.Clear();
    m.reset();  // the module is freed
    EXPECT_FALSE(panel.Refresh(ctx, 100000));
    EXPECT_EQ(panel.lbZRMEtaps->count(), 0);
    m = std::make_shared<TZRMModule>();  // for TearDown
}

TEST_F(PanelTest, AnUnusablePanelSaysWhyInRedAndOffersNoCommands)
{
    panel.SetUnusable(QStringLiteral("Адрес вне 0..16: 300"));
    Refresh();
    EXPECT_EQ(panel.obZRMLog->text(), QStringLiteral("Адрес вне 0..16: 300"));
    EXPECT_TRUE(panel.obZRMLog->styleSheet().contains(QStringLiteral("#ff0000")));
    EXPECT_FALSE(panel.obZRMStart->isEnabled());
    EXPECT_FALSE(panel.obZRMMethod->isEnabled());
    // A stop carried to it from a device that may be going outweighs it.
    WantMode(*m, proto::mdStopOpen, now);
    m->Want.Carried = true;
    Refresh();
    EXPECT_EQ(panel.obZRMLog->text(), QStringLiteral("Нет связи: останов не подтверждён"));
}

// After a run paused for a closed link or a silent module, the line tells
// why once the module answers again, as the run log's message row does; a
// device code no text.ini line names reads "Ошибка N", in red while set.
TEST_F(PanelTest, TheCodeARunWasPausedWithIsToldAsTheRunLogTellsIt)
{
    m->Connector = &link;
    ReadOnItsLink(*m);  // answering again: the code the run was paused with is told
    for (const int code : {proto::kErrNoLink, proto::kErrNoAnswer, 7}) {
        SCOPED_TRACE(code);
        m->Online = true;
        m->LastError = code;
        m->Status.DeviceError = static_cast<uint8_t>(code < proto::kErrNoAnswer ? code : 0);
        Refresh();
        EXPECT_EQ(panel.obZRMLog->text(), ErrorMessage(code));
        EXPECT_FALSE(panel.obZRMLog->text().isEmpty());
        EXPECT_TRUE(panel.obZRMLog->styleSheet().contains(code < proto::kErrNoAnswer ? QStringLiteral("#ff0000")
                                                                                     : QStringLiteral("#ffff00")));
        m->ErrorSnapshot.Status.DeviceError = static_cast<uint8_t>(code);
        EXPECT_EQ(InfoTexts(*m, false, {}).ErrorStr, ErrorMessage(code));
    }
    EXPECT_EQ(panel.obZRMLog->text(), QStringLiteral("Ошибка 7"));
}

}  // namespace
