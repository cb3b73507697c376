/*
 * Loads a charge method as applied to one battery model into a TMethodAKB from the methods
 * database. One query gives the head row with names, set values, cycle count and duration; a
 * second gives the method's stages, which are copied field by field. Integer reads go through
 * TruncToInt32, so NaN or out-of-range values clamp instead of overflowing. SplitSeconds turns the
 * total duration and each stage's end duration into hours, minutes and seconds. The overloads
 * without a connection use the data module's connection, or return an error when DM is null.
 */
#include "data/Method.h"

#include "data/dModule.h"

#include <cmath>
#include <limits>

QString StageTypeName(int32_t stageType)
{
    switch (stageType) {
    case kStageCharge: return QStringLiteral("Заряд");
    case kStageDischarge: return QStringLiteral("Разряд");
    case kStagePulse: return QStringLiteral("Импульс");
    case kStagePause: return QStringLiteral("Пауза");
    default: return {};
    }
}

// NaN is tested first because every comparison with NaN is false and the cast would be undefined;
// the bounds are the exact int32 limits, so 3e9 gives INT32_MAX and -2.7 gives -2.
int32_t TruncToInt32(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Each part is taken from what the earlier parts leave. For example, 3725.9 gives Hour 1, then Min
// 125.9 / 60 = 2.09, so 2, then Sec 3725.9 - 3600 - 120 = 5.9, so 5. A negative input gives
// negative parts.
HourMinSec SplitSeconds(double s)
{
    HourMinSec r;
    r.Hour = TruncToInt32(s / 3600);
    r.Min = TruncToInt32((s - r.Hour * 3600.0) / 60);
    r.Sec = TruncToInt32(s - r.Hour * 3600.0 - r.Min * 60.0);
    return r;
}

bool IsUniversalModel(int64_t pos, int64_t groupId)
{
    return pos == 0 && groupId == 0;
}

QString UniversalModelWhere(const QString &alias)
{
    return QStringLiteral("(%1.pos = 0) and (%1.id_modeltypes = 0)").arg(alias);
}

namespace {

// With forModel the voltage and capacity come from the model row and the current and percentage
// from the link row; otherwise all four come from the method row. When :idModel is negative the
// link to the universal model entry matches instead, and only links with used > 0 count.
QString MethodQuery(bool forModel)
{
    QString sql = QStringLiteral(
        "select   m.Name as MethodName,   am.id_akbmodel as ModelesId,   ak.Name as ModelesName,"
        "   t.id as GroupId,   t.Name as GroupName, ");
    if (forModel)
        sql += QStringLiteral("  ak.Voltage as Voltage,   ak.Capacity as Capacity,   am.Currency as Currency,"
                              "   am.CapacityProcent as CapacityProcent, ");
    else
        sql += QStringLiteral("  m.Voltage as Voltage,   m.Capacity as Capacity,   m.Currency as Currency,"
                              "   m.CapacityProcent as CapacityProcent, ");
    sql += QStringLiteral(
               "  m.CycleCount as CycleCount,   m.Duration as Duration from akbmethods am"
               "   left outer join methods m on m.id = am.id_methods"
               "   left outer join akbmodeles ak on ak.id = am.id_akbmodel"
               "   left outer join modeltypes t on t.id = ak.id_modeltypes where"
               "   (am.id_methods = :idMethod) and"
               "   ((am.id_akbmodel = :idModel) or ((:idModel < 0) and %1)) and"
               "   (am.used > 0) order   by m.pos ")
               .arg(UniversalModelWhere(QStringLiteral("ak")));
    return sql;
}

// Code 0 marks a failure that does not come from SQLite.
db::Error NoDataModule()
{
    return db::Error{0, QStringLiteral("the data module is not created"), {}};
}

}  // namespace

db::Result<bool> LoadMethod(db::Connection &c, int32_t methodId, int32_t modelId, TMethodAKB &rec)
{
    const db::Params params{{QStringLiteral("idMethod"), methodId}, {QStringLiteral("idModel"), modelId}};
    // modelId >= 0 picks the model's own values, and a negative modelId picks the method's values.
    auto head = db::query(c, MethodQuery(modelId >= 0), params);
    if (!head)
        return head.error();
    // id breaks ties between stages with the same pos, so the order is stable.
    auto stages = db::query(c, QStringLiteral("select * from stages where idMethod = :idMethod order by pos, id "),
                            {{QStringLiteral("idMethod"), methodId}});
    if (!stages)
        return stages.error();

    TMethodAKB m;
    const db::Rows &h = head.value();
    // The result reports whether a head row was found; the head fields below are read from row 0
    // in either case.
    const bool found = !h.empty();
    m.GroupId = static_cast<int32_t>(db::AsInt(h.at(0, QStringLiteral("GroupId"))));
    m.ModelId = modelId;
    m.MethodId = methodId;
    m.GroupName = db::AsString(h.at(0, QStringLiteral("GroupName")));
    m.ModelName = db::AsString(h.at(0, QStringLiteral("ModelesName")));
    m.MethodName = db::AsString(h.at(0, QStringLiteral("MethodName")));
    m.Voltage = db::AsFloat(h.at(0, QStringLiteral("Voltage")));
    m.Capacity = db::AsFloat(h.at(0, QStringLiteral("Capacity")));
    m.CapacityProcent = db::AsFloat(h.at(0, QStringLiteral("CapacityProcent")));
    // The current always follows capacity x percentage, never the stored column.
    m.Currency = m.Capacity * m.CapacityProcent * 0.01;
    m.CycleCount = static_cast<int32_t>(db::AsInt(h.at(0, QStringLiteral("CycleCount"))));
    // The duration is rounded to a whole second before splitting, and the rounded value is the one
    // stored.
    const double d = std::nearbyint(db::AsFloat(h.at(0, QStringLiteral("Duration"))));
    const HourMinSec hms = SplitSeconds(d);
    m.Hour = hms.Hour;
    m.Min = hms.Min;
    m.Sec = hms.Sec;
    m.Duration = d;

    const db::Rows &s = stages.value();
    m.Stages.resize(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        TStage &st = m.Stages[i];
        auto f = [&](const char *name) { return s.at(i, QLatin1String(name)); };
        auto i32 = [&](const char *name) { return static_cast<int32_t>(db::AsInt(f(name))); };
        auto dbl = [&](const char *name) { return db::AsFloat(f(name)); };
        st.Id = i32("id");
        st.StageType = i32("StageType");
        st.Name = StageTypeName(st.StageType);
        st.CurrencyCharge = dbl("CurrencyCharge");
        st.VoltageCharge = dbl("VoltageCharge");
        st.CurrencyDischarge = dbl("CurrencyDischarge");
        st.VoltageDischarge = dbl("VoltageDischarge");
        st.ChargeTime = i32("ChargeTime");
        st.DischargeTime = i32("DischargeTime");
        st.EndType = i32("EndType");
        st.EndCurrency = dbl("EndCurrency");
        st.EndVoltage = dbl("EndVoltage");
        st.EndDeltaVoltage = dbl("EndDeltaVoltage");
        st.EndTemperature = dbl("EndTemperature");
        st.EndCapacity = dbl("EndCapacity");
        st.EndDuration = dbl("EndDuration");
        const HourMinSec e = SplitSeconds(st.EndDuration);
        st.Hour = e.Hour;
        st.Min = e.Min;
        st.Sec = e.Sec;
        // The run figures start at zero because a run fills them, not the database.
        st.StageTime = 0;
        st.StageCapacity = 0;
    }
    // rec is replaced only after both queries have succeeded, so a database error leaves it
    // untouched.
    rec = std::move(m);
    return found;
}

db::Result<bool> LoadMethod(int32_t methodId, int32_t modelId, TMethodAKB &rec)
{
    if (!DM)
        return NoDataModule();
    return LoadMethod(*DM->Connection, methodId, modelId, rec);
}

db::Status GetModelInfo(db::Connection &c, int32_t modelId, QString *name, int32_t *groupId)
{
    auto r = db::query(c, QStringLiteral("select Name, id_modeltypes from akbmodeles where id = :id"),
                       {{QStringLiteral("id"), modelId}});
    if (!r)
        return r.status();
    // A missing model still returns Ok and leaves both receivers as they were. Callers can only
    // tell it apart by presetting them.
    if (r->empty())
        return db::Status::Ok();
    if (name)
        *name = db::AsString(r->at(0, QStringLiteral("Name")));
    if (groupId)
        *groupId = static_cast<int32_t>(db::AsInt(r->at(0, QStringLiteral("id_modeltypes"))));
    return db::Status::Ok();
}

db::Status GetModelInfo(int32_t modelId, QString *name, int32_t *groupId)
{
    if (!DM)
        return NoDataModule();
    return GetModelInfo(*DM->Connection, modelId, name, groupId);
}
