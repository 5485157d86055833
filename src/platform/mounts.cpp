/*
 * Parses mountinfo text, from /proc/self/mountinfo or a replaceable source, into entries, and
 * answers which mount holds a path, whether a file-system type is a network one, and the SMB
 * universal name of a path on a share. readMountTable reads the text afresh on each call. mountOf
 * picks the longest matching mount point, and smbUniversalName builds on its answer.
 */
#include "platform/mounts.h"

#include <QFile>
#include <QStringList>

namespace {

// mountinfo writes space, tab, newline and backslash as \ooo.
QString unescapeOctal(const QByteArray& field) {
  QByteArray out;
  out.reserve(field.size());
  for (qsizetype i = 0; i < field.size(); ++i) {
    // An escape needs a backslash followed by three octal digits; anything else, including a
    // backslash too near the end, is copied as it is. For example, "My\040Share" becomes "My
    // Share".
    if (field[i] == '\\' && i + 3 < field.size()) {
      const QByteArray oct = field.mid(i + 1, 3);
      bool ok = oct.size() == 3;
      for (char c : oct) ok = ok && c >= '0' && c <= '7';
      if (ok) {
        out += char(oct.toInt(nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return QString::fromUtf8(out);
}

std::function<QByteArray()>& mountInfoSource() {
  // Empty until setMountInfoSource sets it; while empty, readMountTable reads the /proc file.
  static std::function<QByteArray()> source;
  return source;
}

bool underMount(const QString& path, const QString& mountPoint) {
  // The root mount holds every absolute path; for the others, requiring a slash after the mount
  // point keeps /mnt/data from claiming /mnt/database.
  if (mountPoint == u"/") return path.startsWith(u'/');
  return path == mountPoint || path.startsWith(mountPoint + u'/');
}

} // namespace

QList<MountEntry> parseMountInfo(const QByteArray& text) {
  QList<MountEntry> table;
  for (const QByteArray& line : text.split('\n')) {
    // simplified() collapses runs of blanks, so split() yields one field per item, and a blank
    // line yields too few fields and is skipped.
    const QList<QByteArray> f = line.simplified().split(' ');
    // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
    const qsizetype dash = f.indexOf("-");
    // The dash must come after the six fixed fields and be followed by type and source; the
    // optional fields vary in number, which is why type and source are located from the dash.
    if (f.size() < 6 || dash < 6 || dash + 2 >= f.size()) continue;
    MountEntry e;
    e.root = unescapeOctal(f[3]);
    e.mountPoint = unescapeOctal(f[4]);
    e.fsType = unescapeOctal(f[dash + 1]);
    e.source = unescapeOctal(f[dash + 2]);
    table << e;
  }
  return table;
}

void setMountInfoSource(std::function<QByteArray()> source) { mountInfoSource() = std::move(source); }

QList<MountEntry> readMountTable() {
  if (const auto& source = mountInfoSource()) return parseMountInfo(source());
  QFile f(QStringLiteral("/proc/self/mountinfo"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return parseMountInfo(f.readAll());
}

std::optional<MountEntry> mountOf(const QString& absPath, const QList<MountEntry>& table) {
  std::optional<MountEntry> best;
  for (const MountEntry& e : table) {
    if (!underMount(absPath, e.mountPoint)) continue;
    // Using >= lets a later entry with the same mount point replace an earlier one: the mount
    // stacked on top wins.
    if (!best || e.mountPoint.size() >= best->mountPoint.size()) best = e;
  }
  return best;
}

bool isSmbFsType(const QString& fsType) {
  static const QStringList smb{QStringLiteral("cifs"), QStringLiteral("smb3"), QStringLiteral("smbfs")};
  // The comparison ignores case, so "CIFS" matches too.
  return smb.contains(fsType.toLower());
}

bool isNetworkFsType(const QString& fsType) {
  static const QStringList net{
      QStringLiteral("nfs"),           QStringLiteral("nfs4"),          QStringLiteral("ncpfs"),
      QStringLiteral("afs"),           QStringLiteral("coda"),          QStringLiteral("ceph"),
      QStringLiteral("glusterfs"),     QStringLiteral("9p"),            QStringLiteral("davfs"),
      QStringLiteral("fuse.sshfs"),    QStringLiteral("fuse.rclone"),   QStringLiteral("fuse.s3fs"),
      QStringLiteral("fuse.glusterfs"), QStringLiteral("fuse.davfs2"),  QStringLiteral("fuse.gvfsd-fuse"),
      QStringLiteral("fuse.smbnetfs"),  QStringLiteral("fuse.curlftpfs"), QStringLiteral("lustre")};
  return isSmbFsType(fsType) || net.contains(fsType.toLower());
}

std::optional<QString> smbUniversalName(const QString& absPath, const QList<MountEntry>& table) {
  const auto m = mountOf(absPath, table);
  if (!m || !isSmbFsType(m->fsType)) return std::nullopt;
  QString base = m->source;
  base.replace(u'\\', u'/');
  // Only a source of the form //server/share, with backslashes already turned into slashes, yields
  // a name.
  if (!base.startsWith(QStringLiteral("//"))) return std::nullopt;
  while (base.endsWith(u'/')) base.chop(1);
  // A bind mount of a folder inside the share shows that folder as root.
  if (m->root != u"/" && !m->root.isEmpty() && !base.endsWith(m->root)) base += m->root;
  // The rest is the path below the mount point: /mnt/share/a/b on mount point /mnt/share with
  // source //srv/docs gives //srv/docs/a/b.
  const QString rest = m->mountPoint == u"/" ? absPath.mid(1) : absPath.mid(m->mountPoint.size() + 1);
  return rest.isEmpty() ? base : base + u'/' + rest;
}
