/*
 * Seeds an empty methods database with two groups of one model each and a few methods on the
 * universal model. FillSampleLibrary wraps Fill in one transaction and refreshes the group list
 * afterwards. Fill sets the universal model's nominal voltage and capacity, inserts the groups and
 * models, and adds each sample method with its stages. It then links every method to every model.
 * The stage values in the samples are fractions of the method's current and voltage, and they are
 * written as given.
 */
#include "methods/SampleLibrary.h"

#include "data/Method.h"

namespace {

// The field order follows the insert below, with the charge current and voltage before the
// discharge pair; TProfileStage orders them differently.
struct SampleStage {
    int Type;
    double CurrencyCharge, VoltageCharge, CurrencyDischarge, VoltageDischarge;
    int ChargeTime, DischargeTime;
    int EndType;
    double EndCurrency, EndVoltage, EndDuration;
};

struct SampleMethod {
    const char *Name;
    double Percent;  // of the capacity: the method's current
    int CycleCount;
    double Duration;  // s
    std::vector<SampleStage> Stages;
};

// Nominal values of the general library: a 12 V, 60 A·h battery.
constexpr double kVoltage = 12;
constexpr double kCapacity = 60;

const std::vector<SampleMethod> &Samples()
{
    // For example, "Заряд 0.1C" runs at 10 % of 60 A·h, which is 6 A, for 36000 s; its single
    // charge stage holds current 1 and voltage 1.2 of the method's values, has the time and
    // current end flags and an end current of 0.3.
    static const std::vector<SampleMethod> samples = {
        {"Заряд 0.1C", 10, 1, 36000,
         {{kStageCharge, 1, 1.2, 0, 0, 0, 0, kEndTime | kEndCurrent, 0.3, 0, 36000}}},
        {"Разряд 0.2C", 20, 1, 18000,
         {{kStageDischarge, 0, 0, 1, 0.875, 0, 0, kEndTime | kEndVoltage, 0, 0.875, 18000}}},
        {"Импульсный заряд", 10, 1, 14400,
         {{kStagePulse, 1, 1.2, 0.2, 0.9, 10, 2, kEndTime | kEndVoltage, 0, 1.2, 7200}}},
        {"Тренировка: заряд, пауза, разряд", 10, 2, 3600,
         {{kStageCharge, 1, 1.2, 0, 0, 0, 0, kEndTime, 0, 0, 120},
          {kStagePause, 0, 0, 0, 0, 0, 0, kEndTime, 0, 0, 60},
          {kStageDischarge, 0, 0, 1, 0.9, 0, 0, kEndTime | kEndVoltage, 0, 0.9, 120}}},
    };
    return samples;
}

db::Status Fill(TDM &dm)
{
    db::Connection &c = *dm.Connection;
    auto count = db::query(c, QStringLiteral("select count(*) as n from methods"));
    if (!count)
        return count.status();
    // An existing method leaves the database untouched, so running this again adds nothing.
    if (db::AsInt(count->at(0, QStringLiteral("n"))) > 0)
        return db::Status::Ok();
    auto universal = db::query(c, QStringLiteral("select id from akbmodeles where pos = 0"));
    if (!universal)
        return universal.status();
    // The universal model is the one at pos 0; its nominal values are set to the same 12 V and 60
    // A·h the method currents below are computed from.
    const int32_t universalId = static_cast<int32_t>(db::AsInt(universal->at(0, QStringLiteral("id"))));
    if (auto s = c.exec(QStringLiteral("update akbmodeles set Voltage = :V, Capacity = :C where id = :id"),
                        {{QStringLiteral("V"), kVoltage}, {QStringLiteral("C"), kCapacity}, {QStringLiteral("id"), universalId}});
        !s)
        return s;

    struct Model {
        const char *Group, *Name;
        double Voltage, Capacity;
    } models[] = {{"Свинцово-кислотные", "АКБ 12 В 60 А*ч", 12, 60}, {"Литий-ионные", "Li-ion 3S 10 А*ч", 11.1, 10}};
    // Groups take pos 1 and 2 in array order; each model is pos 1 within its group and is linked
    // through the group's new row id.
    int pos = 1;
    for (const Model &m : models) {
        if (auto s = c.exec(QStringLiteral("insert into modeltypes (used, pos, Name) values (1, :pos, :Name)"),
                            {{QStringLiteral("pos"), pos}, {QStringLiteral("Name"), QString::fromUtf8(m.Group)}});
            !s)
            return s;
        const qlonglong group = c.lastRowId();
        if (auto s = c.exec(QStringLiteral("insert into akbmodeles (id_modeltypes, used, pos, Name, Voltage, Capacity) "
                                           "values (:g, 1, 1, :Name, :V, :C)"),
                            {{QStringLiteral("g"), group},
                             {QStringLiteral("Name"), QString::fromUtf8(m.Name)},
                             {QStringLiteral("V"), m.Voltage},
                             {QStringLiteral("C"), m.Capacity}});
            !s)
            return s;
        ++pos;
    }

    for (const SampleMethod &sm : Samples()) {
        // AddMethod creates the method row for the universal model and returns its id; the update
        // then fills in the values, with Currency = 60 x Percent x 0.01, so 20 gives 12 A.
        auto id = dm.AddMethod(universalId);
        if (!id)
            return id.error();
        if (auto s = c.exec(QStringLiteral("update methods set Name = :Name, Currency = :I, Voltage = :U, Capacity = :C, "
                                           "CapacityProcent = :P, CycleCount = :N, Duration = :D where id = :id"),
                            {{QStringLiteral("Name"), QString::fromUtf8(sm.Name)},
                             {QStringLiteral("I"), kCapacity * sm.Percent * 0.01},
                             {QStringLiteral("U"), kVoltage},
                             {QStringLiteral("C"), kCapacity},
                             {QStringLiteral("P"), sm.Percent},
                             {QStringLiteral("N"), sm.CycleCount},
                             {QStringLiteral("D"), sm.Duration},
                             {QStringLiteral("id"), *id}});
            !s)
            return s;
        // Stage pos counts from 1 within each method; the columns the samples do not set get fixed
        // values: EndDeltaVoltage 0, EndTemperature 45 and EndCapacity 0.
        int stagePos = 1;
        for (const SampleStage &st : sm.Stages) {
            if (auto s = c.exec(
                    QStringLiteral("insert into stages (idMethod, pos, StageType, CurrencyCharge, VoltageCharge, "
                                   "CurrencyDischarge, VoltageDischarge, ChargeTime, DischargeTime, EndType, "
                                   "EndCurrency, EndVoltage, EndDeltaVoltage, EndTemperature, EndCapacity, EndDuration) "
                                   "values (:m, :pos, :t, :ic, :vc, :id, :vd, :ct, :dt, :et, :ei, :ev, 0, 45, 0, :ed)"),
                    {{QStringLiteral("m"), *id},         {QStringLiteral("pos"), stagePos++},
                     {QStringLiteral("t"), st.Type},     {QStringLiteral("ic"), st.CurrencyCharge},
                     {QStringLiteral("vc"), st.VoltageCharge}, {QStringLiteral("id"), st.CurrencyDischarge},
                     {QStringLiteral("vd"), st.VoltageDischarge}, {QStringLiteral("ct"), st.ChargeTime},
                     {QStringLiteral("dt"), st.DischargeTime}, {QStringLiteral("et"), st.EndType},
                     {QStringLiteral("ei"), st.EndCurrency},   {QStringLiteral("ev"), st.EndVoltage},
                     {QStringLiteral("ed"), st.EndDuration}});
                !s)
                return s;
        }
    }
    // Every model gets every method, offered with the method's percentage.
    if (auto s = dm.LinkAllMethods(); !s)
        return s;
    // LinkAllMethods runs first so that the link rows exist; this update then marks them all used
    // and copies each method's own CapacityProcent onto its links.
    return c.exec(QStringLiteral("update akbmethods set used = 1, CapacityProcent = "
                                 "(select m.CapacityProcent from methods m where m.id = akbmethods.id_methods)"));
}

}  // namespace

db::Status FillSampleLibrary(TDM &dm)
{
    db::Connection &c = *dm.Connection;
    // A failure in Fill or in the commit rolls everything back, so no partial library is kept; the
    // result of the rollback is ignored and the first error is returned.
    if (auto s = c.begin(); !s)
        return s;
    if (auto s = Fill(dm); !s) {
        (void)c.rollback();
        return s;
    }
    if (auto s = c.commit(); !s) {
        (void)c.rollback();
        return s;
    }
    // The lists show the new rows.
    if (auto s = dm.qModelTypes.refresh(); !s)
        return s;
    return dm.qModelTypes.first();
}
