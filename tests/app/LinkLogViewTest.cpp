/*
 * Checks the link log window of one module: how a line's colour follows its marker, which lines
 * fit a view after paging back, how a long frame wraps, and the request rate in whole seconds. The
 * fixture puts one module in the global ZRMModules registry and fills its log. It then drives a
 * TfrmLog through ShowFor, Feed and its buttons and reads the colour that pbLogPaint leaves in
 * BackBuffer. Feed copies the module's log into Lines unless the view is paused. The LightPalette
 * global chooses between the bright and the dark pair of colours, so every test resets it.
 */
#include "app/AppSettings.h"
#include "app/LinkLogView.h"
#include "modules/ZRMRegistry.h"
#include "shell/FastGraph.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// With the second argument true the bright colours (yellow, aqua) are expected, and with it false
// the dark ones (olive, teal); the form under LightPalette false draws received lines olive.
const QColor kYellow(255, 255, 0), kOlive(128, 128, 0), kAqua(0, 255, 255), kTeal(0, 128, 128);

TEST(LinkLogView, LineColourFollowsItsMarker)
{
    // A line carrying "R<-" counts as received in either order, even when "S->" is also present; a
    // line with neither marker, the empty one included, gets white or black.
    const struct {
        const char *name;
        QString line;
        QColor light, dark;
    } rows[] = {
        {"received", u"12:01.250 R<- 55 01 02"_s, kYellow, kOlive},
        {"sent", u"12:01.240 S-> AA 01 02"_s, kAqua, kTeal},
        {"both_markers_count_as_received", u"12:01.240 S-> R<- 01"_s, kYellow, kOlive},
        {"both_markers_other_order", u"R<- S->"_s, kYellow, kOlive},
        {"neither", u"12:01.260 Нет ответа"_s, QColor(Qt::white), QColor(Qt::black)},
        {"empty", u""_s, QColor(Qt::white), QColor(Qt::black)},
    };
    for (const auto &r : rows) {
        // SCOPED_TRACE puts the row's name into any failure from the two checks below.
        SCOPED_TRACE(r.name);
        EXPECT_EQ(LinkLogLineColor(r.line, true), r.light);
        EXPECT_EQ(LinkLogLineColor(r.line, false), r.dark);
    }
}

TEST(LinkLogView, PagingByTenFromTheNewest)
{
    // 100 lines, a view that holds 20 (bands of 10 px in 201 px).
    const int lh = 10, h = 201;
    // The arguments are line count, lines scrolled back, view height and band height; index 0 is
    // the oldest line. The newest band sits at 201 - 10 = 191, and each older band is 10 higher,
    // so the 20th lands at Y 1.
    const auto rows = LinkLogRows(100, 0, h, lh);
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows.front().Index, 99) << "the newest at the bottom";
    EXPECT_EQ(rows.front().Y, 191);
    EXPECT_EQ(rows.back().Index, 80);
    // The 21st band would start at -9, above the view, so it is not drawn.
    EXPECT_EQ(rows.back().Y, 1);

    // Five presses of the older-lines button: the 51st to the 70th newest.
    const auto five = LinkLogRows(100, 50, h, lh);
    // Scrolling back by 50 puts index 100 - 1 - 50 = 49 at the bottom and 49 - 19 = 30 at the top.
    ASSERT_EQ(five.size(), 20u);
    EXPECT_EQ(five.front().Index, 49);
    EXPECT_EQ(five.back().Index, 30);

    // With a height of 200 the 20th band would start at Y 0, so a band needs Y of at least 1. A
    // one-pixel view starts its first band at 1 - 10 = -9 and shows nothing. A negative
    // scroll-back counts as 0.
    const struct {
        const char *name;
        int count, scrollBack, height;
        std::size_t shown;
    } table[] = {
        {"ten_presses_whole_count_empty", 100, 100, h, 0},
        {"past_the_count_empty", 100, 250, h, 0},
        {"fewer_lines_than_the_view", 7, 0, h, 7},
        {"last_page_partly_filled", 100, 90, h, 10},
        {"band_at_the_top_edge_not_drawn", 100, 0, 200, 19},
        {"no_lines", 0, 0, h, 0},
        {"one_pixel_view", 100, 0, 1, 0},
        {"negative_scroll_as_newest", 100, -5, h, 20},
    };
    for (const auto &r : table) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(LinkLogRows(r.count, r.scrollBack, r.height, lh).size(), r.shown);
    }
}

