/*
 * Writes battery methods out as an exchange set and prepares the lists and folder names that the
 * exchange screens use. ExportMethods makes the set folder, then writes each checked model's
 * methods twice, once into the model's group folder and once into the common "!" group, and then
 * writes the checked common methods. Every folder and file it creates is recorded in a
 * TExportTrail, so a failed export can be taken back with TakeBack. Method files are key=value
 * text in CP1251 with CRLF line ends. Set folder names carry a timestamp that SetFolderDate reads
 * back when FindNewestSet looks for the latest set to import.
 */
#include "methods/Exchange.h"

#include "methods/MethodsCommon.h"
#include "platform/Codepage.h"
#include "platform/ErrnoText.h"
#include "platform/Ini.h"
#include "platform/Prompter.h"
#include "platform/Pump.h"
#include "shell/Boxes.h"
#include "shell/Common.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TExchangeFolders ExchangeFolders;

namespace {

// Backslashes become forward slashes, so a setting such as "C:\x" reaches QDir as "C:/x".
QString Slashed(QString s)
{
    return s.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// A value on one line: CR and LF (and other control characters) as blanks,
// so a name cannot end its line or add keys.
QString OneLine(QString s)
{
    // Code points below 0x20 and DEL each become one blank, so the length never changes.
    for (QChar &c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    return s;
}

// Cut to `maxBytes` UTF-8 bytes without splitting a character.
QString CutToBytes(const QString &s, int maxBytes)
{
    // The fast path: the whole string already fits.
    if (s.toUtf8().size() <= maxBytes)
        return s;
    QString out;
    int bytes = 0;
    for (qsizetype i = 0; i < s.size();) {
        // A surrogate pair is taken whole, so a 4-byte UTF-8 character is never split. A lone high
        // surrogate at the end is taken alone.
        const qsizetype n = (s.at(i).isHighSurrogate() && i + 1 < s.size()) ? 2 : 1;
        const QString ch = s.mid(i, n);
        const int b = static_cast<int>(ch.toUtf8().size());
        // Stops at the first character that would overflow. With maxBytes 5, "абв" (2 bytes each)
        // gives "аб", which is 4 bytes.
        if (bytes + b > maxBytes)
            break;
        out += ch;
        bytes += b;
        i += n;
    }
    return out;
}

// True when `path` lies inside `folder` (both cleaned, absolute).
bool Inside(const QString &folder, const QString &path)
{
    const QString f = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The appended '/' keeps "/a/bc" from counting as inside "/a/b". The folder itself is not
    // inside itself.
    return p.startsWith(f + QLatin1Char('/'));
}

QString Quoted(const QString &path)
{
    return QStringLiteral("«") + path + QStringLiteral("»");
}

// The file at `path` replaced by `bytes`; a link or folder in its place is
// left alone. A file begun goes into `written`.
bool WriteBytes(const QString &path, const QByteArray &bytes, QString *error, QStringList *written)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("Не удалось записать файл ") + Quoted(path) + QStringLiteral(": ") + why +
                     QLatin1Char('.');
        return false;
    };
    const QFileInfo fi(path);
    if (fi.isSymLink())
        return fail(QStringLiteral("на его месте символическая ссылка"));
    if (fi.isDir())
        return fail(QStringLiteral("на его месте папка"));
    // An existing file is removed before the open. O_NOFOLLOW then makes the open fail if a link
    // has appeared at the path since the check above.
    if (fi.exists())
        QFile::remove(path);
    const QByteArray name = QFile::encodeName(path);
    int fd;
    // The open is retried while it is interrupted by a signal.
    do
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fail(FileSystemReason(errno, path));
    // The path is recorded as soon as the file exists, before any byte is written, so a partly
    // written file is also taken back.
    if (written)
        written->append(path);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 bytes is reported as a full disk.
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            ::close(fd);
            return fail(FileSystemReason(err, path));
        }
        done += n;
    }
    // An interrupted close is not counted as a failure.
    if (::close(fd) != 0 && errno != EINTR)
        return fail(FileSystemReason(errno, path));
    return true;
}

