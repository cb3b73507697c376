#include "modules/ZRMModule.h"

#include "modules/Values.h"
#include "data/dModule.h"
#include "shell/Clock.h"
#include "shell/Common.h"
#include "shell/Settings.h"
#include "shell/TextLog.h"
#include "shell/ThreadTimer.h"

#include <algorithm>
#include <chrono>
#include <ctime>

using namespace proto;

namespace {

bool IsSetModeFrame(const std::vector<uint8_t> &frame)
{
    // Command 1 with data; a status read has none (N = 2).
    return frame.size() > static_cast<std::size_t>(kOffCmd) && frame[kOffCmd] == cmdStatus && frame[kOffLen] > 2;
}

bool IsStopFrame(const std::vector<uint8_t> &frame)
{
    return IsSetModeFrame(frame) && frame.size() > static_cast<std::size_t>(kOffData) &&
           frame[kOffData] == mdStopOpen;
}

bool IsStatusReadFrame(const std::vector<uint8_t> &frame)
{
    return frame.size() > static_cast<std::size_t>(kOffCmd) && frame[kOffCmd] == cmdStatus && frame[kOffLen] == 2;
}

bool IsUserConfigWriteFrame(const std::vector<uint8_t> &frame)
{
    // Command 2 with data; a read of the calibration has none (N = 2).
    return frame.size() > static_cast<std::size_t>(kOffCmd) && frame[kOffCmd] == cmdUserConfig &&
           frame[kOffLen] > 2;
}

constexpr auto kClearQueueWait = std::chrono::milliseconds(1000);

}  // namespace

int (*TZRMModule::ListCount)() = nullptr;
void (*TZRMModule::Unlink)(TZRMModule &m) = nullptr;
bool (*TZRMModule::AddressHeld)(const TZRMModule &m, uint8_t address) = nullptr;

TZRMModule::TZRMModule()
    : ErrorTime(QDateTime::currentDateTime())
{
    UserConfig.DIc = UserConfig.DU = UserConfig.DAdd = UserConfig.DId = 7;
    ListIndex = ListCount ? ListCount() : 0;
    DefaultBatteryName = QStringLiteral("№") + QString::number(ListIndex + 1);
    BatteryName = DefaultBatteryName;
    BoundMethod.GroupId = BoundMethod.ModelId = BoundMethod.MethodId = -1;
    ControlTimer = std::make_unique<TThreadTimer>();
    ControlTimer->Interval = 0;
}

bool TZRMModule::LinkOpen() const
{
    const IModuleLink *link = Connector.load();
    return link && link->IsOpen();
}

TZRMModule::~TZRMModule()
{
    // Normally retired already (taken out of the list and disconnected);
    // this covers a module that never was in the list. Nobody hears of a
    // module in its destructor.
    listeners_.clear();
    Retire();
}

void TZRMModule::Retire()
{
    // Marked first: the disconnect below tells no listener of a module on
    // its way out.
    retired_ = true;
    if (ControlTimer) {
        ControlTimer->SetEnabled(false);
        ControlTimer->OnTimer = nullptr;
    }
    if (Unlink)
        Unlink(*this);
}

void TZRMModule::OnControlTimer()
{
    if (InControlTimer || retired_ || !ControlTick)
        return;
    // A tick may wait with the event loop running; the module may be taken
    // out of the list meanwhile, and must outlive the tick.
    const ModulePtr keep = weak_from_this().lock();
    {
        struct Guard {
            bool &flag;
            ~Guard() { flag = false; }
        } guard{InControlTimer = true};
        ControlTick(*this);
    }
    // Nothing left to tick for: the timer rests until WakeControl. A command
    // under way decides for itself when it ends.
    if (!retired_ && !CommandUnderWay && !ControlWanted() && ControlTimer)
        ControlTimer->SetEnabled(false);
}

bool TZRMModule::ControlWanted() const
{
    const int error = Status.DeviceError;
    // An unmet want is kept up by the tick, while there is a link to send on.
    // A stop's tail still followed holds the run's end until it is in.
    return RunState == rsRunning || (error != 0 && error != LastError) || EndTail.Owed ||
           ((!Want.Met || Want.Holding) && LinkOpen());
}

void TZRMModule::WakeControl()
{
    if (!retired_ && ControlTimer && ControlTimer->OnTimer && !ControlTimer->Enabled())
        ControlTimer->SetEnabled(true);
}

// ---- listeners ----

