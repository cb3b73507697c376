#pragma once
// The text trace file "Test1.log": one time-stamped line per entry, cp1251,
// CR LF. One global instance, FileLog, lives for the whole process.
#include <QByteArray>
#include <QString>

#include <mutex>

class TFileLog {
public:
    // Opens the file (created when missing). Only the instance that gets the
    // exclusive lock on it empties and writes it: a second program started in
    // the same folder leaves the first one's log alone and writes nothing.
    // Only a log of its own is opened: a regular file under the name itself
    // (never through a symbolic link), with no other name (no hard link),
    // owned by this user, and empty or beginning with a stamped line as the
    // log writes it. Anything else (a pipe, a device, a link to a database
    // or to the settings, a file of other contents) is left as it is, as is
    // a file that cannot be opened or emptied: a line on standard error says
    // why, NotKeptWhy keeps it for the window, and nothing is written.
    explicit TFileLog(const QString &path = QStringLiteral("Test1.log"));
    virtual ~TFileLog();
    TFileLog(const TFileLog &) = delete;
    TFileLog &operator=(const TFileLog &) = delete;

    bool IsOpen() const;
    void Close();
    // Appends the text and CR LF in one write. The text stays one line:
    // control characters (below 0x20, 0x7F to 0x9F) and the line and
    // paragraph separators U+2028, U+2029 are written as escapes, "\r", "\n"
    // and "\t" for the common ones, "\xHH" or "\uHHHH" for the others, so
    // text from outside (a folder's name) can neither break a line nor forge one.
    void Write(const QString &text);
    // Write of "hh:mm:ss.zzz : " (local time) and the text.
    void WriteStamped(const QString &text);
    // WriteStamped, and an empty line after it in the same write (the end
    // of a traced statement).
    void WriteStampedThenBlank(const QString &text);

    // The stamp as WriteStamped puts it in front of the text.
    static QString Stamp();

    // Why the log is not kept, in the operator's words, and its file's
    // absolute path; empty when it is kept, or left to the program instance
    // that keeps it. Set only by the constructor.
    const QString &NotKeptWhy() const { return notKeptWhy_; }
    const QString &NotKeptPath() const { return notKeptPath_; }

private:
    void Put(const QByteArray &line);
    // Opens and empties the log; why it is not kept, or empty.
    QString Open(const QString &path);

    QString notKeptPath_;
    QString notKeptWhy_;

    mutable std::mutex mutex_;
    int fd_ = -1;
};

extern TFileLog FileLog;
