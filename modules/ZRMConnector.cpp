#include "modules/ZRMConnector.h"

#include "shell/Clock.h"
#include "shell/Settings.h"

#include <algorithm>
#include <chrono>

using namespace proto;

namespace {

int MsUntil(uint64_t deadline)
{
    const uint64_t now = MsSinceStart();
    return deadline > now ? static_cast<int>(std::min<uint64_t>(deadline - now, INT32_MAX)) : 0;
}

// Frames a burst may leave waiting for the main thread before the buffer grows.
constexpr std::size_t kFramesReserved = 16;

}  // namespace

TZRMConnector::TZRMConnector()
{
    outbox_.reserve(kFramesReserved);
    inbox_.reserve(kFramesReserved);
    OnData = [this](TConnector *, const uint8_t *bytes, int count) { OnReceive(bytes, count); };
    Start();
}

TZRMConnector::~TZRMConnector()
{
    // The loop must be gone before the link is closed and before the
    // connector's own fields go.
    Retire();
    OnData = nullptr;
}

void TZRMConnector::Retire()
{
    SendEnabled = false;
    StopLoop = true;
    TConnector::Retire();  // joins the thread, closes the link
    // Modules still pointing here would be left with a dangling connector.
    for (TZRMModule *m : std::vector<TZRMModule *>(attached_))
        if (TZRMModule::Unlink)
            TZRMModule::Unlink(*m);
    attached_.clear();
    std::vector<ModulePtr> dropped;  // freed here, on the main thread, outside the lock
    {
        std::lock_guard<std::mutex> lock(slotLock_);
        for (ModulePtr &slot : slots_)
            if (slot)
                dropped.push_back(std::move(slot));
        for (ModulePtr &p : parked_)
            dropped.push_back(std::move(p));
        parked_.clear();
    }
}

void TZRMConnector::SetupPort(ITransport &t)
{
    {
        // A link (re)opened starts with nothing half-received from before.
        std::lock_guard<std::mutex> lock(parserLock_);
        parser_.ResetCrcErrors();
        parser_.Reset();
    }
    t.SetLineSettings(TLineSettings{});  // 115200 8N1, no flow control
}

bool TZRMConnector::IsOpen() const
{
    // Reads the transport's state under the base's state lock; changes nothing.
    return const_cast<TZRMConnector *>(this)->TConnector::IsOpen();
}

int TZRMConnector::CrcErrors() const
{
    std::lock_guard<std::mutex> lock(parserLock_);
    return parser_.CrcErrors();
}

// ---- slots ----

ModulePtr TZRMConnector::SlotAt(int address) const
{
    if (address < 0 || address >= kSlots)
        return nullptr;
    std::lock_guard<std::mutex> lock(slotLock_);
    return slots_[static_cast<std::size_t>(address)];
}

int TZRMConnector::ParkedCount() const
{
    std::lock_guard<std::mutex> lock(slotLock_);
    return static_cast<int>(parked_.size());
}

bool TZRMConnector::TakeSlot(TZRMModule &m)
{
    const int a = m.Address;
    if (a >= kSlots || Retired())
        return false;
    ModulePtr self = m.weak_from_this().lock();
    if (!self)
        return false;  // only shared modules can be served
    {
        std::lock_guard<std::mutex> lock(slotLock_);
        ModulePtr &slot = slots_[static_cast<std::size_t>(a)];
        if (slot && slot.get() != &m)
            return false;
        slot = std::move(self);
    }
    Wake();
    return true;
}

std::vector<ModulePtr> TZRMConnector::ReleaseModule(TZRMModule &m)
{
    std::vector<ModulePtr> taken;
    std::unique_lock<std::mutex> lock(slotLock_);
    for (ModulePtr &slot : slots_)
        if (slot.get() == &m)
            taken.push_back(std::move(slot));
    if (serving_ == &m) {
        // The loop ends a reply wait when the slot empties; it normally lets
        // go at once. A write stuck on a slow link does not: then the
        // references stay here until it does.
        Wake();
        served_.wait_for(lock, std::chrono::milliseconds(kReleaseGraceMs), [&] { return serving_ != &m; });
        if (serving_ == &m) {
            for (ModulePtr &p : taken)
                parked_.push_back(std::move(p));
            taken.clear();
        }
    }
    return taken;
}

