/*
 * Builds the touch dialog that edits one method and its stages. The left column holds the method
 * values and the stage table, the middle column holds the current stage's type, setpoints and end
 * conditions, and the right column holds the current and voltage profile charts. Every value sits
 * in a read-only field; eventFilter catches a press on one, finds the widget in methodFields_ or
 * stageFields_ and passes that field to Logic, then redraws. ShowValues copies the current rows of
 * qMethodsAKB and qStages into the fields, and RefreshStagePanel turns StageType and EndType into
 * checked buttons and visible groups, then redraws both profiles. Data-set signals and the
 * OnStagesScroll hook keep the display on the current rows, and database failures go through Run
 * as messages.
 */
#include "methods/frmEditMethod.h"

#include "data/Method.h"
#include "methods/MethodsWidgets.h"
#include "methods/Profile.h"
#include "platform/DbTableModel.h"
#include "platform/NumFmt.h"
#include "platform/Prompter.h"
#include "platform/StyleManager.h"
#include "shell/Boxes.h"
#include "shell/ProfileChart.h"
#include "shell/ScreenFit.h"
#include "shell/Settings.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

// Set back to null by the destructor, but only while it still points at the instance being
// destroyed.
TfrmEditMethod *frmEditMethod = nullptr;

namespace {

const QString kFont = QStringLiteral("DejaVu Sans");
// The fixed height of every field made by Field.
constexpr int kFieldH = 44;

// A word-wrapping label in kFont; the size defaults to 18 pixels.
QLabel *Caption(const QString &text, QWidget *parent, int px = 18)
{
    auto *l = new QLabel(text, parent);
    l->setWordWrap(true);
    SetWidgetFont(l, kFont, px);
    return l;
}

// A pressed type button or end toggle stands out at arm's length.
const QString kChecked = QStringLiteral("QPushButton:checked{background:rgb(0,128,192);color:white;}");

// Buttons never take focus, so a touch leaves focus where it was. KeepMinimumSize holds them at w
// by h, with h defaulting to 56.
QPushButton *Button(const QString &name, const QString &text, QWidget *parent, int w, int h = 56)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    KeepMinimumSize(b, QSize(w, h));
    b->setFocusPolicy(Qt::NoFocus);
    SetWidgetFont(b, kFont, 20);
    return b;
}

// The text of a float column of the current row, read with asFloat and formatted by FormatFloat
// with argument 1. ShowValues uses it for currents, voltages, capacities and temperature.
QString Real(const db::DataSet &q, const char *field)
{
    return FormatFloat(q.asFloat(QLatin1String(field)), 1);
}

// The text of an integer column, for hours, minutes, seconds, stage times and the cycle count. A
// zero comes out as "0", which is the text ShowUnlimitedMarks compares against.
QString Whole(const db::DataSet &q, const char *field)
{
    return QString::number(q.asInt(QLatin1String(field)));
}

}  // namespace

// Every value field is read-only and takes no focus, so it never takes typed text. The dialog's
// event filter is installed on it, and a press only does something if the field is registered in
// methodFields_ or stageFields_ below.
QLineEdit *TfrmEditMethod::Field(const QString &name, QWidget *parent)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::NoFocus);
    e->setFixedHeight(kFieldH);
    e->setMinimumWidth(70);
    e->setCursor(Qt::PointingHandCursor);
    SetWidgetFont(e, kFont, 22);
    e->installEventFilter(this);
    return e;
}

