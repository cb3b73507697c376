// The module object: its defaults, the poll scheduler, the queue's busy flag,
// method binding, the sample rings, and removal while a wait holds it.
#include "data/DataFixture.h"
#include "modules/ModuleTestKit.h"
#include "modules/ZRMRegistry.h"
#include "platform/Ini.h"
#include "platform/Pump.h"
#include "shell/Clock.h"
#include "shell/Settings.h"
#include "shell/ThreadTimer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

using namespace proto;

namespace {

class ModuleList : public ::testing::Test {
protected:
    void TearDown() override { ZRMModules.Clear(); }
};

// Pages of this process resident in memory, in bytes.
long ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * 4096;
}

}  // namespace

TEST_F(ModuleList, NewModuleTakesItsPlaceAndDefaults)
{
    ZRMModules.Add(std::make_shared<TZRMModule>());
    ZRMModules.Add(std::make_shared<TZRMModule>());
    auto m = std::make_shared<TZRMModule>();
    EXPECT_EQ(m->ListIndex, 2);
    EXPECT_EQ(m->BatteryName, QStringLiteral("№3"));
    EXPECT_EQ(m->DefaultBatteryName, QStringLiteral("№3"));

    EXPECT_EQ(m->PollState, psPoll);
    EXPECT_EQ(m->UserConfig.DIc, 7);
    EXPECT_EQ(m->UserConfig.DId, 7);
    EXPECT_EQ(m->UserConfig.DU, 7);
    EXPECT_EQ(m->UserConfig.DAdd, 7);
    EXPECT_EQ(m->UserConfig.K1Ic, 0);
    EXPECT_EQ(m->GraphColor, 8421504u);
    EXPECT_EQ(m->SavedWidthTag, 1);
    EXPECT_EQ(m->ModelGroupId, -1);
    EXPECT_EQ(m->BatteryId, -1);
    EXPECT_EQ(m->BoundMethod.GroupId, -1);
    EXPECT_EQ(m->BoundMethod.ModelId, -1);
    EXPECT_EQ(m->BoundMethod.MethodId, -1);
    EXPECT_EQ(m->BoundMethod.StagesCount(), 0);
    EXPECT_EQ(m->SelectedStage, -1);
    EXPECT_EQ(m->RunState, rsStopped);
    EXPECT_EQ(m->CyclePhase, 0.0);
    EXPECT_EQ(m->Samples.Count(), 0);
    EXPECT_EQ(m->Samples.Capacity(), TZRMModule::kSampleCount);
    EXPECT_EQ(m->Connector.load(), nullptr);
    ASSERT_NE(m->ControlTimer, nullptr);
    EXPECT_FALSE(m->ControlTimer->Enabled());
    EXPECT_EQ(m->ControlTimer->Interval, 0);
    EXPECT_LE(std::abs(m->ErrorTime.secsTo(QDateTime::currentDateTime())), 2);
}

TEST(Module, UntouchedSampleRingsCostNoMemory)
{
    constexpr int kModules = 8;  // 8 x 25 MB of rings
    const long before = ResidentBytes();
    std::vector<std::unique_ptr<TZRMModule>> modules;
    for (int i = 0; i < kModules; ++i)
        modules.push_back(std::make_unique<TZRMModule>());
    const long grown = ResidentBytes() - before;
    EXPECT_LT(grown, 20L << 20) << "rings of " << kModules << " modules made " << (grown >> 20) << " MB resident";

    // Filling the history does make it resident: the measure sees pages.
    const long beforeWrite = ResidentBytes();
    TSampleRing &ring = modules[0]->Samples;
    for (int i = 0; i < TZRMModule::kSampleCount; ++i)
        ring.Push(TSample{0, double(i), 0, i});
    const long afterWrite = ResidentBytes();
    EXPECT_EQ(ring.Back(0).U, TZRMModule::kSampleCount - 1);  // the stores are kept
    EXPECT_GT(afterWrite - beforeWrite, 20L << 20);
}

