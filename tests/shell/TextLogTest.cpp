// The text log: line format, code page, the file shared by two program
// instances started from one folder, and what under its name is not its own.
#include "shell/TextLog.h"

#include "platform/Codepage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTime>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

QByteArray Contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the process writes to standard error while it lives.
class StderrCapture {
public:
    StderrCapture()
    {
        if (file_.open()) {
            std::fflush(stderr);
            saved_ = ::dup(2);
            ::dup2(file_.handle(), 2);
        }
    }
    ~StderrCapture() { Restore(); }
    QString Text()
    {
        Restore();
        file_.seek(0);
        return QString::fromUtf8(file_.readAll());
    }

private:
    void Restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    QTemporaryFile file_;
    int saved_ = -1;
};

}  // namespace

TEST(TextLog, LinesAreStampedCp1251WithCrLf)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Test1.log");
    const QTime before = QTime::currentTime();
    {
        TFileLog log(path);
        ASSERT_TRUE(log.IsOpen());
        log.WriteStamped("TDBLoger::startStage");
        log.WriteStamped("");
        log.WriteStamped("Ёмкость «АКБ»");
        log.WriteStampedThenBlank("insert into t values (:v)");
        log.Write("plain");
        log.Write("");
    }
    const QByteArray bytes = Contents(path);
    const QList<QByteArray> lines = bytes.split('\n');
    ASSERT_EQ(lines.size(), 8);  // the last CR LF leaves an empty tail
    const QRegularExpression stamped("^(\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d\\d\\d) : (.*)\r$");
    const auto first = stamped.match(QString::fromLatin1(lines[0]));
    ASSERT_TRUE(first.hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(first.captured(5), "TDBLoger::startStage");
    const QTime stamp(first.captured(1).toInt(), first.captured(2).toInt(), first.captured(3).toInt(),
                      first.captured(4).toInt());
    EXPECT_LE(std::abs(before.msecsTo(stamp)), 5000);
    EXPECT_TRUE(stamped.match(QString::fromLatin1(lines[1])).captured(5).isEmpty());
    // cp1251: Ё 0xA8, м 0xEC, « 0xAB.
    EXPECT_TRUE(lines[2].endsWith(QByteArray(" : \xA8\xEC\xEA\xEE\xF1\xF2\xFC \xAB\xC0\xCA\xC1\xBB\r")))
        << lines[2].toHex().toStdString();
    // A statement's trace is followed by an empty line.
    EXPECT_EQ(stamped.match(QString::fromLatin1(lines[3])).captured(5), "insert into t values (:v)");
    EXPECT_EQ(lines[4], "\r");
    EXPECT_EQ(lines[5], "plain\r");
    EXPECT_EQ(lines[6], "\r");
    EXPECT_TRUE(bytes.endsWith("\r\n"));
}

// Text from outside (a folder's name, a file's contents) cannot break a line
// of the log nor forge one: each control character, and each line or
// paragraph separator, is written as a visible escape.
TEST(TextLog, ControlCharactersFromOutsideStayOnTheirLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Test1.log");
    const struct {
        QString text, written;
    } rows[] = {
        {u"Папка 2030-01-01\n12:00:00.000 : Метод записан"_s, u"Папка 2030-01-01\\n12:00:00.000 : Метод записан"_s},
        {u"a\r\nb\rc"_s, u"a\\r\\nb\\rc"_s},
        {u"a\u2028b\u2029c\u0085d"_s, u"a\\u2028b\\u2029c\\x85d"_s},
        {u"tab\there, bell\a, nul"_s + QChar(0) + u", esc\x1b, del\x7f"_s,
         u"tab\\there, bell\\x07, nul\\x00, esc\\x1B, del\\x7F"_s},
        {u"C:\\Kestrano\\ \"кавычки\" «ёлки»"_s, u"C:\\Kestrano\\ \"кавычки\" «ёлки»"_s},
    };
    {
        TFileLog log(path);
        for (const auto &r : rows)
            log.WriteStamped(r.text);
        log.Write(rows[0].text);
        log.WriteStampedThenBlank(rows[1].text);
    }
    QStringList lines = FromCp1251(Contents(path)).split(u"\r\n"_s);
    ASSERT_EQ(lines.size(), std::size(rows) + 4) << lines.join(u'|').toStdString();
    const QRegularExpression stamp(u"^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d : "_s);
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_TRUE(stamp.match(lines[i]).hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(lines[i].remove(stamp), rows[i].written);
    }
    EXPECT_EQ(lines[std::size(rows)], rows[0].written);
    EXPECT_EQ(lines[std::size(rows) + 1].remove(stamp), rows[1].written);
    EXPECT_EQ(lines[std::size(rows) + 2], QString());
    EXPECT_EQ(lines[std::size(rows) + 3], QString()) << "after the last CR LF";
}

