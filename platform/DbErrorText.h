#pragma once
// The operator's words for an SQLite result code: what a box, a notice or
// the text log says of a database that could not be read or written. Any
// thread.
#include <QString>

namespace db {
struct Error;
}

// A short Russian reason for an SQLite result code (primary or extended:
// an extended code reads as its primary one), e.g. "диск заполнен"; a code
// the program has no words for reads "ошибка базы данных N".
QString DbErrorText(int code);

// The reason for a failed call: the code's reason, followed by SQLite's own
// words only where they say more than its stock text for the code (a
// trigger's message, the name of a missing table). An error of our own
// layer (code 0) keeps its message.
QString DbErrorText(const db::Error &e);
