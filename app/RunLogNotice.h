#pragma once
// The run log's standing notice on the main window. While the writer cannot
// write AKB.db, a red strip at the foot of the work area says why and what
// waits, until writing works again; records lost past the writer's bound it
// says until a tap. Its text is a plain function of the writer's state. The
// strip reads that state on a timer of its own (the writer thread makes no
// Qt call and posts nothing), so it shows also while the window's interface
// timers rest behind a set-up dialog.
#include "data/RunLog.h"

#include <QLabel>

#include <functional>

class QTimer;

// The notice for the writer's state; empty: none. `lostSeen` is how many of
// the lost records the operator has already been told of (and tapped away).
QString RunLogNoticeText(const TRunLogState &s, uint64_t lostSeen);

class TRunLogNotice : public QLabel {
public:
    static constexpr int kPollMs = 250;

    explicit TRunLogNotice(QWidget *parent);

    // The strip lies at the foot of `area` (its parent's coordinates), as
    // wide as it and as tall as its text.
    void SetArea(const QRect &area);
    // Shows the notice for `s`, or takes it down.
    void Show(const TRunLogState &s);

    // Where the timer reads the state: the program's writer.
    std::function<TRunLogState()> Source = RunLogState;

protected:
    void mousePressEvent(QMouseEvent *e) override;

private:
    void Place();

    QTimer *timer_;
    QRect area_;
    TRunLogState state_;
    uint64_t lostSeen_ = 0;
};
