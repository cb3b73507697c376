#pragma once
// The read-only TCP server: other stations send request frames of the module
// protocol and get reply frames built from what this station last received
// from the module. Nothing a client sends ever reaches a module: replies are
// built from a snapshot of the module's reply fields, taken on the main
// thread (the only thread that decodes replies), so a reply is never torn.
//
// TfrmNetServer is a plain QObject (the form of the other platform is never
// shown): the start-up makes it once and publishes it as frmNetServer. Every
// socket event runs on the main thread.
#include "modules/Protocol.h"
#include "modules/ZRMFrameParser.h"
#include "modules/ZRMModule.h"
#include "modules/ZRMRecords.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QTimer;

// What a reply may tell of one module: copies of its reply fields.
struct TModuleSnapshot {
    uint8_t Address = 0;  // the module's own address
    // 0 while the module answers; else the code its panel shows (240: it
    // does not answer, 255: its link is not open), and the readings are stale.
    uint8_t LinkError = 0;
    TUserConfig UserConfig;
    TSysConfig SysConfig;
    TStatusBlock Status;
    std::array<uint8_t, 2> BlockVersion{};
    std::array<uint8_t, 2> SoftVersion{};
    std::array<uint8_t, 8> Serial{};
    uint16_t FreeMemory = 0;  // bytes of method memory as reported
    uint8_t CellCount = 0;    // as the module reports it (may exceed 90)
    std::array<TCellRecord, TZRMModule::kCells> CellRecords{};
};

// Main thread: the fields are written there only. Whether the module answers
// is the panel's own decision, taken now.
TModuleSnapshot TakeSnapshot(const TZRMModule &m);

// Finds request frames in one client's byte stream: the connector's frame
// parser (same length limit), without the reply's head check.
class TNetRequestParser : public TFrameParser {
public:
    TNetRequestParser() : TFrameParser(TFrameKind::Request) {}
};

// The replies to one valid request frame (CRC included), in sending order;
// none for a command without a reply or when `module` is empty. A frame with
// N <= 1 gets the 5-byte ping. Cell data goes in chunks of 20 records and
// never past the 90 records a module holds. While the module does not answer
// its status carries LinkError in place of the device's code and cell data
// gets no reply, so no station takes stale readings for live ones; the
// configurations, versions and free memory are answered as stored.
std::vector<QByteArray> BuildNetReplies(const uint8_t *frame, int length,
                                        const std::optional<TModuleSnapshot> &module);

class TfrmNetServer : public QObject {
public:
    static constexpr int kDefaultPort = 5001;
    static constexpr int kMaxClients = 16;
    static constexpr int kIdleLimitMs = 60000;        // a client with no request answered this long is dropped
    static constexpr qint64 kMaxUnsentBytes = 64 * 1024;  // replies a client has not taken
    static constexpr int kReadChunk = 2048;           // bytes of one client per event-loop turn
    // A full server makes room for a newcomer: first a client never
    // answered, then one with no request answered for kQuietMs; else, on the
    // remote address(es) holding the most slots (the newcomer counted), the
    // latest client still on probation, then the busiest (answers a second
    // over about kLoadFadeMs).
    static constexpr int kQuietMs = 10000;
    static constexpr int kLoadFadeMs = 10000;
    // Busy is counted from a client's first answer: the answers after it
    // per second since it, over at least this long, so a second answer just
    // after the first does not read as a flood.
    static constexpr int kLoadSpanMinMs = 500;
    // On probation: in for less than kProbationMs and already asking again,
    // a request answered at least kRoundGapMs after its first (requests
    // sent together are one round).
    static constexpr int kProbationMs = 500;
    static constexpr int kRoundGapMs = 50;
    // A client replaced after it was answered holds no slot and gets no
    // answer, and is closed this much later (ReplacedCloseMs), so one that
    // connects again the moment it is dropped comes back at this pace, not
    // at the speed of the event loop; at most kMaxClosing wait so.
    static constexpr int kReplacedCloseMs = 1000;
    static constexpr int kMaxClosing = 4 * kMaxClients;

