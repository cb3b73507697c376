#pragma once
// A connector: one byte link (serial port, FTDI bridge or TCP connection) to
// the modules behind one connection string, and the thread that serves it.
// Derived connectors supply the thread's loop (Execute) and the port set-up.
//
// Threads and ownership:
//  - Open, Close, SetInterface, SetupPort, ListPorts and the destructor run on
//    the main thread; Send and PollSocket on the connector thread; IsOpen on
//    either.
//  - The transport objects are reached only under the connector's link lock,
//    so Close or a new Open never frees a transport while the connector
//    thread is sending or reading through it.
//  - Open of a "LAN" link waits up to kLanConnectTimeoutMs with the event
//    loop running: nothing run meanwhile may destroy this connector.
//  - The thread is stopped and joined before the transport is closed. A
//    derived connector calls StopThread() first thing in its destructor: its
//    Execute must not outlive the derived part of the object.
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

class TCommPort;
class TFTD2XX;
class TTcpLink;

// Link kinds in order; the index is the kind's number. Compared exactly.
const QStringList &InterfaceNames();  // "Emulator", "COM", "FTD232", "LAN", "CAN"

// Parts of a connection string "KIND:ADDRESS" (blanks around each part are
// trimmed; the colon is always the first one of the text given).
QString InterfaceOf(const QString &connection);  // before the colon; empty without one
QString AddressOf(const QString &connection);    // after the colon; empty without one
QString HostOf(const QString &address);          // before the colon; 127.0.0.1 without one
int PortOf(const QString &address);              // up to 6 digits after the colon; else 12345

constexpr int kLanConnectTimeoutMs = 1000;

class TConnector {
public:
    // Every block of bytes read from the link. For "COM" and "FTD232" links it
    // runs on the main thread (the transport hands its data over through its
    // Mailbox); for "LAN" links on the connector thread, inside PollSocket.
    // Set before the thread starts and left alone while it runs.
    using TDataEvent = std::function<void(TConnector *sender, const uint8_t *bytes, int count)>;

    TConnector();
    virtual ~TConnector();
    TConnector(const TConnector &) = delete;
    TConnector &operator=(const TConnector &) = delete;

    QString InterfaceName() const;
    TDataEvent OnData;

    void SetInterface(const QString &name);  // closes the link first
    virtual void SetupPort() {}             // derived: port parameters, called by Open
    virtual bool Open(const QString &address);
    virtual bool IsOpen();
    virtual void Close();
    virtual void ListPorts(QStringList *list);
    virtual bool Send(const uint8_t *bytes, int count);
    // Reads the bytes waiting on a "LAN" link and hands them to OnData. The
    // connector thread calls it on every turn of its loop.
    void PollSocket();

    // The handlers installed on the transports.
    void ComDataReceived(TCommPort *sender, uint32_t count);
    void FtdiDataReceived(TFTD2XX *sender, int count);
    void SocketError(int &errorCode);  // logs the error, then clears the code

    // The FTDI library the "FTD232" links use (tests give a fake). Main thread, before Open.
    void SetFtdiApi(std::shared_ptr<IFtdiApi> api) { ftdiApi_ = std::move(api); }

    // --- the thread
    bool Terminated() const { return terminated_.load(); }
    void Terminate();   // asks the loop to end and wakes it; does not wait
    void StopThread();  // Terminate, then wait until Execute has returned
    void Wake();        // any thread: ends a WaitForWork under way (a reply came)

protected:
    virtual void Execute() = 0;
    void Start();  // starts the thread; the derived constructor calls it last
    // Connector thread: sleeps until Wake or Terminate, bytes waiting on a
    // "LAN" link (unless watchSocket is false), or ms pass (ms < 0: no limit).
    // Returns at once once the thread has been told to end.
    void WaitForWork(int ms, bool watchSocket = true);

    // The transport of an open or opening link, for SetupPort. Main thread.
    TCommPort *ComPort() const { return comPort_.get(); }
    TFTD2XX *Ftdi() const { return ftdi_.get(); }

private:
    bool IsOpenLocked() const;
    void Run();

    mutable std::mutex linkLock_;  // guards interfaceName_, linkAddress_ and the three transports
    QString interfaceName_ = QStringLiteral("Emulator");
    QString linkAddress_;
    std::unique_ptr<TCommPort> comPort_;
    std::unique_ptr<TFTD2XX> ftdi_;
    std::unique_ptr<TTcpLink> socket_;

    std::shared_ptr<IFtdiApi> ftdiApi_;
    std::atomic<bool> pollBusy_{false};  // PollSocket running (connector thread)
    bool rxBusy_ = false;                // a main-thread receive path running
    std::vector<uint8_t> rxBuffer_;      // PollSocket's block

    std::thread thread_;
    std::atomic<bool> terminated_{false};
    WakeFd wake_;
};
