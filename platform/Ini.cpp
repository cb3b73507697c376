#include "platform/Ini.h"

#include "platform/Codepage.h"
#include "platform/ErrnoText.h"
#include "platform/NumFmt.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QtDebug>

#include <algorithm>
#include <functional>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Settings files are a few kilobytes. Anything past this is no settings
// file: reading it, again for each module's sections and each save, would
// hold the window up and take memory by the hundred megabytes.
constexpr qint64 kMaxFileBytes = kMaxIniFileBytes;

const QString kNotText = QStringLiteral("файл не текстовый (двоичные данные)");

QString Fold(const QString &s)
{
    return s.trimmed().toCaseFolded();
}

QString OneLine(QString s)
{
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}

bool IsBlank(const QString &s)
{
    return s.trimmed().isEmpty();
}

bool HasLineBreak(const QString &s)
{
    return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
}

// A control character a load takes for binary data (DecodeTextFile): any
// but tab and the line breaks.
bool HasControl(const QString &s)
{
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0x7F)
            return true;
    }
    return false;
}

// What a reader would take for something else: a line break splits the
// name over two lines; "]" ends a header early; a key with "=" splits in
// two, one starting with ";" is a comment and one starting with "[" may
// read as a header.
bool SectionNameFits(const QString &name)
{
    return !HasLineBreak(name) && !HasControl(name) && !name.contains(QLatin1Char(']'));
}

bool KeyFits(const QString &key)
{
    const QString k = key.trimmed();
    return !HasLineBreak(key) && !HasControl(key) && !k.isEmpty() && !k.contains(QLatin1Char('=')) &&
           !k.startsWith(QLatin1Char(';')) && !k.startsWith(QLatin1Char('['));
}

// Text of a finite number past the largest double that rounding a finite
// double to fewer digits gives ("1.79769313486232E308" at 15 digits, up to
// "2E308" at one): it stands for the largest double.
std::optional<double> RoundedPastLargest(const QString &text)
{
    std::string t = text.trimmed().toStdString();
    if (!t.empty() && t[0] == '+')
        t.erase(0, 1);
    long double v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v))
        return std::nullopt;
    constexpr double kMax = std::numeric_limits<double>::max();
    const long double a = std::fabs(v);
    if (a <= static_cast<long double>(kMax) || a > 2e308L)
        return std::nullopt;
    return v < 0 ? -kMax : kMax;
}

// Files that could not be read, or were refused a save, in this process,
// by absolute path; and where that is said besides standard error.
struct ReadFailures {
    std::mutex mutex;
    QHash<QString, QString> said;      // the reason last logged; gone once read
    QSet<QString> held;                // never written again by this process
    QHash<QString, QString> saveSaid;  // the save refusal last logged; gone once saved
    std::function<void(const QString &)> sink;
};

ReadFailures &Failures()
{
    static ReadFailures f;
    return f;
}

// `line` is said once for a file and its reason `why` (kept in `said`), on
// standard error and to the sink; an empty reason forgets what was said, so
// that a failure after a success is news again. The settings are read and saved
// again and again (each module's sections, each save at the end).
void SayOnce(QHash<QString, QString> ReadFailures::*said, const QString &path, const QString &why,
             const QString &line)
{
    ReadFailures &f = Failures();
    const QString key = QFileInfo(path).absoluteFilePath();
    std::function<void(const QString &)> sink;
    {
        std::lock_guard<std::mutex> lock(f.mutex);
        QHash<QString, QString> &told = f.*said;
        if (why.isEmpty()) {
            told.remove(key);
            return;
        }
        const auto at = told.constFind(key);
        if (at != told.cend() && *at == why)
            return;
        told.insert(key, why);
        sink = f.sink;
    }
    // Outside the lock: the sink may take its own.
    qWarning().noquote() << line;
    if (sink)
        sink(line);
}

// A file that could not be read is never written again by this process.
void NoteReadFailure(const QString &path, const QString &why)
{
    if (!why.isEmpty()) {
        ReadFailures &f = Failures();
        std::lock_guard<std::mutex> lock(f.mutex);
        f.held.insert(QFileInfo(path).absoluteFilePath());
    }
    SayOnce(&ReadFailures::said, path, why, QStringLiteral("%1 не прочитан: %2").arg(path, why));
}

