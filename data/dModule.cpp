/*
 * Builds the program's data module from the two database files and exposes the linked queries and
 * operations of the method screens. `Create` opens Methods.db and then AKB.db. It gives a new file
 * its tables and cleans the methods file on every start. It then binds each query to its
 * connection and opens the queries. The after-scroll handlers form a chain: model type, then
 * models, then the model's methods, then stages, then the editor's callback. Each handler
 * refreshes the next query with the current row's key. The calculated fields turn stored figures
 * into amperes, volts and ampere-hours for display. The typed current and voltage entries live
 * only in memory, in `tblMetUserParams`.
 */
#include "data/dModule.h"

#include "data/Method.h"
#include "data/Schema.h"

#include <QDir>
#include <QFile>

// Null until the start-up assigns it. The destructor clears it only while it still points at the
// object being destroyed, so a second module never clears the first one's pointer.
TDM *DM = nullptr;

// ------------------------------------------------------------ user entries

const TUserParamsTable::Row *TUserParamsTable::find(int32_t methodId, int32_t modelId) const
{
    // This is a linear scan that returns the first match. Because `set` updates a matching row
    // instead of adding another, each (method, model) pair has at most one row.
    for (const Row &r : rows_)
        if (r.method_id == methodId && r.model_id == modelId)
            return &r;
    return nullptr;
}

// Overwrites the pair's row if it exists, otherwise appends one. Rows are never removed, so the
// table only grows over the run.
void TUserParamsTable::set(int32_t methodId, int32_t modelId, double I, double U)
{
    for (Row &r : rows_) {
        if (r.method_id == methodId && r.model_id == modelId) {
            r.I = I;
            r.U = U;
            return;
        }
    }
    rows_.push_back(Row{methodId, modelId, I, U});
}

bool TDM::HasUserParams(int32_t methodId, int32_t modelId) const
{
    return tblMetUserParams.find(methodId, modelId) != nullptr;
}

void TDM::GetUserParams(int32_t methodId, int32_t modelId, double &I, double &U) const
{
    if (const auto *r = tblMetUserParams.find(methodId, modelId)) {
        I = r->I;
        U = r->U;
    }
}

void TDM::SetUserParams(int32_t methodId, int32_t modelId, double I, double U)
{
    tblMetUserParams.set(methodId, modelId, I, U);
}

// ------------------------------------------------------------ construction

namespace {

// Prefixes the message with the file's path and keeps the original code and SQL. Callers can still
// classify the error by its code, as `Locked` in the battery list does with `code & 0xff`.
db::Error FileError(const db::Connection &c, const db::Error &e)
{
    return db::Error{e.code, QStringLiteral("Ошибка базы данных «%1»: %2").arg(c.path(), e.message), e.sql};
}

// Runs the statements in one transaction; on failure rolls back.
db::Status ExecAll(db::Connection &c, const QStringList &statements)
{
    if (auto s = c.begin(); !s)
        return s;
    for (const QString &sql : statements) {
        if (auto s = c.exec(sql); !s) {
            (void)c.rollback();
            // The statement's own error is returned; the rollback's result is dropped so it cannot
            // hide the cause.
            return s;
        }
    }
    return c.commit();
}

// Creates the schema and the placeholder rows in one transaction, so a failure leaves neither
// half-done.
db::Status CreateMethodsFile(db::Connection &c)
{
    if (auto s = c.begin(); !s)
        return s;
    auto fail = [&](db::Status s) {
        (void)c.rollback();
        return s;
    };
    for (const QString &sql : MethodsSchema())
        if (auto s = c.exec(sql); !s)
            return fail(s);
    // 100 placeholder rows, removed again by the clean-up: the first real
    // method of a new file gets id 101.
    for (;;) {
        // Each pass counts the rows and inserts one with `pos` = count + 1. From an empty table
        // this inserts `pos` 1, 2 and so on up to 100; at count 100 the loop ends. The
        // placeholders have no `Name`, which is what lets `CleanMethodsFile` delete them.
        auto r = db::query(c, QStringLiteral("select count(*) as cnt from methods"));
        if (!r)
            return fail(r.status());
        const int64_t cnt = db::AsInt(r->at(0, QStringLiteral("cnt")));
        if (cnt >= 100)
            break;
        if (auto s = c.exec(QStringLiteral("INSERT INTO methods (pos) VALUES (:cnt)"),
                            {{QStringLiteral("cnt"), qlonglong(cnt + 1)}});
            !s)
            return fail(s);
    }
    return c.commit();
}

// Runs at every start, each statement on its own and outside any transaction. A failure therefore
// leaves the earlier deletions in place.
db::Status CleanMethodsFile(db::Connection &c)
{
    // Removes the unnamed placeholder rows of a new file along with any other method that has no
    // name.
    if (auto s = c.exec(QStringLiteral("delete from methods where Name is null")); !s)
        return s;
    // Keeps only links whose method row still exists. Any link pointing at a deleted method id is
    // dropped.
    if (auto s = c.exec(QStringLiteral("delete from akbmethods where id not in "
                                       "(select am.id from akbmethods am join methods m on m.id = am.id_methods)"));
        !s)
        return s;
    // The general method library hangs on the universal entry; a file that
    // lacks it gets it.
    auto r = db::query(c, QStringLiteral("select count(*) as cnt from akbmodeles where ") +
                              UniversalModelWhere(QStringLiteral("akbmodeles")));
    if (!r)
        return r.status();
    // The added entry has `id_modeltypes` 0. The `qModeles` filter accepts `id_modeltypes = 0` for
    // any chosen type, so this entry is listed under every model type.
    if (db::AsInt(r->at(0, QStringLiteral("cnt"))) == 0)
        return c.exec(QStringLiteral("insert into akbmodeles (id_modeltypes, used, pos, Name) "
                                     "values (0, 1, 0, :Name)"),
                      {{QStringLiteral("Name"), QStringLiteral("Все модели")}});
    return db::Status::Ok();
}

}  // namespace

