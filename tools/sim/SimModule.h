#pragma once
// One simulated charge-discharge module: its records in wire order, a small
// battery model stepped by the device clock, method memory and cell data, and
// its answers to every request of the protocol. It works in raw device units:
// the hardware's own scale is 0.01 A and 0.01 V per raw step, whatever
// calibration record it holds (the record is what the program reads and
// writes, as with real firmware).
#include "tools/sim/SimClock.h"
#include "tools/sim/SimFrame.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace sim {

// Calibration record, 22 bytes in command-2 order.
struct UserConfig {
    uint8_t Flags = 0;      // write: bit 0 store in EEPROM, bit 1 take Address
    uint8_t Address = 0;
    uint16_t K1Ic = 10000;  // with B 0 and D 6 a value reads as raw / 100
    uint16_t K1U = 10000;
    uint16_t K1Add = 10000;
    uint16_t K1Id = 10000;
    uint16_t BIc = 0;
    uint16_t BU = 0;
    uint16_t BAdd = 0;
    uint16_t BId = 0;
    uint8_t DIc = 6;
    uint8_t DU = 6;
    uint8_t DAdd = 6;
    uint8_t DId = 6;

    static constexpr std::size_t kSize = 22;
    Bytes ToBytes() const;
    static UserConfig FromBytes(const uint8_t *p);  // kSize bytes
    bool operator==(const UserConfig &) const = default;
};

// System configuration, 13 bytes in command-3 order.
struct SysConfig {
    uint8_t SysCommand = 0;
    uint8_t SCU = 0x01;
    uint16_t MaxU = 6000;    // 0.01 V
    uint16_t MaxIc = 5000;   // 0.01 A
    uint16_t MaxId = 5000;   // 0.01 A
    uint16_t MaxPow = 15000; // 0.1 W
    uint8_t DischargeModulesCount = 1;
    uint8_t GroupModulesCount = 1;
    uint8_t GroupCount = 1;

    static constexpr std::size_t kSize = 13;
    Bytes ToBytes() const;
};

// Versions and serial number, 4 + 8 bytes in command-4 order.
struct Versions {
    uint8_t BlockMajor = 1;
    uint8_t BlockMinor = 2;
    uint8_t SoftMajor = 2;
    uint8_t SoftMinor = 5;
    std::array<uint8_t, 8> Serial{};  // "SIM" + five digits of the address by default

    static constexpr std::size_t kSize = 12;
    Bytes ToBytes() const;
};

// Status block, 18 bytes in command-1 order.
struct StatusBlock {
    uint8_t DeviceMode = 0;
    uint8_t DeviceError = 0;
    uint16_t CurrentRaw = 0;  // 0.01 A, magnitude in both directions
    uint16_t VoltageRaw = 0;  // 0.01 V
    uint16_t AddRaw = 0;
    std::array<uint8_t, 10> TempRaw{};  // five pairs: whole degrees (signed), sixteenths

    static constexpr std::size_t kSize = 18;
    Bytes ToBytes() const;
    static StatusBlock FromBytes(const uint8_t *p);  // kSize bytes
};

// The pair the device sends for a temperature: whole degrees as a multiple of
// 16 (signed byte) and sixteenths above it.
std::array<uint8_t, 2> TempPair(double celsius);

struct BatteryParams {
    double capacityAh = 5.0;    // Ah
    double emptyVoltage = 10.5; // V at no charge
    double fullVoltage = 14.4;  // V at full charge
    double resistance = 0.05;   // Ohm, internal
    double charge = 0.5;        // state of charge, 0..1 at start
    double ambient = 25.0;      // °C
};

// Which requests a lost-request switch takes.
enum class RequestFilter : uint8_t {
    Any,       // every request to the module
    SetMode,     // command 1 with a mode and set points (6 data bytes), any mode
    StopMode,    // the same with mode 0
    StatusRead,  // command 1 without a mode: a status read
};

// Whether the request is one the filter takes; with SetMode, `mode` (when
// not negative) narrows it to set-mode requests of that mode.
bool Matches(RequestFilter filter, const Frame &request, int mode = -1);

// Fault switches; all off by default. The first group holds until changed;
// the one-shot group is used up by the line as it acts, and GetFaults shows
// what is left of it.
struct Faults {
    bool silent = false;        // the device ignores requests: nothing applied, no reply
    int replyDelayMs = 0;       // the reply leaves this long after the request
    int replyJitterMs = 0;      // and up to this much more, spread evenly
    bool badCrc = false;        // the reply's CRC byte is inverted
    Bytes junkBefore;           // bytes sent ahead of every reply frame
    int splitParts = 1;         // every reply frame is written in this many pieces
    int splitGapMs = 5;         // pause between two pieces
    int replyFromAddress = -1;  // 0..255: replies carry this source address

    // One-shot: the next loseRequests requests matching loseWhich are lost on
    // the line: not applied, not answered (the bus records them as lost).
    int loseRequests = 0;
    RequestFilter loseWhich = RequestFilter::Any;
    int loseMode = -1;  // with SetMode: only set modes of this mode (-1 any)
    // One-shot: the first frame of the next reply that has byte damageByte
    // leaves with that byte XOR damageMask (CRC left as it was); -1 or a
    // mask of 0: off.
    int damageByte = -1;
    uint8_t damageMask = 0;
    // One-shot: these bytes leave just ahead of the next reply.
    Bytes noiseOnce;
};

