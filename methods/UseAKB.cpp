/*
 * Shows the battery usage history in three read-only grids side by side, each bound to one list of
 * history_: batteries, their runs and the runs' stages. A touched row moves the grid's list, and
 * the list's current row is selected back in the grid. The lists are opened each time the form is
 * shown. Ctrl+Delete in a grid asks for confirmation and then deletes that list's current record
 * through history_.
 */
#include "methods/UseAKB.h"

#include "platform/DbTableModel.h"
#include "platform/Prompter.h"
#include "platform/StyleManager.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QKeyEvent>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

TfrmUseAKB *frmUseAKB = nullptr;

namespace {

constexpr int kSideGridW = 320;
constexpr int kRowH = 40;
const QString kFont = QStringLiteral("DejaVu Sans");

}  // namespace

TfrmUseAKB::TfrmUseAKB(db::Connection &akb, QWidget *parent) : QWidget(parent, Qt::Window), history_(akb)
{
    setObjectName(QStringLiteral("frmUseAKB"));
    setWindowTitle(QStringLiteral("База эксплуатации АКБ"));
    SetWidgetFont(this, kFont, 18);
    resize(1200, 700);

    Splitter = new QSplitter(Qt::Horizontal, this);
    Splitter->setObjectName(QStringLiteral("Splitter"));
    Splitter->setChildrenCollapsible(false);
    Splitter->setHandleWidth(14);  // wide enough to drag with a finger
    Splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background: palette(mid); }"));
    gAKB = grid(history_.qUsedAKB, "gAKB");
    gOperations = grid(history_.qOperAKB, "gOperations");
    gStages = grid(history_.qUseAKBStages, "gStages");
    // The two side grids keep their width when the window grows and only the stages grid takes the
    // extra space; the start sizes 320 + 320 + 560 fill the 1200-pixel width.
    Splitter->setStretchFactor(0, 0);
    Splitter->setStretchFactor(1, 0);
    Splitter->setStretchFactor(2, 1);
    Splitter->setSizes({kSideGridW, kSideGridW, 1200 - 2 * kSideGridW});

    obClose = new QPushButton(QStringLiteral("Закрыть"), this);
    obClose->setObjectName(QStringLiteral("obClose"));
    KeepMinimumSize(obClose, QSize(186, 59));
    connect(obClose, &QPushButton::clicked, this, &QWidget::close);

    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(obClose);
    auto *all = new QVBoxLayout(this);
    all->addWidget(Splitter, 1);
    all->addLayout(bottom);
}

// The grids read the lists while they go, so they go before the lists do.
TfrmUseAKB::~TfrmUseAKB()
{
    delete Splitter;
}

QTableView *TfrmUseAKB::grid(db::DataSet &ds, const char *name)
{
    auto *g = new QTableView(Splitter);
    g->setObjectName(QLatin1String(name));
    // The model is a child of its grid, so deleting the splitter removes each grid together with
    // its model.
    auto *model = new db::DataSetModel(&ds, g);
    g->setModel(model);
    // Columns as wide as their texts: dates and ids are read whole.
    connect(model, &QAbstractItemModel::modelReset, g, [g] { g->resizeColumnsToContents(); });
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);  // the history is not edited by hand
    g->verticalHeader()->hide();
    g->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    g->verticalHeader()->setDefaultSectionSize(kRowH);
    g->horizontalHeader()->setMinimumSectionSize(60);
    g->setMinimumWidth(120);
    Splitter->addWidget(g);

    // A touch moves the list, which moves the lists after it.
    connect(g->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this, &ds](const QModelIndex &now) {
                // The row check breaks the loop with the reverse connection below, so a row the
                // list is already on does not call moveTo again.
                if (now.isValid() && now.row() != ds.currentRow())
                    report(ds.moveTo(now.row()));
            });
    // And the grid shows where its list stands after a refresh.
    connect(&ds, &db::DataSet::currentRowChanged, g, [g](int row) {
        // A list with no current row (-1) leaves the grid's selection as it is.
        if (row >= 0 && g->currentIndex().row() != row)
            g->selectRow(row);
    });
    // Each grid passes its key presses to eventFilter, which is where Ctrl+Delete is caught.
    g->installEventFilter(this);
    return g;
}

void TfrmUseAKB::report(const db::Status &s)
{
    if (!s)
        ThePrompter().Message(s.error().message, {}, Prompter::Icon::Critical);
}

bool TfrmUseAKB::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto *k = static_cast<QKeyEvent *>(event);
        // Only Ctrl+Delete on one of the three grids is consumed; every other key, and every other
        // watched object, goes on to the base filter.
        if (k->key() == Qt::Key_Delete && (k->modifiers() & Qt::ControlModifier)) {
            for (QTableView *g : {gAKB, gOperations, gStages}) {
                if (watched == g) {
                    DeleteCurrent(g);
                    return true;
                }
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmUseAKB::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // Open runs each time the form is shown; a failure is only reported, and the form stays open.
    report(history_.Open());
}

void TfrmUseAKB::DeleteCurrent(QTableView *g)
{
    db::DataSet *ds = g == gAKB ? &history_.qUsedAKB : g == gOperations ? &history_.qOperAKB
                                                     : g == gStages     ? &history_.qUseAKBStages
                                                                        : nullptr;
    // A grid with no current record does nothing, and no question is asked.
    if (!ds || ds->currentRow() < 0)
        return;
    if (ThePrompter().Ask({}, QStringLiteral("Удалить запись?")) != Prompter::Answer::Yes)
        return;
    // Each list has its own delete in history_, and the choice goes by the list the grid is bound
    // to.
    if (ds == &history_.qUsedAKB)
        report(history_.DeleteBattery());
    else if (ds == &history_.qOperAKB)
        report(history_.DeleteRun());
    else
        report(history_.DeleteStageRow());
}
