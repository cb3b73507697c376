#include "shell/TextLog.h"

#include "platform/Codepage.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

TFileLog FileLog;

TFileLog::TFileLog(const QString &path)
{
    const QByteArray p = QFile::encodeName(path);
    // No O_TRUNC: the file is emptied only once we hold its lock.
    const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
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
    QByteArray line = ToCp1251(text);
    line.append("\r\n", 2);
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
