#pragma once
// The program's own folder picker, in Russian and sized for a finger: a tap
// on a folder opens it, "Вверх" goes to its parent, a tap on the path field
// types the path through the program's keyboard. It makes no folder, so none
// appears that the operator did not name; a typed folder that does not exist
// yet is taken as it is (an export makes it). Main thread only.
#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// What the picker holds: the chosen folder and the folder whose subfolders
// it offers.
class FolderChoice
{
public:
    // `presetName` (may be empty) inside `startDir`.
    FolderChoice(const QString &startDir, const QString &presetName);

    // The chosen folder, absolute and clean; it need not exist.
    const QString &Path() const { return path_; }
    // The folder whose subfolders are offered: the chosen one, or the
    // nearest of its parents that exists.
    QString Listed() const;
    // The subfolders of Listed() by name, hidden ones left out.
    QStringList Subfolders() const;

    // Chooses the subfolder `name` of Listed().
    void Open(const QString &name);
    // Chooses the parent of the chosen folder; false at the root.
    bool Up();
    // Chooses a typed path, a relative one inside Listed(); blank text
    // changes nothing and gives false.
    bool Take(const QString &typed);

private:
    QString path_;
};

class TFolderPicker : public QDialog
{
public:
    TFolderPicker(const QString &startDir, const QString &presetName, const QString &acceptLabel,
                  QWidget *parent = nullptr);

    // Types the path when its field is tapped: true on OK with the text
    // replaced. Unset, the field takes keys itself.
    std::function<bool(QString &text)> EnterPath;

    // The folder chosen; read after the dialog is accepted.
    QString Chosen() const { return choice_.Path(); }

    QLabel *lbPath;
    QLineEdit *ePath;
    QLabel *lbFolders;
    QListWidget *lvFolders;
    QPushButton *obUp, *obSelect, *obCancel;

    void ePathMouseDown();
    void obUpClick();
    void obSelectClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *e) override;

private:
    void ShowChoice();

    FolderChoice choice_;
};
