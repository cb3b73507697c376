// The run control on a fake clock: a module whose link is a fake that keeps
// the queued frames, a small device that takes the set modes the way the
// connector would send them, and the run-log records as the writer would get
// them. Hours of method time run in milliseconds.
#include "modules/ModeKeeper.h"
#include "modules/ModuleTestKit.h"
#include "modules/PanelRefresh.h"
#include "modules/RunControl.h"
#include "modules/Values.h"
#include "modules/ZRMRegistry.h"
#include "platform/Pump.h"
#include "shell/Settings.h"
#include "shell/ThreadTimer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

using namespace proto;
using K = LogKind;

namespace {

// Turns (ms) a stop the device never takes is waited for on these fakes: a
// reading every turn, so each copy is contradicted once the device's
// reaction time after it has passed, and the wait gives up at the third.
const int kGiveUpTurns = int(kStopContradictionsToGiveUp * (ReactionMs() + 2)) - 1;

// A set-mode request as the device received it.
struct Sent {
    uint64_t at;  // ms on the fake clock
    int mode;
    int currentRaw;
    int voltageRaw;
    bool operator==(const Sent &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Sent &s)
{
    return os << "{t=" << s.at << " mode=" << s.mode << " I=" << s.currentRaw << " U=" << s.voltageRaw << "}";
}

// "Column=value, ..." so a stage row reads like the SET fragment it stands for.
std::string Text(const StageValues &v)
{
    std::string out;
    for (const StageValue &x : v) {
        if (!out.empty())
            out += ", ";
        out += StageColumnName(x.column);
        out += "=";
        out += x.value.toString().toStdString();
    }
    return out;
}

std::vector<K> Kinds(const std::vector<LogRecord> &records)
{
    std::vector<K> out;
    for (const LogRecord &r : records)
        out.push_back(r.Type);
    return out;
}

// Method: 10 A, 12 V, 50 Ah. Relative set values: charge 1.0 x I, 1.25 x U;
// discharge 0.5 x I, 0.875 x U (15 V and 10.5 V, exact in binary).
TStage AStage(int type, int endType = 0)
{
    TStage s;
    s.StageType = type;
    s.Name = StageTypeName(type);
    s.CurrencyCharge = 1.0;
    s.VoltageCharge = 1.25;
    s.CurrencyDischarge = 0.5;
    s.VoltageDischarge = 0.875;
    s.EndType = endType;
    return s;
}
TStage Timed(TStage s, int sec)
{
    s.EndType |= kEndTime;
    s.Hour = sec / 3600;
    s.Min = sec / 60 % 60;
    s.Sec = sec % 60;
    return s;
}

class RunControlTest : public ::testing::Test {
public:
    void SetUp() override
    {
        TransientTime = 500;
        ErrorSeen = false;
        SetErrorList({});
        m = std::make_shared<TZRMModule>();
        m->Connector = &link;
        m->Address = 3;
        m->Online = true;
        // With B 0 and D 6 a raw value is |value| * 10^6 / K1: charge and
        // voltage x100, discharge x50, so the coefficients used show.
        TUserConfig &c = m->UserConfig;
        c.K1Ic = c.K1U = 10000;
        c.K1Id = 20000;
        c.DIc = c.DU = c.DId = 6;
        m->BatteryName = QStringLiteral("АКБ-1");
        m->BatteryModel = QStringLiteral("6СТ-60");
        TMethodAKB &b = m->BoundMethod;
        b.MethodName = QStringLiteral("Метод");
        b.MethodId = 1;
        b.ModelId = 7;  // the battery was chosen under this model
        b.Currency = 10;
        b.Voltage = 12;
        b.Capacity = 50;
        b.CycleCount = 1;
        control = AttachRunControl(m, Env());
    }

    void TearDown() override
    {
        ZRMModules.Clear();
        TransientTime = 500;
        ErrorSeen = false;
        SetErrorList({});
    }

    TRunEnv Env()
    {
        TRunEnv env;
        env.clock = [this] { return now; };
        // One ms a turn, the device moving meanwhile.
        env.wait = [this](const std::function<bool()> &done, int64_t timeoutMs) {
            for (int64_t waited = 0;; ++waited) {
                Device();
                if (done())
                    return true;
                if (waited >= timeoutMs)
                    return false;
                ++now;
                ++waitTurns;
                if (onWaitTurn)
                    onWaitTurn();
            }
        };
        env.log = [this](LogRecord r) { records.push_back(std::move(r)); };
        env.text = [this](const QString &line) { textLines.push_back(line); };
        return env;
    }

    void Stages(std::vector<TStage> stages) { m->BoundMethod.Stages = std::move(stages); }

    // The connector's part: takes the queued set-mode requests (unless held
    // back) and the device follows them; a stop completes after stopDelay
    // ms (never when negative). Then the measured values of the device mode,
    // as a status reply brings them. Nothing at all while the line is quiet.
    void Device()
    {
        if (!m || m->Retired() || quiet)
            return;
        // What the device moves, at the current of the mode it is in, once
        // it has settled into it and until its power stage has let go.
        auto flowing = [&] { return now >= settledAt && (!stopAt || now < stopSentAt + stopLagMs); };
        const double deviceI = !flowing()                                ? 0.0
                               : m->Status.DeviceMode == mdCharge      ? chargeI
                               : m->Status.DeviceMode == mdDischarge ? dischargeI
                                                                     : 0.0;
        if (now > movedUntil && movedUntil != 0)
            movedAh += double(now - movedUntil) * deviceI / 3600000.0;
        movedUntil = now;
        // A slow line: a reading now and then, the frames still going out;
        // a read the run asks for goes at once, as the connector sends it.
        bool reading = readEveryMs == 0 || now >= lastReadAt + readEveryMs || m->UrgentReadAt != 0;
        if (reading)
            m->UrgentReadAt = 0;
        if (sending) {
            // The connector's poll: the reading below answers a request of its own.
            if (reading)
                m->RequestStatus();
            const std::vector<TZRMPacket> taken = Drain(*m);
            // While a want is unmet the poll reads the status right after it.
            reading = reading || (readWithSetModes && !taken.empty());
            for (const TZRMPacket &p : taken) {
                const auto &d = p.Data;
                if (d.size() != 13 || d[kOffCmd] != cmdStatus)
                    continue;
                const int mode = d[kOffData];
                if (mode == mdStopOpen && lostStops > 0) {
                    --lostStops;  // lost on the line: the device never had it
                    continue;
                }
                if (mode != mdStopOpen && lostSetPoints > 0) {
                    --lostSetPoints;
                    continue;
                }
                sent.push_back({now, mode, d[8] | d[9] << 8, d[10] | d[11] << 8});
                if (mode == mdStopOpen) {
                    stopAt = stopDelay < 0 ? std::nullopt : std::optional<uint64_t>(now + uint64_t(stopDelay));
                    stopSentAt = now;
                } else {
                    m->Status.DeviceMode = static_cast<uint8_t>(mode);
                    stopAt.reset();
                    settledAt = now + settleMs;
                }
            }
        }
        if (stopAt && now >= *stopAt) {
            m->Status.DeviceMode = mdStopOpen;
            stopAt.reset();
        }
        if (!reading)
            return;
        lastReadAt = now;
        // Its mode as it reports it; its measures as it goes (nothing flowing: 0 A).
        switch (flowing() ? m->Status.DeviceMode : uint8_t(mdStopOpen)) {
        case mdCharge:
            m->MeasuredCurrent = chargeI;
            m->MeasuredVoltage = chargeU;
            break;
        case mdDischarge:
            m->MeasuredCurrent = dischargeI;
            m->MeasuredVoltage = dischargeU;
            break;
        default:
            m->MeasuredCurrent = 0;
            m->MeasuredVoltage = idleU;
            break;
        }
        m->StatusSerial = m->RequestSerial;
    }

    // One tick `ms` after the last, as the program runs it: the device, the
    // panel's shown values, the control tick.
    void Tick(uint64_t ms = 100)
    {
        now += ms;
        if (onFirstSecond && now - startedAt >= 1000) {
            auto f = std::move(onFirstSecond);
            onFirstSecond = nullptr;
            f();
        }
        while (!script.empty() && now - startedAt >= script.front().first) {
            auto f = std::move(script.front().second);
            script.erase(script.begin());
            f();
        }
        Device();
        RefreshModuleState(*m, false, now);
        m->OnControlTimer();
        Device();
    }
    void RunFor(uint64_t ms, uint64_t step = 100)
    {
        for (uint64_t t = 0; t < ms; t += step)
            Tick(step);
    }
    void Start()
    {
        Device();
        RefreshModuleState(*m, false, now);
        startedAt = now;
        control->StartMethod();
        Device();
    }
    std::vector<int> Modes() const
    {
        std::vector<int> out;
        for (const Sent &s : sent)
            out.push_back(s.mode);
        return out;
    }
    std::vector<LogRecord> Take()
    {
        auto out = std::move(records);
        records.clear();
        return out;
    }

