// The method records as the module's builders queue them, at each value's
// bounds and one field step past them: a bound goes out as its field holds
// it, a step past is refused (nothing queued), never wrapped.
#include "modules/MethodFrames.h"
#include "modules/ModuleTestKit.h"

#include "data/Method.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

struct FieldRow {
    const char *name;
    int offset;  // in the 32-byte record
    double below, min, max, above;
    Bytes minBytes, maxBytes;  // the field at min and at max
};

class MethodRecordRanges : public ::testing::Test {
protected:
    void SetUp() override { m.Connector = &link; }

    // The record of the one frame queued, or none.
    std::optional<Bytes> Queued()
    {
        auto packets = Drain(m);
        if (packets.empty())
            return std::nullopt;
        EXPECT_EQ(packets.size(), 1u);
        const auto &d = packets[0].Data;
        EXPECT_EQ(d.size(), 41u);
        return Bytes(d.begin() + 8, d.begin() + 40);
    }
    // Sends the value through `send` and checks what was queued.
    void Check(const FieldRow &r, const std::function<void(double)> &send)
    {
        struct Step {
            const char *at;
            double value;
            const Bytes *field;  // null: refused
        } steps[] = {{"below", r.below, nullptr}, {"min", r.min, &r.minBytes}, {"max", r.max, &r.maxBytes},
                     {"above", r.above, nullptr}};
        for (const Step &s : steps) {
            SCOPED_TRACE(std::string(r.name) + " " + s.at);
            send(s.value);
            const auto record = Queued();
            if (!s.field) {
                EXPECT_FALSE(record) << "a value past its range was queued";
                continue;
            }
            ASSERT_TRUE(record);
            EXPECT_EQ(Bytes(record->begin() + r.offset, record->begin() + r.offset + long(s.field->size())), *s.field);
        }
    }

    FakeLink link;
    TZRMModule m;
};

}  // namespace

TEST_F(MethodRecordRanges, StageFieldsAtTheirBoundsAndOneStepPast)
{
    using S = TStageFields;
    struct Row {
        FieldRow f;
        std::function<void(S &, double)> set;
    } rows[] = {
        // The type code: charge 1 .. pulse 3, pause 0; -5 once went out as FC.
        {{"type", 1, -1, 0, 3, 4, {1}, {0}}, [](S &s, double v) { s.StageType = int(v); }},
        {{"type -5", 1, -5, 0, 3, 4, {1}, {0}}, [](S &s, double v) { s.StageType = int(v); }},
        {{"end bits", 2, -1, 0, 63, 64, {0}, {63}}, [](S &s, double v) { s.EndType = int(v); }},
        // Factors in 1/10000: -1 once went out as 5.5536, 7 as 0.4464.
        {{"charge current", 3, -0.0001, 0, 6.5535, 6.5536, {0, 0}, {0xFF, 0xFF}},
         [](S &s, double v) { s.CurrencyCharge = v; }},
        {{"charge current -1 and 7", 3, -1, 0, 6.5535, 7, {0, 0}, {0xFF, 0xFF}},
         [](S &s, double v) { s.CurrencyCharge = v; }},
        {{"charge voltage", 5, -0.0001, 0, 6.5535, 6.5536, {0, 0}, {0xFF, 0xFF}},
         [](S &s, double v) { s.VoltageCharge = v; }},
        {{"discharge current", 7, -0.0001, 0, 6.5535, 6.5536, {0, 0}, {0xFF, 0xFF}},
         [](S &s, double v) { s.CurrencyDischarge = v; }},
        {{"discharge voltage", 9, -0.0001, 0, 6.5535, 6.5536, {0, 0}, {0xFF, 0xFF}},
         [](S &s, double v) { s.VoltageDischarge = v; }},
        {{"charge time", 11, -1, 0, 255, 256, {0}, {255}}, [](S &s, double v) { s.ChargeTime = int(v); }},
        {{"discharge time", 12, -1, 0, 255, 256, {0}, {255}}, [](S &s, double v) { s.DischargeTime = int(v); }},
        {{"end current", 13, -0.0001, 0, 6.5535, 6.5536, {0, 0}, {0xFF, 0xFF}},
         [](S &s, double v) { s.EndCurrency = v; }},
        {{"end voltage", 15, -0.0001, 0, 6.5535, 6.5536, {0, 0}, {0xFF, 0xFF}},
         [](S &s, double v) { s.EndVoltage = v; }},
        {{"end voltage drop", 17, -0.0001, 0, 6.5535, 6.5536, {0, 0}, {0xFF, 0xFF}},
         [](S &s, double v) { s.EndDeltaVoltage = v; }},
        // A temperature pair: whole degrees (a multiple of 16), sixteenths.
        {{"end temperature", 19, -128.0625, -128, 127.9375, 128, {0x80, 0}, {0x70, 0xFF}},
         [](S &s, double v) { s.EndTemperature = v; }},
        {{"end capacity", 21, -0.01, 0, 655.35, 655.36, {0, 0}, {0xFF, 0xFF}},
         [](S &s, double v) { s.EndCapacity = v; }},
        {{"hours", 23, -1, 0, 255, 256, {0}, {255}}, [](S &s, double v) { s.Hour = int(v); }},
        {{"minutes", 24, -1, 0, 59, 60, {0}, {59}}, [](S &s, double v) { s.Min = int(v); }},
        {{"seconds", 25, -1, 0, 59, 60, {0}, {59}}, [](S &s, double v) { s.Sec = int(v); }},
    };
    for (const Row &r : rows)
        Check(r.f, [&](double v) {
            S s;
            r.set(s, v);
            m.WriteStage(s);
        });
}