class SimModule {
public:
    static constexpr int kDefaultMemory = 2048;   // bytes of method memory
    static constexpr int kHeaderCost = 32;        // memory taken by a method header
    static constexpr int kStageCost = 31;         // memory taken by a stage record
    static constexpr int kMaxCellsPerFrame = 61;  // keeps a cell reply within N 249

    explicit SimModule(uint8_t address, Clock clock = RealClock());

    // Answers one request addressed to this module: the reply frames in the
    // order they leave (several for a long cell list; none for an unknown
    // command). Faults are applied by the bus, not here.
    std::vector<Bytes> Answer(const Frame &request);

    uint8_t Address() const;

    // Configuration (any thread).
    void SetUserConfig(const UserConfig &config);  // also the stored copy; keeps the address
    void SetSysConfig(const SysConfig &config);
    void SetVersions(const Versions &versions);
    void SetBattery(const BatteryParams &params);  // restarts the battery model
    void SetCellCount(int count);                  // 0..255
    void SetCellsPerFrame(int count);              // 1..kMaxCellsPerFrame (20 by default)
    void SetCellReading(int index, uint16_t voltage, uint16_t temperature);  // fixed; 0xFFFF = absent
    void SetStopDelayMs(int ms);                   // mode 0 is reported this long after a stop
    void SetError(uint8_t code, bool clearedByStop = true);
    void SetAddRaw(uint16_t raw);
    void SetMemoryCapacity(int bytes);             // also erases the memory
    void SetFaults(const Faults &faults);
    // Arm one one-shot switch, leaving the others as they are (any thread,
    // also while a link dispatches).
    void LoseRequests(int count, RequestFilter which = RequestFilter::Any, int mode = -1);
    // The module's own keypad: it starts (or stops) a mode of its own, as a
    // method stored in its memory would, without any request.
    void RunAtModule(uint8_t mode, uint16_t currentRaw, uint16_t voltageRaw);
    void DamageNextReply(int byte, uint8_t mask);
    void NoiseBeforeNextReply(const Bytes &noise);

    // For the bus, under the bus lock: true when the request is lost on the
    // line (uses up one of the lost requests).
    bool TakeLoss(const Frame &request);
    // For the bus: the switches to shape these reply frames by; the one-shot
    // ones they use are cleared here (none when no frame leaves).
    Faults TakeReplyFaults(const std::vector<Bytes> &frames);

    // State (any thread); the model is first brought up to the clock's time.
    UserConfig ActiveUserConfig() const;
    UserConfig StoredUserConfig() const;  // what the EEPROM holds
    SysConfig GetSysConfig() const;
    Versions GetVersions() const;
    StatusBlock Status() const;
    uint16_t SetCurrentRaw() const;
    uint16_t SetVoltageRaw() const;
    double Charge() const;  // state of charge, 0..1
    double MovedAh() const; // charge moved through the terminals since made, Ah, negative while discharging
    int CellCount() const;
    std::vector<std::array<uint16_t, 2>> Cells() const;  // voltage 0.01 V, temperature 0.01 °C
    int FreeMemory() const;
    std::vector<Bytes> MemoryRecords() const;  // the 32-byte records stored, in order
    Faults GetFaults() const;

private:
    void AdvanceLocked() const;
    void StepLocked(double seconds) const;
    StatusBlock StatusLocked() const;
    std::array<uint16_t, 2> CellLocked(int index) const;
    void SetModeLocked(uint8_t mode, uint16_t currentRaw, uint16_t voltageRaw);
    Bytes MemoryLocked(const Bytes &data);
    std::vector<Bytes> CellRepliesLocked(uint8_t src, uint8_t seq) const;
    double OpenVoltageLocked() const;

    const Clock clock_;
    mutable std::mutex mu_;  // guards every field below
    UserConfig user_;
    UserConfig stored_;
    SysConfig sys_;
    Versions versions_;
    BatteryParams battery_;
    Faults faults_;
    bool errorClearedByStop_ = true;
    uint16_t addRaw_ = 0;
    uint16_t setCurrentRaw_ = 0;
    uint16_t setVoltageRaw_ = 0;
    int stopDelayMs_ = 300;
    int cellCount_ = 0;
    int cellsPerFrame_ = 20;
    std::map<int, std::array<uint16_t, 2>> cellFixed_;
    int memoryCapacity_ = kDefaultMemory;
    int freeMemory_ = kDefaultMemory;
    std::vector<Bytes> records_;

    // Battery model; advanced lazily from const readers, hence mutable.
    uint32_t jitter_ = 0x9E3779B9u;   // the reply delay's spread, stepped per reply
    mutable uint8_t mode_ = 0;        // reported mode
    mutable uint8_t error_ = 0;       // reported error code; a completed stop may clear it
    mutable uint8_t output_ = 0;      // what the power stage does: 0 off, 1 charge, 2 discharge
    mutable uint8_t stopMode_ = 0;    // mode reported once the stop completes
    mutable int64_t stopAt_ = -1;     // ms on the clock; -1 none pending
    mutable int64_t lastStep_ = 0;    // ms on the clock
    mutable double soc_ = 0.5;        // 0..1 (may overshoot a little)
    mutable double movedAh_ = 0;      // Ah through the terminals, signed
    mutable double current_ = 0;      // A, magnitude
    mutable double voltage_ = 0;      // V
    mutable double tempBattery_ = 25; // °C
    mutable double tempTrans_ = 25;   // °C
    mutable double tempDiode_ = 25;   // °C
};

}  // namespace sim