// The window flags give a title bar without close, minimise or maximise buttons and keep the
// dialog on top. Logic enters values through KeyboardEntry, and Confirm defaults to AskYes.
TfrmEditMethod::TfrmEditMethod(TDM &dm, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      Logic(dm, KeyboardEntry), Confirm(AskYes), dm_(dm)
{
    setObjectName(QStringLiteral("frmEditMethod"));
    setWindowTitle(QStringLiteral("Изменение метода"));
    SetWidgetFont(this, kFont, 18);
    // Buttons and fields keep the sizes given here, not the style's floors:
    // the stage, its end conditions and their fields stand in the design
    // height.
    setStyleSheet(styleSheet() +
                  QStringLiteral("QPushButton { min-width: 0px; min-height: 0px; } QLineEdit { min-height: 0px; }"));
    // Three columns side by side (values and stages, current stage, charts), handed to
    // LayScrollable at the end together with the close bar.
    auto *root = new QHBoxLayout;
    root->setContentsMargins(8, 8, 8, 8);
    root->setSpacing(10);

    // Method values and the stage list.
    auto *left = new QVBoxLayout;
    auto *mg = new QGridLayout;
    mg->setVerticalSpacing(4);
    eMethodName = Field(QStringLiteral("eMethodName"), this);
    eMethodCapacity = Field(QStringLiteral("eMethodCapacity"), this);
    eMethodCurrency = Field(QStringLiteral("eMethodCurrency"), this);
    eMethodCapacituProcent = Field(QStringLiteral("eMethodCapacituProcent"), this);
    eMethodVoltage = Field(QStringLiteral("eMethodVoltage"), this);
    eMethodHour = Field(QStringLiteral("eMethodHour"), this);
    // Both eMethodHour and eHour map to TMethodField::Hour. Only eHour is visible, and ShowValues
    // copies the hidden field's text into it.
    eMethodHour->hide();  // mirrored into eHour
    eHour = Field(QStringLiteral("eHour"), this);
    eMethodMinutes = Field(QStringLiteral("eMethodMinutes"), this);
    eMethodSeconds = Field(QStringLiteral("eMethodSeconds"), this);
    eMethodCycleCount = Field(QStringLiteral("eMethodCycleCount"), this);
    mg->setColumnMinimumWidth(0, 190);
    mg->addWidget(Caption(QStringLiteral("Название"), this), 0, 0);
    mg->addWidget(eMethodName, 0, 1, 1, 2);
    // Captions paired with their fields. With the name in row 0, they fill grid rows 1 to 4.
    const std::pair<const char *, QLineEdit *> rows[] = {{"Ёмкость (С), А*ч", eMethodCapacity},
                                                        {"Макс. ток, А", eMethodCurrency},
                                                        {"% от С", eMethodCapacituProcent},
                                                        {"Напряженние батареи, В", eMethodVoltage}};
    // After the loop row is 5, so the duration caption lands in row 5, the hour/min/sec line in
    // row 6 and the cycle count in row 7.
    int row = 1;
    for (const auto &[caption, field] : rows) {
        mg->addWidget(Caption(QString::fromUtf8(caption), this), row, 0);
        mg->addWidget(field, row++, 1);
    }
    mg->addWidget(Caption(QStringLiteral("Временнное ограничение метода"), this), row++, 0, 1, 3);
    auto *dur = new QHBoxLayout;
    for (auto [field, unit] : {std::pair{eHour, "ч"}, std::pair{eMethodMinutes, "мин"}, std::pair{eMethodSeconds, "сек"}}) {
        dur->addWidget(field);
        dur->addWidget(Caption(QString::fromUtf8(unit), this));
    }
    mg->addLayout(dur, row++, 0, 1, 3);
    mg->addWidget(Caption(QStringLiteral("Кличество циклов"), this), row, 0);
    mg->addWidget(eMethodCycleCount, row, 1);
    // Only column 2 stretches, so value fields in column 1 keep their width while the name field
    // spans columns 1 and 2.
    mg->setColumnStretch(2, 1);
    left->addLayout(mg);
    left->addWidget(Caption(QStringLiteral("Этапы"), this));
    auto *stagesRow = new QHBoxLayout;
    gMethodStages = new QTableView(this);
    gMethodStages->setObjectName(QStringLiteral("gMethodStages"));
    // The table shows dm.qStages read-only with one whole row selected. Row changes and the
    // position column are handled by the clicked connection further down.
    stagesModel_ = new db::DataSetModel(&dm.qStages, this);
    gMethodStages->setModel(stagesModel_);
    gMethodStages->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gMethodStages->setSelectionBehavior(QAbstractItemView::SelectRows);
    gMethodStages->setSelectionMode(QAbstractItemView::SingleSelection);
    gMethodStages->verticalHeader()->hide();
    gMethodStages->verticalHeader()->setDefaultSectionSize(44);
    gMethodStages->horizontalHeader()->setStretchLastSection(true);
    gMethodStages->horizontalHeader()->setFixedHeight(36);
    SetWidgetFont(gMethodStages, kFont, 22);
    stagesRow->addWidget(gMethodStages, 1);
    auto *stageButtons = new QVBoxLayout;
    obAddStage = Button(QStringLiteral("obAddStage"), QStringLiteral("+"), this, 64);
    obDeleteStage = Button(QStringLiteral("obDeleteStage"), QStringLiteral("−"), this, 64);
    stageButtons->addWidget(obAddStage);
    stageButtons->addWidget(obDeleteStage);
    stageButtons->addStretch();
    stagesRow->addLayout(stageButtons);
    left->addLayout(stagesRow, 1);
    auto *leftBox = new QWidget(this);
    leftBox->setLayout(left);
    left->setContentsMargins(0, 0, 0, 0);
    leftBox->setFixedWidth(440);
    root->addWidget(leftBox);

    // The current stage.
    auto *mid = new QVBoxLayout;
    // The middle column is built from the top down: type buttons, setpoint groups, then the six
    // end conditions.
    mid->setSpacing(4);
    auto *types = new QHBoxLayout;
    obStageCharge = Button(QStringLiteral("obStageCharge"), QStringLiteral("Заряд"), this, 100);
    obStageDischarge = Button(QStringLiteral("obStageDischarge"), QStringLiteral("Разряд"), this, 100);
    obStageImpuls = Button(QStringLiteral("obStageImpuls"), QStringLiteral("Импульс"), this, 100);
    obStagePause = Button(QStringLiteral("obStagePause"), QStringLiteral("Пауза"), this, 100);
    // Ids 0 to 3 follow the order Charge, Discharge, Impuls, Pause. The id goes to
    // obStageTypeClick, and RefreshStagePanel checks button v.TypeButton by the same numbering.
    bgStageType = new QButtonGroup(this);
    int tag = 0;
    for (QPushButton *b : {obStageCharge, obStageDischarge, obStageImpuls, obStagePause}) {
        b->setCheckable(true);
        b->setStyleSheet(b->styleSheet() + kChecked);
        bgStageType->addButton(b, tag++);
        types->addWidget(b);
    }
    bgStageType->setExclusive(true);
    mid->addLayout(types);
    // Lays out two fields in a group box, each followed by its unit caption.
    auto pair = [this](QGroupBox *box, QLineEdit *a, const QString &ua, QLineEdit *b, const QString &ub) {
        auto *l = new QHBoxLayout(box);
        l->setContentsMargins(6, 2, 6, 2);
        l->addWidget(a);
        l->addWidget(Caption(ua, box));
        l->addWidget(b);
        l->addWidget(Caption(ub, box));
    };
    gbCharge = new QGroupBox(QStringLiteral("заряда"), this);
    gbCharge->setObjectName(QStringLiteral("gbCharge"));
    eCurrencyChargeStr = Field(QStringLiteral("eCurrencyChargeStr"), gbCharge);
    eVoltageChargeStr = Field(QStringLiteral("eVoltageChargeStr"), gbCharge);
    pair(gbCharge, eCurrencyChargeStr, QStringLiteral("А"), eVoltageChargeStr, QStringLiteral("В"));
    gbDischarge = new QGroupBox(QStringLiteral("разряда"), this);
    gbDischarge->setObjectName(QStringLiteral("gbDischarge"));
    eCurrencyDischargeStr = Field(QStringLiteral("eCurrencyDischargeStr"), gbDischarge);
    eVoltageDischargeStr = Field(QStringLiteral("eVoltageDischargeStr"), gbDischarge);
    pair(gbDischarge, eCurrencyDischargeStr, QStringLiteral("А"), eVoltageDischargeStr, QStringLiteral("В"));
    gbTimers = new QGroupBox(QStringLiteral("Время заряда/разряда"), this);
    gbTimers->setObjectName(QStringLiteral("gbTimers"));
    eChargeTime = Field(QStringLiteral("eChargeTime"), gbTimers);
    eDischargeTime = Field(QStringLiteral("eDischargeTime"), gbTimers);
    pair(gbTimers, eChargeTime, QStringLiteral("с"), eDischargeTime, QStringLiteral("с"));
    for (QGroupBox *g : {gbCharge, gbDischarge, gbTimers})
        mid->addWidget(g);
    mid->addWidget(Caption(QStringLiteral("Окончание"), this, 20));
    // Index k in toggles, panels, bgEndOf, endPanels_, v.End and the array passed to EndTypeOf
    // always names the same end condition, so these orders must stay aligned.
    const QString toggles[6] = {QStringLiteral("по времени"),       QStringLiteral("по току"),
                                QStringLiteral("по напряжению"),    QStringLiteral("по изм. напряжения"),
                                QStringLiteral("по температуре"),   QStringLiteral("по ёмкости")};
    const QString panels[6] = {QStringLiteral("panEndOfTime"),    QStringLiteral("panEnOfCurrency"),
                               QStringLiteral("panEndOfVoltage"), QStringLiteral("panEndOfchangeVoltage"),
                               QStringLiteral("panEndOfTemp"),    QStringLiteral("panEndOfCapacity")};
    auto *ends = new QGridLayout;
    ends->setVerticalSpacing(3);
    // The toggles are checkable but in no button group, so any number of end conditions can be on
    // at once. A click on any of them makes obEndStageClick read all six.
    for (int k = 0; k < 6; ++k) {
        // The object names run from obEndOf0 to obEndOf5.
        auto *t = Button(QStringLiteral("obEndOf%1").arg(k), toggles[k], this, 250, 48);
        t->setCheckable(true);
        t->setIconSize(QSize(22, 22));
        SetWidgetFont(t, kFont, 18);
        t->setStyleSheet(t->styleSheet() + QStringLiteral("QPushButton{text-align:left;padding-left:8px;padding-right:8px;}") + kChecked);
        bgEndOf[static_cast<size_t>(k)] = t;
        auto *pan = new QFrame(this);
        pan->setObjectName(panels[k]);
        auto *pl = new QHBoxLayout(pan);
        pl->setContentsMargins(0, 0, 0, 0);
        endPanels_[static_cast<size_t>(k)] = pan;
        ends->addWidget(t, k, 0);
        ends->addWidget(pan, k, 1);
        connect(t, &QPushButton::clicked, this, [this] { obEndStageClick(); });
    }
    // Named aliases of endPanels_ entries, used to place each end field in its panel.
    panEndOfTime = endPanels_[0];
    panEnOfCurrency = endPanels_[1];
    panEndOfVoltage = endPanels_[2];
    panEndOfchangeVoltage = endPanels_[3];
    panEndOfTemp = endPanels_[4];
    panEndOfCapacity = endPanels_[5];
    eEndDurationHour = Field(QStringLiteral("eEndDurationHour"), panEndOfTime);
    eEndDurationMin = Field(QStringLiteral("eEndDurationMin"), panEndOfTime);
    eEndDurationSec = Field(QStringLiteral("eEndDurationSec"), panEndOfTime);
    eEndCurrencyStr = Field(QStringLiteral("eEndCurrencyStr"), panEnOfCurrency);
    eEndVoltageStr = Field(QStringLiteral("eEndVoltageStr"), panEndOfVoltage);
    eEndDeltaVoltageStr = Field(QStringLiteral("eEndDeltaVoltageStr"), panEndOfchangeVoltage);
    eEndTemperature = Field(QStringLiteral("eEndTemperature"), panEndOfTemp);
    eEndCapacityStr = Field(QStringLiteral("eEndCapacityStr"), panEndOfCapacity);
    // Adds each field and unit caption to the horizontal layout that the loop above gave the
    // panel.
    auto put = [this](QFrame *pan, std::initializer_list<std::pair<QLineEdit *, QString>> items) {
        for (const auto &[e, unit] : items) {
            pan->layout()->addWidget(e);
            pan->layout()->addWidget(Caption(unit, pan));
        }
    };
    put(panEndOfTime, {{eEndDurationHour, QStringLiteral("ч")},
                       {eEndDurationMin, QStringLiteral("мин")},
                       {eEndDurationSec, QStringLiteral("сек")}});
    put(panEnOfCurrency, {{eEndCurrencyStr, QStringLiteral("А")}});
    put(panEndOfVoltage, {{eEndVoltageStr, QStringLiteral("В")}});
    put(panEndOfchangeVoltage, {{eEndDeltaVoltageStr, QStringLiteral("В")}});
    put(panEndOfTemp, {{eEndTemperature, QStringLiteral("°C")}});
    put(panEndOfCapacity, {{eEndCapacityStr, QStringLiteral("А*ч")}});
    mid->addLayout(ends);
    mid->addStretch();
    // The middle column takes the spare width; the left box is fixed at 440.
    root->addLayout(mid, 1);

    // Profiles and the way out.
    auto *right = new QVBoxLayout;
    chCurrency = new TProfileChart(QStringLiteral("График Тока"), this);
    chCurrency->setObjectName(QStringLiteral("chCurrency"));
    chVoltage = new TProfileChart(QStringLiteral("График Напряжения"), this);
    chVoltage->setObjectName(QStringLiteral("chVoltage"));
    for (TProfileChart *f : {chCurrency, chVoltage}) {
        f->setMinimumWidth(210);
        SetWidgetFont(f, kFont, 15);
        right->addWidget(f, 1);
    }
    root->addLayout(right);
    // The way out under the profiles, outside what scrolls on a smaller screen.
    obClose = Button(QStringLiteral("obClose"), QStringLiteral("Закрыть"), this, 210, 60);
    // A bottom bar holding only the close button, pushed to the right.
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(obClose);
    LayScrollable(*this, root, bottom);
    // The layout is designed for 1274 by 762 pixels.
    SetDesignSize(*this, QSize(1274, 762));

    // The method fields that a press edits. Both hour fields lead to the same field of the method.
    const std::pair<QLineEdit *, TMethodField> mf[] = {
        {eMethodName, TMethodField::Name},         {eMethodCapacity, TMethodField::Capacity},
        {eMethodCurrency, TMethodField::Currency}, {eMethodCapacituProcent, TMethodField::Percent},
        {eMethodVoltage, TMethodField::Voltage},   {eMethodHour, TMethodField::Hour},
        {eHour, TMethodField::Hour},               {eMethodMinutes, TMethodField::Min},
        {eMethodSeconds, TMethodField::Sec},       {eMethodCycleCount, TMethodField::CycleCount}};
    // Keyed by QObject pointer so eventFilter can look up its watched object directly.
    for (const auto &[e, f] : mf)
        methodFields_[e] = f;
    // The fourteen stage fields that a press edits, each with the stage field Logic stores it in.
    const std::pair<QLineEdit *, TStageField> sf[] = {
        {eChargeTime, TStageField::ChargeTime},
        {eDischargeTime, TStageField::DischargeTime},
        {eCurrencyChargeStr, TStageField::CurrencyCharge},
        {eVoltageChargeStr, TStageField::VoltageCharge},
        {eCurrencyDischargeStr, TStageField::CurrencyDischarge},
        {eVoltageDischargeStr, TStageField::VoltageDischarge},
        {eEndCurrencyStr, TStageField::EndCurrency},
        {eEndVoltageStr, TStageField::EndVoltage},
        {eEndDurationHour, TStageField::EndHour},
        {eEndDurationMin, TStageField::EndMin},
        {eEndDurationSec, TStageField::EndSec},
        {eEndDeltaVoltageStr, TStageField::EndDeltaVoltage},
        {eEndTemperature, TStageField::EndTemperature},
        {eEndCapacityStr, TStageField::EndCapacity}};
    for (const auto &[e, f] : sf)
        stageFields_[e] = f;

    connect(obClose, &QPushButton::clicked, this, [this] { obCloseClick(); });
    connect(obAddStage, &QPushButton::clicked, this, [this] { obAddStageClick(); });
    connect(obDeleteStage, &QPushButton::clicked, this, [this] { obDeleteStageClick(); });
    connect(bgStageType, &QButtonGroup::idClicked, this, [this](int id) { obStageTypeClick(id); });
    // The row is moved first, so gMethodsStagesCellClick acts on the stage that was clicked rather
    // than the previous one.
    connect(gMethodStages, &QTableView::clicked, this, [this](const QModelIndex &i) {
        if (i.row() != dm_.qStages.currentRow())
            Run(dm_.qStages.moveTo(i.row()));
        gMethodStagesCellClick(i.column());
    });
    // A negative row means the set has no current row. The table selection is then left alone, but
    // the fields are still refilled.
    connect(&dm.qStages, &db::DataSet::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            gMethodStages->setCurrentIndex(stagesModel_->index(row, 0));
        ShowValues();
    });
    // A new method row or a reset of either set can change every value shown, so each one refills
    // the fields.
    connect(&dm.qMethodsAKB, &db::DataSet::currentRowChanged, this, [this] { ShowValues(); });
    connect(&dm.qStages, &db::DataSet::wasReset, this, [this] { ShowValues(); });
    connect(&dm.qMethodsAKB, &db::DataSet::wasReset, this, [this] { ShowValues(); });

    // Every scroll of the stage list shows its stage, shown or not.
    dm.OnStagesScroll = [this](db::DataSet &) { RefreshStagePanel(false); };
    // Fills the fields and the stage panel once before the dialog is first shown.
    ShowValues();
    RefreshStagePanel(false);
}