TEST(LinkLogView, LongLinesWrapAtABlankWithTheBytesInColumns)
{
    // "12:01.250 R<-" and 40 bytes: 13 + 120 characters.
    QString reply = u"12:01.250 R<-"_s;
    // Builds 13 + 40 × 3 = 133 characters.
    for (int k = 0; k < 40; ++k)
        reply += QString::asprintf(" %02X", k);
    // At 50 columns the first piece takes 13 + 12 × 3 = 49 characters, because a thirteenth byte
    // would need 52. Continuation pieces are indented 14 blanks, under the first byte, so the
    // bytes stay in columns. A line with no marker is indented 10, under the text after the time.
    // At 16 columns there is no room for a 14-blank indent, so the remainder keeps its leading
    // blank. With no blank to break at, the line is cut every 4 columns.
    const struct {
        const char *name;
        QString line;
        int columns;
        QStringList pieces;
    } rows[] = {
        {"fits", u"12:01.250 S-> A5 03"_s, 19, {u"12:01.250 S-> A5 03"_s}},
        {"reply", reply, 50,
         {u"12:01.250 R<- 00 01 02 03 04 05 06 07 08 09 0A 0B"_s,
          u"              0C 0D 0E 0F 10 11 12 13 14 15 16 17"_s,
          u"              18 19 1A 1B 1C 1D 1E 1F 20 21 22 23"_s, u"              24 25 26 27"_s}},
        {"text after the time", u"00:05.000 Нет ответа от блока"_s, 20,
         {u"00:05.000 Нет ответа"_s, u"          от блока"_s}},
        {"no blank to break at", u"ABCDEFGHIJ"_s, 4, {u"ABCD"_s, u"EFGH"_s, u"IJ"_s}},
        {"too narrow to indent", u"12:01.250 R<- 00 01 02"_s, 16, {u"12:01.250 R<- 00"_s, u" 01 02"_s}},
        {"no width", reply, 0, {reply}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const QStringList pieces = WrapLinkLogLine(r.line, r.columns);
        EXPECT_EQ(pieces, r.pieces);
        // Every piece must fit the column count, except when the count is 0 or less and the line
        // comes back whole.
        for (const QString &piece : pieces)
            EXPECT_TRUE(r.columns <= 0 || piece.size() <= r.columns) << piece.toStdString();
    }

    // Rows of wrapped lines: the newest (three bands) lowest, an older one
    // only when its first band starts below the top.
    const auto bands = [](int index) { return index == 9 ? 3 : 1; };
    const auto rowsOf = LinkLogRows(10, 0, 60, 10, bands);
    ASSERT_EQ(rowsOf.size(), 3u);
    EXPECT_EQ(rowsOf[0].Index, 9);
    EXPECT_EQ(rowsOf[0].Y, 30);
    EXPECT_EQ(rowsOf[1].Y, 20);
    EXPECT_EQ(rowsOf[2].Y, 10);
    const auto tall = LinkLogRows(10, 0, 25, 10, bands);
    ASSERT_EQ(tall.size(), 1u) << "the newest line keeps the bands that fit";
    EXPECT_EQ(tall[0].Y, -5);
}

// The rate is the sent count over whole elapsed seconds: 25 sent in 2999 ms gives 25 / 2 = 12.
// Under one second, or with the clock behind the first send, the rate is 0.
TEST(LinkLogView, RequestRateInWholeSeconds)
{
    const struct {
        int sent;
        uint64_t first, now;
        int rate;
    } rows[] = {
        {0, 0, 5000, 0},        // nothing sent yet
        {9, 1000, 1999, 0},     // less than a second
        {9, 1000, 2000, 9},
        {25, 1000, 3999, 12},   // 25 / 2 s
        {25, 5000, 4000, 0},    // clock before the first send
    };
    for (const auto &r : rows)
        EXPECT_EQ(RequestRate(r.sent, r.first, r.now), r.rate) << r.sent << " " << r.now;
}

class LinkLogFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registry is global, so it is emptied before this test's single module goes in at
        // index 0.
        ZRMModules.Clear();
        module = std::make_shared<TZRMModule>();
        ZRMModules.Add(module);
        // False selects the dark colours, olive for received and teal for sent lines.
        LightPalette = false;
        form.resize(900, 500);
        for (int k = 0; k < 100; ++k)
            module->AppendLinkLog((k % 60) * 1000, QString::asprintf("%s %02X", k % 2 ? "R<-" : "S->", k));
    }
    // Restores the globals so that no later test sees this module or the bright palette.
    void TearDown() override
    {
        form.hide();
        ZRMModules.Clear();
        LightPalette = false;
    }
    QColor BottomBand()
    {
        // Lets pending events run so that the last paint has reached BackBuffer.
        QTest::qWait(0);
        // Samples 3 px in from the bottom-right corner, inside the lowest drawn band.
        return form.BackBuffer.pixelColor(form.BackBuffer.width() - 3, form.BackBuffer.height() - 3);
    }

    ModulePtr module;
    TfrmLog form;
};

