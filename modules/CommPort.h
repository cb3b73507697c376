#pragma once
// The serial port component: a tty opened raw, moved through two byte rings
// by one I/O thread (poll on the tty and a wake-up eventfd), its events
// delivered on the main thread through a Mailbox.
//
// Threads: properties, OpenPort/ClosePort and the events belong to the main
// thread. PutBlock, GetBlock, Open(), IsEnabled(), Alive() and the buffer
// counts may be called from any thread (the module connector sends from its
// own thread). The I/O thread is joined before the tty and the rings go.
#include "modules/ByteRing.h"
#include "platform/Mailbox.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

enum TBaudRate {
    cbr110, cbr300, cbr600, cbr1200, cbr2400, cbr4800, cbr9600, cbr14400,
    cbr19200, cbr38400, cbr56000, cbr57600, cbr115200, cbr128000, cbr256000
};
enum TComControl { ccNone, ccSoft, ccHard };
enum TParity { paNone, paOdd, paEven, paMark, paSpace };
enum TStopBits { sb1_0, sb1_5, sb2_0 };
enum TEventState {
    evRxChar, evRxEventChar, evTxEmpty, evCTS, evDSR, evRlsd, evBreak, evError, evRing
};

// A set of TEventState: bit e stands for event e.
using TEventStates = uint16_t;
constexpr TEventStates EventBit(TEventState e) { return TEventStates(1u << e); }

// The line-event flags that EventMask reports, one per TEventState in order.
namespace commev {
constexpr uint32_t RxChar = 0x1, RxFlag = 0x2, TxEmpty = 0x4, Cts = 0x8, Dsr = 0x10,
                   Rlsd = 0x20, Break = 0x40, Err = 0x80, Ring = 0x100;
constexpr uint32_t Flag(TEventState e) { return 1u << e; }
}  // namespace commev

uint32_t BaudOf(TBaudRate rate);  // bits per second

class TCommPort {
public:
    using TNotifyEvent = std::function<void(TCommPort *sender)>;
    using TErrorEvent = std::function<void(TCommPort *sender, int error)>;
    using TDataEvent = std::function<void(TCommPort *sender, uint32_t count)>;

    TCommPort();
    ~TCommPort();
    TCommPort(const TCommPort &) = delete;
    TCommPort &operator=(const TCommPort &) = delete;

    // --- properties (main thread unless noted)
    int ComNumber() const { return comNumber_; }
    void SetComNumber(int number);
    QString ComName() const { return comName_; }
    void SetComName(const QString &name);
    bool Open() const { return open_.load(); }  // any thread
    void SetOpen(bool open);
    bool DTR() const { return dtr_; }
    void SetDTR(bool on);
    bool RTS() const { return rts_; }
    void SetRTS(bool on);
    bool CTS() const { return cts_.load(); }  // input lines as last read, any thread
    bool DSR() const { return dsr_.load(); }
    bool DCD() const { return dcd_.load(); }
    bool Ring() const { return ring_.load(); }
    uint32_t InSize() const { return inSize_; }
    void SetInSize(uint32_t size);
    uint32_t OutSize() const { return outSize_; }
    void SetOutSize(uint32_t size);
    uint32_t InBuffUsed() const;  // any thread
    uint32_t OutBuffUsed() const;
    uint32_t InBuffFree() const;
    uint32_t OutBuffFree() const;
    uint32_t OutQueCount() const;  // bytes in the driver's output queue
    uint32_t Baud() const { return BaudOf(baudRate_); }
    void SetBaud(uint32_t bitsPerSecond);  // one of the 15 rates, else ignored
    TBaudRate BaudRate() const { return baudRate_; }
    void SetBaudRate(TBaudRate rate);
    TComControl Control() const { return control_; }
    void SetControl(TComControl control);
    TParity Parity() const { return parity_; }
    void SetParity(TParity parity);
    TStopBits StopBits() const { return stopBits_; }
    void SetStopBits(TStopBits stopBits);
    uint16_t DataBits() const { return dataBits_; }
    void SetDataBits(uint16_t bits);
    TEventStates MonitorEvents() const { return monitorEvents_; }
    void SetMonitorEvents(TEventStates events) { monitorEvents_ = events; }  // next open
    uint16_t XonLim() const { return xonLim_; }
    void SetXonLim(uint16_t limit) { xonLim_ = limit; }
    uint16_t XoffLim() const { return xoffLim_; }
    void SetXoffLim(uint32_t limit);
    uint8_t XonChar() const { return xonChar_; }
    void SetXonChar(uint8_t c);
    uint8_t XoffChar() const { return xoffChar_; }
    void SetXoffChar(uint8_t c);
    uint8_t EventChar() const { return eventChar_.load(); }
    void SetEventChar(uint8_t c) { eventChar_ = c; }
    uint32_t EventMask() const { return eventMask_.load(); }  // events of the last wake-up

