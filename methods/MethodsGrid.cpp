/*
 * Logic behind the methods grid, without widgets. It reduces a method's stages to the highest and
 * lowest voltage lines on the summary panel. It handles a press on each grid column, writing the
 * entered current, percent, voltage, capacity, position or used flag to the general methods row,
 * the model's link row or the model row. It also moves methods by position. The method and model
 * come from the current rows of dm_'s qMethodsAKB and qModeles. After a write those datasets are
 * refreshed so the grid shows the stored values. Writes of more than one statement run inside
 * AsOneUnit.
 */
#include "methods/MethodsGrid.h"

#include "platform/NumFmt.h"
#include "shell/KbdLogic.h"

#include <cfenv>
#include <cmath>

namespace {

const QString kId = QStringLiteral("id");

QString Param(const char *name) { return QLatin1String(name); }

}  // namespace

QString MethodColumnField(TMethodColumn c)
{
    switch (c) {
    case TMethodColumn::Used: return QStringLiteral("used");
    case TMethodColumn::Pos: return QStringLiteral("pos");
    case TMethodColumn::Name: return QStringLiteral("Name");
    case TMethodColumn::Voltage: return QStringLiteral("VoltageStr");
    case TMethodColumn::Capacity: return QStringLiteral("CapacityStr");
    case TMethodColumn::Currency: return QStringLiteral("CurrencyStr");
    case TMethodColumn::Percent: return QStringLiteral("CapacityProcentStr");
    }
    // Returns an empty name for a value outside the enum.
    return {};
}

double RoundHundredth(double v)
{
    // Forces round-to-nearest for nearbyint, then restores the caller's mode. So 1.234 becomes
    // 123.4, then 123, then 1.23, and an exact half goes to the even neighbour.
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(v * 100.0) / 100.0;
    std::fesetround(mode);
    return r;
}

TVoltageSummary ComputeVoltageSummary(const TMethodAKB &m, double I, double U)
{
    TVoltageSummary s;
    // Min starts at 2^32 − 1, so any smaller pair replaces it.
    s.Min.U = 4294967295.0;
    s.Min.I = 4294967295.0;
    // Voltage decides first and current breaks ties: the higher current wins for Max, the lower
    // for Min. An equal pair found later keeps the earlier stage number.
    auto tryMax = [&s](double u, double i, int stage) {
        if (u > s.Max.U || (u == s.Max.U && i > s.Max.I))
            s.Max = TSummaryLine{true, u, i, stage};
    };
    auto tryMin = [&s](double u, double i, int stage) {
        if (u < s.Min.U || (u == s.Min.U && i < s.Min.I))
            s.Min = TSummaryLine{true, u, i, stage};
    };
    for (int k = 0; k < m.StagesCount(); ++k) {
        const TStage &st = m.Stages[static_cast<size_t>(k)];
        if (st.StageType == kStageCharge || st.StageType == kStagePulse)
            tryMax(RoundHundredth(st.VoltageCharge * U), RoundHundredth(st.CurrencyCharge * I), k + 1);
    }
    for (int k = 0; k < m.StagesCount(); ++k) {
        const TStage &st = m.Stages[static_cast<size_t>(k)];
        if (st.StageType == kStageCharge || st.StageType == kStagePulse)
            tryMin(RoundHundredth(st.VoltageCharge * U), RoundHundredth(st.CurrencyCharge * I), k + 1);
    }
    // Discharge voltages compete in the same Min as charge voltages, with their current negated.
    // Pulse stages take part on both sides. For example, relative 0.8 at U 12 gives 9.6 V.
    for (int k = 0; k < m.StagesCount(); ++k) {
        const TStage &st = m.Stages[static_cast<size_t>(k)];
        if (st.StageType == kStageDischarge || st.StageType == kStagePulse)
            tryMin(RoundHundredth(st.VoltageDischarge * U), -RoundHundredth(st.CurrencyDischarge * I), k + 1);
    }
    return s;
}

