// The shut-down steps of the main window over real module objects: control
// timers unhooked, running methods stopped and logged as the exit left
// them, every module's connection section saved.
#include "app/AppFixture.h"
#include "data/RunLog.h"
#include "modules/RunControl.h"
#include "modules/ZRMConnector.h"
#include "modules/ZRMRegistry.h"
#include "platform/Pump.h"
#include "shell/ThreadTimer.h"
#include "app/MainWindow.h"

#include <QFile>

namespace {

class ShutdownModules : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        SettingsFolder = Folder();
    }
    void TearDown() override
    {
        ZRMModules.Clear();
        ZRMConnectors.Clear();
        SettingsFolder.clear();
        AppFixture::TearDown();
    }

    // A module whose run has started and which last reported charging; its
    // link is closed, so the stop cannot be sent.
    ModulePtr AddRunningModule(uint8_t address)
    {
        auto m = std::make_shared<TZRMModule>();
        m->Address = address;
        m->ConnectString = QStringLiteral("LAN:127.0.0.1:9");
        ZRMModules.Add(m);
        TRunEnv env;
        env.log = [this](LogRecord r) { logged.push_back(std::move(r)); };
        env.text = [](const QString &) {};
        env.wait = [this](const std::function<bool()> &done, int64_t timeoutMs) {
            if (!done())
                ++waits;
            return PumpUntil(done, timeoutMs);
        };
        AttachRunControl(m, env);
        m->Status.DeviceMode = proto::mdCharge;  // as it last reported
        m->RunState = rsRunning;
        m->RunStarted = true;
        m->TotalTime = 5000;
        m->ControlTimer->OnTimer = [](TThreadTimer &) {};
        m->ControlTimer->SetEnabled(true);
        return m;
    }

    std::vector<LogRecord> logged;
    int waits = 0;
};

TEST_F(ShutdownModules, StepsUnhookStopAndSaveEveryModule)
{
    // The window builds its own modules from config.ini: none here.
    QFile config(ConfigIniPath());
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("[Common]\nModules count=0\n");
    config.close();
    TfrmMain main(Folder());
    const ModulePtr a = AddRunningModule(1);
    const ModulePtr b = AddRunningModule(2);
    main.ModulesCount = 2;
    ShuttingDown = true;

    main.StopControlTimers();
    for (const ModulePtr &m : {a, b}) {
        EXPECT_FALSE(m->ControlTimer->Enabled());
        EXPECT_FALSE(m->ControlTimer->OnTimer);
    }

    main.StopAllModules(true);
    int stops = 0;
    for (const LogRecord &r : logged) {
        if (r.Type == LogKind::StopMethod) {
            ++stops;
            EXPECT_EQ(r.Reason, TStopReason::LeftSilent) << "the exit left them with no link to stop them";
            EXPECT_EQ(r.OperationTime, 5000);
        }
    }
    EXPECT_EQ(stops, 2);
    for (const ModulePtr &m : {a, b})
        EXPECT_EQ(m->RunState, rsStopped);
    EXPECT_EQ(waits, 0) << "no wait for a stop that could not be sent";

    main.SaveSettings();
    QFile f(ConfigIniPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("[Connection1]")));
    EXPECT_TRUE(text.contains(QStringLiteral("[Connection2]")));
    EXPECT_TRUE(text.contains(QStringLiteral("ConnectString=LAN:127.0.0.1:9")));
    EXPECT_FALSE(text.contains(QStringLiteral("UserConf"))) << "no calibration without coefficients";
}

}  // namespace
