// Writing methods into a module's memory against a scripted module: the
// room rule, the questions on silence and failure, the order, the alias as
// sent, erase and the address guard.
#include "methods/WriteMethods.h"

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
    uint8_t Result = 0;
    uint16_t Free = 0;
};

class WriteMethodsTest : public DataTest {
protected:
    void SetUp() override
    {
        DataTest::SetUp();
        universal = UniversalId();
        module->Connector = &link;
        module->Address = 3;
        module->FreeMemory = 1000;
        w = std::make_unique<TWriteMethods>(M());
        w->ConfigPath = dir.path() + "/config.ini";
        w->Find = [this](uint8_t a) { return a == 3 ? module : nullptr; };
        // Each wait takes what was queued and answers with the next scripted
        // reply; none left: the module stays silent.
        w->Wait = [this](TZRMModule &m, uint64_t deadline) {
            waits.push_back(deadline - MsSinceStart());
            for (TZRMPacket &p : Drain(m))
                sent.push_back(p.Data);
            if (replies.empty())
                return;
            const auto r = replies.front();
            replies.pop_front();
            if (r)
                m.DecodeReply(Reply(3, proto::cmdMemory, {r->Result, uint8_t(r->Free & 0xFF), uint8_t(r->Free >> 8)}));
        };
        w->Ask.YesNo = [this](const QString &q) {
            asked << q;
            const bool a = !answers.empty() && answers.front();
            if (!answers.empty())
                answers.pop_front();
            return a;
        };
        w->Ask.Ok = [this](const QString &m) { told << m; };
        w->Ask.Error = [this](const QString &m) { ADD_FAILURE() << m.toStdString(); };
    }
    void TearDown() override { module->Connector = nullptr; }

    // A common-library method with `stages` charge stages.
    int64_t Method(const QString &name, int pos, int stages)
    {
        const int64_t id = AddMethod(M(), {.Name = name, .pos = pos});
        AddLink(M(), {.model = universal, .method = id, .used = 1});
        for (int k = 1; k <= stages; ++k)
            AddStage(M(), {.method = id, .pos = k});
        return id;
    }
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
            if (f.size() < 1 + 32)
                continue;
            const auto *rec = f.data() + f.size() - 1 - 32;
            out.push_back({rec[0], QByteArray(reinterpret_cast<const char *>(rec + 1), 17)});
        }
        return out;
    }

    int64_t universal = 0;
    FakeLink link;
    ModulePtr module = std::make_shared<TZRMModule>();
    std::unique_ptr<TWriteMethods> w;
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
        int free, room;
    } rooms[] = {{1000, 31}, {20, 0}, {0, -1}, {1, -1}, {32, 0}, {63, 1}, {65535, 2113}};
    for (const Row &r : rooms)
        EXPECT_EQ(TWriteMethods::Room(r.free), r.room) << r.free;

    struct Addr {
        const char *text;
        int address;  // 0: refused
    } addrs[] = {{"1", 1}, {"16", 16}, {" 7 ", 7}, {"0", 0}, {"17", 0}, {"255", 0}, {"511", 0}, {"259", 0}, {"", 0},
                 {"x", 0}, {"-3", 0}};
    for (const Addr &a : addrs)
        EXPECT_EQ(TWriteMethods::Address(a.text).value_or(0), a.address) << a.text;
}

