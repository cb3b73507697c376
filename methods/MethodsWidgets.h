#pragma once
// Small drawing pieces the method screens share: the check images, the grid
// cell painter with the browser's colours, and the two-row heading over the
// methods grid.
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QWidget>

#include <vector>

class QTableView;

// 22 x 22: image 0 an empty box, image 1 a box with a check mark.
QPixmap CheckImage(int image);

// Cells of the browser's grids: the selected cell on RGB(0,128,192) with
// white text, others white/black or black/white by palette; the `used`
// column draws the check mark when above 0.
class TGridCellPainter : public QStyledItemDelegate {
public:
    struct Column {
        bool Check = false;      // the used column
        bool Centred = true;     // else from 10 pixels on the left
        int PixelSize = 24;
        bool TwoDecimals = false;  // floating values in fixed notation
    };
    TGridCellPainter(std::vector<Column> columns, QObject *parent);
    void paint(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &index) const override;

private:
    std::vector<Column> columns_;
};

// Headings over a grid, each spanning grid columns, in one or two rows.
class TMethodsHeader : public QWidget {
public:
    struct Heading {
        int First, Last;  // grid columns spanned
        int Row;          // 0 both rows, 1 the top row, 2 the bottom row
        QString Text;
    };
    TMethodsHeader(QTableView *grid, std::vector<Heading> headings, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QTableView *grid_;
    std::vector<Heading> headings_;
};
