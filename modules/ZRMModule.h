#pragma once
// One charge-discharge module: its protocol state, the request builders that
// queue frames for its connector, the decoding of its replies, the poll
// scheduler, and the module's run figures, bound method and sample history.
// The on-screen panel is a separate object that reads this one.
//
// Threads: requests are built and queued from the main thread and from the
// connector thread; replies are decoded on the main thread only. Fields the
// connector thread touches are atomic, or guarded by Lock (named per field).
// Everything else is main-thread only.
//
// Ownership: modules are held by ModulePtr (the registry's list, connector
// slots, and any main-thread wait that must outlive a removal). A module is
// created, retired and freed on the main thread; connector threads hold no
// owning reference (see TZRMConnector).
#include "modules/MethodFrames.h"
#include "modules/ModuleLink.h"
#include "modules/Protocol.h"
#include "modules/ZRMRecords.h"
#include "data/Method.h"
#include "data/StopReason.h"
#include "shell/Bytes.h"
#include "shell/SampleRing.h"

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QStringList>

// One queued request: the complete frame, CRC included.
struct TZRMPacket {
    int Timeout = 0;            // ms to wait for the reply after sending
    int Length = 0;             // bytes in Data
    std::vector<uint8_t> Data;  // the frame
    uint32_t Want = 0;          // a set mode's want generation (TWantedMode), 0 untracked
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

// What a module holds of its last new device error: the calibration and the
// status block as they were then.
struct TErrorSnapshot {
    TUserConfig UserConfig;
    TStatusBlock Status;
};

// What a link log entry holds: a frame sent ("S->"), a frame received
// ("R<-"), or a line of text.
enum class TLinkDir : uint8_t { Text, Sent, Received };

// Run states.
enum TRunState : int { rsStopped = 0, rsRunning = 1, rsPaused = 2 };

// The mode the program wants the device in, held against what the device
// reports (ModeKeeper.h keeps it). Main thread; times on the run control's
// clock (ms).
struct TWantedMode {
    uint8_t Mode = 0;         // proto::DeviceMode wanted
    uint32_t Generation = 0;  // each want its own; 0: nothing wanted yet
    bool Met = true;          // readings taken after it went out agreed with it
    int Queued = 0;           // times its frame was queued
    uint64_t HeldFrom = 0;    // when it was first found met; 0 not yet
    uint64_t SeenSentAt = 0;  // when its frame was first seen gone out; 0 not yet
    uint64_t CopySerial = 0;  // the request serial of its latest copy seen gone out
    uint64_t CopySeenAt = 0;  // when that copy was first seen gone out
    // Readings that answer requests after this serial judge the latest copy:
    // the device had had its reaction time when they were sent. 0 not yet.
    uint64_t JudgeFrom = 0;
    int Contradicted = 0;     // judged readings that showed the device elsewhere
    bool CopyContradicted = false;  // one of them came after the latest copy
    int Agreeing = 0;         // readings in a row after it went out that agree with it
    int Leaving = 0;          // a met set point: readings in a row since that show another mode
    bool Left = false;        // a met set point the device has left
    uint64_t LastReading = 0; // the request serial of the last reading counted
    bool Holding = false;     // a met stop still held against every new reading
    uint64_t HoldUntil = 0;   // until then (and for as long as a run is open)
    bool WaitedOut = false;   // a whole stop wait ended without it being met
    bool Carried = false;     // a stop owed by a module the list no longer has
};

// How often a module's status readings come on its present link: what the
// waits that judge the device go by, beside its reply time-out. Main thread;
// ms on MsSinceStart.
struct TModulePace {
    static constexpr int kKept = 8;  // intervals remembered
    uint64_t LastReadingAt = 0;      // 0: none yet on this link
    std::array<uint32_t, kKept> Intervals{};
    int Count = 0;
    int Next = 0;
    void Note(uint64_t now);
    // The longest of the recent intervals; 0 while none is known.
    uint32_t ReadingEveryMs() const;
    void Reset() { *this = TModulePace{}; }
};

// What changed, for the module's listeners.
enum class TModuleChange {
    Caption,     // BatteryName (and so the panel's caption)
    Battery,     // BatteryId and BatteryName, chosen by the operator
    Method,      // BoundMethod, after a bind
    Connection,  // attached to or released from its connector
    Number,      // ListIndex and the default battery name, after a deletion
};

// A device reports a stop within about a second, and answers a request
// within its reply time-out: its state after a set mode is judged only by
// readings of requests sent once the longer of the two has passed. Any thread.
inline constexpr uint64_t kDeviceReactionMs = 1000;
uint64_t ReactionMs();

class TDM;
class TThreadTimer;
class TRunControl;
class TZRMConnector;
class TZRMModule;
using ModulePtr = std::shared_ptr<TZRMModule>;

class TZRMModule : public std::enable_shared_from_this<TZRMModule> {
public:
    static constexpr int kCells = proto::kMaxCells;
    static constexpr int kSampleCount = 1000000;  // entries of each sample ring
    static constexpr int kLinkLogLines = 100;
    static constexpr uint32_t kDefaultGraphColor = 8421504;  // 0x00BBGGRR grey

