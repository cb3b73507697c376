#pragma once
// A main window over a program folder of its own: config.ini written by the
// test, the boxes and the keyboard made, the boxes answered by a script and
// no real program ever started.
#include "app/AppFixture.h"
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "platform/StyleManager.h"
#include "common/FakePrompter.h"
#include "common/FakeSystemActions.h"
#include "modules/ZRMConnector.h"
#include "modules/ZRMRegistry.h"
#include "shell/Boxes.h"
#include "shell/Form_KBD.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

class MainWindowFixture : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        SettingsFolder = Folder();
        LinksSuspended = false;
        // The station's dark style, as run.sh installs it.
        QFile::copy(QStringLiteral(K2_SOURCE_DIR "/styles/noxa.vsf"), PathOf(QStringLiteral("Style.vsf")));
        ApplyStartStyle(Folder());
        yesNo = std::make_unique<TfrmYesNo>();
        frmYesNo = yesNo.get();
        ok = std::make_unique<TfrmOk>();
        frmOk = ok.get();
        kbd = std::make_unique<TForm_KBD>();
        Form_KBD = kbd.get();
    }
    void TearDown() override
    {
        window.reset();
        ZRMModules.Clear();
        ZRMConnectors.Clear();
        Form_KBD = nullptr;
        frmOk = nullptr;
        frmYesNo = nullptr;
        LinksSuspended = false;
        SettingsFolder.clear();
        StyleManager::Instance().Reset();
        AppFixture::TearDown();
    }

    void WriteConfig(const QByteArray &text) { WriteBytes(PathOf(QStringLiteral("config.ini")), text); }

    // The window, shown, after one interface tick placed the panels.
    TfrmMain &Open()
    {
        window = std::make_unique<TfrmMain>(Folder());
        window->resize(1280, 800);
        window->show();
        window->InterfaceTimerTimer();
        return *window;
    }

    TZRMPanel &Panel(int i) { return *window->PanelOf(i); }

    // The next keyboard shown gets `text` and OK.
    void TypeOnKeyboard(const QString &text)
    {
        prompter.modals.push_back([text](QDialog &d) {
            auto &k = static_cast<TForm_KBD &>(d);
            k.Edit->setText(text);
            (k.BitBtn_OK_Num->isVisible() ? k.BitBtn_OK_Num : k.BitBtn_OK_KBD)->click();
        });
    }
    // The next question box gets the answer.
    void Answer(bool yes)
    {
        prompter.modals.push_back([yes](QDialog &d) {
            auto &box = static_cast<TfrmYesNo &>(d);
            (yes ? box.obYes : box.obNo)->click();
        });
    }
    QStringList Messages() const { return prompter.Messages(); }

    FakePrompter prompter;
    FakeSystemActions sys;
    std::unique_ptr<TfrmYesNo> yesNo;
    std::unique_ptr<TfrmOk> ok;
    std::unique_ptr<TForm_KBD> kbd;
    std::unique_ptr<TfrmMain> window;
};
