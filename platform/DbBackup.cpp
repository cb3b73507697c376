#include "platform/DbBackup.h"

#include "platform/ErrnoText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <sqlite3.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace db {

namespace {

constexpr int kRetrySleepMs = 5;

Error ErrorOf(sqlite3 *h, int rc, const QString &what)
{
    return Error{rc, what + QStringLiteral(": ") + SqliteReason(rc, h ? sqlite3_errmsg(h) : nullptr), {}};
}

struct Handle {
    sqlite3 *h = nullptr;
    ~Handle()
    {
        if (h)
            sqlite3_close_v2(h);
    }
    // Closes now and reports whether everything was written and released.
    int Close()
    {
        const int rc = h ? sqlite3_close(h) : SQLITE_OK;
        if (rc == SQLITE_OK)
            h = nullptr;
        return rc;
    }
};

int Open(const QString &path, int flags, Handle &out)
{
    const QByteArray p = QFile::encodeName(path);
    const int rc = sqlite3_open_v2(p.constData(), &out.h, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (out.h)
        sqlite3_extended_result_codes(out.h, 1);
    return rc;
}

}  // namespace

Status BackupDatabase(const QString &source, const QString &target, int lockWaitMs)
{
    const QFileInfo src(source);
    if (!src.isFile())
        return Error{SQLITE_CANTOPEN, QStringLiteral("Нет файла %1").arg(source), {}};
    const QFileInfo dst(target);
    if (dst.exists() && dst.canonicalFilePath() == src.canonicalFilePath())
        return Error{SQLITE_MISUSE, QStringLiteral("Копия совпадает с исходным файлом %1").arg(source), {}};

    Handle in;
    if (const int rc = Open(source, SQLITE_OPEN_READONLY, in); rc != SQLITE_OK)
        return ErrorOf(in.h, rc, source);
    sqlite3_busy_timeout(in.h, lockWaitMs);

    // The new copy gets a name of its own in the target's folder, so the
    // rename below is atomic and an old copy is never half replaced.
    QTemporaryFile tmp(dst.absolutePath() + QStringLiteral("/.") + dst.fileName() + QStringLiteral(".XXXXXX"));
    tmp.setAutoRemove(true);
    if (!tmp.open())
        return Error{SQLITE_CANTOPEN, QStringLiteral("%1: %2").arg(target, ErrnoText(errno)), {}};
    const QString tmpPath = tmp.fileName();
    tmp.close();
    // An ordinary file's rights, not the private ones of a temporary file.
    QFile::setPermissions(tmpPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);

    Handle out;
    if (const int rc = Open(tmpPath, SQLITE_OPEN_READWRITE, out); rc != SQLITE_OK)
        return ErrorOf(out.h, rc, target);

    sqlite3_backup *b = sqlite3_backup_init(out.h, "main", in.h, "main");
    if (!b)
        return ErrorOf(out.h, sqlite3_errcode(out.h), target);
    // Everything in one step: the source is read under one read lock, which
    // gives a single consistent snapshot. A writer holding the lock makes the
    // step busy; it is retried until the wait runs out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lockWaitMs);
    int rc = SQLITE_OK;
    for (;;) {
        rc = sqlite3_backup_step(b, -1);
        if (rc == SQLITE_DONE)
            break;
        const int primary = rc & 0xFF;
        if ((primary == SQLITE_BUSY || primary == SQLITE_LOCKED) && std::chrono::steady_clock::now() < deadline) {
            sqlite3_sleep(kRetrySleepMs);
            continue;
        }
        break;
    }
    const int finish = sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE)
        return ErrorOf(in.h, rc, source);
    if (finish != SQLITE_OK)
        return ErrorOf(out.h, finish, target);
    if (const int c = out.Close(); c != SQLITE_OK)
        return ErrorOf(out.h, c, target);

    const QByteArray from = QFile::encodeName(tmpPath);
    const QByteArray to = QFile::encodeName(dst.absoluteFilePath());
    if (std::rename(from.constData(), to.constData()) != 0)
        return Error{SQLITE_IOERR, QStringLiteral("%1: %2").arg(target, ErrnoText(errno)), {}};
    tmp.setAutoRemove(false);  // renamed: nothing left to remove
    return Status::Ok();
}

}  // namespace db
