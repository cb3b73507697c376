// The port's I/O thread and its hand-overs to the main thread.
#include "modules/CommPort.h"

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A write the tty refuses (other than "try again" or "gone") is retried after
// this pause rather than at once, so a failing port does not spin the thread.
constexpr int kWriteRetryPauseMs = 100;
// Modem lines have no readiness event that poll can wait for; while line
// events are watched the I/O thread looks at them this often.
constexpr int kLinePollMs = 20;

// After these errno values the tty is treated as gone and the port is closed rather than retried.
bool GoneError(int err) { return err == EIO || err == ENXIO || err == ENODEV || err == EPIPE; }

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

namespace {

struct LineState {
    bool ok = false;
    int lines = 0;
};

LineState ReadModemLines(int fd)
{
    LineState s;
    s.ok = ::ioctl(fd, TIOCMGET, &s.lines) == 0;
    return s;
}

struct ErrorCounts {
    bool ok = false;
    int breaks = 0;
    int errors = 0;
};

ErrorCounts ReadErrorCounts(int fd)
{
    serial_icounter_struct c{};
    ErrorCounts e;
    // c is zeroed first, so a failed query gives zero counts. errors sums the framing, overrun,
    // parity and buffer-overrun counts, and any change in that sum raises Err.
    e.ok = ::ioctl(fd, TIOCGICOUNT, &c) == 0;
    e.breaks = c.brk;
    e.errors = c.frame + c.overrun + c.parity + c.buf_overrun;
    return e;
}

}  // namespace

// The one thread of an open port: reads into the input ring while it has
// room, writes the output ring while it holds bytes, and notes line events.
// It sleeps in poll on the tty and the wake-up eventfd; PutBlock, GetBlock
// and ClosePort write the eventfd.
void TCommPort::IoLoop(int fd, uint64_t session, TEventStates monitor)
{
    // monitor is a copy taken at open, so SetMonitorEvents affects only the next open.
    auto watched = [monitor](TEventState e) { return (monitor & EventBit(e)) != 0; };
    LineState lines = ReadModemLines(fd);
    const bool watchLines = lines.ok && (watched(evCTS) || watched(evDSR) ||
                                         watched(evRlsd) || watched(evRing));
    ErrorCounts counts = ReadErrorCounts(fd);
    const bool watchErrors = counts.ok && (watched(evBreak) || watched(evError));
    uint32_t monitoredFlags = 0;
    // The TEventState bits and the commev flags line up one to one, so for example evTxEmpty (2)
    // maps to TxEmpty 0x4.
    for (int e = evRxChar; e <= evRing; ++e)
        if (watched(TEventState(e)))
            monitoredFlags |= commev::Flag(TEventState(e));
    int64_t writePausedUntil = 0;

    while (!stop_.load()) {
        short want = 0;
        bool outPending;
        {
            std::lock_guard<std::mutex> g(inLock_);
            // POLLIN is asked for only while the input ring has room. When the ring is full the
            // thread stops reading until GetBlock's Wake restarts it.
            if (in_.Free() > 0)
                want |= POLLIN;
        }
        {
            std::lock_guard<std::mutex> g(outLock_);
            outPending = out_.Used() > 0;
        }
        int timeout = -1;
        if (outPending) {
            // After a failed write, POLLOUT is withheld until the pause ends, and poll sleeps out
            // what remains. Example: with 30 ms left the timeout is 30.
            const int64_t wait = writePausedUntil - NowMs();
            if (wait > 0)
                timeout = int(wait);
            else
                want |= POLLOUT;
        }
        // Modem lines are sampled at least every 20 ms, even when there is nothing to read or
        // write.
        if (watchLines && (timeout < 0 || timeout > kLinePollMs))
            timeout = kLinePollMs;

        pollfd p[2] = {{fd, want, 0}, {wake_.Fd(), POLLIN, 0}};
        const int r = ::poll(p, 2, timeout);
        // Any poll failure other than a signal ends the thread and has the main thread close the
        // port.
        if (r < 0) {
            if (errno == EINTR)
                continue;
            PostLost(session);
            return;
        }
        if (p[1].revents & POLLIN)
            wake_.Drain();
        if (stop_.load())
            return;

        uint32_t events = 0;
        bool gone = (p[0].revents & POLLNVAL) != 0;

        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const uint8_t eventChar = eventChar_.load();
            uint32_t got = 0;
            // Reads until the ring is full or the tty has nothing more. Each pass holds inLock_
            // around one span only, so GetBlock can run between passes.
            for (;;) {
                std::lock_guard<std::mutex> g(inLock_);
                uint32_t room;
                uint8_t *at = in_.WriteSpan(room);
                if (room == 0)
                    break;
                const ssize_t n = ::read(fd, at, room);
                if (n > 0) {
                    // Only the bytes just read are searched, so an event character already in the
                    // ring does not trigger again.
                    if (watched(evRxEventChar) && std::memchr(at, eventChar, size_t(n)))
                        events |= commev::RxFlag;
                    in_.Commit(uint32_t(n));
                    got += uint32_t(n);
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n == 0 || (n < 0 && errno != EAGAIN))
                    gone = true;  // hung up (EOF) or the device went away (EIO)
                break;
            }
            if (got > 0) {
                events |= commev::RxChar;
                PostData(session);
            }
            if (p[0].revents & (POLLHUP | POLLERR))
                gone = true;
        }

        // outLock_ is held for the whole write burst, so a concurrent PutBlock waits on the mutex.
        // The tty is nonblocking, so each write returns at once.
        if (!gone && (p[0].revents & POLLOUT)) {
            std::lock_guard<std::mutex> g(outLock_);
            for (;;) {
                uint32_t held;
                const uint8_t *at = out_.ReadSpan(held);
                if (held == 0)
                    break;
                const ssize_t n = ::write(fd, at, held);
                if (n > 0) {
                    writeResult_ = true;
                    out_.Consume(uint32_t(n));
                    if (out_.Used() == 0)
                        events |= commev::TxEmpty;
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && errno != EAGAIN) {
                    writeResult_ = false;
                    if (GoneError(errno))
                        gone = true;
                    else
                        writePausedUntil = NowMs() + kWriteRetryPauseMs;
                }
                break;
            }
        }

        if (watchLines) {
            const LineState now = ReadModemLines(fd);
            if (now.ok) {
                // XOR against the previous sample marks each line that changed in either
                // direction, so both rising and falling edges raise an event.
                const int changed = now.lines ^ lines.lines;
                if (changed & TIOCM_CTS) events |= commev::Cts;
                if (changed & TIOCM_DSR) events |= commev::Dsr;
                if (changed & TIOCM_CAR) events |= commev::Rlsd;
                if (changed & TIOCM_RNG) events |= commev::Ring;
                lines = now;
                cts_ = (now.lines & TIOCM_CTS) != 0;
                dsr_ = (now.lines & TIOCM_DSR) != 0;
                dcd_ = (now.lines & TIOCM_CAR) != 0;
                ring_ = (now.lines & TIOCM_RNG) != 0;
            }
        }
        // Counters are compared only on passes where bytes arrived, so a break or error with no
        // data is reported along with the next received bytes.
        if (watchErrors && (events & commev::RxChar)) {
            const ErrorCounts now = ReadErrorCounts(fd);
            if (now.ok) {
                if (now.breaks != counts.breaks) events |= commev::Break;
                if (now.errors != counts.errors) events |= commev::Err;
                counts = now;
            }
        }

        // Events that were seen but not watched are dropped here, for example TxEmpty when
        // evTxEmpty is not in the monitor set.
        events &= monitoredFlags;
        if (events)
            PostEvents(session, events);

        if (gone) {
            // lost_ is set at once, so PutBlock stops taking bytes and Lost() reports it before
            // the main thread closes the port.
            lost_ = true;
            PostLost(session);
            return;
        }
    }
}

