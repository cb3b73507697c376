#pragma once
// A query with a cursor: SQL, named parameters, all rows fetched at once, a
// current row, an after-scroll handler and calculated fields. Screens and
// the scroll chain of the data module work on it; DataSetModel shows it in a
// grid.
#include "platform/Db.h"

#include <QObject>

#include <functional>

namespace db {

struct FieldDef {
    QString name;
    QString label;       // grid header; the name when empty
    int width = 0;       // display width in characters, 0 = not set
    QString format;      // display format of a number, e.g. "#0.0"
    bool hidden = false;
    bool calculated = false;  // filled by the calculated-fields handler
};

class DataSet;

// One row as the calculated-fields handler sees it: stored values to read,
// calculated ones to set.
class CalcRow {
public:
    QVariant value(const QString &name) const;
    void set(const QString &name, const QVariant &v);

private:
    friend class DataSet;
    CalcRow(const DataSet &ds, std::vector<QVariant> &row) : ds_(ds), row_(row) {}
    const DataSet &ds_;
    std::vector<QVariant> &row_;
};

class DataSet : public QObject {
    Q_OBJECT
public:
    using AfterScroll = std::function<Status(DataSet &)>;
    using CalcFields = std::function<void(CalcRow &)>;

    explicit DataSet(Connection *conn = nullptr, QObject *parent = nullptr);

    void setConnection(Connection *c) { conn_ = c; }
    Connection *connection() const { return conn_; }
    void setSql(const QString &sql) { sql_ = sql; }
    void setSql(const QStringList &lines) { sql_ = lines.join(QLatin1Char('\n')); }
    const QString &sql() const { return sql_; }

    void setParam(const QString &name, const QVariant &v);
    QVariant param(const QString &name) const;
    void clearParams() { params_.clear(); }

    // Declared fields come first, in this order; result columns that are not
    // declared follow. A repeated column name gets "_1", "_2", ...
    void defineFields(std::vector<FieldDef> defs);
    // Field that identifies a row across a refresh (default "id").
    void setKeyField(const QString &name) { keyField_ = name; }

    AfterScroll afterScroll;
    CalcFields calcFields;

    // Runs the SQL; on the first row, when there is one, runs afterScroll.
    Status open();
    // Runs the SQL again and keeps the current row by its key, or the first
    // row when that row is gone. Does not run afterScroll.
    Status refresh();
    void close();
    bool isOpen() const { return open_; }

    int rowCount() const { return static_cast<int>(rows_.size()); }
    bool isEmpty() const { return rows_.empty(); }
    int currentRow() const { return cur_; }  // -1 when empty or closed

    // Moves run afterScroll and return its result.
    Status moveTo(int row);
    Status first() { return moveTo(0); }
    Status last() { return moveTo(rowCount() - 1); }
    Status next() { return moveTo(cur_ + 1); }
    Status prior() { return moveTo(cur_ - 1); }
    // Moves to the first row whose field equals the value; false when none.
    Result<bool> locate(const QString &name, const QVariant &v);

    int fieldCount() const { return static_cast<int>(fields_.size()); }
    const FieldDef &fieldDef(int i) const { return fields_[static_cast<size_t>(i)]; }
    int fieldIndex(const QString &name) const;  // -1 when absent

    // Values of the current row; an empty set reads as null (0, "").
    QVariant field(const QString &name) const;
    int64_t asInt(const QString &name) const { return AsInt(field(name)); }
    double asFloat(const QString &name) const { return AsFloat(field(name)); }
    QString asString(const QString &name) const { return AsString(field(name)); }
    QVariant value(int row, int fieldIdx) const;

    // Formats a value as the field's display format says.
    static QString DisplayText(const FieldDef &def, const QVariant &v);

signals:
    void aboutToReset();
    void wasReset();
    void currentRowChanged(int row);

private:
    friend class CalcRow;
    Status fetch();
    Status runAfterScroll();

    Connection *conn_ = nullptr;
    QString sql_;
    Params params_;
    std::vector<FieldDef> declared_;
    std::vector<FieldDef> fields_;
    std::vector<std::vector<QVariant>> rows_;
    int cur_ = -1;
    bool open_ = false;
    QString keyField_ = QStringLiteral("id");
};

}  // namespace db