TSummaryTexts SummaryTexts(const TSummaryLine &l)
{
    if (!l.Found)
        return {QStringLiteral("---"), QStringLiteral("---"), QStringLiteral("---")};
    return {OneDecimal(l.U) + QStringLiteral(" В"), QString::number(l.Stage), OneDecimal(l.I) + QStringLiteral(" А")};
}

db::Status TMethodsGrid::ReadSummary(int64_t methodId, int64_t modelId, double I, double U)
{
    TMethodAKB rec;
    // The ids are narrowed to 32 bits for LoadMethod.
    auto loaded = LoadMethod(*dm_.Connection, static_cast<int32_t>(methodId), static_cast<int32_t>(modelId), rec);
    if (!loaded)
        return loaded.status();
    Summary = ComputeVoltageSummary(rec, I, U);
    return db::Status::Ok();
}

db::Status TMethodsGrid::UpdateVoltageSummary(bool refresh)
{
    const int64_t methodId = dm_.qMethodsAKB.asInt(kId);
    const int64_t modelId = dm_.qModeles.asInt(kId);
    double I = StrToFloatDef(PanelI, 0);
    double U = StrToFloatDef(PanelU, 0);
    // The panel values are replaced when a refresh is asked or both fields read as 0, which
    // includes empty or non-numeric text. User parameters saved for this method and model win over
    // the method's own shown current and voltage.
    if (refresh || (I == 0 && U == 0)) {
        if (dm_.HasUserParams(static_cast<int32_t>(methodId), static_cast<int32_t>(modelId))) {
            dm_.GetUserParams(static_cast<int32_t>(methodId), static_cast<int32_t>(modelId), I, U);
        } else {
            I = dm_.qMethodsAKB.asFloat(QStringLiteral("CurrencyStr"));
            U = dm_.qMethodsAKB.asFloat(QStringLiteral("VoltageStr"));
        }
    }
    PanelU = OneDecimal(U);
    PanelI = OneDecimal(I);
    return ReadSummary(methodId, modelId, I, U);
}

db::Status TMethodsGrid::Reread()
{
    // Stops at the first refresh that fails.
    if (auto s = dm_.qModeles.refresh(); !s)
        return s;
    return dm_.qMethodsAKB.refresh();
}

