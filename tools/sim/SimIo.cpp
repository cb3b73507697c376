/*
 * Helpers for poll-driven link threads. One turns the next due reply into a poll timeout. Endpoint
 * reads non-blocking bytes into its stream, then writes due replies, keeping in out_ whatever the
 * descriptor cannot take yet.
 */
#include "tools/sim/SimIo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace sim::io {

namespace {
constexpr std::size_t kMaxOutput = 64 * 1024;  // nobody reading: drop beyond this
}

int PollTimeoutMs(std::optional<SimStream::TimePoint> due)
{
    if (!due)
        return -1;
    using namespace std::chrono;
    // Rounding up keeps poll from waking just before the due time and finding nothing. For
    // example, 2.3 ms left gives 3; a time already past gives 0, and the wait is capped at 60000.
    const auto left = ceil<milliseconds>(*due - steady_clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 60000));
}

bool Endpoint::ReadAvailable(std::size_t maxBytes)
{
    uint8_t buf[4096];
    while (maxBytes > 0) {
        const ssize_t n = read(fd_, buf, std::min(sizeof buf, maxBytes));
        if (n > 0) {
            stream_.Receive(buf, static_cast<std::size_t>(n), std::chrono::steady_clock::now());
            maxBytes -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // A read of 0 means the peer closed; any other errno is a failure.
        return false;  // end of stream or error
    }
    return true;
}

bool Endpoint::Flush()
{
    Bytes due = stream_.TakeDue(std::chrono::steady_clock::now());
    // When the limit would be passed, the whole due batch is discarded rather than part of it, so
    // no frame is cut in the middle.
    if (out_.size() + due.size() <= kMaxOutput)
        out_.insert(out_.end(), due.begin(), due.end());
    while (!out_.empty()) {
        // MSG_NOSIGNAL makes a closed socket peer fail with an errno instead of raising SIGPIPE.
        const ssize_t n = isSocket_ ? send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL)
                                    : write(fd_, out_.data(), out_.size());
        if (n > 0) {
            out_.erase(out_.begin(), out_.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false;
    }
    return true;
}

std::string ErrnoText(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace sim::io
