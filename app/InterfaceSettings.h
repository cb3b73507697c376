#pragma once
// What the interface dialog does, without widgets: the list of style files,
// choosing a style (copied to "Style.vsf", applied, the palette set by its
// name) and the start-with-the-desktop-session entry.
#include <QString>

#include <vector>

inline const QString kStyleFileName = QStringLiteral("Style.vsf");
// The name of the autostart entry; the program's path is its command.
inline const QString kAutorunName = QStringLiteral("Kestrano2");

// The palette rule: dark only for a style named "noxa", whatever the letter
// case; every other name (also "без имени") gives the light palette.
bool LightPaletteFor(const QString &styleName);

struct TStyleEntry {
    QString Name;  // the file name without its extension, shown on the button
    QString Path;  // the file itself
};

class TInterfaceSettings {
public:
    TInterfaceSettings(QString programFolder, QString programPath);

    // Files of the program folder matching "*.vsf*" (letter case ignored),
    // sorted by name, except those whose name without extension is "style"
    // in any case. Each entry keeps its own file, so a name differing only
    // in the case of its extension still finds it.
    std::vector<TStyleEntry> StyleList() const;

    // Copies the entry's file over "Style.vsf" (a failed copy leaves it as
    // it was, with a line in the text log), applies "Style.vsf", sets
    // LightPalette by the name of the style it holds and clears
    // PaletteApplied. Returns that name ("без имени" for no valid style).
    QString ChooseStyle(const TStyleEntry &style) const;

    // Writes (enable) or removes the autostart entry that starts this
    // program. False, with a line in the text log, when that failed.
    bool ApplyAutostart(bool enable) const;
    bool AutostartEnabled() const;

    QString StyleFilePath() const;

private:
    QString folder_;
    QString program_;
};
