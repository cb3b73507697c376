#pragma once
// Common services: texts for file names, time stamps and hex dumps, the
// Documents folder and computer name, style files and the autostart entry.
// Nothing here keeps state of its own; system services go through Sys().
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>

// Decimal text of n with "0" put in front until it is at least `width` long:
// (7, 2) -> "07", (2016, 4) -> "2016", (123, 2) -> "123". Any thread.
QString PadZero(int64_t n, int width);

// Each of \ / : * ? " < > | becomes a blank; the length stays.
QString SanitizeFileName(const QString &text);

// "YYYY-MM-DD hh.mm.ss", milliseconds dropped: 2016-06-23 14.05.09.
QString DateTimeStamp(const QDateTime &t);

// The name without its extension (the text from the last '.' of the file-name
// part on); a name without extension is returned unchanged.
QString NameWithoutExt(const QString &name);

QString ComputerName();
// Created if missing; no trailing '/'.
QString DocumentsFolder();

// Clears `list`, then adds NameWithoutExt of every file of `folder` whose name
// matches "*.vsf*" (letter case ignored), sorted by name.
void ListStyleFiles(const QString &folder, QStringList &list);

// Loads the style of `file` unless one of its name is loaded, and makes it
// active. A missing or invalid file changes nothing.
void ApplyStyleFile(const QString &file);

// The name of the style in `file`, or "без имени" when the file is missing or
// not a valid style. Loads (does not activate) a valid style not yet loaded.
QString StyleFileName(const QString &file);
inline const QString kNoStyleName = QStringLiteral("без имени");

// Writes (enable) or removes the autostart entry `name` that starts `program`.
// Failures are silent.
void SetAutorun(const QString &name, const QString &program, bool enable);
bool IsAutorun(const QString &name);

// For each byte a blank and two upper-case hex digits: " A5 01 0F". Count 0
// (or less) gives the empty text. Any thread.
QString BytesToHex(const uint8_t *bytes, int count);