// Builds a file in CP1251 with CRLF line ends. Every key value passes through OneLine, so a value
// cannot start a new line or a new section.
struct Lines {
    QByteArray text;
    void Section(const QString &name) { Line(QLatin1Char('[') + name + QLatin1Char(']')); }
    void Key(const char *key, const QString &value) { Line(QLatin1String(key) + QLatin1Char('=') + OneLine(value)); }
    void Key(const char *key, double v) { Key(key, ExchangeReal(v)); }
    void Int(const char *key, int64_t v) { Key(key, QString::number(v)); }
    void Line(const QString &l)
    {
        text += ToCp1251(l);
        text += "\r\n";
    }
};

}  // namespace

// An empty setting gives Documents/Kestrano/<kind>/Algorithm. An absolute one is used as it
// stands. A relative one takes the place of kind: "Mine" gives Documents/Kestrano/Mine/Algorithm.
QString ExchangeRoot(const QString &setting, const QString &kind)
{
    const QString s = Slashed(setting);
    if (s.isEmpty())
        return DocumentsFolder() + QStringLiteral("/Kestrano/") + kind + QStringLiteral("/Algorithm");
    if (QDir::isAbsolutePath(s))
        return s;
    return DocumentsFolder() + QStringLiteral("/Kestrano/") + s + QStringLiteral("/Algorithm");
}

QString SafeFileName(const QString &name, int maxBytes)
{
    // The sanitised name is put on one line, then cut to maxBytes UTF-8 bytes.
    QString s = OneLine(SanitizeFileName(name));
    s = CutToBytes(s, maxBytes);
    // A name made only of dots and blanks, or an empty one, becomes "_", so it can never be "." or
    // "..".
    bool onlyDots = true;
    for (QChar c : s)
        if (c != QLatin1Char('.') && c != QLatin1Char(' '))
            onlyDots = false;
    if (onlyDots)
        return QStringLiteral("_");
    return s;
}

QString GroupFolderName(const QString &displayName, bool common)
{
    QString s = SafeFileName(displayName);
    // A leading '!' marks the common group, so an ordinary name such as "!Li" becomes "_Li" and
    // cannot land in the common folder.
    if (!common && s.startsWith(QLatin1Char('!')))
        s[0] = QLatin1Char('_');
    return s;
}

QString MethodFileName(const QString &methodName)
{
    // 251 bytes plus ".ini" keeps the whole name within 255 bytes.
    return SafeFileName(methodName, 255 - 4) + QStringLiteral(".ini");
}

QString ExchangeReal(double v)
{
    // NaN, the infinities and both zeros are written as "0".
    if (!std::isfinite(v) || v == 0)
        return QStringLiteral("0");
    // Uses 15 significant digits, and the exponent is written with a capital E and no plus sign:
    // 1e+20 becomes "1E20" and 2.5e-07 becomes "2.5E-07".
    QString s = QString::number(v, 'g', 15);
    s.replace(QStringLiteral("e+"), QStringLiteral("E"));
    s.replace(QStringLiteral("e-"), QStringLiteral("E-"));
    return s;
}

QByteArray MethodFileBytes(const TMethodAKB &m)
{
    Lines w;
    w.Section(QStringLiteral("method"));
    w.Key("GroupName", m.GroupName);
    w.Key("ModelName", m.ModelName);
    w.Key("MethodName", m.MethodName);
    w.Key("Currency", m.Currency);
    w.Key("Voltage", m.Voltage);
    w.Key("Capacity", m.Capacity);
    w.Key("CapacityProcent", m.CapacityProcent);
    w.Int("CycleCount", m.CycleCount);
    w.Int("Hour", m.Hour);
    w.Int("Min", m.Min);
    w.Int("Sec", m.Sec);
    w.Key("Duration", m.Duration);
    // After the [method] keys, each stage gets its own [Stage k] section, numbered from 1. Every
    // section ends with a blank line.
    w.Int("StagesCount", m.StagesCount());
    w.Line({});
    int k = 1;
    for (const TStage &s : m.Stages) {
        w.Section(QStringLiteral("Stage ") + QString::number(k++));
        w.Key("Name", s.Name);
        w.Int("Type", s.StageType);
        w.Key("CurrencyCharge", s.CurrencyCharge);
        w.Key("VoltageCharge", s.VoltageCharge);
        w.Key("CurrencyDischarge", s.CurrencyDischarge);
        w.Key("VoltageDischarge", s.VoltageDischarge);
        w.Int("ChargeTime", s.ChargeTime);
        w.Int("DischargeTime", s.DischargeTime);
        w.Int("EndType", s.EndType);
        w.Key("EndCurrency", s.EndCurrency);
        w.Key("EndVoltage", s.EndVoltage);
        w.Key("EndDeltaVoltage", s.EndDeltaVoltage);
        w.Key("EndTemperature", s.EndTemperature);
        w.Key("EndCapacity", s.EndCapacity);
        w.Key("EndDuration", s.EndDuration);
        w.Int("Hour", s.Hour);
        w.Int("Min", s.Min);
        w.Int("Sec", s.Sec);
        // StageTime is widened to double so it is written in the same number format as the other
        // reals.
        w.Key("StageTime", static_cast<double>(s.StageTime));
        w.Key("StageCapacity", s.StageCapacity);
        w.Line({});
    }
    return w.text;
}

