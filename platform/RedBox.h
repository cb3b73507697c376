#pragma once
// The program's own box: its text on a red panel that stands out, a row of
// finger-sized buttons under it, in the program's type whatever window was
// active before it. Every message and question the program shows is one
// (the platform's message box takes its type from the window it is
// parented to, and is not used).
//
// A box takes the size it is designed for, or more where its text needs it
// (wider first, up to kRedBoxWideWidth, then taller), and never more than
// its screen holds: a longer text scrolls inside the red panel while the
// buttons stay in view. It is fitted and centred each time it is shown and
// each time its text is set while shown. Main thread only.
#include <QDialog>
#include <QMargins>
#include <QSize>
#include <QStyle>

#include <functional>

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;

inline constexpr int kRedBoxFontPx = 19;
inline constexpr int kRedBoxButtonRowPx = 68;
// The widest a box grows for its text, px (when its screen is wider).
inline constexpr int kRedBoxWideWidth = 640;

// The client size of a box for its text. `designed` is its own size,
// `chrome` what it needs around the text (panel borders, the button row),
// `room` the client size its screen leaves, `textHeight` the height of the
// text at a width. The designed size when the text fits it; else the
// narrowest width up to kRedBoxWideWidth at which the text fits the
// designed height; else that wide and as tall as the text needs. Never
// larger than `room`: the text then scrolls.
QSize RedBoxSize(const QSize &designed, const QSize &chrome, const QSize &room,
                 const std::function<int(int width)> &textHeight);

class TRedBox : public QDialog
{
public:
    // `textName` is the object name of the text's label.
    TRedBox(const QString &caption, const QSize &designed, const char *textName, QWidget *parent = nullptr);

    // A button at the end of the row, finger-sized under any style; the
    // buttons are spread evenly over the row.
    QPushButton *AddButton(const QString &caption, const char *name, QStyle::StandardPixmap icon);

    // The text; setting it while the box is shown fits the box again.
    void SetText(const QString &text);
    QString Text() const;

    // The size the box takes for a short text.
    void SetDesignedSize(const QSize &size);
    QSize DesignedSize() const { return designed_; }

    // The result Escape (and a close by the window system) gives.
    void SetEscapeResult(int result) { escapeResult_ = result; }
    void reject() override;

    // Sized for its text and its screen (RedBoxSize) and centred on it.
    void Fit();
    void setVisible(bool visible) override;

    QFrame *Panel;        // the red panel
    QScrollArea *TextArea;
    QLabel *TextLabel;
    QFrame *ButtonRow;    // kRedBoxButtonRowPx high, at the bottom

protected:
    void moveEvent(QMoveEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void FrameKnown();
    QSize designed_;
    QMargins fittedFrame_;  // the frame the last Fit made room for
    int escapeResult_ = QDialog::Rejected;
};
