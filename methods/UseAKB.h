#pragma once
// "База эксплуатации АКБ": three linked grids over the run history (the
// batteries, the runs of the current battery, the rows of the current run).
// The lists and deletes are TUseAKBHistory's; this is the screen around
// them. Made at start-up; no command of the program shows it.
#include "methods/UseAKBHistory.h"

#include <QWidget>

class QPushButton;
class QSplitter;
class QTableView;
namespace db {
class DataSetModel;
}

class TfrmUseAKB : public QWidget {
public:
    explicit TfrmUseAKB(db::Connection &akb, QWidget *parent = nullptr);
    ~TfrmUseAKB() override;

    TUseAKBHistory &History() { return history_; }

    // Asks "Удалить запись?" and deletes the current row of the grid (Ctrl+Delete
    // on a grid); a battery or run goes with its dependent rows.
    void DeleteCurrent(QTableView *grid);

    QTableView *gAKB;
    QTableView *gOperations;
    QTableView *gStages;
    QSplitter *Splitter;
    QPushButton *obClose;

protected:
    // Each showing reads the battery list again.
    void showEvent(QShowEvent *e) override;
    // Ctrl+Delete on a grid.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QTableView *grid(db::DataSet &ds, const char *name);
    void report(const db::Status &s);  // a failure in the platform's message box

    TUseAKBHistory history_;
};

// Made by start-up with the other forms; null until then.
extern TfrmUseAKB *frmUseAKB;
