/*
 * Edits the method under the data module's cursor: its general values, its model link and its
 * stages. Each edit asks a value through keyboard_, turns a range breach into a message through
 * Tell and then writes nothing. Otherwise it runs the update, with several statements as one unit
 * through AsOneUnit, and rereads the affected queries so the screen follows. Stage currents,
 * voltages, voltage drops and capacities are stored divided by the method's shown current, voltage
 * or capacity, through Relative. The "Str" columns give the shown values that the comparisons use.
 * Targets decides whether a method value goes to the methods row, the model side or both.
 */
#include "methods/MethodEditor.h"

#include "data/Method.h"
#include "platform/NumFmt.h"
#include "shell/KbdLogic.h"

namespace {

const QString kId = QStringLiteral("id");

// Column and parameter names are plain Latin-1 literals.
QString P(const char *name) { return QLatin1String(name); }

// Preset of a real: fixed, one decimal.
QString RealPreset(double v) { return FormatFixed(v, 5, 1); }

}  // namespace

TWriteTargets WriteTargets(int64_t used, int64_t modelPos, const QString &openedName)
{
    // General writes the methods row when the link is unused or the model's position is 0. Model
    // writes the model side when the position is not 0 and the link is used or no name was opened.
    // E.g. used 1, pos 3, name "A" gives Model only; used 0, pos 3, name "A" gives General only;
    // used 0, pos 3, empty name gives both; pos 0 gives General only.
    return TWriteTargets{used == 0 || modelPos == 0, modelPos != 0 && (used >= 1 || openedName.isEmpty())};
}

double Relative(double value, double divisor)
{
    // A zero divisor gives 0, not infinity; 1.5 over 10 gives 0.15.
    return divisor == 0 ? 0 : value / divisor;
}

std::vector<TColumnValue> CoupledWrite(TStageField f, double x, const TShownStage &s, double I, double U)
{
    const double ri = Relative(x, I), ru = Relative(x, U);
    const bool chargeLike = s.Type == kStageCharge || s.Type == kStagePulse;
    switch (f) {
    case TStageField::CurrencyCharge:
        // A charge current below the end current drags the end current down with it: with I 10 and
        // end 2 A, an entry of 1.5 writes 0.15 to both columns.
        if (x < s.EndCurrency)
            return {{P("CurrencyCharge"), ri}, {P("EndCurrency"), ri}};
        return {{P("CurrencyCharge"), ri}};
    case TStageField::VoltageCharge:
        if (x < s.EndVoltage)
            return {{P("VoltageCharge"), ru}, {P("EndVoltage"), ru}};
        return {{P("VoltageCharge"), ru}};
    case TStageField::CurrencyDischarge:
        // On a pulse stage the discharge current leaves the end current alone.
        if (x < s.EndCurrency && s.Type != kStagePulse)
            return {{P("CurrencyDischarge"), ri}, {P("EndCurrency"), ri}};
        return {{P("CurrencyDischarge"), ri}};
    case TStageField::VoltageDischarge:
        // A discharge voltage above the end voltage lifts the end voltage to it, except on pulse
        // stages.
        if (x > s.EndVoltage && s.Type != kStagePulse)
            return {{P("VoltageDischarge"), ru}, {P("EndVoltage"), ru}};
        return {{P("VoltageDischarge"), ru}};
    case TStageField::EndCurrency:
        // The reverse coupling: an end current above the charge current raises the charge current
        // on charge and pulse stages, and one above the discharge current raises the discharge
        // current on discharge stages.
        if (s.CurrencyCharge < x && chargeLike)
            return {{P("CurrencyCharge"), ri}, {P("EndCurrency"), ri}};
        if (x > s.CurrencyDischarge && s.Type == kStageDischarge)
            return {{P("CurrencyDischarge"), ri}, {P("EndCurrency"), ri}};
        return {{P("EndCurrency"), ri}};
    case TStageField::EndVoltage:
        if (s.VoltageCharge < x && chargeLike)
            return {{P("VoltageCharge"), ru}, {P("EndVoltage"), ru}};
        if (x < s.VoltageDischarge && s.Type == kStageDischarge)
            return {{P("VoltageDischarge"), ru}, {P("EndVoltage"), ru}};
        return {{P("EndVoltage"), ru}};
    // Other fields have no coupling and give no columns.
    default:
        return {};
    }
}