TEST(Module, ModelGroupChangeResetsTheBatteryName)
{
    TZRMModule m;
    int captions = 0;
    m.AddListener([&](TZRMModule &, TModuleChange what) { captions += what == TModuleChange::Caption; });
    m.BatteryName = QStringLiteral("АКБ 17");
    m.SetModelGroup(-1);
    EXPECT_EQ(m.BatteryName, QStringLiteral("АКБ 17")) << "same group";
    EXPECT_EQ(captions, 0);
    m.BatteryId = 5;
    m.SetModelGroup(4);
    EXPECT_EQ(m.ModelGroupId, 4);
    EXPECT_EQ(m.BatteryName, m.DefaultBatteryName);
    EXPECT_EQ(m.BatteryId, 5) << "the battery id is not touched";
    EXPECT_EQ(captions, 1);
}

// ---- poll scheduler ----

namespace {

// A module on a fake open link; its requests are answered by hand.
class Poll : public ::testing::Test {
protected:
    void SetUp() override { m.Connector = &link; }

    // Runs PollNext once and takes what it queued: the command (set-mode shows
    // as 100 + mode), 0 when nothing was queued.
    int Next()
    {
        m.PollNext();
        auto p = m.TakeRequest();
        if (!p)
            return 0;
        return p->Data[kOffCmd];
    }

    void Answer(int command, const Bytes &data = {})
    {
        m.Online = true;
        m.DecodeReply(Reply(2, static_cast<uint8_t>(command), data));
    }

    FakeLink link;
    TZRMModule m;
};

}  // namespace

TEST_F(Poll, AsksEachRecordUntilAnsweredThenStatusOnlyWithoutCells)
{
    // Offline, only the system configuration is asked for, again and again.
    EXPECT_EQ(Next(), cmdSysConfig);
    EXPECT_EQ(Next(), cmdSysConfig);
    EXPECT_EQ(m.PollState, psSysConfig);
    Answer(cmdSysConfig, Bytes(13, 0));
    struct Row {
        int asks;
        int state;
        Bytes reply;
    } rows[] = {
        {cmdVersion, psVersion, Bytes(12, 1)},
        {cmdUserConfig, psUserConfig, Bytes(22, 0)},
        {cmdMemory, psFreeSpace, {0, 0x10, 0}},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(Next(), r.asks);
        EXPECT_EQ(m.PollState, r.state);
        EXPECT_FALSE(m.RequestName().isEmpty());
        Answer(r.asks, r.reply);
    }
    // Then status and cell data in turn; cell replies without cells (N = 2)
    // leave CellMisses counting, and after three only the status is asked.
    std::vector<int> asked;
    for (int i = 0; i < 10; ++i) {
        const int c = Next();
        asked.push_back(c);
        Answer(c, c == cmdStatus ? Bytes(18, 0) : Bytes{});
    }
    EXPECT_EQ(asked, (std::vector<int>{cmdStatus, cmdCellData, cmdStatus, cmdCellData, cmdStatus, cmdCellData,
                                       cmdStatus, cmdStatus, cmdStatus, cmdStatus}));
    EXPECT_EQ(m.PollState, psPoll);
    EXPECT_TRUE(m.RequestName().isEmpty());

    // A reply with cells brings the cell requests back.
    m.PollToggle = 1;
    EXPECT_EQ(Next(), cmdCellData);
    Answer(cmdCellData, Concat({{0, 1}, Words({370, 2500})}));
    EXPECT_EQ(m.CellMisses, 0);
    EXPECT_EQ(Next(), cmdStatus);
    EXPECT_EQ(Next(), cmdCellData);
}

TEST_F(Poll, WaitsWhileTheLastRequestIsUnansweredAndNotYetDue)
{
    TimeoutSysConfig = 60000;
    EXPECT_EQ(Next(), cmdSysConfig);
    m.Unanswered = 1;
    EXPECT_EQ(Next(), 0) << "still within the reply's time";
    m.Unanswered = 0;
    EXPECT_EQ(Next(), cmdSysConfig);
    m.Unanswered = 1;
    m.ReplyDeadline = MsSinceStart() - 1;
    EXPECT_EQ(Next(), cmdSysConfig) << "the reply's time has passed";
    TimeoutSysConfig = 1000;

    // A module whose queue the send loop holds is left alone.
    m.RequestQueueBusy = true;
    m.Unanswered = 0;
    EXPECT_EQ(Next(), 0);
    m.RequestQueueBusy = false;
}

// ---- queue ----

