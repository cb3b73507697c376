#pragma once
// "Изменение метода": one method's values and stages, each shown in a
// read-only field; a touch opens the keyboard and the accepted entry is
// stored at once. Left only through "Закрыть", or closed by the end of the
// program. The logic is TMethodEditor's.
#include "methods/MethodEditor.h"

#include <QDialog>

#include <array>
#include <map>

class QButtonGroup;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class TProfileChart;
namespace db {
class DataSetModel;
}

class TfrmEditMethod : public QDialog {
public:
    explicit TfrmEditMethod(TDM &dm, QWidget *parent = nullptr);
    ~TfrmEditMethod() override;

    TMethodEditor Logic;
    // Asks "Удалить этап?"; the program's question box by default.
    std::function<bool(const QString &)> Confirm;

    // Shows the editor modally; returns when "Закрыть" was pressed.
    void ShowModal();

    // Shows the current stage (type, groups, marks, end toggles and panels);
    // with `askPosition` it then asks for a new position of the stage.
    void RefreshStagePanel(bool askPosition);
    void ShowUnlimitedMarks();
    // Chart colours by palette.
    void ApplyColorScheme();
    // Both profiles of the method whose stages are shown.
    void DrawProfiles();
    // Every field's text from the current method and stage rows.
    void ShowValues();

    // Handlers.
    void obCloseClick();
    void obAddStageClick();
    void obDeleteStageClick();
    void obStageTypeClick(int tag);
    void obEndStageClick();
    void gMethodStagesCellClick(int column);

    // Method fields.
    QLineEdit *eMethodName, *eMethodCapacity, *eMethodCurrency, *eMethodCapacituProcent, *eMethodVoltage;
    QLineEdit *eMethodHour, *eHour, *eMethodMinutes, *eMethodSeconds, *eMethodCycleCount;
    // Stages.
    QTableView *gMethodStages;
    QPushButton *obAddStage, *obDeleteStage;
    QPushButton *obStageCharge, *obStageDischarge, *obStageImpuls, *obStagePause;
    QButtonGroup *bgStageType;
    QGroupBox *gbCharge, *gbDischarge, *gbTimers;
    QLineEdit *eCurrencyChargeStr, *eVoltageChargeStr, *eCurrencyDischargeStr, *eVoltageDischargeStr;
    QLineEdit *eChargeTime, *eDischargeTime;
    std::array<QPushButton *, 6> bgEndOf{};
    QFrame *panEndOfTime, *panEnOfCurrency, *panEndOfVoltage, *panEndOfchangeVoltage, *panEndOfTemp,
        *panEndOfCapacity;
    QLineEdit *eEndDurationHour, *eEndDurationMin, *eEndDurationSec, *eEndCurrencyStr, *eEndVoltageStr,
        *eEndDeltaVoltageStr, *eEndTemperature, *eEndCapacityStr;
    // The current and voltage profiles.
    TProfileChart *chCurrency, *chVoltage;
    QPushButton *obClose;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *e) override;
    void reject() override;  // no way out but "Закрыть", unless the program ends

private:
    void Run(const db::Status &s);
    QLineEdit *Field(const QString &name, QWidget *parent);

    TDM &dm_;
    db::DataSetModel *stagesModel_;
    std::map<QObject *, TMethodField> methodFields_;
    std::map<QObject *, TStageField> stageFields_;
    std::array<QFrame *, 6> endPanels_{};
};

extern TfrmEditMethod *frmEditMethod;
