// Every window the program makes, started as the program starts, on the
// 1024 x 768 screen the tests run on (the smallest the main window serves)
// and under each shipped style and none: each window lies on the screen,
// every button and field in it can be reached by a finger, and every caption
// fits its button. Windows are found as the program's top-level widgets, so
// a form added later is checked without naming it here; the table below
// only adds the states a form must also be seen in.
#include "AppFixture.h"

#include "common/FakePrompter.h"
#include "common/FakeSystemActions.h"
#include "common/ScreenChecks.h"
#include "data/dModule.h"
#include "methods/ExchangeForm.h"
#include "methods/WriteMethodsForm.h"
#include "methods/frmEditMethod.h"
#include "methods/frmMethods.h"
#include "methods/AKBList.h"
#include "modules/ZRMRegistry.h"
#include "modules/ui/ConfigForm.h"
#include "modules/ui/ConnectForm.h"
#include "modules/ui/SearchForms.h"
#include "modules/ui/ZRMPanel.h"
#include "platform/StyleManager.h"
#include "shell/Form_KBD.h"
#include "app/MainWindow.h"
#include "app/RunLogNotice.h"
#include "app/StyleForm.h"
#include "app/Startup.h"
#include "methods/SampleLibrary.h"
#include "modules/ZRMConnector.h"
#include "platform/Pump.h"
#include "platform/RedBox.h"
#include "tools/sim/SimBus.h"
#include "tools/sim/SimLinks.h"

#include <QApplication>
#include <QMap>
#include <QRegularExpression>
#include <QGroupBox>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// Shows the window in one of its states, checks it with `check`, hides it.
using TState = std::function<void(QWidget &w, const std::function<void(const QString &state)> &check)>;

void Settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

QString WindowName(const QWidget &w)
{
    return w.objectName().isEmpty() ? w.windowTitle() : w.objectName();
}

void ShowPlain(QWidget &w, const std::function<void(const QString &)> &check)
{
    w.show();
    Settle();
    check(QString());
    w.hide();
}

class ScreensTest : public AppFixture {
protected:
    void TearDown() override
    {
        StyleManager::Instance().Reset();
        AppFixture::TearDown();
    }

    int Run(const std::function<void()> &inLoop)
    {
        TProgramOptions o;
        o.ProgramFolder = Folder();
        o.OnLoopStarted = [&] {
            QTimer::singleShot(60000, frmMain, [] { frmMain->close(); });
            inLoop();
            frmMain->close();
        };
        return RunKestrano(o);
    }