TEST_F(WriteMethodsTest, FillAliasesAndOrder)
{
    Method("Заряд аккумулятора стартерного", 1, 1);
    const int64_t b = Method("Разряд", 2, 1);
    Method(QString(70, 'x'), 3, 0);
    IniFile::Modify(w->ConfigPath, [&](IniFile &ini) {
        ini.WriteString("Aliace", "id_" + QString::number(b), "Р-1");
        ini.WriteString("Other", "keep", "1");
    });
    ASSERT_TRUE(w->Fill().ok());
    ASSERT_EQ(w->Rows.size(), 3u);
    EXPECT_EQ(w->Rows[0].ShortName, "Заряд аккуму");  // no key: first 12 of the name
    EXPECT_EQ(w->Rows[1].ShortName, "Р-1");
    EXPECT_EQ(w->Rows[2].Name.size(), 60);
    EXPECT_EQ(w->Rows[2].No, 3);

    // 15 characters typed: 12 shown and sent, 15 kept in the file with the other keys.
    EXPECT_TRUE(w->SetAlias(0, "123456789012345"));
    EXPECT_EQ(w->Rows[0].ShortName, "123456789012");
    IniFile ini(w->ConfigPath);
    EXPECT_EQ(ini.ReadString("Aliace", "id_" + QString::number(w->Rows[0].MethodId), {}), "123456789012345");
    EXPECT_EQ(ini.ReadString("Aliace", "id_" + QString::number(b), {}), "Р-1");
    EXPECT_EQ(ini.ReadString("Other", "keep", {}), "1");

    EXPECT_EQ(w->SetNo(1, 0), 0u);  // the second renumbered to 0 leads
    EXPECT_EQ(w->Rows[0].MethodId, b);
}

