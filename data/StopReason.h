#pragma once
// How a run ended, carried from whoever stops it to the message row that
// closes it in the run log (StopReasonText in data/RunLog.h).
#include <cstdint>

enum class TStopReason : uint8_t {
    OwnEnd,      // its own end: stages and cycles done, the method's time limit, no stages
    StopButton,  // a module's "Стоп", the common "Стоп", a new method over a run
    Disconnect,  // "Отключить"
    SetUp,       // the connection set-up: its guard and the rebuild of the modules
    Exit,        // the end of the program
    // The program ended with the stop not confirmed: the device answered
    // and read going (the operator's word, or the bound after a signal),
    // or it no longer answered.
    LeftGoing,
    LeftSilent,
};
