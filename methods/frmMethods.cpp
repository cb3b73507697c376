/*
 * Builds the methods library window. It browses and edits battery models and their methods, and
 * also serves as the chooser that binds a method to a module. The work is done by Tree (model tree
 * and edit mode), Grid (methods grid, the two setpoint panels and the voltage summary), Models
 * (model and group dialogs) and Modules. The form turns clicks into their calls and redraws
 * through SyncTree, SelectGridRow, ShowEditModeControls and UpdateVoltageSummary. syncing_ marks
 * changes the form itself makes to the tree or grid, so their signal handlers do not feed them
 * back into the data sets. busy_ refuses input while Choose binds a method. ShowMethodChoice opens
 * the chooser, "Выбрать"/"Сохранить" and "Отмена" change meaning with edit mode, and shutdown
 * undoes an open edit and rolls back any open transaction.
 */
#include "methods/frmMethods.h"

#include "methods/ExchangeForm.h"
#include "methods/MethodsWidgets.h"
#include "methods/ModelDialogs.h"
#include "methods/WriteMethodsForm.h"
#include "methods/frmEditMethod.h"
#include "platform/DbTableModel.h"
#include "platform/Prompter.h"
#include "platform/StyleManager.h"
#include "shell/Boxes.h"
#include "shell/KbdLogic.h"
#include "shell/ScreenFit.h"
#include "shell/Settings.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

// Set back to null by the destructor, but only while it still points at the instance being
// destroyed.
TfrmMethods *frmMethods = nullptr;

namespace {

const QString kFont = QStringLiteral("DejaVu Sans");
// The height of every bar button made by Button below. The top bar overrides it to 50.
constexpr int kBarButtonH = 56;
// The bottom bar's widths let all thirteen edit-mode buttons stand in one
// row on a 1024-pixel screen.
constexpr int kGlyphW = 50;

// Fixed at width by kBarButtonH, and KeepMinimumSize holds that same size as the floor. The button
// takes no focus, so a touch leaves grid focus in place.
QPushButton *Button(const QString &name, const QString &text, QWidget *parent, int width)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setFixedSize(width, kBarButtonH);
    KeepMinimumSize(b, b->size());
    b->setFocusPolicy(Qt::NoFocus);
    SetWidgetFont(b, kFont, 20);
    return b;
}

// The object name lets styles and lookups find the label; the size defaults to 18 pixels.
QLabel *Label(const QString &name, const QString &text, QWidget *parent, int px = 18)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    SetWidgetFont(l, kFont, px);
    return l;
}

}  // namespace

