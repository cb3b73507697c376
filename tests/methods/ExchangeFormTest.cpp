// The exchange dialog and the methods form's entries through their real
// widgets: the tick square, the folder picker, the import's bookkeeping and
// the start-up import.
#include "MethodsFixture.h"

#include "common/FakePrompter.h"
#include "common/ScreenChecks.h"
#include "common/ShutdownNotes.h"
#include "methods/ExchangeForm.h"
#include "methods/MethodForms.h"
#include "methods/WriteMethodsForm.h"
#include "methods/frmMethods.h"
#include "modules/ZRMRegistry.h"
#include "platform/Ini.h"
#include "platform/StyleManager.h"
#include "shell/Settings.h"

#include <QDir>
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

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
    // A set folder holding one common method "Заряд" of 7 A.
    static void PutCommonMethod(const QString &set)
    {
        QDir().mkpath(set + "/!c");
        QFile f(set + "/!c/a.ini");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[method]\r\nMethodName=Заряд\r\nCurrency=7\r\nStagesCount=0\r\n");
    }
    // Model folders named M01.. in the newest set, each with one method file
    // "<method prefix> Mnn"; models the library lacks, so all ticked.
    void PutModelFolders(int count, const QString &methodPrefix)
    {
        const QString set = exchange.path() + "/in/2016-06-23 14.05.10.AAA";
        for (int i = 1; i <= count; ++i) {
            const QString n = QString("M%1").arg(i, 2, 10, QChar('0'));
            QDir().mkpath(set + "/" + n);
            QFile d(set + "/" + n + "/desc.txt");
            ASSERT_TRUE(d.open(QIODevice::WriteOnly));
            d.write((n + "\r\nG\r\n").toUtf8());
            QFile f(set + "/" + n + "/1.ini");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(("[method]\r\nMethodName=" + methodPrefix + " " + n + "\r\nStagesCount=0\r\n").toUtf8());
        }
    }
    // Folders of the three models the library has, each with "Заряд".
    void PutExistingModelFolders()
    {
        const QString set = exchange.path() + "/in/2016-06-23 14.05.10.AAA";
        for (const char *n : {"A1", "A3", "B1"}) {
            QDir().mkpath(set + "/" + n);
            QFile d(set + "/" + n + "/desc.txt");
            ASSERT_TRUE(d.open(QIODevice::WriteOnly));
            d.write(QString("%1\r\nG\r\n").arg(n).toUtf8());
            QFile f(set + "/" + n + "/1.ini");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("[method]\r\nMethodName=Заряд\r\nCapacity=1\r\nCapacityProcent=1\r\nStagesCount=0\r\n");
        }
    }
    int64_t Models() { return Get("select count(*) from akbmodeles").toLongLong(); }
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

