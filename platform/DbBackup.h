#pragma once
// A copy of a database file that is safe to take while other connections,
// in this process or another, have it open and write to it: SQLite's online
// backup reads one consistent snapshot. Copying the file's bytes instead can
// catch a half-written transaction and give a broken copy.
#include "platform/Db.h"

#include <QString>

namespace db {

// Copies the database at `source` into `target`. The copy is built in a
// temporary file beside `target` and renamed over it only when complete, so
// an older copy stays whole until the new one replaces it. Locks held by
// writers are waited for up to `lockWaitMs`. The source is opened read-only
// and never changed; a missing source, a file that is no database, or a
// target that is the source itself are errors.
Status BackupDatabase(const QString &source, const QString &target, int lockWaitMs = 5000);

}  // namespace db
