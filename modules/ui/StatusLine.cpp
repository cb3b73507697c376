#include "modules/ui/StatusLine.h"

#include "modules/LinkRestore.h"
#include "modules/ModeKeeper.h"
#include "modules/RunControl.h"
#include "modules/Values.h"

#include <QFontMetrics>
#include <QRect>

#include <climits>
#include <utility>

namespace {

// The flags the line's label draws its text with.
constexpr int kLineFlags = Qt::AlignCenter | Qt::TextWordWrap;

// "Reason: alarm", the alarm's first letter lowered.
QString Joined(const QString &reason, const QString &alarm)
{
    return reason + QStringLiteral(": ") + alarm.left(1).toLower() + alarm.mid(1);
}

// A want not confirmed on a closed link or from a silent device (255, 240)
// says both: why nothing is confirmed, and that the device may be going.
QString WithLinkReason(const QString &line, const QString &alarm)
{
    const bool unconfirmed = alarm == kStopUnconfirmedText || alarm == kModeUnconfirmedText;
    const bool lost = line == kNoLinkText || line == kNotAnsweringText;
    if (!unconfirmed || !lost)
        return alarm;
    return Joined(line, alarm);
}

// A link being restored, and what is not confirmed meanwhile.
QString RestoringText(const QString &alarm)
{
    return alarm.isEmpty() ? kLinkRestoringText : Joined(kLinkRestoringText, alarm);
}

}  // namespace

TStatusLineView StatusLineOf(const TZRMModule &m, uint64_t now)
{
    TStatusLineView v;
    v.Link = LinkStateOf(m, now);
    v.Start = QStringLiteral("Пуск");
    switch (v.Link) {
    case TLinkState::NotOpen:
        v.Caption = TLineTone::Alarm;
        v.Tone = TLineTone::Alarm;
        v.Text = kNoLinkText;
        v.Start = QStringLiteral("Вкл");
        break;
    case TLinkState::NotAnswering:
        v.Caption = TLineTone::Warning;
        v.Tone = TLineTone::Alarm;
        v.Text = kNotAnsweringText;
        break;
    case TLinkState::Asking:
        // Not read yet, and nothing has failed: said in the line's own colour.
        v.Text = m.StartPending ? kStartPendingText : kAskingText;
        break;
    case TLinkState::Answering:
        v.Caption = TLineTone::Read;
        if (m.LastError > 0)
            v.Tone = m.Status.DeviceError != 0 ? TLineTone::Alarm : TLineTone::Warning;
        v.Text = CodeText(m.LastError);
        // A start waiting for the module says so; one given up says why.
        if (m.StartPending) {
            v.Text = kStartPendingText;
        } else if (!m.StartNote.isEmpty()) {
            v.Text = m.StartNote;
            v.Tone = TLineTone::Alarm;
        }
        break;
    }
    // A stop (or set point) the device has not confirmed, or a device going
    // without a run of the program, outweighs the rest: the panel must not
    // read "stopped" while the device may charge on.
    if (const QString alarm = DeviceAlarmText(m, now); !alarm.isEmpty()) {
        v.Text = WithLinkReason(v.Text, alarm);
        v.Tone = TLineTone::Alarm;
    }
    // The program is opening the link again: said, with what is not confirmed.
    if (LinkRestoring(m))
        v.Text = RestoringText(DeviceAlarmText(m, now));
    return v;
}

QStringList StatusLineTexts()
{
    QStringList texts{kNoLinkText, kNotAnsweringText, kAskingText, kStopUnconfirmedText, kModeUnconfirmedText,
                      kGoingWithoutRunText, kStartPendingText};
    for (const QString &line : {kNoLinkText, kNotAnsweringText})
        for (const QString &alarm : {kStopUnconfirmedText, kModeUnconfirmedText})
            texts << WithLinkReason(line, alarm);
    for (const QString &alarm : {QString(), kStopUnconfirmedText, kModeUnconfirmedText})
        texts << RestoringText(alarm);
    // A start given up while it waited for its module, with each reason.
    for (const QString &why : {kStartNoLinkReason, kStartNotAnsweringReason, kStartNoCalibrationReason})
        texts << kStartGivenUpText + why << kStartRefusedText + why;
    for (const QString &why : {kStartStopUnconfirmedReason, kStartClosingReason})
        texts << kStartGivenUpText + why;
    texts << kStartRefusedText + kStartAddressZeroReason;
    // The program's own codes (240 and up) that have a text of the program's.
    for (int code = 240; code <= 255; ++code)
        if (const QString t = ProgramErrorText(code); !t.isEmpty())
            texts << t;
    // The device's codes as the error list names them; the first line of a
    // code is the one shown.
    for (const QString &line : ErrorList()) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        bool number = false;
        const int code = eq < 0 ? 0 : line.left(eq).trimmed().toInt(&number);
        if (!number)
            continue;
        if (const QString t = CodeText(code); !t.isEmpty())
            texts << t;
    }
    // A code nothing names reads "Ошибка N". Digits share one width in the
    // line's fonts, so the largest such code of each length stands for the
    // others of its length.
    for (const auto &[from, to] : {std::pair{1, 9}, std::pair{10, 99}, std::pair{100, 255}})
        for (int code = to; code >= from; --code)
            if (const QString t = UnnamedCodeText(code); CodeText(code) == t) {
                texts << t;
                break;
            }
    texts.removeDuplicates();
    return texts;
}

bool StatusTextFits(const QString &text, const QSize &room, const QFont &font)
{
    const QRect laid = QFontMetrics(font).boundingRect(QRect(0, 0, room.width(), INT_MAX / 2), kLineFlags, text);
    return laid.width() <= room.width() && laid.height() <= room.height();
}

TStatusFit FitStatusText(const QString &text, const QSize &room, QFont font, int maxPx, int minPx)
{
    TStatusFit fit;
    for (int px = maxPx; px >= minPx; --px) {
        font.setPixelSize(px);
        if (StatusTextFits(text, room, font)) {
            fit.FontPx = px;
            fit.Shown = text;
            return fit;
        }
    }
    // Cut at the last word that leaves room for the ellipsis.
    fit.FontPx = minPx;
    fit.Whole = false;
    font.setPixelSize(minPx);
    QString head = text.trimmed();
    const QString ellipsis = QStringLiteral("…");
    while (!head.isEmpty()) {
        const qsizetype blank = head.lastIndexOf(QLatin1Char(' '));
        head = blank > 0 ? head.left(blank).trimmed() : head.left(head.size() - 1);
        if (StatusTextFits(head + ellipsis, room, font))
            break;
    }
    fit.Shown = head + ellipsis;
    return fit;
}
