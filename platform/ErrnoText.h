#pragma once
// The operator's words for a system error number: what a box or the text
// log says of a file, a serial port or a TCP connection that failed. Any
// thread.
#include <QString>

// A short Russian reason for `err` ("нет прав доступа"); a number the
// program has no words for reads "системная ошибка N".
QString ErrnoText(int err);
