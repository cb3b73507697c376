// The run log's standing notice on the main window: up at once while the
// writer cannot write AKB.db, with the reason in Russian and what waits;
// down once it writes again; records lost past the bound said until a tap.
#include "MainWindowFixture.h"

#include "app/RunLogNotice.h"
#include "data/RunLog.h"
#include "data/dModule.h"
#include "platform/DbErrorText.h"

#include <QDir>

#include <sqlite3.h>

namespace {

struct NoticeCase {
    const char *name;
    TRunLogState state;
    uint64_t lostSeen;
    QStringList says;  // empty: no notice
};

TRunLogState Failing(int code, size_t waiting, size_t bytes, uint64_t lost = 0)
{
    TRunLogState s;
    s.FailCode = code;
    s.Waiting = waiting;
    s.WaitingBytes = bytes;
    s.Lost = lost;
    return s;
}

}  // namespace

TEST(RunLogNoticeText, SaysWhyWhatWaitsAndWhatWasLost)
{
    const std::vector<NoticeCase> cases{
        {"writing works", Failing(0, 0, 0), 0, {}},
        {"a full disk",
         Failing(SQLITE_FULL, 7, 3000),
         0,
         {"Журнал испытаний не записывается: диск заполнен.",
          "Ждут записи: 7 (3 КБ из 64 МБ); запишутся, когда запись снова пойдёт."}},
        {"an I/O error, by its extended code",
         Failing(SQLITE_IOERR_WRITE, 1200, 3u << 20),
         0,
         {"не записывается: ошибка чтения или записи на диске.", "(3.0 МБ из 64 МБ)"}},
        {"records lost while it still fails",
         Failing(SQLITE_READONLY, 100000, 60u << 20, 12),
         0,
         {"файл открыт только для чтения", "Потеряно записей: 12"}},
        {"records lost, writing works again",
         Failing(0, 0, 0, 12),
         0,
         {"Журнал испытаний снова записывается. Потеряно записей: 12", "Коснитесь, чтобы убрать."}},
        {"those lost tapped away", Failing(0, 0, 0, 12), 12, {}},
        {"more lost after the tap", Failing(SQLITE_FULL, 9, 4096, 15), 12, {"Потеряно записей: 3"}},
    };
    for (const NoticeCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = RunLogNoticeText(c.state, c.lostSeen);
        EXPECT_EQ(text.isEmpty(), c.says.isEmpty()) << text.toStdString();
        for (const QString &part : c.says)
            EXPECT_TRUE(text.contains(part)) << text.toStdString();
    }
}

class RunLogNoticeTest : public MainWindowFixture {
protected:
    void TearDown() override
    {
        StopLogger();
        MainWindowFixture::TearDown();
    }
    TRunLogNotice &Notice() { return *window->lbRunLogNotice; }
    // What lies on top at the middle of the notice's strip.
    QWidget *OnTop() const
    {
        const QRect r = window->lbRunLogNotice->geometry();
        return window->client->childAt(r.center());
    }
};

// The program's own writer on a folder where SQLite cannot make its journal
// (a folder stands in its place): the notice comes up from the writer's
// state on its own timer, and goes once the journal can be made again and
// the records are written.
TEST_F(RunLogNoticeTest, ComesUpWhileTheWriterCannotWriteAndGoesOnceItWrites)
{
    WriteConfig("[Common]\nModules count=4\n");
    auto dm = TDM::Create(Folder());
    ASSERT_TRUE(dm.ok());
    ASSERT_TRUE(StartLogger(PathOf(QStringLiteral("AKB.db")), std::chrono::milliseconds(0)).ok());
    TfrmMain &w = Open();
    ASSERT_TRUE(QDir(Folder()).mkdir(QStringLiteral("AKB.db-journal")));
    LogStartMethod(1, QStringLiteral("Метод"), QStringLiteral("АКБ"), QStringLiteral("6СТ"), 14.4f, 6);
    LogMessage(1, QStringLiteral("Перегрев"), 17);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Notice().isVisible(); }, 5000));
    const TRunLogState s = RunLogState();
    EXPECT_NE(s.FailCode, 0);
    EXPECT_EQ(s.Waiting, 2u);
    EXPECT_TRUE(Notice().text().startsWith(QStringLiteral("Журнал испытаний не записывается: %1.\nЖдут записи: 2 (")
                                               .arg(DbErrorText(s.FailCode))))
        << Notice().text().toStdString();
    // At the foot of the work area, over the panels and the plots, clear of
    // the right column, and readable whole.
    const QRect work = w.panWork->geometry();
    const QRect r = Notice().geometry();
    EXPECT_EQ(r.bottom(), work.bottom());
    EXPECT_EQ(r.left(), work.left());
    EXPECT_EQ(r.width(), work.width());
    EXPECT_GE(r.height(), Notice().heightForWidth(r.width()));
    EXPECT_FALSE(r.intersects(w.panRight->geometry()));
    EXPECT_EQ(OnTop(), &Notice());
    w.obMonitoringModeClick();
    EXPECT_EQ(OnTop(), &Notice());
    w.obChargeModeClick();

    ASSERT_TRUE(QDir(Folder()).rmdir(QStringLiteral("AKB.db-journal")));
    EXPECT_EQ(FlushLog(), 0u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Notice().isVisible(); }, 5000));
    EXPECT_EQ(RunLogState().FailCode, 0);
    EXPECT_EQ(db::AsInt(db::query(*dm.value()->AKBConnection, "select count(*) from useakbstages")->rows[0][0]), 1);
}

// Records lost past the bound stay said once writing works, until a tap;
// a later loss says itself again.
TEST_F(RunLogNoticeTest, LostRecordsStayUntilATap)
{
    WriteConfig("[Common]\nModules count=4\n");
    Open();
    TRunLogState state = Failing(0, 0, 0, 4);
    Notice().Source = [&] { return state; };
    ASSERT_TRUE(QTest::qWaitFor([&] { return Notice().isVisible(); }, 3000));
    EXPECT_TRUE(Notice().text().contains(QStringLiteral("Потеряно записей: 4"))) << Notice().text().toStdString();
    QTest::mouseClick(&Notice(), Qt::LeftButton);
    EXPECT_FALSE(Notice().isVisible());
    QTest::qWait(2 * TRunLogNotice::kPollMs);
    EXPECT_FALSE(Notice().isVisible());
    state.Lost = 6;
    ASSERT_TRUE(QTest::qWaitFor([&] { return Notice().isVisible(); }, 3000));
    EXPECT_TRUE(Notice().text().contains(QStringLiteral("Потеряно записей: 2"))) << Notice().text().toStdString();
}
