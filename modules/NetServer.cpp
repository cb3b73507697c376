#include "modules/NetServer.h"

#include "modules/PanelRefresh.h"
#include "modules/ZRMRegistry.h"
#include "platform/Ini.h"
#include "platform/SysErrorText.h"
#include "shell/Bytes.h"
#include "shell/Clock.h"
#include "shell/TextLog.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cmath>

using namespace proto;

TfrmNetServer *frmNetServer = nullptr;

namespace {

const QString kSection = QStringLiteral("NetServer");
const QString kPortKey = QStringLiteral("Port");
constexpr int kCellsPerReply = 20;
constexpr int kIdleCheckMs = 1000;

// The remote host: an IPv4 peer of the dual-stack socket comes mapped into
// IPv6 and is taken as IPv4, so each host has one name.
QHostAddress PeerOf(const QTcpSocket &s)
{
    const QHostAddress a = s.peerAddress();
    bool v4 = false;
    const quint32 ip = a.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip) : a;
}

double Faded(double load, uint64_t fromMs, uint64_t toMs)
{
    const double ms = static_cast<double>(toMs - std::min(toMs, fromMs));
    return load * std::exp(-ms / TfrmNetServer::kLoadFadeMs);
}

std::optional<TModuleSnapshot> RegistrySnapshot(uint8_t address)
{
    if (ModulePtr m = FindModule(address))
        return TakeSnapshot(*m);
    return std::nullopt;
}

// Header of a reply: 5A, requester, module, N (set when sent), sequence, command.
T_Bytes BeginReply(const uint8_t *request, const TModuleSnapshot &m, uint8_t command)
{
    T_Bytes out;
    out.WriteByte(kReplyStart);
    out.WriteByte(request[kOffSrc]);
    out.WriteByte(m.Address);
    out.WriteByte(0);
    out.WriteByte(request[kOffSeq]);
    out.WriteByte(command);
    return out;
}

// Sets N (the ping, 4 bytes so far, keeps its 0) and appends the CRC.
QByteArray FinishReply(T_Bytes &out)
{
    QByteArray bytes(reinterpret_cast<const char *>(out.Buffer()), out.Size());
    if (bytes.size() > 4)
        bytes[kOffLen] = static_cast<char>(bytes.size() - 4);
    const uint8_t crc = Crc8(reinterpret_cast<const uint8_t *>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
    bytes.append(static_cast<char>(crc));
    return bytes;
}

}  // namespace

TModuleSnapshot TakeSnapshot(const TZRMModule &m)
{
    TModuleSnapshot s;
    s.Address = m.Address.load();
    s.LinkError = LinkErrorCode(LinkStateOf(m));
    s.UserConfig = m.UserConfig;
    s.SysConfig = m.SysConfig;
    s.Status = m.Status;
    s.BlockVersion = m.BlockVersion;
    s.SoftVersion = m.SoftVersion;
    s.Serial = m.Serial;
    s.FreeMemory = m.FreeMemory;
    s.CellCount = m.CellCount;
    s.CellRecords = m.CellRecords;
    return s;
}

// ---- replies ----

std::vector<QByteArray> BuildNetReplies(const uint8_t *frame, int length,
                                        const std::optional<TModuleSnapshot> &module)
{
    std::vector<QByteArray> replies;
    if (!module || length < 5)
        return replies;
    const TModuleSnapshot &m = *module;
    const int n = frame[kOffLen];
    if (n <= 1) {
        // Ping: 5A, requester, module, 0 and the CRC; no sequence, no command.
        T_Bytes out;
        out.WriteByte(kReplyStart);
        out.WriteByte(frame[kOffSrc]);
        out.WriteByte(m.Address);
        out.WriteByte(0);
        replies.push_back(FinishReply(out));
        return replies;
    }
    const uint8_t command = frame[kOffCmd];
    T_Bytes out = BeginReply(frame, m, command);
    switch (command) {
    case cmdStatus: {
        TStatusBlock status = m.Status;
        if (m.LinkError != 0)
            status.DeviceError = m.LinkError;
        status.Write(out);
        break;
    }
    case cmdUserConfig: {
        TUserConfig u = m.UserConfig;
        u.Address = m.Address;
        u.Write(out);
        break;
    }
    case cmdSysConfig:
        m.SysConfig.Write(out);
        break;
    case cmdVersion:
        out.Write(m.BlockVersion.data(), 2);
        out.Write(m.SoftVersion.data(), 2);
        out.Write(m.Serial.data(), 8);
        break;
    case cmdMemory:
        out.WriteByte(0);  // success
        out.WriteWord(m.FreeMemory);
        break;
    case cmdCellData: {
        // Stale readings have no place for a mark: none while it does not answer.
        if (m.LinkError != 0)
            return replies;
        // Records only from the 90 the module holds; the total stays as reported.
        const int held = std::min<int>(m.CellCount, TZRMModule::kCells);
        if (held == 0) {
            out.WriteByte(0);
            out.WriteByte(m.CellCount);
            break;
        }
        for (int start = 0; start < held; start += kCellsPerReply) {
            T_Bytes chunk = BeginReply(frame, m, command);
            chunk.WriteByte(static_cast<uint8_t>(start));
            chunk.WriteByte(m.CellCount);
            const int count = std::min(kCellsPerReply, held - start);
            for (int i = 0; i < count; ++i) {
                const TCellRecord &r = m.CellRecords[static_cast<std::size_t>(start + i)];
                chunk.WriteWord(r.Voltage);
                chunk.WriteWord(r.Temperature);
            }
            replies.push_back(FinishReply(chunk));
        }
        return replies;
    }
    default:
        return replies;  // 6, 7 and every other command: no reply
    }
    replies.push_back(FinishReply(out));
    return replies;
}

