#pragma once
// System actions for tests: records what the code asked for, never starts a
// program or powers anything off, and keeps the Documents folder in a
// temporary folder. Installs itself as Sys() while it lives.
#include "platform/SystemActions.h"

#include <QDir>
#include <QMap>
#include <QTemporaryDir>

#include <utility>
#include <vector>

class FakeSystemActions final : public SystemActions {
public:
    FakeSystemActions() : previous_(SetSystemActions(this)) {}
    ~FakeSystemActions() override { SetSystemActions(previous_); }
    FakeSystemActions(const FakeSystemActions &) = delete;
    FakeSystemActions &operator=(const FakeSystemActions &) = delete;

    QString DocumentsFolder() override
    {
        const QString path = root_.path() + QStringLiteral("/Documents");
        QDir().mkpath(path);
        return path;
    }
    QString ComputerName() override { return computerName; }
    bool SetAutostart(const QString &name, const QString &program, bool enable) override
    {
        autostartCalls.push_back({name, program, enable});
        if (enable)
            autostart[name] = program;
        else
            autostart.remove(name);
        return true;
    }
    bool IsAutostart(const QString &name) override { return autostart.contains(name); }
    bool StartDetached(const QString &program, const QStringList &args) override
    {
        started.push_back({program, args});
        return startResult;
    }
    bool PowerOff() override
    {
        ++powerOffCalls;
        return powerOffResult;
    }

    // A scratch folder that lives as long as the fake.
    QString Root() const { return root_.path(); }

    struct AutostartCall {
        QString name;
        QString program;
        bool enable;
    };

    QString computerName = QStringLiteral("TESTPC");
    bool startResult = true;
    bool powerOffResult = true;
    int powerOffCalls = 0;
    QMap<QString, QString> autostart;  // entry name -> program
    std::vector<AutostartCall> autostartCalls;
    std::vector<std::pair<QString, QStringList>> started;

private:
    QTemporaryDir root_;
    SystemActions *previous_;
};
