/*
 * Simulates one module behind an address. Answer reads a request's command and returns reply
 * frames built from the module's records, after AdvanceLocked has run a small physical model up to
 * the injected clock: current lag, state of charge, voltage and three temperatures. One mutex
 * guards all state, and methods ending in Locked expect it held. The const queries still advance
 * the model. Test setters change configuration, battery, cells, memory and faults, and TakeLoss
 * and TakeReplyFaults use up one-shot faults as replies are made.
 */
#include "tools/sim/SimModule.h"

#include "modules/Protocol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim {

namespace {

constexpr double kRawPerUnit = 100.0;      // hardware scale: 0.01 A, 0.01 V per raw step
constexpr double kCurrentLagS = 0.08;      // the current settles within about 300 ms
constexpr double kStepS = 0.02;            // longest model step
// With 20 ms steps this limit is reached at 400 s; longer jumps use fewer, longer steps.
constexpr int kMaxSteps = 20000;           // a long jump of the clock takes bigger steps
constexpr double kBatteryHeatCperA = 0.4;  // °C above ambient per ampere, settled
constexpr double kBatteryTauS = 120.0;
constexpr double kTransHeatCperA = 1.2;
constexpr double kDiodeHeatCperA = 0.8;
constexpr double kStageTauS = 15.0;

uint16_t ToRaw(double value, double scale)
{
    const double r = std::round(value * scale);
    if (!(r > 0))
        return 0;
    return r >= 65535.0 ? 65535 : static_cast<uint16_t>(r);
}

void Approach(double &value, double target, double dt, double tau)
{
    // An exact first-order lag: the gap to the target shrinks by exp(-dt/tau), so with a fixed
    // target many small steps equal one big one; dt equal to tau closes about 63% of the gap.
    value += (target - value) * (1.0 - std::exp(-dt / tau));
}

}  // namespace

// --- records ---------------------------------------------------------------

// A record of known size written in place. Growing a vector from a short
// initial list instead made gcc 12 at -O3 report its reallocation copy as
// out of bounds (a false warning, but one that stops a -Werror build).
class RecordWriter {
public:
    explicit RecordWriter(std::size_t size) : bytes_(size) {}
    // at() throws if more bytes are written than the size given, so a record that outgrows its
    // kSize fails at once.
    void Byte(uint8_t v) { bytes_.at(at_++) = v; }
    void Word(uint16_t w)  // little-endian, as PutWord
    {
        Byte(static_cast<uint8_t>(w & 0xFF));
        Byte(static_cast<uint8_t>(w >> 8));
    }
    template <std::size_t N>
    void Array(const std::array<uint8_t, N> &a)
    {
        for (uint8_t v : a)
            Byte(v);
    }
    Bytes Take() { return std::move(bytes_); }

private:
    Bytes bytes_;
    std::size_t at_ = 0;
};

Bytes UserConfig::ToBytes() const
{
    RecordWriter w(kSize);
    w.Byte(Flags);
    w.Byte(Address);
    // Layout: flags, address, eight little-endian words at offsets 2 to 17, then four bytes at 18
    // to 21, the same offsets FromBytes reads.
    for (uint16_t v : {K1Ic, K1U, K1Add, K1Id, BIc, BU, BAdd, BId})
        w.Word(v);
    for (uint8_t v : {DIc, DU, DAdd, DId})
        w.Byte(v);
    return w.Take();
}

UserConfig UserConfig::FromBytes(const uint8_t *p)
{
    // p must hold kSize bytes; Answer checks the length before calling.
    UserConfig c;
    c.Flags = p[0];
    c.Address = p[1];
    c.K1Ic = GetWord(p + 2);
    c.K1U = GetWord(p + 4);
    c.K1Add = GetWord(p + 6);
    c.K1Id = GetWord(p + 8);
    c.BIc = GetWord(p + 10);
    c.BU = GetWord(p + 12);
    c.BAdd = GetWord(p + 14);
    c.BId = GetWord(p + 16);
    c.DIc = p[18];
    c.DU = p[19];
    c.DAdd = p[20];
    c.DId = p[21];
    return c;
}

Bytes SysConfig::ToBytes() const
{
    RecordWriter w(kSize);
    w.Byte(SysCommand);
    w.Byte(SCU);
    for (uint16_t v : {MaxU, MaxIc, MaxId, MaxPow})
        w.Word(v);
    for (uint8_t v : {DischargeModulesCount, GroupModulesCount, GroupCount})
        w.Byte(v);
    return w.Take();
}

