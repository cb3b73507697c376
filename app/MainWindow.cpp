/*
 * The main window: a right column of command buttons, and a work area holding one panel per
 * module, the plot area and a hidden monitoring page with two bar charts. CreateModules reads the
 * ini, releases old panels and modules, then builds, configures, checks and binds new ones before
 * the plot area rebuilds. Two timers drive the display: the interface tick places panels,
 * refreshes them and serves pending links; the graphic tick feeds the plots. A click on a panel
 * control is traced back through ModuleIndexOf to a module index. It then goes to commands_ or to
 * an optional hook, falling back to a dialog or a "not ready" message. Shut-down steps are
 * separate methods for the caller.
 */
#include "app/MainWindow.h"

#include "app/AKParams.h"

#include "app/LinkLogView.h"
#include "app/PlotArea.h"
#include "app/RunLogNotice.h"
#include "app/StyleForm.h"
#include "shell/BarChart.h"
#include "methods/AKBList.h"
#include "methods/MethodChoice.h"
#include "methods/MethodForms.h"
#include "methods/frmMethods.h"
#include "modules/LinkRestore.h"
#include "modules/RunControl.h"
#include "modules/Values.h"
#include "modules/ZRMConnector.h"
#include "modules/ZRMRegistry.h"
#include "modules/ui/ConfigForm.h"
#include "modules/ui/ConnectForm.h"
#include "platform/Color.h"
#include "platform/Ini.h"
#include "platform/Prompter.h"
#include "platform/RedBox.h"
#include "platform/StyleManager.h"
#include "platform/SystemActions.h"
#include "shell/Boxes.h"
#include "shell/Clock.h"
#include "shell/KbdLogic.h"
#include "shell/Keyboard.h"
#include "shell/ScreenFit.h"
#include "shell/TextLog.h"
#include "shell/ThreadTimer.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

TfrmMain *frmMain = nullptr;

