#pragma once
// The program from its style to its last thread: the forms in their fixed
// order, the data module, the run-log writer, the main window, the settings
// of config.ini, the message loop, the error copies and an orderly end.
#include <QString>

#include <functional>

class TFileLog;

struct TProgramOptions {
    // The folder of config.ini, text.ini, the databases and the styles;
    // empty: the folder of the program file.
    QString ProgramFolder;
    // Runs once the message loop has started (tests, the start-up benchmark).
    std::function<void()> OnLoopStarted;
    // The text log whose failure to open the start-up tells of; none: FileLog.
    const TFileLog *TextLog = nullptr;
};

// The automatic method import; set by the method exchange. It runs after the
// settings are read and before the message loop.
extern std::function<void()> AutomaticImport;

// "Style.vsf" of the program folder, when it is a valid style, is loaded and
// made active; LightPalette is then false only for a style named "noxa" (any
// letter case) and PaletteApplied is cleared. Otherwise nothing changes.
// Returns whether a style was applied.
bool ApplyStartStyle(const QString &programFolder);

// Runs the program; expects the QApplication made, the numeric locale set to
// "C" and the system actions installed. Returns the exit status: 0, or 1 when
// the start failed (the operator has been shown why, and no file of theirs
// was changed). Every thread the program started has been joined on return,
// whichever way it ended: the quit dialog, the main window closed, SIGTERM
// or SIGINT, or a failed start.
int RunKestrano(const TProgramOptions &options = {});
