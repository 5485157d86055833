#pragma once
// Small helpers of the cabinet tests: files with known bytes, folder trees
// as maps, the peers cabextract and gcab, and fields of a cabinet header.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include "testenv.h"

namespace cabtest {

// Record-like bytes that compress well but not trivially: words, numbers
// and runs of zero bytes, as in a database backup.
inline QByteArray textBytes(qint64 n, quint32 seed = 1) {
  QByteArray out;
  out.reserve(n + 128);
  QRandomGenerator rng(seed);
  static const char* words[] = {"Kunde", "Auftrag", "Position", "Lieferung", "Rechnung",
                                "Betrag", "Datum", "Artikel", "Menge", "Preis"};
  while (out.size() < n) {
    out += words[rng.bounded(10)];
    out += ' ';
    out += QByteArray::number(rng.bounded(100000));
    out += rng.bounded(8) == 0 ? '\n' : ';';
    if (rng.bounded(16) == 0) out += QByteArray(int(rng.bounded(64)), '\0');
  }
  out.truncate(n);
  return out;
}

// Bytes that do not compress.
inline QByteArray randomBytes(qint64 n, quint32 seed = 7) {
  QByteArray out(n, Qt::Uninitialized);
  QRandomGenerator rng(seed);
  for (qint64 i = 0; i < n; ++i) out[i] = char(rng.generate() & 0xFF);
  return out;
}

// Machine-code-like bytes: CALL opcodes (E8) with relative addresses
// near and far, forwards and backwards, beside record text, and E8 bytes at
// every place of a frame's end.
inline QByteArray callBytes(qint64 n, quint32 seed = 11) {
  QByteArray out;
  out.reserve(n + 64);
  QRandomGenerator rng(seed);
  while (out.size() < n) {
    const quint32 kind = rng.bounded(6);
    qint32 rel = 0;
    if (kind == 0) rel = qint32(rng.bounded(4000)) - 2000;            // near calls
    else if (kind == 1) rel = -qint32(out.size()) + qint32(rng.bounded(8)); // to the start
    else if (kind == 2) rel = qint32(rng.generate());                  // anything
    else if (kind == 3) rel = 12000000 - qint32(out.size()) - qint32(rng.bounded(3)); // the edge
    else if (kind == 4) {
      out += QByteArray(int(rng.bounded(40)), char(0xE8));
      continue;
    } else {
      out += textBytes(rng.bounded(200), rng.generate());
      continue;
    }
    out += char(0xE8);
    for (int i = 0; i < 4; ++i) out += char(quint32(rel) >> (8 * i));
  }
  // E8 in each of the last twelve places before a frame's end.
  for (qint64 f = 32768; f + 1 < out.size(); f += 32768)
    out[f - 1 - qint64(rng.bounded(12))] = char(0xE8);
  out.truncate(n);
  return out;
}

// Every file below `dir`, by its path relative to `dir`, with its bytes.
inline QMap<QString, QByteArray> tree(const QString& dir) {
  QMap<QString, QByteArray> m;
  QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString p = it.next();
    m.insert(QDir(dir).relativeFilePath(p), testenv::readFile(p));
  }
  return m;
}

struct RunResult {
  int exitCode = -1;
  QString output;
};

inline RunResult run(const QString& program, const QStringList& args, const QString& cwd = {}) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  if (!cwd.isEmpty()) p.setWorkingDirectory(cwd);
  p.start(program, args);
  RunResult r;
  if (!p.waitForFinished(240000)) return r;
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.output = QString::fromLocal8Bit(p.readAll());
  return r;
}

inline quint16 le16(const QByteArray& b, int at) {
  return quint16(quint8(b[at]) | (quint8(b[at + 1]) << 8));
}
inline quint32 le32(const QByteArray& b, int at) {
  return quint32(le16(b, at)) | (quint32(le16(b, at + 2)) << 16);
}

// Fields of a cabinet without reserve areas.
inline quint32 cabSize(const QByteArray& cab) { return le32(cab, 8); }
inline quint16 cabFolders(const QByteArray& cab) { return le16(cab, 26); }
inline quint16 cabFiles(const QByteArray& cab) { return le16(cab, 28); }
inline quint32 firstFileRecord(const QByteArray& cab) { return le32(cab, 16); }

} // namespace cabtest
