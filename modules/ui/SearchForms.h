#pragma once
// The two small dialogs of the module search: the choice of link kinds and
// the progress window with "Прервать".
#include "modules/ui/SearchDriver.h"

#include <QDialog>

class QLabel;
class QPushButton;

// "Поиск устройств на интерфейсах": which link kinds to search. The choice
// is kept from one search to the next.
class TfrmSearchInterfaces : public QDialog {
public:
    explicit TfrmSearchInterfaces(QWidget *parent = nullptr);
    // Shows the choice; true on "Искать" (Choice then holds it).
    bool Execute();
    search::TChoice Choice;

    QPushButton *obComPort;
    QPushButton *obUsb;
    QPushButton *obEthernet;
    QPushButton *obSearch;
    QPushButton *obCancel;

private:
    void ShowChoice();
};

// "Поиск ЗРМ": the progress text and the abort button; modeless, on top.
class TfrmSearchInfo : public QDialog {
public:
    explicit TfrmSearchInfo(QWidget *parent = nullptr);
    void Start();  // Aborted cleared, shown
    void SetInfo(const QString &text);

    bool Aborted = false;
    QLabel *lbInfo;
    QPushButton *obAbort;

protected:
    void closeEvent(QCloseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
};
