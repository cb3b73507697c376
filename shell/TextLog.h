#pragma once
// The text trace file "Test1.log": one time-stamped line per entry, cp1251,
// CR LF. One global instance, FileLog, lives for the whole process.
#include <QString>

#include <mutex>

class TFileLog {
public:
    // Opens the file (created when missing). Only the instance that gets the
    // exclusive lock on it empties and writes it: a second program started in
    // the same folder leaves the first one's log alone and writes nothing.
    explicit TFileLog(const QString &path = QStringLiteral("Test1.log"));
    virtual ~TFileLog();
    TFileLog(const TFileLog &) = delete;
    TFileLog &operator=(const TFileLog &) = delete;

    bool IsOpen() const;
    void Close();
    // Appends the text and CR LF in one write.
    void Write(const QString &text);
    // Write of "hh:mm:ss.zzz : " (local time) and the text.
    void WriteStamped(const QString &text);

    // The stamp as WriteStamped puts it in front of the text.
    static QString Stamp();

private:
    mutable std::mutex mutex_;
    int fd_ = -1;
};

extern TFileLog FileLog;
