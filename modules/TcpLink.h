#pragma once
// The TCP client link: a non-blocking socket with TCP_NODELAY. Open waits for
// the connection with the event loop running; the connector thread reads it
// when the socket polls readable. A peer that closes or resets its end makes
// the link report closed.
#include "modules/Transport.h"

#include <atomic>

class TTcpLink final : public ITransport {
public:
    ~TTcpLink() override { Close(); }

    // "HOST:PORT". The host must be a numeric address: a name would have to
    // be resolved here, on the main thread, for as long as the resolver takes.
    bool Open(const QString &address) override;
    bool IsOpen() const override { return open_.load(); }
    int Write(const uint8_t *bytes, int count) override;
    int ReadableFd() const override { return fd_; }
    int Read(uint8_t *buf, int size) override;
    void Close() override;

private:
    int Fail(int err);
    // One address: a non-blocking connect, waited for at most timeoutMs.
    int TryAddress(const struct addrinfo *a, int timeoutMs);

    int fd_ = -1;  // changed by the main thread and the connector thread, under the connector's link lock
    std::atomic<bool> open_{false};
    QString address_;  // for the log
};