bool TZRMConnector::MoveSlot(TZRMModule *m, int fromAddr, int toAddr)
{
    if (!m || fromAddr < 0 || fromAddr >= kSlots || toAddr < 0 || toAddr >= kSlots)
        return false;
    {
        std::lock_guard<std::mutex> lock(slotLock_);
        ModulePtr &from = slots_[static_cast<std::size_t>(fromAddr)];
        if (from.get() != m)
            return false;  // not its slot: nothing of another module moves
        ModulePtr &to = slots_[static_cast<std::size_t>(toAddr)];
        if (to.get() == m)
            return true;
        // A slot held by another module stays its own, and this one keeps
        // its place in the poll: a module is never left without a slot.
        if (to)
            return false;
        to = std::move(from);
    }
    Wake();
    return true;
}

bool TZRMConnector::SlotHolds(int address, const TZRMModule *m) const
{
    std::lock_guard<std::mutex> lock(slotLock_);
    return slots_[static_cast<std::size_t>(address)].get() == m;
}

bool TZRMConnector::SlotTaken(int address) const
{
    std::lock_guard<std::mutex> lock(slotLock_);
    return address < kSlots && slots_[static_cast<std::size_t>(address)];
}

TZRMModule *TZRMConnector::BeginServe(int address)
{
    std::lock_guard<std::mutex> lock(slotLock_);
    TZRMModule *m = slots_[static_cast<std::size_t>(address)].get();
    serving_ = m;
    return m;
}

void TZRMConnector::EndServe()
{
    bool release;
    {
        std::lock_guard<std::mutex> lock(slotLock_);
        serving_ = nullptr;
        release = !parked_.empty();
    }
    served_.notify_all();
    if (release) {
        // The parked references go on the main thread, never here.
        poster_.Post([this] {
            std::vector<ModulePtr> dropped;  // freed after the unlock
            std::lock_guard<std::mutex> lock(slotLock_);
            // One the loop serves again by now stays: its EndServe posts anew.
            for (auto it = parked_.begin(); it != parked_.end();) {
                if (it->get() != serving_) {
                    dropped.push_back(std::move(*it));
                    it = parked_.erase(it);
                } else {
                    ++it;
                }
            }
        });
    }
}

void TZRMConnector::Attach(TZRMModule &m)
{
    if (std::find(attached_.begin(), attached_.end(), &m) == attached_.end())
        attached_.push_back(&m);
}

void TZRMConnector::Detach(TZRMModule &m)
{
    attached_.erase(std::remove(attached_.begin(), attached_.end(), &m), attached_.end());
}

// ---- send loop ----

int TZRMConnector::ModulesServed() const
{
    std::lock_guard<std::mutex> lock(slotLock_);
    return static_cast<int>(std::count_if(slots_.begin(), slots_.end(), [](const ModulePtr &m) { return m != nullptr; }));
}

void TZRMConnector::RequestQueued()
{
    if (!OnLoopThread())
        NotifyLoop();
}

void TZRMConnector::Execute()
{
    loopThread_ = std::this_thread::get_id();
    while (!Terminated() && !StopLoop) {
        sweepEvents_ = LoopWake()->Events;
        PollSocket();
        if (!SendEnabled || LinksSuspended) {
            FlushFrames();
            Idle(0);
            continue;
        }
        bool worked = false;
        uint64_t wakeAt = 0;
        const int retry = RetrySlot(MsSinceStart());
        for (int a = 0; a < kSlots; ++a) {
            if (SendingHalted())
                break;
            // Stops go first: a stop never waits for the rest of the sweep.
            if (ServeStops(wakeAt))
                worked = true;
            if (SendingHalted())
                break;
            TZRMModule *m = BeginServe(a);
            if (!m)
                continue;
            const TServed served = ServeSlot(a, *m, wakeAt, a == retry ? TServe::Retry : TServe::Normal);
            EndServe();
            if (served != TServed::Nothing)
                worked = true;  // a request went out, or PollNext queued one for the next sweep
            if (served == TServed::Sent)
                Gap();
        }
        FlushFrames();
        if (!worked)
            Idle(wakeAt);
    }
    // No owning module reference is taken here: a module must never be
    // freed on this thread.
    FlushFrames();
}

