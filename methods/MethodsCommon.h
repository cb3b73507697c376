#pragma once
// What the method screens share: the keyboard seam, statements applied as
// one unit, number and name entry rules, the palette test and error
// reporting. Main thread only.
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

// Light drawing colours unless the dark style "noxa" is in force.
bool LightPaletteActive();

// Tells the operator that a database step failed and what the database said.
void ReportDbError(const db::Status &s, const QString &what = {});

// A model's capacity and, from it, the current of every method linked to it
// (Currency = Capacity x CapacityProcent / 100). Call inside a unit.
db::Status WriteModelCapacity(db::Connection &c, int64_t modelId, double capacity);

// Fixed text with one decimal, as the panels and presets show values.
QString OneDecimal(double v);