// A save refused: said again only for another reason or after a save of
// the file worked.
void NoteSaveFailure(const QString &path, const QString &why)
{
    SayOnce(&ReadFailures::saveSaid, path, why,
            QStringLiteral("%1 не сохранён: %2; файл оставлен как был").arg(path, why));
}

bool Held(const QString &path)
{
    ReadFailures &f = Failures();
    const QString key = QFileInfo(path).absoluteFilePath();
    std::lock_guard<std::mutex> lock(f.mutex);
    return f.held.contains(key);
}

bool WriteAll(int fd, const QByteArray &data)
{
    const char *p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

}  // namespace

static bool IsValidUtf8(const char *p, qsizetype n)
{
    const auto *s = reinterpret_cast<const unsigned char *>(p);
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int more;
        char32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            cp = c & 0x07;
        } else {
            return false;  // a continuation byte, an overlong lead or past U+10FFFF
        }
        // A sequence cut off by the end of the file is no UTF-8 either.
        if (n - i <= more)
            return false;
        for (int k = 1; k <= more; ++k) {
            const unsigned char t = s[i + k];
            if ((t & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

// The bytes after any byte-order marks: editors that add one to a file
// that already has one leave two; none of them is text.
static QByteArray WithoutBoms(const QByteArray &bytes)
{
    static const QByteArray kBom("\xEF\xBB\xBF");
    qsizetype from = 0;
    while (bytes.size() - from >= kBom.size() && bytes.mid(from, kBom.size()) == kBom)
        from += kBom.size();
    return from == 0 ? bytes : bytes.mid(from);
}

QString DecodeUtf8OrCp1251(const QByteArray &bytes)
{
    const QByteArray body = WithoutBoms(bytes);
    // The whole file is checked: Qt's decoder keeps a cut-off sequence at the
    // end as pending state instead of reporting it, which would drop a
    // cp1251 letter in the last byte.
    if (IsValidUtf8(body.constData(), body.size()))
        return QString::fromUtf8(body);
    return FromCp1251(body);
}

std::optional<QString> DecodeTextFile(const QByteArray &bytes)
{
    QByteArray body = WithoutBoms(bytes);
    // A file cut short by a power loss may end in blocks of zeros: what was
    // written before them is still the station's settings.
    qsizetype end = body.size();
    while (end > 0 && body.at(end - 1) == '\0')
        --end;
    body.truncate(end);
    const bool utf8 = IsValidUtf8(body.constData(), body.size());
    // Control bytes are an eighth of all byte values and no text of ours has
    // any but tab and the line breaks, so a few dozen bytes of binary data
    // (or of UTF-16) all but surely hold one. A file that is no UTF-8 is read
    // as cp1251, which leaves 0x98 undefined.
    for (const char ch : body) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F || (!utf8 && c == 0x98))
            return std::nullopt;
    }
    return utf8 ? QString::fromUtf8(body) : FromCp1251(body);
}

std::optional<QByteArray> ReadFileBounded(const QString &path, qint64 maxBytes, QString *why)
{
    auto fail = [why](const QString &reason) -> std::optional<QByteArray> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    const QString tooLarge = maxBytes > 0 && maxBytes % (1024 * 1024) == 0
                                 ? QStringLiteral("файл больше %1 МБ").arg(maxBytes / (1024 * 1024))
                                 : QStringLiteral("файл больше %1 байт").arg(maxBytes);
    // Not blocking: opening a pipe that nobody writes to returns at once.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return fail(QStringLiteral("файл не открывается: ") + ErrnoText(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(QStringLiteral("файл не читается: ") + ErrnoText(errno));
    if (!S_ISREG(st.st_mode))
        return fail(S_ISDIR(st.st_mode) ? QStringLiteral("это папка, а не файл")
                                        : QStringLiteral("не обычный файл (устройство или канал)"));
    if (st.st_size > maxBytes)
        return fail(tooLarge);
    // The size told is only a hint: files of the kernel report none, and a
    // file may grow while it is read.
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(st.st_size) + 1);
    constexpr qint64 kChunk = 16 * 1024;
    char chunk[kChunk];
    for (;;) {
        const qint64 room = maxBytes + 1 - bytes.size();
        const ssize_t n = ::read(fd, chunk, static_cast<size_t>(std::min(room, kChunk)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(QStringLiteral("файл не читается: ") + ErrnoText(errno));
        }
        if (n == 0)
            break;
        bytes.append(chunk, n);
        if (bytes.size() > maxBytes)
            return fail(tooLarge);
    }
    return bytes;
}

void SetIniNoteSink(std::function<void(const QString &)> sink)
{
    ReadFailures &f = Failures();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.sink = std::move(sink);
}

bool WriteFileAtomic(const QString &path, const QByteArray &data, int *err)
{
    const auto failed = [err](int e) {
        if (err)
            *err = e;
        return false;
    };
    QFileInfo info(path);
    // Replace the file a link points to, not the link.
    if (info.isSymLink())
        info = QFileInfo(info.symLinkTarget());
    const QString target = info.absoluteFilePath();
    const QByteArray targetName = QFile::encodeName(target);

    static std::atomic<unsigned> counter{0};
    QByteArray tempName;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tempName = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                     QStringLiteral(".%1.%2.tmp").arg(::getpid()).arg(counter++));
        // 0666 so that the umask decides, as for any new file.
        fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return failed(errno);
    }
    if (fd < 0)
        return failed(EEXIST);

    struct stat st {};
    if (::stat(targetName.constData(), &st) == 0)
        (void)::fchmod(fd, st.st_mode & 07777);

    int error = 0;
    const auto step = [&error](bool done) {
        if (!done && error == 0)
            error = errno != 0 ? errno : EIO;
        return done;
    };
    bool ok = step(WriteAll(fd, data)) && step(::fsync(fd) == 0);
    ok = step(::close(fd) == 0) && ok;
    if (ok)
        ok = step(::rename(tempName.constData(), targetName.constData()) == 0);
    if (!ok) {
        ::unlink(tempName.constData());
        return failed(error);
    }
    // Make the rename itself durable.
    const int dir = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return true;
}