QString StageUpdateSql(const std::vector<TColumnValue> &cols)
{
    QStringList sets;
    for (const TColumnValue &c : cols)
        sets << c.Column + QStringLiteral(" = :") + c.Column;
    // E.g. CurrencyCharge and EndCurrency give "UPDATE stages SET CurrencyCharge =
    // :CurrencyCharge, EndCurrency = :EndCurrency WHERE id = :id".
    return QStringLiteral("UPDATE stages SET ") + sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE id = :id");
}

TStagePanelView StagePanelView(int stageType, int endType)
{
    TStagePanelView v;
    // The type button runs 0 to 3 for charge, discharge, pulse and pause; any other type gives -1
    // and leaves the other view fields at their defaults.
    switch (stageType) {
    case kStageCharge: v = {0, true, false, false, {}}; break;
    case kStageDischarge: v = {1, false, true, false, {}}; break;
    case kStagePulse: v = {2, true, true, true, {}}; break;
    case kStagePause: v = {3, false, false, false, {}}; break;
    default: v.TypeButton = -1; break;
    }
    // Bits 0 to 5 of endType light End[0] to End[5]: 5 lights End[0] and End[2]; higher bits are
    // ignored.
    for (int k = 0; k < 6; ++k)
        v.End[static_cast<size_t>(k)] = (endType & (1 << k)) != 0;
    return v;
}

int EndTypeOf(const std::array<bool, 6> &on)
{
    int bits = 0;
    // The inverse of StagePanelView's unpacking: End[0] and End[2] give 5.
    for (int k = 0; k < 6; ++k)
        if (on[static_cast<size_t>(k)])
            bits |= 1 << k;
    return bits;
}

TWriteTargets TMethodEditor::Targets() const
{
    // Read from the rows under the cursor at the time of each edit.
    return WriteTargets(dm_.qMethodsAKB.asInt(QStringLiteral("used")), dm_.qModeles.asInt(QStringLiteral("pos")),
                        OpenedName);
}

db::Status TMethodEditor::Reread(std::initializer_list<db::DataSet *> queries)
{
    // Queries are reread in the order given; the first failure stops the rest.
    for (db::DataSet *q : queries)
        if (auto s = q->refresh(); !s)
            return s;
    return db::Status::Ok();
}

