#include "app/ExitWait.h"

#include "modules/LinkRestore.h"
#include "modules/ModeKeeper.h"

#include <utility>

TExitHold ExitHold(TZRMModule &m, uint64_t now)
{
    if (m.Retired() || !StopOwed(m) || KeepMode(m, now))
        return TExitHold::None;
    // A link that comes back brings the module back into the wait.
    if (!m.LinkOpen())
        return LinkRestoring(m) ? TExitHold::Restoring : TExitHold::NoLink;
    if (Unheard(m, now))
        return TExitHold::Silent;
    return UnconfirmedText(m, now).isEmpty() ? TExitHold::Unconfirmed : TExitHold::Going;
}

TExitWait::TExitWait(uint64_t now, bool askable, std::function<void(const QString &)> text)
    : askable_(askable), text_(std::move(text)), begun_(now), unaskedFrom_(now)
{
}

void TExitWait::NobodyToAsk(uint64_t now)
{
    if (!askable_)
        return;
    askable_ = false;
    offered_ = false;
    unaskedFrom_ = now;
}

void TExitWait::Leave()
{
    leave_ = true;
}

bool TExitWait::Look(const std::vector<TZRMModule *> &modules, uint64_t now)
{
    // A link closed under a module is opened again, also now.
    RestoreLinks(now, TRestoreBy::ExitWait);
    // A stop that is only slow is named once the operator may be offered
    // to leave it.
    const bool named = now >= begun_ + kOfferAfterMs;
    TStopsHeld held;
    std::vector<int> holding;
    bool holds = false;
    for (TZRMModule *m : modules) {
        const int n = m->ListIndex + 1;
        switch (ExitHold(*m, now)) {
        case TExitHold::None: break;
        case TExitHold::Going:
            held.Going.push_back(n);
            holding.push_back(n);
            // Nobody to ask: held until its stop went out often enough
            // (the copy after the last one that the device read going
            // against is queued at once).
            holds = holds || askable_ || m->Want.Queued <= kUnaskedStopCopies;
            break;
        case TExitHold::Unconfirmed:
            if (named)
                held.Unconfirmed.push_back(n);
            holding.push_back(n);
            holds = true;
            break;
        case TExitHold::Restoring:
            // Unheard until its link is back, but its stop can still go out.
            held.Silent.push_back(n);
            holding.push_back(n);
            holds = true;
            break;
        case TExitHold::Silent:
        case TExitHold::NoLink: held.Silent.push_back(n); break;
        }
    }
    held_ = std::move(held);
    offered_ = askable_ && holds && named;
    if (const QString text = StopsWaitText(kExitWaitName, held_); !text.isEmpty() && text != said_) {
        said_ = text;
        if (text_)
            text_(text);
    }
    const bool bound = !askable_ && now >= unaskedFrom_ + kUnaskedBoundMs;
    if (holds && !leave_ && !bound)
        return false;
    left_ = std::move(holding);
    return true;
}

void TExitWait::End()
{
    if (ended_)
        return;
    ended_ = true;
    if (left_.empty() || !text_)
        return;
    text_(LeftGoingText(left_, leave_ && askable_,
                        QStringLiteral("%1 посылок останова каждому модулю, не дольше %2 с")
                            .arg(kUnaskedStopCopies)
                            .arg(kUnaskedBoundMs / 1000)));
}