TZRMConnector::TServed TZRMConnector::ServeSlot(int address, TZRMModule &m, uint64_t &wakeAt, TServe how)
{
    const bool silent = m.Unanswered > kUnansweredLimit;
    std::optional<TZRMPacket> p;
    if (how == TServe::StopOnly || how == TServe::UrgentRead) {
        if (!m.TryHoldQueue())
            return TServed::Nothing;
        if (how == TServe::UrgentRead) {
            m.UrgentReadAt = 0;
            p = m.TakeStatusRead();
        } else {
            p = m.TakeStopRequest();
        }
        if (!p) {
            m.ReleaseQueue();
            return TServed::Nothing;
        }
    } else {
        // A module that stopped answering keeps its queue and is left alone
        // but for its tries (and its stops, which ServeStops sends).
        if (silent && how != TServe::Retry)
            return TServed::Nothing;
        if (m.RequestQueueBusy)
            return TServed::Nothing;
        if (m.QueueCount() == 0) {
            if (m.DecodesPending() > 0)
                return TServed::Nothing;  // its last reply is not decoded yet: the poll would ask again
            m.PollNext();
            if (how != TServe::Retry) {
                if (m.QueueCount() > 0)
                    return TServed::Queued;
                if (m.Unanswered != 0) {
                    const uint64_t gate = m.ReplyDeadline + 1;  // PollNext asks again from then on
                    if (gate > MsSinceStart() && (wakeAt == 0 || gate < wakeAt))
                        wakeAt = gate;
                }
                return TServed::Nothing;
            }
        }
        if (!m.TryHoldQueue())
            return TServed::Nothing;
        p = m.TakeRequest();
    }
    int timeout = 0;
    if (p) {
        const uint64_t now = MsSinceStart();
        if (silent && how == TServe::StopOnly)
            lastStop_[static_cast<std::size_t>(address)] = now;
        if (how == TServe::Retry) {
            lastRetried_ = address;
            lastTry_[static_cast<std::size_t>(address)] = now;
            nextRetryAt_ = now + RetryEveryMs;
        }
        SendPacket(m, *p);
        timeout = p->Timeout;
        m.RecycleFrame(std::move(p->Data));
    }
    m.ReleaseQueue();
    if (!p && how != TServe::Normal)
        return TServed::Nothing;

    if (timeout > 0 && WaitForReply(address, m, timeout) && !ReplyArrived)
        ExpireHeld();

    if (!ReplyArrived) {
        std::lock_guard<std::mutex> lock(slotLock_);
        if (TZRMModule *now = slots_[static_cast<std::size_t>(address)].get();
            now && now->Unanswered > kUnansweredLimit) {
            now->Online = false;
            ++now->Unanswered;
            // Silent from now: its first try is a whole period away.
            lastTry_[static_cast<std::size_t>(address)] = MsSinceStart();
        }
    } else {
        m.Unanswered = 0;
    }
    return TServed::Sent;
}

bool TZRMConnector::SendingHalted() const
{
    return Terminated() || StopLoop || !SendEnabled || LinksSuspended;
}

bool TZRMConnector::ServeStops(uint64_t &wakeAt)
{
    bool sent = false;
    // A want's first copy goes first of all, each module's in turn from the
    // slot after the one served last, however many are owed at once: a new
    // stage's set point at once; a stop just pressed too, but after a stop
    // that went unanswered a status read due goes before the next one (one
    // exchange that tells whether a stop took, so where stops are lost each
    // module is seen going and sent its stop again within the round).
    // Then one read due after a set mode, or else one copy sent again, a
    // call: the rest of the sweep gets its turn in between, so on a busy
    // slow line, where set modes and their reads alone could fill the link,
    // every module is still read.
    std::array<bool, kSlots> served{};
    bool other = false;
    bool readBetween = false;  // a read may go before the next stop's first copy
    for (int turn = 0; turn < 3 * kSlots; ++turn) {
        if (SendingHalted())
            break;
        const uint64_t now = MsSinceStart();
        TServe how = TServe::StopOnly;
        bool firstStop = false;
        int a = NextPriority(priorityCursor_, now, wakeAt, how, served, TCopies::FirstSetPoint);
        if (a < 0) {
            const int stop = NextPriority(priorityCursor_, now, wakeAt, how, served, TCopies::FirstStop);
            if ((stop >= 0 && readBetween) || (stop < 0 && !other)) {
                how = TServe::UrgentRead;
                a = NextPriority(readCursor_, now, wakeAt, how, served);
                if (a >= 0) {
                    readBetween = false;
                    other = other || stop < 0;  // with no first stop due, the call's one read
                }
            }
            if (a < 0) {
                how = TServe::StopOnly;
                a = stop;
                firstStop = a >= 0;
            }
        }
        if (a < 0 && !other) {
            how = TServe::StopOnly;
            a = NextPriority(priorityCursor_, now, wakeAt, how, served);
            other = a >= 0;
        }
        if (a < 0)
            break;
        if (how == TServe::UrgentRead) {
            readCursor_ = a;
        } else {
            priorityCursor_ = a;
            served[static_cast<std::size_t>(a)] = true;
        }
        TZRMModule *m = BeginServe(a);
        const TServed done = m ? ServeSlot(a, *m, wakeAt, how) : TServed::Nothing;
        EndServe();
        if (done != TServed::Sent)
            continue;
        // Only a stop that went unanswered may have been lost: the next
        // one waits for a read that tells. Answered stops go back to back.
        if (firstStop)
            readBetween = !ReplyArrived;
        sent = true;
        Gap();
    }
    return sent;
}

