#include "modules/ZRMConnector.h"

#include "modules/CommPort.h"
#include "modules/ZRMRegistry.h"
#include "modules/uFTD2XX.h"
#include "shell/Clock.h"
#include "shell/Common.h"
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

}  // namespace

TZRMConnector::TZRMConnector()
{
    OnData = [this](TConnector *, const uint8_t *bytes, int count) { OnReceive(bytes, count); };
    Start();
}

TZRMConnector::~TZRMConnector()
{
    SendEnabled = false;
    StopLoop = true;
    // The loop must be gone before the link is closed and before the
    // connector's own fields go.
    StopThread();
    // Modules still pointing here would be left with a dangling connector.
    for (TZRMModule *m : std::vector<TZRMModule *>(attached_))
        Disconnect(*m);
    OnData = nullptr;
    Close();
}

void TZRMConnector::SetupPort()
{
    {
        // A link (re)opened starts with nothing half-received from before.
        std::lock_guard<std::mutex> lock(parserLock_);
        parser_.ResetCrcErrors();
        parser_.Reset();
    }
    const QString kind = InterfaceName();
    if (kind == QLatin1String("COM")) {
        if (TCommPort *p = ComPort()) {
            p->SetBaudRate(cbr115200);
            p->SetControl(ccNone);
            p->SetParity(paNone);
            p->SetStopBits(sb1_0);
            p->SetDataBits(8);
            p->SetMonitorEvents(EventBit(evRxChar) | EventBit(evTxEmpty) | EventBit(evBreak) |
                                EventBit(evError));
            p->SetDTR(false);
            p->SetRTS(false);
        }
    } else if (kind == QLatin1String("FTD232")) {
        if (TFTD2XX *f = Ftdi(); f && f->FtdiSetBaudRate(115200))
            f->SetDataCharacteristics(8, 0, 0);
    }
}

bool TZRMConnector::IsOpen() const
{
    // The link state query takes the base's own lock; it changes nothing.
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

bool TZRMConnector::TakeSlot(TZRMModule &m)
{
    const int a = m.Address;
    if (a >= kSlots)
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
        // The loop ends a reply wait when the slot empties; its hold on the
        // module is short after that.
        Wake();
        served_.wait_for(lock, std::chrono::milliseconds(kReleaseWaitMs), [&] { return serving_ != &m; });
        if (serving_ == &m)
            qWarning("Connector: module %d still in use after %d ms", int(m.Address.load()), kReleaseWaitMs);
    }
    return taken;
}

void TZRMConnector::MoveSlot(TZRMModule *m, int fromAddr, int toAddr)
{
    if (!m || fromAddr < 0 || fromAddr >= kSlots)
        return;
    {
        std::lock_guard<std::mutex> lock(slotLock_);
        ModulePtr &from = slots_[static_cast<std::size_t>(fromAddr)];
        if (from.get() != m)
            return;  // not its slot: nothing of another module moves
        ModulePtr moving = std::move(from);
        if (toAddr >= 0 && toAddr < kSlots) {
            ModulePtr &to = slots_[static_cast<std::size_t>(toAddr)];
            if (!to)
                to = std::move(moving);
            // A slot held by another module stays its own; this one then has
            // no slot, as after a Connect to a taken address.
        }
        // The module is still alive: the main thread decoding its reply holds it.
    }
    Wake();
}