// Grid and Models reach the keyboard through lambdas that call the Keyboard member when used.
// Models works on the same Tree the form uses. The window is not modal, so the rest of the program
// stays usable while it is open.
TfrmMethods::TfrmMethods(TDM &dm, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      Keyboard(KeyboardEntry), Tree(dm),
      Grid(dm, [this](QString &text, int mode) { return Keyboard(text, mode); }), Models(dm, Tree),
      Modules(ProgramModules()), Confirm(AskYes), dm_(dm)
{
    setObjectName(QStringLiteral("frmMethods"));
    setWindowTitle(QStringLiteral("Методы"));
    setModal(false);
    SetWidgetFont(this, kFont, 17);
    // Slim padding and no floor of the style's own: the captions fit their
    // buttons, which keep the widths given here, under any style.
    setStyleSheet(styleSheet() + QStringLiteral("QPushButton { padding: 4px 6px; min-width: 0px; }"));

    auto *root = new QVBoxLayout;
    root->setContentsMargins(6, 4, 6, 6);
    root->setSpacing(4);

    // Top bar: the exchange and writing entries have their places here.
    auto *top = new QHBoxLayout;
    obExport = Button(QStringLiteral("obExport"), QStringLiteral("Экспорт"), this, 150);
    obImport = Button(QStringLiteral("obImport"), QStringLiteral("Импорт"), this, 150);
    obWriteMethods = Button(QStringLiteral("obWriteMethods"), QStringLiteral("Записать"), this, 150);
    // The three entries share a height of 50, smaller than the bottom bar's 56.
    for (QPushButton *b : {obExport, obImport, obWriteMethods}) {
        b->setFixedHeight(50);
        top->addWidget(b);
    }
    top->addStretch();
    root->addLayout(top);

    auto *titles = new QHBoxLayout;
    Label5 = Label(QStringLiteral("Label5"), QStringLiteral("Модели АКБ"), this);
    Label6 = Label(QStringLiteral("Label6"), QStringLiteral("Методы"), this);
    // 433 matches the fixed width of the left box below, so each title sits over its column.
    Label5->setFixedWidth(433);
    for (QLabel *l : {Label5, Label6}) {
        l->setFixedHeight(25);
        l->setAlignment(Qt::AlignCenter);
        titles->addWidget(l);
    }
    root->addLayout(titles);

    auto *middle = new QHBoxLayout;
    auto *left = new QVBoxLayout;
    obAllModeles = new QPushButton(QStringLiteral("Все модели"), this);
    obAllModeles->setObjectName(QStringLiteral("obAllModeles"));
    obAllModeles->setFixedHeight(53);
    obAllModeles->setFocusPolicy(Qt::NoFocus);
    SetWidgetFont(obAllModeles, kFont, 25);
    tvModeles = new QTreeWidget(this);
    tvModeles->setObjectName(QStringLiteral("tvModeles"));
    tvModeles->setHeaderHidden(true);
    tvModeles->setIndentation(25);
    tvModeles->setIconSize(QSize(22, 22));
    tvModeles->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvModeles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvModeles->setUniformRowHeights(true);
    tvModeles->setExpandsOnDoubleClick(false);
    SetWidgetFont(tvModeles, kFont, 30);
    // The viewport filter sees press positions for the check strip; the filter on the tree itself
    // sees FocusIn.
    tvModeles->viewport()->installEventFilter(this);
    tvModeles->installEventFilter(this);
    gModeles = new QTableView(this);
    gModeles->setObjectName(QStringLiteral("gModeles"));
    // The model grid is hidden but still wired up: its clicks go to gModelesCellClick and its key
    // releases refresh the summary.
    modelsModel_ = new db::DataSetModel(&dm.qModeles, this);
    gModeles->setModel(modelsModel_);
    gModeles->setItemDelegate(new TGridCellPainter({{true}, {}, {}}, gModeles));
    gModeles->installEventFilter(this);
    gModeles->hide();  // covered by the tree and "Все модели"
    left->addWidget(obAllModeles);
    left->addWidget(tvModeles, 1);
    left->addWidget(gModeles);
    auto *leftBox = new QWidget(this);
    leftBox->setLayout(left);
    left->setContentsMargins(0, 0, 0, 0);
    leftBox->setFixedWidth(433);
    middle->addWidget(leftBox);

    auto *right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    gMethods = new QTableView(this);
    gMethods->setObjectName(QStringLiteral("gMethods"));
    methodsModel_ = new db::DataSetModel(&dm.qMethodsAKB, this);
    gMethods->setModel(methodsModel_);
    gMethods->horizontalHeader()->hide();
    gMethods->verticalHeader()->setDefaultSectionSize(44);
    gMethods->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    gMethods->verticalHeader()->hide();
    gMethods->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gMethods->setSelectionMode(QAbstractItemView::SingleSelection);
    gMethods->setSelectionBehavior(QAbstractItemView::SelectRows);
    gMethods->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    gMethods->installEventFilter(this);
    SetWidgetFont(gMethods, kFont, 24);
    // The shown columns, in the order of TMethodColumn.
    const int count = methodsModel_->columnCount();
    std::vector<TGridCellPainter::Column> painters(static_cast<size_t>(count));
    columnOf_.assign(static_cast<size_t>(count), TMethodColumn::Name);
    std::vector<int> order(kMethodColumns, -1);
    for (int col = 0; col < count; ++col) {
        const QString name = dm.qMethodsAKB.fieldDef(methodsModel_->fieldOfColumn(col)).name;
        bool shown = false;
        for (int k = 0; k < kMethodColumns; ++k) {
            const auto mc = static_cast<TMethodColumn>(k);
            if (name.compare(MethodColumnField(mc), Qt::CaseInsensitive) == 0) {
                shown = true;
                columnOf_[static_cast<size_t>(col)] = mc;
                order[static_cast<size_t>(k)] = col;
                // The third painter value is 17 for Currency and Percent and 26 for the rest; the
                // first is true only for the Used column.
                const bool small = mc == TMethodColumn::Currency || mc == TMethodColumn::Percent;
                painters[static_cast<size_t>(col)] = {mc == TMethodColumn::Used, false, small ? 17 : 26, true};
            }
        }
        gMethods->setColumnHidden(col, !shown);
    }
    gMethods->setItemDelegate(new TGridCellPainter(painters, gMethods));
    // Widths are indexed by TMethodColumn. A 0 leaves the column at its default, and a column that
    // was not found is skipped.
    const int widths[kMethodColumns] = {44, 60, 0, 130, 130, 100, 100};
    for (int k = 0; k < kMethodColumns; ++k)
        if (order[static_cast<size_t>(k)] >= 0 && widths[k] > 0)
            gMethods->setColumnWidth(order[static_cast<size_t>(k)], widths[k]);
    gMethods->horizontalHeader()->setSectionResizeMode(order[static_cast<size_t>(TMethodColumn::Name)],
                                                       QHeaderView::Stretch);
    // The view column of a TMethodColumn, or -1 if no field matched it.
    auto col = [&](TMethodColumn c) { return order[static_cast<size_t>(c)]; };
    // Each entry gives two view columns, a value of 0, 1 or 2, and a caption. "Ток" is the only
    // entry whose two columns differ, running from Currency to Percent above the separate captions
    // "Ток, А" and "% от С".
    panMethodsHeader = new TMethodsHeader(
        gMethods,
        {{col(TMethodColumn::Used), col(TMethodColumn::Used), 0, QStringLiteral("V")},
         {col(TMethodColumn::Pos), col(TMethodColumn::Pos), 0, QStringLiteral("№")},
         {col(TMethodColumn::Name), col(TMethodColumn::Name), 0, QStringLiteral("Название")},
         {col(TMethodColumn::Voltage), col(TMethodColumn::Voltage), 1, QStringLiteral("Напряжение")},
         {col(TMethodColumn::Voltage), col(TMethodColumn::Voltage), 2, QStringLiteral("В")},
         {col(TMethodColumn::Capacity), col(TMethodColumn::Capacity), 1, QStringLiteral("Ёмкость C")},
         {col(TMethodColumn::Capacity), col(TMethodColumn::Capacity), 2, QStringLiteral("А*ч")},
         {col(TMethodColumn::Currency), col(TMethodColumn::Percent), 1, QStringLiteral("Ток")},
         {col(TMethodColumn::Currency), col(TMethodColumn::Currency), 2, QStringLiteral("Ток, А")},
         {col(TMethodColumn::Percent), col(TMethodColumn::Percent), 2, QStringLiteral("% от С")}},
        this);
    panMethodsHeader->setObjectName(QStringLiteral("panMethodsHeader"));
    panMethodsHeader->setFixedHeight(56);
    SetWidgetFont(panMethodsHeader, kFont, 18);
    right->addWidget(panMethodsHeader);
    right->addWidget(gMethods, 1);

    auto *summary = new QFrame(this);
    summary->setObjectName(QStringLiteral("panSummary"));
    summary->setFrameShape(QFrame::StyledPanel);
    summary->setFixedHeight(117);
    SetWidgetFont(summary, kFont, 18);
    auto *sg = new QGridLayout(summary);
    sg->setContentsMargins(6, 4, 6, 4);
    sg->setHorizontalSpacing(4);
    // The two setpoint panels start at "0.0". A press on either goes through eventFilter to
    // PanelEntry, and UpdateVoltageSummary rewrites them from Grid.
    eZRMUset = Label(QStringLiteral("eZRMUset"), QStringLiteral("0.0"), summary);
    eZRMIset = Label(QStringLiteral("eZRMIset"), QStringLiteral("0.0"), summary);
    for (QLabel *p : {eZRMUset, eZRMIset}) {
        p->setFixedSize(120, 40);
        p->setAlignment(Qt::AlignCenter);
        p->setCursor(Qt::PointingHandCursor);
        p->setAutoFillBackground(true);
        SetWidgetFont(p, QStringLiteral("DejaVu Sans Mono"), 30, true);
        p->installEventFilter(this);
    }
    sg->addWidget(Label(QStringLiteral("lbUset"), QStringLiteral("Напряжение АКБ"), summary, 15), 0, 0, 1, 2);
    sg->addWidget(eZRMUset, 1, 0);
    sg->addWidget(Label(QStringLiteral("lbUunit"), QStringLiteral(" В"), summary), 1, 1);
    sg->addWidget(Label(QStringLiteral("lbIset"), QStringLiteral("Максимальный ток"), summary, 15), 0, 2, 1, 2);
    sg->addWidget(eZRMIset, 1, 2);
    sg->addWidget(Label(QStringLiteral("lbIunit"), QStringLiteral(" А"), summary), 1, 3);
    auto *lines = new QGridLayout;
    lines->setHorizontalSpacing(5);
    lbMaxU = Label(QStringLiteral("lbMaxU"), QStringLiteral("---"), summary);
    lbMaxUStage = Label(QStringLiteral("lbMaxUStage"), QStringLiteral("---"), summary);
    lbIperMaxU = Label(QStringLiteral("lbIperMaxU"), QStringLiteral("---"), summary);
    lbMinU = Label(QStringLiteral("lbMinU"), QStringLiteral("---"), summary);
    lbMinUStage = Label(QStringLiteral("lbMinUStage"), QStringLiteral("---"), summary);
    lbIperMinU = Label(QStringLiteral("lbIperMinU"), QStringLiteral("---"), summary);
    // Row 0 shows the maximum and row 1 the minimum. Each row has a value, its stage and the
    // current at it, filled in by UpdateVoltageSummary.
    const QString rowTitle[2] = {QStringLiteral("Максимальное напряжение"), QStringLiteral("Минимальное напряжение")};
    QLabel *rowValues[2][3] = {{lbMaxU, lbMaxUStage, lbIperMaxU}, {lbMinU, lbMinUStage, lbIperMinU}};
    for (QLabel *l : {lbMaxU, lbMaxUStage, lbIperMaxU, lbMinU, lbMinUStage, lbIperMinU})
        SetWidgetFont(l, kFont, 15, true);
    for (int r = 0; r < 2; ++r) {
        lines->addWidget(Label({}, rowTitle[r], summary, 15), r, 0);
        lines->addWidget(rowValues[r][0], r, 1);
        lines->addWidget(Label({}, QStringLiteral("этап"), summary, 15), r, 2);
        lines->addWidget(rowValues[r][1], r, 3);
        lines->addWidget(Label({}, QStringLiteral("при токе"), summary, 15), r, 4);
        lines->addWidget(rowValues[r][2], r, 5);
    }
    sg->addLayout(lines, 0, 4, 2, 1);
    sg->setColumnStretch(4, 1);
    right->addWidget(summary);
    middle->addLayout(right, 1);
    root->addLayout(middle, 1);

    // Bottom bar.
    auto *bottom = new QHBoxLayout;
    // Model buttons on the left, mode buttons in the middle and method buttons on the right.
    // ShowEditModeControls hides the editing ones outside edit mode.
    bottom->setSpacing(4);
    obEditModeles = Button(QStringLiteral("obEditModeles"), QStringLiteral("✎"), this, kGlyphW);
    obCopyModel = Button(QStringLiteral("obCopyModel"), QStringLiteral("❐"), this, kGlyphW);
    obDeleteModel = Button(QStringLiteral("obDeleteModel"), QStringLiteral("−"), this, kGlyphW);
    obAddModel = Button(QStringLiteral("obAddModel"), QStringLiteral("+"), this, kGlyphW);
    obPrevAKBModel = Button(QStringLiteral("obPrevAKBModel"), QStringLiteral("▲"), this, kGlyphW);
    obNextAKBModel = Button(QStringLiteral("obNextAKBModel"), QStringLiteral("▼"), this, kGlyphW);
    obEditEnable = Button(QStringLiteral("obEditEnable"), QStringLiteral("Изменить"), this, 140);
    // Its checked state is set back from Tree.EditMode after every save, cancel or failed start.
    obEditEnable->setCheckable(true);
    obMethod = Button(QStringLiteral("obMethod"), QStringLiteral("Редактировать"), this, 180);
    obSave = Button(QStringLiteral("obSave"), QStringLiteral("Выбрать"), this, 140);
    obSave->setDefault(true);
    obCancel = Button(QStringLiteral("obCancel"), QStringLiteral("Отмена"), this, 110);
    obPrevMethods = Button(QStringLiteral("obPrevMethods"), QStringLiteral("▲"), this, kGlyphW);
    obNextMethods = Button(QStringLiteral("obNextMethods"), QStringLiteral("▼"), this, kGlyphW);
    obAddMethod = Button(QStringLiteral("obAddMethod"), QStringLiteral("+"), this, kGlyphW);
    obDelMethod = Button(QStringLiteral("obDelMethod"), QStringLiteral("−"), this, kGlyphW);
    for (QPushButton *b : {obEditModeles, obCopyModel, obDeleteModel, obAddModel, obPrevAKBModel, obNextAKBModel})
        bottom->addWidget(b);
    bottom->addStretch();
    for (QPushButton *b : {obEditEnable, obMethod, obSave, obCancel})
        bottom->addWidget(b);
    bottom->addStretch();
    for (QPushButton *b : {obPrevMethods, obNextMethods, obAddMethod, obDelMethod})
        bottom->addWidget(b);
    // On a smaller screen the rest scrolls; the bottom bar stays in view.
    LayScrollable(*this, root, bottom);
    SetDesignSize(*this, QSize(1274, 762));

    connect(obExport, &QPushButton::clicked, this, [this] { obExportClick(); });
    connect(obImport, &QPushButton::clicked, this, [this] { obImportClick(); });
    connect(obWriteMethods, &QPushButton::clicked, this, [this] { obWriteMethodsClick(); });
    connect(obAllModeles, &QPushButton::clicked, this, [this] { obAllModelesClick(); });
    connect(obPrevAKBModel, &QPushButton::clicked, this, [this] { obPrevAKBModelClick(); });
    connect(obNextAKBModel, &QPushButton::clicked, this, [this] { obNextAKBModelClick(); });
    connect(obEditEnable, &QPushButton::clicked, this, [this] { obEditEnableClick(); });
    connect(obSave, &QPushButton::clicked, this, [this] { obSaveClick(); });
    connect(obCancel, &QPushButton::clicked, this, [this] { obCancelClick(); });
    connect(obPrevMethods, &QPushButton::clicked, this, [this] { obPrevMethodsClick(); });
    connect(obNextMethods, &QPushButton::clicked, this, [this] { obNextMethodsClick(); });
    connect(obMethod, &QPushButton::clicked, this, [this] { obMethodClick(); });
    connect(obAddMethod, &QPushButton::clicked, this, [this] { obAddMethodClick(); });
    connect(obDelMethod, &QPushButton::clicked, this, [this] { obDelMethodClick(); });
    connect(obAddModel, &QPushButton::clicked, this, [this] { obAddModelClick(); });
    connect(obCopyModel, &QPushButton::clicked, this, [this] { obCopyModelClick(); });
    connect(obEditModeles, &QPushButton::clicked, this, [this] { obEditModelesClick(); });
    connect(obDeleteModel, &QPushButton::clicked, this, [this] { obDeleteModelClick(); });
    connect(gModeles, &QTableView::clicked, this,
            [this](const QModelIndex &i) { gModelesCellClick(i.row(), i.column()); });
    connect(gMethods, &QTableView::clicked, this,
            [this](const QModelIndex &i) { gMethodsCellClick(i.row(), i.column()); });
    connect(gMethods, &QTableView::doubleClicked, this, [this] { gMethodsDblClick(); });
    // Moving the grid's current cell moves qMethodsAKB too, but not while SelectGridRow is placing
    // the cell itself (syncing_). Without that check, the two would drive each other.
    connect(gMethods->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &cur) {
                if (!syncing_ && cur.isValid() && cur.row() != dm_.qMethodsAKB.currentRow())
                    Run(dm_.qMethodsAKB.moveTo(cur.row()));
            });
    connect(&dm.qMethodsAKB, &db::DataSet::currentRowChanged, this, [this] { SelectGridRow(); });

    // Tree events come from the view; the view is rebuilt after the event.
    auto later = [this] { QTimer::singleShot(0, this, [this] { SyncTree(); }); };
    connect(tvModeles, &QTreeWidget::currentItemChanged, this, [this, later](QTreeWidgetItem *cur) {
        // SyncTree's own setCurrentItem calls, and the null item left after clear, are not
        // selections.
        if (syncing_ || !cur)
            return;
        Run(Tree.Select(PosOf(cur)));
        later();
    });
    connect(tvModeles, &QTreeWidget::itemExpanded, this, [this, later](QTreeWidgetItem *item) {
        const TTreePos p = PosOf(item);
        // The setExpanded calls in SyncTree and expanding an already-open group both fall out
        // here, as do child items.
        if (syncing_ || p.Child >= 0 || Tree.Nodes[static_cast<size_t>(p.Group)].Expanded)
            return;
        Run(Tree.Expand(p.Group));
        later();
    });
    connect(tvModeles, &QTreeWidget::itemCollapsed, this, [this, later](QTreeWidgetItem *item) {
        const TTreePos p = PosOf(item);
        if (syncing_ || p.Child >= 0)
            return;
        Run(Tree.Collapse(p.Group));
        later();
    });

    // Tree reports a new selection by refreshing the summary with reread data.
    Tree.OnSelectionChanged = [this] { UpdateVoltageSummary(true); };
    // The column acted on is the grid's current column, else the last clicked column, else the
    // visible Name column. std::max keeps a -1 from indexing columnOf_.
    Tree.OnAllModelsCellAction = [this]() -> db::Status {
        const QModelIndex cur = gMethods->currentIndex();
        const int c = cur.isValid() ? cur.column() : lastColumn_ >= 0 ? lastColumn_ : ViewColumn(TMethodColumn::Name);
        db::Status s = Grid.CellAction(columnOf_[static_cast<size_t>(std::max(0, c))]);
        UpdateVoltageSummary(false);
        return s;
    };

    // Model and group dialogs come from ModelForm and GroupForm, which prefer the program's shared
    // forms. Messages, questions and keyboard entry reuse the form's own handlers.
    Models.ModelDialog = [this](TModelFields &f) { return ModelForm()->Execute(f); };
    Models.GroupDialog = [this](TGroupFields &f) { return GroupForm()->Execute(f); };
    Models.Confirm = [this](const QString &q) { return Confirm(q); };
    Models.Message = [](const QString &m) { ThePrompter().Message(m, {}, Prompter::Icon::Warning); };
    Models.Keyboard = [this](QString &text, int mode) { return Keyboard(text, mode); };
    Models.OnSummary = [this] { UpdateVoltageSummary(true); };
    Models.OnTreeRebuilt = [this] { SyncTree(); };

    // The bar starts in browse layout, with the panel colours for the palette now active.
    ShowEditModeControls();
    ApplyPanelColours();
}

