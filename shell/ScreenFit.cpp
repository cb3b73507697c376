#include "shell/ScreenFit.h"

#include "platform/StyleManager.h"

#include <QApplication>
#include <algorithm>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace {

const char *const kDesignSize = "k2DesignSize";
const char *const kFixedSize = "k2FixedSize";

// The frame last reported for a framed window, the guess for one not yet shown.
QMargins g_lastFrame;

// What a window that places itself asks of the fitting.
class TOwnGeometry : public QObject {
public:
    TOwnGeometry(QWidget &window, std::function<void()> relayout)
        : QObject(&window), Relayout(std::move(relayout))
    {
        setObjectName(QStringLiteral("k2OwnGeometry"));
    }
    std::function<void()> Relayout;
    QMargins Frame;  // the frame its last layout was made for
};

TOwnGeometry *OwnGeometryOf(const QWidget &w)
{
    return w.findChild<TOwnGeometry *>(QStringLiteral("k2OwnGeometry"), Qt::FindDirectChildrenOnly);
}

bool Frameless(const QWidget &w)
{
    return w.windowFlags().testFlag(Qt::FramelessWindowHint);
}

// The frame the window system reports for the window; none until it does.
QMargins ReportedFrame(const QWidget &w)
{
    const QRect g = w.geometry();
    const QRect f = w.frameGeometry();
    return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
}

// The client size at which the window's scrolling content would not need to
// scroll: the content's minimum with the command bar beside it. Empty for a
// window without scrolling content.
QSize UnscrolledSize(const QWidget &window)
{
    const auto *area = window.findChild<QScrollArea *>(QStringLiteral("ScreenFitArea"), Qt::FindDirectChildrenOnly);
    if (!area || !area->widget() || !window.layout())
        return {};
    const QSize content = area->widget()->minimumSizeHint();
    const QSize all = window.layout()->totalMinimumSize();
    const QSize scroller = area->minimumSizeHint();
    return QSize(std::max(all.width(), content.width()), all.height() - scroller.height() + content.height());
}

bool IsFittedKind(const QWidget &w)
{
    const Qt::WindowType t = w.windowType();
    return w.isWindow() && (t == Qt::Window || t == Qt::Dialog);
}

class TScreenFitFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        const QEvent::Type t = e->type();
        if ((t != QEvent::Show && t != QEvent::Move && t != QEvent::Resize) || !o->isWidgetType())
            return false;
        auto *w = static_cast<QWidget *>(o);
        if (!IsFittedKind(*w) || !w->isVisible() || busy_)
            return false;
        busy_ = true;
        const QMargins frame = FrameMarginsOf(*w);
        if (TOwnGeometry *own = OwnGeometryOf(*w)) {
            if (own->Relayout && frame != own->Frame) {
                own->Frame = frame;
                own->Relayout();
            }
        } else if (t == QEvent::Show || !ScreenAreaOf(*w).contains(w->frameGeometry())) {
            FitToScreen(*w);
        }
        busy_ = false;
        return false;
    }

private:
    bool busy_ = false;
};

}  // namespace

QScrollArea *LayScrollable(QWidget &window, QLayout *content, QLayout *commands)
{
    auto *outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *area = new QScrollArea(&window);
    area->setObjectName(QStringLiteral("ScreenFitArea"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    SetFingerScrollBars(area);
    auto *inner = new QWidget;
    inner->setObjectName(QStringLiteral("ScreenFitContent"));
    inner->setLayout(content);
    area->setWidget(inner);
    outer->addWidget(area, 1);

    if (commands) {
        // The content's margins as the window's style gives them, now that
        // the layout has a widget.
        const QMargins m = content->contentsMargins();
        // The commands line up with the content and keep its outer margins.
        content->setContentsMargins(m.left(), m.top(), m.right(), 0);
        commands->setContentsMargins(m.left(), content->spacing() > 0 ? content->spacing() : m.bottom(), m.right(),
                                     m.bottom());
        outer->addLayout(commands);
    }
    return area;
}

void SetDesignSize(QWidget &window, const QSize &size, bool fixed)
{
    window.setProperty(kDesignSize, size);
    window.setProperty(kFixedSize, fixed);
    if (fixed)
        window.setFixedSize(size);
    else
        window.resize(size);
}

QRect ScreenAreaOf(const QWidget &window)
{
    const QScreen *s = window.screen();
    if (!s)
        s = QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect();
}

QMargins FrameMarginsOf(const QWidget &window)
{
    if (Frameless(window))
        return {};
    const QMargins reported = ReportedFrame(window);
    if (!reported.isNull()) {
        g_lastFrame = reported;
        return reported;
    }
    return g_lastFrame;
}

void FitToArea(QWidget &window, const QRect &area)
{
    if (area.isEmpty())
        return;
    const QMargins f = FrameMarginsOf(window);
    const QSize room(area.width() - f.left() - f.right(), area.height() - f.top() - f.bottom());
    const QVariant design = window.property(kDesignSize);
    QSize want = window.size();
    QSize least = window.minimumSize();
    if (design.isValid()) {
        // The layout's own minimum, not the size the last fitting fixed; and
        // no scrolling where the screen has room for all of the content.
        want = design.toSize().expandedTo(UnscrolledSize(window));
        window.setMinimumSize(0, 0);
        window.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        least = window.minimumSizeHint().expandedTo(QSize(0, 0));
    }
    const QSize size = want.boundedTo(room).expandedTo(least);
    if (design.isValid() && window.property(kFixedSize).toBool())
        window.setFixedSize(size);
    else if (size != window.size())
        window.resize(size);

    QRect frame(window.frameGeometry().topLeft(),
                QSize(size.width() + f.left() + f.right(), size.height() + f.top() + f.bottom()));
    if (size != want || !area.contains(frame)) {
        frame.moveCenter(area.center());
        frame.moveLeft(std::max(frame.left(), area.left()));
        frame.moveTop(std::max(frame.top(), area.top()));
        window.move(frame.topLeft());
    }
}

void KeepOwnGeometry(QWidget &window, std::function<void()> relayout)
{
    if (TOwnGeometry *own = OwnGeometryOf(window))
        own->Relayout = std::move(relayout);
    else
        new TOwnGeometry(window, std::move(relayout));
}

void InstallScreenFit()
{
    static TScreenFitFilter *filter = nullptr;
    if (filter || !qApp)
        return;
    filter = new TScreenFitFilter(qApp);
    qApp->installEventFilter(filter);
}
