/*
 * Reads style files, keeps the loaded styles in one shared manager and applies the active one as
 * the application's style sheet, and gives widgets a font, minimum size and scroll bar width that
 * such a sheet does not override. ReadStyleFile takes the first non-blank line as "Name=..." and
 * everything after it as the sheet. Load adds a style, and SetActive then finds it by name,
 * ignoring letter case. KeepMinimumSize gives each widget at most one keeper, found again by its
 * object name, which restores the minimum after every polish and style change.
 */
#include "platform/StyleManager.h"

#include "platform/Ini.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QScrollBar>
#include <QWidget>
#include <QtDebug>

namespace {
// Puts a widget's own minimum back after a style sheet has polished it.
class TMinimumKeeper : public QObject {
public:
    // The keeper is the widget's child, so it is deleted with the widget, and it filters only that
    // widget's events.
    TMinimumKeeper(QWidget *w, const QSize &size) : QObject(w), size_(size)
    {
        // KeepMinimumSize looks a keeper up by this name, so a second call reuses it instead of
        // installing a second filter.
        setObjectName(QStringLiteral("k2MinimumKeeper"));
        w->installEventFilter(this);
    }
    void SetSize(QWidget *w, const QSize &size)
    {
        size_ = size;
        Apply(w);
    }
    void Apply(QWidget *w) const
    {
        // With a sheet floor of 100x40 and an own size of 186x59 the minimum becomes 186x59; with
        // a floor of 200x40 it becomes 200x59.
        const QSize min = w->minimumSize().expandedTo(size_);
        if (min != w->minimumSize())
            w->setMinimumSize(min);
        // A fixed size below the sheet's floor gives way to it: a layout
        // would otherwise lay the widget out smaller than it is drawn.
        const QSize max = w->maximumSize().expandedTo(min);
        // A button fixed at 186x59 under a sheet floor of 200 wide gets a maximum of 200x59, so
        // its fixed size gives way.
        if (max != w->maximumSize())
            w->setMaximumSize(max);
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        auto *w = static_cast<QWidget *>(o);
        if (e->type() == QEvent::Polish) {
            // The style sets its floor while the widget handles the event:
            // let it, then put the widget's own minimum back.
            o->event(e);
            Apply(w);
            // True because the event was already delivered above; passing it on would deliver it a
            // second time.
            return true;
        }
        if (e->type() == QEvent::StyleChange)  // sent after a repolish
            Apply(w);
        return false;
    }

private:
    QSize size_;
};
}  // namespace

std::optional<StyleFile> ReadStyleFile(const QString &path)
{
    if (!QFileInfo::exists(path))
        return std::nullopt;
    QString why;
    const std::optional<QByteArray> bytes = ReadFileBounded(path, kMaxStyleFileBytes, &why);
    if (!bytes) {
        qWarning().noquote() << QStringLiteral("%1 не прочитан: %2").arg(path, why);
        return std::nullopt;
    }
    const QString text = DecodeUtf8OrCp1251(*bytes);

    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), pos);
        if (end < 0)
            end = text.size();
        const QString line = text.mid(pos, end - pos).trimmed();
        // Past the end when the last line has no newline, which ends the loop.
        pos = end + 1;
        if (line.isEmpty())
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Only the first non-blank line is examined; if it is not "Name=...", the file is no
        // style.
        if (eq < 0 || line.left(eq).trimmed().compare(QLatin1String("Name"), Qt::CaseInsensitive) != 0)
            return std::nullopt;
        // For "Name = Dark\nQPushButton{...}" the name is "Dark" and the sheet is the untrimmed
        // rest; it is empty when the name line is last.
        StyleFile style{line.mid(eq + 1).trimmed(), pos < text.size() ? text.mid(pos) : QString()};
        if (style.name.isEmpty())
            return std::nullopt;
        return style;
    }
    return std::nullopt;
}

StyleManager &StyleManager::Instance()
{
    static StyleManager manager;
    return manager;
}

const StyleFile *StyleManager::Find(const QString &name) const
{
    for (const StyleFile &s : styles_) {
        if (s.name.compare(name, Qt::CaseInsensitive) == 0)
            return &s;
    }
    return nullptr;
}

bool StyleManager::IsLoaded(const QString &name) const
{
    return Find(name) != nullptr;
}

bool StyleManager::Load(const StyleFile &style)
{
    // Names clash regardless of case: "dark" is refused while "Dark" is loaded, so Find's first
    // match is the only one.
    if (style.name.isEmpty() || IsLoaded(style.name))
        return false;
    styles_.push_back(style);
    return true;
}

bool StyleManager::SetActive(const QString &name)
{
    const StyleFile *s = Find(name);
    if (!s) {
        qWarning().noquote() << "Style not loaded:" << name;
        return false;
    }
    // Stores the loaded style's spelling, not the caller's.
    active_ = s->name;
    // Without an application object only the name changes.
    if (qApp)
        qApp->setStyleSheet(s->sheet);
    return true;
}

QStringList StyleManager::Loaded() const
{
    QStringList names;
    for (const StyleFile &s : styles_)
        names << s.name;
    return names;
}

void StyleManager::Reset()
{
    styles_.clear();
    active_.clear();
    if (qApp)
        qApp->setStyleSheet(QString());
}

void SetWidgetFont(QWidget *w, const QString &family, int pixelSize, bool bold)
{
    static const QString kBegin = QStringLiteral("/*font*/");
    static const QString kEnd = QStringLiteral("/*end font*/");
    QString sheet = w->styleSheet();
    const qsizetype b = sheet.indexOf(kBegin);
    const qsizetype e = b < 0 ? -1 : sheet.indexOf(kEnd, b);
    // The marked block from an earlier call is cut out, so repeated calls replace the font rule
    // instead of piling rules up.
    if (b >= 0 && e >= 0)
        sheet.remove(b, e + kEnd.size() - b);
    QString quoted = family;
    // Quotes are removed so that the family cannot close the quoted string early.
    quoted.remove(QLatin1Char('"'));
    sheet += kBegin +
             QStringLiteral("QWidget { font: %1%2px \"%3\"; }").arg(bold ? QStringLiteral("bold ") : QString()).arg(pixelSize).arg(quoted) +
             kEnd;
    w->setStyleSheet(sheet);
}

void KeepMinimumSize(QWidget *w, const QSize &size)
{
    auto *keeper = w->findChild<TMinimumKeeper *>(QStringLiteral("k2MinimumKeeper"), Qt::FindDirectChildrenOnly);
    if (!keeper)
        keeper = new TMinimumKeeper(w, size);
    // For a new keeper this applies the size at once instead of waiting for the next polish.
    keeper->SetSize(w, size);
}

void SetFingerScrollBars(QAbstractScrollArea *area)
{
    const QString bars = QStringLiteral("QScrollBar:vertical { width: %1px; } QScrollBar:horizontal { height: %1px; }")
                             .arg(kFingerScrollBarPx);
    area->verticalScrollBar()->setStyleSheet(bars);
    area->horizontalScrollBar()->setStyleSheet(bars);
}