// The set mode that goes first on the link: the stop, else the set point;
// the reads stay where they are.
TEST_F(Poll, TakeStopRequestTakesOnlyASetMode)
{
    m.RequestVersions();
    EXPECT_FALSE(m.TakeStopRequest()) << "a read is no set mode";
    m.SetMode(mdCharge);
    EXPECT_TRUE(m.SetPointQueued.load());
    auto charge = m.TakeStopRequest();
    ASSERT_TRUE(charge);
    EXPECT_EQ(charge->Data[kOffData], mdCharge);
    EXPECT_FALSE(m.SetPointQueued.load());
    m.SetMode(mdCharge);
    m.SetMode(mdStopOpen);  // replaces the charge
    m.RequestStatus();
    auto stop = m.TakeStopRequest();
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->Data[kOffData], mdStopOpen);
    EXPECT_EQ(m.QueueCount(), 2);
}

// After a stop went out to a module that answers, a status read goes
// before the next stop (queued for it when none waits), whichever way the
// stop is taken; a module that does not answer gets its stops as they come.
TEST_F(Poll, AStatusReadGoesBetweenTwoStops)
{
    auto command = [](const std::optional<TZRMPacket> &p) {
        return !p ? 0 : p->Data[kOffCmd] == cmdStatus && p->Data.size() > 7 ? 100 + p->Data[kOffData] : p->Data[kOffCmd];
    };
    for (const bool viaStopTake : {false, true}) {
        SCOPED_TRACE(viaStopTake ? "TakeStopRequest" : "TakeRequest");
        auto take = [&] { return viaStopTake ? m.TakeStopRequest() : m.TakeRequest(); };
        m.ClearQueue();
        m.Unanswered = 0;
        m.SetMode(mdStopOpen);
        EXPECT_EQ(command(take()), 100 + mdStopOpen);
        m.RequestVersions();
        m.SetMode(mdStopOpen);
        EXPECT_EQ(command(take()), int(cmdStatus)) << "a read first, ahead of the versions";
        EXPECT_EQ(command(take()), 100 + mdStopOpen);
        m.RequestStatus();
        m.SetMode(mdStopOpen);
        EXPECT_EQ(command(take()), int(cmdStatus)) << "the read already queued";
        EXPECT_EQ(command(take()), 100 + mdStopOpen);
        EXPECT_EQ(m.QueueCount(), 1) << "the versions still wait";

        m.Unanswered = kUnansweredLimit + 1;
        m.SetMode(mdStopOpen);
        EXPECT_EQ(command(take()), 100 + mdStopOpen) << "silent: no read in between";
    }
}

TEST_F(Poll, ClearQueueWaitsForTheSendLoopButNotForever)
{
    using namespace std::chrono;
    struct Row {
        const char *name;
        int holdMs;        // how long the other thread keeps the queue
        int atLeastMs;     // ClearQueue returns no sooner
        int atMostMs;      // and no later
    } rows[] = {
        {"released soon", 150, 120, 900},
        {"held too long", 1500, 950, 1450},
    };
    for (const Row &r : rows) {
        m.RequestVersions();
        ASSERT_TRUE(m.TryHoldQueue());
        std::thread sender([&] {
            std::this_thread::sleep_for(milliseconds(r.holdMs));
            m.ReleaseQueue();
        });
        const auto start = steady_clock::now();
        m.ClearQueue();
        const auto took = duration_cast<milliseconds>(steady_clock::now() - start).count();
        EXPECT_GE(took, r.atLeastMs) << r.name;
        EXPECT_LE(took, r.atMostMs) << r.name;
        EXPECT_EQ(m.QueueCount(), 0) << r.name;
        sender.join();
        EXPECT_FALSE(m.RequestQueueBusy) << r.name;
    }
}

// ---- binding a method ----

