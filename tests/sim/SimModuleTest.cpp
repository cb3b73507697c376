// The simulated module: byte-exact replies to every command, its battery
// model on a stepped clock, stop and error behaviour, calibration writes with
// the address change, method memory and cell data.
#include "SimTestUtil.h"

#include "tools/sim/SimBus.h"
#include "tools/sim/SimLinks.h"

#include <gtest/gtest.h>

using namespace simtest;
using sim::StatusBlock;

namespace {

// One module at address 2 on a bus with a manual clock, reached in-process.
struct Rig {
    // The bus runs on this manual clock, so simulated time moves only on Advance and every reply
    // can be predicted.
    sim::ManualClock clock;
    sim::SimBus bus{clock.AsClock()};
    sim::ModulePtr module = bus.AddModule(2);
    sim::SimInProcessLink link{bus};
    // Each Ask takes the next sequence number, so requests in one Rig are told apart by it.
    uint8_t seq = 0;

    // Feeds one request through the in-process link and splits the returned bytes into frames. A
    // silent device gives an empty vector.
    std::vector<sim::Frame> Ask(uint8_t address, uint8_t cmd, const Bytes &data = {})
    {
        return Replies(link.Feed(sim::BuildRequest(address, seq++, cmd, data)));
    }
    // Data layout: mode, a zero byte, then current and voltage words in raw units of 0.01 A and
    // 0.01 V. For example, 500 and 1300 are 5 A and 13.00 V. The module answers a set-mode request
    // with its status block.
    StatusBlock SetMode(uint8_t mode, uint16_t currentRaw, uint16_t voltageRaw)
    {
        Bytes d{mode, 0};
        sim::PutWord(d, currentRaw);
        sim::PutWord(d, voltageRaw);
        return StatusOf(Ask(2, proto::cmdStatus, d));
    }
    StatusBlock Status() { return StatusOf(Ask(2, proto::cmdStatus)); }
    // An empty result on anything but exactly one reply lets the caller's size check catch it.
    Bytes Memory(const Bytes &data)
    {
        auto r = Ask(2, proto::cmdMemory, data);
        return r.size() == 1 ? r[0].data : Bytes{};
    }
    // Records a failure unless there is exactly one reply of StatusBlock::kSize. It then returns
    // an empty block rather than reading past short data, so callers can go on reading fields.
    static StatusBlock StatusOf(const std::vector<sim::Frame> &r)
    {
        EXPECT_EQ(r.size(), 1u);
        EXPECT_EQ(r.empty() ? 0 : r[0].data.size(), StatusBlock::kSize);
        return r.empty() || r[0].data.size() < StatusBlock::kSize ? StatusBlock{}
                                                                 : StatusBlock::FromBytes(r[0].data.data());
    }
};

// A 32-byte record: the kind byte, then fill bytes.
Bytes Record(uint8_t kind, uint8_t fill)
{
    Bytes r(32, fill);
    r[0] = kind;
    return r;
}

// Memory write request: sub-command, the length byte 32, then the record, 34 bytes in all.
Bytes WriteRecord(const Bytes &record)
{
    Bytes d(2 + record.size());
    d[0] = proto::kMemWriteRecord;
    d[1] = 32;
    std::copy(record.begin(), record.end(), d.begin() + 2);
    return d;
}

}  // namespace