TfrmMethods::~TfrmMethods()
{
    if (frmMethods == this)
        frmMethods = nullptr;
}

// Created on first use without a parent and owned by ownEditor_. Later calls return the same
// editor.
TfrmEditMethod *TfrmMethods::Editor()
{
    if (!editor_) {
        ownEditor_ = std::make_unique<TfrmEditMethod>(dm_);
        editor_ = ownEditor_.get();
    }
    return editor_;
}

// The program's shared frmModel is used when it exists; otherwise the form's own instance is made
// once and kept.
TfrmModel *TfrmMethods::ModelForm()
{
    if (frmModel)
        return frmModel;
    if (!ownModelForm_)
        ownModelForm_ = std::make_unique<TfrmModel>(dm_);
    return ownModelForm_.get();
}

TfrmModelesGroup *TfrmMethods::GroupForm()
{
    if (frmModelesGroup)
        return frmModelesGroup;
    if (!ownGroupForm_)
        ownGroupForm_ = std::make_unique<TfrmModelesGroup>();
    return ownGroupForm_.get();
}

// The first visible view column that maps to c, or -1 if none does.
int TfrmMethods::ViewColumn(TMethodColumn c) const
{
    for (size_t i = 0; i < columnOf_.size(); ++i)
        if (columnOf_[i] == c && !gMethods->isColumnHidden(static_cast<int>(i)))
            return static_cast<int>(i);
    return -1;
}

