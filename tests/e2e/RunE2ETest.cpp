// A method from Methods.db runs on the simulated module in real time, over
// loopback TCP and over a pseudo-terminal, stage by stage to its end by
// itself, and leaves its history in AKB.db: what the simulator received and
// every row the run wrote are checked. A second run loses its module midway.
#include "data/DataFixture.h"
#include "data/RunLog.h"
#include "methods/SampleLibrary.h"
#include "modules/PanelRefresh.h"
#include "modules/RunControl.h"
#include "modules/Values.h"
#include "modules/ZRMConnector.h"
#include "modules/ZRMRegistry.h"
#include "platform/Pump.h"
#include "shell/Settings.h"
#include "tools/sim/SimBus.h"
#include "tools/sim/SimLinks.h"

#include <QDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

using namespace fixture;
using namespace std::chrono_literals;

namespace {

enum class LinkKind { Tcp, Pty };

constexpr uint8_t kAddress = 1;
constexpr int kRunBoundMs = 30000;  // a bound for loaded sanitizer runs; a run takes about 8 s

// The model: 12 V, 10 Ah; the method at 50 % of the capacity: 5 A.
// Charge 5 A / 15 V until the run has moved 0.00125 Ah, a pause of one
// second, discharge 5 A / 10.5 V until the battery is below 12 V; two cycles.
// The simulated battery holds 0.01 Ah, so each stage lasts a second or two.
struct MethodIds {
    int64_t model = 0;
    int64_t method = 0;
};

MethodIds AddChargePauseDischarge(db::Connection &c, bool shortRun)
{
    const int64_t group = AddGroup(c, {QStringLiteral("Свинцовые"), 1, 1});
    MethodIds s;
    s.model = AddModel(c, {QStringLiteral("6СТ-10"), group, 1, 1, 12, 10});
    s.method = AddMethod(c, {QStringLiteral("Тренировка"), 1, 5, 12, 10, 50, shortRun ? 1 : 2, 36000});
    AddLink(c, {s.model, s.method, 1, 50, 0});
    Stage charge{s.method, 1, kStageCharge, 1.0, 1.25, 1.0, 0.875, 0, 0, kEndCapacity};
    charge.EndCapacity = 0.000125;
    Stage pause{s.method, 2, kStagePause, 1.0, 1.25, 1.0, 0.875, 0, 0, kEndTime};
    pause.EndDuration = 1;
    Stage discharge{s.method, 3, kStageDischarge, 1.0, 1.25, 1.0, 0.875, 0, 0, kEndVoltage};
    discharge.EndVoltage = 1.0;
    if (shortRun) {
        // Stages on time only: the lost link is the event under test.
        charge.EndType = kEndTime;
        charge.EndDuration = 5;
        discharge.EndType = kEndTime;
        discharge.EndDuration = 2;
    }
    AddStage(c, charge);
    AddStage(c, pause);
    AddStage(c, discharge);
    return s;
}

// The timer settings the tests change, put back afterwards.
struct SavedTimers {
    int data = TimeoutData, extra = TimeoutExtraData, sys = TimeoutSysConfig, user = TimeoutUserConfig,
        version = TimeoutVersion, load = TimeoutMethodLoad, gap = MinSendInterval, transient = TransientTime;
    ~SavedTimers()
    {
        TimeoutData = data;
        TimeoutExtraData = extra;
        TimeoutSysConfig = sys;
        TimeoutUserConfig = user;
        TimeoutVersion = version;
        TimeoutMethodLoad = load;
        MinSendInterval = gap;
        TransientTime = transient;
    }
};

// A set-mode request as the simulator received it: mode, raw current, raw voltage.
using SetPoint = std::tuple<int, int, int>;

class RunE2E : public ::testing::TestWithParam<LinkKind> {
protected:
    void SetUp() override
    {
        // Short reply waits, so a silent module is noticed within a second.
        for (auto *t : {&TimeoutData, &TimeoutExtraData, &TimeoutSysConfig, &TimeoutUserConfig, &TimeoutVersion,
                        &TimeoutMethodLoad})
            *t = 200;
        MinSendInterval = 0;
        TransientTime = 500;
        SetErrorList({});

        ASSERT_TRUE(dir.isValid());
        auto created = TDM::Create(dir.path());
        ASSERT_TRUE(created.ok()) << created.error().message.toStdString();
        dm = std::move(created.value());
        auto logger = StartLogger(QDir(dir.path()).filePath(TDM::kAKBFile), 5ms);
        ASSERT_TRUE(logger.ok()) << logger.error().message.toStdString();

        simModule = bus.AddModule(kAddress);
        sim::BatteryParams battery;
        battery.capacityAh = 0.01;
        simModule->SetBattery(battery);
        if (GetParam() == LinkKind::Tcp) {
            tcp = std::make_unique<sim::SimTcpServer>(bus);
            ASSERT_TRUE(tcp->Start()) << tcp->Error();
            connection = QString::fromStdString(tcp->ConnectionString());
        } else {
            pty = std::make_unique<sim::SimPty>(bus);
            ASSERT_TRUE(pty->Open()) << pty->Error();
            connection = QString::fromStdString(pty->ConnectionString());
        }
    }

