#pragma once
// SQLite's reasons in the operator's words: what a box or the text log says
// of a database that could not be read or written. Any thread.
#include <QString>

// A short Russian reason for an SQLite result code, primary or extended
// ("файл базы данных повреждён"); a code it has no words for reads
// "ошибка базы данных N".
QString DbErrorText(int sqliteCode);