    // FormCreate: reads [NetServer] "Port" of the settings file (5001 when
    // absent or not a port) and writes it straight back, keeping every other
    // line. Does not listen. Installs itself as the registry's ListenHook.
    explicit TfrmNetServer(const QString &configPath, QObject *parent = nullptr);
    ~TfrmNetServer() override;
    TfrmNetServer(const TfrmNetServer &) = delete;
    TfrmNetServer &operator=(const TfrmNetServer &) = delete;

    int Port() const { return port_; }         // as configured
    quint16 ListeningPort() const;             // 0 while closed
    bool IsListening() const;

    // Listens when not listening yet; a failure (port in use) is logged and
    // swallowed, and the next call tries again. Returns whether it listens.
    bool Listen();
    // Stops listening and drops every client.
    void Close();
    // The main window's 100 ms interface tick: closes the server when no
    // module link is open.
    void CloseIfNoLinkOpen();

    // The address to listen on: any (IPv4 and IPv6) by default; tests and
    // benchmarks use the loopback.
    void SetListenAddress(const QHostAddress &address) { address_ = address; }
    // Finds the module a request asks for (255: the first one); by default
    // a snapshot of the registry's module.
    std::function<std::optional<TModuleSnapshot>(uint8_t address)> Lookup;
    int IdleLimitMs = kIdleLimitMs;
    int ReplacedCloseMs = kReplacedCloseMs;
    // The clock of the clients' activity (MsSinceStart by default).
    std::function<uint64_t()> NowMs;

    // Drops every client with no request answered for IdleLimitMs (counted
    // from its connect when it never had one). The server's timer runs it.
    void DropIdleClients();

    int ClientCount() const { return static_cast<int>(clients_.size()); }
    // Counters since creation.
    int64_t RequestsAnswered = 0;  // valid frames that got at least one reply
    int64_t ClientsReplaced = 0;   // dropped to make room for a new connection
    int64_t ClientsDropped = 0;    // no request answered too long, or too much unsent

    QTcpServer *ServerSocket;

private:
    // Only a request answered counts as a client's activity: bytes that make
    // no valid request keep no slot.
    struct Client {
        QPointer<QTcpSocket> Socket;
        QHostAddress Peer;  // IPv4 also when it came mapped into IPv6
        TNetRequestParser Parser;
        uint64_t ConnectedMs = 0;
        uint64_t LastActiveMs = 0;  // the last request answered, else the connect
        bool Answered = false;      // a request of it was ever answered
        uint64_t FirstAnswerMs = 0;  // when its first request was answered
        double Load = 0;            // requests answered after the first, each fading over kLoadFadeMs
        uint64_t LoadAtMs = 0;      // when Load was last brought up to date
        bool ReadQueued = false;
        bool DropPending = false;
    };

    void AcceptClients();
    Client *FindClient(const QTcpSocket *s);
    void ReadClient(QTcpSocket *s);
    bool Answer(Client &c, const uint8_t *frame, int length);  // whether any reply went out
    // `later`: a client that was answered is closed ReplacedCloseMs later.
    void DropClient(QTcpSocket *s, bool counted, bool later = false);
    // With every slot taken, the client to make room for a newcomer from
    // `peer` (see kQuietMs); NextToReplace first reads what a client never
    // answered has sent, so a request on its way is answered, not lost.
    QTcpSocket *ClientToReplace(const QHostAddress &peer, uint64_t now) const;
    QTcpSocket *NextToReplace(const QHostAddress &peer, uint64_t now);
    static bool OnProbation(const Client &c, uint64_t now);
    // Requests answered a second lately, from the first answer on.
    static double AnswerRate(const Client &c, uint64_t now);

    int port_ = kDefaultPort;
    QHostAddress address_{QHostAddress::Any};
    QTimer *idleTimer_;
    std::vector<std::unique_ptr<Client>> clients_;
    std::vector<QPointer<QTcpSocket>> closing_;  // replaced, holding no slot, closed soon
    Client *reading_ = nullptr;  // the client whose bytes are being answered
    bool listenFailureLogged_ = false;
};

// Made by the start-up; null until then and after the end.
extern TfrmNetServer *frmNetServer;
