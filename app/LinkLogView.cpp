/*
 * Shows one module's link log in a non-modal window, with the newest line at the bottom, and keeps
 * it current from the interface tick. Feed refreshes the rate and CRC labels and, unless paused,
 * replaces Lines with a fresh copy of the log and calls pbLogPaint. Draw renders into BackBuffer,
 * and the paint box only copies that image, redrawing first when its size no longer matches. Draw
 * wraps each line to the box's width, asks LinkLogRows which lines fit above the bottom edge, and
 * fills each band in LinkLogLineColor's colour. The scroll buttons change ScrollBack, which Draw
 * clamps to the line count before laying out.
 */
#include "app/LinkLogView.h"

#include "app/AppSettings.h"
#include "modules/ZRMConnector.h"
#include "modules/ZRMRegistry.h"
#include "platform/StyleManager.h"
#include "shell/Boxes.h"
#include "shell/FastGraph.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

TfrmLog *frmLog = nullptr;

namespace {

constexpr int kFontPx = 16;
constexpr int kLineFontPx = 15;
constexpr int kButtonHeight = 50;

}  // namespace

// The received marker is tested first, so a line that holds both "R<-" and "S->" gets the received
// colour.
QColor LinkLogLineColor(const QString &line, bool light)
{
    if (line.contains(u"R<-"))
        return light ? QColor(255, 255, 0) : QColor(128, 128, 0);  // yellow / olive
    if (line.contains(u"S->"))
        return light ? QColor(0, 255, 255) : QColor(0, 128, 128);  // aqua / teal
    return light ? QColor(Qt::white) : QColor(Qt::black);
}

QStringList WrapLinkLogLine(const QString &line, int columns)
{
    if (columns <= 0 || line.size() <= columns)
        return {line};
    // The indent is measured from the "R<-" marker, else the "S->" marker, else the first blank;
    // it is zero when there is no blank. For example, in "12:00:01 S->01 02" the marker is at 9,
    // so later pieces are padded by 12 blanks.
    qsizetype indent = line.indexOf(u"R<-");
    if (indent < 0)
        indent = line.indexOf(u"S->");
    indent = indent >= 0 ? indent + 3 : std::max<qsizetype>(0, line.indexOf(u' '));
    // For example, with 15 columns and an indent of 12 only 3 characters would fit after the pad,
    // so the continuation pieces are not indented.
    if (columns - indent < 8)
        indent = 0;  // too narrow to indent
    const QString pad(indent, u' ');
    QStringList pieces;
    QString rest = line;
    qsizetype room = columns;  // the first piece has the whole width
    while (rest.size() > room) {
        // The cut falls on the blank itself, so that blank opens the next piece. A cut at position
        // 0 would make no progress, so it is treated like no blank at all.
        qsizetype cut = rest.lastIndexOf(u' ', room);
        if (cut <= 0)
            cut = room;  // no blank to break at
        pieces << (pieces.isEmpty() ? QString() : pad) + rest.left(cut);
        rest = rest.mid(cut);
        // Continuation pieces get the width minus the indent, so the pad plus the text still fits
        // in `columns`.
        room = columns - indent;
    }
    pieces << (pieces.isEmpty() ? QString() : pad) + rest;
    return pieces;
}

std::vector<TLinkLogRow> LinkLogRows(int count, int scrollBack, int height, int lineHeight,
                                     const std::function<int(int index)> &bands)
{
    std::vector<TLinkLogRow> rows;
    if (count <= 0 || lineHeight <= 0)
        return rows;
    scrollBack = std::clamp(scrollBack, 0, count);
    int bottom = height;
    for (int index = count - scrollBack - 1; index >= 0; --index) {
        const int n = bands ? std::max(1, bands(index)) : 1;
        const int top = bottom - n * lineHeight;
        // Only the first line placed may start above the top edge. It is kept with a negative Y so
        // that its lower bands still show. Any later line that does not fully fit ends the list.
        if (top <= 0) {
            if (rows.empty() && bottom - lineHeight > 0)
                rows.push_back({index, top});
            break;
        }
        rows.push_back({index, top});
        bottom = top;
    }
    return rows;
}

