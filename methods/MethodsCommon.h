#pragma once
// What the method screens share: the keyboard seam, statements applied as
// one unit, number and name entry rules, the palette test and error
// reporting. Main thread only.
#include "modules/MethodFrames.h"
#include "platform/Db.h"
#include "shell/Keyboard.h"

#include <QString>

#include <functional>

// Runs `work` inside a savepoint: its statements apply whole or not at all,
// inside or outside an open transaction.
db::Status AsOneUnit(db::Connection &c, const std::function<db::Status()> &work);

// A real typed by the operator: `def` when the text is not a finite number.
double EntryReal(const QString &text, double def);
// A whole number typed in an unsigned mode: `def` when the text is not a
// number, is negative or does not fit 32 bits.
int64_t EntryCount(const QString &text, int64_t def);

// Longest name the tables declare (VARCHAR(255)).
inline constexpr int kNameMax = 255;
// A typed name as stored: control characters (line breaks, tabs) become
// blanks and the text is cut to kNameMax characters.
QString CleanName(const QString &typed);

// Tells the operator why something was refused; the program's red message
// box (frmOk) by default, so tests read the text.
using TTell = std::function<void(const QString &)>;
TTell ProgramTell();

// The operator's text for an entry outside its value's range (MethodFrames'
// RangeOf); empty when it fits. `stored` is the value as it would be
// stored, `shownPerStored` turns it into what the screen shows (the method's
// current for a current factor), `unit` the unit shown, `what` the quantity
// checked.
QString EntryRangeMessage(TMethodValue v, double stored, double shownPerStored = 1, const QString &unit = {},
                          const QString &what = QStringLiteral("Значение"));
// A method's current, voltage, capacity or percentage as entered (`entered`),
// and the method current Capacity x CapacityProcent / 100 the entry makes
// (`current`): the first that breaks its range, told for the operator.
QString MethodEntryError(TMethodValue v, double entered, double current);
// Tells `error` when there is one; true when there is none (the entry fits).
bool Fits(const TTell &tell, const QString &error);

// Light drawing colours unless the dark style "noxa" is in force.
bool LightPaletteActive();

// Tells the operator that a database step failed and what the database said.
void ReportDbError(const db::Status &s, const QString &what = {});

// A model's capacity and, from it, the current of every method linked to it
// (Currency = Capacity x CapacityProcent / 100). Call inside a unit.
db::Status WriteModelCapacity(db::Connection &c, int64_t modelId, double capacity);

// Fixed text with one decimal, as the panels and presets show values.
QString OneDecimal(double v);
