/*
 * Shows the batteries of one model as a touch-screen dialog in which the operator picks one, or in
 * edit mode adds, deletes, renames and reorders them. `TAKBListLogic` holds the rows on the AKB.db
 * connection; the table model only reads its rows, and every change is followed by `showList` to
 * redraw and reselect. Choosing stores any pending edits before the dialog closes. `SelectAKB`
 * then points the data module's `qAKB` at the model and the chosen battery. Two helpers at the end
 * bind a chosen battery to a module and test whether a battery is in a running module.
 */
#include "methods/AKBList.h"

#include "data/dModule.h"
#include "modules/ZRMRegistry.h"
#include "platform/Prompter.h"
#include "platform/StyleManager.h"
#include "shell/Boxes.h"
#include "shell/KbdLogic.h"
#include "shell/Keyboard.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <sqlite3.h>

// Null until the start-up creates the form.
TfrmAKBList *frmAKBList = nullptr;

namespace {

constexpr int kGridTextPx = 27;
constexpr int kRowH = 48;
constexpr int kButtonH = 64;
constexpr int kPictureButton = 80;

const QString kFont = QStringLiteral("DejaVu Sans");

// Extended SQLite result codes carry the primary code in the low byte. For example, 517 & 0xff =
// 5, which is `SQLITE_BUSY`, so busy and locked variants all count as locked.
bool Locked(const db::Error &e)
{
    const int primary = e.code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

QString SaveFailed(const db::Error &e)
{
    const QString why = Locked(e) ? QStringLiteral("база АКБ занята другой программой") : e.message;
    return QStringLiteral("Список АКБ не сохранён: %1.\nИзменения остались, повторите сохранение.").arg(why);
}

// The buttons take no focus, so pressing one leaves the focus on the grid.
QPushButton *Button(QWidget *parent, const QString &caption, const char *name, int w, int h)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    KeepMinimumSize(b, QSize(w, h));
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

}  // namespace

// ------------------------------------------------------------------- model

int TAKBListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: only the invalid root index has rows.
    return parent.isValid() ? 0 : logic_.Count();
}

int TAKBListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant TAKBListModel::data(const QModelIndex &index, int role) const
{
    // Guards against a view asking for a row the logic no longer has.
    if (!index.isValid() || index.row() >= logic_.Count())
        return {};
    const TAKBRow &r = logic_.Rows()[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole)
        return index.column() == colPos ? QString::number(r.pos) : r.Name;
    if (role == Qt::TextAlignmentRole && index.column() == colPos)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant TAKBListModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == colPos ? QStringLiteral("№") : QStringLiteral("Название");
}

// -------------------------------------------------------------------- form

