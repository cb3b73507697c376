#pragma once
// A read-only grid model over a DataSet: one column per shown field, with the
// field's label, display width and number format. The model follows the
// data set's resets and current row.
#include "platform/DbDataSet.h"

#include <QAbstractTableModel>

namespace db {

class DataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Header role giving a column's display width in characters.
    static constexpr int WidthCharsRole = Qt::UserRole + 1;

    explicit DataSetModel(DataSet *ds, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;

    // Field of the data set behind a grid column.
    int fieldOfColumn(int column) const;
    DataSet *dataSet() const { return ds_; }

private:
    void rebuildColumns();

    DataSet *ds_;
    std::vector<int> columns_;  // shown fields, in field order
};

}  // namespace db
