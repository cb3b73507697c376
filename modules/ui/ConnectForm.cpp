/*
 * The connection set-up dialog and the link picker it opens for one row. TfrmConnect keeps a
 * TConnectTable in which row 0 is never drawn and rows 1..n stand for the modules. Open fills the
 * table from ZRMModules, each edit changes the table and ShowTable then redraws the grid from it,
 * and "Сохранить" hands the table to ApplyTable. A cell press leads to address entry, to the
 * TfrmConnectionParams picker or to a colour picker, depending on its column. While a search runs,
 * searching_ makes every press, save or close a no-op, and closingByButton_ tells closeEvent
 * whether the hide came from a button.
 */
#include "modules/ui/ConnectForm.h"

#include "modules/ZRMRegistry.h"
#include "modules/uConnector.h"
#include "platform/Color.h"
#include "platform/Prompter.h"
#include "platform/StyleManager.h"
#include "platform/Pump.h"
#include "shell/Boxes.h"
#include "shell/KbdLogic.h"
#include "shell/ScreenFit.h"
#include "shell/Settings.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace conn;

namespace {

// A named push button, parented to parent, kept at least width by kTouchHeight so it is
// finger-sized.
QPushButton *Button(const QString &text, const char *name, QWidget *parent, int width = 140)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    KeepMinimumSize(b, QSize(width, kTouchHeight));
    return b;
}

// A named value field at least kTouchHeight tall; presses reach it through its OnPress callback.
TValueField *Field(const char *name, QWidget *parent)
{
    auto *f = new TValueField(parent);
    f->setObjectName(QLatin1String(name));
    f->setMinimumHeight(kTouchHeight);
    return f;
}

// A device list of finger-high rows, each ticked or not.
QListWidget *DeviceList(const char *name, QWidget *parent)
{
    auto *l = new QListWidget(parent);
    l->setObjectName(QLatin1String(name));
    l->setStyleSheet(QStringLiteral("QListWidget::item { min-height: 50px; }"));
    return l;
}

// The colour column shows the row's colour, selected or not: a colour just
// chosen leaves its cell selected, and the selection's own colour hid it.
class TSwatchPainter : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Fills the whole cell with the item's background brush and draws nothing else: no text, focus
    // frame or selection highlight.
    void paint(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &index) const override
    {
        p->fillRect(opt.rect, index.data(Qt::BackgroundRole).value<QBrush>());
    }
};

}  // namespace

// ---- TfrmConnectionParams ----

