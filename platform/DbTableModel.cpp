/*
 * Presents a DataSet to Qt views, mapping each visible grid column to a field index of the data
 * set. The data set's aboutToReset and wasReset signals bracket a model reset, and the column map
 * is rebuilt inside it, so views see the new fields and rows together.
 */
#include "platform/DbTableModel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QSize>

namespace db {

DataSetModel::DataSetModel(DataSet *ds, QObject *parent) : QAbstractTableModel(parent), ds_(ds)
{
    // The data set must not be null: it is read here and in every method. The map is built now so
    // a data set that is already open shows at once.
    rebuildColumns();
    connect(ds_, &DataSet::aboutToReset, this, [this] { beginResetModel(); });
    connect(ds_, &DataSet::wasReset, this, [this] {
        rebuildColumns();
        endResetModel();
    });
}

void DataSetModel::rebuildColumns()
{
    columns_.clear();
    // Hidden fields get no column; columns_ holds field indexes, so a column number can differ
    // from its field number.
    for (int i = 0; i < ds_->fieldCount(); ++i)
        if (!ds_->fieldDef(i).hidden)
            columns_.push_back(i);
}

int DataSetModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ds_->rowCount();
}

int DataSetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

int DataSetModel::fieldOfColumn(int column) const
{
    if (column < 0 || column >= static_cast<int>(columns_.size()))
        return -1;
    return columns_[static_cast<size_t>(column)];
}

QVariant DataSetModel::data(const QModelIndex &index, int role) const
{
    const int f = fieldOfColumn(index.column());
    if (!index.isValid() || f < 0)
        return {};
    const QVariant v = ds_->value(index.row(), f);
    switch (role) {
    case Qt::DisplayRole:
        return DataSet::DisplayText(ds_->fieldDef(f), v);
    case Qt::EditRole:
        return v;
    case Qt::TextAlignmentRole:
        // Numbers and other non-text values align right; text and nulls keep the view's default
        // alignment.
        if (v.typeId() == QMetaType::QString || v.isNull())
            return {};
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant DataSetModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal)
        return QAbstractTableModel::headerData(section, o, role);
    const int f = fieldOfColumn(section);
    if (f < 0)
        return {};
    const FieldDef &def = ds_->fieldDef(f);
    switch (role) {
    case Qt::DisplayRole:
        return def.label.isEmpty() ? def.name : def.label;
    case WidthCharsRole:
        return def.width;
    case Qt::SizeHintRole: {
        if (def.width <= 0)
            return {};
        const QFontMetrics fm(QApplication::font());
        // One extra character of padding: a width of 10 with an average character of 7 px gives 77
        // px.
        return QSize(def.width * fm.averageCharWidth() + fm.averageCharWidth(), fm.height());
    }
    default:
        return {};
    }
}

}  // namespace db