    // Defaults as for a module about to be added to ZRMModules: ListIndex and
    // the battery name follow the list's present count.
    TZRMModule();

    // What the module needs of the list and the links it knows nothing of,
    // set by the registry that owns them: how many modules the list holds
    // (a new module's number follows), and what takes a retired module off
    // its connector. Plain pointers, so they are set before any module is.
    static int (*ListCount)();
    static void (*Unlink)(TZRMModule &m);
    ~TZRMModule();
    TZRMModule(const TZRMModule &) = delete;
    TZRMModule &operator=(const TZRMModule &) = delete;

    // ---- link and request queue ----
    std::atomic<IModuleLink *> Connector{nullptr};  // not owned; null = not connected
    // The connector's link is open. Any thread.
    bool LinkOpen() const;
    // The module answers on its link: a frame of it came since it last went
    // silent, and its own status reads are answered. A module whose status
    // reads go unanswered for more than two of its poll rounds (more than
    // kStatusMissLimit sent since its last status reading) does not answer,
    // whatever other frames of it (cell sets) still come: its readings are
    // old. Counted in its own requests, so a slow or busy line never trips
    // it; a reply already on its way to be decoded is no miss. The panel, the
    // run's 240 and the TCP server follow it (LinkStateOf). Any thread.
    static constexpr int kStatusMissLimit = 2;
    bool Answering() const
    {
        return LinkOpen() && Online && StatusMisses - DecodesPending() <= kStatusMissLimit;
    }
    std::atomic<uint8_t> Address{0};                // bus address; builders on both threads read it
    // The connector Connect attached the module to (main thread); Disconnect
    // and the destructor release the module from it. Not owned: the
    // connector list owns connectors.
    std::weak_ptr<TZRMConnector> AttachedConnector;

