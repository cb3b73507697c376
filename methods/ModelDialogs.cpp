/*
 * Builds and runs the two modal input forms of the models browser. Each text field is read-only
 * and takes no focus. Mouse presses on a field go to the dialog's event filter, which opens the
 * keyboard callback in a mode chosen per field and writes the text back only when the keyboard
 * returns true. The model form ties its groups grid to the data module's qModelTypes in both
 * directions: a click or key move on the grid moves the data set's current row and copies that
 * row's Name into the group field. Any current-row change or reset of the data set reselects the
 * grid row, and syncing_ keeps the two from chasing each other. Both forms run through the
 * prompter's modal loop and hand their texts back through the fields struct only on acceptance.
 */
#include "methods/ModelDialogs.h"

#include "methods/MethodsWidgets.h"
#include "platform/DbTableModel.h"
#include "platform/Prompter.h"
#include "platform/StyleManager.h"
#include "shell/Boxes.h"
#include "shell/KbdLogic.h"
#include "shell/Settings.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

TfrmModel *frmModel = nullptr;
TfrmModelesGroup *frmModelesGroup = nullptr;

namespace {

const QString kFont = QStringLiteral("DejaVu Sans");
// Only the title hint is added to CustomizeWindowHint, so the title bar has no close or other
// buttons, and the form stays above the one that opened it.
constexpr Qt::WindowFlags kFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint;

// With the field read-only and unfocusable, no typing or caret ever happens in it. The filter
// installed on the parent must be the dialog whose eventFilter turns presses into keyboard
// entries.
QLineEdit *Field(const QString &name, QWidget *parent)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::NoFocus);
    e->setFixedHeight(54);
    e->setCursor(Qt::PointingHandCursor);
    SetWidgetFont(e, kFont, 26);
    e->installEventFilter(parent);
    return e;
}

QLabel *Caption(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    SetWidgetFont(l, kFont, 24);
    return l;
}

QPushButton *Button(const QString &name, const QString &text, QWidget *parent, int w)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setFixedSize(w, 60);
    KeepMinimumSize(b, b->size());
    b->setFocusPolicy(Qt::NoFocus);
    SetWidgetFont(b, kFont, 24);
    return b;
}

// The groups grid: used, pos and Name, the last titled "Группы АКБ".
class TGroupsModel : public db::DataSetModel {
public:
    using db::DataSetModel::DataSetModel;
    // Only the horizontal display header of the column bound to the field "Name" is renamed; every
    // other header comes from the base model.
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o == Qt::Horizontal && role == Qt::DisplayRole && dataSet()->fieldDef(fieldOfColumn(section)).name == "Name")
            return QStringLiteral("Группы АКБ");
        return db::DataSetModel::headerData(section, o, role);
    }
};

}  // namespace

