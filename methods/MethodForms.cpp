/*
 * Keeps the method screens' forms in file-local owners and publishes plain pointers to them
 * through the globals frmMethods, frmEditMethod, frmModel and frmModelesGroup. Creation runs once,
 * in a fixed order, and links the editor into the methods form. Teardown unhooks that link before
 * freeing anything. The show entry points pass through frmMethods and do nothing while it is null.
 */
#include "methods/MethodForms.h"

#include "methods/ExchangeForm.h"
#include "methods/ModelDialogs.h"
#include "methods/frmEditMethod.h"
#include "methods/frmMethods.h"
#include "modules/ZRMRegistry.h"
#include "shell/Settings.h"

#include <memory>

namespace {
std::unique_ptr<TfrmEditMethod> editor;
std::unique_ptr<TfrmMethods> methods;
std::unique_ptr<TfrmModel> modelForm;
std::unique_ptr<TfrmModelesGroup> groupForm;
}  // namespace

void CreateMethodForms(TDM &dm, const std::function<void()> &between)
{
    // A second call returns at once while the methods form is held, so the forms are never made
    // twice.
    if (methods)
        return;
    methods = std::make_unique<TfrmMethods>(dm);
    frmMethods = methods.get();
    // The caller's step runs after the methods form exists but before the editor and model forms
    // are made.
    if (between)
        between();
    editor = std::make_unique<TfrmEditMethod>(dm);
    frmEditMethod = editor.get();
    methods->SetEditor(editor.get());
    modelForm = std::make_unique<TfrmModel>(dm);
    frmModel = modelForm.get();
    groupForm = std::make_unique<TfrmModelesGroup>();
    frmModelesGroup = groupForm.get();
}

void DestroyMethodForms()
{
    // The methods form forgets its editor first, because the editor is freed right after it.
    if (methods)
        methods->SetEditor(nullptr);
    methods.reset();
    editor.reset();
    frmModel = nullptr;
    frmModelesGroup = nullptr;
    modelForm.reset();
    groupForm.reset();
}

void ShowMethodChoice(TZRMModule *module, bool showWrite)
{
    if (frmMethods)
        frmMethods->ShowMethodChoice(module, showWrite);
}

void ShowMethodChoiceAt(int index, bool showWrite)
{
    if (ModulePtr m = ZRMModules.At(index))
        ShowMethodChoice(m.get(), showWrite);
}

bool StartupMethodImport(const QString &importFolder, const QString &exportFolder,
                         const QDateTime &methodsUpdateTime)
{
    ExchangeFolders = {importFolder, exportFolder};
    const TNewestSet newest = NewestImportSet();
    // Import runs only when the newest waiting set is strictly newer than the last update and the
    // form exists; otherwise the found sets are only noted.
    if (!frmMethods || ShuttingDown || !(newest.Stamp > methodsUpdateTime)) {
        NoteFutureSets(newest);
        return false;
    }
    frmMethods->obImportClick();  // notes them itself
    return true;
}
