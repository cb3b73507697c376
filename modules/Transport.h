#pragma once
// The byte link under a connector: one small interface that the serial port,
// the FTDI bridge, the TCP client and the in-process simulated bus implement.
// A connector makes one transport for its link kind and from then on talks
// to it only through this interface.
//
// Threads:
//  - Open, Close, SetReceiver and SetLineSettings: the main thread.
//  - Write and Read: the connector thread, under the connector's link lock
//    (Close takes the same lock before it frees the transport).
//  - IsOpen: any thread. It reads state the I/O side keeps in an atomic; it
//    never does I/O and never waits for a lock that is held across I/O.
#include "platform/FtdiApi.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

// Line settings of serial-like links (serial port, FTDI bridge); the
// others ignore them. Codes as the FTDI driver numbers them.
struct TLineSettings {
    int Baud = 115200;
    int DataBits = 8;
    int StopBits = 0;  // 0 one, 1 one and a half, 2 two
    int Parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
};

class ITransport {
public:
    using Receiver = std::function<void(const uint8_t *bytes, int count)>;

    virtual ~ITransport() = default;

    // Opens the link to the address part of a connection string. A TCP
    // connect waits up to kLanConnectTimeoutMs with the event loop running.
    virtual bool Open(const QString &address) = 0;
    virtual bool IsOpen() const = 0;
    // Bytes the link took (a serial port takes what its ring has room for);
    // 0 when none; negative when the link failed (it then reports closed).
    virtual int Write(const uint8_t *bytes, int count) = 0;
    // A descriptor that polls readable when Read has bytes for the
    // connector thread; -1 for transports that push their bytes to the
    // receiver on the main thread instead.
    virtual int ReadableFd() const { return -1; }
    // Bytes read (connector thread); 0 when none wait; negative when the
    // link failed or the peer closed it (it then reports closed).
    virtual int Read(uint8_t *, int) { return 0; }
    // Where a pushing transport hands its bytes, on the main thread. The
    // receiver may close (and so free) the transport: a transport touches
    // nothing of itself after calling it.
    virtual void SetReceiver(Receiver) {}
    virtual void SetLineSettings(const TLineSettings &) {}
    virtual void Close() = 0;
};

using TransportPtr = std::unique_ptr<ITransport>;

constexpr int kLanConnectTimeoutMs = 1000;

// Link kinds in order; the index is the kind's number.
const QStringList &InterfaceNames();  // "Emulator", "COM", "FTD232", "LAN", "CAN"
// A link kind as the program spells it: one of InterfaceNames or a kind a
// test registered, found without regard to letter case or the blanks
// around it ("lan " is "LAN"); any other name trimmed. Every reading of a
// kind goes through this, so the set-up, the panel and the link agree.
QString LinkKind(const QString &name);

// The transport of a link kind (read with LinkKind): "COM", "FTD232"
// (through api), "LAN", or a kind a test registered; none for "Emulator",
// "CAN" and any other name.
TransportPtr MakeTransport(const QString &kind, const std::shared_ptr<IFtdiApi> &api);

// Extra link kinds (the simulated bus in tests). Main thread; a kind of the
// program's own list, in any letter case, cannot be replaced.
using TransportMaker = std::function<TransportPtr()>;
void RegisterLinkKind(const QString &kind, TransportMaker maker);
void UnregisterLinkKind(const QString &kind);