int TZRMModule::AddListener(Listener fn)
{
    const int token = nextListenerToken_++;
    listeners_.push_back({token, std::make_shared<Listener>(std::move(fn))});
    return token;
}

void TZRMModule::RemoveListener(int token)
{
    std::erase_if(listeners_, [token](const ListenerEntry &e) { return e.Token == token; });
}

void TZRMModule::Notify(TModuleChange what)
{
    if (retired_)
        return;
    // Over a copy: a listener may add or remove listeners while it runs.
    const std::vector<ListenerEntry> now = listeners_;
    const ModulePtr keep = weak_from_this().lock();
    for (const ListenerEntry &e : now) {
        const bool still = std::any_of(listeners_.begin(), listeners_.end(),
                                       [&e](const ListenerEntry &x) { return x.Token == e.Token; });
        if (still && *e.Fn)
            (*e.Fn)(*this, what);
    }
}

db::Status TZRMModule::BindMethod(TDM &dm, int32_t methodId, int32_t modelId)
{
    SelectedMethodId = methodId;
    SelectedModelId = modelId;
    if (!dm.Connection)
        return db::Error{0, QStringLiteral("the methods database is not open"), QString()};
    TMethodAKB method;
    auto loaded = LoadMethod(*dm.Connection, methodId, modelId, method);
    if (!loaded)
        return loaded.status();
    // A stored value no field carries (a library older than the ranges) is
    // never run: the module keeps the method it had. The current and voltage
    // are checked as loaded (the model's capacity x the link's percentage,
    // the model's voltage): a chooser entry that is no number keeps them.
    if (const QString bad = MethodRangeError(method); !bad.isEmpty())
        return db::Error{0, QStringLiteral("Значение метода вне допустимого диапазона: ") + bad, QString()};
    BoundMethod = std::move(method);
    StartPending = false;  // a start waiting for the module was for the old method
    int32_t groupId = ModelGroupId;  // a model without a row keeps the group
    db::Status info = GetModelInfo(*dm.Connection, modelId, &BatteryModel, &groupId);
    if (!info.ok())
        return info;
    SetModelGroup(groupId);
    TotalTime = 0;
    TotalCapacity = 0;
    CellCapacity.fill(0);
    StageMaxVoltage = 0;
    PhaseTimer = 0;
    CyclePhase = 1.0;
    StageNumber = 0;
    Notify(TModuleChange::Method);
    return db::Status::Ok();
}

// ---- queue ----

bool TZRMModule::Enqueue(T_Bytes frame, int timeoutMs, uint32_t want)
{
    IModuleLink *link = Connector.load();
    if (!link || !link->IsOpen() || frame.Size() < kHeaderSize)
        return false;
    std::vector<uint8_t> data = frame.TakeData();
    {
        std::lock_guard<std::mutex> lock(Lock);
        auto waiting = RequestQueue.end();
        if (IsSetModeFrame(data))
            waiting = std::find_if(RequestQueue.begin(), RequestQueue.end(),
                                   [](const TZRMPacket &p) { return IsSetModeFrame(p.Data); });
        if (waiting != RequestQueue.end()) {
            // Takes the place and the sequence byte of the one it replaces.
            data[kOffSeq] = waiting->Data[kOffSeq];
        } else {
            data[kOffSeq] = SequenceValue;
            SequenceValue = static_cast<uint8_t>(SequenceValue + 1);
        }
        data.push_back(Crc8(data.data(), data.size()));
        TZRMPacket packet{timeoutMs, static_cast<int>(data.size()), std::move(data), want};
        if (waiting != RequestQueue.end())
            *waiting = std::move(packet);
        else
            RequestQueue.push_back(std::move(packet));
        NoteStopQueued();
    }
    link->RequestQueued();
    return true;
}

void TZRMModule::AskReadNow()
{
    UrgentReadAt = std::max<uint64_t>(1, MsSinceStart());
    if (IModuleLink *link = Connector.load())
        link->RequestQueued();
}

void TZRMModule::RecycleFrame(std::vector<uint8_t> &&sent)
{
    std::lock_guard<std::mutex> lock(Lock);
    if (sent.capacity() > spareFrame_.capacity())
        spareFrame_ = std::move(sent);
}

std::deque<TZRMPacket>::iterator TZRMModule::QueuedStop()
{
    return std::find_if(RequestQueue.begin(), RequestQueue.end(),
                        [](const TZRMPacket &p) { return IsStopFrame(p.Data); });
}

