/*
 * Turns a method's stages into schematic current or voltage curves for the profile chart.
 * DrawCurrentProfile and DrawVoltageProfile both go through Draw. Draw first takes the method's
 * scale from MethodScale, then its stages from ReadProfileStages, and only then runs the pure
 * CurrentProfile or VoltageProfile; a failed read stops it before any computation. Both
 * computations walk the stages with a float time cursor s, append points through Add, size pulses
 * with PulseWidths and end with SetRange.
 */
#include "methods/Profile.h"

#include "shell/ProfileChart.h"

using namespace profile;

namespace {

// The StageType codes both profiles switch on; any other code falls to their default branches.
constexpr int kCharge = 0, kDischarge = 1, kPulse = 2, kPause = 3;

// Margin m = 0.1 x max when -min < max, else -0.1 x min; axis [min - m, max + m].
void SetRange(TProfile &p, float mn, float mx)
{
    // For mn = -6, mx = 3: 6 < 3 fails, so m = 0.6 and the axis is [-6.6, 3.6]; for mn = 0, mx =
    // 6: m = 0.6 and the axis is [-0.6, 6.6].
    const float m = -mn < mx ? kMargin * mx : -kMargin * mn;
    p.Min = static_cast<double>(mn - m);
    p.Max = static_cast<double>(mx + m);
}

void Add(TProfile &p, float s, double y)
{
    p.Points.emplace_back(static_cast<double>(s), y);
}

}  // namespace

void PulseWidths(int64_t chargeTime, int64_t dischargeTime, float &u, float &v)
{
    // Where the shorter time is not positive the longer phase has no ratio
    // to take: both phases are drawn at the short width.
    u = v = kShortPhase;
    const float ct = static_cast<float>(chargeTime), dt = static_cast<float>(dischargeTime);
    // Charge 10, discharge 2 gives u = 10/2 x 1/12 = 5/12 and v = 1/12; equal times take the else
    // branch, so 5 and 5 give v = 5/5 x 1/12 and both phases are 1/12.
    if (chargeTime > dischargeTime) {
        if (dischargeTime > 0)
            u = ct / dt * kShortPhase;
    } else if (chargeTime > 0) {
        v = dt / ct * kShortPhase;
    }
}

TProfile CurrentProfile(const std::vector<TProfileStage> &stages, float I)
{
    TProfile p;
    float s = 0, mn = 0, mx = 0;
    const double scale = static_cast<double>(I);
    for (const TProfileStage &st : stages) {
        // Only the current end bit shapes the end of a stage here; without it a stage stays level
        // to its end.
        const bool bit = (st.EndType & kEndOnCurrent) != 0;
        switch (st.StageType) {
        case kCharge:
        case kDischarge: {
            const double sign = st.StageType == kCharge ? 1.0 : -1.0;
            const double y = sign * (st.StageType == kCharge ? st.CurrencyCharge : st.CurrencyDischarge) * scale;
            const float fy = static_cast<float>(y);
            if (st.StageType == kCharge && fy > mx)
                mx = fy;
            if (st.StageType == kDischarge && fy < mn)
                mn = fy;
            const double e = bit ? sign * st.EndCurrency * scale : y;
            Add(p, s, y);
            Add(p, s + 1.0f, y);
            // A charge or discharge stage is flat for one unit, then slopes to its end value over
            // the rest of kStageWidth, and x advances 2.1 per stage; a charge stage with current 1
            // and end current 0.3 at I = 6 gives (s, 6), (s+1, 6), (s+2, 1.8).
            Add(p, s + kStageWidth, e);
            s += kStageWidth + kGap;
            break;
        }
        case kPulse: {
            const double c = st.CurrencyCharge, d = st.CurrencyDischarge;
            const float hi = static_cast<float>(c * scale), lo = static_cast<float>(-d * scale);
            if (hi > mx)
                mx = hi;
            if (lo < mn)
                mn = lo;
            float u, v;
            PulseWidths(st.ChargeTime, st.DischargeTime, u, v);
            // With the end bit, the tops of the periods fall by a quarter of (c - EndCurrency) and
            // the bottoms rise by a quarter of d at each step; without it both stay level.
            const double w = bit ? (c - st.EndCurrency) * kDecay : 0.0;
            const double b = bit ? d * kDecay : 0.0;
            static constexpr int kSteps[kPulsePeriods] = {0, 0, 0, 1, 2, 3};
            for (int k : kSteps) {
                // kSteps gives three level periods, then three decaying ones; at k = 3 the top is
                // c - 0.75(c - End) and the bottom is -0.25 d, both times I.
                const double top = (c - k * w) * scale, bottom = (k * b - d) * scale;
                Add(p, s, top);
                s += u;
                Add(p, s, top);
                Add(p, s, bottom);
                s += v;
                Add(p, s, bottom);
            }
            // After the six periods the end current is held for one gap, and one more gap
            // separates the next stage.
            const double end = st.EndCurrency * scale;
            Add(p, s, end);
            s += kGap;
            Add(p, s, end);
            s += kGap;
            break;
        }
        case kPause:
            Add(p, s, 0);
            Add(p, s + 1.0f, 0);
            Add(p, s + kStageWidth, 0);
            s += kStageWidth + kGap;
            break;
        default:
            break;  // an unknown type draws nothing and takes no time
        }
    }
    SetRange(p, mn, mx);
    return p;
}

