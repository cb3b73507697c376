#pragma once
// The module panel's status line (obZRMLog): the texts it can show, and how
// one is laid out so that it is read whole on the narrowest panel. No
// widgets here.
#include "modules/PanelRefresh.h"
#include "modules/Values.h"

#include <QFont>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>

inline const QString kAskingText = QStringLiteral("Опрос модуля…");

// How a text is coloured: the line's ordinary colour (black on the light
// palette, white on the dark one), the warning yellow, the alarm red, or the
// green the caption takes for a module that is read.
enum class TLineTone { Ordinary, Warning, Alarm, Read };

// What a module's panel says of it on its status line and caption bar.
struct TStatusLineView {
    TLinkState Link = TLinkState::NotOpen;
    QString Text;                             // the status line's text
    TLineTone Tone = TLineTone::Ordinary;     // the status line's colour
    TLineTone Caption = TLineTone::Ordinary;  // the caption bar's (battery name) colour
    QString Start;                            // the start button: "Пуск", or "Вкл" on a closed link
};

// What the status line of the module's panel shows at `now` (MsSinceStart),
// as a plain function of the module: the link state (LinkStateOf), the
// device's or the program's code, a waiting or given-up start, and the
// alarm that outweighs them all (DeviceAlarmText); an unconfirmed stop or
// set point on a closed link or from a silent device keeps the line's
// reason before it ("Нет связи: останов не подтверждён"). The panel only draws it;
// a module whose panel is off the page reads the same. A panel made
// unusable by its settings shows its reason instead (TZRMPanel).
TStatusLineView StatusLineOf(const TZRMModule &m, uint64_t now);

// Every text the status line can show on its own, the device's error texts
// of the error list (text.ini) included. A text added to the line belongs
// here, so that the panel's tests check that it fits.
QStringList StatusLineTexts();

// The status line's font, px: its own size, and the smallest a long text
// may take.
inline constexpr int kStatusFontPx = 16;
inline constexpr int kStatusFontMinPx = 12;

// How a text is laid out on the line.
struct TStatusFit {
    int FontPx = kStatusFontPx;
    QString Shown;      // the text, or its beginning and "…" when it cannot fit whole
    bool Whole = true;  // Shown is the whole text
};

// The largest font from maxPx down to minPx (of `font`'s family and weight)
// in which `text`, word-wrapped and centred, fits `room`: on one line where
// it can, else on as many as the room's height holds. A text that fits at
// no size is cut at a word, with "…", at minPx; the whole of it is on the
// panel's info page.
TStatusFit FitStatusText(const QString &text, const QSize &room, QFont font, int maxPx = kStatusFontPx,
                         int minPx = kStatusFontMinPx);

// Whether `text` laid out as the line lays it out (centred, word-wrapped)
// in `font` fits `room`.
bool StatusTextFits(const QString &text, const QSize &room, const QFont &font);