db::Status TMethodsGrid::CellAction(TMethodColumn column)
{
    if (auto s = UpdateVoltageSummary(true); !s)
        return s;
    db::DataSet &q = dm_.qMethodsAKB;
    // Nothing is written outside edit mode or without a method row.
    if (!EditMode() || q.isEmpty())
        return db::Status::Ok();

    const qlonglong methodId = q.asInt(kId);
    // The id_1 value is used as the akbmethods row id for writes that belong to this model.
    const qlonglong linkId = q.asInt(QStringLiteral("id_1"));
    const double gCurrency = q.asFloat(QStringLiteral("Currency"));
    const double gVoltage = q.asFloat(QStringLiteral("Voltage"));
    const double gCapacity = q.asFloat(QStringLiteral("Capacity"));
    const double gPercent = q.asFloat(QStringLiteral("CapacityProcent"));
    // The g* values are the general row's own. The *Str values are what the grid shows; they serve
    // as keyboard presets and as the base of derived values.
    double I = q.asFloat(QStringLiteral("CurrencyStr"));
    double U = q.asFloat(QStringLiteral("VoltageStr"));
    double C = q.asFloat(QStringLiteral("CapacityStr"));
    double P = q.asFloat(QStringLiteral("CapacityProcentStr"));
    const qlonglong modelId = dm_.qModeles.asInt(kId);
    const int64_t modelPos = dm_.qModeles.asInt(QStringLiteral("pos"));
    const int64_t used = q.asInt(QStringLiteral("used"));
    // Used 1 on a model with pos 0 writes both the general row and the model rows; used 0 writes
    // only the general row.
    const bool general = used == 0 || modelPos == 0;
    const bool model = used > 0;
    db::Connection &c = *dm_.Connection;

    // The keyboard is preset with one decimal. A cancel leaves the value unchanged and returns
    // false; unparsable text gives 0.
    auto ask = [this](double preset, double &value) {
        QString text = OneDecimal(preset);
        if (!keyboard_(text, kmReal))
            return false;
        value = EntryReal(text, 0);
        return true;
    };
    // An entry outside its range is told and writes nothing.
    auto fits = [this](const QString &error) { return Fits(Tell, error); };
    // Current and percent are always written together, so the pair stays consistent with the
    // capacity.
    auto currentAndPercent = [&]() {
        return AsOneUnit(c, [&] {
            const db::Params gp{{Param("Currency"), I}, {Param("CapacityProcent"), P}, {kId, methodId}};
            const db::Params mp{{Param("Currency"), I}, {Param("CapacityProcent"), P}, {kId, linkId}};
            if (general)
                if (auto s = c.exec(QStringLiteral("UPDATE methods SET Currency = :Currency, CapacityProcent = "
                                                   ":CapacityProcent WHERE id = :id"),
                                    gp);
                    !s)
                    return s;
            if (model)
                return c.exec(QStringLiteral("UPDATE akbmethods SET Currency = :Currency, CapacityProcent = "
                                             ":CapacityProcent WHERE id = :id"),
                              mp);
            return db::Status::Ok();
        });
    };

    db::Status s;
    switch (column) {
    case TMethodColumn::Currency:
        if (!ask(I, I) || !fits(MethodEntryError(TMethodValue::Currency, I, I)))
            return db::Status::Ok();
        // The percent follows the new current when the capacity is known: I 6 with C 60 gives P
        // 10. With C 0 the old percent is kept.
        if (C != 0)
            P = I * 100 / C;
        s = currentAndPercent();
        break;
    case TMethodColumn::Percent:
        // The current the entry would make, C × P / 100, is checked as well as the percent itself.
        if (!ask(P, P) || !fits(MethodEntryError(TMethodValue::CapacityProcent, P, C * P * 0.01)))
            return db::Status::Ok();
        I = C * P * 0.01;
        s = currentAndPercent();
        break;
    case TMethodColumn::Voltage:
        // A voltage is checked alone; the 0 passed as current is never looked at for voltage.
        if (!ask(U, U) || !fits(MethodEntryError(TMethodValue::Voltage, U, 0)))
            return db::Status::Ok();
        s = AsOneUnit(c, [&] {
            if (general)
                if (auto r = c.exec(QStringLiteral("UPDATE methods SET Voltage = :Voltage WHERE id = :id"),
                                    {{Param("Voltage"), U}, {kId, methodId}});
                    !r)
                    return r;
            if (model)
                return c.exec(QStringLiteral("UPDATE akbmodeles SET Voltage = :Voltage WHERE id = :id"),
                              {{Param("Voltage"), U}, {kId, modelId}});
            return db::Status::Ok();
        });
        break;
    case TMethodColumn::Capacity:
        if (!ask(C, C) || !fits(MethodEntryError(TMethodValue::Capacity, C, C * P * 0.01)))
            return db::Status::Ok();
        // A new capacity recomputes the current with the shown percent, for example C 80 and P 25
        // give I 20. On the model side WriteModelCapacity also recomputes every linked method's
        // current. That model-side write is skipped when the model's pos is 0.
        I = C * P * 0.01;
        s = AsOneUnit(c, [&] {
            if (general)
                if (auto r = c.exec(QStringLiteral("UPDATE methods SET Currency = :Currency, Capacity = :Capacity "
                                                   "WHERE id = :id"),
                                    {{Param("Currency"), I}, {Param("Capacity"), C}, {kId, methodId}});
                    !r)
                    return r;
            if (model && modelPos != 0)
                return WriteModelCapacity(c, modelId, C);
            return db::Status::Ok();
        });
        break;
    case TMethodColumn::Pos: {
        const int64_t pos = q.asInt(QStringLiteral("pos"));
        QString text = QString::number(pos);
        if (!keyboard_(text, kmUnsignedInteger))
            return db::Status::Ok();
        // Text that is unparsable or negative yields the same pos, so MoveMethodTo does nothing.
        s = MoveMethodTo(pos, EntryCount(text, pos));
        break;
    }
    case TMethodColumn::Used: {
        // Flips the link's used flag between 0 and 1.
        const qlonglong now = 1 - used;
        s = AsOneUnit(c, [&]() -> db::Status {
            if (auto r = c.exec(QStringLiteral("UPDATE akbmethods SET used = :used WHERE id = :id"),
                                {{Param("used"), now}, {kId, linkId}});
                !r)
                return r;
            if (now != 1)
                return db::Status::Ok();
            // When switched on, the row is re-read inside the unit to find model-side values still
            // at 0. Each zero is filled from the general value read before the flip: current and
            // percent on the link, capacity and voltage on the model.
            if (auto r = q.refresh(); !r)
                return r;
            const double i = q.asFloat(QStringLiteral("CurrencyStr")), u = q.asFloat(QStringLiteral("VoltageStr")),
                         cap = q.asFloat(QStringLiteral("CapacityStr")),
                         pct = q.asFloat(QStringLiteral("CapacityProcentStr"));
            struct Fill {
                bool empty;
                const char *sql;
                const char *param;
                double value;
                qlonglong id;
            } fills[] = {
                {i == 0, "UPDATE akbmethods SET Currency = :Currency WHERE id = :id", "Currency", gCurrency, linkId},
                {pct == 0, "UPDATE akbmethods SET CapacityProcent = :CapacityProcent WHERE id = :id",
                 "CapacityProcent", gPercent, linkId},
                {cap == 0, "UPDATE akbmodeles SET Capacity = :Capacity WHERE id = :id", "Capacity", gCapacity, modelId},
                {u == 0, "UPDATE akbmodeles SET Voltage = :Voltage WHERE id = :id", "Voltage", gVoltage, modelId},
            };
            for (const Fill &f : fills)
                if (f.empty)
                    if (auto r = c.exec(QLatin1String(f.sql), {{Param(f.param), f.value}, {kId, f.id}}); !r)
                        return r;
            return db::Status::Ok();
        });
        break;
    }
    case TMethodColumn::Name:
        break;
    }
    // A failed write skips the re-read and is returned as is.
    if (!s)
        return s;
    return Reread();
}