namespace {

class Bind : public fixture::DataTest {
protected:
    void SetUp() override
    {
        DataTest::SetUp();
        using namespace fixture;
        group = AddGroup(M(), {.Name = "Свинцовые"});
        otherGroup = AddGroup(M(), {.Name = "Литиевые", .pos = 2});
        model = AddModel(M(), {.Name = "6СТ-60", .group = group});
        otherModel = AddModel(M(), {.Name = "LFP-20", .group = otherGroup, .pos = 2});
        method = AddMethod(M(), {.Name = "Заряд"});
        AddLink(M(), {.model = model, .method = method});
        AddLink(M(), {.model = otherModel, .method = method});
        AddStage(M(), {.method = method, .pos = 1});
        AddStage(M(), {.method = method, .pos = 2, .StageType = 1});
    }
    int64_t group = 0, otherGroup = 0, model = 0, otherModel = 0, method = 0;
};

}  // namespace

TEST_F(Bind, LoadsTheMethodAndClearsTheRunFiguresOnly)
{
    TZRMModule m;
    m.TotalTime = 5000;
    m.TotalCapacity = -1.5;
    m.CellCapacity[89] = 0.25;
    m.StageMaxVoltage = 14.1;
    m.PhaseTimer = 700;
    m.StageNumber = 2;
    m.CycleNumber = 3;
    m.RunState = rsPaused;
    m.Paused = true;
    m.SelectedStage = 1;

    ASSERT_TRUE(m.BindMethod(*dm, static_cast<int32_t>(method), static_cast<int32_t>(model)).ok());
    EXPECT_EQ(m.SelectedMethodId, method);
    EXPECT_EQ(m.SelectedModelId, model);
    EXPECT_EQ(m.BoundMethod.MethodId, method);
    EXPECT_EQ(m.BoundMethod.StagesCount(), 2);
    EXPECT_EQ(m.BatteryModel, QStringLiteral("6СТ-60"));
    EXPECT_EQ(m.ModelGroupId, group);
    EXPECT_EQ(m.TotalTime, 0u);
    EXPECT_EQ(m.TotalCapacity, 0.0);
    EXPECT_EQ(m.CellCapacity[89], 0.0);
    EXPECT_EQ(m.StageMaxVoltage, 0.0);
    EXPECT_EQ(m.PhaseTimer, 0u);
    EXPECT_EQ(m.CyclePhase, 1.0);
    EXPECT_EQ(m.StageNumber, 0);
    // Left as they were.
    EXPECT_EQ(m.CycleNumber, 3);
    EXPECT_EQ(m.RunState, rsPaused);
    EXPECT_TRUE(m.Paused);
    EXPECT_EQ(m.SelectedStage, 1);
}

