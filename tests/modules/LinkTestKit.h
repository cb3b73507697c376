#pragma once
// Small helpers for the link tests: a pty pair standing in for a serial
// device, and an event-loop wait for what the main thread is handed.
#include "platform/Pump.h"

#include <QString>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace linktest {

// The program's own wait, with a default bound for tests.
inline bool PumpUntil(const std::function<bool()> &done, int ms = 5000)
{
    return ::PumpUntil(done, ms);
}

// The device side of a pty: the test holds the master, the port opens the
// slave by its path.
struct Pty {
    int master = -1;
    QString slavePath;

    Pty()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            slavePath = QString::fromLocal8Bit(::ptsname(master));
    }
    ~Pty() { CloseMaster(); }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    void CloseMaster()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    size_t Write(const uint8_t *bytes, size_t n) const
    {
        const ssize_t r = ::write(master, bytes, n);
        return r > 0 ? size_t(r) : 0;
    }
    // Appends what the port has sent so far.
    void ReadInto(std::vector<uint8_t> &out) const
    {
        uint8_t buf[512];
        ssize_t r;
        while ((r = ::read(master, buf, sizeof buf)) > 0)
            out.insert(out.end(), buf, buf + r);
    }
    // Waits up to ms for the port to send something.
    bool WaitReadable(int ms) const
    {
        pollfd p{master, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0 && (p.revents & POLLIN);
    }
};

inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + i * 7 + i / 251);
    return v;
}

}  // namespace linktest