namespace {

// The minimum window size, lowered in ApplyScreenLayout only when the screen is smaller.
constexpr int kMinWidth = 1024;
constexpr int kMinHeight = 768;
constexpr int kRightColumnWidth = 200;
constexpr int kButtonW = 180;
constexpr int kButtonH = 50;
constexpr int kMinButtonH = 44;  // finger-sized still
constexpr int kCloseH = 60;
constexpr int kGap = 6;
constexpr int kFontPx = 19;
// The interface tick runs twice as often as the graphic tick.
constexpr int kInterfaceTimerMs = 100;
constexpr int kGraphicTimerMs = 200;
constexpr int kPagingW = 40;
constexpr int kToolH = 50;
constexpr int kPlotTop = 2;
// At most this many panels whatever the memory: each one is a screen's worth
// of controls.
constexpr int kMaxPanels = 128;

const QString kFont = QStringLiteral("DejaVu Sans");
const QString kTextIni = QStringLiteral("text.ini");
const QString kErrorsSection = QStringLiteral("Errors");

// The widget is owned by `parent` and gets `name` as its object name. Buttons get the text and no
// focus, so a touch never moves keyboard focus. Labels get the text; other widgets ignore it.
template <class W>
W *Make(QWidget *parent, const char *name, const QString &text = QString())
{
    auto *w = new W(parent);
    w->setObjectName(QLatin1String(name));
    if constexpr (std::is_base_of_v<QAbstractButton, W>) {
        w->setText(text);
        w->setFocusPolicy(Qt::NoFocus);
    } else if constexpr (std::is_same_v<W, QLabel>) {
        w->setText(text);
    }
    return w;
}

QPushButton *MakeButton(QWidget *parent, const char *name, const QString &text)
{
    auto *b = Make<QPushButton>(parent, name, text);
    // Not auto-default, so the button never becomes a dialog's default button.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

std::vector<TBarPoint> BarPoints(const std::vector<TCellBar> &bars, const QColor &color)
{
    // One point per bar, in the same order, all in the same colour.
    std::vector<TBarPoint> out;
    out.reserve(bars.size());
    for (const TCellBar &b : bars)
        out.push_back({b.Value, b.Label, color});
    return out;
}

void WidenPlotRanges(TPlotRanges &r, uint16_t maxIc, uint16_t maxId, uint16_t maxU)
{
    // Ranges only ever grow here. The limits are divided by 100 in integer arithmetic before
    // conversion: maxId 550 gives -5, and maxIc 1234 gives 12.
    r.IMin = std::min(r.IMin, -static_cast<double>(maxId / 100));
    r.IMax = std::max(r.IMax, static_cast<double>(maxIc / 100));
    r.UMax = std::max(r.UMax, static_cast<double>(maxU / 100));
}

TfrmMain::TfrmMain(const QString &programFolder, QWidget *parent) : QMainWindow(parent), folder_(programFolder)
{
    // Widgets are built and hooks set first. CreateModules and the screen layout follow, and the
    // timers start last, so their first tick finds the modules and panels in place.
    setObjectName(QStringLiteral("frmMain"));
    // A title without border icons; the program places the window itself.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setMinimumSize(kMinWidth, kMinHeight);
    SetWidgetFont(this, kFont, kFontPx);
    // Buttons keep the size they are given, whatever padding the program's
    // style asks for.
    setStyleSheet(styleSheet() + QStringLiteral("QPushButton, QToolButton { padding: 2px; min-height: 0px; min-width: 0px; }"));

    client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    setCentralWidget(client);
    BuildRightColumn();
    BuildWorkArea();

    InterfaceTimer = new QTimer(this);
    InterfaceTimer->setInterval(kInterfaceTimerMs);
    GraphicTimer = new QTimer(this);
    GraphicTimer->setInterval(kGraphicTimerMs);
    connect(InterfaceTimer, &QTimer::timeout, this, &TfrmMain::InterfaceTimerTimer);
    connect(GraphicTimer, &QTimer::timeout, this, &TfrmMain::GraphicTimerTimer);

    // Every message of the commands is the program's box that holds
    // nothing: the panels' "Стоп" stays in reach while it is up.
    commands_.Tell = [this](const QString &text) { Tell(text); };
    // What a wait for stops waits for, and the links kept for a stop: a
    // box of the window's own, replaced as it changes and taken down once
    // it stops being true, which a message cannot be. It also shows at the
    // exit, where the messages have ended.
    commands_.Notice = [this](const QString &text) { ShowStopNotice(text); };
    // Shows or hides the stop notice's "leave going" button.
    commands_.LeaveOffer = [this](bool offered) { ShowLeaveOffer(offered); };
    // The method chooser's results on the panels.
    OnModuleMethodBound = [this](TZRMModule &m, const TModulePanelTexts &t, bool showBatteryName) {
        // The panel is found through the module's current index. A module no longer in the list
        // has no panel, and nothing is shown.
        TZRMPanel *p = PanelOf(ZRMModules.IndexOf(&m));
        if (!p)
            return;
        SetTextIfChanged(p->eZRMIset, t.Iset);
        SetTextIfChanged(p->eZRMUset, t.Uset);
        SetTextIfChanged(p->eZRMTmeth, t.Tmeth);
        SetTextIfChanged(p->eZRMTleave, t.Tleave);
        SetTextIfChanged(p->eCycleCount, t.CycleCount);
        // Compared first so an unchanged caption is not set again.
        if (p->obZRMMethod->text() != t.MethodButton)
            p->obZRMMethod->setText(t.MethodButton);
        p->ShowMethodStages();
        if (showBatteryName)
            SetTextIfChanged(p->panZRMCaption, m.BatteryName);
    };
    OnCommonCycleCount = [this](const QString &text) { SetTextIfChanged(eCommonCycleCount, text); };
    // Gives the commands each module's settings problem; an empty text means the module can be
    // used.
    commands_.Unusable = [this](int i) { return UnusableOf(i); };

    // Form creation.
    Version = TVersion::OfProgram();
    setWindowTitle(WithVersion(QStringLiteral("Kestrano"), Version.Text));
    const QString textIni = folder_ + QLatin1Char('/') + kTextIni;
    // text.ini is optional; without it the error list stays as it was.
    if (QFileInfo(textIni).isFile())
        SetErrorList(IniFile(textIni).ReadSectionValues(kErrorsSection));
    CreateModules();
    // Starts at the minimum size; the screen layout then gives the real geometry.
    resize(kMinWidth, kMinHeight);
    // The window spans the screens itself; once the window system tells its
    // frame, it is laid out again in the room that leaves.
    KeepOwnGeometry(*this, [this] { ApplyScreenLayout(); });
    InterfaceTimer->start();
    GraphicTimer->start();
}

TfrmMain::~TfrmMain()
{
    // The hooks that reach widgets are dropped, and the timers stopped, before ReleaseModules. No
    // tick or callback then touches a module as it is freed.
    OnModulesBuilt = nullptr;
    OnModuleMethodBound = nullptr;
    OnCommonCycleCount = nullptr;
    InterfaceTimer->stop();
    GraphicTimer->stop();
    ReleaseModules(TStopReason::Exit);
}

// ---- building ----

void TfrmMain::BuildRightColumn()
{
    panRight = Make<QFrame>(client, "panRight");
    panRight->setFrameStyle(QFrame::Panel | QFrame::Raised);

    obConnectSetup = MakeButton(panRight, "obConnectSetup", QStringLiteral("Подключение"));
    obInterface = MakeButton(panRight, "obInterface", QStringLiteral("Интерфейс"));
    gbConnect = Make<QFrame>(panRight, "gbConnect");
    gbConnect->setFrameStyle(QFrame::Box | QFrame::Plain);
    gbConnect->setAutoFillBackground(true);
    obConnect = Make<QToolButton>(gbConnect, "obConnect", QStringLiteral("Связь"));
    obConnect->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    obConnect->setIconSize(QSize(28, 28));
    SetWidgetFont(obConnect, kFont, 20, true);

    obChargeMode = MakeButton(panRight, "obChargeMode", QStringLiteral("Модули"));
    obMonitoringMode = MakeButton(panRight, "obMonitoringMode", QStringLiteral("Мониторинг"));
    // A QButtonGroup is exclusive by default, so exactly one of the two view buttons stays
    // checked.
    viewButtons = new QButtonGroup(this);
    for (QPushButton *b : {obChargeMode, obMonitoringMode}) {
        b->setCheckable(true);
        viewButtons->addButton(b);
    }
    obChargeMode->setChecked(true);

    nbCommonZRMParams = Make<QFrame>(panRight, "nbCommonZRMParams");
    nbCommonZRMParams->setFrameStyle(QFrame::Box | QFrame::Plain);
    obSelectMethod = MakeButton(nbCommonZRMParams, "obSelectMethod", QStringLiteral("Метод"));
    lbCycles = Make<QLabel>(nbCommonZRMParams, "lbCycles", QStringLiteral("Число циклов"));
    lbCycles->setAlignment(Qt::AlignCenter);
    lbCycles->setWordWrap(true);
    SetWidgetFont(lbCycles, kFont, 16);
    eCommonCycleCount = Make<QLabel>(nbCommonZRMParams, "eCommonCycleCount", QStringLiteral("1"));
    eCommonCycleCount->setAlignment(Qt::AlignCenter);
    eCommonCycleCount->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Makes the label act as a button: eventFilter turns a press on it into
    // eCommonCycleCountMouseDown.
    eCommonCycleCount->installEventFilter(this);
    SetWidgetFont(eCommonCycleCount, kFont, 22, true);
    obCommonStart = MakeButton(nbCommonZRMParams, "obCommonStart", QStringLiteral("Пуск"));
    obCommonPause = MakeButton(nbCommonZRMParams, "obCommonPause", QStringLiteral("Пауза"));
    obCommonStop = MakeButton(nbCommonZRMParams, "obCommonStop", QStringLiteral("Стоп"));
    obWidth = MakeButton(nbCommonZRMParams, "obWidth", QStringLiteral("Ширина"));
    // The "Tag" property holds the width class last applied to all panels. It starts at 1 to match
    // eWidth's text.
    obWidth->setProperty("Tag", 1);
    eWidth = Make<QLabel>(nbCommonZRMParams, "eWidth", QStringLiteral("1"));
    eWidth->setAlignment(Qt::AlignCenter);
    eWidth->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    SetWidgetFont(eWidth, kFont, 22, true);
    obUsedAKB = MakeButton(panRight, "obUsedAKB", QStringLiteral("Отчёты"));
    obClose = MakeButton(panRight, "obClose", QStringLiteral("Закрыть"));

    connect(obConnectSetup, &QPushButton::clicked, this, &TfrmMain::obConnectSetupClick);
    connect(obInterface, &QPushButton::clicked, this, &TfrmMain::obInterfaceClick);
    connect(obConnect, &QToolButton::clicked, this, &TfrmMain::obConnectClick);
    connect(obChargeMode, &QPushButton::clicked, this, &TfrmMain::obChargeModeClick);
    connect(obMonitoringMode, &QPushButton::clicked, this, &TfrmMain::obMonitoringModeClick);
    connect(obSelectMethod, &QPushButton::clicked, this, &TfrmMain::obSelectMethodClick);
    connect(obCommonStart, &QPushButton::clicked, this, &TfrmMain::obCommonStartClick);
    connect(obCommonPause, &QPushButton::clicked, this, &TfrmMain::obCommonPauseClick);
    connect(obCommonStop, &QPushButton::clicked, this, &TfrmMain::obCommonStopClick);
    connect(obWidth, &QPushButton::clicked, this, &TfrmMain::obWidthClick);
    connect(obUsedAKB, &QPushButton::clicked, this, &TfrmMain::obUsedAKBClick);
    connect(obClose, &QPushButton::clicked, this, &TfrmMain::obCloseClick);
    SetConnectImage(0);
}

void TfrmMain::BuildWorkArea()
{
    panWork = Make<QFrame>(client, "panWork");
    obPrev = MakeButton(panWork, "obPrev", QStringLiteral("<"));
    obNext = MakeButton(panWork, "obNext", QStringLiteral(">"));
    for (QPushButton *b : {obPrev, obNext}) {
        SetWidgetFont(b, kFont, 26, true);
        // No padding, so the arrow fits in the 40-pixel paging buttons.
        b->setStyleSheet(b->styleSheet() + QStringLiteral("QPushButton { padding: 0px; min-width: 0px; }"));
    }
    // The plot area: both plots, the legend and the plot tool bar.
    panGraphs = new TPlotArea(panWork);
    panGraphs->setObjectName(QStringLiteral("panGraphs"));
    gbGraph = panGraphs->gbGraph;
    obPrevAKBModel = MakeButton(gbGraph, "obPrevAKBModel", QStringLiteral("Развернуть"));
    obNextAKBModel = MakeButton(gbGraph, "obNextAKBModel", QStringLiteral("Свернуть"));
    // The plot tool buttons join gbGraph only when its layout is a box layout.
    if (auto *bar = qobject_cast<QBoxLayout *>(gbGraph->layout())) {
        bar->addWidget(obPrevAKBModel);
        bar->addWidget(obNextAKBModel);
    }
    // The plot area reports its maximise state; the window copies both flags and lays out again.
    panGraphs->OnMaximisedChanged = [this] {
        IGraphMaximised = panGraphs->IGraphMaximised;
        UGraphMaximised = panGraphs->UGraphMaximised;
        LayoutGraphs();
    };
    // These hooks tie the plot area to the module list: Release before modules are freed, Rebuild
    // after they are created, GraphicTick on each graphic tick.
    OnModulesReleasing = [this] { panGraphs->Release(); };
    OnModulesBuilt = [this] {
        std::vector<ModulePtr> modules;
        for (int i = 0; i < ZRMModules.Count(); ++i)
            modules.push_back(ZRMModules.At(i));
        panGraphs->Rebuild(modules);
    };
    OnFeedGraphs = [this] { panGraphs->GraphicTick(); };
    connect(obPrevAKBModel, &QPushButton::clicked, this, &TfrmMain::obPrevAKBModelClick);
    connect(obNextAKBModel, &QPushButton::clicked, this, &TfrmMain::obNextAKBModelClick);
    connect(obPrev, &QPushButton::clicked, this, &TfrmMain::obPrevClick);
    connect(obNext, &QPushButton::clicked, this, &TfrmMain::obNextClick);

    panGraph = Make<QFrame>(client, "panGraph");
    chVoltage = Make<TBarChart>(panGraph, "chVoltage");
    chTemp = Make<TBarChart>(panGraph, "chTemp");
    chVoltage->SetTitle(QStringLiteral("Напряжение"));
    chTemp->SetTitle(QStringLiteral("Температура"));
    // A tap on either monitoring chart returns to the module view.
    chVoltage->OnClick = [this] { chMouseUp(); };
    chTemp->OnClick = [this] { chMouseUp(); };
    for (TBarChart *c : {chVoltage, chTemp})
        c->SetFontSizes(20, 15);
    // The monitoring page is hidden until "Мониторинг" is pressed.
    panGraph->hide();
    // Over the panels, the plots and the monitoring page alike.
    lbRunLogNotice = new TRunLogNotice(client);
}

void TfrmMain::resizeEvent(QResizeEvent *e)
{
    // The base class runs first so the client widget has its new size when the columns are laid
    // out.
    QMainWindow::resizeEvent(e);
    LayOutRight();
    LayOutWork();
}

bool TfrmMain::eventFilter(QObject *watched, QEvent *event)
{
    // Only presses on the common cycle count are consumed; every other event passes on.
    if (watched == eCommonCycleCount && event->type() == QEvent::MouseButtonPress) {
        eCommonCycleCountMouseDown();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::LayOutRight()
{
    const QRect c = client->rect();
    panRight->setGeometry(c.width() - kRightColumnWidth, 0, kRightColumnWidth, c.height());
    const int x = (kRightColumnWidth - kButtonW) / 2;
    // On a work area shorter than 768 lines (a taskbar beside the smallest
    // screen) the stacked buttons give up height, down to a finger's, so
    // that none lies over another: the column above the report button needs
    // 136 + 10 h + a gap, the two buttons at the bottom h + 72 + the gaps.
    const int bh = std::clamp((c.height() - 214) / 11, kMinButtonH, kButtonH);
    int y = kGap;
    auto stack = [&](QWidget *w, int h) {
        w->setGeometry(x, y, kButtonW, h);
        y += h + kGap;
    };
    stack(obConnectSetup, bh);
    stack(obInterface, bh);
    stack(gbConnect, 72);
    // The connect button fills its 72-pixel frame, leaving a 4-pixel margin.
    obConnect->setGeometry(4, 4, kButtonW - 8, 64);
    stack(obChargeMode, bh);
    stack(obMonitoringMode, bh);
    // The common parameters.
    const int top = y;
    int iy = 4;
    const int iw = kButtonW - 8;
    auto inner = [&](QWidget *w, int h) {
        w->setGeometry(4, iy, iw, h);
        iy += h + 4;
    };
    inner(obSelectMethod, bh);
    lbCycles->setGeometry(4, iy, iw / 2 - 2, bh);
    // The label and the count share one row, each taking half of the inner width.
    eCommonCycleCount->setGeometry(4 + iw / 2 + 2, iy, iw / 2 - 2, bh);
    iy += bh + 4;
    inner(obCommonStart, bh);
    inner(obCommonPause, bh);
    inner(obCommonStop, bh);
    obWidth->setGeometry(4, iy, 116, bh);
    // With iw = 172, the value starts at 124 and is 52 wide.
    eWidth->setGeometry(124, iy, iw - 120, bh);
    iy += bh + 4;
    // The frame's height follows its contents, measured by iy.
    nbCommonZRMParams->setGeometry(x, top, kButtonW, iy);
    // The way out at the bottom, the report program above it.
    const int bottom = c.height() - kGap;
    // Both are anchored to the bottom edge, apart from the stack above.
    obClose->setGeometry(x, bottom - kCloseH, kButtonW, kCloseH);
    obUsedAKB->setGeometry(x, bottom - kCloseH - kGap - bh, kButtonW, bh);
}

void TfrmMain::LayOutWork()
{
    const QRect c = client->rect();
    // The work area is the client minus the right column. The module page and the monitoring page
    // share it; only one is shown at a time.
    const QRect work(0, 0, c.width() - kRightColumnWidth, c.height());
    panWork->setGeometry(work);
    panGraph->setGeometry(work);
    lbRunLogNotice->SetArea(work);
    const int h = TPanelGeometry::kHeight;
    obPrev->setGeometry(0, 0, kPagingW, h);
    obNext->setGeometry(work.width() - kPagingW, 0, kPagingW, h);
    chVoltage->setGeometry(0, 0, work.width(), work.height() / 2);
    // The temperature chart takes the remainder, so an odd height such as 767 splits 383 and 384.
    chTemp->setGeometry(0, work.height() / 2, work.width(), work.height() - work.height() / 2);
    LayoutGraphs();
}

void TfrmMain::LayoutGraphs()
{
    // Only ToolTop and AreaBottom are used here, so the tool height and plot top are passed as 0.
    // The panels' bottom is the bottom of the "<" button.
    const TGraphLayout g = ::LayoutGraphs(IGraphMaximised, UGraphMaximised, panWork->height(),
                                          obPrev->y() + obPrev->height(), 0, 0);
    // The tool bar sits at the top of the plot area.
    const QRect r(2, g.ToolTop, panWork->width() - 4, std::max(0, g.AreaBottom - g.ToolTop));
    // The geometry is set only on change, because this runs on every interface tick.
    if (panGraphs->geometry() != r)
        panGraphs->setGeometry(r);
    // In front of the panels; raising again would repaint the area each tick.
    const QObjectList &children = panWork->children();
    // Qt stacks children in order with the last on top, so a plot area already last needs no
    // raise.
    if (children.isEmpty() || children.back() != panGraphs)
        panGraphs->raise();
}

void TfrmMain::WirePanel(TZRMPanel *p)
{
    // Each handler captures its own control as the sender. ModuleIndexOf maps it back to a module,
    // so panels keep no index.
    connect(p->obZRMStart, &QPushButton::clicked, this, [this, s = p->obZRMStart] { obZRMStartClick(s); });
    connect(p->obZRMStop, &QPushButton::clicked, this, [this, s = p->obZRMStop] { obZRMStopClick(s); });
    connect(p->obZRMPause, &QPushButton::clicked, this, [this, s = p->obZRMPause] { obZRMPauseClick(s); });
    connect(p->obZRMExpand, &QPushButton::clicked, this, [this, s = p->obZRMExpand] { obZRMExpandClick(s); });
    connect(p->obZRMMethod, &QPushButton::clicked, this, [this, s = p->obZRMMethod] { obZRMMethodClick(s); });
    connect(p->obModuleConfig, &QPushButton::clicked, this,
            [this, s = p->obModuleConfig] { obModuleConfigClick(s); });
    connect(p->obErrCurrent, &QPushButton::clicked, this, [this, s = p->obErrCurrent] { obErrCurrentClick(s); });
    connect(p->obShowLog, &QPushButton::clicked, this, [this, s = p->obShowLog] { obShowLogClick(s); });
    p->chartU->OnClick = [this, c = p->chartU] { chartMouseUp(c); };
    p->chartT->OnClick = [this, c = p->chartT] { chartMouseUp(c); };
    p->chartC->OnClick = [this, c = p->chartC] { chartCMouseUp(c); };
    p->OnStageClicked = [this](QWidget *w) { lbZRMEtapsClick(w); };
    // One label hook for the panel, dispatched by which label was pressed.
    p->OnLabelPressed = [this, p](QWidget *w) {
        if (w == p->panZRMCaption)
            panZRMCaptionMouseDown(w);
        else if (w == p->obZRMLog)
            obZRMLogMouseDown(w);
        else if (w == p->lbZRMCycleNo)
            lbZRMCycleNoMouseDown(w);
        else if (w == p->eCycleCount)
            eCycleCountMouseDown(w);
    };
}

void TfrmMain::ReleaseModules(TStopReason why)
{
    // The plots and panels let go of every module first, so nothing that
    // paints or ticks in between reaches a module being freed.
    if (OnModulesReleasing)
        OnModulesReleasing();
    for (TZRMPanel *p : Panels) {
        // Panels are unbound and hidden at once but deleted later. A handler still running inside
        // one is then not destroyed under it.
        p->Unbind();
        p->hide();
        p->deleteLater();
    }
    Panels.clear();
    // Makes the next PlacePanels lay out the new panels however the page input compares.
    pagePlaced_ = false;
    Unusable.clear();
    ZRMModules.Clear(why);
}

void TfrmMain::CreateModules()
{
    // The count is capped both by memory and by how many panels the window builds.
    const int maxModules = std::min(kMaxPanels, MaxModulesForMemory(PhysicalMemoryBytes()));
    const IniFile ini(ConfigIniPath());
    // Passing Common as the current value means an unreadable count keeps the previous one.
    Common = ReadCommonSettings(ini, maxModules, Common);
    for (const QString &note : Common.Notes)
        FileLog.WriteStamped(note);
    ModulesCount = Common.ModulesCount;
    SearchHost = Common.SearchHost;
    SearchPort = Common.SearchPort;

    // A stop the devices have not confirmed goes on with the new modules.
    const std::vector<TOwedStop> owed = OwedStops();
    ReleaseModules(TStopReason::SetUp);
    // For example, a start of 12 with a new count of 8 becomes 8.
    FirstVisibleModule = std::min(FirstVisibleModule, ModulesCount);
    if (MonitorModuleIndex >= ModulesCount)
        MonitorModuleIndex = 0;
    for (int i = 0; i < ModulesCount; ++i) {
        auto m = std::make_shared<TZRMModule>();
        ZRMModules.Add(m);
        AttachRunControl(m);
        // New panels start hidden and below the plot area; the next PlacePanels places and shows
        // them.
        auto *p = new TZRMPanel(panWork);
        p->hide();
        p->lower();
        WirePanel(p);
        Panels.push_back(p);
    }
    std::vector<int> addresses;
    // Configurations are loaded only after every module exists. The loaded addresses feed the
    // duplicate-address check.
    for (int i = 0; i < ModulesCount; ++i) {
        const ModulePtr m = ZRMModules.At(i);
        LoadConfig(*m);
        addresses.push_back(m->Address.load());
    }
    CarryOwedStops(owed, MsSinceStart());
    // Returns one entry per module, because `addresses` has ModulesCount entries.
    Unusable = ModuleSettingsProblems(ini, addresses);
    for (int i = 0; i < ModulesCount; ++i) {
        const QString &why = Unusable[static_cast<std::size_t>(i)];
        if (!why.isEmpty())
            FileLog.WriteStamped(QStringLiteral("Модуль %1: %2").arg(i + 1).arg(why));
        Panels[static_cast<std::size_t>(i)]->Bind(ZRMModules.At(i));
        // The panel is bound first, then marked with its reason; an empty reason leaves it usable.
        Panels[static_cast<std::size_t>(i)]->SetUnusable(why);
    }
    if (OnModulesBuilt)
        OnModulesBuilt();
    ApplyPalette();
    LayOutWork();
}

void TfrmMain::ApplyPalette()
{
    // PaletteApplied is cleared by the set-up and style dialogs' hooks to make the next call apply
    // the palette again.
    if (PaletteApplied)
        return;
    const bool light = LightPalette;
    SetSheetColors(gbConnect, QColor(), light ? palette().color(QPalette::Button) : QColor(Qt::black));
    SetSheetColors(eCommonCycleCount, light ? Qt::black : Qt::white, light ? Qt::white : Qt::black);
    chVoltage->SetBackColor(light ? Qt::white : Qt::black);
    chVoltage->SetTextColor(light ? ColorFromBgr(45232) : QColor(Qt::yellow));
    chTemp->SetBackColor(light ? Qt::white : Qt::black);
    chTemp->SetTextColor(light ? ColorFromBgr(13007616) : QColor(Qt::cyan));
    panGraphs->ApplyPalette(light);
    for (TZRMPanel *p : Panels)
        p->ApplyPalette(light);
    PaletteApplied = true;
}

void TfrmMain::ApplyScreenLayout()
{
    const QScreen *primary = QGuiApplication::primaryScreen();
    // Without a primary screen the geometry is left as it is.
    if (!primary)
        return;
    std::vector<QRect> screens;
    for (const QScreen *s : QGuiApplication::screens())
        screens.push_back(s->geometry());
    const TScreenLayout l = ::ApplyScreenLayout(Common.RemoveTaskBar, Common.StretchOnAllScreens,
                                                primary->geometry(), primary->availableGeometry(), screens);
    // With the taskbar "removed" the window covers everything itself: no
    // frame, on top; nothing outside the program is touched.
    const bool wasVisible = isVisible();
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    // Frameless when the taskbar is removed or the window is stretched; kept on top only in the
    // first case. Qt::Widget adds no flag.
    if (l.FullScreen || Common.StretchOnAllScreens != 0)
        flags = Qt::Window | Qt::FramelessWindowHint | (l.FullScreen ? Qt::WindowStaysOnTopHint : Qt::Widget);
    // setWindowFlags hides a widget, which is why visibility was noted before and is restored
    // below.
    if (windowFlags() != flags)
        setWindowFlags(flags);
    // A title bar and borders take their room from the screen, not beyond it;
    // on a screen smaller than the window's minimum the screen wins.
    QRect client = l.Geometry;
    if (!(flags & Qt::FramelessWindowHint)) {
        const QMargins f = FrameMarginsOf(*this);
        // Shrinks the rectangle by the frame so title bar and borders stay on the screen.
        client.adjust(f.left(), f.top(), -f.right(), -f.bottom());
    }
    // Below 1024 by 768 only when the screen's room is smaller.
    setMinimumSize(QSize(kMinWidth, kMinHeight).boundedTo(client.size()));
    setGeometry(client);
    if (wasVisible)
        show();
}

void TfrmMain::ShowOnScreen()
{
    ApplyScreenLayout();
    show();
}

int TfrmMain::ModuleIndexOf(const QObject *control) const
{
    // Walks up the parents to the panel that holds the control. It returns that panel's index only
    // if the panel is in Panels and bound to the module now at that index. Controls outside
    // panels, and released panels, give -1.
    for (const QObject *o = control; o; o = o->parent()) {
        if (auto *p = dynamic_cast<const TZRMPanel *>(o)) {
            for (std::size_t i = 0; i < Panels.size(); ++i) {
                if (Panels[i] == p) {
                    const ModulePtr m = p->Module();
                    return m && ZRMModules.At(static_cast<int>(i)) == m ? static_cast<int>(i) : -1;
                }
            }
            return -1;
        }
    }
    return -1;
}

TZRMPanel *TfrmMain::PanelOf(int index) const
{
    return index >= 0 && index < PanelCount() ? Panels[static_cast<std::size_t>(index)] : nullptr;
}

TPageInput TfrmMain::PageInput() const
{
    TPageInput in;
    FillPageInput(in);
    return in;
}

void TfrmMain::FillPageInput(TPageInput &in) const
{
    // The room between the paging buttons, with a 5-pixel margin on each side.
    in.Left = obPrev->x() + obPrev->width() + 5;
    in.Right = obNext->x() - 5;
    const QScreen *s = QGuiApplication::primaryScreen();
    // Without a primary screen the window's own width serves as the band width.
    in.ScreenWidth = s ? s->geometry().width() : width();
    in.First = FirstVisibleModule;
    in.ModulesCount = ModulesCount;
    in.Classes.clear();
    for (TZRMPanel *p : Panels)
        in.Classes.push_back(p->WidthClass());
}

void TfrmMain::PlacePanels()
{
    // The page is laid out again only when what it depends on changed: an
    // idle tick moves no panel and allocates nothing (the input is refilled
    // in place).
    FillPageInput(pageNow_);
    // TPageInput's defaulted == compares every field, including the width classes.
    if (!pagePlaced_ || pageNow_ != pageDone_) {
        const std::vector<TPanelPlace> places = PageLayout(pageNow_);
        for (std::size_t j = 0; j < Panels.size() && j < places.size(); ++j) {
            TZRMPanel *p = Panels[j];
            const TPanelPlace &place = places[j];
            // A panel's caption and insides follow its size (its resize event).
            const QRect r(place.X, 0, place.W, TPanelGeometry::kHeight);
            if (p->geometry() != r)
                p->setGeometry(r);
            // A hidden state equal to the wanted visibility means the two differ, so only then is
            // visibility set.
            if (p->isHidden() == place.Visible)
                p->setVisible(place.Visible);
        }
        pageDone_ = pageNow_;
        pagePlaced_ = true;
    }
}

bool TfrmMain::IsModuleOnPage(int first, int n) const
{
    return ::IsModuleOnPage(PageInput(), first, n);
}

QString TfrmMain::UnusableOf(int index) const
{
    // An index out of range reads as an empty reason, that is, usable.
    return index >= 0 && index < static_cast<int>(Unusable.size()) ? Unusable[static_cast<std::size_t>(index)]
                                                                   : QString();
}

// ---- timers ----

void TfrmMain::SetConnectImage(int image)
{
    // The early return avoids redrawing the icon on every tick.
    if (connectImage_ == image)
        return;
    connectImage_ = image;
    obConnect->setProperty("ImageIndex", image);
    QPixmap pix(28, 28);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    // Green for 1, red for anything else.
    p.setBrush(image == 1 ? QColor(0, 200, 0) : QColor(200, 0, 0));
    p.setPen(Qt::NoPen);
    p.drawEllipse(2, 2, 24, 24);
    p.end();
    obConnect->setIcon(QIcon(pix));
    obConnect->setText(image == 1 ? QStringLiteral("Отключить") : QStringLiteral("Связь"));
}

void TfrmMain::InterfaceTimerTimer()
{
    // The busy flag stops a tick from running inside another. Nothing runs while links are
    // suspended for the set-up.
    if (InterfaceBusy || LinksSuspended)
        return;
    InterfaceBusy = true;
    // Exceptions are swallowed so the busy flag is always cleared and the timer goes on.
    try {
        // Waiting starts that are ready go out; links kept for a stop close.
        commands_.ServePending();
        // A link being restored is still the station's: the operator lets it
        // go with "Отключить", and the TCP server stays meanwhile.
        const bool anyOpen = AnyLinkOpen() || AnyLinkRestoring();
        SetConnectImage(anyOpen ? 1 : 0);
        // Called on every tick while no link is open or being restored.
        if (!anyOpen && OnAllLinksClosed)
            OnAllLinksClosed();

        PlacePanels();
        TPanelContext ctx;
        ctx.Sampling = GraphicTimer->isActive();
        ctx.LightPalette = LightPalette;
        const uint64_t now = MsSinceStart();
        const bool logShown = frmLog && frmLog->isVisible();
        for (std::size_t j = 0; j < Panels.size(); ++j) {
            TZRMPanel *p = Panels[j];
            // Live values are wanted only while the info part is visible and the error-current
            // button's Tag is 1.
            ctx.LiveInfo = !p->panInfo->isHidden() && p->obErrCurrent->property("Tag").toInt() != 0;
            p->Refresh(ctx, now);
            const ModulePtr m = p->Module();
            if (!m)
                continue;
            // The link log view follows the module it shows.
            if (logShown && frmLog->ModuleIndex == static_cast<int>(j))
                frmLog->Feed(*m, now);
            // Ranges only grow, and reset only on a new connection in obConnectClick.
            if (m->GotSysConfig) {
                WidenPlotRanges(Ranges, m->SysConfig.MaxIc, m->SysConfig.MaxId, m->SysConfig.MaxU);
                panGraphs->WidenRanges(Ranges.IMin, Ranges.IMax, Ranges.UMax);
            }
            // The monitoring page mirrors one module's cell bars.
            if (static_cast<int>(j) == MonitorModuleIndex && ctx.Sampling && panGraph->isVisible()) {
                chVoltage->SetBars(BarPoints(p->Bars().Voltage, chVoltage->TextColor()));
                chTemp->SetBars(BarPoints(p->Bars().Temperature, chTemp->TextColor()));
            }
        }
        const int half = panGraph->height() / 2;
        // The voltage chart is kept at exactly half of the monitoring page.
        if (chVoltage->height() != half)
            chVoltage->setGeometry(0, 0, panGraph->width(), half);
        LayoutGraphs();
    } catch (...) {
    }
    InterfaceBusy = false;
    // Last and outside the busy mark: opening a link may wait with the
    // event loop running, and the panels go on being refreshed meanwhile.
    try {
        commands_.ServeLinks();
    } catch (...) {
    }
}

void TfrmMain::GraphicTimerTimer()
{
    // The same guard as the interface tick.
    if (GraphicBusy || LinksSuspended)
        return;
    GraphicBusy = true;
    try {
        if (OnFeedGraphs)
            OnFeedGraphs();
    } catch (...) {
    }
    GraphicBusy = false;
}

// ---- paging and width ----

void TfrmMain::obNextClick()
{
    // FirstVisibleModule ranges over 0..ModulesCount.
    if (FirstVisibleModule < ModulesCount)
        ++FirstVisibleModule;
}

void TfrmMain::obPrevClick()
{
    if (FirstVisibleModule > 0)
        --FirstVisibleModule;
}

void TfrmMain::obWidthClick()
{
    // The class cycles 1, 2, 3, 1 and is applied to every panel with its stages shown.
    const int c = NextWidthClass(obWidth->property("Tag").toInt());
    obWidth->setProperty("Tag", c);
    eWidth->setText(QString::number(c));
    for (TZRMPanel *p : Panels) {
        p->SetWidthClass(c);
        p->ShowStages(true);
    }
}

void TfrmMain::obZRMExpandClick(QObject *sender)
{
    const int i = ModuleIndexOf(sender);
    TZRMPanel *p = PanelOf(i);
    if (!p)
        return;
    p->SetWidthClass(NextWidthClass(p->WidthClass()));
    p->ShowStages(true);
    // After widening, the page start moves forward if needed so the panel is shown whole.
    FirstVisibleModule = BringIntoView(PageInput(), i);
}

void TfrmMain::obZRMLogMouseDown(QObject *sender)
{
    const int i = ModuleIndexOf(sender);
    TZRMPanel *p = PanelOf(i);
    const ModulePtr m = ZRMModules.At(i);
    if (!p || !m)
        return;
    // Toggles the stage list. Hiding it widens the panel to class 3 and saves the old class in the
    // module; showing it again restores that class.
    p->ShowStages(!p->StagesShown());
    if (!p->StagesShown()) {
        m->SavedWidthTag = p->WidthClass();
        p->SetWidthClass(3);
    } else {
        p->SetWidthClass(m->SavedWidthTag);
    }
    FirstVisibleModule = BringIntoView(PageInput(), i);
}

// ---- openers ----

void TfrmMain::Tell(const QString &text)
{
    ThePrompter().Message(text);
}

void TfrmMain::MakeStopNotice()
{
    // Built once, on first use, and kept for later notices.
    if (stopNotice_)
        return;
    stopNotice_ = new TRedBox(QStringLiteral("Сообщение"), QSize(341, 189), "lbStopNotice", this);
    stopNotice_->setObjectName(QStringLiteral("boxStopNotice"));
    // Not modal, so the panels' "Стоп" stays usable while the box is up.
    stopNotice_->setModal(false);
    noticeOk_ = stopNotice_->AddButton(QStringLiteral("OK"), "obYes", QStyle::SP_DialogOkButton);
    connect(noticeOk_, &QPushButton::clicked, stopNotice_, &QDialog::accept);
    // Wider than the others: its caption says what it does.
    noticeLeave_ = stopNotice_->AddButton(kLeaveGoingButtonText, "obLeaveGoing", QStyle::SP_DialogCloseButton);
    noticeLeave_->ensurePolished();
    const int caption = noticeLeave_->fontMetrics().horizontalAdvance(kLeaveGoingButtonText);
    // At least the standard box button width, or the caption plus the icon plus 40 pixels.
    noticeLeave_->setFixedWidth(std::max(kBoxButtonWidth, caption + noticeLeave_->iconSize().width() + 40));
    noticeLeave_->hide();
    connect(noticeLeave_, &QPushButton::clicked, this, [this] { commands_.LeaveModulesGoing(); });
    // While the exit offers it, the notice holds the one way to end the
    // wait: put away (Escape, the window system), it comes back.
    connect(stopNotice_, &QDialog::finished, this, [this] {
        // Deferred by a zero timer, so the box shows again after the dialog has finished closing.
        if (noticeLeave_->isVisibleTo(stopNotice_))
            QTimer::singleShot(0, stopNotice_, [this] { stopNotice_->show(); });
    });
}

void TfrmMain::ShowLeaveOffer(bool offered)
{
    MakeStopNotice();
    // Only the offer's button while it stands: an "OK" there would read as
    // the same answer.
    noticeOk_->setVisible(!offered);
    noticeLeave_->setVisible(offered);
    // Refitted only when visible; showing the box fits it anyway.
    if (stopNotice_->isVisible())
        stopNotice_->Fit();
}

void TfrmMain::ShowStopNotice(const QString &text)
{
    // Empty text takes the box down, if it was ever built.
    if (text.isEmpty()) {
        if (stopNotice_)
            stopNotice_->hide();
        return;
    }
    MakeStopNotice();
    stopNotice_->SetText(text);
    if (!stopNotice_->isVisible())
        stopNotice_->show();  // fitted and raised as it shows
}

void TfrmMain::NotYet(const QString &screen)
{
    Tell(QStringLiteral("Окно «%1» в этой версии программы ещё не готово.").arg(screen));
}

void TfrmMain::obSelectMethodClick()
{
    // Both method buttons do nothing while the commands forbid starting or connecting.
    if (!commands_.MayStartOrConnect())
        return;
    // -1 stands for the common method button; a panel's button passes its module index.
    if (OnMethodChoice)
        OnMethodChoice(-1);
    else if (frmMethods)
        ShowMethodChoice(nullptr, false);
    else
        NotYet(QStringLiteral("Выбор метода"));
}

void TfrmMain::obZRMMethodClick(QObject *sender)
{
    const int i = ModuleIndexOf(sender);
    if (i < 0 || !commands_.MayStartOrConnect())
        return;
    if (OnMethodChoice)
        OnMethodChoice(i);
    else if (frmMethods)
        ShowMethodChoiceAt(i, true);
    else
        NotYet(QStringLiteral("Выбор метода"));
}

void TfrmMain::obConnectSetupClick()
{
    // Stops everything and suspends links before the set-up opens; a refusal leaves all as it was.
    if (!ConfirmStopAll(true))
        return;
    if (OnConnectSetup)
        OnConnectSetup();
    else {
        // The set-up clears the suspension on "Сохранить" or "Отмена".
        TfrmConnect &dlg = ConnectDialog();
        // Keeps the window's copies and Common equal; nothing is written here.
        dlg.Hooks.StoreCommon = [this](int count, const QString &host, const QString &port) {
            ModulesCount = Common.ModulesCount = count;
            SearchHost = Common.SearchHost = host;
            SearchPort = Common.SearchPort = port;
        };
        dlg.Hooks.WriteCommon = [this](IniFile &ini, int count, const QString &host, const QString &port) {
            // Writes a copy of Common, so the screen flags go to the file as they stand.
            TCommonSettings c = Common;
            c.ModulesCount = count;
            c.SearchHost = host;
            c.SearchPort = port;
            WriteCommonSettings(ini, c);
        };
        // Saving rebuilds every module from the new settings.
        dlg.Hooks.CreateModules = [this](int) { CreateModules(); };
        // Makes the next ApplyPalette, run by CreateModules, take the new palette.
        dlg.Hooks.PaletteChanged = [] { PaletteApplied = false; };
        dlg.Open(SearchHost, SearchPort, LightPalette);
    }
}

void TfrmMain::obInterfaceClick()
{
    if (!ConfirmStopAll(LinksSuspended))
        return;
    if (OnInterfaceSettings) {
        OnInterfaceSettings();
    } else if (frmStyle) {
        frmStyle->ApplyPalette = [this] {
            // Cleared first, otherwise ApplyPalette returns at once.
            PaletteApplied = false;
            ApplyPalette();
        };
        frmStyle->ApplyScreenLayout = [this](bool removeTaskBar, bool stretch) {
            // Stored in Common, so SaveSettings writes them to the file.
            Common.RemoveTaskBar = removeTaskBar ? 1 : 0;
            Common.StretchOnAllScreens = stretch ? 1 : 0;
            ApplyScreenLayout();
        };
        frmStyle->Open(Common.RemoveTaskBar != 0, Common.StretchOnAllScreens != 0);
    } else {
        NotYet(QStringLiteral("Настройки интерфейса"));
    }
}

void TfrmMain::obModuleConfigClick(QObject *sender)
{
    const int i = ModuleIndexOf(sender);
    if (ZRMModules.Count() == 0 || i < 0)
        return;
    if (OnModuleConfig)
        OnModuleConfig(i);
    else
        ConfigDialog().OpenModal(i, LightPalette);
}

void TfrmMain::obShowLogClick(QObject *sender)
{
    const int i = ModuleIndexOf(sender);
    if (i < 0)
        return;
    if (OnShowLog)
        OnShowLog(i);
    else if (frmLog)
        frmLog->ShowFor(i);
    else
        NotYet(QStringLiteral("Обмен с модулем"));
}

void TfrmMain::obErrCurrentClick(QObject *sender)
{
    // The sender is the panel's button. Its Tag flips between 0 and 1, its checked state follows,
    // and the interface tick reads the Tag for live values.
    auto *b = qobject_cast<QPushButton *>(const_cast<QObject *>(sender));
    if (!b)
        return;
    const int tag = 1 - b->property("Tag").toInt();
    b->setProperty("Tag", tag);
    b->setChecked(tag == 1);
}

void TfrmMain::obUsedAKBClick()
{
    const QString path = ReportProgramPath(ReportExeFile, folder_);
    const QFileInfo f(path);
    // Short-circuits: a missing file, a file that is not executable or a failed launch all show
    // the same message.
    if (!f.isFile() || !f.isExecutable() || !Sys().StartDetached(path, {}))
        ThePrompter().Message(kNoReportText);
}

void TfrmMain::ShowWorkArea()
{
    // Shows the module page and the common parameters, with the "Модули" button checked.
    panGraph->hide();
    panWork->show();
    nbCommonZRMParams->show();
    obChargeMode->setChecked(true);
}

void TfrmMain::obChargeModeClick()
{
    ShowWorkArea();
    update();
}

void TfrmMain::obMonitoringModeClick()
{
    panWork->hide();
    nbCommonZRMParams->hide();
    panGraph->show();
    obMonitoringMode->setChecked(true);
    update();
}

void TfrmMain::chartMouseUp(QObject *sender)
{
    const int i = ModuleIndexOf(sender);
    if (i < 0)
        return;
    // A tap on a panel's chart makes that module the monitored one and opens its page.
    MonitorModuleIndex = i;
    obMonitoringMode->setChecked(true);
    obMonitoringModeClick();
}

void TfrmMain::chMouseUp()
{
    obChargeMode->setChecked(true);
    obChargeModeClick();
}

void TfrmMain::chartCMouseUp(QObject *sender)
{
    // Only bar-chart senders are shown, and only when the parameters form exists.
    if (auto *chart = dynamic_cast<TBarChart *>(sender); chart && frmAKParams)
        frmAKParams->ShowChart(*chart);
}

void TfrmMain::obPrevAKBModelClick()
{
    // The plot area tells back (OnMaximisedChanged) and the work area follows.
    panGraphs->SetMaximised(true, true);
}

void TfrmMain::obNextAKBModelClick()
{
    panGraphs->SetMaximised(false, false);
}

// ---- commands ----

void TfrmMain::SyncRunButtons(int index)
{
    TZRMPanel *p = PanelOf(index);
    const ModulePtr m = ZRMModules.At(index);
    if (!p || !m)
        return;
    // Running checks Start and paused checks Pause; every other state checks Stop.
    QPushButton *down = m->RunState == rsRunning ? p->obZRMStart : m->RunState == rsPaused ? p->obZRMPause
                                                                                           : p->obZRMStop;
    down->setChecked(true);
}

void TfrmMain::obConnectClick()
{
    // Ignores a press while a connect or disconnect is already under way.
    if (commands_.Connecting)
        return;
    commands_.Connecting = true;
    SetSheetColors(gbConnect, QColor(), Qt::red);
    // Repainted at once so the red frame shows before connecting blocks.
    gbConnect->repaint();
    try {
        // Image 0 means no link is open, so the button connects; otherwise it disconnects.
        if (connectImage_ == 0) {
            if (commands_.MayStartOrConnect()) {
                // A new connection starts the plots from fresh ranges.
                Ranges = TPlotRanges();
                panGraphs->ResetRanges();
                commands_.ConnectAll();
            }
        } else {
            commands_.DisconnectAll();
            // A link kept open for a stop not yet confirmed stays "Отключить".
            SetConnectImage(AnyLinkOpen() || AnyLinkRestoring() ? 1 : 0);
        }
    } catch (...) {
    }
    // The same frame colour ApplyPalette gives.
    SetSheetColors(gbConnect, QColor(), LightPalette ? palette().color(QPalette::Button) : QColor(Qt::black));
    gbConnect->repaint();
    commands_.Connecting = false;
}

void TfrmMain::obZRMStartClick(QObject *sender)
{
    const int i = ModuleIndexOf(sender);
    if (i < 0) {
        Tell(kNoModuleText);
        return;
    }
    commands_.StartPressed(i);
    SyncRunButtons(i);
}

void TfrmMain::obZRMStopClick(QObject *sender)
{
    const int i = ModuleIndexOf(sender);
    commands_.Stop(i);
    SyncRunButtons(i);
}

void TfrmMain::obZRMPauseClick(QObject *sender)
{
    const int i = ModuleIndexOf(sender);
    if (i < 0)
        return;
    commands_.Pause(i);
    SyncRunButtons(i);
}

void TfrmMain::lbZRMEtapsClick(QObject *sender)
{
    const int i = ModuleIndexOf(sender);
    TZRMPanel *p = PanelOf(i);
    const ModulePtr m = ZRMModules.At(i);
    if (!p || !m)
        return;
    m->SelectedStage = p->lbZRMEtaps->currentRow();
    // The selected row is stored first, then may turn a stopped module paused or a paused one
    // stopped.
    ApplyStageSelection(m->RunState, m->Paused, m->SelectedStage);
    SyncRunButtons(i);
}

void TfrmMain::lbZRMCycleNoMouseDown(QObject *sender)
{
    const int i = ModuleIndexOf(sender);
    TZRMPanel *p = PanelOf(i);
    if (!p)
        return;
    // Shown 1-based; CycleNumberFromEntry turns the entry back to 0-based.
    QString text = QString::number(ZRMModules.At(i)->CycleNumber + 1);
    if (!KeyboardEntry(text, kmUnsignedInteger))
        return;
    const ModulePtr m = ZRMModules.At(i);  // the keyboard ran the event loop
    // The panel must still be the one for this index, since modules may have been rebuilt.
    if (!m || PanelOf(i) != p)
        return;
    m->CycleNumber = CycleNumberFromEntry(text, m->CycleNumber);
    SetTextIfChanged(p->lbZRMCycleNo, CycleNoText(m->CycleNumber));
}

void TfrmMain::eCycleCountMouseDown(QObject *sender)
{
    const int i = ModuleIndexOf(sender);
    TZRMPanel *p = PanelOf(i);
    if (!p)
        return;
    QString text = QString::number(ZRMModules.At(i)->BoundMethod.CycleCount);
    if (!KeyboardEntry(text, kmUnsignedInteger))
        return;
    const ModulePtr m = ZRMModules.At(i);
    if (!m || PanelOf(i) != p)
        return;
    m->BoundMethod.CycleCount = CycleCountFromEntry(text, m->BoundMethod.CycleCount);
    SetTextIfChanged(p->eCycleCount, CycleCountCaption(m->BoundMethod.CycleCount));
}

void TfrmMain::eCommonCycleCountMouseDown()
{
    QString text = eCommonCycleCount->text();
    if (!KeyboardEntry(text, kmUnsignedInteger))
        return;
    // Text that is not a number gives 1. The count goes to every module and panel as well as the
    // common field.
    const int n = CommonCycleCountFromEntry(text);
    for (int i = 0; i < ZRMModules.Count(); ++i) {
        if (const ModulePtr m = ZRMModules.At(i)) {
            m->BoundMethod.CycleCount = n;
            if (TZRMPanel *p = PanelOf(i))
                SetTextIfChanged(p->eCycleCount, CycleCountCaption(n));
        }
    }
    SetTextIfChanged(eCommonCycleCount, CycleCountCaption(n));
}

void TfrmMain::panZRMCaptionMouseDown(QObject *sender)
{
    obZRMAccumTypeClick(sender);
}

void TfrmMain::obZRMAccumTypeClick(QObject *sender)
{
    const int i = ModuleIndexOf(sender);
    const ModulePtr m = ZRMModules.At(i);
    // Nothing to choose from while the module has no model bound.
    if (!m || m->BoundMethod.ModelId < 0)
        return;
    std::optional<std::pair<int, QString>> chosen;
    if (OnSelectAKB) {
        chosen = OnSelectAKB(m->BoundMethod.ModelId, m->BatteryId);
    } else if (frmAKBList) {
        if (const auto c = frmAKBList->SelectAKB(m->BoundMethod.ModelId, m->BatteryId))
            chosen = std::make_pair(int(c->Id), c->Name);
    } else {
        NotYet(QStringLiteral("Выбор батареи"));
        return;
    }
    // The chooser may run the event loop, so a module that is Retired() by then is left alone.
    if (!chosen || m->Retired())
        return;
    m->SetBattery(chosen->first, chosen->second);
    // The panel is looked up again by the module's current index.
    if (TZRMPanel *p = PanelOf(ZRMModules.IndexOf(m.get())))
        SetTextIfChanged(p->panZRMCaption, m->BatteryName);
}

void TfrmMain::obCommonStartClick()
{
    commands_.CommonStart();
    // Every panel's run buttons follow the new states.
    for (int i = 0; i < PanelCount(); ++i)
        SyncRunButtons(i);
}

void TfrmMain::obCommonPauseClick()
{
    // As if every module's own pause button was pressed, the stops all sent
    // first and awaited once.
    commands_.CommonPause();
}

void TfrmMain::obCommonStopClick()
{
    commands_.CommonStop();
    for (int i = 0; i < PanelCount(); ++i)
        SyncRunButtons(i);
}

bool TfrmMain::ConfirmStopAll(bool suspend)
{
    const bool ok = commands_.ConfirmStopAll(suspend, AskYes);
    if (!ok)
        return false;
    // Once all modules are stopped, the connect button shows no link. The page returns to modules,
    // and every panel returns to class 1 with stages shown.
    SetConnectImage(0);
    ShowWorkArea();
    for (TZRMPanel *p : Panels) {
        p->SetWidthClass(1);
        p->ShowStages(true);
        p->resize(TPanelGeometry::kClass1Width, p->height());
    }
    eWidth->setText(QStringLiteral("1"));
    obWidth->setProperty("Tag", 1);
    return true;
}

void TfrmMain::obCloseClick()
{
    // A start still waiting would go out under the question, where "Стоп"
    // is out of reach.
    commands_.CancelWaitingStarts(kStartClosingReason);
    if (frmQuit)
        frmQuit->ShowModeless();
}

void TfrmMain::closeEvent(QCloseEvent *e)
{
    // Set before OnClosed runs, so the caller's steps see that the window is closing.
    ShuttingDown = true;
    e->accept();
    if (OnClosed)
        OnClosed();
}

// ---- the shut-down's steps ----

void TfrmMain::StopControlTimers()
{
    for (int i = 0; i < ZRMModules.Count(); ++i) {
        const ModulePtr m = ZRMModules.At(i);
        if (m && m->ControlTimer) {
            // Each control timer is disabled and its callback dropped, so none fires into a module
            // during shut-down.
            m->ControlTimer->SetEnabled(false);
            m->ControlTimer->OnTimer = nullptr;
        }
    }
}

void TfrmMain::StopAllModules(bool askable)
{
    // Without anyone to ask, the commands are told so before stopping.
    if (!askable)
        commands_.NobodyToAsk();
    // The modules stay with their connectors.
    commands_.StopAllModules(TStopReason::Exit);
}

void TfrmMain::NobodyToAsk()
{
    commands_.NobodyToAsk();
}

void TfrmMain::StopInterfaceTimers()
{
    GraphicTimer->stop();
    InterfaceTimer->stop();
}

void TfrmMain::SaveSettings()
{
    // The [Common] section is rewritten through Modify; a failure is logged.
    if (!IniFile::Modify(ConfigIniPath(), [this](IniFile &ini) { WriteCommonSettings(ini, Common); }))
        FileLog.WriteStamped(QStringLiteral("Не удалось сохранить [Common] в ") + ConfigIniPath());
    // Bounded by both the list and ModulesCount.
    for (int i = 0; i < ZRMModules.Count() && i < ModulesCount; ++i) {
        // A module whose settings could not be used keeps them as the
        // operator wrote them.
        if (!UnusableOf(i).isEmpty())
            continue;
        if (const ModulePtr m = ZRMModules.At(i))
            SaveConfig(*m, false);
    }
}

void TfrmMain::FlushLog()
{
    FlushRunLog();
}

void TfrmMain::RestoreWindow()
{
    if (isFullScreen())
        showNormal();
    // The window no longer keeps the screen to itself.
    if (windowFlags() & Qt::WindowStaysOnTopHint) {
        // Dropping the flag hides the window, so it is shown again.
        setWindowFlags(windowFlags() & ~Qt::WindowStaysOnTopHint);
        show();
    }
}
