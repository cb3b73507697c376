#pragma once
// The search link: probes one module address at a time with a
// system-configuration request and recognises the reply.
#include "modules/uConnector.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

// The probe request: A5, address, 0, N 2, sequence, command 3, CRC.
std::array<uint8_t, 7> ProbeFrame(uint8_t address, uint8_t sequence);

// Reassembles replies byte by byte and tells whether a valid command-3 reply
// from the probed address arrived. Stray bytes, a wrong start or destination,
// a length byte of 250 or more and a bad CRC each cost one byte; what follows
// is examined again at once, so a reply behind junk is never missed.
class TProbeParser {
public:
    static constexpr int kBufferSize = 2048;

    void Reset(int probeAddress);  // a new probe: empty buffer, Found cleared
    void Feed(const uint8_t *bytes, int count);
    bool Found() const { return found_; }
    int ProbeAddress() const { return probeAddress_; }

private:
    void Examine();

    std::array<uint8_t, kBufferSize> rx_{};
    int count_ = 0;
    int probeAddress_ = -1;
    bool found_ = false;
};

// The seam the search driver probes through: one link at a time.
class ISearchLink {
public:
    virtual ~ISearchLink() = default;
    // Closes what is open, then opens the link of the kind ("COM", "FTD232",
    // "LAN") at the address; true when it is open.
    virtual bool OpenLink(const QString &kind, const QString &address) = 0;
    virtual void CloseLink() = 0;
    // Sends one probe; Found turns true when its reply arrives.
    virtual void Probe(int address) = 0;
    virtual bool Found() const = 0;
};

// The search link over the program's transports. Held by a shared pointer
// (a TCP open keeps the connector alive across its wait).
class TFindZRMConnector final : public TConnector, public ISearchLink {
public:
    TFindZRMConnector();
    ~TFindZRMConnector() override;

    void SetupPort(ITransport &t) override;
    bool OpenLink(const QString &kind, const QString &address) override;
    void CloseLink() override;
    void Probe(int address) override;
    bool Found() const override { return found_.load(); }

    uint8_t Sequence() const { return sequence_; }

protected:
    void Execute() override;

private:
    void OnProbeReceive(const uint8_t *bytes, int count);

    uint8_t sequence_ = 0;          // main thread
    std::mutex parserLock_;         // guards parser_: main thread (serial, FTDI) and connector thread (TCP)
    TProbeParser parser_;
    std::atomic<bool> found_{false};
};