    FakeLink link;
    ModulePtr m;
    std::shared_ptr<TRunControl> control;
    uint64_t now = 1000000;
    bool sending = true;
    int stopDelay = 0;
    std::optional<uint64_t> stopAt;
    double chargeI = 5, chargeU = 13;
    double dischargeI = -2, dischargeU = 11;
    double idleU = 12.5;
    std::function<void()> onWaitTurn;
    std::function<void()> onFirstSecond;  // once, a second after the start
    // Steps run once each, on the first tick at least `ms` after the start, in order.
    std::vector<std::pair<uint64_t, std::function<void()>>> script;
    bool quiet = false;  // a busy slow line: no request goes out, no reply comes back
    int lostStops = 0;   // stop frames the line loses before one gets through
    int lostSetPoints = 0;  // charge and discharge frames the line loses
    uint64_t startedAt = 0;
    uint64_t readEveryMs = 0;  // 0: a reading at every look
    bool readWithSetModes = false;  // also a reading on each look a set mode goes out
    uint64_t settleMs = 0;     // a set mode's current flows (and reads) only after this
    uint64_t settledAt = 0;
    uint64_t stopLagMs = 1000000;  // after a stop's frame, the current flows (and reads) this long
    uint64_t stopSentAt = 0;
    uint64_t lastReadAt = 0;
    double movedAh = 0;        // what the device moved
    uint64_t movedUntil = 0;
    int waitTurns = 0;
    std::vector<Sent> sent;
    std::vector<LogRecord> records;
    std::vector<QString> textLines;
};

}  // namespace

// ---------------------------------------------------------------- a whole run

TEST_F(RunControlTest, ChargeThenDischargeTwoCyclesSendsEachStageAndLogsTheRunInOrder)
{
    Stages({Timed(AStage(kStageCharge), 10), Timed(AStage(kStageDischarge), 5)});
    m->BoundMethod.CycleCount = 2;
    const uint64_t t0 = now;
    Start();
    RunFor(40000);

    // Charge 10 A / 15 V with the charge coefficients, discharge 5 A /
    // 10.5 V with the discharge ones; the stop keeps the last raw values.
    EXPECT_EQ(sent, (std::vector<Sent>{{t0, 1, 1000, 1500},
                                       {t0 + 10000, 2, 250, 1050},
                                       {t0 + 15000, 1, 1000, 1500},
                                       {t0 + 25000, 2, 250, 1050},
                                       {t0 + 30000, 0, 250, 1050}}));
    EXPECT_EQ(m->RunState, rsStopped);
    EXPECT_EQ(m->CycleNumber, 2);
    EXPECT_EQ(m->SelectedStage, -1);
    EXPECT_EQ(m->TotalTime, 30000u);

    ASSERT_EQ(Kinds(records), (std::vector<K>{K::StartMethod, K::StartStage, K::StopStage, K::StartStage,
                                              K::StopStage, K::StartStage, K::StopStage, K::StartStage,
                                              K::StopStage, K::StopMethod}));
    const LogRecord &start = records[0];
    EXPECT_EQ(start.Module, 3u);
    EXPECT_EQ(start.Describe, QStringLiteral("Метод"));
    EXPECT_EQ(start.Name, QStringLiteral("АКБ-1"));
    EXPECT_EQ(start.Model, QStringLiteral("6СТ-60"));
    EXPECT_EQ(start.MaxVoltage, 12.0f);
    EXPECT_EQ(start.MaxCurrent, 10.0f);
    // Facts are the shown values when the record is made: the idle device at
    // the start, the stage's own at its end.
    EXPECT_EQ(Text(records[1].Set),
              "RecType=0, CurrencyCharge=10, VoltageCharge=15, CurrencyDischarge=5, VoltageDischarge=10.5, "
              "ChargeTime=0, DischargeTime=0, Describe=Начало этапа \"Заряд\", CurrencyChargeFact=0, "
              "VoltageChargeFact=12.5");
    EXPECT_EQ(Text(records[2].Set),
              "RecType=0, CurrencyCharge=10, VoltageCharge=15, CurrencyDischarge=5, VoltageDischarge=10.5, "
              "ChargeTime=0, DischargeTime=0, OperationCapacity=0.014, OperationTime=10000, "
              "Describe=Завершение этапа \"Заряд\", CurrencyChargeFact=5, VoltageChargeFact=13");
    EXPECT_EQ(Text(records[3].Set),
              "RecType=1, CurrencyCharge=10, VoltageCharge=15, CurrencyDischarge=5, VoltageDischarge=10.5, "
              "ChargeTime=0, DischargeTime=0, Describe=Начало этапа \"Разряд\", CurrencyDischargeFact=5, "
              "VoltageDischargeFact=13");
    EXPECT_EQ(Text(records[4].Set),
              "RecType=1, CurrencyCharge=10, VoltageCharge=15, CurrencyDischarge=5, VoltageDischarge=10.5, "
              "ChargeTime=0, DischargeTime=0, OperationCapacity=-0.003, OperationTime=5000, "
              "Describe=Завершение этапа \"Разряд\", CurrencyDischargeFact=-2, VoltageDischargeFact=11");
    // The second cycle starts over from stage 1 and logs it again.
    EXPECT_EQ(Text(records[5].Set).substr(0, 9), "RecType=0");
    EXPECT_EQ(Text(records[8].Set).substr(0, 9), "RecType=1");
    const LogRecord &stop = records[9];
    EXPECT_EQ(stop.Reason, TStopReason::OwnEnd);
    EXPECT_EQ(stop.OperationTime, 30000);
    EXPECT_FLOAT_EQ(stop.Capacity, float(2 * (5.0 * 10 - 2.0 * 5) / 3600));
}

// The set current and voltage become words through the module's scale
// (here 0.01 A and 0.01 V a step): the scale's end goes out as 65535 and so
// does a set point one step past it, never its low bits (65536 once went
// out as 0, a charge of nothing).
TEST_F(RunControlTest, SetPointsPastTheModulesScaleGoOutAsItsEnd)
{
    struct Row {
        double amperes, volts;
        int currentRaw, voltageRaw;
    } rows[] = {
        {655.34, 655.34, 65534, 65534},
        {655.35, 655.35, 65535, 65535},
        {655.36, 655.36, 65535, 65535},
        {1310.7, 1310.7, 65535, 65535},
    };
    TStage charge = AStage(kStageCharge);
    charge.VoltageCharge = 1.0;
    Stages({charge});
    for (const Row &r : rows) {
        SCOPED_TRACE(r.amperes);
        m->BoundMethod.Currency = r.amperes;
        m->BoundMethod.Voltage = r.volts;
        sent.clear();
        Start();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().mode, 1);
        EXPECT_EQ(sent.back().currentRaw, r.currentRaw);
        EXPECT_EQ(sent.back().voltageRaw, r.voltageRaw);
        control->Stop(true);
    }
}

// ---------------------------------------------------------------- end conditions

namespace {

struct EndRow {
    const char *name;
    TStage stage;
    uint64_t runMs;    // run time before the check, in 100 ms ticks
    bool ends;
    std::function<void(RunControlTest &)> setUp = nullptr;  // measured values and the like
};

}  // namespace

class RunControlEnds : public RunControlTest {
public:
    void Check(const EndRow &row)
    {
        SCOPED_TRACE(row.name);
        m->RunState = rsStopped;
        m->Paused = false;
        m->Status = {};
        stopAt.reset();
        records.clear();
        sent.clear();
        // A second stage shows the end: the run moves on to it.
        Stages({row.stage, AStage(kStagePause)});
        if (row.setUp)
            row.setUp(*this);
        Start();
        RunFor(row.runMs);
        EXPECT_EQ(m->SelectedStage == 1, row.ends);
        control->Stop(true);
    }
};

