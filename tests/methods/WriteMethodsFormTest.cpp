// The writing form through its widgets: the cell presses, the address
// entry, and input refused while a write waits for the module.
#include "MethodsFixture.h"

#include "../modules/ModuleTestKit.h"
#include "common/FakePrompter.h"
#include "common/ShutdownNotes.h"
#include "methods/WriteMethodsForm.h"
#include "platform/Ini.h"
#include "platform/StyleManager.h"
#include "shell/ProfileChart.h"
#include "shell/ScreenFit.h"
#include "shell/Settings.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScreen>
#include <QTest>
#include <QTimer>

using namespace fixture;

class WriteMethodsFormTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        module->Connector = &link;
        module->Address = 5;
        module->FreeMemory = 777;
        form = std::make_unique<TfrmWriteMethods>(*dm);
        form->Logic.ConfigPath = dir.path() + "/config.ini";
        form->Logic.Find = [this](uint8_t a) { return a == 5 ? module : nullptr; };
        form->Keyboard = kbd.Fn();
        form->FillMethodList(5);
    }
    void TearDown() override { module->Connector = nullptr; }

    FakeLink link;
    ModulePtr module = std::make_shared<TZRMModule>();
    ScriptedKeyboard kbd;
    std::unique_ptr<TfrmWriteMethods> form;
};

TEST_F(WriteMethodsFormTest, CellPressesAndAddressEntry)
{
    ASSERT_EQ(form->gMethods->rowCount(), 3);
    EXPECT_EQ(form->eBlockNum->text(), "5");
    EXPECT_EQ(form->lbFreeSpace->text(), "777");
    EXPECT_EQ(form->gMethods->item(0, TfrmWriteMethods::colName)->text(), "Заряд");

    form->gMethodsCellClick(1, TfrmWriteMethods::colSelect);
    EXPECT_TRUE(form->Logic.Rows[1].Select);
    EXPECT_TRUE(form->gMethods->item(1, TfrmWriteMethods::colSelect)->data(Qt::UserRole).toBool());

    kbd.answers = {QString("0")};
    form->gMethodsCellClick(1, TfrmWriteMethods::colNo);
    EXPECT_EQ(kbd.seen.back().preset, "2");
    EXPECT_EQ(form->gMethods->item(0, TfrmWriteMethods::colName)->text(), "Разряд");

    kbd.answers = {QString("Разряд быстрый")};
    form->gMethodsCellClick(0, TfrmWriteMethods::colShortName);
    EXPECT_EQ(form->gMethods->item(0, TfrmWriteMethods::colShortName)->text(), "Разряд быстр");
    EXPECT_EQ(IniFile(form->Logic.ConfigPath).ReadString("Aliace", "id_" + QString::number(m2), {}),
              "Разряд быстрый");

    form->gMethodsCellClick(0, TfrmWriteMethods::colName);  // nothing
    kbd.answers = {QString("9")};
    QTest::mouseClick(form->eBlockNum, Qt::LeftButton);
    EXPECT_EQ(form->eBlockNum->text(), "9");
    EXPECT_EQ(form->lbFreeSpace->text(), "0");  // no module there
}