TfrmModel::TfrmModel(TDM &dm, QWidget *parent) : QDialog(parent, kFlags), Keyboard(KeyboardEntry), dm_(dm)
{
    setObjectName(QStringLiteral("frmModel"));
    setWindowTitle(QStringLiteral("Модель"));
    setFixedSize(900, 640);
    // Stands out over the methods form it is opened from.
    setStyleSheet(QStringLiteral("QDialog#frmModel{border:2px solid rgb(0,128,192);}"));
    SetWidgetFont(this, kFont, 24);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(14, 12, 14, 12);
    root->setSpacing(10);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    ePos = Field(QStringLiteral("ePos"), this);
    eModelName = Field(QStringLiteral("eModelName"), this);
    eVoltage = Field(QStringLiteral("eVoltage"), this);
    eCapacity = Field(QStringLiteral("eCapacity"), this);
    eGroupName = Field(QStringLiteral("eGroupName"), this);
    ePos->setFixedWidth(140);
    // Caption and field pairs are laid out one per grid row in this order. The captions are UTF-8
    // literals converted with fromUtf8.
    const std::pair<const char *, QLineEdit *> rows[] = {{"№", ePos},
                                                        {"Наименование модели", eModelName},
                                                        {"Напряжение, В", eVoltage},
                                                        {"Ёмкость А*ч", eCapacity},
                                                        {"Группа", eGroupName}};
    int r = 0;
    for (const auto &[text, e] : rows) {
        grid->addWidget(Caption(QString::fromUtf8(text), this), r, 0);
        grid->addWidget(e, r, 1, Qt::AlignLeft);
        // Every field but ePos, which keeps its fixed 140-pixel width, is given at least 560
        // pixels.
        if (e != ePos)
            e->setMinimumWidth(560);
        ++r;
    }
    root->addLayout(grid);

    auto *groupsRow = new QHBoxLayout;
    gGroups = new QTableView(this);
    gGroups->setObjectName(QStringLiteral("gGroups"));
    groups_ = new TGroupsModel(&dm.qModelTypes, this);
    gGroups->setModel(groups_);
    gGroups->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gGroups->setSelectionBehavior(QAbstractItemView::SelectRows);
    gGroups->setSelectionMode(QAbstractItemView::SingleSelection);
    gGroups->verticalHeader()->hide();
    gGroups->verticalHeader()->setDefaultSectionSize(40);
    gGroups->horizontalHeader()->setFixedHeight(40);
    SetWidgetFont(gGroups, kFont, 22);
    // There is one painter entry per model column, hidden ones included, since the delegate
    // indexes by column. The braces fill Check, Centred and PixelSize in that order: "used" is
    // drawn as a check, everything except "Name" is centred, all at 22 pixels, and TwoDecimals
    // stays false.
    std::vector<TGridCellPainter::Column> painters(static_cast<size_t>(groups_->columnCount()));
    for (int c = 0; c < groups_->columnCount(); ++c) {
        const QString name = dm.qModelTypes.fieldDef(groups_->fieldOfColumn(c)).name;
        painters[static_cast<size_t>(c)] = {name == QStringLiteral("used"), name != QStringLiteral("Name"), 22};
    }
    gGroups->setItemDelegate(new TGridCellPainter(painters, gGroups));
    for (int c = 0; c < groups_->columnCount(); ++c) {
        const QString name = dm.qModelTypes.fieldDef(groups_->fieldOfColumn(c)).name;
        // Only used, pos and Name stay visible. Name stretches over whatever width the 50- and
        // 70-pixel columns leave.
        const bool shown = name == QStringLiteral("used") || name == QStringLiteral("pos") || name == QStringLiteral("Name");
        gGroups->setColumnHidden(c, !shown);
        if (name == QStringLiteral("used"))
            gGroups->setColumnWidth(c, 50);
        else if (name == QStringLiteral("pos"))
            gGroups->setColumnWidth(c, 70);
        else if (name == QStringLiteral("Name"))
            gGroups->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Stretch);
    }
    groupsRow->addWidget(gGroups, 1);
    auto *arrows = new QVBoxLayout;
    obPrev = Button(QStringLiteral("obPrev"), QStringLiteral("▲"), this, 80);
    obNext = Button(QStringLiteral("obNext"), QStringLiteral("▼"), this, 80);
    arrows->addWidget(obPrev);
    arrows->addStretch();
    arrows->addWidget(obNext);
    groupsRow->addLayout(arrows);
    root->addLayout(groupsRow, 1);

    auto *bottom = new QHBoxLayout;
    obOk = Button(QStringLiteral("obOk"), QStringLiteral("Сохранить"), this, 200);
    obCancel = Button(QStringLiteral("obCancel"), QStringLiteral("Отмена"), this, 200);
    bottom->addStretch();
    bottom->addWidget(obOk);
    bottom->addWidget(obCancel);
    root->addLayout(bottom);

    connect(obPrev, &QPushButton::clicked, this, [this] { obPrevClick(); });
    connect(obNext, &QPushButton::clicked, this, [this] { obNextClick(); });
    connect(obOk, &QPushButton::clicked, this, [this] { obOkClick(); });
    connect(obCancel, &QPushButton::clicked, this, [this] { QDialog::reject(); });
    connect(gGroups, &QTableView::clicked, this, [this](const QModelIndex &i) { gGroupsCellClick(i.row()); });
    // The lambda skips a row set by SelectGroupRow (syncing_) or one already current, so a change
    // pushed from the data set does not go back into moveTo.
    connect(gGroups->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex &cur) {
        // Moving with keys follows the list too (gGroupsKeyUp).
        if (!syncing_ && cur.isValid() && cur.row() != dm_.qModelTypes.currentRow())
            gGroupsCellClick(cur.row());
    });
    // The grid follows qModelTypes whatever moves it, including the paging buttons and resets
    // after a re-read.
    connect(&dm.qModelTypes, &db::DataSet::currentRowChanged, this, [this] { SelectGroupRow(); });
    connect(&dm.qModelTypes, &db::DataSet::wasReset, this, [this] { SelectGroupRow(); });
}

