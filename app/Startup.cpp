#include "app/Startup.h"

#include "data/RunLog.h"
#include "data/dModule.h"
#include "modules/ZRMConnector.h"
#include "modules/RunControl.h"
#include "modules/ZRMRegistry.h"
#include "platform/Ini.h"
#include "platform/Pump.h"
#include "platform/Prompter.h"
#include "platform/StyleManager.h"
#include "platform/SystemActions.h"
#include "shell/Boxes.h"
#include "shell/Clock.h"
#include "shell/Common.h"
#include "shell/Form_KBD.h"
#include "shell/Keyboard.h"
#include "shell/ScreenFit.h"
#include "shell/TextLog.h"
#include "app/AKParams.h"
#include "app/AppSettings.h"
#include "app/ErrorCopies.h"
#include "app/LinkLogView.h"
#include "app/StyleForm.h"
#include "methods/AKBList.h"
#include "methods/ExchangeForm.h"
#include "methods/MethodForms.h"
#include "methods/frmMethods.h"
#include "methods/UseAKB.h"
#include "modules/NetServer.h"
#include "app/MainWindow.h"
#include "app/ExitWait.h"
#include "app/QuitSignals.h"
#include "app/Shutdown.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <memory>
#include <stdexcept>

std::function<void()> AutomaticImport;

namespace {

const QString kStyleFile = QStringLiteral("Style.vsf");
const QString kDarkStyleName = QStringLiteral("noxa");

// A start-up step that failed; the text is for the operator.
class TStartError : public std::runtime_error {
public:
    explicit TStartError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

class TProgram {
public:
    TProgram(QString folder, const TFileLog &textLog) : folder_(std::move(folder)), textLog_(textLog) {}
    ~TProgram() { Teardown(); }
    TProgram(const TProgram &) = delete;
    TProgram &operator=(const TProgram &) = delete;

    // Everything up to the message loop; throws TStartError.
    void Start();
    void RunLoop(const std::function<void()> &onLoopStarted);
    // After the loop: the error copies when a device error was seen.
    void ErrorCopies() { shutdown_->ErrorCopies(); }

private:
    void CreateForms();
    void Teardown();
    void QuitBySignal();
    void CloseWindows();