    // Stamps the sequence byte, appends the CRC, queues the frame and advances
    // Sequence, in one locked step. Only while the connector's link is open;
    // returns whether it queued. A set-mode request replaces a set-mode
    // request still waiting in the queue (only the latest set point counts).
    bool Enqueue(T_Bytes frame, int timeoutMs, uint32_t want = 0);
    // The packet to send next: a queued stop first (a stop never waits
    // behind other requests; see TakeStopRequest for the status read that
    // goes between two stops), else the oldest. Taking a packet counts it as
    // sent: it gets the next request serial.
    std::optional<TZRMPacket> TakeRequest();
    // The queued stop (set mode 0), else the queued set point, taken out of
    // the queue; other packets stay. After a stop went out to a module that
    // answers, a status read goes before the next stop (queued here when
    // none waits), so lost stops alone never make the module look silent,
    // and a device already at 0 is seen so at once.
    std::optional<TZRMPacket> TakeStopRequest();
    // A status read, taken out of the queue (queued first when none waits).
    std::optional<TZRMPacket> TakeStatusRead();
    // A stop waits in the queue; a charge or discharge set point does. Any thread.
    std::atomic<bool> StopQueued{false};
    std::atomic<bool> SetPointQueued{false};
    // Serial of the last request taken for sending, counted from 1 and never
    // reset, so a reply can be told from one to a request sent before some
    // other. Written under Lock by whoever takes the packet; read anywhere.
    std::atomic<uint64_t> RequestSerial{0};
    // The serial of the last status read or set mode taken: what a status
    // reading answers (the device replies to each request with its command).
    std::atomic<uint64_t> StatusRequestSerial{0};
    // Set by the main thread while a wanted mode is not met: the poll then
    // reads the status only, so the readings that confirm it come every
    // sweep, not every other one behind a cell set or an identification read.
    std::atomic<bool> StatusOnly{false};
    // Set by the main thread when a reading is wanted before the rest of the
    // module's identification (a start waits for it): the next poll reads
    // the status first, once.
    std::atomic<bool> StatusFirst{false};
    // Connector thread: a set mode went out to the module; once the device
    // has had its reaction time (ms on MsSinceStart; 0 none) a status read
    // goes out for it at the link's next turn, ahead of the sweep, so its
    // state after the switch is read then, however long the sweep is
    // (absent modules ahead, slow replies).
    std::atomic<uint64_t> UrgentReadAt{0};
    // A status read wanted now (a start waiting for the first reading, a
    // stage's moment): due at once at the link's next turn, and an idle
    // link woken for it. Any thread.
    void AskReadNow();
    // The serial of the first request that carried the want `generation`,
    // 0 when none has gone out (only the latest want is remembered).
    uint64_t SerialOfWant(uint32_t generation) const;
    // The serial of the last request that carried the want, 0 when none has
    // gone out; and whether a frame of it still waits in the queue.
    uint64_t LastSerialOfWant(uint32_t generation) const;
    bool WantWaiting(uint32_t generation) const;
    // A set mode waits in the queue whose want has not gone out yet (a new
    // stage, a stop just pressed), not a copy sent again. Any thread.
    bool FirstCopyQueued() const;
    // A queued calibration write (command 2 with data), taken out of the
    // queue before the send loop took it: true when one was, so it never
    // reaches the module.
    bool WithdrawUserConfigWrite();
    // A sent packet's buffer, kept for the next request to reuse.
    void RecycleFrame(std::vector<uint8_t> &&sent);
    int QueueCount() const;
    // Empties the queue. Waits (blocking) up to 1000 ms while the send loop
    // holds RequestQueueBusy, then clears under Lock in any case.
    void ClearQueue();
    // RequestQueueBusy as a lock: one atomic test-and-set, and a release
    // that wakes ClearQueue.
    bool TryHoldQueue();
    void ReleaseQueue();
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
    // Queues ModeRequest with the given mode; false when not queued. `want`
    // tags the frame with its want generation (ModeKeeper.h).
    bool SetMode(uint8_t mode, uint32_t want = 0);
    // Queues PendingUserConfig. True when queued: then OnUserConfigQueued
    // runs (the registry saves the coefficients and reloads UserConfig).
    // False when the link is closed, and nothing is saved.
    bool WriteUserConfig();
    void EraseMethods();
    // False when nothing was queued: a value its field cannot carry (see
    // MethodFrames) or a closed link. A refused record leaves GotMemoryReply.
    bool WriteMethodHeader(const TMethodHeaderFields &method);
    bool WriteStage(const TStageFields &stage);
    template <class Method>
    bool WriteMethodHeader(const Method &method) { return WriteMethodHeader(MethodHeaderFieldsOf(method)); }
    template <class Stage>
    bool WriteStage(const Stage &stage) { return WriteStage(StageFieldsOf(stage)); }

