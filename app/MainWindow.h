#pragma once
// The main window: the operator's working surface. Here it holds what the
// start-up and the shut-down need - the work area (the module panels join it
// later), the right column with "Закрыть", the two interface timers, the
// version in the caption - and it provides the shut-down's steps.
#include "app/AppSettings.h"
#include "app/Shutdown.h"

#include <QMainWindow>

#include <functional>

class QFrame;
class QPushButton;
class QTimer;

class TfrmMain : public QMainWindow, public ShutdownSteps {
public:
    // Builds the window for the program in `programFolder`: the caption with
    // the version, [Errors] of text.ini into the error list. Timers stay off.
    explicit TfrmMain(const QString &programFolder, QWidget *parent = nullptr);

    // Called once the window has closed (any way); the start-up ends the
    // message loop there.
    std::function<void()> OnClosed;

    // Places the window over the primary screen's work area and shows it.
    void ShowOnScreen();

    // "Закрыть": the quit dialog, modeless.
    void obCloseClick();

    // The steps of the shut-down.
    void StopControlTimers() override;
    void DisconnectAll() override;
    void StopInterfaceTimers() override;
    void SaveSettings() override;
    void FlushLog() override;
    void RestoreWindow() override;

    const QString &ProgramFolder() const { return folder_; }

    QFrame *panWork;
    QFrame *panRight;
    QPushButton *obClose;
    QTimer *InterfaceTimer;  // 100 ms
    QTimer *GraphicTimer;    // 200 ms
    TVersion Version;

protected:
    // The close query: closing is allowed and marks the shut-down; the
    // shut-down sequence itself runs only from the quit dialog.
    void closeEvent(QCloseEvent *e) override;

private:
    QString folder_;
};

// Made by the start-up as the first form; null until then and after the end.
extern TfrmMain *frmMain;
