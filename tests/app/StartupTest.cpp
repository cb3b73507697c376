// The program in-process: RunKestrano in a folder of its own, driven through
// its buttons (and signals) from inside its message loop.
#include "AppFixture.h"

#include "common/FakePrompter.h"
#include "common/FakeSystemActions.h"
#include "common/ShutdownNotes.h"
#include "data/DataFixture.h"
#include "data/RunLog.h"
#include "data/dModule.h"
#include "modules/RunControl.h"
#include "modules/Values.h"
#include "modules/ZRMRegistry.h"
#include "platform/Pump.h"
#include "platform/Db.h"
#include "platform/StyleManager.h"
#include "shell/Boxes.h"
#include "shell/Form_KBD.h"
#include "shell/TextLog.h"
#include "app/MainWindow.h"
#include "methods/frmMethods.h"
#include "app/Startup.h"
#include "tools/sim/SimBus.h"
#include "tools/sim/SimLinks.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class StartupTest : public AppFixture {
protected:
    // Runs the program; `inLoop` acts once the message loop runs. A program
    // that a failed check left running is closed after a while.
    // Tests that let the loop turn with the windows up hide them first: Qt
    // paints windows of that size on its own pool threads, whose locks
    // ThreadSanitizer cannot see, so it reports races inside Qt.
    int Run(const std::function<void()> &inLoop, const TFileLog *textLog = nullptr)
    {
        TProgramOptions o;
        o.ProgramFolder = Folder();
        o.TextLog = textLog;
        o.OnLoopStarted = [&] {
            QTimer::singleShot(20000, frmMain, [] { frmMain->close(); });
            ran_ = true;
            inLoop();
        };
        return RunKestrano(o);
    }

    // Runs `then` from the top of the message loop once `ready` holds.
    static void AtTopWhen(const std::function<bool()> &ready, const std::function<void()> &then)
    {
        auto *t = new QTimer(frmMain);
        t->setInterval(5);
        QObject::connect(t, &QTimer::timeout, [t, ready, then] {
            if (!ready())
                return;
            t->stop();
            t->deleteLater();
            then();
        });
        t->start();
    }

    // After any way out: nothing of the program is left, no thread runs.
    void ExpectAllGone()
    {
        EXPECT_EQ(DBLoger, nullptr);
        EXPECT_EQ(frmMain, nullptr);
        EXPECT_EQ(DM, nullptr);
        EXPECT_EQ(frmQuit, nullptr);
        EXPECT_EQ(frmYesNo, nullptr);
        EXPECT_EQ(frmOk, nullptr);
        EXPECT_EQ(frmInputText, nullptr);
        EXPECT_EQ(Form_KBD, nullptr);
    }

    void TearDown() override
    {
        StyleManager::Instance().Reset();
        AppFixture::TearDown();
    }

    QString CopiesFolder() { return sys_.DocumentsFolder() + QStringLiteral("/Kestrano/Errors"); }

    FakeSystemActions sys_;
    FakePrompter prompter_;
    bool ran_ = false;
};

TEST_F(StartupTest, CancelChangesNothingAndNoClosesInOrder)
{
    // The dark style in force, as at a station: its sheet must not shrink the buttons.
    WriteBytes(PathOf(QStringLiteral("Style.vsf")),
               "Name=noxa\nQPushButton { padding: 8px 16px; min-height: 44px; min-width: 44px; }\n");
    const int status = Run([&] {
        ASSERT_TRUE(frmMain->isVisible());
        EXPECT_EQ(frmMain->windowTitle(), QStringLiteral("Kestrano , ver. ") + TVersion::OfProgram().Text);
        EXPECT_GE(frmMain->obClose->width(), 180);  // finger-sized
        EXPECT_GE(frmMain->obClose->height(), 60);
        ASSERT_NE(DM, nullptr);
        ASSERT_NE(Form_KBD, nullptr);
        ASSERT_NE(frmInputText, nullptr) << "made with the other forms, though nothing opens it";
        EXPECT_FALSE(frmInputText->isVisible());
        ASSERT_NE(DBLoger, nullptr);
        EXPECT_TRUE(DBLoger->IsRunning());
        // Settings were read and written back before the loop.
        EXPECT_TRUE(QFileInfo::exists(PathOf(kConfigFileName)));

        QTest::mouseClick(frmMain->obClose, Qt::LeftButton);
        ASSERT_TRUE(frmQuit->isVisible());
        QTest::mouseClick(frmQuit->obCancel, Qt::LeftButton);
        EXPECT_FALSE(frmQuit->isVisible());
        EXPECT_TRUE(frmMain->isVisible());
        EXPECT_FALSE(ShuttingDown);
        EXPECT_TRUE(DBLoger->IsRunning());

        QTest::mouseClick(frmMain->obClose, Qt::LeftButton);
        QTest::mouseClick(frmQuit->obNo, Qt::LeftButton);
    });
    EXPECT_TRUE(ran_);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(ShuttingDown);
    EXPECT_EQ(sys_.powerOffCalls, 0);
    EXPECT_FALSE(QFileInfo::exists(CopiesFolder()));  // no device error, no copies
    EXPECT_TRUE(prompter_.calls.empty());
    ExpectAllGone();
}

