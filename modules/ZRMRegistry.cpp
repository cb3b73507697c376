#include "modules/ZRMRegistry.h"

#include "modules/ModeKeeper.h"
#include "modules/RunControl.h"
#include "modules/Values.h"
#include "modules/ZRMConnector.h"
#include "platform/Ini.h"
#include "shell/Clock.h"
#include "shell/Common.h"
#include "shell/TextLog.h"
#include "shell/ThreadTimer.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <cmath>
#include <ctime>

// Connectors before modules: at exit the modules go first and leave their
// connectors, which then go.
TZRMConnectors ZRMConnectors;
TZRMModules ZRMModules;

namespace {

// The module object knows neither the list nor the links: the registry
// tells it how to reach them.
const bool kModulesHooked = [] {
    TZRMModule::ListCount = [] { return ZRMModules.Count(); };
    TZRMModule::Unlink = [](TZRMModule &m) { Disconnect(m); };
    // Addresses are unique in the station, over every link.
    TZRMModule::AddressHeld = [](const TZRMModule &m, uint8_t address) {
        for (int i = 0; i < ZRMModules.Count(); ++i)
            if (const ModulePtr other = ZRMModules.At(i); other && other.get() != &m && other->Address == address)
                return true;
        return false;
    };
    return true;
}();

}  // namespace

std::function<void()> ListenHook;
QString SettingsFolder;

// ---- the module list ----

TZRMModules::~TZRMModules()
{
    Clear(TStopReason::Exit);
}

ModulePtr TZRMModules::At(int index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    return items_[static_cast<std::size_t>(index)];
}

int TZRMModules::IndexOf(const TZRMModule *m) const
{
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == m)
            return static_cast<int>(i);
    return -1;
}

void TZRMModules::Add(ModulePtr m)
{
    if (!m || IndexOf(m.get()) >= 0)
        return;
    // A listed module's calibration write goes into its settings sections.
    m->OnUserConfigQueued = [](TZRMModule &mm) {
        SaveConfig(mm, true);
        LoadConfig(mm);
    };
    items_.push_back(std::move(m));
    ++generation_;
    Renumber(Count() - 1);
}

void TZRMModules::DeleteModule(int index, TStopReason why)
{
    if (index < 0 || index >= Count())
        return;
    ModulePtr m = std::move(items_[static_cast<std::size_t>(index)]);
    // A run still open gets its end into the run log before the module goes
    // (its stop is queued too, but nothing awaits it now).
    EndRunUnwaited(*m, why);
    items_.erase(items_.begin() + index);
    ++generation_;
    m->Retire();
    Renumber(index);
    // m goes here unless a wait up the stack still holds it.
}

void TZRMModules::Renumber(int from)
{
    for (int i = from; i < Count(); ++i) {
        // Held here: a listener may change the list while it runs.
        const ModulePtr m = items_[static_cast<std::size_t>(i)];
        if (m->ListIndex == i)
            continue;
        m->ListIndex = i;
        const QString name = QStringLiteral("№") + QString::number(i + 1);
        if (m->BatteryName == m->DefaultBatteryName)
            m->BatteryName = name;
        m->DefaultBatteryName = name;
        m->Notify(TModuleChange::Number);
        if (i >= Count() || items_[static_cast<std::size_t>(i)] != m)
            return;  // the list changed under the notification
    }
}

void TZRMModules::Clear(TStopReason why)
{
    while (!items_.empty())
        DeleteModule(0, why);
}

ModulePtr ModuleAt(int index)
{
    return ZRMModules.At(index);
}

namespace {

// The first listed module that `match` accepts.
template <class Match> ModulePtr FirstModule(Match match)
{
    for (int i = 0; i < ZRMModules.Count(); ++i)
        if (ModulePtr m = ZRMModules.At(i); m && match(*m))
            return m;
    return nullptr;
}

}  // namespace

ModulePtr FindModule(uint8_t address)
{
    if (address == proto::kBroadcastAddress)
        return ModuleAt(0);
    return FindModuleExact(address);
}

ModulePtr FindModuleExact(uint8_t address)
{
    return FirstModule([address](const TZRMModule &m) { return m.Address.load() == address; });
}

ModulePtr FindModuleOn(const QString &connectString, uint8_t address)
{
    return FirstModule([&](const TZRMModule &m) {
        return m.Address.load() == address && SameLink(m.ConnectString, connectString);
    });
}

bool SameLink(const QString &a, const QString &b)
{
    return LinkString(a).compare(LinkString(b), Qt::CaseInsensitive) == 0;
}

// ---- connection ----

