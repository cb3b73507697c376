#pragma once
// Program-wide settings and flags of the start-up: the [Update] and [Folders]
// values of config.ini (the [Timers] ones live in shell/Settings), the flags
// of the shut-down and the palette, and the program's version text.
// The built-in defaults hold until the start-up has read config.ini.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "shell/Settings.h"

#include <atomic>

class IniFile;

// [Folders]; main thread.
extern QString ImportFolder;   // root of the method import; empty = none
extern QString ExportFolder;   // root of the method export; empty = none
extern QString ErrorFolder;    // where the error copies go; see ErrorCopyFolder
extern QString ReportExeFile;  // the report program, "Rapportix.exe" by default
// [Update] "Methods": the newest import already taken in.
extern QDateTime MethodsUpdateTime;

// ErrorSeen (a device error 1..239 was reported) and ShuttingDown live in
// shell/Settings, where the run control, the module search and the method
// writing see them too.
// Light drawing colours (any style but "noxa"); dark ones otherwise.
extern bool LightPalette;
// The main window has applied the current palette.
extern bool PaletteApplied;

inline const QString kConfigFileName = QStringLiteral("config.ini");
inline const QString kDefaultReportExeFile = QStringLiteral("Rapportix.exe");

// The program's version as "a.b.c.d", built from the version the build
// stamps into the program.
class TVersion {
public:
    TVersion() = default;
    explicit TVersion(const QString &dotted) : Text(Format(dotted)) {}
    static TVersion OfProgram();

    // One to four dot-separated numbers of 0..65535 as four numbers
    // ("2.0.0" -> "2.0.0.0"); empty for anything else.
    static QString Format(const QString &dotted);

    QString Text;
};

// text + " , ver. " + version; the text alone when the version is empty.
QString WithVersion(const QString &text, const QString &version);

// For the operator, in a box once the window is up: the text log at `path`
// is not kept, and why.
QString TextLogNotKeptText(const QString &path, const QString &why);

// Reading config.ini at start-up, and writing back the [Timers] keys.
class TStartSettings {
public:
    // What one read found that the operator should know of: values that
    // were not taken, a file that could not be read or saved. Lines for the
    // text log.
    QStringList Notes;
    bool Saved = false;
    // For the operator, in a box at start: the file that could not be read
    // and why; empty when it was read (or was missing).
    QString Unreadable;

    // Opens `configPath` (missing: empty) and, in this order, reads [Update]
    // "Methods", the eleven [Timers] keys in table order and the four
    // [Folders] keys, each read defaulting to the global's present value.
    // A [Timers] value that is not a whole number, or is negative, keeps the
    // present value. Then writes the eleven [Timers] keys back in table
    // order and saves; nothing else is added or changed. A file that exists
    // but cannot be read is left as it is, and Unreadable says so; a save
    // the settings layer refuses (IniFile::UpdateFile) leaves it as well.
    static TStartSettings ReadAndWriteBack(const QString &configPath);

    void Read(const IniFile &ini);
    static void WriteTimers(IniFile &ini);
};