TEST(TextLog, EachStartEmptiesTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Test1.log");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("23:59:59.999 : left over from the last run\r\n");
    }
    TFileLog log(path);
    EXPECT_TRUE(log.IsOpen());
    EXPECT_TRUE(Contents(path).isEmpty());
    log.Write("new");
    EXPECT_EQ(Contents(path), "new\r\n");
}

TEST(TextLog, ASecondInstanceLeavesTheFirstOnesLogAloneAndWritesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Test1.log");
    const QByteArray one = "00:00:00.001 : one\r\n", two = "00:00:00.002 : two\r\n";
    TFileLog first(path);
    first.Write(QString::fromLatin1(one.chopped(2)));
    {
        TFileLog second(path);
        EXPECT_FALSE(second.IsOpen());
        EXPECT_TRUE(second.NotKeptWhy().isEmpty()) << "the first one keeps it";
        second.Write("from the second");
        second.WriteStamped("from the second");
        EXPECT_EQ(Contents(path), one);
    }
    first.Write(QString::fromLatin1(two.chopped(2)));
    EXPECT_EQ(Contents(path), one + two);
    first.Close();
    EXPECT_FALSE(first.IsOpen());
    first.Write("after close");
    EXPECT_EQ(Contents(path), one + two);
    // Once the first has closed it, a new instance takes the file over.
    TFileLog third(path);
    EXPECT_TRUE(third.IsOpen());
    EXPECT_TRUE(Contents(path).isEmpty());
}

TEST(TextLog, NameWithoutFolderLandsInTheCurrentDirectory)
{
    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    {
        TFileLog log;
        EXPECT_TRUE(log.IsOpen());
        EXPECT_TRUE(log.NotKeptWhy().isEmpty());
        log.Write("here");
    }
    QDir::setCurrent(old);
    EXPECT_EQ(Contents(dir.filePath("Test1.log")), "here\r\n");
}

// A log that cannot be opened (a folder that is not there or cannot be
// written, a file in the way) is said: on standard error at once, and kept,
// in Russian, for the window to say once it is up.
TEST(TextLog, ALogThatCannotBeOpenedIsSaidWithItsReason)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(u"file"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const struct {
        const char *name;
        QString path;
        QString why;
    } rows[] = {
        {"no such folder", dir.filePath(u"missing/folder/Test1.log"_s), u"файл не открывается: файла или папки нет"_s},
        {"a file in the folder's place", dir.filePath(u"file/Test1.log"_s),
         u"файл не открывается: часть пути — файл, а не папка"_s},
        {"a name too long", dir.filePath(QString(300, u'ж')), u"файл не открывается: слишком длинное имя"_s},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        StderrCapture err;
        TFileLog log(r.path);
        const QString said = err.Text();
        EXPECT_FALSE(log.IsOpen());
        EXPECT_EQ(log.NotKeptWhy(), r.why);
        EXPECT_EQ(log.NotKeptPath(), r.path);
        EXPECT_EQ(said, r.path + u": "_s + r.why + u", текстовый журнал не ведётся\n"_s);
        log.WriteStamped(u"dropped"_s);
    }
}

