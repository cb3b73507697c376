#include "app/MainWindow.h"

#include "modules/RunControl.h"
#include "modules/Values.h"
#include "modules/ZRMRegistry.h"
#include "shell/ThreadTimer.h"
#include "platform/Ini.h"
#include "platform/StyleManager.h"
#include "shell/Boxes.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

TfrmMain *frmMain = nullptr;

namespace {

constexpr int kMinWidth = 1024;
constexpr int kMinHeight = 768;
constexpr int kRightColumnWidth = 200;
constexpr int kButtonW = 180;
constexpr int kButtonH = 60;
constexpr int kButtonTop = 10;
constexpr int kFontPx = 19;
constexpr int kInterfaceTimerMs = 100;
constexpr int kGraphicTimerMs = 200;

const QString kTextIni = QStringLiteral("text.ini");
const QString kErrorsSection = QStringLiteral("Errors");

}  // namespace

TfrmMain::TfrmMain(const QString &programFolder, QWidget *parent) : QMainWindow(parent), folder_(programFolder)
{
    setObjectName(QStringLiteral("frmMain"));
    // A title without border icons; the program places the window itself.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setMinimumSize(kMinWidth, kMinHeight);
    SetWidgetFont(this, QStringLiteral("DejaVu Sans"), kFontPx);

    auto *client = new QWidget(this);
    auto *row = new QHBoxLayout(client);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    panWork = new QFrame(client);
    panWork->setObjectName(QStringLiteral("panWork"));
    row->addWidget(panWork, 1);

    panRight = new QFrame(client);
    panRight->setObjectName(QStringLiteral("panRight"));
    panRight->setFixedWidth(kRightColumnWidth);
    panRight->setFrameStyle(QFrame::Panel | QFrame::Raised);
    // Placed by pixels, not by a layout: a style's minimum sizes then cannot
    // shrink the finger-sized button to its text.
    obClose = new QPushButton(QStringLiteral("Закрыть"), panRight);
    obClose->setObjectName(QStringLiteral("obClose"));
    obClose->setGeometry((kRightColumnWidth - kButtonW) / 2, kButtonTop, kButtonW, kButtonH);
    obClose->setAutoDefault(false);
    row->addWidget(panRight);
    setCentralWidget(client);

    InterfaceTimer = new QTimer(this);
    InterfaceTimer->setInterval(kInterfaceTimerMs);
    GraphicTimer = new QTimer(this);
    GraphicTimer->setInterval(kGraphicTimerMs);

    connect(obClose, &QPushButton::clicked, this, &TfrmMain::obCloseClick);

    // Form creation.
    Version = TVersion::OfProgram();
    setWindowTitle(WithVersion(QStringLiteral("Kestrano"), Version.Text));
    const QString textIni = folder_ + QLatin1Char('/') + kTextIni;
    if (QFileInfo(textIni).isFile())
        SetErrorList(IniFile(textIni).ReadSectionValues(kErrorsSection));
}

void TfrmMain::ShowOnScreen()
{
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        setGeometry(screen->availableGeometry());
    show();
}

void TfrmMain::obCloseClick()
{
    if (frmQuit)
        frmQuit->ShowModeless();
}

void TfrmMain::StopControlTimers()
{
    for (int i = 0; i < ZRMModules.Count(); ++i) {
        const ModulePtr m = ZRMModules.At(i);
        if (m && m->ControlTimer) {
            m->ControlTimer->SetEnabled(false);
            m->ControlTimer->OnTimer = nullptr;
        }
    }
}

void TfrmMain::DisconnectAll()
{
    // While shutting down this only stops every module with the automatic
    // reason, all at once; the modules stay with their connectors.
    StopEveryModule(false);
}

void TfrmMain::StopInterfaceTimers()
{
    GraphicTimer->stop();
    InterfaceTimer->stop();
}

void TfrmMain::SaveSettings()
{
    // [Common] is written here once the window reads it; writing it before
    // would replace the operator's values with the built-in ones.
    for (int i = 0; i < ZRMModules.Count(); ++i) {
        if (const ModulePtr m = ZRMModules.At(i))
            SaveConfig(*m, false);
    }
}

void TfrmMain::FlushLog()
{
    FlushRunLog();
}

void TfrmMain::RestoreWindow()
{
    if (isFullScreen())
        showNormal();
}

void TfrmMain::closeEvent(QCloseEvent *e)
{
    ShuttingDown = true;
    e->accept();
    if (OnClosed)
        OnClosed();
}