    // The states a window is also seen in, beyond being shown as it is.
    std::vector<TState> StatesOf(QWidget &w)
    {
        std::vector<TState> states;
        if (auto *m = dynamic_cast<TfrmMain *>(&w)) {
            states.push_back([m](QWidget &, auto check) {
                // Width classes 2, 3 and back to 1, then the info panel of
                // the first module, then the monitoring page.
                for (int k = 0; k < 3; ++k) {
                    m->obWidthClick();
                    m->InterfaceTimerTimer();
                    Settle();
                    check(QStringLiteral("width class %1").arg(m->obWidth->property("Tag").toInt()));
                }
                m->obZRMLogMouseDown(m->PanelOf(0)->obZRMLog);
                m->InterfaceTimerTimer();
                Settle();
                check(QStringLiteral("info panel"));
                m->obZRMLogMouseDown(m->PanelOf(0)->obZRMLog);
                m->obMonitoringModeClick();
                Settle();
                check(QStringLiteral("monitoring"));
                m->obChargeModeClick();
                m->InterfaceTimerTimer();
                // The run log's notice at its longest: a full disk, the
                // queue at its bound, records lost.
                TRunLogState full;
                full.FailCode = SQLITE_FULL;
                full.Waiting = 100000;
                full.WaitingBytes = full.Limits.Bytes;
                full.Lost = 12345;
                m->lbRunLogNotice->Source = [full] { return full; };
                m->lbRunLogNotice->Show(full);
                Settle();
                check(QStringLiteral("run log not written"));
                m->lbRunLogNotice->Source = RunLogState;
                m->lbRunLogNotice->Show(RunLogState());
            });
            return states;
        }
        if (auto *f = dynamic_cast<TfrmMethods *>(&w)) {
            states.push_back([f](QWidget &, auto check) {
                f->ShowMethodChoice(ZRMModules.At(0).get(), true);
                Settle();
                check(QStringLiteral("for a module"));
                f->obEditEnable->click();
                Settle();
                check(QStringLiteral("edit mode"));
                f->obCancel->click();
                f->obCancel->click();
            });
            return states;
        }
        if (auto *e = dynamic_cast<TfrmEditMethod *>(&w)) {
            states.push_back([e](QWidget &, auto check) {
                // Every group and every end condition with its fields.
                e->obStageImpuls->setChecked(true);
                for (QWidget *g : {e->gbCharge, e->gbDischarge, e->gbTimers})
                    g->show();
                for (QPushButton *t : e->bgEndOf)
                    t->setChecked(true);
                for (QWidget *p : {e->panEndOfTime, e->panEnOfCurrency, e->panEndOfVoltage, e->panEndOfchangeVoltage,
                                   e->panEndOfTemp, e->panEndOfCapacity})
                    p->show();
                e->show();
                Settle();
                check(QStringLiteral("every field"));
                e->hide();
            });
            return states;
        }
        if (auto *k = dynamic_cast<TForm_KBD *>(&w)) {
            for (int mode : {int(kmText), int(kmReal)})
                states.push_back([this, k, mode](QWidget &, auto check) {
                    prompter_.modals.push_back([&](QDialog &) {
                        Settle();
                        check(mode == kmText ? QStringLiteral("keyboard") : QStringLiteral("number pad"));
                    });
                    QString text = QStringLiteral("12.5");
                    k->Execute(text, mode);
                });
            return states;
        }
        if (auto *c = dynamic_cast<TfrmConfig *>(&w)) {
            states.push_back([c](QWidget &, auto check) {
                c->OpenModeless(LightPalette);
                Settle();
                check(QString());
                c->close();
            });
            return states;
        }
        if (auto *c = dynamic_cast<TfrmConnect *>(&w)) {
            states.push_back([c](QWidget &, auto check) {
                c->Open(QStringLiteral("192.168.1.10"), QStringLiteral("5000"), LightPalette);
                Settle();
                check(QStringLiteral("USB"));
                c->obEthernet->click();
                Settle();
                check(QStringLiteral("Ethernet"));
                c->obFT232->click();
                c->hide();
            });
            return states;
        }
        if (auto *p = dynamic_cast<TfrmConnectionParams *>(&w)) {
            for (bool ethernet : {false, true})
                states.push_back([p, ethernet](QWidget &, auto check) {
                    p->Prepare({QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyS0")}, QStringLiteral("10.0.0.1"),
                               QStringLiteral("5000"), ethernet, LightPalette);
                    ShowPlain(*p, [&](const QString &) { check(ethernet ? QStringLiteral("Ethernet") : QStringLiteral("devices")); });
                });
            return states;
        }
        if (auto *s = dynamic_cast<TfrmStyle *>(&w)) {
            states.push_back([s](QWidget &, auto check) {
                s->Open(true, true);
                Settle();
                for (int page = 0; page < 2; ++page) {
                    s->PageControl->setCurrentIndex(page);
                    Settle();
                    check(s->PageControl->tabText(page));
                }
                s->hide();
            });
            return states;
        }
        if (w.objectName() == QStringLiteral("boxStopNotice")) {
            // The exit's notice with its offer, naming sixteen modules:
            // fourteen that go on, two that no longer answer.
            states.push_back([](QWidget &, auto check) {
                TMainCommands &c = frmMain->Commands();
                std::vector<int> going;
                for (int n = 1; n <= 14; ++n)
                    going.push_back(n);
                c.LeaveOffer(true);
                c.Notice(StopsWaitText(kExitWaitName, {going, {}, {15, 16}}) + QLatin1Char('\n') + kLeaveGoingOfferText);
                Settle();
                check(QStringLiteral("the exit's offer, sixteen modules"));
                c.LeaveOffer(false);
                c.Notice(QString());
            });
        }
        if (auto *b = dynamic_cast<TRedBox *>(&w)) {
            // Also with a text far taller than the screen: a refusal that
            // names sixteen modules one sentence each.
            states.push_back(ShowPlain);
            states.push_back([b](QWidget &, auto check) {
                const QString before = b->Text();
                QStringList lines;
                for (int n = 1; n <= 16; ++n)
                    lines << QStringLiteral("Модуль №%1 ещё не передал своё состояние после подключения: пуск не "
                                            "выполнен. Нажмите «Пуск», когда на панели появятся показания.")
                                 .arg(n);
                b->SetText(lines.join(QLatin1Char('\n')));
                ShowPlain(*b, [&](const QString &) { check(QStringLiteral("sixteen modules")); });
                b->SetText(before);
            });
            return states;
        }
        if (auto *a = dynamic_cast<TfrmAKBList *>(&w)) {
            states.push_back([a](QWidget &, auto check) {
                a->show();
                Settle();
                check(QString());
                a->obEditEnable->click();
                Settle();
                check(QStringLiteral("edit mode"));
                a->obCancel->click();
                a->hide();
            });
            return states;
        }
        states.push_back(ShowPlain);
        return states;
    }

    // The program's windows, those it makes on first use included.
    static std::vector<QWidget *> Windows()
    {
        ConfigDialog();
        ConnectDialog();
        frmMain->Commands().LeaveOffer(false);  // the commands' notice, made when first needed
        ExchangeDialog(*DM);
        WriteMethodsDialog(*DM);
        std::vector<QWidget *> out;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            const Qt::WindowType t = w->windowType();
            if (t == Qt::Window || t == Qt::Dialog)
                out.push_back(w);
        }
        std::sort(out.begin(), out.end(), [](QWidget *a, QWidget *b) {
            return QString::fromLatin1(a->metaObject()->className()) < QString::fromLatin1(b->metaObject()->className());
        });
        return out;
    }