// ---- server ----

TfrmNetServer::TfrmNetServer(const QString &configPath, QObject *parent)
    : QObject(parent), Lookup(RegistrySnapshot), NowMs(MsSinceStart), ServerSocket(new QTcpServer(this)),
      idleTimer_(new QTimer(this))
{
    IniFile::Modify(configPath, [this](IniFile &ini) {
        const int port = ini.ReadInteger(kSection, kPortKey, kDefaultPort);
        if (port < 0 || port > 65535) {
            FileLog.WriteStamped(QStringLiteral("TCP-сервер: порт %1 вне 0..65535, взят %2").arg(port).arg(kDefaultPort));
            port_ = kDefaultPort;
        } else {
            port_ = port;
        }
        ini.WriteInteger(kSection, kPortKey, port_);
    });
    // Many pending connections are taken at once, not left queued.
    ServerSocket->setMaxPendingConnections(64);
    connect(ServerSocket, &QTcpServer::newConnection, this, [this] { AcceptClients(); });
    connect(idleTimer_, &QTimer::timeout, this, [this] { DropIdleClients(); });
    ListenHook = [this] { Listen(); };
}

TfrmNetServer::~TfrmNetServer()
{
    ListenHook = nullptr;
    Close();
    if (frmNetServer == this)
        frmNetServer = nullptr;
}

quint16 TfrmNetServer::ListeningPort() const
{
    return ServerSocket->isListening() ? ServerSocket->serverPort() : 0;
}

bool TfrmNetServer::IsListening() const
{
    return ServerSocket->isListening();
}

bool TfrmNetServer::Listen()
{
    if (ServerSocket->isListening())
        return true;
    if (!ServerSocket->listen(address_, static_cast<quint16>(port_))) {
        if (!listenFailureLogged_)
            FileLog.WriteStamped(QStringLiteral("TCP-сервер: порт %1 не открыт: %2")
                                     .arg(port_)
                                     .arg(SocketErrorText(ServerSocket->serverError())));
        listenFailureLogged_ = true;
        return false;
    }
    listenFailureLogged_ = false;
    idleTimer_->start(std::clamp(IdleLimitMs / 4, 10, kIdleCheckMs));
    return true;
}

void TfrmNetServer::Close()
{
    ServerSocket->close();
    idleTimer_->stop();
    while (!clients_.empty())
        DropClient(clients_.back()->Socket, false);
    for (const QPointer<QTcpSocket> &s : closing_) {
        if (s) {
            s->abort();
            s->deleteLater();
        }
    }
    closing_.clear();
}

void TfrmNetServer::CloseIfNoLinkOpen()
{
    if (!ServerSocket->isListening() && clients_.empty())
        return;
    for (int i = 0; i < ZRMModules.Count(); ++i)
        if (ModulePtr m = ZRMModules.At(i); m && IsOpen(*m))
            return;
    Close();
}

