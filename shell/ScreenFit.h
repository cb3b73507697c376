#pragma once
// Windows fit the screen they are shown on, down to the smallest one the
// program serves (1024 x 768), with every control in reach of a finger.
//
// A form keeps its layout. A form larger than some screens lays its content
// out with LayScrollable: on a smaller screen the content scrolls inside a
// scroll area sized to the screen, while its command buttons stay in view
// below it. InstallScreenFit (made once by the start-up) then fits every
// top-level window each time it is shown: no larger than the screen allows,
// and moved back onto the screen when it would lie partly off it.
//
// Main thread only.
#include <QMargins>
#include <QRect>
#include <QSize>

#include <functional>

class QLayout;
class QScrollArea;
class QWidget;

// Puts `content` into a scroll area filling `window` and `commands`, when
// given, under it outside the scroll area, so the commands never scroll away.
// Both are layouts not yet set on any widget; the window must have no layout
// yet. The scroll area shows no frame and no scroll bar while the content
// fits; its scroll bars are finger-wide under any style sheet and under none
// (SetFingerScrollBars).
QScrollArea *LayScrollable(QWidget &window, QLayout *content, QLayout *commands = nullptr);

// The client size `window` is designed for. It is shown at that size where
// the screen allows, smaller where it does not (its content then scrolls).
// A fixed window keeps the size it is given: the operator cannot resize it.
void SetDesignSize(QWidget &window, const QSize &size, bool fixed = true);

// The part of the screen the window is shown on that a window may take.
QRect ScreenAreaOf(const QWidget &window);

// The window's frame (title bar and borders): as the window system reports
// it once the window has been shown, until then as it was on the last framed
// window seen; none for a frameless window.
QMargins FrameMarginsOf(const QWidget &window);

// Sizes `window` to its design size (else the size it has), or larger where
// its scrolling content needs more, but no larger than `area` leaves room
// for with its frame, and no smaller than its minimum size; then, when it
// had to shrink or lies partly outside `area`, centres it in `area`.
void FitToArea(QWidget &window, const QRect &area);
inline void FitToScreen(QWidget &window)
{
    FitToArea(window, ScreenAreaOf(window));
}

// The window places and sizes itself over the screens (the main window);
// the fitting leaves it alone and calls `relayout`, when given, once the
// window system has told its frame, which changes the room it has.
void KeepOwnGeometry(QWidget &window, std::function<void()> relayout = {});

// From now on every top-level window and dialog, the platform's boxes
// included, is fitted to its screen when shown and kept on it when moved.
void InstallScreenFit();