TEST_F(RunControlEnds, EachConditionJustBelowAndJustAboveItsThreshold)
{
    // Transition time 500 ms. The time, capacity and temperature tests count
    // it from the stage's start: nothing ends on the 500 ms tick, the 600 ms
    // one may. The tests that read the device count it from the first tick
    // that finds the device holding the set point (100 ms after the start
    // here): nothing they read ends a stage on the 700 ms tick, the 800 ms
    // one may.
    const uint64_t settled = 800, settling = 700;
    const TStage charge = AStage(kStageCharge), discharge = AStage(kStageDischarge);
    const TStage pause = AStage(kStagePause);
    auto with = [](TStage s, int endType, auto set) {
        s.EndType = endType;
        set(s);
        return s;
    };
    auto current = [](double i) { return [i](RunControlTest &t) { t.chargeI = i; t.dischargeI = -i; }; };
    auto voltage = [](double u) {
        return [u](RunControlTest &t) { t.chargeU = t.dischargeU = t.idleU = u; };
    };
    // 1.0 x 10 A end current; 1.2 x 12 V = 14.4 V, 0.9 x 12 V = 10.8 V end voltages.
    const TStage endI = with(charge, kEndCurrent, [](TStage &s) { s.EndCurrency = 0.1; });
    const TStage endIDis = with(discharge, kEndCurrent, [](TStage &s) { s.EndCurrency = -0.1; });
    const TStage endUCharge = with(charge, kEndVoltage, [](TStage &s) { s.EndVoltage = 1.2; });
    const TStage endUDis = with(discharge, kEndVoltage, [](TStage &s) { s.EndVoltage = 0.9; });
    const TStage endUPause = with(pause, kEndVoltage, [](TStage &s) { s.EndVoltage = 1.2; });
    const TStage dropCharge = with(charge, kEndVoltageDrop, [](TStage &s) { s.EndDeltaVoltage = 0.01; });
    const TStage dropDis = with(discharge, kEndVoltageDrop, [](TStage &s) { s.EndDeltaVoltage = 0.01; });
    // 0.001 x 50 Ah = 0.05 Ah: 180 A for one second.
    const TStage cap = with(charge, kEndCapacity, [](TStage &s) { s.EndCapacity = 0.001; });
    const TStage capDis = with(discharge, kEndCapacity, [](TStage &s) { s.EndCapacity = 0.001; });
    const TStage capDisNeg = with(discharge, kEndCapacity, [](TStage &s) { s.EndCapacity = -0.001; });
    const TStage temp = with(charge, kEndTemperature, [](TStage &s) { s.EndTemperature = 45; });
    auto cells = [](std::vector<uint16_t> temps) {
        return [temps](RunControlTest &t) {
            t.m->CellCount = static_cast<uint8_t>(temps.size());
            for (size_t c = 0; c < temps.size(); ++c)
                t.m->CellRecords[c] = {350, temps[c]};
        };
    };
    // Falls from 14.0 V to `u` after the first second of charge.
    auto drop = [](double u) {
        return [u](RunControlTest &t) {
            t.chargeU = t.dischargeU = 14.0;
            t.onFirstSecond = [&t, u] { t.chargeU = t.dischargeU = u; };
        };
    };
    TStage pulse = with(AStage(kStagePulse), kEndCurrent, [](TStage &s) {
        s.EndCurrency = 0.1;
        s.ChargeTime = 1;
        s.DischargeTime = 1;
    });

    const EndRow rows[] = {
        {"current below the end, after the transition", endI, settled, true, current(0.99)},
        {"current below the end, within the transition", endI, settling, false, current(0.99)},
        {"current at the end value", endI, 5000, false, current(1.0)},
        {"discharge current compares magnitudes", endIDis, settled, true, current(0.99)},
        {"pulse current counts in its charge phase once settled", pulse, settled, true, current(0.5)},
        {"pulse current never counts in its discharge phase", pulse, 1500, false,
         [](RunControlTest &t) { t.chargeI = 5; t.dischargeI = -0.5; }},
        {"charge voltage above the end", endUCharge, settled, true, voltage(14.41)},
        {"charge voltage below the end", endUCharge, 5000, false, voltage(14.39)},
        {"discharge voltage below the end", endUDis, settled, true, voltage(10.79)},
        {"discharge voltage above the end", endUDis, 5000, false, voltage(10.81)},
        {"pause voltage falling below the end", endUPause, settled, true, voltage(14.39)},
        {"pause voltage above the end does not end it", endUPause, 5000, false, voltage(14.41)},
        {"charge voltage drop above the limit", dropCharge, 2000, true, drop(13.87)},
        {"charge voltage drop below the limit", dropCharge, 2000, false, drop(13.89)},
        {"voltage drop never ends a discharge", dropDis, 2000, false, drop(13.0)},
        {"capacity just below the end", cap, 900, false, current(180)},
        {"capacity just above the end", cap, 1100, true, current(180)},
        // The run's signed total: a discharge never reaches a positive end
        // and passes a negative one at once.
        {"discharge never reaches a positive capacity end", capDis, 10000, false, current(180)},
        {"discharge is past a negative capacity end at once", capDisNeg, 600, true, current(180)},
        {"hottest cell at the end temperature", temp, 600, true, cells({2500, 4500})},
        {"hottest cell just below it", temp, 5000, false, cells({2500, 4499})},
        {"an absent cell counts as 0 degrees", temp, 5000, false, cells({0xFFFF, 2000})},
        {"duration just below its limit", Timed(charge, 2), 1900, false},
        {"duration at its limit", Timed(charge, 2), 2000, true},
        {"duration 0:0:0 ends once the transition has passed", Timed(charge, 0), 600, true},
        {"duration 0:0:0 waits for the transition", Timed(charge, 0), 500, false},
        {"no end bits never end", charge, 3600000, false},
    };
    for (const EndRow &row : rows) {
        chargeI = 5;
        dischargeI = -2;
        chargeU = 13;
        dischargeU = 11;
        idleU = 12.5;
        onFirstSecond = nullptr;
        m->CellCount = 0;
        Check(row);
    }
}

// Over a slow line, or behind other modules' time-outs, the set point may
// reach the device long after the stage began, and the reading in hand may
// be older than it: taken before the current rose, or before the stage
// began. Such a reading ends nothing. The transition time counts from the
// first reading that shows the device holding the set point, and the first
// reading taken after it decides.
TEST_F(RunControlEnds, ReadingsFromBeforeTheTransitionEndNothing)
{
    TStage endI = AStage(kStageCharge, kEndCurrent);
    endI.EndCurrency = 0.1;  // below 1 A
    TStage endU = AStage(kStageCharge, kEndVoltage);
    endU.EndVoltage = 1.2;  // above 14.4 V
    TStage pulse = endI;
    pulse.StageType = kStagePulse;
    pulse.ChargeTime = 1;
    pulse.DischargeTime = 1;

    // The idle device's reading arrives, then the line is busy from the start.
    auto quietFromStart = [](RunControlTest &t) {
        t.Device();
        t.quiet = true;
    };
    auto answersAgainAt = [quietFromStart](uint64_t ms, double amperes) {
        return [=](RunControlTest &t) {
            quietFromStart(t);
            t.script.push_back({ms, [&t, amperes] {
                                    t.chargeI = amperes;
                                    t.quiet = false;
                                }});
        };
    };
    const EndRow rows[] = {
        {"the idle reading from before the start", endI, 2000, false, quietFromStart},
        {"the reply to the set mode, before the current rose", endI, 2000, false,
         [quietFromStart](RunControlTest &t) {
             quietFromStart(t);
             t.script.push_back({200, [&t] {
                                     t.chargeI = 0;
                                     t.quiet = false;
                                     t.Device();
                                     t.quiet = true;
                                     t.chargeI = 5;
                                 }});
         }},
        // The set mode goes out at 1000 ms: held from the 1000 ms tick, so the
        // transition ends on the 1600 ms tick and the next reading decides.
        {"a set point that came late, within its transition", endI, 1600, false, answersAgainAt(1000, 0.5)},
        {"a set point that came late, the first reading after its transition", endI, 1700, true,
         answersAgainAt(1000, 0.5)},
        {"the first reading after the transition, risen", endI, 3000, false, answersAgainAt(1000, 5)},
        {"a voltage read before the start", endU, 2000, false,
         [quietFromStart](RunControlTest &t) {
             t.idleU = 14.5;
             t.chargeU = 14;
             quietFromStart(t);
         }},
        {"a discharge-phase reading in the next charge phase", pulse, 2900, false,
         [](RunControlTest &t) {
             t.dischargeI = -0.5;
             t.script.push_back({2000, [&t] { t.quiet = true; }});
         }},
    };
    for (const EndRow &row : rows) {
        chargeI = 5;
        dischargeI = -2;
        chargeU = 13;
        idleU = 12.5;
        quiet = false;
        script.clear();
        Check(row);
    }
}

// ---------------------------------------------------------------- pulse

TEST_F(RunControlTest, PulseAlternatesTenAndFiveSecondsAndLogsTheFirstPairAndTheEnd)
{
    TStage pulse = Timed(AStage(kStagePulse), 37);
    pulse.ChargeTime = 10;
    pulse.DischargeTime = 5;
    Stages({pulse});
    const uint64_t t0 = now;
    chargeI = 4;
    chargeU = 13;
    dischargeI = -3;
    dischargeU = 12;
    Start();
    RunFor(15000);
    // The second pair has its own values.
    chargeI = 4.5;
    chargeU = 13.5;
    dischargeI = -2.5;
    dischargeU = 11.5;
    RunFor(25000);

    EXPECT_EQ(Modes(), (std::vector<int>{1, 2, 1, 2, 1, 0}));
    std::vector<uint64_t> times;
    for (const Sent &s : sent)
        times.push_back(s.at - t0);
    EXPECT_EQ(times, (std::vector<uint64_t>{0, 10000, 15000, 25000, 30000, 37000}));
    // Discharge 0.5 x 10 A with the discharge coefficients, back to charge.
    EXPECT_EQ(sent[1].currentRaw, 250);
    EXPECT_EQ(sent[2].currentRaw, 1000);

    ASSERT_EQ(Kinds(records), (std::vector<K>{K::StartMethod, K::StartStage, K::Sql, K::StopStage, K::StopMethod}));
    EXPECT_EQ(Text(records[1].Set),
              "RecType=2, CurrencyCharge=10, VoltageCharge=15, CurrencyDischarge=5, VoltageDischarge=10.5, "
              "ChargeTime=10, DischargeTime=5, Describe=Начало этапа \"Импульс\"");
    // The first completed pair goes into the start row at once.
    EXPECT_EQ(Text(records[2].Set),
              "CurrencyDischargeFact=-3, VoltageDischargeFact=12, CurrencyChargeFact=4, VoltageChargeFact=13");
    // The end row: the values shown when the stage ended, with the charge
    // facts of the last charge phase.
    EXPECT_EQ(Text(records[3].Set),
              "RecType=2, CurrencyCharge=10, VoltageCharge=15, CurrencyDischarge=5, VoltageDischarge=10.5, "
              "ChargeTime=10, DischargeTime=5, OperationCapacity=0.025, OperationTime=37000, "
              "Describe=Завершение этапа \"Импульс\", CurrencyDischargeFact=4.5, VoltageDischargeFact=13.5, "
              "CurrencyChargeFact=4.5, VoltageChargeFact=13.5");
}

TEST_F(RunControlTest, ZeroSecondPulsePhasesNeitherFloodTheQueueNorTheLog)
{
    TStage pulse = AStage(kStagePulse);  // no end: it switches on every tick
    Stages({pulse});
    sending = false;  // the link is busy: nothing is taken from the queue
    control->StartMethod();
    for (int i = 0; i < 2000; ++i)
        Tick(1);
    EXPECT_EQ(m->QueueCount(), 1);
    // No reading of the device since: no phase goes out, nor any facts.
    EXPECT_EQ(Kinds(records), (std::vector<K>{K::StartMethod, K::StartStage}));
}

// ---------------------------------------------------------------- errors

