/*
 * Holds the program-wide settings globals with their built-in defaults, normalises the version
 * text, and reads config.ini at start-up. ReadAndWriteBack loads the file and lets Read overwrite
 * the globals, each key defaulting to the global's present value. Only when the file was readable
 * does it write the timer table back through WriteTimers and save. The other functions only build
 * message texts.
 */
#include "app/AppSettings.h"

#include "Version.h"
#include "platform/Ini.h"
#include "shell/Settings.h"

#include <limits>

QString ImportFolder;
QString ExportFolder;
QString ErrorFolder;
QString ReportExeFile = kDefaultReportExeFile;
QDateTime MethodsUpdateTime(QDate(2000, 1, 1), QTime(0, 0));

bool LightPalette = false;
bool PaletteApplied = false;

namespace {

const QString kUpdateSection = QStringLiteral("Update");
const QString kUpdateMethodsKey = QStringLiteral("Methods");
const QString kFoldersSection = QStringLiteral("Folders");

struct FolderKey {
    const char *key;
    QString *value;
};
// Each folder key is paired with the global it fills, so Read handles all four keys in one loop.
const FolderKey kFolderKeys[] = {
    {"ImportFolder", &ImportFolder},
    {"ExportFolder", &ExportFolder},
    {"ErrorFolder", &ErrorFolder},
    {"ReportExeFile", &ReportExeFile},
};

constexpr int kVersionParts = 4;
constexpr int kVersionPartMax = 0xFFFF;

}  // namespace

TVersion TVersion::OfProgram()
{
    return TVersion(QStringLiteral(K2_VERSION));
}

QString TVersion::Format(const QString &dotted)
{
    const QStringList parts = dotted.trimmed().split(QLatin1Char('.'));
    // Splitting an empty or blank text still gives one empty part, which fails the number check
    // below, so it gives an empty result.
    if (parts.size() > kVersionParts)
        return {};
    QStringList out;
    for (const QString &p : parts) {
        bool ok = false;
        const int n = p.toInt(&ok);
        if (!ok || n < 0 || n > kVersionPartMax || p.startsWith(QLatin1Char('+')))
            return {};
        out << QString::number(n);
    }
    while (out.size() < kVersionParts)
        out << QStringLiteral("0");
    return out.join(QLatin1Char('.'));
}

QString WithVersion(const QString &text, const QString &version)
{
    return version.isEmpty() ? text : text + QStringLiteral(" , ver. ") + version;
}

QString TextLogNotKeptText(const QString &path, const QString &why)
{
    return QStringLiteral("Текстовый журнал не ведётся:\n%1\n(%2).\nПрограмма работает без него.").arg(path, why);
}

void TStartSettings::Read(const IniFile &ini)
{
    MethodsUpdateTime = ini.ReadDateTime(kUpdateSection, kUpdateMethodsKey, MethodsUpdateTime);

    const QString timers = QString::fromLatin1(kTimersSection);
    for (const TTimerSetting &t : TimerSettings) {
        const QString key = QString::fromUtf8(t.Key);
        // Taken before the read so the note for a refused value can name the value that was kept.
        const int present = t.Value->load();
        // A missing key leaves the global untouched and adds no note.
        if (!ini.ValueExists(timers, key))
            continue;
        // A negative wait or gap has no meaning: every request would time
        // out at once. Such a value, like one that is no number (read as
        // INT_MIN here), is not taken.
        const int v = ini.ReadInteger(timers, key, std::numeric_limits<int>::min());
        if (v < 0) {
            Notes << QStringLiteral("config.ini [%1] «%2»: значение «%3» не принято, оставлено %4")
                         .arg(timers, key, ini.ReadString(timers, key, QString()))
                         .arg(present);
            continue;
        }
        t.Value->store(v);
    }

    for (const FolderKey &f : kFolderKeys)
        *f.value = ini.ReadString(kFoldersSection, QString::fromLatin1(f.key), *f.value);
}

void TStartSettings::WriteTimers(IniFile &ini)
{
    const QString timers = QString::fromLatin1(kTimersSection);
    for (const TTimerSetting &t : TimerSettings)
        ini.WriteInteger(timers, QString::fromUtf8(t.Key), t.Value->load());
}

TStartSettings TStartSettings::ReadAndWriteBack(const QString &configPath)
{
    TStartSettings s;
    IniFile ini;
    // The header says a missing file loads as empty, so false here means a file that exists but
    // could not be read.
    const bool readable = ini.Load(configPath);
    if (!readable) {
        s.Notes << QStringLiteral("%1 не читается (%2): настройки по умолчанию, файл не изменён")
                       .arg(configPath, ini.ReadFailure());
        // Short: the box is small. Only what the operator must know first.
        s.Unreadable = QStringLiteral("Файл настроек не прочитан:\n%1\n(%2).\n"
                                      "Работа с настройками по умолчанию, файл не изменён.")
                           .arg(configPath, ini.ReadFailure());
    }
    // Read still runs on the empty ini, so every global keeps its present value; the return that
    // follows keeps the unreadable file from being rewritten.
    s.Read(ini);
    if (!readable)
        return s;
    // A save refused (the file would pass what a load takes, or the disk
    // refuses) leaves the file as it was; the settings layer says why.
    WriteTimers(ini);
    // Saved stays false on the unreadable path, and otherwise is whatever UpdateFile reports.
    s.Saved = ini.UpdateFile();
    return s;
}
