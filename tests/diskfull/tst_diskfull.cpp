// Packing and filing onto a small tmpfs that fills up half-way: a clear
// error, no truncated archive under a final name, no temporary file left,
// and the archives that were there before stay whole. Filing out of the
// database's folder into short on the same disk needs no room. A backup
// that cannot be packed for lack of room fails its hour everywhere (job
// log, exit code, --status) and does not keep the database's disk full
// unless it is the only backup. (The external copy onto a full disk is
// covered with the copy job's own tests.)
#include <QtTest>

#include <QRandomGenerator>

#include <optional>

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "cab/cabfile.h"
#include "config/datamodule.h"
#include "engine/jobs/backupjob.h"
#include "engine/jobs/rotation.h"
#include "fbtestdb.h"
#include "lang/konstanten.h"
#include "testdoubles.h"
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

QString noSpace() { return QString::fromLocal8Bit(std::strerror(ENOSPC)); }

// Every file of `dir`, hidden ones too, sorted.
QStringList filesIn(const QString& dir) {
  QStringList l = QDir(dir).entryList(QDir::Files | QDir::Hidden);
  l.sort();
  return l;
}

// Whether the process is stopped (SIGSTOP).
bool stopped(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray line = stat.readAll();
  const qsizetype end = line.lastIndexOf(')');
  return end > 0 && line.mid(end + 2, 1) == "T";
}

