#pragma once
// "Модель" and "Группа": the two small input forms of the models browser.
// They hold no data: the caller puts the texts in, shows the form and reads
// the texts back after "Сохранить". Every field opens the keyboard in place.
// The model form lists the groups on the data module's qModelTypes, so the
// group it leaves current is the browser's current group. The end of the
// program closes either as "Отмена" would.
#include "methods/ModelEditing.h"

#include <QDialog>

class QLineEdit;
class QPushButton;
class QTableView;
namespace db {
class DataSetModel;
}

class TfrmModel : public QDialog {
public:
    static constexpr int kGroupPage = 5;

    explicit TfrmModel(TDM &dm, QWidget *parent = nullptr);

    TKeyboard Keyboard;

    // Shows the form preset with `f`; true on "Сохранить", with `f` read back.
    bool Execute(TModelFields &f);

    void eNameMouseDown(QLineEdit *e);
    void ePosMouseDown();
    void eFloatMouseDown(QLineEdit *e);
    void gGroupsCellClick(int row);
    void obPrevClick();
    void obNextClick();
    void obOkClick();

    QLineEdit *ePos, *eModelName, *eVoltage, *eCapacity, *eGroupName;
    QTableView *gGroups;
    QPushButton *obPrev, *obNext, *obOk, *obCancel;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void reject() override;

private:
    void Edit(QLineEdit *e, int mode);
    void CopyGroupName();
    void SelectGroupRow();

    TDM &dm_;
    db::DataSetModel *groups_;
    bool syncing_ = false;
};

class TfrmModelesGroup : public QDialog {
public:
    explicit TfrmModelesGroup(QWidget *parent = nullptr);

    TKeyboard Keyboard;

    bool Execute(TGroupFields &f);

    void ePosMouseDown();
    void eGroupNameMouseDown();
    void obOkClick() { accept(); }

    QLineEdit *ePos, *eGroupName;
    QPushButton *obOk, *obCancel;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void reject() override;
};

extern TfrmModel *frmModel;
extern TfrmModelesGroup *frmModelesGroup;
