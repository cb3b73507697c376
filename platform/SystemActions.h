#pragma once
// What the program asks of the operating system beyond files: the Documents
// folder, the computer's name, the autostart entry, starting another program
// and powering the computer off. Behind an interface so that tests never run
// the real power-off or touch the real autostart folder.
#include <QString>
#include <QStringList>

class SystemActions {
public:
    virtual ~SystemActions() = default;

    // The user's Documents folder, created if missing, without a trailing '/'.
    virtual QString DocumentsFolder() = 0;
    // The host name up to the first '.', at most 15 characters.
    virtual QString ComputerName() = 0;
    // Writes (enable) or removes the autostart entry `name` that starts
    // `program`. Returns whether the entry is now as asked.
    virtual bool SetAutostart(const QString &name, const QString &program, bool enable) = 0;
    virtual bool IsAutostart(const QString &name) = 0;
    // Starts a program detached, without a shell; false when it cannot start.
    virtual bool StartDetached(const QString &program, const QStringList &args) = 0;
    // Asks the system to power off now; false when the command cannot start.
    virtual bool PowerOff() = 0;
};

// The real actions. The autostart entries live in <configHome>/autostart as
// XDG desktop entries; configHome defaults to $XDG_CONFIG_HOME, else ~/.config.
class RealSystemActions final : public SystemActions {
public:
    explicit RealSystemActions(QString configHome = QString());

    QString DocumentsFolder() override;
    QString ComputerName() override;
    bool SetAutostart(const QString &name, const QString &program, bool enable) override;
    bool IsAutostart(const QString &name) override;
    bool StartDetached(const QString &program, const QStringList &args) override;
    bool PowerOff() override;

    QString AutostartFile(const QString &name) const;

private:
    QString configHome_;
};

// The program's actions. Until SetSystemActions installs some, Sys() gives
// inert ones: no program is started, nothing is powered off, no autostart
// entry is read or written, and the Documents folder is a folder under the
// temporary directory. The program installs RealSystemActions at start.
SystemActions &Sys();
// Installs `actions` (not owned; must outlive its use); nullptr restores the
// inert ones. Returns the previous installation (nullptr for the inert ones).
SystemActions *SetSystemActions(SystemActions *actions);

// The Exec value of a desktop entry that starts `program` with no arguments:
// the path in double quotes with '"', '`', '$' and '\' escaped, '%' doubled,
// then the escapes of a desktop-entry string value applied.
QString DesktopExecValue(const QString &program);