TEST(SimDevice, RepliesAreByteExact)
{
    // A fresh module at address 2: stopped, half charged (12.45 V), 25 °C,
    // default calibration, 2048 bytes of free method memory.
    struct Row {
        const char *name;
        uint8_t cmd;
        Bytes data;
        const char *reply;
    };
    const Row rows[] = {
        {"status read", 1, {},
         "5A 00 02 14 07 01 00 00 00 00 DD 04 00 00 10 90 10 90 00 00 10 90 10 90 CF"},
        {"set mode: charge 10 A to 20 V (current not yet risen)", 1, Hex("01 00 E8 03 D0 07"),
         "5A 00 02 14 07 01 01 00 00 00 DD 04 00 00 10 90 10 90 00 00 10 90 10 90 AD"},
        {"user configuration read", 2, {},
         "5A 00 02 18 07 02 00 02 10 27 10 27 10 27 10 27 00 00 00 00 00 00 00 00 06 06 06 06 CF"},
        {"system configuration read", 3, {}, "5A 00 02 0F 07 03 00 01 70 17 88 13 88 13 98 3A 01 01 01 95"},
        {"versions and serial", 4, {}, "5A 00 02 0E 07 04 01 02 02 05 53 49 4D 30 30 30 30 32 E5"},
        {"free method memory", 5, {1}, "5A 00 02 05 07 05 00 00 08 EF"},
        {"cell data, three cells", 17, {},
         "5A 00 02 10 07 11 00 03 9E 01 C4 09 9F 01 E2 09 A0 01 D8 09 AF"},
    };
    // A fresh Rig per row keeps state from leaking between rows. Sequence 7 must come back in each
    // reply. The set-mode row differs from the status read only in the mode byte and the checksum,
    // because the clock has not moved.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.module->SetCellCount(3);
        const Bytes reply = rig.link.Feed(sim::BuildRequest(2, 7, row.cmd, row.data));
        EXPECT_EQ(reply, Hex(row.reply));
    }
}

// Command 6 is unknown, acks get no answer and no module sits at address 3. Each request is still
// counted by the bus.
TEST(SimDevice, UnknownCommandAndOtherAddressGetNoReply)
{
    Rig rig;
    EXPECT_TRUE(rig.Ask(2, 6).empty());
    EXPECT_TRUE(rig.Ask(2, proto::cmdAck).empty());
    EXPECT_TRUE(rig.Ask(3, proto::cmdStatus).empty());
    EXPECT_EQ(rig.bus.RequestCount(), 3u);  // all of them recorded all the same
}

// At 300 ms the current must be within 5% of the 500 set point (475 to 500), and exactly on it by
// 1000 ms. Discharge current is reported as a positive magnitude.
TEST(SimDevice, CurrentFollowsTheSetPointWithinAFewHundredMs)
{
    Rig rig;
    rig.SetMode(proto::mdCharge, 500, 2000);  // 5 A, 20 V: far above the battery
    rig.clock.Advance(300);
    const StatusBlock s = rig.Status();
    EXPECT_EQ(s.DeviceMode, proto::mdCharge);
    EXPECT_GE(s.CurrentRaw, 475);
    EXPECT_LE(s.CurrentRaw, 500);
    rig.clock.Advance(700);
    EXPECT_EQ(rig.Status().CurrentRaw, 500);

    rig.SetMode(proto::mdDischarge, 300, 0);
    rig.clock.Advance(1000);
    const StatusBlock d = rig.Status();
    EXPECT_EQ(d.DeviceMode, proto::mdDischarge);
    EXPECT_EQ(d.CurrentRaw, 300);  // a magnitude in both directions
}

// Charges for 240 minutes in 10-minute steps. The voltage may never fall or pass the 1300 limit,
// ends at 1295 or more, and the current then falls below 1 A. The state of charge ends above the
// starting half.
TEST(SimDevice, ChargingRaisesVoltageUpToTheSetVoltageAndTapersTheCurrent)
{
    Rig rig;
    const uint16_t start = rig.Status().VoltageRaw;
    rig.SetMode(proto::mdCharge, 500, 1300);  // 5 A, limited at 13.00 V
    uint16_t last = 0;
    for (int minute = 0; minute < 240; minute += 10) {
        rig.clock.Advance(10 * 60 * 1000);
        const StatusBlock s = rig.Status();
        EXPECT_GE(s.VoltageRaw, last) << "minute " << minute;
        EXPECT_LE(s.VoltageRaw, 1300) << "minute " << minute;
        last = s.VoltageRaw;
    }
    EXPECT_GT(last, start);
    EXPECT_GE(last, 1295);
    EXPECT_LT(rig.Status().CurrentRaw, 100);  // the battery takes little at the set voltage
    EXPECT_GT(rig.module->Charge(), 0.5);
}

