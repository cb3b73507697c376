#pragma once
// "Log": the link log of one module - the frames last sent to it ("S->") and
// received from it ("R<-") - drawn from the bottom up, newest line lowest,
// with its request rate and its connector's checksum-error count. The main
// window opens it from a module's info panel and feeds it on its interface
// tick while it is shown (Feed).
//
// Main thread only. The module's log is read only as the copy LinkLog()
// makes, and cleared only through ClearLinkLog(), both under its lock.
#include <QColor>
#include <QDialog>
#include <QImage>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class TPaintBox;
class TZRMModule;

// The band colour of a line: received (also when it holds both markers),
// sent, or neither; for the light or the dark palette.
QColor LinkLogLineColor(const QString &line, bool light);

// The pieces a line is drawn in, each at most `columns` characters: broken
// at a blank, the pieces after the first indented to where the bytes start
// (after the line's "S->" or "R<-", else after its time), so a long frame
// reads in columns instead of running off the view.
QStringList WrapLinkLogLine(const QString &line, int columns);

// One line to draw: its index in the list and the top of its first band.
struct TLinkLogRow {
    int Index;
    int Y;
};
// The lines that fit, newest shown lowest: from index count - scrollBack - 1
// upwards while a line's first band still starts below the top edge (the
// newest line shown keeps the bands that fit when it is taller than the
// view). A line takes `bands(index)` bands, one when not given. scrollBack
// above the count is taken as the count (nothing shown).
std::vector<TLinkLogRow> LinkLogRows(int count, int scrollBack, int height, int lineHeight,
                                     const std::function<int(int index)> &bands = nullptr);

// Requests per second since the first send: whole seconds, integer division,
// 0 before the first whole second (and before any send).
int RequestRate(int sentCount, uint64_t firstSendMs, uint64_t nowMs);

class TfrmLog : public QDialog {
public:
    static constexpr int kPageLines = 10;

    explicit TfrmLog(QWidget *parent = nullptr);

    bool PaintBusy = false;
    QImage BackBuffer;
    int ScrollBack = 0;    // newest lines skipped at the bottom
    int ModuleIndex = -1;  // in ZRMModules
    QStringList Lines;     // the view's copy of the module's log

    // Shows the window (modeless) for the module at `index`.
    void ShowFor(int index);
    bool Paused() const;

    // The interface tick's step for the module shown: the rate and CRC
    // labels, and unless paused a fresh copy of the log, repainted.
    void Feed(TZRMModule &m, uint64_t nowMs);

    void pbLogPaint();
    void obPrevClick();
    void obNextClick();
    void obLastClick();
    void obPauseClick();
    void obClearClick();

    TPaintBox *pbLog;
    QLabel *lbExchange;
    QLabel *lbPacketPerSec;
    QLabel *lbCRC;
    QLabel *lbCRCError;
    QPushButton *obPrev;
    QPushButton *obNext;
    QPushButton *obLast;
    QPushButton *obClose;
    QPushButton *obPause;
    QPushButton *obClear;

private:
    void Draw();
};

// Made with the other forms at start-up; null until then.
extern TfrmLog *frmLog;
