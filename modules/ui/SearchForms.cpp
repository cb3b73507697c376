/*
 * Builds the two search dialogs. The modal chooser has three checkable buttons that write into
 * Choice as they toggle, and it is re-synced from Choice on every Execute. The modeless,
 * always-on-top progress window carries an Aborted flag that the search polls. Start clears the
 * flag and shows the window; the abort button, Escape and a close while visible all set it.
 */
#include "modules/ui/SearchForms.h"

#include "modules/ui/ConfigCommon.h"
#include "platform/Prompter.h"
#include "platform/StyleManager.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Every dialog button gets at least 160 px of width, the touch height and the setup font.
QPushButton *Button(const QString &text, const char *name, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    KeepMinimumSize(b, QSize(160, kTouchHeight));
    SetSetupFont(b);
    return b;
}

}  // namespace

TfrmSearchInterfaces::TfrmSearchInterfaces(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmSearchInterfaces"));
    setWindowTitle(QStringLiteral("Поиск устройств на интерфейсах"));
    // Of the title-bar hints, only the title is kept.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto *root = new QVBoxLayout(this);
    obComPort = Button(QStringLiteral("COM-Port"), "obComPort", this);
    obUsb = Button(QStringLiteral("USB"), "obUsb", this);
    obEthernet = Button(QStringLiteral("Ethernet"), "obEthernet", this);
    for (QPushButton *b : {obComPort, obUsb, obEthernet}) {
        b->setCheckable(true);
        root->addWidget(b);
    }
    // ShowChoice's setChecked fires these too, writing back the value it just read.
    connect(obComPort, &QPushButton::toggled, this, [this](bool on) { Choice.Com = on; });
    connect(obUsb, &QPushButton::toggled, this, [this](bool on) { Choice.Usb = on; });
    connect(obEthernet, &QPushButton::toggled, this, [this](bool on) { Choice.Lan = on; });
    auto *buttons = new QHBoxLayout;
    obSearch = Button(QStringLiteral("Искать"), "obSearch", this);
    obCancel = Button(QStringLiteral("Отмена"), "obCancel", this);
    connect(obSearch, &QPushButton::clicked, this, &QDialog::accept);
    connect(obCancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(obSearch);
    buttons->addWidget(obCancel);
    root->addLayout(buttons);
    ShowChoice();
    MarkToggles(this);
    SetSetupFont(this);
    resize(420, 320);
}

void TfrmSearchInterfaces::ShowChoice()
{
    obComPort->setChecked(Choice.Com);
    obUsb->setChecked(Choice.Usb);
    obEthernet->setChecked(Choice.Lan);
}

bool TfrmSearchInterfaces::Execute()
{
    ShowChoice();
    // Accepted comes only from obSearch, through accept.
    return ThePrompter().RunModal(*this) == QDialog::Accepted;
}

TfrmSearchInfo::TfrmSearchInfo(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmSearchInfo"));
    setWindowTitle(QStringLiteral("Поиск ЗРМ"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    auto *root = new QVBoxLayout(this);
    lbInfo = new QLabel(this);
    lbInfo->setObjectName(QStringLiteral("lbInfo"));
    lbInfo->setAlignment(Qt::AlignCenter);
    lbInfo->setWordWrap(true);
    root->addWidget(lbInfo, 1);
    obAbort = Button(QStringLiteral("Прервать"), "obAbort", this);
    // Only the flag is set; the search sees it at its next abort check, between probes or when a
    // probe's wait ends.
    connect(obAbort, &QPushButton::clicked, this, [this] { Aborted = true; });
    root->addWidget(obAbort, 0, Qt::AlignHCenter);
    setStyleSheet(QStringLiteral("QDialog { border: 3px solid #606060; }"));
    SetSetupFont(this);
    SetSetupFont(lbInfo, 22);
    SetSetupFont(obAbort);
    resize(560, 260);
}

void TfrmSearchInfo::Start()
{
    // Cleared before showing, so an abort in the previous search does not end the next one.
    Aborted = false;
    show();
    raise();
}

void TfrmSearchInfo::SetInfo(const QString &text)
{
    lbInfo->setText(text);
    // repaint paints at once instead of waiting for the event loop, which the search only runs
    // inside its waits.
    lbInfo->repaint();
}

void TfrmSearchInfo::closeEvent(QCloseEvent *e)
{
    // Closing the window stands for "Прервать"; the search closes it itself.
    if (isVisible())
        Aborted = true;
    QDialog::closeEvent(e);
}

void TfrmSearchInfo::keyPressEvent(QKeyEvent *e)
{
    // QDialog's own Escape handling would reject and hide the window. Here Escape only sets the
    // flag, and the window stays up.
    if (e->key() == Qt::Key_Escape) {
        Aborted = true;
        return;
    }
    QDialog::keyPressEvent(e);
}
