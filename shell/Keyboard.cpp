/*
 * Routes each entry to the program's Form_KBD when it exists, otherwise to a form built for this
 * call.
 */
#include "shell/Keyboard.h"

#include "platform/Prompter.h"
#include "shell/Form_KBD.h"

bool KeyboardEntry(QString &text, int mode)
{
    if (Form_KBD)
        return Form_KBD->Execute(text, mode);
    TForm_KBD own;
    return own.Execute(text, mode);
}

void InstallPickerKeyboard()
{
    SetPickerKeyboard([](QString &text) { return KeyboardEntry(text, kmText); });
}
