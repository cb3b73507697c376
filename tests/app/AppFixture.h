#pragma once
// A program folder of its own for each test, and the program-wide settings
// put back to their built-in values before and after it.
#include "shell/Settings.h"
#include "app/AppSettings.h"
#include "data/Method.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

inline void ResetProgramSettings()
{
    for (const TTimerSetting &t : TimerSettings)
        t.Value->store(t.Default);
    ImportFolder.clear();
    ExportFolder.clear();
    ErrorFolder.clear();
    ReportExeFile = kDefaultReportExeFile;
    MethodsUpdateTime = QDateTime(QDate(2000, 1, 1), QTime(0, 0));
    ErrorSeen = false;
    ShuttingDown = false;
    LightPalette = false;
    PaletteApplied = false;
}

// A method of one charge stage without an end condition, 12 V: the module
// charges until it is stopped.
inline void BindEndlessCharge(TMethodAKB &b, double amperes)
{
    b.MethodName = QStringLiteral("Заряд");
    b.MethodId = 1;
    b.Currency = amperes;
    b.Voltage = 12;
    TStage charge;
    charge.StageType = kStageCharge;
    charge.CurrencyCharge = 1;
    charge.VoltageCharge = 1.2;
    b.Stages = {charge};
}

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ResetProgramSettings();
    }
    void TearDown() override { ResetProgramSettings(); }

    QString Folder() const { return dir_.path(); }
    QString PathOf(const QString &name) const { return dir_.path() + QLatin1Char('/') + name; }

    static QByteArray ReadBytes(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void WriteBytes(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

private:
    QTemporaryDir dir_;
};