db::Status TMethodEditor::EditMethodField(TMethodField f)
{
    db::DataSet &q = dm_.qMethodsAKB;
    // With no method row there is nothing to edit.
    if (q.isEmpty())
        return db::Status::Ok();
    db::Connection &c = *dm_.Connection;
    const qlonglong methodId = q.asInt(kId);
    // id_1 is the akbmethods row id that the model-side writes use; id is the methods row id.
    const qlonglong linkId = q.asInt(QStringLiteral("id_1"));
    const qlonglong modelId = dm_.qModeles.asInt(kId);
    const double I = q.asFloat(QStringLiteral("CurrencyStr"));
    const double U = q.asFloat(QStringLiteral("VoltageStr"));
    const double C = q.asFloat(QStringLiteral("CapacityStr"));
    const double Pc = q.asFloat(QStringLiteral("CapacityProcentStr"));
    const TWriteTargets t = Targets();

    // Cancel returns false; an entry that is no number becomes 0, which the range check then
    // judges.
    auto askReal = [this](double shown, double &value) {
        QString text = RealPreset(shown);
        if (!keyboard_(text, kmReal))
            return false;
        value = EntryReal(text, 0);
        return true;
    };
    // A count that is no number keeps the shown value.
    auto askCount = [this](int64_t shown, int64_t &value) {
        QString text = QString::number(shown);
        if (!keyboard_(text, kmUnsignedInteger))
            return false;
        value = EntryCount(text, shown);
        return true;
    };
    auto currentAndPercent = [&](double i, double p) {
        // Current and percent go to the methods row and to the link row in one unit, so a failure
        // rolls both back.
        return AsOneUnit(c, [&] {
            if (t.General)
                if (auto s = c.exec(QStringLiteral("UPDATE methods SET Currency = :Currency, CapacityProcent = "
                                                   ":CapacityProcent WHERE id = :id"),
                                    {{P("Currency"), i}, {P("CapacityProcent"), p}, {kId, methodId}});
                    !s)
                    return s;
            if (t.Model)
                return c.exec(QStringLiteral("UPDATE akbmethods SET Currency = :Currency, CapacityProcent = "
                                             ":CapacityProcent WHERE id = :id"),
                              {{P("Currency"), i}, {P("CapacityProcent"), p}, {kId, linkId}});
            return db::Status::Ok();
        });
    };
    // An entry outside its range is told and writes nothing.
    auto fits = [this](const QString &error) { return Fits(Tell, error); };
    auto duration = [&](TMethodField part) -> db::Status {
        int64_t h = q.asInt(QStringLiteral("DurationHour")), m = q.asInt(QStringLiteral("DurationMin")),
                s = q.asInt(QStringLiteral("DurationSec"));
        // v refers to the edited part, so the keyboard writes straight into h, m or s.
        int64_t &v = part == TMethodField::Hour ? h : part == TMethodField::Min ? m : s;
        if (!askCount(v, v))
            return db::Status::Ok();
        // The parts combine into seconds: 1 h 2 min 3 s gives 3723, checked as a whole before
        // Duration is written.
        const double seconds = double(h * 3600 + m * 60 + s);
        if (!fits(EntryRangeMessage(TMethodValue::Duration, seconds, 1, QStringLiteral(" с"))))
            return db::Status::Ok();
        if (auto r = c.exec(QStringLiteral("UPDATE methods SET Duration = :Duration WHERE id = :id"),
                            {{P("Duration"), seconds}, {kId, methodId}});
            !r)
            return r;
        return Reread({&q});
    };

    switch (f) {
    case TMethodField::Name: {
        // The prompt starts from the current name; it is stored in its cleaned form.
        QString text = q.asString(QStringLiteral("Name"));
        if (!keyboard_(text, kmText))
            return db::Status::Ok();
        if (auto s = c.exec(QStringLiteral("UPDATE methods SET Name = :Name WHERE id = :id"),
                            {{P("Name"), CleanName(text)}, {kId, methodId}});
            !s)
            return s;
        return Reread({&q});
    }
    case TMethodField::Capacity: {
        double cap = 0;
        if (!askReal(C, cap))
            return db::Status::Ok();
        // The percent stays and the current follows: capacity 60 at 10 percent gives 6 A, and both
        // are range-checked together.
        const double i = cap * Pc * 0.01;
        if (!fits(MethodEntryError(TMethodValue::Capacity, cap, i)))
            return db::Status::Ok();
        auto s = AsOneUnit(c, [&] {
            if (t.General)
                if (auto r = c.exec(QStringLiteral("UPDATE methods SET Currency = :Currency, Capacity = :Capacity "
                                                   "WHERE id = :id"),
                                    {{P("Currency"), i}, {P("Capacity"), cap}, {kId, methodId}});
                    !r)
                    return r;
            if (t.Model)
                return WriteModelCapacity(c, modelId, cap);
            return db::Status::Ok();
        });
        if (!s)
            return s;
        // The stages are reread too, since their shown values derive from the method's values.
        return Reread({&dm_.qModeles, &q, &dm_.qStages});
    }
    case TMethodField::Currency: {
        double i = 0;
        if (!askReal(I, i))
            return db::Status::Ok();
        if (!fits(MethodEntryError(TMethodValue::Currency, i, i)))
            return db::Status::Ok();
        // The percent follows the current: 6 A on a capacity of 60 gives 10; with no capacity the
        // old percent stays.
        if (auto s = currentAndPercent(i, C != 0 ? i * 100 / C : Pc); !s)
            return s;
        return Reread({&q, &dm_.qStages});
    }
    case TMethodField::Percent: {
        double p = 0;
        if (!askReal(Pc, p))
            return db::Status::Ok();
        // The current follows the percent: 20 percent of 60 gives 12 A, which is checked with the
        // percent.
        if (!fits(MethodEntryError(TMethodValue::CapacityProcent, p, C * p * 0.01)))
            return db::Status::Ok();
        if (auto s = currentAndPercent(C * p * 0.01, p); !s)
            return s;
        return Reread({&q, &dm_.qStages});
    }
    case TMethodField::Voltage: {
        double u = 0;
        if (!askReal(U, u))
            return db::Status::Ok();
        // Voltage has no paired value, so 0 goes as the second argument.
        if (!fits(MethodEntryError(TMethodValue::Voltage, u, 0)))
            return db::Status::Ok();
        auto s = AsOneUnit(c, [&] {
            if (t.General)
                if (auto r = c.exec(QStringLiteral("UPDATE methods SET Voltage = :Voltage WHERE id = :id"),
                                    {{P("Voltage"), u}, {kId, methodId}});
                    !r)
                    return r;
            if (t.Model)
                return c.exec(QStringLiteral("UPDATE akbmodeles SET Voltage = :Voltage WHERE id = :id"),
                              {{P("Voltage"), u}, {kId, modelId}});
            return db::Status::Ok();
        });
        if (!s)
            return s;
        return Reread({&dm_.qModeles, &q, &dm_.qStages});
    }
    case TMethodField::Hour:
    case TMethodField::Min:
    case TMethodField::Sec:
        return duration(f);
    case TMethodField::CycleCount: {
        int64_t n = 0;
        // The prompt starts from the shown cycle count; an entry that is no number keeps it.
        if (!askCount(q.asInt(QStringLiteral("CycleCountStr")), n))
            return db::Status::Ok();
        if (!fits(EntryRangeMessage(TMethodValue::CycleCount, double(n))))
            return db::Status::Ok();
        if (auto s = c.exec(QStringLiteral("UPDATE methods SET CycleCount = :CycleCount WHERE id = :id"),
                            {{P("CycleCount"), qlonglong(n)}, {kId, methodId}});
            !s)
            return s;
        return Reread({&q});
    }
    }
    return db::Status::Ok();
}