    void TearDown() override
    {
        refresh.reset();
        ZRMModules.Clear();
        ZRMConnectors.Clear();
        StopLogger();
        SetErrorList({});
    }

    // The program's side: a listed module bound to the method, with its run
    // control, connected, and the panel's 100 ms refresh running.
    void ConnectModule(const MethodIds &s, int stages = 3)
    {
        m = std::make_shared<TZRMModule>();
        m->ConnectString = connection;
        m->Address = kAddress;
        ZRMModules.Add(m);
        ASSERT_TRUE(m->BindMethod(*dm, static_cast<int32_t>(s.method), static_cast<int32_t>(s.model)).ok());
        ASSERT_EQ(m->BoundMethod.StagesCount(), stages);
        control = AttachRunControl(m);
        Connect(*m);
        ASSERT_TRUE(IsOpen(*m));
        refresh = std::make_unique<QTimer>();
        refresh->setInterval(100);
        QObject::connect(refresh.get(), &QTimer::timeout, [this] { RefreshModuleState(*m, true); });
        refresh->start();
        // The calibration comes from the device before the run may start.
        ASSERT_TRUE(PumpUntil([&] { return m->GotUserConfig && m->GotStatus && m->Online; }, 10000));
    }

    // The start button's part before the run control (main window): the
    // unanswered count reset, and a reported error cleared by a stop first.
    void PressStart()
    {
        m->Unanswered = 0;
        m->LastError = 0;
        if (m->SelectedStage < 0)
            m->SelectedStage = 0;
        if (m->Status.DeviceError != 0) {
            m->SetMode(proto::mdStopOpen);
            PumpUntil([&] { return m->Status.DeviceError == 0; }, 1000);
            m->LastError = m->Status.DeviceError;
        }
        if (m->Status.DeviceError == 0)
            control->StartMethod();
    }

    bool RunEnds() const
    {
        return PumpUntil([&] { return m->RunState == rsStopped && !m->RunStarted; }, kRunBoundMs);
    }

    std::vector<SetPoint> SetPoints(std::size_t from = 0) const
    {
        std::vector<SetPoint> out;
        const auto requests = bus.RequestsTo(kAddress);
        for (std::size_t i = from; i < requests.size(); ++i) {
            const auto &r = requests[i];
            if (r.command == proto::cmdStatus && r.data.size() == 6)
                out.emplace_back(r.data[0], r.data[2] | r.data[3] << 8, r.data[4] | r.data[5] << 8);
        }
        return out;
    }

    db::Rows Query(const QString &sql, const db::Params &p = {}) const
    {
        auto r = db::query(*dm->AKBConnection, sql, p);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message.toStdString());
        return r.ok() ? std::move(r.value()) : db::Rows{};
    }

