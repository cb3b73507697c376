/*
 * Defines the [Timers] time-outs and the program-wide flags with their start-up values, and the
 * table that pairs each key with its global and default; storing each Default through its Value
 * pointer, as the test fixture's reset does, brings back the values set here.
 */
#include "shell/Settings.h"

std::atomic<int> TimeoutData{1000};
std::atomic<int> TimeoutExtraData{1000};
std::atomic<int> TimeoutSysConfig{1000};
std::atomic<int> TimeoutUserConfig{1000};
std::atomic<int> TimeoutVersion{1000};
std::atomic<int> TimeoutMethodLoad{1000};
std::atomic<int> TimeoutStageLoad{1000};
std::atomic<int> TimeoutInfo{1000};
std::atomic<int> TimeoutAnswer{1000};
std::atomic<int> MinSendInterval{0};
std::atomic<int> TransientTime{500};

// Each flag starts false; the timer table does not cover them, so a reset clears them separately.
std::atomic<bool> ErrorSeen{false};
std::atomic<bool> ShuttingDown{false};
std::atomic<bool> LinksSuspended{false};

const std::array<TTimerSetting, 11> TimerSettings = {{
    {kKeyTimeoutData, &TimeoutData, 1000},
    {kKeyTimeoutExtraData, &TimeoutExtraData, 1000},
    {kKeyTimeoutSysConfig, &TimeoutSysConfig, 1000},
    {kKeyTimeoutUserConfig, &TimeoutUserConfig, 1000},
    {kKeyTimeoutVersion, &TimeoutVersion, 1000},
    {kKeyTimeoutMethodLoad, &TimeoutMethodLoad, 1000},
    {kKeyTimeoutStageLoad, &TimeoutStageLoad, 1000},
    {kKeyTimeoutInfo, &TimeoutInfo, 1000},
    {kKeyTimeoutAnswer, &TimeoutAnswer, 1000},
    {kKeyMinSendInterval, &MinSendInterval, 0},
    {kKeyTransientTime, &TransientTime, 500},
}};