void TfrmMethods::Run(const db::Status &s, const QString &what)
{
    if (!s)
        ReportDbError(s, what);
}

// refresh is passed through to Grid. Both panels and all six summary labels are then rewritten
// from what Grid holds, even when Grid reports an error.
void TfrmMethods::UpdateVoltageSummary(bool refresh)
{
    Run(Grid.UpdateVoltageSummary(refresh));
    eZRMIset->setText(Grid.PanelI);
    eZRMUset->setText(Grid.PanelU);
    const TSummaryTexts mx = SummaryTexts(Grid.Summary.Max), mn = SummaryTexts(Grid.Summary.Min);
    lbMaxU->setText(mx.U);
    lbMaxUStage->setText(mx.Stage);
    lbIperMaxU->setText(mx.I);
    lbMinU->setText(mn.U);
    lbMinUStage->setText(mn.Stage);
    lbIperMinU->setText(mn.I);
}

// Both palette and stylesheet colours are set: white background and black text for a light
// palette, the reverse otherwise.
void TfrmMethods::ApplyPanelColours()
{
    const bool light = LightPaletteActive();
    for (QLabel *p : {eZRMIset, eZRMUset}) {
        QPalette pal = p->palette();
        pal.setColor(QPalette::Window, light ? Qt::white : Qt::black);
        pal.setColor(QPalette::WindowText, light ? Qt::black : Qt::white);
        p->setPalette(pal);
        SetWidgetFont(p, QStringLiteral("DejaVu Sans Mono"), 30, true);
        p->setStyleSheet(p->styleSheet() + QStringLiteral("QLabel{background:%1;color:%2;}")
                                               .arg(light ? QStringLiteral("white") : QStringLiteral("black"),
                                                    light ? QStringLiteral("black") : QStringLiteral("white")));
    }
}