TEST_F(LinkLogFormTest, FeedCopiesTheLogAndPagingMovesTheBottomLine)
{
    form.ShowFor(0);
    module->SentCount = 50;
    module->FirstSendTime = 1000;
    // With 50 sent between 1000 and 11000 ms, the label should read 50 / 10 = 5.
    form.Feed(*module, 11000);
    EXPECT_EQ(form.lbPacketPerSec->text(), u"5"_s);
    ASSERT_EQ(form.Lines.size(), 100);
    EXPECT_EQ(BottomBand(), kOlive) << "newest line (99) was received";

    // Each older-lines press adds 10 to ScrollBack, so the bottom line becomes 89, which is odd
    // and so received.
    QTest::mouseClick(form.obPrev, Qt::LeftButton);
    EXPECT_EQ(form.ScrollBack, 10);
    EXPECT_EQ(BottomBand(), kOlive) << "line 89";
    form.ScrollBack = 1;
    form.pbLogPaint();
    EXPECT_EQ(BottomBand(), kTeal) << "line 98 was sent";
    // Starting from 1, twelve steps of 10 would pass 100, and ScrollBack stops at the count.
    for (int k = 0; k < 12; ++k)
        QTest::mouseClick(form.obPrev, Qt::LeftButton);
    EXPECT_EQ(form.ScrollBack, 100) << "bounded by the count";
    EXPECT_EQ(BottomBand(), QColor(Qt::black)) << "nothing left to show";
    // The newer-lines button subtracts 10, obLast returns to 0, and a further newer press stays at
    // 0.
    QTest::mouseClick(form.obNext, Qt::LeftButton);
    EXPECT_EQ(form.ScrollBack, 90);
    QTest::mouseClick(form.obLast, Qt::LeftButton);
    EXPECT_EQ(form.ScrollBack, 0);
    QTest::mouseClick(form.obNext, Qt::LeftButton);
    EXPECT_EQ(form.ScrollBack, 0) << "not below the newest";

    LightPalette = true;
    form.pbLogPaint();
    EXPECT_EQ(BottomBand(), kYellow);
}