// The set values a bound method carries are derived from the library: the
// model's capacity x the link's percentage for the current, the model's
// voltage. A library holding a pair no field carries (stored before the
// ranges held, or by hand) is refused like a stored stage value out of range,
// and the module keeps the method it had.
TEST_F(Bind, ADerivedCurrentOrVoltageOutsideItsRangeIsNotBound)
{
    struct Row {
        const char *name;
        const char *sql;
        const char *told;
    } rows[] = {
        {"current", "update akbmethods set CapacityProcent = 60000 where id_akbmodel = :a",
         "Currency = 36000"},
        {"voltage", "update akbmodeles set Voltage = 700 where id = :a", "Voltage = 700"},
        {"negative capacity", "update akbmodeles set Capacity = -60 where id = :a", "Currency = -6"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(M().exec("update akbmodeles set Voltage = 12, Capacity = 60 where id = :a",
                             {{"a", qlonglong(model)}}).ok());
        ASSERT_TRUE(M().exec("update akbmethods set CapacityProcent = 10 where id_akbmodel = :a",
                             {{"a", qlonglong(model)}}).ok());
        TZRMModule m;
        ASSERT_TRUE(m.BindMethod(*dm, static_cast<int32_t>(method), static_cast<int32_t>(otherModel)).ok());
        ASSERT_TRUE(M().exec(r.sql, {{"a", qlonglong(model)}}).ok());
        const db::Status s = m.BindMethod(*dm, static_cast<int32_t>(method), static_cast<int32_t>(model));
        ASSERT_FALSE(s.ok());
        EXPECT_TRUE(s.error().message.contains(r.told)) << s.error().message.toStdString();
        EXPECT_EQ(m.BoundMethod.ModelName, QStringLiteral("LFP-20"));
        EXPECT_DOUBLE_EQ(m.BoundMethod.Currency, 6.0);
    }
}

TEST_F(Bind, AnotherGroupResetsTheBatteryNameTheSameGroupKeepsIt)
{
    TZRMModule m;
    ASSERT_TRUE(m.BindMethod(*dm, static_cast<int32_t>(method), static_cast<int32_t>(model)).ok());
    m.BatteryName = QStringLiteral("АКБ 7");
    ASSERT_TRUE(m.BindMethod(*dm, static_cast<int32_t>(method), static_cast<int32_t>(model)).ok());
    EXPECT_EQ(m.BatteryName, QStringLiteral("АКБ 7"));
    ASSERT_TRUE(m.BindMethod(*dm, static_cast<int32_t>(method), static_cast<int32_t>(otherModel)).ok());
    EXPECT_EQ(m.BatteryName, m.DefaultBatteryName);
    EXPECT_EQ(m.ModelGroupId, otherGroup);

    // A model without a row keeps the group it had.
    m.BatteryName = QStringLiteral("АКБ 8");
    ASSERT_TRUE(m.BindMethod(*dm, static_cast<int32_t>(method), 9999).ok());
    EXPECT_EQ(m.ModelGroupId, otherGroup);
    EXPECT_EQ(m.BatteryName, QStringLiteral("АКБ 8"));
}

// ---- removal while a wait holds the module ----

TEST_F(ModuleList, RemovedDuringItsOwnTickLivesUntilTheTickEnds)
{
    auto m = std::make_shared<TZRMModule>();
    ZRMModules.Add(m);
    std::weak_ptr<TZRMModule> watch = m;
    bool sawRetired = false;
    m->ControlTick = [&](TZRMModule &self) {
        // The operator rebuilds the modules while this tick waits with the
        // event loop running.
        ZRMModules.DeleteModule(0);
        PumpUntil([] { return false; }, 20);
        sawRetired = self.Retired();
        self.RunState = rsStopped;  // still a live object
        EXPECT_FALSE(self.ControlTimer->Enabled());
    };
    TZRMModule *raw = m.get();
    m.reset();
    raw->OnControlTimer();
    EXPECT_TRUE(sawRetired);
    EXPECT_TRUE(watch.expired()) << "freed once the tick returned";
}

TEST_F(ModuleList, FindModuleByAddress)
{
    EXPECT_EQ(FindModule(255), nullptr);  // no modules: not even the wildcard finds one
    const std::pair<const char *, uint8_t> listed[] = {
        {"LAN:10.0.0.1:5020", 3}, {"LAN:10.0.0.1:5020", 5}, {"LAN:10.0.0.2:5020", 3}};
    for (const auto &[link, a] : listed) {
        auto m = std::make_shared<TZRMModule>();
        m->ConnectString = QString::fromLatin1(link);
        m->Address = a;
        ZRMModules.Add(m);
    }
    // The wildcard 255 is the peers' "first module"; an address an operator
    // typed is matched exactly, so 255 finds nothing there.
    struct Row {
        uint8_t address;
        int any, exact;  // index found; -1 = none
    } rows[] = {{3, 0, 0}, {5, 1, 1}, {255, 0, -1}, {4, -1, -1}, {0, -1, -1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(int(r.address));
        EXPECT_EQ(FindModule(r.address), r.any < 0 ? nullptr : ModuleAt(r.any));
        EXPECT_EQ(FindModuleExact(r.address), r.exact < 0 ? nullptr : ModuleAt(r.exact));
    }
    // By link and address: the same address on another link is another module.
    struct OnRow {
        const char *link;
        uint8_t address;
        int index;
    } on[] = {{"LAN:10.0.0.1:5020", 3, 0}, {"LAN:10.0.0.2:5020", 3, 2}, {"LAN:10.0.0.2:5020", 5, -1},
              {"LAN:10.0.0.3:5020", 3, -1}, {"LAN:10.0.0.1:5020", 255, -1}};
    for (const OnRow &r : on) {
        SCOPED_TRACE(std::string(r.link) + " " + std::to_string(r.address));
        EXPECT_EQ(FindModuleOn(QString::fromLatin1(r.link), r.address), r.index < 0 ? nullptr : ModuleAt(r.index));
    }
    EXPECT_EQ(ModuleAt(3), nullptr);
    EXPECT_EQ(ModuleAt(-1), nullptr);
}

// ---- one numbering: place in the list, shown number, settings sections ----

TEST_F(ModuleList, NumbersFollowTheListAfterADeletion)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SettingsFolder = dir.path();
    struct Restore {
        ~Restore() { SettingsFolder.clear(); }
    } restore;

    std::vector<ModulePtr> made;
    for (const char *link : {"LAN:10.0.0.1:502", "LAN:10.0.0.2:502", "LAN:10.0.0.3:502"}) {
        auto m = std::make_shared<TZRMModule>();
        m->ConnectString = QLatin1String(link);
        ZRMModules.Add(m);
        made.push_back(m);
    }
    made[2]->SetBattery(11, QStringLiteral("АКБ 7"));  // chosen by the operator
    int renumbered = 0;
    for (const ModulePtr &m : made)
        m->AddListener([&](TZRMModule &, TModuleChange what) { renumbered += what == TModuleChange::Number; });
    const uint64_t generation = ZRMModules.Generation();

    ZRMModules.DeleteModule(0);
    auto added = std::make_shared<TZRMModule>();
    added->ConnectString = QStringLiteral("LAN:10.0.0.4:502");
    ZRMModules.Add(added);

    EXPECT_EQ(ZRMModules.Generation(), generation + 2);
    EXPECT_EQ(renumbered, 2);
    struct Row {
        QString battery;
        QString defaultBattery;
    } rows[] = {{QStringLiteral("№1"), QStringLiteral("№1")},
                {QStringLiteral("АКБ 7"), QStringLiteral("№2")},  // a chosen name stays
                {QStringLiteral("№3"), QStringLiteral("№3")}};
    for (int i = 0; i < ZRMModules.Count(); ++i) {
        SCOPED_TRACE(i);
        const ModulePtr m = ModuleAt(i);
        EXPECT_EQ(m->ListIndex, i);
        EXPECT_EQ(m->BatteryName, rows[i].battery);
        EXPECT_EQ(m->DefaultBatteryName, rows[i].defaultBattery);
        ASSERT_TRUE(SaveConfig(*m, false));
    }
    // Each module's sections carry its shown number, and it reads its own back.
    const IniFile ini(ConfigIniPath());
    const QString key = QStringLiteral("ConnectString");
    EXPECT_EQ(ini.ReadString(QStringLiteral("Connection1"), key, QString()), QStringLiteral("LAN:10.0.0.2:502"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Connection2"), key, QString()), QStringLiteral("LAN:10.0.0.3:502"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Connection3"), key, QString()), QStringLiteral("LAN:10.0.0.4:502"));
    added->ConnectString.clear();
    LoadConfig(*added);
    EXPECT_EQ(added->ConnectString, QStringLiteral("LAN:10.0.0.4:502"));

    // Added twice, listed once.
    ZRMModules.Add(added);
    EXPECT_EQ(ZRMModules.Count(), 3);
}

