#pragma once
// Schematic current and voltage profiles of a method: every stage a fixed
// width on a dimensionless time axis, pulses as six periods, end conditions
// shaping only a stage's end. The computation is pure (stages and scale in,
// points and value range out) and keeps the working values in 32-bit float,
// so the drawn points match the module's own preview to the last bit.
#include "data/dModule.h"

#include <QPointF>

#include <vector>

class TProfileChart;

// The stored (relative) columns a profile reads.
struct TProfileStage {
    int StageType = 0;
    double CurrencyCharge = 0;
    double CurrencyDischarge = 0;
    double VoltageCharge = 0;
    double VoltageDischarge = 0;
    int64_t ChargeTime = 0;
    int64_t DischargeTime = 0;
    int EndType = 0;
    double EndCurrency = 0;
    double EndVoltage = 0;
};

struct TProfile {
    std::vector<QPointF> Points;  // X time units, Y amperes or volts
    double Min = 0;               // fixed value axis, margin included
    double Max = 0;
};

namespace profile {
inline constexpr float kStageWidth = 2.0f;
inline constexpr float kGap = 0.1f;
inline constexpr float kShortPhase = 1.0f / 12.0f;  // 0.083333336
inline constexpr float kDecay = 0.25f;
inline constexpr float kMargin = 0.1f;
inline constexpr int kPulsePeriods = 6;
inline constexpr int kEndOnCurrent = 2;
inline constexpr int kEndOnVoltage = 4;
}  // namespace profile

// Widths of a pulse's charge (u) and discharge (v) phases; the shorter phase
// is 1/12. When the shorter time is 0 or negative both phases are 1/12.
void PulseWidths(int64_t chargeTime, int64_t dischargeTime, float &u, float &v);

// Y in amperes at current I: charge above zero, discharge below.
TProfile CurrentProfile(const std::vector<TProfileStage> &stages, float I);
// Y in volts at voltage U.
TProfile VoltageProfile(const std::vector<TProfileStage> &stages, float U);

// The stages of a method in position order.
db::Result<std::vector<TProfileStage>> ReadProfileStages(db::Connection &c, int64_t methodId);

// A method's own current and voltage: its row in qMethodsAKB (model values
// where the model overrides them) when listed, else its own stored values.
struct TProfileScale {
    float I = 0;  // A
    float U = 0;  // V
};
db::Result<TProfileScale> MethodScale(const TDM &dm, int64_t methodId);

// Read, compute and show; a database failure leaves the chart empty at
// [0, 0] and is returned.
db::Status DrawCurrentProfile(const TDM &dm, int64_t methodId, TProfileChart &chart);
db::Status DrawVoltageProfile(const TDM &dm, int64_t methodId, TProfileChart &chart);