TfrmConnectionParams::TfrmConnectionParams(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmConnectionParams"));
    setWindowTitle(QStringLiteral("Параметры соединения"));
    // Only a title bar: with no close, minimise or maximise icons, a dialog is left only through
    // its own buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto *root = new QVBoxLayout(this);
    bgDevices = DeviceList("bgDevices", this);
    root->addWidget(bgDevices, 1);
    // A click on a device picks it at once: LinkAddress becomes the device's caption and the
    // dialog is accepted without OK.
    connect(bgDevices, &QListWidget::itemClicked, this, [this](QListWidgetItem *it) {
        LinkAddress = it->text();
        accept();
    });
    panEthernet = new QWidget(this);
    auto *eth = new QGridLayout(panEthernet);
    eth->addWidget(new QLabel(QStringLiteral("Host")), 0, 0);
    eHost = Field("eHost", panEthernet);
    eth->addWidget(eHost, 0, 1);
    eth->addWidget(new QLabel(QStringLiteral("Порт")), 1, 0);
    ePort = Field("ePort", panEthernet);
    eth->addWidget(ePort, 1, 1);
    // The host is typed through Keyboard in dotted mode, and the field changes only when the
    // keyboard returns true.
    eHost->OnPress = [this] {
        QString t = eHost->text();
        if (Keyboard && Keyboard(t, kmDotted))
            eHost->setText(t);
    };
    // The port goes through PortEntry before it is shown, and only when the keyboard accepted the
    // entry.
    ePort->OnPress = [this] {
        QString t = ePort->text();
        if (Keyboard && Keyboard(t, kmUnsignedInteger))
            ePort->setText(PortEntry(t));
    };
    root->addWidget(panEthernet);
    auto *buttons = new QHBoxLayout;
    obOk = Button(QStringLiteral("OK"), "obOk", this);
    obCancel = Button(QStringLiteral("Отмена"), "obCancel", this);
    connect(obOk, &QPushButton::clicked, this, [this] { obOkClick(); });
    connect(obCancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(obOk);
    buttons->addWidget(obCancel);
    root->addLayout(buttons);
    SetSetupFont(this);
}

// Refills the device list from scratch and shows either the host panel or the list, never both,
// with a shorter window (220 against 445) for the host panel.
void TfrmConnectionParams::Prepare(const QStringList &devices, const QString &host, const QString &port,
                                   bool ethernet, bool lightPalette)
{
    bgDevices->clear();
    bgDevices->addItems(devices);
    eHost->setText(host);
    ePort->setText(port);
    panEthernet->setVisible(ethernet);
    bgDevices->setVisible(!ethernet);
    ColorField(eHost, lightPalette);
    ColorField(ePort, lightPalette);
    resize(420, ethernet ? 220 : 445);
}

// Runs through the shared Prompter's RunModal; any result other than Accepted counts as cancel.
bool TfrmConnectionParams::Execute()
{
    return ThePrompter().RunModal(*this) == QDialog::Accepted;
}

// With the host panel shown, LinkAddress is built from the trimmed fields, e.g. " plc" and "502 "
// give "plc:502". With the device list shown it keeps what it already held, since it is not
// cleared between uses.
void TfrmConnectionParams::obOkClick()
{
    if (!panEthernet->isHidden())
        LinkAddress = eHost->text().trimmed() + u':' + ePort->text().trimmed();
    accept();
}

// ---- TfrmConnect ----

TfrmConnect::TfrmConnect(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmConnect"));
    setWindowTitle(QStringLiteral("Параметры связи"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    // Separate windows: disabling this dialog during a search must not disable them.
    frmConnectionParams = new TfrmConnectionParams;
    frmSearchInterfaces = new TfrmSearchInterfaces;
    frmSearchInfo = new TfrmSearchInfo;
    // The three forms have no parent, so they are deleted only through these connections once this
    // dialog is destroyed.
    connect(this, &QObject::destroyed, frmConnectionParams, &QObject::deleteLater);
    connect(this, &QObject::destroyed, frmSearchInterfaces, &QObject::deleteLater);
    connect(this, &QObject::destroyed, frmSearchInfo, &QObject::deleteLater);

    auto *root = new QHBoxLayout;
    auto *left = new QVBoxLayout;
    auto *kind = new QGroupBox(QStringLiteral("Тип связи"), this);
    auto *kl = new QHBoxLayout(kind);
    obComPort = Button(QStringLiteral("COM-Port"), "obComPort", kind, 110);
    obFT232 = Button(QStringLiteral("USB"), "obFT232", kind, 110);
    obEthernet = Button(QStringLiteral("Ethernet"), "obEthernet", kind, 110);
    // The buttons are checkable and grouped, so only one link kind is checked at a time.
    auto *group = new QButtonGroup(this);
    for (QPushButton *b : {obComPort, obFT232, obEthernet}) {
        b->setCheckable(true);
        group->addButton(b);
        kl->addWidget(b);
    }
    // USB is the kind chosen at start, so the first Open lists the FTDI devices.
    obFT232->setChecked(true);
    connect(obComPort, &QPushButton::clicked, this, [this] { obComPortClick(); });
    connect(obFT232, &QPushButton::clicked, this, [this] { obFT232Click(); });
    connect(obEthernet, &QPushButton::clicked, this, [this] { obEthernetClick(); });
    left->addWidget(kind);
    bgDevices = DeviceList("bgDevices", this);
    // A click ticks or unticks a device; only the ticked devices are offered later in the row
    // picker.
    connect(bgDevices, &QListWidget::itemClicked, this, [](QListWidgetItem *it) {
        it->setCheckState(it->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    });
    left->addWidget(bgDevices, 1);
    panEthernet = new QWidget(this);
    panEthernet->setObjectName(QStringLiteral("panEthernet"));
    auto *eth = new QGridLayout(panEthernet);
    eth->addWidget(new QLabel(QStringLiteral("Host")), 0, 0);
    eHost = Field("eHost", panEthernet);
    eth->addWidget(eHost, 0, 1);
    eth->addWidget(new QLabel(QStringLiteral("Порт")), 1, 0);
    ePort = Field("ePort", panEthernet);
    eth->addWidget(ePort, 1, 1);
    // Writes the host and port into every row of the table through SetAllLan.
    obSetAddress = Button(QStringLiteral("Всем строкам"), "obSetAddress", panEthernet);
    eth->addWidget(obSetAddress, 2, 1);
    eth->setRowStretch(3, 1);
    eHost->OnPress = [this] { eHostMouseDown(); };
    ePort->OnPress = [this] { ePortMouseDown(); };
    connect(obSetAddress, &QPushButton::clicked, this, [this] { obSetAddressClick(); });
    // Stays hidden until Ethernet is chosen; FillDevices hides it again.
    panEthernet->hide();
    left->addWidget(panEthernet, 1);
    obDetect = Button(QStringLiteral("Поиск"), "obDetect", this);
    connect(obDetect, &QPushButton::clicked, this, [this] { obDetectClick(); });
    left->addWidget(obDetect);
    root->addLayout(left, 2);

    auto *right = new QVBoxLayout;
    auto *count = new QHBoxLayout;
    count->addWidget(new QLabel(QStringLiteral("Количество блоков")));
    eZRMCount = Field("eZRMCount", this);
    eZRMCount->setMaximumWidth(100);
    eZRMCount->OnPress = [this] { eZRMCountMouseDown(); };
    count->addWidget(eZRMCount);
    count->addStretch(1);
    right->addLayout(count);
    sgConnections = new QTableWidget(this);
    sgConnections->setObjectName(QStringLiteral("sgConnections"));
    sgConnections->setColumnCount(4);
    sgConnections->setHorizontalHeaderLabels(
        {QStringLiteral("№"), QStringLiteral("Адрес"), QStringLiteral("Параметры соединения"), QStringLiteral("Цвет")});
    sgConnections->verticalHeader()->hide();
    sgConnections->verticalHeader()->setDefaultSectionSize(50);
    sgConnections->setColumnWidth(0, 64);
    sgConnections->setColumnWidth(1, 80);
    sgConnections->setColumnWidth(2, 300);
    sgConnections->setColumnWidth(3, 70);
    sgConnections->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    sgConnections->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgConnections->setSelectionMode(QAbstractItemView::SingleSelection);
    sgConnections->setItemDelegateForColumn(3, new TSwatchPainter(sgConnections));
    // Grid rows count from 0 and table rows from 1, hence r + 1.
    connect(sgConnections, &QTableWidget::cellClicked, this, [this](int r, int c) { CellPressed(r + 1, c); });
    right->addWidget(sgConnections, 1);
    auto *paging = new QHBoxLayout;
    obPrev = Button(QStringLiteral("▲"), "obPrev", this, 100);
    obNext = Button(QStringLiteral("▼"), "obNext", this, 100);
    connect(obPrev, &QPushButton::clicked, this, [this] { obPrevClick(); });
    connect(obNext, &QPushButton::clicked, this, [this] { obNextClick(); });
    paging->addWidget(obPrev);
    paging->addWidget(obNext);
    paging->addStretch(1);
    right->addLayout(paging);
    root->addLayout(right, 3);
    // On a smaller screen the rest scrolls; "Сохранить" and "Отмена" stay in view.
    obOk = Button(QStringLiteral("Сохранить"), "obOk", this, 160);
    obCancel = Button(QStringLiteral("Отмена"), "obCancel", this, 160);
    connect(obOk, &QPushButton::clicked, this, [this] { obOkClick(); });
    connect(obCancel, &QPushButton::clicked, this, [this] { obCancelClick(); });
    auto *commands = new QHBoxLayout;
    commands->addStretch(1);
    commands->addWidget(obOk);
    commands->addWidget(obCancel);
    LayScrollable(*this, root, commands);
    MarkToggles(this);
    SetSetupFont(this);
    SetDesignSize(*this, QSize(1100, 660), false);
}

void TfrmConnect::FillDevices(const QStringList &items)
{
    bgDevices->clear();
    for (const QString &s : items) {
        auto *it = new QListWidgetItem(s, bgDevices);
        // Items are enabled but not selectable, and each starts ticked, so every listed device is
        // offered until the user unticks it.
        it->setFlags(Qt::ItemIsEnabled);
        it->setCheckState(Qt::Checked);
    }
    panEthernet->hide();
    bgDevices->show();
}

void TfrmConnect::obComPortClick()
{
    // With no lister set, the list is simply emptied.
    FillDevices(Devices.ComPorts ? Devices.ComPorts() : QStringList());
}

void TfrmConnect::obFT232Click()
{
    FillDevices(Devices.FtdiDevices ? Devices.FtdiDevices() : QStringList());
}

void TfrmConnect::obEthernetClick()
{
    bgDevices->hide();
    panEthernet->show();
}

void TfrmConnect::Open(const QString &searchHost, const QString &searchPort, bool lightPalette)
{
    LightPalette = lightPalette;
    // Runs the checked kind's handler again so that each opening lists the devices present now.
    if (obComPort->isChecked())
        obComPortClick();
    else if (obFT232->isChecked())
        obFT232Click();
    else
        obEthernetClick();
    // At most kMaxModules modules are shown; module i fills table row i + 1 with its address,
    // connection string and graph colour.
    const int n = std::min(ZRMModules.Count(), kMaxModules);
    table_ = TConnectTable();
    table_.SetRowCount(n + 1);
    for (int i = 0; i < n; ++i) {
        const ModulePtr m = ZRMModules.At(i);
        table_.Row(i + 1) = {QString::number(m->Address.load()), m->ConnectString};
        table_.RowColors[static_cast<std::size_t>(i + 1)] = m->GraphColor;
    }
    // No module yet: one row to start from, at the first address.
    eZRMCount->setText(QString::number(n > 0 ? n : table_.SetModuleCount(QStringLiteral("1"))));
    eHost->setText(searchHost);
    ePort->setText(searchPort);
    for (QWidget *w : {static_cast<QWidget *>(eHost), static_cast<QWidget *>(ePort), static_cast<QWidget *>(eZRMCount)})
        ColorField(w, lightPalette);
    ShowTable();
    show();
    raise();
}

void TfrmConnect::ShowTable()
{
    // RowCount counts row 0 as well, so the grid gets one row fewer, e.g. RowCount 5 gives grid
    // rows 0..3 for table rows 1..4.
    const int rows = table_.RowCount() - 1;
    sgConnections->setRowCount(rows);
    for (int r = 1; r <= rows; ++r) {
        // Cells are made the first time a row is drawn and reused on later redraws.
        auto cell = [&](int c) {
            QTableWidgetItem *it = sgConnections->item(r - 1, c);
            if (!it) {
                it = new QTableWidgetItem;
                sgConnections->setItem(r - 1, c, it);
            }
            return it;
        };
        QTableWidgetItem *num = cell(0);
        num->setText(QString::number(r));
        num->setTextAlignment(Qt::AlignCenter);
        num->setBackground(Qt::black);
        num->setForeground(Qt::white);
        cell(1)->setText(table_.Row(r).Address);
        cell(2)->setText(table_.Row(r).Connection);
        // Row colours are kept in BGR order and converted for display.
        cell(3)->setBackground(ColorFromBgr(table_.RowColors[static_cast<std::size_t>(r)]));
    }
}

void TfrmConnect::Warn(const QString &text)
{
    ThePrompter().Message(text, QString(), Prompter::Icon::Warning);
}

void TfrmConnect::eZRMCountMouseDown()
{
    QString t = eZRMCount->text();
    // A missing keyboard or a cancelled entry leaves the count and the table unchanged.
    if (!Keyboard || !Keyboard(t, kmUnsignedInteger))
        return;
    // SetModuleCount takes the typed text and returns the count it settled on, which then replaces
    // the typed text.
    eZRMCount->setText(QString::number(table_.SetModuleCount(t)));
    ShowTable();
}

QString TfrmConnect::KindDown() const
{
    // value() returns an empty string for an index out of range; with no kind checked the result
    // is empty too.
    const QStringList &names = InterfaceNames();  // "Emulator", "COM", "FTD232", "LAN", "CAN"
    if (obComPort->isChecked())
        return names.value(1);
    if (obFT232->isChecked())
        return names.value(2);
    if (obEthernet->isChecked())
        return names.value(3);
    return {};
}

void TfrmConnect::CellPressed(int row, int column)
{
    // Presses during a search, and rows outside 1..RowCount()-1, do nothing.
    if (searching_ || row < 1 || row >= table_.RowCount())
        return;
    switch (column) {
    case 1: {
        QString t = table_.Row(row).Address;
        if (!Keyboard || !Keyboard(t, kmUnsignedInteger))
            return;
        // EnterAddress returns an error text when it refuses the entry; the warning is shown and
        // the grid is redrawn anyway.
        if (const QString error = table_.EnterAddress(row, t); !error.isEmpty())
            Warn(error);
        break;
    }
    case 2: {
        // Only ticked devices reach the picker.
        QStringList chosen;
        for (int i = 0; i < bgDevices->count(); ++i)
            if (bgDevices->item(i)->checkState() == Qt::Checked)
                chosen << bgDevices->item(i)->text();
        frmConnectionParams->Keyboard = Keyboard;
        frmConnectionParams->Prepare(chosen, eHost->text(), ePort->text(), obEthernet->isChecked(), LightPalette);
        if (!frmConnectionParams->Execute())
            return;
        const QString kind = KindDown();
        if (kind.isEmpty())
            return;
        // The row's connection is the kind, a colon and the picked link, e.g. "LAN" and "plc:502"
        // give "LAN:plc:502".
        table_.Row(row).Connection = kind + u':' + frmConnectionParams->LinkAddress;
        break;
    }
    case 3: {
        // A cancelled colour choice returns nothing and leaves the row's colour as it was.
        const auto c = ThePrompter().PickColor(ColorFromBgr(table_.RowColors[static_cast<std::size_t>(row)]));
        if (!c)
            return;
        table_.RowColors[static_cast<std::size_t>(row)] = ColorToBgr(*c);
        break;
    }
    default:
        return;
    }
    ShowTable();
}

void TfrmConnect::eHostMouseDown()
{
    QString t = eHost->text();
    if (Keyboard && Keyboard(t, kmDotted))
        eHost->setText(t);
}

void TfrmConnect::ePortMouseDown()
{
    QString t = ePort->text();
    if (Keyboard && Keyboard(t, kmUnsignedInteger))
        ePort->setText(PortEntry(t));
}

void TfrmConnect::obSetAddressClick()
{
    table_.SetAllLan(eHost->text(), ePort->text());
    ShowTable();
}

void TfrmConnect::Select(int row)
{
    // Keeps the current column; with none selected (-1) it uses column 0.
    const int col = std::max(sgConnections->currentColumn(), 0);
    sgConnections->setCurrentCell(row - 1, col);
}

void TfrmConnect::obPrevClick()
{
    // Moves up five rows, never above row 1: from grid row 12, which is table row 13, it goes to
    // table row 8.
    Select(std::max(sgConnections->currentRow() + 1 - 5, 1));
}

void TfrmConnect::obNextClick()
{
    // Moves down five rows, clamped to the last row and then to 1: with 10 rows, grid row 7 (table
    // row 8) gives min(13, 10) = 10.
    Select(std::max(std::min(sgConnections->currentRow() + 1 + 5, table_.RowCount() - 1), 1));
}

void TfrmConnect::obOkClick()
{
    if (searching_)
        return;
    bool ok = false;
    // A count that does not parse is taken as 1.
    int count = eZRMCount->text().trimmed().toInt(&ok);
    if (!ok)
        count = 1;
    // Any message is shown whether or not the table was applied.
    const TApplyResult r = ApplyTable(table_, count, eHost->text(), ePort->text(), Hooks);
    if (!r.Message.isEmpty())
        Warn(r.Message);
    if (!r.Applied)
        return;  // refused: the dialog stays open with the table as it was
    // The flag is true only while hide() runs, so closeEvent can tell a button's hide from a close
    // from elsewhere.
    closingByButton_ = true;
    hide();
    closingByButton_ = false;
}

void TfrmConnect::obCancelClick()
{
    if (searching_)
        return;
    // Cancel clears LinksSuspended, which the opener set before showing the dialog.
    LinksSuspended = false;
    closingByButton_ = true;
    hide();
    closingByButton_ = false;
}

void TfrmConnect::obDetectClick()
{
    if (searching_)
        return;
    // Cancelling the interfaces choice starts no search and disables nothing.
    if (!frmSearchInterfaces->Execute())
        return;
    searching_ = true;
    // The set-up is closed to input while the search runs: no save can
    // rebuild the modules under it and no second search can start.
    for (QObject *o : children())
        if (auto *w = qobject_cast<QWidget *>(o); w && !w->isWindow())
            w->setEnabled(false);
    frmSearchInfo->Start();
    // Tests supply their own link through MakeSearchLink; otherwise a TFindZRMConnector is made.
    std::shared_ptr<ISearchLink> link = MakeSearchLink ? MakeSearchLink() : std::make_shared<TFindZRMConnector>();
    search::TSearchUi ui;
    ui.Info = [this](const QString &t) {
        frmSearchInfo->SetInfo(t);
        ShowTable();  // the rows as the search fills them
    };
    // The search polls this flag of the info window to learn that the user stopped it.
    ui.Aborted = [this] { return frmSearchInfo->Aborted; };
    ui.Wait = [](uint64_t ms) { WaitMs(ms); };
    // Asks for a host and port in the picker, with the host panel shown and no devices; nullopt
    // when it is cancelled, "host:port" when accepted.
    ui.AskHostPort = [this]() -> std::optional<QString> {
        frmConnectionParams->Keyboard = Keyboard;
        frmConnectionParams->Prepare({}, eHost->text(), ePort->text(), true, LightPalette);
        if (!frmConnectionParams->Execute())
            return std::nullopt;
        return frmConnectionParams->LinkAddress;
    };
    // Fills table_ in place and returns the count of modules found, which replaces the count
    // field.
    const int n = search::Run(table_, frmSearchInterfaces->Choice, Devices, *link, ui, TimeoutSysConfig.load());
    // The search link is released before the dialog is opened to input again.
    link.reset();
    frmSearchInfo->hide();
    eZRMCount->setText(QString::number(n));
    ShowTable();
    for (QObject *o : children())
        if (auto *w = qobject_cast<QWidget *>(o); w && !w->isWindow())
            w->setEnabled(true);
    searching_ = false;
}

void TfrmConnect::closeEvent(QCloseEvent *e)
{
    // No border icons; a close from elsewhere counts as "Отмена". Refused
    // while the search runs, but for the end of the program, which also ends
    // the search at its next step.
    if (searching_ && !ShuttingDown) {
        // The close is refused while a search runs, unless the program is ending.
        e->ignore();
        return;
    }
    if (!closingByButton_) {
        // The note is written only when the program ends while the dialog is still on screen.
        if (ShuttingDown && isVisible())
            NoteOnShutdown(searching_ ? QStringLiteral("поиск модулей прерван, параметры связи не сохранены")
                                      : QStringLiteral("параметры связи не сохранены"));
        LinksSuspended = false;
    }
    QDialog::closeEvent(e);
}

void TfrmConnect::keyPressEvent(QKeyEvent *e)
{
    // Escape goes through obCancelClick instead of QDialog's reject, so it is refused during a
    // search exactly like the button.
    if (e->key() == Qt::Key_Escape) {
        obCancelClick();
        return;
    }
    QDialog::keyPressEvent(e);
}

TfrmConnect &ConnectDialog()
{
    // The function-local static is set up once, on the first call, and the dialog is never
    // deleted.
    static TfrmConnect *form = new TfrmConnect;
    return *form;
}