// ---- change listeners ----

TEST(Module, EveryListenerHearsAChangeUntilRemoved)
{
    auto m = std::make_shared<TZRMModule>();
    std::vector<std::string> heard;
    int second = 0;
    const int first = m->AddListener([&](TZRMModule &, TModuleChange what) {
        heard.push_back("first " + std::to_string(int(what)));
        // The plot legend goes away while the panel is being told.
        m->RemoveListener(second);
    });
    second = m->AddListener([&](TZRMModule &, TModuleChange) { heard.push_back("second"); });
    m->AddListener([&](TZRMModule &mm, TModuleChange what) {
        heard.push_back("third " + mm.BatteryName.toStdString() + " " + std::to_string(int(what)));
    });

    m->SetBattery(4, QStringLiteral("B4"));
    EXPECT_EQ(heard, (std::vector<std::string>{"first 1", "third B4 1"})) << "a removed listener is not called";
    EXPECT_EQ(m->BatteryId, 4);

    heard.clear();
    m->RemoveListener(first);
    m->RemoveListener(12345);  // unknown: ignored
    m->SetModelGroup(9);
    EXPECT_EQ(heard, (std::vector<std::string>{"third №1 0"}));

    heard.clear();
    m->Retire();
    m->SetModelGroup(10);
    EXPECT_TRUE(heard.empty()) << "a retired module tells nobody";
}