    QString folder_;
    const TFileLog &textLog_;
    std::unique_ptr<TfrmMain> main_;
    std::unique_ptr<TDM> dm_;
    bool methodForms_ = false;
    std::unique_ptr<TfrmInputText> inputText_;
    std::unique_ptr<TfrmAKBList> akbList_;
    std::unique_ptr<TfrmAKParams> akParams_;
    std::unique_ptr<TfrmLog> log_;
    std::unique_ptr<TfrmUseAKB> useAkb_;
    std::unique_ptr<TfrmStyle> style_;
    std::unique_ptr<TfrmNetServer> netServer_;
    std::unique_ptr<TfrmQuit> quit_;
    std::unique_ptr<TfrmYesNo> yesNo_;
    std::unique_ptr<TfrmOk> ok_;
    std::unique_ptr<TForm_KBD> kbd_;
    std::unique_ptr<TShutdown> shutdown_;
    std::unique_ptr<TQuitSignals> signals_;
    bool closed_ = false;
    bool inLoop_ = false;  // the message loop runs
};

void TProgram::Start()
{
    signals_ = std::make_unique<TQuitSignals>([this] { QuitBySignal(); });
    // A settings file not read, or a save refused, goes into the text log
    // too, whenever it happens.
    SetIniNoteSink([](const QString &line) { FileLog.WriteStamped(line); });
    // The modules' settings sections live in the program folder's config.ini.
    SettingsFolder = folder_;

    ApplyStartStyle(folder_);
    InstallScreenFit();
    InstallPickerKeyboard();
    CreateForms();

    if (auto s = StartLogger(folder_ + QLatin1Char('/') + TDM::kAKBFile); !s)
        throw TStartError(s.error().message);

    main_->ShowOnScreen();

    const TStartSettings settings =
        TStartSettings::ReadAndWriteBack(folder_ + QLatin1Char('/') + kConfigFileName);
    for (const QString &note : settings.Notes)
        FileLog.WriteStamped(note);
    // Running on the built-in settings is not left to standard error: the
    // operator would meet a station of ten unlinked modules unexplained.
    if (!settings.Unreadable.isEmpty())
        TellOk(settings.Unreadable);
    // The log could not be opened before there was a window; said now, once.
    if (!textLog_.NotKeptWhy().isEmpty())
        TellOk(TextLogNotKeptText(textLog_.NotKeptPath(), textLog_.NotKeptWhy()));

    if (AutomaticImport)
        AutomaticImport();
    else
        StartupMethodImport(ImportFolder, ExportFolder, MethodsUpdateTime);
}

void TProgram::CreateForms()
{
    // The fixed order of the forms. The exchange and method-writing forms
    // are made by the methods form when first opened.
    main_ = std::make_unique<TfrmMain>(folder_);
    frmMain = main_.get();
    main_->OnClosed = [this] {
        closed_ = true;
        CloseWindows();
        // Ends every loop without asking the windows again: no window can
        // refuse the end of the program.
        QCoreApplication::exit(0);
    };

    auto dm = TDM::Create(folder_);
    if (!dm)
        throw TStartError(dm.error().message);
    dm_ = std::move(dm.value());
    DM = dm_.get();

    CreateMethodForms(*dm_, [this] {
        inputText_ = std::make_unique<TfrmInputText>();
        frmInputText = inputText_.get();
    });
    methodForms_ = true;
    akbList_ = std::make_unique<TfrmAKBList>(*dm_);
    frmAKBList = akbList_.get();
    akbList_->Logic().BatteryInRun = [](int32_t id, const QString &name) {
        return BatteryInRun(ZRMModules, id, name);
    };
    akParams_ = std::make_unique<TfrmAKParams>();
    frmAKParams = akParams_.get();
    log_ = std::make_unique<TfrmLog>();
    frmLog = log_.get();
    useAkb_ = std::make_unique<TfrmUseAKB>(*dm_->AKBConnection);
    frmUseAKB = useAkb_.get();
    style_ = std::make_unique<TfrmStyle>(folder_, QCoreApplication::applicationFilePath());
    frmStyle = style_.get();
    netServer_ = std::make_unique<TfrmNetServer>(ConfigIniPath());
    frmNetServer = netServer_.get();
    main_->OnAllLinksClosed = [] {
        if (frmNetServer)
            frmNetServer->CloseIfNoLinkOpen();
    };

    quit_ = std::make_unique<TfrmQuit>();
    frmQuit = quit_.get();
    yesNo_ = std::make_unique<TfrmYesNo>();
    frmYesNo = yesNo_.get();
    ok_ = std::make_unique<TfrmOk>();
    frmOk = ok_.get();
    kbd_ = std::make_unique<TForm_KBD>();
    Form_KBD = kbd_.get();

    shutdown_ = std::make_unique<TShutdown>(
        *main_, TShutdown::Actions{
                    [this] { CopyFilesToErrorFolder(folder_); },
                    [] { return Sys().PowerOff(); },
                    // The one box after the shut-down's steps: the power-off failed.
                    [](const QString &text) {
                        ResumePrompts();
                        TellOk(text);
                    },
                    [this] {
                        quit_->hide();
                        main_->close();
                    },
                    // The top: the message loop itself, no wait and no modal
                    // dialog below.
                    [this] { return inLoop_ && PumpDepth() == 0 && QThread::currentThread()->loopLevel() == 1; },
                    // Every box and dialog closes, and none opens until the end.
                    [] {
                        EndPrompts();
                        if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget()); d && d->isVisible())
                            d->reject();
                    },
                    [] { return !frmMethods || frmMethods->EndEditBeforeQuit(); },
                });
    quit_->OnYes = [this] { shutdown_->QuitYes(); };
    quit_->OnNo = [this] { shutdown_->QuitNo(); };
    quit_->OnCancel = [this] { shutdown_->QuitCancel(); };
}

void TProgram::QuitBySignal()
{
    // The system is ending the program: the same orderly stop as "Нет"
    // (running modules stopped and logged, settings saved, the run log
    // written), bounded by the stop wait and the run log's flush bound, run
    // from the top of the loop; then the loop ends and the threads are
    // joined on the way out. Nobody can be asked: each window notes what it
    // gives up (open library edits are rolled back) as it closes.
    if (!ShuttingDown)
        FileLog.WriteStamped(QStringLiteral("Завершение программы по сигналу"));
    if (shutdown_)
        shutdown_->QuitBySignal();
    else if (main_)
        main_->close();
}