// The voltage drops as soon as the load is on, then keeps falling with the charge.
TEST(SimDevice, DischargingLowersVoltage)
{
    Rig rig;
    const uint16_t rest = rig.Status().VoltageRaw;
    rig.SetMode(proto::mdDischarge, 500, 0);
    rig.clock.Advance(1000);
    const uint16_t loaded = rig.Status().VoltageRaw;
    EXPECT_LT(loaded, rest);  // the internal resistance drops it at once
    rig.clock.Advance(30 * 60 * 1000);
    EXPECT_LT(rig.Status().VoltageRaw, loaded);
    EXPECT_LT(rig.module->Charge(), 0.5);
}

TEST(SimDevice, CurrentWarmsTheTransistorAndTheBattery)
{
    Rig rig;
    const StatusBlock cold = rig.Status();
    rig.SetMode(proto::mdCharge, 2000, 6000);
    rig.clock.Advance(10 * 60 * 1000);
    const StatusBlock warm = rig.Status();
    // A pair is a signed whole byte plus a byte in sixteenths. Pairs 0, 3 and 4 are the
    // transistor, battery and room sensors. 20 A at 60 V for ten minutes must warm the first two
    // but not the room.
    auto whole = [](const StatusBlock &s, int pair) { return static_cast<int8_t>(s.TempRaw[2 * pair]) + s.TempRaw[2 * pair + 1] / 16.0; };
    EXPECT_GT(whole(warm, 0), whole(cold, 0) + 10);  // transistor
    EXPECT_GT(whole(warm, 3), whole(cold, 3) + 2);   // battery sensor
    EXPECT_DOUBLE_EQ(whole(warm, 4), 25.0);          // room sensor
}

// A stop, by request or at the keypad, switches the power stage off at
// once: the device reports its old mode at 0 A until its relay has let go.
TEST(SimDevice, StopIsReportedAfterTheStopDelay)
{
    for (const bool keypad : {false, true}) {
        // For a delay d, the current is 0 one millisecond after the stop. The old mode is still
        // reported at d − 1 ms (1 + (d − 2)), and the stop mode at d. With d = 0, the stop mode
        // shows at once.
        for (int delay : {0, 300, 900}) {
            SCOPED_TRACE(std::to_string(delay) + (keypad ? " ms, at the keypad" : " ms"));
            Rig rig;
            rig.module->SetStopDelayMs(delay);
            rig.SetMode(proto::mdCharge, 500, 2000);
            rig.clock.Advance(1000);
            if (keypad)
                rig.module->RunAtModule(proto::mdStopOpen, 500, 2000);
            const StatusBlock first = keypad ? rig.Status() : rig.SetMode(proto::mdStopOpen, 500, 2000);
            EXPECT_EQ(first.DeviceMode, delay == 0 ? proto::mdStopOpen : proto::mdCharge);
            if (delay > 0) {
                rig.clock.Advance(1);
                EXPECT_EQ(rig.Status().CurrentRaw, 0);
                rig.clock.Advance(delay - 2);
                const StatusBlock s = rig.Status();
                EXPECT_EQ(s.DeviceMode, proto::mdCharge);
                EXPECT_EQ(s.CurrentRaw, 0);
                rig.clock.Advance(1);
            }
            EXPECT_EQ(rig.Status().DeviceMode, proto::mdStopOpen);
        }
    }
}

// Error 33 is injected, then a stop is followed by one second of simulated time. The error clears
// only when SetError was told a stop clears it, whether or not the module was running.
TEST(SimDevice, InjectedErrorClearsOnStopOnlyWhenToldTo)
{
    struct Row {
        const char *name;
        bool clearedByStop;
        bool running;
        uint8_t after;
    };
    const Row rows[] = {
        {"stop clears it, device stopped", true, false, 0},
        {"stop clears it once the stop completes", true, true, 0},
        {"sticky", false, true, 33},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        if (row.running)
            rig.SetMode(proto::mdCharge, 100, 2000);
        rig.module->SetError(33, row.clearedByStop);
        EXPECT_EQ(rig.Status().DeviceError, 33);
        rig.SetMode(proto::mdStopOpen, 0, 0);
        rig.clock.Advance(1000);
        EXPECT_EQ(rig.Status().DeviceError, row.after);
    }
}