int RequestRate(int sentCount, uint64_t firstSendMs, uint64_t nowMs)
{
    // firstSendMs 0 means nothing was sent yet. For example, 250 sends with firstSendMs 1000 and
    // nowMs 3500 give 2 whole seconds and a rate of 125.
    if (firstSendMs == 0 || nowMs <= firstSendMs)
        return 0;
    const uint64_t seconds = (nowMs - firstSendMs) / 1000;
    if (seconds == 0)
        return 0;
    return static_cast<int>(std::max(0, sentCount) / seconds);
}

TfrmLog::TfrmLog(QWidget *parent) : QDialog(parent)
{
    setObjectName(u"frmLog"_s);
    setWindowTitle(u"Log"_s);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowStaysOnTopHint);
    setModal(false);
    resize(960, 640);
    SetWidgetFont(this, u"DejaVu Sans"_s, kFontPx);

    pbLog = new TPaintBox(this);
    pbLog->setObjectName(u"pbLog"_s);
    SetWidgetFont(pbLog, u"DejaVu Sans Mono"_s, kLineFontPx);
    // The handler reuses the image that pbLogPaint drew. It redraws only when the box has been
    // resized since then.
    pbLog->OnPaint = [this](QPainter &p) {
        if (BackBuffer.size() != pbLog->size())
            Draw();
        p.drawImage(0, 0, BackBuffer);
    };

    auto *bottom = new QFrame(this);
    bottom->setObjectName(u"panBottom"_s);
    lbExchange = new QLabel(u"Обмен"_s, bottom);
    lbPacketPerSec = new QLabel(u"0"_s, bottom);
    lbPacketPerSec->setObjectName(u"lbPacketPerSec"_s);
    lbPacketPerSec->setMinimumWidth(60);
    lbCRC = new QLabel(u"CRC"_s, bottom);
    lbCRCError = new QLabel(u"0"_s, bottom);
    lbCRCError->setObjectName(u"lbCRCError"_s);
    lbCRCError->setMinimumWidth(60);
    auto button = [&](const QString &name, const QString &text) {
        auto *b = new QPushButton(text, bottom);
        b->setObjectName(name);
        KeepMinimumSize(b, QSize(80, kButtonHeight));
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    obPrev = button(u"obPrev"_s, u"▲"_s);
    obNext = button(u"obNext"_s, u"▼"_s);
    obLast = button(u"obLast"_s, u"▼|"_s);
    obPause = button(u"obPause"_s, u"Пауза "_s);
    obPause->setCheckable(true);
    obPause->setIcon(style()->standardIcon(QStyle::SP_MediaPause));
    obClear = button(u"obClear"_s, u"Очистить"_s);
    obClose = button(u"obClose"_s, u"Закрыть"_s);
    KeepMinimumSize(obClose, QSize(130, kButtonHeight));

    auto *h = new QHBoxLayout(bottom);
    h->setContentsMargins(6, 4, 6, 4);
    h->setSpacing(6);
    h->addWidget(lbExchange);
    h->addWidget(lbPacketPerSec);
    h->addWidget(lbCRC);
    h->addWidget(lbCRCError);
    h->addStretch(1);
    for (QPushButton *b : {obPrev, obNext, obLast, obPause, obClear, obClose})
        h->addWidget(b);

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(pbLog, 1);
    v->addWidget(bottom);

    connect(obPrev, &QPushButton::clicked, this, [this] { obPrevClick(); });
    connect(obNext, &QPushButton::clicked, this, [this] { obNextClick(); });
    connect(obLast, &QPushButton::clicked, this, [this] { obLastClick(); });
    connect(obPause, &QPushButton::clicked, this, [this] { obPauseClick(); });
    connect(obClear, &QPushButton::clicked, this, [this] { obClearClick(); });
    connect(obClose, &QPushButton::clicked, this, &QDialog::close);
}

void TfrmLog::ShowFor(int index)
{
    ModuleIndex = index;
    CentreOnScreen(*this);
    show();
    raise();
    pbLogPaint();
}

bool TfrmLog::Paused() const
{
    return obPause->isChecked();
}