TDM::TDM() = default;

TDM::~TDM()
{
    if (DM == this)
        DM = nullptr;
}

// The methods file is opened with a busy time-out of 0, and AKB.db with `kStartupBusyTimeoutMs`.
// The AKB file gets its long `kAKBBusyTimeoutMs` only after its checks and schema succeed.
db::Result<std::unique_ptr<TDM>> TDM::Create(const QString &folder)
{
    std::unique_ptr<TDM> dm(new TDM);
    QStringList createdFiles;
    // A failed start leaves no new file of ours behind: an empty file would
    // count as existing at the next start and never get its tables.
    auto fail = [&](db::Error e) {
        // The module, and with it both connections, is destroyed before the new files are removed,
        // so no file is deleted while still open.
        dm.reset();
        for (const QString &f : createdFiles)
            QFile::remove(f);
        return e;
    };

    bool methodsNew = false;
    // If AKB.db later fails, a Methods.db created in this same call is removed as well.
    auto mc = OpenDatabaseFile(folder, kMethodsFile, 0, methodsNew);
    if (!mc)
        return fail(mc.error());
    dm->Connection = std::move(mc.value());
    // Only files created now are recorded, so `fail` never deletes a file that existed before the
    // start.
    if (methodsNew)
        createdFiles << dm->Connection->path();

    bool akbNew = false;
    auto ac = OpenDatabaseFile(folder, kAKBFile, kStartupBusyTimeoutMs, akbNew);
    if (!ac)
        return fail(ac.error());
    dm->AKBConnection = std::move(ac.value());
    if (akbNew)
        createdFiles << dm->AKBConnection->path();

    db::Connection &mconn = *dm->Connection;
    // A new file gets its schema and 100 placeholders. The clean-up then runs for new and existing
    // files alike, removing the placeholders and adding the universal entry where it is missing.
    if (methodsNew)
        if (auto s = CreateMethodsFile(mconn); !s)
            return fail(FileError(mconn, s.error()));
    if (auto s = CleanMethodsFile(mconn); !s)
        return fail(FileError(mconn, s.error()));

    db::Connection &aconn = *dm->AKBConnection;
    if (akbNew)
        if (auto s = ExecAll(aconn, AKBSchema()); !s)
            return fail(FileError(aconn, s.error()));
    aconn.setBusyTimeout(kAKBBusyTimeoutMs);

    // Connections, SQL and fields must all be set before any query is opened.
    dm->setUpQueries();
    // The status is returned as is, because `openQueries` has already prefixed it with the file
    // path.
    if (auto s = dm->openQueries(); !s)
        return fail(s.error());
    return dm;
}

std::unique_ptr<db::DataSet> TDM::NewQuery(db::Connection &c) const
{
    return std::make_unique<db::DataSet>(&c);
}