    // The address a calibration write asked the device to take (its "take
    // address" flag), until a command-2 reply echoes it; -1 none. Only that
    // echo moves the module (DecodeReply). Main thread.
    int AddressAsked = -1;
    // Another listed module, on any link, holds the address: no module moves
    // onto it. Set by the registry; unset, nothing is held.
    static bool (*AddressHeld)(const TZRMModule &m, uint8_t address);

    // Set by the registry when the module is listed: saves
    // PendingUserConfig's coefficients to the module's settings and reloads
    // UserConfig from them.
    std::function<void(TZRMModule &)> OnUserConfigQueued;

    // ---- replies (main thread) ----
    // One validated reply frame without its CRC byte; reads it from its start
    // (the cursor is moved). `answers` is the serial of the request it
    // answers (the last one taken when the frame arrived); without it, the
    // last request taken.
    void DecodeReply(T_Bytes &frame, uint64_t answers);
    void DecodeReply(T_Bytes &frame) { DecodeReply(frame, RequestSerial.load()); }
    void DecodeReply(T_Bytes &&frame) { DecodeReply(frame); }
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
    std::atomic<int> StatusMisses{0};           // status reads and set modes sent since the last status reply
    std::atomic<int> CellMisses{0};             // cell-data requests in a row without a whole set
    // A module whose cell sets come but never complete (more cells than the
    // 90 held, records out of range, one cell over and over) costs its link
    // a whole reply time-out each set. Once kCellMissLimit sets in a row did,
    // it is asked for them only once every kCellTryEvery reply time-outs,
    // and the text log says why once.
    static constexpr int kCellTryEvery = 10;
    std::atomic<bool> CellSetBroken{false};     // cells came since the last request, and not all of them
    std::atomic<int> CellCountSeen{0};          // the count the last cell reply gave
    std::atomic<uint64_t> NextCellTry{0};       // ms on MsSinceStart; 0: sets are whole (or none given up)
    std::atomic<int> PollState{psPoll};         // TPollState
    std::atomic<int> PollToggle{0};             // 0 status next, 1 cell data next
    std::atomic<uint64_t> ReplyDeadline{0};     // ms on MsSinceStart, poll gate
    std::atomic<int> SentCount{0};              // requests sent since connect or run start
    std::atomic<uint64_t> FirstSendTime{0};     // ms on MsSinceStart of the first send, 0 = none
    std::atomic<bool> RequestQueueBusy{false};  // held (exchange) by the send loop and ClearQueue's caller
    // Replies of this module handed to the main thread and not yet decoded;
    // the send loop leaves the module alone meanwhile, so the poll scheduler
    // never asks again for what is already on its way. Counted per link
    // generation: a (re)connect starts a new one, and a reply of an older
    // one still on its way no longer counts.
    int DecodesPending() const;
    uint32_t ReplyOnItsWay();                  // counts a reply; its generation (any thread)
    void ReplyDecoded(uint32_t generation);    // main thread
    void NewLinkGeneration();                  // Connect and Disconnect
    QString RequestName() const;                // read under way, shown instead of the mode
    void SetRequestName(const QString &name);

    // Called by the send loop for a module with an empty queue: queues the
    // next read (system configuration, versions, user configuration, free
    // memory until each is answered, then status alternating with cell data;
    // status only after three cell-data requests without cells).
    void PollNext();
    // Cell sets given up (CellSetBroken, kCellMissLimit misses): whether a
    // try is due now (the first look starts the count and says why once).
    // Connector thread.
    bool BrokenCellsDue();

