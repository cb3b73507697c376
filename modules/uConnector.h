#pragma once
// A connector: one byte link (serial port, FTDI bridge, TCP connection, or a
// kind a test registered) to the modules behind one connection string, and
// the thread that serves it. Derived connectors supply the thread's loop
// (Execute) and the port set-up.
//
// Threads and ownership:
//  - Open, Close, SetInterface, SetupPort, ListPorts and the destructor run on
//    the main thread; Send and PollSocket on the connector thread; IsOpen on
//    any thread.
//  - The connector holds one transport (Transport.h), made for its link kind
//    when the link opens; from then on nothing depends on the kind's name.
//  - Lock order: linkLock_ before stateLock_. linkLock_ is held across the
//    connector thread's writes and reads, so Close or a new Open never frees
//    a transport under them. stateLock_ is held only to swap the transport or
//    to read its atomic state: IsOpen never waits for I/O.
//  - Connectors are held by shared pointers. Open of a "LAN" link waits up to
//    kLanConnectTimeoutMs with the event loop running; it keeps the connector
//    alive across that wait, and a connector retired meanwhile (Retire) gets
//    no link.
//  - The thread is stopped and joined before the transport is closed. A
//    derived connector calls StopThread() first thing in its destructor: its
//    Execute must not outlive the derived part of the object.
#include "modules/Transport.h"
#include "platform/FtdiApi.h"
#include "platform/Mailbox.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The link kinds (InterfaceNames) and how a kind is read (LinkKind):
// Transport.h.

// Parts of a connection string "KIND:ADDRESS" (blanks around each part are
// trimmed; the colon is always the first one of the text given).
QString InterfaceOf(const QString &connection);  // LinkKind of the text before the colon; empty without one
QString AddressOf(const QString &connection);    // after the colon; empty without one
QString HostOf(const QString &address);          // before the colon; 127.0.0.1 without one
int PortOf(const QString &address);              // up to 6 digits after the colon; else 12345
// The connection string as the program writes it: InterfaceOf, a colon and
// AddressOf, a LAN address in its one form (LanAddressForm: "lan : 10.0.0.5 :
// 05001" is "LAN:10.0.0.5:5001"); a text without a colon trimmed.
QString LinkString(const QString &connection);

// A wake-up a connector's thread waits on. Shared, so that a hand-over
// finishing on the main thread can still wake the loop without touching a
// connector that its own work may have freed.
struct TLoopWake {
    WakeFd Fd;
    std::atomic<uint64_t> Events{0};  // things the idle loop waits for, counted
    std::atomic<bool> Idle{false};    // the loop is in (or about to enter) its idle wait
    // Something the idle loop waits for happened: wakes it only when idle.
    void Notify()
    {
        ++Events;
        if (Idle)
            Fd.Signal();
    }
};

class TConnector : public std::enable_shared_from_this<TConnector> {
public:
    // Every block of bytes read from the link. For transports that push
    // their bytes ("COM", "FTD232") it runs on the main thread; for those
    // read by the connector thread ("LAN", the simulated bus) on that
    // thread, inside PollSocket. Set before the thread starts and left alone
    // while it runs.
    using TDataEvent = std::function<void(TConnector *sender, const uint8_t *bytes, int count)>;

    TConnector();
    virtual ~TConnector();
    TConnector(const TConnector &) = delete;
    TConnector &operator=(const TConnector &) = delete;

    QString InterfaceName() const;
    TDataEvent OnData;

    void SetInterface(const QString &name);  // closes the link first; the kind as LinkKind reads it
    // Derived: the line settings of a link about to open, and any state of
    // its own a new link starts from. Main thread, called by Open.
    virtual void SetupPort(ITransport &) {}
    virtual bool Open(const QString &address);
    // An Open is under way (a TCP connect waiting with the event loop
    // running). Main thread.
    bool Opening() const { return opening_ > 0; }
    virtual bool IsOpen();
    virtual void Close();
    virtual void ListPorts(QStringList *list);
    virtual bool Send(const uint8_t *bytes, int count);
    // Reads the bytes waiting on a link the connector thread reads and hands
    // them to OnData. The connector thread calls it on every turn of its loop.
    void PollSocket();

    // The FTDI library the "FTD232" links use (tests give a fake). Main thread, before Open.
    void SetFtdiApi(std::shared_ptr<IFtdiApi> api) { ftdiApi_ = std::move(api); }

    // --- the thread
    bool Terminated() const { return terminated_.load(); }
    void Terminate();   // asks the loop to end and wakes it; does not wait
    void StopThread();  // Terminate, then wait until Execute has returned
    void Wake();        // any thread: ends a WaitForWork under way (a reply came)

    // Ends the connector's service for good (main thread): the thread is
    // stopped and joined, the link closed, and an Open under way or later
    // gets no link. The object itself goes with its last holder.
    virtual void Retire();
    bool Retired() const { return retired_.load(); }

protected:
    virtual void Execute() = 0;
    void Start();  // starts the thread; the derived constructor calls it last
    // Connector thread: sleeps until Wake or Terminate, bytes waiting on a
    // link the thread reads (unless watchLink is false), or ms pass (ms < 0:
    // no limit). Returns at once once the thread has been told to end.
    void WaitForWork(int ms, bool watchLink = true);

    const std::shared_ptr<TLoopWake> &LoopWake() const { return wake_; }

private:
    void Run();
    // A pushing transport's bytes, on the main thread.
    void Received(const uint8_t *bytes, int count);

    mutable std::mutex linkLock_;   // held across transport_'s Write and Read, and to swap it
    mutable std::mutex stateLock_;  // guards interfaceName_, linkAddress_ and transport_ for IsOpen
    QString interfaceName_ = QStringLiteral("Emulator");
    QString linkAddress_;
    TransportPtr transport_;
    uint64_t opens_ = 0;  // main thread: counts Opens, so a nested one is seen
    int opening_ = 0;     // main thread: Opens under way

    std::shared_ptr<IFtdiApi> ftdiApi_;
    std::atomic<bool> pollBusy_{false};  // PollSocket running (connector thread)
    bool rxBusy_ = false;                // a main-thread receive path running
    std::vector<uint8_t> rxBuffer_;      // PollSocket's block

    std::thread thread_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> retired_{false};
    std::shared_ptr<TLoopWake> wake_ = std::make_shared<TLoopWake>();
};