TEST_F(RunControlTest, DeviceErrorWhileRunningEndsTheStagePausesAndLogsOneMessage)
{
    SetErrorList({QStringLiteral("7=Перегрев"), QStringLiteral("240=Модуль не отвечает")});
    struct Row {
        int code;
        QString message;
        bool errorSeen;
    };
    const Row rows[] = {
        {7, QStringLiteral("Перегрев"), true},
        {1, QStringLiteral("Ошибка 1"), true},  // no text: the code stands in
        {239, QStringLiteral("Ошибка 239"), true},
        // The program's own codes read as the panel said them, whatever
        // text.ini names.
        {240, QStringLiteral("Устройство не отвечает"), false},
        {255, QStringLiteral("Нет связи"), false},
    };
    Stages({Timed(AStage(kStageCharge), 3600)});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.code);
        ErrorSeen = false;
        m->Status = {};
        Start();
        RunFor(2000);
        records.clear();
        sent.clear();
        m->Unanswered = 2;

        m->Status.DeviceError = static_cast<uint8_t>(row.code);
        Tick();
        Tick();  // the same code again: nothing more
        EXPECT_EQ(Modes(), (std::vector<int>{0}));
        ASSERT_EQ(Kinds(records), (std::vector<K>{K::StopStage, K::Sql, K::Message}));
        EXPECT_EQ(records[0].Set[8].value.toLongLong(), 2000);  // OperationTime
        EXPECT_EQ(records[2].Text, row.message);
        EXPECT_EQ(records[2].ErrID, row.code);
        EXPECT_EQ(m->RunState, rsPaused);
        EXPECT_TRUE(m->Paused);
        EXPECT_EQ(ErrorSeen, row.errorSeen);
        EXPECT_EQ(m->LastError, row.code);
        EXPECT_EQ(m->ErrorUnanswered, 2);
        EXPECT_EQ(m->ErrorSnapshot.Status.DeviceError, row.code);
        // Time stands still while the code is set.
        EXPECT_EQ(m->TotalTime, 2000u);
        control->Stop(true);
        m->Status.DeviceError = 0;
    }
}

TEST_F(RunControlTest, PanelCodesPauseARunningModuleOnlyOnce)
{
    Stages({Timed(AStage(kStageCharge), 3600)});
    Start();
    RunFor(1000);
    m->Online = false;  // the module stops answering
    m->Unanswered = 2;  // its requests go without replies
    RunFor(1000);
    EXPECT_EQ(m->Status.DeviceError, errNoAnswer);
    EXPECT_EQ(m->RunState, rsPaused);
    EXPECT_EQ(Kinds(records), (std::vector<K>{K::StartMethod, K::StartStage, K::StopStage, K::Sql, K::Message}));
    EXPECT_EQ(Modes(), (std::vector<int>{1, 0}));
    // It answers again with no error: a start resumes where it stood.
    m->Online = true;
    m->Unanswered = 0;
    m->Status.DeviceError = 0;
    const uint64_t elapsed = m->TotalTime;
    Start();
    RunFor(1000);
    EXPECT_EQ(m->RunState, rsRunning);
    EXPECT_EQ(m->TotalTime, elapsed + 1000);
    EXPECT_EQ(Modes(), (std::vector<int>{1, 0, 1}));
}

// ---------------------------------------------------------------- pause, limit, stop

TEST_F(RunControlTest, PauseThenResumeKeepsTheElapsedTime)
{
    Stages({Timed(AStage(kStageCharge), 5), Timed(AStage(kStageDischarge), 60)});
    Start();
    RunFor(3000);
    EXPECT_TRUE(control->Pause());
    Device();
    ASSERT_EQ(Kinds(records), (std::vector<K>{K::StartMethod, K::StartStage, K::Sql}));
    EXPECT_EQ(Text(records[2].Set), "OperationCapacity=0.004, OperationTime=3000");
    EXPECT_EQ(m->RunState, rsPaused);
    EXPECT_EQ(m->SelectedStage, 0);

    RunFor(60000);  // paused: nothing counts
    EXPECT_EQ(StageElapsed(*m, 0), 3000);
    records.clear();
    Start();  // resume: no start records, the stage is applied again
    EXPECT_TRUE(records.empty());
    RunFor(1900);
    EXPECT_EQ(m->SelectedStage, 0);
    Tick();
    EXPECT_EQ(m->SelectedStage, 1);  // 5 s of stage time: 3 before, 2 after
    EXPECT_EQ(m->TotalTime, 5000u);
    EXPECT_EQ(Modes(), (std::vector<int>{1, 0, 1, 2}));
}

TEST_F(RunControlTest, MethodTimeLimitCountsRunTimeWithoutThePause)
{
    Stages({AStage(kStageCharge)});  // never ends by itself
    m->BoundMethod.Sec = 10;
    Start();
    RunFor(4000);
    control->Pause();
    RunFor(100000);
    Start();
    RunFor(5900);
    EXPECT_EQ(m->RunState, rsRunning);
    Tick();
    EXPECT_EQ(m->RunState, rsStopped);
    ASSERT_EQ(records.back().Type, K::StopMethod);
    EXPECT_EQ(records.back().OperationTime, 10000);
    EXPECT_EQ(records.back().Reason, TStopReason::OwnEnd);
}

// A stop waits until readings taken after it went out show mode 0, sending
// it again whenever one sent after the device's reaction time still shows
// it going, and gives up at the third such reading; one the device never
// confirms keeps the reported mode, is written to the text log and is still
// owed afterwards.
TEST_F(RunControlTest, StopWaitsForTheDeviceResendingAndKeepsAnUnconfirmedMode)
{
    struct Row {
        const char *name;
        int stopDelay;  // ms; -1 never
        int waited;
        int modeAfter;
        bool logged;
        bool linkOpen;
        int stopsSent;  // that reached the device
        int lost = 0;
    };
    const int kWait = kGiveUpTurns;
    const Row rows[] = {
        // Confirmed by the reading that shows 0 and the one after it.
        {"confirmed after 300 ms", 300, 301, mdStopOpen, false, true, 1},
        // Queued again once a reading sent after the device's reaction time
        // still shows it going, it goes out on the next turn and is
        // confirmed 300 ms later.
        {"the first stop lost on the line", 300, 1303, mdStopOpen, false, true, 1, 1},
        {"never confirmed", -1, kWait, mdCharge, true, true, 3},
        // Not even queued: nothing to wait for.
        {"link closed", 0, 0, mdCharge, true, false, 0},
    };
    Stages({AStage(kStageCharge)});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        stopDelay = row.stopDelay;
        lostStops = row.lost;
        link.Open = true;
        sent.clear();
        Start();
        RunFor(1000);
        link.Open = row.linkOpen;
        records.clear();
        textLines.clear();
        waitTurns = 0;
        control->Stop(true);
        EXPECT_EQ(waitTurns, row.waited);
        EXPECT_EQ(m->Status.DeviceMode, row.modeAfter);
        EXPECT_EQ(textLines.size(), row.logged ? 1u : 0u);
        ASSERT_EQ(Kinds(records), (std::vector<K>{K::StopStage, K::StopMethod}));
        EXPECT_EQ(records[1].Reason, TStopReason::StopButton);
        EXPECT_EQ(m->RunState, rsStopped);
        EXPECT_FALSE(m->RunStarted);
        EXPECT_EQ(sent.back().mode, row.linkOpen ? mdStopOpen : mdCharge);
        const std::vector<int> modes = Modes();
        EXPECT_EQ(std::count(modes.begin(), modes.end(), int(mdStopOpen)), row.stopsSent);
        EXPECT_EQ(StopOwed(*m), row.modeAfter != mdStopOpen);
        m->Status.DeviceMode = mdStopOpen;
        m->Want = {};
        Drain(*m);  // a stop still owed was queued again at the wait's end
    }
}

// The reading in hand when a stop is pressed right after a start is the
// stopped one from before the start: it ends nothing. The stop's wait ends
// on a reading taken after the stop went out; a stop never confirmed within
// the wait is kept up by the control tick.
TEST_F(RunControlTest, OnlyAReadingTakenAfterTheStopWentOutConfirmsIt)
{
    Stages({AStage(kStageCharge)});
    stopDelay = 0;
    quiet = true;  // the charge frame waits behind a busy line
    Start();
    onWaitTurn = [this] {
        if (waitTurns == 500)
            quiet = false;  // the line is free: the stop goes out now
    };
    waitTurns = 0;
    control->Stop(true);
    EXPECT_EQ(waitTurns, 501) << "not ended at once by the stale stopped reading (confirmed by two after it)";
    EXPECT_EQ(Modes(), std::vector<int>{mdStopOpen});
    EXPECT_FALSE(StopOwed(*m));
    onWaitTurn = nullptr;

    // Never confirmed within the wait: sent again each second by the tick,
    // until the device reports mode 0.
    Start();
    RunFor(1000);
    sent.clear();
    stopDelay = -1;
    control->Stop(true);
    EXPECT_TRUE(StopOwed(*m));
    const std::size_t inWait = sent.size();
    RunFor(3000);
    EXPECT_GE(sent.size(), inWait + 3) << "the tick keeps the stop up";
    stopDelay = 0;
    RunFor(1500);
    EXPECT_FALSE(StopOwed(*m));
    EXPECT_EQ(m->Status.DeviceMode, mdStopOpen);
    const std::size_t confirmed = sent.size();
    RunFor(3000);
    EXPECT_EQ(sent.size(), confirmed) << "nothing more once confirmed";
}

