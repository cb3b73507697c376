/*
 * Builds the dialog for writing library methods into a module and ties its widgets to a
 * TWriteMethods instance. The grid is only a view, rebuilt by SyncGrid from Logic.Rows after every
 * edit. Cell clicks open the on-screen keyboard and pass the entry to Logic. A change of current
 * row redraws the two profile charts only when a different method lands there. The write and erase
 * buttons are disabled for the length of the Logic call, and reject and closeEvent refuse to close
 * while Logic is busy unless the program is shutting down.
 */
#include "methods/WriteMethodsForm.h"

#include "methods/MethodsWidgets.h"
#include "methods/Profile.h"
#include "platform/Pump.h"
#include "platform/StyleManager.h"
#include "shell/Boxes.h"
#include "shell/Clock.h"
#include "shell/KbdLogic.h"
#include "shell/ProfileChart.h"
#include "shell/ScreenFit.h"
#include "shell/Settings.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

// Set by WriteMethodsDialog and reset to null when the dialog is destroyed.
TfrmWriteMethods *frmWriteMethods = nullptr;

namespace {

const QString kFont = QStringLiteral("DejaVu Sans");

// The tick drawn centred in the V column; the other columns as given.
class TWriteCellPainter : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The V column fills its cell with the base colour, so neither text nor selection highlight is
    // drawn there. It shows the tick only when the Qt::UserRole flag stored by SyncGrid is true.
    void paint(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &index) const override
    {
        if (index.column() != TfrmWriteMethods::colSelect) {
            QStyledItemDelegate::paint(p, opt, index);
            return;
        }
        p->fillRect(opt.rect, opt.palette.base());
        if (index.data(Qt::UserRole).toBool()) {
            const QPixmap tick = CheckImage(1);
            // Centred by offsetting the cell centre by half the pixmap's size.
            p->drawPixmap(opt.rect.center() - QPoint(tick.width() / 2, tick.height() / 2), tick);
        }
    }
};

QPushButton *Button(const QString &name, const QString &text, QWidget *parent, int width)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setFixedSize(width, 60);
    KeepMinimumSize(b, b->size());
    // Buttons take no focus, so pressing one leaves the focus where it was.
    b->setFocusPolicy(Qt::NoFocus);
    SetWidgetFont(b, kFont, 19);
    return b;
}

QLabel *Label(const QString &name, const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    SetWidgetFont(l, kFont, 19);
    return l;
}

}  // namespace

