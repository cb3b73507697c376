// The exchange dialog and the methods form's entries through their real
// widgets: the tick square, the folder picker, the import's bookkeeping and
// the start-up import.
#include "MethodsFixture.h"

#include "common/FakePrompter.h"
#include "methods/ExchangeForm.h"
#include "methods/MethodForms.h"
#include "methods/WriteMethodsForm.h"
#include "methods/frmMethods.h"
#include "modules/ZRMRegistry.h"
#include "platform/Ini.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

using namespace fixture;

class ExchangeFormTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        ASSERT_TRUE(exchange.isValid());
        DM = dm.get();
        SettingsFolder = dir.path();
        ExchangeFolders = {exchange.path() + "/in", exchange.path() + "/out"};
    }
    void TearDown() override
    {
        delete frmExchange;
        SettingsFolder.clear();
        ExchangeFolders = {};
        DM = nullptr;
    }
    // Presses an entry of a list at x within its button.
    static void PressEntry(QListWidget *list, int row, int x)
    {
        const QRect r = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(x, r.center().y()));
    }
    QDateTime UpdateStamp()
    {
        IniFile ini(ConfigIniPath());
        return ini.ReadDateTime("Update", "Methods", {});
    }

    QTemporaryDir exchange;
    FakePrompter prompter;
};

TEST_F(ExchangeFormTest, ExportTicksOnTheSquareAndWritesIntoThePickedFolder)
{
    const QString picked = exchange.path() + "/usb";
    prompter.folders = {std::nullopt, picked};
    prompter.modals.push_back([&](QDialog &d) {
        auto &x = static_cast<TfrmExchange &>(d);
        EXPECT_EQ(x.windowTitle(), "Экспорт");
        EXPECT_FALSE(x.obSelect->isVisible());
        ASSERT_EQ(x.bgModeles->count(), 4);  // not the unused A2, not the universal one
        PressEntry(x.bgModeles, 0, 60);       // on the caption: no tick
        EXPECT_EQ(x.Modeles[0].ImageIndex, 0);
        PressEntry(x.bgModeles, 0, 30);       // on the square
        EXPECT_EQ(x.Modeles[0].ImageIndex, 1);
        QTest::mouseClick(x.obMake, Qt::LeftButton);  // picker cancelled: stays open
        EXPECT_TRUE(x.isVisible());
        QTest::mouseClick(x.obMake, Qt::LeftButton);
    });
    ExportEntry(*dm);
    EXPECT_EQ(frmExchange->result(), QDialog::Accepted);
    EXPECT_EQ(ExchangeFolders.Export, picked);
    const QStringList sets = QDir(picked).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(sets.size(), 1);
    EXPECT_TRUE(SetFolderDate(sets[0]).has_value());
    EXPECT_EQ(QDir(picked + "/" + sets[0] + "/A1").entryList(QDir::Files).size(), 3);  // desc + two shown methods
}