// A set point the device never takes (every charge frame lost while the
// device answers its polls and stays at 0) is not counted as a stage: once
// its tries are spent the run pauses with the reason on the panel and in
// the run log, as on a device code, and its clock stops.
TEST_F(RunControlTest, ASetPointTheDeviceNeverTakesPausesTheRunWithItsReason)
{
    Stages({Timed(AStage(kStageCharge), 36000)});
    lostSetPoints = 1000;
    Start();
    RunFor(6000);
    EXPECT_EQ(m->RunState, rsPaused);
    EXPECT_EQ(m->LastError, kErrSetPointRefused);
    EXPECT_TRUE(Modes().empty() || Modes() == std::vector<int>{mdStopOpen}) << "the device never had a charge";
    EXPECT_EQ(m->Status.DeviceMode, mdStopOpen);
    const uint64_t counted = m->TotalTime;
    EXPECT_LE(counted, 5000u) << "paused within a few seconds";
    RunFor(3000);
    EXPECT_EQ(m->TotalTime, counted) << "nothing counted while the device does not do the stage";
    const auto it = std::find_if(records.begin(), records.end(), [](const LogRecord &r) { return r.Type == K::Message; });
    ASSERT_NE(it, records.end());
    EXPECT_EQ(it->Text, ProgramErrorText(kErrSetPointRefused));
    EXPECT_EQ(it->ErrID, kErrSetPointRefused);
    EXPECT_EQ(Kinds(records), (std::vector<K>{K::StartMethod, K::StartStage, K::StopStage, K::Message}));
}

// On a slow line (a reading every 2.5 s, as 17 modules at 9600 baud give)
// each stage counts only what its own readings show: the current of readings
// taken after its set point went out, over the time each stands for, and
// nothing in a stage whose device reads 0. The run's capacity is what the
// device moved.
TEST_F(RunControlTest, EachStageCountsOnlyWhatItsOwnReadingsShowOnASlowLine)
{
    for (const uint64_t every : {uint64_t(0), uint64_t(2500)}) {
        SCOPED_TRACE("a reading every " + std::to_string(every) + " ms");
        readEveryMs = every;
        lastReadAt = 0;
        movedAh = 0;
        movedUntil = 0;
        records.clear();
        Stages({Timed(AStage(kStageCharge), 10), Timed(AStage(kStagePause), 10), Timed(AStage(kStageDischarge), 10),
                Timed(AStage(kStagePause), 10)});
        m->BoundMethod.CycleCount = 3;
        Start();
        RunFor(125000);
        ASSERT_EQ(m->RunState, rsStopped);
        const auto stop = std::find_if(records.begin(), records.end(),
                                       [](const LogRecord &r) { return r.Type == K::StopMethod; });
        ASSERT_NE(stop, records.end());
        // 3 x (10 s at 5 A - 10 s at 2 A) = 0.025 Ah.
        EXPECT_NEAR(movedAh, 0.025, 0.003);
        EXPECT_NEAR(stop->Capacity, movedAh, 0.05 * std::fabs(movedAh));
        for (const LogRecord &r : records) {
            if (r.Type != K::StopStage || r.Set[0].value.toInt() != kStagePause)
                continue;
            for (const StageValue &v : r.Set) {
                if (v.column == StageColumn::OperationCapacity) {
                    EXPECT_NEAR(v.value.toDouble(), 0.0, 0.0005) << "a pause stage moves nothing";
                }
            }
        }
    }
}

// A stage ending while its only reading shows the device still settling at
// 0 A (the set mode's own reply, on a line whose poll round is as long as
// the stage): the stretch after that reading is counted at the device's own
// settled reading of that mode and set point nearest in the run, else at
// the set point, never at the settling 0 A. Before, such a stage (a stage
// resumed just before its end, or every stage of a cycle method as short as
// a poll round) logged nothing, or only what a next reading in its mode
// happened to show.
TEST_F(RunControlTest, AStageWithoutASettledReadingCountsTheBestEstimateNeverZero)
{
    struct Row {
        const char *what;
        uint64_t stopLagMs;  // how long the device goes on after the next stage's stop
        bool resume;         // paused 8.8 s in, resumed 1.2 s before the stage's end; else a 1.5 s stage
        double chargeI;      // A the device moves (the set point is 10 A)
        double within;       // share of what it moved: the set point overstates the device's 0.2 s ramp
    };
    for (const Row &row : {Row{"resumed before its end, the next reading shows the charge", 50, true, 5, 0.03},
                           Row{"resumed before its end, the device let go before the next reading", 0, true, 5, 0.03},
                           Row{"a first stage shorter than its device took to settle: the set point", 0, false, 10, 0.15}}) {
        SCOPED_TRACE(row.what);
        readEveryMs = 2500;
        readWithSetModes = true;
        settleMs = 200;
        stopLagMs = row.stopLagMs;
        stopDelay = 300;
        chargeI = row.chargeI;
        lastReadAt = 0;
        movedAh = 0;
        movedUntil = 0;
        records.clear();
        if (row.resume)
            Stages({Timed(AStage(kStageCharge), 10), Timed(AStage(kStagePause), 5)});
        else
            Stages({Timed(AStage(kStageCharge), 1), Timed(AStage(kStagePause), 5)});
        m->BoundMethod.CycleCount = 1;
        Start();
        double beforeResume = 0;
        if (row.resume) {
            RunFor(8800);
            ASSERT_TRUE(control->Pause());
            RunFor(3000);
            beforeResume = movedAh;
            ASSERT_TRUE(control->StartMethod());
        }
        RunFor(10000);
        ASSERT_EQ(m->RunState, rsStopped) << "the run ends after its pause stage";
        const auto stop = std::find_if(records.begin(), records.end(),
                                       [](const LogRecord &r) { return r.Type == K::StopMethod; });
        ASSERT_NE(stop, records.end());
        ASSERT_GT(movedAh - beforeResume, 0.001) << "about a second of charge in the stretch";
        EXPECT_NEAR(stop->Capacity, movedAh, row.within * movedAh);
        for (const LogRecord &r : records) {
            if (r.Type != K::StopStage || r.Set[0].value.toInt() != kStageCharge)
                continue;
            for (const StageValue &v : r.Set) {
                if (v.column == StageColumn::OperationCapacity) {
                    EXPECT_GT(v.value.toDouble(), 0.0) << "a charge stage its device ran logged 0";
                }
            }
        }
        stopLagMs = 1000000;
    }
}

// A device switched at the module during a run: in a charge stage a
// discharge (or a stop) is not counted, nor restarted behind the operator's
// back: the run pauses with the reason and the device is stopped. In a
// pause stage a device started at the module is stopped again.
TEST_F(RunControlTest, ADeviceSwitchedAtTheModuleDuringARunIsNotCountedNorFollowed)
{
    Stages({Timed(AStage(kStageCharge), 3600), Timed(AStage(kStagePause), 3600)});
    Start();
    RunFor(2000);
    const double before = m->TotalCapacity;
    m->Status.DeviceMode = mdDischarge;  // at the module's keypad
    RunFor(1000);
    EXPECT_EQ(m->RunState, rsPaused);
    EXPECT_EQ(m->LastError, kErrModeLeft);
    EXPECT_EQ(Modes().back(), mdStopOpen) << "a device going the wrong way is stopped";
    EXPECT_GE(m->TotalCapacity, before) << "the discharge is not counted";
    const auto message = std::find_if(records.begin(), records.end(), [](const LogRecord &r) { return r.Type == K::Message; });
    ASSERT_NE(message, records.end());
    EXPECT_EQ(message->ErrID, kErrModeLeft);
    control->Stop(true);

    // The pause stage: its stop is held for the whole stage.
    m->SelectedStage = 1;
    m->Paused = true;
    m->RunState = rsPaused;
    sent.clear();
    control->StartMethod();
    RunFor(20000);
    ASSERT_EQ(m->RunState, rsRunning);
    sent.clear();
    m->Status.DeviceMode = mdCharge;  // started at the module
    stopDelay = 0;
    RunFor(2000);
    EXPECT_EQ(Modes(), std::vector<int>{mdStopOpen}) << "stopped again";
    EXPECT_EQ(m->Status.DeviceMode, mdStopOpen);
    EXPECT_EQ(m->RunState, rsRunning) << "the stage goes on";
    EXPECT_NEAR(GetStageCapacity(*m, 1), 0.0, 1e-9) << "nothing counted into the pause";
}