IniFile::IniFile()
{
    Parse(QString());
}

IniFile::IniFile(const QString &path)
{
    Load(path);
}

bool IniFile::Load(const QString &path)
{
    path_ = path;
    readFailure_.clear();
    writeFailure_.clear();
    if (!QFileInfo::exists(path)) {
        Parse(QString());
        NoteReadFailure(path, readFailure_);
        return true;
    }
    const std::optional<QByteArray> bytes = ReadFileBounded(path, kMaxFileBytes, &readFailure_);
    std::optional<QString> text;
    if (bytes) {
        text = DecodeTextFile(*bytes);
        readFailure_ = text ? QString() : kNotText;
    }
    NoteReadFailure(path, readFailure_);
    Parse(text.value_or(QString()));
    return readFailure_.isEmpty();
}

void IniFile::Parse(const QString &text)
{
    sections_.clear();
    sections_.emplace_back();
    const qsizetype firstBreak = text.indexOf(QLatin1Char('\n'));
    crlf_ = firstBreak > 0 && text.at(firstBreak - 1) == QLatin1Char('\r');

    QStringList rows = text.split(QLatin1Char('\n'));
    if (!rows.isEmpty() && rows.last().isEmpty())
        rows.removeLast();  // the break that ends the last line
    for (QString &row : rows) {
        if (row.endsWith(QLatin1Char('\r')))
            row.chop(1);
        const QString t = row.trimmed();
        const qsizetype close = t.indexOf(QLatin1Char(']'));
        if (t.startsWith(QLatin1Char('[')) && close > 0) {
            Section s;
            s.hasHeader = true;
            s.name = t.mid(1, close - 1).trimmed();
            s.folded = Fold(s.name);
            s.header = row;
            sections_.push_back(std::move(s));
            continue;
        }
        Line line;
        line.text = row;
        const qsizetype eq = t.indexOf(QLatin1Char('='));
        if (!t.startsWith(QLatin1Char(';')) && eq > 0) {
            line.key = t.left(eq).trimmed();
            line.folded = Fold(line.key);
            line.value = t.mid(eq + 1).trimmed();
        }
        sections_.back().lines.push_back(std::move(line));
    }
}