namespace {

// A module starts over on a link: what it knew of the old one (the Got
// flags, its counts of requests and misses, its pace, replies on their way)
// is dropped.
void ResetLinkState(TZRMModule &m)
{
    m.ResetCellReceipts();
    m.SetSequence(0);
    for (auto *flag : {&m.GotVersions, &m.GotUserConfig, &m.GotSysConfig, &m.GotStatus, &m.GotFreeSpace,
                       &m.GotMemoryReply, &m.GotCellData, &m.GotAck})
        *flag = false;
    m.CellMisses = 0;
    m.CellSetBroken = false;
    m.NextCellTry = 0;
    m.Unanswered = 0;
    m.PollToggle = 0;
    m.FirstSendTime = 0;
    m.SentCount = 0;
    m.StatusMisses = 0;
    m.UrgentReadAt = 0;
    m.ConnectSerial = m.RequestSerial;
    m.Pace.Reset();
    m.NewLinkGeneration();
}

// The module takes its slot on the connector (a slot held by another
// module, or none above 16, is left alone) and, while the link is open, its
// control timer runs.
void ServeOn(TZRMModule &m, TZRMConnector &c)
{
    c.TakeSlot(m);
    if (c.IsOpen() && m.ControlTimer) {
        // A plain pointer keeps the handler inside std::function's own
        // storage, so the timer's per-turn copy allocates nothing. The
        // timer is the module's and is cleared when it retires, so it
        // never fires for a module that has gone.
        TZRMModule *self = &m;
        m.ControlTimer->OnTimer = [self](TThreadTimer &) {
            if (ModulePtr mm = self->weak_from_this().lock())
                mm->OnControlTimer();
        };
        m.ControlTimer->SetEnabled(true);
    }
}

// The TCP server listens once a module is on a link; whatever it throws
// goes no further.
void Listen()
{
    if (!ListenHook)
        return;
    try {
        ListenHook();
    } catch (...) {
    }
}

}  // namespace

void Connect(TZRMModule &m)
{
    // Opening a TCP link runs the event loop for up to a second; the module
    // may be taken out of the list meanwhile and must outlive this call.
    const ModulePtr keep = m.weak_from_this().lock();
    ResetLinkState(m);

    // Held across the link's opening wait: a disconnect-all meanwhile retires
    // the connector, but it is freed only after this call lets go.
    // One connector per link, however the module's string is written.
    const ConnectorPtr c = GetConnector(ZRMConnectors, LinkString(m.ConnectString));
    std::vector<ModulePtr> held;  // dropped at the end, on this thread
    if (const ConnectorPtr previous = m.AttachedConnector.lock(); previous && previous != c) {
        // A new connection string: the old connector keeps nothing of it.
        held = previous->ReleaseModule(m);
        previous->Detach(m);
    }
    m.Connector = c.get();
    m.AttachedConnector = c;
    if (c) {
        c->Attach(m);
        if (!c->IsOpen())
            c->Open(AddressOf(m.ConnectString));
        // Removed, disconnected or reconnected while the link opened: nothing more for it.
        if (!m.Retired() && !c->Retired() && m.AttachedConnector.lock() == c)
            ServeOn(m, *c);
    }
    Listen();
    if (!m.Retired())
        m.Notify(TModuleChange::Connection);
}

bool RejoinLink(TZRMModule &m)
{
    const ConnectorPtr c = m.AttachedConnector.lock();
    if (m.Retired() || !c || c->Retired() || !c->IsOpen())
        return false;
    ResetLinkState(m);
    ServeOn(m, *c);
    Listen();
    m.Notify(TModuleChange::Connection);
    return true;
}

void Disconnect(TZRMModule &m)
{
    // A run is never left open with its control stopped: its end is logged
    // and its stop wanted (sent once the module is connected again). A
    // retired module had its end logged as it left the list.
    if (!m.Retired())
        EndRunUnwaited(m, TStopReason::Disconnect);
    m.StartPending = false;  // a start cannot wait for a module taken off its link
    if (m.ControlTimer) {
        m.ControlTimer->SetEnabled(false);
        m.ControlTimer->OnTimer = nullptr;
    }
    std::vector<ModulePtr> held;  // freed after the queue is cleared, on this thread
    if (const ConnectorPtr c = m.AttachedConnector.lock()) {
        held = c->ReleaseModule(m);
        c->Detach(m);
    }
    m.AttachedConnector.reset();
    m.Connector = nullptr;
    m.Online = false;
    m.NewLinkGeneration();
    m.ClearQueue();
    m.Notify(TModuleChange::Connection);
}

bool IsOpen(const TZRMModule &m)
{
    return m.LinkOpen();
}

bool IsAnswering(const TZRMModule &m)
{
    return m.Answering();
}

bool AnyLinkOpen()
{
    for (int i = 0; i < ZRMModules.Count(); ++i)
        if (const ModulePtr m = ZRMModules.At(i); m && m->LinkOpen())
            return true;
    return false;
}

// ---- settings ----

