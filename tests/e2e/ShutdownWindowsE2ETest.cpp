// The whole program in-process against a simulated bus of three modules over
// loopback TCP: a method bound and a run started on each, then SIGTERM while
// one of the program's windows is open, opened through the program's own
// buttons (a row a window). Whatever the window, the program ends within a
// few seconds of the signal, every device reports mode 0 and every run in
// AKB.db has its end.
#include "data/DataFixture.h"
#include "data/dModule.h"
#include "methods/MethodChoice.h"
#include "methods/ModelDialogs.h"
#include "methods/frmEditMethod.h"
#include "methods/frmMethods.h"
#include "modules/Protocol.h"
#include "modules/ZRMRegistry.h"
#include "modules/ui/ConfigForm.h"
#include "modules/ui/ConnectForm.h"
#include "modules/ui/ZRMPanel.h"
#include "platform/Db.h"
#include "platform/Pump.h"
#include "shell/Boxes.h"
#include "shell/Form_KBD.h"
#include "shell/Settings.h"
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "common/FakeSystemActions.h"
#include "tools/sim/SimBus.h"
#include "tools/sim/SimLinks.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

using namespace fixture;

namespace {

constexpr int kModules = 3;
constexpr int kSignalAfterMs = 300;     // the window's own loop runs by then
constexpr qint64 kEndsWithinMs = 4000;  // from the signal to RunKestrano's return
constexpr int kGiveUpMs = 15000;        // a program that does not end is ended, so the row can fail

void Click(QWidget *w)
{
    QTest::mouseClick(w, Qt::LeftButton);
}

// Runs `act` from the event loop (a window's own loop included) once `ready`
// holds; the timer goes with the main window.
void When(std::function<bool()> ready, std::function<void()> act)
{
    auto *t = new QTimer(frmMain);
    t->setInterval(10);
    QObject::connect(t, &QTimer::timeout, [t, ready = std::move(ready), act = std::move(act)] {
        if (!ready())
            return;
        t->stop();
        t->deleteLater();
        act();
    });
    t->start();
}

bool Shown(QWidget *w)
{
    return w && w->isVisible();
}

// The program as the rows find it: three modules charging, their runs open.
struct Station {
    QElapsedTimer *signalled = nullptr;
    std::function<bool()> windowOpen;  // the row's window is up
    bool *openAtSignal = nullptr;

    // SIGTERM from the system in a moment, while what is opened next runs.
    void SignalSoon() const
    {
        QTimer::singleShot(kSignalAfterMs, frmMain, [this] {
            *openAtSignal = windowOpen();
            signalled->start();
            std::raise(SIGTERM);
        });
    }
    // "Метод" on the first module's panel: the methods form for it.
    static void OpenMethods()
    {
        Click(frmMain->Panels[0]->obZRMMethod);
        ASSERT_TRUE(Shown(frmMethods));
    }
    // A press on the first group: the first opens it onto its first model,
    // the second selects the group itself.
    static void PressFirstGroup(int times)
    {
        for (int i = 0; i < times; ++i) {
            QTreeWidget *tv = frmMethods->tvModeles;
            const QRect r = tv->visualItemRect(tv->topLevelItem(0));
            QTest::mouseClick(tv->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 150, r.center().y()));
            QCoreApplication::processEvents();
        }
    }
};

struct Row {
    const char *name;
    std::function<void(Station &)> open;  // returns once the window is open, or when it has closed
    std::function<bool()> isOpen;
};

