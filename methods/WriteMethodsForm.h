#pragma once
// "Запись методов в ЗРМ": the method list, the chart places, the module
// address with its free count, and the write and erase buttons. The work is
// TWriteMethods'; this is the screen. While a write or erase waits for the
// module the buttons and closing are refused, but for the end of the
// program, which ends the wait at once. Main thread.
#include "methods/MethodsCommon.h"
#include "methods/WriteMethods.h"

#include <QDialog>

class QLabel;
class TProfileChart;
class QLineEdit;
class QPushButton;
class QTableWidget;

class TfrmWriteMethods : public QDialog {
public:
    explicit TfrmWriteMethods(const TDM &dm, QWidget *parent = nullptr);

    TWriteMethods Logic;
    TKeyboard Keyboard;

    // Rebuilds the list for the module at `address` and shows its free count.
    void FillMethodList(uint8_t address);
    // Chart colours by the palette in force.
    void ApplyChartColors();
    void SyncGrid();
    // Both previews of the current row's method.
    void tbMethodsAfterScroll();

    void gMethodsCellClick(int row, int column);
    void eBlockNumMouseDown();
    void obSaveToDeviceClick();
    void obEraseClick();

    enum Column { colSelect = 0, colNo, colShortName, colName };

    QTableWidget *gMethods;
    TProfileChart *chCurrency, *chVoltage;
    QLabel *lbBlockNum, *lbFree1, *lbFreeSpace, *lbFree2, *lbWriteState;
    QLineEdit *eBlockNum;
    QPushButton *obSaveToDevice, *obErase, *obClose;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void reject() override;
    void closeEvent(QCloseEvent *e) override;

private:
    void SetBusy(bool busy);
    void ShowFreeSpace();

    const TDM &dm_;
    int64_t drawnMethod_ = -1;  // the method both previews show; -1 none yet
};

// Made on first use, owned by `owner` (the methods form, so it shows above
// it and goes with it).
TfrmWriteMethods &WriteMethodsDialog(const TDM &dm, QWidget *owner = nullptr);
extern TfrmWriteMethods *frmWriteMethods;