    // ---- decoded replies and set points (main thread) ----
    TModeRequest ModeRequest;       // filled by the run control, sent by SetMode
    TUserConfig UserConfig;         // active calibration; D of every channel 7 at first
    TUserConfig PendingUserConfig;  // calibration to be written
    TSysConfig SysConfig;
    TStatusBlock Status;            // the last status reply
    uint64_t StatusSerial = 0;      // the request serial the last status reply answers
    // The last request serial before the present link's connect: a status
    // reading that answers a later one was taken on this link.
    uint64_t ConnectSerial = 0;
    bool StatusOnThisLink() const { return StatusSerial > ConnectSerial; }
    TModulePace Pace;               // how often status readings come on this link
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

    // ---- identity, link log and settings (main thread unless noted) ----
    int ListIndex = 0;         // 0-based place in ZRMModules when built
    QString ConnectString;     // link kind, ':' and the link's address
    uint32_t GraphColor = kDefaultGraphColor;  // plot colour, 0x00BBGGRR
    int SavedWidthTag = 1;     // width class kept while the info panel shows
    // The link log keeps its last kLinkLogLines entries raw (time, and a
    // frame's bytes or a text) and formats them only when read, so logging
    // a frame costs no text and no allocation. Any thread.
    void AppendLinkLog(int64_t msSinceEpoch, const QString &text);
    void AppendLinkFrame(int64_t msSinceEpoch, TLinkDir dir, const uint8_t *bytes, int count);
    // The same, stamped with the present time.
    void LogText(const QString &text);
    void LogFrame(TLinkDir dir, const uint8_t *bytes, int count);
    QStringList LinkLog() const;  // "mm:ss.zzz text" lines, oldest first
    void ClearLinkLog();

