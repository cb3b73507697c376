// Writing methods into a module's memory against a scripted module: the
// room rule, the questions on silence and failure, the order, the alias as
// sent, erase and the address guard.
#include "methods/WriteMethods.h"
#include "modules/ZRMRegistry.h"

#include "../modules/ModuleTestKit.h"
#include "common/FakePrompter.h"
#include "data/DataFixture.h"
#include "platform/Ini.h"
#include "shell/Clock.h"
#include "shell/Settings.h"

#include <deque>

using namespace fixture;

namespace {

// The module's memory reply: status, free bytes.
struct MemoryReply {
    // Status byte; the tests use 0 for success and anything else, here 1, for a failed write.
    uint8_t Result = 0;
    // Sent low byte first, then high byte, as the Wait lambda builds the reply.
    uint16_t Free = 0;
};

// Fixture with module 3 on a FakeLink and a TWriteMethods whose module lookup, waits and questions
// are all replaced, so every exchange with the module is scripted from the queues below.
class WriteMethodsTest : public DataTest {
protected:
    void SetUp() override
    {
        DataTest::SetUp();
        universal = UniversalId();
        module->Connector = &link;
        module->Address = 3;
        // The room rule starts from this count until a reply replaces it.
        module->FreeMemory = 1000;
        w = std::make_unique<TWriteMethods>(M());
        // Aliases are kept in an INI file in the test's temporary folder.
        w->ConfigPath = dir.path() + "/config.ini";
        // Only address 3 resolves; any other address finds nothing.
        w->Find = [this](uint8_t a) { return a == 3 ? module : nullptr; };
        // Each wait takes what was queued and answers with the next scripted
        // reply; none left: the module stays silent.
        w->Wait = [this](TZRMModule &m, uint64_t deadline) {
            // Records how long each wait was given, so tests can check the per-record timeouts.
            waits.push_back(deadline - MsSinceStart());
            // Drain empties the module's queue; each packet's data becomes one entry of sent.
            for (TZRMPacket &p : Drain(m))
                sent.push_back(p.Data);
            if (replies.empty())
                return;
            const auto r = replies.front();
            replies.pop_front();
            // A nullopt entry uses up a wait without an answer, which the writer sees as silence.
            if (r)
                m.DecodeReply(Reply(3, proto::cmdMemory, {r->Result, uint8_t(r->Free & 0xFF), uint8_t(r->Free >> 8)}));
        };
        w->Ask.YesNo = [this](const QString &q) {
            asked << q;
            // Answers are taken in order; once they run out every question is answered no.
            const bool a = !answers.empty() && answers.front();
            if (!answers.empty())
                answers.pop_front();
            return a;
        };
        w->Ask.Ok = [this](const QString &m) { told << m; };
        // Any error box fails the test.
        w->Ask.Error = [this](const QString &m) { ADD_FAILURE() << m.toStdString(); };
    }
    // The module is shared, so its pointer to this fixture's link is cleared before the link is
    // destroyed.
    void TearDown() override { module->Connector = nullptr; }

    // A common-library method with `stages` charge stages.
    int64_t Method(const QString &name, int pos, int stages)
    {
        // pos is the list position that sets the rows' order after Fill.
        const int64_t id = AddMethod(M(), {.Name = name, .pos = pos});
        AddLink(M(), {.model = universal, .method = id, .used = 1});
        for (int k = 1; k <= stages; ++k)
            AddStage(M(), {.method = id, .pos = k});
        return id;
    }
    // Queues n successful memory replies, each reporting free bytes.
    void Ok(int n, uint16_t free = 900)
    {
        for (int i = 0; i < n; ++i)
            replies.push_back(MemoryReply{0, free});
    }
    // Marker and name bytes of every record sent.
    std::vector<std::pair<uint8_t, QByteArray>> Records() const
    {
        std::vector<std::pair<uint8_t, QByteArray>> out;
        for (const auto &f : sent) {
            // Frames shorter than one record plus one trailing byte cannot hold a record and are
            // skipped.
            if (f.size() < 1 + 32)
                continue;
            // The 32-byte record is taken to end one byte before the frame's end: in a 41-byte
            // frame it starts at 41 − 1 − 32 = 8.
            const auto *rec = f.data() + f.size() - 1 - 32;
            // First record byte is the marker, the next 17 are the name field.
            out.push_back({rec[0], QByteArray(reinterpret_cast<const char *>(rec + 1), 17)});
        }
        return out;
    }