// A device stopped at its keypad reports its old mode at 0 A for up to a
// second, then 0. That is no stage that ended: an end condition met at 0 A
// waits for a reading after the device's reaction time, a pulse's next
// phase or the next stage goes out only while the device shows its stage,
// and a device found stopped pauses the run with 243, sent nothing but a
// stop. A charge that tapers below its end current, and a discharge whose
// device cuts off at the end voltage, go on as before. Before, the keypad
// stop met "current below 1.8 A" and the next stage started the device the
// operator had just stopped, or the run was logged as ended by itself.
TEST_F(RunControlTest, ADeviceThatStopsByItselfIsNotAStageThatEnded)
{
    TStage chargeOnCurrent = Timed(AStage(kStageCharge, kEndCurrent), 36000);
    chargeOnCurrent.EndCurrency = 0.18;  // 1.8 A
    TStage dischargeOnVoltage = Timed(AStage(kStageDischarge, kEndVoltage), 36000);
    dischargeOnVoltage.EndVoltage = 0.9;  // 10.8 V
    TStage pulse = Timed(AStage(kStagePulse), 60);
    pulse.ChargeTime = 10;
    pulse.DischargeTime = 2;
    const TStage next = Timed(AStage(kStagePause), 3600);
    struct Case {
        const char *name;
        std::vector<TStage> stages;
        uint64_t at;                 // ms after the start
        std::function<void(RunControlTest &)> what;  // at that time
        bool goesOn;                 // the next stage (or phase) follows; else 243
        uint64_t readEvery = 0;      // a reading this often (0: at every look)
    };
    // The device's own stop: its power stage off at once, its mode after the delay.
    const auto keypad = [](RunControlTest &t) {
        t.stopLagMs = 0;
        t.stopSentAt = t.now;
        t.stopAt = t.now + uint64_t(t.stopDelay);
    };
    const Case cases[] = {
        {"charge ending on current", {chargeOnCurrent, next}, 5000, keypad, false},
        {"charge ending on current, in the stage's last second", {Timed(AStage(kStageCharge), 10), next}, 9500, keypad,
         false},
        {"charge ending on time, 0.7 s before its end, its last reading from before",
         {Timed(AStage(kStageCharge), 10), Timed(AStage(kStageDischarge), 3600)}, 9300, keypad, false, 3000},
        {"pulse, charge phase", {pulse, next}, 9700, keypad, false},
        {"pulse, charge phase, its last reading from before", {pulse, next}, 9300, keypad, false, 3000},
        {"pulse, discharge phase", {pulse, next}, 11700, keypad, false},
        {"discharge ending on voltage", {dischargeOnVoltage, next}, 5000, keypad, false},
        {"a charge tapering below its end current", {chargeOnCurrent, next}, 5000,
         [](RunControlTest &t) { t.chargeI = 1.5; }, true},
        {"a charge at 0 A in its mode for seconds (full at its set voltage), ending on time",
         {Timed(AStage(kStageCharge), 10), next}, 3000, [](RunControlTest &t) { t.chargeI = 0; }, true},
        {"a charge tapering to 0 A in its mode, ending on current", {chargeOnCurrent, next}, 5000,
         [](RunControlTest &t) { t.chargeI = 0; }, true},
        {"a discharge cut off at its end voltage", {dischargeOnVoltage, next}, 5000,
         [keypad](RunControlTest &t) {
             t.idleU = 10.7;  // what the battery reads at rest once it is there
             keypad(t);
         },
         true},
    };
    for (const int delay : {300, 1000}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", stop reported after " + std::to_string(delay) + " ms");
            SetUp();
            // The device as the fixture makes it.
            chargeI = 5;
            dischargeI = -2;
            idleU = 12.5;
            stopLagMs = 1000000;
            stopAt.reset();
            stopDelay = delay;
            readEveryMs = c.readEvery;
            lastReadAt = 0;
            sent.clear();
            records.clear();
            Stages(c.stages);
            const auto step = c.what;
            script = {{c.at, [this, step] { step(*this); }}};
            Start();
            const uint64_t t0 = startedAt;
            RunFor(std::max<uint64_t>(c.at + 4000, 12000));
            std::vector<int> after;
            for (const Sent &x : sent)
                if (x.at > t0 + c.at)
                    after.push_back(x.mode);
            const bool paused243 = m->RunState == rsPaused && m->LastError == kErrModeLeft;

            const bool endedByItself = std::any_of(records.begin(), records.end(), [](const LogRecord &r) {
                return r.Type == K::StopMethod && r.Reason == TStopReason::OwnEnd;
            });
            if (c.goesOn) {
                EXPECT_FALSE(paused243);
                EXPECT_EQ(m->RunState, rsRunning);
                EXPECT_EQ(m->StageNumber, 2) << "the next stage runs";
            } else {
                EXPECT_TRUE(paused243) << "state " << m->RunState << ", code " << m->LastError;
                EXPECT_FALSE(endedByItself) << "logged as ended by itself";
                for (const int mode : after)
                    EXPECT_EQ(mode, mdStopOpen) << "the stopped device was sent more than a stop";
                EXPECT_EQ(m->StageNumber, 0);
                EXPECT_EQ(m->SelectedStage, 0) << "the stage the keypad stopped stays for the resume";
            }
            TearDown();
        }
    }
}

// No set point goes out from a calibration the program does not have: a
// start whose first stage cannot be converted is refused and logs no run;
// a later stage that cannot be (the discharge channel uncalibrated) pauses
// the run with the reason instead of sending 0.
TEST_F(RunControlTest, NoSetPointIsSentWithoutACalibration)
{
    Stages({Timed(AStage(kStageCharge), 2), AStage(kStageDischarge)});
    m->UserConfig.K1Ic = 0;
    EXPECT_FALSE(control->StartMethod());
    RunFor(500);
    EXPECT_TRUE(records.empty()) << "no run logged for a start that did not go out";
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(m->RunState, rsStopped);
    ASSERT_EQ(textLines.size(), 1u);
    EXPECT_TRUE(textLines[0].contains(QStringLiteral("нет калибровки")));
    EXPECT_FALSE(StageConvertible(*m, 0));

    m->UserConfig.K1Ic = 10000;
    m->UserConfig.K1Id = 0;
    EXPECT_TRUE(StageConvertible(*m, 0));
    Start();
    RunFor(3000);
    EXPECT_EQ(Modes(), (std::vector<int>{mdCharge, mdStopOpen})) << "the discharge never went out, as 0 or else";
    EXPECT_EQ(m->RunState, rsPaused);
    EXPECT_EQ(m->LastError, kErrNoCalibration);
    EXPECT_EQ(records.back().Type, K::Message);
    EXPECT_EQ(records.back().ErrID, kErrNoCalibration);
}

TEST_F(RunControlTest, DischargeAtTwoAmperesForAnHourMovesMinusTwoAmpereHours)
{
    TStage s = Timed(AStage(kStageDischarge, kEndCapacity), 7200);
    s.EndCapacity = 0.01;  // +0.5 Ah: never reached by a discharge
    Stages({s});
    dischargeI = -2;
    Start();
    RunFor(3600000, 1000);
    EXPECT_NEAR(m->TotalCapacity, -2.0, 1e-9);
    EXPECT_NEAR(GetStageCapacity(*m, 0), -2.0, 1e-9);
    EXPECT_EQ(m->RunState, rsRunning);
}

TEST_F(RunControlTest, CellsCountChargeOnlyBelowTheMethodVoltageLessOneVolt)
{
    Stages({AStage(kStageCharge)});
    m->CellCount = 3;
    m->CellRecords[0] = {1099, 0};    // 10.99 V < 12 - 1
    m->CellRecords[1] = {1100, 0};    // 11.00 V: not below
    m->CellRecords[2] = {0xFFFF, 0};  // absent
    chargeI = 36;
    Start();
    RunFor(1000);
    EXPECT_NEAR(m->CellCapacity[0], 0.01, 1e-12);
    EXPECT_EQ(m->CellCapacity[1], 0);
    EXPECT_EQ(m->CellCapacity[2], 0);
}

// ---------------------------------------------------------------- starts and pauses out of turn

TEST_F(RunControlTest, StartOfARunningModuleStopsTheRunFirstAndLogsItsEnd)
{
    Stages({AStage(kStageCharge), AStage(kStageDischarge)});
    Start();
    RunFor(3000);
    m->SelectedStage = 1;
    control->ApplyStage();  // now on the second stage
    Device();
    records.clear();
    sent.clear();
    Start();
    ASSERT_EQ(Kinds(records), (std::vector<K>{K::StopStage, K::StopMethod, K::StartMethod, K::StartStage}));
    EXPECT_EQ(records[0].Set[0].value.toInt(), kStageDischarge);  // the stage that ran
    EXPECT_EQ(records[1].Reason, TStopReason::StopButton);
    EXPECT_EQ(records[1].OperationTime, 3000);
    EXPECT_EQ(records[3].Set[0].value.toInt(), kStageCharge);  // fresh from the first stage
    EXPECT_EQ(Modes(), (std::vector<int>{0, 1}));
    EXPECT_EQ(m->RunState, rsRunning);
    EXPECT_EQ(m->TotalTime, 0u);
}

TEST_F(RunControlTest, APressDuringTheStartsStopWaitIsRefusedOrEndsTheStart)
{
    // The operator presses "Пуск" on a running module; the old run's stop
    // takes 300 ms to confirm, and another button is pressed 100 ms into it.
    struct Row {
        const char *name;
        std::function<bool(TRunControl &)> press;  // what the press returned
        bool pressResult;
        bool startResult;
        std::vector<K> kinds;
        int runState;
        std::vector<int> modes;
    };
    const Row rows[] = {
        {"start again: refused, one new run",
         [](TRunControl &c) { return c.StartMethod(); }, false, true,
         {K::StopStage, K::StopMethod, K::StartMethod, K::StartStage}, rsRunning, {0, 1}},
        {"pause: refused", [](TRunControl &c) { return c.Pause(); }, false, true,
         {K::StopStage, K::StopMethod, K::StartMethod, K::StartStage}, rsRunning, {0, 1}},
        {"stop: the start gives up, the module stays stopped",
         [](TRunControl &c) {
             c.Stop(true);
             return true;
         },
         true, false, {K::StopStage, K::StopMethod}, rsStopped, {0}},
    };
    Stages({AStage(kStageCharge)});
    stopDelay = 300;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Start();
        RunFor(1000);
        ASSERT_EQ(m->RunState, rsRunning);
        records.clear();
        sent.clear();
        waitTurns = 0;
        std::optional<bool> pressed;
        onWaitTurn = [&] {
            if (waitTurns == 100) {
                pressed = row.press(*control);
                m->OnControlTimer();  // the tick meanwhile leaves the module to the command
            }
        };
        const bool started = control->StartMethod();
        onWaitTurn = nullptr;
        Device();
        ASSERT_TRUE(pressed.has_value());
        EXPECT_EQ(*pressed, row.pressResult);
        EXPECT_EQ(started, row.startResult);
        EXPECT_EQ(Kinds(records), row.kinds);
        EXPECT_EQ(m->RunState, row.runState);
        EXPECT_EQ(Modes(), row.modes);
        // 300 ms, and one more reading to confirm it.
        EXPECT_EQ(waitTurns, 301) << "the old run's stop was awaited once";
        EXPECT_TRUE(textLines.empty());
        EXPECT_FALSE(m->CommandUnderWay);
        control->Stop(true);
        Device();
    }
}