TfrmAKBList::TfrmAKBList(TDM &dm, QWidget *parent)
    : QDialog(parent), dm_(dm), logic_(*dm.AKBConnection)
{
    setObjectName(QStringLiteral("frmAKBList"));
    setWindowTitle(QStringLiteral("Выбрать АКБ"));
    SetWidgetFont(this, kFont, 22);
    resize(760, 640);

    // The model and the grid are children of the dialog, but the destructor deletes them
    // explicitly.
    model_ = new TAKBListModel(logic_, this);
    gAKB = new QTableView(this);
    gAKB->setObjectName(QStringLiteral("gAKB"));
    gAKB->setModel(model_);
    SetWidgetFont(gAKB, kFont, kGridTextPx);
    gAKB->setSelectionBehavior(QAbstractItemView::SelectRows);
    gAKB->setSelectionMode(QAbstractItemView::SingleSelection);
    gAKB->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gAKB->verticalHeader()->hide();
    gAKB->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    gAKB->verticalHeader()->setDefaultSectionSize(kRowH);
    gAKB->horizontalHeader()->setSectionResizeMode(TAKBListModel::colPos, QHeaderView::Fixed);
    gAKB->horizontalHeader()->resizeSection(TAKBListModel::colPos, 90);
    gAKB->horizontalHeader()->setStretchLastSection(true);
    gAKB->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);

    obPrevAKB = Button(this, QStringLiteral("▲"), "obPrevAKB", kPictureButton, kPictureButton);
    obNextAKB = Button(this, QStringLiteral("▼"), "obNextAKB", kPictureButton, kPictureButton);
    obAdd = Button(this, QStringLiteral("+"), "obAdd", kPictureButton, kPictureButton);
    obDelete = Button(this, QStringLiteral("−"), "obDelete", kPictureButton, kPictureButton);
    for (QPushButton *b : {obPrevAKB, obNextAKB, obAdd, obDelete})
        SetWidgetFont(b, kFont, 36, true);
    obEditEnable = Button(this, QStringLiteral("Изменить"), "obEditEnable", 170, kButtonH);
    obEditEnable->setCheckable(true);
    obSave = Button(this, QStringLiteral("Выбрать"), "obSave", 170, kButtonH);
    obSave->setDefault(true);
    obCancel = Button(this, QStringLiteral("Отмена"), "obCancel", 170, kButtonH);

    auto *side = new QVBoxLayout;
    side->addWidget(obPrevAKB);
    side->addWidget(obNextAKB);
    side->addStretch(1);
    side->addWidget(obAdd);
    side->addWidget(obDelete);
    auto *top = new QHBoxLayout;
    top->addWidget(gAKB, 1);
    top->addLayout(side);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(obEditEnable);
    bottom->addStretch(1);
    bottom->addWidget(obSave);
    bottom->addWidget(obCancel);
    auto *all = new QVBoxLayout(this);
    all->addLayout(top, 1);
    all->addLayout(bottom);

    connect(obEditEnable, &QPushButton::clicked, this, &TfrmAKBList::obEditEnableClick);
    connect(obAdd, &QPushButton::clicked, this, &TfrmAKBList::obAddClick);
    connect(obDelete, &QPushButton::clicked, this, &TfrmAKBList::obDeleteClick);
    connect(obSave, &QPushButton::clicked, this, &TfrmAKBList::obSaveClick);
    connect(obCancel, &QPushButton::clicked, this, &TfrmAKBList::obCancelClick);
    connect(obPrevAKB, &QPushButton::clicked, this, &TfrmAKBList::obPrevAKBClick);
    connect(obNextAKB, &QPushButton::clicked, this, &TfrmAKBList::obNextAKBClick);
    connect(gAKB, &QTableView::clicked, this, &TfrmAKBList::gAKBCellClick);
    connect(gAKB, &QTableView::doubleClicked, this, &TfrmAKBList::gAKBDblClick);

    // Runs with "Изменить" unchecked, which sets the choosing captions and hides "+" and "−".
    obEditEnableClick();  // the choosing state
}

// The grid reads the list while it goes, so it goes before the list does.
TfrmAKBList::~TfrmAKBList()
{
    // Qt would delete child widgets only in the `QDialog` destructor, after the member `logic_`
    // has already been destroyed.
    delete gAKB;
    delete model_;
}

bool TfrmAKBList::Editing() const
{
    return obEditEnable->isChecked();
}

// Rebuilds the whole view from the logic, then selects and shows its current row. A current value
// below 0 leaves nothing selected.
void TfrmAKBList::showList()
{
    model_->Reset();
    const int cur = logic_.Current();
    if (cur >= 0) {
        gAKB->selectRow(cur);
        gAKB->scrollTo(model_->index(cur, 0));
    }
}

// Always opens in the choosing state. A list that cannot be read is reported and the dialog is not
// shown.
std::optional<TAKBChoice> TfrmAKBList::SelectAKB(int32_t modelId, int32_t batteryId)
{
    obEditEnable->setChecked(false);
    obEditEnableClick();
    if (auto s = logic_.Load(modelId); !s) {
        TellOk(QStringLiteral("Список АКБ не прочитан: %1").arg(s.error().message));
        return std::nullopt;
    }
    logic_.Locate(batteryId);
    showList();

    std::optional<TAKBChoice> chosen;
    if (ThePrompter().RunModal(*this) == QDialog::Accepted)
        if (const TAKBRow *r = logic_.CurrentRow())
            chosen = TAKBChoice{r->id, r->Name};

    // The data module's list of the model, on the chosen battery.
    dm_.qAKB.setParam(QStringLiteral("idModel"), modelId);
    {
        TLockWait wait(*dm_.AKBConnection, TAKBListLogic::kLockWaitMs);
        if (dm_.qAKB.refresh().ok() && chosen)
            (void)dm_.qAKB.locate(QStringLiteral("id"), chosen->Id);
    }
    return chosen;
}

void TfrmAKBList::obEditEnableClick()
{
    const bool on = Editing();
    obSave->setText(on ? QStringLiteral("Сохранить") : QStringLiteral("Выбрать"));
    obAdd->setVisible(on);
    obDelete->setVisible(on);
}

// The list is redrawn even when the keyboard entry is cancelled.
void TfrmAKBList::obAddClick()
{
    QString name;
    if (KeyboardEntry(name, kmText))
        logic_.Add(name);
    showList();
}

