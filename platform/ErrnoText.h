#pragma once
// The operator's words for a system error number: what a box says of a file
// that could not be opened or read. Any thread.
#include <QString>

// A short Russian reason for `err` ("нет прав доступа"); a number the
// program has no words for reads "системная ошибка N".
QString ErrnoText(int err);