bool TfrmModel::Execute(TModelFields &f)
{
    ePos->setText(f.Pos);
    eModelName->setText(f.Name);
    eVoltage->setText(f.Voltage);
    eCapacity->setText(f.Capacity);
    eGroupName->setText(f.GroupName);
    // The grid is aligned with the current group before the form is shown, since the data set may
    // have moved while the form was hidden.
    SelectGroupRow();
    CentreOnScreen(*this);
    if (ThePrompter().RunModal(*this) != QDialog::Accepted)
        return false;
    // The brace order must match the members of TModelFields. On any result other than Accepted, f
    // is left as the caller passed it.
    f = {ePos->text(), eModelName->text(), eVoltage->text(), eCapacity->text(), eGroupName->text()};
    return true;
}

void TfrmModel::Edit(QLineEdit *e, int mode)
{
    QString text = e->text();
    // An empty Keyboard, or a false return from it, leaves the field as it was.
    if (Keyboard && Keyboard(text, mode))
        e->setText(text);
}

void TfrmModel::eNameMouseDown(QLineEdit *e) { Edit(e, kmText); }
void TfrmModel::ePosMouseDown() { Edit(ePos, kmUnsignedInteger); }
void TfrmModel::eFloatMouseDown(QLineEdit *e) { Edit(e, kmUnsignedReal); }

void TfrmModel::CopyGroupName()
{
    // With no groups, the field keeps its text.
    if (!dm_.qModelTypes.isEmpty())
        eGroupName->setText(dm_.qModelTypes.asString(QStringLiteral("Name")));
}

void TfrmModel::SelectGroupRow()
{
    const int row = dm_.qModelTypes.currentRow();
    syncing_ = true;
    if (row >= 0) {
        // The grid keeps its current column when it has one, so only the row changes. With no
        // current group row (row < 0) the grid is left alone, but syncing_ is still cleared.
        gGroups->setCurrentIndex(groups_->index(row, gGroups->currentIndex().isValid() ? gGroups->currentIndex().column() : 0));
        gGroups->scrollTo(groups_->index(row, 0));
    }
    syncing_ = false;
}

void TfrmModel::gGroupsCellClick(int row)
{
    // The data set is moved only when the row differs. The name is copied even when the move
    // failed, from whichever row is then current.
    if (row != dm_.qModelTypes.currentRow())
        if (db::Status s = dm_.qModelTypes.moveTo(row); !s)
            ReportDbError(s);
    CopyGroupName();
}

void TfrmModel::obPrevClick()
{
    // The rows move back by kGroupPage (5). The new current row then reaches the grid through the
    // currentRowChanged connection.
    if (db::Status s = MoveGroupRows(dm_, -kGroupPage); !s)
        ReportDbError(s);
    CopyGroupName();
}

void TfrmModel::obNextClick()
{
    if (db::Status s = MoveGroupRows(dm_, kGroupPage); !s)
        ReportDbError(s);
    CopyGroupName();
}

void TfrmModel::obOkClick()
{
    // The typed group is found or added before closing. On failure the error is shown and the form
    // stays open, so the text can be changed or the form cancelled.
    if (db::Status s = FindOrAddGroup(dm_, eGroupName->text()); !s) {
        ReportDbError(s, QStringLiteral("Группа не создана"));
        return;
    }
    accept();
}

