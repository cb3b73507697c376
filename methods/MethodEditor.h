#pragma once
// The method and stage editor without widgets: each field's entry with its
// one to three statements, the coupled set and end rules, the stage type
// and end conditions, adding, deleting and moving stages, and the close
// handler. Values are shown absolute and stored relative to the method.
// Main thread only.
#include "data/dModule.h"
#include "methods/MethodsCommon.h"

#include <QString>

#include <array>
#include <vector>

inline const QString kNewMethodName = QStringLiteral("-=НОВЫЙ МЕТОД=-");
inline const QString kUnlimited = QStringLiteral("∞");

enum class TMethodField { Name, Capacity, Currency, Percent, Voltage, Hour, Min, Sec, CycleCount };
enum class TStageField {
    ChargeTime,
    DischargeTime,
    CurrencyCharge,
    VoltageCharge,
    CurrencyDischarge,
    VoltageDischarge,
    EndCurrency,
    EndVoltage,
    EndHour,
    EndMin,
    EndSec,
    EndDeltaVoltage,
    EndTemperature,
    EndCapacity,
};

// Which rows an entry of a method value writes: the general `methods` row
// when the link is unused or the model is the universal one; the model's
// rows when the model is an ordinary one and the link is used or the method
// was opened as a free slot (blank name).
struct TWriteTargets {
    bool General = false;
    bool Model = false;
};
TWriteTargets WriteTargets(int64_t used, int64_t modelPos, const QString &openedName);

// Stored form of an absolute value: value / divisor, 0 when the divisor is 0.
double Relative(double value, double divisor);

// The shown (absolute) set and end values of a stage.
struct TShownStage {
    int Type = 0;
    double CurrencyCharge = 0, VoltageCharge = 0;
    double CurrencyDischarge = 0, VoltageDischarge = 0;
    double EndCurrency = 0, EndVoltage = 0;
};
struct TColumnValue {
    QString Column;
    double Value = 0;  // stored (relative) value
};
// The columns one coupled entry writes in its single statement: x is the
// entered absolute value, I and U the method's shown current and voltage.
// Only for the six set/end current and voltage fields.
std::vector<TColumnValue> CoupledWrite(TStageField f, double x, const TShownStage &shown, double I, double U);
// "UPDATE stages SET A = :A, B = :B WHERE id = :id".
QString StageUpdateSql(const std::vector<TColumnValue> &cols);

// What the stage panel shows for a stage type and end-condition bits.
struct TStagePanelView {
    int TypeButton = -1;  // 0..3 the button down; -1 leave as it was
    bool Charge = false, Discharge = false, Timers = false;
    std::array<bool, 6> End{};  // toggle k on (bit 2^k)
};
TStagePanelView StagePanelView(int stageType, int endType);
// End-condition bits of the toggles that are on.
int EndTypeOf(const std::array<bool, 6> &on);

class TMethodEditor {
public:
    TMethodEditor(TDM &dm, TKeyboard keyboard) : dm_(dm), keyboard_(std::move(keyboard)) {}

    // The method's name when the editor was opened.
    QString OpenedName;
    // Says why an entry outside its value's range (MethodFrames) is refused;
    // nothing is written then.
    TTell Tell = ProgramTell();

    TWriteTargets Targets() const;

    // One field's entry: keyboard preset with the shown value, the
    // statements, the re-reads. A cancelled keyboard writes nothing.
    db::Status EditMethodField(TMethodField f);
    db::Status EditStageField(TStageField f);
    // Stage type button (tag 0..3); discharge also pulls the end values.
    db::Status SetStageType(int tag);
    db::Status SetEndType(int endType);
    // A method holds at most as many stages as the module's header counts.
    db::Status AddStage();
    // After `confirm` said yes; the stage list moves to its last row either way.
    db::Status DeleteStage(const std::function<bool()> &confirm);
    // A press on the stage's "№": asks for a position and moves the stage.
    db::Status AskStagePosition();
    // Exchanges the positions of the method's stages at a and b.
    db::Status SwapStagePositions(int64_t methodId, int64_t a, int64_t b);
    // Carries the stage at p to t one position at a time; steps past the
    // last (or before the first) stage are taken in one go.
    db::Status MoveStageTo(int64_t methodId, int64_t p, int64_t t);
    // "Закрыть": a blank name frees the slot; a former free slot that got a
    // name is linked to the universal and the current model. The method
    // list is re-read even after a failure, which is returned.
    db::Status Close();

private:
    db::Status Swap(int64_t methodId, int64_t a, int64_t b);
    db::Status Reread(std::initializer_list<db::DataSet *> queries);

    TDM &dm_;
    TKeyboard keyboard_;
};
