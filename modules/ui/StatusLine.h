#pragma once
// The module panel's status line (obZRMLog): the texts it can show, and how
// one is laid out so that it is read whole on the narrowest panel. No
// widgets here.
#include "modules/Values.h"

#include <QFont>
#include <QSize>
#include <QString>
#include <QStringList>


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