// ------------------------------------------------------------------ queries

namespace {

// `Key` and `Hidden` build identical definitions. The positional fields are name, label, width,
// format, hidden and calculated, matching `Calc`'s parameters.
db::FieldDef Key(const char *name)
{
    return db::FieldDef{QLatin1String(name), {}, 0, {}, true, false};
}
db::FieldDef Shown(const char *name, const QString &label, int width)
{
    return db::FieldDef{QLatin1String(name), label, width, {}, false, false};
}
db::FieldDef Hidden(const char *name)
{
    return db::FieldDef{QLatin1String(name), {}, 0, {}, true, false};
}
// The last flag marks the field as calculated. Its value comes from the query's `calcFields`
// handler, not from a table column.
db::FieldDef Calc(const char *name, const QString &label, int width, const QString &format, bool hidden)
{
    return db::FieldDef{QLatin1String(name), label, width, format, hidden, true};
}

const QString kModelName = QStringLiteral("Название модели АКБ");
const QString kOneDecimal = QStringLiteral("#0.0");

}  // namespace

// Every query except `qAKB` runs on Methods.db. `qMethodsGP` gets only its connection here.
void TDM::setUpQueries()
{
    db::Connection *m = Connection.get();
    qModelTypes.setConnection(m);
    qModeles.setConnection(m);
    qMethodsAKB.setConnection(m);
    qStages.setConnection(m);
    qMethodsGP.setConnection(m);
    qAKB.setConnection(AKBConnection.get());

    // A row is listed when it is used, or when `:used` is above 0. The scroll chain passes
    // `ShowHidden` into `:used`, so edit mode lists unused rows as well.
    qModelTypes.setSql(QStringList{QStringLiteral("select * from modeltypes"),
                                   QStringLiteral("where ((used > 0) or (:used > 0))"), QStringLiteral("order by pos")});
    qModelTypes.setParam(QStringLiteral("used"), 0);
    qModelTypes.defineFields({Key("id"), Shown("used", QStringLiteral("V"), 2),
                              Shown("pos", QStringLiteral("№"), 5), Shown("Name", kModelName, 18)});
    qModelTypes.afterScroll = [this](db::DataSet &) { return qModelTypesAfterScroll(); };

    qModeles.setSql(QStringList{
        QStringLiteral("select * from akbmodeles "),
        QStringLiteral("where ((used > 0) or (:used > 0)) and ((id_modeltypes = :id_modeltypes) or (id_modeltypes = 0))"),
        QStringLiteral("order by pos")});
    qModeles.setParam(QStringLiteral("used"), 0);
    qModeles.setParam(QStringLiteral("id_modeltypes"), 0);
    qModeles.defineFields({Key("id"), Hidden("id_modeltypes"), Shown("used", QStringLiteral("V"), 2),
                           Shown("pos", QStringLiteral("№"), 5), Shown("Name", kModelName, 18), Hidden("Voltage"),
                           Hidden("Capacity")});
    qModeles.afterScroll = [this](db::DataSet &) { return qModelesAfterScroll(); };

    // The outer join keeps a link row even when its method row is missing; the method columns then
    // come back null. Because `m.*` comes first, `id` is the method's id and `id_1` is the link's
    // own id. The `_1` fields are the link's copies of columns that repeat a method column.
    qMethodsAKB.setSql(QStringList{
        QStringLiteral("select"), QStringLiteral("  m.*, am.*"), QStringLiteral("from akbmethods am"),
        QStringLiteral("left outer join methods m on m.id = am.id_methods "),
        QStringLiteral("where (am.id_akbmodel = :id_akbmodel) and ((am.used > 0) or (:used > 0))"),
        QStringLiteral("order by m.pos")});
    qMethodsAKB.setParam(QStringLiteral("id_akbmodel"), 0);
    qMethodsAKB.setParam(QStringLiteral("used"), 0);
    qMethodsAKB.defineFields({
        Key("id"),
        Shown("used", QStringLiteral("V"), 2),
        Shown("pos", QStringLiteral("№"), 3),
        Shown("Name", {}, 24),
        Hidden("Currency"),
        Hidden("CapacityProcent"),
        Hidden("CycleCount"),
        Hidden("Duration"),
        Key("id_1"),
        Hidden("id_akbmodel"),
        Hidden("id_methods"),
        Hidden("Currency_1"),
        Hidden("CapacityProcent_1"),
        Hidden("CycleCount_1"),
        Hidden("Duration_1"),
        Calc("VoltageStr", QStringLiteral("Напряжение, В"), 5, kOneDecimal, false),
        Calc("CapacityStr", QStringLiteral("Ёмкость, А*ч"), 5, kOneDecimal, false),
        Calc("CurrencyStr", QStringLiteral("Ток, А"), 5, kOneDecimal, false),
        Calc("CapacityProcentStr", QStringLiteral("% заряда"), 5, kOneDecimal, false),
        Calc("CycleCountStr", QStringLiteral("Циклов"), 5, {}, true),
        Calc("DurationStr", QStringLiteral("Длительность"), 10, {}, true),
        Calc("DurationHour", {}, 0, {}, true),
        Calc("DurationMin", {}, 0, {}, true),
        Calc("DurationSec", {}, 0, {}, true),
        Hidden("Voltage"),
        Hidden("Capacity"),
    });
    qMethodsAKB.afterScroll = [this](db::DataSet &) { return qMethodsAKBAfterScroll(); };
    qMethodsAKB.calcFields = [this](db::CalcRow &r) { qMethodsAKBCalcFields(r); };

    // Among stages with equal `pos`, the lower id comes first, which keeps the order stable.
    qStages.setSql(QStringList{QStringLiteral("select * from stages"), QStringLiteral("where idMethod = :idMethod"),
                               QStringLiteral("order by pos, id")});
    qStages.setParam(QStringLiteral("idMethod"), 0);
    qStages.defineFields({
        Key("id"),
        Shown("pos", QStringLiteral("№"), 3),
        Hidden("idMethod"),
        Hidden("StageType"),
        Hidden("CurrencyCharge"),
        Hidden("VoltageCharge"),
        Hidden("CurrencyDischarge"),
        Hidden("VoltageDischarge"),
        Hidden("ChargeTime"),
        Hidden("DischargeTime"),
        Hidden("EndType"),
        Hidden("EndCurrency"),
        Hidden("EndVoltage"),
        Hidden("EndDeltaVoltage"),
        Hidden("EndTemperature"),
        Hidden("EndCapacity"),
        Hidden("EndDuration"),
        Calc("StageTypeStr", QStringLiteral("Тип этапа"), 13, {}, false),
        Calc("CurrencyChargeStr", {}, 0, kOneDecimal, true),
        Calc("VoltageChargeStr", {}, 0, kOneDecimal, true),
        Calc("CurrencyDischargeStr", {}, 0, kOneDecimal, true),
        Calc("VoltageDischargeStr", {}, 0, kOneDecimal, true),
        Calc("EndCurrencyStr", {}, 0, kOneDecimal, true),
        Calc("EndVoltageStr", {}, 0, kOneDecimal, true),
        Calc("EndDeltaVoltageStr", {}, 0, kOneDecimal, true),
        Calc("EndCapacityStr", {}, 0, kOneDecimal, true),
        Calc("EndDurationHour", {}, 0, {}, true),
        Calc("EndDurationMin", {}, 0, {}, true),
        Calc("EndDurationSec", {}, 0, {}, true),
    });
    qStages.afterScroll = [this](db::DataSet &) { return qStagesAfterScroll(); };
    qStages.calcFields = [this](db::CalcRow &r) { qStagesCalcFields(r); };

    qAKB.setSql(QStringList{QStringLiteral("select * from akb a"),
                            QStringLiteral("where (:idModel < 0) OR (a.idModel = :idModel)"),
                            QStringLiteral("order by a.pos, a.id")});
    // -1 lists the batteries of every model. The battery chooser sets a model id before
    // refreshing.
    qAKB.setParam(QStringLiteral("idModel"), -1);
    qAKB.defineFields({Key("id"), Hidden("idModel"), Shown("pos", QStringLiteral("№"), 3),
                       Shown("Name", QStringLiteral("Название"), 20)});
}

