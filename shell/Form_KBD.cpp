/*
 * An on-screen keyboard dialog built from two key pads. TTouchKeys makes one button per key-table
 * entry and places them in a grid whenever it is resized. TForm_KBD puts a full keyboard pad and a
 * number pad at the same spot and shows only one of them on each Execute. Every touch key, and
 * every printable character typed on a hardware keyboard, passes through EditKeyPress.
 * EditKeyPress asks KbdLogic::TypeKey for the new text and caret and writes them into the edit
 * line. Shift and layout are held in logic_, so Relabel has to follow any change to either of them
 * for the key captions to match.
 */
#include "shell/Form_KBD.h"

#include "platform/StyleManager.h"

#include "platform/Prompter.h"
#include "shell/Boxes.h"

#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <typeinfo>

TForm_KBD *Form_KBD = nullptr;

namespace {

constexpr int kPanelTop = 44;
constexpr int kPanelLeft = 10;
constexpr int kPanelH = 336;
constexpr int kFullPanelW = 977;
constexpr int kNumPanelW = 316;
constexpr int kKeyMargin = 8;
constexpr int kKeyGap = 5;
constexpr int kKeyFontPx = 24;
const QString kKeyFontFamily = QStringLiteral("DejaVu Sans");
constexpr int kEditFontPx = 24;
constexpr int kLangW = 96;
constexpr int kTimerMs = 100;

// The line as the keyboard's rules see it: text, caret or selection, limit.
KbdEdit EditOf(const QLineEdit *e)
{
    // With a selection, the rules get its start and length; without one, they get the caret and a
    // length of 0.
    const bool sel = e->hasSelectedText();
    return {e->text(), sel ? e->selectionStart() : e->cursorPosition(),
            sel ? e->selectionLength() : 0, e->maxLength()};
}

// Exactly this class: a derived control (a data-bound edit, say) is not ours to change.
template <class T> T *Exactly(QWidget *w)
{
    // typeid on the dereferenced QWidget gives its dynamic type, so a subclass of T is rejected. A
    // null widget also gives null.
    return w && typeid(*w) == typeid(T) ? static_cast<T *>(w) : nullptr;
}

// The keyboard on a control's whole text, written back on OK.
template <class T> bool EditTextOf(TForm_KBD &kbd, T *w, int mode)
{
    QString s = w->text();
    // On cancel the control keeps its text, because setText is reached only on OK.
    if (!kbd.Execute(s, mode))
        return false;
    w->setText(s);
    return true;
}

} // namespace

bool FilterKey(const QLineEdit *edit, QChar &key, int mode)
{
    // With no edit line, no key is allowed.
    if (!edit)
        return false;
    const std::optional<QChar> f = KbdLogic::FilterKey(EditOf(edit), key, mode);
    if (!f)
        return false;
    key = *f;
    return true;
}

// ---- TTouchKeys

TTouchKeys::TTouchKeys(const std::vector<KbdKey> &keys, int columns, QWidget *parent)
    : QWidget(parent), keys_(keys), columns_(columns)
{
    SetWidgetFont(this, kKeyFontFamily, kKeyFontPx);
    // Keys take the places the pad gives them, whatever size and padding
    // the program's style asks of buttons: bigger keys would overlap.
    setStyleSheet(styleSheet() + QStringLiteral("QPushButton { min-width: 0px; min-height: 0px; padding: 0px; }"));
    // buttons_ is filled in the same order as keys_, so index i matches in both. Relabel and
    // Button(kind) depend on this.
    for (const KbdKey &k : keys_) {
        auto *b = new QPushButton(this);
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoDefault(false);
        b->setCheckable(k.kind == KbdKeyKind::Shift);
        const KbdKey key = k;
        // The key is captured by value, so each button keeps its own copy. OnKey is checked at
        // click time, which is why it can be assigned after construction.
        connect(b, &QPushButton::clicked, this, [this, key] {
            if (OnKey)
                OnKey(key);
        });
        buttons_.push_back(b);
    }
}

void TTouchKeys::Relabel(const KbdLogic &logic)
{
    for (size_t i = 0; i < keys_.size(); ++i) {
        buttons_[i]->setText(logic.KeyCaption(keys_[i]));
        if (keys_[i].kind == KbdKeyKind::Shift)
            buttons_[i]->setChecked(logic.Shift());
    }
}

QPushButton *TTouchKeys::Button(KbdKeyKind kind) const
{
    for (size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i].kind == kind)
            return buttons_[i];
    return nullptr;
}

QPushButton *TTouchKeys::Button(const QString &caption) const
{
    // The search compares the current captions, so the result depends on the last Relabel.
    for (QPushButton *b : buttons_)
        if (b->text() == caption)
            return b;
    return nullptr;
}

