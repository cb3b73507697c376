/*
 * Checks and normalizes the address part of a connection string. LinkProblem tests the whole
 * string and passes a LAN address on to LanAddressProblem, which checks host and then port and
 * returns the first complaint. LanAddressForm rewrites an address with one spacing and with
 * leading zeros dropped from a numeric port. Both LAN helpers split the address at its first
 * colon.
 */
#include "modules/LinkAddress.h"

#include "modules/Transport.h"
#include "modules/uConnector.h"

#include <netdb.h>
#include <sys/socket.h>

namespace {

constexpr int kMaxLanPortDigits = 6;
constexpr int kMaxLanPort = 65535;

// The port text as a number when it is one (up to six digits), else -1.
int LanPortNumber(const QString &text)
{
    // Six digits at most keeps toInt inside int; a port such as 999999 passes here, and the
    // caller's 1..65535 check refuses it.
    if (text.isEmpty() || text.size() > kMaxLanPortDigits)
        return -1;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    return text.toInt();
}

// The link's own test: a numeric host, never a name to look up.
bool NumericIpv4(const QString &host)
{
    if (host.isEmpty())
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST makes getaddrinfo only parse the text, so a host name fails at once and is
    // never looked up.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo *found = nullptr;
    const int r = ::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found);
    if (found)
        ::freeaddrinfo(found);
    return r == 0;
}

QString LanAddressProblem(const QString &address)
{
    const QString shown = QStringLiteral("Адрес LAN «%1»: ").arg(address);
    const qsizetype colon = address.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return shown + QStringLiteral("нужны адрес IPv4 и порт, например 192.168.0.10:5001");
    if (!NumericIpv4(address.left(colon).trimmed()))
        return shown + QStringLiteral("узел задаётся числовым адресом IPv4, имена не принимаются");
    const int port = LanPortNumber(address.mid(colon + 1).trimmed());
    if (port < 1 || port > kMaxLanPort)
        return shown + QStringLiteral("порт должен быть числом от 1 до 65535");
    return QString();
}

}  // namespace

QString LanAddressForm(const QString &address)
{
    const qsizetype colon = address.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return address.trimmed();
    const QString port = address.mid(colon + 1).trimmed();
    const int number = LanPortNumber(port);
    // A port that is not a number is kept as written, so a bad address stays in the form the
    // operator gave it.
    return address.left(colon).trimmed() + QLatin1Char(':') + (number < 0 ? port : QString::number(number));
}

QString LinkProblem(const QString &connection)
{
    const QString written = connection.trimmed();
    if (!written.contains(QLatin1Char(':')))
        return QStringLiteral("Строка связи «%1» без адреса (нужно ИНТЕРФЕЙС:АДРЕС)").arg(written);
    const QString kind = InterfaceOf(written);
    if (kind.isEmpty())
        return QStringLiteral("Не указан интерфейс: «%1»").arg(written);
    if (!InterfaceNames().contains(kind))
        return QStringLiteral("Неизвестный интерфейс: ") + kind;
    if (kind == QLatin1String("LAN"))
        return LanAddressProblem(AddressOf(written));
    return QString();
}
