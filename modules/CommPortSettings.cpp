// The port settings: the property setters and the termios state built from them.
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

// Bits per second by TBaudRate value: BaudOf and SetBaud index it by the enum value, so entry i is
// the rate of the TBaudRate whose value is i.
constexpr uint32_t kBauds[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                               19200, 38400, 56000, 57600, 115200, 128000, 256000};

// Gives the termios constant for a rate. B0 marks a rate that has none, and ApplySettings takes it
// as refused, never as the hang-up speed.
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

}  // namespace

uint32_t BaudOf(TBaudRate rate)
{
    // A value outside cbr110..cbr256000 gives 0 instead of reading past the table.
    return rate >= cbr110 && rate <= cbr256000 ? kBauds[rate] : 0;
}

void TCommPort::SetBaud(uint32_t bitsPerSecond)
{
    // An unlisted rate such as 250000 matches no entry and leaves the stored rate as it was; the
    // entries are distinct, so at most one matches.
    for (int i = cbr110; i <= cbr256000; ++i)
        if (kBauds[i] == bitsPerSecond)
            SetBaudRate(TBaudRate(i));
}

void TCommPort::SetBaudRate(TBaudRate rate)
{
    baudRate_ = rate;
    // While the port is closed the value is only stored. On an open port the whole line state is
    // rebuilt at once, and a refusal is not passed back to the caller.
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
    // The combination is stored and applied even when BitWarning objects to it; it is only logged.
    LogBitWarning();
}

void TCommPort::SetDataBits(uint16_t bits)
{
    // A count outside 5..8 falls back to 8, so both 4 and 9 store 8.
    dataBits_ = bits >= 5 && bits <= 8 ? bits : 8;
    if (open_.load())
        ApplySettings();
    LogBitWarning();
}

void TCommPort::SetXoffLim(uint32_t limit)
{
    // Clamped to the input size and to 16 bits: a limit of 100000 with an inSize_ of 4096 stores
    // 4096. It is only stored and is not put on an open line.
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
    // Held for the whole read, change and write, so no other holder of fdLock_ uses or changes the
    // descriptor in between.
    std::lock_guard<std::mutex> g(fdLock_);
    termios t{};
    if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0)
        return false;
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // Non-canonical read: a blocking read returns as soon as one byte is there, with no inter-byte
    // timer.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;

    // Both kinds of flow control are cleared first, so a change from software to hardware flow
    // never leaves the other one on.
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
    // On a refused speed, t keeps the speed that tcgetattr read, so the line goes on at its
    // previous rate while every other setting still applies; this failure does not set lastError_.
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
    // Only a tcsetattr failure records errno; after a successful write the result is still false
    // when the speed was refused.
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
        lastError_ = errno;
        return false;
    }
    return ok;
}

