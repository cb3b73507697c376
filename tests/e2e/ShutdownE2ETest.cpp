// The whole program in-process against a simulated bus of three modules over
// loopback TCP: a method chosen for all, "Связь", common "Пуск", and SIGTERM
// while the start waits for the middle module's error, which a stop does not
// clear. When the program has ended every device is stopped and every run in
// AKB.db has its end.
#include "common/FakePrompter.h"
#include "common/FakeSystemActions.h"
#include "data/DataFixture.h"
#include "data/RunLog.h"
#include "data/dModule.h"
#include "methods/MethodChoice.h"
#include "modules/ZRMRegistry.h"
#include "platform/Db.h"
#include "platform/Pump.h"
#include "shell/Settings.h"
#include "app/AppSettings.h"
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "tools/sim/SimBus.h"
#include "tools/sim/SimLinks.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QToolButton>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

using namespace fixture;

namespace {

constexpr int kModules = 3;
constexpr int kStuck = 2;  // the module whose error stays

TEST(ShutdownE2E, SigtermWhileAStartWaitsLeavesEveryDeviceStoppedAndEveryRunEnded)
{
    FakeSystemActions sys;
    FakePrompter prompter;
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

    QByteArray config = "[Common]\nModules count=3\nRemoveTaskBar=0\nStretchOnAllScreens=0\n";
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

    bool started = false;
    static bool askedWhilePending;
    askedWhilePending = false;
    qint64 commonStartMs = 0;
    TProgramOptions options;
    options.ProgramFolder = dir.path();
    options.OnLoopStarted = [&] {
        QTimer::singleShot(20000, frmMain, [] { frmMain->close(); });  // a failed check must not hang
        // Qt paints big windows on pool threads that ThreadSanitizer cannot see into.
        frmMain->hide();
        // "Метод" for all modules, "Выбрать".
        const TChoiceOutcome chosen = ApplyChoice(
            TChoiceTarget{}, TChoiceRequest{int32_t(method), int32_t(model), QStringLiteral("6"), QStringLiteral("14.4"), 1}, ProgramModules());
        ASSERT_TRUE(chosen.Status.ok());
        ASSERT_EQ(ZRMModules.Count(), kModules);
        // "Связь".
        QTest::mouseClick(static_cast<QWidget *>(frmMain->obConnect), Qt::LeftButton);
        ASSERT_TRUE(PumpUntil(
            [] {
                for (int i = 0; i < ZRMModules.Count(); ++i)
                    if (!ZRMModules.At(i)->Online || !ZRMModules.At(i)->GotUserConfig)
                        return false;
                return true;
            },
            10000));
        bus.Module(kStuck)->SetError(7, false);
        ASSERT_TRUE(PumpUntil([] { return ZRMModules.At(kStuck - 1)->Status.DeviceError == 7; }, 5000));
        started = true;
        // Common "Пуск", and the system's SIGTERM 0.3 s later, while the
        // stuck module's start still waits for its error to clear.
        QTimer::singleShot(300, [] {
            askedWhilePending = ZRMModules.At(kStuck - 1)->StartPending;
            std::raise(SIGTERM);
        });
        QElapsedTimer t;
        t.start();
        QTest::mouseClick(frmMain->obCommonStart, Qt::LeftButton);
        commonStartMs = t.elapsed();
    };
    EXPECT_EQ(RunKestrano(options), 0);
    ASSERT_TRUE(started);
    EXPECT_TRUE(askedWhilePending) << "the signal came while a start waited";
    EXPECT_LT(commonStartMs, 300) << "the common start holds no wait";
    EXPECT_EQ(frmMain, nullptr);
    EXPECT_EQ(DBLoger, nullptr);

    for (int a = 1; a <= kModules; ++a) {
        SCOPED_TRACE(a);
        EXPECT_EQ(bus.Module(static_cast<uint8_t>(a))->Status().DeviceMode, proto::mdStopOpen);
    }
    // The stuck module was never told to charge.
    for (const auto &r : bus.RequestsTo(kStuck)) {
        if (r.command == proto::cmdStatus && r.data.size() == 6) {
            EXPECT_EQ(r.data[0], proto::mdStopOpen);
        }
    }

    auto c = db::Connection::open(dir.filePath(QStringLiteral("AKB.db")));
    ASSERT_TRUE(c);
    auto runs = db::query(**c, QStringLiteral("select id, OperationTime from operakb"));
    ASSERT_TRUE(runs);
    EXPECT_EQ(runs->size(), 2u) << "the runs of the modules that were ready, and no other";
    for (std::size_t i = 0; i < runs->size(); ++i)
        EXPECT_FALSE(runs->at(int(i), QStringLiteral("OperationTime")).isNull()) << "a run without its end";
    auto ends = db::query(**c, QStringLiteral("select count(*) as n from useakbstages where Describe = :d"),
                          {{QStringLiteral("d"), TDBLoger::kExitStopText}});
    ASSERT_TRUE(ends);
    EXPECT_EQ(db::AsInt(ends->at(0, QStringLiteral("n"))), int64_t(runs->size()));
}

// The converter resets the connection while the exit waits for stops the
// line lost: the exit opens the link again and sends the stops on it, and
// the program ends only once every device has stopped.
TEST(ShutdownE2E, ALinkTheConverterDropsDuringTheExitsWaitIsOpenedAgainForTheStops)
{
    FakeSystemActions sys;
    FakePrompter prompter;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Reset {
        ~Reset() { ShuttingDown = false; }
    } reset;

    sim::SimBus bus;
    for (int a = 1; a <= 2; ++a)
        bus.AddModule(static_cast<uint8_t>(a));
    sim::SimTcpServer tcp(bus);
    ASSERT_TRUE(tcp.Start()) << tcp.Error();
    QByteArray config = "[Common]\nModules count=2\nRemoveTaskBar=0\nStretchOnAllScreens=0\n";
    for (int n = 1; n <= 2; ++n)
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

    bool started = false;
    TProgramOptions options;
    options.ProgramFolder = dir.path();
    options.OnLoopStarted = [&] {
        QTimer::singleShot(30000, frmMain, [] { frmMain->close(); });  // a failed check must not hang
        frmMain->hide();
        const TChoiceOutcome chosen = ApplyChoice(
            TChoiceTarget{}, TChoiceRequest{int32_t(method), int32_t(model), QStringLiteral("6"), QStringLiteral("14.4"), 1},
            ProgramModules());
        ASSERT_TRUE(chosen.Status.ok());
        QTest::mouseClick(static_cast<QWidget *>(frmMain->obConnect), Qt::LeftButton);
        ASSERT_TRUE(PumpUntil(
            [] {
                for (int i = 0; i < ZRMModules.Count(); ++i)
                    if (!ZRMModules.At(i)->Online || !ZRMModules.At(i)->GotUserConfig)
                        return false;
                return true;
            },
            10000));
        QTest::mouseClick(frmMain->obCommonStart, Qt::LeftButton);
        ASSERT_TRUE(PumpUntil(
            [&] { return bus.Module(1)->Status().DeviceMode == proto::mdCharge && bus.Module(2)->Status().DeviceMode == proto::mdCharge; },
            10000));
        started = true;
        // The line loses each device's next two stops, and the converter
        // drops its clients 0.3 s into the exit's wait.
        for (int a = 1; a <= 2; ++a)
            bus.Module(static_cast<uint8_t>(a))->LoseRequests(2, sim::RequestFilter::StopMode);
        QTimer::singleShot(300, [&tcp] { tcp.ResetClients(); });
        std::raise(SIGTERM);
    };
    EXPECT_EQ(RunKestrano(options), 0);
    ASSERT_TRUE(started);
    EXPECT_GT(tcp.Accepted(), 1) << "the link was not opened again";
    for (int a = 1; a <= 2; ++a) {
        SCOPED_TRACE(a);
        EXPECT_EQ(bus.Module(static_cast<uint8_t>(a))->Status().DeviceMode, proto::mdStopOpen) << "a device goes on";
    }
}

}  // namespace