// A folder that cannot be made is told with its reason in the program's red
// box, in the type of its other boxes; the dialog stays open for another
// folder.
TEST_F(ExchangeFormTest, AnExportThatCannotMakeItsFolderSaysWhyInTheUsualBox)
{
    const QString usb = exchange.path() + "/usb";
    {
        QFile f(usb);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    prompter.folders = {usb};
    prompter.modals.push_back([&](QDialog &d) {
        auto &x = static_cast<TfrmExchange &>(d);
        PressEntry(x.bgModeles, 0, 10);
        QTest::mouseClick(x.obMake, Qt::LeftButton);
        EXPECT_TRUE(x.isVisible());
        QTest::mouseClick(x.obClose, Qt::LeftButton);
    });
    QString told;
    prompter.modals.push_back([&](QDialog &d) {
        auto *box = dynamic_cast<TfrmOk *>(&d);
        ASSERT_TRUE(box);
        told = box->lbMessage->text();
        TfrmOk usual;
        usual.show();
        EXPECT_EQ(QFontInfo(box->lbMessage->font()).pixelSize(), QFontInfo(usual.lbMessage->font()).pixelSize());
        EXPECT_EQ(box->lbMessage->font().family(), usual.lbMessage->font().family());
        EXPECT_LE(box->lbMessage->heightForWidth(box->lbMessage->width()), box->lbMessage->height());
        QTest::mouseClick(box->obYes, Qt::LeftButton);
    });
    ExportEntry(*dm);
    EXPECT_TRUE(prompter.modals.empty());
    EXPECT_TRUE(told.startsWith("Не удалось создать папку «" + usb + "/")) << told.toStdString();
    EXPECT_TRUE(told.endsWith("»: «" + usb + "» — файл, а не папка.")) << told.toStdString();
    EXPECT_EQ(frmExchange->result(), QDialog::Rejected);
}

// Above the import's lists the folder they come from. "Каталог" on a folder
// that lists nothing says what that folder is (here the one an export chose:
// its dated subfolder is the set) and shows it; "Выполнить" then says the
// same and keeps the dialog open, as it does with nothing ticked.
TEST_F(ExchangeFormTest, AFolderWithNothingToImportIsToldAndShown)
{
    const QString usb = exchange.path() + "/usb";
    const QString exported = usb + "/2016-06-23 14.05.09.PC1";
    QString error;
    ASSERT_TRUE(ExportMethods(M(), {{"A1", 1, QString::number(a1)}}, {}, exported, &error)) << error.toStdString();
    const QString newest = exchange.path() + "/in/2016-06-23 14.05.10.AAA";
    PutCommonMethod(newest);
    prompter.folders = {usb, exported};
    QStringList told;
    const auto tell = [&](QDialog &d) {
        auto *box = dynamic_cast<TfrmOk *>(&d);
        ASSERT_TRUE(box);
        told << box->lbMessage->text();
        EXPECT_LE(box->lbMessage->heightForWidth(box->lbMessage->width()), box->lbMessage->height());
        QTest::mouseClick(box->obYes, Qt::LeftButton);
    };
    prompter.modals.push_back([&](QDialog &d) {
        auto &x = static_cast<TfrmExchange &>(d);
        auto *folder = x.findChild<QLabel *>("lbFolder");
        ASSERT_TRUE(folder);
        // The caption and the path, cut at its start when it is long; all of
        // it in view, in the dialog's type.
        const auto shows = [&](const QString &path) {
            EXPECT_TRUE(folder->isVisible());
            const QString text = folder->text();
            ASSERT_TRUE(text.startsWith("Папка: ")) << text.toStdString();
            QString shown = text.mid(7);
            if (shown.startsWith(QChar(0x2026)))
                EXPECT_TRUE(path.endsWith(shown.mid(1))) << text.toStdString();
            else
                EXPECT_EQ(shown, path);
            EXPECT_TRUE(shown.endsWith(QFileInfo(path).fileName()));
            EXPECT_LE(folder->fontMetrics().horizontalAdvance(text), folder->contentsRect().width());
            EXPECT_TRUE(x.rect().contains(folder->geometry()));
            EXPECT_GE(QFontInfo(folder->font()).pixelSize(), QFontInfo(x.obMake->font()).pixelSize());
        };
        shows(newest);
        QTest::mouseClick(x.obSelect, Qt::LeftButton);
        EXPECT_EQ(x.bgModeles->count() + x.bgMethods->count(), 0);
        shows(usb);
        QTest::mouseClick(x.obMake, Qt::LeftButton);
        EXPECT_TRUE(x.isVisible());
        QTest::mouseClick(x.obSelect, Qt::LeftButton);
        shows(exported);
        ASSERT_EQ(x.bgModeles->count(), 1);  // A1 is in the library: not ticked
        QTest::mouseClick(x.obMake, Qt::LeftButton);
        EXPECT_TRUE(x.isVisible());
        QTest::mouseClick(x.obClose, Qt::LeftButton);
    });
    prompter.modals.push_back(tell);
    prompter.modals.push_back(tell);
    prompter.modals.push_back(tell);
    ImportEntry(*dm);
    EXPECT_TRUE(prompter.modals.empty());
    const QString folderOfSets = "Папка «" + usb + "» — не набор методов, а папка с наборами (в ней наборов: 1). "
                                 "Нажмите «Каталог» и выберите один из них, например самый новый: "
                                 "«2016-06-23 14.05.09.PC1».";
    EXPECT_EQ(told, QStringList({folderOfSets, folderOfSets,
                                 "Ничего не отмечено для импорта. Отметьте модели или методы касанием квадрата "
                                 "слева в строке."}));
    EXPECT_EQ(frmExchange->result(), QDialog::Rejected);
}

// The import's dialog with its folder line on the smallest screen under each
// shipped style and none: everything in reach, the line whole in view, the
// lists scrolled by a finger-wide bar.
TEST_F(ExchangeFormTest, TheImportDialogFitsTheSmallestScreenUnderEveryStyle)
{
    PutModelFolders(12, "Метод заряда свинцовой батареи 12 В");
    ExchangeFolders.Import = exchange.path() + "/in";
    for (const QString &style : {QString(), QString("noxa.vsf"), QString("Светлый.vsf")}) {
        StyleManager::Instance().Reset();
        if (!style.isEmpty()) {
            auto file = ReadStyleFile(QStringLiteral(K2_SOURCE_DIR "/styles/") + style);
            ASSERT_TRUE(file);
            StyleManager::Instance().Load(*file);
            StyleManager::Instance().SetActive(file->name);
        }
        prompter.modals.push_back([&](QDialog &d) {
            auto &x = static_cast<TfrmExchange &>(d);
            const QStringList findings = screens::Findings(x, x.screen()->availableGeometry(), style.toStdString().c_str());
            EXPECT_TRUE(findings.isEmpty()) << findings.join('\n').toStdString();
            auto *folder = x.findChild<QLabel *>("lbFolder");
            ASSERT_TRUE(folder);
            EXPECT_TRUE(folder->isVisible());
            EXPECT_TRUE(x.rect().contains(folder->geometry()));
            EXPECT_LE(folder->fontMetrics().horizontalAdvance(folder->text()), folder->contentsRect().width());
            EXPECT_GE(folder->contentsRect().height(), folder->fontMetrics().height());
            EXPECT_GE(x.bgModeles->verticalScrollBar()->sizeHint().width(), kFingerScrollBarPx);
            QTest::mouseClick(x.obClose, Qt::LeftButton);
        });
        ImportEntry(*dm);
    }
    StyleManager::Instance().Reset();
    EXPECT_TRUE(prompter.modals.empty());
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

// A set dated after today starts no import and never becomes the last
// import's date; the text log says why. "Импорт" opens on the newest set
// that is not in the future and records that one's date.
TEST_F(ExchangeFormTest, ASetDatedAfterTodayIsNotOfferedNorRecorded)
{
    const QString in = exchange.path() + "/in";
    const QString future = QDate::currentDate().addYears(7).toString("yyyy-MM-dd") + " 00.00.00.PC9";
    QDir().mkpath(in + "/" + future);
    QStringList notes;
    const auto programLog = ImportLog;
    ImportLog = [&](const QString &line) { notes << line; };
    TfrmMethods form(*dm);
    frmMethods = &form;
    EXPECT_FALSE(StartupMethodImport(in, {}, BaseImportStamp()));
    EXPECT_EQ(notes, QStringList{FutureSetNote(future)});
    EXPECT_TRUE(notes[0].contains(future));
    EXPECT_EQ(LatestImportStamp(), BaseImportStamp());

    QDir().mkpath(in + "/2016-06-23 14.05.10.AAA");
    notes.clear();
    prompter.modals.push_back([&](QDialog &d) {
        EXPECT_EQ(static_cast<TfrmExchange &>(d).SetFolder, in + "/2016-06-23 14.05.10.AAA");
        QTest::mouseClick(static_cast<TfrmExchange &>(d).obClose, Qt::LeftButton);
    });
    EXPECT_TRUE(StartupMethodImport(in, {}, BaseImportStamp()));
    EXPECT_EQ(notes, QStringList{FutureSetNote(future)});  // told once
    EXPECT_EQ(UpdateStamp(), QDateTime(QDate(2016, 6, 23), QTime(14, 5, 10)));
    delete frmExchange;
    frmMethods = nullptr;
    ImportLog = programLog;
}

// The start-up's import dialog, and the export's, show centred on the
// screen's free area, not over the methods form (not shown then).
TEST_F(ExchangeFormTest, TheDialogIsCentredOnTheScreen)
{
    const QString in = exchange.path() + "/in";
    QDir().mkpath(in + "/2016-06-23 14.05.10.AAA");
    TfrmMethods form(*dm);
    frmMethods = &form;
    form.move(700, 500);  // where a hidden form may have been left
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    auto centred = [&](QDialog &d) {
        // Within the rounding of odd sizes.
        const QPoint offset = d.frameGeometry().center() - area.center();
        EXPECT_LE(std::abs(offset.x()), 2);
        EXPECT_LE(std::abs(offset.y()), 2);
        d.reject();
    };
    prompter.modals.push_back(centred);
    EXPECT_TRUE(StartupMethodImport(in, {}, BaseImportStamp()));
    prompter.modals.push_back(centred);
    ExportEntry(*dm);
    EXPECT_TRUE(prompter.modals.empty());
    delete frmExchange;
    frmMethods = nullptr;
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
    PutCommonMethod(other);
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

// Methods that find no methods row (none has an empty name) are told in one
// box, how many and the first few, not a box each; every one goes to the
// text log with its name.
TEST_F(ExchangeFormTest, WhatCouldNotBeStoredIsOneReportBox)
{
    PutModelFolders(30, "Новый");
    QStringList log;
    const auto programLog = ImportLog;
    ImportLog = [&](const QString &line) { log << line; };
    prompter.modals.push_back([&](QDialog &d) {
        auto &x = static_cast<TfrmExchange &>(d);
        ASSERT_EQ(x.Modeles.size(), 30u);
        QTest::mouseClick(x.obMake, Qt::LeftButton);
    });
    QString told;
    prompter.modals.push_back([&](QDialog &d) {
        auto *box = dynamic_cast<TfrmImportReport *>(&d);
        ASSERT_TRUE(box);
        told = box->lbMessage->text();
        // Fits the smallest screen, its button finger-sized.
        EXPECT_LE(box->width(), 1024);
        EXPECT_LE(box->height(), 768);
        EXPECT_GE(box->obYes->height(), kBoxButtonHeight);
        QTest::mouseClick(box->obYes, Qt::LeftButton);
    });
    ImportEntry(*dm);
    ImportLog = programLog;
    EXPECT_TRUE(prompter.modals.empty());
    EXPECT_EQ(told, "Нет места для записи методов: 30 (Новый M01, Новый M02, Новый M03 и ещё 27)");
    EXPECT_EQ(log.size(), 30);
    EXPECT_EQ(log.value(29), "Нет места для записи метода Новый M30");
    EXPECT_EQ(frmExchange->result(), QDialog::Accepted);
}

// "Прервать" in the first replace question ends the import: no other
// question or message follows, the models after it are left as they were.
TEST_F(ExchangeFormTest, StopInTheFirstQuestionEndsTheImport)
{
    PutExistingModelFolders();
    const auto programLog = ImportLog;
    ImportLog = [](const QString &) {};
    const QVariant before = Get("select group_concat(used || ':' || CapacityProcent) from akbmethods");
    prompter.modals.push_back([&](QDialog &d) {
        auto &x = static_cast<TfrmExchange &>(d);
        ASSERT_EQ(x.bgModeles->count(), 3);
        for (int i = 0; i < 3; ++i)
            PressEntry(x.bgModeles, i, 10);
        QTest::mouseClick(x.obMake, Qt::LeftButton);
    });
    prompter.modals.push_back([&](QDialog &d) {
        auto *q = dynamic_cast<TfrmImportQuestion *>(&d);
        ASSERT_TRUE(q);
        EXPECT_EQ(q->lbText->text(), "Модель A1 присутствует, заменить?");
        QStringList captions;
        for (QPushButton *b : {q->obYes, q->obNo, q->obStop}) {
            captions << b->text();
            EXPECT_GE(b->height(), kBoxButtonHeight);
            EXPECT_GE(b->width(), kBoxButtonWidth);
            EXPECT_TRUE(q->rect().contains(b->geometry().translated(b->parentWidget()->pos())));
        }
        EXPECT_EQ(captions, QStringList({"Да", "Нет", "Прервать"}));
        // While it asks, the exchange dialog says how to stop it.
        EXPECT_EQ(frmExchange->obClose->text(), "Прервать");
        EXPECT_FALSE(frmExchange->obMake->isEnabled());
        QTest::mouseClick(q->obStop, Qt::LeftButton);
    });
    ImportEntry(*dm);
    ImportLog = programLog;
    EXPECT_TRUE(prompter.modals.empty());
    EXPECT_EQ(prompter.calls.size(), 2u);
    EXPECT_EQ(Get("select group_concat(used || ':' || CapacityProcent) from akbmethods"), before);
    EXPECT_EQ(frmExchange->result(), QDialog::Accepted);
    EXPECT_EQ(frmExchange->obClose->text(), "Закрыть");
}

// The end of the program asked while the first question is open (the
// shut-down rejects the box on top): the import ends without another box,
// not even the report of what it could not store, and the dialog closes.
TEST_F(ExchangeFormTest, TheEndOfTheProgramInTheFirstQuestionEndsTheImportWithoutAnotherBox)
{
    struct Reset {
        ~Reset() { ShuttingDown = false; }
    } reset;
    ShutdownNotes notes;
    PutExistingModelFolders();
    PutModelFolders(3, "Новый");
    // Before the question, a common method without room: something to report.
    {
        const QString set = exchange.path() + "/in/2016-06-23 14.05.10.AAA";
        QDir().mkpath(set + "/!c");
        QFile f(set + "/!c/a.ini");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[method]\r\nMethodName=Без места\r\nStagesCount=0\r\n");
    }
    const auto programLog = ImportLog;
    ImportLog = [](const QString &) {};
    const int64_t models = Models();
    prompter.modals.push_back([&](QDialog &d) {
        auto &x = static_cast<TfrmExchange &>(d);
        for (int i = 0; i < 3; ++i)
            PressEntry(x.bgModeles, i, 10);  // A1, A3, B1; M01.. are ticked
        x.pcLists->setCurrentIndex(1);
        PressEntry(x.bgMethods, 0, 10);
        QTest::mouseClick(x.obMake, Qt::LeftButton);
    });
    prompter.modals.push_back([&](QDialog &d) {
        ASSERT_TRUE(dynamic_cast<TfrmImportQuestion *>(&d));
        ShuttingDown = true;
        d.reject();
    });
    ImportEntry(*dm);
    ImportLog = programLog;
    EXPECT_TRUE(prompter.modals.empty());
    EXPECT_EQ(prompter.calls.size(), 2u);
    EXPECT_EQ(Models(), models);
    EXPECT_EQ(frmExchange->result(), QDialog::Rejected);
    EXPECT_EQ(notes.lines, QStringList{"Завершение программы: импорт методов прерван"});
    // Nor does a start-up import open once the end is asked.
    EXPECT_FALSE(StartupMethodImport(exchange.path() + "/in", {}, BaseImportStamp()));
}

// "Прервать" on the dialog while the import runs without a box: the
// events are served between its steps, so the press ends it at its next one.
TEST_F(ExchangeFormTest, StopOnTheDialogEndsTheImportAtItsNextStep)
{
    PutModelFolders(30, "Заряд");  // each finds "Заряд": no box at all
    const int64_t models = Models();
    prompter.modals.push_back([&](QDialog &d) {
        auto &x = static_cast<TfrmExchange &>(d);
        QTimer::singleShot(0, &x, [&x] {
            EXPECT_TRUE(x.Importing());
            EXPECT_EQ(x.obClose->text(), "Прервать");
            EXPECT_TRUE(x.obClose->isEnabled());
            EXPECT_FALSE(x.pcLists->isEnabled());
            QTest::mouseClick(x.obClose, Qt::LeftButton);
        });
        QTest::mouseClick(x.obMake, Qt::LeftButton);
    });
    ImportEntry(*dm);
    EXPECT_TRUE(prompter.modals.empty());
    EXPECT_LT(Models(), models + 30);
    EXPECT_FALSE(frmExchange->Importing());
    EXPECT_EQ(frmExchange->result(), QDialog::Accepted);
}

// In the library's edit mode "Импорт" and "Записать" are unavailable: an
// import writes at once and would run inside the edit's transaction, which
// "Отмена" undoes after the set was recorded as taken; a module would get
// edits that may be undone. Out of edit mode both work again.
TEST_F(ExchangeFormTest, ImportAndWriteAreUnavailableInEditMode)
{
    PutCommonMethod(exchange.path() + "/in/2016-06-23 14.05.10.AAA");
    auto module = std::make_shared<TZRMModule>();
    module->ConnectString = "LAN:127.0.0.1:5140";
    module->Address = 1;
    ZRMModules.Add(module);
    TfrmMethods form(*dm);
    frmMethods = &form;
    form.ShowMethodChoice(module.get(), true);
    ASSERT_TRUE(form.obWriteMethods->isVisible());

    QTest::mouseClick(form.obEditEnable, Qt::LeftButton);
    ASSERT_TRUE(form.Tree.EditMode());
    EXPECT_FALSE(form.obImport->isEnabled());
    EXPECT_FALSE(form.obWriteMethods->isEnabled());
    EXPECT_TRUE(form.obExport->isEnabled());
    QTest::mouseClick(form.obImport, Qt::LeftButton);
    QTest::mouseClick(form.obWriteMethods, Qt::LeftButton);
    form.obImportClick();  // as the start-up would call it
    EXPECT_TRUE(prompter.calls.empty());
    EXPECT_FALSE(UpdateStamp().isValid());

    QTest::mouseClick(form.obCancel, Qt::LeftButton);
    ASSERT_FALSE(form.Tree.EditMode());
    EXPECT_TRUE(form.obImport->isEnabled());
    EXPECT_TRUE(form.obWriteMethods->isEnabled());
    prompter.modals.push_back([&](QDialog &d) {
        auto &x = static_cast<TfrmExchange &>(d);
        x.pcLists->setCurrentIndex(1);
        PressEntry(x.bgMethods, 0, 10);
        x.Ask.YesNo = [](const QString &) { return true; };
        QTest::mouseClick(x.obMake, Qt::LeftButton);
    });
    QTest::mouseClick(form.obImport, Qt::LeftButton);
    EXPECT_EQ(Get("select Currency from methods where id = :m", {{"m", qlonglong(m1)}}).toDouble(), 7);
    EXPECT_EQ(UpdateStamp(), QDateTime(QDate(2016, 6, 23), QTime(14, 5, 10)));
    form.hide();
    delete frmExchange;
    frmMethods = nullptr;
    ZRMModules.Clear();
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
    w.hide();

    // An import at work under each shipped style and none: the dialog locked
    // with "Прервать" under its replace question, then its one report. Run
    // under Xvfb ("-platform xcb") the whole screen is saved too.
    PutExistingModelFolders();
    PutModelFolders(12, "Метод заряда свинцовой батареи 12 В");
    const auto programLog = ImportLog;
    ImportLog = [](const QString &) {};
    auto screen = [&](const QString &name) {
        QTest::qWait(300);
        const QPixmap p = QGuiApplication::primaryScreen()->grabWindow(0);
        if (!p.isNull() && QGuiApplication::platformName() != "offscreen")
            p.save(dir + "/" + name + ".png");
    };
    for (const QString &style : {QString(), QString("noxa"), QString("Светлый")}) {
        StyleManager::Instance().Reset();
        if (!style.isEmpty()) {
            auto file = ReadStyleFile(QStringLiteral(K2_SOURCE_DIR "/styles/") + style + ".vsf");
            ASSERT_TRUE(file);
            StyleManager::Instance().Load(*file);
            StyleManager::Instance().SetActive(file->name);
        }
        const QString tag = style.isEmpty() ? QString("none") : style == "noxa" ? QString("dark") : QString("light");
        prompter.modals.push_back([&](QDialog &d) {
            auto &x = static_cast<TfrmExchange &>(d);
            PressEntry(x.bgModeles, 0, 10);  // A1: asked
            QTest::mouseClick(x.obMake, Qt::LeftButton);
        });
        prompter.modals.push_back([&](QDialog &d) {
            auto &q = static_cast<TfrmImportQuestion &>(d);
            shoot(q, "import-question-" + tag);
            screen("import-screen-question-" + tag);
            shoot(*frmExchange, "import-running-" + tag);
            QTest::mouseClick(q.obNo, Qt::LeftButton);
        });
        prompter.modals.push_back([&](QDialog &d) {
            shoot(d, "import-report-" + tag);
            screen("import-screen-report-" + tag);
            QTest::mouseClick(static_cast<TfrmImportReport &>(d).obYes, Qt::LeftButton);
        });
        ImportEntry(*dm);
        // The models made without methods go again, so the next run reports them.
        ASSERT_TRUE(M().exec("delete from akbmodeles where Name like 'M__'").ok());

        // "Каталог" on the folder an export chose, whose dated subfolders
        // are the sets; the dialog shows the folder above its lists.
        const QString usb = exchange.path() + "/media/operator/KINGSTON/Kestrano/Export/Algorithm";
        QDir().mkpath(usb + "/2016-06-23 14.05.09.PC1");
        QDir().mkpath(usb + "/2016-06-24 09.00.00.PC1");
        prompter.folders = {usb};
        prompter.modals.push_back([&](QDialog &d) {
            auto &x = static_cast<TfrmExchange &>(d);
            screen("import-dialog-screen-" + tag);
            QTest::mouseClick(x.obSelect, Qt::LeftButton);
            QTest::mouseClick(x.obClose, Qt::LeftButton);
        });
        prompter.modals.push_back([&](QDialog &d) {
            shoot(d, "import-no-sets-" + tag);
            screen("import-screen-no-sets-" + tag);
            QTest::mouseClick(static_cast<TfrmOk &>(d).obYes, Qt::LeftButton);
        });
        ImportEntry(*dm);

        // An export whose folder cannot be made: a file stands in the way.
        const QString blocked = exchange.path() + "/media/operator/KINGSTON/Kestrano/Export/Файл";
        {
            QFile f(blocked);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        prompter.folders = {blocked};
        prompter.modals.push_back([&](QDialog &d) {
            auto &x = static_cast<TfrmExchange &>(d);
            QTest::mouseClick(x.obMake, Qt::LeftButton);
            QTest::mouseClick(x.obClose, Qt::LeftButton);
        });
        prompter.modals.push_back([&](QDialog &d) {
            shoot(d, "export-error-" + tag);
            screen("export-screen-error-" + tag);
            QTest::mouseClick(static_cast<TfrmOk &>(d).obYes, Qt::LeftButton);
        });
        ExportEntry(*dm);
    }
    StyleManager::Instance().Reset();
    ImportLog = programLog;
}