TEST_F(RunControlTest, TheTickWaitsItsTurnWhileACommandWaits)
{
    Stages({Timed(AStage(kStageCharge), 2)});
    stopDelay = 300;
    Start();
    RunFor(1900);
    // The last stage ends on this tick and its stop waits; meanwhile the
    // operator presses "Пуск" and the tick comes round again.
    std::optional<bool> restarted;
    onWaitTurn = [&] {
        if (waitTurns == 10) {
            restarted = control->StartMethod();
            m->OnControlTimer();
        }
    };
    records.clear();
    Tick();
    onWaitTurn = nullptr;
    ASSERT_TRUE(restarted.has_value());
    EXPECT_FALSE(*restarted);
    EXPECT_EQ(Kinds(records), (std::vector<K>{K::StopStage, K::StopMethod}));
    EXPECT_EQ(m->RunState, rsStopped);
    EXPECT_TRUE(control->StartMethod()) << "pressed again after the stop";
}

// Right after a start the reading in hand is still the stopped one from
// before it, while the charge frame waits to go out. A pause then (the
// button, or the code 240 of a module that went silent meanwhile) still
// sends the stop, which takes the charge frame's place: the device is never
// told to charge, and the stop is confirmed once the line carries it.
TEST_F(RunControlTest, APauseBeforeTheDeviceReportedTheStartStillStopsIt)
{
    const struct {
        const char *name;
        std::function<void(RunControlTest &)> pause;
    } rows[] = {
        {"the pause button", [](RunControlTest &t) { EXPECT_TRUE(t.control->Pause()); }},
        {"the code of a module that went silent",
         [](RunControlTest &t) {
             t.m->Online = false;  // gone silent
             t.m->Unanswered = 2;
             t.now += kPanelRefreshMs + 1;
             RefreshModuleState(*t.m, false, t.now);
             ASSERT_EQ(t.m->Status.DeviceError, errNoAnswer);
             t.m->OnControlTimer();
             t.m->Online = true;
             t.m->Unanswered = 0;
             t.m->Status.DeviceError = 0;
         }},
    };
    Stages({Timed(AStage(kStageCharge), 3600)});
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        m->Status = {};
        m->RunState = rsStopped;
        m->Paused = false;
        sent.clear();
        quiet = true;  // the charge frame has not gone out yet
        Start();
        ASSERT_EQ(m->RunState, rsRunning);
        row.pause(*this);
        EXPECT_EQ(m->RunState, rsPaused);
        quiet = false;
        RunFor(2000);
        EXPECT_EQ(Modes(), std::vector<int>{mdStopOpen}) << "the device was never told to charge";
        EXPECT_EQ(m->Status.DeviceMode, mdStopOpen);
        EXPECT_FALSE(StopOwed(*m)) << "confirmed by a reading after the stop";
        control->Stop(true);
    }
}

TEST_F(RunControlTest, PauseOfAModuleThatIsNotRunningChangesNothing)
{
    Stages({AStage(kStageCharge)});
    m->Status.DeviceMode = mdCharge;  // charging by itself, no run of ours
    EXPECT_FALSE(control->Pause());
    EXPECT_EQ(m->RunState, rsStopped);
    EXPECT_FALSE(m->Paused);
    Start();
    control->Pause();
    Device();
    sent.clear();
    records.clear();
    EXPECT_FALSE(control->Pause());
    EXPECT_EQ(m->RunState, rsPaused);
    EXPECT_EQ(m->QueueCount(), 0);
    EXPECT_TRUE(records.empty());
}

TEST_F(RunControlTest, TheSelectedRowGovernsTheEndTestsWhileTimeCountsForTheAppliedStage)
{
    TStage second = AStage(kStageDischarge, kEndCurrent);
    second.EndCurrency = 0.9;  // 9 A: the 5 A measured ends it
    Stages({AStage(kStageCharge), second, AStage(kStagePause)});
    Start();
    RunFor(1000);
    m->SelectedStage = 1;  // the operator moves the selection
    Tick();
    EXPECT_EQ(m->SelectedStage, 2);
    // The start record of the next stage is that of the stage number that
    // ran (1-based = the following 0-based index), while row 2 is applied.
    EXPECT_EQ(records.back().Set[0].value.toInt(), kStageDischarge);
    EXPECT_EQ(m->StageNumber, 3);
    EXPECT_EQ(sent.back().mode, mdStopOpen);  // the pause stage's mode
}

TEST_F(RunControlTest, EmptyStageListStopsARunningModuleAtTheNextTick)
{
    Stages({AStage(kStageCharge)});
    Start();
    RunFor(1000);
    m->BoundMethod.Stages.clear();
    Tick();
    EXPECT_EQ(m->RunState, rsStopped);
    EXPECT_EQ(records.back().Type, K::StopMethod);
}

TEST_F(RunControlTest, AModuleRetiredWhileTheTickWaitsInStopIsLeftAloneAfterTheWait)
{
    Stages({Timed(AStage(kStageCharge), 2)});
    stopDelay = -1;  // the stop is never confirmed: the wait would run its full second
    ZRMModules.Add(m);
    Start();
    RunFor(1900);
    ASSERT_EQ(m->RunState, rsRunning);
    std::weak_ptr<TZRMModule> weak = m;
    m.reset();  // the list holds the only reference now
    onWaitTurn = [] { ZRMModules.Clear(); };  // a dialog during the wait deletes it
    records.clear();
    now += 100;
    control->OnControlTimer();  // the last stage ends, so the run stops
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(waitTurns, 1);
    EXPECT_TRUE(textLines.empty());  // nothing written after the wait
    EXPECT_EQ(Kinds(records), (std::vector<K>{K::StopStage, K::StopMethod}));
}

// ---------------------------------------------------------------- stopping several modules

namespace {

// Modules on fake links of their own, all running; each device confirms a
// stop after its own delay (never when negative). One fake clock and one
// scripted wait for all.
class StopAll : public ::testing::Test {
protected:
    struct Unit {
        FakeLink link;
        ModulePtr m;
        FakeDevice device;
    };

    void TearDown() override { ZRMModules.Clear(); }

    TRunEnv Env()
    {
        TRunEnv env;
        env.clock = [this] { return now; };
        env.wait = [this](const std::function<bool()> &done, int64_t timeoutMs) {
            ++waits;
            for (int64_t waited = 0;; ++waited) {
                Devices();
                if (done())
                    return true;
                if (waited >= timeoutMs)
                    return false;
                ++now;
                ++waitTurns;
                if (onWaitTurn)
                    onWaitTurn();
            }
        };
        env.log = [this](LogRecord r) { records.push_back(std::move(r)); };
        env.text = [this](const QString &line) { textLines.push_back(line); };
        return env;
    }

    // A running module whose link is open or closed at the stop.
    Unit &AddRunning(int stopDelay, bool linkOpen)
    {
        auto u = std::make_unique<Unit>();
        u->m = std::make_shared<TZRMModule>();
        u->m->Connector = &u->link;
        u->m->Address = static_cast<uint8_t>(units.size() + 1);
        u->device.stopDelay = stopDelay;
        TStage s = AStage(kStageCharge);
        u->m->BoundMethod.Stages = {s};
        u->m->BoundMethod.MethodId = 1;
        ZRMModules.Add(u->m);
        AttachRunControl(u->m, Env());
        units.push_back(std::move(u));
        Unit &added = *units.back();
        EXPECT_TRUE(added.m->RunControl->StartMethod());
        Devices();
        EXPECT_EQ(added.m->Status.DeviceMode, mdCharge);
        added.link.Open = linkOpen;
        return added;
    }

    void Devices()
    {
        for (auto &u : units)
            u->device.Serve(*u->m, now);
    }

    int StopRecords(TStopReason reason) const
    {
        int n = 0;
        for (const LogRecord &r : records)
            n += r.Type == K::StopMethod && r.Reason == reason;
        return n;
    }

    std::vector<std::unique_ptr<Unit>> units;
    uint64_t now = 1000000;
    int waits = 0;
    int waitTurns = 0;
    std::function<void()> onWaitTurn;
    std::vector<LogRecord> records;
    std::vector<QString> textLines;
};

}  // namespace

