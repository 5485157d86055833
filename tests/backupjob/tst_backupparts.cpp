// Backups too large for one cabinet folder, without a server: how a backup
// file is cut and grouped, the cabinet set that cabextract reads alone and
// as a set, the stream that joins the parts again, and the filing steps
// (copy, delete, retention, external copy) that treat a set as one archive.
// The part length comes from the environment, so small files stand in for
// backups of several GiB.
#include <QtTest>

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "cab/cabfile.h"
#include "cab/cabformat.h"
#include "cab/cabset.h"
#include "cab/cabwriter.h"
#include "engine/health/archiveverify.h"
#include "engine/jobs/backupparts.h"
#include "engine/jobs/copyjob.h"
#include "engine/jobs/rotation.h"
#include "engine/jobs/streampack.h"
#include "testenv.h"

namespace {

constexpr qint64 kPart = 256 * 1024;

// `size` bytes: text that compresses when `compressible`, else noise.
QByteArray content(qint64 size, bool compressible, quint32 seed) {
  QRandomGenerator gen(seed);
  QByteArray b(size, Qt::Uninitialized);
  for (qint64 i = 0; i < size; ++i)
    b[i] = compressible ? char('a' + (i / 7 + gen.bounded(2)) % 26) : char(gen.generate());
  return b;
}

// The whole backup of an opened stream with every check passed; on any
// failure a warning and an empty array.
QByteArray readWhole(backupparts::BackupStream& s) {
  QString why;
  QByteArray got;
  if (!s.start(why)) {
    qWarning().noquote() << why;
    return {};
  }
  char buf[70000];
  for (qint64 n; (n = s.read(buf, sizeof buf)) > 0;) got.append(buf, n);
  if (!s.finish(why, true)) {
    qWarning().noquote() << why;
    return {};
  }
  return got;
}

QStringList files(const QString& dir) {
  QStringList l = QDir(dir).entryList(QDir::Files);
  l.sort();
  return l;
}

// The plan as "cabinet:part,part|cabinet:part".
QString describe(const std::vector<backupparts::CabinetPlan>& plan) {
  QStringList cabs;
  for (const auto& c : plan) {
    QStringList parts;
    for (const auto& p : c.pieces) parts << p.storedName.section('.', -1);
    cabs << c.name + ':' + parts.join(',');
  }
  return cabs.join('|');
}

} // namespace

class TstBackupParts : public QObject {
  Q_OBJECT

  QTemporaryDir fTmp;
  int fCase = 0;

  QString freshDir() {
    const QString d = fTmp.filePath(QString::number(++fCase)) + '/';
    QDir().mkpath(d);
    return d;
  }

  // A split archive of `bytes` as root/<hour>_MAIN.cab (+ further).
  QString packed(const QByteArray& bytes, const QString& hour = QStringLiteral("2024031002"),
                 QString root = {}) {
    if (root.isEmpty()) root = freshDir();
    if (!testenv::writeFile(root + hour + "_MAIN.gbk", bytes)) return {};
    backupparts::packSet(root, hour + "_MAIN.gbk", hour + "_MAIN.cab", {});
    QFile::remove(root + hour + "_MAIN.gbk");
    return root;
  }

private slots:
  void initTestCase() {
    QVERIFY(fTmp.isValid());
    qputenv("NORVIK_BACKUP_PART_BYTES", QByteArray::number(kPart));
  }

  void settings() {
    QCOMPARE(backupparts::partLength(), kPart);
    QCOMPARE(backupparts::splitThreshold(), kPart);
    qputenv("NORVIK_BACKUP_PART_BYTES", "12"); // below one block: not taken
    QCOMPARE(backupparts::partLength(), qint64(2000) * 1024 * 1024);
    QCOMPARE(backupparts::splitThreshold(), cab::kMaxFileSize);
    // The default part, even incompressible, fits one cabinet below 2 GiB.
    QCOMPARE(backupparts::cabinetLimit(backupparts::partLength()), cab::kMaxCabinetSize);
    QVERIFY(backupparts::partLength() < cab::kMaxFileSize);
    qputenv("NORVIK_BACKUP_PART_BYTES", QByteArray::number(kPart));
  }

