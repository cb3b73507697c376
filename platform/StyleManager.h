#pragma once
// Styles of the program's look. A style file (".vsf") is UTF-8 text: its first
// non-blank line is "Name=<style name>", the rest is a Qt style sheet. A file
// is a valid style when it has a non-empty name.
//
// The manager keeps the styles loaded so far (by name, letter case ignored)
// and the active one, whose sheet is the application's style sheet. Main
// thread only.
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QAbstractScrollArea;
class QWidget;

struct StyleFile {
    QString name;
    QString sheet;
};

// A style sheet is a few kilobytes; a larger file is no style.
constexpr qint64 kMaxStyleFileBytes = 4 * 1024 * 1024;

// The style in `path`, or nothing when the file is missing, unreadable or no
// valid style. A file that exists but is not read (no regular file, larger
// than kMaxStyleFileBytes) is refused with a logged line.
std::optional<StyleFile> ReadStyleFile(const QString &path);

class StyleManager {
public:
    static StyleManager &Instance();

    bool IsLoaded(const QString &name) const;
    // Adds the style unless one of that name is loaded already (then the
    // loaded one stays as it is). Returns whether it was added.
    bool Load(const StyleFile &style);
    // Makes a loaded style the active one and applies its sheet to the
    // application. False, with a logged line, when no style of that name is
    // loaded.
    bool SetActive(const QString &name);
    // Name of the active style; empty while the default look is in force.
    QString Active() const { return active_; }
    QStringList Loaded() const;

    // Forgets every style and restores the default look (for tests).
    void Reset();

private:
    const StyleFile *Find(const QString &name) const;

    std::vector<StyleFile> styles_;
    QString active_;
};

// Gives `w` and everything inside it a font sized in pixels. Use this, not
// QWidget::setFont, for a window's or panel's font: while an application
// style sheet is in force, Qt drops setFont inheritance for children that
// are reparented (item-view headers, tab pages, widgets made without a
// parent and put into a layout) and for every child once the sheet changes.
// A font given in the widget's own style sheet cascades reliably. Other rules
// of the widget's own sheet are kept.
void SetWidgetFont(QWidget *w, const QString &family, int pixelSize, bool bold = false);

// Gives `w` a minimum size that a program-wide style sheet does not take
// away. A sheet that sets min-width or min-height (a finger-sized floor for
// buttons, say) replaces the widget's own minimum each time it polishes the
// widget, and a layout then squeezes the widget down to the sheet's floor,
// cutting its caption. The larger of the two is kept in each direction, and
// a maximum below it (a fixed size) is raised to it.
void KeepMinimumSize(QWidget *w, const QSize &size);

// Width of a scroll bar a finger can drag, px.
constexpr int kFingerScrollBarPx = 36;
// Gives the scroll bars of `area` that width under any program style and
// under none: a sheet of the bars' own, since an area lays its bars out by
// the extent the style gives them, which a minimum size does not change.
// The rest of their look stays the style's.
void SetFingerScrollBars(QAbstractScrollArea *area);
