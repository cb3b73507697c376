#pragma once
// The on-screen keyboard: one modal dialog through which every text and
// number is entered on the touch screen. The logic is KbdLogic's; this is
// the screen around it.
#include "shell/KbdLogic.h"

#include <QDialog>
#include <functional>
#include <vector>

class QFrame;
class QLineEdit;
class QPushButton;
class QTimer;

// A pad of finger-sized keys laid out from a key table. Keys never take the
// focus, so the edit line keeps its caret and selection.
class TTouchKeys : public QWidget
{
public:
    TTouchKeys(const std::vector<KbdKey> &keys, int columns, QWidget *parent);

    std::function<void(const KbdKey &)> OnKey;

    // Captions for the present layout and shift.
    void Relabel(const KbdLogic &logic);
    // The first key of a kind, or the character key showing `caption`.
    QPushButton *Button(KbdKeyKind kind) const;
    QPushButton *Button(const QString &caption) const;
    const std::vector<QPushButton *> &Buttons() const { return buttons_; }

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    std::vector<KbdKey> keys_;
    std::vector<QPushButton *> buttons_;
    int columns_;
};

class TForm_KBD : public QDialog
{
public:
    explicit TForm_KBD(QWidget *parent = nullptr);

    // Shows the keyboard for `text` in `mode`. On OK `text` gets the edited,
    // normalised value and the result is true; otherwise `text` is untouched.
    bool Execute(QString &text, int mode);
    // Edits in place the text of a QLineEdit, a QLabel or the current cell of a
    // QTableWidget (exactly those classes, not classes derived from them).
    // A grid whose first rows or columns are headers says so with the dynamic
    // properties "FixedRows" and "FixedCols" (0 when absent).
    // Returns the result of the edit; false for any other control.
    bool EditControl(QWidget *control, int mode);

    int Mode() const { return mode_; }
    KbdLogic &Logic() { return logic_; }

    // Handlers.
    void BitBtn_LangClick();
    void TimerTimer();

    QLineEdit *Edit;
    QFrame *Panel_KBD;
    TTouchKeys *TouchKeyboard_KBD;
    QPushButton *BitBtn_OK_KBD;
    QPushButton *BitBtn_Cancel_KBD;
    QFrame *Panel_Num;
    TTouchKeys *TouchNumPad;
    QPushButton *BitBtn_OK_Num;
    QPushButton *BitBtn_Cancel_Num;
    QPushButton *BitBtn_Lang;
    QTimer *Timer;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *e) override;

private:
    void TouchKey(const KbdKey &key);
    // One character through the mode's filter into the edit line (EditKeyPress).
    void EditKeyPress(QChar key);
    void Relabel();
    void LayOutTop();

    KbdLogic logic_;
    int mode_ = kmText;
};

// True when `key` may be typed into `edit` in `mode` (a numeric mode); a
// typed '.' or ',' may come back as the decimal separator.
bool FilterKey(const QLineEdit *edit, QChar &key, int mode);

// Made by start-up as the last form; null until then.
extern TForm_KBD *Form_KBD;
