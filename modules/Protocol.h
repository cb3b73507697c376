#pragma once
// Frame layout and command codes of the module protocol, shared by the
// program's request builders, its receive path and the simulated device.
#include <cstddef>
#include <cstdint>

namespace proto {

constexpr uint8_t kRequestStart = 0xA5;  // program -> module
constexpr uint8_t kReplyStart = 0x5A;    // module -> program
constexpr int kHeaderSize = 6;           // start, dst, src, N, sequence, command
constexpr int kMaxReplyN = 249;          // a length byte of 250+ means the stream is out of step
constexpr int kMaxFrameSize = kMaxReplyN + 5;
constexpr int kMaxAddress = 16;          // connector slots cover addresses 0..16
constexpr int kMaxCells = 90;

// The poll loop.
constexpr int kUnansweredLimit = 3;         // past this many unanswered requests a module is offline and not served
constexpr int kCellMissLimit = 3;           // cell-data replies in a row without cells before only status is polled
constexpr uint8_t kBroadcastAddress = 255;  // an address every module answers to
constexpr int kDeviceErrorFirst = 1;        // error codes the device itself reports: 1..239;
constexpr int kDeviceErrorLast = 239;       // 240 and up are the program's own (no answer, no link)
// The program's own codes for a set point the run could not have carried out:
// the device did not take it, or it could not be converted (no calibration).
constexpr int kErrSetPointRefused = 241;
constexpr int kErrNoCalibration = 242;
// The device took the stage's set point and then left it (stopped by
// itself, or put into another mode at the module): the run is not restarted
// behind the operator's back.
constexpr int kErrModeLeft = 243;
// The panel's codes for a running module: it does not answer, or its link
// is not open.
constexpr int kErrNoAnswer = 240;
constexpr int kErrNoLink = 255;

// Offsets within a frame.
constexpr int kOffStart = 0;
constexpr int kOffDst = 1;
constexpr int kOffSrc = 2;
constexpr int kOffLen = 3;
constexpr int kOffSeq = 4;
constexpr int kOffCmd = 5;
constexpr int kOffData = 6;

// Total frame size (CRC included) for a length byte N.
constexpr int FrameSize(int n) { return n + 5; }

enum Command : uint8_t {
    cmdStatus = 1,
    cmdUserConfig = 2,
    cmdSysConfig = 3,
    cmdVersion = 4,
    cmdMemory = 5,
    cmdAck = 7,
    cmdCellData = 17,
};

enum DeviceMode : uint8_t {
    mdStopOpen = 0,
    mdCharge = 1,
    mdDischarge = 2,
    mdStopClosed = 16,
    mdSetCharge = 17,
    mdSetDischarge = 18,
};

// Sub-commands of cmdMemory.
constexpr uint8_t kMemFreeSpace = 1;
constexpr uint8_t kMemWriteRecord = 3;
constexpr uint8_t kMemErase = 32;
constexpr uint8_t kRecordHeader = 0xAA;
constexpr uint8_t kRecordStage = 0x55;

}  // namespace proto

// CRC-8/MAXIM (reflected 0x8C, init 0, no final XOR) over every byte of a
// frame before its CRC byte. Crc8("123456789") == 0xA1.
uint8_t Crc8(const uint8_t *bytes, std::size_t count);