    // Every window of the program in each of its states under each style
    // (by file name in styles/; empty: none): `visit` sees it shown, with
    // what it is. Returns how many windows there are.
    int Walk(const QStringList &styles, const std::function<void(QWidget &, const QString &what)> &visit)
    {
        int windows = 0;
        for (const QString &style : styles) {
            StyleManager::Instance().Reset();
            if (!style.isEmpty()) {
                const auto file = ReadStyleFile(QStringLiteral(K2_SOURCE_DIR "/styles/") + style + QStringLiteral(".vsf"));
                EXPECT_TRUE(file.has_value()) << style.toStdString();
                if (!file)
                    continue;
                StyleManager::Instance().Load(*file);
                StyleManager::Instance().SetActive(file->name);
            }
            LightPalette = style != QStringLiteral("noxa");
            PaletteApplied = false;
            frmMain->ApplyPalette();
            const QString styleName = style.isEmpty() ? QStringLiteral("no style") : style;
            windows = 0;
            for (QWidget *w : Windows()) {
                ++windows;
                const bool wasVisible = w->isVisible();
                for (const TState &state : StatesOf(*w))
                    state(*w, [&](const QString &what) {
                        visit(*w, styleName + QStringLiteral(", ") + WindowName(*w) +
                                      (what.isEmpty() ? QString() : QStringLiteral(" (") + what + QLatin1Char(')')));
                    });
                if (wasVisible)
                    w->show();
            }
        }
        return windows;
    }

    FakeSystemActions sys_;
    FakePrompter prompter_;
};

TEST_F(ScreensTest, EveryWindowFitsTheSmallestScreenUnderEveryStyle)
{
    ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 1024, 768));
    WriteBytes(PathOf(kConfigFileName), "[Common]\nModules count=4\nRemoveTaskBar=0\nStretchOnAllScreens=0\n");
    QStringList findings;
    int windows = 0;
    const int status = Run([&] {
        windows = Walk({QString(), QStringLiteral("noxa"), QStringLiteral("Светлый")},
                       [&](QWidget &w, const QString &what) {
                           findings << screens::Findings(w, w.screen()->availableGeometry(), what);
                       });
    });
    EXPECT_EQ(status, 0);
    EXPECT_GE(windows, 20);  // every form of the program was seen
    EXPECT_TRUE(findings.isEmpty()) << findings.join(u'\n').toStdString();
}

// Not a check: every window in every state, against the simulated bus, into
// K2_SHOTS_DIR for a person to look at. Run under Xvfb with -platform xcb.
TEST_F(ScreensTest, DISABLED_Screenshots)
{
    const QString dir = qEnvironmentVariable("K2_SHOTS_DIR", QStringLiteral("/tmp"));
    sim::SimBus bus;
    for (uint8_t a : {1, 2, 3, 4})
        bus.AddModule(a);
    sim::SimTcpServer tcp(bus);
    ASSERT_TRUE(tcp.Start());
    QByteArray config = "[Common]\nModules count=4\nRemoveTaskBar=0\nStretchOnAllScreens=0\n";
    for (int n = 1; n <= 4; ++n)
        config += QStringLiteral("[Connection%1]\nConnectString=%2\naddress=%1\n")
                      .arg(n)
                      .arg(QString::fromStdString(tcp.ConnectionString()))
                      .toUtf8();
    WriteBytes(PathOf(kConfigFileName), config);
    const QSize screen = QGuiApplication::primaryScreen()->size();
    const QString size = QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
    const int status = Run([&] {
        ASSERT_TRUE(FillSampleLibrary(*DM).ok());
        frmMain->obConnectClick();
        PumpUntil([] { return ZRMModules.Count() == 4 && IsAnswering(*ZRMModules.At(3)); }, 5000);
        QMap<QString, int> seen;
        Walk({QStringLiteral("noxa"), QStringLiteral("Светлый"), QString()}, [&](QWidget &, const QString &what) {
            QTest::qWait(250);
            QString name = what;
            name.replace(QRegularExpression(QStringLiteral("[^\\w]+"), QRegularExpression::UseUnicodePropertiesOption), QStringLiteral("-"));
            const int n = seen[name]++;
            QGuiApplication::primaryScreen()->grabWindow(0).save(
                dir + u'/' + name + (n ? QStringLiteral("-%1").arg(n) : QString()) + u'-' + size + QStringLiteral(".png"));
        });
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
