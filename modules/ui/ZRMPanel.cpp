/*
 * Builds one module's panel from a fixed template of positions and keeps it in step with its
 * module. The upper part holds the caption, the method button, the value rows, the run buttons and
 * the status line. Below them, the stage panel (stage list and three bar charts) and the info
 * panel share one rectangle, and only one of them is visible. Refresh pulls the module's state
 * through RefreshModuleState and updates every part, formatting and setting each text only on a
 * change. Colours go into marked style-sheet blocks.
 */
#include "modules/ui/ZRMPanel.h"

#include "modules/ModeKeeper.h"
#include "modules/PanelRefresh.h"
#include "modules/RunControl.h"
#include "modules/Values.h"
#include "modules/ZRMRegistry.h"
#include "modules/ui/StatusLine.h"
#include "platform/Color.h"
#include "platform/NumFmt.h"
#include "platform/StyleManager.h"
#include "shell/BarChart.h"

#include <QButtonGroup>
#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>

#include <bit>
#include <cmath>

// ---- colours ----

namespace {

const QString kFont = QStringLiteral("DejaVu Sans");
const QString kMono = QStringLiteral("DejaVu Sans Mono");

constexpr uint32_t kDarkYellow = 45232;    // 0x00BBGGRR: RGB 176, 176, 0
constexpr uint32_t kSelectedRow = 13139968;  // RGB 0, 128, 200
constexpr uint32_t kLogDark = 9856000;     // RGB 0, 100, 150

// An invalid colour leaves its property out. With both colours invalid the rule is empty, and
// SetSheetColors then only removes the old block.
QString ColorRule(const QColor &text, const QColor &background)
{
    QString rule;
    if (text.isValid())
        rule += QStringLiteral("color: %1;").arg(text.name());
    if (background.isValid())
        rule += QStringLiteral("background-color: %1;").arg(background.name());
    return rule;
}

}  // namespace

void SetSheetColors(QWidget *w, const QColor &text, const QColor &background)
{
    static const QString kBegin = QStringLiteral("/*colors*/");
    static const QString kEnd = QStringLiteral("/*end colors*/");
    QString sheet = w->styleSheet();
    const qsizetype b = sheet.indexOf(kBegin);
    // The end marker is searched only from the start marker on; unless both are found, nothing is
    // removed.
    const qsizetype e = b < 0 ? -1 : sheet.indexOf(kEnd, b);
    if (b >= 0 && e >= 0)
        sheet.remove(b, e + kEnd.size() - b);
    const QString rule = ColorRule(text, background);
    if (!rule.isEmpty())
        sheet += kBegin + QStringLiteral("%1 { %2 }").arg(QLatin1String(w->metaObject()->className()), rule) + kEnd;
    // A new sheet restyles the widget, so it is set only when its text differs.
    if (sheet != w->styleSheet())
        w->setStyleSheet(sheet);
}

// ---- the stage list ----

namespace {

// Paints each stage row from the list's Lines callback. The lines are drawn as one block centred
// vertically. The current row is drawn on the selection colour with white text; other rows use the
// palette's background. A separator runs along the bottom pixel row.
class TStageDelegate : public QStyledItemDelegate {
public:
    explicit TStageDelegate(TStageList *list) : QStyledItemDelegate(list), list_(list) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        // Every row has the same fixed height; the list's uniform item sizes let the view rely on
        // that.
        return QSize(10, TPanelGeometry::kStageRowHeight);
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const int row = index.row();
        const bool selected = list_->currentRow() == row;
        const bool light = list_->Light;
        // With no callback set, the row is drawn empty.
        const QStringList lines = list_->Lines ? list_->Lines(row) : QStringList();
        const QRect r = option.rect;
        // Drawn off-screen first, then copied in one go.
        QPixmap pix(r.size());
        pix.fill(selected ? ColorFromBgr(kSelectedRow) : (light ? Qt::white : Qt::black));
        QPainter q(&pix);
        q.setFont(list_->font());
        q.setPen(selected || !light ? Qt::white : Qt::black);
        const QFontMetrics fm(list_->font());
        const int lineH = fm.height();
        const int textH = lineH * static_cast<int>(lines.size());
        // Example: a row 60 px high with three 18 px lines gives a 54 px block starting at y = 3.
        // A block taller than the row starts above its top and is clipped by the pixmap.
        int y = (r.height() - textH) / 2;
        for (const QString &line : lines) {
            q.drawText(QRect(0, y, r.width(), lineH), Qt::AlignHCenter | Qt::AlignVCenter, line);
            y += lineH;
        }
        // The separator follows the palette, not the selection.
        q.setPen(light ? Qt::black : Qt::white);
        q.drawLine(0, r.height() - 1, r.width(), r.height() - 1);
        q.end();
        p->drawPixmap(r.topLeft(), pix);
    }

private:
    TStageList *list_;
};

}  // namespace

