#include "modules/CommPort.h"


#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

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

constexpr uint32_t kBauds[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                               19200, 38400, 56000, 57600, 115200, 128000, 256000};

speed_t SpeedOf(TBaudRate rate)
{
    switch (rate) {
    case cbr110: return B110;
    case cbr300: return B300;
    case cbr600: return B600;
    case cbr1200: return B1200;
    case cbr2400: return B2400;
    case cbr4800: return B4800;
    case cbr9600: return B9600;
    case cbr19200: return B19200;
    case cbr38400: return B38400;
    case cbr57600: return B57600;
    case cbr115200: return B115200;
    default: return B0;  // 14400, 56000, 128000, 256000: no termios speed
    }
}

bool NoModemLines(int err) { return err == ENOTTY || err == EINVAL; }  // a pty has none

bool GoneError(int err) { return err == EIO || err == ENXIO || err == ENODEV || err == EPIPE; }

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

uint32_t BaudOf(TBaudRate rate)
{
    return rate >= cbr110 && rate <= cbr256000 ? kBauds[rate] : 0;
}

// ---------------------------------------------------------------- TByteRing

void TByteRing::Reset(uint32_t size)
{
    data_.reset(size ? new uint8_t[size] : nullptr);
    size_ = size;
    start_ = used_ = 0;
}

void TByteRing::Release()
{
    Reset(0);
}

uint8_t *TByteRing::WriteSpan(uint32_t &length)
{
    if (used_ >= size_) {
        length = 0;
        return nullptr;
    }
    const uint32_t w = start_ + used_;
    if (w < size_) {
        length = size_ - w;  // up to the ring's end
        return data_.get() + w;
    }
    length = start_ - (w - size_);  // wrapped: up to the oldest byte
    return data_.get() + (w - size_);
}

void TByteRing::Commit(uint32_t n)
{
    used_ += std::min(n, Free());
}

const uint8_t *TByteRing::ReadSpan(uint32_t &length) const
{
    if (used_ == 0) {
        length = 0;
        return nullptr;
    }
    length = std::min(used_, size_ - start_);
    return data_.get() + start_;
}

void TByteRing::Consume(uint32_t n)
{
    n = std::min(n, used_);
    used_ -= n;
    start_ = size_ ? (start_ + n) % size_ : 0;
}

uint32_t TByteRing::Put(const uint8_t *bytes, uint32_t n)
{
    uint32_t done = 0;
    while (done < n) {  // at most two stretches
        uint32_t room;
        uint8_t *at = WriteSpan(room);
        if (room == 0)
            break;
        const uint32_t k = std::min(room, n - done);
        std::memcpy(at, bytes + done, k);
        Commit(k);
        done += k;
    }
    return done;
}

uint32_t TByteRing::Get(uint8_t *bytes, uint32_t n)
{
    uint32_t done = 0;
    while (done < n) {
        uint32_t held;
        const uint8_t *at = ReadSpan(held);
        if (held == 0)
            break;
        const uint32_t k = std::min(held, n - done);
        std::memcpy(bytes + done, at, k);
        Consume(k);
        done += k;
    }
    return done;
}

// ---------------------------------------------------------------- TCommPort

TCommPort::TCommPort()
{
    monitorEvents_ = TEventStates(0x1FF & ~EventBit(evRxEventChar));
}

TCommPort::~TCommPort()
{
    ClosePort();
}

void TCommPort::SetComNumber(int number)
{
    ClosePort();
    comNumber_ = number;
    if (number > 0)
        comName_ = QStringLiteral("COM") + QString::number(number);
}

void TCommPort::SetComName(const QString &name)
{
    ClosePort();
    comName_ = name;
    if (!name.isEmpty()) {
        static const QRegularExpression digits(QStringLiteral("[0-9]+"));
        const auto m = digits.match(name);
        bool ok = false;
        const int n = m.hasMatch() ? m.captured().toInt(&ok) : 0;
        comNumber_ = ok ? n : 0;
    }
}

void TCommPort::SetOpen(bool open)
{
    if (open == open_.load())
        return;
    if (open)
        OpenPort();
    else
        ClosePort();
}