TEST_F(WriteMethodsFormTest, ButtonsAndClosingRefusedWhileWaiting)
{
    form->gMethodsCellClick(0, TfrmWriteMethods::colSelect);
    bool checked = false;
    form->Logic.Wait = [&](TZRMModule &m, uint64_t) {
        EXPECT_FALSE(form->obSaveToDevice->isEnabled());
        EXPECT_FALSE(form->obErase->isEnabled());
        EXPECT_FALSE(form->obClose->isEnabled());
        QTest::keyClick(form.get(), Qt::Key_Escape);
        form->close();
        EXPECT_TRUE(form->isVisible());
        form->obEraseClick();  // a press that arrives anyway
        EXPECT_EQ(Drain(m).size(), 1u);  // only the header: no erase in between
        checked = true;
    };
    form->Logic.Ask.YesNo = [](const QString &) { return false; };
    form->show();
    QTest::mouseClick(form->obSaveToDevice, Qt::LeftButton);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(form->obClose->isEnabled());
    QTest::mouseClick(form->obClose, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
}

// The shut-down closes the dialog while a write waits for the module, and
// the wait gives up at once instead of running to its time-out.
TEST_F(WriteMethodsFormTest, ShutdownClosesTheDialogAndEndsTheWriteWhileItWaits)
{
    // A header wait far longer than a loaded run's start, so a write ended
    // by its time-out cannot pass for one the shut-down cut short.
    struct Reset {
        int timeout = TimeoutMethodLoad;
        ~Reset()
        {
            ShuttingDown = false;
            TimeoutMethodLoad = timeout;
        }
    } reset;
    TimeoutMethodLoad = 5000;
    ShutdownNotes notes;
    form->gMethodsCellClick(0, TfrmWriteMethods::colSelect);
    form->Logic.Ask.YesNo = [](const QString &) { return true; };  // "Продолжить?" would go on
    form->show();
    bool closedInWait = false;
    QTimer::singleShot(100, form.get(), [&] {
        ASSERT_TRUE(form->Logic.Busy());
        ShuttingDown = true;
        static_cast<QDialog &>(*form).reject();  // what the shut-down calls
        closedInWait = !form->isVisible();
    });
    QElapsedTimer t;
    t.start();
    QTest::mouseClick(form->obSaveToDevice, Qt::LeftButton);  // nothing answers
    EXPECT_TRUE(closedInWait);
    EXPECT_LT(t.elapsed(), 3000) << "the header's wait is five seconds long";
    EXPECT_FALSE(form->Logic.Busy());
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(notes.lines, QStringList{QStringLiteral("Завершение программы: запись методов в модуль прервана")});
}

// The previews follow the current row: drawn for the first row when the list
// is filled, redrawn on a row change and when a renumbering puts another
// method on the same row.
TEST_F(WriteMethodsFormTest, PreviewsFollowTheCurrentRowsMethod)
{
    AddStage(M(), {.method = m1, .pos = 1, .StageType = 0, .CurrencyCharge = 1, .VoltageCharge = 1.2, .EndType = 0});
    AddStage(M(), {.method = m2, .pos = 1, .StageType = 1, .CurrencyDischarge = 1, .VoltageDischarge = 0.9,
                   .EndType = 0});
    form->FillMethodList(5);
    const auto sign = [](const TProfileChart &c) {
        if (c.Points().empty())
            return 0;
        return c.Points().front().y() > 0 ? 1 : -1;
    };
    ASSERT_EQ(form->Logic.Rows[0].MethodId, m1);
    EXPECT_EQ(sign(*form->chCurrency), 1);  // a charge
    EXPECT_GT(form->chVoltage->AxisMax(), 0.0);

    form->gMethods->selectRow(1);  // "Разряд"
    EXPECT_EQ(sign(*form->chCurrency), -1);
    form->gMethods->selectRow(2);  // "Импульс": no stages
    EXPECT_TRUE(form->chCurrency->Points().empty());
    EXPECT_EQ(form->chCurrency->AxisMin(), 0.0);
    EXPECT_EQ(form->chCurrency->AxisMax(), 0.0);

    form->gMethods->selectRow(0);
    EXPECT_EQ(sign(*form->chCurrency), 1);
    kbd.answers = {QString("0")};
    form->gMethodsCellClick(1, TfrmWriteMethods::colNo);  // "Разряд" moves to the top
    ASSERT_EQ(form->Logic.Rows[0].MethodId, m2);
    EXPECT_EQ(form->gMethods->currentRow(), 0);
    EXPECT_EQ(sign(*form->chCurrency), -1);
}

// The row numbers are whole in their header column, up to the list's last,
// under no style and both shipped ones.
TEST_F(WriteMethodsFormTest, RowNumbersFitTheirHeaderUnderEveryStyle)
{
    for (int i = 4; i <= 104; ++i)
        AddLink(M(), {.model = universal,
                      .method = AddMethod(M(), {.Name = QStringLiteral("Метод %1").arg(i), .pos = i}),
                      .used = 1});
    form->FillMethodList(5);
    QHeaderView *rows = form->gMethods->verticalHeader();
    ASSERT_EQ(rows->count(), 104);
    struct Reset {
        ~Reset() { StyleManager::Instance().Reset(); }
    } reset;
    for (const char *style : {"", "noxa.vsf", "Светлый.vsf"}) {
        StyleManager::Instance().Reset();
        if (*style) {
            const auto file = ReadStyleFile(QStringLiteral(K2_SOURCE_DIR "/styles/") + QString::fromUtf8(style));
            ASSERT_TRUE(file.has_value());
            StyleManager::Instance().Load(*file);
            StyleManager::Instance().SetActive(file->name);
        }
        form->show();
        QTest::qWait(50);
        // The widest number, with the margin the style draws on each side.
        const int text = rows->fontMetrics().horizontalAdvance(QStringLiteral("104"));
        const int margin = rows->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, rows);
        EXPECT_GE(rows->width(), text + 2 * margin) << style;
        EXPECT_GE(rows->width(), rows->sizeHint().width()) << style;  // what the style asks for it
        form->hide();
    }
}

// Not a check: the form with a hundred rows under no style and both shipped
// ones, fitted to the screen it runs on, into K2_SHOTS_DIR for a person to
// look at. Run under Xvfb with -platform xcb.
TEST_F(WriteMethodsFormTest, DISABLED_Screenshots)
{
    const QString dir = qEnvironmentVariable("K2_SHOTS_DIR", QStringLiteral("/tmp"));
    InstallScreenFit();
    for (int i = 4; i <= 104; ++i)
        AddLink(M(), {.model = universal,
                      .method = AddMethod(M(), {.Name = QStringLiteral("Метод заряда %1").arg(i), .pos = i}),
                      .used = 1});
    form->FillMethodList(5);
    form->gMethods->scrollToBottom();
    const QSize screen = QGuiApplication::primaryScreen()->size();
    for (const char *style : {"", "noxa.vsf", "Светлый.vsf"}) {
        StyleManager::Instance().Reset();
        if (*style) {
            const auto file = ReadStyleFile(QStringLiteral(K2_SOURCE_DIR "/styles/") + QString::fromUtf8(style));
            ASSERT_TRUE(file.has_value());
            StyleManager::Instance().Load(*file);
            StyleManager::Instance().SetActive(file->name);
        }
        form->ApplyChartColors();
        form->show();
        QTest::qWait(400);
        const QString name = *style ? QFileInfo(QString::fromUtf8(style)).baseName() : QStringLiteral("nostyle");
        QGuiApplication::primaryScreen()->grabWindow(0).save(
            QStringLiteral("%1/write-methods-%2-%3x%4.png").arg(dir, name).arg(screen.width()).arg(screen.height()));
        form->hide();
    }
    StyleManager::Instance().Reset();
}
