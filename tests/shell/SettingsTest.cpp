/*
 * Checks the timer settings table in file order: each entry's default and its current value match
 * the expected list, the first and last entries point at TimeoutData and TransientTime, and the
 * key strings keep the exact text the settings file uses.
 */
#include "shell/Settings.h"

#include <QString>
#include <gtest/gtest.h>

TEST(Settings, TimerKeysAndDefaultsInFileOrder)
{
    const int defaults[11] = {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 0, 500};
    for (std::size_t i = 0; i < TimerSettings.size(); ++i) {
        EXPECT_EQ(TimerSettings[i].Default, defaults[i]) << i;
        EXPECT_EQ(TimerSettings[i].Value->load(), defaults[i]) << i;
    }
    EXPECT_EQ(TimerSettings[0].Value, &TimeoutData);
    EXPECT_EQ(TimerSettings[10].Value, &TransientTime);
    // The file's keys keep their doubled letter.
    EXPECT_TRUE(QString::fromUtf8(kKeyTimeoutSysConfig).endsWith(QStringLiteral("системных конфигурациоонных данных")));
    EXPECT_TRUE(QString::fromUtf8(kKeyTimeoutUserConfig).contains(QStringLiteral("конфигурациоонных")));
    EXPECT_EQ(QString::fromUtf8(kKeyTimeoutAnswer), QStringLiteral("максимальное время ожидания ответа"));
}