// A group index outside the tree gives null. A negative Child gives the group item itself; an
// unknown child index makes QTreeWidgetItem::child return null.
QTreeWidgetItem *TfrmMethods::ItemOf(TTreePos p) const
{
    if (p.Group < 0 || p.Group >= tvModeles->topLevelItemCount())
        return nullptr;
    QTreeWidgetItem *g = tvModeles->topLevelItem(p.Group);
    return p.Child < 0 ? g : g->child(p.Child);
}

// A child gives its group's index and its own index under that group. A top-level item gives its
// index and -1, and null gives a default TTreePos.
TTreePos TfrmMethods::PosOf(QTreeWidgetItem *item) const
{
    if (!item)
        return {};
    if (QTreeWidgetItem *parent = item->parent())
        return {tvModeles->indexOfTopLevelItem(parent), parent->indexOfChild(item)};
    return {tvModeles->indexOfTopLevelItem(item), -1};
}

// The whole tree is rebuilt from Tree.Nodes with updates off, so it repaints once. syncing_ makes
// the tree's signal handlers ignore the clear, the inserts and setCurrentItem.
void TfrmMethods::SyncTree()
{
    syncing_ = true;
    tvModeles->setUpdatesEnabled(false);
    tvModeles->clear();
    const QPixmap images[2] = {CheckImage(0), CheckImage(1)};
    for (const TTreeNode &g : Tree.Nodes) {
        auto *gi = new QTreeWidgetItem(tvModeles, QStringList{g.Text});
        // A negative Image means no icon. Any value above 0 shows CheckImage(1) and 0 shows
        // CheckImage(0); for example, an Image of 2 still shows CheckImage(1).
        if (g.Image >= 0)
            gi->setIcon(0, QIcon(images[g.Image > 0 ? 1 : 0]));
        for (const TTreeNode &m : g.Children) {
            auto *mi = new QTreeWidgetItem(gi, QStringList{m.Text});
            if (m.Image >= 0)
                mi->setIcon(0, QIcon(images[m.Image > 0 ? 1 : 0]));
        }
        gi->setExpanded(g.Expanded);
    }
    // With no item at Tree.Selected, the tree is left with no current item and no selection.
    if (QTreeWidgetItem *sel = ItemOf(Tree.Selected)) {
        tvModeles->setCurrentItem(sel);
        tvModeles->scrollToItem(sel);
    } else {
        tvModeles->setCurrentItem(nullptr);
        tvModeles->clearSelection();
    }
    tvModeles->setUpdatesEnabled(true);
    syncing_ = false;
}

void TfrmMethods::SelectGridRow()
{
    // With no current row, the grid is left as it is.
    const int row = dm_.qMethodsAKB.currentRow();
    if (row < 0)
        return;
    syncing_ = true;
    const QModelIndex cur = gMethods->currentIndex();
    // The same column fallback as OnAllModelsCellAction, so moving rows keeps the column the user
    // was working in.
    const int col = cur.isValid() ? cur.column() : lastColumn_ >= 0 ? lastColumn_ : ViewColumn(TMethodColumn::Name);
    gMethods->setCurrentIndex(methodsModel_->index(row, std::max(0, col)));
    syncing_ = false;
}

