#pragma once
// Program-wide time-out settings of config.ini [Timers]. The built-in
// defaults hold until start-up has read the file. Atomic, since connector
// threads read them while the main thread may set them.
#include <array>
#include <atomic>

extern std::atomic<int> TimeoutData;        // ms, status and set-mode replies
extern std::atomic<int> TimeoutExtraData;   // ms, cell-data replies
extern std::atomic<int> TimeoutSysConfig;   // ms, system configuration (and search probe)
extern std::atomic<int> TimeoutUserConfig;  // ms, user configuration read and write
extern std::atomic<int> TimeoutVersion;     // ms, versions and serial number
extern std::atomic<int> TimeoutMethodLoad;  // ms, free space, erase, method header
extern std::atomic<int> TimeoutStageLoad;   // ms, stage writes
extern std::atomic<int> TimeoutInfo;        // ms, only read and written back
extern std::atomic<int> TimeoutAnswer;      // ms, only read and written back
extern std::atomic<int> MinSendInterval;    // ms, least gap between two sends on a link
extern std::atomic<int> TransientTime;      // ms, settling time before end conditions count

// A module reported a device error code 1..239 since the program started; the
// exit then keeps copies of the databases and the settings file. Any thread.
extern std::atomic<bool> ErrorSeen;
// The shut-down has been asked for (or the main window was asked to close).
// Commands that start or connect modules refuse from then on, and check it
// again after each of their waits; walks that wait step by step (module
// search, method writing) end at their next step. Main thread writes.
extern std::atomic<bool> ShuttingDown;
// The connection set-up is open: connector threads send and queue nothing,
// received frames are checked but neither logged nor decoded, and control
// ticks and panel refreshes rest. Any thread.
extern std::atomic<bool> LinksSuspended;

inline constexpr char kTimersSection[] = "Timers";

// The [Timers] keys, exactly as the file has them (the doubled letter included).
inline constexpr char kKeyTimeoutData[] = "максимальное время ожидания ответа данных";
inline constexpr char kKeyTimeoutExtraData[] =
    "максимальное время ожидания ответа на запрос дополнительных данных";
inline constexpr char kKeyTimeoutSysConfig[] =
    "максимальное время ожидания ответа на запрос системных конфигурациоонных данных";
inline constexpr char kKeyTimeoutUserConfig[] =
    "максимальное время ожидания ответа на запрос пользовательских конфигурациоонных данных";
inline constexpr char kKeyTimeoutVersion[] = "максимальное время ожидания ответа на запрос данных о версии";
inline constexpr char kKeyTimeoutMethodLoad[] =
    "максимальное время ожидания ответа на процедуру загрузки метода";
inline constexpr char kKeyTimeoutStageLoad[] =
    "максимальное время ожидания ответа на процедуру загрузки этапа";
inline constexpr char kKeyTimeoutInfo[] = "максимальное время ожидания ответа на запрос информации";
inline constexpr char kKeyTimeoutAnswer[] = "максимальное время ожидания ответа";
inline constexpr char kKeyMinSendInterval[] = "минимальное время, через которое можно послать данные";
inline constexpr char kKeyTransientTime[] = "время переходных процессов";

// One [Timers] entry: its key (UTF-8), its global and its built-in default.
struct TTimerSetting {
    const char *Key;
    std::atomic<int> *Value;
    int Default;
};

// Every [Timers] entry in the order the file is written.
extern const std::array<TTimerSetting, 11> TimerSettings;
