// Kestrano2: the operator station for charge-discharge modules.
#include "platform/SystemActions.h"
#include "app/Startup.h"

#include <QApplication>
#include <QLocale>

#include <clocale>

int main(int, char **argv)
{
    // The program takes no command-line arguments; Qt gets none either.
    int qtArgc = 1;
    char *qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    // '.' is the decimal separator everywhere, whatever the system's locale.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());

    RealSystemActions actions;
    SetSystemActions(&actions);
    const int status = RunKestrano();
    SetSystemActions(nullptr);
    return status;
}
