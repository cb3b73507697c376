/*
 * Runs a DataSet's SQL through a prepared Statement, copies every result row into memory and keeps
 * a cursor over those rows. fetch does the work for both open and refresh: it binds the stored
 * parameters, maps declared fields to result columns, appends undeclared columns and reads all
 * rows into locals. Only then does it swap them into the members, so a failure leaves the previous
 * rows and fields in place. Calculated fields are filled once per row right after the swap. Moves
 * set cur_ and go through runAfterScroll, which signals the new row and then calls the handler.
 */
#include "platform/DbDataSet.h"

#include <algorithm>

namespace db {

QVariant CalcRow::value(const QString &name) const
{
    // The index comes from the data set's current fields_, which fetch assigns before calling the
    // handler, so it matches this row's layout; an unknown name reads as null.
    const int i = ds_.fieldIndex(name);
    return i < 0 ? QVariant() : row_[static_cast<size_t>(i)];
}

void CalcRow::set(const QString &name, const QVariant &v)
{
    const int i = ds_.fieldIndex(name);
    // Writes only to calculated fields; a stored field or an unknown name is silently ignored.
    if (i >= 0 && ds_.fields_[static_cast<size_t>(i)].calculated)
        row_[static_cast<size_t>(i)] = v;
}

DataSet::DataSet(Connection *conn, QObject *parent) : QObject(parent), conn_(conn) {}

void DataSet::setParam(const QString &name, const QVariant &v)
{
    // Names compare exactly, case included; setting an existing name replaces its value in place,
    // so each name is stored once.
    for (auto &p : params_) {
        if (p.first == name) {
            p.second = v;
            return;
        }
    }
    params_.emplace_back(name, v);
}

QVariant DataSet::param(const QString &name) const
{
    for (const auto &p : params_)
        if (p.first == name)
            return p.second;
    return {};
}

void DataSet::defineFields(std::vector<FieldDef> defs)
{
    declared_ = std::move(defs);
    // While the set is open the current layout stays until the next fetch or close, so field
    // indexes in use by a grid remain valid.
    if (!open_)
        fields_ = declared_;
}

int DataSet::fieldIndex(const QString &name) const
{
    // Linear, case-insensitive search; with duplicate names the first one wins.
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

QVariant DataSet::field(const QString &name) const
{
    if (cur_ < 0)
        return {};
    return value(cur_, fieldIndex(name));
}

QVariant DataSet::value(int row, int fieldIdx) const
{
    if (row < 0 || row >= rowCount() || fieldIdx < 0 || fieldIdx >= fieldCount())
        return {};
    return rows_[static_cast<size_t>(row)][static_cast<size_t>(fieldIdx)];
}

Status DataSet::fetch()
{
    if (!conn_)
        return Error{0, QStringLiteral("query has no connection"), sql_};
    auto st = Statement::prepare(*conn_, sql_);
    if (!st)
        return st.status();
    // A stored parameter the SQL does not mention is skipped rather than reported, so one
    // parameter list can serve several SQL texts.
    for (const auto &[name, v] : params_)
        if (st->hasParameter(name))
            if (auto s = st->bind(name, v); !s)
                return s;

    // Result column names, a repeated name made unique as the grids expect.
    const int n = st->columnCount();
    QStringList names;
    for (int i = 0; i < n; ++i) {
        const QString base = st->columnName(i);
        QString name = base;
        // Because the check ignores case, result columns id, ID, id become id, ID_1, id_2: the
        // third finds id taken, then id_1 taken by ID_1.
        for (int k = 1; names.contains(name, Qt::CaseInsensitive); ++k)
            name = base + QLatin1Char('_') + QString::number(k);
        names << name;
    }

    std::vector<FieldDef> fields = declared_;
    std::vector<int> source;  // result column of each field, -1 for a calculated one
    for (const auto &f : fields) {
        if (f.calculated) {
            source.push_back(-1);
            continue;
        }
        int c = -1;
        for (int i = 0; i < n && c < 0; ++i)
            if (names[i].compare(f.name, Qt::CaseInsensitive) == 0)
                c = i;
        // A declared stored field with no matching result column fails the whole fetch before any
        // row is read.
        if (c < 0)
            return Error{0, QStringLiteral("field %1 not found").arg(f.name), sql_};
        source.push_back(c);
    }
    for (int i = 0; i < n; ++i) {
        // Columns already taken by a declared field are not added twice; the rest follow in result
        // order with default display settings.
        if (std::find(source.begin(), source.end(), i) != source.end())
            continue;
        fields.push_back(FieldDef{names[i], {}, 0, {}, false, false});
        source.push_back(i);
    }

    std::vector<std::vector<QVariant>> rows;
    for (;;) {
        auto r = st->step();
        if (!r)
            return r.status();
        if (!r.value())
            break;
        // Calculated fields start as null and stay null unless calcFields sets them.
        std::vector<QVariant> row(fields.size());
        for (size_t f = 0; f < fields.size(); ++f)
            if (source[f] >= 0)
                row[f] = st->value(source[f]);
        rows.push_back(std::move(row));
    }

    // aboutToReset goes out while the old rows are still in place, so an attached model can begin
    // its reset before the members change.
    emit aboutToReset();
    fields_ = std::move(fields);
    rows_ = std::move(rows);
    // Calculated values are computed once here, not on each read, so they reflect the rows as
    // fetched.
    if (calcFields) {
        for (auto &row : rows_) {
            CalcRow cr(*this, row);
            calcFields(cr);
        }
    }
    return Status::Ok();
}

Status DataSet::runAfterScroll()
{
    // The signal goes out even for -1, an empty set; only the handler needs a row.
    emit currentRowChanged(cur_);
    if (afterScroll && cur_ >= 0)
        return afterScroll(*this);
    return Status::Ok();
}

Status DataSet::open()
{
    if (auto s = fetch(); !s)
        return s;
    open_ = true;
    cur_ = rows_.empty() ? -1 : 0;
    emit wasReset();
    return runAfterScroll();
}

Status DataSet::refresh()
{
    // The key is read from the old rows before fetch replaces them; a missing key field or a null
    // key leaves the cursor on the first row.
    const QVariant key = field(keyField_);
    if (auto s = fetch(); !s)
        return s;
    open_ = true;
    cur_ = rows_.empty() ? -1 : 0;
    const int k = fieldIndex(keyField_);
    if (k >= 0 && !key.isNull()) {
        for (size_t r = 0; r < rows_.size(); ++r) {
            if (rows_[r][static_cast<size_t>(k)] == key) {
                cur_ = static_cast<int>(r);
                break;
            }
        }
    }
    emit wasReset();
    // The row is signalled directly rather than through runAfterScroll, so afterScroll does not
    // run on refresh.
    emit currentRowChanged(cur_);
    return Status::Ok();
}

void DataSet::close()
{
    emit aboutToReset();
    rows_.clear();
    // The declared layout comes back, so fields defined while the set was open take effect here.
    fields_ = declared_;
    cur_ = -1;
    open_ = false;
    emit wasReset();
}

Status DataSet::moveTo(int row)
{
    // An empty set ignores moves: no signal and no handler.
    if (rows_.empty())
        return Status::Ok();
    // Targets out of range are clamped, so next on the last row stays there and still runs
    // afterScroll.
    cur_ = std::clamp(row, 0, rowCount() - 1);
    return runAfterScroll();
}

Result<bool> DataSet::locate(const QString &name, const QVariant &v)
{
    const int f = fieldIndex(name);
    if (f < 0)
        return Error{0, QStringLiteral("field %1 not found").arg(name), sql_};
    // Any non-text value compares as a number, so an int 5 finds a stored 5.0 and a null stored
    // value never matches; a text value compares as text.
    const bool numeric = v.typeId() != QMetaType::QString;
    for (size_t r = 0; r < rows_.size(); ++r) {
        const QVariant &x = rows_[r][static_cast<size_t>(f)];
        const bool same = numeric ? (!x.isNull() && AsFloat(x) == AsFloat(v)) : (AsString(x) == v.toString());
        if (same) {
            cur_ = static_cast<int>(r);
            if (auto s = runAfterScroll(); !s)
                return s.error();
            return true;
        }
    }
    return false;
}

QString DataSet::DisplayText(const FieldDef &def, const QVariant &v)
{
    if (v.isNull())
        return {};
    // "#0.00" style: as many decimals as zeros after the point.
    if (!def.format.isEmpty()) {
        const int dot = def.format.indexOf(QLatin1Char('.'));
        // Counts every character after the point: "#0.00" has the dot at index 2 of 5 characters,
        // giving 5 - 2 - 1 = 2 decimals; no dot gives 0.
        const int decimals = dot < 0 ? 0 : static_cast<int>(def.format.size() - dot - 1);
        return QString::number(AsFloat(v), 'f', decimals);
    }
    return AsString(v);
}

}  // namespace db
