/*
 * Builds the program's small dialogs: a yes/no question, an OK message, a one-line text input and
 * a modeless quit prompt. The modal boxes end with done() carrying a Prompter::Answer code. RunBox
 * shows them through ThePrompter().RunModal and turns any other result into the box's negative
 * answer. AskYes and TellOk use the shared instance in frmYesNo or frmOk when one is set, and a
 * temporary box otherwise. The quit prompt instead hands each button to a callback and ignores
 * re-entry while one runs.
 */
#include "shell/Boxes.h"

#include "platform/StyleManager.h"
#include "shell/TextLog.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

// Shared instances stay null until assigned elsewhere; while they are null, AskYes and TellOk fall
// back to a box of their own.
TfrmYesNo *frmYesNo = nullptr;
TfrmOk *frmOk = nullptr;
TfrmInputText *frmInputText = nullptr;
TfrmQuit *frmQuit = nullptr;
// Shutdown notes go to the file log with a time stamp unless this sink is replaced; an empty sink
// drops them.
std::function<void(const QString &)> ShutdownNoteSink = [](const QString &line) { FileLog.WriteStamped(line); };

namespace {

constexpr int kButtonW = kBoxButtonWidth;
constexpr int kButtonH = kBoxButtonHeight;
constexpr int kButtonPanelH = kRedBoxButtonRowPx;

// The text box's frame: title only, no close, minimise or maximise buttons.
void SetUpTextBox(QDialog &d, const QString &caption, int w, int h)
{
    d.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    d.setWindowTitle(caption);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(kRedBoxFontPx);
    d.setFont(f);
    // A program-wide style sheet drops setFont inheritance; the box's own
    // sheet keeps the font on every child.
    SetWidgetFont(&d, f.family(), kRedBoxFontPx);
    d.setFixedSize(w, h);
}

QPushButton *BoxButton(QFrame *panel, const QString &caption, const char *name, int x,
                       QStyle::StandardPixmap icon)
{
    auto *b = new QPushButton(caption, panel);
    b->setObjectName(QString::fromLatin1(name));
    // Centres the button vertically in the button row.
    b->setGeometry(x, (kButtonPanelH - kButtonH) / 2, kButtonW, kButtonH);
    b->setIcon(b->style()->standardIcon(icon));
    // Without auto-default, a focused button does not take over Enter, so Enter stays with the
    // button set as default.
    b->setAutoDefault(false);
    return b;
}

// Left edges of `n` buttons spread evenly over a panel `w` wide.
int ButtonX(int w, int n, int i)
{
    // n buttons leave n + 1 equal gaps; the remainder of the integer division ends up at the right
    // edge.
    const int gap = (w - n * kButtonW) / (n + 1);
    return gap + i * (kButtonW + gap);
}

// Shows a box modally: `wanted` when its button said so, else `otherwise`.
Prompter::Answer RunBox(QDialog &d, Prompter::Answer wanted, Prompter::Answer otherwise)
{
    // Any result other than wanted's code, including a box closed another way, counts as
    // otherwise.
    return ThePrompter().RunModal(d) == int(wanted) ? wanted : otherwise;
}

} // namespace

void CentreOnScreen(QWidget &w)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize frame = w.frameGeometry().size();
    // Uses the frame size, window decorations included, so the whole window is centred on the
    // screen's available area.
    w.move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

// ---- TfrmYesNo

TfrmYesNo::TfrmYesNo(QWidget *parent) : TRedBox(QStringLiteral("Выберите"), QSize(395, 150), "lbText", parent)
{
    // Gives the base box's panel, label and button row the names the rest of the program uses for
    // this form.
    Panel1 = Panel;
    lbText = TextLabel;
    Panel2 = ButtonRow;
    obYes = AddButton(QStringLiteral("Да"), "obYes", QStyle::SP_DialogYesButton);
    obNo = AddButton(QStringLiteral("Нет"), "obNo", QStyle::SP_DialogNoButton);
    obYes->setDefault(true);
    connect(obYes, &QPushButton::clicked, this, &TfrmYesNo::obYesClick);
    connect(obNo, &QPushButton::clicked, this, &TfrmYesNo::obNoClick);
}

Prompter::Answer TfrmYesNo::ShowModal()
{
    return RunBox(*this, Prompter::Answer::Yes, Prompter::Answer::No);
}

Prompter::Answer TfrmYesNo::Ask(const QString &question)
{
    lbText->setText(question);
    return ShowModal();
}

void TfrmYesNo::obYesClick()
{
    done(int(Prompter::Answer::Yes));
}

void TfrmYesNo::obNoClick()
{
    done(int(Prompter::Answer::No));
}

// Escape or closing the window answers No.
void TfrmYesNo::reject()
{
    obNoClick();
}

bool AskYes(const QString &question)
{
    if (frmYesNo)
        return frmYesNo->Ask(question) == Prompter::Answer::Yes;
    TfrmYesNo own;
    return own.Ask(question) == Prompter::Answer::Yes;
}

// ---- TfrmOk

TfrmOk::TfrmOk(QWidget *parent) : TRedBox(QStringLiteral("Сообщение"), QSize(341, 189), "lbMessage", parent)
{
    Panel1 = Panel;
    lbMessage = TextLabel;
    // Initial text only; Tell replaces it before each showing.
    lbMessage->setText(QStringLiteral("Выключить компьютер?"));
    Panel2 = ButtonRow;
    obYes = AddButton(QStringLiteral("OK"), "obYes", QStyle::SP_DialogOkButton);
    obYes->setDefault(true);
    connect(obYes, &QPushButton::clicked, this, &TfrmOk::obYesClick);
}

