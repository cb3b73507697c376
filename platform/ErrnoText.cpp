/*
 * Maps a POSIX error number to a short Russian phrase for the operator through one switch with no
 * state, so any thread may call it. Stacked case labels give codes that mean the same to the
 * operator one phrase, such as EACCES and EPERM, or EMFILE and ENFILE. Any code without a case
 * falls through to a generic phrase that carries the number.
 */
#include "platform/ErrnoText.h"

#include <cerrno>

QString ErrnoText(int err)
{
    // Each name here must have its own value: adding one whose value equals a listed one, as
    // EWOULDBLOCK equals EAGAIN on Linux, stops the switch compiling as a duplicate case.
    switch (err) {
    case EACCES:
    case EPERM: return QStringLiteral("нет прав доступа");
    case ENOENT: return QStringLiteral("файла или папки нет");
    case ENOTDIR: return QStringLiteral("часть пути — файл, а не папка");
    case EISDIR: return QStringLiteral("это папка, а не файл");
    case ELOOP: return QStringLiteral("в пути слишком много символических ссылок");
    case ENAMETOOLONG: return QStringLiteral("слишком длинное имя");
    case EROFS: return QStringLiteral("диск открыт только для чтения");
    case ENOSPC: return QStringLiteral("на диске нет места");
    case EDQUOT: return QStringLiteral("исчерпана дисковая квота");
    case EIO: return QStringLiteral("ошибка чтения или записи на диске");
    case EMFILE:
    case ENFILE: return QStringLiteral("открыто слишком много файлов");
    case ENOMEM: return QStringLiteral("не хватает памяти");
    case ENXIO:
    case ENODEV: return QStringLiteral("устройство недоступно");
    case EBUSY:
    case ETXTBSY: return QStringLiteral("файл или устройство занято");
    case EAGAIN: return QStringLiteral("файл временно недоступен");
    case EFBIG:
    case EOVERFLOW: return QStringLiteral("файл слишком большой");
    case EINVAL: return QStringLiteral("недопустимая операция с файлом");
    case ESTALE: return QStringLiteral("сетевой файл больше недоступен");
    case ECONNREFUSED: return QStringLiteral("соединение отвергнуто");
    case ETIMEDOUT: return QStringLiteral("время ожидания истекло");
    case ECONNRESET: return QStringLiteral("другая сторона сбросила соединение");
    case ECONNABORTED: return QStringLiteral("соединение прервано");
    case EPIPE:
    case ENOTCONN: return QStringLiteral("соединение разорвано");
    case EHOSTUNREACH:
    case EHOSTDOWN: return QStringLiteral("узел недоступен");
    case ENETUNREACH:
    case ENETDOWN: return QStringLiteral("сеть недоступна");
    case EADDRINUSE: return QStringLiteral("адрес уже занят другой программой");
    case EADDRNOTAVAIL: return QStringLiteral("адрес недоступен на этом компьютере");
    default: break;
    }
    // Reached for every unlisted code, including 0 and negative numbers: err 9999 gives "системная
    // ошибка 9999", and 0 gives "системная ошибка 0".
    return QStringLiteral("системная ошибка %1").arg(err);
}