void TZRMModule::NoteStopQueued()
{
    StopQueued = QueuedStop() != RequestQueue.end();
    SetPointQueued = std::any_of(RequestQueue.begin(), RequestQueue.end(), [](const TZRMPacket &p) {
        return IsSetModeFrame(p.Data) && !IsStopFrame(p.Data);
    });
}

std::deque<TZRMPacket>::iterator TZRMModule::QueuedStatusRead()
{
    return std::find_if(RequestQueue.begin(), RequestQueue.end(),
                        [](const TZRMPacket &p) { return IsStatusReadFrame(p.Data); });
}

TZRMPacket TZRMModule::Taken(std::deque<TZRMPacket>::iterator at)
{
    TZRMPacket p = std::move(*at);
    RequestQueue.erase(at);
    NoteStopQueued();
    RequestSerial = ++serialValue_;
    if (p.Data.size() > static_cast<std::size_t>(kOffCmd) && p.Data[kOffCmd] == cmdStatus)
        StatusRequestSerial = serialValue_;
    if (p.Want != 0) {
        if (p.Want != wantSentGen_) {
            wantSentGen_ = p.Want;
            wantFirstSerial_ = serialValue_;
        }
        wantLastSerial_ = serialValue_;
    }
    if (IsStopFrame(p.Data))
        pollBeforeStop_ = true;
    else if (IsStatusReadFrame(p.Data))
        pollBeforeStop_ = false;
    return p;
}

std::deque<TZRMPacket>::iterator TZRMModule::StopOrItsPoll(std::deque<TZRMPacket>::iterator stop)
{
    // A module that does not answer gets its stops as they come: a read
    // between them would only cost another time-out.
    if (!pollBeforeStop_ || Unanswered > kUnansweredLimit)
        return stop;
    return QueuedStatusRead();
}

std::optional<TZRMPacket> TZRMModule::TakeNext(bool stopOnly)
{
    for (int pass = 0; pass < 2; ++pass) {
        {
            std::lock_guard<std::mutex> lock(Lock);
            const auto stop = QueuedStop();
            if (stop == RequestQueue.end()) {
                if (stopOnly) {
                    const auto setPoint = std::find_if(RequestQueue.begin(), RequestQueue.end(),
                                                       [](const TZRMPacket &p) { return IsSetModeFrame(p.Data); });
                    return setPoint == RequestQueue.end() ? std::nullopt : std::optional(Taken(setPoint));
                }
                if (RequestQueue.empty())
                    return std::nullopt;
                return Taken(RequestQueue.begin());
            }
            const auto at = StopOrItsPoll(stop);
            if (at != RequestQueue.end())
                return Taken(at);
            if (pass == 1)
                return Taken(stop);  // the read could not be queued (the link closed)
        }
        RequestStatus();
    }
    return std::nullopt;
}

std::optional<TZRMPacket> TZRMModule::TakeRequest()
{
    return TakeNext(false);
}

std::optional<TZRMPacket> TZRMModule::TakeFirstWhere(bool (*match)(const std::vector<uint8_t> &frame))
{
    std::lock_guard<std::mutex> lock(Lock);
    auto found = std::find_if(RequestQueue.begin(), RequestQueue.end(),
                              [match](const TZRMPacket &p) { return match(p.Data); });
    if (found == RequestQueue.end())
        return std::nullopt;
    TZRMPacket p = std::move(*found);
    RequestQueue.erase(found);
    NoteStopQueued();
    return p;
}

std::optional<TZRMPacket> TZRMModule::TakeStopRequest()
{
    return TakeNext(true);
}

std::optional<TZRMPacket> TZRMModule::TakeStatusRead()
{
    for (int pass = 0; pass < 2; ++pass) {
        {
            std::lock_guard<std::mutex> lock(Lock);
            if (const auto read = QueuedStatusRead(); read != RequestQueue.end())
                return Taken(read);
        }
        if (pass == 0)
            RequestStatus();
    }
    return std::nullopt;  // the link closed: nothing could be queued
}

uint64_t TZRMModule::SerialOfWant(uint32_t generation) const
{
    std::lock_guard<std::mutex> lock(Lock);
    return generation != 0 && generation == wantSentGen_ ? wantFirstSerial_ : 0;
}

uint64_t TZRMModule::LastSerialOfWant(uint32_t generation) const
{
    std::lock_guard<std::mutex> lock(Lock);
    return generation != 0 && generation == wantSentGen_ ? wantLastSerial_ : 0;
}