    int64_t universal = 0;
    FakeLink link;
    ModulePtr module = std::make_shared<TZRMModule>();
    std::unique_ptr<TWriteMethods> w;
    // One entry per wait; nullopt stands for silence.
    std::deque<std::optional<MemoryReply>> replies;
    std::deque<bool> answers;
    std::vector<std::vector<uint8_t>> sent;
    std::vector<uint64_t> waits;
    QStringList asked, told;
};

}  // namespace

TEST(WriteMethodsRules, RoomAndAddress)
{
    struct Row {
        // The expected rooms agree with (free − 32) / 31 cut toward zero: (1000 − 32) / 31 = 31,
        // (63 − 32) / 31 = 1, 20 gives 0, while 0 and 1 give −1.
        int free, room;
    } rooms[] = {{1000, 31}, {20, 0}, {0, -1}, {1, -1}, {32, 0}, {63, 1}, {65535, 2113}};
    for (const Row &r : rooms)
        EXPECT_EQ(TWriteMethods::Room(r.free), r.room) << r.free;

    // Every address a connector serves, 0 included; nothing wraps onto one.
    struct Addr {
        const char *text;
        int address;  // -1: refused
    } addrs[] = {{"0", 0},    {"1", 1},    {"16", 16},  {" 7 ", 7}, {"-1", -1}, {"17", -1},
                 {"255", -1}, {"511", -1}, {"259", -1}, {"", -1},   {"x", -1},  {"-3", -1}};
    // Addresses 0 to 16 are accepted with surrounding spaces trimmed; 17 and above, negatives,
    // empty and non-numeric text are refused.
    for (const Addr &a : addrs) {
        const auto taken = TWriteMethods::Address(a.text);
        EXPECT_EQ(taken ? int(*taken) : -1, a.address) << a.text;
    }
}

TEST_F(WriteMethodsTest, FillAliasesAndOrder)
{
    Method("Заряд аккумулятора стартерного", 1, 1);
    const int64_t b = Method("Разряд", 2, 1);
    // A 70-character name with no stages, kept to 60 characters in its row.
    Method(QString(70, 'x'), 3, 0);
    // Aliases live in the "Aliace" section under id_<method id>; the "Other" key checks that
    // SetAlias keeps the rest of the file.
    IniFile::Modify(w->ConfigPath, [&](IniFile &ini) {
        ini.WriteString("Aliace", "id_" + QString::number(b), "Р-1");
        ini.WriteString("Other", "keep", "1");
    });
    ASSERT_TRUE(w->Fill().ok());
    ASSERT_EQ(w->Rows.size(), 3u);
    EXPECT_EQ(w->Rows[0].ShortName, "Заряд аккуму");  // no key: first 12 of the name
    EXPECT_EQ(w->Rows[1].ShortName, "Р-1");
    // The 70-character name is cut to 60.
    EXPECT_EQ(w->Rows[2].Name.size(), 60);
    // No is taken from the stored list position.
    EXPECT_EQ(w->Rows[2].No, 3);

    // 15 characters typed: 12 shown and sent, 15 kept in the file with the other keys.
    EXPECT_TRUE(w->SetAlias(0, "123456789012345"));
    EXPECT_EQ(w->Rows[0].ShortName, "123456789012");
    IniFile ini(w->ConfigPath);
    EXPECT_EQ(ini.ReadString("Aliace", "id_" + QString::number(w->Rows[0].MethodId), {}), "123456789012345");
    EXPECT_EQ(ini.ReadString("Aliace", "id_" + QString::number(b), {}), "Р-1");
    EXPECT_EQ(ini.ReadString("Other", "keep", {}), "1");

    // SetNo returns the row's new index: renumbered to 0 it sorts ahead of the row numbered 1.
    EXPECT_EQ(w->SetNo(1, 0), 0u);  // the second renumbered to 0 leads
    EXPECT_EQ(w->Rows[0].MethodId, b);
}