TfrmWriteMethods::TfrmWriteMethods(const TDM &dm, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), Logic(*dm.Connection),
      Keyboard(KeyboardEntry), dm_(dm)
{
    setObjectName(QStringLiteral("frmWriteMethods"));
    setWindowTitle(QStringLiteral("Запись методов в ЗРМ"));
    SetWidgetFont(this, kFont, 19);

    auto *root = new QVBoxLayout;
    auto *middle = new QHBoxLayout;
    // Four columns, in the order of the Column enum that drives the widths and the click dispatch.
    gMethods = new QTableWidget(0, 4, this);
    gMethods->setObjectName(QStringLiteral("gMethods"));
    gMethods->setHorizontalHeaderLabels(
        {QStringLiteral("V"), QStringLiteral("№"), QStringLiteral("Отображать в ЗРМ"), QStringLiteral("Метод")});
    // No in-place editing: number and alias changes go through the on-screen keyboard in
    // gMethodsCellClick.
    gMethods->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gMethods->setSelectionBehavior(QAbstractItemView::SelectRows);
    gMethods->setSelectionMode(QAbstractItemView::SingleSelection);
    gMethods->setItemDelegate(new TWriteCellPainter(gMethods));
    gMethods->verticalHeader()->setDefaultSectionSize(44);
    // The row numbers take the width their text needs under the style in
    // force (the header sizes itself to its widest number).
    gMethods->verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    gMethods->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    SetWidgetFont(gMethods, kFont, 27);
    SetWidgetFont(gMethods->horizontalHeader(), kFont, 13, true);
    gMethods->setColumnWidth(colSelect, 50);
    gMethods->setColumnWidth(colNo, 60);
    gMethods->setColumnWidth(colShortName, 240);
    gMethods->horizontalHeader()->setStretchLastSection(true);
    gMethods->setFocusPolicy(Qt::NoFocus);
    middle->addWidget(gMethods, 1);  // the rest beside the fixed-size charts
    auto *charts = new QVBoxLayout;
    chCurrency = new TProfileChart(QStringLiteral("График Тока"), this);
    chCurrency->setObjectName(QStringLiteral("chCurrency"));
    chVoltage = new TProfileChart(QStringLiteral("График Напряжения"), this);
    chVoltage->setObjectName(QStringLiteral("chVoltage"));
    for (TProfileChart *f : {chCurrency, chVoltage}) {
        f->setFixedSize(458, 288);
        SetWidgetFont(f, kFont, 15);
        f->SetLineColour(Qt::red);
        charts->addWidget(f);
    }
    charts->addStretch();
    middle->addLayout(charts);
    root->addLayout(middle, 1);

    auto *bottom = new QHBoxLayout;
    lbBlockNum = Label(QStringLiteral("lbBlockNum"), QStringLiteral("Адрес блока"), this);
    eBlockNum = new QLineEdit(this);
    eBlockNum->setObjectName(QStringLiteral("eBlockNum"));
    eBlockNum->setReadOnly(true);
    eBlockNum->setAlignment(Qt::AlignCenter);
    eBlockNum->setFixedSize(70, 50);
    SetWidgetFont(eBlockNum, kFont, 24);
    // The field is read-only; the filter turns a press on it into the keyboard entry of
    // eBlockNumMouseDown.
    eBlockNum->installEventFilter(this);
    lbFree1 = Label(QStringLiteral("lbFree1"), QStringLiteral("Свободно"), this);
    lbFreeSpace = Label(QStringLiteral("lbFreeSpace"), QStringLiteral("0"), this);
    lbFreeSpace->setMinimumWidth(70);
    lbFreeSpace->setAlignment(Qt::AlignCenter);
    lbFree2 = Label(QStringLiteral("lbFree2"), QStringLiteral("байт"), this);
    lbWriteState = Label(QStringLiteral("lbWriteState"), QStringLiteral("состояние записи"), this);
    // Hidden until Logic.State sends a non-empty text during a write.
    lbWriteState->hide();
    obSaveToDevice = Button(QStringLiteral("obSaveToDevice"), QStringLiteral("Передать в устройство"), this, 280);
    obErase = Button(QStringLiteral("obErase"), QStringLiteral("Стереть"), this, 130);
    obClose = Button(QStringLiteral("obClose"), QStringLiteral("Закрыть"), this, 130);
    for (QWidget *w : std::initializer_list<QWidget *>{lbBlockNum, eBlockNum, lbFree1, lbFreeSpace, lbFree2})
        bottom->addWidget(w);
    bottom->addSpacing(12);
    bottom->addWidget(lbWriteState, 1);
    bottom->addWidget(obSaveToDevice);
    bottom->addWidget(obErase);
    bottom->addWidget(obClose);
    // On a smaller screen the list and the charts scroll; the bottom bar stays.
    LayScrollable(*this, root, bottom);
    SetDesignSize(*this, QSize(1273, 762));

    // The label shows only while a write step runs; WriteToDevice sends an empty text at the end,
    // which hides it again.
    Logic.State = [this](const QString &s) {
        lbWriteState->setText(s);
        lbWriteState->setVisible(!s.isEmpty());
    };
    // The end of the program does not sit out the module's time-out: the
    // wait gives up and the walk stops at its next step.
    Logic.Wait = [](TZRMModule &m, uint64_t deadline) {
        const uint64_t now = MsSinceStart();
        PumpUntil([&m] { return m.GotMemoryReply.load() || ShuttingDown; },
                  deadline > now ? int64_t(deadline - now) : 0);
    };
    connect(gMethods, &QTableWidget::cellClicked, this, [this](int r, int c) { gMethodsCellClick(r, c); });
    // Fires on every current-cell change, but tbMethodsAfterScroll returns at once when the method
    // is the one already drawn.
    connect(gMethods, &QTableWidget::currentCellChanged, this, [this] { tbMethodsAfterScroll(); });
    connect(obSaveToDevice, &QPushButton::clicked, this, [this] { obSaveToDeviceClick(); });
    connect(obErase, &QPushButton::clicked, this, [this] { obEraseClick(); });
    connect(obClose, &QPushButton::clicked, this, [this] { reject(); });
    ApplyChartColors();
}