bool TZRMModule::WantWaiting(uint32_t generation) const
{
    std::lock_guard<std::mutex> lock(Lock);
    return std::any_of(RequestQueue.begin(), RequestQueue.end(),
                       [generation](const TZRMPacket &p) { return p.Want == generation; });
}

bool TZRMModule::FirstCopyQueued() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return std::any_of(RequestQueue.begin(), RequestQueue.end(), [this](const TZRMPacket &p) {
        return IsSetModeFrame(p.Data) && (p.Want == 0 || p.Want != wantSentGen_);
    });
}

bool TZRMModule::WithdrawUserConfigWrite()
{
    const std::optional<TZRMPacket> p = TakeFirstWhere(IsUserConfigWriteFrame);
    if (!p)
        return false;
    // The device never had it: it asks for no address.
    if (p->Data.size() > kOffData && (p->Data[kOffData] & TUserConfig::kFlagTakeAddress) &&
        p->Data.size() > kOffData + 1 && p->Data[kOffData + 1] == AddressAsked)
        AddressAsked = -1;
    return true;
}

int TZRMModule::QueueCount() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return static_cast<int>(RequestQueue.size());
}

bool TZRMModule::TryHoldQueue()
{
    return !RequestQueueBusy.exchange(true);
}

void TZRMModule::ReleaseQueue()
{
    {
        std::lock_guard<std::mutex> lock(BusyLock);
        RequestQueueBusy = false;
    }
    BusyReleased.notify_all();
}

void TZRMModule::ClearQueue()
{
    bool held;
    {
        std::unique_lock<std::mutex> lock(BusyLock);
        held = BusyReleased.wait_for(lock, kClearQueueWait, [this] { return TryHoldQueue(); });
    }
    // The queue has its own lock, so clearing is safe even when the send
    // loop kept RequestQueueBusy past the wait; its flag is then left to it.
    {
        std::lock_guard<std::mutex> lock(Lock);
        RequestQueue.clear();
        StopQueued = false;
        SetPointQueued = false;
        pollBeforeStop_ = false;
    }
    if (held)
        ReleaseQueue();
}

uint8_t TZRMModule::Sequence() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return SequenceValue;
}

void TZRMModule::SetSequence(uint8_t value)
{
    std::lock_guard<std::mutex> lock(Lock);
    SequenceValue = value;
}

QString TZRMModule::RequestName() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return RequestNameText;
}

void TZRMModule::SetRequestName(const QString &name)
{
    std::lock_guard<std::mutex> lock(Lock);
    RequestNameText = name;
}

// ---- poll scheduler ----

void TZRMModule::PollNext()
{
    if (RequestQueueBusy)
        return;
    int state;
    if (!GotSysConfig)
        state = psSysConfig;  // asked even while the module never answered
    else if (!GotVersions && Online)
        state = psVersion;
    else if (!GotUserConfig && Online)
        state = psUserConfig;
    else if (!GotFreeSpace && Online)
        state = psFreeSpace;
    else {
        state = psPoll;
        SetRequestName(QString());
    }
    PollState = state;

    if (MsSinceStart() <= ReplyDeadline && Unanswered != 0)
        return;
    // A reading wanted (a start waits for its first, a want for its
    // confirmation) goes before the rest of the identification: on a link
    // with absent modules ahead each of those reads costs a whole sweep.
    if (StatusFirst.exchange(false) || StatusOnly) {
        RequestStatus();
        return;
    }
    switch (state) {
    case psSysConfig:
        RequestSysConfig();
        break;
    case psVersion:
        RequestVersions();
        break;
    case psUserConfig:
        RequestUserConfig();
        break;
    case psFreeSpace:
        RequestFreeSpace();
        break;
    default:
        if (PollToggle == 0) {
            RequestStatus();
            if (CellMisses < kCellMissLimit)
                PollToggle = 1;
            else if (CellSetBroken)
                PollToggle = BrokenCellsDue() ? 1 : 0;
        } else if (PollToggle == 1) {
            RequestCellData();
            PollToggle = 0;
        }
        break;
    }
}

