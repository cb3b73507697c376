#pragma once
// Small pieces the set-up screens share: the keyboard seam, a value field
// that opens the keyboard on a press, and the palette rule of the fields.
#include "shell/Keyboard.h"

#include <QLineEdit>
#include <QString>

#include <functional>

// A read-only value field: a press (finger or mouse) calls OnPress.
class TValueField : public QLineEdit {
public:
    explicit TValueField(QWidget *parent = nullptr);
    std::function<void()> OnPress;

protected:
    void mousePressEvent(QMouseEvent *e) override;
};

// White fields with black text in the light palette, else black with white.
void ColorField(QWidget *field, bool lightPalette);

// Finger-sized heights of the set-up screens, px.
inline constexpr int kTouchHeight = 50;
// Text of the set-up screens, px: readable at arm's length.
inline constexpr int kSetupFontPx = 18;
// The screens' font on a window and everything in it.
void SetSetupFont(QWidget *w, int pixelSize = kSetupFontPx);
// A toggle that is on reads as on at a glance, under any style.
void MarkToggles(QWidget *w);