// Each level is a fraction times U, and prev carries the previous stage's level so that pulses and
// pauses start from it. n counts every stage, unknown ones included, so only the first listed
// stage gets the starting point at x = 0.
TProfile VoltageProfile(const std::vector<TProfileStage> &stages, float U)
{
    TProfile p;
    float s = 0, mn = 0, mx = 0;
    const double scale = static_cast<double>(U);
    double prev = 0;
    int n = 0;
    // The level widens the range (reset to it for the first stage), then U.
    auto widen = [&](double L) {
        const float fl = static_cast<float>(L);
        if (fl > mx || n == 0)
            mx = fl;
        if (fl < mn || n == 0)
            mn = fl;
        if (U > mx)
            mx = U;
        if (U < mn)
            mn = U;
    };
    for (const TProfileStage &st : stages) {
        const bool bit = (st.EndType & kEndOnVoltage) != 0;
        double L = prev;
        switch (st.StageType) {
        case kCharge:
        case kDischarge: {
            const bool charge = st.StageType == kCharge;
            L = (bit ? st.EndVoltage : charge ? st.VoltageCharge : st.VoltageDischarge) * scale;
            widen(L);
            // The first stage starts at x = 0 from the low end of the range for a charge (the
            // smaller of L and U after widen) or from U for a discharge.
            if (n == 0)
                Add(p, 0.0f, charge ? static_cast<double>(mn) : scale);
            s += 1.0f;
            // Without the end bit the level is reached at one unit and held through the second;
            // with it the line ramps over both units to the end voltage.
            if (!bit)
                Add(p, s, L);
            s += 1.0f;
            Add(p, s, L);
            s += kGap;
            break;
        }
        case kPulse: {
            float u, v;
            PulseWidths(st.ChargeTime, st.DischargeTime, u, v);
            L = (bit ? st.EndVoltage : st.VoltageCharge) * scale;
            widen(L);
            // With the end bit, the tops climb from prev toward L in quarter steps (k = 3, 2, 1,
            // then 0); the trough stays at the discharge voltage and never widens the range.
            const double c = bit ? (L - prev) * kDecay : 0.0;
            const double trough = st.VoltageDischarge * scale;
            static constexpr int kSteps[kPulsePeriods] = {3, 2, 1, 0, 0, 0};
            for (int k : kSteps) {
                Add(p, s, L - k * c);
                s += u;
                Add(p, s, L - k * c);
                Add(p, s, trough);
                s += v;
                Add(p, s, trough);
            }
            s += kGap;
            break;
        }
        case kPause: {
            Add(p, s, n == 0 ? scale : prev);
            // A pause relaxes one volt below the previous level but never under U: prev 14.4 at U
            // = 12 gives 13.4, and prev 12.5 gives 12.
            L = n == 0 ? scale : prev - 1.0;
            if (scale > L)
                L = scale;
            const float fl = static_cast<float>(L);
            if (fl > mx)
                mx = fl;
            if (fl < mn)
                mn = fl;
            s += kStageWidth;
            // With the end bit the pause ends at its own end voltage, yet prev keeps L for the
            // next stage.
            Add(p, s, bit ? st.EndVoltage * scale : L);
            s += kGap;
            break;
        }
        default:
            break;  // nothing drawn; the level stays the previous one
        }
        prev = L;
        ++n;
    }
    SetRange(p, mn, mx);
    return p;
}