TEST_F(StopAll, StopsAreQueuedTogetherAndAwaitedOnce)
{
    struct Row {
        const char *name;
        std::vector<std::pair<int, bool>> modules;  // stop delay, link open
        int waits;
        int turns;
        int unconfirmed;  // text lines
    };
    const Row rows[] = {
        // The last reports 0 after 300 ms; one more reading confirms it.
        {"three confirming at 100, 300, 200 ms", {{100, true}, {300, true}, {200, true}}, 1, 301, 0},
        {"seventeen lost links", std::vector<std::pair<int, bool>>(17, {0, false}), 1, 0, 17},
        {"one silent among confirming", {{100, true}, {-1, true}, {50, true}}, 1, kGiveUpTurns, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        for (auto [delay, open] : row.modules)
            AddRunning(delay, open);
        records.clear();
        StopEveryModule(TStopReason::Disconnect);
        EXPECT_EQ(waits, row.waits);
        EXPECT_EQ(waitTurns, row.turns);
        EXPECT_EQ(int(textLines.size()), row.unconfirmed);
        // Every run ends in the log with the reason of the stop.
        EXPECT_EQ(StopRecords(TStopReason::Disconnect), int(row.modules.size()));
        for (auto &u : units) {
            EXPECT_EQ(u->m->RunState, rsStopped);
            EXPECT_FALSE(u->m->CommandUnderWay);
        }
        ZRMModules.Clear();
        units.clear();
        waits = waitTurns = 0;
        textLines.clear();
    }
}

// What the stop of all modules and the end of the program take in: a module
// that is stopped, last reported mode 0 and does not answer gets no stop (it
// would only hold up the others on its link); at the end of the program a
// module is stopped whenever its device may still be going, whatever its
// run state says.
TEST_F(StopAll, ModulesThatMayBeGoingAreStoppedAndOnlyThose)
{
    struct Row {
        const char *name;
        std::function<void(TZRMModule &)> state;
        bool stoppedByAll;     // StopEveryModule queues it a stop
        bool stoppedAtTheEnd;  // StopModulesStillGoing does
    };
    const Row rows[] = {
        {"running", [](TZRMModule &) {}, true, true},
        {"stopped, answering",
         [](TZRMModule &m) {
             m.RunControl->Stop(true);
             m.Online = true;
         },
         true, false},
        {"stopped, silent, mode 0",
         [](TZRMModule &m) {
             m.RunControl->Stop(true);
             m.Online = false;
         },
         false, false},
        {"stopped, but the device reports charging",
         [](TZRMModule &m) {
             m.RunControl->Stop(true);
             m.Status.DeviceMode = mdCharge;
             m.Online = false;
         },
         true, true},
        {"stopped, its stop not confirmed",
         [this](TZRMModule &m) {
             units.back()->device.stopDelay = -1;
             m.RunControl->Stop(true);
             m.Online = false;
         },
         true, true},
    };
    for (const Row &row : rows) {
        for (bool atTheEnd : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (atTheEnd ? ", at the end" : ", stop of all"));
            Unit &u = AddRunning(100, true);
            row.state(*u.m);
            u.device.modes.clear();
            u.device.stopDelay = 100;
            atTheEnd ? StopModulesStillGoing() : StopEveryModule(TStopReason::Disconnect);
            const bool stopped = !u.device.modes.empty();
            EXPECT_EQ(stopped, atTheEnd ? row.stoppedAtTheEnd : row.stoppedByAll);
            if (stopped) {
                EXPECT_EQ(u.device.modes.back(), mdStopOpen);
            }
            EXPECT_EQ(u.m->RunState, rsStopped);
            ZRMModules.Clear();
            units.clear();
        }
    }
}

// The end of the program does not wait twice for one stop the device never
// confirms: the shut-down's wait for all modules is the only one.
TEST_F(StopAll, AStopUnconfirmedThroughTheShutdownsWaitIsNotAwaitedAgain)
{
    Unit &silent = AddRunning(-1, true);
    Unit &fine = AddRunning(100, true);
    ShuttingDown = true;
    StopEveryModule(TStopReason::Exit);
    EXPECT_EQ(waitTurns, kGiveUpTurns);
    EXPECT_TRUE(StopOwed(*silent.m));
    EXPECT_FALSE(StopOwed(*fine.m));
    waitTurns = waits = 0;
    StopModulesStillGoing();
    EXPECT_EQ(waitTurns, 0) << "no second wait at the way out";
    EXPECT_TRUE(StopOwed(*silent.m)) << "its stop is still owed (and kept up)";
    ShuttingDown = false;

    // Outside a shut-down the way out still waits for it.
    StopEveryModule(TStopReason::Disconnect);
    waitTurns = 0;
    StopModulesStillGoing();
    EXPECT_EQ(waitTurns, kGiveUpTurns);
}

// A run's end row says how the run was stopped: the stop button, "Отключить",
// the set-up, the exit, a disconnect or a rebuild of the list with a run
// still open, and a stop merged into a pause's wait with the reason it was
// pressed with (the button's wins). A run the end of the program leaves with
// its stop not confirmed says whether the device answered and went on or
// could not be heard.
TEST_F(StopAll, EachRunsEndSaysHowItWasStopped)
{
    const auto stopAtTurn50 = [this](TStopReason reason, bool andButton) {
        return [this, reason, andButton](Unit &u) {
            onWaitTurn = [this, reason, andButton] {
                if (waitTurns == 50) {
                    onWaitTurn = nullptr;
                    if (andButton)
                        units[0]->m->RunControl->Stop(true);
                    StopEveryModule(reason);
                }
            };
            u.m->RunControl->Pause();
        };
    };
    const auto exitUntil = [this](int turns) {
        return [this, turns](Unit &) {
            ShuttingDown = true;
            StopEveryModule(TStopReason::Exit, {}, [this, turns](const std::vector<TZRMModule *> &ms, uint64_t t) {
                for (TZRMModule *m : ms)
                    KeepMode(*m, t);
                return waitTurns >= turns;
            });
        };
    };
    const struct {
        const char *name;
        int stopDelay;  // the device's; negative: never
        bool linkOpen;
        std::function<void(Unit &)> stop;
        TStopReason reason;
    } rows[] = {
        {"the panel's Стоп", 100, true, [](Unit &u) { u.m->RunControl->Stop(true); }, TStopReason::StopButton},
        {"Отключить", 100, true, [](Unit &) { StopEveryModule(TStopReason::Disconnect); }, TStopReason::Disconnect},
        {"the set-up guard", 100, true, [](Unit &) { StopEveryModule(TStopReason::SetUp); }, TStopReason::SetUp},
        {"the exit, the stop confirmed", 100, true, exitUntil(3000), TStopReason::Exit},
        {"the exit left with the device answering and going", -1, true, exitUntil(3000), TStopReason::LeftGoing},
        {"the exit left with no link to the device", -1, false, exitUntil(0), TStopReason::LeftSilent},
        {"a disconnect with the run open", 100, true, [](Unit &u) { Disconnect(*u.m); }, TStopReason::Disconnect},
        {"the set-up's rebuild of the list", 100, true, [](Unit &) { ZRMModules.Clear(TStopReason::SetUp); },
         TStopReason::SetUp},
        {"the end of the program clears the list", 100, true, [](Unit &) { ZRMModules.Clear(TStopReason::Exit); },
         TStopReason::LeftGoing},
        {"Отключить during a pause's wait", 300, true, stopAtTurn50(TStopReason::Disconnect, false),
         TStopReason::Disconnect},
        {"Стоп and Отключить during a pause's wait", 300, true, stopAtTurn50(TStopReason::Disconnect, true),
         TStopReason::StopButton},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Unit &u = AddRunning(row.stopDelay, row.linkOpen);
        u.m->Online = row.linkOpen;  // heard on its link
        records.clear();
        row.stop(u);
        onWaitTurn = nullptr;
        ShuttingDown = false;
        std::vector<TStopReason> ends;
        for (const LogRecord &r : records)
            if (r.Type == K::StopMethod)
                ends.push_back(r.Reason);
        EXPECT_EQ(ends, std::vector<TStopReason>{row.reason});
        ZRMModules.Clear();
        units.clear();
        waits = waitTurns = 0;
    }
}

TEST_F(StopAll, AStopAllDuringAStartsWaitEndsThatStartToo)
{
    Unit &a = AddRunning(300, true);
    Unit &b = AddRunning(100, true);
    // "Пуск" on a running module: its old run's stop waits, and the common
    // stop is pressed meanwhile.
    bool started = true;
    onWaitTurn = [&] {
        if (waitTurns == 50) {
            onWaitTurn = nullptr;
            StopEveryModule(TStopReason::StopButton);
        }
    };
    records.clear();
    started = a.m->RunControl->StartMethod();
    EXPECT_FALSE(started);
    EXPECT_EQ(a.m->RunState, rsStopped);
    EXPECT_EQ(b.m->RunState, rsStopped);
    EXPECT_EQ(StopRecords(TStopReason::StopButton), 2) << "the start's own stop and the common stop of the other module";
    for (const LogRecord &r : records)
        EXPECT_NE(r.Type, K::StartMethod);
}

// ---------------------------------------------------------------- idle cost

TEST_F(RunControlTest, TheControlTimerRunsOnlyWhileTheModuleHasWorkForIt)
{
    Stages({Timed(AStage(kStageCharge), 2)});
    int firings = 0;
    std::weak_ptr<TZRMModule> weak = m;
    // Hooked and started as Connect leaves a module on an open link.
    m->ControlTimer->OnTimer = [&firings, weak](TThreadTimer &) {
        ++firings;
        if (ModulePtr mm = weak.lock())
            mm->OnControlTimer();
    };
    m->ControlTimer->SetEnabled(true);
    const auto rests = [this] { return !m->ControlTimer->Enabled(); };

    EXPECT_TRUE(PumpUntil(rests, 2000));
    EXPECT_EQ(firings, 1) << "one firing finds nothing to do";

    Start();  // a start wakes it, and it keeps running with the run
    EXPECT_TRUE(m->ControlTimer->Enabled());
    EXPECT_FALSE(PumpUntil(rests, 30));
    EXPECT_EQ(m->RunState, rsRunning);

    now += 2500;  // the stage's time is up: the run ends on the reading then
    Device();
    EXPECT_FALSE(PumpUntil(rests, 30)) << "the stop is held against new readings a while";
    EXPECT_EQ(m->RunState, rsStopped);
    now += StopHoldMs();  // the hold is over: the timer rests
    EXPECT_TRUE(PumpUntil(rests, 2000));

    // A device error reported while stopped wakes it once to take the code in.
    Bytes status = {mdStopOpen, 7};
    status.resize(TStatusBlock::kSize, 0);
    m->DecodeReply(Reply(3, cmdStatus, status));
    EXPECT_TRUE(m->ControlTimer->Enabled());
    EXPECT_TRUE(PumpUntil(rests, 2000));
    EXPECT_EQ(m->LastError, 7);
    EXPECT_TRUE(ErrorSeen);

    // Unhooked by the shut-down: nothing wakes it any more.
    m->ControlTimer->OnTimer = nullptr;
    EXPECT_TRUE(control->StartMethod());
    EXPECT_FALSE(m->ControlTimer->Enabled());
}