// The hook set in the constructor captures this, so it is cleared before the dialog goes away.
TfrmEditMethod::~TfrmEditMethod()
{
    dm_.OnStagesScroll = nullptr;
    if (frmEditMethod == this)
        frmEditMethod = nullptr;
}

// Success is silent. A failed status is reported with "Значение не записано", and the dialog stays
// as it is.
void TfrmEditMethod::Run(const db::Status &s)
{
    if (!s)
        ReportDbError(s, QStringLiteral("Значение не записано"));
}

// Centred first, then run modally through the program's prompter.
void TfrmEditMethod::ShowModal()
{
    CentreOnScreen(*this);
    ThePrompter().RunModal(*this);
}

// Method values come from the current qMethodsAKB row, and stage values from the current qStages
// row.
void TfrmEditMethod::ShowValues()
{
    const db::DataSet &q = dm_.qMethodsAKB;
    eMethodName->setText(q.asString(QStringLiteral("Name")));
    eMethodCapacity->setText(Real(q, "CapacityStr"));
    eMethodCurrency->setText(Real(q, "CurrencyStr"));
    eMethodCapacituProcent->setText(Real(q, "CapacityProcentStr"));
    eMethodVoltage->setText(Real(q, "VoltageStr"));
    eMethodHour->setText(Whole(q, "DurationHour"));
    // Keeps the visible hour field equal to the hidden one.
    eHour->setText(eMethodHour->text());  // eMethodHourChange
    eMethodMinutes->setText(Whole(q, "DurationMin"));
    eMethodSeconds->setText(Whole(q, "DurationSec"));
    eMethodCycleCount->setText(Whole(q, "CycleCountStr"));
    const db::DataSet &s = dm_.qStages;
    eCurrencyChargeStr->setText(Real(s, "CurrencyChargeStr"));
    eVoltageChargeStr->setText(Real(s, "VoltageChargeStr"));
    eCurrencyDischargeStr->setText(Real(s, "CurrencyDischargeStr"));
    eVoltageDischargeStr->setText(Real(s, "VoltageDischargeStr"));
    eChargeTime->setText(Whole(s, "ChargeTime"));
    eDischargeTime->setText(Whole(s, "DischargeTime"));
    eEndDurationHour->setText(Whole(s, "EndDurationHour"));
    eEndDurationMin->setText(Whole(s, "EndDurationMin"));
    eEndDurationSec->setText(Whole(s, "EndDurationSec"));
    eEndCurrencyStr->setText(Real(s, "EndCurrencyStr"));
    eEndVoltageStr->setText(Real(s, "EndVoltageStr"));
    eEndDeltaVoltageStr->setText(Real(s, "EndDeltaVoltageStr"));
    eEndTemperature->setText(Real(s, "EndTemperature"));
    eEndCapacityStr->setText(Real(s, "EndCapacityStr"));
    ShowUnlimitedMarks();
}

