#include "app/MainCommands.h"

#include "app/AppSettings.h"
#include "app/CommandTexts.h"
#include "data/RunLog.h"
#include "modules/LinkRestore.h"
#include "modules/ModeKeeper.h"
#include "modules/ZRMConnector.h"
#include "modules/ZRMRegistry.h"

#include <QDir>
#include <QGuiApplication>
#include <QStyleHints>

#include <algorithm>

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
    if (ShuttingDown) {
        // The program is ending; while the exit waits for stops, what it
        // waits for is shown again.
        if (!notice_.isEmpty())
            SetNotice(notice_, true);
        return false;
    }
    if (Disconnecting)
        TellDisconnecting();
    else if (Tell)
        Tell(kSuspendedText);
    return false;
}

void TMainCommands::SetNotice(const QString &text, bool again)
{
    if (text == notice_ && !again)
        return;
    notice_ = text;
    if (Notice)
        Notice(text);
}

void TMainCommands::TellDisconnecting()
{
    // In the notice, which the disconnect replaces or takes down when it
    // ends: a refusal never outlives its reason.
    const QString held = StopsWaitText(waitName_, held_);
    SetNotice(held.isEmpty() ? kDisconnectingText : held, true);
}

namespace {

std::vector<int> NumbersOf(const std::vector<TZRMModule *> &modules)
{
    std::vector<int> numbers;
    for (const TZRMModule *m : modules)
        numbers.push_back(m->ListIndex + 1);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

}  // namespace

void TMainCommands::WatchStops(const std::vector<TZRMModule *> &owed)
{
    const uint64_t now = env_.clock();
    TStopsHeld held;
    held.Going = NumbersOf(StopsHeldBy(owed, now));
    held.Silent = NumbersOf(StopsSilentOf(owed, now));
    if (held == held_)
        return;
    held_ = held;
    SetNotice(StopsWaitText(waitName_, held));  // empty: no longer true
}

void TMainCommands::StopForExit()
{
    TExitWait wait(env_.clock(), !nobodyToAsk_, env_.text);
    exitWait_ = &wait;
    struct Done {
        TExitWait *&wait;
        ~Done() { wait = nullptr; }
    } done{exitWait_};
    StopEveryModule(TStopReason::Exit, {}, [this, &wait](const std::vector<TZRMModule *> &modules, uint64_t now) {
        const bool ended = wait.Look(modules, now);
        ShowExitWait(wait);
        return ended;
    });
    exitWait_ = nullptr;
    wait.End();
    // Not true past its wait.
    if (offered_ && LeaveOffer)
        LeaveOffer(false);
    offered_ = false;
    SetNotice(QString());
}

void TMainCommands::ShowExitWait(const TExitWait &wait)
{
    QString text = StopsWaitText(kExitWaitName, wait.Held());
    if (wait.Offered() != offered_) {
        offered_ = wait.Offered();
        if (LeaveOffer)
            LeaveOffer(offered_);  // before the text: the box shows with its button
    }
    if (offered_)
        text += QLatin1Char('\n') + kLeaveGoingOfferText;
    SetNotice(text);
}

void TMainCommands::NobodyToAsk()
{
    nobodyToAsk_ = true;
    if (exitWait_)
        exitWait_->NobodyToAsk(env_.clock());
}

void TMainCommands::LeaveModulesGoing()
{
    if (exitWait_ && exitWait_->Offered())
        exitWait_->Leave();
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
            m.RunControl->Stop(command, m.StopWantedReason);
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
    // The second tap of a double tap on "Вкл" is not a second press.
    if (connectPressed_.lock() == m) {
        const int interval = DoubleClickMs >= 0 ? DoubleClickMs : QGuiApplication::styleHints()->mouseDoubleClickInterval();
        if (env_.clock() - connectPressedAt_ < static_cast<uint64_t>(interval))
            return;
        connectPressed_.reset();
    }
    // A press while the link is still opening (another command holds the
    // module then) is a start that waits for it.
    if (!IsOpen(*m) && !m->CommandUnderWay) {
        const TModuleCommand command(*m);
        connectPressed_ = m;
        connectPressedAt_ = env_.clock();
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
    // Until the start returns (it may first stop the run under way and wait
    // for it), a press of "Пуск" is this start.
    starting_.push_back(&m);
    struct Done {
        std::vector<const TZRMModule *> &starting;
        ~Done() { starting.pop_back(); }
    } done{starting_};
    if (m.RunControl)
        m.RunControl->StartMethod(command);
    return true;
}

bool TMainCommands::StartUnderWay(const TZRMModule &m) const
{
    return std::find(starting_.begin(), starting_.end(), &m) != starting_.end();
}

namespace {

// The module's stop is not met, and the wait for it would not end yet:
// a start now would replace a stop still being confirmed.
bool StopBeingConfirmed(TZRMModule &m, uint64_t now)
{
    return StopOwed(m) && !StopSettled(m, now);
}

}  // namespace

void TMainCommands::StartModule(int index, std::vector<std::pair<int, QString>> *refused)
{
    const ModulePtr m = At(index);
    if (!m || m->Retired() || Blocked())
        return;  // the callers said why (MayStartOrConnect)
    if (m->StartPending || StartUnderWay(*m))
        return;  // the start asked for already stands: this press is the same one
    m->LastError = 0;
    m->StartNote.clear();
    m->StartClearing = 0;
    if (m->SelectedStage < 0)
        m->SelectedStage = 0;
    // Another command has the module (a stop's or a pause's wait, the link
    // opening for "Пуск"), or its stop is still being confirmed: the start
    // goes once that is done (ServePending), its panel saying it waits.
    if (m->CommandUnderWay || StopBeingConfirmed(*m, env_.clock())) {
        ForgetKept(*m);
        m->StartPending = true;
        return;
    }
    const TStartReadiness ready = StartReadiness(*m, env_.clock());
    switch (ready.What) {
    case TStartReadiness::Ready:
        ForgetKept(*m);  // the operator wants it going: its link stays
        StartNow(*m);
        break;
    case TStartReadiness::Wait:
        ForgetKept(*m);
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
        ServeStart(i, *m);
    }
    ServeDisconnects();
}

void TMainCommands::ServeLinks()
{
    if (!Blocked() && !Connecting)
        RestoreLinks(env_.clock());
}

void TMainCommands::ServeStart(int index, TZRMModule &m)
{
    const uint64_t now = env_.clock();
    QString why;
    if (StopOwed(m)) {
        if (!StopSettled(m, now))
            return;  // the stop before it is still being confirmed
        // Settled without being met: the start would take the place of a
        // stop the device has not confirmed.
        why = !m.LinkOpen()        ? kStartNoLinkReason
              : OutOfReach(m, now) ? kStartNotAnsweringReason
                                   : kStartStopUnconfirmedReason;
    } else {
        const TStartReadiness ready = StartReadiness(m, now);
        if (ready.What == TStartReadiness::Ready) {
            StartNow(m);
            return;
        }
        if (ready.What == TStartReadiness::Wait)
            return;
        why = ready.Why;
    }
    GiveUpStart(index, m, why);
}

void TMainCommands::GiveUpStart(int index, TZRMModule &m, const QString &why)
{
    m.StartPending = false;
    m.StartNote = kStartGivenUpText + why;
    if (env_.text)
        env_.text(QStringLiteral("Модуль %1 (адрес %2): %3").arg(index + 1).arg(m.Address.load()).arg(m.StartNote));
}

void TMainCommands::CancelWaitingStarts(const QString &reason)
{
    for (int i = 0; i < ZRMModules.Count(); ++i)
        if (const ModulePtr m = At(i); m && m->StartPending)
            GiveUpStart(i, *m, reason);
}

void TMainCommands::Stop(int index)
{
    if (const ModulePtr m = At(index); m && m->RunControl)
        m->RunControl->Stop(TStopReason::StopButton);
}

void TMainCommands::Pause(int index)
{
    const ModulePtr m = At(index);
    if (!m || ShuttingDown)
        return;
    m->StartPending = false;  // the operator does not want it going
    if (StartUnderWay(*m))
        MergeStop(*m, TStopReason::OwnEnd);  // a start still stopping the run before goes no further
    else if (m->RunControl)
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
    StopAllModules(TStopReason::StopButton);
}

void TMainCommands::StopAllModules(TStopReason reason)
{
    if (exitWait_)
        return;  // the exit's wait stops every module already, and goes on
    ++stopsOfAll_;
    if (reason == TStopReason::Exit) {
        StopForExit();
        return;
    }
    // "Отключить" and the set-up guard wait behind these stops: the
    // operator is told at once what holds them.
    if (!Disconnecting) {
        StopEveryModule(reason);
        return;
    }
    waitName_ = kDisconnectWaitName;
    held_ = {};
    StopEveryModule(reason, [this](const std::vector<TZRMModule *> &owed) { WatchStops(owed); });
    held_ = {};  // the notice is replaced by what the disconnect keeps
}

void TMainCommands::ConnectAll()
{
    if (Blocked())
        return;
    keptForStop_.clear();  // connected again: nothing waits to be disconnected
    NoticeKept();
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
    return DisconnectAll(TStopReason::Disconnect);
}

bool TMainCommands::DisconnectAll(TStopReason reason)
{
    if (ShuttingDown)
        return false;  // the end of the program stops every module itself
    if (Disconnecting) {
        TellDisconnecting();  // one disconnect at a time: this one waits already
        return false;
    }
    Disconnecting = true;
    bool all = true;
    try {
        for (int i = 0; i < ZRMModules.Count(); ++i)
            if (const ModulePtr m = At(i))
                m->StartPending = false;
        StopAllModules(reason);
        if (!ShuttingDown) {
            std::vector<ModulePtr> modules;
            for (int i = 0; i < ZRMModules.Count(); ++i)
                if (const ModulePtr m = At(i))
                    modules.push_back(m);
            const std::vector<ModulePtr> kept = DisconnectStopped(modules);
            keptForStop_.assign(kept.begin(), kept.end());
            all = kept.empty();
        } else {
            keptForStop_.clear();  // the exit stops what is left
        }
    } catch (...) {
    }
    Disconnecting = false;
    // The wait's notice gives way to the links kept, each named, or goes.
    NoticeKept();
    return all;
}

void TMainCommands::NoticeKept()
{
    std::vector<int> numbers;
    for (const std::weak_ptr<TZRMModule> &w : keptForStop_)
        if (const ModulePtr m = w.lock(); m && !m->Retired())
            numbers.push_back(m->ListIndex + 1);
    SetNotice(numbers.empty() ? QString() : StopsUnconfirmedText(numbers));
}

void TMainCommands::ForgetKept(const TZRMModule &m)
{
    const std::size_t before = keptForStop_.size();
    std::erase_if(keptForStop_, [&m](const std::weak_ptr<TZRMModule> &w) { return w.lock().get() == &m; });
    if (keptForStop_.size() != before)
        NoticeKept();
}

void TMainCommands::ServeDisconnects()
{
    // The exit keeps every module with its connector.
    if (keptForStop_.empty() || Disconnecting || Connecting || ShuttingDown)
        return;
    // A kept link closes once its stops are met, or its modules went out of
    // reach (their panels still say the stop is not confirmed).
    // A kept link that closed under its device is being restored: it stays
    // kept until the stop is met on it.
    std::vector<ModulePtr> modules, restoring;
    for (const std::weak_ptr<TZRMModule> &w : keptForStop_)
        if (const ModulePtr m = w.lock())
            (LinkRestoring(*m) ? restoring : modules).push_back(m);
    std::vector<ModulePtr> kept = DisconnectStopped(modules);
    kept.insert(kept.end(), restoring.begin(), restoring.end());
    keptForStop_.assign(kept.begin(), kept.end());
    NoticeKept();
}

bool TMainCommands::ConfirmStopAll(bool suspend, const std::function<bool(const QString &)> &ask)
{
    if (ShuttingDown)
        return false;
    if (Disconnecting) {
        TellDisconnecting();
        return false;
    }
    if (Connecting) {
        if (const auto &tell = TellWait ? TellWait : Tell)
            tell(kLinkAttemptText);
        return false;
    }
    if (AnyLinkOpen() && !(ask && ask(kSwitchOffText)))
        return false;
    if (!DisconnectAll(TStopReason::SetUp))
        return false;  // a stop not confirmed keeps a link open: no set-up
    if (ShuttingDown)
        return false;  // asked for meanwhile: no set-up opens
    LinksSuspended = suspend;
    return true;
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