void TCommPort::SetDTR(bool on)
{
    if (!open_.load() || SetLine(TIOCM_DTR, on))
        dtr_ = on;
}

void TCommPort::SetRTS(bool on)
{
    if (!open_.load() || SetLine(TIOCM_RTS, on))
        rts_ = on;
}

void TCommPort::SetInSize(uint32_t size)
{
    const bool wasOpen = open_.load();
    ClosePort();
    inSize_ = size;
    if (wasOpen)
        OpenPort();
}

void TCommPort::SetOutSize(uint32_t size)
{
    const bool wasOpen = open_.load();
    ClosePort();
    outSize_ = size;
    if (wasOpen)
        OpenPort();
}

uint32_t TCommPort::InBuffUsed() const
{
    std::lock_guard<std::mutex> g(inLock_);
    return in_.Used();
}

uint32_t TCommPort::OutBuffUsed() const
{
    std::lock_guard<std::mutex> g(outLock_);
    return out_.Used();
}

uint32_t TCommPort::InBuffFree() const
{
    std::lock_guard<std::mutex> g(inLock_);
    return in_.Free();
}

uint32_t TCommPort::OutBuffFree() const
{
    std::lock_guard<std::mutex> g(outLock_);
    return out_.Free();
}

uint32_t TCommPort::OutQueCount() const
{
    std::lock_guard<std::mutex> g(fdLock_);
    int n = 0;
    if (fd_ < 0 || ::ioctl(fd_, TIOCOUTQ, &n) != 0)
        return 0;
    return uint32_t(std::max(n, 0));
}

void TCommPort::SetBaud(uint32_t bitsPerSecond)
{
    for (int i = cbr110; i <= cbr256000; ++i)
        if (kBauds[i] == bitsPerSecond)
            SetBaudRate(TBaudRate(i));
}

void TCommPort::SetBaudRate(TBaudRate rate)
{
    baudRate_ = rate;
    if (open_.load())
        ApplySettings();
}

void TCommPort::SetControl(TComControl control)
{
    control_ = control;
    if (open_.load())
        ApplySettings();
}

void TCommPort::SetParity(TParity parity)
{
    parity_ = parity;
    if (open_.load())
        ApplySettings();
}

void TCommPort::SetStopBits(TStopBits stopBits)
{
    stopBits_ = stopBits;
    if (open_.load())
        ApplySettings();
    LogBitWarning();
}

void TCommPort::SetDataBits(uint16_t bits)
{
    dataBits_ = bits >= 5 && bits <= 8 ? bits : 8;
    if (open_.load())
        ApplySettings();
    LogBitWarning();
}

void TCommPort::SetXoffLim(uint32_t limit)
{
    xoffLim_ = uint16_t(std::min<uint32_t>({limit, inSize_, 65535u}));
}

void TCommPort::SetXonChar(uint8_t c)
{
    xonChar_ = c;
    if (open_.load())
        ApplySettings();
}

void TCommPort::SetXoffChar(uint8_t c)
{
    xoffChar_ = c;
    if (open_.load())
        ApplySettings();
}

QString TCommPort::BitWarning() const
{
    if (dataBits_ == 5 && stopBits_ == sb2_0)
        return QStringLiteral("Invalid combination (5 data bits with 2 stop bits)");
    if (dataBits_ >= 6 && dataBits_ <= 8 && stopBits_ == sb1_5)
        return QStringLiteral("Invalid combination (6,7 or 8 data bits with 1.5 stop bits)");
    return QString();
}

// Logged, not shown: the setters run inside a connector's Open, where a modal
// box would stop the link's opening behind a dialog.
void TCommPort::LogBitWarning() const
{
    const QString text = BitWarning();
    if (!text.isEmpty())
        qWarning("COM port warning: %s", qPrintable(text));
}