TStageList::TStageList(QWidget *parent) : QListWidget(parent)
{
    // The delegate is parented to the list, which owns it.
    setItemDelegate(new TStageDelegate(this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
}

// ---- the builder ----

namespace {

// The template: placement of every control of a class-1 panel.
struct Place {
    int x, y, w, h;
};
// Module level.
constexpr Place kCaption{2, 2, 188, 44};
constexpr Place kExpand{194, 2, 44, 44};
constexpr Place kMethod{2, 50, 236, 44};
constexpr int kRowTop = 98;
constexpr int kRowH = 34;
constexpr int kRowGap = 3;
constexpr int kLabelW = 46;
constexpr int kValueW = 93;
// Directly below the four value rows: 98 + 4 × (34 + 3) = 246.
constexpr Place kButtons{2, 98 + 4 * (kRowH + kRowGap), 236, 46};
// Two lines of a long status text in a readable font.
constexpr Place kLog{2, kButtons.y + kButtons.h + 3, 236, 40};
// The status line starts at 246 + 46 + 3 = 295, so the stage area begins at 295 + 40 + 3 = 338.
constexpr int kStagesTop = kLog.y + kLog.h + 3;
// Inside panEtaps.
constexpr Place kCycleNo{4, 2, 128, 34};
constexpr Place kCycleCount{136, 2, 98, 34};
// LayOutInside replaces the zero height with the room down to the stage panel's bottom.
constexpr Place kStageList{2, 40, 234, 0};  // height: to the bottom
// LayOutInside hides the charts when the stage panel leaves them no width past this column.
constexpr int kChartLeft = 240;             // charts lie right of the stage list
// Inside panInfo: five rows of label and value in three columns over the
// panel's width, then the buttons.
constexpr int kInfoLabelW = 68;
constexpr int kInfoRowH = 21;
// Five rows fill 3 + 5 × 21 = 108 px, so LayOutInfo puts the buttons at y = 111.
constexpr int kInfoRows = 5;
constexpr int kInfoButtonH = 44;

// MakeLabel treats exactly this size as a value: only labels made at 19 px get the monospace face
// and bold.
constexpr int kValuePx = 19;
constexpr int kLabelPx = 14;
constexpr int kSmallPx = 13;

// The new widget is owned by its parent.
template <class W>
W *Make(QWidget *parent, const char *name)
{
    auto *w = new W(parent);
    w->setObjectName(QLatin1String(name));
    return w;
}

QLabel *MakeLabel(QWidget *parent, const char *name, const QString &text, int px, bool framed = false,
                  Qt::Alignment align = Qt::AlignCenter)
{
    auto *l = Make<QLabel>(parent, name);
    l->setText(text);
    l->setAlignment(align);
    if (framed)
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    SetWidgetFont(l, px == kValuePx ? kMono : kFont, px, px == kValuePx);
    return l;
}

QPushButton *MakeButton(QWidget *parent, const char *name, const QString &text, int px)
{
    auto *b = Make<QPushButton>(parent, name);
    b->setText(text);
    // Panel buttons take no keyboard focus and never act as a dialog's default button, so Enter
    // does not press them.
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoDefault(false);
    SetWidgetFont(b, kFont, px, true);
    // Narrow buttons keep their text whatever padding the program's style has.
    b->setStyleSheet(b->styleSheet() + QStringLiteral("QPushButton { padding: 2px; min-width: 0px; }"));
    return b;
}

void Put(QWidget *w, const Place &p)
{
    w->setGeometry(p.x, p.y, p.w, p.h);
}

}  // namespace

TZRMPanel::TZRMPanel(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("panZRM"));
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    resize(TPanelGeometry::kClass1Width, TPanelGeometry::kHeight);

    obZRMStart = MakeButton(this, "obZRMStart", QStringLiteral("Пуск"), 17);
    obZRMStop = MakeButton(this, "obZRMStop", QStringLiteral("Стоп"), 17);
    obZRMPause = MakeButton(this, "obZRMPause", QStringLiteral("Пауза"), 17);
    for (QPushButton *b : {obZRMStart, obZRMStop, obZRMPause})
        b->setCheckable(true);
    // The exclusive group keeps one of Start, Pause and Stop checked. Stop starts checked, and
    // Refresh later checks the one matching the run state.
    runButtons = new QButtonGroup(this);
    runButtons->setExclusive(true);
    runButtons->addButton(obZRMStop);
    runButtons->addButton(obZRMStart);
    runButtons->addButton(obZRMPause);
    obZRMStop->setChecked(true);
    // Three buttons with two 4 px gaps in 236 px: bw = (236 − 8) / 3 = 76, at x = 2, 82 and 162,
    // in screen order Start, Pause, Stop.
    const int bw = (kButtons.w - 2 * 4) / 3;
    obZRMStart->setGeometry(kButtons.x, kButtons.y, bw, kButtons.h);
    obZRMPause->setGeometry(kButtons.x + bw + 4, kButtons.y, bw, kButtons.h);
    obZRMStop->setGeometry(kButtons.x + 2 * (bw + 4), kButtons.y, bw, kButtons.h);

    obZRMLog = MakeLabel(this, "obZRMLog", QStringLiteral("нет связи"), 15, true);
    // The status line's own size and bold replace MakeLabel's 15 px; ShowStatus later picks a size
    // for each text.
    SetWidgetFont(obZRMLog, kFont, kStatusFontPx, true);
    obZRMLog->setWordWrap(true);  // a long text takes two lines rather than be cut
    obZRMLog->setAutoFillBackground(true);
    Put(obZRMLog, kLog);

    // The value rows: label, measured value, set value (or the remaining time).
    auto row = [&](int i) { return kRowTop + i * (kRowH + kRowGap); };
    lbZRMIcur = MakeLabel(this, "lbZRMIcur", QStringLiteral("I, A"), kLabelPx);
    lbZRMUcur = MakeLabel(this, "lbZRMUcur", QStringLiteral("U, B"), kLabelPx);
    lbZRMCcur = MakeLabel(this, "lbZRMCcur", QStringLiteral("C, А*ч"), kLabelPx);
    lbZRMTcur = MakeLabel(this, "lbZRMTcur", QStringLiteral("t"), kLabelPx);
    eZRMIcur = MakeLabel(this, "eZRMIcur", QStringLiteral("0.0"), kValuePx, true);
    eZRMIset = MakeLabel(this, "eZRMIset", QStringLiteral("0.0"), kValuePx, true);
    eZRMUcur = MakeLabel(this, "eZRMUcur", QStringLiteral("0.0"), kValuePx, true);
    eZRMUset = MakeLabel(this, "eZRMUset", QStringLiteral("0.0"), kValuePx, true);
    eZRMCcur = MakeLabel(this, "eZRMCcur", QStringLiteral("0.000"), kValuePx, true);
    eZRMTmeth = MakeLabel(this, "eZRMTmeth", QStringLiteral("00:00:00"), 16, true);
    eZRMTleave = MakeLabel(this, "eZRMTleave", QStringLiteral("00:00:00"), 16, true);
    SetWidgetFont(eZRMTmeth, kMono, 16, true);
    SetWidgetFont(eZRMTleave, kMono, 16, true);
    // Labels are 46 px wide from x = 2, measured values start at x = 50 and set values at x = 145.
    const int vx = 2 + kLabelW + 2;
    const int sx = vx + kValueW + 2;
    // row(i) gives y = 98, 135, 172 and 209 for the four rows.
    lbZRMIcur->setGeometry(2, row(0), kLabelW, kRowH);
    eZRMIcur->setGeometry(vx, row(0), kValueW, kRowH);
    eZRMIset->setGeometry(sx, row(0), kValueW, kRowH);
    lbZRMUcur->setGeometry(2, row(1), kLabelW, kRowH);
    eZRMUcur->setGeometry(vx, row(1), kValueW, kRowH);
    eZRMUset->setGeometry(sx, row(1), kValueW, kRowH);
    lbZRMCcur->setGeometry(2, row(2), kLabelW, kRowH);
    // The capacity has no set value, so it spans both value columns: 93 × 2 + 2 = 188 px.
    eZRMCcur->setGeometry(vx, row(2), kValueW * 2 + 2, kRowH);
    lbZRMTcur->setGeometry(2, row(3), kLabelW, kRowH);
    eZRMTmeth->setGeometry(vx, row(3), kValueW, kRowH);
    eZRMTleave->setGeometry(sx, row(3), kValueW, kRowH);

    obZRMMethod = MakeButton(this, "obZRMMethod", QStringLiteral("Метод"), 15);
    Put(obZRMMethod, kMethod);
    panZRMCaption = MakeLabel(this, "panZRMCaption", QString(), 18, true);
    SetWidgetFont(panZRMCaption, kFont, 18, true);
    Put(panZRMCaption, kCaption);
    obZRMExpand = MakeButton(this, "obZRMExpand", QStringLiteral("↔"), 18);
    // The Tag carries the width class; SetWidthClass keeps it current.
    obZRMExpand->setProperty("Tag", 1);
    Put(obZRMExpand, kExpand);

    // The stage panel.
    panEtaps = Make<QFrame>(this, "panEtaps");
    // Reaches from the stage area's top to 2 px above the panel's bottom; LayOutInside sets the
    // width again.
    panEtaps->setGeometry(0, kStagesTop, TPanelGeometry::kClass1Width, TPanelGeometry::kHeight - kStagesTop - 2);
    lbZRMEtaps = Make<TStageList>(panEtaps, "lbZRMEtaps");
    SetWidgetFont(lbZRMEtaps, kFont, 14);
    lbZRMCycleNo = MakeLabel(panEtaps, "lbZRMCycleNo", CycleNoText(0), 16, false);
    Put(lbZRMCycleNo, kCycleNo);
    eCycleCount = MakeLabel(panEtaps, "eCycleCount", QStringLiteral("∞"), 18, true);
    SetWidgetFont(eCycleCount, kFont, 18, true);
    Put(eCycleCount, kCycleCount);
    chartU = Make<TBarChart>(panEtaps, "chartU");
    chartT = Make<TBarChart>(panEtaps, "chartT");
    chartC = Make<TBarChart>(panEtaps, "chartC");
    chartU->SetTitle(QStringLiteral("U, B"));
    chartT->SetTitle(QStringLiteral("T, °C"));
    chartC->SetTitle(QStringLiteral("C, А*ч"));
    for (TBarChart *c : {chartU, chartT, chartC})
        c->SetFontSizes(13, 11);
    // Three decimals, as eZRMCcur formats the capacity.
    chartC->SetDecimals(3);

    // The info panel lies over the stage panel.
    panInfo = Make<QFrame>(this, "panInfo");
    // Both panels share one rectangle; ShowStages shows one and hides the other.
    panInfo->setGeometry(panEtaps->geometry());
    panInfo->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // The long values (time, mode, error text) take wider cells than the
    // readings with their raw words; LayOutInfo places them for the width.
    struct InfoRow {
        QLabel **label;
        const char *labelName;
        const char *caption;
        QLabel **value;
        const char *valueName;
        int row, col, span;
    };
    // Each entry gives a cell of a five-row, three-column grid and the number of columns it spans:
    // the mode spans two, every other cell one.
    const InfoRow infoRows[] = {
        {&lbErrorTime, "lbErrorTime", "Время", &eErrorTime, "eErrorTime", 0, 0, 1},
        {&lbMode, "lbMode", "Режим", &eMode, "eMode", 0, 1, 2},
        {&lbErrorCode, "lbErrorCode", "Код", &eErrorCode, "eErrorCode", 1, 0, 1},
        {&lbCurrency, "lbCurrency", "Ток", &eCurrency, "eCurrency", 2, 0, 1},
        {&lbVoltage, "lbVoltage", "Напряж.", &eVoltage, "eVoltage", 2, 1, 1},
        {&lbAddParam, "lbAddParam", "Доп. пар.", &eAddParam, "eAddParam", 2, 2, 1},
        {&lbTempTrans, "lbTempTrans", "T транз.", &eTempTrans, "eTempTrans", 3, 0, 1},
        {&lbTempDiode, "lbTempDiode", "T диода", &eTempDiode, "eTempDiode", 3, 1, 1},
        {&lbUnanswer, "lbUnanswer", "Без отв.", &eUnanswer, "eUnanswer", 3, 2, 1},
        {&lbTempD1, "lbTempD1", "T1", &eTempD1, "eTempD1", 4, 0, 1},
        {&lbTempD2, "lbTempD2", "T2", &eTempD2, "eTempD2", 4, 1, 1},
    };
    for (const InfoRow &r : infoRows) {
        *r.label = MakeLabel(panInfo, r.labelName, QString::fromUtf8(r.caption), kSmallPx, false,
                             Qt::AlignLeft | Qt::AlignVCenter);
        *r.value = MakeLabel(panInfo, r.valueName, QString(), kSmallPx, false, Qt::AlignLeft | Qt::AlignVCenter);
        SetWidgetFont(*r.value, kMono, kSmallPx, true);
        // Recorded for LayOutInfo, which places every cell from its row, column and span.
        infoCells_.push_back({*r.label, *r.value, r.row, r.col, r.span});
    }
    // The error's text beside its code, over the rest of the row.
    eErrorStr = MakeLabel(panInfo, "eErrorStr", QString(), kSmallPx, false, Qt::AlignLeft | Qt::AlignVCenter);
    // This value has no label. It starts at column 1 of row 1, beside the code in column 0, and
    // spans the last two columns.
    infoCells_.push_back({nullptr, eErrorStr, 1, 1, 2});
    obErrCurrent = MakeButton(panInfo, "obErrCurrent", QStringLiteral("Текущие значения"), 14);
    obErrCurrent->setCheckable(true);
    obErrCurrent->setProperty("Tag", 0);
    obModuleConfig = MakeButton(panInfo, "obModuleConfig", QStringLiteral("Настройка"), 14);
    obShowLog = MakeButton(panInfo, "obShowLog", QStringLiteral("Обмен"), 14);

    panEtaps->setVisible(true);
    panInfo->setVisible(false);

    // Presses on these labels go to OnLabelPressed and are consumed (see eventFilter).
    for (QWidget *w : std::initializer_list<QWidget *>{panZRMCaption, obZRMLog, lbZRMCycleNo, eCycleCount})
        w->installEventFilter(this);
    lbZRMEtaps->viewport()->installEventFilter(this);
    // The row the user picks is stored in the module. FillStages blocks the list's signals, so its
    // own selection changes never write back here.
    connect(lbZRMEtaps, &QListWidget::currentRowChanged, this, [this](int row) {
        if (ModulePtr m = Module(); m && row >= 0)
            m->SelectedStage = row;
    });
    connect(lbZRMEtaps, &QListWidget::itemClicked, this, [this](QListWidgetItem *) {
        if (OnStageClicked)
            OnStageClicked(lbZRMEtaps);
    });
    // Rows are drawn from the bound module at paint time, so no item text has to be kept up to
    // date; without a module the rows are empty.
    lbZRMEtaps->Lines = [this](int row) {
        const ModulePtr m = Module();
        return m ? StageRowLines(*m, row) : QStringList();
    };
    // Sizes the lower panels for the template width; every resize does it again.
    LayOutInside();
}

TZRMPanel::~TZRMPanel() = default;

void TZRMPanel::Bind(const ModulePtr &m)
{
    module_ = m;
    // Fills the stage rows for the new module at once, before the next refresh.
    ShowMethodStages();
}

void TZRMPanel::Unbind()
{
    module_.reset();
    lbZRMEtaps->clear();
    bars_ = TCellBars();
    // Bars and charts are emptied; the labels keep their last texts until a refresh with another
    // module.
    for (TBarChart *c : {chartU, chartT, chartC})
        c->ClearBars();
}

// A non-empty reason is shown at once and disables the run and method buttons. Refresh keeps it in
// place of the status text as long as the device raises no alarm.
void TZRMPanel::SetUnusable(const QString &why)
{
    unusable_ = why;
    if (!why.isEmpty()) {
        ShowStatus(why);
        for (QWidget *w : std::initializer_list<QWidget *>{obZRMStart, obZRMStop, obZRMPause, obZRMMethod})
            w->setEnabled(false);
    }
}

int TZRMPanel::WidthClass() const
{
    return widthClass_;
}

void TZRMPanel::SetWidthClass(int c)
{
    // Anything outside 1..3 becomes 1, for example 0 or 4.
    widthClass_ = c >= 1 && c <= 3 ? c : 1;
    obZRMExpand->setProperty("Tag", widthClass_);
}

int TZRMPanel::ClassWidth(int c)
{
    // Any class other than 2 or 3 gives the class-1 width.
    return c == 3 ? TPanelGeometry::kClass3Width : c == 2 ? TPanelGeometry::kClass2Width : TPanelGeometry::kClass1Width;
}

void TZRMPanel::ShowStages(bool stages)
{
    panEtaps->setVisible(stages);
    panInfo->setVisible(!stages);
}

bool TZRMPanel::StagesShown() const
{
    // isHidden tests only the stage panel's own flag, so this stays true while the whole panel is
    // off the page.
    return !panEtaps->isHidden();
}

void TZRMPanel::PlaceCaption()
{
    // The caption takes the width left of the expand button, with a 5 px gap. Example at a panel
    // width of 240: w = 240 − 2 − 44 − 5 = 189, and the button moves to x = 196. The method button
    // and status line span the width less 2 px on each side. Geometry changes only when it
    // differs.
    const int w = width() - panZRMCaption->x() - obZRMExpand->width() - 5;
    if (panZRMCaption->width() != w)
        panZRMCaption->resize(w, panZRMCaption->height());
    const int x = panZRMCaption->x() + w + 5;
    if (obZRMExpand->x() != x)
        obZRMExpand->move(x, obZRMExpand->y());
    if (obZRMMethod->width() != width() - 2 * kMethod.x)
        obZRMMethod->resize(width() - 2 * kMethod.x, obZRMMethod->height());
    if (obZRMLog->width() != width() - 2 * kLog.x)
        obZRMLog->resize(width() - 2 * kLog.x, obZRMLog->height());
}

void TZRMPanel::FillStages()
{
    const ModulePtr m = Module();
    const int n = m ? m->BoundMethod.StagesCount() : 0;
    // Items carry no text, since the delegate draws rows from Lines; the list is rebuilt only when
    // the stage count changes.
    if (lbZRMEtaps->count() != n) {
        // Blocked so that clearing, which resets the current row, does not write -1 into
        // SelectedStage.
        QSignalBlocker block(lbZRMEtaps);
        lbZRMEtaps->clear();
        for (int i = 0; i < n; ++i)
            lbZRMEtaps->addItem(QString());
    }
    const int sel = m ? m->SelectedStage : -1;
    // A stored row beyond the method's stages selects nothing; for example, SelectedStage 5 with 3
    // stages gives -1.
    if (lbZRMEtaps->currentRow() != (sel < n ? sel : -1)) {
        QSignalBlocker block(lbZRMEtaps);
        lbZRMEtaps->setCurrentRow(sel < n ? sel : -1);
    }
}

void TZRMPanel::ShowMethodStages()
{
    FillStages();
    // Repaints the rows, whose texts come from the module and not from the items.
    lbZRMEtaps->viewport()->update();
}

void TZRMPanel::LayOutInside()
{
    // Charts fill what the stage list leaves of the stage panel (nothing at
    // class 1); the info panel takes the stage panel's width.
    const int pw = width() - panEtaps->x() - 3;
    // The stage panel stretches to 3 px short of the panel's right edge.
    if (panEtaps->width() != pw)
        panEtaps->resize(pw, panEtaps->height());
    // The three charts share the height, each 2 px short of its third. A height of 304 gives ch =
    // 100 and charts of 98 px at y = 2, 102 and 202.
    const int ch = (panEtaps->height() - 4) / 3;
    TBarChart *charts[] = {chartU, chartT, chartC};
    for (int i = 0; i < 3; ++i) {
        const int w = panEtaps->width() - kChartLeft - 3;
        const QRect r(kChartLeft, 2 + i * ch, std::max(0, w), ch - 2);
        if (charts[i]->geometry() != r)
            charts[i]->setGeometry(r);
        // A chart left with no width is hidden, not just sized to zero.
        charts[i]->setVisible(w > 0);
    }
    // The list keeps its template width and reaches 2 px above the stage panel's bottom.
    const QRect list(kStageList.x, kStageList.y, kStageList.w, panEtaps->height() - kStageList.y - 2);
    if (lbZRMEtaps->geometry() != list)
        lbZRMEtaps->setGeometry(list);
    if (panInfo->geometry() != panEtaps->geometry())
        panInfo->setGeometry(panEtaps->geometry());
    LayOutInfo();
}

void TZRMPanel::LayOutInfo()
{
    const auto place = [](QWidget *w, const QRect &r) {
        if (w->geometry() != r)
            w->setGeometry(r);
    };
    // Three equal columns across the info panel, less a 4 px margin on each side. Example at 700
    // px: colW = 230. The mode cell (row 0, column 1, span 2) then starts at x = 234, y = 3, with
    // a 68 px label and a 460 − 68 − 1 = 391 px value.
    const int colW = std::max(0, panInfo->width() - 8) / 3;
    for (const TInfoCell &c : infoCells_) {
        const int x = 4 + c.Col * colW;
        const int y = 3 + c.Row * kInfoRowH;
        const int w = c.Span * colW;
        if (c.Label) {
            place(c.Label, QRect(x, y, kInfoLabelW, kInfoRowH));
            place(c.Value, QRect(x + kInfoLabelW, y, w - kInfoLabelW - 1, kInfoRowH));
        } else {
            // A value without a label takes its whole cell less 4 px.
            place(c.Value, QRect(x, y, w - 4, kInfoRowH));
        }
    }
    const int buttonsTop = 3 + kInfoRows * kInfoRowH + 3;
    QPushButton *buttons[] = {obErrCurrent, obModuleConfig, obShowLog};
    // One button per column, each 6 px narrower than its column.
    for (int i = 0; i < 3; ++i)
        place(buttons[i], QRect(4 + i * colW, buttonsTop, colW - 6, kInfoButtonH));
}

void TZRMPanel::resizeEvent(QResizeEvent *e)
{
    QFrame::resizeEvent(e);
    // First the caption row, then the lower panels, both from the new width.
    PlaceCaption();
    LayOutInside();
}

bool TZRMPanel::eventFilter(QObject *watched, QEvent *event)
{
    // Only mouse presses are handled here; every other event takes the base path.
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == lbZRMEtaps->viewport())
            return false;  // the list selects; the click handler follows
        if (OnLabelPressed)
            if (auto *w = qobject_cast<QWidget *>(watched))
                OnLabelPressed(w);
        // A press on a label is consumed even when no handler is set.
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void TZRMPanel::ApplyPalette(bool light)
{
    const QColor fg = light ? Qt::black : Qt::white;
    const QColor bg = light ? Qt::white : Qt::black;
    for (QWidget *w : std::initializer_list<QWidget *>{eZRMCcur, eZRMIcur, eZRMIset, eZRMTmeth, eZRMTleave, eZRMUcur,
                                                       eZRMUset, eCycleCount})
        SetSheetColors(w, fg, bg);
    // The status line's background is the button colour on the light palette and kLogDark on the
    // dark one. Text colour is left out here; ShowLinkState sets it and may swap in black behind
    // red.
    SetSheetColors(obZRMLog, QColor(), light ? palette().color(QPalette::Button) : ColorFromBgr(kLogDark));
    chartU->SetBackColor(bg);
    chartU->SetTextColor(light ? ColorFromBgr(kDarkYellow) : QColor(Qt::yellow));
    chartT->SetBackColor(bg);
    chartT->SetTextColor(light ? QColor(0, 123, 198) : QColor(Qt::cyan));
    chartC->SetBackColor(bg);
    chartC->SetTextColor(light ? QColor(0, 128, 0) : QColor(Qt::green));
    lbZRMEtaps->Light = light;
    lbZRMEtaps->viewport()->update();
    // Forgets the applied caption and status colours by storing a value no 0x00BBGGRR colour
    // takes. The next ShowLinkState then sets them again over the sheets just rewritten.
    logColor_ = captionColor_ = 0xFFFFFFFF;
}

// ---- the refresh ----

namespace {

// A double as its bits: -0.0 and 0.0 may format apart, and a NaN matches itself.
uint64_t KeyOf(double v)
{
    return std::bit_cast<uint64_t>(v);
}

template <class T>
T KeyOf(T v)
{
    return v;
}

}  // namespace

template <class T, class Make>
const QString &TZRMPanel::Remade(TMadeText &made, T value, Make make)
{
    // Until Valid is set, make runs whatever the key. After that, a current of 12.5 A read again
    // gives the same key, and the cached text is returned without formatting.
    const uint64_t key = static_cast<uint64_t>(KeyOf(value));
    if (!made.Valid || made.Key != key) {
        made.Text = make();
        made.Key = key;
        made.Valid = true;
    }
    return made.Text;
}

// Returns false with no module, or when RefreshModuleState reports no refresh. It returns true
// once the module's state is refreshed, whether or not the panel draws.
bool TZRMPanel::Refresh(const TPanelContext &ctx, uint64_t now)
{
    const ModulePtr keep = Module();
    if (!keep)
        return false;
    TZRMModule &m = *keep;
    const TPanelRefresh state = RefreshModuleState(m, ctx.Sampling, now);
    if (!state.Refreshed)
        return false;
    // A panel off the page keeps its module's state current (codes, samples)
    // but draws nothing; its texts catch up at the first refresh on the page.
    if (isHidden())
        return true;

    // Texts are made again only when their value changed (an idle panel
    // formats nothing); the label still takes one only when it differs.
    SetTextIfChanged(eZRMIcur, Remade(currentText_, m.MeasuredCurrent, [&] { return FormatFixed(m.MeasuredCurrent, 6, 1); }));
    SetTextIfChanged(eZRMUcur, Remade(voltageText_, m.MeasuredVoltage, [&] { return FormatFixed(m.MeasuredVoltage, 6, 1); }));
    SetTextIfChanged(lbZRMCycleNo, Remade(cycleText_, m.CycleNumber, [&] { return CycleNoText(m.CycleNumber); }));
    // StageNumber counts from 1; a number outside the method's stages leaves the set values as
    // they were.
    const int k = m.StageNumber - 1;
    if (k >= 0 && k < m.BoundMethod.StagesCount()) {
        const TStage &s = m.BoundMethod.Stages[static_cast<std::size_t>(k)];
        const int mode = StageMode(m, k);
        // Mode 1 uses the stage's charge factors, and mode 2 its discharge factors with the
        // current's sign dropped. Example: a method current of 10 and a stage factor of 0.5 give
        // 5. Any other mode leaves the set values unchanged.
        if (mode == 1) {
            SetTextIfChanged(eZRMIset, FormatFixed(m.BoundMethod.Currency * s.CurrencyCharge, 5, 1));
            SetTextIfChanged(eZRMUset, FormatFixed(m.BoundMethod.Voltage * s.VoltageCharge, 5, 1));
        } else if (mode == 2) {
            SetTextIfChanged(eZRMIset, FormatFixed(std::fabs(m.BoundMethod.Currency * s.CurrencyDischarge), 5, 1));
            SetTextIfChanged(eZRMUset, FormatFixed(m.BoundMethod.Voltage * s.VoltageDischarge, 5, 1));
        }
    }
    // Rebuilds the rows if the stage count changed and applies the stored selection again.
    FillStages();
    // The rows' times and capacities move only while a run is under way; the
    // change of run state draws their last values once.
    if (lbZRMEtaps->count() > 0 && (m.RunState != rsStopped || rowsRunState_ != m.RunState))
        lbZRMEtaps->viewport()->update();
    rowsRunState_ = m.RunState;

    SetTextIfChanged(panZRMCaption, m.BatteryName);
    // The time texts show whole seconds.
    SetTextIfChanged(eZRMTmeth, Remade(runTimeText_, m.TotalTime / 1000, [&] { return TotalTimeText(m); }));
    const uint64_t left = RemainingMs(m);
    SetTextIfChanged(eZRMTleave, Remade(leftTimeText_, left / 1000, [&] { return TimeText(left); }));
    SetTextIfChanged(eZRMCcur, Remade(capacityText_, m.TotalCapacity, [&] { return FormatFixed(m.TotalCapacity, 7, 3); }));

    if (ctx.Sampling) {
        // Bars are taken only while sampling; otherwise the charts keep their last bars.
        bars_ = CellBars(m);
        // Each chart's bars are drawn in that chart's own text colour.
        auto points = [](const std::vector<TCellBar> &bars, const QColor &color) {
            std::vector<TBarPoint> out;
            out.reserve(bars.size());
            for (const TCellBar &b : bars)
                out.push_back({b.Value, b.Label, color});
            return out;
        };
        chartU->SetBars(points(bars_.Voltage, chartU->TextColor()));
        chartT->SetBars(points(bars_.Temperature, chartT->TextColor()));
        chartC->SetBars(points(bars_.Capacity, chartC->TextColor()));
        if (OnBars)
            OnBars(*this, bars_);
    }
    TStatusLineView view = StatusLineOf(m, now);
    // Settings that keep the panel from its link are a link problem too;
    // a stop owed to the device outweighs them.
    if (!unusable_.isEmpty() && DeviceAlarmText(m, now).isEmpty()) {
        view.Text = unusable_;
        view.Tone = TLineTone::Alarm;
    }
    ShowLinkState(view, ctx);

    // Any run state other than running or paused shows Stop; checking it unchecks the other two
    // through the exclusive group.
    QPushButton *down = m.RunState == rsRunning ? obZRMStart : m.RunState == rsPaused ? obZRMPause : obZRMStop;
    if (!down->isChecked())
        down->setChecked(true);
    // ShowInfo returns at once while the info panel is hidden.
    ShowInfo(m, ctx);
    return true;
}

void TZRMPanel::ShowLinkState(const TStatusLineView &view, const TPanelContext &ctx)
{
    const bool light = ctx.LightPalette;
    const uint32_t red = ColorToBgr(Qt::red);
    // Maps each tone to a 0x00BBGGRR colour for the palette; Ordinary falls through to black or
    // white.
    const auto colour = [&](TLineTone tone) -> uint32_t {
        switch (tone) {
        case TLineTone::Alarm:
            return red;
        case TLineTone::Warning:
            return light ? kDarkYellow : ColorToBgr(Qt::yellow);
        case TLineTone::Read:
            return light ? ColorToBgr(QColor(0, 128, 0)) : ColorToBgr(QColor(0, 255, 0));
        case TLineTone::Ordinary:
            break;
        }
        return light ? ColorToBgr(Qt::black) : ColorToBgr(Qt::white);
    };
    const uint32_t caption = colour(view.Caption);
    const uint32_t log = colour(view.Tone);
    ShowStatus(view.Text);
    if (obZRMStart->text() != view.Start)
        obZRMStart->setText(view.Start);
    // Colours through the style sheet: set only on a change, since a new
    // sheet restyles the control.
    if (caption != captionColor_) {
        captionColor_ = caption;
        SetSheetColors(panZRMCaption, ColorFromBgr(caption));
    }
    // The background depends on the text colour, so both are written together whenever the status
    // colour changes.
    if (log != logColor_) {
        logColor_ = log;
        // Red on the dark palette's blue cannot be read (contrast 1.6): a red
        // text gets a black line there.
        const QColor bg = light        ? palette().color(QPalette::Button)
                          : log == red ? QColor(Qt::black)
                                       : ColorFromBgr(kLogDark);
        SetSheetColors(obZRMLog, ColorFromBgr(log), bg);
    }
}

void TZRMPanel::ShowStatus(const QString &text)
{
    obZRMLog->ensurePolished();  // the style's frame and padding set the room
    // A few pixels short of the contents: the frame's inner bevel.
    const QSize room = obZRMLog->contentsRect().size() - QSize(4, 0);
    // The fit is worked out again only when the text or the room changes. A fit tries up to five
    // sizes, 16 px down to 12 px, so an unchanged line is not measured on every refresh.
    if (text != statusText_ || room != statusRoom_) {
        statusText_ = text;
        statusRoom_ = room;
        // Measured in the bold face the label draws with, so the fit matches what is shown.
        QFont f(kFont);
        f.setBold(true);
        const TStatusFit fit = FitStatusText(text, room, f);
        statusShown_ = fit.Shown;
        // The label's font is replaced only when the size changes.
        if (fit.FontPx != statusFontPx_) {
            statusFontPx_ = fit.FontPx;
            SetWidgetFont(obZRMLog, kFont, fit.FontPx, true);
        }
    }
    // A text that fits at no size shows its beginning followed by "…".
    SetTextIfChanged(obZRMLog, statusShown_);
}

void TZRMPanel::ShowInfo(const TZRMModule &m, const TPanelContext &ctx)
{
    if (panInfo->isHidden())
        return;  // nothing of it on screen
    // The texts come from the module, the live-info flag of the context and the current local date
    // and time.
    const TInfoTexts t = InfoTexts(m, ctx.LiveInfo, QDateTime::currentDateTime());
    SetTextIfChanged(eErrorTime, t.ErrorTime);
    SetTextIfChanged(eErrorCode, t.ErrorCode);
    SetTextIfChanged(eErrorStr, t.ErrorStr);
    SetTextIfChanged(eUnanswer, t.Unanswer);
    SetTextIfChanged(eMode, t.Mode);
    SetTextIfChanged(eCurrency, t.Currency);
    SetTextIfChanged(eVoltage, t.Voltage);
    SetTextIfChanged(eAddParam, t.AddParam);
    SetTextIfChanged(eTempTrans, t.TempTrans);
    SetTextIfChanged(eTempDiode, t.TempDiode);
    SetTextIfChanged(eTempD1, t.TempD1);
    SetTextIfChanged(eTempD2, t.TempD2);
}
