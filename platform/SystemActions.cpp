/*
 * Implements the operating-system actions twice: an inert set that starts and writes nothing, and
 * a real set built on Qt, XDG autostart files and systemctl. Sys() returns whichever object
 * SetSystemActions last installed through an atomic pointer, or the inert one while none is
 * installed. Autostart entries are desktop files named after a checked entry name. The program
 * path in them is quoted and escaped by DesktopExecValue before the entry is written.
 */
#include "platform/SystemActions.h"

#include "platform/Ini.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>

#include <atomic>

namespace {

constexpr int kMaxComputerName = 15;

QString HostComputerName()
{
    // Keeps the part before the first dot, then cuts it to 15 characters: "plant-01.local" gives
    // "plant-01".
    return QSysInfo::machineHostName().section(QLatin1Char('.'), 0, 0).left(kMaxComputerName);
}

QString MadeFolder(const QString &path)
{
    // The result of mkpath is not checked; cleanPath drops a trailing '/' and doubled separators.
    QDir().mkpath(path);
    return QDir::cleanPath(path);
}

// An entry name becomes a file name: it must not leave the autostart folder.
bool IsPlainName(const QString &name)
{
    // Rejects '/', NUL, "." and "..", so the name can neither climb out of the folder nor name the
    // folder itself.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// Escapes of a desktop-entry string value.
QString EscapeDesktopString(const QString &s)
{
    QString out;
    out.reserve(s.size());
    for (const QChar c : s) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\r': out += QLatin1String("\\r"); break;
        default: out += c;
        }
    }
    return out;
}

class InertSystemActions final : public SystemActions {
public:
    QString DocumentsFolder() override { return MadeFolder(QDir::tempPath() + QStringLiteral("/k2-documents")); }
    QString ComputerName() override { return HostComputerName(); }
    bool SetAutostart(const QString &, const QString &, bool) override { return false; }
    bool IsAutostart(const QString &) override { return false; }
    bool StartDetached(const QString &, const QStringList &) override { return false; }
    bool PowerOff() override { return false; }
};

InertSystemActions g_inert;
// Read with acquire and swapped with acq_rel, so an object installed on one thread is fully
// visible to Sys() on another.
std::atomic<SystemActions *> g_installed{nullptr};

}  // namespace

QString DesktopExecValue(const QString &program)
{
    // Traced for a$b: the quoting step gives "a\$b", then EscapeDesktopString doubles the
    // backslash, so the file holds "a\\$b".
    QString quoted = QStringLiteral("\"");
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return EscapeDesktopString(quoted);
}

RealSystemActions::RealSystemActions(QString configHome) : configHome_(std::move(configHome))
{
    // Falls back first to Qt's generic config location, then to .config under the home directory.
    if (configHome_.isEmpty())
        configHome_ = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (configHome_.isEmpty())
        configHome_ = QDir::homePath() + QStringLiteral("/.config");
}

QString RealSystemActions::DocumentsFolder()
{
    QString path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (path.isEmpty())
        path = QDir::homePath() + QStringLiteral("/Documents");
    return MadeFolder(path);
}

QString RealSystemActions::ComputerName()
{
    return HostComputerName();
}

QString RealSystemActions::AutostartFile(const QString &name) const
{
    return configHome_ + QStringLiteral("/autostart/") + name + QStringLiteral(".desktop");
}

bool RealSystemActions::SetAutostart(const QString &name, const QString &program, bool enable)
{
    if (!IsPlainName(name))
        return false;
    const QString file = AutostartFile(name);
    if (!enable)
        return !QFileInfo::exists(file) || QFile::remove(file);
    // Creates the autostart folder itself, which a fresh configuration directory may lack.
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return false;
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%1\n"
                                         "Exec=%2\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(EscapeDesktopString(name), DesktopExecValue(program));
    return WriteFileAtomic(file, entry.toUtf8());
}

bool RealSystemActions::IsAutostart(const QString &name)
{
    return IsPlainName(name) && QFileInfo(AutostartFile(name)).isFile();
}

bool RealSystemActions::StartDetached(const QString &program, const QStringList &args)
{
    return QProcess::startDetached(program, args);
}

bool RealSystemActions::PowerOff()
{
    // True only means systemctl was started; whether the power-off then happens is not checked.
    return QProcess::startDetached(QStringLiteral("systemctl"), {QStringLiteral("poweroff")});
}

SystemActions &Sys()
{
    SystemActions *a = g_installed.load(std::memory_order_acquire);
    return a ? *a : g_inert;
}

SystemActions *SetSystemActions(SystemActions *actions)
{
    return g_installed.exchange(actions, std::memory_order_acq_rel);
}
