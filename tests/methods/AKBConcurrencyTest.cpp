// The run-log writer keeps writing a running module's stage rows while the
// battery chooser is open with unsaved edits and saves them now and then:
// no record of the writer and no edit is lost, and the writer never waits
// longer than one save.
#include "data/DataFixture.h"
#include "data/RunLog.h"
#include "methods/AKBListLogic.h"
#include "shell/TextLog.h"

#include <QDir>

#include <atomic>
#include <chrono>
#include <thread>

using namespace fixture;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSaves = 6;
constexpr int kStagesPerSave = 20;           // two rows each, queued while editing
constexpr int kStages = kStagesPerSave * (kSaves + 1);
constexpr auto kTurnPause = 5ms;             // the writer's pause after a record
// A transaction kept open while the operator thinks would stall the writer
// for all of it: the slack for a loaded machine stays well below that.
constexpr auto kThinking = 1200ms;           // the operator between two saves
constexpr auto kSlack = 600ms;               // a slow disk write, or a thread not run, on a loaded machine

LogRecord Record(LogKind kind)
{
    LogRecord r;
    r.Type = kind;
    r.Module = 1;
    r.Time = QDateTime::currentDateTime();
    return r;
}

// Samples the writer's queue and keeps the longest time it stood still
// while records were waiting.
class StallWatch {
public:
    explicit StallWatch(const TDBLoger &w) : w_(w), thread_([this] { Run(); }) {}
    ~StallWatch() { Stop(); }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    Clock::duration Longest() const { return longest_.load(); }

private:
    void Run()
    {
        size_t last = w_.Pending();
        auto since = Clock::now();
        while (!stop_) {
            std::this_thread::sleep_for(1ms);
            const size_t now = w_.Pending();
            const auto t = Clock::now();
            if (now != last || now == 0) {
                last = now;
                since = t;
            } else if (t - since > longest_.load()) {
                longest_ = t - since;
            }
        }
    }

    const TDBLoger &w_;
    std::atomic<bool> stop_{false};
    std::atomic<Clock::duration> longest_{Clock::duration::zero()};
    std::thread thread_;
};

TEST(AKBConcurrency, WriterKeepsWritingWhileTheChooserEditsAndSaves)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto created = TDM::Create(dir.path());
    ASSERT_TRUE(created.ok()) << created.error().message.toStdString();
    std::unique_ptr<TDM> dm = std::move(created.value());

    TFileLog trace(QDir(dir.path()).filePath("trace.log"));
    auto conn = db::Connection::open(dm->AKBConnection->path(), db::OpenOptions{TDM::kAKBBusyTimeoutMs, false});
    ASSERT_TRUE(conn.ok());
    TDBLoger writer(std::move(conn.value()), trace, kTurnPause);

    LogRecord start = Record(LogKind::StartMethod);
    start.Name = QStringLiteral("Б1");
    start.Model = QStringLiteral("6СТ-60");
    start.Describe = QStringLiteral("Тренировка");
    writer.Enqueue(start);
    int queued = 0;
    // The running module's stages, queued from the main thread as the run control does.
    auto queueStages = [&] {
        for (int i = 0; i < kStagesPerSave; ++i, ++queued) {
            LogRecord open = Record(LogKind::StartStage);
            open.Set = {{StageColumn::Describe, QStringLiteral("Начало %1").arg(queued)}};
            writer.Enqueue(open);
            LogRecord close = Record(LogKind::StopStage);
            close.Set = {{StageColumn::OperationTime, queued}};
            writer.Enqueue(close);
        }
    };
    queueStages();
    writer.Start();
    StallWatch watch(writer);

    // The chooser, on the main thread: edits pending while the operator
    // thinks, then "Сохранить"; the module's stages keep coming.
    TAKBListLogic list(*dm->AKBConnection);
    ASSERT_TRUE(list.Load(1).ok());
    Clock::duration longestSave{};
    int saves = 0;
    size_t writtenWhileEditing = 0;
    while (saves < kSaves) {
        queueStages();
        list.Add(QStringLiteral("АКБ %1").arg(saves));
        list.Rename(0, QStringLiteral("Первая %1").arg(saves));
        if (list.Count() > 1)
            list.MoveTo(list.Count() - 1, 1);
        const size_t before = writer.Pending();
        std::this_thread::sleep_for(kThinking);
        EXPECT_FALSE(dm->AKBConnection->inTransaction());
        writtenWhileEditing += before - writer.Pending();
        const auto t0 = Clock::now();
        const auto saved = list.Save();
        longestSave = std::max(longestSave, Clock::now() - t0);
        ASSERT_TRUE(saved.ok()) << saved.error().message.toStdString();
        ++saves;
    }
    EXPECT_EQ(writer.Flush(), 0u);
    watch.Stop();

    // The writer went on while edits were pending ...
    EXPECT_GT(writtenWhileEditing, size_t(saves));
    // ... and never stood longer than a save, its own turn and some slack.
    EXPECT_LE(watch.Longest(), longestSave + 4 * kTurnPause + kSlack)
        << "stall " << std::chrono::duration_cast<std::chrono::milliseconds>(watch.Longest()).count() << " ms, save "
        << std::chrono::duration_cast<std::chrono::milliseconds>(longestSave).count() << " ms";

    // Nothing of either side is lost.
    EXPECT_EQ(db::AsInt(Scalar(*dm->AKBConnection, "select count(*) from operakb")), 1);
    EXPECT_EQ(db::AsInt(Scalar(*dm->AKBConnection, "select count(*) from useakbstages")), 2 * kStages);
    EXPECT_EQ(db::AsInt(Scalar(*dm->AKBConnection,
                               "select count(*) from useakbstages where parent_id is null and Describe like 'Начало %'")),
              kStages);
    auto rows = db::query(*dm->AKBConnection, "select pos, Name from akb where idModel = 1 order by pos");
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), size_t(saves));
    QStringList names;
    for (size_t i = 0; i < rows->size(); ++i) {
        EXPECT_EQ(db::AsInt(rows->at(i, "pos")), int64_t(i + 1));
        names << db::AsString(rows->at(i, "Name"));
    }
    // The last save moved the newest battery to the top, past the one it renamed.
    EXPECT_EQ(names[0], QStringLiteral("АКБ %1").arg(saves - 1));
    EXPECT_EQ(names[1], QStringLiteral("Первая %1").arg(saves - 1));
}

}  // namespace
