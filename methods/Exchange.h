#pragma once
// Method exchange sets: the folder roots, safe names, the dates of set
// folders, the method file format (cp1251, CR LF, fixed key order) and the
// export of ticked models and common methods. Exchange sets come from other
// stations: their reader trusts nothing in them. Main thread.
#include "data/Method.h"
#include "platform/Db.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

// One entry of the exchange dialog's two check lists.
struct TExchangeEntry {
    QString Caption;     // the text shown
    int ImageIndex = 0;  // 0 not ticked, 1 ticked
    QString Hint;        // a row id (export) or a path (import)
};
using TExchangeList = std::vector<TExchangeEntry>;

// [Folders] ImportFolder and ExportFolder as the start-up read them. The
// export folder the operator picks replaces ExportFolder for the rest of the
// run (it is not saved). Main thread.
struct TExchangeFolders {
    QString Import;
    QString Export;
};
extern TExchangeFolders ExchangeFolders;

// The root of an exchange direction ("Export" or "Import"): an absolute
// setting as it stands, an empty one Documents/Kestrano/<kind>/Algorithm,
// any other Documents/Kestrano/<setting>/Algorithm.
QString ExchangeRoot(const QString &setting, const QString &kind);

// A name as a file or folder name that stays inside its folder: the
// characters \ / : * ? " < > | and control characters (line breaks too)
// become blanks, a name of only dots and blanks (or empty) becomes "_", and
// the name is cut to `maxBytes` UTF-8 bytes on a character boundary.
QString SafeFileName(const QString &name, int maxBytes = 255);
// The folder of a group: a model folder never begins with "!" (that marks
// the common folder), so a leading "!" of a model's name becomes "_".
QString GroupFolderName(const QString &displayName, bool common);
// The file of a method: SafeFileName of the name, cut to leave room for ".ini".
QString MethodFileName(const QString &methodName);

// A real as the exchange files write it: shortest general form of up to 15
// significant digits, '.' as the separator (36000, 0.5, 1.25).
QString ExchangeReal(double v);

// The text of a method file: section "method", then "Stage 1" ..
// "Stage n", each followed by an empty line; CR LF line ends, cp1251.
QByteArray MethodFileBytes(const TMethodAKB &m);
// "desc.txt": the display name, then the group name.
QByteArray DescBytes(const QString &displayName, const QString &groupName);

// The date and time a set folder's name carries ("2016-06-23 14.05.09.PC1"),
// none when its fields do not form a valid date and time.
std::optional<QDateTime> SetFolderDate(const QString &folderName);
// The name of a set exported at `t` from this station.
QString SetName(const QDateTime &t);

struct TNewestSet {
    QDateTime Stamp;     // 2000-01-01 00:00:00 when there is no set
    QString Name;        // empty when there is no set
    QStringList Future;  // sets dated after today, passed over
};
// The dated sub-folder of `root` with the greatest date and time (the first
// found of equal ones); symbolic links are passed over, and so are sets
// dated after `today`: a station clock set wrong would otherwise make its
// set the last import for good and hide every genuine set dated before it.
TNewestSet FindNewestSet(const QString &root, const QDate &today = QDate::currentDate());
QDateTime BaseImportStamp();

// What the export and import tell the operator; the program's boxes by
// default, the tests answer them.
struct TExchangeAsk {
    std::function<bool(const QString &)> YesNo;    // true on "Да"
    std::function<void(const QString &)> Ok;       // a message to acknowledge
    std::function<void(const QString &)> Error;    // a failure that stopped the work
    // Asked between the import's steps: true ends the import there (the
    // operator's "Прервать"). The program's serves the pending events, so a
    // press or a signal is seen while the import runs.
    std::function<bool()> Stop;
};
TExchangeAsk ProgramExchangeAsk();

// Why the system refused to make or write `path` (its errno `err`), in the
// operator's words: a file in the way, no permission to write into the
// folder, a read-only disk, a full disk.
QString FileSystemReason(int err, const QString &path);
// What an export made, so that one that fails can take it back.
struct TExportTrail {
    QStringList Folders;  // made by it, each after its parent
    QStringList Files;    // written by it, whole or in part
};
// Removes the trail's files, then its folders that are left empty, the
// deepest first; nothing else. The paths that stay are returned.
QStringList TakeBack(const TExportTrail &trail);

// Makes `folder` with the parents it lacks (each one made added to `made`).
// False, with `error` "Не удалось создать папку <folder>: <why>", when a
// file stands in the way or the system refuses.
bool MakeFolder(const QString &folder, QString *error, QStringList *made = nullptr);

// Writes desc.txt and the method's file into the group folder of
// `displayName` under `setFolder`, adding what it makes to `trail`. False,
// with `error` set, when a folder or file cannot be made or a path would
// leave the set folder.
bool WriteMethodFile(const QString &setFolder, const QString &displayName, const TMethodAKB &m, bool common,
                     QString *error, TExportTrail *trail = nullptr);

// The set folder of an export: `exportFolder` + "/" + `setName` for an
// absolute setting, else the root of the setting with a set name of `now`.
QString ExportSetFolder(const QString &exportFolder, const QString &setName, const QDateTime &now);

// Writes the ticked models (with their shown methods, also into the common
// folder) and the ticked common methods into a new set folder. False after
// the first failure, which `error` tells: what the export wrote is taken
// back (a half set must not be imported as a set), and what could not be
// is named in `error`.
bool ExportMethods(db::Connection &methods, const TExchangeList &modeles, const TExchangeList &commonMethods,
                   const QString &setFolder, QString *error);

// The dialog's lists for an export: models in use (not the universal one)
// and the methods shown in the common library, in position order; nothing
// ticked, each keyed by its id.
db::Status FillExportLists(db::Connection &methods, TExchangeList &modeles, TExchangeList &commonMethods);

// A check-list press: the tick flips only when the press fell on the tick
// square at the button's left end (x below the button height).
void ToggleEntry(TExchangeList &list, int index, int pressX, int buttonHeight = 50);
// The page buttons: the selected index moved by `step` and kept within the list.
int PageIndex(int selected, int step, int count);
