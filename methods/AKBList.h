#pragma once
// "Выбрать АКБ": the batteries of one model; the operator chooses one, or in
// the edit mode adds, renames, moves and deletes batteries. The list and its
// edits are TAKBListLogic's; this is the screen around it.
#include "methods/AKBListLogic.h"

#include <QAbstractTableModel>
#include <QDialog>

#include <optional>

class QModelIndex;
class QPushButton;
class QTableView;
class TDM;
class TZRMModule;
class TZRMModules;

// The grid's view of the list: "№" and "Название".
class TAKBListModel : public QAbstractTableModel {
public:
    enum Column { colPos = 0, colName = 1 };
    explicit TAKBListModel(const TAKBListLogic &logic, QObject *parent = nullptr)
        : QAbstractTableModel(parent), logic_(logic) {}
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;
    void Reset() { beginResetModel(); endResetModel(); }

private:
    const TAKBListLogic &logic_;
};

class TfrmAKBList : public QDialog {
public:
    explicit TfrmAKBList(TDM &dm, QWidget *parent = nullptr);
    ~TfrmAKBList() override;

    // Shows the model's batteries with `batteryId` current (the first row when
    // it is not listed) and waits for the operator. The chosen battery, or
    // nothing when the dialog was cancelled. Afterwards the data module's
    // qAKB lists the model with the chosen battery current.
    std::optional<TAKBChoice> SelectAKB(int32_t modelId, int32_t batteryId);

    TAKBListLogic &Logic() { return logic_; }
    int32_t ModelId() const { return logic_.ModelId(); }
    bool Editing() const;

    // Handlers.
    void obEditEnableClick();
    void obAddClick();
    void obDeleteClick();
    void gAKBCellClick(const QModelIndex &index);
    void gAKBDblClick(const QModelIndex &index);
    void obSaveClick();
    void obCancelClick();
    void obPrevAKBClick();
    void obNextAKBClick();

    void reject() override;  // Escape and the window's close: "Отмена"

    QTableView *gAKB;
    QPushButton *obEditEnable;
    QPushButton *obSave;
    QPushButton *obCancel;
    QPushButton *obAdd;
    QPushButton *obDelete;
    QPushButton *obPrevAKB;
    QPushButton *obNextAKB;

private:
    void showList();  // the grid follows the list and its current row
    bool save();      // false: a message was shown and the edits stay

    TDM &dm_;
    TAKBListLogic logic_;
    TAKBListModel *model_;
};

// The main window's battery choice for a module: nothing when the module's
// bound method has no model; otherwise the chooser for that model with the
// module's battery current, and on a choice the module's BatteryId and
// BatteryName are set and its caption is told. True when a battery was chosen.
bool ChooseBattery(TfrmAKBList &form, TZRMModule &m);

// True when a module of the list whose run is under way (running or paused)
// logs to the battery: its BatteryId is the id and its BatteryName the name.
// The main window gives this to TAKBListLogic::BatteryInRun.
bool BatteryInRun(const TZRMModules &modules, int32_t id, const QString &name);

// Made by start-up with the other forms; null until then.
extern TfrmAKBList *frmAKBList;