Bytes Versions::ToBytes() const
{
    RecordWriter w(kSize);
    for (uint8_t v : {BlockMajor, BlockMinor, SoftMajor, SoftMinor})
        w.Byte(v);
    w.Array(Serial);
    return w.Take();
}

Bytes StatusBlock::ToBytes() const
{
    RecordWriter w(kSize);
    w.Byte(DeviceMode);
    w.Byte(DeviceError);
    w.Word(CurrentRaw);
    w.Word(VoltageRaw);
    w.Word(AddRaw);
    w.Array(TempRaw);
    return w.Take();
}

StatusBlock StatusBlock::FromBytes(const uint8_t *p)
{
    // Reads 18 bytes: mode, error, three words at 2, 4 and 6, then ten temperature bytes.
    StatusBlock s;
    s.DeviceMode = p[0];
    s.DeviceError = p[1];
    s.CurrentRaw = GetWord(p + 2);
    s.VoltageRaw = GetWord(p + 4);
    s.AddRaw = GetWord(p + 6);
    std::copy(p + 8, p + 18, s.TempRaw.begin());
    return s;
}

std::array<uint8_t, 2> TempPair(double celsius)
{
    // The first byte is the signed multiple of 16 at or below the value, the second the remaining
    // sixteenths. For example, 25.5 gives 16 and (9.5 × 16) = 152, and -3.25 gives -16 and 204.
    // The clamp keeps the second byte within 0..255.
    const double c = std::clamp(celsius, -128.0, 127.9375);
    const double whole = std::floor(c / 16.0) * 16.0;
    const int sixteenths = static_cast<int>((c - whole) * 16.0);
    return {static_cast<uint8_t>(static_cast<int8_t>(whole)), static_cast<uint8_t>(sixteenths)};
}

// --- module ----------------------------------------------------------------

SimModule::SimModule(uint8_t address, Clock clock) : clock_(std::move(clock))
{
    user_.Address = address;
    stored_ = user_;
    char serial[16];
    // Any byte address gives exactly eight characters, such as "SIM00255", and those eight are
    // copied.
    std::snprintf(serial, sizeof serial, "SIM%05u", static_cast<unsigned>(address));
    std::copy(serial, serial + 8, versions_.Serial.begin());
    lastStep_ = clock_();
    soc_ = battery_.charge;
    voltage_ = OpenVoltageLocked();
    tempBattery_ = tempTrans_ = tempDiode_ = battery_.ambient;
}

uint8_t SimModule::Address() const
{
    std::lock_guard lock(mu_);
    return user_.Address;
}

std::vector<Bytes> SimModule::Answer(const Frame &request)
{
    std::lock_guard lock(mu_);
    // Advancing first means the model runs under the old set points up to the request, and new
    // ones take effect only from now.
    AdvanceLocked();
    // Replies leave from the address the request reached, even when the
    // request moves the module to another one.
    const uint8_t src = user_.Address;
    const Bytes &d = request.data;
    switch (request.cmd) {
    case proto::cmdStatus:
        // Six or more bytes also set the mode: mode at byte 0, current word at 2, voltage word at
        // 4; byte 1 is not read. Shorter requests only read the status.
        if (d.size() >= 6)
            SetModeLocked(d[0], GetWord(&d[2]), GetWord(&d[4]));
        return {BuildReply(src, request.seq, request.cmd, StatusLocked().ToBytes())};
    case proto::cmdUserConfig: {
        if (d.size() >= UserConfig::kSize) {
            const UserConfig in = UserConfig::FromBytes(d.data());
            // Flag bit 0x02 lets the request change the address, and bit 0x01 also saves the
            // result as stored. The active copy keeps no flags, so Flags 0x03 with Address 9 moves
            // the module to 9 and stores it.
            const uint8_t address = (in.Flags & 0x02) ? in.Address : user_.Address;
            user_ = in;
            user_.Flags = 0;
            user_.Address = address;
            if (in.Flags & 0x01)
                stored_ = user_;
        }
        // The reply carries the active configuration even when the request was too short to apply.
        return {BuildReply(src, request.seq, request.cmd, user_.ToBytes())};
    }
    case proto::cmdSysConfig:
        return {BuildReply(src, request.seq, request.cmd, sys_.ToBytes())};
    case proto::cmdVersion:
        return {BuildReply(src, request.seq, request.cmd, versions_.ToBytes())};
    case proto::cmdMemory:
        return {BuildReply(src, request.seq, request.cmd, MemoryLocked(d))};
    case proto::cmdCellData:
        return CellRepliesLocked(src, request.seq);
    default:
        // Unknown commands get no reply frame.
        return {};
    }
}