    // ---- run figures (main thread; the run control fills them) ----
    uint64_t NextPanelRefresh = 0;   // ms on MsSinceStart
    double ShownVoltage = 0;         // V, as the last panel tick copied it
    double ShownCurrent = 0;         // A, as the last panel tick copied it
    QString FactsText;               // first completed pulse pair of the stage
    QString LastFactsText;           // latest completed pulse pair or stage end
    double ChargeFactCurrent = 0;    // A at the end of the last charge phase
    double ChargeFactVoltage = 0;    // V at the end of the last charge phase
    bool InControlTimer = false;     // a control tick is under way
    // A start, stop or pause is under way (it may be waiting with the event
    // loop running); another command on the module is refused meanwhile.
    bool CommandUnderWay = false;
    // A stop was pressed while a start waited for the old run's stop: the
    // start ends there, leaving the module stopped.
    bool StopWanted = false;
    // Why: the stop button's when one of the merged stops came from it,
    // else the latest one's.
    TStopReason StopWantedReason = TStopReason::OwnEnd;
    // A start pressed before the module was ready waits for it (its panel
    // says so); any stop, a pause, a disconnect or a new method cancels it.
    bool StartPending = false;
    uint32_t StartClearing = 0;  // the want generation of the stop that clears a device error for it
    QString StartNote;           // why a waiting start was given up; shown until the next command
    bool RunStarted = false;         // the run was started from its first stage
    int RunState = rsStopped;        // TRunState
    int LastError = 0;               // last device error code handled
    int ErrorUnanswered = 0;         // Unanswered at the last new error
    QDateTime ErrorTime;             // time of the last new error (construction at first)
    TErrorSnapshot ErrorSnapshot;    // calibration and status at the last new error
    QString BatteryModel;            // name of the bound battery model
    int SelectedMethodId = 0;        // method last bound
    int SelectedModelId = 0;         // model last bound
    int ModelGroupId = -1;           // group of the bound model
    int BatteryId = -1;              // chosen battery instance
    QString BatteryName;             // shown in the caption, logged with the run
    QString DefaultBatteryName;      // "№" + 1-based number
    int SelectedStage = -1;          // current stage row of the run, -1 none
    double CyclePhase = 0;           // 1.0 charge, 0.0 discharge (pulse stages)
    uint64_t PhaseTimer = 0;         // ms in the current pulse phase
    bool Paused = false;             // a stage is held; the next start resumes it
    double StageMaxVoltage = 0;      // V, highest in the current stage
    double StageMaxCurrent = 0;      // A, highest in the current stage
    int CycleNumber = 0;             // 0-based current cycle
    int StageNumber = 0;             // 1-based stage being run, 0 none
    uint64_t StageTimer = 0;         // ms since the stage was (re)applied
    // The last request serial sent before the stage's (the pulse phase's)
    // set point had been held for the transition time: the end tests that
    // read the device take only readings that answer later requests.
    uint64_t StageReadingsFrom = 0;
    uint64_t PhaseReadingsFrom = 0;
    bool SetPointUnconverted = false;  // the stage's set point could not be converted: nothing was sent
    bool StageSettled = false;       // the stage's first set point was held for the transition time
    bool PhaseSettled = false;       // the set point in force was held for the transition time
    uint64_t LastTick = 0;           // MsSinceStart of the last control tick
    // What the run counts: each reading of the stage's want over the time
    // since the one before it (0 A where it shows the device stopped or
    // elsewhere). Times on the run control's clock.
    struct TRunCount {
        bool Out = false;        // the want's frame has gone out: its readings count from then
        double Current = 0;      // A, the last reading counted
        uint64_t ReadAt = 0;     // when the device took it: its request went out (or the frame did)
        uint64_t Reading = 0;    // its request serial; 0 none since the frame went out
        bool Own = false;        // it showed the device in the want's mode
        double Tail = 0;         // A, what the device goes on with until the frame goes out
        uint64_t TailFrom = 0;   // since when
        // Readings of requests sent before this time (the frame's going out
        // and the device's reaction time) may show it still settling into
        // the want; 0 when nothing new went out.
        uint64_t SettledAt = 0;
        // The want counted: its mode and set point as sent, and the set
        // current in amperes (signed).
        uint8_t Mode = 0;
        uint16_t SetCurrentRaw = 0;
        uint16_t SetVoltageRaw = 0;
        double SetAmperes = 0;
        // When the last few status requests and set modes went out, as the
        // tick saw them taken: a reading is the device's state when its
        // request reached it, not when the reply came back.
        struct TSent {
            uint64_t Serial = 0;
            uint64_t At = 0;
        };
        std::array<TSent, 8> Sent{};
        int SentNext = 0;
    } Count;
    // The device's latest settled reading in each mode and set point the
    // run has had: what a stretch without a settled reading of its own is
    // counted at (a stage as short as a poll round may have none).
    struct TSettledCurrent {
        uint8_t Mode = 0;
        uint16_t SetCurrentRaw = 0;
        uint16_t SetVoltageRaw = 0;
        double Current = 0;  // A
    };
    std::vector<TSettledCurrent> SettledCurrents;
    // A stop or pause ends the counting at the press, but the device goes on
    // with its last reading's current until a stop reaches it: until the
    // stop's frame goes out (on a busy line, behind the stops of the modules
    // before it), and, where that copy is lost, for as long as the readings
    // after it show the device going, until the copy after the last of
    // them. That charge is the run's: it is added as it is seen, and the
    // run's end, made at the press, is logged once it is in (the run
    // control holds it).
    struct TEndTail {
        bool Owed = false;
        double Current = 0;              // A, the device's current since From
        uint64_t From = 0;               // counted up to here, on the run control's clock
        int Stage = -1;                  // 0-based, the stage it belongs to; -1 the run's only
        uint32_t Want = 0;               // the stop's want generation
        bool Out = false;                // its first copy went out: the readings tell from then
        uint64_t Reading = 0;            // the last reading of it looked at
        uint64_t Copy = 0;               // the serial of the copy counted up to
    } EndTail;
    // Readings of the want in its mode at 0 A: a relay letting go reads so
    // for up to a second, so such a reading tells nothing until one taken
    // after the device's reaction time still shows it (a battery full at
    // its set voltage), or one shows the device stopped or elsewhere.
    struct TAtZero {
        uint64_t From = 0;       // the status serial of the first such reading; 0 none
        uint64_t At = 0;         // when the tick saw it (run control's clock)
        uint64_t JudgeFrom = 0;  // readings of later requests came after the reaction time; 0 not yet
        uint64_t Last = 0;       // the last reading looked at
    } AtZero;
    // Still in the want's mode at 0 A on a reading taken after the reaction time.
    bool HeldAtZero() const { return AtZero.JudgeFrom != 0 && StatusSerial > AtZero.JudgeFrom; }
    // Where the run is about to send its device something new (a pulse
    // phase, the next stage) or to end, the reading that tells must have
    // been asked for since that moment came: one from before may not show a
    // stop at the keypad since. When the one in hand is older, a read is
    // asked for at once.
    struct TDueRead {
        bool Due = false;
        uint64_t At = 0;         // when the moment came (run control's clock)
        bool Requested = false;  // a read was asked for, the one in hand being older
    } DueRead;
    // An end condition met on a reading at 0 A in the stage's mode ends
    // nothing until a later reading tells.
    struct TZeroEnd {
        uint64_t Reading = 0;  // the status serial that met it; 0: none pending
        bool Voltage = false;  // the voltage end was among those met
    } ZeroEnd;
    uint64_t TotalTime = 0;          // ms, run time of the method
    double TotalCapacity = 0;        // Ah moved in the run, negative while discharging
    std::array<double, kCells> CellCapacity{};  // Ah per cell

