// The run log on a disk that fills: records wait for space, in order, each
// in its own run, the writer says why, and past a bound each run keeps its
// start and end. Once through SQLite's own page limit, once on a real small
// file system where the machine lets the test mount one.
#include "RunLogFixture.h"

#include "platform/DbErrorText.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <sqlite3.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace fixture;
using namespace runlog;
using namespace std::chrono_literals;
using C = StageColumn;

// AKB.db on a "disk" of its own: the writer's connection may not grow the
// file past its size at the start plus some room, every run, stage and
// message row takes new pages, and another program fills the disk (a table
// that grows the file past the writer's limit) and frees it again (its
// pages become free pages the writer reuses). SQLite then reports a full
// disk for real.
class FullDiskTest : public WriterTest {
protected:
    void SetUp() override
    {
        WriterTest::SetUp();
        for (const char *sql : {
                 "create table probe (b blob)",
                 "create table hog (b blob)",
                 "create trigger grow1 after insert on operakb begin insert into probe values (zeroblob(6000)); end",
                 "create trigger grow2 after insert on useakbstages begin "
                 "insert into probe values (zeroblob(6000)); end",
             })
            ASSERT_TRUE(A().exec(sql).ok()) << sql;
    }
    std::unique_ptr<TDBLoger> LimitedWriter(const TBacklogLimits &limits = {})
    {
        auto c = db::Connection::open(dir.filePath("AKB.db"), db::OpenOptions{TDM::kAKBBusyTimeoutMs, false});
        EXPECT_TRUE(c.ok());
        const int64_t pages = db::AsInt(Scalar(*c.value(), "pragma page_count"));
        EXPECT_TRUE(c.value()->exec(QStringLiteral("pragma max_page_count = %1").arg(pages + kRoom)).ok());
        auto w = std::make_unique<TDBLoger>(std::move(c.value()), *log, 0ms, limits);
        w->Start();
        return w;
    }
    void FillDisk()
    {
        Insert(A(), "insert into hog values (zeroblob(:n))", {{"n", (kRoom + 60) * 4096}});
    }
    void FreeDisk() { ASSERT_TRUE(A().exec("delete from hog").ok()); }

    static constexpr int kRoom = 40;  // pages
};


// Two modules charge, the disk fills: one run ends, another starts on the
// same module, a run starts and ends on the other; then space comes back
// and the last records come. Nothing is lost, each record is in its own
// run, in order, and meanwhile the writer says why it cannot write.
TEST_F(FullDiskTest, RecordsWaitForSpaceAndEachLandsInItsOwnRun)
{
    auto w = LimitedWriter();
    w->Enqueue(Named(Start(1), "A"));
    w->Enqueue(StageRec(LogKind::StartStage, 1, "A stage"));
    ASSERT_EQ(w->Flush(), 0u);

    FillDisk();
    const std::vector<LogRecord> whileFull{
        StageRec(LogKind::StopStage, 1, "A stage end"),
        End(1, 9000, 0.015f),
        Named(Start(1), "B"),
        Named(Start(2), "C"),
        StageRec(LogKind::StartStage, 1, "B stage"),
        Message(2, "C message", 7),
        End(2, 4000, 0.005f),
    };
    for (const LogRecord &r : whileFull)
        w->Enqueue(r);
    ASSERT_TRUE(Eventually(5s, [&] { return (w->State().FailCode & 0xff) == SQLITE_FULL; }));
    std::this_thread::sleep_for(300ms);  // tried again meanwhile
    TRunLogState s = w->State();
    EXPECT_EQ(s.Waiting, whileFull.size());
    EXPECT_GT(s.WaitingBytes, whileFull.size() * sizeof(LogRecord));
    EXPECT_EQ(s.Lost, 0u);
    EXPECT_EQ(Scalar(A(), "select count(*) from operakb").toInt(), 1);

    FreeDisk();
    w->Enqueue(Message(1, "B message", 0));
    w->Enqueue(End(1, 26500, 0.044f));
    EXPECT_EQ(w->Flush(), 0u);
    s = w->State();
    EXPECT_EQ(s.FailCode, 0);
    EXPECT_EQ(s.Waiting, 0u);
    EXPECT_EQ(s.WaitingBytes, 0u);

    EXPECT_EQ(Rows(A(), "select id, Describe, OperationTime, Capacity from operakb order by id"),
              (std::vector<Row>{{1, "A", 9000, double(0.015f)}, {2, "B", 26500, double(0.044f)},
                                {3, "C", 4000, double(0.005f)}}));
    const QString automatic = TDBLoger::kAutoStopText;
    EXPECT_EQ(Rows(A(), "select operakb_id, parent_id, Describe from useakbstages order by id"),
              (std::vector<Row>{{1, NUL, "A stage"},
                                {1, 1, "A stage end"},
                                {1, NUL, automatic},
                                {2, NUL, "B stage"},
                                {3, NUL, "C message"},
                                {3, NUL, automatic},
                                {2, NUL, "B message"},
                                {2, NUL, automatic}}));
    const QStringList texts = Texts(LogLines(logPath()));
    EXPECT_EQ(texts.filter("Журнал работы: транзакция не записана (диск заполнен), ").size(), 1)
        << texts.join('\n').toStdString();
    EXPECT_EQ(texts.filter("записано с попытки").size(), 1);
}

