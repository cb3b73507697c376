/*
 * FolderChoice holds one absolute, cleaned path and works out the listed folder and its subfolders
 * from the disk on each call, so nothing goes stale. TFolderPicker shows that choice. Each change,
 * whether a row tap, "Вверх", a typed path or a prompted path, goes through a FolderChoice method
 * and then ShowChoice, which refills the path field, the caption and the list. When EnterPath is
 * set, showEvent makes the field read-only and the event filter sends a press on it to EnterPath;
 * otherwise the field takes keys and editingFinished feeds Take.
 */
#include "platform/FolderPicker.h"

#include "platform/Prompter.h"
#include "platform/StyleManager.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString kFont = QStringLiteral("DejaVu Sans");
constexpr int kFontPx = 19;
// Serves both as the path field's minimum height and as the height of each list row.
constexpr int kRowPx = 50;       // a folder row a finger hits

QString Clean(const QString &path)
{
    // A relative path is resolved against the current working directory, and "." or ".." parts and
    // doubled slashes are removed: "a/../b" under /home/op becomes "/home/op/b".
    return QDir::cleanPath(QDir(path).absolutePath());
}

} // namespace

// ---- FolderChoice

FolderChoice::FolderChoice(const QString &startDir, const QString &presetName)
    : path_(Clean(presetName.isEmpty() ? startDir : QDir(startDir).filePath(presetName)))
{
}

QString FolderChoice::Listed() const
{
    QString dir = path_;
    // Walks up while the path is not a directory: for "/data/new/x" where only /data exists, this
    // gives "/data/new" and then "/data". A path naming a file also yields its folder.
    while (!QFileInfo(dir).isDir()) {
        const QString parent = QFileInfo(dir).path();
        // The path of "/" is "/" itself, so the loop ends there even when nothing along the path
        // exists.
        if (parent == dir)
            break;
        dir = parent;
    }
    return dir;
}

QStringList FolderChoice::Subfolders() const
{
    // QDir::Hidden is not in the filter, which leaves hidden folders out; names sort
    // case-insensitively in locale order.
    return QDir(Listed()).entryList(QDir::Dirs | QDir::NoDotAndDotDot,
                                    QDir::Name | QDir::IgnoreCase | QDir::LocaleAware);
}

void FolderChoice::Open(const QString &name)
{
    // Resolved against Listed() rather than path_, because the rows shown are Listed()'s
    // subfolders. When the chosen folder does not exist, a tap replaces its missing tail.
    path_ = Clean(QDir(Listed()).filePath(name));
}

bool FolderChoice::Up()
{
    const QString parent = QFileInfo(path_).path();
    // The parent test also ends the climb where isRoot does not report a root.
    if (QFileInfo(path_).isRoot() || parent == path_)
        return false;
    path_ = Clean(parent);
    return true;
}

bool FolderChoice::Take(const QString &typed)
{
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return false;
    // QDir::filePath leaves an absolute path as it is: with Listed() "/data", "logs" gives
    // "/data/logs" and "/mnt" gives "/mnt".
    path_ = Clean(QDir(Listed()).filePath(text));
    return true;
}

// ---- TFolderPicker

namespace {

QPushButton *Button(const QString &name, const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    // Buttons never take focus, so the path field keeps it.
    b->setFocusPolicy(Qt::NoFocus);
    KeepMinimumSize(b, QSize(kBoxButtonWidth, kBoxButtonHeight));
    return b;
}

} // namespace

