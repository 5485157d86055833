#include "engine/leftoverbackups.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include "engine/archivenames.h"
#include "platform/tempfiles.h"

namespace leftoverbackups {

QString baseOf(const QString& backupName) {
  QString b = backupName.mid(11);  // "yyyyMMddhh_"
  const int dot = b.lastIndexOf(u'.');
  return dot > 0 ? b.left(dot) : b;
}

QList<Leftover> find(const QString& dir, const QString& base, const QString& currentHour,
                     const stalefiles::Judge& judge) {
  if (base.isEmpty() || !QFileInfo(dir).isDir()) return {};
  // The backup file, the archive (a set's first cabinet), a further cabinet
  // (2013122402-002_MAIN.cab, or 2013122402_MAIN.002.cab as earlier versions
  // named it); what is not a further cabinet has "_" after the hour.
  const QString b = QRegularExpression::escape(base);
  const QRegularExpression finalName(
      QStringLiteral("^(\\d{10})(?:_%1\\.(gbk|cab)|-(\\d{3})_%1\\.cab|_%1\\.(\\d{3})\\.cab)$").arg(b));
  const QRegularExpression temporary(
      QStringLiteral("^\\.(\\d{10})(?:_%1\\.(?:gbk|cab|\\d{3}\\.cab)|-\\d{3}_%1\\.cab)\\.norvik-").arg(b));
  QMap<QString, Leftover> byHour;
  QSet<QString> busy;  // hours a living writer is at work on
  const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  for (const QFileInfo& fi : entries) {
    const QString name = fi.fileName();
    if (const QRegularExpressionMatch t = temporary.match(name); t.hasMatch()) {
      const auto writer = tempfiles::writerOf(name);
      if (writer && (writer->host != judge.host || writer->pid == judge.ownPid ||
                     (judge.alive && judge.alive(writer->pid))))
        busy.insert(t.captured(1));
      continue;
    }
    const QRegularExpressionMatch m = finalName.match(name);
    if (!m.hasMatch() || fi.isSymLink()) continue;
    const QString hour = m.captured(1);
    const bool further = m.captured(2).isEmpty();
    // A further cabinet only when its header names its place in this set:
    // the same name may be another database's archive (2013122402_MAIN.002.cab
    // is that of MAIN.002.FDB).
    if (further && !archivenames::isLinkedToSet(fi.filePath(), hour + u'_' + base + QStringLiteral(".cab")))
      continue;
    // Anything this process or a later one may have written is not a leftover.
    if (hour == currentHour || !fi.lastModified().isValid() || !(fi.lastModified() < judge.start)) {
      busy.insert(hour);
      continue;
    }
    Leftover& l = byHour[hour];
    l.hour = hour;
    if (m.captured(2) == u"gbk") {
      l.backup = name;
      l.backupModified = fi.lastModified();
    } else if (m.captured(2) == u"cab") {
      l.archive = name;
      l.archiveModified = fi.lastModified();
    } else {
      l.further << name;
    }
  }
  QList<Leftover> out;
  for (auto it = byHour.cbegin(); it != byHour.cend(); ++it)
    if (!busy.contains(it.key())) out << it.value();
  return out;
}

} // namespace leftoverbackups