// Past the bound a run keeps its start and its end, with a row saying it
// lost records; it takes records again from its next stage once there is
// room. Past the second bound nothing is kept, and the records of a run
// whose start was not kept never land on the module's run before it.
TEST_F(WriterTest, PastTheBoundRunsKeepTheirStartAndEndAndSayWhatWasLost)
{
    TBacklogLimits limits;
    limits.Records = 6;
    limits.EndsRecords = 12;
    auto c = db::Connection::open(dir.filePath("AKB.db"), db::OpenOptions{20, false});
    ASSERT_TRUE(c.ok());
    TDBLoger w(std::move(c.value()), *log, 0ms, limits);
    w.Start();
    w.Enqueue(Named(Start(1), "A"));
    w.Enqueue(StageRec(LogKind::StartStage, 1, "A1"));
    w.Enqueue(Named(Start(4), "D0"));
    ASSERT_EQ(w.Flush(), 0u);

    // Another program holds the file: the records wait.
    ASSERT_TRUE(A().exec("BEGIN EXCLUSIVE").ok());
    w.Enqueue(StageRec(LogKind::StopStage, 1, "A1 end"));
    ASSERT_TRUE(Eventually(5s, [&] { return w.State().FailCode != 0; }));
    LogRecord figures = StageRec(LogKind::Sql, 1, "lost");
    for (const LogRecord &r : {
             StageRec(LogKind::StartStage, 1, "A2"), Message(1, "m1", 0), StageRec(LogKind::StopStage, 1, "A2 end"),
             StageRec(LogKind::StartStage, 1, "A3"), Message(1, "m2", 0),
             // six wait: past the bound
             Message(1, "lost", 0), figures, StageRec(LogKind::StopStage, 1, "lost"), End(1, 9000, 1),
             Named(Start(2), "B"), StageRec(LogKind::StartStage, 2, "lost"), Message(2, "lost", 0), End(2, 4000, 1),
             Named(Start(3), "C"), StageRec(LogKind::StartStage, 3, "lost"),
             // twelve wait: past the second bound
             End(4, 1000, 1), Named(Start(4), "D"), StageRec(LogKind::StartStage, 4, "lost"), End(4, 2000, 1)})
        w.Enqueue(r);
    EXPECT_EQ(w.State().Lost, 10u);
    ASSERT_TRUE(A().commit().ok());
    EXPECT_EQ(w.Flush(), 0u);
    // Room again: the run that lost records goes on from its next stage.
    w.Enqueue(StageRec(LogKind::StopStage, 3, "lost"));
    w.Enqueue(StageRec(LogKind::StartStage, 3, "C2"));
    w.Enqueue(Message(3, "c", 0));
    w.Enqueue(End(3, 3000, 1));
    w.Enqueue(Named(Start(4), "E"));
    w.Enqueue(End(4, 5000, 1));
    EXPECT_EQ(w.Flush(), 0u);
    EXPECT_EQ(w.State().Lost, 11u);

    EXPECT_EQ(Rows(A(), "select id, Describe, OperationTime from operakb order by id"),
              (std::vector<Row>{{1, "A", 9000}, {2, "D0", NUL}, {3, "B", 4000}, {4, "C", 3000}, {5, "E", 5000}}));
    const QString lost =
        QStringLiteral("Записи испытания потеряны: журнал не записывался (база данных занята другой программой)");
    const QString automatic = TDBLoger::kAutoStopText;
    EXPECT_EQ(Rows(A(), "select operakb_id, parent_id, Describe from useakbstages order by id"),
              (std::vector<Row>{{1, NUL, "A1"},
                                {1, 1, "A1 end"},
                                {1, NUL, "A2"},
                                {1, NUL, "m1"},
                                {1, 3, "A2 end"},
                                {1, NUL, "A3"},
                                {1, NUL, "m2"},
                                {1, NUL, lost},
                                {1, NUL, automatic},
                                {3, NUL, lost},
                                {3, NUL, automatic},
                                {4, NUL, lost},
                                {4, NUL, "C2"},
                                {4, NUL, "c"},
                                {4, NUL, automatic},
                                {5, NUL, automatic}}));
    const QStringList texts = Texts(LogLines(logPath()));
    EXPECT_EQ(texts.filter("больше предела").size(), 1) << texts.join('\n').toStdString();
}