void SimModule::SetModeLocked(uint8_t mode, uint16_t currentRaw, uint16_t voltageRaw)
{
    switch (mode) {
    case proto::mdCharge:
    case proto::mdDischarge:
        setCurrentRaw_ = currentRaw;
        setVoltageRaw_ = voltageRaw;
        output_ = mode;
        mode_ = mode;
        // A run cancels any pending stop, and output and reported mode change together.
        stopAt_ = -1;
        break;
    case proto::mdStopOpen:
    case proto::mdStopClosed:
        setCurrentRaw_ = currentRaw;
        setVoltageRaw_ = voltageRaw;
        output_ = 0;
        stopMode_ = mode;
        // The power stage switches off at once; the mode follows after the
        // relay has had its time.
        if (mode_ == proto::mdStopOpen || mode_ == proto::mdStopClosed || stopDelayMs_ <= 0) {
            // A second stop during a pending delay keeps the first deadline, but the mode it ends
            // in is the latest one asked for.
            mode_ = mode;
            stopAt_ = -1;
            if (errorClearedByStop_)
                error_ = 0;
        } else if (stopAt_ < 0) {
            stopAt_ = lastStep_ + stopDelayMs_;
        }
        break;
    default:
        break;  // a mode the device does not take changes nothing
    }
}

Bytes SimModule::MemoryLocked(const Bytes &d)
{
    bool ok = false;
    if (!d.empty()) {
        // Each sub-command replies with status 0 on success or 1 otherwise, then the free memory
        // as a word.
        switch (d[0]) {
        case proto::kMemFreeSpace:
            ok = true;
            break;
        case proto::kMemErase:
            records_.clear();
            freeMemory_ = memoryCapacity_;
            ok = true;
            break;
        case proto::kMemWriteRecord:
            // A write needs length byte 32 and a known record type. The 32 bytes stored start at
            // the type byte. A record that does not fit changes nothing and answers 1.
            if (d.size() >= 34 && d[1] == 32 &&
                (d[2] == proto::kRecordHeader || d[2] == proto::kRecordStage)) {
                const int cost = d[2] == proto::kRecordHeader ? kHeaderCost : kStageCost;
                if (freeMemory_ >= cost) {
                    records_.emplace_back(d.begin() + 2, d.begin() + 34);
                    freeMemory_ -= cost;
                    ok = true;
                }
            }
            break;
        default:
            break;
        }
    }
    Bytes reply{static_cast<uint8_t>(ok ? 0 : 1)};
    PutWord(reply, static_cast<uint16_t>(freeMemory_));
    return reply;
}

std::vector<Bytes> SimModule::CellRepliesLocked(uint8_t src, uint8_t seq) const
{
    std::vector<Bytes> frames;
    const auto count = static_cast<uint8_t>(cellCount_);
    if (cellCount_ == 0) {
        // With no cells, one frame goes out with start 0 and count 0.
        frames.push_back(BuildReply(src, seq, proto::cmdCellData, {0, 0}));
        return frames;
    }
    // Each frame holds its start index, the total count, then a voltage and a temperature word per
    // cell. For example, 10 cells at 4 per frame give frames starting at 0, 4 and 8, holding 4, 4
    // and 2 cells.
    for (int start = 0; start < cellCount_; start += cellsPerFrame_) {
        Bytes data{static_cast<uint8_t>(start), count};
        const int end = std::min(cellCount_, start + cellsPerFrame_);
        for (int i = start; i < end; ++i) {
            const auto cell = CellLocked(i);
            PutWord(data, cell[0]);
            PutWord(data, cell[1]);
        }
        frames.push_back(BuildReply(src, seq, proto::cmdCellData, data));
    }
    return frames;
}

std::array<uint16_t, 2> SimModule::CellLocked(int index) const
{
    // A reading set by a test replaces the model for that index.
    if (auto it = cellFixed_.find(index); it != cellFixed_.end())
        return it->second;
    // A small fixed spread keeps the cells apart on the bar charts.
    const double v = voltage_ / cellCount_ + ((index * 7) % 5 - 2) * 0.004;
    const double t = tempBattery_ + ((index * 3) % 4) * 0.1;
    return {std::min<uint16_t>(ToRaw(v, 100.0), 0xFFFE), std::min<uint16_t>(ToRaw(t, 100.0), 0xFFFE)};
}