void TProgram::CloseWindows()
{
    EndPrompts();
    // The others go before the loop ends, each giving up what it holds
    // (ShuttingDown is set): the methods form also when hidden, since its
    // edit mode is rolled back as it closes.
    if (frmMethods)
        frmMethods->close();
    std::vector<QPointer<QWidget>> open;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != main_.get() && w->isVisible())
            open.emplace_back(w);
    for (const QPointer<QWidget> &w : open)
        if (w && w->isVisible())
            w->close();
}

void TProgram::RunLoop(const std::function<void()> &onLoopStarted)
{
    if (closed_)
        return;  // closed (by a signal) before the loop started
    if (onLoopStarted)
        QTimer::singleShot(0, main_.get(), onLoopStarted);
    inLoop_ = true;
    QCoreApplication::exec();
    inLoop_ = false;
}

void TProgram::Teardown()
{
    signals_.reset();
    if (quit_)
        quit_->hide();
    // A module still running (the window closed some other way than the
    // quit dialog), or whose stop the device has not confirmed, or that last
    // reported a mode other than 0, is stopped while its link is still there.
    // Nobody can be asked any more: the exit's wait with its bound.
    TExitWait wait(MsSinceStart(), false, [](const QString &line) { FileLog.WriteStamped(line); });
    StopModulesStillGoing([&wait](const std::vector<TZRMModule *> &modules, uint64_t now) { return wait.Look(modules, now); });
    wait.End();
    // Threads first, while everything they may reach still exists: the
    // modules and the connector threads, then the run-log writer writes what
    // is queued (with a bound) and is joined.
    ZRMModules.Clear();
    ZRMConnectors.Clear();
    FlushRunLog();
    StopLogger();

    Form_KBD = nullptr;
    kbd_.reset();
    frmOk = nullptr;
    ok_.reset();
    frmYesNo = nullptr;
    yesNo_.reset();
    frmQuit = nullptr;
    quit_.reset();
    shutdown_.reset();
    if (main_)
        main_->OnAllLinksClosed = nullptr;
    netServer_.reset();
    frmStyle = nullptr;
    style_.reset();
    frmUseAKB = nullptr;
    useAkb_.reset();
    frmLog = nullptr;
    log_.reset();
    frmAKParams = nullptr;
    akParams_.reset();
    frmAKBList = nullptr;
    akbList_.reset();
    if (methodForms_)
        DestroyMethodForms();
    methodForms_ = false;
    frmInputText = nullptr;
    inputText_.reset();
    DM = nullptr;
    dm_.reset();
    frmMain = nullptr;
    main_.reset();
    SetIniNoteSink(nullptr);
}

QString ProgramFolderOf(const TProgramOptions &options)
{
    return options.ProgramFolder.isEmpty() ? QCoreApplication::applicationDirPath() : options.ProgramFolder;
}

}  // namespace

bool ApplyStartStyle(const QString &programFolder)
{
    const QString file = programFolder + QLatin1Char('/') + kStyleFile;
    const auto style = ReadStyleFile(file);
    if (!style)
        return false;
    ApplyStyleFile(file);
    LightPalette = style->name.toLower() != kDarkStyleName;
    PaletteApplied = false;
    return true;
}

int RunKestrano(const TProgramOptions &options)
{
    ShuttingDown = false;
    ErrorSeen = false;
    // Boxes show again after an earlier run in this process, and after this one.
    ResumePrompts();
    struct Resume {
        ~Resume() { ResumePrompts(); }
    } resume;
    // The loop ends when the main window closes, not with the last window.
    const bool quitOnLast = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    struct RestoreQuit {
        bool value;
        ~RestoreQuit() { QGuiApplication::setQuitOnLastWindowClosed(value); }
    } restoreQuit{quitOnLast};

    TProgram program(ProgramFolderOf(options), options.TextLog ? *options.TextLog : FileLog);
    bool started = false;
    QString failure;
    try {
        program.Start();
        started = true;
        program.RunLoop(options.OnLoopStarted);
        program.ErrorCopies();
        return 0;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("Неизвестная ошибка.");
    }
    const QString what = started ? QStringLiteral("Работа программы прервана") : QStringLiteral("Программа не запущена");
    FileLog.WriteStamped(what + QStringLiteral(": ") + failure);
    ThePrompter().Message(what + QStringLiteral(".\n\n") + failure, QString(), Prompter::Icon::Critical);
    return 1;
}
