#pragma once
// Reading an exchange set back into Methods.db: the listing of a set, the
// method file reader, the storing of a method and the import of ticked
// common methods and models with their questions. A set is untrusted: no
// symbolic link inside it is followed, files over 1 MiB and stage counts
// over 255 are refused, and each method or model is stored as one unit that
// a failure rolls back whole. Main thread.
#include "methods/Exchange.h"

#include <QHash>

// Largest exchange file read, bytes.
inline constexpr qint64 kExchangeFileMax = 1 << 20;
// Most stages a method file may declare (the device header's count byte).
inline constexpr int kExchangeStagesMax = 255;

// An exchange INI file: values by case-folded section and key.
struct TExchangeIni {
    QHash<QString, QHash<QString, QString>> Sections;
    bool Has(const QString &section, const QString &key) const;
    QString Value(const QString &section, const QString &key, const QString &def = {}) const;
};
// Reads `path` (UTF-8 or cp1251). None, with `error` set, for a symbolic
// link, a file over kExchangeFileMax or one that cannot be read.
std::optional<TExchangeIni> ReadExchangeIni(const QString &path, QString *error = nullptr);
// Lines of a desc.txt (none for a link, an oversized or unreadable file).
QStringList ReadDescLines(const QString &path);

// The method of a file, for the model and methods row given. None, with
// `error` set, when the file cannot be read, declares more than
// kExchangeStagesMax stages or holds a value outside its range
// (MethodRangeError); a negative count gives no stages.
std::optional<TMethodAKB> ReadMethodFile(const QString &path, int32_t modelId, int32_t methodId,
                                         QString *error = nullptr);

// Fills the lists from a set folder: model folders (not "!") with a
// desc.txt, ticked when the library lacks the model; method files of the
// common folders ("!") with a MethodName, not ticked.
void ListExchangeFolder(db::Connection &methods, const QString &setFolder, TExchangeList &modeles,
                        TExchangeList &commonMethods);

// What to tell when `folder` lists nothing to import: that it is not there,
// that it is a folder of sets (as an export makes it: each dated subfolder
// is a set, and one of them is to be chosen; the newest is named), or that
// it holds no sets at all.
QString NothingToImportNote(const QString &folder);

// Names are compared in the form they are stored in (CleanName).
bool ModelExists(db::Connection &methods, const QString &name);
// The id of the group of that name (stored cleaned), made when missing; -1
// when none.
db::Result<int64_t> FindOrAddModelType(db::Connection &methods, const QString &name);
// Writes the method into its methods row (values, link shown, stages) as
// one unit.
db::Status StoreImportedMethod(db::Connection &methods, const TMethodAKB &m);

// A method file the import did not take.
struct TSkippedFile {
    QString Name;  // "<group folder>/<file>"
    QString Why;   // "<file>: <reason>"
};
// What an import could not store.
struct TImportReport {
    QStringList NoRoom;                 // methods without a row of their name or a free one
    std::vector<TSkippedFile> Skipped;  // in the order met, each file once
    QString Error;                      // the refused statement that stopped it
    bool Stopped = false;               // ended by ask.Stop or the end of the program
    bool Empty() const { return NoRoom.isEmpty() && Skipped.empty(); }
    // Each in its own words ("Нет места для записи метода …", "Файл
    // пропущен: …"), one line each, for the text log.
    QStringList Lines() const;
};
// The one message of an import: a single item in its own words; more as
// how many and the first few names.
QString ImportSummary(const TImportReport &r);

// Imports the ticked entries, then tells what could not be stored in one
// message (ask.Ok). A method is checked as the library then holds it, as a
// bind would load it (the model's capacity and voltage included): one that
// breaks a range is rolled back as its unit and its file skipped. ask.Stop,
// and the end of the program (ShuttingDown), are looked at between steps and
// end the import there; once the program ends nothing more is asked or told.
// A refused statement stops the import with an error (its unit rolled back,
// the units before kept).
TImportReport ImportMethods(db::Connection &methods, const TExchangeList &modeles,
                            const TExchangeList &commonMethods, const TExchangeAsk &ask);