double SimModule::OpenVoltageLocked() const
{
    // Open-circuit voltage is linear in the state of charge, which may run from −0.2 to 1.2, so
    // the voltage can pass both end values.
    return battery_.emptyVoltage + (battery_.fullVoltage - battery_.emptyVoltage) * soc_;
}

void SimModule::AdvanceLocked() const
{
    const int64_t now = clock_();
    // The elapsed time is cut into equal steps of at most 20 ms. For example, 50 ms gives
    // ceil(2.5) = 3 steps of about 16.7 ms. A clock that does not move forward steps nothing.
    if (now > lastStep_) {
        const double total = static_cast<double>(now - lastStep_) / 1000.0;
        const int steps = static_cast<int>(std::clamp(std::ceil(total / kStepS), 1.0, double(kMaxSteps)));
        for (int i = 0; i < steps; ++i)
            StepLocked(total / steps);
        lastStep_ = now;
    }
    // A pending stop ends once the clock reaches its deadline. This is checked even when no time
    // passed, and only after stepping, during which the current already fell to zero with output_
    // cleared.
    if (stopAt_ >= 0 && now >= stopAt_) {
        mode_ = stopMode_;
        stopAt_ = -1;
        if (errorClearedByStop_)
            error_ = 0;
    }
}

void SimModule::StepLocked(double dt) const
{
    // Avoids dividing by a zero or negative resistance.
    const double r = battery_.resistance > 0 ? battery_.resistance : 0.001;
    const double setI = setCurrentRaw_ / kRawPerUnit;
    const double setU = setVoltageRaw_ / kRawPerUnit;
    double ocv = OpenVoltageLocked();
    double target = 0;
    if (output_ == proto::mdCharge)
        target = std::min(setI, std::max(0.0, (setU - ocv) / r));  // constant voltage near the set point
    else if (output_ == proto::mdDischarge)
        target = std::min(setI, std::max(0.0, ocv / r));
    // The current follows a set point within a few hundred ms; a stopped
    // power stage (a stop, the keypad) carries none at once, whatever mode
    // the device still reports while its relay lets go.
    Approach(current_, target, dt, kCurrentLagS);
    // Snapping within 4 mA lets the current reach the set point exactly instead of only nearing
    // it.
    if (std::fabs(current_ - target) < 0.004 || output_ == 0)
        current_ = target;

    // Discharge counts negative in both moved ampere-hours and state of charge.
    const double signedI = output_ == proto::mdDischarge ? -current_ : current_;
    movedAh_ += signedI * dt / 3600.0;
    if (battery_.capacityAh > 0)
        soc_ = std::clamp(soc_ + signedI * dt / 3600.0 / battery_.capacityAh, -0.2, 1.2);
    ocv = OpenVoltageLocked();
    // Charging shows ocv plus the resistive rise, capped so it stays at or below the set voltage
    // when ocv is under it. Discharging sags by the same drop but not below 0. At zero current the
    // voltage is ocv.
    if (signedI >= 0) {
        double rise = signedI * r;
        if (output_ == proto::mdCharge)
            rise = std::min(rise, std::max(0.0, setU - ocv));
        voltage_ = ocv + rise;
    } else {
        voltage_ = std::max(0.0, ocv + signedI * r);
    }
    const double amb = battery_.ambient;
    // Each temperature settles at ambient plus a rise per ampere: the battery slowly, the power
    // stage in about 15 s. For example, at 10 A the transistor heads for ambient + 12 °C.
    Approach(tempBattery_, amb + kBatteryHeatCperA * current_, dt, kBatteryTauS);
    Approach(tempTrans_, amb + kTransHeatCperA * current_, dt, kStageTauS);
    Approach(tempDiode_, amb + kDiodeHeatCperA * current_, dt, kStageTauS);
}