void TfrmNetServer::AcceptClients()
{
    while (QTcpSocket *s = ServerSocket->nextPendingConnection()) {
        const uint64_t now = NowMs();
        const QHostAddress peer = PeerOf(*s);
        // A full server makes room: idle or junk-sending clients cannot lock
        // a reader out, nor can clients that ask faster push it out.
        if (ClientCount() >= kMaxClients) {
            if (QTcpSocket *out = NextToReplace(peer, now)) {
                ++ClientsReplaced;
                DropClient(out, false, true);
            }
        }
        // Bounded input: a client that floods is held back by TCP itself.
        s->setReadBufferSize(kReadChunk * 2);
        auto c = std::make_unique<Client>();
        c->Socket = s;
        c->Peer = peer;
        c->ConnectedMs = now;
        c->LastActiveMs = now;
        c->LoadAtMs = now;
        clients_.push_back(std::move(c));
        connect(s, &QTcpSocket::readyRead, this, [this, s] { ReadClient(s); });
        connect(s, &QTcpSocket::disconnected, this, [this, s] { DropClient(s, false); });
        connect(s, &QTcpSocket::errorOccurred, this, [this, s](QAbstractSocket::SocketError) {
            if (s->state() != QAbstractSocket::ConnectedState)
                DropClient(s, false);
        });
    }
}

TfrmNetServer::Client *TfrmNetServer::FindClient(const QTcpSocket *s)
{
    for (auto &c : clients_)
        if (c->Socket == s)
            return c.get();
    return nullptr;
}

void TfrmNetServer::ReadClient(QTcpSocket *s)
{
    Client *c = FindClient(s);
    if (!c)
        return;
    c->ReadQueued = false;
    reading_ = c;
    uint8_t buf[kReadChunk];
    const qint64 got = s->read(reinterpret_cast<char *>(buf), sizeof buf);
    if (got > 0) {
        const uint64_t now = NowMs();
        auto answer = [this, c, now](const uint8_t *frame, int length) {
            if (!c->DropPending && Answer(*c, frame, length)) {
                c->LastActiveMs = now;
                if (!c->Answered) {
                    c->Answered = true;
                    c->FirstAnswerMs = now;
                } else {
                    c->Load = Faded(c->Load, c->LoadAtMs, now) + 1;
                    c->LoadAtMs = now;
                }
            }
        };
        // Only what the client sent as one frame is answered, however its
        // bytes were split across reads.
        c->Parser.Feed(buf, static_cast<std::size_t>(got), answer);
    }
    reading_ = nullptr;
    if (c->DropPending) {
        DropClient(s, true);
        return;
    }
    // The rest waits for the next turn of the loop, so one busy client
    // cannot hold the main thread (and the control ticks) for long.
    if (s->bytesAvailable() > 0) {
        c->ReadQueued = true;
        QPointer<QTcpSocket> guard(s);
        QMetaObject::invokeMethod(
            this,
            [this, guard] {
                if (guard)
                    ReadClient(guard.data());
            },
            Qt::QueuedConnection);
    }
}

bool TfrmNetServer::Answer(Client &c, const uint8_t *frame, int length)
{
    const uint8_t address = frame[kOffDst];
    const std::vector<QByteArray> replies = BuildNetReplies(frame, length, Lookup ? Lookup(address) : std::nullopt);
    if (replies.empty())
        return false;
    ++RequestsAnswered;
    for (const QByteArray &r : replies)
        c.Socket->write(r);  // errors end in disconnected or errorOccurred
    if (c.Socket->bytesToWrite() > kMaxUnsentBytes)
        c.DropPending = true;
    return true;
}

void TfrmNetServer::DropClient(QTcpSocket *s, bool counted, bool later)
{
    auto it = std::find_if(clients_.begin(), clients_.end(), [s](const auto &c) { return c->Socket == s; });
    if (it == clients_.end())
        return;
    if (it->get() == reading_) {
        reading_->DropPending = true;  // dropped once its read is done
        return;
    }
    std::unique_ptr<Client> c = std::move(*it);
    clients_.erase(it);
    if (counted)
        ++ClientsDropped;
    QTcpSocket *sock = c->Socket.data();
    if (!sock)
        return;
    sock->disconnect(this);
    std::erase_if(closing_, [](const QPointer<QTcpSocket> &p) { return p.isNull(); });
    // A client that was served and is closed at once may be back within a
    // turn of the loop, and each comeback replaces another: closed a little
    // later, it comes back at a pace. Never answered (junk, floods) or too
    // many waiting: closed at once.
    if (later && c->Answered && std::ssize(closing_) < kMaxClosing) {
        closing_.emplace_back(sock);
        connect(sock, &QTcpSocket::disconnected, sock, &QObject::deleteLater);
        QTimer::singleShot(ReplacedCloseMs, sock, [sock] {
            sock->abort();
            sock->deleteLater();
        });
        return;
    }
    sock->abort();
    sock->deleteLater();
}