// Stops at the first query that fails to open and reports it with that query's file path.
db::Status TDM::openQueries()
{
    for (db::DataSet *q : {&qAKB, &qStages, &qMethodsAKB, &qModeles, &qModelTypes}) {
        if (auto s = q->open(); !s)
            return FileError(*q->connection(), s.error());
    }
    return db::Status::Ok();
}

// ------------------------------------------------------------- scroll chain

db::Status TDM::qModelTypesAfterScroll()
{
    // A new model type reloads its models, then directly runs the next link, so the methods list
    // follows the newly current model.
    qModeles.setParam(QStringLiteral("id_modeltypes"), qlonglong(qModelTypes.asInt(QStringLiteral("id"))));
    qModeles.setParam(QStringLiteral("used"), ShowHidden);
    if (auto s = qModeles.refresh(); !s)
        return s;
    return qModelesAfterScroll();
}

db::Status TDM::qModelesAfterScroll()
{
    qMethodsAKB.setParam(QStringLiteral("id_akbmodel"), qlonglong(qModeles.asInt(QStringLiteral("id"))));
    qMethodsAKB.setParam(QStringLiteral("used"), ShowHidden);
    return qMethodsAKB.refresh();
}

db::Status TDM::qMethodsAKBAfterScroll()
{
    // Stages are keyed by the link's `id_methods` rather than by a row id.
    qStages.setParam(QStringLiteral("idMethod"), qlonglong(qMethodsAKB.asInt(QStringLiteral("id_methods"))));
    return qStages.refresh();
}