bool TZRMModule::BrokenCellsDue()
{
    const uint64_t now = MsSinceStart();
    const uint64_t every = kCellTryEvery * static_cast<uint64_t>(std::max(1, TimeoutExtraData.load()));
    const uint64_t due = NextCellTry;
    if (due != 0 && now < due)
        return false;
    if (due != 0) {
        NextCellTry = now + every;
        return true;  // tried again now and then
    }
    // Just given up: said once, with what the module reports (before the
    // count starts, so whoever sees it started finds it said).
    const int count = CellCountSeen;
    const QString why = count > kCells
                            ? QStringLiteral("модуль сообщает %1 ячеек, больше %2").arg(count).arg(kCells)
                            : QStringLiteral("набор из %1 ячеек не пришёл целиком за время ожидания").arg(count);
    const QString line = QStringLiteral("Модуль, адрес %1: ячейки не читаются: %2; запрашиваются раз в %3 с")
                             .arg(Address.load())
                             .arg(why)
                             .arg(every / 1000.0, 0, 'f', 1);
    LogText(line);
    FileLog.WriteStamped(line);
    NextCellTry = now + every;
    return false;
}

// ---- link log, run figures ----

TZRMModule::TLinkLogEntry &TZRMModule::NextLinkLogEntry()
{
    if (!LinkLogRing)
        LinkLogRing = std::make_unique<std::array<TLinkLogEntry, kLinkLogLines>>();
    int at;
    if (LinkLogCount < kLinkLogLines) {
        at = (LinkLogFirst + LinkLogCount++) % kLinkLogLines;
    } else {
        at = LinkLogFirst;  // the oldest goes
        LinkLogFirst = (LinkLogFirst + 1) % kLinkLogLines;
    }
    return (*LinkLogRing)[static_cast<std::size_t>(at)];
}

void TZRMModule::AppendLinkLog(int64_t msSinceEpoch, const QString &text)
{
    std::lock_guard<std::mutex> lock(LinkLogLock);
    TLinkLogEntry &e = NextLinkLogEntry();
    e.Time = msSinceEpoch;
    e.Dir = TLinkDir::Text;
    e.Length = 0;
    e.Text = text;
}

void TZRMModule::AppendLinkFrame(int64_t msSinceEpoch, TLinkDir dir, const uint8_t *bytes, int count)
{
    const int n = std::clamp(count, 0, kMaxFrameSize);
    std::lock_guard<std::mutex> lock(LinkLogLock);
    TLinkLogEntry &e = NextLinkLogEntry();
    e.Time = msSinceEpoch;
    e.Dir = dir;
    e.Length = n;
    if (n > 0)
        std::copy_n(bytes, n, e.Bytes.begin());
    e.Text.clear();
}

