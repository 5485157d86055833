/*
 * Derives the base that a database's archive names use, and builds and recognises the names of
 * further cabinets in a set. baseOf runs basesInFolder over the configured databases in the same
 * folder. Stems that clash only by extension fall back to the whole file name, and any clash that
 * remains gets "~n". furtherCabinetName builds the form with the number after the hour, or the
 * dotted form for other names. furtherIndexOf recognises both forms, and isLinkedToSet confirms a
 * name by reading the cabinet header's link to the cabinet before it.
 */
#include "engine/archivenames.h"

#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <QSet>

#include "cab/cabset.h"
#include "engine/fileops.h"

namespace archivenames {

namespace {

// Pads to at least three digits: 2 gives "002", while 1000 and more give four digits.
QString number(int k) { return QStringLiteral("%1").arg(k, 3, 10, QLatin1Char('0')); }

// The folder as written, for comparing: "\" and "/" alike, case-blind.
QString folderKey(const QString& path) {
  QString dir = extractServerDir(path);
  dir.replace(u'\\', u'/');
  return dir.toCaseFolded();
}

// "yyyymmddhh_": the start of every archive name of the backup job.
bool startsWithHour(const QString& name) {
  // "2013122402_MAIN.cab" passes; a name shorter than 11 units fails before at() reads past its
  // end.
  if (name.size() < 11 || name.at(10) != u'_') return false;
  for (int i = 0; i < 10; ++i)
    if (name.at(i) < u'0' || name.at(i) > u'9') return false;
  return true;
}

QString withoutExtension(const QString& name) {
  const int dot = name.lastIndexOf(u'.');
  // dot > 0 keeps a name that only starts with a dot whole.
  return dot > 0 ? name.left(dot) : name;
}

QString extensionOf(const QString& name) {
  const int dot = name.lastIndexOf(u'.');
  // A name without an extension is given ".cab", so "X" with k = 2 becomes "X.002.cab".
  return dot > 0 ? name.mid(dot) : QStringLiteral(".cab");
}

// The bases of every database of the list in the folder of `databasePath`
// (itself included when it is not listed), by the rule above; each path
// once (compared case-blind), in list order.
QList<QPair<QString, QString>> basesInFolder(const QString& databasePath, const QStringList& databases) {
  const QString folder = folderKey(databasePath);
  QStringList paths;
  QSet<QString> seen;
  auto add = [&](const QString& p) {
    const QString key = p.toCaseFolded();
    // Paths are compared case-blind and kept only when they lie in the same folder as
    // databasePath.
    if (seen.contains(key) || folderKey(p) != folder) return;
    seen.insert(key);
    paths << p;
  };
  for (const QString& p : databases) add(p);
  add(databasePath);

  QHash<QString, int> stemCount;
  // Stems are counted case-blind: MAIN.FDB and main.gdb both count under "main", so both take
  // their whole file names.
  for (const QString& p : paths) ++stemCount[stemOf(p).toCaseFolded()];
  QStringList candidates;
  for (const QString& p : paths)
    candidates << (stemCount.value(stemOf(p).toCaseFolded()) > 1 ? extractServerName(p) : stemOf(p));

  // A candidate that another one of the folder still takes: the later one
  // in the list gets the first free "~n". Bases kept as stems go first, so
  // that they never change because of a renamed neighbour.
  QList<QPair<QString, QString>> out;
  QSet<QString> used;
  QList<int> order;
  for (int i = 0; i < paths.size(); ++i)
    if (candidates.at(i) == stemOf(paths.at(i))) order << i;
  for (int i = 0; i < paths.size(); ++i)
    if (candidates.at(i) != stemOf(paths.at(i))) order << i;
  QStringList bases(paths.size());
  for (int i : order) {
    QString base = candidates.at(i);
    // Suffixes are tried from 2 upward on the unsuffixed candidate: if MAIN.FDB and MAIN.FDB~2 are
    // taken, the next one gets MAIN.FDB~3.
    for (int n = 2; used.contains(base.toCaseFolded()); ++n) base = candidates.at(i) + u'~' + QString::number(n);
    used.insert(base.toCaseFolded());
    bases[i] = base;
  }
  for (int i = 0; i < paths.size(); ++i) out.append({paths.at(i), bases.at(i)});
  return out;
}

} // namespace

QString stemOf(const QString& databasePath) { return withoutExtension(extractServerName(databasePath)); }

QString baseOf(const QString& databasePath, const QStringList& databases) {
  const QString key = databasePath.toCaseFolded();
  for (const auto& [path, base] : basesInFolder(databasePath, databases))
    if (path.toCaseFolded() == key) return base;
  return stemOf(databasePath);
}

QStringList serverPaths(const TDbList& databases) {
  QStringList out;
  for (const TDbItem& item : databases) out << item.text;
  return out;
}

QList<Renamed> renamedIn(const QStringList& databases) {
  QList<Renamed> out;
  QSet<QString> seen;
  for (const QString& db : databases) {
    // A path listed twice (case-blind) is reported once.
    if (seen.contains(db.toCaseFolded())) continue;
    seen.insert(db.toCaseFolded());
    const QString base = baseOf(db, databases);
    // Only databases whose base differs from their stem get a note.
    if (base == stemOf(db)) continue;
    out.append({db, QStringLiteral("archives are named yyyymmddhh_%1.cab, not yyyymmddhh_%2.cab: another "
                                   "database in the same folder has the same name without its extension")
                        .arg(base, stemOf(db))});
  }
  return out;
}

QString furtherCabinetName(const QString& archiveName, int k) {
  if (k <= 1) return archiveName;
  // Inserts "-NNN" after the ten hour digits: k = 3 with 2013122402_MAIN.cab gives
  // 2013122402-003_MAIN.cab.
  if (startsWithHour(archiveName)) return archiveName.left(10) + u'-' + number(k) + archiveName.mid(10);
  return legacyFurtherCabinetName(archiveName, k);
}

QString legacyFurtherCabinetName(const QString& archiveName, int k) {
  if (k <= 1) return archiveName;
  // k = 2 with 2013122402_MAIN.cab gives 2013122402_MAIN.002.cab.
  return withoutExtension(archiveName) + u'.' + number(k) + extensionOf(archiveName);
}

int furtherIndexOf(const QString& name, const QString& archiveName) {
  // The number is three digits in both forms: 2 to 999.
  auto digits = [](const QString& s) {
    if (s.size() != 3) return 0;
    for (const QChar c : s)
      if (c < u'0' || c > u'9') return 0;
    const int k = s.toInt();
    return k >= 2 ? k : 0;
  };
  QString first;
  // Today's form is checked first, and its first cabinet must equal archiveName exactly.
  if (const int k = furtherCabinetOf(name, &first); k && first == archiveName) return k;
  const QString stem = withoutExtension(archiveName);
  const QString ext = extensionOf(archiveName);
  // In the dotted form, the length is stem + 4 + extension: with stem 2013122402_MAIN (15 units)
  // and .cab, 2013122402_MAIN.002.cab has 23 units.
  if (name.size() == stem.size() + 4 + ext.size() && name.startsWith(stem) && name.at(stem.size()) == u'.' &&
      name.endsWith(ext)) {
    if (const int k = digits(name.mid(stem.size() + 1, 3)); k) return k;
  }
  return 0;
}

int furtherCabinetOf(const QString& name, QString* first) {
  // Needs '-' at 10, '_' at 14 and digits at the other positions 0..13. 2013122402-002_MAIN.gpg
  // gives k = 2 and first 2013122402_MAIN.gpg, with the rest carried over unchanged.
  if (name.size() < 16 || name.at(10) != u'-' || name.at(14) != u'_') return 0;
  for (int i = 0; i < 14; ++i)
    if (i != 10 && (name.at(i) < u'0' || name.at(i) > u'9')) return 0;
  const int k = name.mid(11, 3).toInt();
  // Numbers "000" and "001" are refused.
  if (k < 2) return 0;
  if (first) *first = name.left(10) + name.mid(14);
  return k;
}

bool isLinkedToSet(const QString& path, const QString& archiveName) {
  const int k = furtherIndexOf(QFileInfo(path).fileName(), archiveName);
  if (k == 0) return false;
  const std::optional<cab::CabinetHeader> h = cab::readCabinetHeader(path);
  // The header's own index must be k - 1, so cabinet 3 must carry index 2.
  if (!h || !h->hasPrev() || h->index != k - 1) return false;
  // Cabinet 2 must point back to the first cabinet by its exact name; a later cabinet must point
  // to cabinet k - 1 in either form.
  return k == 2 ? h->prevCabinet == archiveName : furtherIndexOf(h->prevCabinet, archiveName) == k - 1;
}

} // namespace archivenames