void TfrmLog::Feed(TZRMModule &m, uint64_t nowMs)
{
    // The rate and CRC labels update even while paused; only the log copy is frozen.
    lbPacketPerSec->setText(QString::number(RequestRate(m.SentCount.load(), m.FirstSendTime.load(), nowMs)));
    if (const auto connector = m.AttachedConnector.lock())
        lbCRCError->setText(QString::number(connector->CrcErrors()));
    if (Paused())
        return;
    Lines = m.LinkLog();
    pbLogPaint();
}

void TfrmLog::Draw()
{
    // Growing the size to at least 1×1 keeps the image from being null when the box has not been
    // laid out yet.
    const QSize size = pbLog->size().expandedTo(QSize(1, 1));
    if (BackBuffer.size() != size)
        BackBuffer = QImage(size, QImage::Format_RGB32);
    const bool light = LightPalette;
    BackBuffer.fill(light ? Qt::white : Qt::black);
    // The back buffer is already filled at this point, so an unknown module leaves a blank view
    // instead of a stale one.
    if (ModuleIndex < 0 || !ModuleAt(ModuleIndex))
        return;  // names no module: blank
    QPainter p(&BackBuffer);
    p.setFont(pbLog->font());
    const QFontMetrics fm(pbLog->font());
    const int lh = fm.height() + 2;
    // The font is fixed-pitch: a line is wrapped at the characters that fit.
    const int columns = (size.width() - 4) / std::max(1, fm.horizontalAdvance(u'0'));
    // Wrapping is cached by line index, so LinkLogRows and the drawing loop wrap a line at most
    // once, and only lines that are reached get wrapped. An empty entry means not yet wrapped;
    // WrapLinkLogLine never returns an empty list.
    std::vector<QStringList> pieces(static_cast<std::size_t>(Lines.size()));
    const auto piecesOf = [&](int index) -> const QStringList & {
        QStringList &wrapped = pieces[static_cast<std::size_t>(index)];
        if (wrapped.isEmpty())
            wrapped = WrapLinkLogLine(Lines[index], columns);
        return wrapped;
    };
    // The clamped value is stored back, so a later "▼" counts down from the real bound and not
    // from an overshoot left by "▲".
    ScrollBack = std::clamp(ScrollBack, 0, static_cast<int>(Lines.size()));
    const QColor text = light ? QColor(Qt::black) : QColor(Qt::white);
    const auto rows = LinkLogRows(static_cast<int>(Lines.size()), ScrollBack, size.height(), lh,
                                  [&](int index) { return static_cast<int>(piecesOf(index).size()); });
    for (const TLinkLogRow &r : rows) {
        const QColor band = LinkLogLineColor(Lines[r.Index], light);
        int y = r.Y;
        for (const QString &piece : piecesOf(r.Index)) {
            if (y > 0) {  // a band at or above the top edge is not drawn
                p.fillRect(QRect(0, y, size.width(), lh), band);
                p.setPen(text);
                p.drawText(2, y + 1 + fm.ascent(), piece);
            }
            y += lh;
        }
    }
}

void TfrmLog::pbLogPaint()
{
    // This guard stops a nested call from drawing again while a draw is under way.
    if (PaintBusy)
        return;
    PaintBusy = true;
    Draw();
    pbLog->update();
    PaintBusy = false;
}

void TfrmLog::obPrevClick()
{
    // Each press moves kPageLines (10) lines back.
    ScrollBack += kPageLines;  // the painting bounds it by the count
    pbLogPaint();
}

void TfrmLog::obNextClick()
{
    ScrollBack = std::max(0, ScrollBack - kPageLines);
    pbLogPaint();
}

void TfrmLog::obLastClick()
{
    ScrollBack = 0;
    pbLogPaint();
}

void TfrmLog::obPauseClick()
{
    // The button is checkable, so Qt has already toggled its state when this runs; the icon then
    // shows the action the next press will take.
    obPause->setIcon(style()->standardIcon(Paused() ? QStyle::SP_MediaPlay : QStyle::SP_MediaPause));
}

void TfrmLog::obClearClick()
{
    if (ModuleIndex >= 0) {
        if (ModulePtr m = ModuleAt(ModuleIndex)) {
            // Both the module's log and the local copy are emptied, and ScrollBack is reset, so
            // the view goes blank at once without waiting for the next Feed.
            m->ClearLinkLog();
            Lines.clear();
            ScrollBack = 0;
            pbLogPaint();
        }
    }
}
