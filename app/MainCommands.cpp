#include "app/MainCommands.h"

#include "app/AppSettings.h"
#include "data/RunLog.h"
#include "modules/ModeKeeper.h"
#include "modules/ZRMConnector.h"
#include "modules/ZRMRegistry.h"

#include <QDir>
#include <QGuiApplication>
#include <QStyleHints>

#include <set>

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
        connectPressed_ = m;
        connectPressedAt_ = env_.clock();
        Connect(*m);
        env_.wait([&] { return Interrupted(*m) || IsOpen(*m); }, kStartWaitMs);
        GiveUp(*m, command);
        return;
    }
    // The second tap of a double tap on "Вкл" is not a second press.
    if (connectPressed_.lock() == m) {
        const int interval = DoubleClickMs >= 0 ? DoubleClickMs : QGuiApplication::styleHints()->mouseDoubleClickInterval();
        if (env_.clock() - connectPressedAt_ < static_cast<uint64_t>(interval))
            return;
        connectPressed_.reset();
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
    StartModule(index, true, nullptr);
}

void TMainCommands::StartModule(int index, bool waitReady, QStringList *notReady)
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
    // Right after a connect the module's first reading and its calibration
    // may still be on their way: no set point goes out without them.
    if (IsOpen(*m) && !WhyNotReadyToStart(*m).isEmpty()) {
        if (waitReady) {
            env_.wait([&] { return Interrupted(*m) || !IsOpen(*m) || WhyNotReadyToStart(*m).isEmpty(); },
                      kReadyWaitMs);
            if (GiveUp(*m, command))
                return;
        }
        if (const QString why = IsOpen(*m) ? WhyNotReadyToStart(*m) : QString(); !why.isEmpty()) {
            if (notReady)
                notReady->append(why);
            else if (Tell)
                Tell(why);
            return;
        }
    }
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
    // One wait for every module just connected to give its first reading
    // and calibration, not one after another.
    std::vector<ModulePtr> waiting;
    for (int i = 0; i < ZRMModules.Count(); ++i)
        if (const ModulePtr m = At(i); m && m->RunState != rsRunning && IsOpen(*m) && !WhyNotReadyToStart(*m).isEmpty())
            waiting.push_back(m);
    if (!waiting.empty()) {
        env_.wait(
            [&] {
                if (Blocked() || stopsOfAll_ != stops)
                    return true;
                for (const ModulePtr &m : waiting)
                    if (!m->Retired() && IsOpen(*m) && !WhyNotReadyToStart(*m).isEmpty())
                        return false;
                return true;
            },
            kReadyWaitMs);
    }
    QStringList notReady;
    for (int i = 0; i < ZRMModules.Count(); ++i) {
        // A start may have waited: everything may be stopping now.
        if (Blocked() || stopsOfAll_ != stops)
            break;
        const ModulePtr m = At(i);
        if (!m || m->RunState == rsRunning)
            continue;
        if (Unusable && !Unusable(i).isEmpty())
            continue;
        StartModule(i, false, &notReady);
    }
    if (!notReady.isEmpty() && !ShuttingDown && Tell)
        Tell(notReady.join(QLatin1Char('\n')));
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

bool TMainCommands::DisconnectAll()
{
    Disconnecting = true;
    std::vector<int> kept;
    try {
        StopAllModules(false);
        if (!ShuttingDown) {
            // A module that answers while its stop is not confirmed keeps its
            // link: closing it would leave the device going unseen. A module
            // that does not answer at all may be left (its panel keeps
            // saying that its stop is not confirmed).
            std::set<const TZRMConnector *> keptLinks;
            for (int i = 0; i < ZRMModules.Count(); ++i) {
                const ModulePtr m = At(i);
                if (!m)
                    continue;
                if (StopOwed(*m) && IsAnswering(*m)) {
                    kept.push_back(i + 1);
                    keptLinks.insert(m->AttachedConnector.lock().get());
                } else {
                    Disconnect(*m);
                }
            }
            for (int i = ZRMConnectors.Count() - 1; i >= 0; --i)
                if (!keptLinks.count(ZRMConnectors.At(i).get()))
                    ZRMConnectors.Delete(i);
        }
    } catch (...) {
    }
    Disconnecting = false;
    if (!kept.empty() && Tell)
        Tell(StopsUnconfirmedText(kept));
    return kept.empty();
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
    if (AnyLinkOpen() && !(ask && ask(kSwitchOffText)))
        return false;
    if (!DisconnectAll())
        return false;  // a stop not confirmed keeps a link open: no set-up
    if (ShuttingDown)
        return false;  // asked for meanwhile: no set-up opens
    LinksSuspended = suspend;
    return true;
}

QString StopsUnconfirmedText(const std::vector<int> &numbers)
{
    QStringList names;
    for (int n : numbers)
        names << QStringLiteral("№") + QString::number(n);
    const bool one = numbers.size() == 1;
    return (one ? QStringLiteral("Модуль %1 отвечает, но не подтвердил останов: связь с ним не разорвана")
                : QStringLiteral("Модули %1 отвечают, но не подтвердили останов: связь с ними не разорвана"))
               .arg(names.join(QStringLiteral(", "))) +
           QStringLiteral(", останов посылается снова. Нажмите «Отключить» ещё раз, когда на панели не будет «") +
           kStopUnconfirmedText + QStringLiteral("».");
}

QString ReportProgramPath(const QString &setting, const QString &programFolder)
{
    QString path = setting;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (QDir::isAbsolutePath(path))
        return QDir::cleanPath(path);
    return QDir::cleanPath(programFolder + QLatin1Char('/') + path);
}