TEST_F(LinkLogFormTest, PauseThenClearEmptiesViewAndModuleLog)
{
    form.ShowFor(0);
    form.Feed(*module, 5000);
    QTest::mouseClick(form.obPause, Qt::LeftButton);
    ASSERT_TRUE(form.Paused());

    module->AppendLinkLog(59000, u"S-> FF"_s);
    module->SentCount = 30;
    module->FirstSendTime = 1000;
    // Paused, Feed leaves Lines alone but still sets the rate: 30 over 3 s gives 10.
    form.Feed(*module, 4000);
    EXPECT_EQ(form.Lines.last(), u"00:39.000 R<- 63"_s) << "paused: the view stands still";
    EXPECT_EQ(form.lbPacketPerSec->text(), u"10"_s) << "the rate keeps updating";

    form.ScrollBack = 30;
    // Clear empties the view and the module's own log, and it resets ScrollBack from 30 to 0.
    QTest::mouseClick(form.obClear, Qt::LeftButton);
    EXPECT_TRUE(form.Lines.isEmpty());
    EXPECT_TRUE(module->LinkLog().isEmpty());
    EXPECT_EQ(form.ScrollBack, 0);
    EXPECT_EQ(BottomBand(), QColor(Qt::black));

    // 60000 ms is shown as "01:00.000".
    module->AppendLinkLog(60000, u"R<- 01"_s);
    form.Feed(*module, 5000);
    EXPECT_TRUE(form.Lines.isEmpty()) << "still paused";
    QTest::mouseClick(form.obPause, Qt::LeftButton);
    form.Feed(*module, 5000);
    EXPECT_EQ(form.Lines, QStringList{u"01:00.000 R<- 01"_s});
    EXPECT_EQ(BottomBand(), kOlive);
}

TEST_F(LinkLogFormTest, ALongFrameWrapsInsideTheViewInBandsOfItsColour)
{
    // "S->" and 250 bytes: 3 + 750 characters, more than the 900 px form holds on one line.
    QString frame = u"S->"_s;
    for (int k = 0; k < 250; ++k)
        frame += QString::asprintf(" %02X", k);
    module->AppendLinkLog(59999, frame);
    form.ShowFor(0);
    form.Feed(*module, 5000);
    QTest::qWait(0);
    const QFontMetrics fm(form.pbLog->font());
    // The band height used here is the font height plus 2.
    const int lh = fm.height() + 2;
    const int width = form.BackBuffer.width();
    // The column count is the buffer width less 4, divided by the width of a digit.
    const QStringList pieces = WrapLinkLogLine(form.Lines.last(), (width - 4) / fm.horizontalAdvance(u'0'));
    ASSERT_GE(pieces.size(), 3);
    for (const QString &piece : pieces)
        EXPECT_LE(2 + fm.horizontalAdvance(piece), width) << "the whole frame is on screen";
    const int bottom = form.BackBuffer.height() - 3;
    // Each piece's band, counted up from the bottom, must be teal because the frame was sent.
    for (int k = 0; k < pieces.size(); ++k)
        EXPECT_EQ(form.BackBuffer.pixelColor(width - 3, bottom - k * lh), kTeal) << "band " << k;
    EXPECT_EQ(form.BackBuffer.pixelColor(width - 3, bottom - static_cast<int>(pieces.size()) * lh), kOlive)
        << "the line before it above";
}

TEST_F(LinkLogFormTest, AViewOfNoModuleIsBlankAndClearsNothing)
{
    // Index 5 holds no module, as only index 0 is filled.
    form.ShowFor(5);
    // Lines copied in by hand must still not be drawn for a view of no module.
    form.Lines = module->LinkLog();
    form.pbLogPaint();
    EXPECT_EQ(BottomBand(), QColor(Qt::black));
    // Clear must leave the module at index 0 untouched, with all 100 lines.
    QTest::mouseClick(form.obClear, Qt::LeftButton);
    EXPECT_EQ(module->LinkLog().size(), 100);
    EXPECT_EQ(form.windowTitle(), u"Log"_s);
}

}  // namespace
