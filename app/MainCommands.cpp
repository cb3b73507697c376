#include "app/MainCommands.h"

#include "app/AppSettings.h"
#include "app/CommandTexts.h"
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
    StartModule(index, nullptr);
}

bool TMainCommands::StartNow(TZRMModule &m)
{
    const TModuleCommand command(m);
    if (!command.Held())
        return false;
    m.StartPending = false;
    m.StartClearing = 0;
    m.LastError = 0;
    if (m.RunControl)
        m.RunControl->StartMethod(command);
    return true;
}

void TMainCommands::StartModule(int index, std::vector<std::pair<int, QString>> *refused)
{
    const ModulePtr m = At(index);
    if (!m || m->Retired() || Blocked() || m->CommandUnderWay || m->StartPending)
        return;  // a start already waiting for the module stands
    m->LastError = 0;
    m->StartNote.clear();
    m->StartPending = false;
    m->StartClearing = 0;
    if (m->SelectedStage < 0)
        m->SelectedStage = 0;
    const TStartReadiness ready = StartReadiness(*m, env_.clock());
    switch (ready.What) {
    case TStartReadiness::Ready:
        StartNow(*m);
        break;
    case TStartReadiness::Wait:
        m->StartPending = true;  // ServePending starts it once it is ready
        break;
    case TStartReadiness::Refuse:
        m->StartNote = kStartRefusedText + ready.Why;
        if (refused)
            refused->push_back({index + 1, ready.Why});
        else if (Tell)
            Tell(StartRefusalsText({{index + 1, ready.Why}}));
        break;
    }
}

void TMainCommands::ServePending()
{
    for (int i = 0; i < ZRMModules.Count(); ++i) {
        const ModulePtr m = At(i);
        if (!m || !m->StartPending || m->Retired())
            continue;
        if (Blocked()) {
            m->StartPending = false;  // the program is ending, or the links are going
            continue;
        }
        if (m->CommandUnderWay)
            continue;  // its turn comes after the command
        const TStartReadiness ready = StartReadiness(*m, env_.clock());
        if (ready.What == TStartReadiness::Ready) {
            StartNow(*m);
        } else if (ready.What == TStartReadiness::Refuse) {
            m->StartPending = false;
            m->StartNote = kStartGivenUpText + ready.Why;
            env_.text(QStringLiteral("Модуль %1 (адрес %2): %3").arg(i + 1).arg(m->Address.load()).arg(m->StartNote));
        }
    }
    ServeDisconnects();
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
    m->StartPending = false;  // the operator does not want it going
    if (m->RunControl)
        m->RunControl->Pause();
    LogPausePressed(*m);
}

void TMainCommands::LogPausePressed(const TZRMModule &m)
{
    LogRecord r;
    r.Type = LogKind::Message;
    r.Time = QDateTime::currentDateTime();
    r.Module = m.Address;
    r.Text = kPauseLogText;
    r.ErrID = 0;
    if (env_.log)
        env_.log(std::move(r));
}

void TMainCommands::CommonStart()
{
    if (!MayStartOrConnect())
        return;
    std::vector<std::pair<int, QString>> refused;
    for (int i = 0; i < ZRMModules.Count(); ++i) {
        const ModulePtr m = At(i);
        if (!m || m->RunState == rsRunning)
            continue;
        if (Unusable && !Unusable(i).isEmpty())
            continue;
        // Nothing to run: said once with the others, no run logged.
        if (m->BoundMethod.MethodId < 0 || m->BoundMethod.StagesCount() == 0) {
            refused.push_back({i + 1, m->BoundMethod.MethodId < 0 ? QStringLiteral("не указан метод")
                                                                 : QStringLiteral("нет этапов")});
            continue;
        }
        StartModule(i, &refused);
    }
    if (!refused.empty() && !ShuttingDown && Tell)
        Tell(StartRefusalsText(refused));
}

