#pragma once
// The run history of AKB.db as the history window browses it: the batteries
// that took part in runs, the runs of the current battery and the stage and
// message rows of the current run, each list following the one before it.
// Deleting a battery or a run removes its dependent rows by their ids in the
// same short transaction, whatever the lists happen to show; the run-log
// writer keeps adding rows on its own connection meanwhile. Main thread only.
#include "platform/DbDataSet.h"

class TUseAKBHistory {
public:
    explicit TUseAKBHistory(db::Connection &akb);

    db::DataSet qUsedAKB;       // useakb
    db::DataSet qOperAKB;       // operakb of the current battery
    db::DataSet qUseAKBStages;  // useakbstages of the current run

    // Reads the battery list again (opening it the first time), keeps the
    // current battery when it is still there, and links the other two lists.
    db::Status Open();

    // The links: after the battery moves, its runs and the rows of the first
    // run; after the run moves, its rows.
    db::Status qUsedAKBAfterScroll();
    db::Status qOperAKBAfterScroll();

    // Delete the current row of a list with everything that depends on it.
    // Nothing happens when the list is empty or closed.
    db::Status DeleteBattery();
    db::Status DeleteRun();
    db::Status DeleteStageRow();

private:
    // Runs the statements with `id` in one BEGIN IMMEDIATE ... COMMIT.
    db::Status deleteById(const QStringList &statements, int64_t id);
    db::Status reread(db::DataSet &ds);

    db::Connection &akb_;
};