db::Status TMethodsGrid::MoveMethodPos(int64_t from, int64_t to)
{
    db::Connection &c = *dm_.Connection;
    // Gives a null value when no method holds the position.
    auto idAt = [&c](int64_t pos) -> db::Result<QVariant> {
        auto r = db::query(c, QStringLiteral("SELECT id FROM methods WHERE pos = :pos"), {{QStringLiteral("pos"), qlonglong(pos)}});
        if (!r)
            return r.error();
        return r->empty() ? QVariant() : r->rows[0][0];
    };
    auto a = idAt(from);
    if (!a)
        return a.status();
    auto b = idAt(to);
    if (!b)
        return b.status();
    const QString sql = QStringLiteral("UPDATE methods SET pos = :pos WHERE id = :id");
    // Each side is written only if present, so a move into an empty position just relabels: from 3
    // to 7 with nothing at 7 sets pos 7. The exchange is not its own unit.
    if (!a->isNull())
        if (auto s = c.exec(sql, {{QStringLiteral("pos"), qlonglong(to)}, {kId, *a}}); !s)
            return s;
    if (!b->isNull())
        if (auto s = c.exec(sql, {{QStringLiteral("pos"), qlonglong(from)}, {kId, *b}}); !s)
            return s;
    return db::Status::Ok();
}

