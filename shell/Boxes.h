#pragma once
// The program's own question, message and quit boxes: touch-sized, the text
// on a red panel so that they stand out (TRedBox: sized for their text, never
// taller than the screen). Each is made once at start-up and reused; the
// modal ones run through ThePrompter() so tests can answer them.
#include "platform/Prompter.h"
#include "platform/RedBox.h"

#include <QDialog>
#include <functional>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

// Moves a top-level widget to the centre of the primary screen.
void CentreOnScreen(QWidget &w);

// Question box "Выберите": "Да" (Enter) or "Нет" (Escape).
class TfrmYesNo : public TRedBox
{
public:
    explicit TfrmYesNo(QWidget *parent = nullptr);

    // Shows the box modally with the text already in lbText: Yes or No.
    Prompter::Answer ShowModal();
    // Puts `question` into lbText and shows the box.
    Prompter::Answer Ask(const QString &question);

    void obYesClick();
    void obNoClick();
    void reject() override; // Escape or a close answers "Нет"

    QFrame *Panel1;
    QLabel *lbText;
    QFrame *Panel2;
    QPushButton *obYes;
    QPushButton *obNo;
};

// Message box "Сообщение" with one "OK" button (Enter).
class TfrmOk : public TRedBox
{
public:
    explicit TfrmOk(QWidget *parent = nullptr);

    // Shows the box modally with the text already in lbMessage: Ok, or Cancel
    // when closed with Escape instead of the button.
    Prompter::Answer ShowModal();
    // Puts `message` into lbMessage and shows the box.
    Prompter::Answer Tell(const QString &message);

    void obYesClick();
    void reject() override;

    QFrame *Panel1;
    QLabel *lbMessage;
    QFrame *Panel2;
    QPushButton *obYes;
};

// Text box "Введите текст": an edit line with "OK" (Enter) and "Отмена"
// (Escape); the focus goes into the line when it is shown. Made at start-up
// with the other boxes, though every text entry of the program goes through
// the on-screen keyboard and nothing opens it.
class TfrmInputText : public QDialog
{
public:
    explicit TfrmInputText(QWidget *parent = nullptr);

    // Shows the box modally, centred: Ok with the text in eInput, or Cancel.
    Prompter::Answer ShowModal();

    QLineEdit *eInput;
    QFrame *Panel2;
    QPushButton *obOk;
    QPushButton *obCancel;

protected:
    void showEvent(QShowEvent *e) override;
};

// Quit dialog "Вопрос" / "Выключить компьютер?", shown modeless and on top.
// It only calls back; what shutting down means belongs to the main window.
//  "Да"     -> OnYes; the dialog stays open.
//  "Нет"    -> OnNo, then the dialog closes.
//  "Отмена" (or Escape) -> the dialog closes, then OnCancel.
// A press while OnYes or OnNo still runs (their waits keep the event loop
// going) is ignored, so the shut-down never runs inside itself.
class TfrmQuit : public TRedBox
{
public:
    explicit TfrmQuit(QWidget *parent = nullptr);

    void ShowModeless();

    void obYesClick();
    void obNoClick();
    void obCancelClick();
    void reject() override;

    std::function<void()> OnYes;
    std::function<void()> OnNo;
    std::function<void()> OnCancel;

    QFrame *Panel1;
    QLabel *lbText;
    QFrame *Panel2;
    QPushButton *obYes;
    QPushButton *obNo;
    QPushButton *obCancel;

private:
    bool busy_ = false;
};

// Made by start-up with the other forms; null until then.
extern TfrmYesNo *frmYesNo;
extern TfrmOk *frmOk;
extern TfrmInputText *frmInputText;
extern TfrmQuit *frmQuit;

// Asks `question` in frmYesNo; true only on "Да". Before start-up has made
// the box (or after shut-down freed it) a box of this call's own asks, so the
// operator still confirms and a test still answers it through the prompter.
bool AskYes(const QString &question);
// Tells `message` in frmOk, or in a box of this call's own when there is
// none, and waits for its "OK" (the main window's messages, which must not
// hold the panels, go through ThePrompter().Message instead).
void TellOk(const QString &message);

// A window closed by the end of the program says here what it gave up (an
// edit rolled back, a write not sent), since nobody can be told any more:
// "Завершение программы: " and `what` go to ShutdownNoteSink, the text log
// unless a test put something else there.
void NoteOnShutdown(const QString &what);
extern std::function<void(const QString &)> ShutdownNoteSink;