// The duration shows kUnlimited only when hours, minutes and seconds are all "0"; for example, 0 h
// 0 min 30 s stays numeric. A cycle count of "0" shows kUnlimited as well.
void TfrmEditMethod::ShowUnlimitedMarks()
{
    const QString zero = QStringLiteral("0");
    if (eHour->text() == zero && eMethodMinutes->text() == zero && eMethodSeconds->text() == zero)
        for (QLineEdit *e : {eHour, eMethodMinutes, eMethodSeconds})
            e->setText(kUnlimited);
    if (eMethodCycleCount->text() == zero)
        eMethodCycleCount->setText(kUnlimited);
}

// StagePanelView turns the stored StageType and EndType into what to show. A negative TypeButton
// leaves the type buttons and the setpoint groups as they were.
void TfrmEditMethod::RefreshStagePanel(bool askPosition)
{
    const db::DataSet &s = dm_.qStages;
    const TStagePanelView v = StagePanelView(static_cast<int>(s.asInt(QStringLiteral("StageType"))),
                                             static_cast<int>(s.asInt(QStringLiteral("EndType"))));
    if (v.TypeButton >= 0) {
        bgStageType->button(v.TypeButton)->setChecked(true);
        gbCharge->setVisible(v.Charge);
        gbDischarge->setVisible(v.Discharge);
        gbTimers->setVisible(v.Timers);
    }
    // Also called here because ShowValues may not have run since the last edit.
    ShowUnlimitedMarks();
    for (size_t k = 0; k < 6; ++k) {
        bgEndOf[k]->setChecked(v.End[k]);
        // The toggle's icon is CheckImage(1) when that end condition is on and CheckImage(0) when
        // it is off, and its panel is visible only when it is on.
        bgEndOf[k]->setIcon(QIcon(CheckImage(v.End[k] ? 1 : 0)));
        endPanels_[k]->setVisible(v.End[k]);
    }
    // After the position question, a second pass without the question redraws the panel for the
    // stage's new place. The return stops the profiles being drawn twice.
    if (askPosition) {
        Run(Logic.AskStagePosition());
        RefreshStagePanel(false);
        return;
    }
    DrawProfiles();
}

