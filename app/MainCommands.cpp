#include "app/MainCommands.h"

#include "app/AppSettings.h"
#include "data/RunLog.h"
#include "modules/ModeKeeper.h"
#include "modules/ZRMConnector.h"
#include "modules/ZRMRegistry.h"

#include <QDir>

ModulePtr TMainCommands::At(int index)
{
    return ZRMModules.At(index);
}

bool TMainCommands::Blocked() const
{
    return ShuttingDown || Disconnecting || LinksSuspended;
}

bool TMainCommands::MayStartOrConnect()
{
    if (!Blocked())
        return true;
    if (!ShuttingDown && Tell)
        Tell(Disconnecting ? kLinkAttemptText : kSuspendedText);
    return false;
}

namespace {

// What ends a command's wait early.
bool Interrupted(const TZRMModule &m)
{
    return m.Retired() || m.StopWanted || ShuttingDown;
}

}  // namespace

bool TMainCommands::GiveUp(TZRMModule &m, const TModuleCommand &command)
{
    if (m.Retired())
        return true;
    if (m.StopWanted) {
        if (m.RunControl)
            m.RunControl->Stop(command, m.StopWantedByButton);
        return true;
    }
    return ShuttingDown;
}

void TMainCommands::StartPressed(int index)
{
    const ModulePtr m = At(index);
    if (!m) {
        if (Tell)
            Tell(kNoModuleText);
        return;
    }
    if (!MayStartOrConnect())
        return;
    if (Unusable) {
        if (const QString why = Unusable(index); !why.isEmpty()) {
            if (Tell)
                Tell(why);
            return;
        }
    }
    if (!IsOpen(*m)) {
        const TModuleCommand command(*m);
        if (!command.Held())
            return;
        Connect(*m);
        env_.wait([&] { return Interrupted(*m) || IsOpen(*m); }, kStartWaitMs);
        GiveUp(*m, command);
        return;
    }
    if (m->BoundMethod.MethodId < 0) {
        if (Tell)
            Tell(kNoMethodText);
        return;
    }
    if (m->BoundMethod.StagesCount() == 0) {
        if (Tell)
            Tell(kNoStagesText);
        return;
    }
    m->Unanswered = 0;
    StartModule(index);
}

void TMainCommands::StartModule(int index)
{
    const ModulePtr m = At(index);
    if (!m || m->Retired() || Blocked())
        return;
    const TModuleCommand command(*m);
    if (!command.Held())
        return;
    m->LastError = 0;
    if (m->SelectedStage < 0)
        m->SelectedStage = 0;
    if (m->Status.DeviceError != 0) {
        WantMode(*m, proto::mdStopOpen, env_.clock());
        env_.wait([&] { return Interrupted(*m) || m->Status.DeviceError == 0; }, kStartWaitMs);
        if (GiveUp(*m, command))
            return;
        m->LastError = m->Status.DeviceError;
    }
    if (m->Status.DeviceError == 0 && m->RunControl)
        m->RunControl->StartMethod(command);
}

void TMainCommands::Stop(int index)
{
    if (const ModulePtr m = At(index); m && m->RunControl)
        m->RunControl->Stop(true);
}

void TMainCommands::Pause(int index)
{
    const ModulePtr m = At(index);
    if (!m || ShuttingDown)
        return;
    if (m->RunControl)
        m->RunControl->Pause();
    LogRecord r;
    r.Type = LogKind::Message;
    r.Time = QDateTime::currentDateTime();
    r.Module = m->Address;
    r.Text = kPauseLogText;
    r.ErrID = 0;
    if (env_.log)
        env_.log(std::move(r));
}

void TMainCommands::CommonStart()
{
    if (!MayStartOrConnect())
        return;
    const uint64_t stops = stopsOfAll_;
    for (int i = 0; i < ZRMModules.Count(); ++i) {
        // A start may have waited: everything may be stopping now.
        if (Blocked() || stopsOfAll_ != stops)
            return;
        const ModulePtr m = At(i);
        if (!m || m->RunState == rsRunning)
            continue;
        if (Unusable && !Unusable(i).isEmpty())
            continue;
        StartModule(i);
    }
}

void TMainCommands::CommonPause()
{
    for (int i = 0; i < ZRMModules.Count(); ++i)
        Pause(i);
}

void TMainCommands::CommonStop()
{
    StopAllModules(true);
}

void TMainCommands::StopAllModules(bool byStopButton)
{
    ++stopsOfAll_;
    StopEveryModule(byStopButton);
}

void TMainCommands::ConnectAll()
{
    if (Blocked())
        return;
    std::vector<ModulePtr> modules;
    for (int i = 0; i < ZRMModules.Count(); ++i)
        modules.push_back(At(i));
    for (std::size_t i = 0; i < modules.size(); ++i) {
        if (ShuttingDown)
            break;
        const ModulePtr &m = modules[i];
        if (!m || m->Retired())
            continue;
        // A panel whose settings name no usable link or address stays off.
        if (Unusable && !Unusable(static_cast<int>(i)).isEmpty())
            continue;
        Connect(*m);
    }
}

void TMainCommands::DisconnectAll()
{
    Disconnecting = true;
    try {
        StopAllModules(false);
        if (!ShuttingDown) {
            for (int i = 0; i < ZRMModules.Count(); ++i)
                if (const ModulePtr m = At(i))
                    Disconnect(*m);
            ZRMConnectors.Clear();
        }
    } catch (...) {
    }
    Disconnecting = false;
}

bool TMainCommands::ConfirmStopAll(bool suspend, const std::function<bool(const QString &)> &ask)
{
    if (ShuttingDown)
        return false;
    if (Connecting || Disconnecting) {
        if (const auto &tell = TellWait ? TellWait : Tell)
            tell(kLinkAttemptText);
        return false;
    }
    bool anyOpen = false;
    for (int i = 0; i < ZRMModules.Count(); ++i)
        if (const ModulePtr m = At(i); m && IsOpen(*m))
            anyOpen = true;
    if (anyOpen && !(ask && ask(kSwitchOffText)))
        return false;
    DisconnectAll();
    if (ShuttingDown)
        return false;  // asked for meanwhile: no set-up opens
    LinksSuspended = suspend;
    return true;
}

QString ReportProgramPath(const QString &setting, const QString &programFolder)
{
    QString path = setting;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (QDir::isAbsolutePath(path))
        return QDir::cleanPath(path);
    return QDir::cleanPath(programFolder + QLatin1Char('/') + path);
}
