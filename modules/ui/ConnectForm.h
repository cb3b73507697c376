#pragma once
// "Параметры связи": the connection table of every module (count, address,
// connection string, colour), the host and port for TCP links, the module
// search; and "Параметры соединения", the link picker of one row.
// The forms show and forward presses; ConnectLogic and SearchDriver compute.
#include "modules/ui/ConfigCommon.h"
#include "modules/ui/ConnectLogic.h"
#include "modules/ui/SearchForms.h"

#include <QDialog>

#include <functional>
#include <memory>

class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;
class QWidget;

class TfrmConnectionParams : public QDialog {
public:
    explicit TfrmConnectionParams(QWidget *parent = nullptr);
    // Device captions and host/port; ethernet shows the host panel instead
    // of the device list.
    void Prepare(const QStringList &devices, const QString &host, const QString &port, bool ethernet,
                 bool lightPalette);
    // Shown modally; true on OK (LinkAddress then holds the choice).
    bool Execute();

    TKeyboard Keyboard = KeyboardEntry;
    QString LinkAddress;  // not cleared between uses
    QListWidget *bgDevices;
    QWidget *panEthernet;
    TValueField *eHost;
    TValueField *ePort;
    QPushButton *obOk;
    QPushButton *obCancel;

private:
    void obOkClick();
};

class TfrmConnect : public QDialog {
public:
    explicit TfrmConnect(QWidget *parent = nullptr);

    // The opener: the main window has disconnected every module and set
    // LinksSuspended. Fills the table from the modules and shows the dialog.
    void Open(const QString &searchHost, const QString &searchPort, bool lightPalette);
    // Hooks of the main window around "Сохранить".
    conn::TApplyHooks Hooks;
    conn::TDeviceLister Devices = conn::SystemDevices();
    // The search link; tests give their own.
    std::function<std::shared_ptr<ISearchLink>()> MakeSearchLink;
    TKeyboard Keyboard = KeyboardEntry;
    bool LightPalette = true;

    void obComPortClick();
    void obFT232Click();
    void obEthernetClick();
    void eZRMCountMouseDown();
    void CellPressed(int row, int column);
    void eHostMouseDown();
    void ePortMouseDown();
    void obSetAddressClick();
    void obPrevClick();
    void obNextClick();
    void obOkClick();
    void obCancelClick();
    void obDetectClick();
    bool Searching() const { return searching_; }

    conn::TConnectTable &Table() { return table_; }
    void ShowTable();  // the grid redrawn from the table

    QPushButton *obComPort;
    QPushButton *obFT232;
    QPushButton *obEthernet;
    QListWidget *bgDevices;
    QWidget *panEthernet;
    TValueField *eHost;
    TValueField *ePort;
    QPushButton *obSetAddress;
    TValueField *eZRMCount;
    QTableWidget *sgConnections;
    QPushButton *obPrev;
    QPushButton *obNext;
    QPushButton *obDetect;
    QPushButton *obOk;
    QPushButton *obCancel;
    TfrmConnectionParams *frmConnectionParams;
    TfrmSearchInterfaces *frmSearchInterfaces;
    TfrmSearchInfo *frmSearchInfo;

protected:
    void closeEvent(QCloseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    void FillDevices(const QStringList &items);
    QString KindDown() const;
    void Select(int row);
    void Warn(const QString &text);

    conn::TConnectTable table_;
    bool searching_ = false;
    bool closingByButton_ = false;
};

// Made on first use, lives until the process ends.
TfrmConnect &ConnectDialog();
