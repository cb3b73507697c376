/*
 * Connects a TCP client socket to a numeric HOST:PORT and moves bytes over it without blocking.
 * Open parses the address, then hands each resolved address to TryAddress under one shared
 * deadline. The first address that connects stores its descriptor in fd_ and sets open_. Write and
 * Read use fd_ with MSG_DONTWAIT and return 0 when the socket has no room or no data. Any other
 * error goes through Fail, which logs it and calls Close, so the link then reports closed.
 */
#include "modules/TcpLink.h"

#include "modules/uConnector.h"
#include "platform/Pump.h"

#include <QtGlobal>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void LogFailure(const QString &address, int err)
{
    qWarning("LAN link %s: %s", qPrintable(address), std::strerror(err));
}

}  // namespace

bool TTcpLink::Open(const QString &address)
{
    Close();
    address_ = address;
    const QString host = HostOf(address);
    const int port = PortOf(address);
    if (port < 1 || port > 65535) {
        qWarning("LAN link %s: port %d is out of range", qPrintable(address), port);
        return false;
    }
    using Clock = std::chrono::steady_clock;
    // One deadline covers every address: with 1000 ms and a first address that takes 700 ms to
    // fail, the next address gets the 300 ms left.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kLanConnectTimeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST makes getaddrinfo reject a host name instead of querying a resolver.
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    addrinfo *found = nullptr;
    const int gai = ::getaddrinfo(host.toUtf8().constData(), std::to_string(port).c_str(), &hints, &found);
    if (gai != 0 || !found) {
        qWarning("LAN link %s: \"%s\" is not a numeric address (host names are not looked up)",
                 qPrintable(address), qPrintable(host));
        return false;
    }
    // This value is kept when the deadline runs out before an address is tried.
    int err = ETIMEDOUT;
    for (addrinfo *a = found; a; a = a->ai_next) {
        const int left =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0) {
            err = ETIMEDOUT;
            break;
        }
        err = TryAddress(a, left);
        if (err == 0)
            break;
    }
    ::freeaddrinfo(found);
    if (err != 0)
        LogFailure(address, err);
    // TryAddress sets open_ only on success, so this is true exactly when one address connected.
    return open_.load();
}

int TTcpLink::TryAddress(const addrinfo *a, int timeoutMs)
{
    // The socket is non-blocking so connect returns at once with EINPROGRESS; the wait happens in
    // PumpUntil below.
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0)
        return errno;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int err = 0;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
        err = errno;
        // EINPROGRESS means the connect is under way: the socket polls writable once it settles,
        // and SO_ERROR then holds its result, 0 on success.
        if (err == EINPROGRESS) {
            const bool settled = PumpUntil(
                [fd] {
                    pollfd p{fd, POLLOUT, 0};
                    return ::poll(&p, 1, 0) > 0;
                },
                timeoutMs);
            if (!settled) {
                err = ETIMEDOUT;
            } else {
                socklen_t len = sizeof err;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                    err = errno;
            }
        }
    }
    if (err != 0) {
        ::close(fd);
        return err;
    }
    fd_ = fd;
    open_ = true;
    return 0;
}

int TTcpLink::Write(const uint8_t *bytes, int count)
{
    if (fd_ < 0)
        return -ENOTCONN;
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a signal.
        const ssize_t r = ::send(fd_, bytes, size_t(count), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0)
            return int(r);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return Fail(errno);
    }
}

int TTcpLink::Read(uint8_t *buf, int size)
{
    if (fd_ < 0)
        return -ENOTCONN;
    for (;;) {
        const ssize_t r = ::recv(fd_, buf, size_t(size), MSG_DONTWAIT);
        if (r > 0)
            return int(r);
        if (r == 0)
            return Fail(ECONNRESET);  // the peer closed its end
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return Fail(errno);
    }
}

int TTcpLink::Fail(int err)
{
    LogFailure(address_, err);
    Close();
    return -err;
}

void TTcpLink::Close()
{
    // open_ is cleared first and fd_ is set to -1 after, so a second Close does nothing.
    open_ = false;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}