TFolderPicker::TFolderPicker(const QString &startDir, const QString &presetName,
                             const QString &acceptLabel, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      choice_(startDir, presetName)
{
    setObjectName(QStringLiteral("frmFolderPicker"));
    setWindowTitle(QStringLiteral("Выбор папки"));
    SetWidgetFont(this, kFont, kFontPx);

    lbPath = new QLabel(QStringLiteral("Папка (коснитесь, чтобы ввести путь):"), this);
    lbPath->setObjectName(QStringLiteral("lbPath"));
    ePath = new QLineEdit(this);
    ePath->setObjectName(QStringLiteral("ePath"));
    ePath->setMinimumHeight(kRowPx);
    // Lets eventFilter see presses on the field before the field handles them.
    ePath->installEventFilter(this);
    lbFolders = new QLabel(this);
    lbFolders->setObjectName(QStringLiteral("lbFolders"));
    // A long folder name is cut, never widens the dialog past the screen.
    lbFolders->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lvFolders = new QListWidget(this);
    lvFolders->setObjectName(QStringLiteral("lvFolders"));
    lvFolders->setUniformItemSizes(true);
    lvFolders->setIconSize(QSize(32, 32));
    lvFolders->setFocusPolicy(Qt::NoFocus);
    // A tap opens its folder at once; nothing is ever marked, since
    // "Выбрать" takes the folder in the path field, not a row.
    lvFolders->setSelectionMode(QAbstractItemView::NoSelection);
    lvFolders->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    SetFingerScrollBars(lvFolders);
    lvFolders->setTextElideMode(Qt::ElideMiddle);

    obUp = Button(QStringLiteral("obUp"), QStringLiteral("Вверх"), this);
    obSelect = Button(QStringLiteral("obSelect"),
                      acceptLabel.isEmpty() ? QStringLiteral("Выбрать") : acceptLabel, this);
    // Enter in the dialog presses this button.
    obSelect->setDefault(true);
    obCancel = Button(QStringLiteral("obCancel"), QStringLiteral("Отмена"), this);

    auto *root = new QVBoxLayout(this);
    root->addWidget(lbPath);
    root->addWidget(ePath);
    root->addWidget(lbFolders);
    root->addWidget(lvFolders, 1);
    auto *bar = new QHBoxLayout;
    bar->addWidget(obUp);
    bar->addStretch(1);
    bar->addWidget(obSelect);
    bar->addWidget(obCancel);
    root->addLayout(bar);
    resize(760, 560);

    // A row's text is a name from Subfolders(), so it opens relative to Listed().
    connect(lvFolders, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        choice_.Open(item->text());
        ShowChoice();
    });
    connect(obUp, &QPushButton::clicked, this, [this] { obUpClick(); });
    connect(obSelect, &QPushButton::clicked, this, [this] { obSelectClick(); });
    connect(obCancel, &QPushButton::clicked, this, [this] { reject(); });
    // Without the program's keyboard (a hardware one then) the field is typed in.
    connect(ePath, &QLineEdit::editingFinished, this, [this] {
        // editingFinished also fires when focus is lost. A read-only field, as when EnterPath is
        // set, is ignored here, and blank text leaves the choice unchanged.
        if (!ePath->isReadOnly() && choice_.Take(ePath->text()))
            ShowChoice();
    });
    ShowChoice();
}

void TFolderPicker::ShowChoice()
{
    ePath->setText(choice_.Path());
    // A cursor at the end keeps the folder's own name, not the start of a long path, in view.
    ePath->setCursorPosition(int(choice_.Path().size()));  // the folder's own name in view
    const QString listed = choice_.Listed();
    // Listed() differs from the path only when the chosen folder does not exist. The caption then
    // names the nearest existing parent; at the root, dirName() would be empty, so the full path
    // is shown instead.
    if (listed == choice_.Path()) {
        lbFolders->setText(QStringLiteral("Вложенные папки:"));
    } else {
        const QString name = QFileInfo(listed).isRoot() ? listed : QDir(listed).dirName();
        lbFolders->setText(QStringLiteral("Такой папки нет. Вложенные папки в «%1»:").arg(name));
    }
    lvFolders->clear();
    const QIcon icon = style()->standardIcon(QStyle::SP_DirIcon);
    for (const QString &name : choice_.Subfolders()) {
        auto *item = new QListWidgetItem(icon, name, lvFolders);
        item->setSizeHint(QSize(0, kRowPx));
    }
    // Matches FolderChoice::Up, which refuses to go above the root.
    obUp->setEnabled(!QFileInfo(choice_.Path()).isRoot());
}

void TFolderPicker::ePathMouseDown()
{
    if (!EnterPath)
        return;
    QString text = choice_.Path();
    // EnterPath edits a copy of the path. The choice changes only when EnterPath returns true,
    // PromptsEnded() is false and the text is not blank.
    if (EnterPath(text) && !PromptsEnded() && choice_.Take(text))
        ShowChoice();
}

void TFolderPicker::obSelectClick()
{
    if (!ePath->isReadOnly())
        choice_.Take(ePath->text());
    accept();
}

void TFolderPicker::obUpClick()
{
    if (choice_.Up())
        ShowChoice();
}

bool TFolderPicker::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ePath && event->type() == QEvent::MouseButtonPress && EnterPath) {
        ePathMouseDown();
        // The press is consumed so that the field neither takes focus nor moves its cursor; other
        // events pass on.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TFolderPicker::showEvent(QShowEvent *e)
{
    // Read-only is decided when the dialog is shown, so EnterPath must be set before then.
    ePath->setReadOnly(bool(EnterPath));
    QDialog::showEvent(e);
}