TEST_F(WriteMethodsTest, WritesTickedRowsInNumberOrderWithTheAliasAsName)
{
    // "Первый" has two stages and position 1; the alias is set on the second row, and SetNo then
    // moves that row first.
    Method("Первый", 1, 2);
    Method("Заряд 1А полный", 2, 1);
    ASSERT_TRUE(w->Fill().ok());
    w->SetAlias(1, "Заряд 1А");
    w->Toggle(0);
    w->Toggle(1);
    w->SetNo(1, 0);
    // Two headers plus three stages, each acknowledged.
    Ok(5);
    QStringList states;
    w->State = [&](const QString &s) { states << s; };
    EXPECT_EQ(w->WriteToDevice("3"), TWriteMethods::Outcome::Done);
    const auto rec = Records();
    ASSERT_EQ(rec.size(), 5u);
    // The renumbered method goes first: its header, its one stage, then the other header and its
    // two stages.
    EXPECT_EQ(rec[0].first, 0xAA);
    const uint8_t name[17] = {0xA4, 0x61, 0x70, 0xC7, 0xE3, 0x20, 0x31, 0x41, 0x20,
                              0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
    // The name field carries the alias, not the full method name.
    EXPECT_EQ(rec[0].second, QByteArray(reinterpret_cast<const char *>(name), 17));
    EXPECT_EQ(rec[1].first, 0x55);
    EXPECT_EQ(rec[2].first, 0xAA);
    EXPECT_EQ(rec[3].first, 0x55);
    EXPECT_EQ(rec[4].first, 0x55);
    EXPECT_TRUE(asked.isEmpty());
    // State texts use the full name, and the last one is empty.
    EXPECT_EQ(states.first(), "Записываем метод Заряд 1А полный");
    EXPECT_TRUE(states.contains("Записываем этап Заряд"));
    EXPECT_EQ(states.last(), "");
    // The module's free count ends at the last reply's value.
    EXPECT_EQ(module->FreeMemory, 900);
}

TEST_F(WriteMethodsTest, RoomRuleAsksAndLeavesTheMethodOut)
{
    // With 1000 free the room is 31 stages: 32 stages fail the rule, exactly 31 fit.
    Method("Длинный", 1, 32);
    Method("Ровно", 2, 31);
    Method("Пустой", 3, 0);
    ASSERT_TRUE(w->Fill().ok());
    for (size_t i = 0; i < 3; ++i)
        w->Toggle(i);
    // The single yes skips "Длинный" and goes on.
    answers = {true};
    // One reply for the header of "Ровно", one for each of its 31 stages, then one for the header
    // of "Пустой".
    replies = {MemoryReply{0, 1000}};
    for (int i = 0; i < 31; ++i)
        replies.push_back(MemoryReply{0, 20});  // after the 31 stages only 20 bytes are left
    replies.push_back(MemoryReply{0, 0});
    EXPECT_EQ(w->WriteToDevice("3"), TWriteMethods::Outcome::Done);
    EXPECT_EQ(asked, QStringList({"Недостаточно места для записи метода Длинный. Продолжить?"}));
    // With 20 bytes left Room gives 0, which still admits a method without stages.
    EXPECT_EQ(Records().size(), 1u + 31u + 1u);  // room 0 still takes a method without stages

    // With 0 or 1 byte free even a method without stages is refused; "Нет" stops.
    sent.clear();
    asked.clear();
    // Room(1) is −1, so the first ticked method already fails the rule, and the no answer stops
    // before anything is sent.
    module->FreeMemory = 1;
    answers = {false};
    EXPECT_EQ(w->WriteToDevice("3"), TWriteMethods::Outcome::Stopped);
    EXPECT_EQ(asked.size(), 1);
    EXPECT_TRUE(sent.empty());
}

TEST_F(WriteMethodsTest, SilenceAndFailureAskAndNothingIsResent)
{
    Method("А", 1, 2);
    Method("Б", 2, 1);
    ASSERT_TRUE(w->Fill().ok());
    w->Toggle(0);
    w->Toggle(1);
    // Per-record timeouts for headers and stages, in ms.
    TimeoutMethodLoad = 1000;
    TimeoutStageLoad = 500;
    // A: header acknowledged, stage 1 answers status 1, stage 2 silent.
    // B: header silent -> its stage is never sent.
    replies = {MemoryReply{0, 900}, MemoryReply{1, 900}, std::nullopt, std::nullopt};
    // Every error question is answered yes, so the walk reaches the end.
    answers = {true, true, true};
    EXPECT_EQ(w->WriteToDevice("3"), TWriteMethods::Outcome::Done);
    EXPECT_EQ(asked, QStringList({"Ошибка записи этапа Заряд. Продолжить?", "Ошибка записи этапа Заряд. Продолжить?",
                                  "Ошибка записи метода Б. Продолжить?"}));
    EXPECT_EQ(Records().size(), 4u);  // header, two stages, header: no repeat, no stage of Б
    ASSERT_EQ(waits.size(), 4u);
    // Each wait is given its timeout plus 100 ms: 1000 + 100 for a header, 500 + 100 for a stage.
    EXPECT_NEAR(double(waits[0]), 1100, 5);
    EXPECT_NEAR(double(waits[1]), 600, 5);

    // "Нет" at the first failure stops the walk.
    sent.clear();
    asked.clear();
    // A failed status on the first header; no stops the walk with only that header sent.
    replies = {MemoryReply{1, 900}};
    answers = {false};
    EXPECT_EQ(w->WriteToDevice("3"), TWriteMethods::Outcome::Stopped);
    EXPECT_EQ(asked, QStringList({"Ошибка записи метода А. Продолжить?"}));
    EXPECT_EQ(Records().size(), 1u);
}

// A library method with one value at its bounds or one field step past
// them, as the writing sends it: a bound goes out in its field, a step past
// sends nothing of the method and asks whether to go on, naming the value.
TEST_F(WriteMethodsTest, EachStoredValueAtItsBoundsIsSentAndOneStepPastIsNot)
{
    struct Row {
        const char *name;
        const char *table, *column;
        double below, min, max, above;
        // A frame is 8 bytes before its record, so a field lies at frame byte 8 + offset.
        int record, offset;  // 0 the header, 1 the stage; offset in the record
        Bytes minBytes, maxBytes;
    } rows[] = {
        // The current is capacity x percentage (here x 100 %).
        {"current", "methods", "Capacity", -0.01, 0, 655.35, 655.36, 0, 18, {0, 0}, {0xFF, 0xFF}},
        {"voltage", "methods", "Voltage", -0.01, 0, 655.35, 655.36, 0, 20, {0, 0}, {0xFF, 0xFF}},
        // 0 s is no limit (100 three times); -3600 once went out as FF 00 00.
        {"time limit", "methods", "Duration", -3600, 0, 921599, 921600, 0, 22, {100, 100, 100}, {255, 59, 59}},
        {"cycles", "methods", "CycleCount", -1, 0, 255, 256, 0, 25, {100}, {255}},
        {"type", "stages", "StageType", -5, 0, 3, 4, 1, 1, {1}, {0}},
        {"end bits", "stages", "EndType", -1, 0, 63, 64, 1, 2, {0}, {63}},
        {"charge current", "stages", "CurrencyCharge", -1, 0, 6.5535, 7, 1, 3, {0, 0}, {0xFF, 0xFF}},
        {"charge voltage", "stages", "VoltageCharge", -0.0001, 0, 6.5535, 6.5536, 1, 5, {0, 0}, {0xFF, 0xFF}},
        {"discharge current", "stages", "CurrencyDischarge", -0.0001, 0, 6.5535, 6.5536, 1, 7, {0, 0}, {0xFF, 0xFF}},
        {"discharge voltage", "stages", "VoltageDischarge", -0.0001, 0, 6.5535, 6.5536, 1, 9, {0, 0}, {0xFF, 0xFF}},
        {"charge time", "stages", "ChargeTime", -1, 0, 255, 256, 1, 11, {0}, {255}},
        {"discharge time", "stages", "DischargeTime", -1, 0, 255, 256, 1, 12, {0}, {255}},
        {"end current", "stages", "EndCurrency", -0.0001, 0, 6.5535, 6.5536, 1, 13, {0, 0}, {0xFF, 0xFF}},
        {"end voltage", "stages", "EndVoltage", -0.0001, 0, 6.5535, 6.5536, 1, 15, {0, 0}, {0xFF, 0xFF}},
        {"end drop", "stages", "EndDeltaVoltage", -0.0001, 0, 6.5535, 6.5536, 1, 17, {0, 0}, {0xFF, 0xFF}},
        {"end temperature", "stages", "EndTemperature", -128.0625, -128, 127.9375, 128, 1, 19, {0x80, 0}, {0x70, 0xFF}},
        {"end capacity", "stages", "EndCapacity", -0.01, 0, 655.35, 655.36, 1, 21, {0, 0}, {0xFF, 0xFF}},
        // 1e300 once went out as FF FF FF.
        {"stage time limit", "stages", "EndDuration", -1, 0, 921599, 1e300, 1, 23, {0, 0, 0}, {255, 59, 59}},
    };
    // One method with one stage; its header and stage are the only two frames on success.
    const int64_t id = Method("М", 1, 1);
    ASSERT_TRUE(w->Fill().ok());
    w->Toggle(0);
    for (const Row &r : rows) {
        struct Step {
            const char *at;
            double value;
            const Bytes *field;  // null: nothing sent
        } steps[] = {{"below", r.below, nullptr}, {"min", r.min, &r.minBytes}, {"max", r.max, &r.maxBytes},
                     {"above", r.above, nullptr}};
        for (const Step &st : steps) {
            SCOPED_TRACE(std::string(r.name) + " " + st.at);
            // Every column is reset to an in-range value before each step, so only the column
            // under test can be out of range.
            ASSERT_TRUE(M().exec("update methods set Capacity = 10, CapacityProcent = 100, Voltage = 12, Duration = "
                                 "60, CycleCount = 1 where id = :m",
                                 {{"m", qlonglong(id)}})
                            .ok());
            ASSERT_TRUE(M().exec("update stages set StageType = 0, EndType = 0, CurrencyCharge = 1, VoltageCharge = 1, "
                                 "CurrencyDischarge = 1, VoltageDischarge = 1, ChargeTime = 1, DischargeTime = 1, "
                                 "EndCurrency = 1, EndVoltage = 1, EndDeltaVoltage = 1, EndTemperature = 1, "
                                 "EndCapacity = 1, EndDuration = 60 where idMethod = :m",
                                 {{"m", qlonglong(id)}})
                            .ok());
            // methods rows are keyed by id, stages rows by idMethod.
            const QString key = r.record == 0 ? "id" : "idMethod";
            ASSERT_TRUE(M().exec(QStringLiteral("update %1 set %2 = :v where %3 = :m").arg(r.table, r.column, key),
                                 {{"v", st.value}, {"m", qlonglong(id)}})
                            .ok());
            sent.clear();
            asked.clear();
            // The yes lets the walk finish as Done even when the method is refused.
            answers = {true};
            Ok(2);
            EXPECT_EQ(w->WriteToDevice("3"), TWriteMethods::Outcome::Done);
            // Unused replies are dropped so the next step starts with an empty queue.
            replies.clear();
            if (!st.field) {
                EXPECT_TRUE(sent.empty());
                ASSERT_EQ(asked.size(), 1);
                // The question names the method, then a colon and the offending value.
                EXPECT_TRUE(asked[0].startsWith("Ошибка записи метода М: ")) << asked[0].toStdString();
                EXPECT_TRUE(asked[0].endsWith(". Продолжить?"));
                continue;
            }
            EXPECT_TRUE(asked.isEmpty()) << asked.join(" | ").toStdString();
            ASSERT_EQ(sent.size(), 2u);
            // Frame 0 is the header, frame 1 the stage.
            const auto &frame = sent[size_t(r.record)];
            ASSERT_EQ(frame.size(), 41u);
            // For example voltage at header offset 20 is read from frame bytes 28 and 29.
            const auto at = frame.begin() + 8 + r.offset;
            EXPECT_EQ(Bytes(at, at + long(st.field->size())), *st.field);
        }
    }
}

TEST_F(WriteMethodsTest, TheShutDownEndsTheWalkAtItsNextStep)
{
    Method("А", 1, 2);
    Method("Б", 2, 2);
    ASSERT_TRUE(w->Fill().ok());
    w->Toggle(0);
    w->Toggle(1);
    // Enough replies for both methods, so only the shutdown flag can end the walk early.
    Ok(6);
    const auto wait = w->Wait;
    w->Wait = [&](TZRMModule &m, uint64_t deadline) {
        // The saved scripted wait still runs first, so the stage is sent and answered before the
        // flag is raised.
        wait(m, deadline);
        if (waits.size() == 2)
            ShuttingDown = true;  // asked for while the first stage was awaited
    };
    EXPECT_EQ(w->WriteToDevice("3"), TWriteMethods::Outcome::Stopped);
    // ShuttingDown is a shared flag; it is reset so later tests are not stopped.
    ShuttingDown = false;
    EXPECT_EQ(Records().size(), 2u) << "the header and the stage under way, nothing after";
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_FALSE(w->Busy());
}

TEST_F(WriteMethodsTest, EraseAndTheAddressGuard)
{
    Method("А", 1, 1);
    ASSERT_TRUE(w->Fill().ok());
    // The erase reply reports 4000 free, which becomes the module's count.
    replies = {MemoryReply{0, 4000}};
    EXPECT_EQ(w->Erase("3"), TWriteMethods::Outcome::Done);
    EXPECT_EQ(told, QStringList({"Очистки памяти произведена."}));
    EXPECT_EQ(w->FreeSpace("3"), 4000);
    ASSERT_EQ(sent.size(), 1u);
    // The byte before the frame's last one carries the erase command.
    EXPECT_EQ(sent[0][sent[0].size() - 2], proto::kMemErase);
    // Erasing leaves the method list as it was.
    EXPECT_EQ(w->Rows.size(), 1u);  // the list stays

    replies = {MemoryReply{1, 4000}};
    w->Erase("3");
    replies = {std::nullopt};
    w->Erase("3");
    // A failed status and silence give the same message.
    EXPECT_EQ(told.mid(1), QStringList({"Ошибка очистки памяти.", "Ошибка очистки памяти."}));

    // 259 would wrap to 3 in a byte; it finds nothing, sends nothing.
    FakePrompter prompter;
    sent.clear();
    w->Find = [this](uint8_t a) { return a == 3 ? module : nullptr; };
    // 255 and 259 are refused by Address, and 4 is an accepted address that Find does not resolve.
    for (const char *typed : {"259", "255", "4"}) {
        EXPECT_EQ(w->FreeSpace(typed), 0) << typed;
        EXPECT_EQ(w->WriteToDevice(typed), TWriteMethods::Outcome::NotFound);
        EXPECT_EQ(w->Erase(typed), TWriteMethods::Outcome::NotFound);
    }
    EXPECT_TRUE(sent.empty());
    // Nothing was queued on the module either.
    EXPECT_EQ(module->QueueCount(), 0);
    ASSERT_EQ(prompter.calls.size(), 6u);
    EXPECT_EQ(prompter.calls[0].text, "Блок с адресом 259 не найден.");
}

// A module at bus address 0 is written and erased like any other, with its
// own free count.
TEST_F(WriteMethodsTest, AModuleAtAddressZeroIsWrittenAndErased)
{
    Method("А", 1, 1);
    ASSERT_TRUE(w->Fill().ok());
    w->Toggle(0);
    module->Address = 0;
    module->FreeMemory = 2048;
    // Lookup through the module registry, where the module is added at address 0.
    w->Find = FindModuleExact;
    ZRMModules.Add(module);
    FakePrompter prompter;  // "Блок с адресом 0 не найден." would show here
    EXPECT_EQ(w->FreeSpace("0"), 2048);
    // 1985 = 2048 − 32 − 31, one header and one stage.
    Ok(2, 1985);
    EXPECT_EQ(w->WriteToDevice("0"), TWriteMethods::Outcome::Done);
    EXPECT_EQ(Records().size(), 2u);
    ASSERT_FALSE(sent.empty());
    // The first frame's destination byte carries address 0.
    EXPECT_EQ(sent[0][proto::kOffDst], 0);
    replies = {MemoryReply{0, 2048}};
    EXPECT_EQ(w->Erase("0"), TWriteMethods::Outcome::Done);
    EXPECT_EQ(told, QStringList({"Очистки памяти произведена."}));
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(prompter.calls.empty());
    // The module is shared with the fixture, so it is taken out of the registry again.
    ZRMModules.Clear();
}

TEST_F(WriteMethodsTest, SecondPressWhileWaitingIsRefused)
{
    // No stages, so the write waits only once, on its header.
    Method("А", 1, 0);
    ASSERT_TRUE(w->Fill().ok());
    w->Toggle(0);
    TWriteMethods::Outcome inner = TWriteMethods::Outcome::Done;
    w->Wait = [&](TZRMModule &m, uint64_t) {
        // Erase is called while the write is still waiting, as a second press would be.
        inner = w->Erase("3");  // a press that arrives during the wait
        // The header is drained without an answer, so the write sees silence.
        Drain(m);
    };
    answers = {true};
    w->WriteToDevice("3");
    EXPECT_EQ(inner, TWriteMethods::Outcome::Busy);
    // The busy state is cleared once the outer write returns.
    EXPECT_FALSE(w->Busy());
}
