/*
 * Records each request in a fixed-size ring, lets every module at the request's address answer,
 * and turns the answers into timed emissions shaped by the module's fault switches. SimStream sits
 * between one link and the bus: Receive parses incoming bytes into frames, dispatches each one and
 * queues the replies by due time, optionally spaced out at the bus's wire baud rate; the link then
 * asks NextDue for the next time and drains with TakeDue. Modules, the ring, next_ and total_ are
 * shared across links under one mutex, and Dispatch wakes anyone blocked in WaitForRequests.
 */
#include "tools/sim/SimBus.h"

#include "modules/Protocol.h"

#include <algorithm>

namespace sim {

SimBus::SimBus(Clock clock, std::size_t requestCapacity)
    : clock_(std::move(clock)), capacity_(std::max<std::size_t>(1, requestCapacity))
{
}

ModulePtr SimBus::AddModule(uint8_t address)
{
    // The module is built outside the lock; only the list change is guarded.
    auto module = std::make_shared<SimModule>(address, clock_);
    std::lock_guard lock(mu_);
    modules_.push_back(module);
    return module;
}

ModulePtr SimBus::Module(uint8_t address) const
{
    std::lock_guard lock(mu_);
    for (const auto &m : modules_)
        if (m->Address() == address)
            return m;
    return nullptr;
}

std::vector<ModulePtr> SimBus::Modules() const
{
    std::lock_guard lock(mu_);
    return modules_;
}

void SimBus::RemoveModule(uint8_t address)
{
    std::lock_guard lock(mu_);
    // Removes every module at the address, not only the first one Module would return.
    std::erase_if(modules_, [&](const ModulePtr &m) { return m->Address() == address; });
}

std::vector<Emission> SimBus::Dispatch(const Frame &request)
{
    std::vector<Emission> out;
    std::lock_guard lock(mu_);
    // The ring grows until it reaches capacity, then reuses the slot at next_. With capacity 3,
    // requests 1 to 3 fill slots 0 to 2, and request 4 overwrites slot 0, leaving next_ at 1.
    if (ring_.size() < capacity_)
        ring_.emplace_back();
    RecordedRequest &r = ring_[next_];
    r.timeMs = clock_();
    r.address = request.dst;
    r.command = request.cmd;
    r.sequence = request.seq;
    // assign reuses the slot's earlier buffer where it is large enough.
    r.data.assign(request.data.begin(), request.data.end());
    r.lost = false;
    // Every module at the address hears the request, as on a shared wire,
    // unless the line loses it on the way.
    for (const auto &m : modules_) {
        if (m->Address() != request.dst)
            continue;
        // Loss is checked before silence, so a request lost on the way to a silent module is still
        // marked lost. Each module's one-shot switches are consumed here under the bus lock.
        if (m->TakeLoss(request)) {
            r.lost = true;
            continue;
        }
        if (m->GetFaults().silent)
            continue;
        const auto frames = m->Answer(request);
        auto shaped = ShapeReplies(frames, m->TakeReplyFaults(frames));
        out.insert(out.end(), shaped.begin(), shaped.end());
    }
    // next_ and total_ advance even when no module is at the address, so unanswered requests are
    // recorded and counted too.
    next_ = (next_ + 1) % capacity_;
    ++total_;
    // Notified while holding the lock, after total_ has changed, so a waiter's predicate sees the
    // new count.
    requestArrived_.notify_all();
    return out;
}

std::vector<RecordedRequest> SimBus::Requests() const
{
    return RequestsWhere([](const RecordedRequest &) { return true; });
}

std::vector<RecordedRequest> SimBus::RequestsTo(uint8_t address) const
{
    return RequestsWhere([address](const RecordedRequest &r) { return r.address == address; });
}

std::vector<RecordedRequest> SimBus::RequestsWhere(const std::function<bool(const RecordedRequest &)> &keep) const
{
    std::lock_guard lock(mu_);
    std::vector<RecordedRequest> out;
    // Once full, the oldest request sits where the next one goes.
    const std::size_t oldest = ring_.size() < capacity_ ? 0 : next_;
    for (std::size_t i = 0; i < ring_.size(); ++i) {
        const RecordedRequest &r = ring_[(oldest + i) % ring_.size()];
        if (keep(r))
            out.push_back(r);
    }
    return out;
}

std::size_t SimBus::RequestCount() const
{
    std::lock_guard lock(mu_);
    return total_;
}

void SimBus::ClearRequests()
{
    std::lock_guard lock(mu_);
    ring_.clear();
    next_ = 0;
    // Resetting total_ makes RequestCount and WaitForRequests count from this clear.
    total_ = 0;
}

bool SimBus::WaitForRequests(std::size_t count, int timeoutMs) const
{
    std::unique_lock lock(mu_);
    // The predicate handles spurious wakeups and a count already reached; the call returns false
    // if the count is still short at the timeout.
    return requestArrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return total_ >= count; });
}