  void plan_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("partLen");
    QTest::addColumn<QString>("expected");
    const qint64 big = qint64(2000) * 1024 * 1024;
    QTest::newRow("two parts exactly") << 2 * kPart << kPart << "A.cab:001,002";
    QTest::newRow("one byte more") << 2 * kPart + 1 << kPart << "A.cab:001,002|A.002.cab:003";
    QTest::newRow("five parts") << 5 * kPart - 7 << kPart << "A.cab:001,002|A.002.cab:003,004|A.003.cab:005";
    // 64 GiB at the default length: one 2000 MiB part per cabinet, the
    // last one short.
    QTest::newRow("64 GiB") << (qint64(64) << 30) << big
                            << [] {
                                 QStringList l{"A.cab:001"};
                                 for (int k = 2; k <= 33; ++k)
                                   l << QStringLiteral("A.%1.cab:%1").arg(k, 3, 10, QLatin1Char('0'));
                                 return l.join('|');
                               }();
  }
  void plan() {
    QFETCH(qint64, size);
    QFETCH(qint64, partLen);
    QFETCH(QString, expected);
    const auto p = backupparts::planSet("A.gbk", "A.cab", size, partLen, backupparts::cabinetLimit(partLen));
    QCOMPARE(describe(p), expected);
    qint64 next = 0;
    for (const auto& c : p)
      for (const auto& piece : c.pieces) {
        QCOMPARE(piece.offset, next);
        QVERIFY(piece.length > 0 && piece.length <= partLen);
        next += piece.length;
      }
    QCOMPARE(next, size);
  }

  // Packed, every cabinet passes cabextract's test alone; cabextract given
  // the first cabinet follows the set and unpacks every part, and the parts
  // joined are the backup file. Our own stream gives the same bytes, from
  // the first cabinet or from any other of the set.
  void setRoundTrip_data() {
    QTest::addColumn<bool>("compressible");
    QTest::newRow("text") << true;
    QTest::newRow("noise") << false;
  }
  void setRoundTrip() {
    QFETCH(bool, compressible);
    const QByteArray bytes = content(5 * kPart + 1234, compressible, 7);
    const QString root = packed(bytes);
    QVERIFY(!root.isEmpty());
    const QStringList cabinets{"2024031002-002_MAIN.cab", "2024031002-003_MAIN.cab", "2024031002_MAIN.cab"};
    QCOMPARE(files(root), cabinets);
    for (const QString& c : cabinets) {
      QCOMPARE(QProcess::execute("cabextract", {"-q", "-t", root + c}), 0);
      QVERIFY(QFileInfo(root + c).size() <= backupparts::cabinetLimit(kPart));
    }
    QCOMPARE(backupparts::archiveFiles(root, "2024031002_MAIN.cab"),
             (QStringList{"2024031002_MAIN.cab", "2024031002-002_MAIN.cab", "2024031002-003_MAIN.cab"}));

    const QString out = freshDir();
    QCOMPARE(QProcess::execute("cabextract", {"-q", "-d", out, root + "2024031002_MAIN.cab"}), 0);
    QStringList parts;
    for (int k = 1; k <= 6; ++k) parts << QStringLiteral("2024031002_MAIN.gbk.%1").arg(k, 3, 10, QLatin1Char('0'));
    QCOMPARE(files(out), parts);
    QByteArray joined;
    for (const QString& p : parts) joined += testenv::readFile(out + p);
    QVERIFY(joined == bytes);

    for (const QString& start : {QStringLiteral("2024031002_MAIN.cab"), QStringLiteral("2024031002-003_MAIN.cab")}) {
      backupparts::BackupStream s;
      QString why;
      QCOMPARE(s.open(root + start, why), backupparts::BackupStream::Open::Ok);
      QCOMPARE(s.partCount(), 6);
      QVERIFY(readWhole(s) == bytes);
    }
  }

  // What is not one whole backup is refused before anything is read: a set
  // with a cabinet missing or damaged, a cabinet with unrelated files.
  void refusedArchives() {
    const QString root = packed(content(3 * kPart, true, 3));
    backupparts::BackupStream s;
    QString why;
    QCOMPARE(s.open(root + "2024031002_MAIN.cab", why), backupparts::BackupStream::Open::Ok);

    QVERIFY(QFile::rename(root + "2024031002-002_MAIN.cab", root + "moved.cab"));
    QCOMPARE(s.open(root + "2024031002_MAIN.cab", why), backupparts::BackupStream::Open::Unreadable);
    QVERIFY2(why.contains("2024031002-002_MAIN.cab"), qPrintable(why));
    QVERIFY(!cab::cabinetSetFrom(root + "2024031002_MAIN.cab").complete);
    // --verify: the first cabinet reads well, but its set is not whole.
    const health::ArchiveCheck check = health::verifyArchive(root + "2024031002_MAIN.cab", {});
    QVERIFY(!check.ok);
    QVERIFY2(check.problem.contains("not whole"), qPrintable(check.problem));
    QVERIFY(health::verifyArchive(root + "2024031002-003_MAIN.cab", {}).ok == false);
    // Filing passes no half archive on: nothing reaches short, and it says so.
    BackupRotation rotation({"02:00"}, 0, {root});
    rotation.checkBackupFolders(root);
    QStringList reports;
    rotation.setErrorReport([&](const QString& t) { reports << t; });
    QVERIFY(!rotation.copyToFolder("2024031002_MAIN.cab", root, "", "short"));
    QCOMPARE(files(root + "short"), QStringList());
    QCOMPARE(reports.size(), 1);
    // A further cabinet alone: its first one is asked for.
    QCOMPARE(s.open(root + "moved.cab", why), backupparts::BackupStream::Open::Unreadable);

    // Damaged data in a further cabinet: the stream ends in an error.
    QVERIFY(QFile::rename(root + "moved.cab", root + "2024031002-002_MAIN.cab"));
    {
      QFile f(root + "2024031002-002_MAIN.cab");
      QVERIFY(f.open(QIODevice::ReadWrite));
      f.seek(f.size() / 2);
      f.write("XXXXXXXXXXXXXXXX");
    }
    QCOMPARE(s.open(root + "2024031002_MAIN.cab", why), backupparts::BackupStream::Open::Ok);
    QVERIFY(s.start(why));
    char buf[65536];
    qint64 n = 0;
    while ((n = s.read(buf, sizeof buf)) > 0) {
    }
    QVERIFY(!s.finish(why, true));

    const QString other = freshDir();
    QVERIFY(testenv::writeFile(other + "a.gbk", "one") && testenv::writeFile(other + "b.gbk", "two"));
    TCABFile cab;
    cab.CABFileContents()->Add()->Name = other + "a.gbk";
    cab.CABFileContents()->Add()->Name = other + "b.gbk";
    cab.setCABFile(other + "two.cab");
    QVERIFY(cab.Compress());
    QCOMPARE(s.open(other + "two.cab", why), backupparts::BackupStream::Open::NotOneBackup);
  }

  // Filing: the set lands in short, moves to middle and leaves short as one
  // archive; a copy that fails on one cabinet leaves none of the set at the
  // target; deleting stops when the first cabinet cannot go.
  void filedAsOneArchive() {
    const QString root = packed(content(3 * kPart, true, 5));
    BackupRotation rotation({"02:00"}, 30, {root});
    rotation.checkBackupFolders(root);
    QStringList reports;
    rotation.setErrorReport([&](const QString& t) { reports << t; });
    QVERIFY(rotation.copyToFolder("2024031002_MAIN.cab", root, "", "short"));
    QCOMPARE(files(root + "short"), (QStringList{"2024031002-002_MAIN.cab", "2024031002_MAIN.cab"}));

    // A folder where a cabinet should go: that copy fails.
    QVERIFY(QDir().mkpath(root + "middle/2024031002_MAIN.cab"));
    QVERIFY(!rotation.copyToFolder("2024031002_MAIN.cab", root, "short/", "middle"));
    QCOMPARE(files(root + "middle"), QStringList());
    QCOMPARE(reports.size(), 1);
    QVERIFY(QDir(root + "middle/2024031002_MAIN.cab").removeRecursively());

    // Promotion two days later: the set goes to middle, short is empty.
    QVERIFY(rotation.promoteToMiddle("2024031002_MAIN.cab", "_MAIN.cab", root));
    QCOMPARE(files(root + "middle"), (QStringList{"2024031002-002_MAIN.cab", "2024031002_MAIN.cab"}));

    QStringList attempted;
    QVERIFY(!backupparts::deleteArchive(root + "middle/", "2024031002_MAIN.cab", [&](const QString& p) {
      attempted << QFileInfo(p).fileName();
      return false;
    }));
    QCOMPARE(attempted, QStringList{"2024031002_MAIN.cab"});
    QVERIFY(backupparts::deleteArchive(root + "middle/", "2024031002_MAIN.cab",
                                       [](const QString& p) { return QFile::remove(p); }));
    QCOMPARE(files(root + "middle"), QStringList());
  }

  // Every archive holds the whole database: whatever the umask of the shell
  // or service, a packed archive (a set, one cabinet from a spool, one
  // packed in one go), its copy filed in short and the external copy are
  // 0640, owned by this user and the group a new file gets in its folder
  // (a setgid folder's group).
  void archivesAreForOwnerAndGroup_data() {
    QTest::addColumn<int>("umask");
    QTest::newRow("umask 0002 (service)") << 0002;
    QTest::newRow("umask 0022 (shell)") << 0022;
    QTest::newRow("umask 0077") << 0077;
  }
  void archivesAreForOwnerAndGroup() {
    QFETCH(int, umask);
    const mode_t before = ::umask(mode_t(umask));
    const auto restore = qScopeGuard([before] { ::umask(before); });
    // Folders whose new files get the folder's group; as root one that is
    // not ours, so that a file that took the process's group shows.
    const auto groupFolder = [this] {
      const QString d = freshDir();
      const QByteArray p = QFile::encodeName(d);
      if (::geteuid() == 0 && ::chown(p.constData(), 0, 4343) != 0) return QString();
      return ::chmod(p.constData(), 02770) == 0 ? d : QString();
    };
    const QString root = groupFolder(), external = groupFolder();
    QVERIFY(!root.isEmpty() && !external.isEmpty());

    const auto pack = [&root](const QString& hour, qint64 size, qint64 split) {
      backupjob::StreamPack p;
      p.splitInto(split);
      const QString gbk = root + hour + "_MAIN.gbk";
      if (!p.start({gbk}, root + hour + "_MAIN.cab", 4 * kPart)) return false;
      testenv::writeFile(gbk, content(size, true, 3));
      const bool packed = p.finish(true);
      QFile::remove(gbk);
      return packed;
    };
    QVERIFY(pack("2024031002", 5 * kPart, kPart));  // a set, its cabinets joined from spools
    QVERIFY(pack("2024031003", kPart / 2, kPart));  // one cabinet: its spool
    QVERIFY(pack("2024031004", kPart / 2, 0));      // one cabinet packed in one go
    const qsizetype archives = files(root).size();  // the set's cabinets and two more
    QVERIFY(archives >= 4);

    BackupRotation rotation({"02:00", "03:00", "04:00"}, 30, {root});
    rotation.checkBackupFolders(root);
    for (const QString& name : QStringList{"2024031002_MAIN.cab", "2024031003_MAIN.cab", "2024031004_MAIN.cab"})
      QVERIFY(rotation.copyToFolder(name, root, "", "short"));
    for (const QString& f : files(root + "short")) QCOMPARE(copyjob::copyInto(root + "short/" + f, external), QString());

    for (const QString& dir : {root, root + "short/", external}) {
      QCOMPARE(files(dir).size(), archives);
      const uint folderGroup = QFileInfo(dir).groupId();
      for (const QString& f : files(dir)) {
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(dir + f).constData(), &st) == 0);
        QVERIFY2((st.st_mode & 07777) == 0640,
                 qPrintable(dir + f + " has mode " + QString::number(st.st_mode & 07777, 8)));
        QCOMPARE(uint(st.st_uid), uint(::geteuid()));
        QCOMPARE(uint(st.st_gid), folderGroup);
      }
    }
  }

  // Retention and clearing go by the first cabinet's date and take the
  // whole set; a further cabinet whose first one is gone goes by its own.
  void retentionTakesTheSet() {
    const QString root = freshDir();
    QVERIFY(QDir().mkpath(root + "short"));
    QVERIFY(!packed(content(5 * kPart, true, 9), "2024031002", root + "short/").isEmpty());
    // A set whose first cabinet is gone.
    QVERIFY(!packed(content(3 * kPart, true, 11), "2024030902", root + "short/").isEmpty());
    QVERIFY(QFile::remove(root + "short/2024030902_MAIN.cab"));

    BackupRotation rotation({"02:00"}, 10, {root});
    rotation.setToday([] { return QDate(2024, 3, 25); });
    // The first cabinet is old, the further ones were written after midnight.
    rotation.setCreationTime([](const QString& path) {
      const bool first = QFileInfo(path).fileName() == "2024031002_MAIN.cab";
      return QDateTime(QDate(2024, 3, first ? 10 : 20), QTime(23, 59), Qt::UTC);
    });
    rotation.purgeExpired();
    QCOMPARE(files(root + "short"), QStringList{"2024030902-002_MAIN.cab"});
    rotation.purgeFolder(root + "short", false, QDate(2024, 3, 20), QDate(2024, 3, 20));
    QCOMPARE(files(root + "short"), QStringList());
  }

  // A set written by an earlier version, whose further cabinets are named
  // 2024031002_MAIN.002.cab, still restores, verifies, files and expires;
  // a file of that name that is not linked into the set (the archive of a
  // database MAIN.002.FDB) is never overwritten by it.
  void setOfAnEarlierVersion() {
    const QString root = freshDir();
    const QByteArray bytes = content(2 * kPart + 99, true, 17);
    QVERIFY(testenv::writeFile(root + "src.gbk", bytes));
    const QStringList names{"2024031002_MAIN.cab", "2024031002_MAIN.002.cab", "2024031002_MAIN.003.cab"};
    const cab::CabWriter writer(cab::kCompMszip);
    for (int c = 0; c < 3; ++c) {
      // One part per cabinet.
      cab::SourceFile part;
      part.path = root + "src.gbk";
      part.offset = c * kPart;
      part.size = std::min<qint64>(kPart, bytes.size() - part.offset);
      part.storedName = backupparts::partName("2024031002_MAIN.gbk", c + 1).toUtf8();
      part.folderOfItsOwn = true;
      cab::CabinetLinks links;
      links.setId = 99;
      links.index = quint16(c);
      if (c > 0) links.prevCabinet = names.at(c - 1).toUtf8();
      if (c < 2) links.nextCabinet = names.at(c + 1).toUtf8();
      writer.write(root + names.at(c), {part}, {}, links);
    }
    QVERIFY(QFile::remove(root + "src.gbk"));

    backupparts::BackupStream s;
    QString why;
    QCOMPARE(s.open(root + "2024031002_MAIN.002.cab", why), backupparts::BackupStream::Open::Ok);
    QVERIFY(readWhole(s) == bytes);
    QVERIFY(health::verifyArchive(root + "2024031002_MAIN.cab", {}).ok);

    BackupRotation rotation({"02:00"}, 10, {root});
    rotation.checkBackupFolders(root);
    QStringList reports;
    rotation.setErrorReport([&](const QString& t) { reports << t; });
    // In middle lies the archive of MAIN.002.FDB under a further cabinet's old name.
    QVERIFY(testenv::writeFile(root + "other.gbk", "the other database"));
    TCABFile other;
    other.CABFileContents()->Add()->Name = root + "other.gbk";
    other.setCABFile(root + "middle/2024031002_MAIN.002.cab");
    QVERIFY(other.Compress());
    const QByteArray otherBytes = testenv::readFile(root + "middle/2024031002_MAIN.002.cab");
    QVERIFY(rotation.copyToFolder("2024031002_MAIN.cab", root, "", "short"));
    QCOMPARE(files(root + "short"), (QStringList{names.at(1), names.at(2), names.at(0)}));
    QVERIFY(!rotation.promoteToMiddle("2024031002_MAIN.cab", "_MAIN.cab", root));
    QCOMPARE(reports.size(), 1);
    QVERIFY2(reports.first().contains("2024031002_MAIN.002.cab"), qPrintable(reports.first()));
    QVERIFY(testenv::readFile(root + "middle/2024031002_MAIN.002.cab") == otherBytes);
    QCOMPARE(files(root + "middle"), QStringList{"2024031002_MAIN.002.cab"});

    // Retention takes the whole set and nothing else.
    rotation.setToday([] { return QDate(2024, 3, 25); });
    rotation.setCreationTime([](const QString& path) {
      return QDateTime(QDate(2024, 3, path.contains("/short/") ? 10 : 24), QTime(12, 0), Qt::UTC);
    });
    rotation.purgeExpired();
    QCOMPARE(files(root + "short"), QStringList());
    QCOMPARE(files(root + "middle"), QStringList{"2024031002_MAIN.002.cab"});
  }

  // The external copy: the newest archive is the set's first cabinet even
  // though its further cabinets were written later, and all of them go.
  void externalCopyTakesTheSet() {
    const QString root = packed(content(3 * kPart, true, 13));
    const QDateTime t(QDate(2024, 3, 10), QTime(3, 0));
    QFile head(root + "2024031002_MAIN.cab");
    QVERIFY(head.open(QIODevice::ReadWrite) && head.setFileTime(t, QFileDevice::FileModificationTime));
    head.close();
    QCOMPARE(copyjob::newestArchive(root), root + "2024031002_MAIN.cab");
    QCOMPARE(backupparts::archiveSize(root, "2024031002_MAIN.cab"),
             QFileInfo(root + "2024031002_MAIN.cab").size() + QFileInfo(root + "2024031002-002_MAIN.cab").size());
  }
};

QTEST_GUILESS_MAIN(TstBackupParts)
#include "tst_backupparts.moc"