// Flag bit 1 stores the configuration and bit 2 applies the new address. The active configuration
// always takes the written values.
TEST(SimDevice, CalibrationWriteHonoursStoreAndAddressFlags)
{
    struct Row {
        const char *name;
        uint8_t flags;
        bool stored;
        uint8_t addressAfter;
    };
    const Row rows[] = {
        {"neither flag", 0, false, 2},
        {"store only", 1, true, 2},
        {"address only", 2, false, 5},
        {"store and address", 3, true, 5},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        sim::UserConfig c;
        c.Flags = row.flags;
        c.Address = 5;
        c.K1Ic = 12345;
        c.BU = 77;
        c.DId = 4;
        const auto reply = rig.Ask(2, proto::cmdUserConfig, c.ToBytes());
        ASSERT_EQ(reply.size(), 1u);
        EXPECT_EQ(reply[0].src, 2);  // from the old address, always
        ASSERT_EQ(reply[0].data.size(), sim::UserConfig::kSize);
        const auto echoed = sim::UserConfig::FromBytes(reply[0].data.data());
        EXPECT_EQ(echoed.Address, row.addressAfter);
        EXPECT_EQ(echoed.K1Ic, 12345);
        EXPECT_EQ(echoed.BU, 77);
        EXPECT_EQ(echoed.DId, 4);
        EXPECT_EQ(rig.module->ActiveUserConfig(), echoed);
        // 10000 is the default calibration value, kept in the stored copy when the store flag is
        // clear.
        EXPECT_EQ(rig.module->StoredUserConfig().K1Ic, row.stored ? 12345 : 10000);

        // Later requests are answered at the address now in use, and only there.
        const uint8_t other = row.addressAfter == 2 ? 5 : 2;
        EXPECT_TRUE(rig.Ask(other, proto::cmdStatus).empty());
        const auto status = rig.Ask(row.addressAfter, proto::cmdStatus);
        ASSERT_EQ(status.size(), 1u);
        EXPECT_EQ(status[0].src, row.addressAfter);
    }
}

TEST(SimDevice, MethodMemoryChargesHeaderAndStagesUntilFull)
{
    Rig rig;
    // Capacity 94 bytes: a header uses 32 and each stage 31. Free space goes 94, 62, 31, 0.
    // Rejected records (result 1) leave both the space and the stored records unchanged.
    rig.module->SetMemoryCapacity(32 + 2 * 31);
    struct Step {
        const char *name;
        Bytes request;
        uint8_t result;
        uint16_t free;
    };
    const Bytes header = Record(proto::kRecordHeader, 0x11);
    const Bytes stage = Record(proto::kRecordStage, 0x22);
    Bytes shortRecord = WriteRecord(stage);
    shortRecord[1] = 31;
    const Step steps[] = {
        {"erase", {proto::kMemErase}, 0, 94},
        {"header", WriteRecord(header), 0, 62},
        {"stage 1", WriteRecord(stage), 0, 31},
        {"record of a wrong length", shortRecord, 1, 31},
        {"record of an unknown kind", WriteRecord(Record(0x42, 0)), 1, 31},
        {"stage 2", WriteRecord(stage), 0, 0},
        {"stage 3: full", WriteRecord(stage), 1, 0},
        {"free space", {proto::kMemFreeSpace}, 0, 0},
        {"unknown sub-command", {9}, 1, 0},
        {"no sub-command", {}, 1, 0},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        const Bytes reply = rig.Memory(step.request);
        ASSERT_EQ(reply.size(), 3u);
        EXPECT_EQ(reply[0], step.result);
        EXPECT_EQ(sim::GetWord(&reply[1]), step.free);
    }
    EXPECT_EQ(rig.module->MemoryRecords(), (std::vector<Bytes>{header, stage, stage}));
    // Erase frees the whole 94 bytes again (0x5E) and drops every record.
    EXPECT_EQ(rig.Memory({proto::kMemErase}), Hex("00 5E 00"));
    EXPECT_TRUE(rig.module->MemoryRecords().empty());
}