db::Result<std::vector<TProfileStage>> ReadProfileStages(db::Connection &c, int64_t methodId)
{
    // Rows come in pos order; a method with no stages gives an empty list, and both profiles turn
    // that into no points and a [0, 0] range.
    auto r = db::query(c, QStringLiteral("select * from stages where idMethod = :idMethod order by pos"),
                       {{QStringLiteral("idMethod"), qlonglong(methodId)}});
    if (!r)
        return r.error();
    std::vector<TProfileStage> out;
    out.reserve(r->size());
    for (size_t i = 0; i < r->size(); ++i) {
        auto f = [&](const char *name) { return db::AsFloat(r->at(i, QLatin1String(name))); };
        auto n = [&](const char *name) { return db::AsInt(r->at(i, QLatin1String(name))); };
        TProfileStage st;
        st.StageType = static_cast<int>(n("StageType"));
        st.CurrencyCharge = f("CurrencyCharge");
        st.CurrencyDischarge = f("CurrencyDischarge");
        st.VoltageCharge = f("VoltageCharge");
        st.VoltageDischarge = f("VoltageDischarge");
        st.ChargeTime = n("ChargeTime");
        st.DischargeTime = n("DischargeTime");
        st.EndType = static_cast<int>(n("EndType"));
        st.EndCurrency = f("EndCurrency");
        st.EndVoltage = f("EndVoltage");
        out.push_back(st);
    }
    return out;
}

db::Result<TProfileScale> MethodScale(const TDM &dm, int64_t methodId)
{
    const db::DataSet &q = dm.qMethodsAKB;
    const int fId = q.fieldIndex(QStringLiteral("id_methods"));
    const int fI = q.fieldIndex(QStringLiteral("CurrencyStr")), fU = q.fieldIndex(QStringLiteral("VoltageStr"));
    if (fId >= 0 && fI >= 0 && fU >= 0) {
        // The shown row first: a method may be listed once per model only.
        const int cur = q.currentRow();
        // The current row is tried before the scan; when the list lacks any of the three columns
        // or does not hold the method, the stored values are read instead.
        if (cur >= 0 && db::AsInt(q.value(cur, fId)) == methodId)
            return TProfileScale{static_cast<float>(db::AsFloat(q.value(cur, fI))),
                                 static_cast<float>(db::AsFloat(q.value(cur, fU)))};
        for (int r = 0; r < q.rowCount(); ++r)
            if (db::AsInt(q.value(r, fId)) == methodId)
                return TProfileScale{static_cast<float>(db::AsFloat(q.value(r, fI))),
                                     static_cast<float>(db::AsFloat(q.value(r, fU)))};
    }
    auto r = db::query(*dm.Connection,
                       QStringLiteral("select Capacity * CapacityProcent * 0.01 as I, Voltage as U from methods "
                                      "where id = :id"),
                       {{QStringLiteral("id"), qlonglong(methodId)}});
    if (!r)
        return r.error();
    return TProfileScale{static_cast<float>(db::AsFloat(r->at(0, QStringLiteral("I")))),
                         static_cast<float>(db::AsFloat(r->at(0, QStringLiteral("U"))))};
}

namespace {

db::Status Draw(const TDM &dm, int64_t methodId, TProfileChart &chart, bool current)
{
    auto scale = MethodScale(dm, methodId);
    // A failed read clears the chart before the status is returned, so the previous method's curve
    // does not stay on screen.
    if (!scale) {
        chart.SetSeries({}, 0, 0);
        return scale.status();
    }
    auto stages = ReadProfileStages(*dm.Connection, methodId);
    if (!stages) {
        chart.SetSeries({}, 0, 0);
        return stages.status();
    }
    const TProfile p = current ? CurrentProfile(*stages, scale->I) : VoltageProfile(*stages, scale->U);
    chart.SetSeries(p.Points, p.Min, p.Max);
    return db::Status::Ok();
}

}  // namespace

db::Status DrawCurrentProfile(const TDM &dm, int64_t methodId, TProfileChart &chart)
{
    return Draw(dm, methodId, chart, true);
}

db::Status DrawVoltageProfile(const TDM &dm, int64_t methodId, TProfileChart &chart)
{
    return Draw(dm, methodId, chart, false);
}