void TMainCommands::CommonPause()
{
    if (ShuttingDown)
        return;
    std::vector<ModulePtr> modules;
    for (int i = 0; i < ZRMModules.Count(); ++i)
        if (const ModulePtr m = At(i)) {
            m->StartPending = false;
            modules.push_back(m);
        }
    // Every stop goes out first, then one wait, as the common stop does.
    PauseModules(modules);
    // Each module's pause button was pressed.
    for (const ModulePtr &m : modules)
        LogPausePressed(*m);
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
    keptForStop_.clear();  // connected again: nothing waits to be disconnected
    std::vector<int> addressZero;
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
        if (m->Address == 0)
            addressZero.push_back(static_cast<int>(i) + 1);
    }
    // It reads and shows, but no run of it could be logged: said at once.
    if (!addressZero.empty() && !ShuttingDown && Tell)
        Tell(QStringLiteral("Адрес 0 не годится для процесса: его ход не записывается в журнал, пуск невозможен. "
                            "Задайте модулю адрес от 1 до 16: ") +
             ModuleNumbersText(addressZero) + QLatin1Char('.'));
}

bool TMainCommands::DisconnectAll()
{
    Disconnecting = true;
    std::vector<int> told;
    bool all = true;
    try {
        for (int i = 0; i < ZRMModules.Count(); ++i)
            if (const ModulePtr m = At(i))
                m->StartPending = false;
        StopAllModules(false);
        if (!ShuttingDown) {
            std::vector<ModulePtr> modules;
            for (int i = 0; i < ZRMModules.Count(); ++i)
                if (const ModulePtr m = At(i))
                    modules.push_back(m);
            const std::vector<ModulePtr> kept = DisconnectStopped(modules);
            keptForStop_.assign(kept.begin(), kept.end());
            // Told only where the device answered against the stop; a stop
            // that is just slow closes its link unseen.
            for (const ModulePtr &m : kept)
                if (!UnconfirmedText(*m, env_.clock()).isEmpty())
                    told.push_back(m->ListIndex + 1);
            all = kept.empty();
        }
    } catch (...) {
    }
    Disconnecting = false;
    if (!told.empty() && Tell)
        Tell(StopsUnconfirmedText(told));
    return all;
}

std::vector<ModulePtr> TMainCommands::DisconnectStopped(const std::vector<ModulePtr> &modules)
{
    // A module that answers while its stop is not confirmed keeps its link
    // until it is: closing it would leave the device going unseen. A module
    // that does not answer at all may be left (its panel keeps saying that
    // its stop is not confirmed).
    std::vector<ModulePtr> kept;
    for (const ModulePtr &m : modules) {
        if (!m || m->Retired())
            continue;
        if (StopOwed(*m) && IsAnswering(*m))
            kept.push_back(m);
        else
            Disconnect(*m);
    }
    // Every link no listed module is attached to any more goes.
    for (int i = ZRMConnectors.Count() - 1; i >= 0; --i) {
        const ConnectorPtr c = ZRMConnectors.At(i);
        bool attached = false;
        for (int j = 0; j < ZRMModules.Count() && !attached; ++j)
            if (const ModulePtr m = At(j))
                attached = m->AttachedConnector.lock() == c;
        if (!attached)
            ZRMConnectors.Delete(i);
    }
    return kept;
}

void TMainCommands::ServeDisconnects()
{
    if (keptForStop_.empty() || Disconnecting || Connecting)
        return;
    // A kept link closes once its stops are met, or its modules went out of
    // reach (their panels still say the stop is not confirmed).
    std::vector<ModulePtr> modules;
    for (const std::weak_ptr<TZRMModule> &w : keptForStop_)
        if (const ModulePtr m = w.lock())
            modules.push_back(m);
    const std::vector<ModulePtr> kept = DisconnectStopped(modules);
    keptForStop_.assign(kept.begin(), kept.end());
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
    const bool one = numbers.size() == 1;
    return (one ? QStringLiteral("Модуль %1 не подтвердил останов: связь с ним сохранена, останов посылается снова. "
                                 "Связь будет разорвана, когда модуль остановится.")
                : QStringLiteral("Модули %1 не подтвердили останов: связь с ними сохранена, останов посылается снова. "
                                 "Связь будет разорвана, когда модули остановятся."))
        .arg(ModuleNumbersText(numbers));
}

QString StartRefusalsText(const std::vector<std::pair<int, QString>> &refused)
{
    return QStringLiteral("Пуск не выполнен:\n") + ReasonsByModulesText(refused);
}

QString ReportProgramPath(const QString &setting, const QString &programFolder)
{
    QString path = setting;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (QDir::isAbsolutePath(path))
        return QDir::cleanPath(path);
    return QDir::cleanPath(programFolder + QLatin1Char('/') + path);
}
