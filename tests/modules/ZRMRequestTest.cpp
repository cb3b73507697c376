/*
 * Checks the requests a TZRMModule queues on its connector: exact frame bytes and time-outs, what
 * each builder clears and sets, how method and stage records are coded, how a waiting set-mode is
 * replaced, and that sequence bytes stay consecutive when three threads queue at once. Each test
 * calls the module's builders, then reads the queue back with Drain or TakeRequest. FakeLink's
 * Open flag decides whether anything is queued.
 */
#include "modules/ModuleTestKit.h"
#include "modules/Values.h"
#include "shell/Clock.h"
#include "shell/Settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <semaphore>
#include <thread>

namespace {

class ModuleRequests : public ::testing::Test {
protected:
    void SetUp() override { m.Connector = &link; }

    // The one packet a builder queued.
    Bytes Single()
    {
        auto packets = Drain(m);
        EXPECT_EQ(packets.size(), 1u);
        if (packets.size() != 1)
            return {};
        EXPECT_EQ(packets[0].Length, static_cast<int>(packets[0].Data.size()));
        return packets[0].Data;
    }

    FakeLink link;
    TZRMModule m;
};

// One row of FramesAreByteExact: the address and sequence set before building, the builder, the
// exact frame and the timer value it must use.
struct FrameRow {
    const char *name;
    uint8_t address;
    uint8_t sequence;
    std::function<void(TZRMModule &)> build;
    Bytes frame;
    int timeout;  // expected packet time-out
};

}  // namespace

