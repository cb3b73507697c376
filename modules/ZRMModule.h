#pragma once
// One charge-discharge module: its protocol state, the request builders that
// queue frames for its connector, and the decoding of its replies.
//
// Threads: requests are built and queued from the main thread and from the
// connector thread; replies are decoded on the main thread only. Fields the
// connector thread touches are atomic, or guarded by Lock (named per field).
// Everything else is main-thread only.
#include "modules/MethodFrames.h"
#include "modules/ModuleLink.h"
#include "modules/Protocol.h"
#include "modules/ZRMRecords.h"
#include "shell/Bytes.h"

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// One queued request: the complete frame, CRC included.
struct TZRMPacket {
    int Timeout = 0;            // ms to wait for the reply after sending
    int Length = 0;             // bytes in Data
    std::vector<uint8_t> Data;  // the frame
};

// Poll scheduler states: the read each one asks for.
enum TPollState : int {
    psPoll = 101,        // status, alternating with cell data
    psUserConfig = 102,  // user configuration
    psSysConfig = 103,   // system configuration
    psVersion = 104,     // versions and serial number
    psFreeSpace = 105,   // free method memory
};

// Data of the next set-mode request.
struct TModeRequest {
    uint8_t Mode = 0;            // proto::DeviceMode code
    uint8_t Reserved = 0;        // always 0
    uint16_t SetCurrentRaw = 0;  // raw units (ValueToRaw with the module's calibration)
    uint16_t SetVoltageRaw = 0;  // raw units
};

// One cell of the cell-data reply.
struct TCellRecord {
    uint16_t Voltage = 0;      // 0.01 V, 0xFFFF = absent
    uint16_t Temperature = 0;  // 0.01 degC, 0xFFFF = absent
};

class TZRMModule {
public:
    static constexpr int kCells = proto::kMaxCells;

    TZRMModule();
    TZRMModule(const TZRMModule &) = delete;
    TZRMModule &operator=(const TZRMModule &) = delete;

    // ---- link and request queue ----
    std::atomic<IModuleLink *> Connector{nullptr};  // not owned; null = not connected
    std::atomic<uint8_t> Address{0};                // bus address; builders on both threads read it

    // Stamps the sequence byte, appends the CRC, queues the frame and advances
    // Sequence, in one locked step. Only while the connector's link is open;
    // returns whether it queued. A set-mode request replaces a set-mode
    // request still waiting in the queue (only the latest set point counts).
    bool Enqueue(T_Bytes frame, int timeoutMs);
    std::optional<TZRMPacket> TakeRequest();  // oldest packet, under Lock
    int QueueCount() const;
    void ClearQueue();
    uint8_t Sequence() const;
    void SetSequence(uint8_t value);  // Connect resets it to 0

    // ---- request builders (main thread or connector thread) ----
    void RequestCommand(uint8_t command, int timeoutMs);
    void RequestStatus();
    void RequestUserConfig();
    void RequestSysConfig();
    void RequestVersions();
    void RequestCellData();
    void RequestFreeSpace();
    void SetMode(uint8_t mode);  // sends ModeRequest with the given mode
    // Queues PendingUserConfig. True when queued: then OnUserConfigQueued
    // runs (the registry saves the coefficients and reloads UserConfig).
    // False when the link is closed, and nothing is saved.
    bool WriteUserConfig();
    void EraseMethods();
    void WriteMethodHeader(const TMethodHeaderFields &method);
    void WriteStage(const TStageFields &stage);
    template <class Method>
    void WriteMethodHeader(const Method &method) { WriteMethodHeader(MethodHeaderFieldsOf(method)); }
    template <class Stage>
    void WriteStage(const Stage &stage) { WriteStage(StageFieldsOf(stage)); }

    // Set by the registry: saves PendingUserConfig's coefficients to the
    // module's settings and reloads UserConfig from them.
    std::function<void(TZRMModule &)> OnUserConfigQueued;

    // ---- replies (main thread) ----
    // One validated reply frame without its CRC byte.
    void DecodeReply(T_Bytes frame);
    void ResetCellReceipts();
    bool AllCellsReceived() const;
    bool CellReceived(int index) const;  // false outside 0..89

    // ---- poll state (connector thread and main thread) ----
    std::atomic<bool> GotVersions{false};
    std::atomic<bool> GotUserConfig{false};
    std::atomic<bool> GotSysConfig{false};
    std::atomic<bool> GotStatus{false};
    std::atomic<bool> GotFreeSpace{false};
    std::atomic<bool> GotMemoryReply{false};
    std::atomic<bool> GotCellData{false};
    std::atomic<bool> GotAck{false};
    std::atomic<bool> Online{false};            // the module answers
    std::atomic<int> Unanswered{0};             // requests sent without a reply
    std::atomic<int> CellMisses{0};             // cell-data requests in a row without cells
    std::atomic<int> PollState{psPoll};         // TPollState
    std::atomic<int> PollToggle{0};             // 0 status next, 1 cell data next
    std::atomic<uint64_t> ReplyDeadline{0};     // ms on MsSinceStart, poll gate
    std::atomic<int> SentCount{0};              // requests sent since connect or run start
    std::atomic<uint64_t> FirstSendTime{0};     // ms on MsSinceStart of the first send, 0 = none
    std::atomic<bool> RequestQueueBusy{false};  // held (exchange) by the send loop and ClearQueue's caller
    QString RequestName() const;                // read under way, shown instead of the mode
    void SetRequestName(const QString &name);

    // ---- decoded replies and set points (main thread) ----
    TModeRequest ModeRequest;       // filled by the run control, sent by SetMode
    TUserConfig UserConfig;         // active calibration; D of every channel 7 at first
    TUserConfig PendingUserConfig;  // calibration to be written
    TSysConfig SysConfig;
    TStatusBlock Status;            // the last status reply
    double MeasuredCurrent = 0;     // A, negative while discharging
    double MeasuredVoltage = 0;     // V
    double MeasuredAddParam = 0;    // additional parameter, its calibrated unit
    double TempTrans = 0;           // degC, transistor
    double TempDiode = 0;           // degC, diode
    double TempD1 = 0;              // degC, external sensor 1
    double TempD2 = 0;              // degC, external sensor 2
    std::array<uint8_t, 2> BlockVersion{};  // major, minor
    std::array<uint8_t, 2> SoftVersion{};   // major, minor
    std::array<uint8_t, 8> Serial{};        // serial number bytes
    uint8_t MemoryResult = 0;               // last command-5 result, 1 = failure
    uint16_t FreeMemory = 0;                // free method memory as reported
    uint8_t CellStart = 0;                  // first cell index of the last cell reply
    uint8_t CellCount = 0;                  // cells the module reports (complete only up to 90)
    std::array<TCellRecord, kCells> CellRecords{};

    // Room for the run state, bound method, counters, timers and sample
    // rings of the module object.

private:
    T_Bytes BeginFrame(uint8_t command, int dataLength) const;
    void DecodeCells(T_Bytes &in, int n);

    mutable std::mutex Lock;  // guards RequestQueue, SequenceValue, RequestNameText, CellMarks
    std::deque<TZRMPacket> RequestQueue;  // oldest first
    uint8_t SequenceValue = 0;  // sequence byte of the next queued request
    QString RequestNameText;
    std::array<uint8_t, kCells> CellMarks{};  // 1 = cell received since the last request
};
