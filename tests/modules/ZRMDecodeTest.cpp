#include "modules/ModuleTestKit.h"
#include "modules/Values.h"

#include <gtest/gtest.h>

using namespace proto;

namespace {

class ModuleReplies : public ::testing::Test {
protected:
    void SetUp() override
    {
        m.Connector = &link;
        TUserConfig &c = m.UserConfig;
        c.K1Ic = 1000, c.BIc = 100, c.DIc = 3;  // charge A = (raw - 100) / 1
        c.K1Id = 2000, c.BId = 50, c.DId = 3;   // discharge A = 2 (raw - 50)
        c.K1U = 1, c.BU = 0, c.DU = 2;          // V = raw / 100
        c.K1Add = 1, c.BAdd = 0, c.DAdd = 0;
    }

    static Bytes StatusData(uint8_t mode, uint16_t current)
    {
        return Concat({{mode, 0}, Words({current, 1260, 7}),
                       {16, 152, 0xF0, 248, 1, 2, 255, 255, 60, 0}});
    }

    FakeLink link;
    TZRMModule m;
};

}  // namespace

TEST_F(ModuleReplies, StatusConvertsWithTheModeChannel)
{
    struct Row {
        const char *name;
        uint8_t mode;
        uint16_t raw;
        double current;
    } rows[] = {
        {"charge", mdCharge, 1100, 1000.0},
        {"discharge is negative", mdDischarge, 1100, -2100.0},
        {"at or below offset", mdCharge, 100, 0.0},
        {"discharge below offset", mdDischarge, 40, 0.0},
    };
    for (const Row &r : rows) {
        m.Unanswered = 4;
        m.DecodeReply(Reply(2, cmdStatus, StatusData(r.mode, r.raw)));
        EXPECT_DOUBLE_EQ(m.MeasuredCurrent, r.current) << r.name;
        EXPECT_EQ(m.Unanswered, 0) << r.name;
    }
    EXPECT_DOUBLE_EQ(m.MeasuredVoltage, 12.6);
    EXPECT_DOUBLE_EQ(m.MeasuredAddParam, 7.0);
    EXPECT_EQ(m.TempTrans, 25.5);
    EXPECT_EQ(m.TempDiode, -0.5);
    EXPECT_EQ(m.TempD1, 0.0);  // no sensor
    EXPECT_EQ(m.TempD2, 60.0);
    EXPECT_EQ(m.Status.TempRaw[TStatusBlock::tiRaw], (TTempPair{1, 2}));
    EXPECT_TRUE(m.GotStatus);
}

TEST_F(ModuleReplies, ShortStatusChangesOnlyWhatItCovers)
{
    m.DecodeReply(Reply(2, cmdStatus, StatusData(mdCharge, 1100)));
    const TStatusBlock before = m.Status;
    m.GotStatus = false;
    m.DecodeReply(Reply(2, cmdStatus, Concat({{mdDischarge, 9}, Words({1050, 2000})})));
    EXPECT_EQ(m.Status.DeviceMode, mdDischarge);
    EXPECT_EQ(m.Status.DeviceError, 9);
    EXPECT_EQ(m.Status.CurrentRaw, 1050);
    EXPECT_EQ(m.Status.VoltageRaw, 2000);
    EXPECT_EQ(m.Status.AddRaw, before.AddRaw);
    EXPECT_EQ(m.Status.TempRaw, before.TempRaw);
    EXPECT_TRUE(m.GotStatus);
}

