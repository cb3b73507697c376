#pragma once
// The keyboard seam of the screens: every text and number the operator
// enters goes through one of these, so tests can type for the operator.
// Main thread only.
#include <QString>

#include <functional>

// Opens the on-screen keyboard on `text` in a keyboard mode; true on OK with
// `text` replaced.
using TKeyboard = std::function<bool(QString &text, int mode)>;

// The program's keyboard, Form_KBD; before start-up has made it (or after
// shut-down freed it) a keyboard of this call's own, so an entry never
// silently does nothing.
bool KeyboardEntry(QString &text, int mode);

// Makes the platform's folder picker type its path through KeyboardEntry
// (full keyboard), as every other entry does. Called by the start-up.
void InstallPickerKeyboard();