TEST_F(StartupTest, YesWhosePowerOffFailsTellsTheOperatorAndCloses)
{
    sys_.powerOffResult = false;
    QString told;
    prompter_.modals.push_back([&](QDialog &d) {
        told = static_cast<TfrmOk &>(d).lbMessage->text();
        // The copies were taken before the power-off was tried.
        EXPECT_TRUE(QFileInfo::exists(CopiesFolder() + QStringLiteral("/AKB.db")));
        QTest::mouseClick(static_cast<TfrmOk &>(d).obYes, Qt::LeftButton);
    });
    const int status = Run([&] {
        ErrorSeen = true;  // as the run control marks a device error
        QTest::mouseClick(frmMain->obClose, Qt::LeftButton);
        QTest::mouseClick(frmQuit->obYes, Qt::LeftButton);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sys_.powerOffCalls, 1);
    EXPECT_EQ(told, kPowerOffFailedText);
    for (const char *name : {"Methods.db", "AKB.db", "config.ini"})
        EXPECT_TRUE(QFileInfo::exists(CopiesFolder() + QLatin1Char('/') + QLatin1String(name))) << name;
    ExpectAllGone();
}

TEST_F(StartupTest, YesWaitsForTheSystemAndEndsInOrderOnSigterm)
{
    const int status = Run([&] {
        ErrorSeen = true;
        QTest::mouseClick(frmMain->obClose, Qt::LeftButton);
        QTest::mouseClick(frmQuit->obYes, Qt::LeftButton);
        EXPECT_EQ(sys_.powerOffCalls, 0) << "the answer only asks; the shut-down runs from the top";
        AtTopWhen([&] { return sys_.powerOffCalls > 0; }, [&] {
            EXPECT_EQ(sys_.powerOffCalls, 1);
            EXPECT_TRUE(frmQuit->isVisible());  // until the system ends the program
            frmQuit->hide();
            frmMain->hide();
            EXPECT_TRUE(QDir(CopiesFolder()).removeRecursively());
            std::raise(SIGTERM);  // what the system's power-off sends
        });
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(QFileInfo::exists(CopiesFolder()));  // the copies were not taken twice
    ExpectAllGone();
}

TEST_F(StartupTest, SigintEndsThroughTheLoopAndTheRunLogIsWritten)
{
    const int status = Run([&] {
        frmMain->hide();
        // More records than the writer takes before the signal is served.
        LogStartMethod(3, QStringLiteral("Заряд"), QStringLiteral("АКБ-1"), QStringLiteral("Модель"), 14.4f, 5.0f);
        for (int i = 0; i < 5; ++i)
            LogMessage(3, QStringLiteral("Сообщение %1").arg(i), 0);
        std::raise(SIGINT);
    });
    EXPECT_EQ(status, 0);
    ExpectAllGone();
    auto c = db::Connection::open(PathOf(QStringLiteral("AKB.db")));
    ASSERT_TRUE(c);
    auto rows = db::query(**c, QStringLiteral("select Describe from operakb"));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(db::AsString(rows->at(0, QStringLiteral("Describe"))), QStringLiteral("Заряд"));
    auto messages = db::query(**c, QStringLiteral("select count(*) as n from useakbstages where RecType = 255"));
    ASSERT_TRUE(messages);
    EXPECT_EQ(db::AsInt(messages->at(0, QStringLiteral("n"))), 5);
}

TEST_F(StartupTest, SigtermStopsARunningModuleAsNoDoesAndItsRunEndIsWritten)
{
    sim::SimBus bus;
    bus.AddModule(1);
    sim::SimTcpServer server(bus);
    ASSERT_TRUE(server.Start());
    const int status = Run([&] {
        frmMain->hide();
        auto m = std::make_shared<TZRMModule>();
        m->ConnectString = QString::fromStdString(server.ConnectionString());
        m->Address = 1;
        ZRMModules.Add(m);
        BindEndlessCharge(m->BoundMethod, 1);
        const auto control = AttachRunControl(m);
        Connect(*m);
        ASSERT_TRUE(PumpUntil([&] { return m->GotStatus.load(); }, 5000));
        ASSERT_TRUE(control->StartMethod());
        ASSERT_TRUE(PumpUntil([&] { return bus.Module(1)->Status().DeviceMode == proto::mdCharge; }, 5000));
        std::raise(SIGTERM);  // a service stop, a power-off from another session
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(ShuttingDown);
    ExpectAllGone();
    EXPECT_EQ(bus.Module(1)->Status().DeviceMode, proto::mdStopOpen) << "the module was told to stop";

    auto c = db::Connection::open(PathOf(QStringLiteral("AKB.db")));
    ASSERT_TRUE(c);
    auto rows = db::query(**c, QStringLiteral("select Describe from useakbstages where RecType = 255"));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(db::AsString(rows->at(0, QStringLiteral("Describe"))), TDBLoger::kExitStopText)
        << "the run did not end by itself";
    // The module's sections were saved, as the quit dialog's "Нет" saves them.
    EXPECT_TRUE(ReadBytes(PathOf(kConfigFileName)).contains("[Connection1]"));
}

TEST_F(StartupTest, QuittingWithTheMethodLibraryInEditModeAsksWhetherToKeepTheEdits)
{
    const struct {
        const char *name;
        bool keep;  // the answer to the question
        int groups;  // rows of the group added in edit mode, after the end
    } rows[] = {
        {"Да keeps the edits", true, 1},
        {"Нет undoes them", false, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ResetProgramSettings();
        QDir(Folder()).removeRecursively();
        QDir().mkpath(Folder());
        QString asked;
        prompter_.modals.push_back([&](QDialog &d) {
            auto &box = static_cast<TfrmYesNo &>(d);
            asked = box.lbText->text();
            (row.keep ? box.obYes : box.obNo)->click();
        });
        const int status = Run([&] {
            frmMain->hide();
            frmMethods->ShowMethodChoice(nullptr, false);
            frmMethods->hide();
            QTest::mouseClick(frmMethods->obEditEnable, Qt::LeftButton);
            ASSERT_TRUE(frmMethods->Tree.EditMode());
            ASSERT_TRUE(DM->Connection->exec(
                QStringLiteral("insert into modeltypes (used, pos, name) values (1, 1, 'Правка')")));
            QTest::mouseClick(frmMain->obClose, Qt::LeftButton);
            QTest::mouseClick(frmQuit->obNo, Qt::LeftButton);
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(asked, QStringLiteral("Сохранить изменения библиотеки методов?"));
        ExpectAllGone();
        auto c = db::Connection::open(PathOf(QStringLiteral("Methods.db")));
        ASSERT_TRUE(c);
        auto n = db::query(**c, QStringLiteral("select count(*) as n from modeltypes where name = 'Правка'"));
        ASSERT_TRUE(n);
        EXPECT_EQ(db::AsInt(n->at(0, QStringLiteral("n"))), row.groups);
        prompter_.modals.clear();
    }
}

// The system ends the program while the library is being edited: nobody can
// be asked, so the edit is rolled back, and the methods form cannot keep the
// program alive by refusing to close.
TEST_F(StartupTest, SigtermWithTheMethodLibraryInEditModeRollsTheEditBackAndEnds)
{
    bool ended = false;
    ShutdownNotes notes;
    QElapsedTimer signalled;
    const int status = Run([&] {
        QTimer::singleShot(6000, frmMain, [] { QCoreApplication::exit(0); });  // the check below fails then
        frmMain->hide();
        frmMethods->ShowMethodChoice(nullptr, false);
        QTest::mouseClick(frmMethods->obEditEnable, Qt::LeftButton);
        ASSERT_TRUE(frmMethods->Tree.EditMode());
        ASSERT_TRUE(DM->Connection->exec(
            QStringLiteral("insert into modeltypes (used, pos, name) values (1, 1, 'Правка')")));
        signalled.start();
        std::raise(SIGTERM);
    });
    ended = signalled.isValid() && signalled.elapsed() < 5000;
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(ended) << "the program ended by itself";
    ExpectAllGone();
    auto c = db::Connection::open(PathOf(QStringLiteral("Methods.db")));
    ASSERT_TRUE(c);
    auto n = db::query(**c, QStringLiteral("select count(*) as n from modeltypes where name = 'Правка'"));
    ASSERT_TRUE(n);
    EXPECT_EQ(db::AsInt(n->at(0, QStringLiteral("n"))), 0) << "the edit was rolled back";
    EXPECT_EQ(notes.lines, QStringList{QStringLiteral("Завершение программы: изменения библиотеки методов отменены")});
}

TEST_F(StartupTest, FailedStartShowsOneMessageEndsNonZeroAndTouchesNoFile)
{
    const QByteArray junk(8192, 'j');
    const struct {
        const char *name;
        const char *junkFile;  // a file that is no database
    } rows[] = {
        {"methods file broken", "Methods.db"},
        {"run history broken", "AKB.db"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QDir(Folder()).removeRecursively();
        QDir().mkpath(Folder());
        prompter_.calls.clear();
        WriteBytes(PathOf(QLatin1String(row.junkFile)), junk);

        EXPECT_EQ(Run([] {}), 1);
        EXPECT_FALSE(ran_);
        ASSERT_EQ(prompter_.calls.size(), 1u);
        EXPECT_EQ(prompter_.calls[0].kind, FakePrompter::Kind::Message);
        EXPECT_TRUE(prompter_.calls[0].text.contains(QLatin1String(row.junkFile)))
            << prompter_.calls[0].text.toStdString();
        EXPECT_EQ(ReadBytes(PathOf(QLatin1String(row.junkFile))), junk);
        EXPECT_EQ(QDir(Folder()).entryList(QDir::Files | QDir::Hidden), QStringList{QLatin1String(row.junkFile)});
        ExpectAllGone();
    }
}

TEST_F(StartupTest, StyleFileSetsThePalette)
{
    const struct {
        const char *name;
        const char *file;  // Style.vsf; null: none
        bool applied;
        bool light;
    } rows[] = {
        {"noxa is dark", "Name=noxa\nQWidget { color: #eee; }\n", true, false},
        {"any letter case", "Name=NoXa\n", true, false},
        {"another style is light", "Name=Светлый\n", true, true},
        {"a name that merely holds the word", "Name=noxa2\n", true, true},
        {"no name: not a style", "QWidget { color: red; }\n", false, false},
        {"no file", nullptr, false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ResetProgramSettings();
        PaletteApplied = true;
        QFile::remove(PathOf(QStringLiteral("Style.vsf")));
        if (row.file)
            WriteBytes(PathOf(QStringLiteral("Style.vsf")), row.file);
        EXPECT_EQ(ApplyStartStyle(Folder()), row.applied);
        EXPECT_EQ(LightPalette, row.light);
        EXPECT_EQ(PaletteApplied, !row.applied);
        StyleManager::Instance().Reset();
    }
}

// config.ini, Style.vsf and text.ini that are links to a device, or pipes
// nobody writes to: the start-up refuses them at once and runs on the
// built-in settings, and the end of the program leaves them as they are.
TEST_F(StartupTest, SettingsAndStyleThatAreADeviceOrAPipeGiveTheDefaultsAtOnce)
{
    const QString names[] = {kConfigFileName, QStringLiteral("Style.vsf"), QStringLiteral("text.ini")};
    for (const bool pipes : {false, true}) {
        SCOPED_TRACE(pipes ? "pipes" : "links to /dev/zero");
        ResetProgramSettings();
        ran_ = false;
        for (const QString &name : names) {
            const QByteArray p = QFile::encodeName(PathOf(name));
            ::unlink(p.constData());
            ASSERT_EQ(pipes ? ::mkfifo(p.constData(), 0600) : ::symlink("/dev/zero", p.constData()), 0);
        }
        QString told;
        prompter_.calls.clear();
        prompter_.modals.push_back([&](QDialog &d) {
            told = static_cast<TfrmOk &>(d).lbMessage->text();
            QTest::mouseClick(static_cast<TfrmOk &>(d).obYes, Qt::LeftButton);
        });
        int modules = 0;
        QString style = QStringLiteral("-");
        QElapsedTimer t;
        t.start();
        const int status = Run([&] {
            modules = frmMain->ModulesCount;
            style = StyleManager::Instance().Active();
            frmMain->close();
        });
        EXPECT_LT(t.elapsed(), 15000);
        EXPECT_TRUE(ran_);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(modules, 10) << "the built-in count";
        EXPECT_EQ(style, QString()) << "no style";
        EXPECT_EQ(prompter_.calls.size(), 1u) << "one box";
        EXPECT_TRUE(told.contains(PathOf(kConfigFileName))) << told.toStdString();
        EXPECT_FALSE(LightPalette);
        EXPECT_TRUE(ErrorList().isEmpty());
        for (const QString &name : names) {
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(PathOf(name)).constData(), &st), 0);
            EXPECT_TRUE(pipes ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode)) << name.toStdString();
        }
        ExpectAllGone();
    }
}

// Qt's warnings that name `what`, while the object lives.
class WarningsAbout {
public:
    explicit WarningsAbout(QString what)
    {
        What() = std::move(what);
        Lines().clear();
        previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &m) {
            if (type == QtWarningMsg && m.contains(What()))
                Lines() << m;
        });
    }
    ~WarningsAbout() { qInstallMessageHandler(previous_); }
    WarningsAbout(const WarningsAbout &) = delete;
    WarningsAbout &operator=(const WarningsAbout &) = delete;
    static QStringList &Lines()
    {
        static QStringList l;
        return l;
    }

private:
    static QString &What()
    {
        static QString w;
        return w;
    }
    QtMessageHandler previous_;
};

// A config.ini the program may not read: it starts on the built-in settings
// and says so once, in one box naming the file and the reason, and in one
// line on standard error however often the settings are read or refused a
// save (each module's sections, each save at the end). The file is never written, also when it
// was mended while the program ran: what the program holds are defaults.
TEST_F(StartupTest, ASettingsFileThatCannotBeReadIsToldInOneBoxAndNeverWritten)
{
    const QByteArray kept = "[Common]\nModules count=3\n";
    const QString config = PathOf(kConfigFileName);
    const QByteArray name = QFile::encodeName(config);
    const struct {
        const char *name;
        std::function<void()> make, mend;  // mend: a file holding `kept` that reads
        const char *why;
        bool needsUser = false;  // root reads whatever the permissions say
    } rows[] = {
        {"a folder in its place", [&] { ASSERT_TRUE(QDir().mkdir(config)); },
         [&] {
             ASSERT_TRUE(QDir().rmdir(config));
             WriteBytes(config, kept);
         },
         "это папка, а не файл"},
        {"larger than any settings file",
         [&] {
             WriteBytes(config, kept);
             ASSERT_EQ(::truncate(name.constData(), 65 * 1024 * 1024), 0);  // sparse
         },
         [&] { ASSERT_EQ(::truncate(name.constData(), kept.size()), 0); }, "файл больше 1 МБ"},
        {"ten megabytes of settings text",
         [&] {
             QByteArray big = kept;
             while (big.size() < 10 * 1024 * 1024)
                 big += "[Notes " + QByteArray::number(big.size()) + "]\nline=" + QByteArray(60, 'x') + "\n";
             WriteBytes(config, big);
         },
         [&] { WriteBytes(config, kept); }, "файл больше 1 МБ"},
        {"random binary bytes",
         [&] {
             std::mt19937 random(4);
             QByteArray noise(64 * 1024, '\0');
             for (char &c : noise)
                 c = static_cast<char>(random() & 0xFF);
             WriteBytes(config, noise);
         },
         [&] { WriteBytes(config, kept); }, "файл не текстовый"},
        {"not permitted to read",
         [&] {
             WriteBytes(config, kept);
             ASSERT_EQ(::chmod(name.constData(), 0), 0);
         },
         [&] { ASSERT_EQ(::chmod(name.constData(), 0644), 0); }, "файл не открывается", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsUser && ::geteuid() == 0)
            continue;
        ResetProgramSettings();
        ran_ = false;
        prompter_.calls.clear();
        QDir(Folder()).removeRecursively();
        QDir().mkpath(Folder());
        row.make();
        QString told;
        prompter_.modals.push_back([&](QDialog &d) {
            told = static_cast<TfrmOk &>(d).lbMessage->text();
            QTest::mouseClick(static_cast<TfrmOk &>(d).obYes, Qt::LeftButton);
        });
        WarningsAbout warnings(config);
        int modules = 0;
        bool linked = true;
        const int status = Run([&] {
            modules = frmMain->ModulesCount;
            linked = false;
            for (int i = 0; i < ZRMModules.Count(); ++i)
                linked = linked || !ZRMModules.At(i)->ConnectString.isEmpty();
            row.mend();
            // "Нет" saves [Common] and every module's sections on the way out.
            QTest::mouseClick(frmMain->obClose, Qt::LeftButton);
            QTest::mouseClick(frmQuit->obNo, Qt::LeftButton);
        });
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(ran_);
        EXPECT_EQ(modules, 10) << "the built-in count";
        EXPECT_FALSE(linked);
        EXPECT_EQ(prompter_.calls.size(), 1u) << "one box";
        EXPECT_TRUE(told.contains(config) && told.contains(QString::fromUtf8(row.why))) << told.toStdString();
        const QStringList said = WarningsAbout::Lines();
        EXPECT_EQ(said.size(), 1) << said.join(u'\n').toStdString();
        EXPECT_TRUE(!said.isEmpty() && said[0].contains(QString::fromUtf8(row.why)));
        EXPECT_EQ(ReadBytes(config), kept) << "not written, also once mended";
        ExpectAllGone();
    }
}

// Test1.log, opened in the program folder before anything else, as a
// symbolic or hard link to a database or to config.ini: the log refuses it,
// the file keeps every byte, and the program starts on it as usual.
TEST_F(StartupTest, ATextLogLinkedToADatabaseOrTheSettingsLeavesItWholeAndTheProgramStarts)
{
    const QByteArray config = "[Common]\nModules count=3\nRemoveTaskBar=0\nStretchOnAllScreens=0\n";
    const QString log = PathOf(QStringLiteral("Test1.log"));
    for (const char *target : {"AKB.db", "Methods.db", "config.ini"}) {
        for (const bool hard : {false, true}) {
            SCOPED_TRACE(std::string(hard ? "hard link to " : "symbolic link to ") + target);
            ResetProgramSettings();
            ran_ = false;
            QDir(Folder()).removeRecursively();
            QDir().mkpath(Folder());
            {
                auto created = TDM::Create(Folder());
                ASSERT_TRUE(created.ok()) << created.error().message.toStdString();
                fixture::AddGroup(*created.value()->Connection, {QStringLiteral("Свинцовые"), 1, 1});
                db::Connection &akb = *created.value()->AKBConnection;
                ASSERT_TRUE(akb.exec(QStringLiteral("begin")).ok());
                for (int i = 0; i < 300; ++i)
                    fixture::Insert(akb, QStringLiteral("insert into operakb (Describe) values (:d)"),
                                    {{"d", QStringLiteral("Прогон %1").arg(i)}});
                ASSERT_TRUE(akb.exec(QStringLiteral("commit")).ok());
            }
            WriteBytes(PathOf(kConfigFileName), config);
            const QString file = PathOf(QString::fromLatin1(target));
            const QByteArray bytes = ReadBytes(file);
            ASSERT_FALSE(bytes.isEmpty());
            const QByteArray f = QFile::encodeName(file), l = QFile::encodeName(log);
            ASSERT_EQ(hard ? ::link(f.constData(), l.constData()) : ::symlink(f.constData(), l.constData()), 0);

            // As at the program's start: by name, in the program folder.
            const QString old = QDir::currentPath();
            ASSERT_TRUE(QDir::setCurrent(Folder()));
            auto textLog = std::make_unique<TFileLog>();
            QDir::setCurrent(old);
            EXPECT_FALSE(textLog->IsOpen());
            textLog->WriteStamped(QStringLiteral("dropped"));
            EXPECT_EQ(ReadBytes(file), bytes) << "not a byte changed";

            // Told once the window is up.
            QString told;
            prompter_.calls.clear();
            prompter_.modals.push_back([&](QDialog &d) {
                EXPECT_TRUE(frmMain && frmMain->isVisible());
                told = static_cast<TfrmOk &>(d).lbMessage->text();
                QTest::mouseClick(static_cast<TfrmOk &>(d).obYes, Qt::LeftButton);
            });
            int modules = 0;
            const int status = Run(
                [&] {
                    modules = frmMain->ModulesCount;
                    frmMain->close();
                },
                textLog.get());
            EXPECT_EQ(prompter_.calls.size(), 1u) << "one box";
            EXPECT_EQ(told, TextLogNotKeptText(log, textLog->NotKeptWhy()));
            EXPECT_TRUE(told.contains(hard ? QStringLiteral("жёсткая ссылка") : QStringLiteral("символическая ссылка")))
                << told.toStdString();
            textLog.reset();
            EXPECT_EQ(status, 0);
            EXPECT_TRUE(ran_) << "the program started";
            EXPECT_EQ(modules, 3) << "the settings were read";
            ExpectAllGone();
            auto akb = db::Connection::open(PathOf(QStringLiteral("AKB.db")));
            ASSERT_TRUE(akb);
            EXPECT_EQ(db::AsInt(fixture::Scalar(**akb, QStringLiteral("select count(*) from operakb"))), 300);
            auto methods = db::Connection::open(PathOf(QStringLiteral("Methods.db")));
            ASSERT_TRUE(methods);
            EXPECT_EQ(db::AsInt(fixture::Scalar(**methods, QStringLiteral(
                                                    "select count(*) from modeltypes where Name = 'Свинцовые'"))),
                      1);
            EXPECT_TRUE(ReadBytes(PathOf(kConfigFileName)).startsWith(config)) << "config.ini kept its lines";
        }
    }
}

// A Test1.log the program may not open (here: its folder is not there) is
// told once, in the program's box, once the window is up; the program runs
// on without it.
TEST_F(StartupTest, ATextLogThatCannotBeOpenedIsToldOnceTheWindowIsUp)
{
    const TFileLog textLog(PathOf(QStringLiteral("missing/Test1.log")));
    ASSERT_FALSE(textLog.IsOpen());
    QString told;
    bool windowUp = false;
    prompter_.modals.push_back([&](QDialog &d) {
        windowUp = frmMain && frmMain->isVisible();
        told = static_cast<TfrmOk &>(d).lbMessage->text();
        QTest::mouseClick(static_cast<TfrmOk &>(d).obYes, Qt::LeftButton);
    });
    size_t boxes = 0;
    const int status = Run(
        [&] {
            boxes = prompter_.calls.size();
            QTest::mouseClick(frmMain->obClose, Qt::LeftButton);
            QTest::mouseClick(frmQuit->obNo, Qt::LeftButton);
        },
        &textLog);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(boxes, 1u) << "before the message loop";
    EXPECT_EQ(prompter_.calls.size(), 1u) << "and once";
    EXPECT_TRUE(windowUp);
    EXPECT_EQ(told, QStringLiteral("Текстовый журнал не ведётся:\n%1\n(файл не открывается: файла или папки нет).\n"
                                   "Программа работает без него.")
                        .arg(PathOf(QStringLiteral("missing/Test1.log"))));
    ExpectAllGone();
}

TEST_F(StartupTest, MainWindowTakesTheErrorTextsOfTextIni)
{
    WriteBytes(PathOf(QStringLiteral("text.ini")), "[Errors]\n7=Перегрев\n[CSU]\n1=x\n");
    {
        TfrmMain w(Folder());
        EXPECT_EQ(ErrorText(7), QStringLiteral("Перегрев"));
        EXPECT_EQ(ErrorList().size(), 1);
    }
    SetErrorList({});
}

}  // namespace