db::Status TMethodEditor::EditStageField(TStageField f)
{
    db::DataSet &st = dm_.qStages;
    if (st.isEmpty())
        return db::Status::Ok();
    db::Connection &c = *dm_.Connection;
    const qlonglong stageId = st.asInt(kId);
    // The method's shown current, voltage and capacity are the divisors of the relative stage
    // columns.
    const double I = dm_.qMethodsAKB.asFloat(QStringLiteral("CurrencyStr"));
    const double U = dm_.qMethodsAKB.asFloat(QStringLiteral("VoltageStr"));
    const double C = dm_.qMethodsAKB.asFloat(QStringLiteral("CapacityStr"));
    auto shown = [&st](const char *name) { return st.asFloat(QLatin1String(name)); };

    // One statement sets all the coupled columns, then the stages are reread to show them.
    auto write = [&](const std::vector<TColumnValue> &cols) -> db::Status {
        db::Params p{{kId, stageId}};
        for (const TColumnValue &v : cols)
            p.emplace_back(v.Column, v.Value);
        if (auto s = c.exec(StageUpdateSql(cols), p); !s)
            return s;
        return st.refresh();
    };
    auto askReal = [this](double value, double &out) {
        QString text = RealPreset(value);
        if (!keyboard_(text, kmReal))
            return false;
        out = EntryReal(text, value);  // not a number: the value shown before
        return true;
    };
    auto askCount = [this](int64_t value, int64_t &out) {
        QString text = QString::number(value);
        if (!keyboard_(text, kmUnsignedInteger))
            return false;
        out = EntryCount(text, value);
        return true;
    };
    // The stored value fits its range; else the operator is told (in what
    // the screen shows: `scale` per stored unit) and nothing is written.
    auto fits = [this](TMethodValue v, double stored, double scale, const QString &unit) {
        return Fits(Tell, EntryRangeMessage(v, stored, scale, unit));
    };
    const QString amperes = QStringLiteral(" А"), volts = QStringLiteral(" В"), seconds = QStringLiteral(" с");

    switch (f) {
    case TStageField::ChargeTime:
    case TStageField::DischargeTime: {
        // The column name is one of two fixed literals, spliced into the statement and also used
        // as its parameter name.
        const char *col = f == TStageField::ChargeTime ? "ChargeTime" : "DischargeTime";
        int64_t n = 0;
        if (!askCount(st.asInt(QLatin1String(col)), n))
            return db::Status::Ok();
        if (!fits(f == TStageField::ChargeTime ? TMethodValue::ChargeTime : TMethodValue::DischargeTime, double(n), 1,
                  seconds))
            return db::Status::Ok();
        db::Params p{{kId, stageId}, {P(col), qlonglong(n)}};
        if (auto s = c.exec(QStringLiteral("UPDATE stages SET %1 = :%1 WHERE id = :id").arg(P(col)), p); !s)
            return s;
        return st.refresh();
    }
    case TStageField::CurrencyCharge:
    case TStageField::VoltageCharge:
    case TStageField::CurrencyDischarge:
    case TStageField::VoltageDischarge:
    case TStageField::EndCurrency:
    case TStageField::EndVoltage: {
        // A snapshot of the shown values, taken before the prompt, for CoupledWrite's comparisons.
        const TShownStage s{static_cast<int>(st.asInt(QStringLiteral("StageType"))),
                            shown("CurrencyChargeStr"),
                            shown("VoltageChargeStr"),
                            shown("CurrencyDischargeStr"),
                            shown("VoltageDischargeStr"),
                            shown("EndCurrencyStr"),
                            shown("EndVoltageStr")};
        const double before = f == TStageField::CurrencyCharge      ? s.CurrencyCharge
                              : f == TStageField::VoltageCharge     ? s.VoltageCharge
                              : f == TStageField::CurrencyDischarge ? s.CurrencyDischarge
                              : f == TStageField::VoltageDischarge  ? s.VoltageDischarge
                              : f == TStageField::EndCurrency       ? s.EndCurrency
                                                                    : s.EndVoltage;
        double x = 0;
        if (!askReal(before, x))
            return db::Status::Ok();
        const bool current = f == TStageField::CurrencyCharge || f == TStageField::CurrencyDischarge ||
                             f == TStageField::EndCurrency;
        const TMethodValue v = f == TStageField::CurrencyCharge      ? TMethodValue::CurrencyCharge
                               : f == TStageField::VoltageCharge     ? TMethodValue::VoltageCharge
                               : f == TStageField::CurrencyDischarge ? TMethodValue::CurrencyDischarge
                               : f == TStageField::VoltageDischarge  ? TMethodValue::VoltageDischarge
                               : f == TStageField::EndCurrency       ? TMethodValue::EndCurrency
                                                                     : TMethodValue::EndVoltage;
        const double divisor = current ? I : U;
        // A coupled column takes the same factor, so one check covers both.
        if (!fits(v, Relative(x, divisor), divisor, current ? amperes : volts))
            return db::Status::Ok();
        // E.g. with I 10, entering 1.5 stores 0.15 in each written column.
        return write(CoupledWrite(f, x, s, I, U));
    }
    case TStageField::EndHour:
    case TStageField::EndMin:
    case TStageField::EndSec: {
        int64_t h = st.asInt(QStringLiteral("EndDurationHour")), m = st.asInt(QStringLiteral("EndDurationMin")),
                sec = st.asInt(QStringLiteral("EndDurationSec"));
        int64_t &v = f == TStageField::EndHour ? h : f == TStageField::EndMin ? m : sec;
        if (!askCount(v, v))
            return db::Status::Ok();
        // The end limit is stored whole in seconds: 0 h 5 min 0 s gives 300.
        const double limit = double(h * 3600 + m * 60 + sec);
        if (!fits(TMethodValue::EndDuration, limit, 1, seconds))
            return db::Status::Ok();
        return write({{P("EndDuration"), limit}});
    }
    case TStageField::EndDeltaVoltage: {
        double x = 0;
        if (!askReal(shown("EndDeltaVoltageStr"), x))
            return db::Status::Ok();
        // The voltage drop is stored relative to U, like the stage voltages.
        if (!fits(TMethodValue::EndDeltaVoltage, Relative(x, U), U, volts))
            return db::Status::Ok();
        return write({{P("EndDeltaVoltage"), Relative(x, U)}});
    }
    case TStageField::EndTemperature: {
        double x = 0;
        if (!askReal(shown("EndTemperature"), x))
            return db::Status::Ok();
        // Temperature is stored as entered, with scale 1.
        if (!fits(TMethodValue::EndTemperature, x, 1, QStringLiteral(" °C")))
            return db::Status::Ok();
        return write({{P("EndTemperature"), x}});
    }
    case TStageField::EndCapacity: {
        double x = 0;
        if (!askReal(shown("EndCapacityStr"), x))
            return db::Status::Ok();
        // Capacity is stored relative to C: 30 on a capacity of 60 stores 0.5.
        if (!fits(TMethodValue::EndCapacity, Relative(x, C), C, QStringLiteral(" А·ч")))
            return db::Status::Ok();
        return write({{P("EndCapacity"), Relative(x, C)}});
    }
    }
    return db::Status::Ok();
}

