/*
 * Small helpers with no state of their own. Texts for numbers, file names, time stamps and hex
 * dumps are built here. Computer name, Documents folder and autostart calls go to Sys(). Style
 * files are read by ReadStyleFile and given to the StyleManager instance, which loads them and, in
 * ApplyStyleFile, also makes one active.
 */
#include "shell/Common.h"

#include "platform/StyleManager.h"
#include "platform/SystemActions.h"

#include <QDir>
#include <QFileInfo>

QString PadZero(int64_t n, int width)
{
    QString s = QString::number(n);
    if (s.size() < width)
        s.prepend(QString(width - s.size(), QLatin1Char('0')));
    return s;
}

QString SanitizeFileName(const QString &text)
{
    static const QString kForbidden = QStringLiteral("\\/:*?\"<>|");
    QString s = text;
    for (QChar &c : s) {
        if (kForbidden.contains(c))
            c = QLatin1Char(' ');
    }
    return s;
}

QString DateTimeStamp(const QDateTime &t)
{
    const QDate d = t.date();
    const QTime h = t.time();
    return PadZero(d.year(), 4) + QLatin1Char('-') + PadZero(d.month(), 2) + QLatin1Char('-') +
           PadZero(d.day(), 2) + QLatin1Char(' ') + PadZero(h.hour(), 2) + QLatin1Char('.') +
           PadZero(h.minute(), 2) + QLatin1Char('.') + PadZero(h.second(), 2);
}

QString NameWithoutExt(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot before the last '/' belongs to a folder name, so "a.b/c" is returned unchanged while
    // "a/b.c" gives "a/b".
    if (dot < 0 || dot < name.lastIndexOf(QLatin1Char('/')))
        return name;
    return name.left(dot);
}

QString ComputerName()
{
    return Sys().ComputerName();
}

QString DocumentsFolder()
{
    return Sys().DocumentsFolder();
}

void ListStyleFiles(const QString &folder, QStringList &list)
{
    list.clear();
    const QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList({QStringLiteral("*.vsf*")}, QDir::Files | QDir::Hidden | QDir::System,
                          QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &e : entries)
        list << NameWithoutExt(e.fileName());
}

void ApplyStyleFile(const QString &file)
{
    const auto style = ReadStyleFile(file);
    if (!style)
        return;
    StyleManager &sm = StyleManager::Instance();
    // Load comes before SetActive because the style is made active by its name.
    sm.Load(*style);
    sm.SetActive(style->name);
}

QString StyleFileName(const QString &file)
{
    const auto style = ReadStyleFile(file);
    if (!style)
        return kNoStyleName;
    StyleManager::Instance().Load(*style);
    return style->name;
}

void SetAutorun(const QString &name, const QString &program, bool enable)
{
    Sys().SetAutostart(name, program, enable);
}

bool IsAutorun(const QString &name)
{
    return Sys().IsAutostart(name);
}

QString BytesToHex(const uint8_t *bytes, int count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    if (!bytes || count <= 0)
        return QString();
    // The text starts as 3 blanks per byte and each byte fills only the two places after its
    // blank: 0xA5 at i = 0 gives s[1] = 'A' and s[2] = '5', so s[0] stays a blank.
    QString s(3 * count, QLatin1Char(' '));
    for (int i = 0; i < count; ++i) {
        // The high nibble (>> 4) and the low nibble (& 0x0F) each lie in 0..15, inside kDigits.
        s[3 * i + 1] = QLatin1Char(kDigits[bytes[i] >> 4]);
        s[3 * i + 2] = QLatin1Char(kDigits[bytes[i] & 0x0F]);
    }
    return s;
}