// Moves the method at position c to n by exchanging it with each neighbour in turn. With positions
// 1..5, moving 2 to 4 swaps 2↔3 and then 3↔4, so the methods between shift back by one.
db::Status TMethodsGrid::MoveMethodTo(int64_t c, int64_t n)
{
    if (n == c)
        return db::Status::Ok();
    db::Connection &conn = *dm_.Connection;
    auto bounds = db::query(conn, QStringLiteral("select min(pos) as lo, max(pos) as hi from methods"));
    if (!bounds)
        return bounds.status();
    const int64_t lo = db::AsInt(bounds->at(0, QStringLiteral("lo")));
    const int64_t hi = db::AsInt(bounds->at(0, QStringLiteral("hi")));
    // The whole walk is one unit, so a failed step leaves every position as it was.
    db::Status s = AsOneUnit(conn, [&]() -> db::Status {
        int64_t k = c;
        // Each step exchanges with the neighbour; past the last (first)
        // method there is no neighbour, so the rest is one jump.
        if (n > c) {
            for (; k < n && k < hi; ++k)
                if (auto r = MoveMethodPos(k, k + 1); !r)
                    return r;
        } else {
            for (; k > n && k > lo; --k)
                if (auto r = MoveMethodPos(k, k - 1); !r)
                    return r;
        }
        // With hi 5, moving 4 to 9 swaps 4↔5 and then jumps from 5 to 9 alone.
        if (k != n)
            return MoveMethodPos(k, n);
        return db::Status::Ok();
    });
    if (!s)
        return s;
    // Only the methods list is re-read; the models list keeps its rows.
    return dm_.qMethodsAKB.refresh();
}

db::Status TMethodsGrid::PageMethods(bool forward)
{
    db::DataSet &q = dm_.qMethodsAKB;
    // Shifts the current row by kPageRows either way.
    return q.moveTo(q.currentRow() + (forward ? kPageRows : -kPageRows));
}

db::Result<int32_t> TMethodsGrid::AddMethod()
{
    // The model is taken from the methods dataset's id_akbmodel parameter, not from the current
    // model row.
    const qlonglong modelId = db::AsInt(dm_.qMethodsAKB.param(QStringLiteral("id_akbmodel")));
    auto id = dm_.AddMethod(static_cast<int32_t>(modelId));
    if (!id)
        return id.error();
    if (auto s = dm_.qMethodsAKB.refresh(); !s)
        return s.error();
    // After the refresh, the model row is found again and the cursor is put on the new method.
    if (auto r = dm_.qModeles.locate(kId, modelId); !r)
        return r.error();
    if (auto r = dm_.qMethodsAKB.locate(kId, qlonglong(*id)); !r)
        return r.error();
    return *id;
}

db::Status TMethodsGrid::DeleteMethod(const std::function<bool()> &confirm)
{
    const int64_t methodId = dm_.qMethodsAKB.asInt(QStringLiteral("id_methods"));
    // Without a method row (id below 1), nothing is asked or deleted.
    if (methodId < 1)
        return db::Status::Ok();
    if (!confirm())
        return db::Status::Ok();
    // The deletion runs as one unit; on failure the list is not re-read.
    if (auto s = AsOneUnit(*dm_.Connection, [&] { return dm_.DeleteMethod(static_cast<int32_t>(methodId)); }); !s)
        return s;
    return dm_.qMethodsAKB.refresh();
}

db::Status TMethodsGrid::PanelEntered()
{
    dm_.SetUserParams(static_cast<int32_t>(dm_.qMethodsAKB.asInt(kId)), static_cast<int32_t>(dm_.qModeles.asInt(kId)),
                      StrToFloatDef(PanelI, 0), StrToFloatDef(PanelU, 0));
    return UpdateVoltageSummary(false);
}