void TfrmAKBList::obDeleteClick()
{
    const TAKBRow *r = logic_.CurrentRow();
    if (!r)
        return;
    const int row = logic_.Current();
    // A battery that cannot be deleted is only reported; the row stays.
    if (!logic_.CanDelete(row)) {
        TellOk(QStringLiteral("АКБ <%1> в работе на модуле. Удалить её можно после окончания процесса.").arg(r->Name));
        return;
    }
    if (AskYes(QStringLiteral("Удалить АКБ <") + r->Name + QStringLiteral(">?")))
        logic_.Delete(row);
    showList();
}

void TfrmAKBList::gAKBCellClick(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    // Any click makes the row current. Only in edit mode does it also open the keyboard: the name
    // column renames, the other column moves the row to the typed position.
    logic_.SetCurrent(index.row());
    if (!Editing())
        return;
    const TAKBRow *r = logic_.CurrentRow();
    if (!r)
        return;
    if (index.column() == TAKBListModel::colName) {
        QString name = r->Name;
        if (KeyboardEntry(name, kmText))
            logic_.Rename(index.row(), name);
    } else {
        QString text = QString::number(r->pos);
        if (KeyboardEntry(text, kmUnsignedInteger)) {
            bool ok = false;
            const qlonglong t = text.toLongLong(&ok);
            // Text that does not parse as a number is dropped without a move.
            if (ok)
                logic_.MoveTo(index.row(), t);
        }
    }
    showList();
}

void TfrmAKBList::gAKBDblClick(const QModelIndex &index)
{
    // In choosing mode a double click chooses the row as "Выбрать" would.
    if (!index.isValid() || Editing())
        return;  // in the edit mode a touch edits the cell
    logic_.SetCurrent(index.row());
    obSaveClick();
}

// The list is redrawn on failure too, and the pending edits stay for another try.
bool TfrmAKBList::save()
{
    if (auto s = logic_.Save(); !s) {
        TellOk(SaveFailed(s.error()));
        showList();
        return false;
    }
    showList();
    return true;
}

void TfrmAKBList::obSaveClick()
{
    // In edit mode the button saves and returns to choosing without closing. In choosing mode it
    // needs a current row and a successful save before accepting.
    if (Editing()) {
        if (!save())
            return;
        obEditEnable->setChecked(false);
        obEditEnableClick();
        return;
    }
    // Edits left pending by releasing "Изменить" are stored with the choice.
    if (!logic_.CurrentRow() || !save())
        return;
    accept();
}

void TfrmAKBList::obCancelClick()
{
    // Cancelling in edit mode drops the pending edits and stays open. In choosing mode it drops
    // them and closes.
    if (Editing()) {
        logic_.Cancel();
        showList();
        obEditEnable->setChecked(false);
        obEditEnableClick();
        return;
    }
    logic_.Cancel();
    QDialog::reject();
}

// Escape and the window's close button go through the same path, so in edit mode they leave edit
// mode instead of closing.
void TfrmAKBList::reject()
{
    obCancelClick();
}

void TfrmAKBList::obPrevAKBClick()
{
    // The step is derived from the grid's current height, so one press moves by about a visible
    // page.
    logic_.MoveBy(-TAKBListLogic::PageStep(gAKB->height(), false));
    showList();
    gAKB->setFocus();
}

void TfrmAKBList::obNextAKBClick()
{
    logic_.MoveBy(TAKBListLogic::PageStep(gAKB->height(), true));
    showList();
    gAKB->setFocus();
}

// ----------------------------------------------------------- main window

bool ChooseBattery(TfrmAKBList &form, TZRMModule &m)
{
    // A module whose bound method has no model gets no dialog.
    if (m.BoundMethod.ModelId < 0)
        return false;
    const auto chosen = form.SelectAKB(m.BoundMethod.ModelId, m.BatteryId);
    if (!chosen)
        return false;
    m.SetBattery(chosen->Id, chosen->Name);
    return true;
}

bool BatteryInRun(const TZRMModules &modules, int32_t id, const QString &name)
{
    // Empty module slots are skipped. A match needs both id and name, and any state other than
    // `rsStopped` counts as in run.
    for (int i = 0; i < modules.Count(); ++i) {
        const ModulePtr m = modules.At(i);
        if (m && m->RunState != rsStopped && m->BatteryId == id && m->BatteryName == name)
            return true;
    }
    return false;
}