TEST_F(ModuleRequests, FramesAreByteExact)
{
    // Distinct timer values show which setting each builder uses: status and set mode TimeoutData,
    // cell data TimeoutExtraData, free space, erase and method header TimeoutMethodLoad, a stage
    // TimeoutStageLoad. These globals are shared, so they are reset at the end.
    TimeoutData = 1001;
    TimeoutExtraData = 1002;
    TimeoutSysConfig = 1003;
    TimeoutUserConfig = 1004;
    TimeoutVersion = 1005;
    TimeoutMethodLoad = 1006;
    TimeoutStageLoad = 1007;

    // In the header record, current 2.5 goes out as FA 00 (250) and voltage 12.5 as E2 04 (1250),
    // then hour, minute, second and cycle count one byte each.
    TMethodHeaderFields header;
    header.MethodName = QStringLiteral("Заряд");
    header.Currency = 2.5;
    header.Voltage = 12.5;
    header.Hour = 1;
    header.Min = 30;
    header.Sec = 0;
    header.CycleCount = 3;
    header.StagesCount = 4;

    // Stage type 2 goes out as code 3, and charge current 0.5 as 88 13 (5000).
    TStageFields stage;
    stage.StageType = 2;  // pulse
    stage.EndType = 33;
    stage.CurrencyCharge = 0.5;
    stage.VoltageCharge = 0.25;
    stage.CurrencyDischarge = 1.0;
    stage.VoltageDischarge = 0.75;
    stage.ChargeTime = 10;
    stage.DischargeTime = 5;
    stage.EndCurrency = 0.125;
    stage.EndVoltage = 1.5;
    stage.EndDeltaVoltage = 0.0625;
    stage.EndTemperature = 25.5;
    stage.EndCapacity = 0.5;
    stage.Hour = 2;
    stage.Min = 3;
    stage.Sec = 4;

    const FrameRow rows[] = {
        {"status", 3, 7, [](TZRMModule &x) { x.RequestStatus(); },
         {0xA5, 0x03, 0x00, 0x02, 0x07, 0x01, 0x86}, 1001},
        {"set mode", 1, 0,
         [](TZRMModule &x) {
             // The frame carries the mode byte, a zero reserved byte, then 1000 as E8 03 and 2000
             // as D0 07, low byte first. Its length byte 8 counts sequence, command and these six
             // bytes, where a status request's 2 counts only sequence and command.
             x.ModeRequest.SetCurrentRaw = 1000;
             x.ModeRequest.SetVoltageRaw = 2000;
             x.ModeRequest.Reserved = 9;  // always sent as 0
             x.SetMode(proto::mdCharge);
         },
         {0xA5, 0x01, 0x00, 0x08, 0x00, 0x01, 0x01, 0x00, 0xE8, 0x03, 0xD0, 0x07, 0x6A}, 1001},
        {"sequence 255", 3, 255, [](TZRMModule &x) { x.RequestStatus(); },
         {0xA5, 0x03, 0x00, 0x02, 0xFF, 0x01, 0x69}, 1001},
        {"user config read", 4, 0, [](TZRMModule &x) { x.RequestUserConfig(); },
         {0xA5, 0x04, 0x00, 0x02, 0x00, 0x02, 0x5B}, 1004},
        {"system config read", 4, 0, [](TZRMModule &x) { x.RequestSysConfig(); },
         {0xA5, 0x04, 0x00, 0x02, 0x00, 0x03, 0x05}, 1003},
        {"versions", 4, 0, [](TZRMModule &x) { x.RequestVersions(); },
         {0xA5, 0x04, 0x00, 0x02, 0x00, 0x04, 0x86}, 1005},
        {"cell data", 4, 0, [](TZRMModule &x) { x.RequestCellData(); },
         {0xA5, 0x04, 0x00, 0x02, 0x00, 0x11, 0x24}, 1002},
        {"free space", 4, 0, [](TZRMModule &x) { x.RequestFreeSpace(); },
         {0xA5, 0x04, 0x00, 0x03, 0x00, 0x05, 0x01, 0x44}, 1006},
        {"erase", 4, 0, [](TZRMModule &x) { x.EraseMethods(); },
         {0xA5, 0x04, 0x00, 0x03, 0x00, 0x05, 0x20, 0x39}, 1006},
        {"user config write", 2, 0,
         [](TZRMModule &x) {
             // Length 0x18 = 24 counts sequence, command and the 22 config bytes.
             TUserConfig &c = x.PendingUserConfig;
             c.Flags = 3;
             c.Address = 5;
             c.K1Ic = 1, c.K1U = 2, c.K1Add = 3, c.K1Id = 4;
             c.BIc = 0x10, c.BU = 0x20, c.BAdd = 0x30, c.BId = 0x40;
             c.DIc = 4, c.DU = 5, c.DAdd = 6, c.DId = 7;
             EXPECT_TRUE(x.WriteUserConfig());
         },
         {0xA5, 0x02, 0x00, 0x18, 0x00, 0x02, 0x03, 0x05, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04,
          0x00, 0x10, 0x00, 0x20, 0x00, 0x30, 0x00, 0x40, 0x00, 0x04, 0x05, 0x06, 0x07, 0x78},
         1004},
        {"method header", 2, 0, [&](TZRMModule &x) { x.WriteMethodHeader(header); },
         {0xA5, 0x02, 0x00, 0x24, 0x00, 0x05, 0x03, 0x20, 0xAA, 0xA4, 0x61, 0x70, 0xC7, 0xE3,
          0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0xFA, 0x00,
          0xE2, 0x04, 0x01, 0x1E, 0x00, 0x03, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x4C},
         1006},
        {"stage", 2, 0, [&](TZRMModule &x) { x.WriteStage(stage); },
         {0xA5, 0x02, 0x00, 0x24, 0x00, 0x05, 0x03, 0x20, 0x55, 0x03, 0x21, 0x88, 0x13, 0xC4,
          0x09, 0x10, 0x27, 0x4C, 0x1D, 0x0A, 0x05, 0xE2, 0x04, 0x98, 0x3A, 0x71, 0x02, 0x10,
          0x98, 0x32, 0x00, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEE},
         1007},
    };
    for (const FrameRow &r : rows) {
        SCOPED_TRACE(r.name);
        m.Address = r.address;
        m.SetSequence(r.sequence);
        r.build(m);
        auto packets = Drain(m);
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].Data, r.frame);
        EXPECT_EQ(packets[0].Length, static_cast<int>(r.frame.size()));
        EXPECT_EQ(packets[0].Timeout, r.timeout);
        // The sequence is a byte, so after 255 it reads 0.
        EXPECT_EQ(m.Sequence(), static_cast<uint8_t>(r.sequence + 1));
    }
    for (const TTimerSetting &s : TimerSettings)
        *s.Value = s.Default;
}

