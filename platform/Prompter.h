#pragma once
// The boxes and pickers, and the modal loop of our dialogs, behind one
// small interface, so that tests answer them instead of a person. Main
// thread only.
#include <QColor>
#include <QString>
#include <functional>
#include <optional>

class QDialog;

// A box's command button, px: finger-sized, the same on the program's own
// boxes and on the platform's.
inline constexpr int kBoxButtonWidth = 186;
inline constexpr int kBoxButtonHeight = 59;

class Prompter
{
public:
    enum class Answer { None, Ok, Cancel, Yes, No };
    enum class Icon { None, Information, Warning, Critical, Question };
    enum class Buttons { YesNo, YesNoCancel };

    virtual ~Prompter() = default;

    // A message box with one OK button, "Сообщение" unless titled. It need
    // not wait for its OK: see QtPrompter.
    virtual void Message(const QString &text, const QString &title = {},
                         Icon icon = Icon::Information) = 0;
    // A question box, "Выберите" unless titled; Escape answers Cancel when
    // offered, else No.
    virtual Answer Ask(const QString &title, const QString &text,
                       Buttons buttons = Buttons::YesNo, Icon icon = Icon::Question) = 0;
    // Colour picker preset with `initial`; nothing when cancelled.
    virtual std::optional<QColor> PickColor(const QColor &initial) = 0;
    // Folder picker choosing `presetName` inside `startDir` to begin with,
    // `acceptLabel` on its OK button; the folder chosen (absolute, maybe not
    // made yet), nothing when cancelled.
    virtual std::optional<QString> PickFolder(const QString &startDir, const QString &presetName,
                                              const QString &acceptLabel) = 0;
    // Shows one of our own dialogs modally and returns its result code.
    virtual int RunModal(QDialog &dialog) = 0;
};

// The program's own red boxes (RedBox.h) for messages and questions, our
// own folder picker (FolderPicker.h), Qt's colour dialog with box-sized
// command buttons under any style.
//
// A message never holds the main window: while the event loop runs and no
// modal dialog is open, its box is shown without modality and Message
// returns at once, so every panel's "Стоп" stays in reach and a "Стоп" the
// box lies over is one tap ("OK") away. A message that comes while one such
// box is up is added under its text. A modal dialog or box shown later
// closes it (it would lie over the dialog, which blocks it). Over a modal
// dialog (which holds the panels already) and outside the event loop
// (before the program's loop, or after it, where nothing would keep the
// box up) Message waits for the OK. Questions always wait for their answer.
// The icon is not shown: the red panel marks every message alike.
class QtPrompter final : public Prompter
{
public:
    void Message(const QString &text, const QString &title, Icon icon) override;
    Answer Ask(const QString &title, const QString &text, Buttons buttons, Icon icon) override;
    std::optional<QColor> PickColor(const QColor &initial) override;
    std::optional<QString> PickFolder(const QString &startDir, const QString &presetName,
                                      const QString &acceptLabel) override;
    int RunModal(QDialog &dialog) override;
};

// The prompter in force: the one last installed, else a QtPrompter.
Prompter &ThePrompter();
// Installs `p` (not owned); nullptr goes back to the Qt one. Returns the previous one.
Prompter *SetPrompter(Prompter *p);

// How the Qt prompter's folder picker has its path typed: the program's
// keyboard, given at start-up (true on OK with `text` replaced). Unset, the
// path field takes a hardware keyboard's keys.
void SetPickerKeyboard(std::function<bool(QString &text)> keyboard);

// The end of the program: nothing may wait for the operator any more. What
// the Qt prompter shows is closed, the top first (each through its reject(),
// as Escape would, so that each gives up what it holds; one that refuses is
// asked again at the next call), a message that did not wait too, and
// from then on it shows nothing: Message returns at once, Ask gives its
// Escape answer, the pickers nothing and RunModal QDialog::Rejected.
// ResumePrompts ends that (a new run of the program in the same process).
void EndPrompts();
void ResumePrompts();
bool PromptsEnded();
