#pragma once
// After a run in which a module reported a device error, the databases and
// the settings file are copied into an error folder for the service people.
#include <QString>
#include <QStringList>

class TFileLog;

// The folder for an ErrorFolder setting: empty -> <documents>/Kestrano/Errors;
// a relative path (after '\' became '/') -> <documents>/Kestrano/<setting>;
// an absolute path as it stands.
QString ErrorCopyFolder(const QString &setting, const QString &documents);

struct TErrorCopyReport {
    QString Folder;
    QStringList Copied;  // file names
    QStringList Failed;  // one line per failed copy, as written to the log
};

// Copies Methods.db and AKB.db (SQLite's online backup, so a database that is
// open and being written still gives a valid copy) and config.ini from
// `programFolder` into the folder of the ErrorFolder setting, created when
// missing, replacing older copies. A file that is not there is skipped. A
// failed copy is written to `log` and does not stop the others. A folder that
// is the program folder itself gets no copies: they would replace the files
// in use.
TErrorCopyReport CopyFilesToErrorFolder(const QString &programFolder, TFileLog &log);
TErrorCopyReport CopyFilesToErrorFolder(const QString &programFolder);  // into FileLog