TEST_F(MethodRecordRanges, HeaderFieldsAtTheirBoundsAndOneStepPast)
{
    using H = TMethodHeaderFields;
    struct Row {
        FieldRow f;
        std::function<void(H &, double)> set;
    } rows[] = {
        {{"current", 18, -0.01, 0, 655.35, 655.36, {0, 0}, {0xFF, 0xFF}}, [](H &h, double v) { h.Currency = v; }},
        {{"voltage", 20, -0.01, 0, 655.35, 655.36, {0, 0}, {0xFF, 0xFF}}, [](H &h, double v) { h.Voltage = v; }},
        // The other two time parts are not all 0, so no "no limit" marks.
        {{"hours", 22, -1, 0, 255, 256, {0}, {255}}, [](H &h, double v) { h.Hour = int(v), h.Sec = 1; }},
        {{"minutes", 23, -1, 0, 59, 60, {0}, {59}}, [](H &h, double v) { h.Min = int(v), h.Sec = 1; }},
        {{"seconds", 24, -1, 0, 59, 60, {0}, {59}}, [](H &h, double v) { h.Sec = int(v), h.Hour = 1; }},
        // 0 cycles is endless, sent as 100.
        {{"cycles", 25, -1, 0, 255, 256, {100}, {255}}, [](H &h, double v) { h.CycleCount = int(v); }},
        {{"stages", 26, -1, 0, 255, 256, {0}, {255}}, [](H &h, double v) { h.StagesCount = int(v); }},
    };
    for (const Row &r : rows)
        Check(r.f, [&](double v) {
            H h;
            r.set(h, v);
            m.WriteMethodHeader(h);
        });
}

// The stored forms: a method's time limits as seconds, its current as
// capacity x percentage. Each breaks its range by one step and is named.
TEST(MethodRanges, StoredValuesNameTheFirstThatBreaksItsRange)
{
    auto method = [] {
        TMethodAKB m;
        m.Capacity = 10;
        m.CapacityProcent = 20;
        m.Currency = 2;
        m.Voltage = 12;
        m.Duration = 921599;  // 255 h 59 min 59 s
        m.CycleCount = 255;
        TStage s;
        s.EndDuration = 921599;
        s.EndTemperature = -128;
        m.Stages = {s, s};
        return m;
    };
    EXPECT_EQ(MethodRangeError(method()), QString());
    struct Row {
        const char *name;
        std::function<void(TMethodAKB &)> change;
        QString error;  // starts with
    } rows[] = {
        {"duration -3600", [](TMethodAKB &m) { m.Duration = -3600; }, "Duration = -3600: допустимо от 0 до 921599"},
        {"duration past 255 h", [](TMethodAKB &m) { m.Duration = 921600; }, "Duration = 921600"},
        {"stage time 1e300", [](TMethodAKB &m) { m.Stages[1].EndDuration = 1e300; },
         "Stage 2: EndDuration = 1E300: допустимо от 0 до 921599"},
        {"capacity x percentage", [](TMethodAKB &m) { m.CapacityProcent = 6553.6; },
         "Capacity × CapacityProcent / 100 = 655.36: допустимо от 0 до 655.35"},
        {"negative capacity", [](TMethodAKB &m) { m.Capacity = -1; }, "Capacity = -1: допустимо от 0"},
        {"cycles", [](TMethodAKB &m) { m.CycleCount = 256; }, "CycleCount = 256"},
        {"stage count", [](TMethodAKB &m) { m.Stages.resize(256); }, "StagesCount = 256"},
        {"stage type", [](TMethodAKB &m) { m.Stages[0].StageType = -5; }, "Stage 1: Type = -5: допустимо от 0 до 3"},
        {"temperature", [](TMethodAKB &m) { m.Stages[0].EndTemperature = -128.0625; }, "Stage 1: EndTemperature"},
    };
    for (const Row &r : rows) {
        TMethodAKB m = method();
        r.change(m);
        EXPECT_TRUE(MethodRangeError(m).startsWith(r.error)) << r.name << ": " << MethodRangeError(m).toStdString();
    }
    // Without the nominal values (the chooser puts the operator's in).
    TMethodAKB m = method();
    m.Currency = -1;
    m.Capacity = -1;
    EXPECT_EQ(MethodRangeError(m, false), QString());
}