QString ConfigIniPath()
{
    const QString folder = SettingsFolder.isEmpty() ? QCoreApplication::applicationDirPath() : SettingsFolder;
    return QDir(folder).filePath(QStringLiteral("config.ini"));
}

namespace {

QString UserConfSection(int n)
{
    return QStringLiteral("UserConf ") + QString::number(n);
}
QString ConnectionSection(int n)
{
    return QStringLiteral("Connection") + QString::number(n);
}
QString InterfaceSection(int n)
{
    return QStringLiteral("Interface") + QString::number(n);
}

// The calibration keys in the order they are written.
struct WordKey {
    const char *Key;
    uint16_t TUserConfig::*Field;
};
constexpr WordKey kWordKeys[] = {
    {"K1Ic", &TUserConfig::K1Ic}, {"K1Id", &TUserConfig::K1Id}, {"K1U", &TUserConfig::K1U},
    {"K1Add", &TUserConfig::K1Add}, {"BIc", &TUserConfig::BIc}, {"BId", &TUserConfig::BId},
    {"BU", &TUserConfig::BU},     {"BAdd", &TUserConfig::BAdd},
};
struct ByteKey {
    const char *Key;
    uint8_t TUserConfig::*Field;
};
constexpr ByteKey kByteKeys[] = {
    {"DIc", &TUserConfig::DIc}, {"DId", &TUserConfig::DId}, {"DU", &TUserConfig::DU}, {"DAdd", &TUserConfig::DAdd}};

const QString kConnectStringKey = QStringLiteral("ConnectString");
const QString kAddressKey = QStringLiteral("address");
const QString kGraphColorKey = QStringLiteral("GraphColor");

// Cut toward zero, low 32 bits; a value beyond any integer keeps `present`.
uint32_t ColorOf(double v, uint32_t present)
{
    if (!std::isfinite(v) || std::fabs(v) >= 9.2e18)
        return present;
    return static_cast<uint32_t>(static_cast<int64_t>(v));
}

}  // namespace

namespace {

// The number of a listed module's sections; 0 when it is not listed.
int SectionNumber(const TZRMModule &m)
{
    return ZRMModules.IndexOf(&m) < 0 ? 0 : m.ListIndex + 1;
}

}  // namespace

void WriteLinkSections(IniFile &ini, int n, const QString &connectString, uint8_t address, uint32_t graphColor)
{
    ini.WriteString(ConnectionSection(n), kConnectStringKey, LinkString(connectString));
    ini.WriteInteger(ConnectionSection(n), kAddressKey, address);
    ini.WriteFloat(InterfaceSection(n), kGraphColorKey, graphColor);
}

bool SaveConfig(TZRMModule &m, bool withCoefficients, QString *why)
{
    const int n = SectionNumber(m);
    if (n == 0) {
        if (why)
            *why = QStringLiteral("модуля нет в списке");
        return false;
    }
    IniFile ini(ConfigIniPath());
    if (withCoefficients) {
        const QString section = UserConfSection(n);
        const TUserConfig &c = m.PendingUserConfig;
        for (const WordKey &k : kWordKeys)
            ini.WriteFloat(section, QLatin1String(k.Key), c.*k.Field);
        for (const ByteKey &k : kByteKeys)
            ini.WriteInteger(section, QLatin1String(k.Key), c.*k.Field);
    }
    WriteLinkSections(ini, n, m.ConnectString, m.Address.load(), m.GraphColor);
    // A refusal is said by the settings layer, once.
    const bool saved = ini.UpdateFile();
    if (why)
        *why = saved ? QString() : ini.WriteFailure();
    return saved;
}

void LoadConfig(TZRMModule &m)
{
    const int n = SectionNumber(m);
    if (n == 0)
        return;
    const IniFile ini(ConfigIniPath());
    const QString section = UserConfSection(n);
    TUserConfig &c = m.UserConfig;
    for (const WordKey &k : kWordKeys)
        c.*k.Field = LowWordOf(ini.ReadFloat(section, QLatin1String(k.Key), c.*k.Field));
    for (const ByteKey &k : kByteKeys)
        c.*k.Field = static_cast<uint8_t>(ini.ReadInteger(section, QLatin1String(k.Key), c.*k.Field));
    // Written by hand or by an older station: the connector list, the
    // set-up and the saved file all take it as the program writes it.
    m.ConnectString = LinkString(ini.ReadString(ConnectionSection(n), kConnectStringKey, m.ConnectString));
    m.Address = static_cast<uint8_t>(ini.ReadInteger(ConnectionSection(n), kAddressKey, m.Address.load()));
    m.GraphColor = ColorOf(ini.ReadFloat(InterfaceSection(n), kGraphColorKey, m.GraphColor), m.GraphColor);
}

// ---- stops that outlive a rebuild of the list ----