// Bytes in use on the file system of `dir`.
qint64 usedBytes(const QString& dir) {
  struct statvfs st {};
  if (::statvfs(QFile::encodeName(dir).constData(), &st) != 0) return -1;
  return qint64(st.f_blocks - st.f_bfree) * qint64(st.f_frsize);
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

  // A 3 MB archive filed into short on the same 4 MB disk: no second copy
  // is written, so it is filed whole, with the time of filing, and nothing
  // temporary stays.
  void filingOnSameDiskNeedsNoRoom() {
    const QString root = fTmp.filePath(QStringLiteral("same"));
    QVERIFY(QDir().mkpath(root));
    testenv::TmpfsMount m(root, "size=4m,mode=0777");
    if (!m.ok()) QSKIP("cannot mount a tmpfs here (needs root)");
    const QString src = fTmp.filePath(QStringLiteral("same.gbk"));
    QVERIFY(testenv::writeFile(src, noise(3 << 20)));
    const QString name = QStringLiteral("2024031102_DEMO.cab");
    QCOMPARE(pack(src, root + '/' + name), QString());
    const QByteArray packed = testenv::readFile(root + '/' + name);
    QFile old(root + '/' + name);
    QVERIFY(old.open(QIODevice::ReadWrite) &&
            old.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
    old.close();

    BackupRotation rotation({QStringLiteral("02:00")}, 0, {root});
    QStringList reported;
    rotation.setErrorReport([&](const QString& t) { reported << t; });
    rotation.checkBackupFolders(root);
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    QVERIFY2(rotation.rotateBackup(name, QStringLiteral("_DEMO.cab"), root), qPrintable(reported.join('\n')));
    QVERIFY(reported.isEmpty());
    QCOMPARE(filesIn(root + "/short"), QStringList{name});
    QCOMPARE(testenv::readFile(root + "/short/" + name), packed);
    QVERIFY(QFileInfo(root + "/short/" + name).lastModified() >= before);
    QVERIFY(cabextractTest(root + "/short/" + name));
    QCOMPARE(filesIn(root), QStringList{name}); // the caller deletes it from here
  }

  // A backup that a killed run left, and that there is no room to pack: an
  // error line with the reason and what became of it, nothing filed. With a
  // good archive of the database filed it goes (the disk is the database's);
  // as the only backup it stays, for a later run to pack.
  void leftoverWithoutRoomToPack_data() {
    QTest::addColumn<bool>("earlierArchive");
    QTest::newRow("an earlier archive is filed") << true;
    QTest::newRow("the only backup") << false;
  }
  void leftoverWithoutRoomToPack() {
    QFETCH(bool, earlierArchive);
    const QString root = fTmp.filePath(earlierArchive ? QStringLiteral("left1") : QStringLiteral("left2")) + '/';
    QVERIFY(QDir().mkpath(root));
    testenv::TmpfsMount m(root, "size=2m,mode=0777");
    if (!m.ok()) QSKIP("cannot mount a tmpfs here (needs root)");
    const QString backup = QStringLiteral("2024031001_MAIN.gbk");
    QVERIFY(testenv::writeFile(root + backup, noise(1536 << 10), QDateTime::currentDateTime().addDays(-1)));
    if (earlierArchive) {
      QVERIFY(QDir().mkpath(root + "middle"));
      const QString small = fTmp.filePath(QStringLiteral("small.gbk"));
      QVERIFY(testenv::writeFile(small, "the backup of an earlier day"));
      QCOMPARE(pack(small, root + "middle/2024030802_MAIN.cab"), QString());
    }

    Tdm_data data;
    data.backupTimes = {QStringLiteral("02:00")};
    testdoubles::EngineRun<> run(fTmp.filePath(QStringLiteral("log-%1.txt").arg(earlierArchive)), this);
    run.engine->fShowWarnings = false; // unattended: errors are log lines
    run.engine->setClock([] { return QDateTime(QDate(2024, 3, 10), QTime(2, 0)); });
    run.engine->fActDBName = root + "MAIN.FDB";
    BackupRotation rotation(data.backupTimes, 0, {root});
    QVERIFY(backupjob::fileLeftovers(*run.engine, rotation, root + "MAIN.FDB", root, false));

    const QStringList lines = testdoubles::logLines(run.log);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(getMessageText("MSG_ERROR_1") + " (") && lines[0].contains(noSpace()),
             qPrintable(lines[0]));
    const QStringList left = filesIn(root);
    if (earlierArchive) {
      QVERIFY2(lines[0].contains(backup + " removed, the newest archive is middle/2024030802_MAIN.cab"),
               qPrintable(lines[0]));
      QVERIFY2(left.isEmpty(), qPrintable(left.join(' ')));
    } else {
      QVERIFY2(lines[0].contains(backup + " kept beside the database: it is the only backup of it"),
               qPrintable(lines[0]));
      QCOMPARE(left, QStringList{backup});
    }
    QVERIFY(filesIn(root + "short").isEmpty());
  }

  // The real program backs up a database whose disk is full once the
  // server has written the backup (the program is stopped there and the
  // disk shrunk to what it holds), or whose short folder is a full disk of
  // its own: the hour fails in the job log (an error line, no success
  // line), in --backup-once's exit code and in --status. A backup file
  // that could not be packed goes when an earlier archive is filed, and
  // stays, as the error line says, when it is the only backup; an archive
  // that could not be filed stays beside the database for the next run.
  void fullDiskFailsTheHour_data() {
    QTest::addColumn<bool>("shortFull");  // else the database's disk
    QTest::addColumn<bool>("earlierArchive");
    QTest::newRow("database's disk, an earlier archive is filed") << false << true;
    QTest::newRow("database's disk, the only backup") << false << false;
    QTest::newRow("short on a disk of its own") << true << false;
  }
  void fullDiskFailsTheHour() {
    QFETCH(bool, shortFull);
    QFETCH(bool, earlierArchive);
    const auto login = testenv::firebirdLogin();
    QVERIFY2(!login.user.isEmpty(), "no credentials from the Firebird test fixture");
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    const QString exe = testenv::copyApp(tree.path(), QStringLiteral("norvik_diskfull_test"));
    QVERIFY2(!exe.isEmpty(), "NORVIK_APP does not name the built program");
    const QString xdg = tree.filePath(QStringLiteral("xdg"));
    const QString dir = testenv::makeServerWritableDir(QStringLiteral("diskfull"));
    QVERIFY(!dir.isEmpty());
    const auto removeDir = qScopeGuard([&] { QDir(dir).removeRecursively(); });
    testenv::TmpfsMount m(dir, "size=32m,mode=0777");
    if (!m.ok()) QSKIP("cannot mount a tmpfs here (needs root)");
    QCOMPARE(fbtestdb::createDatabase(dir + "/DEMO.FDB", 40), QString());
    const QString ini = tree.filePath(QStringLiteral("data/site.ini"));
    QVERIFY(testenv::writeFile(ini, QStringLiteral("[DB]\ndbServer=localhost\n[DEFAULT]\nlanguage=english\n"
                                                   "sendMail=0\nsendSupportRequest=0\n[USB]\nstartServer=0\n"
                                                   "[Databases]\ndb0=%1\n[Databases_UNC]\ndb0=%1\n"
                                                   "[BackupTimes]\nbT0=02:00\n")
                                        .arg(dir + "/DEMO.FDB")
                                        .toUtf8()));
    QCOMPARE(testenv::runProgram(exe, {"--ini", ini, "--set-db-login"}, xdg,
                                 (login.user + '\n' + login.password + '\n').toUtf8())
                 .exitCode,
             0);
    const QString log = tree.filePath(QStringLiteral("data/log.txt"));

    if (earlierArchive) {
      const testenv::ProgramResult first = testenv::runProgram(exe, {"--ini", ini, "--backup-once"}, xdg);
      QVERIFY2(first.exitCode == 0, qPrintable(first.err));
      const QStringList made = filesIn(dir + "/short");
      QCOMPARE(made.size(), 1);
      // Filed yesterday; the log starts afresh.
      const QString yesterday = QDate::currentDate().addDays(-1).toString("yyyyMMdd") + "02_DEMO.cab";
      QVERIFY(QFile::rename(dir + "/short/" + made[0], dir + "/short/" + yesterday));
      QVERIFY(QFile::remove(log));
    }

    std::optional<testenv::TmpfsMount> shortDisk;
    if (shortFull) {
      QVERIFY(QDir().mkpath(dir + "/short"));
      shortDisk.emplace(dir + "/short", "size=64k,mode=0777");
      QVERIFY(shortDisk->ok());
      QFile filler(dir + "/short/filler");
      QVERIFY(filler.open(QIODevice::WriteOnly));
      while (filler.write(QByteArray(4096, 'x')) == 4096 && filler.flush()) {}
    }
    int exitCode = -1;
    if (shortFull) {
      exitCode = testenv::runProgram(exe, {"--ini", ini, "--backup-once"}, xdg).exitCode;
    } else {
      backupOnDiskMadeFull(exe, ini, xdg, dir, m, exitCode);
      if (QTest::currentTestFailed()) return;
    }
    QCOMPARE(exitCode, 1);

    const QStringList lines = testdoubles::logLines(log);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(dir + "/DEMO.FDB -> ERR") && lines[0].contains(noSpace()), qPrintable(lines[0]));
    const QStringList beside = filesIn(dir);
    if (shortFull) {
      QVERIFY2(lines[0].contains(dir + "/short/"), qPrintable(lines[0]));
      QVERIFY2(beside.filter(QRegularExpression("^\\d{10}_DEMO\\.cab$")).size() == 1, qPrintable(beside.join(' ')));
      QVERIFY2(!beside.join(' ').contains(".gbk"), qPrintable(beside.join(' ')));
    } else if (earlierArchive) {
      QVERIFY2(lines[0].contains(" removed, the newest archive is short/"), qPrintable(lines[0]));
      QVERIFY2(!beside.join(' ').contains(".gbk"), qPrintable(beside.join(' ')));
    } else {
      QVERIFY2(lines[0].contains(" kept beside the database: it is the only backup of it"), qPrintable(lines[0]));
      QVERIFY2(beside.filter(QRegularExpression("^\\d{10}_DEMO\\.gbk$")).size() == 1, qPrintable(beside.join(' ')));
    }
    if (!shortFull) QVERIFY2(!beside.join(' ').contains(".cab"), qPrintable(beside.join(' ')));

    const testenv::ProgramResult status = testenv::runProgram(exe, {"--ini", ini, "--status"}, xdg);
    QCOMPARE(status.exitCode, 1);
    QVERIFY2(status.out.contains(dir + "/DEMO.FDB: FAILED"), qPrintable(status.out));
  }