    // What the device is wanted in (ModeKeeper.h).
    TWantedMode Want;
    // The device was found going without a run of the program, and the text
    // log told so; cleared once it is seen stopped.
    bool GoingWithoutRunNoted = false;

    // ---- bound method (main thread) ----
    TMethodAKB BoundMethod;  // its Currency / Voltage / CycleCount are the operator's entries
    // Binds the method and model the chooser picked: loads the method as
    // applied to the model from the data module's methods database, takes
    // the model's name and group, and clears the run figures (not RunState,
    // Paused, CycleNumber nor the stage selection). On a database error the
    // run figures and the battery name stay as they were; so they do, with
    // the method bound before, when a stage or run value of the method, or
    // the current and voltage it is loaded with, lies outside its range
    // (MethodRangeError).
    db::Status BindMethod(TDM &dm, int32_t methodId, int32_t modelId);
    // Records the bound model's group; a new group resets the battery name
    // to the default one.
    void SetModelGroup(int groupId);
    // The battery the operator chose (id -1: none) and its shown name.
    void SetBattery(int id, const QString &name);

    // ---- control timer (main thread) ----
    // Made idle; Connect gives it OnControlTimer and enables it while the
    // link is open, Disconnect stops it.
    std::unique_ptr<TThreadTimer> ControlTimer;
    // The run state machine's tick, set by the run control.
    std::function<void(TZRMModule &)> ControlTick;
    // The run control that ControlTick drives, for the buttons and the
    // shut-down; set by AttachRunControl.
    std::shared_ptr<TRunControl> RunControl;
    // Runs ControlTick, not re-entered while a tick is under way, keeping the
    // module alive until the tick has returned. Afterwards the timer stops
    // when the module has nothing to tick for (ControlWanted), so an idle
    // module does not wake the main thread every millisecond.
    void OnControlTimer();
    // The tick has work: a run is under way, a device error code has not
    // been taken in yet, a stop's tail is still followed (the run's end
    // waits for it), or, while the link is open, a wanted mode is not met
    // or a met stop is still held against new readings.
    bool ControlWanted() const;
    // Restarts a connected module's stopped control timer (a start, a new
    // error code). Nothing for a module whose timer has no handler
    // (unconnected, or unhooked by the shut-down).
    void WakeControl();

    // Taken out of the list: stops the control timer and disconnects at
    // once. The object itself goes when the last ModulePtr does.
    void Retire();
    bool Retired() const { return retired_; }

