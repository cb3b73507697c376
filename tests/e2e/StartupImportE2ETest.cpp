// The whole program in-process: a newer exchange set waits, so the start-up
// opens the import before the message loop. The operator presses
// "Выполнить" on a set of many new models, and SIGTERM comes while the
// import runs: the import ends at its next step, not after its last model,
// and the program ends within a few seconds of the signal.
#include "data/DataFixture.h"
#include "data/dModule.h"
#include "methods/ExchangeForm.h"
#include "shell/Settings.h"
#include "app/Startup.h"
#include "common/FakeSystemActions.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

using namespace fixture;

namespace {

constexpr int kModels = 40;
constexpr qint64 kEndsWithinMs = 4000;  // from the signal to RunKestrano's return
constexpr int kGiveUpMs = 15000;        // a program that does not end is ended, so the test can fail

void Put(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

}  // namespace

TEST(StartupImportE2E, SigtermDuringTheStartupImportEndsItAtItsNextStepAndEndsTheProgram)
{
    FakeSystemActions sys;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Reset {
        ~Reset() { ShuttingDown = false; }
    } reset;

    Put(dir.filePath("config.ini"), "[Common]\nModules count=1\nRemoveTaskBar=0\nStretchOnAllScreens=0\n[Folders]\n"
                                    "ImportFolder=" + dir.filePath("in").toUtf8() + "\n");
    // Every model's method is in the library: the import asks and tells nothing.
    {
        auto created = TDM::Create(dir.path());
        ASSERT_TRUE(created.ok()) << created.error().message.toStdString();
        db::Connection &c = *created.value()->Connection;
        const int64_t universal = db::AsInt(Scalar(c, "select id from akbmodeles where pos = 0"));
        AddLink(c, {universal, AddMethod(c, {QStringLiteral("Заряд")}), 1, 10, 0});
    }
    const QString set = dir.filePath("in/2016-06-23 14.05.10.PC1");
    for (int i = 1; i <= kModels; ++i) {
        const QByteArray n = QString("M%1").arg(i, 2, 10, QChar('0')).toUtf8();
        Put(set + "/" + n + "/desc.txt", n + "\r\nG\r\n");
        Put(set + "/" + n + "/1.ini", "[method]\r\nMethodName=Заряд\r\nStagesCount=0\r\n");
    }

    QElapsedTimer signalled;
    bool pressed = false, forced = false;
    // The operator, in the import dialog the start-up opens: "Выполнить",
    // and the system's SIGTERM as soon as the import serves events.
    QTimer operatorTimer;
    operatorTimer.setInterval(10);
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        if (!frmExchange || !frmExchange->isVisible() || pressed)
            return;
        pressed = true;
        operatorTimer.stop();
        ASSERT_EQ(frmExchange->Modeles.size(), std::size_t(kModels));
        QTimer::singleShot(0, &operatorTimer, [&] {
            signalled.start();
            std::raise(SIGTERM);
        });
        QTest::mouseClick(frmExchange->obMake, Qt::LeftButton);
    });
    operatorTimer.start();
    TProgramOptions options;
    options.ProgramFolder = dir.path();
    // The give-up timer goes with the test: left to fire in a later one, it
    // would write into this test's gone stack.
    QObject timers;
    options.OnLoopStarted = [&] {
        QTimer::singleShot(kGiveUpMs, &timers, [&forced] {
            forced = true;
            QCoreApplication::exit(0);
        });
    };
    EXPECT_EQ(RunKestrano(options), 0);
    const qint64 afterSignalMs = signalled.isValid() ? signalled.elapsed() : -1;
    ASSERT_TRUE(pressed) << "the start-up opened the import";
    ASSERT_GE(afterSignalMs, 0) << "the signal came";
    EXPECT_FALSE(forced) << "the program did not end by itself";
    EXPECT_LT(afterSignalMs, kEndsWithinMs);

    auto c = db::Connection::open(dir.filePath("Methods.db"));
    ASSERT_TRUE(c);
    const int64_t made = db::AsInt(Scalar(**c, "select count(*) from akbmodeles where Name like 'M__'"));
    EXPECT_LT(made, 3) << "the import went on after the signal";
}