void TTouchKeys::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    // The gap is added back once, so the last column's right edge lands exactly at width minus
    // margin. For example, with width 316 and 4 columns, colW = (316-16+5)/4 = 76.25. A key at
    // column 3 with span 1 then runs from 8+228=236 to 8+305-5=308, which is 316-8.
    const double colW = double(width() - 2 * kKeyMargin + kKeyGap) / columns_;
    const double rowH = double(height() - 2 * kKeyMargin + kKeyGap) / KbdLogic::Rows;
    for (size_t i = 0; i < keys_.size(); ++i) {
        const KbdKey &k = keys_[i];
        const int x = kKeyMargin + int(k.col * colW);
        const int y = kKeyMargin + int(k.row * rowH);
        // Right and bottom edges are computed from the next cell's start minus the gap, not from a
        // rounded width. This keeps the gaps even despite the truncation.
        const int right = kKeyMargin + int((k.col + k.span) * colW) - kKeyGap;
        const int bottom = kKeyMargin + int((k.row + 1) * rowH) - kKeyGap;
        buttons_[i]->setGeometry(x, y, right - x, bottom - y);
    }
}

// ---- TForm_KBD

TForm_KBD::TForm_KBD(QWidget *parent) : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint);
    setWindowTitle(QStringLiteral("Введите значение"));
    setModal(true);
    // In the window's own sheet, not setFont: a style applied while the
    // program runs drops setFont inheritance, and the layout caption fell
    // back to the application's small font.
    SetWidgetFont(this, kKeyFontFamily, kKeyFontPx);

    Edit = new QLineEdit(this);
    SetWidgetFont(Edit, QStringLiteral("DejaVu Sans Mono"), kEditFontPx, true);
    Edit->installEventFilter(this);

    BitBtn_Lang = new QPushButton(QStringLiteral("ENG"), this);
    BitBtn_Lang->setFocusPolicy(Qt::NoFocus);
    BitBtn_Lang->setAutoDefault(false);
    connect(BitBtn_Lang, &QPushButton::clicked, this, &TForm_KBD::BitBtn_LangClick);

    Panel_KBD = new QFrame(this);
    Panel_KBD->setGeometry(kPanelLeft, kPanelTop, kFullPanelW, kPanelH);
    // The OK and Cancel buttons are keys in each pad's table, found by kind.
    TouchKeyboard_KBD = new TTouchKeys(KbdLogic::FullKeys(), KbdLogic::FullColumns, Panel_KBD);
    TouchKeyboard_KBD->setGeometry(0, 0, kFullPanelW, kPanelH);
    BitBtn_OK_KBD = TouchKeyboard_KBD->Button(KbdKeyKind::Ok);
    BitBtn_Cancel_KBD = TouchKeyboard_KBD->Button(KbdKeyKind::Cancel);

    Panel_Num = new QFrame(this);
    Panel_Num->setGeometry(kPanelLeft, kPanelTop, kNumPanelW, kPanelH);
    TouchNumPad = new TTouchKeys(KbdLogic::PadKeys(), KbdLogic::PadColumns, Panel_Num);
    TouchNumPad->setGeometry(0, 0, kNumPanelW, kPanelH);
    BitBtn_OK_Num = TouchNumPad->Button(KbdKeyKind::Ok);
    BitBtn_Cancel_Num = TouchNumPad->Button(KbdKeyKind::Cancel);

    for (TTouchKeys *pad : {TouchKeyboard_KBD, TouchNumPad})
        pad->OnKey = [this](const KbdKey &k) { TouchKey(k); };
    Relabel();

    // The layout caption follows the active layout, also while hidden.
    Timer = new QTimer(this);
    Timer->setInterval(kTimerMs);
    connect(Timer, &QTimer::timeout, this, &TForm_KBD::TimerTimer);
    // The timer runs for the whole life of the dialog, every 100 ms, whether it is shown or not.
    Timer->start();

    // The design-time size until the first Execute picks a pad.
    setFixedSize(1133, 388);
    Panel_Num->hide();
    // LayOutTop reads width(), so it has to run after setFixedSize.
    LayOutTop();
}

void TForm_KBD::LayOutTop()
{
    const int w = width();
    // The language button sits at the right edge and the edit line fills the rest. For the full
    // pad the window is 977+20 = 997 wide, so langX = 997-10-96 = 891 and the edit line is 871
    // wide.
    const int langX = w - kPanelLeft - kLangW;
    BitBtn_Lang->setGeometry(langX, 2, kLangW, kPanelTop - 4);
    Edit->setGeometry(kPanelLeft, 3, langX - 2 * kPanelLeft, kPanelTop - 6);
}

