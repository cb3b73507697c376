#include "platform/Prompter.h"

#include "platform/FolderPicker.h"
#include "platform/RedBox.h"
#include "platform/StyleManager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>

#include <memory>
#include <vector>

namespace {

Prompter *g_installed = nullptr;
std::function<bool(QString &)> g_pickerKeyboard;
bool g_ended = false;
// What the Qt prompter shows now, the top last. Modal loops nest, so the
// last one opened is the first to return.
std::vector<QPointer<QDialog>> g_shown;
// The message shown without holding anything, while it is open.
QPointer<TRedBox> g_notice;

void CloseNotice()
{
    if (g_notice)
        g_notice->reject();
}

// Shows `d` modally unless the program is ending; Rejected then. A message
// that held nothing gives way to it: it would lie over the dialog, which
// blocks it.
int Exec(QDialog &d)
{
    if (g_ended)
        return QDialog::Rejected;
    CloseNotice();
    g_shown.emplace_back(&d);
    struct Pop {
        ~Pop() { g_shown.pop_back(); }
    } pop;
    return d.exec();
}

// The message box: "Сообщение" (or `title`) with one "OK".
std::unique_ptr<TRedBox> MessageBox(const QString &title)
{
    auto box = std::make_unique<TRedBox>(title.isEmpty() ? QStringLiteral("Сообщение") : title, QSize(341, 189),
                                         "lbMessage");
    box->setObjectName(QStringLiteral("boxMessage"));
    QPushButton *ok = box->AddButton(QStringLiteral("OK"), "obYes", QStyle::SP_DialogOkButton);
    ok->setDefault(true);
    TRedBox *b = box.get();
    QObject::connect(ok, &QPushButton::clicked, b, [b] { b->done(int(Prompter::Answer::Ok)); });
    b->SetEscapeResult(int(Prompter::Answer::Cancel));
    return box;
}

// Whether a message may be shown without waiting for its "OK": an event
// loop runs, so the box stays up by itself, and no modal dialog is open,
// which would block it. The panels' buttons then stay in reach.
bool MessageNeedNotWait()
{
    return QThread::currentThread()->loopLevel() > 0 && !QApplication::activeModalWidget();
}

// Puts `text` into the message that holds nothing, under what it already
// says (a text it says already is not repeated), and shows it.
void ShowNotice(const QString &text, const QString &title)
{
    if (!g_notice) {
        TRedBox *box = MessageBox(title).release();
        box->setModal(false);
        // Let go of at once when closed, so that a message right after it
        // does not go into a box about to be deleted.
        QObject::connect(box, &QDialog::finished, box, [box] {
            if (g_notice == box)
                g_notice = nullptr;
            box->deleteLater();
        });
        g_notice = box;
        box->SetText(text);
    } else {
        const QString separator = QStringLiteral("\n\n");
        const QStringList said = g_notice->Text().split(separator);
        if (!said.contains(text))
            g_notice->SetText(g_notice->Text() + separator + text);
    }
    g_notice->show();
    g_notice->raise();
    g_notice->activateWindow();
}

// The dialog's command buttons (its button box's) get the finger size of
// the program's own boxes.
void FingerSizedButtons(QDialog &d)
{
    for (QDialogButtonBox *box : d.findChildren<QDialogButtonBox *>())
        for (QAbstractButton *b : box->buttons())
            KeepMinimumSize(b, QSize(kBoxButtonWidth, kBoxButtonHeight));
}

} // namespace

void QtPrompter::Message(const QString &text, const QString &title, Icon)
{
    if (g_ended)
        return;
    if (MessageNeedNotWait()) {
        ShowNotice(text, title);
        return;
    }
    const std::unique_ptr<TRedBox> box = MessageBox(title);
    box->SetText(text);
    Exec(*box);
}

Prompter::Answer QtPrompter::Ask(const QString &title, const QString &text, Buttons buttons, Icon)
{
    const bool three = buttons == Buttons::YesNoCancel;
    TRedBox box(title.isEmpty() ? QStringLiteral("Выберите") : title, QSize(three ? 586 : 395, 150), "lbText");
    box.setObjectName(QStringLiteral("boxQuestion"));
    const auto answer = [&box](QPushButton *b, Answer a) {
        QObject::connect(b, &QPushButton::clicked, &box, [&box, a] { box.done(int(a)); });
    };
    QPushButton *yes = box.AddButton(QStringLiteral("Да"), "obYes", QStyle::SP_DialogYesButton);
    yes->setDefault(true);
    answer(yes, Answer::Yes);
    answer(box.AddButton(QStringLiteral("Нет"), "obNo", QStyle::SP_DialogNoButton), Answer::No);
    if (three)
        answer(box.AddButton(QStringLiteral("Отмена"), "obCancel", QStyle::SP_DialogCancelButton), Answer::Cancel);
    const Answer escape = three ? Answer::Cancel : Answer::No;
    box.SetEscapeResult(int(escape));
    box.SetText(text);
    switch (static_cast<Answer>(Exec(box))) {
    case Answer::Yes: return Answer::Yes;
    case Answer::No: return Answer::No;
    default: return escape;  // Escape, "Отмена", or the end of the program
    }
}

std::optional<QColor> QtPrompter::PickColor(const QColor &initial)
{
    QColorDialog dlg(initial, QApplication::activeWindow());
    FingerSizedButtons(dlg);
    if (Exec(dlg) != QDialog::Accepted || !dlg.selectedColor().isValid())
        return std::nullopt;
    return dlg.selectedColor();
}

std::optional<QString> QtPrompter::PickFolder(const QString &startDir, const QString &presetName,
                                              const QString &acceptLabel)
{
    // Not the platform's file dialog: that one is in English, types without
    // the program's keyboard and makes folders nobody can name on a touch
    // screen.
    TFolderPicker dlg(startDir, presetName, acceptLabel, QApplication::activeWindow());
    dlg.EnterPath = g_pickerKeyboard;
    if (Exec(dlg) != QDialog::Accepted)
        return std::nullopt;
    return dlg.Chosen();
}

int QtPrompter::RunModal(QDialog &dialog)
{
    return Exec(dialog);
}

Prompter &ThePrompter()
{
    static QtPrompter qt;
    return g_installed ? *g_installed : qt;
}

Prompter *SetPrompter(Prompter *p)
{
    Prompter *prev = g_installed;
    g_installed = p;
    return prev;
}

void SetPickerKeyboard(std::function<bool(QString &text)> keyboard)
{
    g_pickerKeyboard = std::move(keyboard);
}

void EndPrompts()
{
    g_ended = true;
    CloseNotice();
    // A copy: a reject may run code that asks for a box, which returns at once.
    const std::vector<QPointer<QDialog>> shown = g_shown;
    for (auto it = shown.rbegin(); it != shown.rend(); ++it)
        if (QDialog *d = *it; d && d->isVisible())
            d->reject();
}

void ResumePrompts()
{
    g_ended = false;
}

bool PromptsEnded()
{
    return g_ended;
}
