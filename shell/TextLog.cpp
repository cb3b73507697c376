#include "shell/TextLog.h"

#include "platform/Codepage.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

TFileLog FileLog;

namespace {

// The text on one line: what could break it becomes a visible escape.
QString OneLine(const QString &text)
{
    const auto breaksTheLine = [](QChar ch) {
        const char16_t c = ch.unicode();
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
    };
    if (std::none_of(text.cbegin(), text.cend(), breaksTheLine))
        return text;
    static const char kHex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (!breaksTheLine(ch)) {
            out += ch;
        } else if (c == u'\r') {
            out += QLatin1String("\\r");
        } else if (c == u'\n') {
            out += QLatin1String("\\n");
        } else if (c == u'\t') {
            out += QLatin1String("\\t");
        } else {
            out += c <= 0xFF ? QLatin1String("\\x") : QLatin1String("\\u");
            for (int shift = c <= 0xFF ? 4 : 12; shift >= 0; shift -= 4)
                out += QLatin1Char(kHex[(c >> shift) & 0xF]);
        }
    }
    return out;
}

// Said once, on standard error: the log runs at static initialisation,
// before there is a window to say it in.
void SayNotAFile(const QByteArray &path)
{
    std::fprintf(stderr, "%s: не обычный файл, текстовый журнал не ведётся\n", path.constData());
}

}  // namespace

TFileLog::TFileLog(const QString &path)
{
    const QByteArray p = QFile::encodeName(path);
    // A pipe, device, socket or folder under the name (or a link to one) is
    // not opened at all: opening a pipe for writing waits for a reader, and
    // the program would never start.
    struct stat st {};
    if (::stat(p.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        SayNotAFile(p);
        return;
    }
    // O_NONBLOCK for one put there since: a pipe without a reader fails the
    // open at once (ENXIO) and fstat catches the rest. No O_TRUNC: the file
    // is emptied only once we hold its lock.
    const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        if (errno == ENXIO)
            SayNotAFile(p);
        return;
    }
    const bool stated = ::fstat(fd, &st) == 0;
    if (!stated || !S_ISREG(st.st_mode)) {
        if (stated)
            SayNotAFile(p);
        ::close(fd);
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

TFileLog::~TFileLog() { Close(); }

bool TFileLog::IsOpen() const
{
    std::lock_guard<std::mutex> lk(mutex_);
    return fd_ >= 0;
}

void TFileLog::Close()
{
    std::lock_guard<std::mutex> lk(mutex_);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void TFileLog::Write(const QString &text)
{
    Put(ToCp1251(OneLine(text)) + "\r\n");
}

void TFileLog::Put(const QByteArray &line)
{
    std::lock_guard<std::mutex> lk(mutex_);
    if (fd_ < 0)
        return;
    // A short or failed write is not reported: the trace must never stop the program.
    [[maybe_unused]] const ssize_t n = ::write(fd_, line.constData(), static_cast<size_t>(line.size()));
}

QString TFileLog::Stamp()
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    ::localtime_r(&ts.tv_sec, &local);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.2d:%.2d:%.2d.%.3d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ts.tv_nsec / 1000000));
    return QString::fromLatin1(buf);
}

void TFileLog::WriteStamped(const QString &text)
{
    Write(Stamp() + QStringLiteral(" : ") + text);
}

void TFileLog::WriteStampedThenBlank(const QString &text)
{
    Put(ToCp1251(OneLine(Stamp() + QStringLiteral(" : ") + text)) + "\r\n\r\n");
}
