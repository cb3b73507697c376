#pragma once
// Small POSIX pieces shared by the simulator's link threads.
#include "platform/Mailbox.h"
#include "tools/sim/SimBus.h"

#include <cstdint>
#include <optional>
#include <string>

namespace sim::io {

// An eventfd that wakes a thread blocked in poll: the program's own.
using WakeFd = ::WakeFd;

// Milliseconds poll may block until the next due reply (-1: no limit).
int PollTimeoutMs(std::optional<SimStream::TimePoint> due);

// One open byte stream with its parser and its replies waiting to go out.
// Used by one thread only.
class Endpoint {
public:
    Endpoint(int fd, bool isSocket, SimBus &bus) : fd_(fd), isSocket_(isSocket), stream_(bus) {}
    int fd() const { return fd_; }
    // Reads what is there, at most maxBytes of it (the rest waits for the
    // next call); false when the stream ended or failed.
    bool ReadAvailable(std::size_t maxBytes = SIZE_MAX);
    // Writes what is due; false when the stream failed.
    bool Flush();
    bool WantsWrite() const { return !out_.empty(); }
    std::optional<SimStream::TimePoint> NextDue() const { return stream_.NextDue(); }

private:
    int fd_;
    bool isSocket_;
    SimStream stream_;
    Bytes out_;
};

std::string ErrnoText(const char *what);

}  // namespace sim::io
