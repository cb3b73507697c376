#pragma once
// The seam over the FTDI USB bridge library. The program talks to the
// bridge only through IFtdiApi; the real one wraps libftdi1, tests use a fake.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using FtdiHandle = uint32_t;  // 0: no device

class IFtdiApi {
public:
    virtual ~IFtdiApi() = default;

    // Serial numbers of the FTDI devices present, appended in bus order.
    // False when the bus cannot be read.
    virtual bool ListSerials(std::vector<std::string> &serials) = 0;
    // Opens the device whose serial number is serial (at most 16 characters
    // are compared). 0 when there is none or it cannot be opened.
    virtual FtdiHandle OpenBySerial(const std::string &serial) = 0;
    virtual bool SetBaudRate(FtdiHandle handle, int baud) = 0;
    // Codes as the bridge's own driver numbers them: data bits 7 or 8; stop
    // bits 0 one, 1 one and a half, 2 two; parity 0 none, 1 odd, 2 even,
    // 3 mark, 4 space.
    virtual bool SetDataCharacteristics(FtdiHandle handle, int dataBits, int stopBits,
                                        int parity) = 0;
    // Bytes read into buf, after waiting at most a few milliseconds; 0 when
    // none came; -1 when the device failed (unplugged).
    virtual int Read(FtdiHandle handle, uint8_t *buf, int size) = 0;
    // Bytes written; -1 on failure.
    virtual int Write(FtdiHandle handle, const uint8_t *bytes, int size) = 0;
    // False when the device no longer answers.
    virtual bool ModemStatus(FtdiHandle handle, uint16_t &status) = 0;
    virtual void Close(FtdiHandle handle) = 0;
};

// The process's libftdi1 implementation. Thread-safe: one lock is held
// around every library call.
std::shared_ptr<IFtdiApi> LibFtdiApi();
