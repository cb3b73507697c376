#include "platform/Prompter.h"

#include "platform/FolderPicker.h"
#include "platform/StyleManager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPointer>

#include <vector>

namespace {

Prompter *g_installed = nullptr;
std::function<bool(QString &)> g_pickerKeyboard;
bool g_ended = false;
// What the Qt prompter shows now, the top last. Modal loops nest, so the
// last one opened is the first to return.
std::vector<QPointer<QDialog>> g_shown;

// Shows `d` modally unless the program is ending; Rejected then.
int Exec(QDialog &d)
{
    if (g_ended)
        return QDialog::Rejected;
    g_shown.emplace_back(&d);
    struct Pop {
        ~Pop() { g_shown.pop_back(); }
    } pop;
    return d.exec();
}

QMessageBox::Icon ToQt(Prompter::Icon icon)
{
    switch (icon) {
    case Prompter::Icon::Information: return QMessageBox::Information;
    case Prompter::Icon::Warning: return QMessageBox::Warning;
    case Prompter::Icon::Critical: return QMessageBox::Critical;
    case Prompter::Icon::Question: return QMessageBox::Question;
    case Prompter::Icon::None: break;
    }
    return QMessageBox::NoIcon;
}

QString TitleOrName(const QString &title)
{
    return title.isEmpty() ? QApplication::applicationDisplayName() : title;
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

void QtPrompter::Message(const QString &text, const QString &title, Icon icon)
{
    QMessageBox box(ToQt(icon), TitleOrName(title), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    FingerSizedButtons(box);
    Exec(box);
}

Prompter::Answer QtPrompter::Ask(const QString &title, const QString &text, Buttons buttons,
                                 Icon icon)
{
    QMessageBox box(ToQt(icon), TitleOrName(title), text, QMessageBox::NoButton,
                    QApplication::activeWindow());
    switch (buttons) {
    case Buttons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        break;
    case Buttons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    }
    FingerSizedButtons(box);
    switch (Exec(box)) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    case QMessageBox::Cancel: return Answer::Cancel;
    default: return buttons == Buttons::YesNo ? Answer::No : Answer::Cancel;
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
