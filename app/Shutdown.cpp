#include "app/Shutdown.h"

#include "data/RunLog.h"
#include "shell/Clock.h"
#include "shell/TextLog.h"
#include "app/AppSettings.h"

#include <utility>

void FlushRunLog()
{
    if (const size_t left = ::FlushLog(); left > 0)
        FileLog.WriteStamped(QStringLiteral("Журнал работы: %1 записей не записано при завершении").arg(left));
}

TShutdown::TShutdown(ShutdownSteps &steps, Actions actions) : steps_(steps), actions_(std::move(actions))
{
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Serve(); });
}

void TShutdown::ShutdownWork()
{
    if (running_ || done_)
        return;  // asked again during one of its waits, or after it
    running_ = true;
    ShuttingDown = true;
    steps_.StopControlTimers();
    steps_.StopAllModules(!signalled_);
    steps_.StopInterfaceTimers();
    steps_.SaveSettings();
    steps_.FlushLog();
    steps_.RestoreWindow();
    running_ = false;
    done_ = true;
}

void TShutdown::Request(Ask kind)
{
    asked_ = kind;
    askedAtMs_ = MsSinceStart();
    ShuttingDown = true;
    if (actions_.unwind)
        actions_.unwind();
    timer_.start(0);
}

void TShutdown::Serve()
{
    if (asked_ == Ask::None || running_)
        return;
    if (actions_.atTop && !actions_.atTop()) {
        if (MsSinceStart() - askedAtMs_ < static_cast<uint64_t>(kTopWaitMs)) {
            if (actions_.unwind)
                actions_.unwind();
            timer_.start(kRetryMs);
            return;
        }
        // What holds the loop below ends once it sees ShuttingDown; the
        // modules are not left running until then.
        FileLog.WriteStamped(QStringLiteral("Завершение программы: окно не закрылось за %1 мс, "
                                            "модули останавливаются, не дожидаясь его")
                                 .arg(kTopWaitMs));
    }
    const Ask asked = std::exchange(asked_, Ask::None);
    ShutdownWork();
    if (asked != Ask::Yes) {
        CloseProgram();
        return;
    }
    // The power-off ends the process from outside, so the copies that
    // otherwise follow the message loop are taken now.
    ErrorCopies();
    if (actions_.powerOff && actions_.powerOff()) {
        // The dialog stays until the system ends the program, unless a
        // signal asked for the end meanwhile.
        if (closeWhenDone_)
            CloseProgram();
        return;
    }
    if (actions_.tell)
        actions_.tell(kPowerOffFailedText);
    CloseProgram();
}

void TShutdown::ErrorCopies()
{
    if (!ErrorSeen || copiesDone_)
        return;
    copiesDone_ = true;
    if (actions_.copyErrorFiles)
        actions_.copyErrorFiles();
}

void TShutdown::CloseProgram()
{
    if (actions_.closeProgram)
        actions_.closeProgram();
}

void TShutdown::QuitYes()
{
    if (running_ || done_ || Asked())
        return;
    if (actions_.settleEdits && !actions_.settleEdits())
        return;
    Request(Ask::Yes);
}

void TShutdown::QuitNo()
{
    if (running_ || Asked())
        return;  // the end follows what is under way
    if (done_) {
        CloseProgram();  // "Да" ran: the program waits for the power-off
        return;
    }
    if (actions_.settleEdits && !actions_.settleEdits())
        return;
    Request(Ask::No);
}

void TShutdown::QuitBySignal()
{
    if (running_ || Asked()) {
        // What is under way closes the program when it is done, and asks
        // nobody any more.
        closeWhenDone_ = true;
        signalled_ = true;
        if (running_)
            steps_.NobodyToAsk();
        return;
    }
    if (done_) {
        CloseProgram();
        return;
    }
    signalled_ = true;
    Request(Ask::Signal);
}