std::vector<Emission> ShapeReplies(const std::vector<Bytes> &frames, const Faults &faults)
{
    std::vector<Emission> out;
    // at accumulates over all frames: each frame's first part shares the time of the previous
    // frame's last part. With delay 10, 3 parts and gap 5, two frames go out at 10, 15, 20 and 20,
    // 25, 30.
    int at = std::max(0, faults.replyDelayMs);
    const int parts = std::max(1, faults.splitParts);
    const int gap = std::max(0, faults.splitGapMs);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        Bytes frame = frames[i];
        // The source is rewritten and the CRC recomputed, so the frame stays valid. badCrc runs
        // afterwards, so it inverts the recomputed CRC.
        if (faults.replyFromAddress >= 0 && faults.replyFromAddress <= 255) {
            frame[proto::kOffSrc] = static_cast<uint8_t>(faults.replyFromAddress);
            frame.back() = Crc8(frame.data(), frame.size() - 1);
        }
        if (faults.badCrc)
            frame.back() = static_cast<uint8_t>(~frame.back());
        // The damage offset counts from the frame start, before junk and noise are prepended.
        if (i == 0 && faults.damageByte >= 0 && static_cast<std::size_t>(faults.damageByte) < frame.size())
            frame[static_cast<std::size_t>(faults.damageByte)] ^= faults.damageMask;
        frame.insert(frame.begin(), faults.junkBefore.begin(), faults.junkBefore.end());
        if (i == 0)
            frame.insert(frame.begin(), faults.noiseOnce.begin(), faults.noiseOnce.end());
        // Parts are capped at the frame size so none is empty. A 7-byte frame in 3 parts splits at
        // 2, 4 and 7, giving parts of 2, 2 and 3 bytes.
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(parts), frame.size());
        std::size_t from = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t to = frame.size() * (k + 1) / n;
            if (k > 0)
                at += gap;
            out.push_back({at, Bytes(frame.begin() + static_cast<std::ptrdiff_t>(from),
                                     frame.begin() + static_cast<std::ptrdiff_t>(to))});
            from = to;
        }
    }
    return out;
}

SimStream::SimStream(SimBus &bus) : bus_(bus), parser_(proto::kRequestStart) {}

void SimStream::Receive(const uint8_t *bytes, std::size_t count, TimePoint now)
{
    std::vector<Frame> frames;
    // The parser keeps partial frames across calls, so a request split over several reads is
    // dispatched once it is complete.
    parser_.Push(bytes, count, frames);
    const int baud = bus_.WireBaud();
    for (const Frame &f : frames) {
        for (Emission &e : bus_.Dispatch(f)) {
            TimePoint due = now + std::chrono::milliseconds(e.delayMs);
            if (baud > 0) {
                // The line carries one reply at a time: this one starts when
                // it is ready and the line is free, and is there once its
                // last bit has crossed.
                using namespace std::chrono;
                // At 10 bits a byte, a 9-byte reply at 9600 baud takes 9×10×1e9/9600 = 9,375,000
                // ns.
                const auto wire = nanoseconds(static_cast<int64_t>(e.bytes.size()) * 10 * 1'000'000'000 / baud);
                // A reply starts at the later of its ready time and the moment the previous reply
                // has crossed the line.
                due = std::max(due, lineFreeAt_) + wire;
                lineFreeAt_ = due;
            }
            pending_.emplace(due, std::move(e.bytes));
        }
    }
}

Bytes SimStream::TakeDue(TimePoint now)
{
    Bytes out;
    auto it = pending_.begin();
    // The multimap is ordered by time, so the loop stops at the first entry not yet due.
    for (; it != pending_.end() && it->first <= now; ++it)
        out.insert(out.end(), it->second.begin(), it->second.end());
    pending_.erase(pending_.begin(), it);
    return out;
}

std::optional<SimStream::TimePoint> SimStream::NextDue() const
{
    if (pending_.empty())
        return std::nullopt;
    return pending_.begin()->first;
}

}  // namespace sim