TEST_F(ModuleReplies, EveryCutOfEveryReplyStaysInsideItsBuffer)
{
    const Bytes cells = Concat({{0, 3}, Words({400, 2500, 401, 2501, 402, 2502})});
    const struct {
        uint8_t cmd;
        Bytes data;
    } replies[] = {
        {cmdStatus, StatusData(mdCharge, 1100)},
        {cmdUserConfig, Concat({{0, 2}, Words({1, 2, 3, 4, 5, 6, 7, 8}), {1, 2, 3, 4}})},
        {cmdSysConfig, Concat({{1, 2}, Words({3, 4, 5, 6}), {7, 8, 9}})},
        {cmdVersion, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {cmdMemory, {0, 0x34, 0x12}},
        {cmdAck, {1, 2}},
        {cmdCellData, cells},
        {6, {1, 2, 3}},
    };
    for (const auto &r : replies) {
        T_Bytes full = Reply(2, r.cmd, r.data);
        for (int cut = 0; cut <= full.Size(); ++cut) {
            // The length byte keeps claiming the full frame.
            m.DecodeReply(T_Bytes(full.Buffer(), cut));
        }
    }
    // A cut inside the last cell stores only the cells it holds.
    m.RequestCellData();
    T_Bytes full = Reply(2, cmdCellData, cells);
    m.DecodeReply(T_Bytes(full.Buffer(), full.Size() - 2));
    EXPECT_TRUE(m.CellReceived(1));
    EXPECT_FALSE(m.CellReceived(2));
    EXPECT_FALSE(m.GotCellData);
}

TEST_F(ModuleReplies, CellsArriveInParts)
{
    m.RequestCellData();
    Bytes first = {0, 40};
    for (int i = 0; i < 20; ++i)
        PutWord(first, static_cast<uint16_t>(400 + i)), PutWord(first, 2500);
    ASSERT_EQ(first.size() + 2, 84u);  // N = 84
    m.DecodeReply(Reply(2, cmdCellData, first));
    EXPECT_TRUE(m.CellReceived(19));
    EXPECT_FALSE(m.CellReceived(20));
    EXPECT_EQ(m.CellRecords[19].Voltage, 419);
    EXPECT_FALSE(m.GotCellData);
    EXPECT_EQ(m.CellMisses, 1) << "only a whole set ends the misses";

    Bytes second = {20, 40};
    for (int i = 0; i < 20; ++i)
        PutWord(second, 0xFFFF), PutWord(second, 0xFFFF);
    m.DecodeReply(Reply(2, cmdCellData, second));
    EXPECT_TRUE(m.GotCellData);
    EXPECT_EQ(m.CellMisses, 0);
    EXPECT_EQ(m.CellRecords[39].Temperature, 0xFFFF);
}

TEST_F(ModuleReplies, EmptyCellReplyKeepsMisses)
{
    m.CellCount = 5;
    m.CellMisses = 2;
    m.Unanswered = 3;
    m.DecodeReply(Reply(2, cmdCellData, {}));
    EXPECT_EQ(m.CellCount, 0);
    EXPECT_TRUE(m.GotCellData);
    EXPECT_EQ(m.CellMisses, 2);
    EXPECT_EQ(m.Unanswered, 0);
}

TEST_F(ModuleReplies, CellsPastTheLastSlotAreNotStoredAndNeverComplete)
{
    m.RequestCellData();
    // 90 cells' worth of records in one reply claiming 100 cells.
    Bytes data = {0, 100};
    for (int i = 0; i < 60; ++i)
        PutWord(data, static_cast<uint16_t>(i)), PutWord(data, 0);
    m.DecodeReply(Reply(2, cmdCellData, data));
    data = {60, 100};
    for (int i = 60; i < 100; ++i)  // indices 90..99 have no slot
        PutWord(data, static_cast<uint16_t>(i)), PutWord(data, 0);
    m.DecodeReply(Reply(2, cmdCellData, data));
    EXPECT_EQ(m.CellRecords[89].Voltage, 89);
    EXPECT_TRUE(m.CellReceived(89));
    EXPECT_FALSE(m.GotCellData);
    EXPECT_FALSE(m.AllCellsReceived());

    // A start index beyond every slot stores nothing.
    m.RequestCellData();
    m.DecodeReply(Reply(2, cmdCellData, Concat({{200, 10}, Words({1, 2})})));
    EXPECT_EQ(m.CellStart, 200);
    EXPECT_FALSE(m.GotCellData);
}

// A command-2 reply is read as the device's calibration, but moves the
// module only when it echoes the address the module's own write asked for:
// a reply naming another address (another device's frame, one answering
// under a wrong address) must not take the module out of its place in the
// poll. What is refused is said once in the link log.
TEST_F(ModuleReplies, OnlyTheEchoOfTheAddressAskedForMovesTheModule)
{
    const Bytes coefficients = Concat({Words({11, 12, 13, 14, 21, 22, 23, 24}), {1, 2, 3, 4}});
    struct Row {
        const char *name;
        int asked;         // AddressAsked before the reply
        uint8_t reported;  // the address the reply names
        bool moves;
        int askedAfter;
    } rows[] = {
        {"not asked for", -1, 5, false, -1},
        {"the echo of the address asked", 5, 5, true, -1},
        {"the echo of the last slot", 16, 16, true, -1},
        {"another address than the one asked", 5, 6, false, 5},
        {"its own address", -1, 2, false, -1},
        {"its own address while a change is under way", 5, 2, false, 5},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        link.Moves.clear();
        m.Address = 2;
        m.UserConfig.Address = 2;
        m.AddressAsked = r.asked;
        m.Unanswered = 2;
        m.ClearLinkLog();
        m.DecodeReply(Reply(2, cmdUserConfig, Concat({{1, r.reported}, coefficients})));
        EXPECT_EQ(m.Address, r.moves ? r.reported : 2);
        EXPECT_EQ(m.UserConfig.Address, r.reported) << "the reply is read as it stands";
        EXPECT_EQ(m.AddressAsked, r.askedAfter);
        ASSERT_EQ(link.Moves.size(), r.moves ? 1u : 0u);
        if (r.moves) {
            EXPECT_EQ(link.Moves[0].Module, &m);
            EXPECT_EQ(link.Moves[0].From, 2);
            EXPECT_EQ(link.Moves[0].To, r.reported);
        }
        EXPECT_EQ(m.UserConfig.K1Ic, 11);
        EXPECT_EQ(m.UserConfig.BId, 24);
        EXPECT_EQ(m.UserConfig.DId, 4);
        EXPECT_TRUE(m.GotUserConfig);
        EXPECT_EQ(m.Unanswered, 0);
        // Refused: said once, however often the device repeats it.
        m.DecodeReply(Reply(2, cmdUserConfig, Concat({{1, r.reported}, coefficients})));
        const bool refused = !r.moves && r.reported != 2;
        EXPECT_EQ(m.LinkLog().filter(QStringLiteral("остаётся на адресе")).size(), refused ? 1 : 0)
            << m.LinkLog().join(QLatin1Char('\n')).toStdString();
    }
    // Without a connector the echo asked for still changes the address.
    m.Connector = nullptr;
    m.AddressAsked = 9;
    m.DecodeReply(Reply(2, cmdUserConfig, {0, 9}));
    EXPECT_EQ(m.Address, 9);

    // A reply without the address byte moves nothing.
    m.Connector = &link;
    link.Moves.clear();
    m.AddressAsked = 4;
    m.DecodeReply(Reply(9, cmdUserConfig, {}));
    EXPECT_EQ(m.Address, 9);
    EXPECT_EQ(m.AddressAsked, 4);
    EXPECT_TRUE(link.Moves.empty());
}

// A calibration write asks for the address only with its flag, and only
// when it is queued; a write taken back before it went out asks for nothing.
TEST_F(ModuleReplies, AWriteWithTheAddressFlagAsksForItsAddress)
{
    m.Address = 2;
    m.PendingUserConfig = m.UserConfig;
    m.PendingUserConfig.Address = 7;
    m.PendingUserConfig.Flags = 1;  // EEPROM only: the address stays
    ASSERT_TRUE(m.WriteUserConfig());
    EXPECT_EQ(m.AddressAsked, -1);
    m.PendingUserConfig.Flags = 1 | TUserConfig::kFlagTakeAddress;
    ASSERT_TRUE(m.WriteUserConfig());
    EXPECT_EQ(m.AddressAsked, 7);
    EXPECT_TRUE(m.WithdrawUserConfigWrite());
    EXPECT_EQ(m.AddressAsked, 7) << "the write taken back did not ask for it";
    EXPECT_TRUE(m.WithdrawUserConfigWrite());
    EXPECT_EQ(m.AddressAsked, -1);
    link.Open = false;
    EXPECT_FALSE(m.WriteUserConfig());
    EXPECT_EQ(m.AddressAsked, -1) << "nothing queued, nothing asked";
}

TEST_F(ModuleReplies, SystemVersionMemoryAckAndUnknownCommands)
{
    m.DecodeReply(Reply(2, cmdSysConfig, Concat({{1, 2}, Words({3000, 4000, 5000, 6000}), {7, 8, 9}})));
    EXPECT_EQ(m.SysConfig.MaxU, 3000);
    EXPECT_EQ(m.SysConfig.MaxPow, 6000);
    EXPECT_EQ(m.SysConfig.GroupCount, 9);
    EXPECT_TRUE(m.GotSysConfig);

    m.DecodeReply(Reply(2, cmdVersion, {1, 2, 3, 4, 10, 11, 12, 13, 14, 15, 16, 17}));
    EXPECT_EQ(m.BlockVersion, (std::array<uint8_t, 2>{1, 2}));
    EXPECT_EQ(m.SoftVersion, (std::array<uint8_t, 2>{3, 4}));
    EXPECT_EQ(m.Serial[7], 17);
    EXPECT_TRUE(m.GotVersions);

    m.DecodeReply(Reply(2, cmdMemory, {1, 0x34, 0x12}));
    EXPECT_EQ(m.MemoryResult, 1);
    EXPECT_EQ(m.FreeMemory, 0x1234);
    EXPECT_TRUE(m.GotFreeSpace);
    EXPECT_TRUE(m.GotMemoryReply);
    // A bare memory reply: the result defaults to 0, free memory stays.
    m.DecodeReply(Reply(2, cmdMemory, {}));
    EXPECT_EQ(m.MemoryResult, 0);
    EXPECT_EQ(m.FreeMemory, 0x1234);

    m.Unanswered = 3;
    m.DecodeReply(Reply(2, cmdAck, {1, 2}));
    EXPECT_TRUE(m.GotAck);
    EXPECT_EQ(m.Unanswered, 0);

    m.Unanswered = 3;
    m.DecodeReply(Reply(2, 6, {mdCharge, 0, 1, 2}));
    EXPECT_EQ(m.Unanswered, 3);
    EXPECT_EQ(m.Status.DeviceMode, 0);
}
