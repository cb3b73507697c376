#pragma once
// The tables of both database files and the checked opening of a file.
#include "platform/Db.h"

#include <QStringList>

// CREATE TABLE statements, in creation order.
const QStringList &MethodsSchema();  // modeltypes, akbmodeles, methods, stages, akbmethods
const QStringList &AKBSchema();      // akb, useakb, operakb, useakbstages

// Opens a database file of the program folder, or creates it when it is
// missing (`created` tells which). Reports, as an operator message, a file
// that is not a database, is read-only or in a read-only folder, is locked by
// another program, or exists only under a name differing in case (which is
// never shadowed by a new empty file).
db::Result<std::unique_ptr<db::Connection>> OpenDatabaseFile(const QString &folder, const QString &fileName,
                                                             int busyTimeoutMs, bool &created);
