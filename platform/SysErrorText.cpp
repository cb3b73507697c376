/*
 * Turns a Qt socket error code into a short Russian phrase for the operator. It keeps no state, so
 * any thread may call it. Most codes get a phrase of their own, but every proxy failure shares one
 * phrase and every TLS failure shares another. UnknownSocketError, and any code the switch does
 * not list, falls through to one generic phrase.
 */
#include "platform/SysErrorText.h"

QString SocketErrorText(QAbstractSocket::SocketError error)
{
    using E = QAbstractSocket::SocketError;
    switch (error) {
    case E::ConnectionRefusedError: return QStringLiteral("соединение отвергнуто");
    case E::RemoteHostClosedError: return QStringLiteral("другая сторона закрыла соединение");
    case E::HostNotFoundError: return QStringLiteral("узел не найден");
    case E::SocketAccessError: return QStringLiteral("нет прав на эту операцию");
    case E::SocketResourceError: return QStringLiteral("не хватает ресурсов системы");
    case E::SocketTimeoutError: return QStringLiteral("время ожидания истекло");
    case E::DatagramTooLargeError: return QStringLiteral("слишком большой пакет");
    case E::NetworkError: return QStringLiteral("ошибка сети");
    case E::AddressInUseError: return QStringLiteral("адрес уже занят другой программой");
    case E::SocketAddressNotAvailableError: return QStringLiteral("адрес недоступен на этом компьютере");
    case E::UnsupportedSocketOperationError: return QStringLiteral("операция не поддерживается");
    // The six proxy codes share a single phrase: the operator learns only that the proxy failed,
    // not how it failed.
    case E::ProxyAuthenticationRequiredError:
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyConnectionTimeoutError:
    case E::ProxyNotFoundError:
    case E::ProxyProtocolError: return QStringLiteral("ошибка прокси-сервера");
    case E::SslHandshakeFailedError:
    case E::SslInternalError:
    case E::SslInvalidUserDataError: return QStringLiteral("ошибка защищённого соединения");
    case E::OperationError: return QStringLiteral("операция недопустима в этом состоянии");
    case E::TemporaryError: return QStringLiteral("временная ошибка, можно повторить");
    case E::UnfinishedSocketOperationError: return QStringLiteral("предыдущая операция ещё не завершена");
    // Breaks out instead of returning, so the unknown code and any value outside the listed cases
    // reach the same fallback below.
    case E::UnknownSocketError: break;
    }
    return QStringLiteral("неизвестная ошибка сети");
}
