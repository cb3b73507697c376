/*
 * Keeps three data sets chained from master to detail. The battery list feeds the run list through
 * the useakb_id parameter, and the run list feeds the stage list through operakb_id. Each link
 * runs from an afterScroll handler, or is called by hand after a refresh, since a refresh runs no
 * handler. Reads and deletes each hold a TLockWait on the shared connection. Deletes run their
 * statements in one immediate transaction, then reread only the lists they touched.
 */
#include "methods/UseAKBHistory.h"

#include "methods/AKBListLogic.h"

namespace {

const QString kId = QStringLiteral("id");

}  // namespace

TUseAKBHistory::TUseAKBHistory(db::Connection &akb) : akb_(akb)
{
    for (db::DataSet *ds : {&qUsedAKB, &qOperAKB, &qUseAKBStages})
        ds->setConnection(&akb_);
    qUsedAKB.setSql(QStringLiteral("select * from useakb"));
    qOperAKB.setSql(QStringLiteral("select * from operakb where useakb_id = :useakb_id"));
    // Both detail parameters start at 0, so each statement is complete before the first Open binds
    // real ids.
    qOperAKB.setParam(QStringLiteral("useakb_id"), 0);
    qUseAKBStages.setSql(QStringLiteral("select * from useakbstages where operakb_id = :operakb_id"));
    qUseAKBStages.setParam(QStringLiteral("operakb_id"), 0);
    qUsedAKB.afterScroll = [this](db::DataSet &) { return qUsedAKBAfterScroll(); };
    qOperAKB.afterScroll = [this](db::DataSet &) { return qOperAKBAfterScroll(); };
}

// A refresh keeps the current row by its id and runs no handler.
db::Status TUseAKBHistory::reread(db::DataSet &ds)
{
    TLockWait wait(akb_, TAKBListLogic::kLockWaitMs);
    return ds.refresh();
}

db::Status TUseAKBHistory::Open()
{
    if (auto s = reread(qUsedAKB); !s)
        return s;
    // Called by hand because the refresh keeps the current battery but fires no handler, so
    // without this the runs and stages would stay bound to the old ids.
    return qUsedAKBAfterScroll();
}

db::Status TUseAKBHistory::qUsedAKBAfterScroll()
{
    qOperAKB.setParam(QStringLiteral("useakb_id"), qlonglong(qUsedAKB.asInt(kId)));
    if (auto s = reread(qOperAKB); !s)
        return s;
    return qOperAKBAfterScroll();
}

db::Status TUseAKBHistory::qOperAKBAfterScroll()
{
    qUseAKBStages.setParam(QStringLiteral("operakb_id"), qlonglong(qOperAKB.asInt(kId)));
    return reread(qUseAKBStages);
}

db::Status TUseAKBHistory::deleteById(const QStringList &statements, int64_t id)
{
    TLockWait wait(akb_, TAKBListLogic::kLockWaitMs);
    // BEGIN IMMEDIATE takes the write lock before the first delete, so the other connection waits
    // instead of interleaving. A failing statement or a failing commit rolls everything back and
    // returns its status.
    if (auto s = akb_.exec(QStringLiteral("BEGIN IMMEDIATE")); !s)
        return s;
    for (const QString &sql : statements) {
        if (auto s = akb_.exec(sql, {{kId, qlonglong(id)}}); !s) {
            (void)akb_.rollback();
            return s;
        }
    }
    if (auto s = akb_.commit(); !s) {
        (void)akb_.rollback();
        return s;
    }
    return db::Status::Ok();
}

db::Status TUseAKBHistory::DeleteBattery()
{
    if (qUsedAKB.currentRow() < 0)
        return db::Status::Ok();
    // The stages go first because their statement finds the battery's runs through operakb, which
    // the second statement then empties; every statement binds the same :id.
    if (auto s = deleteById({QStringLiteral("delete from useakbstages where operakb_id in "
                                            "(select id from operakb where useakb_id = :id)"),
                             QStringLiteral("delete from operakb where useakb_id = :id"),
                             QStringLiteral("delete from useakb where id = :id")},
                            qUsedAKB.asInt(kId));
        !s)
        return s;
    // Open rereads all three lists, so none of them keeps showing the deleted ids.
    return Open();
}

db::Status TUseAKBHistory::DeleteRun()
{
    if (qOperAKB.currentRow() < 0)
        return db::Status::Ok();
    if (auto s = deleteById({QStringLiteral("delete from useakbstages where operakb_id = :id"),
                             QStringLiteral("delete from operakb where id = :id")},
                            qOperAKB.asInt(kId));
        !s)
        return s;
    if (auto s = reread(qOperAKB); !s)
        return s;
    return qOperAKBAfterScroll();
}

db::Status TUseAKBHistory::DeleteStageRow()
{
    if (qUseAKBStages.currentRow() < 0)
        return db::Status::Ok();
    if (auto s = deleteById({QStringLiteral("delete from useakbstages where id = :id")}, qUseAKBStages.asInt(kId));
        !s)
        return s;
    return reread(qUseAKBStages);
}
