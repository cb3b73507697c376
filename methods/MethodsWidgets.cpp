/*
 * Draws the shared pieces of the method screens by hand with QPainter: a check-box pixmap, a
 * delegate that paints each grid cell from a per-column style table, and a heading strip whose
 * boxes follow the grid's column sections. The delegate uses the cell's EditRole value to decide
 * on the check mark and number formatting, and its DisplayRole text otherwise. The heading widget
 * repaints whenever the grid's horizontal header resizes a section or changes geometry, so its
 * boxes stay lined up with the columns beneath.
 */
#include "methods/MethodsWidgets.h"

#include "methods/MethodsCommon.h"
#include "platform/DbTableModel.h"

#include <QHeaderView>
#include <QFontMetrics>
#include <QPainter>
#include <QTableView>

// Any image other than 1 gives the empty box. The check is a three-point green polyline inside the
// 18-pixel rounded square drawn from (2,2).
QPixmap CheckImage(int image)
{
    QPixmap pm(22, 22);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(120, 120, 120), 2));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(2, 2, 18, 18), 3, 3);
    if (image == 1) {
        p.setPen(QPen(QColor(0, 150, 0), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(5, 11), QPointF(9, 16), QPointF(17, 5)}));
    }
    return pm;
}

TGridCellPainter::TGridCellPainter(std::vector<Column> columns, QObject *parent)
    : QStyledItemDelegate(parent), columns_(std::move(columns))
{
}

void TGridCellPainter::paint(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &index) const
{
    const bool selected = opt.state & QStyle::State_Selected;
    const bool light = LightPaletteActive();
    const QColor bg = selected ? QColor(0, 128, 192) : light ? Qt::white : Qt::black;
    const QColor fg = selected ? Qt::white : light ? Qt::black : Qt::white;
    // The save/restore pair keeps this cell's font and pen from carrying over to the painter when
    // the next cell is drawn.
    p->save();
    p->fillRect(opt.rect, bg);
    const size_t c = static_cast<size_t>(index.column());
    // A column index past the configured table falls back to a default Column: centred text at 24
    // pixels, with no check.
    const Column col = c < columns_.size() ? columns_[c] : Column{};
    const QVariant v = index.data(Qt::EditRole);
    if (col.Check) {
        // The mark is drawn only for values above 0. Zero, negative or non-numeric values leave
        // just the background, not even an empty box.
        if (v.toLongLong() > 0) {
            const QPixmap pm = CheckImage(1);
            p->drawPixmap(opt.rect.center() - QPoint(pm.width() / 2, pm.height() / 2), pm);
        }
    } else {
        QString text = index.data(Qt::DisplayRole).toString();
        // Only values stored as double are reformatted, e.g. 12.5 becomes "12.50". Integers and
        // strings keep their display text.
        if (col.TwoDecimals && v.typeId() == QMetaType::Double)
            text = QString::number(v.toDouble(), 'f', 2);
        QFont f = opt.font;
        f.setPixelSize(col.PixelSize);
        p->setFont(f);
        p->setPen(fg);
        if (col.Centred)
            p->drawText(opt.rect, Qt::AlignCenter, text);
        else {
            // A name wider than its column ends in "…", as the model tree's do,
            // so a cut name is never taken for a whole one.
            const QRect r = opt.rect.adjusted(10, 0, -4, 0);
            p->drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
                        QFontMetrics(f).elidedText(text, Qt::ElideRight, r.width()));
        }
    }
    p->restore();
}

TMethodsHeader::TMethodsHeader(QTableView *grid, std::vector<Heading> headings, QWidget *parent)
    : QWidget(parent), grid_(grid), headings_(std::move(headings))
{
    connect(grid_->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { update(); });
    connect(grid_->horizontalHeader(), &QHeaderView::geometriesChanged, this, [this] { update(); });
}

void TMethodsHeader::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    QHeaderView *h = grid_->horizontalHeader();
    // x0 is the grid viewport's left edge in this widget's coordinates. Section viewport positions
    // already include horizontal scrolling, so they can be added to it directly.
    const int x0 = mapFromGlobal(grid_->viewport()->mapToGlobal(QPoint(0, 0))).x();
    const int half = height() / 2;
    p.setPen(palette().windowText().color());
    for (const Heading &hd : headings_) {
        if (h->isSectionHidden(hd.First) || h->isSectionHidden(hd.Last))
            continue;
        const int left = x0 + h->sectionViewportPosition(hd.First);
        // The box ends where the Last section ends. For example, sections at 0 (width 50) and 50
        // (width 70) give a box from x0 to x0 + 120.
        const int right = x0 + h->sectionViewportPosition(hd.Last) + h->sectionSize(hd.Last);
        const QRect r = hd.Row == 0 ? QRect(left, 0, right - left, height())
                        : hd.Row == 1 ? QRect(left, 0, right - left, half)
                                      : QRect(left, half, right - left, height() - half);
        // The outline is shrunk by one pixel on the right and bottom so it stays inside r.
        p.drawRect(r.adjusted(0, 0, -1, -1));
        p.drawText(r, Qt::AlignCenter | Qt::TextWordWrap, hd.Text);
    }
}