int TZRMConnector::NextPriority(int after, uint64_t now, uint64_t &wakeAt, TServe how,
                                const std::array<bool, kSlots> &served, TCopies copies) const
{
    std::lock_guard<std::mutex> lock(slotLock_);
    for (int i = 1; i <= kSlots; ++i) {
        const int a = (after + i) % kSlots;
        const TZRMModule *m = slots_[static_cast<std::size_t>(a)].get();
        if (!m || m->RequestQueueBusy)
            continue;
        const bool silent = m->Unanswered > kUnansweredLimit;
        if (how == TServe::StopOnly) {
            if (served[static_cast<std::size_t>(a)] || (copies != TCopies::Any && !m->FirstCopyQueued()))
                continue;
            // A set point of a module that answers goes first as well: a
            // stage must not wait behind the other modules' time-outs.
            if (m->SetPointQueued && !m->StopQueued && !silent && copies != TCopies::FirstStop)
                return a;
            // A silent module's stop goes out at its own pace.
            if (m->StopQueued && copies != TCopies::FirstSetPoint &&
                (!silent || now >= lastStop_[static_cast<std::size_t>(a)] + OfflineStopEveryMs))
                return a;
            continue;
        }
        const uint64_t due = m->UrgentReadAt.load();
        if (due == 0 || silent || m->DecodesPending() != 0)
            continue;
        if (now >= due)
            return a;
        if (wakeAt == 0 || due < wakeAt)
            wakeAt = due;
    }
    return -1;
}

int TZRMConnector::RetrySlot(uint64_t now)
{
    if (now < nextRetryAt_)
        return -1;
    std::lock_guard<std::mutex> lock(slotLock_);
    for (int i = 1; i <= kSlots; ++i) {
        const int a = (lastRetried_ + i + kSlots) % kSlots;
        if (const TZRMModule *m = slots_[static_cast<std::size_t>(a)].get();
            m && m->Unanswered > kUnansweredLimit && now >= lastTry_[static_cast<std::size_t>(a)] + RetryEveryMs)
            return a;
    }
    return -1;
}

void TZRMConnector::SendPacket(TZRMModule &m, const TZRMPacket &p)
{
    if (m.FirstSendTime == 0)
        m.FirstSendTime = std::max<uint64_t>(1, MsSinceStart());
    m.LogFrame(TLinkDir::Sent, p.Data.data(), p.Length);
    ++m.SentCount;
    ++m.Unanswered;
    if (p.Length > kOffCmd && p.Data[kOffCmd] == cmdStatus) {
        ++m.StatusMisses;
        // A set mode to a module that answers: its state after the switch is
        // read at the link's next turn (the set mode's own reply was taken
        // at the switch itself).
        if (p.Data[kOffLen] > 2 && m.Unanswered <= kUnansweredLimit + 1) {
            m.UrgentReadAt = std::max<uint64_t>(1, MsSinceStart() + ReactionMs() + kUrgentReadSlackMs);
        } else if (p.Data[kOffLen] == 2) {
            // A status read once the one due is due is that read.
            if (const uint64_t due = m.UrgentReadAt; due != 0 && MsSinceStart() >= due)
                m.UrgentReadAt = 0;
        }
    }
    {
        // A complete reply held behind a broken frame is handed over now,
        // before the new wait begins, so it cannot end that wait. A head from
        // a module of this link whose request's time-out still runs may be
        // its reply, still arriving: it is kept whole, and nothing inside it
        // is taken for a frame. Any other head is dropped.
        const uint64_t now = MsSinceStart();
        std::lock_guard<std::mutex> lock(parserLock_);
        parser_.Resync([this, now](const uint8_t *head) { return now < replyDeadline_ && SlotTaken(head[kOffSrc]); },
                       [this](const uint8_t *f, int n) { Deliver(f, n); });
        ReplyArrived = false;
        exchange_ = TExchange{};
        exchange_.Open = p.Length > kOffCmd;
        if (exchange_.Open) {
            exchange_.Address = p.Data[kOffDst];
            exchange_.Command = p.Data[kOffCmd];
        }
    }
    Send(p.Data.data(), p.Length);
    replyDeadline_ = MsSinceStart() + static_cast<uint64_t>(std::max(0, p.Timeout));
    FlushFrames();
}