TEST(SimDevice, CellDataComesInSeveralFrames)
{
    struct Row {
        int cells;
        int perFrame;
        std::vector<std::pair<int, int>> frames;  // first index, records
    };
    // 45 cells at 20 per frame give three frames starting at cells 0, 20 and 40, holding 20, 20
    // and 5 records. Zero cells still give one frame with none. Each frame carries its first index
    // and the total count, then 4 bytes per cell. Even 61 records (2 + 4 × 61 = 246 bytes) stay
    // within kMaxReplyN.
    const Row rows[] = {
        {0, 20, {{0, 0}}},
        {20, 20, {{0, 20}}},
        {45, 20, {{0, 20}, {20, 20}, {40, 5}}},
        {90, 61, {{0, 61}, {61, 29}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.cells);
        Rig rig;
        rig.module->SetCellCount(row.cells);
        rig.module->SetCellsPerFrame(row.perFrame);
        const auto replies = rig.Ask(2, proto::cmdCellData);
        ASSERT_EQ(replies.size(), row.frames.size());
        for (std::size_t i = 0; i < replies.size(); ++i) {
            const Bytes &d = replies[i].data;
            ASSERT_GE(d.size(), 2u);
            EXPECT_EQ(d[0], row.frames[i].first);
            EXPECT_EQ(d[1], row.cells);
            EXPECT_EQ(d.size(), 2u + 4u * static_cast<unsigned>(row.frames[i].second));
            EXPECT_LE(replies[i].raw[proto::kOffLen], proto::kMaxReplyN);
        }
    }
}

TEST(SimDevice, CellsFollowTheBatteryAndTakeFixedReadings)
{
    Rig rig;
    rig.module->SetCellCount(4);
    // A fixed reading pins cell 2 at 0xFFFF, while the others keep following the battery. For
    // example, 1245 / 4 is about 311 at 0.01 V per unit.
    rig.module->SetCellReading(2, 0xFFFF, 0xFFFF);
    const auto cells = rig.module->Cells();
    ASSERT_EQ(cells.size(), 4u);
    for (int i : {0, 1, 3}) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(cells[i][0], 1245 / 4, 2);   // 12.45 V over four cells, 0.01 V
        EXPECT_NEAR(cells[i][1], 2500, 40);      // about 25 °C, 0.01 °C
    }
    EXPECT_EQ(cells[2][0], 0xFFFF);
    EXPECT_EQ(cells[2][1], 0xFFFF);
    const Bytes d = rig.Ask(2, proto::cmdCellData).at(0).data;
    // Offset 2 + 2 × 4 skips the index and count bytes and the two 4-byte records before cell 2.
    EXPECT_EQ(sim::GetWord(&d[2 + 2 * 4]), 0xFFFF);
}

TEST(SimDevice, TemperaturePairsMatchTheDeviceFormat)
{
    struct Row {
        double celsius;
        uint8_t whole, sixteenths;
    };
    // The whole byte is a multiple of 16 and the second byte holds the rest in sixteenths. For
    // example, 25.5 = 16 + 152/16, and −5.5 = −16 (0xF0) + 168/16.
    const Row rows[] = {{25.5, 16, 152}, {60, 48, 192}, {7.25, 0, 116}, {-5.5, 0xF0, 168}, {-0.5, 0xF0, 248}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.celsius);
        const auto p = sim::TempPair(row.celsius);
        EXPECT_EQ(p[0], row.whole);
        EXPECT_EQ(p[1], row.sixteenths);
    }
}
