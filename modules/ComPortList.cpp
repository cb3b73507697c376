// Serial port names and the machine's port list.
#include "modules/CommPort.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

// Example: "com3" matches without regard to case and yields /dev/ttyS2. "COM0" gives an empty path
// because numbers below 1 have no device. "ttyUSB0" becomes /dev/ttyUSB0, and blank input gives an
// empty path.
QString ComPortPath(const QString &name)
{
    const QString n = name.trimmed();
    if (n.isEmpty())
        return {};
    if (n.startsWith(QLatin1Char('/')))
        return n;
    static const QRegularExpression comN(QStringLiteral("^COM([0-9]+)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const auto m = comN.match(n);
    if (m.hasMatch()) {
        bool ok = false;
        const int number = m.captured(1).toInt(&ok);
        // toInt fails when the digits overflow int, so a huge COM number also gives an empty path.
        if (!ok || number < 1)
            return {};
        return QStringLiteral("/dev/ttyS") + QString::number(number - 1);
    }
    return QStringLiteral("/dev/") + n;
}

// Fills list with the COM names of the ttyS nodes, sorted by number so COM10 follows COM9, then
// the other device-backed tty names sorted alphabetically.
void EnumComPorts(QStringList &list, const QString &sysClassTty)
{
    list.clear();
    static const QRegularExpression ttyS(QStringLiteral("^ttyS([0-9]+)$"));
    const QDir dir(sysClassTty);
    QList<int> uarts;
    QStringList others;
    for (const QString &name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        // Virtual terminals and the like have no device behind them.
        if (!QFileInfo::exists(dir.filePath(name + QStringLiteral("/device"))))
            continue;
        const auto m = ttyS.match(name);
        if (!m.hasMatch()) {
            others << name;
            continue;
        }
        // A ttyS node exists for every possible legacy port; only those with
        // a UART (type not 0, "unknown") are real.
        QFile type(dir.filePath(name + QStringLiteral("/type")));
        if (!type.open(QIODevice::ReadOnly))
            continue;
        bool ok = false, okIndex = false;
        const int t = QString::fromLatin1(type.readAll()).trimmed().toInt(&ok);
        const int index = m.captured(1).toInt(&okIndex);
        // index < INT_MAX keeps index + 1 from overflowing when the COM name is built.
        if (ok && okIndex && t != 0 && index < INT_MAX)
            uarts << index;
    }
    std::sort(uarts.begin(), uarts.end());
    for (int index : uarts)
        list << QStringLiteral("COM") + QString::number(index + 1);
    others.sort();
    list << others;
}