bool TZRMConnector::SlotHolds(int address, const TZRMModule *m) const
{
    std::lock_guard<std::mutex> lock(slotLock_);
    return slots_[static_cast<std::size_t>(address)].get() == m;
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
    {
        std::lock_guard<std::mutex> lock(slotLock_);
        serving_ = nullptr;
    }
    served_.notify_all();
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

void TZRMConnector::RequestQueued()
{
    if (!OnLoopThread())
        NotifyLoop();
}

void TZRMConnector::NotifyLoop()
{
    ++events_;
    if (idle_)
        Wake();
}

void TZRMConnector::Execute()
{
    loopThread_ = std::this_thread::get_id();
    while (!Terminated() && !StopLoop) {
        sweepEvents_ = events_;
        PollSocket();
        if (!SendEnabled || LinksSuspended) {
            FlushFrames();
            Idle(0);
            continue;
        }
        bool worked = false;
        uint64_t wakeAt = 0;
        for (int a = 0; a < kSlots; ++a) {
            if (Terminated() || StopLoop || !SendEnabled || LinksSuspended)
                break;
            TZRMModule *m = BeginServe(a);
            if (!m)
                continue;
            const TServed served = ServeSlot(a, *m, wakeAt);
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
    // The loop ends only when the connector goes, which disconnects its
    // modules (and so resets their DecodesPending). No owning reference is
    // taken here: a module must never be freed on this thread.
    stash_.clear();
}

TZRMConnector::TServed TZRMConnector::ServeSlot(int address, TZRMModule &m, uint64_t &wakeAt)
{
    std::optional<TZRMPacket> p;
    if (m.Unanswered > 3) {
        // A module that stopped answering keeps its queue, but a stop still
        // goes out, so a lost link never leaves a device charging.
        if (!m.TryHoldQueue())
            return TServed::Nothing;
        p = m.TakeStopRequest();
        if (!p) {
            m.ReleaseQueue();
            return TServed::Nothing;
        }
    } else {
        if (m.RequestQueueBusy)
            return TServed::Nothing;
        if (m.QueueCount() == 0) {
            if (m.DecodesPending > 0)
                return TServed::Nothing;  // its last reply is not decoded yet: the poll would ask again
            m.PollNext();
            if (m.QueueCount() > 0)
                return TServed::Queued;
            if (m.Unanswered != 0) {
                const uint64_t gate = m.ReplyDeadline + 1;  // PollNext asks again from then on
                if (gate > MsSinceStart() && (wakeAt == 0 || gate < wakeAt))
                    wakeAt = gate;
            }
            return TServed::Nothing;
        }
        if (!m.TryHoldQueue())
            return TServed::Nothing;
        p = m.TakeRequest();
    }
    int timeout = 0;
    if (p) {
        SendPacket(m, *p);
        timeout = p->Timeout;
    }
    m.ReleaseQueue();

    if (timeout > 0)
        WaitForReply(address, m, timeout);

    if (!ReplyArrived) {
        std::lock_guard<std::mutex> lock(slotLock_);
        if (TZRMModule *now = slots_[static_cast<std::size_t>(address)].get(); now && now->Unanswered > 3) {
            now->Online = false;
            ++now->Unanswered;
        }
    } else {
        m.Unanswered = 0;
    }
    return TServed::Sent;
}

void TZRMConnector::SendPacket(TZRMModule &m, const TZRMPacket &p)
{
    if (m.FirstSendTime == 0)
        m.FirstSendTime = std::max<uint64_t>(1, MsSinceStart());
    AddLog(m, QStringLiteral("S->") + BytesToHex(p.Data.data(), p.Length));
    ++m.SentCount;
    ++m.Unanswered;
    {
        // A complete reply held behind a broken frame is handed over now,
        // before the new wait begins, so it cannot end that wait.
        std::lock_guard<std::mutex> lock(parserLock_);
        parser_.Resync([this](const uint8_t *f, int n) { Deliver(f, n); });
    }
    ReplyArrived = false;
    Send(p.Data.data(), p.Length);
    FlushFrames();
}

void TZRMConnector::WaitForReply(int address, const TZRMModule &m, int timeoutMs)
{
    const uint64_t deadline = MsSinceStart() + static_cast<uint64_t>(timeoutMs);
    while (!ReplyArrived && !Terminated() && !StopLoop && SlotHolds(address, &m)) {
        const int left = MsUntil(deadline);
        if (left <= 0)
            break;
        WaitForWork(left);
        PollSocket();
    }
}

void TZRMConnector::Gap()
{
    const int gap = MinSendInterval;
    if (gap <= 0)
        return;
    FlushFrames();
    // The socket is left alone during the gap; what arrives is read after it.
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
    idle_ = true;
    if (events_ == sweepEvents_)  // nothing came since the sweep looked
        WaitForWork(ms);
    idle_ = false;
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
    if (any && !OnLoopThread())
        Wake();  // the send loop may be waiting for this reply
}

void TZRMConnector::Deliver(const uint8_t *frame, int length)
{
    // Under parserLock_.
    if (!LinksSuspended) {
        std::weak_ptr<TZRMModule> target;
        {
            std::lock_guard<std::mutex> lock(slotLock_);
            const int src = frame[kOffSrc];
            if (src < kSlots && slots_[static_cast<std::size_t>(src)]) {
                TZRMModule &m = *slots_[static_cast<std::size_t>(src)];
                m.Online = true;
                ++m.DecodesPending;
                target = slots_[static_cast<std::size_t>(src)];
            }
        }
        if (!target.expired()) {
            TFrame f{std::move(target), std::vector<uint8_t>(frame, frame + length)};
            if (OnLoopThread())
                stash_.push_back(std::move(f));
            else
                Post(std::move(f));
        }
    }
    ReplyArrived = true;
}

void TZRMConnector::FlushFrames()
{
    for (TFrame &f : stash_)
        Post(std::move(f));
    stash_.clear();
}

void TZRMConnector::Post(TFrame frame)
{
    // Refused only once the mailbox has gone with the connector.
    poster_.Post([this, f = std::move(frame)] {
        ModulePtr m = f.Target.lock();
        if (!m)
            return;
        const int n = static_cast<int>(f.Bytes.size());
        if (m->Connector.load() == this && !LinksSuspended) {
            AddLog(*m, QStringLiteral("R<-") + BytesToHex(f.Bytes.data(), n));
            m->DecodeReply(T_Bytes(f.Bytes.data(), n - 1));
        }
        --m->DecodesPending;
        NotifyLoop();  // the loop skips a module while its reply is on the way
    });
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

TZRMConnector *TZRMConnectors::At(int index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    return items_[static_cast<std::size_t>(index)].Connector.get();
}

QString TZRMConnectors::NameAt(int index) const
{
    if (index < 0 || index >= Count())
        return QString();
    return items_[static_cast<std::size_t>(index)].Name;
}

TZRMConnector *TZRMConnectors::Add(const QString &connection, std::unique_ptr<TZRMConnector> c)
{
    TZRMConnector *raw = c.get();
    items_.push_back({connection, std::move(c)});
    return raw;
}

void TZRMConnectors::Delete(int index)
{
    if (index < 0 || index >= Count())
        return;
    // Out of the list first, then freed: its destructor disconnects modules,
    // which must not find it listed any more.
    std::unique_ptr<TZRMConnector> c = std::move(items_[static_cast<std::size_t>(index)].Connector);
    items_.erase(items_.begin() + index);
    c.reset();
}

void TZRMConnectors::Clear()
{
    while (!items_.empty())
        Delete(Count() - 1);
}

TZRMConnector *FindConnector(const TZRMConnectors &list, const QString &connection)
{
    return list.At(list.IndexOf(connection));
}

TZRMConnector *ConnectorAt(const TZRMConnectors &list, int index)
{
    return list.At(index);
}

TZRMConnector *GetConnector(TZRMConnectors &list, const QString &connection)
{
    if (TZRMConnector *c = FindConnector(list, connection))
        return c;
    auto c = std::make_unique<TZRMConnector>();
    c->SetInterface(InterfaceOf(connection));
    return list.Add(connection, std::move(c));
}
