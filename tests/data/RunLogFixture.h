#pragma once
// The run-log writer's tests: a writer of the test's own on the folder's
// AKB.db, records made by small builders, the rows and the text log read back.
#include "DataFixture.h"

#include "data/RunLog.h"
#include "platform/Codepage.h"
#include "shell/TextLog.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <chrono>
#include <thread>

namespace runlog {

using namespace std::chrono_literals;
using Row = std::vector<QVariant>;
inline const QVariant NUL;

inline std::vector<Row> Rows(db::Connection &c, const QString &sql, const db::Params &params = {})
{
    auto r = db::query(c, sql, params);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message.toStdString());
    return r.ok() ? r->rows : std::vector<Row>{};
}

inline QStringList LogLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = FromCp1251(f.readAll()).split(QStringLiteral("\r\n"));
    lines.removeLast();  // after the last CR LF
    return lines;
}

// The text of each line without its time stamp.
inline QStringList Texts(const QStringList &lines)
{
    QStringList out;
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d : "));
    for (const QString &l : lines)
        out << QString(l).remove(stamp);
    return out;
}

// Polls `done` until it holds or `limit` passes.
template <class F>
bool Eventually(std::chrono::milliseconds limit, F done)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Records as the run control makes them, at a fixed time.
inline LogRecord Rec(LogKind k, uint32_t module)
{
    LogRecord r;
    r.Type = k;
    r.Module = module;
    r.Time = QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 12));
    return r;
}
inline LogRecord Start(uint32_t module)
{
    LogRecord r = Rec(LogKind::StartMethod, module);
    r.Describe = "M";
    r.Name = "B";
    r.Model = "X";
    return r;
}
inline LogRecord Message(uint32_t module, const QString &text, uint8_t err)
{
    LogRecord r = Rec(LogKind::Message, module);
    r.Text = text;
    r.ErrID = err;
    return r;
}
inline LogRecord Named(LogRecord r, const QString &method)
{
    r.Describe = method;
    return r;
}
// A stage record whose figures are a text.
inline LogRecord StageRec(LogKind k, uint32_t module, const QString &text)
{
    LogRecord r = Rec(k, module);
    r.Set = {{StageColumn::Describe, text}};
    return r;
}
inline LogRecord End(uint32_t module, int32_t ms, float capacity)
{
    LogRecord r = Rec(LogKind::StopMethod, module);
    r.OperationTime = ms;
    r.Capacity = capacity;
    return r;
}

class WriterTest : public fixture::DataTest {
protected:
    std::unique_ptr<TDBLoger> Writer(std::chrono::milliseconds pause = 0ms)
    {
        auto c = db::Connection::open(dir.filePath("AKB.db"), db::OpenOptions{TDM::kAKBBusyTimeoutMs, false});
        EXPECT_TRUE(c.ok());
        auto w = std::make_unique<TDBLoger>(std::move(c.value()), *log, pause);
        w->Start();
        return w;
    }
    // Queues `records` while the writer pauses after a turn, so its next
    // turn takes them together (the pause must be long enough for that).
    static void InOneTurn(TDBLoger &w, std::vector<LogRecord> records)
    {
        w.Enqueue(Message(17, "no run: writes nothing", 0));
        ASSERT_TRUE(Eventually(3s, [&] { return w.Pending() == 0; }));
        for (LogRecord &r : records)
            w.Enqueue(std::move(r));
    }
    QString logPath() const { return dir.filePath("trace.log"); }

    std::unique_ptr<TFileLog> log = std::make_unique<TFileLog>(dir.filePath("trace.log"));
};

}  // namespace runlog