TEST_F(ModuleRequests, BuildersClearTheirFlagAndNameTheirRead)
{
    struct Row {
        const char *name;
        std::function<void(TZRMModule &)> build;
        std::atomic<bool> TZRMModule::*flag;
        QString requestName;  // empty: the builder leaves the name alone
        bool setsDeadline;
    } rows[] = {
        {"status", &TZRMModule::RequestStatus, &TZRMModule::GotStatus, {}, true},
        {"user config", &TZRMModule::RequestUserConfig, &TZRMModule::GotUserConfig,
         QStringLiteral("Запрос польз. конф."), true},
        {"system config", &TZRMModule::RequestSysConfig, &TZRMModule::GotSysConfig,
         QStringLiteral("Запрос сис. конф."), true},
        {"versions", &TZRMModule::RequestVersions, &TZRMModule::GotVersions,
         QStringLiteral("Запрос зав. номеров"), true},
        {"cell data", &TZRMModule::RequestCellData, &TZRMModule::GotCellData, {}, true},
        {"free space", &TZRMModule::RequestFreeSpace, &TZRMModule::GotFreeSpace,
         QStringLiteral("Запрос свободного пространства"), false},
        {"erase", &TZRMModule::EraseMethods, &TZRMModule::GotMemoryReply, {}, false},
        {"stage", [](TZRMModule &x) { x.WriteStage(TStageFields{}); }, &TZRMModule::GotMemoryReply, {}, false},
    };
    // With the link open and closed alike; closed, nothing is queued and the
    // sequence stays.
    for (bool open : {true, false}) {
        // Closing the link changes only whether a packet is queued and the sequence advances; the
        // flag, name and deadline are handled alike.
        link.Open = open;
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(r.name) + (open ? " open" : " closed"));
            m.SetSequence(9);
            (m.*r.flag) = true;
            m.SetRequestName(QStringLiteral("before"));
            // Zeroed so a builder that sets no deadline is seen leaving it at 0.
            m.ReplyDeadline = 0;
            const uint64_t now = MsSinceStart();
            r.build(m);
            EXPECT_FALSE((m.*r.flag).load());
            EXPECT_EQ(m.RequestName(), r.requestName.isEmpty() ? QStringLiteral("before") : r.requestName);
            if (r.setsDeadline)
                EXPECT_GE(m.ReplyDeadline.load(), now + 1000);
            else
                EXPECT_EQ(m.ReplyDeadline.load(), 0u);
            EXPECT_EQ(m.QueueCount(), open ? 1 : 0);
            EXPECT_EQ(m.Sequence(), open ? 10 : 9);
            Drain(m);
        }
    }
    // With no connector, nothing is queued, yet the flag is still cleared.
    m.Connector = nullptr;  // no connector at all: nothing queued either
    m.RequestVersions();
    EXPECT_EQ(m.QueueCount(), 0);
    EXPECT_FALSE(m.GotVersions);
}

TEST_F(ModuleRequests, CellRequestCountsMissesAndResetsReceipts)
{
    // After one decoded cell, a new request clears every receipt and counts one more miss.
    m.DecodeReply(Reply(0, proto::cmdCellData, Concat({{0, 1}, Words({400, 2500})})));
    ASSERT_TRUE(m.CellReceived(0));
    m.CellMisses = 2;
    m.RequestCellData();
    EXPECT_EQ(m.CellMisses, 3);
    EXPECT_FALSE(m.CellReceived(0));
}

TEST_F(ModuleRequests, WriteUserConfigSavesOnlyWhatWasQueued)
{
    int saved = 0;
    // The hook must fire once per queued write, with the writing module, and never when nothing
    // was queued.
    m.OnUserConfigQueued = [&](TZRMModule &x) {
        EXPECT_EQ(&x, &m);
        ++saved;
    };
    link.Open = false;
    EXPECT_FALSE(m.WriteUserConfig());
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(m.QueueCount(), 0);
    link.Open = true;
    EXPECT_TRUE(m.WriteUserConfig());
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(m.QueueCount(), 1);
}

TEST_F(ModuleRequests, MethodHeaderLimitsNamesAndStageTypes)
{
    // Returns the 32-byte record at frame bytes 8 to 39, or 32 zero bytes on a wrong size, so the
    // checks below stay in range.
    auto recordOf = [&](auto build) {
        build();
        Bytes f = Single();
        EXPECT_EQ(f.size(), 41u);
        return f.size() == 41 ? Bytes(f.begin() + 8, f.begin() + 40) : Bytes(32);
    };

    // A 20-character name is cut to 17 at record bytes 1 to 17. With time and cycle count all
    // zero, bytes 22 to 25 go out as 100 each.
    TMethodHeaderFields h;  // 0 h 0 min 0 s and cycle count 0
    h.MethodName = QStringLiteral("Method-name-of-20-ch");
    Bytes r = recordOf([&] { m.WriteMethodHeader(h); });
    const QByteArray first17 = h.MethodName.left(17).toLatin1();
    EXPECT_EQ(Bytes(r.begin() + 1, r.begin() + 18), Bytes(first17.begin(), first17.end()));
    EXPECT_EQ(Bytes(r.begin() + 22, r.begin() + 26), (Bytes{100, 100, 100, 100}));

    // A 5-character name is padded with spaces through byte 17.
    h.MethodName = QStringLiteral("Short");
    h.Sec = 5;
    h.CycleCount = 255;
    r = recordOf([&] { m.WriteMethodHeader(h); });
    EXPECT_EQ(Bytes(r.begin() + 6, r.begin() + 18), Bytes(12, 0x20));
    EXPECT_EQ(Bytes(r.begin() + 22, r.begin() + 26), (Bytes{0, 0, 5, 255}));

    struct Row {
        int stageType;
        uint8_t code;
    } types[] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
    for (const Row &t : types) {
        TStageFields s;
        s.StageType = t.stageType;
        r = recordOf([&] { m.WriteStage(s); });
        EXPECT_EQ(r[0], proto::kRecordStage);
        EXPECT_EQ(r[1], t.code) << t.stageType;
    }
    // A type with no code is refused, not sent as a pause.
    TStageFields unknown;
    unknown.StageType = 7;
    EXPECT_FALSE(m.WriteStage(unknown));
    EXPECT_EQ(m.QueueCount(), 0);
}

