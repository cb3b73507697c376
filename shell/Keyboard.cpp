#include "shell/Keyboard.h"

#include "shell/Form_KBD.h"

bool KeyboardEntry(QString &text, int mode)
{
    if (Form_KBD)
        return Form_KBD->Execute(text, mode);
    TForm_KBD own;
    return own.Execute(text, mode);
}
