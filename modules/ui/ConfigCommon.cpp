/*
 * Implements the shared set-up helpers: a read-only, unfocusable value field that hands a press to
 * OnPress, and style helpers for the font, checked toggles and field palette.
 */
#include "modules/ui/ConfigCommon.h"

#include "platform/StyleManager.h"

#include <QMouseEvent>

TValueField::TValueField(QWidget *parent)
    : QLineEdit(parent)
{
    setReadOnly(true);
    setMinimumHeight(kTouchHeight - 10);
    setFocusPolicy(Qt::NoFocus);
}

void TValueField::mousePressEvent(QMouseEvent *e)
{
    // The press is consumed either way; a disabled field, or one with no OnPress, does nothing.
    e->accept();
    if (isEnabled() && OnPress)
        OnPress();
}

void SetSetupFont(QWidget *w, int pixelSize)
{
    SetWidgetFont(w, QStringLiteral("DejaVu Sans"), pixelSize);
}

void MarkToggles(QWidget *w)
{
    w->setStyleSheet(w->styleSheet() +
                     QStringLiteral("QPushButton:checked { background: #2f6fb0; color: white; font-weight: bold; }"));
}

void ColorField(QWidget *field, bool lightPalette)
{
    field->setStyleSheet(lightPalette ? QStringLiteral("background: white; color: black;")
                                      : QStringLiteral("background: black; color: white;"));
}