// Both charts use the id of the current method. The voltage profile is drawn only if the current
// profile succeeded, so at most one error is reported.
void TfrmEditMethod::DrawProfiles()
{
    const int64_t methodId = dm_.qMethodsAKB.asInt(QStringLiteral("id_methods"));
    db::Status s = DrawCurrentProfile(dm_, methodId, *chCurrency);
    if (s)
        s = DrawVoltageProfile(dm_, methodId, *chVoltage);
    if (!s)
        ReportDbError(s, QStringLiteral("Профиль метода не построен"));
}

// A light palette gives a white background with darker line colours; otherwise the background is
// black with bright yellow and cyan.
void TfrmEditMethod::ApplyColorScheme()
{
    const bool light = LightPaletteActive();
    const QColor back = light ? QColor(Qt::white) : QColor(Qt::black);
    chVoltage->SetColours(back, light ? QColor(176, 176, 0) : QColor(255, 255, 0));
    chCurrency->SetColours(back, light ? QColor(0, 123, 198) : QColor(0, 255, 255));
}

// Only mouse presses are handled. Returning true swallows the press, so the read-only field itself
// never reacts to it.
bool TfrmEditMethod::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        if (auto it = methodFields_.find(watched); it != methodFields_.end()) {
            Run(Logic.EditMethodField(it->second));
            // Name and cycle count skip the stage-panel refresh and profile redraw; every other
            // method field triggers it.
            if (it->second != TMethodField::Name && it->second != TMethodField::CycleCount)
                RefreshStagePanel(false);
            ShowValues();
            return true;
        }
        if (auto it = stageFields_.find(watched); it != stageFields_.end()) {
            Run(Logic.EditStageField(it->second));
            RefreshStagePanel(false);
            ShowValues();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The fields are refilled each time the dialog appears.
void TfrmEditMethod::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    ShowValues();
    // For a method still carrying kNewMethodName, the name is asked for once the dialog is on
    // screen. The zero-delay timer runs after the show completes, and the isVisible check skips
    // the question if the dialog has already gone.
    if (Logic.OpenedName == kNewMethodName)
        QTimer::singleShot(0, this, [this] {
            if (isVisible())
                Run(Logic.EditMethodField(TMethodField::Name));
            ShowValues();
        });
}

