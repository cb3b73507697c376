#pragma once
// The main window: the operator's whole working surface. Module panels side
// by side in a work area that pages left and right, the plot area under
// them, a monitoring page with two bar charts, and the right column of
// common controls. What it computes lives in MainLayout (layout, rules) and
// MainCommands (the commands); this is the screen around them. It also
// provides the shut-down's steps.
#include "app/AppSettings.h"
#include "app/MainCommands.h"
#include "app/MainLayout.h"
#include "app/Shutdown.h"
#include "modules/ui/ZRMPanel.h"

#include <QMainWindow>

#include <functional>
#include <optional>
#include <vector>

class TBarChart;
class TPlotArea;
class QButtonGroup;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;
class TRedBox;
class TRunLogNotice;

// The plot value ranges: widened by each module's system configuration,
// never narrowed, reset by the connect button.
struct TPlotRanges {
    double IMin = 0;
    double IMax = 1.0;
    double UMin = 0;
    double UMax = 1.0;
};
// Widens the ranges for a module whose maximum charge and discharge currents
// and voltage are maxIc, maxId, maxU (raw, hundredths).
void WidenPlotRanges(TPlotRanges &r, uint16_t maxIc, uint16_t maxId, uint16_t maxU);

struct TBarPoint;
// The cell bars as a bar chart's points, all in one colour.
std::vector<TBarPoint> BarPoints(const std::vector<TCellBar> &bars, const QColor &color);

class TfrmMain : public QMainWindow, public ShutdownSteps {
public:
    // Builds the window for the program in `programFolder`: the caption with
    // the version, [Errors] of text.ini into the error list, the module
    // panels from config.ini; then starts both interface timers.
    explicit TfrmMain(const QString &programFolder, QWidget *parent = nullptr);
    ~TfrmMain() override;

    // Called once the window has closed (any way); the start-up ends the
    // message loop there.
    std::function<void()> OnClosed;

    // Sizes the window over the screens and shows it.
    void ShowOnScreen();

    // ---- building ----
    void CreateModules();
    void ApplyPalette();
    void ApplyScreenLayout();
    int ModuleIndexOf(const QObject *control) const;
    bool IsModuleOnPage(int first, int n) const;
    TPageInput PageInput() const;
    TZRMPanel *PanelOf(int index) const;
    int PanelCount() const { return static_cast<int>(Panels.size()); }

    // ---- timers ----
    void InterfaceTimerTimer();
    void GraphicTimerTimer();
    void LayoutGraphs();

    // ---- handlers ----
    void obNextClick();
    void obPrevClick();
    void obWidthClick();
    void obZRMExpandClick(QObject *sender);
    void obZRMLogMouseDown(QObject *sender);
    void obSelectMethodClick();
    void obZRMMethodClick(QObject *sender);
    void obConnectClick();
    void obZRMStartClick(QObject *sender);
    void obZRMStopClick(QObject *sender);
    void obZRMPauseClick(QObject *sender);
    void lbZRMEtapsClick(QObject *sender);
    void lbZRMCycleNoMouseDown(QObject *sender);
    void eCycleCountMouseDown(QObject *sender);
    void eCommonCycleCountMouseDown();
    void panZRMCaptionMouseDown(QObject *sender);
    void obZRMAccumTypeClick(QObject *sender);
    void obCommonStartClick();
    void obCommonPauseClick();
    void obCommonStopClick();
    bool ConfirmStopAll(bool suspend);
    void obConnectSetupClick();
    void obInterfaceClick();
    void obModuleConfigClick(QObject *sender);
    void obErrCurrentClick(QObject *sender);
    void obShowLogClick(QObject *sender);
    void obUsedAKBClick();
    void obChargeModeClick();
    void obMonitoringModeClick();
    // Chart taps: a panel's voltage or temperature bars open the monitoring
    // page for that module; a monitoring chart goes back to the panels; a
    // panel's capacity bars open the enlarged chart.
    void chartMouseUp(QObject *sender);
    void chMouseUp();
    void chartCMouseUp(QObject *sender);
    void obPrevAKBModelClick();
    void obNextAKBModelClick();
    // "Закрыть": the quit dialog, modeless.
    void obCloseClick();

    // ---- the screens other parts of the program open from here ----
    // Each is set by the part that builds that screen; until then a press
    // tells the operator the screen is not there yet.
    std::function<void(int moduleIndex)> OnMethodChoice;  // -1: for all modules
    std::function<void()> OnConnectSetup;
    std::function<void()> OnInterfaceSettings;
    std::function<void(int moduleIndex)> OnModuleConfig;
    std::function<void(int moduleIndex)> OnShowLog;
    // The battery chooser for the model with the battery preselected: the
    // chosen battery's id and name, none when cancelled.
    std::function<std::optional<std::pair<int, QString>>(int modelId, int batteryId)> OnSelectAKB;
    // The plots let go of every module before the modules are rebuilt, and
    // take the new ones after.
    std::function<void()> OnModulesReleasing;
    std::function<void()> OnModulesBuilt;
    // Every 200 ms while the plot timer runs: the plots take the samples.
    std::function<void()> OnFeedGraphs;
    // No module link is open any more (the TCP server closes).
    std::function<void()> OnAllLinksClosed;