void TfrmMethods::ShowEditModeControls()
{
    // Edit mode hides "Изменить", renames "Выбрать" to "Сохранить" and shows the method, model and
    // stage-edit buttons. In edit mode the grids select single cells, so a click names one value.
    const bool edit = Tree.EditMode();
    obEditEnable->setVisible(!edit);
    obSave->setText(edit ? QStringLiteral("Сохранить") : QStringLiteral("Выбрать"));
    obMethod->setVisible(edit);
    obAddMethod->setVisible(edit);
    obDelMethod->setVisible(edit);
    obAddModel->setVisible(edit);
    obDeleteModel->setVisible(edit);
    // An import writes at once and a module must get what the library keeps:
    // neither may run inside the edit's transaction, which "Отмена" undoes.
    obImport->setEnabled(!edit);
    obWriteMethods->setEnabled(!edit);
    const auto behaviour = edit ? QAbstractItemView::SelectItems : QAbstractItemView::SelectRows;
    gMethods->setSelectionBehavior(behaviour);
    gModeles->setSelectionBehavior(behaviour);
    SelectGridRow();
}

bool TfrmMethods::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        // While a choice is being bound, every press on a filtered widget is swallowed.
        if (busy_)
            return true;
        if (watched == eZRMIset) {
            eZRMIsetMouseDown();
            return true;
        }
        if (watched == eZRMUset) {
            eZRMUsetMouseDown();
            return true;
        }
        if (watched == tvModeles->viewport() && Tree.EditMode()) {
            const QPoint at = static_cast<QMouseEvent *>(event)->position().toPoint();
            if (QTreeWidgetItem *item = tvModeles->itemAt(at)) {
                const QRect r = tvModeles->visualItemRect(item);
                // The strip is judged from the press x and where the item text starts: the item
                // rect's left plus the icon width plus 6. For example, a left of 25 with 22-pixel
                // icons gives 53. Only in edit mode does a press there toggle the check instead of
                // selecting.
                const int textLeft = r.left() + tvModeles->iconSize().width() + 6;
                if (OnCheckStrip(at.x(), textLeft)) {
                    const TTreePos p = PosOf(item);
                    Run(Tree.ToggleCheck(p));
                    SyncTree();
                    return true;
                }
            }
        }
    }
    // Moving through a grid with keys refreshes the panels (gMethodsKeyUp, gModelesKeyUp).
    if ((watched == gMethods || watched == gModeles) && event->type() == QEvent::KeyRelease && !busy_)
        UpdateVoltageSummary(true);
    // Entering the tree lets Tree react first, then rebuilds the tree after the focus event has
    // finished.
    if (watched == tvModeles && event->type() == QEvent::FocusIn && !syncing_) {
        Run(Tree.OnTreeEnter());
        QTimer::singleShot(0, this, [this] { SyncTree(); });
    }
    return QDialog::eventFilter(watched, event);
}

// ---- exchange and writing ----

void TfrmMethods::obExportClick()
{
    // Export is available in both modes; import and writing are not.
    ExportEntry(dm_, this);
}

void TfrmMethods::obImportClick()
{
    // Refused in edit mode even though the button is disabled then. After a successful import, the
    // tree is refilled with FillModelTree(true) and redrawn.
    if (Tree.EditMode())
        return;
    if (ImportEntry(dm_, this)) {
        Run(Tree.FillModelTree(true));
        SyncTree();
    }
}

void TfrmMethods::obWriteMethodsClick()
{
    // Writing needs a single target module, not all of them, and no edit under way. A target that
    // Modules can no longer find does nothing.
    if (TargetModule.All || Tree.EditMode())
        return;
    const ModulePtr module = Modules.Find(TargetModule);
    if (!module)
        return;
    // The write dialog shares this form's keyboard and lists the methods of the target module's
    // address.
    TfrmWriteMethods &w = WriteMethodsDialog(dm_, this);
    w.Keyboard = Keyboard;
    w.FillMethodList(module->Address);
    w.ApplyChartColors();
    ThePrompter().RunModal(w);
}

// ---- browser ----

void TfrmMethods::obAllModelesClick()
{
    // Each browser action changes Tree's nodes and selection, then the tree widget is rebuilt from
    // them.
    Run(Tree.AllModels());
    SyncTree();
}

void TfrmMethods::obPrevAKBModelClick()
{
    Run(Tree.Page(false));
    SyncTree();
}

void TfrmMethods::obNextAKBModelClick()
{
    Run(Tree.Page(true));
    SyncTree();
}

void TfrmMethods::obEditEnableClick()
{
    // The click has already flipped the button, so isChecked is the requested mode.
    const bool on = obEditEnable->isChecked();
    if (db::Status s = Tree.SetEditMode(on); !s) {
        ReportDbError(s, on ? QStringLiteral("Не удалось начать изменение библиотеки")
                            : QStringLiteral("Ошибка при выходе из режима изменения"));
        // If edit mode could not be started, the button is unchecked again. The blocker keeps that
        // from firing clicked a second time.
        if (on && !Tree.EditMode()) {
            const QSignalBlocker block(obEditEnable);
            obEditEnable->setChecked(false);
        }
    }
    ShowEditModeControls();
    SyncTree();
    UpdateVoltageSummary(false);
}

void TfrmMethods::obSaveClick()
{
    if (busy_)
        return;
    // Outside edit mode the button is "Выбрать" and binds the current method.
    if (!Tree.EditMode()) {
        Choose();
        return;
    }
    // After a failed save, Tree may still be in edit mode. The button, controls and message follow
    // whichever mode Tree ended in.
    db::Status s = Tree.Save();
    {
        const QSignalBlocker block(obEditEnable);
        obEditEnable->setChecked(Tree.EditMode());
    }
    ShowEditModeControls();
    SyncTree();
    UpdateVoltageSummary(true);
    if (!s)
        ReportDbError(s, Tree.EditMode() ? QStringLiteral("Изменения не сохранены, режим изменения остаётся открытым")
                                         : QStringLiteral("Изменения сохранены, но связи методов не дополнены"));
}