db::Status TMethodEditor::SetStageType(int tag)
{
    db::DataSet &st = dm_.qStages;
    if (st.isEmpty())
        return db::Status::Ok();
    db::Connection &c = *dm_.Connection;
    const qlonglong stageId = st.asInt(kId);
    const double I = dm_.qMethodsAKB.asFloat(QStringLiteral("CurrencyStr"));
    const double U = dm_.qMethodsAKB.asFloat(QStringLiteral("VoltageStr"));
    // The type change and any end adjustments form one unit, so a failed adjustment rolls back the
    // type too.
    return AsOneUnit(c, [&]() -> db::Status {
        if (auto s = c.exec(QStringLiteral("UPDATE stages SET StageType = :StageType WHERE id = :id"),
                            {{P("StageType"), tag}, {kId, stageId}});
            !s)
            return s;
        // Reread so that the discharge checks below read the shown values under the new type.
        if (auto s = st.refresh(); !s)
            return s;
        // Only a discharge stage needs its ends kept on the right side of its levels.
        if (tag != kStageDischarge)
            return db::Status::Ok();
        const double cd = st.asFloat(QStringLiteral("CurrencyDischargeStr"));
        // An end current above the discharge current is lowered to it: with discharge 2 A, end 3 A
        // and I 10, 0.2 is stored.
        if (cd < st.asFloat(QStringLiteral("EndCurrencyStr"))) {
            if (auto s = c.exec(QStringLiteral("UPDATE stages SET EndCurrency = :EndCurrency WHERE id = :id"),
                                {{P("EndCurrency"), Relative(cd, I)}, {kId, stageId}});
                !s)
                return s;
            if (auto s = st.refresh(); !s)
                return s;
        }
        const double vd = st.asFloat(QStringLiteral("VoltageDischargeStr"));
        // An end voltage below the discharge voltage is raised to it.
        if (vd > st.asFloat(QStringLiteral("EndVoltageStr"))) {
            if (auto s = c.exec(QStringLiteral("UPDATE stages SET EndVoltage = :EndVoltage WHERE id = :id"),
                                {{P("EndVoltage"), Relative(vd, U)}, {kId, stageId}});
                !s)
                return s;
            return st.refresh();
        }
        return db::Status::Ok();
    });
}