// Builds the whole line state from the stored settings. A value the driver
// refuses (a speed termios has no constant for) leaves it unapplied and
// stored; no error is shown.
bool TCommPort::ApplySettings()
{
    std::lock_guard<std::mutex> g(fdLock_);
    termios t{};
    if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0)
        return false;
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;

    t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    t.c_cflag &= ~tcflag_t(CRTSCTS);
    if (control_ == ccSoft)
        t.c_iflag |= IXON | IXOFF;
    else if (control_ == ccHard)
        t.c_cflag |= CRTSCTS;
    t.c_cc[VSTART] = xonChar_;
    t.c_cc[VSTOP] = xoffChar_;

    bool ok = true;
    const speed_t speed = SpeedOf(baudRate_);
    if (speed == B0 || ::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0)
        ok = false;

    t.c_cflag &= ~tcflag_t(PARENB | PARODD | CMSPAR);
    switch (parity_) {
    case paNone: break;
    case paOdd: t.c_cflag |= PARENB | PARODD; break;
    case paEven: t.c_cflag |= PARENB; break;
    case paMark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case paSpace: t.c_cflag |= PARENB | CMSPAR; break;
    }
    // One stop bit, or two (a UART sends 1.5 when 5 data bits ask for two).
    if (stopBits_ == sb1_0)
        t.c_cflag &= ~tcflag_t(CSTOPB);
    else
        t.c_cflag |= CSTOPB;
    t.c_cflag &= ~tcflag_t(CSIZE);
    switch (dataBits_) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
    }
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
        lastError_ = errno;
        return false;
    }
    return ok;
}

bool TCommPort::SetLine(int line, bool on)
{
    std::lock_guard<std::mutex> g(fdLock_);
    if (fd_ < 0)
        return false;
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) == 0)
        return true;
    return NoModemLines(errno);
}

void TCommPort::ReadLines()
{
    std::lock_guard<std::mutex> g(fdLock_);
    int lines = 0;
    if (fd_ < 0 || ::ioctl(fd_, TIOCMGET, &lines) != 0)
        lines = 0;
    cts_ = (lines & TIOCM_CTS) != 0;
    dsr_ = (lines & TIOCM_DSR) != 0;
    dcd_ = (lines & TIOCM_CAR) != 0;
    ring_ = (lines & TIOCM_RNG) != 0;
}

QString TCommPort::DevicePath() const
{
    return ComPortPath(comName_.isEmpty() ? QStringLiteral("COM") + QString::number(comNumber_)
                                          : comName_);
}

void TCommPort::OpenPort()
{
    if (open_.load())
        return;
    const QString path = DevicePath();
    if (path.isEmpty())
        return;
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        lastError_ = errno;
        return;
    }
    termios probe{};
    if (::tcgetattr(fd, &probe) != 0) {  // not a tty: never treat a file as a port
        lastError_ = errno;
        ::close(fd);
        return;
    }
    ::ioctl(fd, TIOCEXCL);  // no second opener while we hold it
    {
        std::lock_guard<std::mutex> o(outLock_), i(inLock_), f(fdLock_);
        out_.Reset(outSize_);
        in_.Reset(inSize_);
        fd_ = fd;
    }
    lastError_ = 0;
    ApplySettings();

    ++session_;
    stop_ = false;
    lost_ = false;
    dataPosted_ = false;
    pendingEvents_ = 0;
    writeResult_ = true;
    eventMask_ = 0;
    wake_.Drain();
    ReadLines();
    io_ = std::thread(&TCommPort::IoLoop, this, fd, session_, monitorEvents_);

    open_ = true;
    SetDTR(dtr_);
    SetRTS(rts_);
    if (OnOpen)
        OnOpen(this, lastError_);
}

void TCommPort::ClosePort()
{
    if (!open_.load() && !io_.joinable())
        return;
    cts_ = dsr_ = dcd_ = ring_ = false;
    stop_ = true;
    Wake();
    if (io_.joinable())
        io_.join();
    {
        std::lock_guard<std::mutex> o(outLock_), i(inLock_), f(fdLock_);
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        out_.Release();
        in_.Release();
    }
    open_ = false;
    ++session_;  // hand-overs of this session still queued are dropped
    if (OnClose)
        OnClose(this);
}

