#include "modules/LinkRestore.h"

#include "modules/ModeKeeper.h"
#include "modules/ZRMConnector.h"
#include "modules/ZRMRegistry.h"
#include "shell/Settings.h"
#include "shell/TextLog.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// A link being restored: when it may be tried next, and how often it was.
struct TRestoreTry {
    std::weak_ptr<TZRMConnector> Link;
    uint64_t NextAt = 0;
    int Tries = 0;
    bool Said = false;  // the text log was told of this closing
};

std::vector<TRestoreTry> &Tries()
{
    static std::vector<TRestoreTry> tries;
    return tries;
}

bool restoring = false;  // a try is under way (its open may be waiting)

// The connection string of a listed connector; empty when it is not listed.
QString ListedName(const TZRMConnector *c)
{
    for (int i = 0; i < ZRMConnectors.Count(); ++i)
        if (ZRMConnectors.At(i).get() == c)
            return ZRMConnectors.NameAt(i);
    return QString();
}

// The listed modules attached to the connector.
std::vector<ModulePtr> AttachedTo(const ConnectorPtr &c)
{
    std::vector<ModulePtr> out;
    for (int i = 0; i < ZRMModules.Count(); ++i)
        if (ModulePtr m = ZRMModules.At(i); m && !m->Retired() && m->AttachedConnector.lock() == c)
            out.push_back(std::move(m));
    return out;
}

bool AnyMayBeGoing(const std::vector<ModulePtr> &modules)
{
    return std::any_of(modules.begin(), modules.end(), [](const ModulePtr &m) { return MayBeGoing(*m); });
}

// The link is closed under a device that may be going, and nobody took its
// modules off it.
bool WantsRestoring(const ConnectorPtr &c)
{
    return c && !c->Retired() && !LinksSuspended && !c->IsOpen() && !ListedName(c.get()).isEmpty() &&
           AnyMayBeGoing(AttachedTo(c));
}

QString NumbersOf(const std::vector<ModulePtr> &modules)
{
    QStringList numbers;
    for (const ModulePtr &m : modules)
        if (MayBeGoing(*m))
            numbers << QStringLiteral("№") + QString::number(m->ListIndex + 1);
    return numbers.join(QStringLiteral(", "));
}

// One try at the link. The open may wait with the event loop running.
bool Reopen(const ConnectorPtr &c, const QString &name, TRestoreTry &t)
{
    const std::vector<ModulePtr> modules = AttachedTo(c);
    if (!t.Said) {
        t.Said = true;
        FileLog.WriteStamped(QStringLiteral("Связь %1 закрылась, а модули %2 могут работать: программа открывает её снова")
                                 .arg(name, NumbersOf(modules)));
    }
    // Nothing goes out on the new link before the owed stops are queued.
    c->SendEnabled = false;
    struct Resume {
        const ConnectorPtr &c;
        ~Resume()
        {
            if (!c->Retired())
                c->SendEnabled = true;
        }
    } resume{c};
    if (!c->Open(AddressOf(name)))
        return false;
    // The open may have run the event loop: the operator may have taken the
    // modules off the link, rebuilt the list or opened the set-up meanwhile.
    if (c->Retired() || ListedName(c.get()) != name || LinksSuspended)
        return false;
    bool any = false;
    for (const ModulePtr &m : modules) {
        if (m->Retired() || m->AttachedConnector.lock() != c || !RejoinLink(*m))
            continue;
        any = true;
        // Its tick queues what it owes (a stop first of all) at once.
        m->OnControlTimer();
    }
    if (!any) {
        c->Close();  // nobody is on it any more
        return false;
    }
    FileLog.WriteStamped(QStringLiteral("Связь %1 открыта снова").arg(name));
    return true;
}

}  // namespace

uint64_t RestorePauseMs(int tries)
{
    uint64_t pause = kRestoreFirstPauseMs;
    for (int i = 0; i < tries && pause < kRestoreLongestPauseMs; ++i)
        pause *= 2;
    return std::min(pause, kRestoreLongestPauseMs);
}

bool RestoreLinks(uint64_t now, TRestoreBy by)
{
    if (restoring || LinksSuspended || (ShuttingDown && by == TRestoreBy::Tick))
        return false;
    // A link that went, or is open with a module of it answering, starts
    // afresh should it close again.
    std::erase_if(Tries(), [](const TRestoreTry &t) {
        const ConnectorPtr c = t.Link.lock();
        if (!c || c->Retired())
            return true;
        if (!c->IsOpen())
            return false;
        const std::vector<ModulePtr> modules = AttachedTo(c);
        return std::any_of(modules.begin(), modules.end(), [](const ModulePtr &m) { return m->Answering(); });
    });
    for (int i = 0; i < ZRMConnectors.Count(); ++i) {
        const ConnectorPtr c = ZRMConnectors.At(i);
        if (!c || c->Opening())
            continue;  // an open under way is someone else's (a connect, or this one's own wait)
        auto it = std::find_if(Tries().begin(), Tries().end(), [&](const TRestoreTry &t) { return t.Link.lock() == c; });
        if (!WantsRestoring(c)) {
            // Open again, or nothing on it needs it any more.
            if (it != Tries().end() && !c->IsOpen())
                Tries().erase(it);
            continue;
        }
        if (it == Tries().end()) {
            Tries().push_back({c, now + kRestoreFirstPauseMs, 0, false});
            continue;
        }
        if (now < it->NextAt)
            continue;
        ++it->Tries;
        it->NextAt = now + RestorePauseMs(it->Tries);
        TRestoreTry t = *it;  // the wait below may change the list
        restoring = true;
        const bool opened = Reopen(c, ZRMConnectors.NameAt(i), t);
        restoring = false;
        it = std::find_if(Tries().begin(), Tries().end(), [&](const TRestoreTry &x) { return x.Link.lock() == c; });
        if (it != Tries().end())
            it->Said = t.Said;
        return opened;
    }
    return false;
}

bool LinkRestoring(const TZRMModule &m)
{
    return !m.Retired() && WantsRestoring(m.AttachedConnector.lock());
}

bool AnyLinkRestoring()
{
    for (int i = 0; i < ZRMConnectors.Count(); ++i)
        if (WantsRestoring(ZRMConnectors.At(i)))
            return true;
    return false;
}
