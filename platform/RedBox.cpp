#include "platform/RedBox.h"

#include "platform/Prompter.h"
#include "platform/StyleManager.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kBoxFont = QStringLiteral("DejaVu Sans");
// Title only: no close, minimise or maximise buttons; always on top.
constexpr Qt::WindowFlags kBoxFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint;
// A box a little too small for its text grows this much at a time.
constexpr int kWidthStep = 20;

// The frame the window system last gave a box; none until one was shown.
QMargins g_boxFrame;

QMargins FrameOf(const QWidget &w)
{
    const QRect g = w.geometry();
    const QRect f = w.frameGeometry();
    return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
}

// The frame a box about to be shown will get: as the last box had it, else
// as the active window has it (the window system frames dialogs alike).
QMargins ExpectedFrame(const QWidget &box)
{
    if (const QMargins own = FrameOf(box); !own.isNull())
        return own;
    if (!g_boxFrame.isNull())
        return g_boxFrame;
    if (const QWidget *active = QApplication::activeWindow();
        active && !active->windowFlags().testFlag(Qt::FramelessWindowHint))
        return FrameOf(*active);
    return {};
}

}  // namespace

QSize RedBoxSize(const QSize &designed, const QSize &chrome, const QSize &room,
                 const std::function<int(int width)> &textHeight)
{
    const int w0 = std::min(designed.width(), room.width());
    const int h0 = std::min(designed.height(), room.height());
    const int wide = std::max(w0, std::min(kRedBoxWideWidth, room.width()));
    for (int w = w0;; w = std::min(w + kWidthStep, wide)) {
        if (textHeight(w - chrome.width()) <= h0 - chrome.height())
            return {w, h0};
        if (w == wide)
            break;
    }
    return {wide, std::clamp(textHeight(wide - chrome.width()) + chrome.height(), h0, room.height())};
}

TRedBox::TRedBox(const QString &caption, const QSize &designed, const char *textName, QWidget *parent)
    : QDialog(parent, kBoxFlags), designed_(designed)
{
    setWindowTitle(caption);
    QFont f(kBoxFont);
    f.setPixelSize(kRedBoxFontPx);
    setFont(f);
    // A program-wide style sheet drops setFont inheritance; the box's own
    // sheet keeps the font on every child.
    SetWidgetFont(this, kBoxFont, kRedBoxFontPx);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    Panel = new QFrame(this);
    Panel->setObjectName(QStringLiteral("Panel1"));
    Panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel->setStyleSheet(QStringLiteral("QFrame#Panel1 { background-color: #ff0000; }"));
    auto *inner = new QVBoxLayout(Panel);
    inner->setContentsMargins(5, 5, 5, 5);

    // The text scrolls where the screen is too short for it; the panel's
    // red goes on behind it.
    TextArea = new QScrollArea(Panel);
    TextArea->setObjectName(QStringLiteral("TextArea"));
    TextArea->setFrameShape(QFrame::NoFrame);
    TextArea->setWidgetResizable(true);
    TextArea->setStyleSheet(QStringLiteral("QScrollArea, QWidget#qt_scrollarea_viewport { background-color: #ff0000; }"));
    SetFingerScrollBars(TextArea);
    // Not the scroll bars' own minimum (their arrows at finger size): the
    // box keeps its designed size for a short text.
    TextArea->setMinimumSize(1, 1);
    TextLabel = new QLabel;
    TextLabel->setObjectName(QString::fromLatin1(textName));
    TextLabel->setAlignment(Qt::AlignCenter);
    TextLabel->setWordWrap(true);
    TextLabel->setAutoFillBackground(true);
    // Its own colours, so that a program-wide style sheet leaves it red.
    TextLabel->setStyleSheet(QStringLiteral("QLabel { background-color: #ff0000; color: #000000; }"));
    SetWidgetFont(TextLabel, kBoxFont, kRedBoxFontPx);
    TextArea->setWidget(TextLabel);
    inner->addWidget(TextArea);
    outer->addWidget(Panel, 1);

    ButtonRow = new QFrame(this);
    ButtonRow->setObjectName(QStringLiteral("Panel2"));
    ButtonRow->setFixedHeight(kRedBoxButtonRowPx);
    auto *row = new QHBoxLayout(ButtonRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    outer->addWidget(ButtonRow);

    resize(designed_);
}

QPushButton *TRedBox::AddButton(const QString &caption, const char *name, QStyle::StandardPixmap icon)
{
    auto *b = new QPushButton(caption, ButtonRow);
    b->setObjectName(QString::fromLatin1(name));
    b->setIcon(b->style()->standardIcon(icon));
    b->setAutoDefault(false);
    b->setFixedSize(kBoxButtonWidth, kBoxButtonHeight);
    KeepMinimumSize(b, QSize(kBoxButtonWidth, kBoxButtonHeight));
    auto *row = static_cast<QHBoxLayout *>(ButtonRow->layout());
    row->addWidget(b, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return b;
}

void TRedBox::SetText(const QString &text)
{
    TextLabel->setText(text);
    if (isVisible())
        Fit();
}

QString TRedBox::Text() const
{
    return TextLabel->text();
}

void TRedBox::SetDesignedSize(const QSize &size)
{
    designed_ = size;
    resize(size);
}

void TRedBox::reject()
{
    done(escapeResult_);
}

void TRedBox::Fit()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    ensurePolished();
    TextLabel->ensurePolished();
    const QRect area = screen->availableGeometry();
    const QMargins frame = ExpectedFrame(*this);
    fittedFrame_ = frame;
    const QSize room(area.width() - frame.left() - frame.right(), area.height() - frame.top() - frame.bottom());
    const int border = Panel->frameWidth();
    const QMargins m = Panel->layout()->contentsMargins();
    const QSize chrome(2 * border + m.left() + m.right(), 2 * border + m.top() + m.bottom() + kRedBoxButtonRowPx);
    const QSize size = RedBoxSize(designed_, chrome, room, [this](int w) { return TextLabel->heightForWidth(w); });
    resize(size.expandedTo(minimumSizeHint().boundedTo(room)));
    const QSize outer = this->size().grownBy(frame);
    move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
}

void TRedBox::setVisible(bool visible)
{
    if (visible && !isVisible())
        Fit();
    QDialog::setVisible(visible);
    if (visible) {
        // On top of every window, also where no window manager keeps a
        // shown window on top: a box made once and shown again would
        // otherwise come up under windows shown since.
        raise();
        FrameKnown();  // some window systems tell the frame as the window shows
    }
}

void TRedBox::moveEvent(QMoveEvent *e)
{
    QDialog::moveEvent(e);
    FrameKnown();
}

void TRedBox::resizeEvent(QResizeEvent *e)
{
    QDialog::resizeEvent(e);
    FrameKnown();
}

void TRedBox::FrameKnown()
{
    if (!isVisible())
        return;
    const QMargins frame = FrameOf(*this);
    if (frame.isNull() || frame == fittedFrame_)
        return;
    // The window system framed it otherwise than expected: fitted again
    // for the frame it has.
    g_boxFrame = frame;
    Fit();
}