db::Status TMethodEditor::SetEndType(int endType)
{
    db::DataSet &st = dm_.qStages;
    if (st.isEmpty())
        return db::Status::Ok();
    // endType is written as given, as the mask EndTypeOf builds.
    if (auto s = dm_.Connection->exec(QStringLiteral("UPDATE stages SET EndType = :EndType WHERE id = :id"),
                                      {{P("EndType"), endType}, {kId, qlonglong(st.asInt(kId))}});
        !s)
        return s;
    return st.refresh();
}

db::Status TMethodEditor::AddStage()
{
    db::Connection &c = *dm_.Connection;
    // The stage belongs to the methods row whose id is carried as id_methods.
    const qlonglong methodId = dm_.qMethodsAKB.asInt(QStringLiteral("id_methods"));
    auto r = db::query(c,
                       QStringLiteral("select max(pos) as max_pos, count(*) as stages from stages where idMethod = "
                                      ":idMethod"),
                       {{P("idMethod"), methodId}});
    if (!r)
        return r.status();
    // The count after adding is what gets range-checked; a refusal is told and still returns
    // success.
    const double stages = double(db::AsInt(r->at(0, QStringLiteral("stages"))) + 1);
    if (!RangeOf(TMethodValue::StagesCount).Holds(stages)) {
        Tell(QStringLiteral("Этап не добавлен: в методе может быть не больше ") +
             QString::number(RangeOf(TMethodValue::StagesCount).Max) + QStringLiteral(" этапов."));
        return db::Status::Ok();
    }
    // The new stage goes one past the highest position, so positions need not be dense.
    const qlonglong pos = db::AsInt(r->at(0, QStringLiteral("max_pos"))) + 1;
    if (auto s = c.exec(QStringLiteral("INSERT INTO stages (idMethod, pos) VALUES (:idMethod, :pos)"),
                        {{P("idMethod"), methodId}, {P("pos"), pos}});
        !s)
        return s;
    if (auto s = dm_.qStages.refresh(); !s)
        return s;
    // Leaves the cursor on the last row of the reread stages.
    return dm_.qStages.last();
}

