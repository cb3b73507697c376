#include "app/Shutdown.h"

#include "data/RunLog.h"
#include "shell/TextLog.h"
#include "app/AppSettings.h"

void FlushRunLog()
{
    if (const size_t left = ::FlushLog(); left > 0)
        FileLog.WriteStamped(QStringLiteral("Журнал работы: %1 записей не записано при завершении").arg(left));
}

TShutdown::TShutdown(ShutdownSteps &steps, Actions actions) : steps_(steps), actions_(std::move(actions)) {}

void TShutdown::ShutdownWork()
{
    if (running_)
        return;  // pressed again during one of its waits
    running_ = true;
    ShuttingDown = true;
    steps_.StopControlTimers();
    steps_.DisconnectAll();
    steps_.StopInterfaceTimers();
    steps_.SaveSettings();
    steps_.FlushLog();
    steps_.RestoreWindow();
    running_ = false;
    done_ = true;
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
    if (running_)
        return;
    ShutdownWork();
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

void TShutdown::QuitNo()
{
    if (running_)
        return;
    ShutdownWork();
    CloseProgram();
}

void TShutdown::QuitBySignal()
{
    if (running_) {
        // The sequence under way closes the program when it is done.
        closeWhenDone_ = true;
        return;
    }
    if (!done_)
        ShutdownWork();
    CloseProgram();
}
