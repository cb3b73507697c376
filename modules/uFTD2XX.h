#pragma once
// One FTDI USB bridge: opened by serial number, polled by its own thread,
// which reads whatever the bridge holds into a receive buffer and tells the
// main thread (through a Mailbox) how many bytes wait there.
//
// Threads: OpenBySerial, CloseDevice, the destructor and OnData belong to the
// main thread; IsOpen, FtdiWrite, FtdiRead and RxQueueCount may be called from
// any thread. Closing the device and a poll under way never overlap: the
// poll holds the device lock across its read.
//
// IsOpen reads an atomic the poll thread keeps: it asks the bridge for its
// modem status every kStatusCheckMs and marks the link lost when that or a
// read fails. So asking whether the link is open costs no USB transfer and
// never waits behind a slow write.
#include "platform/FtdiApi.h"
#include "platform/Mailbox.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class TFTD2XX {
public:
    using TDataEvent = std::function<void(TFTD2XX *sender, int count)>;

    explicit TFTD2XX(std::shared_ptr<IFtdiApi> api = LibFtdiApi());
    ~TFTD2XX();
    TFTD2XX(const TFTD2XX &) = delete;
    TFTD2XX &operator=(const TFTD2XX &) = delete;

    bool OpenBySerial(const QString &serial);  // the first 16 characters are used
    void CloseDevice();
    static constexpr int kStatusCheckMs = 100;

    // Opened, and the bridge answered its last modem-status query and read.
    // Any thread; no I/O, no lock.
    bool IsOpen() const { return linkUp_.load(); }
    bool FtdiSetBaudRate(int rate);
    bool SetDataCharacteristics(int dataBits, int stopBits, int parity);
    int FtdiWrite(const uint8_t *bytes, int n);  // bytes written, 0 on failure
    int FtdiRead(uint8_t *bytes, int n);         // bytes taken from the receive buffer
    int RxQueueCount();                          // bytes waiting in the receive buffer

    int RxCount() const { return rxCount_.load(); }  // waiting at the last poll
    bool Opened() const;
    QString SerialNumber() const { return serialNumber_; }

    TDataEvent OnData;  // main thread: count bytes are waiting

private:
    void Execute();
    void PostData();
    void MarkLost();  // under devLock_

    const std::shared_ptr<IFtdiApi> api_;
    QString serialNumber_;  // main thread

    mutable std::mutex devLock_;  // guards handle_, opened_, lost_, stop_; held across each poll
    std::condition_variable wake_;
    FtdiHandle handle_ = 0;
    std::string openSerial_;  // for the log
    bool opened_ = false;
    bool lost_ = false;  // a read failed: the bridge went away
    bool stop_ = false;
    std::atomic<bool> linkUp_{false};  // opened_ && !lost_, for IsOpen

    mutable std::mutex rxLock_;  // guards rx_
    std::deque<uint8_t> rx_;
    std::atomic<int> rxCount_{0};
    std::atomic<bool> dataPosted_{false};

    std::thread poller_;  // started by the first open, runs until destruction
    Mailbox mailbox_;
};

// Appends the serial numbers of the FTDI bridges present; nothing when list
// is null. The list is not cleared.
void EnumFtdiDevices(QStringList *list, IFtdiApi &api);
