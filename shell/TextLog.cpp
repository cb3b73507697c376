#include "shell/TextLog.h"

#include "platform/Codepage.h"
#include "platform/ErrnoText.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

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

// Functions, not QString constants: FileLog opens during static
// initialisation, before such constants of this file are made.
QString NotAFile() { return QStringLiteral("не обычный файл"); }
QString Link() { return QStringLiteral("символическая ссылка на другой файл"); }

// The stamp every line of ours begins with, "hh:mm:ss.zzz : ".
constexpr char kStampForm[] = "00:00:00.000 : ";
constexpr size_t kStampLength = sizeof kStampForm - 1;

// Whether the file holds nothing, or begins as a log of ours does: with a
// stamped line. Anything else (a database, settings, another program's
// file) is not ours to empty.
bool LooksLikeOurLog(int fd)
{
    char head[kStampLength];
    ssize_t n;
    do {
        n = ::pread(fd, head, sizeof head, 0);
    } while (n < 0 && errno == EINTR);
    if (n == 0)
        return true;
    if (n != static_cast<ssize_t>(kStampLength))
        return false;
    for (size_t i = 0; i < kStampLength; ++i) {
        const bool digit = head[i] >= '0' && head[i] <= '9';
        if (kStampForm[i] == '0' ? !digit : head[i] != kStampForm[i])
            return false;
    }
    return true;
}

// Why the open file is not a log of ours to empty and write; empty when it is.
QString NotOurs(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return QStringLiteral("файл не проверяется: ") + ErrnoText(errno);
    if (!S_ISREG(st.st_mode))
        return NotAFile();
    // Another name of the same file (a database, the settings) would be
    // emptied through this one.
    if (st.st_nlink > 1)
        return QStringLiteral("у файла есть другие имена (жёсткая ссылка)");
    if (st.st_uid != ::geteuid())
        return QStringLiteral("файл другого пользователя");
    return {};
}

}  // namespace

TFileLog::TFileLog(const QString &path)
{
    const QString why = Open(path);
    if (why.isEmpty())
        return;
    notKeptPath_ = QFileInfo(path).absoluteFilePath();
    notKeptWhy_ = why;
    // At once on standard error: the log opens at static initialisation,
    // before there is a window to say it in.
    std::fprintf(stderr, "%s: %s, текстовый журнал не ведётся\n", QFile::encodeName(notKeptPath_).constData(),
                 why.toUtf8().constData());
}

QString TFileLog::Open(const QString &path)
{
    const QByteArray p = QFile::encodeName(path);
    // A link is never followed: through one the log would empty whatever it
    // points to. A pipe, device, socket or folder under the name is not
    // opened at all: opening a pipe for writing waits for a reader, and the
    // program would never start.
    struct stat st {};
    if (::lstat(p.constData(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            return Link();
        if (!S_ISREG(st.st_mode))
            return NotAFile();
    }
    // O_NOFOLLOW and O_NONBLOCK for what is put there since the look: a link
    // fails the open (ELOOP), a pipe without a reader too (ENXIO). Read and
    // write, to see what the file holds before it is emptied; no O_TRUNC:
    // the file is emptied only once we hold its lock and know it is ours.
    const int fd = ::open(p.constData(),
                          O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0644);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP)
            return Link();
        if (err == ENXIO)
            return NotAFile();
        return QStringLiteral("файл не открывается: ") + ErrnoText(err);
    }
    struct Closer {
        int fd;
        ~Closer()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } closer{fd};
    if (const QString why = NotOurs(fd); !why.isEmpty())
        return why;
    // A second program in the same folder holds the lock: its log is left
    // alone, and not ours to tell of (the first one keeps it).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return {};
    if (!LooksLikeOurLog(fd))
        return QStringLiteral("файл не похож на журнал программы и не очищается");
    if (::ftruncate(fd, 0) != 0)
        return QStringLiteral("файл не очищается: ") + ErrnoText(errno);
    std::lock_guard<std::mutex> lk(mutex_);
    fd_ = std::exchange(closer.fd, -1);
    return {};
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
