#pragma once
// Helpers for the simulator's own tests: hex bytes, reply parsing and
// blocking reads with a deadline.
#include "tools/sim/SimFrame.h"

#include "modules/Protocol.h"

#include <chrono>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace simtest {

using sim::Bytes;

// "5A 00 02" -> bytes.
inline Bytes Hex(const std::string &text)
{
    Bytes out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte)
        out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    return out;
}

inline std::vector<sim::Frame> Replies(const Bytes &bytes)
{
    sim::FrameParser parser(proto::kReplyStart);
    return parser.Push(bytes);
}

// Reads from fd until want bytes arrived or the time is up.
inline Bytes ReadFor(int fd, std::size_t want, int timeoutMs)
{
    Bytes out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < want) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        uint8_t buf[512];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

inline void WriteAll(int fd, const Bytes &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace simtest