void TZRMConnector::ExpireHeld()
{
    std::lock_guard<std::mutex> lock(parserLock_);
    parser_.Expire([this](const uint8_t *f, int n) { Deliver(f, n); });
    // The exchange ended at its time-out: what of it comes later is still
    // read, but ends no other wait.
    exchange_.Open = false;
}

bool TZRMConnector::WaitForReply(int address, const TZRMModule &m, int timeoutMs)
{
    const uint64_t deadline = MsSinceStart() + static_cast<uint64_t>(timeoutMs);
    while (!ReplyArrived && !Terminated() && !StopLoop && SlotHolds(address, &m)) {
        const int left = MsUntil(deadline);
        // No reply comes on a link that closed: a link opened again in its
        // place does not wait behind this exchange.
        if (left <= 0 || !IsOpen())
            return true;
        WaitForWork(left);
        PollSocket();
    }
    return false;
}

void TZRMConnector::Gap()
{
    const int gap = MinSendInterval;
    if (gap <= 0)
        return;
    FlushFrames();
    // The link is left alone during the gap; what arrives is read after it.
    const uint64_t deadline = MsSinceStart() + static_cast<uint64_t>(gap);
    while (!Terminated() && !StopLoop) {
        const int left = MsUntil(deadline);
        if (left <= 0)
            break;
        WaitForWork(left, false);
    }
}

void TZRMConnector::Idle(uint64_t wakeAt)
{
    int ms = kIdleWaitMs;
    if (wakeAt != 0)
        ms = std::clamp(MsUntil(wakeAt), 0, kIdleWaitMs);
    TLoopWake &w = *LoopWake();
    w.Idle = true;
    if (w.Events == sweepEvents_)  // nothing came since the sweep looked
        WaitForWork(ms);
    w.Idle = false;
}

// ---- receiving ----

void TZRMConnector::OnReceive(const uint8_t *bytes, int count)
{
    if (!bytes || count <= 0)
        return;
    bool any = false;
    {
        std::lock_guard<std::mutex> lock(parserLock_);
        parser_.Feed(bytes, static_cast<std::size_t>(count), [&](const uint8_t *f, int n) {
            Deliver(f, n);
            any = true;
        });
    }
    if (any && !OnLoopThread()) {
        FlushFrames();
        Wake();  // the send loop may be waiting for this reply
    }
}

bool TZRMConnector::CompletesExchange(const uint8_t *frame)
{
    // Under parserLock_.
    TExchange &x = exchange_;
    if (!x.Open || frame[kOffSrc] != x.Address || frame[kOffCmd] != x.Command)
        return false;
    if (x.Command == cmdCellData) {
        const int n = frame[kOffLen];
        if (n >= 4) {
            // First index, count, then records of four bytes; a set is whole
            // once every cell below the count has come since the request.
            const int start = frame[kOffData];
            x.CellCount = frame[kOffData + 1];
            const int records = (n - 4) / 4;
            for (int i = 0; i < records && start + i < kMaxCells; ++i)
                x.Cells[static_cast<std::size_t>(start + i)] = true;
            if (x.CellCount > kMaxCells ||
                !std::all_of(x.Cells.begin(), x.Cells.begin() + x.CellCount, [](bool got) { return got; }))
                return false;  // more frames of the set to come (a count past 90 never completes)
        }
    }
    x.Open = false;
    return true;
}