    // ---- plot history (main thread) ----
    // One sample per panel refresh while the plots run; the plots read it.
    TSampleRing Samples{kSampleCount};

    // ---- change listeners (main thread) ----
    // Any number of readers (panel, plot legend, TCP server) hear when the
    // module's caption, battery, bound method or connection changes. A
    // listener is called on the main thread; it may add or remove listeners
    // (itself included) while it runs. A listener removed during a
    // notification is not called afterwards.
    using Listener = std::function<void(TZRMModule &, TModuleChange)>;
    int AddListener(Listener fn);    // the token for RemoveListener, > 0
    void RemoveListener(int token);  // unknown tokens are ignored
    void Notify(TModuleChange what);

private:
    bool retired_ = false;
    struct ListenerEntry {
        int Token;
        std::shared_ptr<Listener> Fn;
    };
    std::vector<ListenerEntry> listeners_;
    int nextListenerToken_ = 1;

    struct TLinkLogEntry {
        int64_t Time = 0;  // ms since the epoch (UTC)
        TLinkDir Dir = TLinkDir::Text;
        int Length = 0;    // frame bytes held
        std::array<uint8_t, proto::kMaxFrameSize> Bytes{};
        QString Text;      // Dir Text only
    };
    mutable std::mutex LinkLogLock;  // guards LinkLogRing, LinkLogFirst, LinkLogCount
    std::unique_ptr<std::array<TLinkLogEntry, kLinkLogLines>> LinkLogRing;
    int LinkLogFirst = 0;  // oldest entry
    int LinkLogCount = 0;
    TLinkLogEntry &NextLinkLogEntry();  // under LinkLogLock

    // High 32 bits: the link generation; low 32 bits: replies on their way in it.
    std::atomic<uint64_t> DecodeCount{0};

    std::mutex BusyLock;  // pairs with BusyReleased for ClearQueue's wait
    std::condition_variable BusyReleased;

private:
    T_Bytes BeginFrame(uint8_t command, int dataLength) const;
    void DecodeCells(T_Bytes &in, int n);

    mutable std::mutex Lock;  // guards RequestQueue, SequenceValue, RequestNameText, CellMarks, spareFrame_
    std::deque<TZRMPacket> RequestQueue;  // oldest first
    std::optional<TZRMPacket> TakeFirstWhere(bool (*match)(const std::vector<uint8_t> &frame));
    // The buffer of the last frame sent, for the next request to build in:
    // a poll every few milliseconds then allocates nothing.
    mutable std::vector<uint8_t> spareFrame_;
    uint8_t SequenceValue = 0;  // sequence byte of the next queued request
    uint64_t serialValue_ = 0;      // RequestSerial's own count
    uint32_t wantSentGen_ = 0;      // the latest want that went out
    uint64_t wantFirstSerial_ = 0;  // the serial of its first request
    uint64_t wantLastSerial_ = 0;   // the serial of its latest request
    bool pollBeforeStop_ = false;   // a stop went out: a status read goes before the next one
    std::deque<TZRMPacket>::iterator QueuedStop();           // the first stop queued; under Lock
    std::deque<TZRMPacket>::iterator QueuedStatusRead();     // the first status read queued; under Lock
    // Under Lock: the packet to take when a stop waits; end() when a status
    // read must be queued first.
    std::deque<TZRMPacket>::iterator StopOrItsPoll(std::deque<TZRMPacket>::iterator stop);
    TZRMPacket Taken(std::deque<TZRMPacket>::iterator at);  // under Lock
    // TakeRequest, or TakeStopRequest when `stopOnly`: takes Lock itself,
    // and queues the status read that goes between two stops.
    std::optional<TZRMPacket> TakeNext(bool stopOnly);
    void NoteStopQueued();  // under Lock
    QString RequestNameText;
    std::array<uint8_t, kCells> CellMarks{};  // 1 = cell received since the last request
};