    // --- events, all run on the main thread
    TNotifyEvent OnCTSSignal, OnDCDSignal, OnDSRSignal, OnRxDSignal, OnTxDSignal,
        OnRingSignal, OnBreakSignal, OnRxEventSignal;
    TErrorEvent OnErrorSignal;
    TDataEvent OnDataReceived;  // count: bytes in the input ring
    TErrorEvent OnOpen;
    TNotifyEvent OnClose;

    // --- methods
    uint32_t PutBlock(const uint8_t *bytes, uint32_t n);  // any thread; never blocks on the device
    uint32_t GetBlock(uint8_t *bytes, uint32_t n);        // any thread
    uint32_t PutChar(uint8_t c) { return PutBlock(&c, 1); }
    uint32_t PutString(const char *text);
    uint8_t GetChar();
    bool CharReady() const { return InBuffUsed() > 0; }
    void FlushInBuffer();
    void FlushOutBuffer();
    bool SetBreak(bool on);
    void SendBreak(int ticks);      // break for ticks x 55 ms
    bool GetModemState(int line);   // 1 CTS, 2 DSR, 3 ring, 4 carrier detect
    void PowerOn();
    void PowerOff();
    bool WriteResult() const { return writeResult_.load(); }
    bool IsEnabled() const;  // a tty is open; any thread
    void OpenPort();
    void ClosePort();

    // Open, and the tty still answers a state query (an unplugged USB adapter
    // does not). Any thread.
    bool Alive() const;
    // The I/O thread saw the tty hang up or go away. Any thread; no I/O.
    bool Lost() const { return lost_.load(); }
    // The warning for the present data and stop bits ("Invalid combination
    // ..."), empty when they fit. The setters log it; the settings are kept.
    QString BitWarning() const;
    // The device the port opens: from ComName, else from ComNumber.
    QString DevicePath() const;

private:
    bool ApplySettings();  // the stored settings onto the open tty
    bool SetLine(int line, bool on);
    void ReadLines();
    void LogBitWarning() const;
    void IoLoop(int fd, uint64_t session, TEventStates monitor);
    void PostData(uint64_t session);
    void PostEvents(uint64_t session, uint32_t events);
    void PostLost(uint64_t session);
    void FireEvents(uint64_t session);
    void Wake() { wake_.Signal(); }

    // settings: main thread
    int comNumber_ = 2;
    QString comName_;
    TBaudRate baudRate_ = cbr9600;
    TParity parity_ = paNone;
    TComControl control_ = ccNone;
    TStopBits stopBits_ = sb1_0;
    uint16_t dataBits_ = 8;
    TEventStates monitorEvents_;
    uint16_t xonLim_ = 0, xoffLim_ = 1024;
    uint8_t xonChar_ = 17, xoffChar_ = 19;
    std::atomic<uint8_t> eventChar_{0};  // read by the I/O thread
    uint32_t inSize_ = 2048, outSize_ = 4096;
    bool dtr_ = false, rts_ = false;
    int lastError_ = 0;

    // lines and results written by the I/O thread
    std::atomic<bool> cts_{false}, dsr_{false}, dcd_{false}, ring_{false};
    std::atomic<bool> writeResult_{true};
    std::atomic<uint32_t> eventMask_{0};

    // open state
    mutable std::mutex fdLock_;  // guards fd_ against close while another thread queries it
    int fd_ = -1;
    std::atomic<bool> open_{false};
    std::atomic<bool> lost_{false};   // the tty hung up or went away
    std::atomic<bool> stop_{false};   // asks the I/O thread to end
    uint64_t session_ = 0;            // main thread; counts opens, so stale hand-overs are dropped
    WakeFd wake_;                     // wakes the I/O thread

    mutable std::mutex outLock_;  // guards out_ (storage, start, count)
    TByteRing out_;
    mutable std::mutex inLock_;  // guards in_
    TByteRing in_;

    std::atomic<bool> dataPosted_{false};      // a data hand-over is queued
    std::atomic<uint32_t> pendingEvents_{0};  // line events not yet handed over

    std::thread io_;
    Mailbox mailbox_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);  // lets a hand-over see its port go
};

// "COMn" names /dev/ttyS(n-1), an absolute path stands as it is, any other
// name is a node of /dev. Empty for an empty name or COM0.
QString ComPortPath(const QString &name);

// The machine's serial ports, as names ComPortPath maps back: COMn for the
// ttyS ports that have a UART, the device name for the others (ttyUSB0...).
void EnumComPorts(QStringList &list, const QString &sysClassTty = QStringLiteral("/sys/class/tty"));
