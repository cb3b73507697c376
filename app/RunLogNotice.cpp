/*
 * Builds the notice text from the writer's state and shows it in a label that a timer refreshes
 * through Source. Show keeps the last state, hides the label when the text is empty, and places it
 * again when the text changes or the label appears. A tap stores the current lost count, so later
 * text counts only records lost after the tap.
 */
#include "app/RunLogNotice.h"

#include "platform/DbErrorText.h"
#include "platform/StyleManager.h"

#include <QTimer>

namespace {

const QString kFont = QStringLiteral("DejaVu Sans");
constexpr int kFontPx = 19;
constexpr int kPadding = 8;

QString SizeText(size_t bytes)
{
    constexpr double kMiB = 1024.0 * 1024.0;
    // Below 1 MiB the size is rounded up to whole KB, so 1500 bytes shows as 2 КБ; from 1 MiB it
    // is MB with one decimal, so 1572864 bytes gives 1.5.
    if (bytes < size_t(1) << 20)
        return QStringLiteral("%1 КБ").arg((bytes + 1023) / 1024);
    return QStringLiteral("%1 МБ").arg(bytes / kMiB, 0, 'f', 1);
}

}  // namespace

QString RunLogNoticeText(const TRunLogState &s, uint64_t lostSeen)
{
    // Keeps lost at zero instead of a wrapped number when Lost is below lostSeen: Lost 5 with
    // lostSeen 8 counts 0, and Lost 12 counts 4.
    const uint64_t lost = s.Lost > lostSeen ? s.Lost - lostSeen : 0;
    if (s.FailCode == 0) {
        if (lost == 0)
            return {};
        return QStringLiteral("Журнал испытаний снова записывается. Потеряно записей: %1 — очередь была "
                              "переполнена. Коснитесь, чтобы убрать.")
            .arg(lost);
    }
    QString text = QStringLiteral("Журнал испытаний не записывается: %1.\nЖдут записи: %2 (%3 из %4 МБ); "
                                  "запишутся, когда запись снова пойдёт.")
                       .arg(DbErrorText(s.FailCode))
                       .arg(s.Waiting)
                       .arg(SizeText(s.WaitingBytes))
                       .arg(s.Limits.Bytes >> 20);
    if (lost > 0)
        text += QStringLiteral("\nПотеряно записей: %1 — очередь переполнена.").arg(lost);
    return text;
}

TRunLogNotice::TRunLogNotice(QWidget *parent) : QLabel(parent), timer_(new QTimer(this))
{
    setObjectName(QStringLiteral("lbRunLogNotice"));
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setMargin(kPadding);
    SetWidgetFont(this, kFont, kFontPx, true);
    // The program's alarm colours, as its boxes have them, whatever the style.
    setStyleSheet(styleSheet() + QStringLiteral("QLabel#lbRunLogNotice { background-color: #ff0000; color: #000000; "
                                                "border: 2px solid #000000; }"));
    hide();
    timer_->setInterval(kPollMs);
    connect(timer_, &QTimer::timeout, this, [this] {
        if (Source)
            Show(Source());
    });
    timer_->start();
}

void TRunLogNotice::SetArea(const QRect &area)
{
    area_ = area;
    Place();
}

void TRunLogNotice::Show(const TRunLogState &s)
{
    state_ = s;
    const QString text = RunLogNoticeText(s, lostSeen_);
    if (text.isEmpty()) {
        if (!isHidden())
            hide();
        return;
    }
    if (text != this->text()) {
        setText(text);
        Place();
    }
    if (isHidden()) {
        Place();
        show();
        raise();
    }
}

void TRunLogNotice::mousePressEvent(QMouseEvent *e)
{
    // What was lost is known now; what waits stays until it is written.
    lostSeen_ = state_.Lost;
    Show(state_);
    QLabel::mousePressEvent(e);
}

void TRunLogNotice::Place()
{
    if (area_.isEmpty())
        return;
    // The height is the wrapped text's height at the area's width, capped at the area's height,
    // and the bottom edge is kept on the area's: an area from y 0 to 599 with h 60 puts the top at
    // 540.
    const int h = std::min(area_.height(), heightForWidth(area_.width()));
    const QRect r(area_.left(), area_.bottom() + 1 - h, area_.width(), h);
    if (geometry() != r)
        setGeometry(r);
}
