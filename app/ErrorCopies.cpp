/*
 * Copies the two databases and config.ini from the program folder into the error folder and
 * reports each outcome. ErrorCopyFolder derives the folder from the ErrorFolder setting and the
 * documents folder. The databases go through db::BackupDatabase, and the settings file through a
 * bounded read and an atomic write. Every failure is collected in the report and stamped into the
 * log.
 */
#include "app/ErrorCopies.h"

#include "data/dModule.h"
#include "platform/DbBackup.h"
#include "platform/ErrnoText.h"
#include "platform/Ini.h"
#include "shell/Common.h"
#include "shell/TextLog.h"
#include "app/AppSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

QString ErrorCopyFolder(const QString &setting, const QString &documents)
{
    QString folder = setting;
    // Backslashes become '/' before the absolute-path test, so a setting like "Err\Old" resolves
    // to <documents>/Kestrano/Err/Old. cleanPath then collapses "..", "." and doubled slashes.
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString kestrano = documents + QStringLiteral("/Kestrano/");
    if (folder.isEmpty())
        return kestrano + QStringLiteral("Errors");
    if (!QDir::isAbsolutePath(folder))
        return QDir::cleanPath(kestrano + folder);
    return QDir::cleanPath(folder);
}

namespace {

// The settings file as it is, also one past what a load takes, though no
// settings file is near this.
constexpr qint64 kMaxPlainCopyBytes = 64 * 1024 * 1024;

// Copies a plain file atomically (an old copy stays whole until replaced).
QString CopyPlainFile(const QString &source, const QString &target)
{
    QString why;
    // On a failed read, `why` holds the reason, which becomes this file's failure line.
    const std::optional<QByteArray> bytes = ReadFileBounded(source, kMaxPlainCopyBytes, &why);
    if (!bytes)
        return why;
    // On a failed write, err is filled and turned into readable text.
    if (int err = 0; !WriteFileAtomic(target, *bytes, &err))
        return QStringLiteral("запись не удалась: ") + ErrnoText(err);
    return {};
}

}  // namespace

TErrorCopyReport CopyFilesToErrorFolder(const QString &programFolder, TFileLog &log)
{
    TErrorCopyReport r;
    r.Folder = ErrorCopyFolder(ErrorFolder, DocumentsFolder());

    const QString names[] = {TDM::kMethodsFile, TDM::kAKBFile, kConfigFileName};
    auto fail = [&](const QString &name, const QString &why) {
        const QString line = QStringLiteral("Копия %1 в %2 не сделана: %3").arg(name, r.Folder, why);
        r.Failed << line;
        log.WriteStamped(line);
    };

    // QDir::mkpath also returns true when the folder already exists.
    const bool made = QDir().mkpath(r.Folder);
    // Canonical paths make a link or a different spelling of the program folder still count as the
    // same folder; the test only runs once the folder exists.
    const bool sameFolder = made && QFileInfo(r.Folder).canonicalFilePath() ==
                                        QFileInfo(programFolder).canonicalFilePath();
    for (const QString &name : names) {
        const QString source = programFolder + QLatin1Char('/') + name;
        // A missing source is skipped before the folder checks, so it never produces a failure
        // line, even when the folder could not be made.
        if (!QFileInfo(source).isFile())
            continue;
        if (!made) {
            fail(name, QStringLiteral("папку нельзя создать"));
            continue;
        }
        if (sameFolder) {
            fail(name, QStringLiteral("это папка программы"));
            continue;
        }
        const QString target = r.Folder + QLatin1Char('/') + name;
        QString why;
        if (name == kConfigFileName) {
            why = CopyPlainFile(source, target);
        } else if (auto s = db::BackupDatabase(source, target); !s) {
            why = s.error().message;
        }
        if (why.isEmpty())
            r.Copied << name;
        else
            fail(name, why);
    }
    return r;
}

TErrorCopyReport CopyFilesToErrorFolder(const QString &programFolder)
{
    // Same copy, with failures written to the program's text log.
    return CopyFilesToErrorFolder(programFolder, FileLog);
}