TEST_F(WriteMethodsTest, WritesTickedRowsInNumberOrderWithTheAliasAsName)
{
    Method("Первый", 1, 2);
    Method("Заряд 1А полный", 2, 1);
    ASSERT_TRUE(w->Fill().ok());
    w->SetAlias(1, "Заряд 1А");
    w->Toggle(0);
    w->Toggle(1);
    w->SetNo(1, 0);
    Ok(5);
    QStringList states;
    w->State = [&](const QString &s) { states << s; };
    EXPECT_EQ(w->WriteToDevice("3"), TWriteMethods::Outcome::Done);
    const auto rec = Records();
    ASSERT_EQ(rec.size(), 5u);
    EXPECT_EQ(rec[0].first, 0xAA);
    const uint8_t name[17] = {0xA4, 0x61, 0x70, 0xC7, 0xE3, 0x20, 0x31, 0x41, 0x20,
                              0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
    EXPECT_EQ(rec[0].second, QByteArray(reinterpret_cast<const char *>(name), 17));
    EXPECT_EQ(rec[1].first, 0x55);
    EXPECT_EQ(rec[2].first, 0xAA);
    EXPECT_EQ(rec[3].first, 0x55);
    EXPECT_EQ(rec[4].first, 0x55);
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(states.first(), "Записываем метод Заряд 1А полный");
    EXPECT_TRUE(states.contains("Записываем этап Заряд"));
    EXPECT_EQ(states.last(), "");
    EXPECT_EQ(module->FreeMemory, 900);
}

TEST_F(WriteMethodsTest, RoomRuleAsksAndLeavesTheMethodOut)
{
    Method("Длинный", 1, 32);
    Method("Ровно", 2, 31);
    Method("Пустой", 3, 0);
    ASSERT_TRUE(w->Fill().ok());
    for (size_t i = 0; i < 3; ++i)
        w->Toggle(i);
    answers = {true};
    replies = {MemoryReply{0, 1000}};
    for (int i = 0; i < 31; ++i)
        replies.push_back(MemoryReply{0, 20});  // after the 31 stages only 20 bytes are left
    replies.push_back(MemoryReply{0, 0});
    EXPECT_EQ(w->WriteToDevice("3"), TWriteMethods::Outcome::Done);
    EXPECT_EQ(asked, QStringList({"Недостаточно места для записи метода Длинный. Продолжить?"}));
    EXPECT_EQ(Records().size(), 1u + 31u + 1u);  // room 0 still takes a method without stages

    // With 0 or 1 byte free even a method without stages is refused; "Нет" stops.
    sent.clear();
    asked.clear();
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
    TimeoutMethodLoad = 1000;
    TimeoutStageLoad = 500;
    // A: header acknowledged, stage 1 answers status 1, stage 2 silent.
    // B: header silent -> its stage is never sent.
    replies = {MemoryReply{0, 900}, MemoryReply{1, 900}, std::nullopt, std::nullopt};
    answers = {true, true, true};
    EXPECT_EQ(w->WriteToDevice("3"), TWriteMethods::Outcome::Done);
    EXPECT_EQ(asked, QStringList({"Ошибка записи этапа Заряд. Продолжить?", "Ошибка записи этапа Заряд. Продолжить?",
                                  "Ошибка записи метода Б. Продолжить?"}));
    EXPECT_EQ(Records().size(), 4u);  // header, two stages, header: no repeat, no stage of Б
    ASSERT_EQ(waits.size(), 4u);
    EXPECT_NEAR(double(waits[0]), 1100, 5);
    EXPECT_NEAR(double(waits[1]), 600, 5);

    // "Нет" at the first failure stops the walk.
    sent.clear();
    asked.clear();
    replies = {MemoryReply{1, 900}};
    answers = {false};
    EXPECT_EQ(w->WriteToDevice("3"), TWriteMethods::Outcome::Stopped);
    EXPECT_EQ(asked, QStringList({"Ошибка записи метода А. Продолжить?"}));
    EXPECT_EQ(Records().size(), 1u);
}

TEST_F(WriteMethodsTest, TheShutDownEndsTheWalkAtItsNextStep)
{
    Method("А", 1, 2);
    Method("Б", 2, 2);
    ASSERT_TRUE(w->Fill().ok());
    w->Toggle(0);
    w->Toggle(1);
    Ok(6);
    const auto wait = w->Wait;
    w->Wait = [&](TZRMModule &m, uint64_t deadline) {
        wait(m, deadline);
        if (waits.size() == 2)
            ShuttingDown = true;  // asked for while the first stage was awaited
    };
    EXPECT_EQ(w->WriteToDevice("3"), TWriteMethods::Outcome::Stopped);
    ShuttingDown = false;
    EXPECT_EQ(Records().size(), 2u) << "the header and the stage under way, nothing after";
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_FALSE(w->Busy());
}

TEST_F(WriteMethodsTest, EraseAndTheAddressGuard)
{
    Method("А", 1, 1);
    ASSERT_TRUE(w->Fill().ok());
    replies = {MemoryReply{0, 4000}};
    EXPECT_EQ(w->Erase("3"), TWriteMethods::Outcome::Done);
    EXPECT_EQ(told, QStringList({"Очистки памяти произведена."}));
    EXPECT_EQ(w->FreeSpace("3"), 4000);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][sent[0].size() - 2], proto::kMemErase);
    EXPECT_EQ(w->Rows.size(), 1u);  // the list stays

    replies = {MemoryReply{1, 4000}};
    w->Erase("3");
    replies = {std::nullopt};
    w->Erase("3");
    EXPECT_EQ(told.mid(1), QStringList({"Ошибка очистки памяти.", "Ошибка очистки памяти."}));

    // 259 would wrap to 3 in a byte; it finds nothing, sends nothing.
    FakePrompter prompter;
    sent.clear();
    w->Find = [this](uint8_t a) { return a == 3 ? module : nullptr; };
    for (const char *typed : {"259", "255", "4"}) {
        EXPECT_EQ(w->FreeSpace(typed), 0) << typed;
        EXPECT_EQ(w->WriteToDevice(typed), TWriteMethods::Outcome::NotFound);
        EXPECT_EQ(w->Erase(typed), TWriteMethods::Outcome::NotFound);
    }
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(module->QueueCount(), 0);
    ASSERT_EQ(prompter.calls.size(), 6u);
    EXPECT_EQ(prompter.calls[0].text, "Блок с адресом 259 не найден.");
}

TEST_F(WriteMethodsTest, SecondPressWhileWaitingIsRefused)
{
    Method("А", 1, 0);
    ASSERT_TRUE(w->Fill().ok());
    w->Toggle(0);
    TWriteMethods::Outcome inner = TWriteMethods::Outcome::Done;
    w->Wait = [&](TZRMModule &m, uint64_t) {
        inner = w->Erase("3");  // a press that arrives during the wait
        Drain(m);
    };
    answers = {true};
    w->WriteToDevice("3");
    EXPECT_EQ(inner, TWriteMethods::Outcome::Busy);
    EXPECT_FALSE(w->Busy());
}