// A record type of the program's own shape goes straight into the builders.
TEST_F(ModuleRequests, BuildersTakeRecordsWithTheSameFieldNames)
{
    // Frame byte 9 is the stage code, 0 for type 3, and byte 33 is the header's cycle count.
    struct Stage : TStageFields {
        QString Name = QStringLiteral("Пауза");
    } stage;
    stage.StageType = 3;
    struct Method : TMethodHeaderFields {
        int MethodId = 7;
    } method;
    method.CycleCount = 2;
    m.WriteStage(stage);
    m.WriteMethodHeader(method);
    auto packets = Drain(m);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].Data[9], 0);
    EXPECT_EQ(packets[1].Data[33], 2);
}

TEST_F(ModuleRequests, SetModeReplacesAWaitingSetMode)
{
    // The second SetMode overwrites the waiting frame in place, keeping its position and sequence
    // 0, and recomputes its CRC. It spends no sequence number, so Sequence() ends at 2.
    m.ModeRequest.SetCurrentRaw = 100;
    m.SetMode(proto::mdCharge);  // sequence 0
    m.RequestStatus();           // sequence 1
    m.ModeRequest.SetCurrentRaw = 200;
    m.SetMode(proto::mdStopOpen);  // replaces the first
    auto packets = Drain(m);
    ASSERT_EQ(packets.size(), 2u);
    const Bytes &setMode = packets[0].Data;
    EXPECT_EQ(setMode[proto::kOffSeq], 0);
    EXPECT_EQ(setMode[6], proto::mdStopOpen);
    EXPECT_EQ(setMode[8], 200);
    EXPECT_EQ(Crc8(setMode.data(), setMode.size()), 0);
    EXPECT_EQ(packets[1].Data[proto::kOffCmd], proto::cmdStatus);
    EXPECT_EQ(packets[1].Data.size(), 7u);
    EXPECT_EQ(m.Sequence(), 2);

    // Once the first has been taken for sending, a new one queues anew.
    m.SetMode(proto::mdCharge);
    // A taken frame is no longer waiting, so the next SetMode queues with sequence 3.
    ASSERT_TRUE(m.TakeRequest());
    m.SetMode(proto::mdDischarge);
    EXPECT_EQ(m.QueueCount(), 1);
    EXPECT_EQ(m.Sequence(), 4);
}

TEST_F(ModuleRequests, ConcurrentQueuingGivesConsecutiveSequenceBytes)
{
    // The consumer waits on the semaphore once per queued request, so it makes exactly 4000 takes
    // for the two producers' 4000 requests.
    constexpr int kPerThread = 2000;
    // The connector's side: woken once per queued request, takes it.
    struct WakingLink : FakeLink {
        std::counting_semaphore<> Ready{0};
        void RequestQueued() override
        {
            FakeLink::RequestQueued();
            Ready.release();
        }
    } waking;
    m.Connector = &waking;
    std::vector<TZRMPacket> taken;
    std::thread consumer([&] {
        for (int i = 0; i < 2 * kPerThread; ++i) {
            waking.Ready.acquire();
            if (auto p = m.TakeRequest())
                taken.push_back(std::move(*p));
        }
    });
    std::thread poll([&] {
        for (int i = 0; i < kPerThread; ++i)
            i % 2 ? m.RequestStatus() : m.RequestCellData();
    });
    std::thread main([&] {
        for (int i = 0; i < kPerThread; ++i)
            m.RequestVersions();
    });
    poll.join();
    main.join();
    consumer.join();

    ASSERT_EQ(taken.size(), 2u * kPerThread);
    // Sequence bytes must come out 0, 1, 2 and onward mod 256 in queue order, so numbering and
    // queuing happen as one step. A zero CRC shows each frame is whole.
    for (std::size_t i = 0; i < taken.size(); ++i) {
        const Bytes &f = taken[i].Data;
        ASSERT_EQ(f[proto::kOffSeq], static_cast<uint8_t>(i)) << i;
        ASSERT_EQ(Crc8(f.data(), f.size()), 0) << i;
    }
    // 4000 requests leave the byte at 4000 mod 256 = 160.
    EXPECT_EQ(m.Sequence(), static_cast<uint8_t>(2 * kPerThread));
    EXPECT_EQ(waking.Queued, 2 * kPerThread);
}