const Row kRows[] = {
    {"method editor",
     [](Station &s) {
         Station::OpenMethods();
         Click(frmMethods->obEditEnable);
         ASSERT_TRUE(frmMethods->Tree.EditMode());
         s.SignalSoon();
         Click(frmMethods->obMethod);
     },
     [] { return Shown(frmEditMethod); }},
    {"model dialog",
     [](Station &s) {
         Station::OpenMethods();
         Station::PressFirstGroup(1);
         ASSERT_GE(frmMethods->Tree.Selected.Child, 0) << "a model is selected";
         s.SignalSoon();
         Click(frmMethods->obEditModeles);
     },
     [] { return Shown(frmModel); }},
    {"group dialog",
     [](Station &s) {
         Station::OpenMethods();
         Station::PressFirstGroup(2);
         ASSERT_EQ(frmMethods->Tree.Selected.Child, -1) << "the group is selected";
         s.SignalSoon();
         Click(frmMethods->obEditModeles);
     },
     [] { return Shown(frmModelesGroup); }},
    {"methods form in edit mode",
     [](Station &s) {
         Station::OpenMethods();
         Click(frmMethods->obEditEnable);
         ASSERT_TRUE(frmMethods->Tree.EditMode());
         s.SignalSoon();
     },
     [] { return Shown(frmMethods) && frmMethods->Tree.EditMode(); }},
    {"configuration dialog",
     [](Station &s) {
         s.SignalSoon();
         Click(frmMain->Panels[0]->obModuleConfig);
     },
     [] { return Shown(&ConfigDialog()) && QApplication::activeModalWidget() == &ConfigDialog(); }},
    {"message box over the configuration dialog",
     [](Station &s) {
         // K1 too large for its field: "Сохранить" is refused with a message.
         TfrmConfig &cfg = ConfigDialog();
         When([&cfg] { return Shown(&cfg) && cfg.obSaveConfig->isEnabled(); },
              [&cfg] {
                  cfg.eCoef[0][0]->setText(QStringLiteral("70000"));
                  Click(cfg.obSaveConfig);
              });
         s.SignalSoon();
         Click(frmMain->Panels[0]->obModuleConfig);
     },
     [] {
         const QWidget *box = QApplication::activeModalWidget();
         return box && box->objectName() == QStringLiteral("boxMessage") && Shown(&ConfigDialog());
     }},
    {"question box",
     [](Station &s) {
         // "Параметры связи" asks first whether every module may be stopped.
         s.SignalSoon();
         Click(frmMain->obConnectSetup);
     },
     [] { return Shown(frmYesNo); }},
    {"connection set-up searching",
     [](Station &s) {
         TfrmConnect &dlg = ConnectDialog();
         When([] { return Shown(frmYesNo); }, [] { Click(frmYesNo->obYes); });
         Click(frmMain->obConnectSetup);
         ASSERT_TRUE(Shown(&dlg));
         // Ethernet alone, on the simulator's host and port.
         When([&dlg] { return Shown(dlg.frmSearchInterfaces); },
              [&dlg] {
                  TfrmSearchInterfaces *f = dlg.frmSearchInterfaces;
                  for (QPushButton *b : {f->obComPort, f->obUsb})
                      if (b->isChecked())
                          Click(b);
                  if (!f->obEthernet->isChecked())
                      Click(f->obEthernet);
                  Click(f->obSearch);
              });
         When([&dlg] { return Shown(dlg.frmConnectionParams); },
              [&dlg, &s] {
                  Click(dlg.frmConnectionParams->obOk);
                  s.SignalSoon();
              });
         Click(dlg.obDetect);
     },
     [] { return Shown(&ConnectDialog()) && ConnectDialog().Searching(); }},
    {"keyboard",
     [](Station &s) {
         s.SignalSoon();
         Click(frmMain->eCommonCycleCount);
     },
     [] { return Shown(Form_KBD); }},
};

void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.name;
}

class ShutdownWindowsE2E : public ::testing::TestWithParam<Row> {};