std::vector<TOwedStop> OwedStops()
{
    std::vector<TOwedStop> out;
    for (int i = 0; i < ZRMModules.Count(); ++i)
        if (const ModulePtr m = ZRMModules.At(i); m && MayBeGoing(*m))
            out.push_back({m->ConnectString, m->Address.load(), i + 1});
    return out;
}

void CarryOwedStops(const std::vector<TOwedStop> &stops, uint64_t now)
{
    for (const TOwedStop &s : stops) {
        const ModulePtr m = FindModuleOn(s.ConnectString, s.Address);
        if (!m) {
            FileLog.WriteStamped(QStringLiteral("Останов модуля %1 (адрес %2, %3) не подтверждён, а модуля с этим "
                                                "адресом на этой линии больше нет в настройке")
                                     .arg(s.Number)
                                     .arg(s.Address)
                                     .arg(s.ConnectString));
            continue;
        }
        WantMode(*m, proto::mdStopOpen, now);
        m->Want.Carried = true;
    }
}

std::vector<ModulePtr> DisconnectStopped(const std::vector<ModulePtr> &modules)
{
    // No link is closed under a module that answers and may still be going:
    // the device would go on unseen. One that does not answer at all may be
    // let go (its panel keeps saying that its stop is not confirmed).
    std::vector<ModulePtr> kept;
    for (const ModulePtr &m : modules) {
        if (!m || m->Retired())
            continue;
        if (IsAnswering(*m) && MayBeGoing(*m))
            kept.push_back(m);
        else
            Disconnect(*m);
    }
    // Every link no listed module is attached to any more goes.
    for (int i = ZRMConnectors.Count() - 1; i >= 0; --i) {
        const ConnectorPtr c = ZRMConnectors.At(i);
        bool attached = false;
        for (int j = 0; j < ZRMModules.Count() && !attached; ++j)
            if (const ModulePtr m = ZRMModules.At(j))
                attached = m->AttachedConnector.lock() == c;
        if (!attached)
            ZRMConnectors.Delete(i);
    }
    return kept;
}

// ---- stops of the listed modules ----

void StopModulesStillGoing(const TStopWaitUntil &until)
{
    std::vector<ModulePtr> going;
    for (int i = 0; i < ZRMModules.Count(); ++i) {
        ModulePtr m = ZRMModules.At(i);
        if (!m || !MayBeGoing(*m))
            continue;
        // Its stop already went unconfirmed through the shut-down's whole
        // wait and is still being sent: another wait would only hold up the end.
        if (StopOwed(*m) && m->Want.WaitedOut && m->RunState == rsStopped && !m->RunStarted)
            continue;
        going.push_back(std::move(m));
    }
    if (until) {
        StopModules(going, TStopReason::Exit, {}, until);
        return;
    }
    // Nobody sees the window any more: the text log says what holds the end,
    // once for each module.
    std::vector<const TZRMModule *> said;
    StopModules(going, TStopReason::Exit, [&said](const std::vector<TZRMModule *> &waitingFor) {
        for (const TZRMModule *m : StopsHeldBy(waitingFor, MsSinceStart())) {
            if (std::find(said.begin(), said.end(), m) != said.end())
                continue;
            said.push_back(m);
            FileLog.WriteStamped(QStringLiteral("Модуль %1 (адрес %2): выход из программы ждёт его останова: модуль "
                                                "отвечает и продолжает работу, останов посылается снова")
                                     .arg(m->ListIndex + 1)
                                     .arg(m->Address.load()));
        }
    });
}

namespace {

template <class Keep> std::vector<TZRMModule *> StopsOwedBy(const std::vector<TZRMModule *> &of, Keep keep)
{
    std::vector<TZRMModule *> out;
    for (TZRMModule *m : of)
        if (m && !m->Retired() && StopOwed(*m) && keep(*m))
            out.push_back(m);
    return out;
}

}  // namespace

std::vector<TZRMModule *> StopsHeldBy(const std::vector<TZRMModule *> &waitingFor, uint64_t now)
{
    return StopsOwedBy(waitingFor, [now](const TZRMModule &m) {
        return !Unheard(m, now) && !UnconfirmedText(m, now).isEmpty();
    });
}

std::vector<TZRMModule *> StopsSilentOf(const std::vector<TZRMModule *> &waitingFor, uint64_t now)
{
    return StopsOwedBy(waitingFor, [now](const TZRMModule &m) {
        return Unheard(m, now) && !UnconfirmedText(m, now).isEmpty();
    });
}

void StopEveryModule(TStopReason reason, const TStopWaitWatch &watch, const TStopWaitUntil &until)
{
    std::vector<ModulePtr> modules;
    for (int i = 0; i < ZRMModules.Count(); ++i)
        modules.push_back(ZRMModules.At(i));
    StopModules(modules, reason, watch, until);
}
