// Methods written through the writing form into a simulated module over
// loopback TCP: the records stored, the free memory, erase, and a full
// memory asking before going on.
#include "common/FakePrompter.h"
#include "data/DataFixture.h"
#include "methods/WriteMethodsForm.h"
#include "modules/MethodFrames.h"
#include "modules/ZRMConnector.h"
#include "modules/ZRMRegistry.h"
#include "platform/Pump.h"
#include "tools/sim/SimBus.h"
#include "tools/sim/SimLinks.h"
#include "tools/sim/SimModule.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace fixture;

namespace {

// Fixture that stores two library methods linked to the universal model, starts a simulated bus
// with module 2 behind a loopback TCP server, connects a module record to it and opens the writing
// form on address 2 with its questions captured.
class WriteMethodsSimTest : public DataTest {
protected:
    void SetUp() override
    {
        DataTest::SetUp();
        // Settings are read from the test's temporary folder; TearDown clears the path again so
        // later tests don't inherit it.
        SettingsFolder = dir.path();
        const int64_t universal = UniversalId();
        // "Заряд 1А" gets list position 2 and two stages, "Разряд" position 1 and one stage, so
        // the rows sort with "Разряд" first; stage types come from the loop index, 0 then 1.
        for (auto [name, stages] : {std::pair{"Заряд 1А", 2}, std::pair{"Разряд", 1}}) {
            const int64_t id = AddMethod(M(), {.Name = name, .pos = int(stages), .Currency = 1, .Voltage = 12});
            AddLink(M(), {.model = universal, .method = id, .used = 1});
            for (int k = 1; k <= stages; ++k)
                AddStage(M(), {.method = id, .pos = k, .StageType = k - 1});
        }
        // The simulated module must sit at address 2, the same address the module record and
        // FillMethodList use.
        bus.AddModule(2);
        ASSERT_TRUE(tcp.Start()) << tcp.Error();
        module->ConnectString = QString::fromStdString(tcp.ConnectionString());
        module->Address = 2;
        ZRMModules.Add(module);
        Connect(*module);
        // Waits up to 10 s until the connector has marked the module online and received its
        // free-memory reply, which the form's free-space label shows.
        ASSERT_TRUE(PumpUntil([&] { return module->GotFreeSpace.load() && module->Online.load(); }, 10000));
        form = std::make_unique<TfrmWriteMethods>(*dm);
        form->FillMethodList(2);
        // Every yes/no question is recorded and answered no, so a write that runs out of room
        // stops at its first question.
        form->Logic.Ask.YesNo = [this](const QString &q) {
            asked << q;
            return false;
        };
        form->Logic.Ask.Ok = [this](const QString &m) { told << m; };
    }
    void TearDown() override
    {
        // The form goes first, before the module and connector registries it was opened against
        // are emptied.
        form.reset();
        ZRMModules.Clear();
        ZRMConnectors.Clear();
        SettingsFolder.clear();
    }
    // Dereferenced without a check, so it relies on AddModule(2) having run in SetUp.
    sim::SimModule &Sim() { return *bus.Module(2); }

    sim::SimBus bus;
    // Declared after bus, so it is built after the bus it takes by reference.
    sim::SimTcpServer tcp{bus};
    ModulePtr module = std::make_shared<TZRMModule>();
    std::unique_ptr<TfrmWriteMethods> form;
    QStringList asked, told;
};

}  // namespace

TEST_F(WriteMethodsSimTest, StoredRecordsFreeMemoryAndErase)
{
    // 2048 is the simulated module's free memory before anything is written.
    EXPECT_EQ(form->lbFreeSpace->text(), "2048");
    form->gMethodsCellClick(0, TfrmWriteMethods::colSelect);
    form->gMethodsCellClick(1, TfrmWriteMethods::colSelect);
    QTest::mouseClick(form->obSaveToDevice, Qt::LeftButton);
    // Both methods fit, so no question is asked.
    EXPECT_TRUE(asked.isEmpty()) << asked.join(";").toStdString();

    // Rows in order: "Разряд" (pos 1, one stage), then "Заряд 1А" (two stages).
    const auto records = Sim().MemoryRecords();
    // Two headers plus three stages.
    ASSERT_EQ(records.size(), 5u);
    // The current follows capacity x percentage: 10 A·h x 20 %.
    TMethodHeaderFields h{"Разряд", 2, 12, 10, 0, 0, 1, 1};
    // The expected header comes from the same encoder the writer uses, so the check covers record
    // order and placement rather than single bytes.
    const TMethodRecord header = MethodHeaderRecord(h).value();
    EXPECT_EQ(records[0], sim::Bytes(header.begin(), header.end()));
    // Stage records start with 0x55 and headers with 0xAA, so the second method's header follows
    // the first method's single stage.
    EXPECT_EQ(records[1][0], 0x55);
    EXPECT_EQ(records[2][0], 0xAA);
    // Headers take 32 bytes and stages 31: 2048 − 64 − 93 = 1891.
    EXPECT_EQ(Sim().FreeMemory(), 2048 - 2 * 32 - 3 * 31);
    EXPECT_EQ(form->lbFreeSpace->text(), QString::number(2048 - 2 * 32 - 3 * 31));
    EXPECT_FALSE(form->lbWriteState->isVisible());

    QTest::mouseClick(form->obErase, Qt::LeftButton);
    EXPECT_EQ(told, QStringList({"Очистки памяти произведена."}));
    EXPECT_TRUE(Sim().MemoryRecords().empty());
    EXPECT_EQ(form->lbFreeSpace->text(), "2048");
}

TEST_F(WriteMethodsSimTest, FullMemoryAsksBeforeGoingOn)
{
    // 83 bytes: "Разряд" takes 32 + 31, leaving 20, fewer than the 32 a header of "Заряд 1А"
    // needs.
    Sim().SetMemoryCapacity(32 + 31 + 20);  // the first method fits, then 20 bytes are left
    // Zeroed so the wait below sees the new count 83 arrive rather than the earlier 2048.
    module->FreeMemory = 0;
    module->RequestFreeSpace();
    ASSERT_TRUE(PumpUntil([&] { return module->FreeMemory == 83; }, 5000));
    form->gMethodsCellClick(0, TfrmWriteMethods::colSelect);
    form->gMethodsCellClick(1, TfrmWriteMethods::colSelect);
    QTest::mouseClick(form->obSaveToDevice, Qt::LeftButton);
    EXPECT_EQ(asked, QStringList({"Недостаточно места для записи метода Заряд 1А. Продолжить?"}));
    // The fixture answers no, so only the first method's header and stage are stored.
    EXPECT_EQ(Sim().MemoryRecords().size(), 2u);
}
