#pragma once
// INI files (config.ini, text.ini, method exchange files) as people edit them:
// sections and keys are found without regard to letter case (Cyrillic too),
// keys and section names may hold blanks, and a saved file keeps the order,
// comments, blank lines and unknown lines of the one that was read. New keys
// go to the end of their section, new sections to the end of the file.
//
// Files are read as UTF-8, or as cp1251 when the bytes are not valid UTF-8
// (files from older stations), and written as UTF-8. Saving is atomic: a
// temporary file in the same folder is written, flushed to disk and renamed
// over the old one, so a failed save leaves the old file as it was.
//
// Not thread-safe; one thread uses an instance at a time.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// Text of a file: UTF-8 (leading byte-order marks dropped), or cp1251 when
// the bytes are not valid UTF-8, a sequence cut off at the end included.
QString DecodeUtf8OrCp1251(const QByteArray &bytes);
// DecodeUtf8OrCp1251 of a file that is text: nothing when the bytes hold a
// control character other than tab, CR and LF (binary data, NUL bytes,
// UTF-16), or, read as cp1251, the byte cp1251 leaves undefined (0x98). The
// zeros a power loss leaves at the end of a file are dropped first.
std::optional<QString> DecodeTextFile(const QByteArray &bytes);

// The bytes of the regular file at `path` (a link to one is followed). No
// more than `maxBytes` + 1 bytes are ever read, whatever size the file
// reports. Nothing, with the reason in `why`, when the file cannot be opened
// or read, is no regular file (a device may never end, a pipe may never
// answer) or holds more than `maxBytes`.
std::optional<QByteArray> ReadFileBounded(const QString &path, qint64 maxBytes, QString *why = nullptr);

// Replaces the file at `path` with `data` atomically: a temporary file in the
// same folder is written, flushed to disk and renamed over it. On failure the
// old file is untouched, the temporary file removed, and false returned, with
// the system's error number in `err`.
bool WriteFileAtomic(const QString &path, const QByteArray &data, int *err = nullptr);

// The largest settings file the program reads, and so writes.
inline constexpr qint64 kMaxIniFileBytes = 1024 * 1024;

// Where the settings layer also says what it could not read or refused to
// save (one line each, in Russian), besides standard error: the program's
// text log. Empty: standard error only. Any thread.
void SetIniNoteSink(std::function<void(const QString &)> sink);

class IniFile {
public:
    IniFile();
    // Loads `path`; see Load.
    explicit IniFile(const QString &path);

    // Replaces the contents with the file at `path` and remembers the path for
    // UpdateFile. A missing file gives an empty set (true). A file that exists
    // but cannot be read (not permitted, no regular file, larger than 1 MB,
    // not text: DecodeTextFile) gives an empty set and false; UpdateFile then
    // refuses to overwrite it.
    // The reason is logged once: the same file failing again for the same
    // reason logs nothing more until a load of it has worked. A file that
    // could not be read is never written by this process, also once it
    // reads again: the program ran on defaults meanwhile.
    bool Load(const QString &path);
    const QString &FileName() const { return path_; }
    // Why the file could not be read at Load; empty when it was read or missing.
    const QString &ReadFailure() const { return readFailure_; }
    // UpdateFile refuses because the file could not be read, at Load or
    // earlier in this process (already logged).
    bool WritesHeld() const;

    // Why the last save was refused, or a write before it: empty when none was.
    const QString &WriteFailure() const { return writeFailure_; }

    // Values are trimmed. A missing key gives `def`; so does a value that does
    // not parse (a non-numeric or out-of-range integer, a bad date). A float
    // just past the largest double, as rounding it for display gives, reads
    // as the largest double.
    QString ReadString(const QString &section, const QString &key, const QString &def) const;
    int ReadInteger(const QString &section, const QString &key, int def) const;
    double ReadFloat(const QString &section, const QString &key, double def) const;
    // An integer, not 0 = true.
    bool ReadBool(const QString &section, const QString &key, bool def) const;
    // "yyyy-MM-dd hh:mm:ss" as written by WriteDateTime; also reads the
    // "dd.MM.yyyy hh:mm:ss" form of files from older stations, the time part
    // optional in both.
    QDateTime ReadDateTime(const QString &section, const QString &key, const QDateTime &def) const;

    // Keys of a section, in file order.
    QStringList ReadSection(const QString &section) const;
    // "key=value" lines of a section, in file order.
    QStringList ReadSectionValues(const QString &section) const;
    bool SectionExists(const QString &section) const;
    bool ValueExists(const QString &section, const QString &key) const;

    // Line breaks in a value become blanks, so a value can never break the file.
    // What the file cannot carry, or a load would refuse, is refused (false,
    // nothing written, and every later save of this instance refused with
    // the reason, so the file stays as it was): a section name or key holding
    // a line break, a section name holding "]", an empty key, a key holding
    // "=" or starting with ";" or "[", and any name or value holding another
    // control character (tab aside).
    bool WriteString(const QString &section, const QString &key, const QString &value);
    bool WriteInteger(const QString &section, const QString &key, int64_t value);
    // Shortest text that reads back to the same value, '.' as the separator.
    bool WriteFloat(const QString &section, const QString &key, double value);
    bool WriteDateTime(const QString &section, const QString &key, const QDateTime &value);
    void EraseSection(const QString &section);
    void DeleteKey(const QString &section, const QString &key);

    // Writes the contents to FileName() atomically. False, with the file on
    // disk unchanged and the reason in WriteFailure, when there is no path,
    // the file could not be read at Load or at any earlier load in this
    // process, a write was refused, the text would be larger than a load
    // takes (kMaxIniFileBytes), or any step of writing fails. A refusal for
    // the last three is noted (standard error and the note sink), once for
    // the same file and reason until a save of it works; one for a file not
    // read was noted when it was read.
    bool UpdateFile();

    // One settings change as one step: load `path`, apply `change`, save.
    // Returns whether the save succeeded; `why` gets WriteFailure.
    static bool Modify(const QString &path, const std::function<void(IniFile &)> &change, QString *why = nullptr);

    // The file contents as they would be saved.
    QString ToText() const;

private:
    struct Line {
        QString text;    // as read, or as re-rendered after a write
        QString key;     // key as spelled in the file; empty when not a key line
        QString folded;  // case-folded key, for lookup
        QString value;   // trimmed value
    };
    struct Section {
        bool hasHeader = false;  // false for the lines before the first header
        QString name;
        QString folded;
        QString header;  // the header line as read
        std::vector<Line> lines;
    };

    void Parse(const QString &text);
    const Section *Find(const QString &section) const;
    Section *Find(const QString &section);
    static const Line *FindKey(const Section &s, const QString &folded);
    const Line *FindValue(const QString &section, const QString &key) const;

    QString path_;
    std::vector<Section> sections_;  // [0]: the lines before the first header
    bool crlf_ = false;
    QString readFailure_;
    QString writeFailure_;
};
