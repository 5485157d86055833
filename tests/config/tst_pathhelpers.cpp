// Path helpers: universal names from the mount table, the local-disk test
// and full paths.
#include <QtTest>

#include "config/datamodule.h"
#include "config/functions.h"
#include "platform/mounts.h"

namespace {
// A mount table as the kernel writes it (space in a mount point as \040).
const QByteArray kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "40 22 0:35 / /mnt/office rw,relatime shared:20 - cifs //fileserver/office rw,vers=3.0\n"
    "41 40 0:36 / /mnt/office/archive rw - ext4 /dev/sdb1 rw\n"
    "42 22 0:37 / /mnt/my\\040share rw - smb3 //nas/data/ rw\n"
    "43 22 0:37 /sub/dir /srv/bound rw - cifs //nas/data rw\n"
    "44 22 0:38 / /mnt/nfs rw - nfs4 nas:/export rw\n"
    "45 22 0:39 / /mnt/ssh rw - fuse.sshfs me@host:/ rw\n"
    "garbage line\n";
} // namespace

class TstPathHelpers : public QObject {
  Q_OBJECT
private slots:
  void smbUniversalNames_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected"); // empty: no universal name
    // A path under a cifs mount point becomes the share source followed by the rest of the path.
    QTest::newRow("file on a cifs share") << "/mnt/office/db/main.fdb" << "//fileserver/office/db/main.fdb";
    QTest::newRow("the mount point itself") << "/mnt/office" << "//fileserver/office";
    // The ext4 mount at /mnt/office/archive lies deeper than the cifs one, so it decides, and a
    // local disk has no universal name.
    QTest::newRow("local disk mounted inside the share") << "/mnt/office/archive/x.cab" << "";
    // The mount point's \040 is read as a space, and the source's trailing slash is not doubled.
    QTest::newRow("escaped mount point, trailing slash in source") << "/mnt/my share/a b.fdb"
                                                                   << "//nas/data/a b.fdb";
    // The root field /sub/dir of the bind mount goes between the share source and the rest of the
    // path.
    QTest::newRow("bind mount of a folder in the share") << "/srv/bound/x.fdb" << "//nas/data/sub/dir/x.fdb";
    // /mnt/office is a text prefix of /mnt/officex but no folder boundary, so it does not match.
    QTest::newRow("prefix that is not a folder boundary") << "/mnt/officex/y" << "";
    QTest::newRow("nfs is no SMB share") << "/mnt/nfs/x" << "";
    QTest::newRow("local file") << "/srv/db/main.fdb" << "";
  }
  void smbUniversalNames() {
    QFETCH(QString, path);
    QFETCH(QString, expected);
    const auto table = parseMountInfo(kMountInfo);
    // The table holds eight lines; the garbage line is skipped, leaving seven entries.
    QCOMPARE(table.size(), 7);
    QCOMPARE(smbUniversalName(path, table).value_or(QString()), expected);
  }

  void networkFileSystems() {
    const auto table = parseMountInfo(kMountInfo);
    QStringList remote;
    for (const MountEntry& e : table)
      if (isNetworkFsType(e.fsType)) remote << e.mountPoint;
    // cifs, smb3, nfs4 and fuse.sshfs count as network file systems, listed in table order; the
    // ext4 entries do not.
    QCOMPARE(remote, QStringList({"/mnt/office", "/mnt/my share", "/srv/bound", "/mnt/nfs", "/mnt/ssh"}));
  }

  // On this machine's real mount table: local files have no universal name
  // and keep their path.
  void localPathsStayAsTheyAre() {
    QTemporaryDir dir;
    const QString file = dir.filePath("main.fdb");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QString out;
    // The canonical path lets a temporary folder reached through links compare against real mount
    // points.
    const bool onShare = smbUniversalName(QFileInfo(file).canonicalFilePath(), readMountTable()).has_value();
    if (onShare) QSKIP("the temporary folder lies on an SMB share");
    // The result code comes back as the return value and its name goes into out.
    QCOMPARE(getUniversalName(file, out), int(UncError::NotSupported));
    QCOMPARE(out, QString("ERROR_NOT_SUPPORTED"));
    Tdm_data d;
    // convertToUNC returns local paths, existing or not, unchanged.
    QCOMPARE(d.convertToUNC(file), file);
    QCOMPARE(d.convertToUNC("/no/such/file.fdb"), QString("/no/such/file.fdb"));
    // A drive-letter path is refused with BadDevice.
    QCOMPARE(getUniversalName("C:\\db\\x.fdb", out), int(UncError::BadDevice));
    QCOMPARE(out, QString("ERROR_BAD_DEVICE"));
    // An unknown code has no name.
    QCOMPARE(uncErrorName(12345), QString());

    QVERIFY(isLocalDrive(file));
    QVERIFY(isLocalDrive(dir.filePath("not/yet/there.fdb"))); // judged by its existing parent
  }

  void notLocal_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("UNC with backslashes") << "\\\\server\\share\\x.fdb";
    QTest::newRow("UNC with slashes") << "//server/share/x.fdb";
    QTest::newRow("drive letter") << "C:\\db\\x.fdb";
    QTest::newRow("relative") << "db/x.fdb";
    QTest::newRow("empty") << "";
  }
  void notLocal() {
    QFETCH(QString, path);
    QVERIFY(!isLocalDrive(path));
  }

  void fullPaths_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("dot-dot") << "/opt/norvik/bin/../data/norvik_backup.ini" << "/opt/norvik/data/norvik_backup.ini";
    QTest::newRow("dots and double slashes") << "/a/./b//c/" << "/a/b/c";
    // A relative path is resolved against the current folder.
    QTest::newRow("relative") << "x/../y.ini" << QDir::currentPath() + "/y.ini";
    // Windows drive and UNC paths keep their backslashes while . and .. are resolved.
    QTest::newRow("Windows drive") << "C:\\prog\\bin\\..\\data\\.\\n.ini" << "C:\\prog\\data\\n.ini";
    QTest::newRow("Windows UNC") << "\\\\srv\\share\\a\\..\\b.ini" << "\\\\srv\\share\\b.ini";
    QTest::newRow("empty") << "" << "";
  }
  void fullPaths() {
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QString p = path;
    // getFullPath rewrites p in place and returns the new length, 0 for the empty path.
    QCOMPARE(getFullPath(p), int(expected.size()));
    QCOMPARE(p, expected);
  }
};

QTEST_GUILESS_MAIN(TstPathHelpers)
#include "tst_pathhelpers.moc"
