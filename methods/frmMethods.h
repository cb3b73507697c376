#pragma once
// "Методы": the models and groups tree, the methods of the current model
// with their value panels, the edit mode, and the choice of a method for a
// module or for all. Shown without being modal and on top of the main
// window; made once and then only shown and hidden. The logic is
// TModelTree's, TMethodsGrid's and ApplyChoice's; this is the screen.
#include "methods/MethodChoice.h"
#include "methods/MethodsGrid.h"
#include "methods/ModelEditing.h"
#include "methods/ModelTree.h"

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;
namespace db {
class DataSetModel;
}
class TfrmEditMethod;
class TfrmModel;
class TfrmModelesGroup;
class TMethodsHeader;

class TfrmMethods : public QDialog {
public:
    explicit TfrmMethods(TDM &dm, QWidget *parent = nullptr);
    ~TfrmMethods() override;

    // Opens the form for one module (null: for all modules); "Записать" is
    // shown only for one module. Returns at once.
    void ShowMethodChoice(TZRMModule *module, bool showWrite);

    // The editor this form opens (made on demand when none was given).
    void SetEditor(TfrmEditMethod *editor) { editor_ = editor; }
    TfrmEditMethod *Editor();
    // The model and group dialogs (the program's, else made on demand).
    TfrmModel *ModelForm();
    TfrmModelesGroup *GroupForm();

    // The pieces, for the main window and the tests.
    TKeyboard Keyboard;
    TModelTree Tree;
    TMethodsGrid Grid;
    TModelEditing Models;
    TChoiceTarget TargetModule;
    TChoiceModules Modules;
    // Asks "Удалить метод?"; the program's question box by default.
    std::function<bool(const QString &)> Confirm;
    bool Busy() const { return busy_; }
    // Before the program ends: in edit mode the operator is asked whether
    // the edits are kept ("Да" saves them, "Нет" undoes them), as leaving
    // edit mode asks for one or the other. False when edit mode stays on
    // (the save failed and was reported). Once the end has been asked for
    // (ShuttingDown) the form closes whatever it holds: an edit still open
    // is rolled back and the text log says so.
    bool EndEditBeforeQuit();

    // Handlers.
    void obExportClick();
    void obImportClick();
    void obWriteMethodsClick();
    void obAllModelesClick();
    void obPrevAKBModelClick();
    void obNextAKBModelClick();
    void obEditEnableClick();
    void obSaveClick();
    void obCancelClick();
    void obPrevMethodsClick();
    void obNextMethodsClick();
    void obMethodClick();
    void obAddMethodClick();
    void obDelMethodClick();
    void gMethodsCellClick(int row, int column);
    void gMethodsDblClick();
    void eZRMIsetMouseDown();
    void eZRMUsetMouseDown();
    // Models and groups.
    void obAddModelClick();
    void obCopyModelClick();
    void obEditModelesClick();
    void obDeleteModelClick();
    void gModelesCellClick(int row, int column);
    // The summary and panels redrawn from Grid.
    void UpdateVoltageSummary(bool refresh);
    // The tree view rebuilt from Tree.
    void SyncTree();
    // Colours of the two panels for the palette in force.
    void ApplyPanelColours();

    QPushButton *obExport, *obImport, *obWriteMethods;
    QLabel *Label5, *Label6;
    QPushButton *obAllModeles;
    QTreeWidget *tvModeles;
    QTableView *gModeles;
    QTableView *gMethods;
    TMethodsHeader *panMethodsHeader;
    QLabel *eZRMUset, *eZRMIset;
    QLabel *lbMaxU, *lbMaxUStage, *lbIperMaxU, *lbMinU, *lbMinUStage, *lbIperMinU;
    QPushButton *obEditModeles, *obCopyModel, *obDeleteModel, *obAddModel;
    QPushButton *obPrevAKBModel, *obNextAKBModel, *obPrevMethods, *obNextMethods;
    QPushButton *obSave, *obCancel, *obEditEnable, *obMethod, *obAddMethod, *obDelMethod;

    // Grid column of a method column, and back (-1 when not shown).
    int ViewColumn(TMethodColumn c) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void reject() override;
    void closeEvent(QCloseEvent *e) override;

private:
    void Run(const db::Status &s, const QString &what = {});
    void EndForShutdown();
    void ShowEditModeControls();
    void SelectGridRow();
    void Choose();
    void CancelChoice();
    void OpenEditor();
    void PanelEntry(QLabel *panel, int mode);
    QTreeWidgetItem *ItemOf(TTreePos p) const;
    TTreePos PosOf(QTreeWidgetItem *item) const;

    TDM &dm_;
    db::DataSetModel *methodsModel_;
    db::DataSetModel *modelsModel_;
    TfrmEditMethod *editor_ = nullptr;
    std::unique_ptr<TfrmEditMethod> ownEditor_;
    std::unique_ptr<TfrmModel> ownModelForm_;
    std::unique_ptr<TfrmModelesGroup> ownGroupForm_;
    std::vector<TMethodColumn> columnOf_;  // per grid column
    bool syncing_ = false;
    int lastColumn_ = -1;  // the grid column last pressed
    bool busy_ = false;
};

extern TfrmMethods *frmMethods;