db::Status TMethodEditor::DeleteStage(const std::function<bool()> &confirm)
{
    db::Status s;
    // confirm is asked only when a stage is under the cursor.
    if (!dm_.qStages.isEmpty() && confirm())
        s = dm_.Connection->exec(QStringLiteral("DELETE FROM stages WHERE id = :id"), {{kId, qlonglong(dm_.qStages.asInt(kId))}});
    // The stages are reread and moved to the last row even when nothing was deleted; a delete
    // failure outranks a reread failure.
    if (auto r = dm_.qStages.refresh(); !r && s)
        return r;
    if (auto r = dm_.qStages.last(); !r && s)
        return r;
    return s;
}

db::Status TMethodEditor::Swap(int64_t methodId, int64_t a, int64_t b)
{
    db::Connection &c = *dm_.Connection;
    auto idAt = [&](int64_t pos) -> db::Result<qlonglong> {
        auto r = db::query(c, QStringLiteral("SELECT id FROM stages WHERE (pos = :pos) and (idMethod = :idMethod) "),
                           {{P("pos"), qlonglong(pos)}, {P("idMethod"), qlonglong(methodId)}});
        if (!r)
            return r.error();
        // The id is taken from the first row of the result.
        return db::AsInt(r->at(0, kId));
    };
    auto first = idAt(a);
    if (!first)
        return first.status();
    auto second = idAt(b);
    if (!second)
        return second.status();
    const QString sql = QStringLiteral("UPDATE stages SET pos = :pos WHERE id = :id");
    // The first stage takes b, then the second takes a; MoveStageTo runs its swaps inside one
    // unit, SwapStagePositions does not.
    if (auto s = c.exec(sql, {{P("pos"), qlonglong(b)}, {kId, *first}}); !s)
        return s;
    return c.exec(sql, {{P("pos"), qlonglong(a)}, {kId, *second}});
}

db::Status TMethodEditor::SwapStagePositions(int64_t methodId, int64_t a, int64_t b)
{
    if (auto s = Swap(methodId, a, b); !s)
        return s;
    // Reread so that the list shows the new order.
    return dm_.qStages.refresh();
}

