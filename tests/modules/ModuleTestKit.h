#pragma once
// Small builders shared by the module protocol tests: a fake link and reply
// frames as the receive path hands them over (without the CRC byte).
#include "modules/ModuleLink.h"
#include "modules/Protocol.h"
#include "modules/ZRMModule.h"
#include "shell/Bytes.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

struct FakeLink : IModuleLink {
    std::atomic<bool> Open{true};
    std::atomic<int> Queued{0};
    struct Move {
        TZRMModule *Module;
        int From;
        int To;
    };
    std::vector<Move> Moves;

    bool IsOpen() const override { return Open; }
    bool MoveSlot(TZRMModule *m, int from, int to) override
    {
        Moves.push_back({m, from, to});
        return true;
    }
    void RequestQueued() override { ++Queued; }
};

using Bytes = std::vector<uint8_t>;

// A reply frame from address src: 5A 00 src N seq cmd data (no CRC).
inline T_Bytes Reply(uint8_t src, uint8_t cmd, const Bytes &data)
{
    Bytes f = {proto::kReplyStart, 0, src, static_cast<uint8_t>(2 + data.size()), 0, cmd};
    f.insert(f.end(), data.begin(), data.end());
    return T_Bytes(f.data(), static_cast<int>(f.size()));
}

// Appends a little-endian word.
inline void PutWord(Bytes &b, uint16_t w)
{
    b.push_back(static_cast<uint8_t>(w & 0xFF));
    b.push_back(static_cast<uint8_t>(w >> 8));
}

inline Bytes Words(std::initializer_list<uint16_t> words)
{
    Bytes b;
    for (uint16_t w : words)
        PutWord(b, w);
    return b;
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The calibration the simulated devices read with (raw / 100 for every
// channel): with it a set point can be converted.
inline void Calibrate(TUserConfig &c)
{
    c.K1Ic = c.K1Id = c.K1U = c.K1Add = 10000;
    c.BIc = c.BId = c.BU = c.BAdd = 0;
    c.DIc = c.DId = c.DU = c.DAdd = 6;
}

// Every packet taken from the module's queue, oldest first.
inline std::vector<TZRMPacket> Drain(TZRMModule &m)
{
    std::vector<TZRMPacket> out;
    while (auto p = m.TakeRequest())
        out.push_back(std::move(*p));
    return out;
}

// The module answers on its link and has been read there: a status reading
// answering a request of its own (the requests queued so far are taken).
inline void ReadOnItsLink(TZRMModule &m)
{
    m.Online = true;
    m.RequestStatus();
    Drain(m);
    m.StatusSerial = m.RequestSerial;
}

// The device behind a module's fake link, as the run tests need it: takes
// the set-mode requests from the module's queue as the connector would send
// them (each mode kept in `modes`) and follows them; each look is a status
// poll, answered with what the device then reports. A stop is confirmed
// `stopDelay` ms later (never when negative); a device reporting an error
// code stays stopped, and clears the code `clearDelay` ms after a stop
// (never when negative).
struct FakeDevice {
    int stopDelay = 0;
    int clearDelay = -1;
    std::optional<uint64_t> stopAt, clearAt;
    std::vector<int> modes;

    // One look at the module, `now` ms on the test's clock.
    void Serve(TZRMModule &m, uint64_t now)
    {
        // The connector's poll: the reading below answers a request of its own.
        m.RequestStatus();
        for (const TZRMPacket &p : Drain(m)) {
            if (p.Data.size() != 13 || p.Data[proto::kOffCmd] != proto::cmdStatus)
                continue;
            const int mode = p.Data[proto::kOffData];
            modes.push_back(mode);
            if (mode == proto::mdStopOpen) {
                if (stopDelay >= 0)
                    stopAt = now + uint64_t(stopDelay);
                if (clearDelay >= 0 && m.Status.DeviceError != 0)
                    clearAt = now + uint64_t(clearDelay);
            } else if (m.Status.DeviceError == 0) {
                m.Status.DeviceMode = static_cast<uint8_t>(mode);
                stopAt.reset();
            }
        }
        if (stopAt && now >= *stopAt) {
            m.Status.DeviceMode = proto::mdStopOpen;
            stopAt.reset();
        }
        if (clearAt && now >= *clearAt) {
            m.Status.DeviceError = 0;
            clearAt.reset();
        }
        m.StatusSerial = m.RequestSerial;
    }
};
