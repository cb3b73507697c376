// The panel's texts: times, modes, versions, serial numbers, the info
// panel's hex forms, the stage-list rows and the cell bars.
#include "modules/ui/PanelTexts.h"
#include "modules/RunControl.h"

#include <gtest/gtest.h>

namespace {

TEST(PanelTexts, TimeTextSplitsWholeSeconds)
{
    const struct {
        uint64_t ms;
        const char *text;
    } rows[] = {
        {0, "00:00:00"},
        {999, "00:00:00"},
        {59999, "00:00:59"},
        {3661000, "01:01:01"},
        {100ull * 3600000, "100:00:00"},  // hours take more digits
    };
    // Milliseconds are cut to whole seconds before splitting: 999 ms shows as zero, and 3661000 ms
    // is 3661 s, which is 1 h 1 min 1 s. Hours are not limited to two digits.
    for (const auto &r : rows)
        EXPECT_EQ(TimeText(r.ms), QString::fromUtf8(r.text)) << r.ms;
}

TEST(PanelTexts, ModeTextNamesModesAndShowsARequestUnderWay)
{
    const struct {
        int mode;
        const char *text;
    } rows[] = {
        {0, "останов с размыканием реле"}, {1, "заряд"}, {2, "разряд"}, {16, "останов с замыканием реле"},
        {17, "задание значений заряда"},   {18, "задание значений разряда"}, {5, "Режим 5"},
    };
    TZRMModule m;
    // Known modes get their names, and any other mode number reads "Режим" followed by the number.
    for (const auto &r : rows)
        EXPECT_EQ(ModeText(m, r.mode), QString::fromUtf8(r.text)) << r.mode;
    // While a request is under way, its name is shown in place of the mode name.
    m.SetRequestName(QStringLiteral("Запрос сис. конф."));
    EXPECT_EQ(ModeText(m, 1), QStringLiteral("Запрос сис. конф."));
}

TEST(PanelTexts, VersionAndSerial)
{
    // The minor part is padded to two digits: {2, 5} reads "2.05".
    EXPECT_EQ(VersionText({2, 5}), QStringLiteral("2.05"));
    EXPECT_EQ(VersionText({10, 12}), QStringLiteral("10.12"));
    // Eight 0xFF bytes give an empty serial, while a single 0xFF among other bytes is kept as a
    // letter.
    EXPECT_EQ(SerialText({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), QString());
    // The zero byte is skipped, 0xFF is the cp1251 letter я, the trailing blank goes.
    EXPECT_EQ(SerialText({0x41, 0x42, 0x00, 0x31, 0x20, 0x41, 0xFF, 0x20}), QStringLiteral("AB1 Aя"));
    // Leading blanks and trailing zero bytes are dropped, leaving "1".
    EXPECT_EQ(SerialText({0x20, 0x20, 0x31, 0, 0, 0, 0, 0}), QStringLiteral("1"));
}

TEST(PanelTexts, HexFormsAreUpperCaseAndFixedWidth)
{
    // The code is followed by two upper-case hex digits, and a value by four. The value itself is
    // rounded to one decimal, so 12.54 reads "12.5".
    EXPECT_EQ(CodeHexText(240), QStringLiteral("240 0xF0"));
    EXPECT_EQ(CodeHexText(0), QStringLiteral("0 0x00"));
    EXPECT_EQ(ValueHexText(12.54, 0x04E2), QStringLiteral("12.5 0x04E2"));
    EXPECT_EQ(ValueHexText(-3.0, 0xABCD), QStringLiteral("-3.0 0xABCD"));
}

TEST(PanelTexts, SnapshotShowsTheValuesAtTheErrorNotTheLiveOnes)
{
    TZRMModule m;
    // The snapshot's calibration is set so that its raw values read directly: raw voltage 1210
    // becomes 12.1 V.
    m.ErrorSnapshot.UserConfig.K1Ic = m.ErrorSnapshot.UserConfig.K1Id = m.ErrorSnapshot.UserConfig.K1U = 10000;
    m.ErrorSnapshot.UserConfig.DIc = m.ErrorSnapshot.UserConfig.DId = m.ErrorSnapshot.UserConfig.DU = 6;
    m.ErrorSnapshot.Status.DeviceMode = 2;
    m.ErrorSnapshot.Status.DeviceError = 7;
    // Raw current 250 reads 2.5 A, shown negative because the snapshot's mode 2 is discharge. The
    // hex form keeps the raw value, 0x00FA.
    m.ErrorSnapshot.Status.CurrentRaw = 250;  // 2.5 A, discharging
    m.ErrorSnapshot.Status.VoltageRaw = 1210;
    // The temperature hex joins its two bytes, 25 and 8, into 0x1908, and the value reads 25.5.
    m.ErrorSnapshot.Status.TempRaw[0] = {25, 8};  // 25.5 degC
    m.ErrorUnanswered = 3;
    m.MeasuredCurrent = 9.9;
    m.Unanswered = 1;

    // With live set to false, every text comes from the error snapshot and its unanswered count,
    // and the module's live fields are ignored.
    const TInfoTexts snap = InfoTexts(m, false, QDateTime::currentDateTime());
    EXPECT_EQ(snap.Currency, QStringLiteral("-2.5 0x00FA"));
    EXPECT_EQ(snap.Voltage, QStringLiteral("12.1 0x04BA"));
    EXPECT_EQ(snap.TempTrans, QStringLiteral("25.5 0x1908"));
    EXPECT_EQ(snap.ErrorCode, QStringLiteral("7 0x07"));
    EXPECT_EQ(snap.Unanswer, QStringLiteral("3"));
    EXPECT_EQ(snap.Mode, QStringLiteral("разряд"));

    // The live texts take the measured current 9.9 with the live raw value 0x0000, and the live
    // unanswered count of 1.
    const TInfoTexts live = InfoTexts(m, true, QDateTime::currentDateTime());
    EXPECT_EQ(live.Currency, QStringLiteral("9.9 0x0000"));
    EXPECT_EQ(live.Unanswer, QStringLiteral("1"));
    EXPECT_EQ(live.ErrorCode, QStringLiteral("0 0x00"));
}

// Builds a stage of the given type whose currents and voltages are fractions of the method's rated
// values, with the stage name derived from the type.
TStage StageOf(int type, double ic, double uc, double id, double ud, int tc = 0, int td = 0)
{
    TStage s;
    s.StageType = type;
    s.Name = StageTypeName(type);
    s.CurrencyCharge = ic;
    s.VoltageCharge = uc;
    s.CurrencyDischarge = id;
    s.VoltageDischarge = ud;
    s.ChargeTime = tc;
    s.DischargeTime = td;
    return s;
}

TEST(PanelTexts, StageRowsByStageType)
{
    TMethodAKB method;
    method.Currency = 10;
    method.Voltage = 14.4;
    // The fractions scale the method's 10 A and 14.4 V. The discharge stage shows 0.5 × 10 = 5.0 A
    // as negative and 0.75 × 14.4 = 10.8 V. The pulse stage's discharge voltage is 0.5 × 14.4 =
    // 7.2 V.
    method.Stages = {StageOf(kStageCharge, 1, 1, 0, 0), StageOf(kStageDischarge, 0, 0, 0.5, 0.75),
                     StageOf(kStagePulse, 1, 1, 0.5, 0.5, 5, 5), StageOf(kStagePause, 0, 0, 0, 0)};
    const struct {
        int row;
        QStringList lines;
    } rows[] = {
        {0, {QStringLiteral("Заряд"), QStringLiteral("10.0 A/14.4 B")}},
        {1, {QStringLiteral("Разряд"), QStringLiteral("-5.0 A/10.8 B")}},
        {2,
         {QStringLiteral("Импульс"), QStringLiteral("Заряд: 10.0 A/14.4 B 5c "),
          QStringLiteral("Разряд: -5.0 A/7.2 B 5c")}},
        {3, {QStringLiteral("Пауза")}},
        {4, {}},  // out of range
    };
    for (const auto &r : rows)
        EXPECT_EQ(StageRowLines(method, r.row, 0, 0), r.lines) << r.row;

    // Once the stage moved charge or ran, its capacity and time follow.
    const QStringList done = StageRowLines(method, 0, 1.23456, 3723000);
    ASSERT_EQ(done.size(), 3);
    EXPECT_EQ(done[2], QStringLiteral("1.235 А*ч 01:02:03"));
    // A pause with time but no charge still gets the extra line, so either one adds it.
    EXPECT_EQ(StageRowLines(method, 3, 0, 1000).size(), 2);
}

TEST(PanelTexts, CellBarsMarkAbsentReadings)
{
    TZRMModule m;
    // A module with no cells gives empty bars.
    EXPECT_TRUE(CellBars(m).Voltage.empty());

    m.CellCount = 3;
    // Voltages are stored in hundredths (412 reads 4.12 V), and so are temperatures (2600 reads
    // 26.0). 0xFFFF marks a missing reading: its bar reads 0 and its label gets " X".
    m.CellRecords[0] = {412, 2550};
    m.CellRecords[1] = {0xFFFF, 2600};
    m.CellRecords[2] = {405, 0xFFFF};
    m.CellCapacity[1] = 0.5;
    const TCellBars b = CellBars(m);
    ASSERT_EQ(b.Voltage.size(), 3u);
    EXPECT_EQ(b.Voltage[0].Label, QStringLiteral("1"));
    EXPECT_DOUBLE_EQ(b.Voltage[0].Value, 4.12);
    EXPECT_EQ(b.Voltage[1].Label, QStringLiteral("2 X"));
    EXPECT_DOUBLE_EQ(b.Voltage[1].Value, 0);
    EXPECT_EQ(b.Temperature[1].Label, QStringLiteral("2"));
    EXPECT_DOUBLE_EQ(b.Temperature[1].Value, 26.0);
    EXPECT_EQ(b.Temperature[2].Label, QStringLiteral("3 X"));
    EXPECT_DOUBLE_EQ(b.Capacity[1].Value, 0.5);

    // More cells than the module holds never reads past its records.
    m.CellCount = 200;
    EXPECT_EQ(CellBars(m).Voltage.size(), static_cast<std::size_t>(TZRMModule::kCells));
}

TEST(PanelTexts, RemainingTimeAndCycleTexts)
{
    TZRMModule m;
    m.TotalTime = 5000;
    // A method hour of zero means no time limit, which reads as 0 ms left.
    EXPECT_EQ(RemainingMs(m), 0u);  // no limit
    m.BoundMethod.Hour = 1;
    // One hour is 3600000 ms, minus the 5000 ms already run. Once the run passes the limit, the
    // remaining time stays at 0 and does not wrap.
    EXPECT_EQ(RemainingMs(m), 3600000u - 5000u);
    m.TotalTime = 4000000;
    EXPECT_EQ(RemainingMs(m), 0u);  // past the limit

    // Zero or negative cycle counts mean endless and show ∞.
    EXPECT_EQ(CycleCountCaption(0), QStringLiteral("∞"));
    EXPECT_EQ(CycleCountCaption(-1), QStringLiteral("∞"));
    EXPECT_EQ(CycleCountCaption(3), QStringLiteral("3"));
    // The cycle text shows the zero-based cycle index plus one: 2 reads "Цикл 3 из".
    EXPECT_EQ(CycleNoText(2), QStringLiteral("Цикл 3 из"));
}

}  // namespace
