#pragma once
// The operator's words for what a socket reports: why the TCP server could
// not listen, why a connection failed. Error numbers of the system are
// ErrnoText's. Any thread.
#include <QAbstractSocket>
#include <QString>

// A short Russian reason for a socket error ("адрес уже занят").
QString SocketErrorText(QAbstractSocket::SocketError error);