Prompter::Answer TfrmOk::ShowModal()
{
    return RunBox(*this, Prompter::Answer::Ok, Prompter::Answer::Cancel);
}

Prompter::Answer TfrmOk::Tell(const QString &message)
{
    lbMessage->setText(message);
    return ShowModal();
}

void TfrmOk::obYesClick()
{
    done(int(Prompter::Answer::Ok));
}

void TfrmOk::reject()
{
    // Escape or closing the window answers Cancel, which ShowModal also gives for any other
    // ending.
    done(int(Prompter::Answer::Cancel));
}

// ---- TfrmInputText

TfrmInputText::TfrmInputText(QWidget *parent) : QDialog(parent)
{
    constexpr int w = 399, h = 110;
    constexpr int editPx = 16;
    SetUpTextBox(*this, QStringLiteral("Введите текст"), w, h);
    setObjectName(QStringLiteral("frmInputText"));
    eInput = new QLineEdit(this);
    eInput->setObjectName(QStringLiteral("eInput"));
    // The line keeps the height the box leaves it, whatever padding and
    // minimum height the program's style gives edit lines.
    eInput->setStyleSheet(QStringLiteral("QLineEdit { min-height: 0px; padding: 2px 6px; }"));
    SetWidgetFont(eInput, font().family(), editPx);
    // The line fills the box above the button row, less a small margin.
    eInput->setGeometry(8, 2, w - 16, h - kButtonPanelH - 4);
    Panel2 = new QFrame(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setGeometry(0, h - kButtonPanelH, w, kButtonPanelH);
    obOk = BoxButton(Panel2, QStringLiteral("OK"), "obOk", ButtonX(w, 2, 0), QStyle::SP_DialogOkButton);
    obCancel = BoxButton(Panel2, QStringLiteral("Отмена"), "obCancel", ButtonX(w, 2, 1),
                         QStyle::SP_DialogCancelButton);
    obOk->setDefault(true);
    connect(obOk, &QPushButton::clicked, this, [this] { done(int(Prompter::Answer::Ok)); });
    connect(obCancel, &QPushButton::clicked, this, [this] { done(int(Prompter::Answer::Cancel)); });
}

Prompter::Answer TfrmInputText::ShowModal()
{
    CentreOnScreen(*this);
    return RunBox(*this, Prompter::Answer::Ok, Prompter::Answer::Cancel);
}

void TfrmInputText::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // Focus is set after the base show handling, so typed text goes straight into the line.
    eInput->setFocus();
}

void TellOk(const QString &message)
{
    if (frmOk) {
        (void)frmOk->Tell(message);
        return;
    }
    TfrmOk own;
    (void)own.Tell(message);
}

// ---- TfrmQuit

TfrmQuit::TfrmQuit(QWidget *parent) : TRedBox(QStringLiteral("Вопрос"), QSize(586, 150), "lbText", parent)
{
    // Not modal: the rest of the program stays usable while the question is shown.
    setModal(false);
    Panel1 = Panel;
    lbText = TextLabel;
    lbText->setText(QStringLiteral("Выключить компьютер?"));
    Panel2 = ButtonRow;
    obYes = AddButton(QStringLiteral("Да"), "obYes", QStyle::SP_DialogYesButton);
    obNo = AddButton(QStringLiteral("Нет"), "obNo", QStyle::SP_DialogNoButton);
    obCancel = AddButton(QStringLiteral("Отмена"), "obCancel", QStyle::SP_DialogCancelButton);
    obYes->setDefault(true);
    connect(obYes, &QPushButton::clicked, this, &TfrmQuit::obYesClick);
    connect(obNo, &QPushButton::clicked, this, &TfrmQuit::obNoClick);
    connect(obCancel, &QPushButton::clicked, this, &TfrmQuit::obCancelClick);
}

void TfrmQuit::ShowModeless()
{
    show();
    raise();
    activateWindow();
}

namespace {
// Marks the quit dialog busy while a callback runs, also when it throws.
struct BusyGuard {
    explicit BusyGuard(bool &b) : busy(b) { busy = true; }
    ~BusyGuard() { busy = false; }
    bool &busy;
};
} // namespace

void TfrmQuit::obYesClick()
{
    // A click that arrives while a callback is still running, which a nested event loop inside it
    // could deliver, is ignored.
    if (busy_)
        return;
    // Yes leaves the dialog shown; hiding it is up to OnYes.
    BusyGuard guard(busy_);
    if (OnYes)
        OnYes();
}

void TfrmQuit::obNoClick()
{
    if (busy_)
        return;
    {
        BusyGuard guard(busy_);
        if (OnNo)
            OnNo();
    }
    // Hides only after OnNo returns and the guard has released busy_.
    hide();
}

void TfrmQuit::obCancelClick()
{
    if (busy_)
        return;
    // Cancel hides first and runs OnCancel without marking the dialog busy.
    hide();
    if (OnCancel)
        OnCancel();
}

void TfrmQuit::reject()
{
    // Escape or closing the window acts as Cancel, and is likewise ignored while a callback runs.
    obCancelClick();
}

void NoteOnShutdown(const QString &what)
{
    if (ShutdownNoteSink)
        ShutdownNoteSink(QStringLiteral("Завершение программы: ") + what);
}