bool TCommPort::IsEnabled() const
{
    std::lock_guard<std::mutex> g(fdLock_);
    return fd_ >= 0;
}

bool TCommPort::Alive() const
{
    if (!open_.load() || lost_.load())
        return false;
    std::lock_guard<std::mutex> g(fdLock_);
    termios t{};
    return fd_ >= 0 && ::tcgetattr(fd_, &t) == 0;
}

uint32_t TCommPort::PutBlock(const uint8_t *bytes, uint32_t n)
{
    if (!bytes || n == 0 || lost_.load())
        return 0;
    uint32_t taken;
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> g(outLock_);
        wasEmpty = out_.Used() == 0;
        taken = out_.Put(bytes, n);  // no storage while closed: takes nothing
    }
    if (taken > 0 && wasEmpty)
        Wake();  // otherwise the I/O thread is already waiting to write
    return taken;
}

uint32_t TCommPort::GetBlock(uint8_t *bytes, uint32_t n)
{
    if (!bytes || n == 0)
        return 0;
    uint32_t given;
    bool wasFull;
    {
        std::lock_guard<std::mutex> g(inLock_);
        wasFull = in_.Exists() && in_.Free() == 0;
        given = in_.Get(bytes, n);
    }
    if (given > 0 && wasFull)
        Wake();  // the I/O thread stopped reading while the ring was full
    return given;
}

uint32_t TCommPort::PutString(const char *text)
{
    return text ? PutBlock(reinterpret_cast<const uint8_t *>(text), uint32_t(std::strlen(text))) : 0;
}

uint8_t TCommPort::GetChar()
{
    uint8_t c = 0;
    GetBlock(&c, 1);
    return c;
}

void TCommPort::FlushInBuffer()
{
    {
        std::lock_guard<std::mutex> f(fdLock_);
        if (fd_ >= 0)
            ::tcflush(fd_, TCIFLUSH);
    }
    std::lock_guard<std::mutex> g(inLock_);
    in_.Clear();
}

void TCommPort::FlushOutBuffer()
{
    {
        std::lock_guard<std::mutex> f(fdLock_);
        if (fd_ >= 0)
            ::tcflush(fd_, TCOFLUSH);
    }
    std::lock_guard<std::mutex> g(outLock_);
    out_.Clear();
}

bool TCommPort::SetBreak(bool on)
{
    std::lock_guard<std::mutex> g(fdLock_);
    return fd_ >= 0 && ::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0;
}

void TCommPort::SendBreak(int ticks)
{
    SetBreak(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(ticks, 0) * 55));
    SetBreak(false);
}

bool TCommPort::GetModemState(int line)
{
    int mask;
    switch (line) {
    case 1: mask = TIOCM_CTS; break;
    case 2: mask = TIOCM_DSR; break;
    case 3: mask = TIOCM_RNG; break;
    case 4: mask = TIOCM_CAR; break;
    default: return false;
    }
    std::lock_guard<std::mutex> g(fdLock_);
    int lines = 0;
    return fd_ >= 0 && ::ioctl(fd_, TIOCMGET, &lines) == 0 && (lines & mask) != 0;
}

void TCommPort::PowerOn()
{
    SetDTR(true);
    SetRTS(true);
}

void TCommPort::PowerOff()
{
    SetDTR(false);
    SetRTS(false);
}