    // The stage and message rows of the only run, in the order written.
    db::Rows StageRows()
    {
        return Query(QStringLiteral(
            "select id, parent_id, ErrID, RecType, CurrencyCharge, VoltageCharge, CurrencyDischarge, "
            "VoltageDischarge, OperationCapacity, OperationTime, Describe, CurrencyChargeFact, VoltageChargeFact, "
            "CurrencyDischargeFact, VoltageDischargeFact from useakbstages order by id"));
    }

    SavedTimers saved;
    QTemporaryDir dir;
    std::unique_ptr<TDM> dm;
    sim::SimBus bus;
    sim::ModulePtr simModule;
    std::unique_ptr<sim::SimTcpServer> tcp;
    std::unique_ptr<sim::SimPty> pty;
    QString connection;
    ModulePtr m;
    std::shared_ptr<TRunControl> control;
    std::unique_ptr<QTimer> refresh;
};

std::string LinkName(const ::testing::TestParamInfo<LinkKind> &info)
{
    return info.param == LinkKind::Tcp ? "Tcp" : "Pty";
}

QString Text(const db::Rows &rows, int row, const char *column)
{
    return rows.at(row, QLatin1String(column)).toString();
}
double Num(const db::Rows &rows, int row, const char *column)
{
    return db::AsFloat(rows.at(row, QLatin1String(column)));
}
bool IsNull(const db::Rows &rows, int row, const char *column)
{
    return rows.at(row, QLatin1String(column)).isNull();
}

const QString kTypeName[] = {QStringLiteral("Заряд"), QStringLiteral("Разряд"), QStringLiteral("Импульс"),
                             QStringLiteral("Пауза")};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Links, RunE2E, ::testing::Values(LinkKind::Tcp, LinkKind::Pty), LinkName);