// ------------------------------------------- a real full file system

namespace {

const char *const kSmallDiskVar = "K2_RUNLOG_SMALL_DISK";

// Fills the file system under `folder` with one file until it is full.
bool FillFileSystem(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/filler"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    const std::vector<char> chunk(4096, 'x');
    int err = 0;
    for (;;) {
        if (::write(fd, chunk.data(), chunk.size()) < 0) {
            err = errno;
            break;
        }
    }
    ::close(fd);
    return err == ENOSPC;
}

struct ChildRun {
    int status = -1;  // the exit status, -1 when it did not end in time
    QString output;   // its standard output and error
};

// Runs `argv` with `var` set in its environment, output captured; fork and
// exec rather than QProcess, whose spawning ThreadSanitizer cannot follow.
ChildRun RunChild(const QStringList &argv, const QString &var, std::chrono::seconds limit)
{
    std::vector<QByteArray> args;
    for (const QString &a : argv)
        args.push_back(a.toLocal8Bit());
    std::vector<char *> argp;
    for (QByteArray &a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<QByteArray> env;
    for (const QString &e : QProcessEnvironment::systemEnvironment().toStringList())
        env.push_back(e.toLocal8Bit());
    env.push_back(var.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    ChildRun run;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return run;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    QByteArray bytes;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
            break;
        char buf[4096];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        bytes.append(buf, n);
    }
    ::close(out[0]);
    run.output = QString::fromLocal8Bit(bytes);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace

// The program folder on a small file system that fills while three modules
// charge. Runs in a process of its own with a tmpfs mounted in a mount
// namespace of its own; where the machine does not allow that, it is
// skipped and says why.
TEST(RunLogRealDisk, AFullFileSystemHoldsTheRecordsUntilSpaceReturns)
{
    const QString folder = qEnvironmentVariable(kSmallDiskVar);
    if (folder.isEmpty()) {
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            GTEST_SKIP() << "no unshare: a small file system cannot be mounted here";
        QTemporaryDir mount;
        ASSERT_TRUE(mount.isValid());
        QStringList args{unshare};
        if (::geteuid() != 0)
            args << QStringLiteral("--user") << QStringLiteral("--map-root-user");
        args << QStringLiteral("--mount") << QStringLiteral("sh") << QStringLiteral("-c")
             << QStringLiteral("mount -t tmpfs -o size=2m k2runlog \"$0\" && exec \"$1\" "
                               "--gtest_filter=RunLogRealDisk.AFullFileSystemHoldsTheRecordsUntilSpaceReturns")
             << mount.path() << QCoreApplication::applicationFilePath();
        const ChildRun child = RunChild(args, QLatin1String(kSmallDiskVar) + u'=' + mount.path(), 120s);
        if (!child.output.contains(QStringLiteral("[ RUN      ] RunLogRealDisk")))
            GTEST_SKIP() << "a small file system cannot be mounted here: " << child.output.trimmed().toStdString();
        EXPECT_EQ(child.status, 0) << child.output.toStdString();
        EXPECT_TRUE(child.output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << child.output.toStdString();
        return;
    }

    // In the child, on the small file system.
    auto dm = TDM::Create(folder);
    ASSERT_TRUE(dm.ok()) << dm.error().message.toStdString();
    TFileLog trace(folder + QStringLiteral("/Test1.log"));
    auto c = db::Connection::open(folder + QStringLiteral("/AKB.db"), db::OpenOptions{TDM::kAKBBusyTimeoutMs, false});
    ASSERT_TRUE(c.ok());
    TDBLoger w(std::move(c.value()), trace, 0ms);
    w.Start();
    for (uint32_t m : {1u, 2u, 3u}) {
        w.Enqueue(Named(Start(m), QStringLiteral("run %1").arg(m)));
        w.Enqueue(StageRec(LogKind::StartStage, m, "charge"));
    }
    ASSERT_EQ(w.Flush(), 0u);

    ASSERT_TRUE(FillFileSystem(folder));
    const std::vector<LogRecord> whileFull{
        StageRec(LogKind::StopStage, 1, "charge end"),
        End(1, 9000, 0.015f),
        Named(Start(1), "run 4"),
        Message(2, "error", 7),
        End(2, 26500, 0.044f),
        StageRec(LogKind::StartStage, 1, "charge"),
    };
    for (const LogRecord &r : whileFull)
        w.Enqueue(r);
    ASSERT_TRUE(Eventually(10s, [&] { return w.State().FailCode != 0; }));
    std::this_thread::sleep_for(300ms);
    const TRunLogState s = w.State();
    EXPECT_EQ(s.FailCode & 0xff, SQLITE_FULL) << DbErrorText(s.FailCode).toStdString();
    EXPECT_EQ(s.Waiting, whileFull.size());

    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/filler")));
    w.Enqueue(End(3, 30000, 0.05f));
    w.Enqueue(End(1, 4000, 0.005f));
    EXPECT_EQ(w.Flush(), 0u);
    EXPECT_EQ(w.State().FailCode, 0);
    w.Stop();

    auto akb = db::Connection::open(folder + QStringLiteral("/AKB.db"));
    ASSERT_TRUE(akb.ok());
    EXPECT_EQ(Rows(*akb.value(), "select id, Describe, OperationTime, Capacity from operakb order by id"),
              (std::vector<Row>{{1, "run 1", 9000, double(0.015f)},
                                {2, "run 2", 26500, double(0.044f)},
                                {3, "run 3", 30000, double(0.05f)},
                                {4, "run 4", 4000, double(0.005f)}}));
    const QString automatic = TDBLoger::kAutoStopText;
    EXPECT_EQ(Rows(*akb.value(), "select operakb_id, parent_id, Describe from useakbstages where id > 3 order by id"),
              (std::vector<Row>{{1, 1, "charge end"},
                                {1, NUL, automatic},
                                {2, NUL, "error"},
                                {2, NUL, automatic},
                                {4, NUL, "charge"},
                                {3, NUL, automatic},
                                {4, NUL, automatic}}));
}