// ---------------------------------------------------------------- I/O thread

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
    auto watched = [monitor](TEventState e) { return (monitor & EventBit(e)) != 0; };
    LineState lines = ReadModemLines(fd);
    const bool watchLines = lines.ok && (watched(evCTS) || watched(evDSR) ||
                                         watched(evRlsd) || watched(evRing));
    ErrorCounts counts = ReadErrorCounts(fd);
    const bool watchErrors = counts.ok && (watched(evBreak) || watched(evError));
    uint32_t monitoredFlags = 0;
    for (int e = evRxChar; e <= evRing; ++e)
        if (watched(TEventState(e)))
            monitoredFlags |= commev::Flag(TEventState(e));
    int64_t writePausedUntil = 0;

    while (!stop_.load()) {
        short want = 0;
        bool outPending;
        {
            std::lock_guard<std::mutex> g(inLock_);
            if (in_.Free() > 0)
                want |= POLLIN;
        }
        {
            std::lock_guard<std::mutex> g(outLock_);
            outPending = out_.Used() > 0;
        }
        int timeout = -1;
        if (outPending) {
            const int64_t wait = writePausedUntil - NowMs();
            if (wait > 0)
                timeout = int(wait);
            else
                want |= POLLOUT;
        }
        if (watchLines && (timeout < 0 || timeout > kLinePollMs))
            timeout = kLinePollMs;

        pollfd p[2] = {{fd, want, 0}, {wake_.Fd(), POLLIN, 0}};
        const int r = ::poll(p, 2, timeout);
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
            for (;;) {
                std::lock_guard<std::mutex> g(inLock_);
                uint32_t room;
                uint8_t *at = in_.WriteSpan(room);
                if (room == 0)
                    break;
                const ssize_t n = ::read(fd, at, room);
                if (n > 0) {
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
        if (watchErrors && (events & commev::RxChar)) {
            const ErrorCounts now = ReadErrorCounts(fd);
            if (now.ok) {
                if (now.breaks != counts.breaks) events |= commev::Break;
                if (now.errors != counts.errors) events |= commev::Err;
                counts = now;
            }
        }

        events &= monitoredFlags;
        if (events)
            PostEvents(session, events);

        if (gone) {
            lost_ = true;
            PostLost(session);
            return;
        }
    }
}

void TCommPort::PostData(uint64_t session)
{
    if (dataPosted_.exchange(true))
        return;  // one hand-over at a time: it reports whatever the ring holds then
    mailbox_.Post([this, session] {
        dataPosted_ = false;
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
    if (pendingEvents_.fetch_or(events) != 0)
        return;  // a hand-over is queued and will see these too
    mailbox_.Post([this, session] { FireEvents(session); });
}

void TCommPort::FireEvents(uint64_t session)
{
    const uint32_t mask = pendingEvents_.exchange(0);
    if (session != session_)
        return;
    eventMask_ = mask;
    const std::weak_ptr<int> alive = life_;  // a handler may free the port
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

// ---------------------------------------------------------------- names

QString ComPortPath(const QString &name)
{
    const QString n = name.trimmed();
    if (n.isEmpty())
        return {};
    if (n.startsWith(QLatin1Char('/')))
        return n;
    static const QRegularExpression comN(QStringLiteral("^COM([0-9]+)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const auto m = comN.match(n);
    if (m.hasMatch()) {
        bool ok = false;
        const int number = m.captured(1).toInt(&ok);
        if (!ok || number < 1)
            return {};
        return QStringLiteral("/dev/ttyS") + QString::number(number - 1);
    }
    return QStringLiteral("/dev/") + n;
}

void EnumComPorts(QStringList &list, const QString &sysClassTty)
{
    list.clear();
    static const QRegularExpression ttyS(QStringLiteral("^ttyS([0-9]+)$"));
    const QDir dir(sysClassTty);
    QList<int> uarts;
    QStringList others;
    for (const QString &name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        // Virtual terminals and the like have no device behind them.
        if (!QFileInfo::exists(dir.filePath(name + QStringLiteral("/device"))))
            continue;
        const auto m = ttyS.match(name);
        if (!m.hasMatch()) {
            others << name;
            continue;
        }
        // A ttyS node exists for every possible legacy port; only those with
        // a UART (type not 0, "unknown") are real.
        QFile type(dir.filePath(name + QStringLiteral("/type")));
        if (!type.open(QIODevice::ReadOnly))
            continue;
        bool ok = false, okIndex = false;
        const int t = QString::fromLatin1(type.readAll()).trimmed().toInt(&ok);
        const int index = m.captured(1).toInt(&okIndex);
        if (ok && okIndex && t != 0 && index < INT_MAX)
            uarts << index;
    }
    std::sort(uarts.begin(), uarts.end());
    for (int index : uarts)
        list << QStringLiteral("COM") + QString::number(index + 1);
    others.sort();
    list << others;
}
