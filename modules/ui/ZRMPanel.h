#pragma once
// One module's panel on the main window, built in code. Every control keeps
// the name the station's screens have always used (objectName too); the
// template geometry lives in one place, the builder in ZRMPanel.cpp.
//
// The panel holds its module by weak reference only: a module taken out of
// the list is never read through its panel, and Unbind lets go at once.
// Main thread only.
#include "modules/ZRMModule.h"
#include "modules/ui/PanelTexts.h"
#include "modules/ui/StatusLine.h"

#include <QFrame>
#include <QListWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QButtonGroup;
class TBarChart;
class QLabel;
class QPushButton;

// A control's colours through its own style sheet (an application style
// sheet overrides palettes); other rules of the sheet are kept.
void SetSheetColors(QWidget *w, const QColor &text, const QColor &background = QColor());

// The stage list: owner-drawn rows of 65 pixels, one per stage.
class TStageList : public QListWidget {
public:
    explicit TStageList(QWidget *parent);
    // The lines of a row.
    std::function<QStringList(int row)> Lines;
    bool Light = false;
};

// Geometry of the template panel (pixels).
struct TPanelGeometry {
    static constexpr int kClass1Width = 240;
    static constexpr int kClass2Width = 475;
    static constexpr int kClass3Width = 675;
    static constexpr int kHeight = 500;
    static constexpr int kStageRowHeight = 65;
};

// What the panel needs from the window on a refresh.
struct TPanelContext {
    bool Sampling = false;     // the plot timer runs: samples and cell bars
    bool LightPalette = false;
    bool LiveInfo = false;     // obErrCurrent is on: the info panel shows live values
};

class TZRMPanel : public QFrame {
public:
    explicit TZRMPanel(QWidget *parent = nullptr);
    ~TZRMPanel() override;

    void Bind(const ModulePtr &m);
    // Lets go of the module (before the module list is rebuilt).
    void Unbind();
    ModulePtr Module() const { return module_.lock(); }
    // Why the panel cannot be used (bad settings); empty when it can.
    void SetUnusable(const QString &why);
    const QString &Unusable() const { return unusable_; }
    // Puts `text` on the status line, laid out to be read whole: one line
    // where it fits, else two in a font made smaller as far as it needs
    // (FitStatusText).
    void ShowStatus(const QString &text);

    // The panel refresh on the 100 ms tick: the shown values every call, the
    // rest at most every 200 ms. Returns whether the 200 ms refresh ran.
    bool Refresh(const TPanelContext &ctx, uint64_t now);

    // The window's width class (obZRMExpand's Tag): 1, 2 or 3.
    int WidthClass() const;
    void SetWidthClass(int c);
    static int ClassWidth(int c);
    // The stage panel shown and the info panel hidden, or the other way.
    void ShowStages(bool stages);
    bool StagesShown() const;
    // Caption and expand button placed for the panel's width.
    void PlaceCaption();
    // The stage list's rows for the bound method, and its selection from the
    // module's stage selection.
    void FillStages();
    // The same after a method was bound: the rows are drawn again.
    void ShowMethodStages();
    // The colours of the palette (once per palette change).
    void ApplyPalette(bool light);

    // The bars shown in the three cell charts at the last refresh.
    const TCellBars &Bars() const { return bars_; }
    // Called after the cell charts took new bars (the monitoring page mirrors them).
    std::function<void(TZRMPanel &, const TCellBars &)> OnBars;

    // Controls, by their names.
    QPushButton *obZRMStart;
    QPushButton *obZRMStop;
    QPushButton *obZRMPause;
    QLabel *obZRMLog;
    QLabel *eZRMTmeth;
    QLabel *eZRMTleave;
    QLabel *eZRMCcur;
    QLabel *eZRMIcur;
    QLabel *eZRMIset;
    QLabel *eZRMUset;
    QLabel *eZRMUcur;
    QPushButton *obZRMMethod;
    QLabel *lbZRMIcur, *lbZRMUcur, *lbZRMCcur, *lbZRMTcur;
    QLabel *panZRMCaption;
    TStageList *lbZRMEtaps;
    QLabel *lbZRMCycleNo;
    QPushButton *obZRMExpand;
    TBarChart *chartU;  // cell voltages
    TBarChart *chartT;  // cell temperatures
    TBarChart *chartC;  // cell capacities
    QLabel *eCycleCount;
    QLabel *lbErrorTime, *eErrorTime, *lbErrorCode, *eErrorCode, *lbCurrency, *eCurrency, *lbVoltage, *eVoltage,
        *lbAddParam, *eAddParam, *lbTempTrans, *lbTempDiode, *eErrorStr, *lbTempD1, *lbTempD2, *eTempTrans,
        *eTempDiode, *eTempD1, *eTempD2, *lbMode, *eMode;
    QPushButton *obErrCurrent;
    QPushButton *obModuleConfig;
    QLabel *lbUnanswer, *eUnanswer;
    QPushButton *obShowLog;
    QFrame *panEtaps;
    QFrame *panInfo;
    QButtonGroup *runButtons;

    // Touches on the labels and panels that act as buttons.
    std::function<void(QWidget *)> OnLabelPressed;
    // The stage list's row was pressed.
    std::function<void(QWidget *)> OnStageClicked;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    int widthClass_ = 1;  // read by the page layout on every tick; kept beside "Tag"
    // Draws what the status line shows (StatusLineOf) in the palette's colours.
    void ShowLinkState(const TStatusLineView &view, const TPanelContext &ctx);
    void ShowInfo(const TZRMModule &m, const TPanelContext &ctx);
    void LayOutInside();
    void LayOutInfo();

    // A label and its value in the info panel's grid (no label: the value
    // takes the whole cell).
    struct TInfoCell {
        QLabel *Label;
        QLabel *Value;
        int Row, Col, Span;
    };
    std::vector<TInfoCell> infoCells_;

    // A text last made from a value, kept until the value changes.
    struct TMadeText {
        bool Valid = false;
        uint64_t Key = 0;
        QString Text;
    };
    template <class T, class Make>
    static const QString &Remade(TMadeText &made, T value, Make make);
    TMadeText currentText_, voltageText_, cycleText_, runTimeText_, leftTimeText_, capacityText_;
    int rowsRunState_ = -1;  // the run state the stage rows were last drawn for

    std::weak_ptr<TZRMModule> module_;
    QString unusable_;
    TCellBars bars_;
    uint32_t captionColor_ = 0xFFFFFFFF;
    uint32_t logColor_ = 0xFFFFFFFF;
    // The status line's text as last laid out, and for which room.
    QString statusText_;
    QSize statusRoom_;
    QString statusShown_;
    int statusFontPx_ = kStatusFontPx;
};
