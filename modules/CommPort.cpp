// The serial port component: properties, opening and closing, the rings' ends.
#include "modules/CommPort.h"

#include <QFile>
#include <QRegularExpression>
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

// These errors from a modem-line ioctl mean the device has no such lines, so SetLine counts the
// request as done rather than failed.
bool NoModemLines(int err) { return err == ENOTTY || err == EINVAL; }  // a pty has none

}  // namespace

TCommPort::TCommPort()
{
    // By default all nine events (bits 0 to 8) are watched except evRxEventChar.
    monitorEvents_ = TEventStates(0x1FF & ~EventBit(evRxEventChar));
}

TCommPort::~TCommPort()
{
    ClosePort();
}

void TCommPort::SetComNumber(int number)
{
    // Changing the port closes it and the caller must reopen it. The name is rebuilt only for
    // positive numbers, so 0 keeps the old name.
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
        // The first run of digits becomes the number, so "ttyUSB12" gives 12. A name with no
        // digits, or digits too long for int, sets 0; an empty name leaves comNumber_ as it was.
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
    // While closed only the stored value changes, and OpenPort applies it later. While open, the
    // value is stored only if the ioctl succeeded or the device lacks modem lines.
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
    // The rings are sized at open, so a new size takes effect by closing and reopening, and any
    // buffered bytes are lost.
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
    // A closed port and a failed query both report 0.
    if (fd_ < 0 || ::ioctl(fd_, TIOCOUTQ, &n) != 0)
        return 0;
    return uint32_t(std::max(n, 0));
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
    // With no name the number is formatted as COMn, so ComNumber 0 maps to an empty path and
    // OpenPort does nothing.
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
    // tcgetattr fails on anything that is not a terminal, so an ordinary file path stops here with
    // its errno kept in lastError_.
    if (::tcgetattr(fd, &probe) != 0) {  // not a tty: never treat a file as a port
        lastError_ = errno;
        ::close(fd);
        return;
    }
    ::ioctl(fd, TIOCEXCL);  // no second opener while we hold it
    {
        // The three locks are taken in the same order as in ClosePort, so no other thread sees the
        // new fd alongside rings of the old size.
        std::lock_guard<std::mutex> o(outLock_), i(inLock_), f(fdLock_);
        out_.Reset(outSize_);
        in_.Reset(inSize_);
        fd_ = fd;
    }
    lastError_ = 0;
    ApplySettings();

    // A new session number makes hand-overs queued by an earlier I/O thread stale. The flags are
    // reset before the thread starts because it reads and sets them.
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

    // open_ is set before SetDTR and SetRTS so they reach the tty instead of only storing the
    // value.
    open_ = true;
    SetDTR(dtr_);
    SetRTS(rts_);
    if (OnOpen)
        OnOpen(this, lastError_);
}

void TCommPort::ClosePort()
{
    // Returns at once when already closed, so the destructor and the setters can call it every
    // time.
    if (!open_.load() && !io_.joinable())
        return;
    cts_ = dsr_ = dcd_ = ring_ = false;
    // stop_ is set before Wake so the thread, woken from poll, sees it and returns. join then
    // waits for it before the fd and the rings are freed.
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
        // Only a full ring that has storage means the I/O thread dropped POLLIN. A ring with no
        // storage is never refilled, so there is no wake.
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
    // Example: 3 ticks give a 165 ms break; negative ticks count as 0.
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
    // Reads the tty now, unlike CTS() and its siblings, which return the values last stored.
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