db::Status TDM::qStagesAfterScroll()
{
    // Does nothing until the method editor installs its callback.
    if (OnStagesScroll)
        OnStagesScroll(qStages);
    return db::Status::Ok();
}

// Uses the model's own figures only when the link is used and the current `qModeles` row is not
// the universal entry. Otherwise it uses the method's stored capacity, voltage and percentage. The
// result depends on which model row is current when the calculation runs.
void TDM::qMethodsAKBCalcFields(db::CalcRow &r) const
{
    const bool ofModel =
        db::AsInt(r.value(QStringLiteral("used"))) > 0 &&
        !IsUniversalModel(qModeles.asInt(QStringLiteral("pos")), qModeles.asInt(QStringLiteral("id_modeltypes")));
    double capacity = 0, voltage = 0, percent = 0;
    if (ofModel) {
        capacity = qModeles.asFloat(QStringLiteral("Capacity"));
        voltage = qModeles.asFloat(QStringLiteral("Voltage"));
        percent = db::AsFloat(r.value(QStringLiteral("CapacityProcent_1")));
    } else {
        capacity = db::AsFloat(r.value(QStringLiteral("Capacity")));
        voltage = db::AsFloat(r.value(QStringLiteral("Voltage")));
        percent = db::AsFloat(r.value(QStringLiteral("CapacityProcent")));
    }
    // The current is the percentage of the capacity: for 60 A·h at 10 %, 60 × 10 × 0.01 = 6.0 A.
    r.set(QStringLiteral("CurrencyStr"), capacity * percent * 0.01);
    r.set(QStringLiteral("VoltageStr"), voltage);
    r.set(QStringLiteral("CapacityStr"), capacity);
    r.set(QStringLiteral("CapacityProcentStr"), percent);
    r.set(QStringLiteral("CycleCountStr"), qlonglong(db::AsInt(r.value(QStringLiteral("CycleCount")))));
    const QString duration = db::AsString(r.value(QStringLiteral("Duration")));
    r.set(QStringLiteral("DurationStr"), duration);
    // The duration is stored as text, read back as a number of seconds and split into its hour,
    // minute and second fields.
    const HourMinSec d = SplitSeconds(db::AsFloat(duration));
    r.set(QStringLiteral("DurationHour"), d.Hour);
    r.set(QStringLiteral("DurationMin"), d.Min);
    r.set(QStringLiteral("DurationSec"), d.Sec);
}