QByteArray DescBytes(const QString &displayName, const QString &groupName)
{
    Lines w;
    // desc.txt holds two lines: the group's display name, then the method's group name.
    w.Line(OneLine(displayName));
    w.Line(OneLine(groupName));
    return w.text;
}

std::optional<QDateTime> SetFolderDate(const QString &folderName)
{
    const QString n = NameWithoutExt(folderName);
    auto field = [&](int from, int len) {
        bool ok = false;
        // Fields are fixed 1-based columns of the name without its extension, and the separators
        // between them are not checked. A field that does not parse reads as 0. That rejects an
        // unreadable year, month or day, but lets an unreadable hour, minute or second through as
        // 0.
        const int v = n.mid(from - 1, len).toInt(&ok, 10);
        return ok ? v : 0;
    };
    const int y = field(1, 4), mo = field(6, 2), d = field(9, 2);
    const int h = field(12, 2), mi = field(15, 2), s = field(18, 2);
    if (y <= 0 || mo <= 0 || d <= 0 || mo > 12 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
        return std::nullopt;
    // QDate also rejects days past the end of the month, such as day 31 of a 30-day month.
    const QDate date(y, mo, d);
    if (!date.isValid())
        return std::nullopt;
    return QDateTime(date, QTime(h, mi, s));
}

QString SetName(const QDateTime &t)
{
    // A timestamp, a dot, then the computer name.
    return DateTimeStamp(t) + QLatin1Char('.') + ComputerName();
}

QDateTime BaseImportStamp()
{
    return QDateTime(QDate(2000, 1, 1), QTime(0, 0));
}

// Folders whose names do not parse are ignored. With no root folder, the base stamp and an empty
// name come back.
TNewestSet FindNewestSet(const QString &root, const QDate &today)
{
    TNewestSet r{BaseImportStamp(), {}, {}};
    const QDir dir(root);
    if (!dir.exists())
        return r;
    for (const QFileInfo &fi :
         dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name | QDir::IgnoreCase)) {
        // Links are skipped, so a set outside the root is never picked.
        if (fi.isSymLink())
            continue;
        const auto t = SetFolderDate(fi.fileName());
        // A set dated after `today` is listed in Future and can never become the newest.
        if (t && t->date() > today) {
            r.Future << fi.fileName();
            continue;
        }
        // Only a strictly later stamp replaces the best one. On equal stamps, the first folder in
        // case-insensitive name order is kept.
        if (t && *t > r.Stamp) {
            r.Stamp = *t;
            r.Name = fi.fileName();
        }
    }
    return r;
}

TExchangeAsk ProgramExchangeAsk()
{
    TExchangeAsk a;
    a.YesNo = AskYes;
    a.Ok = TellOk;
    a.Error = [](const QString &m) { ThePrompter().Message(m, {}, Prompter::Icon::Critical); };
    // Stop keeps events flowing so the window stays live, and it never asks the work to stop.
    a.Stop = [] {
        PumpPending();
        return false;
    };
    return a;
}