void TfrmWriteMethods::SyncGrid()
{
    // Every call replaces all items; the selection is restored by row index when that index still
    // exists.
    const int current = gMethods->currentRow();
    gMethods->setRowCount(static_cast<int>(Logic.Rows.size()));
    for (int r = 0; r < gMethods->rowCount(); ++r) {
        const TWriteRow &row = Logic.Rows[static_cast<size_t>(r)];
        auto *v = new QTableWidgetItem;
        // The tick state is kept in Qt::UserRole for TWriteCellPainter rather than as text.
        v->setData(Qt::UserRole, row.Select);
        gMethods->setItem(r, colSelect, v);
        auto *no = new QTableWidgetItem(QString::number(row.No));
        no->setTextAlignment(Qt::AlignCenter);
        gMethods->setItem(r, colNo, no);
        gMethods->setItem(r, colShortName, new QTableWidgetItem(row.ShortName));
        gMethods->setItem(r, colName, new QTableWidgetItem(row.Name));
    }
    if (current >= 0 && current < gMethods->rowCount())
        gMethods->selectRow(current);
    tbMethodsAfterScroll();  // a renumbering may put another method on the same row
}

void TfrmWriteMethods::tbMethodsAfterScroll()
{
    const int row = gMethods->currentRow();
    // When there is no valid current row, the method id is 0, which clears both charts below.
    const int64_t methodId =
        row >= 0 && row < static_cast<int>(Logic.Rows.size()) ? Logic.Rows[static_cast<size_t>(row)].MethodId : 0;
    // Skips the database reads when the charts already show this method; FillMethodList resets
    // drawnMethod_ to -1 to force a redraw.
    if (methodId == drawnMethod_)
        return;
    drawnMethod_ = methodId;
    if (methodId == 0) {
        chCurrency->SetSeries({}, 0, 0);
        chVoltage->SetSeries({}, 0, 0);
        return;
    }
    db::Status s = DrawCurrentProfile(dm_, methodId, *chCurrency);
    // The voltage chart is drawn only when the current chart succeeded, so one failure gives a
    // single report.
    if (s)
        s = DrawVoltageProfile(dm_, methodId, *chVoltage);
    if (!s)
        ReportDbError(s, QStringLiteral("Профиль метода не построен"));
}

void TfrmWriteMethods::ShowFreeSpace()
{
    // Shows 0 when the address text is not a valid address or no module has that address.
    lbFreeSpace->setText(QString::number(Logic.FreeSpace(eBlockNum->text())));
}

void TfrmWriteMethods::FillMethodList(uint8_t address)
{
    // A failed Fill is reported, but the grid is still rebuilt, from the rows the previous Fill
    // left.
    if (auto s = Logic.Fill(); !s)
        ReportDbError(s);
    drawnMethod_ = -1;  // stages may have changed since the last showing
    SyncGrid();
    // If row 0 was already current no signal fires, but SyncGrid has already drawn it because
    // drawnMethod_ was reset.
    if (gMethods->rowCount() > 0)
        gMethods->selectRow(0);  // a new current row redraws the previews
    eBlockNum->setText(QString::number(address));
    ShowFreeSpace();
}

void TfrmWriteMethods::ApplyChartColors()
{
    // The light palette gets a white background with darker text colours; the dark palette gets
    // black with bright cyan and yellow.
    const bool light = LightPaletteActive();
    const QColor back = light ? Qt::white : Qt::black;
    const QColor currentText = light ? QColor(0, 123, 198) : QColor(0, 255, 255);
    const QColor voltageText = light ? QColor(176, 176, 0) : QColor(255, 255, 0);
    chCurrency->SetColours(back, currentText);
    chVoltage->SetColours(back, voltageText);
}