QTcpSocket *TfrmNetServer::NextToReplace(const QHostAddress &peer, uint64_t now)
{
    // A request that came in the same turn of the loop as the newcomer has
    // not been read yet: what a client never answered has already sent is
    // read before it is judged, once each.
    std::vector<const QTcpSocket *> read;
    for (;;) {
        QTcpSocket *out = ClientToReplace(peer, now);
        const Client *c = out ? FindClient(out) : nullptr;
        if (!c || c->Answered || std::find(read.begin(), read.end(), out) != read.end())
            return out;
        read.push_back(out);
        bool got = true;
        if (out->bytesAvailable() > 0)
            ReadClient(out);
        else
            got = out->waitForReadyRead(0);  // answers through readyRead
        if (ClientCount() < kMaxClients)
            return nullptr;  // it went meanwhile
        if (!got)
            return out;
    }
}

QTcpSocket *TfrmNetServer::ClientToReplace(const QHostAddress &peer, uint64_t now) const
{
    const Client *pick = nullptr;
    // Clients that hold a slot without being served go first: never
    // answered (the earliest connected of those), then quiet for a while
    // (the oldest last answer).
    for (const auto &c : clients_)
        if (!c->Answered && (!pick || c->ConnectedMs < pick->ConnectedMs))
            pick = c.get();
    if (!pick)
        for (const auto &c : clients_)
            if (now - std::min(now, c->LastActiveMs) >= static_cast<uint64_t>(kQuietMs) &&
                (!pick || c->LastActiveMs < pick->LastActiveMs))
                pick = c.get();
    if (pick)
        return pick->Socket.data();

    // Then the busiest, so a reader that asks now and then keeps its slot
    // while others ask faster; taken from the host(s) holding the most
    // slots, the newcomer's counted, so no host crowds the others out.
    auto slotsOf = [&](const QHostAddress &a) {
        int n = a == peer ? 1 : 0;
        for (const auto &c : clients_)
            n += c->Peer == a ? 1 : 0;
        return n;
    };
    int most = 0;
    for (const auto &c : clients_)
        most = std::max(most, slotsOf(c->Peer));
    // A client that has just come in and already asks again goes first, so
    // clients that reconnect at once take turns among themselves rather
    // than with the ones that stay.
    for (const auto &c : clients_)
        if (slotsOf(c->Peer) == most && OnProbation(*c, now) && (!pick || c->ConnectedMs >= pick->ConnectedMs))
            pick = c.get();
    if (pick)
        return pick->Socket.data();
    double busiest = -1;
    for (const auto &c : clients_) {
        if (slotsOf(c->Peer) != most)
            continue;
        const double rate = AnswerRate(*c, now);
        if (rate > busiest) {
            busiest = rate;
            pick = c.get();
        }
    }
    return pick ? pick->Socket.data() : nullptr;
}

bool TfrmNetServer::OnProbation(const Client &c, uint64_t now)
{
    return c.Answered && now - std::min(now, c.ConnectedMs) < static_cast<uint64_t>(kProbationMs) &&
           c.LastActiveMs - c.FirstAnswerMs >= static_cast<uint64_t>(kRoundGapMs);
}

double TfrmNetServer::AnswerRate(const Client &c, uint64_t now)
{
    // Counted from the first answer on, without it: a client answered r
    // times a second has r * fade * (1 - e^(-t / fade)) answers t after its
    // first, so dividing by that span reads a reader alike whether it came
    // in a second or an hour ago; the answer that opened a connection does
    // not make it look busy. Until a second answer, the first one counts
    // over the time since it, so one that has just come in reads busier
    // than a reader that has been in a while.
    if (!c.Answered)
        return 0;
    constexpr double fade = kLoadFadeMs;
    const double since = static_cast<double>(now - std::min(now, c.FirstAnswerMs));
    const double spanMs = fade * (1 - std::exp(-std::max<double>(kLoadSpanMinMs, since) / fade));
    const double answers = std::max(Faded(c.Load, c.LoadAtMs, now), std::exp(-since / fade));
    return answers * 1000 / spanMs;
}

void TfrmNetServer::DropIdleClients()
{
    const uint64_t now = NowMs();
    std::vector<QTcpSocket *> idle;
    for (const auto &c : clients_)
        if (now - std::min(now, c->LastActiveMs) >= static_cast<uint64_t>(IdleLimitMs))
            idle.push_back(c->Socket.data());
    for (QTcpSocket *s : idle)
        DropClient(s, true);
}