QString FileSystemReason(int err, const QString &path)
{
    const QString parent = QFileInfo(path).path();
    switch (err) {
    case EACCES:
    case EPERM:
        // A denied write on an existing file blames the file; otherwise the parent folder is
        // blamed.
        if (QFileInfo(path).isFile())
            return QStringLiteral("нет прав на запись в файл ") + Quoted(path);
        return QStringLiteral("нет прав на запись в папку ") + Quoted(parent);
    case EROFS: return QStringLiteral("диск с папкой ") + Quoted(parent) + QStringLiteral(" открыт только для чтения");
    case ENOSPC: return QStringLiteral("на диске нет места");
    case EDQUOT: return QStringLiteral("исчерпана дисковая квота");
    case ENOTDIR: return QStringLiteral("часть пути — файл, а не папка");
    case ENOENT:
        // ENOENT with the parent present is reported as creation being refused in that folder;
        // otherwise the parent itself is missing.
        if (QFileInfo(parent).isDir())
            return QStringLiteral("в папке ") + Quoted(parent) + QStringLiteral(" нельзя создавать папки и файлы");
        return QStringLiteral("нет папки ") + Quoted(parent);
    case ENAMETOOLONG: return QStringLiteral("слишком длинное имя");
    case ELOOP: return QStringLiteral("в пути слишком много символических ссылок");
    case EMLINK: return QStringLiteral("в папке ") + Quoted(parent) + QStringLiteral(" слишком много вложенных папок");
    case EIO: return QStringLiteral("ошибка чтения или записи на диске (носитель повреждён или извлечён)");
    default: break;
    }
    return ErrnoText(err);
}

QStringList TakeBack(const TExportTrail &trail)
{
    QStringList left;
    // A file that is already gone counts as removed. Each failed file is listed only once.
    for (const QString &f : trail.Files)
        if (::unlink(QFile::encodeName(f).constData()) != 0 && errno != ENOENT && !left.contains(f))
            left << f;
    // A folder that still holds something (a file that stayed, or one put
    // there by someone else meanwhile) stays.
    for (auto d = trail.Folders.crbegin(); d != trail.Folders.crend(); ++d)
        if (::rmdir(QFile::encodeName(*d).constData()) != 0 && errno != ENOENT)
            left << *d;
    return left;
}

bool MakeFolder(const QString &folder, QString *error, QStringList *made)
{
    const QString target = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("Не удалось создать папку ") + Quoted(target) + QStringLiteral(": ") + why +
                     QLatin1Char('.');
        return false;
    };
    auto fileInTheWay = [&](const QString &at) {
        return fail(at == target ? QStringLiteral("на её месте лежит файл")
                                 : Quoted(at) + QStringLiteral(" — файл, а не папка"));
    };
    // From the target up to the first part that is there: what must be made.
    QStringList missing;
    // Walks up from the target with stat until a part exists, and that part must be a folder. For
    // /a/b/c where only /a exists, missing becomes [/a/b, /a/b/c].
    for (QString at = target;;) {
        struct stat st;
        if (::stat(QFile::encodeName(at).constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return fileInTheWay(at);
            break;
        }
        const QString parent = QFileInfo(at).path();
        // EACCES here means a parent along the path cannot be searched.
        if (errno == EACCES)
            return fail(QStringLiteral("нет доступа к папке ") + Quoted(parent));
        // ENOTDIR is treated like a missing part. The walk goes on up and reports the file it
        // finds at fileInTheWay.
        if (errno != ENOENT && errno != ENOTDIR)
            return fail(FileSystemReason(errno, at));
        missing.prepend(at);
        // The root is its own parent, so the walk stops there.
        if (parent == at)
            break;
        at = parent;
    }
    for (const QString &at : missing) {
        // Folders are made from the top down. Each one made is recorded, so a later failure can
        // remove it.
        if (::mkdir(QFile::encodeName(at).constData(), 0777) == 0) {
            if (made)
                made->append(at);
            continue;
        }
        const int err = errno;
        // EEXIST is accepted only when a folder appeared there in the meantime.
        if (err == EEXIST) {
            if (QFileInfo(at).isDir())
                continue;  // made meanwhile
            return fileInTheWay(at);
        }
        return fail(FileSystemReason(err, at));
    }
    return true;
}

