// A battery is chosen for a module in the chooser, a short method runs on
// the simulated module over loopback TCP, and the history window shows the
// run and its stage rows under that battery. While the run goes, the chooser
// refuses to delete the battery. (The panel touch that opens the chooser is
// the main window's; ChooseBattery is what it calls.)
#include "common/FakePrompter.h"
#include "data/DataFixture.h"
#include "data/RunLog.h"
#include "methods/AKBList.h"
#include "methods/UseAKB.h"
#include "modules/PanelRefresh.h"
#include "modules/RunControl.h"
#include "modules/ZRMConnector.h"
#include "modules/ZRMRegistry.h"
#include "platform/Pump.h"
#include "shell/Boxes.h"
#include "shell/Form_KBD.h"
#include "shell/Settings.h"
#include "tools/sim/SimBus.h"
#include "tools/sim/SimLinks.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

using namespace fixture;
using namespace std::chrono_literals;

namespace {

// The same address goes to the simulated bus and to the module object; the module is only answered
// at the address the bus knows.
constexpr uint8_t kAddress = 1;
// The longest wait for the run to stop by itself: two stages of one second each, plus the exchange
// around them.
constexpr int kRunBoundMs = 30000;

// The member initializers copy the global timeouts when the object is built, and the destructor
// writes them back. The shortened values therefore do not reach later tests, even when an ASSERT
// returns early.
struct SavedTimers {
    int data = TimeoutData, extra = TimeoutExtraData, sys = TimeoutSysConfig, user = TimeoutUserConfig,
        version = TimeoutVersion, load = TimeoutMethodLoad, gap = MinSendInterval, transient = TransientTime;
    ~SavedTimers()
    {
        TimeoutData = data;
        TimeoutExtraData = extra;
        TimeoutSysConfig = sys;
        TimeoutUserConfig = user;
        TimeoutVersion = version;
        TimeoutMethodLoad = load;
        MinSendInterval = gap;
        TransientTime = transient;
    }
};

// Picks the column whose header equals field; if two headers match, the last one wins. If none
// matches, col stays -1, every index is invalid, and each row yields an empty string.
QStringList Column(QTableView *g, const QString &field)
{
    auto *m = g->model();
    int col = -1;
    for (int c = 0; c < m->columnCount(); ++c)
        if (m->headerData(c, Qt::Horizontal).toString() == field)
            col = c;
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->index(r, col).data().toString();
    return out;
}

TEST(AKBRunE2E, RunOfTheChosenBatteryIsSeenUnderItInTheHistory)
{
    // Declared before everything else, so it is destroyed last and the timeouts are restored after
    // the module and the logger are torn down.
    SavedTimers saved;
    // 200 ms timeouts and no gap between sends keep the exchange with the simulated module quick.
    for (auto *t : {&TimeoutData, &TimeoutExtraData, &TimeoutSysConfig, &TimeoutUserConfig, &TimeoutVersion,
                    &TimeoutMethodLoad})
        *t = 200;
    MinSendInterval = 0;
    TransientTime = 300;

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto created = TDM::Create(dir.path());
    ASSERT_TRUE(created.ok()) << created.error().message.toStdString();
    std::unique_ptr<TDM> dm = std::move(created.value());
    // The run log is written into the battery file inside the temporary folder; the history window
    // reads that same file at the end.
    ASSERT_TRUE(StartLogger(QDir(dir.path()).filePath(TDM::kAKBFile), 5ms).ok());
    // Declared after dm, so it runs before dm is destroyed: the registries are emptied and the
    // logger stopped while the data module still exists.
    struct Cleanup {
        ~Cleanup()
        {
            ZRMModules.Clear();
            ZRMConnectors.Clear();
            StopLogger();
        }
    } cleanup;

    // A model of 12 V, 10 Ah and a method of one charge and one discharge stage, a second each.
    db::Connection &methods = *dm->Connection;
    const int64_t model = AddModel(methods, {QStringLiteral("6СТ-10"), AddGroup(methods, {}), 1, 1, 12, 10});
    const int64_t method = AddMethod(methods, {QStringLiteral("Тренировка"), 1, 5, 12, 10, 50, 1, 36000});
    AddLink(methods, {model, method, 1, 50, 0});
    // kEndTime with EndDuration 1 makes each stage end after one second, so the run stops by
    // itself.
    Stage charge{method, 1, kStageCharge, 1.0, 1.25, 1.0, 0.875, 0, 0, kEndTime};
    charge.EndDuration = 1;
    Stage discharge{method, 2, kStageDischarge, 1.0, 1.25, 1.0, 0.875, 0, 0, kEndTime};
    discharge.EndDuration = 1;
    AddStage(methods, charge);
    AddStage(methods, discharge);

    sim::SimBus bus;
    bus.AddModule(kAddress);
    sim::SimTcpServer tcp(bus);
    ASSERT_TRUE(tcp.Start()) << tcp.Error();

    auto m = std::make_shared<TZRMModule>();
    m->ConnectString = QString::fromStdString(tcp.ConnectionString());
    m->Address = kAddress;
    ZRMModules.Add(m);
    // The method and model are bound before the run control is attached and before connecting.
    ASSERT_TRUE(m->BindMethod(*dm, static_cast<int32_t>(method), static_cast<int32_t>(model)).ok());
    std::shared_ptr<TRunControl> control = AttachRunControl(m);
    Connect(*m);
    QTimer refresh;
    refresh.setInterval(100);
    // Polling every 100 ms drives the exchange that PumpUntil waits on: user config, status and
    // online all have to arrive within 10 s.
    QObject::connect(&refresh, &QTimer::timeout, [&] { RefreshModuleState(*m, true); });
    refresh.start();
    ASSERT_TRUE(PumpUntil([&] { return m->GotUserConfig && m->GotStatus && m->Online; }, 10000));

    // The chooser, as start-up makes it and the main window wires it.
    FakePrompter prompter;
    TForm_KBD kbd;
    TfrmYesNo yesNo;
    TfrmOk ok;
    Form_KBD = &kbd;
    frmYesNo = &yesNo;
    frmOk = &ok;
    // The global form pointers point at locals. Because this object is declared after them, it is
    // destroyed first and clears the pointers before the forms go away.
    struct Unset {
        ~Unset() { Form_KBD = nullptr; frmYesNo = nullptr; frmOk = nullptr; }
    } unset;
    TfrmAKBList chooser(*dm);
    // This hook makes the chooser refuse to delete a battery that any registered module is
    // running.
    chooser.Logic().BatteryInRun = [](int32_t id, const QString &name) { return BatteryInRun(ZRMModules, id, name); };
    // Queues a handler for the next keyboard dialog: it types the text and presses OK.
    auto type = [&](const QString &text) {
        prompter.modals.push_back([&kbd, text](QDialog &) {
            kbd.Edit->setText(text);
            QTest::mouseClick(kbd.BitBtn_OK_KBD, Qt::LeftButton);
        });
    };
    // Answers the chooser itself. It enables editing, adds two batteries, saves, then selects and
    // double-clicks row 1 to choose the second battery, АКБ-2.
    prompter.modals.push_back([&](QDialog &) {
        QTest::mouseClick(chooser.obEditEnable, Qt::LeftButton);
        for (const QString &name : {QStringLiteral("АКБ-1"), QStringLiteral("АКБ-2")}) {
            type(name);
            QTest::mouseClick(chooser.obAdd, Qt::LeftButton);
        }
        QTest::mouseClick(chooser.obSave, Qt::LeftButton);
        QWidget *vp = chooser.gAKB->viewport();
        const QPoint at = chooser.gAKB->visualRect(chooser.gAKB->model()->index(1, 1)).center();
        QTest::mouseClick(vp, Qt::LeftButton, {}, at);
        QTest::mouseDClick(vp, Qt::LeftButton, {}, at);
    });
    ASSERT_TRUE(ChooseBattery(chooser, *m));
    EXPECT_EQ(m->BatteryName, "АКБ-2");
    EXPECT_EQ(m->BatteryId, db::AsInt(Scalar(*dm->AKBConnection, "select id from akb where Name = 'АКБ-2'")));

    // The start button's part before the run control.
    m->Unanswered = 0;
    m->SelectedStage = 0;
    control->StartMethod();
    ASSERT_EQ(m->RunState, rsRunning);

    // While it runs, its battery is not deleted.
    QString told;
    // The delete press opens the OK box, which the inner handler answers while saving its text.
    // The first cancel leaves edit mode, and the second closes the chooser without a choice, so
    // ChooseBattery returns false.
    prompter.modals.push_back([&](QDialog &) {
        QTest::mouseClick(chooser.obEditEnable, Qt::LeftButton);
        prompter.modals.push_back([&](QDialog &) {
            told = ok.lbMessage->text();
            QTest::mouseClick(ok.obYes, Qt::LeftButton);
        });
        QTest::mouseClick(chooser.obDelete, Qt::LeftButton);
        QTest::mouseClick(chooser.obCancel, Qt::LeftButton);
        QTest::mouseClick(chooser.obCancel, Qt::LeftButton);
    });
    EXPECT_FALSE(ChooseBattery(chooser, *m));
    EXPECT_EQ(told, "АКБ <АКБ-2> в работе на модуле. Удалить её можно после окончания процесса.");

    ASSERT_TRUE(PumpUntil([&] { return m->RunState == rsStopped && !m->RunStarted; }, kRunBoundMs));
    ASSERT_EQ(FlushLog(), 0u);

    // Expected rows: one battery, one operation, and five stage rows (a start and an end for each
    // stage, then the automatic stop).
    TfrmUseAKB history(*dm->AKBConnection);
    history.show();
    EXPECT_EQ(Column(history.gAKB, "Name"), QStringList({"АКБ-2"}));
    EXPECT_EQ(Column(history.gAKB, "Model"), QStringList({"6СТ-10"}));
    EXPECT_EQ(Column(history.gOperations, "Describe"), QStringList({"Тренировка"}));
    EXPECT_EQ(Column(history.gStages, "Describe"),
              QStringList({"Начало этапа \"Заряд\"", "Завершение этапа \"Заряд\"", "Начало этапа \"Разряд\"",
                           "Завершение этапа \"Разряд\"", "Автоматическая остановка процесса"}));
}

}  // namespace
