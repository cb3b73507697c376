#include "data/RunLogBacklog.h"

#include "data/RunLog.h"

TRunLogBacklog::Verdict TRunLogBacklog::Drop(uint32_t module, Loss loss)
{
    ++lost_;
    const auto [it, added] = losing_.try_emplace(module, loss);
    if (!added) {
        it->second = loss == Loss::NoRun ? Loss::NoRun : it->second;
        return Verdict::Drop;
    }
    // The first record a kept run loses leaves a row in the run saying so.
    return loss == Loss::InRun ? Verdict::LossRow : Verdict::Drop;
}

TRunLogBacklog::Verdict TRunLogBacklog::Admit(LogKind kind, uint32_t module, size_t held, size_t heldBytes)
{
    const bool full = held >= limits_.Records || heldBytes >= limits_.Bytes;
    const bool endsFull = held >= limits_.EndsRecords || heldBytes >= limits_.EndsBytes;
    const auto it = losing_.find(module);
    switch (kind) {
    case LogKind::StartMethod:
        if (endsFull)
            return Drop(module, Loss::NoRun);
        losing_.erase(module);
        return Verdict::Keep;
    case LogKind::StopMethod:
        if (endsFull || (it != losing_.end() && it->second == Loss::NoRun))
            return Drop(module, Loss::NoRun);
        losing_.erase(module);
        return Verdict::Keep;
    case LogKind::StartStage:
        // A run that lost records takes them again from a stage's start, so
        // every stage row it has keeps its own closing row.
        if (!full && (it == losing_.end() || it->second == Loss::InRun)) {
            if (it != losing_.end())
                losing_.erase(it);
            return Verdict::Keep;
        }
        break;
    case LogKind::StopStage:
    case LogKind::Message:
    case LogKind::Sql:
        if (!full && it == losing_.end())
            return Verdict::Keep;
        break;
    }
    return Drop(module, it == losing_.end() ? Loss::InRun : it->second);
}