void TZRMConnector::Deliver(const uint8_t *frame, int length)
{
    // Under parserLock_.
    const bool answer = CompletesExchange(frame);
    if (!LinksSuspended) {
        std::lock_guard<std::mutex> slotGuard(slotLock_);
        const int src = frame[kOffSrc];
        if (src < kSlots && slots_[static_cast<std::size_t>(src)]) {
            const ModulePtr &m = slots_[static_cast<std::size_t>(src)];
            m->Online = true;
            std::lock_guard<std::mutex> frameGuard(frameLock_);
            TFrame &f = outbox_.emplace_back();
            f.Target = m;
            f.Generation = m->ReplyOnItsWay();
            // A status reading answers the module's last status request or
            // set mode, not whatever went to it after that.
            f.Answers = frame[kOffCmd] == cmdStatus ? m->StatusRequestSerial.load() : m->RequestSerial.load();
            f.Length = std::min<int>(length, kMaxFrameSize);
            std::copy_n(frame, f.Length, f.Bytes.begin());
        }
    }
    if (answer)
        ReplyArrived = true;
}

void TZRMConnector::FlushFrames()
{
    {
        std::lock_guard<std::mutex> lock(frameLock_);
        if (outbox_.empty() || handOverPosted_)
            return;
        handOverPosted_ = true;
    }
    // Refused only once the mailbox has gone with the connector.
    poster_.Post([this] { HandOver(); });
}

void TZRMConnector::HandOver()
{
    if (handingOver_)
        return;  // a decode ran the event loop; the outer call takes the rest
    // Decoding may drop the connector's last other holder: it goes after
    // this call, never under it.
    const std::shared_ptr<TConnector> keep = weak_from_this().lock();
    handingOver_ = true;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(frameLock_);
            inbox_.swap(outbox_);
            handOverPosted_ = false;
        }
        if (inbox_.empty())
            break;
        for (TFrame &f : inbox_) {
            ModulePtr m = f.Target.lock();
            f.Target.reset();
            if (!m)
                continue;
            if (m->Connector.load() == this && !LinksSuspended) {
                m->LogFrame(TLinkDir::Received, f.Bytes.data(), f.Length);
                decodeBuffer_.Assign(f.Bytes.data(), f.Length - 1);
                m->DecodeReply(decodeBuffer_, f.Answers);
            }
            m->ReplyDecoded(f.Generation);
        }
        inbox_.clear();
        NotifyLoop();  // the loop skips a module while its reply is on the way
    }
    handingOver_ = false;
}

// ---- the list ----

TZRMConnectors::~TZRMConnectors()
{
    Clear();
}

int TZRMConnectors::IndexOf(const QString &connection) const
{
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].Name.compare(connection, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

ConnectorPtr TZRMConnectors::At(int index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    return items_[static_cast<std::size_t>(index)].Connector;
}

QString TZRMConnectors::NameAt(int index) const
{
    if (index < 0 || index >= Count())
        return QString();
    return items_[static_cast<std::size_t>(index)].Name;
}

ConnectorPtr TZRMConnectors::Add(const QString &connection, ConnectorPtr c)
{
    items_.push_back({connection, c});
    return c;
}

void TZRMConnectors::Delete(int index)
{
    if (index < 0 || index >= Count())
        return;
    // Out of the list first, then retired: retiring disconnects modules,
    // which must not find it listed any more.
    ConnectorPtr c = std::move(items_[static_cast<std::size_t>(index)].Connector);
    items_.erase(items_.begin() + index);
    c->Retire();
    // c goes here unless a wait up the stack still holds it.
}

void TZRMConnectors::Clear()
{
    while (!items_.empty())
        Delete(Count() - 1);
}

ConnectorPtr FindConnector(const TZRMConnectors &list, const QString &connection)
{
    return list.At(list.IndexOf(connection));
}

ConnectorPtr ConnectorAt(const TZRMConnectors &list, int index)
{
    return list.At(index);
}

ConnectorPtr GetConnector(TZRMConnectors &list, const QString &connection)
{
    if (ConnectorPtr c = FindConnector(list, connection))
        return c;
    auto c = std::make_shared<TZRMConnector>();
    c->SetInterface(InterfaceOf(connection));
    return list.Add(connection, std::move(c));
}
