#pragma once
// What a finger can reach and what an operator can read on a shown window:
// every button and field lies on the screen (or in a scroll area that can
// bring it into view), nothing of it is cut off by its parents or covered by
// another button or field beside it; every
// button's caption fits the part of the button its style leaves for it.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QStyleOptionButton>
#include <QWidget>

namespace screens {

inline QRect GlobalRect(const QWidget &w)
{
    return QRect(w.mapToGlobal(QPoint(0, 0)), w.size());
}

inline QString Describe(const QWidget &w)
{
    QString name = w.objectName().isEmpty() ? QString::fromLatin1(w.metaObject()->className()) : w.objectName();
    if (auto *b = qobject_cast<const QAbstractButton *>(&w); b && !b->text().isEmpty())
        name += QStringLiteral(" \"") + b->text() + QLatin1Char('"');
    return name;
}

// Empty when all of `w` can be brought onto `screen` by a finger: no parent
// cuts it off, and it lies on the screen or in a scroll area's viewport that
// does and is large enough to show it whole; otherwise what is wrong.
inline QString Unreachable(const QWidget &w, const QRect &screen)
{
    QRect r = GlobalRect(w);
    for (const QWidget *p = w.parentWidget(); p; p = p->parentWidget()) {
        const auto *area = qobject_cast<const QAbstractScrollArea *>(p->parentWidget());
        if (area && area->viewport() == p) {
            if (r.width() > p->width() || r.height() > p->height())
                return QStringLiteral("larger than its scroll area");
            r = GlobalRect(*p);  // scrolling brings it to the viewport
            continue;
        }
        if (!GlobalRect(*p).contains(r))
            return QStringLiteral("cut off by ") + Describe(*p);
        if (p->isWindow())
            break;
    }
    if (!screen.contains(r))
        return QStringLiteral("off the screen");
    return {};
}

// Empty when the caption of `b` fits: a push button's text (and icon) fit
// the contents rectangle its style leaves inside the padding and border;
// other buttons are at least as large as they ask to be.
inline QString CaptionCut(const QAbstractButton &b)
{
    if (b.text().isEmpty())
        return {};
    const QSize text = b.fontMetrics().size(Qt::TextShowMnemonic, b.text());
    if (auto *pb = qobject_cast<const QPushButton *>(&b)) {
        QStyleOptionButton opt;
        opt.initFrom(pb);
        opt.text = pb->text();
        opt.icon = pb->icon();
        opt.iconSize = pb->iconSize();
        if (pb->isFlat())
            opt.features |= QStyleOptionButton::Flat;
        if (pb->autoDefault())
            opt.features |= QStyleOptionButton::AutoDefaultButton;
        if (pb->isDefault())
            opt.features |= QStyleOptionButton::DefaultButton;
        const QRect contents = pb->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, pb);
        const int need = text.width() + (opt.icon.isNull() ? 0 : opt.iconSize.width() + 4);
        if (need > contents.width() || text.height() > contents.height())
            return QStringLiteral("needs %1 x %2, has %3 x %4")
                .arg(need)
                .arg(text.height())
                .arg(contents.width())
                .arg(contents.height());
        return {};
    }
    const QSize hint = b.sizeHint();
    if (hint.width() > b.width() || hint.height() > b.height())
        return QStringLiteral("needs %1 x %2, has %3 x %4")
            .arg(hint.width())
            .arg(hint.height())
            .arg(b.width())
            .arg(b.height());
    return {};
}

// The first visible button or field beside `w` (same parent) that covers
// part of it, else null.
inline const QWidget *Overlapping(const QWidget &w)
{
    if (!w.parentWidget())
        return nullptr;
    for (const QObject *o : w.parentWidget()->children()) {
        const auto *s = qobject_cast<const QWidget *>(o);
        if (!s || s == &w || !s->isVisible() || s->isWindow())
            continue;
        if ((qobject_cast<const QAbstractButton *>(s) || qobject_cast<const QLineEdit *>(s)) &&
            s->geometry().intersects(w.geometry()))
            return s;
    }
    return nullptr;
}

// Every finding on the shown window `w` on `screen`, one line each, headed
// by `what` (the form and its state).
inline QStringList Findings(const QWidget &w, const QRect &screen, const QString &what)
{
    QStringList out;
    if (!screen.contains(w.frameGeometry()))
        out << QStringLiteral("%1: window %2,%3 %4 x %5 is off the screen")
                   .arg(what)
                   .arg(w.frameGeometry().x())
                   .arg(w.frameGeometry().y())
                   .arg(w.frameGeometry().width())
                   .arg(w.frameGeometry().height());
    for (const QWidget *c : w.findChildren<QWidget *>()) {
        if (!c->isVisible() || c->window() != &w)
            continue;
        const auto *button = qobject_cast<const QAbstractButton *>(c);
        if (!button && !qobject_cast<const QLineEdit *>(c))
            continue;
        if (const QString why = Unreachable(*c, screen); !why.isEmpty())
            out << what + QStringLiteral(": ") + Describe(*c) + QStringLiteral(" ") + why;
        if (const QWidget *o = Overlapping(*c))
            out << what + QStringLiteral(": ") + Describe(*c) + QStringLiteral(" overlaps ") + Describe(*o);
        if (button)
            if (const QString why = CaptionCut(*button); !why.isEmpty())
                out << what + QStringLiteral(": caption of ") + Describe(*c) + QStringLiteral(" cut: ") + why;
    }
    return out;
}

}  // namespace screens
