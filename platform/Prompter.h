#pragma once
// The platform's own boxes and pickers, and the modal loop of our dialogs,
// behind one small interface, so that tests answer them instead of a person.
// Main thread only.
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

    // A message box with one OK button. An empty title takes the program's name.
    virtual void Message(const QString &text, const QString &title = {},
                         Icon icon = Icon::Information) = 0;
    // A question box; Escape answers Cancel when offered, else No.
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

// The Qt dialogs, parented to the active window; their command buttons are
// box-sized under any style. The folder picker is our own (FolderPicker.h).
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
// the Qt prompter shows is closed, the top first (the platform's boxes as
// their Escape would, our dialogs through their reject(), so that each gives
// up what it holds; one that refuses is asked again at the next call), and
// from then on it shows nothing: Message returns at once, Ask gives its
// Escape answer, the pickers nothing and RunModal QDialog::Rejected.
// ResumePrompts ends that (a new run of the program in the same process).
void EndPrompts();
void ResumePrompts();
bool PromptsEnded();