// Escape and any other reject are ignored unless the program is shutting down. The "Отмена" button
// calls QDialog::reject directly and so bypasses this override.
void TfrmModel::reject()
{
    // No border icons: "Отмена" is the way out, or the end of the program;
    // the caller rolls back the model's change either way.
    if (!ShuttingDown)
        return;
    NoteOnShutdown(QStringLiteral("изменение модели отменено"));
    QDialog::reject();
}

// Presses on a field are consumed (true), so the line edit never handles them itself. All other
// events and widgets go to QDialog.
bool TfrmModel::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == eModelName || watched == eGroupName) {
            eNameMouseDown(static_cast<QLineEdit *>(watched));
            return true;
        }
        if (watched == ePos) {
            ePosMouseDown();
            return true;
        }
        if (watched == eVoltage || watched == eCapacity) {
            eFloatMouseDown(static_cast<QLineEdit *>(watched));
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Unlike the model form, this reject always closes, and only adds a note during shutdown. The
// "Отмена" button of this form goes through it.
void TfrmModelesGroup::reject()
{
    if (ShuttingDown)
        NoteOnShutdown(QStringLiteral("изменение группы моделей отменено"));
    QDialog::reject();
}

TfrmModelesGroup::TfrmModelesGroup(QWidget *parent) : QDialog(parent, kFlags), Keyboard(KeyboardEntry)
{
    setObjectName(QStringLiteral("frmModelesGroup"));
    setWindowTitle(QStringLiteral("Группа"));
    setFixedSize(760, 270);
    setStyleSheet(QStringLiteral("QDialog#frmModelesGroup{border:2px solid rgb(0,128,192);}"));
    SetWidgetFont(this, kFont, 24);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(14, 12, 14, 12);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    ePos = Field(QStringLiteral("ePos"), this);
    ePos->setFixedWidth(140);
    eGroupName = Field(QStringLiteral("eGroupName"), this);
    eGroupName->setMinimumWidth(440);
    grid->addWidget(Caption(QStringLiteral("№"), this), 0, 0);
    grid->addWidget(ePos, 0, 1, Qt::AlignLeft);
    grid->addWidget(Caption(QStringLiteral("Наименование группы"), this), 1, 0);
    grid->addWidget(eGroupName, 1, 1);
    root->addLayout(grid);
    root->addStretch();
    auto *bottom = new QHBoxLayout;
    obOk = Button(QStringLiteral("obOk"), QStringLiteral("Сохранить"), this, 200);
    obCancel = Button(QStringLiteral("obCancel"), QStringLiteral("Отмена"), this, 200);
    bottom->addStretch();
    bottom->addWidget(obOk);
    bottom->addWidget(obCancel);
    root->addLayout(bottom);
    connect(obOk, &QPushButton::clicked, this, [this] { obOkClick(); });
    connect(obCancel, &QPushButton::clicked, this, [this] { reject(); });
}

// Same contract as the model form: f is overwritten only after "Сохранить", with the two texts in
// member order.
bool TfrmModelesGroup::Execute(TGroupFields &f)
{
    ePos->setText(f.Pos);
    eGroupName->setText(f.Name);
    CentreOnScreen(*this);
    if (ThePrompter().RunModal(*this) != QDialog::Accepted)
        return false;
    f = {ePos->text(), eGroupName->text()};
    return true;
}

void TfrmModelesGroup::ePosMouseDown()
{
    QString text = ePos->text();
    // The position takes only an unsigned integer entry. A false return or an empty Keyboard keeps
    // the old text.
    if (Keyboard && Keyboard(text, kmUnsignedInteger))
        ePos->setText(text);
}

void TfrmModelesGroup::eGroupNameMouseDown()
{
    QString text = eGroupName->text();
    // The name uses free text entry. Nothing here checks it, and the caller receives whatever was
    // entered.
    if (Keyboard && Keyboard(text, kmText))
        eGroupName->setText(text);
}

// Only ePos and eGroupName are intercepted. Their presses are consumed so the read-only fields
// never react on their own.
bool TfrmModelesGroup::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == ePos) {
            ePosMouseDown();
            return true;
        }
        if (watched == eGroupName) {
            eGroupNameMouseDown();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