void TfrmWriteMethods::gMethodsCellClick(int row, int column)
{
    // Edits are refused while a write or erase waits, because the event loop still delivers clicks
    // then.
    if (Logic.Busy() || row < 0 || row >= static_cast<int>(Logic.Rows.size()))
        return;
    const auto r = static_cast<size_t>(row);
    switch (column) {
    case colSelect:
        Logic.Toggle(r);
        SyncGrid();
        break;
    case colNo: {
        QString text = QString::number(Logic.Rows[r].No);
        // Keyboard returns false when the entry is cancelled, and the row then stays as it was.
        if (!Keyboard(text, kmUnsignedInteger))
            return;
        const int64_t no = EntryCount(text, Logic.Rows[r].No);
        // The number is capped at 1 << 30 before the int cast, so 5000000000 becomes 1073741824
        // and the cast cannot overflow.
        const size_t at = Logic.SetNo(r, static_cast<int>(std::min<int64_t>(no, 1 << 30)));
        SyncGrid();
        // Moves the selection with the renumbered method to the place SetNo returned.
        gMethods->selectRow(static_cast<int>(at));
        break;
    }
    case colShortName: {
        QString text = Logic.Rows[r].ShortName;
        if (!Keyboard(text, kmText))
            return;
        // On a write failure the message names the file and the reason; SyncGrid runs either way
        // and shows the alias as kept.
        if (QString why; !Logic.SetAlias(r, text, &why))
            Logic.Ask.Error(QStringLiteral("Не удалось записать ") + Logic.ConfigPath + QStringLiteral(": ") + why);
        SyncGrid();
        break;
    }
    default:
        break;
    }
}

bool TfrmWriteMethods::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == eBlockNum && event->type() == QEvent::MouseButtonPress) {
        eBlockNumMouseDown();
        // The press is consumed, so the read-only field never handles the click itself.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmWriteMethods::eBlockNumMouseDown()
{
    if (Logic.Busy())
        return;
    QString text = eBlockNum->text();
    if (Keyboard(text, kmUnsignedInteger))
        eBlockNum->setText(text);
    // Free space is read again even after a cancel, since the module's count may have changed.
    ShowFreeSpace();
}

void TfrmWriteMethods::SetBusy(bool busy)
{
    // Only the buttons are disabled here; grid and address clicks are refused by their own Busy
    // checks.
    for (QPushButton *b : {obSaveToDevice, obErase, obClose})
        b->setEnabled(!busy);
}

void TfrmWriteMethods::obSaveToDeviceClick()
{
    if (Logic.Busy())
        return;
    SetBusy(true);
    // The outcome is not used; the call returns only when the walk has ended, with events pumped
    // meanwhile.
    Logic.WriteToDevice(eBlockNum->text());
    SetBusy(false);
    // Shows the module's FreeMemory again once the walk is over.
    ShowFreeSpace();
}

void TfrmWriteMethods::obEraseClick()
{
    if (Logic.Busy())
        return;
    SetBusy(true);
    Logic.Erase(eBlockNum->text());
    SetBusy(false);
    ShowFreeSpace();
}

void TfrmWriteMethods::reject()
{
    // Refused while the module is asked, but for the end of the program.
    if (Logic.Busy()) {
        if (!ShuttingDown)
            return;
        // During shut-down the dialog closes anyway, and the interrupted write is noted.
        NoteOnShutdown(QStringLiteral("запись методов в модуль прервана"));
    }
    QDialog::reject();
}

void TfrmWriteMethods::closeEvent(QCloseEvent *e)
{
    // A close of the window itself is refused the same way as reject while the module is being
    // asked.
    if (Logic.Busy() && !ShuttingDown) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

TfrmWriteMethods &WriteMethodsDialog(const TDM &dm, QWidget *owner)
{
    if (frmWriteMethods && &frmWriteMethods->Logic.Connection() != dm.Connection.get())
        delete frmWriteMethods;  // a data module made again (tests)
    // Made once and then reused; the destroyed handler clears the pointer so a later call builds a
    // new dialog.
    if (!frmWriteMethods) {
        frmWriteMethods = new TfrmWriteMethods(dm, owner);
        QObject::connect(frmWriteMethods, &QObject::destroyed, [] { frmWriteMethods = nullptr; });
    }
    return *frmWriteMethods;
}