void TfrmMethods::obCancelClick()
{
    if (busy_)
        return;
    // Outside edit mode "Отмена" drops the choice and hides the window.
    if (!Tree.EditMode()) {
        CancelChoice();
        return;
    }
    // Grid painting is off while the edit is undone, so the rows it rereads appear at once.
    gMethods->setUpdatesEnabled(false);
    db::Status s = Tree.CancelEdit();
    {
        const QSignalBlocker block(obEditEnable);
        obEditEnable->setChecked(Tree.EditMode());
    }
    ShowEditModeControls();
    SyncTree();
    UpdateVoltageSummary(true);
    gMethods->setUpdatesEnabled(true);
    Run(s, QStringLiteral("Отмена изменений не удалась"));
}

// Returns true when no edit is open or the chosen save or cancel ended it. It returns false if
// edit mode is still open, such as after a failed save.
bool TfrmMethods::EndEditBeforeQuit()
{
    if (!Tree.EditMode())
        return true;
    if (Confirm(QStringLiteral("Сохранить изменения библиотеки методов?")))
        obSaveClick();
    else
        obCancelClick();
    return !Tree.EditMode();
}

void TfrmMethods::EndForShutdown()
{
    // Nobody can be asked any more: the edit is undone, as "Отмена" would.
    if (Tree.EditMode()) {
        const db::Status s = Tree.CancelEdit();
        NoteOnShutdown(s ? QStringLiteral("изменения библиотеки методов отменены")
                         : QStringLiteral("изменения библиотеки методов не отменены: ") + s.error().message);
    }
    // A transaction can also be open outside edit mode, such as the chooser's. It is rolled back
    // and the result ignored, since nobody can act on it now.
    db::Connection &c = *dm_.Connection;
    if (c.inTransaction())
        (void)c.rollback();
    // Hidden rather than closed, so the caller decides when the form goes.
    hide();
}

void TfrmMethods::reject()
{
    // Escape and similar rejects act as "Отмена" unless the program is ending.
    if (ShuttingDown) {
        EndForShutdown();
        return;
    }
    obCancelClick();
}

