#pragma once
// Entry points of the method screens for the start-up and the main window.
// Main thread only.
#include "data/dModule.h"

#include <QDateTime>
#include <QString>

#include <functional>

class TZRMModule;

// Makes frmMethods and frmEditMethod (once, after the data module); the
// editor hooks the data module's stage scrolls from then on. `between` runs
// after the methods form and before the editor, for the start-up's fixed
// order of forms.
void CreateMethodForms(TDM &dm, const std::function<void()> &between = nullptr);
// Frees both forms (before the data module goes).
void DestroyMethodForms();

// "Метод" of a module panel (module, true) or of the common column
// (nullptr, false): opens the methods form without blocking. The module is
// kept by its link and address, not by the pointer.
void ShowMethodChoice(TZRMModule *module, bool showWrite);
// The same for the module at ListIndex `index` of ZRMModules; an index not
// in the list does nothing.
void ShowMethodChoiceAt(int index, bool showWrite);

// The start-up's automatic import: takes the [Folders] settings, then runs
// the methods form's "Импорт" when a set newer than `methodsUpdateTime`
// waits and the program is not ending. Returns whether it ran. Needs the
// methods form made.
bool StartupMethodImport(const QString &importFolder, const QString &exportFolder,
                         const QDateTime &methodsUpdateTime);