void TfrmEditMethod::reject()
{
    // No border icons and no Escape: "Закрыть" is the only way out, but for
    // the end of the program. What was entered lies in the methods form's
    // edit mode, which is rolled back as that form closes.
    if (!ShuttingDown)
        return;
    // Records which method's editing the shutdown cut short.
    NoteOnShutdown(QStringLiteral("изменение метода «%1» прервано").arg(Logic.OpenedName));
    QDialog::reject();
}

// A failure from Logic.Close is reported, but the dialog is accepted anyway.
void TfrmEditMethod::obCloseClick()
{
    db::Status s = Logic.Close();
    if (!s)
        ReportDbError(s, QStringLiteral("Связи метода с моделями не обновлены"));
    accept();
}

void TfrmEditMethod::obAddStageClick()
{
    // Each stage action goes through Logic, then the panel is redrawn from whatever Logic stored.
    Run(Logic.AddStage());
    RefreshStagePanel(false);
}

void TfrmEditMethod::obDeleteStageClick()
{
    // Confirm is handed to Logic as a callback; Logic decides whether to ask.
    Run(Logic.DeleteStage([this] { return Confirm(QStringLiteral("Удалить этап?")); }));
    RefreshStagePanel(false);
}

// tag is the button id, 0 to 3 in the order Charge, Discharge, Impuls, Pause.
void TfrmEditMethod::obStageTypeClick(int tag)
{
    Run(Logic.SetStageType(tag));
    RefreshStagePanel(false);
}

void TfrmEditMethod::obEndStageClick()
{
    // By the time the clicked signal arrives, the toggle has already flipped. All six states are
    // combined by EndTypeOf, and RefreshStagePanel then resets every toggle from the EndType
    // actually stored.
    std::array<bool, 6> on{};
    for (size_t k = 0; k < 6; ++k)
        on[k] = bgEndOf[k]->isChecked();
    Run(Logic.SetEndType(EndTypeOf(on)));
    RefreshStagePanel(false);
}

void TfrmEditMethod::gMethodStagesCellClick(int column)
{
    // A column with no field gives a negative value and is ignored. Only the column backed by the
    // "pos" field asks for a new stage position.
    const int f = stagesModel_->fieldOfColumn(column);
    if (f >= 0 && dm_.qStages.fieldDef(f).name == QStringLiteral("pos"))
        RefreshStagePanel(true);
}