    // ---- the shut-down's steps ----
    void StopControlTimers() override;
    void StopAllModules(bool askable) override;
    void NobodyToAsk() override;
    void StopInterfaceTimers() override;
    void SaveSettings() override;
    void FlushLog() override;
    void RestoreWindow() override;

    const QString &ProgramFolder() const { return folder_; }
    TMainCommands &Commands() { return commands_; }

    // ---- controls ----
    QWidget *client;
    QFrame *panRight;
    QPushButton *obConnectSetup;
    QPushButton *obInterface;
    QPushButton *obClose;
    QFrame *gbConnect;
    QToolButton *obConnect;
    QPushButton *obChargeMode;
    QPushButton *obMonitoringMode;
    QButtonGroup *viewButtons;
    QFrame *nbCommonZRMParams;
    QPushButton *obSelectMethod;
    QLabel *lbCycles;
    QLabel *eCommonCycleCount;
    QPushButton *obCommonStart;
    QPushButton *obCommonPause;
    QPushButton *obCommonStop;
    QPushButton *obWidth;
    QLabel *eWidth;
    QPushButton *obUsedAKB;
    QFrame *panWork;
    QPushButton *obPrev;
    QPushButton *obNext;
    TPlotArea *panGraphs;  // the plots, their legend and their tool bar
    QFrame *gbGraph;       // the plot tool bar (inside panGraphs)
    QPushButton *obPrevAKBModel;
    QPushButton *obNextAKBModel;
    QFrame *panGraph;  // the monitoring page
    TBarChart *chVoltage;
    TBarChart *chTemp;
    TRunLogNotice *lbRunLogNotice;  // the run log's standing notice, at the foot of the work area
    QTimer *InterfaceTimer;  // 100 ms
    QTimer *GraphicTimer;    // 200 ms

    // ---- fields ----
    bool InterfaceBusy = false;
    bool GraphicBusy = false;
    QString SearchHost;
    QString SearchPort;
    int PlotScroll = 0;
    int PlotZoom = 1;
    int ModulesCount = 0;
    int FirstVisibleModule = 0;
    bool IGraphMaximised = false;
    bool UGraphMaximised = false;
    int CommonMethodId = 0;
    int CommonModelId = 0;
    double CommonIset = 0;
    double CommonUset = 0;
    int MonitorModuleIndex = 0;
    TVersion Version;
    TCommonSettings Common;
    TPlotRanges Ranges;
    std::vector<TZRMPanel *> Panels;  // one per module, in list order
    // Why each panel cannot be used (empty when it can), by module index.
    std::vector<QString> Unusable;
    // The connect button's picture: 0 no link open, 1 a link open.
    int ConnectImage() const { return connectImage_; }

protected:
    // The close query: closing is allowed and marks the shut-down; the
    // shut-down sequence itself runs only from the quit dialog.
    void closeEvent(QCloseEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void BuildRightColumn();
    void BuildWorkArea();
    void LayOutRight();
    void LayOutWork();
    void WirePanel(TZRMPanel *p);
    void ReleaseModules(TStopReason why);
    void SetConnectImage(int image);
    void SyncRunButtons(int index);
    void ShowWorkArea();
    void NotYet(const QString &screen);
    void Tell(const QString &text);
    // The commands' standing notice (TMainCommands::Notice); empty: down.
    void ShowStopNotice(const QString &text);
    // The exit's offer on it (TMainCommands::LeaveOffer): its "Закрыть
    // программу" in place of "OK" while it stands.
    void ShowLeaveOffer(bool offered);
    void MakeStopNotice();
    QString UnusableOf(int index) const;
    void FillPageInput(TPageInput &in) const;
    // Places and shows the panels of the page when its input changed.
    void PlacePanels();

    QString folder_;
    TMainCommands commands_;
    TRedBox *stopNotice_ = nullptr;  // the commands' standing notice, made when first needed
    QPushButton *noticeOk_ = nullptr;     // its "OK"
    QPushButton *noticeLeave_ = nullptr;  // its "Закрыть программу", while the exit offers it
    int connectImage_ = -1;
    // The page input of this tick and the one the panels were placed for.
    TPageInput pageNow_;
    TPageInput pageDone_;
    bool pagePlaced_ = false;
};

// Made by the start-up as the first form; null until then and after the end.
extern TfrmMain *frmMain;