StatusBlock SimModule::StatusLocked() const
{
    StatusBlock s;
    s.DeviceMode = mode_;
    s.DeviceError = error_;
    s.CurrentRaw = ToRaw(current_, kRawPerUnit);
    s.VoltageRaw = ToRaw(voltage_, kRawPerUnit);
    s.AddRaw = addRaw_;
    // Pairs: transistor, diode, a raw pair of the device's own, sensor 1 on
    // the battery, sensor 2 in the room.
    const std::array<std::array<uint8_t, 2>, 5> pairs{
        TempPair(tempTrans_), TempPair(tempDiode_), std::array<uint8_t, 2>{0, 0},
        TempPair(tempBattery_), TempPair(battery_.ambient)};
    // Five pairs are laid flat into the ten temperature bytes.
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        s.TempRaw[2 * i] = pairs[i][0];
        s.TempRaw[2 * i + 1] = pairs[i][1];
    }
    return s;
}

// --- settings and state ----------------------------------------------------

void SimModule::SetUserConfig(const UserConfig &config)
{
    std::lock_guard lock(mu_);
    // A test config changes everything but the address and becomes the stored copy too.
    const uint8_t address = user_.Address;
    user_ = config;
    user_.Address = address;
    stored_ = user_;
}

void SimModule::SetSysConfig(const SysConfig &config)
{
    std::lock_guard lock(mu_);
    sys_ = config;
}

void SimModule::SetVersions(const Versions &versions)
{
    std::lock_guard lock(mu_);
    versions_ = versions;
}

void SimModule::SetBattery(const BatteryParams &params)
{
    std::lock_guard lock(mu_);
    // Advancing first charges the time before this call to the old battery. After that, current
    // and temperatures reset and the charge restarts from params.
    AdvanceLocked();
    battery_ = params;
    soc_ = params.charge;
    current_ = 0;
    voltage_ = OpenVoltageLocked();
    tempBattery_ = tempTrans_ = tempDiode_ = params.ambient;
}

void SimModule::SetCellCount(int count)
{
    std::lock_guard lock(mu_);
    // The clamp keeps the count within one byte, as the cell frames carry it.
    cellCount_ = std::clamp(count, 0, 255);
}

void SimModule::SetCellsPerFrame(int count)
{
    std::lock_guard lock(mu_);
    // At least one cell per frame keeps the frame loop advancing.
    cellsPerFrame_ = std::clamp(count, 1, kMaxCellsPerFrame);
}

void SimModule::SetCellReading(int index, uint16_t voltage, uint16_t temperature)
{
    std::lock_guard lock(mu_);
    // An override stays for its index until replaced and is used only while the index is below the
    // cell count.
    cellFixed_[index] = {voltage, temperature};
}

void SimModule::SetStopDelayMs(int ms)
{
    std::lock_guard lock(mu_);
    // A negative delay becomes 0, which makes stops take effect at once.
    stopDelayMs_ = std::max(0, ms);
}

void SimModule::SetError(uint8_t code, bool clearedByStop)
{
    std::lock_guard lock(mu_);
    error_ = code;
    errorClearedByStop_ = clearedByStop;
}

void SimModule::SetAddRaw(uint16_t raw)
{
    std::lock_guard lock(mu_);
    addRaw_ = raw;
}

void SimModule::SetMemoryCapacity(int bytes)
{
    std::lock_guard lock(mu_);
    memoryCapacity_ = std::clamp(bytes, 0, 65535);
    // A new capacity empties the memory: all free, no records.
    freeMemory_ = memoryCapacity_;
    records_.clear();
}

void SimModule::SetFaults(const Faults &faults)
{
    std::lock_guard lock(mu_);
    faults_ = faults;
}

void SimModule::LoseRequests(int count, RequestFilter which, int mode)
{
    std::lock_guard lock(mu_);
    faults_.loseRequests = std::max(0, count);
    faults_.loseWhich = which;
    faults_.loseMode = mode;
}

void SimModule::RunAtModule(uint8_t mode, uint16_t currentRaw, uint16_t voltageRaw)
{
    std::lock_guard lock(mu_);
    // Advancing first runs the model under the old mode up to this change.
    AdvanceLocked();
    SetModeLocked(mode, currentRaw, voltageRaw);
}

void SimModule::DamageNextReply(int byte, uint8_t mask)
{
    std::lock_guard lock(mu_);
    faults_.damageByte = byte;
    faults_.damageMask = mask;
}

void SimModule::NoiseBeforeNextReply(const Bytes &noise)
{
    std::lock_guard lock(mu_);
    faults_.noiseOnce = noise;
}

bool SimModule::TakeLoss(const Frame &request)
{
    std::lock_guard lock(mu_);
    // Each matching request uses up one loss; at a count of 0 nothing is lost.
    if (faults_.loseRequests <= 0 || !Matches(faults_.loseWhich, request, faults_.loseMode))
        return false;
    --faults_.loseRequests;
    return true;
}