private:
  // --backup-once, stopped once the server has written the backup, while
  // the archive is being packed; the disk is then made full. The packing's
  // unfinished archive gets a second name, so that removing it frees
  // nothing: all room is gone for good. `exitCode`: the program's.
  void backupOnDiskMadeFull(const QString& exe, const QString& ini, const QString& xdg, const QString& dir,
                            testenv::TmpfsMount& m, int& exitCode) {
    QProcess app;
    QProcessEnvironment env = testenv::desktopFreeEnvironment(xdg);
    env.insert(QStringLiteral("NORVIK_STOP_AT"), QStringLiteral("backup-written"));
    app.setProcessEnvironment(env);
    app.setReadChannel(QProcess::StandardError); // the marker comes there
    app.start(exe, {"--ini", ini, "--backup-once"});
    QVERIFY(app.waitForStarted());
    QByteArray err;
    QElapsedTimer waited;
    waited.start();
    while (!err.contains("NORVIK_STOPPED backup-written") && app.state() == QProcess::Running &&
           waited.elapsed() < 120000) {
      app.waitForReadyRead(1000);
      err += app.readAllStandardError();
    }
    QVERIFY2(err.contains("NORVIK_STOPPED backup-written"), err.constData());
    // The marker comes right before the stop itself.
    QTRY_VERIFY_WITH_TIMEOUT(stopped(app.processId()), 10000);
    int held = 0;
    for (const QString& f : QDir(dir).entryList({".*.cab.norvik-*"}, QDir::Files | QDir::Hidden))
      QCOMPARE(::link(QFile::encodeName(dir + '/' + f).constData(),
                      QFile::encodeName(dir + QStringLiteral("/held%1").arg(++held)).constData()),
               0);
    QVERIFY(m.remount("size=" + QByteArray::number(usedBytes(dir))));
    ::kill(pid_t(app.processId()), SIGCONT);
    QVERIFY(app.waitForFinished(120000));
    err += app.readAllStandardError();
    for (int i = 1; i <= held; ++i) QFile::remove(dir + QStringLiteral("/held%1").arg(i));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    exitCode = app.exitCode();
  }
};

QTEST_GUILESS_MAIN(TstDiskFull)
#include "tst_diskfull.moc"