bool TForm_KBD::Execute(QString &text, int mode)
{
    mode_ = mode;
    // Any mode other than kmText shows the number pad.
    QFrame *shown = mode == kmText ? Panel_KBD : Panel_Num;
    QFrame *hidden = mode == kmText ? Panel_Num : Panel_KBD;
    for (QFrame *p : {Panel_KBD, Panel_Num})
        p->resize(p->width(), kPanelH);
    shown->move(kPanelLeft, kPanelTop);
    shown->show();
    hidden->hide();
    // The height is 44+336+10 = 390 for either pad. The width is 997 for the full keyboard and 336
    // for the number pad.
    setFixedSize(shown->width() + 2 * kPanelLeft, kPanelTop + kPanelH + 10);
    LayOutTop();
    (mode == kmText ? BitBtn_OK_KBD : BitBtn_OK_Num)->setDefault(true);
    // Each call starts with shift off, whatever state the last call left it in.
    logic_.SetShift(false);
    Relabel();

    Edit->setText(text);
    CentreOnScreen(*this);
    Edit->selectAll(); // the first key replaces the old value

    // Any result other than Accepted returns false and leaves the caller's text unchanged.
    if (ThePrompter().RunModal(*this) != QDialog::Accepted)
        return false;
    // The normalised value is written back to the line and also handed to the caller.
    Edit->setText(KbdLogic::Normalise(Edit->text(), mode));
    text = Edit->text();
    return true;
}

bool TForm_KBD::EditControl(QWidget *control, int mode)
{
    if (auto *edit = Exactly<QLineEdit>(control))
        return EditTextOf(*this, edit, mode);
    if (auto *label = Exactly<QLabel>(control))
        return EditTextOf(*this, label, mode);
    if (auto *grid = Exactly<QTableWidget>(control)) {
        const int row = grid->currentRow();
        const int col = grid->currentColumn();
        // Header cells given by the FixedRows and FixedCols properties cannot be edited. An absent
        // property reads as 0.
        if (!KbdLogic::GridCellEditable(row, col, grid->rowCount(), grid->columnCount(),
                                        grid->property("FixedRows").toInt(),
                                        grid->property("FixedCols").toInt()))
            return false;
        QTableWidgetItem *item = grid->item(row, col);
        QString s = item ? item->text() : QString();
        if (!Execute(s, mode))
            return false;
        // When GridTakesText refuses the text, the cell stays as it was, yet the call still
        // returns true. A missing cell item is created only when text is taken.
        if (KbdLogic::GridTakesText(s)) {
            if (item)
                item->setText(s);
            else
                grid->setItem(row, col, new QTableWidgetItem(s));
        }
        return true;
    }
    return false;
}

void TForm_KBD::BitBtn_LangClick()
{
    // The layout is chosen from the button's current caption.
    logic_.ActivateLayout(KbdLogic::LayoutForClick(BitBtn_Lang->text()));
    // The caption is refreshed right away instead of waiting up to one timer tick.
    TimerTimer();
    Relabel();
}

void TForm_KBD::TimerTimer()
{
    // The current caption is passed in as well, so the new caption can depend on it.
    BitBtn_Lang->setText(KbdLogic::CaptionForLayout(logic_.ActiveLayout(), BitBtn_Lang->text()));
}

void TForm_KBD::Relabel()
{
    TouchKeyboard_KBD->Relabel(logic_);
    TouchNumPad->Relabel(logic_);
}

void TForm_KBD::TouchKey(const KbdKey &key)
{
    switch (key.kind) {
    case KbdKeyKind::Char:
    case KbdKeyKind::Space:
        EditKeyPress(logic_.KeyChar(key));
        // Shift stays on for only one character and is then released, with the captions redrawn.
        if (logic_.Shift()) { // shift holds for one character
            logic_.SetShift(false);
            Relabel();
        }
        break;
    // Backspace goes through the same rules as typed characters, as the character '\b'.
    case KbdKeyKind::Backspace: EditKeyPress(QChar(u'\b')); break;
    case KbdKeyKind::Shift:
        logic_.SetShift(!logic_.Shift());
        Relabel();
        break;
    // The false argument moves the caret without extending a selection.
    case KbdKeyKind::Left: Edit->cursorBackward(false); break;
    case KbdKeyKind::Right: Edit->cursorForward(false); break;
    case KbdKeyKind::Ok: accept(); break;
    case KbdKeyKind::Cancel: reject(); break;
    }
}

void TForm_KBD::EditKeyPress(QChar key)
{
    const KbdKeyResult r = KbdLogic::TypeKey(EditOf(Edit), key, mode_);
    // A control character other than backspace is dropped even when the rules accept it.
    if (!r.accepted || (key.unicode() < 32 && key != u'\b'))
        return;
    Edit->setText(r.text);
    // The caret is set after setText, because setText moves it to the end.
    Edit->setCursorPosition(r.caret);
}

bool TForm_KBD::eventFilter(QObject *watched, QEvent *event)
{
    // Typed characters from a hardware keyboard take the same path as the
    // touch keys; editing keys (backspace, arrows, delete, shortcuts) are the line's own.
    if (watched == Edit && event->type() == QEvent::KeyPress) {
        const auto *ke = static_cast<QKeyEvent *>(event);
        const QString t = ke->text();
        // Only a single printable character is taken here. Anything else goes to the base filter,
        // so the line handles it itself.
        if (t.size() == 1 && t[0].unicode() >= 32 && t[0].isPrint()) {
            EditKeyPress(t[0]);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TForm_KBD::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // Focus goes to the edit line on every show, so hardware keys reach the event filter.
    Edit->setFocus(); // FormActivate
}
