#pragma once
// What a connection string's address may be, and the one way it is written.
// A "LAN" address is what the TCP link takes: a numeric IPv4 address, a
// colon and a port of 1..65535 (no host name is looked up: a lookup could
// hold the screen). One converter is one link however its address is spaced.
#include <QString>

// A LAN address with its host and port trimmed and the port as its number
// ("127.0.0.1 : 05020" is "127.0.0.1:5020"); a text without a colon trimmed.
QString LanAddressForm(const QString &address);

// Why no link could ever open for `connection`, in the operator's words,
// naming what was written: no colon, a kind the program has no link of, or
// a LAN address the link does not take. Empty when it names a link.
QString LinkProblem(const QString &connection);