TEST_P(RunE2E, MethodOfThreeStagesRunsTwoCyclesToItsEndAndLeavesEveryRow)
{
    const MethodIds s = AddChargePauseDischarge(*dm->Connection, false);
    ConnectModule(s);
    ASSERT_FALSE(HasFailure());
    m->BatteryName = QStringLiteral("Батарея 7");
    PressStart();
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(m->CycleNumber, 2);
    EXPECT_EQ(FlushLog(), 0u);

    // 5 A is raw 500 and 15 V raw 1500 with the device's calibration; the
    // pause sends mode 0 with nothing set; the final stop keeps the last values.
    const SetPoint charge{1, 500, 1500}, pause{0, 0, 0}, discharge{2, 500, 1050}, stop{0, 500, 1050};
    EXPECT_EQ(SetPoints(), (std::vector<SetPoint>{charge, pause, discharge, charge, pause, discharge, stop}));

    const db::Rows battery = Query(QStringLiteral("select id, Name, Model from useakb"));
    ASSERT_EQ(battery.size(), 1u);
    EXPECT_EQ(Text(battery, 0, "Name"), QStringLiteral("Батарея 7"));
    EXPECT_EQ(Text(battery, 0, "Model"), QStringLiteral("6СТ-10"));
    const db::Rows run = Query(QStringLiteral(
        "select id, useakb_id, Describe, MaxVoltage, MaxCurrent, Capacity, OperationTime from operakb"));
    ASSERT_EQ(run.size(), 1u);
    EXPECT_EQ(Text(run, 0, "Describe"), QStringLiteral("Тренировка"));
    EXPECT_EQ(Num(run, 0, "MaxVoltage"), 12);
    EXPECT_EQ(Num(run, 0, "MaxCurrent"), 5);
    EXPECT_EQ(Num(run, 0, "Capacity"), double(float(m->TotalCapacity)));
    EXPECT_EQ(db::AsInt(run.at(0, QStringLiteral("OperationTime"))), int64_t(m->TotalTime));

    // Six stages, each an opening and a closing row, then the stop message.
    const db::Rows rows = StageRows();
    ASSERT_EQ(rows.size(), 13u);
    const int types[] = {kStageCharge, kStagePause, kStageDischarge};
    int64_t stageTime = 0;
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        const int open = 2 * k, close = 2 * k + 1;
        const int t = types[k % 3];
        const QString name = kTypeName[t];
        for (int r : {open, close}) {
            EXPECT_EQ(db::AsInt(rows.at(r, QStringLiteral("RecType"))), t);
            EXPECT_EQ(Num(rows, r, "CurrencyCharge"), 5);
            EXPECT_EQ(Num(rows, r, "VoltageCharge"), 15);
            EXPECT_EQ(Num(rows, r, "CurrencyDischarge"), 5);
            EXPECT_EQ(Num(rows, r, "VoltageDischarge"), 10.5);
        }
        EXPECT_TRUE(IsNull(rows, open, "parent_id"));
        EXPECT_EQ(db::AsInt(rows.at(close, QStringLiteral("parent_id"))), db::AsInt(rows.at(open, QStringLiteral("id"))));
        EXPECT_EQ(Text(rows, open, "Describe"), QStringLiteral("Начало этапа \"%1\"").arg(name));
        EXPECT_EQ(Text(rows, close, "Describe"), QStringLiteral("Завершение этапа \"%1\"").arg(name));
        const int64_t ms = db::AsInt(rows.at(close, QStringLiteral("OperationTime")));
        stageTime += ms;
        const double ah = Num(rows, close, "OperationCapacity");
        switch (t) {
        case kStageCharge:
            EXPECT_GT(ah, 0);
            EXPECT_NEAR(Num(rows, close, "CurrencyChargeFact"), 5, 0.2);
            EXPECT_FALSE(IsNull(rows, close, "VoltageChargeFact"));
            EXPECT_TRUE(IsNull(rows, close, "CurrencyDischargeFact"));
            break;
        case kStagePause:
            EXPECT_GE(ms, 1000);
            EXPECT_EQ(Num(rows, open, "CurrencyChargeFact"), 0);
            EXPECT_EQ(Num(rows, close, "CurrencyChargeFact"), 0);
            EXPECT_GT(Num(rows, close, "VoltageChargeFact"), 11);
            break;
        case kStageDischarge:
            EXPECT_LT(ah, 0);
            EXPECT_NEAR(Num(rows, close, "CurrencyDischargeFact"), -5, 0.2);
            EXPECT_LT(Num(rows, close, "VoltageDischargeFact"), 12.3);
            EXPECT_TRUE(IsNull(rows, close, "CurrencyChargeFact"));
            break;
        }
    }
    // Stage times add up to the run time: nothing was counted twice or lost.
    EXPECT_EQ(stageTime, int64_t(m->TotalTime));
    EXPECT_EQ(db::AsInt(rows.at(12, QStringLiteral("RecType"))), 255);
    EXPECT_EQ(Text(rows, 12, "Describe"), QStringLiteral("Автоматическая остановка процесса"));
}