db::Status TMethodEditor::MoveStageTo(int64_t methodId, int64_t p, int64_t t)
{
    // Moving a stage onto its own position changes nothing.
    if (t == p)
        return db::Status::Ok();
    db::Connection &c = *dm_.Connection;
    // The bounds keep the walk to positions that hold stages.
    auto bounds = db::query(c, QStringLiteral("select min(pos) as lo, max(pos) as hi from stages where idMethod = :m"),
                            {{P("m"), qlonglong(methodId)}});
    if (!bounds)
        return bounds.status();
    const int64_t lo = db::AsInt(bounds->at(0, QStringLiteral("lo")));
    const int64_t hi = db::AsInt(bounds->at(0, QStringLiteral("hi")));
    // The stage moves by adjacent swaps inside one unit: with positions 1 to 5, moving 2 to 4
    // swaps 2 with 3, then 3 with 4, and the stages between shift one place back. Any failed swap
    // undoes the whole move.
    auto s = AsOneUnit(c, [&]() -> db::Status {
        int64_t q = p;
        // Past the last (first) stage there is nothing to exchange with:
        // the rest of the walk is one jump.
        if (t > p) {
            for (; q < t && q < hi; ++q)
                if (auto r = Swap(methodId, q, q + 1); !r)
                    return r;
        } else {
            for (; q > t && q > lo; --q)
                if (auto r = Swap(methodId, q, q - 1); !r)
                    return r;
        }
        // E.g. p 2, t 9, hi 5: the walk stops at 5 and one Swap(5, 9) ends it.
        if (q != t)
            return Swap(methodId, q, t);
        return db::Status::Ok();
    });
    if (!s)
        return s;
    return dm_.qStages.refresh();
}

db::Status TMethodEditor::AskStagePosition()
{
    db::DataSet &st = dm_.qStages;
    if (st.isEmpty())
        return db::Status::Ok();
    // The prompt starts from the current position; an entry that is no number keeps it and moves
    // nothing.
    const int64_t p = st.asInt(QStringLiteral("pos"));
    QString text = QString::number(p);
    if (!keyboard_(text, kmUnsignedInteger))
        return db::Status::Ok();
    return MoveStageTo(st.asInt(QStringLiteral("idMethod")), p, EntryCount(text, p));
}

db::Status TMethodEditor::Close()
{
    db::Connection &c = *dm_.Connection;
    const qlonglong methodId = dm_.qMethodsAKB.asInt(kId);
    const qlonglong modelId = dm_.qModeles.asInt(kId);
    // A name that is blank after trimming counts as no name.
    const QString name = dm_.qMethodsAKB.asString(QStringLiteral("Name")).trimmed();
    db::Status s = AsOneUnit(c, [&]() -> db::Status {
        const QString link = QStringLiteral(
            "update akbmethods set used = 1 where ((id_akbmodel = :idModel) and (id_methods = :idMethod))");
        // A method left without a name is unlinked from all models.
        if (name.isEmpty())
            return c.exec(QStringLiteral("update akbmethods set used = 0 where (id_methods = :idMethod)"),
                          {{P("idMethod"), methodId}});
        // With a name opened, the links are left as they are.
        if (!OpenedName.isEmpty())
            return db::Status::Ok();
        auto u = db::query(c, QStringLiteral("select id from akbmodeles where pos = 0"));
        if (!u)
            return u.status();
        // The model at position 0 is linked too, when its id is above 0.
        const qlonglong universal = db::AsInt(u->at(0, kId));
        if (universal > 0)
            if (auto r = c.exec(link, {{P("idModel"), universal}, {P("idMethod"), methodId}}); !r)
                return r;
        // Finally the method is linked to the model under the cursor.
        return c.exec(link, {{P("idModel"), modelId}, {P("idMethod"), methodId}});
    });
    // The methods are reread even when the unit failed; the unit's error outranks the reread's.
    if (auto r = dm_.qMethodsAKB.refresh(); !r && s)
        return r;
    return s;
}
