/*
 * Carries out the interface dialog's actions on the program folder: listing style files,
 * installing one as Style.vsf and applying it, and managing the autostart entry. ChooseStyle
 * copies the file, applies whatever Style.vsf then holds, and sets the palette flags from the
 * style name read back. So a failed copy still applies the old Style.vsf and reports its name.
 */
#include "app/InterfaceSettings.h"

#include "app/AppSettings.h"
#include "platform/Ini.h"
#include "platform/StyleManager.h"
#include "platform/SystemActions.h"
#include "shell/Common.h"
#include "shell/TextLog.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

namespace {
const QString kDarkStyleName = QStringLiteral("noxa");
}  // namespace

bool LightPaletteFor(const QString &styleName)
{
    // The comparison ignores letter case: "Noxa" and "NOXA" also give the dark palette.
    return styleName.toLower() != kDarkStyleName;
}

TInterfaceSettings::TInterfaceSettings(QString programFolder, QString programPath)
    : folder_(std::move(programFolder)), program_(std::move(programPath))
{
}

QString TInterfaceSettings::StyleFilePath() const
{
    return QDir(folder_).filePath(kStyleFileName);
}

std::vector<TStyleEntry> TInterfaceSettings::StyleList() const
{
    std::vector<TStyleEntry> list;
    // Hidden and system files are listed too, and the name sort ignores case.
    const QFileInfoList files = QDir(folder_).entryInfoList({QStringLiteral("*.vsf*")},
                                                            QDir::Files | QDir::Hidden | QDir::System,
                                                            QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &f : files) {
        const QString name = NameWithoutExt(f.fileName());
        // Style.vsf itself, the copy target, is never offered as a choice.
        if (name.toLower() != QStringLiteral("style"))
            list.push_back({name, f.absoluteFilePath()});
    }
    return list;
}

QString TInterfaceSettings::ChooseStyle(const TStyleEntry &style) const
{
    const QString target = StyleFilePath();
    QString failure;
    // A device or pipe listed among the styles is refused, never read to its end.
    const auto bytes = ReadFileBounded(style.Path, kMaxStyleFileBytes, &failure);
    // A write is tried only after a good read; whichever step failed leaves its reason in
    // `failure`.
    if (bytes && !WriteFileAtomic(target, *bytes))
        failure = QStringLiteral("не записан ") + target;
    if (!failure.isEmpty())
        FileLog.WriteStamped(QStringLiteral("Стиль \"%1\" не скопирован: %2").arg(style.Name, failure));

    // The style is applied even after a failed copy, so what shows matches the file on disk.
    ApplyStyleFile(target);
    const QString name = StyleFileName(target);
    if (name == kNoStyleName)
        FileLog.WriteStamped(QStringLiteral("Стиль \"%1\": в %2 нет стиля").arg(style.Name, kStyleFileName));
    LightPalette = LightPaletteFor(name);
    // Cleared so the main window knows the new palette has not been applied yet.
    PaletteApplied = false;
    return name;
}

bool TInterfaceSettings::ApplyAutostart(bool enable) const
{
    // Only a failure is logged. Disabling logs no path, because none is written.
    if (Sys().SetAutostart(kAutorunName, program_, enable))
        return true;
    FileLog.WriteStamped(enable ? QStringLiteral("Автозапуск не записан: %1").arg(program_)
                                : QStringLiteral("Автозапуск не удалён"));
    return false;
}

bool TInterfaceSettings::AutostartEnabled() const
{
    return IsAutorun(kAutorunName);
}