TEST_P(ShutdownWindowsE2E, SigtermEndsTheProgramStopsEveryDeviceAndEndsEveryRun)
{
    const Row &row = GetParam();
    FakeSystemActions sys;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Reset {
        ~Reset() { ShuttingDown = false; }
    } reset;

    sim::SimBus bus;
    for (int a = 1; a <= kModules; ++a)
        bus.AddModule(static_cast<uint8_t>(a));
    sim::SimTcpServer tcp(bus);
    ASSERT_TRUE(tcp.Start()) << tcp.Error();

    QByteArray config = "[Common]\nModules count=3\nRemoveTaskBar=0\nStretchOnAllScreens=0\nSearchHost=127.0.0.1\n"
                        "SearchPort=" + QByteArray::number(tcp.Port()) + "\n";
    for (int n = 1; n <= kModules; ++n)
        config += "[Connection" + QByteArray::number(n) + "]\nConnectString=" +
                  QByteArray::fromStdString(tcp.ConnectionString()) + "\naddress=" + QByteArray::number(n) + "\n";
    {
        QFile f(dir.filePath(QStringLiteral("config.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(config);
    }
    int64_t model = 0, method = 0;
    {
        auto created = TDM::Create(dir.path());
        ASSERT_TRUE(created.ok()) << created.error().message.toStdString();
        db::Connection &c = *created.value()->Connection;
        const int64_t group = AddGroup(c, {QStringLiteral("Свинцовые"), 1, 1});
        model = AddModel(c, {QStringLiteral("6СТ-60"), group, 1, 1, 12, 60});
        method = AddMethod(c, {QStringLiteral("Заряд"), 1, 6, 12, 60, 10, 1, 36000});
        AddLink(c, {model, method, 1, 10, 0});
        AddStage(c, {method, 1, kStageCharge, 1, 1.2, 0.5, 0.9, 0, 0, 0});  // charges until stopped
    }

    QElapsedTimer signalled;
    bool openAtSignal = false;
    Station station{&signalled, row.isOpen, &openAtSignal};
    bool charging = false;
    bool forced = false;
    TProgramOptions options;
    options.ProgramFolder = dir.path();
    options.OnLoopStarted = [&] {
        QTimer::singleShot(kGiveUpMs, frmMain, [&forced] {
            forced = true;
            QCoreApplication::exit(0);
        });
        // Qt paints big windows on pool threads that ThreadSanitizer cannot see into.
        frmMain->hide();
        const TChoiceOutcome chosen =
            ApplyChoice(TChoiceTarget{},
                        TChoiceRequest{int32_t(method), int32_t(model), QStringLiteral("6"), QStringLiteral("14.4"), 1},
                        ProgramModules());
        ASSERT_TRUE(chosen.Status.ok());
        ASSERT_EQ(ZRMModules.Count(), kModules);
        Click(frmMain->obConnect);  // "Связь"
        ASSERT_TRUE(PumpUntil(
            [] {
                for (int i = 0; i < ZRMModules.Count(); ++i)
                    if (!ZRMModules.At(i)->Online || !ZRMModules.At(i)->GotUserConfig)
                        return false;
                return true;
            },
            10000));
        Click(frmMain->obCommonStart);  // common "Пуск"
        ASSERT_TRUE(PumpUntil(
            [&bus] {
                for (int a = 1; a <= kModules; ++a)
                    if (bus.Module(static_cast<uint8_t>(a))->Status().DeviceMode != proto::mdCharge)
                        return false;
                return true;
            },
            10000));
        charging = true;
        row.open(station);
    };
    EXPECT_EQ(RunKestrano(options), 0);
    const qint64 afterSignalMs = signalled.isValid() ? signalled.elapsed() : -1;
    ASSERT_TRUE(charging);
    ASSERT_GE(afterSignalMs, 0) << "the signal came";
    EXPECT_TRUE(openAtSignal) << "the window was open when the signal came";
    EXPECT_FALSE(forced) << "the program did not end by itself";
    EXPECT_LT(afterSignalMs, kEndsWithinMs);
    EXPECT_EQ(frmMain, nullptr);

    for (int a = 1; a <= kModules; ++a) {
        SCOPED_TRACE(a);
        EXPECT_EQ(bus.Module(static_cast<uint8_t>(a))->Status().DeviceMode, proto::mdStopOpen);
    }
    auto c = db::Connection::open(dir.filePath(QStringLiteral("AKB.db")));
    ASSERT_TRUE(c);
    auto runs = db::query(**c, QStringLiteral("select id, OperationTime from operakb"));
    ASSERT_TRUE(runs);
    EXPECT_EQ(runs->size(), std::size_t(kModules)) << "a run on each module";
    for (std::size_t i = 0; i < runs->size(); ++i)
        EXPECT_FALSE(runs->at(int(i), QStringLiteral("OperationTime")).isNull()) << "a run without its end";
}

std::string RowName(const ::testing::TestParamInfo<Row> &info)
{
    std::string name;
    for (const char *p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Windows, ShutdownWindowsE2E, ::testing::ValuesIn(kRows), RowName);

}  // namespace
