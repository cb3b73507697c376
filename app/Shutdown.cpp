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
    ShuttingDown = true;
    steps_.StopControlTimers();
    steps_.DisconnectAll();
    steps_.StopInterfaceTimers();
    steps_.SaveSettings();
    steps_.FlushLog();
    steps_.RestoreWindow();
}

void TShutdown::ErrorCopies()
{
    if (!ErrorSeen || copiesDone_)
        return;
    copiesDone_ = true;
    if (actions_.copyErrorFiles)
        actions_.copyErrorFiles();
}

void TShutdown::QuitYes()
{
    ShutdownWork();
    // The power-off ends the process from outside, so the copies that
    // otherwise follow the message loop are taken now.
    ErrorCopies();
    if (actions_.powerOff && actions_.powerOff())
        return;  // the dialog stays until the system ends the program
    if (actions_.tell)
        actions_.tell(kPowerOffFailedText);
    if (actions_.closeProgram)
        actions_.closeProgram();
}

void TShutdown::QuitNo()
{
    ShutdownWork();
    if (actions_.closeProgram)
        actions_.closeProgram();
}