TEST_P(RunE2E, ModuleFallingSilentPausesTheRunWhichResumesAndFinishesWhenItAnswersAgain)
{
    const MethodIds s = AddChargePauseDischarge(*dm->Connection, true);
    ConnectModule(s);
    ASSERT_FALSE(HasFailure());
    PressStart();
    ASSERT_TRUE(PumpUntil([&] { return StageElapsed(*m, 0) >= 1000; }, kRunBoundMs));

    const std::size_t silentFrom = bus.RequestsTo(kAddress).size();
    sim::Faults silent;
    silent.silent = true;
    simModule->SetFaults(silent);
    ASSERT_TRUE(PumpUntil([&] { return m->RunState == rsPaused; }, kRunBoundMs));
    EXPECT_EQ(m->Status.DeviceError, errNoAnswer);
    EXPECT_EQ(m->LastError, errNoAnswer);
    EXPECT_FALSE(ErrorSeen.load());
    EXPECT_EQ(m->SelectedStage, 0);
    const int64_t heldAt = StageElapsed(*m, 0);
    EXPECT_LT(heldAt, 5000);
    // The stop still goes out to the silent module.
    ASSERT_TRUE(PumpUntil([&] { return !SetPoints(silentFrom).empty(); }, 5000));
    EXPECT_EQ(std::get<0>(SetPoints(silentFrom).front()), proto::mdStopOpen);
    WaitMs(300);
    EXPECT_EQ(StageElapsed(*m, 0), heldAt);  // time stands still while paused

    simModule->SetFaults(sim::Faults());
    PressStart();
    EXPECT_EQ(m->RunState, rsRunning);
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(FlushLog(), 0u);
    EXPECT_GE(StageElapsed(*m, 0), 5000);

    const db::Rows rows = StageRows();
    std::vector<std::pair<int, QString>> got;
    for (std::size_t r = 0; r < rows.size(); ++r)
        got.emplace_back(db::AsInt(rows.at(static_cast<int>(r), QStringLiteral("RecType"))),
                         Text(rows, static_cast<int>(r), "Describe"));
    // The charge closes at the error and its message follows; the resumed
    // charge's end finds its stage closed already and adds no row; the
    // rest of the run is logged as usual.
    EXPECT_EQ(got, (std::vector<std::pair<int, QString>>{
                       {kStageCharge, QStringLiteral("Начало этапа \"Заряд\"")},
                       {kStageCharge, QStringLiteral("Завершение этапа \"Заряд\"")},
                       {255, QStringLiteral("Устройство не отвечает")},
                       {kStagePause, QStringLiteral("Начало этапа \"Пауза\"")},
                       {kStagePause, QStringLiteral("Завершение этапа \"Пауза\"")},
                       {kStageDischarge, QStringLiteral("Начало этапа \"Разряд\"")},
                       {kStageDischarge, QStringLiteral("Завершение этапа \"Разряд\"")},
                       {255, QStringLiteral("Автоматическая остановка процесса")},
                   }));
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(db::AsInt(rows.at(2, QStringLiteral("ErrID"))), errNoAnswer);
    EXPECT_EQ(db::AsInt(rows.at(1, QStringLiteral("OperationTime"))), heldAt);
    const db::Rows run = Query(QStringLiteral("select Capacity, OperationTime from operakb"));
    ASSERT_EQ(run.size(), 1u);
    EXPECT_EQ(db::AsInt(run.at(0, QStringLiteral("OperationTime"))), int64_t(m->TotalTime));
}

// Over a 2400-baud line a status reply takes a tenth of a second and twenty
// cells a third: a start while a status request is on its way has its set
// mode answered (before the current rose) and then waits for the cells, so
// the reading in hand when the transition time ends shows no current. The
// charge of the sample library ends on a low current and must not end on it.
TEST_P(RunE2E, ChargeEndingOnLowCurrentRunsOnOverASlowLine)
{
    for (auto *t : {&TimeoutData, &TimeoutExtraData, &TimeoutSysConfig, &TimeoutUserConfig, &TimeoutVersion,
                    &TimeoutMethodLoad})
        *t = 1000;  // the program's own waits
    bus.SetWireBaud(2400);
    simModule->SetBattery(sim::BatteryParams{});  // 5 Ah: many minutes from its end current
    simModule->SetCellCount(20);
    ASSERT_TRUE(FillSampleLibrary(*dm).ok());
    const QVariant method =
        Scalar(*dm->Connection, QStringLiteral("select id from methods where Name = 'Заряд 0.1C'"));
    const QVariant universal = Scalar(*dm->Connection, QStringLiteral("select id from akbmodeles where pos = 0"));
    ASSERT_TRUE(method.isValid() && universal.isValid());
    ConnectModule({db::AsInt(universal), db::AsInt(method)}, 1);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(m->BoundMethod.Stages[0].EndType & kEndCurrent, kEndCurrent);

    ASSERT_TRUE(PumpUntil([&] { return m->GotStatus.load(); }, 5000));
    ASSERT_TRUE(PumpUntil([&] { return !m->GotStatus; }, 5000));  // a status request on its way
    PressStart();
    ASSERT_EQ(m->RunState, rsRunning);
    PumpUntil([&] { return m->RunState != rsRunning || m->StageTimer > 1000; }, kRunBoundMs);
    EXPECT_EQ(m->RunState, rsRunning);
    EXPECT_GT(m->MeasuredCurrent, 5);
    control->Stop(true);
}
