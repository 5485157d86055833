#pragma once
// Script files of the translators' tools. The script editor writes UTF-16
// little-endian with a byte-order mark; the template export writes UTF-8.
// Reading takes either: a UTF-16 byte-order mark, or else bytes that are
// valid UTF-8 without NUL characters, are UTF-8; anything else is read as
// UTF-16 little-endian. Lines end with CR LF when written.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace lang {

// The lines of a script file's contents, as the rules above decode them.
QStringList decodeScriptBytes(const QByteArray& bytes);

// Reads a script file. On failure returns false, leaves lines untouched and
// says why in error.
bool readScriptFile(const QString& path, QStringList& lines, QString* error = nullptr);

// Writes the lines, each ended by CR LF, as UTF-16 LE with a byte-order mark
// (the editor's files). Replaces an existing file only once the new one is
// complete.
bool writeScriptFile(const QString& path, const QStringList& lines, QString* error = nullptr);

// The same as UTF-8 without a byte-order mark (the template export's files).
bool writeTemplateFile(const QString& path, const QStringList& lines, QString* error = nullptr);

} // namespace lang