bool WriteMethodFile(const QString &setFolder, const QString &displayName, const TMethodAKB &m, bool common,
                     QString *error, TExportTrail *trail)
{
    const QString group = setFolder + QLatin1Char('/') + GroupFolderName(displayName, common);
    const QString desc = group + QStringLiteral("/desc.txt");
    const QString file = group + QLatin1Char('/') + MethodFileName(m.MethodName);
    // Even after sanitising, every path must clean to somewhere strictly below the set folder, or
    // nothing is written.
    if (!Inside(setFolder, group) || !Inside(setFolder, desc) || !Inside(setFolder, file)) {
        if (error)
            *error = QStringLiteral("Недопустимое имя: ") + OneLine(displayName);
        return false;
    }
    // A link in the group folder's place is refused here, because the stat in MakeFolder follows
    // links and would accept a linked folder.
    if (QFileInfo(group).isSymLink()) {
        if (error)
            *error = QStringLiteral("Не удалось создать папку ") + Quoted(group) +
                     QStringLiteral(": на её месте символическая ссылка.");
        return false;
    }
    if (!MakeFolder(group, error, trail ? &trail->Folders : nullptr))
        return false;
    QStringList *written = trail ? &trail->Files : nullptr;
    // desc.txt is written again for each method in the same group, and each write replaces the
    // previous copy.
    return WriteBytes(desc, DescBytes(displayName, m.GroupName), error, written) &&
           WriteBytes(file, MethodFileBytes(m), error, written);
}

QString ExportSetFolder(const QString &exportFolder, const QString &setName, const QDateTime &now)
{
    const QString s = Slashed(exportFolder);
    // For an absolute export setting, setName is used. Otherwise the set is named from `now` under
    // the Export root, and setName is not used.
    if (!s.isEmpty() && QDir::isAbsolutePath(s))
        return s + QLatin1Char('/') + setName;
    return ExchangeRoot(exportFolder, QStringLiteral("Export")) + QLatin1Char('/') + SetName(now);
}

namespace {

std::optional<int32_t> EntryId(const QString &hint)
{
    bool ok = false;
    // Hint holds the id as decimal text. A negative or non-numeric hint skips the entry.
    const int v = hint.trimmed().toInt(&ok);
    if (!ok || v < 0)
        return std::nullopt;
    return v;
}

bool Fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// How many paths a box names before it only counts the rest.
constexpr int kPathsNamed = 5;

// A failed export: what it wrote is taken back, and `error` says so or
// names what stayed. Always false.
bool FailedExport(const TExportTrail &trail, QString *error)
{
    // When nothing was written there is nothing to take back, and the error is left as the caller
    // set it.
    if (trail.Files.isEmpty() && trail.Folders.isEmpty())
        return false;
    const QStringList left = TakeBack(trail);
    if (!error)
        return false;
    if (left.isEmpty()) {
        *error += QStringLiteral("\nЗаписанное этим экспортом удалено.");
        return false;
    }
    QStringList named;
    // With seven paths left, five are quoted by name, followed by " и ещё 2".
    for (const QString &p : left.mid(0, kPathsNamed))
        named << Quoted(p);
    *error += QStringLiteral("\nНе удалось удалить записанное этим экспортом: ") + named.join(QStringLiteral(", "));
    if (left.size() > kPathsNamed)
        *error += QStringLiteral(" и ещё %1").arg(left.size() - kPathsNamed);
    *error += QLatin1Char('.');
    return false;
}

}  // namespace