namespace {

int64_t MsSinceEpoch()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void TZRMModule::LogText(const QString &text)
{
    AppendLinkLog(MsSinceEpoch(), text);
}

void TZRMModule::LogFrame(TLinkDir dir, const uint8_t *bytes, int count)
{
    AppendLinkFrame(MsSinceEpoch(), dir, bytes, count);
}

QStringList TZRMModule::LinkLog() const
{
    QStringList lines;
    std::lock_guard<std::mutex> lock(LinkLogLock);
    lines.reserve(LinkLogCount);
    for (int i = 0; i < LinkLogCount; ++i) {
        const TLinkLogEntry &e = (*LinkLogRing)[static_cast<std::size_t>((LinkLogFirst + i) % kLinkLogLines)];
        // The local time of day when the entry was made.
        const time_t seconds = static_cast<time_t>(e.Time / 1000);
        tm local{};
        localtime_r(&seconds, &local);
        QString line = PadZero(local.tm_min, 2) + QLatin1Char(':') + PadZero(local.tm_sec, 2) + QLatin1Char('.') +
                       PadZero(static_cast<int>(e.Time % 1000), 3) + QLatin1Char(' ');
        switch (e.Dir) {
        case TLinkDir::Sent:
            line += QStringLiteral("S->") + BytesToHex(e.Bytes.data(), e.Length);
            break;
        case TLinkDir::Received:
            line += QStringLiteral("R<-") + BytesToHex(e.Bytes.data(), e.Length);
            break;
        case TLinkDir::Text:
            line += e.Text;
            break;
        }
        lines.append(line);
    }
    return lines;
}

void TZRMModule::ClearLinkLog()
{
    std::lock_guard<std::mutex> lock(LinkLogLock);
    LinkLogFirst = 0;
    LinkLogCount = 0;
}

uint64_t ReactionMs()
{
    return std::max<uint64_t>(kDeviceReactionMs, static_cast<uint64_t>(std::max(0, TimeoutData.load())));
}

// ---- pace ----

void TModulePace::Note(uint64_t now)
{
    if (LastReadingAt != 0 && now > LastReadingAt) {
        Intervals[static_cast<std::size_t>(Next)] =
            static_cast<uint32_t>(std::min<uint64_t>(now - LastReadingAt, UINT32_MAX));
        Next = (Next + 1) % kKept;
        Count = std::min(Count + 1, kKept);
    }
    LastReadingAt = now;
}

uint32_t TModulePace::ReadingEveryMs() const
{
    return Count == 0 ? 0 : *std::max_element(Intervals.begin(), Intervals.begin() + Count);
}

// ---- replies on their way ----

int TZRMModule::DecodesPending() const
{
    return static_cast<int>(static_cast<uint32_t>(DecodeCount.load()));
}

uint32_t TZRMModule::ReplyOnItsWay()
{
    // One step for the count and the generation it belongs to, so a
    // reconnect in between can never leave a stale count behind.
    return static_cast<uint32_t>(DecodeCount.fetch_add(1) >> 32);
}

void TZRMModule::ReplyDecoded(uint32_t generation)
{
    uint64_t v = DecodeCount.load();
    while (static_cast<uint32_t>(v >> 32) == generation && static_cast<uint32_t>(v) > 0 &&
           !DecodeCount.compare_exchange_weak(v, v - 1)) {
    }
}

void TZRMModule::NewLinkGeneration()
{
    uint64_t v = DecodeCount.load();
    while (!DecodeCount.compare_exchange_weak(v, ((v >> 32) + 1) << 32)) {
    }
}

void TZRMModule::SetModelGroup(int groupId)
{
    if (groupId == ModelGroupId)
        return;
    ModelGroupId = groupId;
    BatteryName = DefaultBatteryName;
    Notify(TModuleChange::Caption);
}

void TZRMModule::SetBattery(int id, const QString &name)
{
    BatteryId = id;
    BatteryName = name;
    Notify(TModuleChange::Battery);
}

// ---- builders ----

// Header with N = 2 + dataLength; Enqueue stamps the sequence byte.
T_Bytes TZRMModule::BeginFrame(uint8_t command, int dataLength) const
{
    std::vector<uint8_t> storage;
    {
        std::lock_guard<std::mutex> lock(Lock);
        storage.swap(spareFrame_);
    }
    T_Bytes b(std::move(storage));
    b.Reserve(kHeaderSize + dataLength + 1);  // with the CRC Enqueue adds
    b.WriteByte(kRequestStart);
    b.WriteByte(Address.load());
    b.WriteByte(0);
    b.WriteByte(static_cast<uint8_t>(2 + dataLength));
    b.WriteByte(0);
    b.WriteByte(command);
    return b;
}

void TZRMModule::RequestCommand(uint8_t command, int timeoutMs)
{
    ReplyDeadline = MsSinceStart() + static_cast<uint64_t>(std::max(0, timeoutMs));
    Enqueue(BeginFrame(command, 0), timeoutMs);
}

void TZRMModule::RequestStatus()
{
    GotStatus = false;
    RequestCommand(cmdStatus, TimeoutData);
}

void TZRMModule::RequestUserConfig()
{
    SetRequestName(QStringLiteral("Запрос польз. конф."));
    GotUserConfig = false;
    RequestCommand(cmdUserConfig, TimeoutUserConfig);
}

void TZRMModule::RequestSysConfig()
{
    SetRequestName(QStringLiteral("Запрос сис. конф."));
    GotSysConfig = false;
    RequestCommand(cmdSysConfig, TimeoutSysConfig);
}

void TZRMModule::RequestVersions()
{
    SetRequestName(QStringLiteral("Запрос зав. номеров"));
    GotVersions = false;
    RequestCommand(cmdVersion, TimeoutVersion);
}

void TZRMModule::RequestCellData()
{
    GotCellData = false;
    ++CellMisses;
    ResetCellReceipts();
    RequestCommand(cmdCellData, TimeoutExtraData);
}

void TZRMModule::RequestFreeSpace()
{
    SetRequestName(QStringLiteral("Запрос свободного пространства"));
    GotFreeSpace = false;
    T_Bytes b = BeginFrame(cmdMemory, 1);
    b.WriteByte(kMemFreeSpace);
    Enqueue(std::move(b), TimeoutMethodLoad);
}

void TZRMModule::EraseMethods()
{
    GotMemoryReply = false;
    T_Bytes b = BeginFrame(cmdMemory, 1);
    b.WriteByte(kMemErase);
    Enqueue(std::move(b), TimeoutMethodLoad);
}

bool TZRMModule::SetMode(uint8_t mode, uint32_t want)
{
    ModeRequest.Mode = mode;
    ModeRequest.Reserved = 0;
    T_Bytes b = BeginFrame(cmdStatus, 6);
    b.WriteByte(ModeRequest.Mode);
    b.WriteByte(ModeRequest.Reserved);
    b.WriteWord(ModeRequest.SetCurrentRaw);
    b.WriteWord(ModeRequest.SetVoltageRaw);
    return Enqueue(std::move(b), TimeoutData, want);
}

bool TZRMModule::WriteUserConfig()
{
    T_Bytes b = BeginFrame(cmdUserConfig, TUserConfig::kSize);
    PendingUserConfig.Write(b);
    if (!Enqueue(std::move(b), TimeoutUserConfig))
        return false;
    if (PendingUserConfig.Flags & TUserConfig::kFlagTakeAddress)
        AddressAsked = PendingUserConfig.Address;
    if (OnUserConfigQueued)
        OnUserConfigQueued(*this);
    return true;
}

namespace {

T_Bytes &AppendRecordWrite(T_Bytes &b, const TMethodRecord &record)
{
    b.WriteByte(kMemWriteRecord);
    b.WriteByte(kMethodRecordSize);
    b.Write(record.data(), kMethodRecordSize);
    return b;
}

}  // namespace

bool TZRMModule::WriteMethodHeader(const TMethodHeaderFields &method)
{
    const auto record = MethodHeaderRecord(method);
    if (!record)
        return false;
    T_Bytes b = BeginFrame(cmdMemory, 2 + kMethodRecordSize);
    AppendRecordWrite(b, *record);
    GotMemoryReply = false;
    return Enqueue(std::move(b), TimeoutMethodLoad);
}

bool TZRMModule::WriteStage(const TStageFields &stage)
{
    const auto record = StageRecord(stage);
    if (!record)
        return false;
    T_Bytes b = BeginFrame(cmdMemory, 2 + kMethodRecordSize);
    AppendRecordWrite(b, *record);
    GotMemoryReply = false;
    return Enqueue(std::move(b), TimeoutStageLoad);
}

// ---- replies ----

void TZRMModule::ResetCellReceipts()
{
    std::lock_guard<std::mutex> lock(Lock);
    CellMarks.fill(0);
}

bool TZRMModule::AllCellsReceived() const
{
    // Cells past the last slot are never stored, so such a set never completes.
    if (CellCount > kCells)
        return false;
    std::lock_guard<std::mutex> lock(Lock);
    return std::all_of(CellMarks.begin(), CellMarks.begin() + CellCount, [](uint8_t m) { return m != 0; });
}

bool TZRMModule::CellReceived(int index) const
{
    if (index < 0 || index >= kCells)
        return false;
    std::lock_guard<std::mutex> lock(Lock);
    return CellMarks[static_cast<std::size_t>(index)] != 0;
}

void TZRMModule::DecodeCells(T_Bytes &in, int n)
{
    if (n < 4) {
        CellCount = 0;
        GotCellData = true;
        Unanswered = 0;
        return;
    }
    CellStart = in.ReadByte(CellStart);
    CellCount = in.ReadByte(CellCount);
    const int records = (n - 4) / 4;
    {
        std::lock_guard<std::mutex> lock(Lock);
        for (int i = 0; i < records; ++i) {
            const int index = CellStart + i;
            if (index >= kCells)
                break;
            TCellRecord &cell = CellRecords[static_cast<std::size_t>(index)];
            cell.Voltage = in.ReadWord(cell.Voltage);
            cell.Temperature = in.ReadWord(cell.Temperature);
            CellMarks[static_cast<std::size_t>(index)] = 1;
        }
    }
    // Only a whole set ends the misses: one that never completes would
    // otherwise cost its link a time-out every round.
    const bool whole = AllCellsReceived();
    GotCellData = whole;
    CellCountSeen = CellCount;
    CellSetBroken = !whole;
    if (whole) {
        CellMisses = 0;
        NextCellTry = 0;
    }
    Unanswered = 0;
}

namespace {

// The address a command-2 reply names. The module moves only on the echo of
// the address its own write asked for, and never onto an address another
// listed module holds: a reply naming another address (a frame of another
// device, one answering under a wrong address) is read, but must not take
// the module out of its place in the poll. What is refused is logged once.
void TakeReportedAddress(TZRMModule &m, uint8_t reported)
{
    const uint8_t own = m.Address;
    const bool noted = m.UserConfig.Address == reported;  // the last reply named it already
    m.UserConfig.Address = reported;
    if (reported == own) {
        if (m.AddressAsked == own)
            m.AddressAsked = -1;
        return;
    }
    QString refused;
    if (m.AddressAsked != reported) {
        refused = QStringLiteral("смена адреса не запрашивалась");
    } else {
        m.AddressAsked = -1;
        IModuleLink *link = m.Connector.load();
        if (TZRMModule::AddressHeld && TZRMModule::AddressHeld(m, reported)) {
            refused = QStringLiteral("адрес занят другим модулем");
        } else if (link && !link->MoveSlot(&m, own, reported)) {
            refused = QStringLiteral("адрес на линии занят или вне 0..16");
        } else {
            m.Address = reported;
            m.LogText(QStringLiteral("Адрес модуля изменён: %1 -> %2").arg(own).arg(reported));
            return;
        }
    }
    if (noted)
        return;
    const QString text = QStringLiteral("Ответ конфигурации называет адрес %1: модуль остаётся на адресе %2 (%3)")
                             .arg(reported)
                             .arg(own)
                             .arg(refused);
    m.LogText(text);
    FileLog.WriteStamped(QStringLiteral("Модуль %1: ").arg(m.ListIndex + 1) + text);
}

}  // namespace

void TZRMModule::DecodeReply(T_Bytes &frame, uint64_t answers)
{
    if (frame.Size() <= kOffCmd)
        return;  // no command byte: nothing to decode
    const uint8_t command = frame.Buffer()[kOffCmd];
    // N as the bytes held bear it out, so a frame cut short never claims more.
    const int n = std::min<int>(frame.Buffer()[kOffLen], frame.Size() - 4);
    frame.Position = kOffData;

    switch (command) {
    case cmdStatus: {
        Status.Read(frame);
        const TUserConfig &c = UserConfig;
        if (Status.DeviceMode == mdDischarge)
            MeasuredCurrent = -RawToValue(c.K1Id, Status.CurrentRaw, c.BId, c.DId);
        else
            MeasuredCurrent = RawToValue(c.K1Ic, Status.CurrentRaw, c.BIc, c.DIc);
        MeasuredVoltage = RawToValue(c.K1U, Status.VoltageRaw, c.BU, c.DU);
        MeasuredAddParam = RawToValue(c.K1Add, Status.AddRaw, c.BAdd, c.DAdd);
        const auto temp = [this](int i) {
            const TTempPair &p = Status.TempRaw[static_cast<std::size_t>(i)];
            return TempFromBytes(static_cast<uint8_t>(p.Whole), p.Sixteenths);
        };
        TempTrans = temp(TStatusBlock::tiTransistor);
        TempDiode = temp(TStatusBlock::tiDiode);
        TempD1 = temp(TStatusBlock::tiSensor1);
        TempD2 = temp(TStatusBlock::tiSensor2);
        StatusSerial = answers;
        Pace.Note(MsSinceStart());
        GotStatus = true;
        Unanswered = 0;
        StatusMisses = 0;
        if (Status.DeviceError != 0 && Status.DeviceError != LastError)
            WakeControl();  // the tick takes the new code in
        break;
    }
    case cmdUserConfig: {
        UserConfig.Flags = frame.ReadByte(UserConfig.Flags);
        uint8_t reported = 0;
        if (frame.Read(&reported, 1) == 1)
            TakeReportedAddress(*this, reported);
        UserConfig.ReadCoefficients(frame);
        GotUserConfig = true;
        Unanswered = 0;
        break;
    }
    case cmdSysConfig:
        SysConfig.Read(frame);
        GotSysConfig = true;
        Unanswered = 0;
        break;
    case cmdVersion:
        for (auto *bytes : {&BlockVersion[0], &BlockVersion[1], &SoftVersion[0], &SoftVersion[1]})
            *bytes = frame.ReadByte(*bytes);
        for (uint8_t &b : Serial)
            b = frame.ReadByte(b);
        GotVersions = true;
        Unanswered = 0;
        break;
    case cmdMemory:
        MemoryResult = frame.ReadByte(0);
        FreeMemory = frame.ReadWord(FreeMemory);
        GotFreeSpace = true;
        GotMemoryReply = true;
        Unanswered = 0;
        break;
    case cmdAck:
        frame.ReadWord(0);
        GotAck = true;
        Unanswered = 0;
        break;
    case cmdCellData:
        DecodeCells(frame, n);
        break;
    default:
        break;
    }
}
