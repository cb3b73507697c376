#pragma once
// A charge method as applied to one battery model, with its stages, and the
// loader that fills it from the methods database.
#include "platform/Db.h"

#include <QString>

#include <cstdint>
#include <vector>

// Stage types.
enum : int32_t { kStageCharge = 0, kStageDischarge = 1, kStagePulse = 2, kStagePause = 3 };

// End-condition bits of a stage's EndType.
enum : int32_t {
    kEndTime = 1,
    kEndCurrent = 2,
    kEndVoltage = 4,
    kEndVoltageDrop = 8,
    kEndTemperature = 16,
    kEndCapacity = 32,
};

// Set and end values are factors of the method's current, voltage or
// capacity; EndTemperature is absolute.
struct TStage {
    int32_t Id = 0;               // stages.id
    QString Name;                 // StageTypeName(StageType)
    int32_t StageType = 0;        // kStageCharge .. kStagePause
    double CurrencyCharge = 0;    // x method current
    double VoltageCharge = 0;     // x method voltage
    double CurrencyDischarge = 0; // x method current
    double VoltageDischarge = 0;  // x method voltage
    int32_t ChargeTime = 0;       // s, charge part of a pulse
    int32_t DischargeTime = 0;    // s, discharge part of a pulse
    int32_t EndType = 0;          // kEnd* bits
    double EndCurrency = 0;       // x method current
    double EndVoltage = 0;        // x method voltage
    double EndDeltaVoltage = 0;   // x method voltage
    double EndTemperature = 0;    // °C
    double EndCapacity = 0;       // x method capacity
    int32_t Hour = 0;             // whole hours of EndDuration
    int32_t Min = 0;              // remaining whole minutes
    int32_t Sec = 0;              // remaining whole seconds
    double EndDuration = 0;       // s, stage time limit
    int64_t StageTime = 0;        // ms spent in the stage (run figure)
    double StageCapacity = 0;     // A·h moved in the stage (run figure)
};

struct TMethodAKB {
    int32_t GroupId = 0;          // modeltypes.id of the model's group
    int32_t ModelId = 0;          // the model loaded for; negative = the method's own values
    int32_t MethodId = 0;         // methods.id
    QString GroupName;
    QString ModelName;
    QString MethodName;
    double Currency = 0;          // A
    double Voltage = 0;           // V
    double Capacity = 0;          // A·h
    double CapacityProcent = 0;   // % of capacity used as the current
    int32_t CycleCount = 0;       // 0 = endless
    int32_t Hour = 0;             // whole hours of Duration
    int32_t Min = 0;              // remaining whole minutes
    int32_t Sec = 0;              // remaining whole seconds
    double Duration = 0;          // s, whole seconds after loading
    std::vector<TStage> Stages;   // in stage order

    int32_t StagesCount() const { return static_cast<int32_t>(Stages.size()); }
};

// "Заряд", "Разряд", "Импульс", "Пауза"; any other type the empty text.
QString StageTypeName(int32_t stageType);

struct HourMinSec {
    int32_t Hour = 0;
    int32_t Min = 0;
    int32_t Sec = 0;
};
// Whole hours, then whole minutes, then whole seconds, each cut toward zero.
HourMinSec SplitSeconds(double seconds);
// Cut toward zero into the 32-bit range; NaN gives 0.
int32_t TruncToInt32(double v);

// The universal entry that stands for all models: pos 0 in group 0.
bool IsUniversalModel(int64_t pos, int64_t groupId);
// SQL condition on an akbmodeles alias that selects the universal entry.
QString UniversalModelWhere(const QString &alias);

// Fills `rec` with the method as applied to the model (modelId >= 0) or with
// the method's own values (modelId < 0, through its link to the universal
// entry). Returns whether such a link with used > 0 was found; without one
// the names and values stay zero while the stages are still loaded. On a
// database error `rec` is left as it was.
db::Result<bool> LoadMethod(db::Connection &methods, int32_t methodId, int32_t modelId, TMethodAKB &rec);
// The same on the data module's methods connection.
db::Result<bool> LoadMethod(int32_t methodId, int32_t modelId, TMethodAKB &rec);

// Writes the model's Name and group to the receivers that are given; writes
// nothing when the model does not exist.
db::Status GetModelInfo(db::Connection &methods, int32_t modelId, QString *name, int32_t *groupId);
db::Status GetModelInfo(int32_t modelId, QString *name, int32_t *groupId);