bool ExportMethods(db::Connection &methods, const TExchangeList &modeles, const TExchangeList &commonMethods,
                   const QString &setFolder, QString *error)
{
    TExportTrail trail;
    const auto failed = [&](const QString &why) {
        Fail(error, why);
        return FailedExport(trail, error);
    };
    // The set folder is recorded too, if it was made here, so a failed export removes it as well.
    if (!MakeFolder(setFolder, error, &trail.Folders))
        return FailedExport(trail, error);
    auto universal = db::query(methods, QStringLiteral("select name from akbmodeles where pos = 0"));
    if (!universal)
        return failed(universal.error().message);
    // The model with pos 0 is the universal one. "!" plus its name names the common group. Without
    // such a row the group is named "!" alone.
    const QString common =
        QStringLiteral("!") + (universal->empty() ? QString() : db::AsString(universal->rows[0][0]));

    for (const TExchangeEntry &e : modeles) {
        // Only entries with ImageIndex 1, which ToggleEntry sets, are exported.
        if (e.ImageIndex != 1)
            continue;
        const auto model = EntryId(e.Hint);
        if (!model)
            continue;
        auto rows = db::query(methods,
                              QStringLiteral("select m.* from akbmethods ak left outer join methods m ON m.id = "
                                             "ak.id_methods left outer join akbmodeles am ON am.id = ak.id_akbmodel "
                                             "where (ak.used > 0) and (am.id = :am_id)  order by m.pos "),
                              {{"am_id", *model}});
        if (!rows)
            return failed(rows.error().message);
        for (size_t i = 0; i < rows->size(); ++i) {
            TMethodAKB m;
            auto l = LoadMethod(methods, static_cast<int32_t>(db::AsInt(rows->at(i, "id"))), *model, m);
            if (!l)
                return failed(l.error().message);
            // Each method goes into the model's own folder and into the common group. common=true
            // keeps the '!' at the front of the common group's name.
            if (!WriteMethodFile(setFolder, e.Caption, m, false, error, &trail) ||
                !WriteMethodFile(setFolder, common, m, true, error, &trail))
                return FailedExport(trail, error);
        }
    }

    for (const TExchangeEntry &e : commonMethods) {
        if (e.ImageIndex != 1)
            continue;
        const auto method = EntryId(e.Hint);
        if (!method)
            continue;
        auto rows = db::query(methods,
                              QStringLiteral("select am.id as am_id, m.* from akbmethods ak left outer join methods m "
                                             "ON m.id = ak.id_methods left outer join akbmodeles am ON am.id = "
                                             "ak.id_akbmodel where (ak.used > 0) and (am.pos = 0) and (m.id = :m_id) "
                                             " order by m.pos "),
                              {{"m_id", *method}});
        if (!rows)
            return failed(rows.error().message);
        // A common method that is not linked to the universal model is skipped.
        if (rows->empty())
            continue;
        TMethodAKB m;
        // The universal model's id comes from the first row's am_id.
        auto l = LoadMethod(methods, *method, static_cast<int32_t>(db::AsInt(rows->at(0, "am_id"))), m);
        if (!l)
            return failed(l.error().message);
        // The folder is named "!" plus the ModelName that LoadMethod filled in.
        if (!WriteMethodFile(setFolder, QStringLiteral("!") + m.ModelName, m, true, error, &trail))
            return FailedExport(trail, error);
    }
    return true;
}

db::Status FillExportLists(db::Connection &methods, TExchangeList &modeles, TExchangeList &commonMethods)
{
    // Both lists are cleared first, so a failed query leaves them partly filled.
    modeles.clear();
    commonMethods.clear();
    auto models = db::query(methods, QStringLiteral("select * from akbmodeles where (used > 0) and (pos <> 0)"));
    if (!models)
        return models.status();
    for (size_t i = 0; i < models->size(); ++i)
        modeles.push_back({db::AsString(models->at(i, "Name")), 0, QString::number(db::AsInt(models->at(i, "id")))});
    auto rows = db::query(methods,
                          QStringLiteral("select m.* from akbmethods ak left outer join methods m ON m.id = "
                                         "ak.id_methods left outer join akbmodeles am ON am.id = ak.id_akbmodel "
                                         "where (ak.used > 0) and (am.pos = 0)  order by m.pos "));
    if (!rows)
        return rows.status();
    // The common methods are the used methods of the universal model, in their pos order.
    for (size_t i = 0; i < rows->size(); ++i)
        commonMethods.push_back({db::AsString(rows->at(i, "Name")), 0, QString::number(db::AsInt(rows->at(i, "id")))});
    return db::Status::Ok();
}

void ToggleEntry(TExchangeList &list, int index, int pressX, int buttonHeight)
{
    // Only a press within the first buttonHeight pixels of the row, the check box area, toggles
    // the entry.
    if (index < 0 || index >= static_cast<int>(list.size()) || pressX >= buttonHeight)
        return;
    // 1 becomes 0, and any other value becomes 1.
    list[static_cast<size_t>(index)].ImageIndex = list[static_cast<size_t>(index)].ImageIndex == 1 ? 0 : 1;
}

int PageIndex(int selected, int step, int count)
{
    if (count <= 0)
        return -1;
    // The sum is done in 64 bits so a large step cannot overflow. With count 20, selected 15 and
    // step 10 give 19; selected 3 and step -10 give 0.
    const int64_t n = int64_t(selected) + step;
    if (n < 0)
        return 0;
    if (n >= count)
        return count - 1;
    return static_cast<int>(n);
}
