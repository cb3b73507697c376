#pragma once
// "Параметры модулей": the calibration of each module, one tab a module.
// The form shows and forwards presses; ConfigLogic computes. Modules keep
// running while it is open. It refuses to close while a module is asked,
// but for the end of the program, which also ends that wait.
#include "modules/ui/ConfigCommon.h"
#include "modules/ui/ConfigLogic.h"

#include <QDialog>

#include <array>

class QCheckBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTabBar;
class QTabWidget;
class QTimer;

class TfrmConfig : public QDialog {
public:
    explicit TfrmConfig(QWidget *parent = nullptr);

    // The openers: tabs rebuilt, the module's tab selected and loaded, the
    // timer on. Nothing without modules. Modal returns when it closes.
    void OpenModeless(bool lightPalette);
    void OpenModal(int moduleIndex, bool lightPalette);

    void RebuildTabs();
    void LoadModuleConfig();
    void ApplyColorScheme(bool lightPalette);
    void UpdateTimerTimer();
    bool IsConfigModified() const;
    // Composes the record from the edits and sends it, waiting for the
    // module's echo with input refused, then tells the outcome. True only
    // when the module confirmed the record; the edits stay otherwise.
    bool SendUserConfig(bool eeprom);
    void obCalcK1Click(cfg::TChannel ch);
    void obRecvToUserClick(cfg::TChannel ch, cfg::TCoef k);
    void obSaveConfigClick();
    void obSaveParamsClick();
    void obEEPromClick();
    bool Busy() const { return busy_; }

    TKeyboard Keyboard = KeyboardEntry;
    QString TextIniPath;  // text.ini; empty: the program folder's
    int CurrentTab = 0;

    QTabBar *tcModules;
    QTabWidget *pcPages;
    QWidget *tsUser;
    QWidget *tsSystem;
    std::array<QGroupBox *, cfg::kChannels> Groups{};
    std::array<std::array<TValueField *, 3>, cfg::kChannels> eCoef{};
    std::array<std::array<QLabel *, 3>, cfg::kChannels> lbRecv{};
    std::array<std::array<QLabel *, 3>, cfg::kChannels> lbRecvHex{};
    std::array<std::array<QPushButton *, 3>, cfg::kChannels> obRecv{};
    std::array<QLabel *, cfg::kChannels> lbAdc{};    // lbIcadc, lbIdadc, lbUadc, lbAddadc
    std::array<QLabel *, cfg::kChannels> lbValue{};  // lbIc, lbId, lbU, lbAdd
    std::array<QPushButton *, cfg::kChannels> obCalcK1{};
    TValueField *eBlockVersion;
    TValueField *eSoftVersion;
    TValueField *eSerialNum;
    TValueField *eAddr;
    QPushButton *obEEProm;
    QPushButton *obSaveParams;
    QPushButton *obSaveConfig;
    QPushButton *obCancel;
    QTimer *UpdateTimer;
    QLabel *lbMaxIc, *lbMaxId, *lbMaxU, *lbMaxPow, *lbDischargeModulesCount, *lbModulesCount, *lbGroupCount;
    QListWidget *lcbSysCommand;
    QListWidget *lcbSCU;

protected:
    void reject() override;
    void closeEvent(QCloseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    ModulePtr Module() const;
    cfg::TEdits Edits() const;
    void SetEdits(const cfg::TEdits &e);
    void FillFlags(QListWidget *list, const QString &section, std::vector<cfg::TFlagItem> defaults,
                   uint8_t flags);
    void tcModulesChanged(int index);
    void EditValue(TValueField *field);

    bool busy_ = false;
    bool loading_ = false;
    uint64_t generation_ = 0;
};

// Made on first use, lives until the process ends.
TfrmConfig &ConfigDialog();