// Under the log's name may lie what is no file: a pipe (opening it for
// writing waits for a reader, for good), a device, a socket, a folder, or a
// link to one (refused as a link). The log opens at once without it, says so on standard error
// and writes nothing anywhere; the program starts as usual.
TEST(TextLog, WhatIsNoRegularFileIsRefusedAtOnceWithAMessage)
{
    struct Row {
        const char *name;
        std::function<bool(const QString &path, const QString &dir)> make;
        const char *why = "не обычный файл";
        bool byCurrentDirectory = false; // opened as the program does, by name alone
    };
    constexpr const char *kLink = "символическая ссылка";
    const auto fifo = [](const QString &path, const QString &) {
        return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
    };
    const auto linkTo = [](const QString &target) {
        return [target](const QString &path, const QString &) {
            return QFile::link(target, path);
        };
    };
    const Row rows[] = {
        {"pipe", fifo},
        {"pipe_by_name_in_the_current_directory", fifo, "не обычный файл", true},
        {"link_to_a_pipe",
         [&](const QString &path, const QString &dir) {
             const QString target = dir + u"/pipe"_s;
             return fifo(target, dir) && QFile::link(target, path);
         },
         kLink},
        {"link_to_dev_zero", linkTo(u"/dev/zero"_s), kLink},
        {"link_to_dev_null", linkTo(u"/dev/null"_s), kLink},
        {"folder", [](const QString &path, const QString &) { return QDir().mkdir(path); }},
        {"socket",
         [](const QString &path, const QString &) {
             const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             const QByteArray p = QFile::encodeName(path);
             std::strncpy(a.sun_path, p.constData(), sizeof a.sun_path - 1);
             const bool ok = s >= 0 && ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
             if (s >= 0)
                 ::close(s);
             return ok;
         }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"Test1.log"_s);
        ASSERT_TRUE(r.make(path, dir.path()));
        const QString old = QDir::currentPath();
        if (r.byCurrentDirectory) {
            ASSERT_TRUE(QDir::setCurrent(dir.path()));
        }

        StderrCapture err;
        auto opening = std::async(std::launch::async, [&] {
            return r.byCurrentDirectory ? std::make_unique<TFileLog>() : std::make_unique<TFileLog>(path);
        });
        const bool prompt = opening.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (!prompt) {
            // Give the waiting open its reader, so the test ends.
            const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
            opening.wait();
            if (reader >= 0)
                ::close(reader);
        }
        std::unique_ptr<TFileLog> log = opening.get();
        const QString said = err.Text();
        QDir::setCurrent(old);

        EXPECT_TRUE(prompt) << "the open waited";
        EXPECT_FALSE(log->IsOpen());
        EXPECT_EQ(log->NotKeptWhy(), QString::fromUtf8(r.why).startsWith(u"символическая"_s)
                                         ? u"символическая ссылка на другой файл"_s
                                         : QString::fromUtf8(r.why));
        EXPECT_TRUE(said.contains(u"Test1.log"_s) && said.contains(QString::fromUtf8(r.why)))
            << said.toStdString();
        EXPECT_EQ(said.count(u'\n'), 1) << "one line";
        log->WriteStamped(u"dropped"_s);
        log->Write(u"dropped"_s);
        log->WriteStampedThenBlank(u"dropped"_s);
        log->Close();
    }
}