const IniFile::Section *IniFile::Find(const QString &section) const
{
    const QString f = Fold(section);
    for (const Section &s : sections_) {
        if (s.hasHeader && s.folded == f)
            return &s;
    }
    return nullptr;
}

IniFile::Section *IniFile::Find(const QString &section)
{
    return const_cast<Section *>(std::as_const(*this).Find(section));
}

const IniFile::Line *IniFile::FindKey(const Section &s, const QString &folded)
{
    for (const Line &l : s.lines) {
        if (!l.key.isEmpty() && l.folded == folded)
            return &l;
    }
    return nullptr;
}

const IniFile::Line *IniFile::FindValue(const QString &section, const QString &key) const
{
    const Section *s = Find(section);
    return s ? FindKey(*s, Fold(key)) : nullptr;
}

QString IniFile::ReadString(const QString &section, const QString &key, const QString &def) const
{
    const Line *l = FindValue(section, key);
    return l ? l->value : def;
}

int IniFile::ReadInteger(const QString &section, const QString &key, int def) const
{
    const Line *l = FindValue(section, key);
    return l ? StrToIntDef(l->value, def) : def;
}

double IniFile::ReadFloat(const QString &section, const QString &key, double def) const
{
    const Line *l = FindValue(section, key);
    if (!l)
        return def;
    const double v = StrToFloatDef(l->value, std::numeric_limits<double>::quiet_NaN());
    if (!std::isnan(v))
        return v;
    return RoundedPastLargest(l->value).value_or(def);
}

bool IniFile::ReadBool(const QString &section, const QString &key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

QDateTime IniFile::ReadDateTime(const QString &section, const QString &key, const QDateTime &def) const
{
    const Line *l = FindValue(section, key);
    if (!l)
        return def;
    static const char *const kDateTimeForms[] = {
        "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd H:mm",
        "d.M.yyyy H:mm:ss",    "d.M.yyyy H:mm",
    };
    for (const char *form : kDateTimeForms) {
        const QDateTime t = QDateTime::fromString(l->value, QLatin1String(form));
        if (t.isValid())
            return t;
    }
    for (const char *form : {"yyyy-MM-dd", "d.M.yyyy"}) {
        const QDate d = QDate::fromString(l->value, QLatin1String(form));
        if (d.isValid())
            return d.startOfDay();
    }
    return def;
}

QStringList IniFile::ReadSection(const QString &section) const
{
    QStringList keys;
    if (const Section *s = Find(section)) {
        for (const Line &l : s->lines) {
            if (!l.key.isEmpty())
                keys << l.key;
        }
    }
    return keys;
}

QStringList IniFile::ReadSectionValues(const QString &section) const
{
    QStringList lines;
    if (const Section *s = Find(section)) {
        for (const Line &l : s->lines) {
            if (!l.key.isEmpty())
                lines << l.key + QLatin1Char('=') + l.value;
        }
    }
    return lines;
}

bool IniFile::SectionExists(const QString &section) const
{
    return Find(section) != nullptr;
}

bool IniFile::ValueExists(const QString &section, const QString &key) const
{
    return FindValue(section, key) != nullptr;
}

bool IniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    // The whole save is held, not this value alone: a file half of the old
    // settings and half of the new is worse than the old one.
    if (!KeyFits(key) || !SectionNameFits(section)) {
        if (writeFailure_.isEmpty())
            writeFailure_ =
                QStringLiteral("имя [%1] «%2» не может быть записано в файл").arg(OneLine(section), OneLine(key));
        return false;
    }
    if (HasControl(value)) {
        if (writeFailure_.isEmpty())
            writeFailure_ = QStringLiteral("значение [%1] «%2» содержит управляющие символы").arg(section, key);
        return false;
    }
    const QString k = key.trimmed();
    const QString v = OneLine(value);
    Section *s = Find(section);
    if (!s) {
        // A blank line between the last section and the new one.
        Section &last = sections_.back();
        const bool hasText = last.hasHeader || !last.lines.empty();
        if (hasText && (last.lines.empty() || !IsBlank(last.lines.back().text)))
            last.lines.push_back(Line{});
        Section added;
        added.hasHeader = true;
        added.name = section.trimmed();
        added.folded = Fold(added.name);
        added.header = QLatin1Char('[') + added.name + QLatin1Char(']');
        sections_.push_back(std::move(added));
        s = &sections_.back();
    }
    const QString folded = Fold(k);
    if (Line *l = const_cast<Line *>(FindKey(*s, folded))) {
        l->text = l->key + QLatin1Char('=') + v;
        l->value = v.trimmed();
        return true;
    }
    // After the last key of the section, or after its last non-blank line,
    // so that the blank lines before the next section stay where they are.
    size_t at = 0;
    bool sawKey = false;
    for (size_t i = 0; i < s->lines.size(); ++i) {
        const Line &l = s->lines[i];
        if (!l.key.isEmpty()) {
            at = i + 1;
            sawKey = true;
        } else if (!sawKey && !IsBlank(l.text)) {
            at = i + 1;
        }
    }
    s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(at),
                    Line{k + QLatin1Char('=') + v, k, folded, v.trimmed()});
    return true;
}