void TCommPort::PostData(uint64_t session)
{
    // Only the first caller after a delivery posts. The queued handler clears the flag before it
    // reads the count, so bytes that arrive later get a new post.
    if (dataPosted_.exchange(true))
        return;  // one hand-over at a time: it reports whatever the ring holds then
    mailbox_.Post([this, session] {
        dataPosted_ = false;
        // session_ is compared on the main thread, where it changes, so a hand-over queued before
        // a close or a reopen is dropped.
        if (session != session_ || !open_.load())
            return;
        const uint32_t count = InBuffUsed();
        if (count > 0 && OnDataReceived) {
            const TDataEvent handler = OnDataReceived;  // the handler may free the port
            handler(this, count);
        }
    });
}

void TCommPort::PostEvents(uint64_t session, uint32_t events)
{
    // Bits merge into pendingEvents_, and FireEvents takes them all with exchange(0), so bits
    // added after that take cause a new post.
    if (pendingEvents_.fetch_or(events) != 0)
        return;  // a hand-over is queued and will see these too
    mailbox_.Post([this, session] { FireEvents(session); });
}

void TCommPort::FireEvents(uint64_t session)
{
    // The pending set is emptied even for a stale session, so later events post again.
    const uint32_t mask = pendingEvents_.exchange(0);
    if (session != session_)
        return;
    eventMask_ = mask;
    const std::weak_ptr<int> alive = life_;  // a handler may free the port
    // The firing order is fixed: line changes first, then data, then transmit and break. Err comes
    // last because its handler also receives lastError_.
    const std::pair<uint32_t, TNotifyEvent TCommPort::*> order[] = {
        {commev::Cts, &TCommPort::OnCTSSignal},     {commev::Rlsd, &TCommPort::OnDCDSignal},
        {commev::Dsr, &TCommPort::OnDSRSignal},     {commev::Ring, &TCommPort::OnRingSignal},
        {commev::RxChar, &TCommPort::OnRxDSignal},  {commev::RxFlag, &TCommPort::OnRxEventSignal},
        {commev::TxEmpty, &TCommPort::OnTxDSignal}, {commev::Break, &TCommPort::OnBreakSignal},
    };
    for (const auto &[flag, member] : order) {
        if ((mask & flag) && this->*member) {
            const TNotifyEvent handler = this->*member;
            handler(this);
            // A handler may have destroyed the port. life_ goes with it, so the loop stops before
            // it touches any members.
            if (alive.expired())
                return;
        }
    }
    if ((mask & commev::Err) && OnErrorSignal) {
        const TErrorEvent handler = OnErrorSignal;
        handler(this, lastError_);
    }
}

void TCommPort::PostLost(uint64_t session)
{
    mailbox_.Post([this, session] {
        if (session != session_)
            return;
        qWarning("Serial port %s: the device hung up or went away; closing it",
                 qPrintable(DevicePath()));
        ClosePort();
    });
}

