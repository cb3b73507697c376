#pragma once
// What a module panel shows, as texts computed from the module's fields: time
// and mode texts, version and serial texts, the error snapshot's values, the
// rows of the stage list and the cell bars. No widgets here.
#include "modules/ZRMModule.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <vector>

// "hh:mm:ss" of whole seconds; hours take as many digits as they need.
QString TimeText(uint64_t ms);
QString StageTimeText(const TZRMModule &m, int i);
QString TotalTimeText(const TZRMModule &m);
// The method's time limit less the run time, never below zero.
uint64_t RemainingMs(const TZRMModule &m);

// The device mode's name; "Режим n" for a mode without one.
QString ModeName(int mode);
// The poll request under way when there is one, else ModeName(mode).
QString ModeText(const TZRMModule &m, int mode);

// Major in decimal, "." and minor as two digits: {2, 5} -> "2.05".
QString VersionText(const std::array<uint8_t, 2> &v);
QString BlockVersionText(const TZRMModule &m);
QString SoftVersionText(const TZRMModule &m);
// Bytes from 32 up as cp1251 characters, lower ones skipped, blanks around
// cut; all eight 0xFF give the empty text.
QString SerialText(const std::array<uint8_t, 8> &serial);
QString SerialText(const TZRMModule &m);

// The values at the last new error, from its calibration and status copies.
double SnapshotCurrent(const TZRMModule &m);  // A, negative for a discharge
double SnapshotVoltage(const TZRMModule &m);  // V
double SnapshotAddParam(const TZRMModule &m);
double SnapshotTempTrans(const TZRMModule &m);  // degC
double SnapshotTempDiode(const TZRMModule &m);
double SnapshotTempD1(const TZRMModule &m);
double SnapshotTempD2(const TZRMModule &m);

// "12.5 0x04E2": the value F(6,1) and its raw word as four hex digits.
QString ValueHexText(double value, uint16_t raw);
// "240 0xF0".
QString CodeHexText(int code);

// The info panel's value texts, live or at the last error.
struct TInfoTexts {
    QString ErrorTime, ErrorCode, ErrorStr, Unanswer, Mode;
    QString Currency, Voltage, AddParam, TempTrans, TempDiode, TempD1, TempD2;
};
TInfoTexts InfoTexts(const TZRMModule &m, bool live, const QDateTime &now);

// The lines of a stage-list row: the stage's name, its set values by type,
// and, once the stage has moved charge or run, its capacity and time.
QStringList StageRowLines(const TMethodAKB &method, int row, double capacityAh, int64_t elapsedMs);
QStringList StageRowLines(const TZRMModule &m, int row);

// One bar of a cell chart.
struct TCellBar {
    QString Label;
    double Value = 0;
};
struct TCellBars {
    std::vector<TCellBar> Voltage;      // V; an absent reading is 0 with " X"
    std::vector<TCellBar> Temperature;  // degC; the same
    std::vector<TCellBar> Capacity;     // Ah
};
TCellBars CellBars(const TZRMModule &m);

// The count of the method's cycles as the panels show it: "∞" for 0 or less.
QString CycleCountCaption(int count);
// "Цикл n из" for the 0-based cycle number.
QString CycleNoText(int cycleNumber);