// Each stage figure is multiplied by the current `qMethodsAKB` row's current, voltage or capacity.
// For example, `CurrencyCharge` 0.5 with a 6 A method shows 3.0 A. Stages are refreshed after the
// methods row moves, which keeps the two in step.
void TDM::qStagesCalcFields(db::CalcRow &r) const
{
    const double I = qMethodsAKB.asFloat(QStringLiteral("CurrencyStr"));
    const double U = qMethodsAKB.asFloat(QStringLiteral("VoltageStr"));
    const double C = qMethodsAKB.asFloat(QStringLiteral("CapacityStr"));
    auto v = [&](const char *name) { return db::AsFloat(r.value(QLatin1String(name))); };
    r.set(QStringLiteral("StageTypeStr"), StageTypeName(static_cast<int32_t>(db::AsInt(r.value(QStringLiteral("StageType"))))));
    r.set(QStringLiteral("CurrencyChargeStr"), v("CurrencyCharge") * I);
    r.set(QStringLiteral("VoltageChargeStr"), v("VoltageCharge") * U);
    r.set(QStringLiteral("CurrencyDischargeStr"), v("CurrencyDischarge") * I);
    r.set(QStringLiteral("VoltageDischargeStr"), v("VoltageDischarge") * U);
    r.set(QStringLiteral("EndCurrencyStr"), v("EndCurrency") * I);
    r.set(QStringLiteral("EndVoltageStr"), v("EndVoltage") * U);
    r.set(QStringLiteral("EndDeltaVoltageStr"), v("EndDeltaVoltage") * U);
    r.set(QStringLiteral("EndCapacityStr"), v("EndCapacity") * C);
    const HourMinSec e = SplitSeconds(v("EndDuration"));
    r.set(QStringLiteral("EndDurationHour"), double(e.Hour));
    r.set(QStringLiteral("EndDurationMin"), double(e.Min));
    r.set(QStringLiteral("EndDurationSec"), double(e.Sec));
}

// --------------------------------------------------------------- operations

db::Result<int32_t> TDM::AddMethod(int32_t modelId)
{
    // The steps run as separate statements without a transaction; a failure returns the error and
    // leaves the earlier steps done. The universal entry with the lowest id is the one that gets
    // the link.
    db::Connection &c = *Connection;
    auto u = db::query(c, QStringLiteral("select id from akbmodeles where ") +
                              UniversalModelWhere(QStringLiteral("akbmodeles")) + QStringLiteral(" order by id"));
    if (!u)
        return u.error();
    const int64_t universalId = db::AsInt(u->at(0, QStringLiteral("id")));
    // coalesce: the first method of an empty table gets position 1, not NULL.
    if (auto s = c.exec(QStringLiteral("insert into methods (pos, Name) values "
                                       "((select coalesce(max(pos), 0) + 1 from methods), '-=НОВЫЙ МЕТОД=-')"));
        !s)
        return s.error();
    // Read right after the insert, so it is the new method's id.
    const qlonglong id = c.lastRowId();
    // Adds a hidden link from every model to the new method. `or ignore` skips any row the table's
    // constraints reject instead of failing the whole insert.
    if (auto s = c.exec(QStringLiteral("insert or ignore into akbmethods (id_akbmodel, id_methods, used) "
                                       "select id as id_akbmodel, :id_method as id_method, 0 as used from akbmodeles"),
                        {{QStringLiteral("id_method"), id}});
        !s)
        return s.error();
    // Makes the method offered for the given model and the universal entry. If they are the same
    // model, one row is updated.
    if (auto s = c.exec(QStringLiteral("update akbmethods set used = 1 "
                                       "where id_akbmodel in (:model, :universal) and id_methods = :id_method"),
                        {{QStringLiteral("model"), modelId},
                         {QStringLiteral("universal"), qlonglong(universalId)},
                         {QStringLiteral("id_method"), id}});
        !s)
        return s.error();
    return static_cast<int32_t>(id);
}

// The links go first and then the method, in two separate statements. If the second fails, the
// method stays with its links removed.
db::Status TDM::DeleteMethod(int32_t methodId)
{
    db::Connection &c = *Connection;
    const db::Params p{{QStringLiteral("id"), methodId}};
    if (auto s = c.exec(QStringLiteral("delete from akbmethods where id_methods = :id"), p); !s)
        return s;
    return c.exec(QStringLiteral("delete from methods where id = :id"), p);
}

// New links copy the method's `Currency`, `CapacityProcent`, `CycleCount` and `Duration` and start
// unused. Pairs that already have a link keep their values.
db::Status TDM::LinkAllMethods()
{
    // An anti-join instead of a correlated NOT EXISTS: SQLite builds one
    // automatic index on akbmethods for it, so a large library links in
    // milliseconds. The rows inserted are the same.
    return Connection->exec(QStringLiteral(
        "insert or ignore into akbmethods(id_akbmodel,id_methods,used,Currency,CapacityProcent,CycleCount,Duration) "
        "select a.id as id_akbmodel, m.id as id_methods, 0 as used, m.Currency, m.CapacityProcent, m.CycleCount, "
        "m.Duration from akbmodeles a cross join methods m "
        "left join akbmethods am on am.id_akbmodel = a.id and am.id_methods = m.id "
        "where am.id is null"));
}