Faults SimModule::TakeReplyFaults(const std::vector<Bytes> &frames)
{
    std::lock_guard lock(mu_);
    Faults now = faults_;
    if (frames.empty())
        return now;  // nothing leaves: the one-shot switches wait
    if (faults_.replyJitterMs > 0) {
        // A repeatable spread (xorshift), so a run can be told again.
        jitter_ ^= jitter_ << 13;
        jitter_ ^= jitter_ >> 17;
        jitter_ ^= jitter_ << 5;
        // Adds 0 to replyJitterMs inclusive to this reply's delay only; the stored delay is
        // unchanged.
        now.replyDelayMs += static_cast<int>(jitter_ % static_cast<uint32_t>(faults_.replyJitterMs + 1));
    }
    // Noise is one-shot: the returned copy carries it while the stored switch is cleared.
    faults_.noiseOnce.clear();
    // Damage waits for a frame long enough to have its byte.
    const bool damages = faults_.damageByte >= 0 && faults_.damageMask != 0
                         && static_cast<std::size_t>(faults_.damageByte) < frames.front().size();
    // Only the first frame is checked. When damage applies the stored switch clears; otherwise the
    // returned copy carries none and the switch waits for a later reply.
    if (damages) {
        faults_.damageByte = -1;
        faults_.damageMask = 0;
    } else {
        now.damageByte = -1;
        now.damageMask = 0;
    }
    return now;
}

bool Matches(RequestFilter filter, const Frame &request, int mode)
{
    // As the device reads it: a status request with a mode and set points.
    const bool setMode = request.cmd == proto::cmdStatus && request.data.size() >= 6;
    switch (filter) {
    case RequestFilter::Any:
        return true;
    case RequestFilter::SetMode:
        // A negative mode matches any mode.
        return setMode && (mode < 0 || request.data[0] == mode);
    case RequestFilter::StopMode:
        // Only stop-open matches, not stop-closed.
        return setMode && request.data[0] == proto::mdStopOpen;
    case RequestFilter::StatusRead:
        return request.cmd == proto::cmdStatus && !setMode;
    }
    // Reached only for a value outside the listed filters.
    return false;
}

UserConfig SimModule::ActiveUserConfig() const
{
    std::lock_guard lock(mu_);
    return user_;
}

UserConfig SimModule::StoredUserConfig() const
{
    std::lock_guard lock(mu_);
    return stored_;
}

SysConfig SimModule::GetSysConfig() const
{
    std::lock_guard lock(mu_);
    return sys_;
}

Versions SimModule::GetVersions() const
{
    std::lock_guard lock(mu_);
    return versions_;
}

StatusBlock SimModule::Status() const
{
    std::lock_guard lock(mu_);
    // Status queries advance the model, so a test sees the state at the current clock.
    AdvanceLocked();
    return StatusLocked();
}

// Set-point getters do not advance the model; they return what was last set.
uint16_t SimModule::SetCurrentRaw() const
{
    std::lock_guard lock(mu_);
    return setCurrentRaw_;
}

uint16_t SimModule::SetVoltageRaw() const
{
    std::lock_guard lock(mu_);
    return setVoltageRaw_;
}

double SimModule::Charge() const
{
    std::lock_guard lock(mu_);
    AdvanceLocked();
    return soc_;
}

double SimModule::MovedAh() const
{
    std::lock_guard lock(mu_);
    AdvanceLocked();
    return movedAh_;
}

int SimModule::CellCount() const
{
    std::lock_guard lock(mu_);
    return cellCount_;
}

std::vector<std::array<uint16_t, 2>> SimModule::Cells() const
{
    std::lock_guard lock(mu_);
    // One advance before the loop gives all cells the same instant.
    AdvanceLocked();
    std::vector<std::array<uint16_t, 2>> cells;
    for (int i = 0; i < cellCount_; ++i)
        cells.push_back(CellLocked(i));
    return cells;
}

int SimModule::FreeMemory() const
{
    std::lock_guard lock(mu_);
    return freeMemory_;
}

std::vector<Bytes> SimModule::MemoryRecords() const
{
    std::lock_guard lock(mu_);
    return records_;
}

Faults SimModule::GetFaults() const
{
    std::lock_guard lock(mu_);
    return faults_;
}

}  // namespace sim
