// Packing and filing onto a small tmpfs that fills up half-way: a clear
// error, no truncated archive under a final name, no temporary file left,
// and the archives that were there before stay whole. (The external copy
// onto a full disk is covered with the copy job's own tests.)
#include <QtTest>

#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include "cab/cabfile.h"
#include "engine/jobs/rotation.h"
#include "lang/konstanten.h"
#include "testenv.h"

namespace {

// Bytes that do not compress, so the archive is as large as its source.
QByteArray noise(qsizetype size) {
  QByteArray b(size, Qt::Uninitialized);
  QRandomGenerator gen(42);
  gen.fillRange(reinterpret_cast<quint32*>(b.data()), size / 4);
  return b;
}

// Packs src into the cabinet `archive`; the error text, empty on success.
QString pack(const QString& src, const QString& archive) {
  TCABFile cab;
  cab.CABFileContents()->Add()->Name = src;
  cab.setCABFile(archive);
  try {
    return cab.Compress() ? QString() : QStringLiteral("Compress answered false");
  } catch (const ECABFileError& e) {
    return e.message().isEmpty() ? QStringLiteral("(an error without text)") : e.message();
  }
}

bool cabextractTest(const QString& archive) {
  return QProcess::execute(QStringLiteral("cabextract"), {QStringLiteral("-q"), QStringLiteral("-t"), archive}) == 0;
}

} // namespace

class TstDiskFull : public QObject {
  Q_OBJECT

  QTemporaryDir fTmp;

private slots:
  void initTestCase() {
    QVERIFY(fTmp.isValid());
    QVERIFY(QStandardPaths::findExecutable(QStringLiteral("cabextract")).size() > 0);
  }

  // A 3 MB backup packed into a folder with 1 MB room and an old archive.
  void packingOntoFullDisk() {
    const QString full = fTmp.filePath(QStringLiteral("pack"));
    QVERIFY(QDir().mkpath(full));
    testenv::TmpfsMount m(full, "size=1m,mode=0777");
    if (!m.ok()) QSKIP("cannot mount a tmpfs here (needs root)");
    const QString oldSrc = fTmp.filePath(QStringLiteral("old.gbk"));
    QVERIFY(testenv::writeFile(oldSrc, "the backup of yesterday"));
    QCOMPARE(pack(oldSrc, full + "/2024031001_DEMO.cab"), QString());
    const QByteArray oldArchive = testenv::readFile(full + "/2024031001_DEMO.cab");

    const QString src = fTmp.filePath(QStringLiteral("2024031102_DEMO.gbk"));
    QVERIFY(testenv::writeFile(src, noise(3 << 20)));
    const QString error = pack(src, full + "/2024031102_DEMO.cab");
    QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))), qPrintable(error));

    QCOMPARE(QDir(full).entryList(QDir::Files | QDir::Hidden), QStringList{"2024031001_DEMO.cab"});
    QCOMPARE(testenv::readFile(full + "/2024031001_DEMO.cab"), oldArchive);
    QVERIFY(cabextractTest(full + "/2024031001_DEMO.cab"));
  }

  // Filing a 3 MB archive into a short folder with 1 MB room that holds an
  // archive of an earlier day.
  void filingOntoFullDisk() {
    const QString root = fTmp.filePath(QStringLiteral("root"));
    const QString shortDir = root + "/short";
    QVERIFY(QDir().mkpath(shortDir));
    testenv::TmpfsMount m(shortDir, "size=1m,mode=0777");
    if (!m.ok()) QSKIP("cannot mount a tmpfs here (needs root)");
    const QString oldSrc = fTmp.filePath(QStringLiteral("yesterday.gbk"));
    QVERIFY(testenv::writeFile(oldSrc, "the backup of an earlier day"));
    QCOMPARE(pack(oldSrc, shortDir + "/2001010102_DEMO.cab"), QString());
    const QByteArray oldArchive = testenv::readFile(shortDir + "/2001010102_DEMO.cab");

    const QString src = fTmp.filePath(QStringLiteral("today.gbk"));
    QVERIFY(testenv::writeFile(src, noise(3 << 20)));
    const QString name = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhh")) + "_DEMO.cab";
    QCOMPARE(pack(src, root + '/' + name), QString());

    BackupRotation rotation({QStringLiteral("02:00")}, 0, {root});
    QStringList reported;
    rotation.setErrorReport([&](const QString& t) { reported << t; });
    rotation.checkBackupFolders(root);
    QVERIFY(!rotation.rotateBackup(name, QStringLiteral("_DEMO.cab"), root));
    QCOMPARE(reported.size(), 1);
    QCOMPARE(reported[0], getMessageText(QStringLiteral("MSG_ERROR_2")) + " (" + shortDir + '/' + name + ": " +
                              QString::fromLocal8Bit(std::strerror(ENOSPC)) + ')');

    QCOMPARE(QDir(shortDir).entryList(QDir::Files | QDir::Hidden), QStringList{"2001010102_DEMO.cab"});
    QCOMPARE(testenv::readFile(shortDir + "/2001010102_DEMO.cab"), oldArchive);
    QVERIFY(cabextractTest(root + '/' + name)); // the packed archive itself is kept
  }
};

QTEST_GUILESS_MAIN(TstDiskFull)
#include "tst_diskfull.moc"