// Test1.log may be another name of a file that is not the log: a symbolic or
// hard link to a database or to the settings, a copy of one, a file of
// somebody else's. Emptying it would destroy that file. The log opens none
// of them, leaves every byte as it was, says why in one line and writes
// nothing; a leftover of its own it still takes over (above).
TEST(TextLog, AFileThatIsNotItsOwnLogIsLeftWhole)
{
    const QByteArray database = QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\x01');
    const QByteArray settings = "[Common]\nModules count=4\n";
    struct Row {
        const char *name;
        // Makes Test1.log at `log`; the file whose bytes must stay goes to `other`.
        std::function<bool(const QString &log, const QString &other)> make;
        QByteArray bytes;  // what `other` holds
        const char *why;
    };
    const auto symlink = [](const QString &log, const QString &other) { return QFile::link(other, log); };
    const auto hardLink = [](const QString &log, const QString &other) {
        return ::link(QFile::encodeName(other).constData(), QFile::encodeName(log).constData()) == 0;
    };
    const auto sameFile = [](const QString &log, const QString &other) { return QFile::rename(other, log); };
    const Row rows[] = {
        {"symbolic link to a database", symlink, database, "символическая ссылка"},
        {"symbolic link to the settings", symlink, settings, "символическая ссылка"},
        {"symbolic link to an empty file", symlink, QByteArray(), "символическая ссылка"},
        {"symbolic link to a stamped file", symlink, "00:00:00.000 : x\r\n", "символическая ссылка"},
        {"hard link to a database", hardLink, database, "жёсткая ссылка"},
        {"hard link to the settings", hardLink, settings, "жёсткая ссылка"},
        {"hard link to an empty file", hardLink, QByteArray(), "жёсткая ссылка"},
        {"hard link to a stamped file", hardLink, "00:00:00.000 : x\r\n", "жёсткая ссылка"},
        {"a database under the name", sameFile, database, "не похож на журнал"},
        {"settings under the name", sameFile, settings, "не похож на журнал"},
        {"cut before a whole stamp", sameFile, "12:00:00.0", "не похож на журнал"},
        {"a stamp of the wrong form", sameFile, "12:00:00 : text\r\n", "не похож на журнал"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        QTemporaryDir dir;
        const QString log = dir.filePath(u"Test1.log"_s);
        const QString other = dir.filePath(u"AKB.db"_s);
        {
            QFile f(other);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(r.bytes), r.bytes.size());
        }
        ASSERT_TRUE(r.make(log, other));
        const QString file = QFileInfo::exists(other) ? other : log;

        StderrCapture err;
        {
            TFileLog textLog(log);
            EXPECT_FALSE(textLog.IsOpen());
            EXPECT_TRUE(textLog.NotKeptWhy().contains(QString::fromUtf8(r.why)));
            textLog.WriteStamped(u"dropped"_s);
            textLog.WriteStampedThenBlank(u"dropped"_s);
        }
        const QString said = err.Text();
        EXPECT_EQ(Contents(file), r.bytes);
        EXPECT_TRUE(said.startsWith(log) && said.contains(QString::fromUtf8(r.why)) &&
                    said.contains(u"текстовый журнал не ведётся"_s))
            << said.toStdString();
        EXPECT_EQ(said.count(u'\n'), 1) << "one line";
    }
}

// A link whose target is missing is not followed either: nothing is made
// where it points.
TEST(TextLog, ADanglingLinkMakesNoFileWhereItPoints)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(u"config.ini"_s);
    ASSERT_TRUE(QFile::link(target, dir.filePath(u"Test1.log"_s)));
    StderrCapture err;
    TFileLog log(dir.filePath(u"Test1.log"_s));
    EXPECT_FALSE(log.IsOpen());
    log.WriteStamped(u"dropped"_s);
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(err.Text().contains(u"символическая ссылка"_s));
}

// A log left by another user (root's, say) is not taken over.
TEST(TextLog, AFileOfAnotherUserIsLeftWhole)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Test1.log"_s);
    const QByteArray bytes = "00:00:00.000 : theirs\r\n";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    StderrCapture err;
    {
        TFileLog log(path);
        EXPECT_FALSE(log.IsOpen());
        log.WriteStamped(u"dropped"_s);
    }
    EXPECT_EQ(Contents(path), bytes);
    EXPECT_TRUE(err.Text().contains(u"другого пользователя"_s));
}
