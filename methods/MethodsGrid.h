#pragma once
// The right half of the methods form without widgets: the methods of the
// current model, the edit-mode cell actions with their general and model
// statements, the method order, the current and voltage panels with the
// operator's overrides, and the highest/lowest stage voltage summary.
// Main thread only.
#include "data/Method.h"
#include "data/dModule.h"
#include "methods/MethodsCommon.h"

#include <QString>

// Columns of the method grid, in their order on screen.
enum class TMethodColumn { Used, Pos, Name, Voltage, Capacity, Currency, Percent };
inline constexpr int kMethodColumns = 7;
// Field of qMethodsAKB shown in a column.
QString MethodColumnField(TMethodColumn c);

struct TSummaryLine {
    bool Found = false;
    double U = 0;   // V
    double I = 0;   // A, negative for a discharge
    int Stage = 0;  // 1-based, in stored order
};
struct TVoltageSummary {
    TSummaryLine Max;
    TSummaryLine Min;
};

// Nearest hundredth, an exact half to the even hundredth.
double RoundHundredth(double v);
// Highest and lowest stage voltage of a method at current I and voltage U:
// charge and pulse stages with their charge values, then discharge and
// pulse stages with their discharge values (current negative); pauses never.
TVoltageSummary ComputeVoltageSummary(const TMethodAKB &m, double I, double U);
// "12.5 В", "3.0 А", stage number; "---" three times when none was found.
struct TSummaryTexts {
    QString U, Stage, I;
};
TSummaryTexts SummaryTexts(const TSummaryLine &l);

class TMethodsGrid {
public:
    static constexpr int kPageRows = 6;

    TMethodsGrid(TDM &dm, TKeyboard keyboard) : dm_(dm), keyboard_(std::move(keyboard)) {}

    // Says why an edit-mode entry outside its value's range is refused.
    TTell Tell = ProgramTell();

    // Texts of the current (eZRMIset) and voltage (eZRMUset) panels.
    QString PanelI;
    QString PanelU;
    TVoltageSummary Summary;

    bool EditMode() const { return dm_.ShowHidden > 0; }

    // Panels and summary for the current method and model; with refresh (or
    // both panels at 0) the panels take the override or the shown values.
    db::Status UpdateVoltageSummary(bool refresh);
    // A press on a cell of the column: the summary; in edit mode the column's
    // entry and statements, then the lists re-read. A cancelled keyboard
    // changes nothing.
    db::Status CellAction(TMethodColumn column);
    // Exchanges the positions of the methods at `from` and `to`.
    db::Status MoveMethodPos(int64_t from, int64_t to);
    // Carries the method at position c to position n one step at a time;
    // steps past the last (or before the first) method are taken in one go.
    db::Status MoveMethodTo(int64_t c, int64_t n);
    db::Status PageMethods(bool forward);
    // New method for the model whose methods are shown, made current.
    db::Result<int32_t> AddMethod();
    // The current method and its links, after `confirm` said yes; nothing
    // without a method row.
    db::Status DeleteMethod(const std::function<bool()> &confirm);
    // A panel entry accepted: the override of (method, model), then the
    // summary without refresh.
    db::Status PanelEntered();
    // Re-reads qModeles and qMethodsAKB, as after every edit-mode action.
    db::Status Reread();

private:
    db::Status ReadSummary(int64_t methodId, int64_t modelId, double I, double U);

    TDM &dm_;
    TKeyboard keyboard_;
};