bool IniFile::WriteInteger(const QString &section, const QString &key, int64_t value)
{
    return WriteString(section, key, QString::number(value));
}

bool IniFile::WriteFloat(const QString &section, const QString &key, double value)
{
    return WriteString(section, key, FloatToStr(value));
}

bool IniFile::WriteDateTime(const QString &section, const QString &key, const QDateTime &value)
{
    return WriteString(section, key, value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

void IniFile::EraseSection(const QString &section)
{
    const QString f = Fold(section);
    std::erase_if(sections_, [&](const Section &s) { return s.hasHeader && s.folded == f; });
}

void IniFile::DeleteKey(const QString &section, const QString &key)
{
    if (Section *s = Find(section)) {
        const QString f = Fold(key);
        std::erase_if(s->lines, [&](const Line &l) { return !l.key.isEmpty() && l.folded == f; });
    }
}

QString IniFile::ToText() const
{
    const QString eol = crlf_ ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QString out;
    for (const Section &s : sections_) {
        if (s.hasHeader)
            out += s.header + eol;
        for (const Line &l : s.lines)
            out += l.text + eol;
    }
    return out;
}

bool IniFile::WritesHeld() const
{
    return !path_.isEmpty() && (!readFailure_.isEmpty() || Held(path_));
}

bool IniFile::UpdateFile()
{
    if (path_.isEmpty()) {
        writeFailure_ = QStringLiteral("у файла нет имени");
        return false;
    }
    // What was built while the file could not be read holds defaults, not
    // what the file holds: it never replaces the file, also once the file
    // reads again (its permissions mended while the program runs). Said
    // when it could not be read.
    if (WritesHeld()) {
        writeFailure_ = QStringLiteral("файл не был прочитан, программа работает без него и его не перезаписывает");
        return false;
    }
    if (!writeFailure_.isEmpty()) {
        NoteSaveFailure(path_, writeFailure_);
        return false;
    }
    // A file the next load would refuse would put the station on its
    // built-in settings at the next start.
    const QByteArray bytes = ToText().toUtf8();
    if (bytes.size() > kMaxFileBytes) {
        writeFailure_ = QStringLiteral("файл стал бы больше %1 МБ").arg(kMaxFileBytes / (1024 * 1024));
        NoteSaveFailure(path_, writeFailure_);
        return false;
    }
    int err = 0;
    if (!WriteFileAtomic(path_, bytes, &err)) {
        writeFailure_ = QStringLiteral("ошибка записи: ") + ErrnoText(err);
        NoteSaveFailure(path_, writeFailure_);
        return false;
    }
    NoteSaveFailure(path_, QString());
    return true;
}

bool IniFile::Modify(const QString &path, const std::function<void(IniFile &)> &change, QString *why)
{
    IniFile ini;
    if (ini.Load(path))
        change(ini);
    const bool saved = ini.UpdateFile();  // refused for a file not read
    if (why)
        *why = saved ? QString() : ini.WriteFailure();
    return saved;
}