void TfrmMethods::closeEvent(QCloseEvent *e)
{
    // The end of the program is never refused: a choice under way gives up
    // at its next wait, and the edit is rolled back.
    if (ShuttingDown) {
        EndForShutdown();
        e->accept();
        return;
    }
    // Closing is refused while a bind is under way or an edit is open; the user must save or
    // cancel first.
    if (busy_ || Tree.EditMode()) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

// ---- methods grid ----

void TfrmMethods::gMethodsCellClick(int row, int column)
{
    // Clicks that arrive while a bind is under way, and columns outside columnOf_, are ignored.
    if (busy_ || column < 0 || column >= static_cast<int>(columnOf_.size()))
        return;
    // Remembered for the column fallbacks in SelectGridRow and OnAllModelsCellAction.
    lastColumn_ = column;
    if (row != dm_.qMethodsAKB.currentRow())
        Run(dm_.qMethodsAKB.moveTo(row));
    // The row is moved first, so the action applies to the clicked method's value in that column.
    Run(Grid.CellAction(columnOf_[static_cast<size_t>(column)]));
    UpdateVoltageSummary(false);
}

void TfrmMethods::gMethodsDblClick()
{
    // Outside edit mode a double click chooses the method, just as "Выбрать" does.
    if (!Tree.EditMode())
        obSaveClick();
}

void TfrmMethods::obPrevMethodsClick()
{
    Run(Grid.PageMethods(false));
    // Focus returns to the grid so arrow keys keep moving through it, and their release refreshes
    // the summary.
    gMethods->setFocus();
}

void TfrmMethods::obNextMethodsClick()
{
    Run(Grid.PageMethods(true));
    gMethods->setFocus();
}

void TfrmMethods::OpenEditor()
{
    // The stage set is pointed at the current method's id and reread before the editor is shown,
    // so the editor lists only that method's stages.
    dm_.qStages.setParam(QStringLiteral("idMethod"), qlonglong(dm_.qMethodsAKB.asInt(QStringLiteral("id_methods"))));
    Run(dm_.qStages.refresh());
    TfrmEditMethod *ed = Editor();
    ed->RefreshStagePanel(false);
    ed->ApplyColorScheme();
    // The editor compares this name with kNewMethodName to decide whether to ask for a name at
    // once.
    ed->Logic.OpenedName = dm_.qMethodsAKB.asString(QStringLiteral("Name"));
    ed->ShowModal();
    // Editing stages can change the method's voltages, so the summary is reread after the editor
    // closes.
    UpdateVoltageSummary(true);
}

void TfrmMethods::obMethodClick()
{
    // With no method in the list there is nothing to open.
    if (dm_.qMethodsAKB.isEmpty())
        return;
    OpenEditor();
}

void TfrmMethods::obAddMethodClick()
{
    // A failed add is reported with the status it carries, and the editor is not opened.
    auto id = Grid.AddMethod();
    if (!id) {
        ReportDbError(id.status(), QStringLiteral("Метод не добавлен"));
        return;
    }
    OpenEditor();
}

void TfrmMethods::obDelMethodClick()
{
    // Grid.DeleteMethod receives the question as a callback; Grid decides whether to ask.
    Run(Grid.DeleteMethod([this] { return Confirm(QStringLiteral("Удалить метод?")); }),
        QStringLiteral("Метод не удалён"));
    UpdateVoltageSummary(false);
}

void TfrmMethods::PanelEntry(QLabel *panel, int mode)
{
    // Cancelling the keyboard, or a value that PanelEntryError and Fits reject, leaves the panel
    // and Grid unchanged.
    QString text = panel->text();
    if (!Keyboard(text, mode) || !Fits(Grid.Tell, PanelEntryError(panel == eZRMIset, text)))
        return;
    panel->setText(text);
    // Grid is given both panels' text, not only the one entered, before PanelEntered acts on them.
    Grid.PanelI = eZRMIset->text();
    Grid.PanelU = eZRMUset->text();
    Run(Grid.PanelEntered());
    UpdateVoltageSummary(false);
}

// Current is entered as a real value that may be signed; voltage as an unsigned real.
void TfrmMethods::eZRMIsetMouseDown() { PanelEntry(eZRMIset, kmReal); }
void TfrmMethods::eZRMUsetMouseDown() { PanelEntry(eZRMUset, kmUnsignedReal); }

// ---- models and groups ----

void TfrmMethods::obAddModelClick()
{
    // Model actions are refused during a bind. Each is followed by a tree rebuild and a reread
    // summary, whether or not it succeeded.
    if (busy_)
        return;
    Run(Models.AddModel(), QStringLiteral("Модель не добавлена"));
    SyncTree();
    UpdateVoltageSummary(true);
}

void TfrmMethods::obCopyModelClick()
{
    if (busy_)
        return;
    Run(Models.CopyModel(), QStringLiteral("Модель не скопирована"));
    SyncTree();
    UpdateVoltageSummary(true);
}

void TfrmMethods::obEditModelesClick()
{
    if (busy_)
        return;
    Run(Models.EditModelOrGroup(), QStringLiteral("Изменения модели не записаны"));
    SyncTree();
    UpdateVoltageSummary(true);
}

void TfrmMethods::obDeleteModelClick()
{
    if (busy_)
        return;
    Run(Models.DeleteModelOrGroup(true), QStringLiteral("Удаление не выполнено"));
    SyncTree();
    UpdateVoltageSummary(true);
}

void TfrmMethods::gModelesCellClick(int row, int column)
{
    // Clicks that arrive while a bind is under way, and negative rows, are ignored.
    if (busy_ || row < 0)
        return;
    if (row != dm_.qModeles.currentRow())
        Run(dm_.qModeles.moveTo(row));
    const int f = modelsModel_->fieldOfColumn(column);
    const QString name = f >= 0 ? dm_.qModeles.fieldDef(f).name : QString();
    // Only the "pos" and "used" fields have their own actions, matched case-sensitively here.
    // Every other column counts as Other.
    const TModelColumn c = name == QStringLiteral("pos")    ? TModelColumn::Pos
                           : name == QStringLiteral("used") ? TModelColumn::Used
                                                            : TModelColumn::Other;
    Run(Models.CellAction(c), QStringLiteral("Позиция модели не изменена"));
}

// ---- chooser ----

void TfrmMethods::ShowMethodChoice(TZRMModule *module, bool showWrite)
{
    // A second request while a choice is being bound only raises the window.
    if (busy_) {
        raise();
        return;
    }
    TargetModule = TargetOf(module);
    obWriteMethods->setVisible(showWrite);
    UpdateVoltageSummary(false);
    ApplyPanelColours();
    Run(Tree.FillModelTree(false));
    // A null module means the common choice; its stored ids and setpoints are used instead of the
    // module's.
    const int32_t methodId = module ? module->SelectedMethodId : CommonChoice.CommonMethodId;
    const int32_t modelId = module ? module->SelectedModelId : CommonChoice.CommonModelId;
    // A model id of 0 or less shows all models; otherwise the tree opens on that model and method.
    if (modelId <= 0)
        Run(Tree.AllModels());
    else
        Run(Tree.LocateModelMethod(methodId, modelId));
    // The panels start from the bound method's current and voltage, formatted by OneDecimal.
    Grid.PanelI = OneDecimal(module ? module->BoundMethod.Currency : CommonChoice.CommonIset);
    Grid.PanelU = OneDecimal(module ? module->BoundMethod.Voltage : CommonChoice.CommonUset);
    UpdateVoltageSummary(true);
    SyncTree();
    SelectGridRow();
    CentreOnScreen(*this);
    show();
    raise();
    activateWindow();
}

void TfrmMethods::Choose()
{
    // An empty list has no method to bind: binding would leave the module
    // with method 0 and no stages.
    if (dm_.qMethodsAKB.rowCount() == 0) {
        ThePrompter().Message(kNoMethodToChooseText, {}, Prompter::Icon::Warning);
        return;
    }
    // Taken now: nothing pressed during the stop waits below can change
    // which method is bound, and input is refused until the bind is done.
    busy_ = true;
    setEnabled(false);
    db::Connection &c = *dm_.Connection;
    // An open transaction is committed first, so the bind runs on committed rows. If the commit
    // fails, nothing is bound and the error is reported.
    db::Status s = c.inTransaction() ? c.commit() : db::Status::Ok();
    // The request records the current method and model ids, both panel texts and the method's
    // cycle count before input is released.
    const TChoiceRequest req{static_cast<int32_t>(dm_.qMethodsAKB.asInt(QStringLiteral("id_methods"))),
                             static_cast<int32_t>(dm_.qMethodsAKB.asInt(QStringLiteral("id_akbmodel"))),
                             eZRMIset->text(), eZRMUset->text(),
                             static_cast<int>(dm_.qMethodsAKB.asInt(QStringLiteral("CycleCount")))};
    // The target is copied so the message below names the module that was asked for. ListIndex is
    // zero-based, hence the +1.
    const TChoiceTarget target = TargetModule;
    TChoiceOutcome out;
    if (s)
        out = ApplyChoice(target, req, Modules);
    setEnabled(true);
    busy_ = false;
    if (!s) {
        ReportDbError(s, QStringLiteral("Метод не выбран"));
        return;
    }
    if (out.TargetLost) {
        ThePrompter().Message(QStringLiteral("Модуль %1 больше не в списке модулей (связь перенастроена). "
                                             "Метод не выбран: откройте выбор заново с панели модуля.")
                                  .arg(target.ListIndex + 1),
                              {}, Prompter::Icon::Warning);
    } else if (!out.Status) {
        ReportDbError(out.Status, QStringLiteral("Метод не загружен в модуль"));
    }
    // The grid is reread and the window hidden after any outcome except a failed commit.
    Run(Grid.Reread());
    hide();
}

void TfrmMethods::CancelChoice()
{
    // The ids are taken before the rollback and reread, so the tree can be put back on the same
    // model and method after the window hides.
    const auto [methodId, modelId] = Tree.CurrentIds();
    db::Connection &c = *dm_.Connection;
    if (c.inTransaction())
        Run(c.rollback());
    Run(Grid.Reread());
    hide();
    Run(Tree.LocateModelMethod(methodId, modelId));
}