TEST_F(ExchangeFormTest, ImportListsTheNewestSetAndRecordsItsDateEvenWhenClosed)
{
    const QString in = exchange.path() + "/in";
    QDir().mkpath(in + "/2016-06-23 14.05.09.ZZZ/New");
    QDir().mkpath(in + "/2016-06-23 14.05.10.AAA/Newer");
    QDir().mkpath(in + "/2016-06-23 24.05.10.AAA/Bad");
    QFile f(in + "/2016-06-23 14.05.10.AAA/Newer/desc.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("Newer\r\nG\r\n");
    f.close();
    IniFile::Modify(ConfigIniPath(), [](IniFile &ini) { ini.WriteString("Other", "Key", "kept"); });

    prompter.modals.push_back([&](QDialog &d) {
        auto &x = static_cast<TfrmExchange &>(d);
        EXPECT_EQ(x.windowTitle(), "Импорт");
        EXPECT_TRUE(x.obSelect->isVisible());
        EXPECT_EQ(x.SetFolder, in + "/2016-06-23 14.05.10.AAA");
        ASSERT_EQ(x.bgModeles->count(), 1);
        EXPECT_EQ(x.Modeles[0].ImageIndex, 1);
        QTest::mouseClick(x.obClose, Qt::LeftButton);
    });
    TfrmMethods form(*dm);
    frmMethods = &form;
    EXPECT_FALSE(StartupMethodImport(in, {}, QDateTime(QDate(2016, 6, 23), QTime(14, 5, 10))));
    EXPECT_TRUE(StartupMethodImport(in, {}, QDateTime(QDate(2016, 6, 23), QTime(14, 5, 9))));
    EXPECT_TRUE(prompter.modals.empty());
    EXPECT_EQ(frmExchange->parent(), &form);  // shown above the methods form, goes with it
    delete frmExchange;
    frmMethods = nullptr;
    EXPECT_EQ(UpdateStamp(), QDateTime(QDate(2016, 6, 23), QTime(14, 5, 10)));
    EXPECT_EQ(IniFile(ConfigIniPath()).ReadString("Other", "Key", {}), "kept");
    EXPECT_EQ(LatestImportStamp(), UpdateStamp());
}

TEST_F(ExchangeFormTest, ImportWithoutSetsListsTheRootAndRecordsTheBaseDate)
{
    ExchangeFolders.Import = exchange.path() + "/fresh/root";
    prompter.modals.push_back([&](QDialog &d) {
        auto &x = static_cast<TfrmExchange &>(d);
        EXPECT_EQ(x.SetFolder, exchange.path() + "/fresh/root/");
        EXPECT_EQ(x.bgModeles->count(), 0);
        QTest::mouseClick(x.obClose, Qt::LeftButton);
    });
    ImportEntry(*dm);
    EXPECT_TRUE(QDir(exchange.path() + "/fresh/root").exists());
    EXPECT_EQ(UpdateStamp(), QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
}

TEST_F(ExchangeFormTest, ImportRunsTheImportAndCatalogPicksAnotherSet)
{
    const QString other = exchange.path() + "/other";
    QDir().mkpath(other + "/!c");
    QFile f(other + "/!c/a.ini");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[method]\r\nMethodName=Заряд\r\nCurrency=7\r\nStagesCount=0\r\n");
    f.close();
    prompter.folders = {other};
    prompter.modals.push_back([&](QDialog &d) {
        auto &x = static_cast<TfrmExchange &>(d);
        QTest::mouseClick(x.obSelect, Qt::LeftButton);
        EXPECT_EQ(x.SetFolder, other);
        x.pcLists->setCurrentIndex(1);
        ASSERT_EQ(x.bgMethods->count(), 1);
        PressEntry(x.bgMethods, 0, 10);
        x.Ask.YesNo = [](const QString &q) { return q == "Метод Заряд присутствует, заменить?"; };
        QTest::mouseClick(x.obMake, Qt::LeftButton);
    });
    ImportEntry(*dm);
    EXPECT_EQ(Get("select Currency from methods where id = :m", {{"m", qlonglong(m1)}}).toDouble(), 7);
    EXPECT_EQ(Get("select count(*) from stages where idMethod = :m", {{"m", qlonglong(m1)}}).toInt(), 0);
}

TEST_F(ExchangeFormTest, PageButtonsMoveTheSelectionOfTheActiveList)
{
    TfrmExchange &x = ExchangeDialog(*dm);
    x.Modeles.assign(25, {"m", 0, "1"});
    x.SyncLists();
    x.show();
    QTest::mouseClick(x.obNext, Qt::LeftButton);
    EXPECT_EQ(x.bgModeles->currentRow(), 9);
    x.bgModeles->setCurrentRow(20);
    QTest::mouseClick(x.obNext, Qt::LeftButton);
    EXPECT_EQ(x.bgModeles->currentRow(), 24);
    x.bgModeles->setCurrentRow(3);
    QTest::mouseClick(x.obPrev, Qt::LeftButton);
    EXPECT_EQ(x.bgModeles->currentRow(), 0);
    x.pcLists->setCurrentIndex(1);  // the empty list: nothing selected
    QTest::mouseClick(x.obNext, Qt::LeftButton);
    EXPECT_EQ(x.bgMethods->currentRow(), -1);
    x.hide();
}

// Not a check: renders the exchange and writing dialogs into K2_SHOTS_DIR for
// a person to look at.
TEST_F(ExchangeFormTest, DISABLED_Screenshots)
{
    const QString dir = qEnvironmentVariable("K2_SHOTS_DIR", "/tmp");
    // The window itself: the offscreen screen is smaller than the forms.
    auto shoot = [&](QWidget &w, const QString &name) {
        QTest::qWait(300);
        w.grab().save(dir + "/" + name + ".png");
    };
    TfrmExchange &x = ExchangeDialog(*dm);
    ASSERT_TRUE(FillExportLists(M(), x.Modeles, x.Methods).ok());
    for (int i = 0; i < 12; ++i)
        x.Modeles.push_back({QStringLiteral("Модель АКБ 12 В %1 А*ч").arg(10 * i), i % 3 == 0 ? 1 : 0, "0"});
    x.Modeles[1].ImageIndex = 1;
    x.SyncLists();
    x.setWindowTitle("Импорт");
    x.show();
    shoot(x, "exchange");
    x.hide();

    const int64_t a = AddMethod(M(), {.Name = "Тренировка: заряд, пауза, разряд длинное имя метода", .pos = 4});
    AddLink(M(), {.model = universal, .method = a, .used = 1});
    AddStage(M(), {.method = m1, .pos = 1, .StageType = 0, .CurrencyCharge = 1, .VoltageCharge = 1.2, .EndType = 4,
                   .EndVoltage = 1.2});
    AddStage(M(), {.method = m1, .pos = 2, .StageType = 3});
    AddStage(M(), {.method = m1, .pos = 3, .StageType = 2, .CurrencyCharge = 0.5, .VoltageCharge = 1.25,
                   .CurrencyDischarge = 0.25, .VoltageDischarge = 1.1, .ChargeTime = 10, .DischargeTime = 5});
    AddStage(M(), {.method = m1, .pos = 4, .StageType = 1, .CurrencyDischarge = 0.5, .VoltageDischarge = 0.9});
    TfrmWriteMethods w(*dm);
    w.Logic.ConfigPath = dir + "/config.ini";
    w.FillMethodList(1);
    w.gMethodsCellClick(0, TfrmWriteMethods::colSelect);
    w.lbWriteState->setText("Записываем метод Заряд");
    w.lbWriteState->show();
    w.show();
    shoot(w, "write-methods");
}
