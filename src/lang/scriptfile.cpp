/*
 * Reads and writes translation scripts as lines of text. On reading, the encoding is chosen from
 * the bytes; on writing, it is fixed by the kind of file. Both writers join the lines with CR LF
 * and pass the bytes to writeBytes, which writes them through QSaveFile.
 */
#include "lang/scriptfile.h"

#include "lang/langscript.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

namespace lang {

namespace {

bool writeBytes(const QString& path, const QByteArray& bytes, QString* error) {
  QSaveFile f(path);
  // QSaveFile writes to a temporary file, and commit replaces the target only after a full write,
  // so a failure at any of the three steps leaves the old file as it was.
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
    if (error)
      *error = QStringLiteral("Die Datei \"%1\" kann nicht geschrieben werden: %2").arg(path, f.errorString());
    return false;
  }
  return true;
}

QString joinLines(const QStringList& lines) {
  QString text;
  for (const QString& l : lines)
    text += l + QStringLiteral("\r\n");
  return text;
}

} // namespace

QStringList decodeScriptBytes(const QByteArray& bytes) {
  // A UTF-16 LE byte-order mark takes precedence; its two bytes are dropped before decoding.
  if (bytes.startsWith("\xFF\xFE")) {
    QStringDecoder utf16(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless);
    return splitScriptText(utf16.decode(bytes.mid(2)));
  }
  // A NUL byte points to UTF-16, since ASCII text in UTF-16 LE has zero high bytes, so UTF-8 is
  // only tried without one; a UTF-8 decoding error falls through to UTF-16 as well.
  if (!bytes.contains('\0')) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QByteArray body = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
    const QString text = utf8.decode(body);
    if (!utf8.hasError())
      return splitScriptText(text);
  }
  QStringDecoder utf16(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless);
  return splitScriptText(utf16.decode(bytes));
}

bool readScriptFile(const QString& path, QStringList& lines, QString* error) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    if (error)
      *error = QStringLiteral("Die Datei \"%1\" kann nicht gelesen werden: %2").arg(path, f.errorString());
    return false;
  }
  lines = decodeScriptBytes(f.readAll());
  return true;
}

bool writeScriptFile(const QString& path, const QStringList& lines, QString* error) {
  QStringEncoder utf16(QStringEncoder::Utf16LE);
  // The byte-order mark is written by hand ahead of the encoded text.
  QByteArray bytes("\xFF\xFE", 2);
  bytes += utf16.encode(joinLines(lines));
  return writeBytes(path, bytes, error);
}

bool writeTemplateFile(const QString& path, const QStringList& lines, QString* error) {
  return writeBytes(path, joinLines(lines).toUtf8(), error);
}

} // namespace lang
