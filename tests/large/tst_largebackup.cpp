// A backup of about 2.3 GiB, above what one cabinet folder holds, through
// the real job with the real part length: packed as a cabinet set whose
// every cabinet passes cabextract's test, restored through --restore of the
// real program with its rows intact, and filed, promoted and cleared as one
// archive.
//
// The database is made once and kept under NORVIK_LARGE_CACHE (default
// /var/tmp/norvik-large-test), outside the source tree; a run needs about
// 7.5 GiB free there (the database, the backup file while it is packed and
// a restored copy). Runs only with NORVIK_LARGE_TESTS=1; otherwise it exits
// with 77, which CTest reports as skipped.
#include <QtTest>

#include <QDir>
#include <QProcess>

#include <cstdio>

#include "config/datamodule.h"
#include "engine/bkuphandler.h"
#include "engine/jobs/backupjob.h"
#include "engine/jobs/backupparts.h"
#include "engine/jobs/rotation.h"
#include "fbtestdb.h"
#include "testdoubles.h"
#include "testenv.h"

namespace {

constexpr int kRows = 310000;    // of 8000 characters: a backup of about 2.3 GiB
constexpr int kBatch = 10000;    // rows per transaction while the database is made

QString cacheDir() {
  const QString d = qEnvironmentVariable("NORVIK_LARGE_CACHE");
  return (d.isEmpty() ? QStringLiteral("/var/tmp/norvik-large-test") : d) + u'/';
}

QStringList files(const QString& dir, const QString& pattern = QStringLiteral("*")) {
  QStringList l = QDir(dir).entryList({pattern}, QDir::Files);
  l.sort();
  return l;
}

const QDateTime kNow(QDate(2024, 3, 10), QTime(2, 0, 3));

} // namespace

class TstLargeBackup : public QObject {
  Q_OBJECT

  Tdm_data fData;
  QString fDir, fDb;
  QTemporaryDir fTree;

  // The database, made once: the marker says it was completed.
  bool ensureDatabase() {
    const QString marker = fDir + "LARGE.rows";
    QFile m(marker);
    if (m.open(QIODevice::ReadOnly) && m.readAll().trimmed() == QByteArray::number(kRows) && QFile::exists(fDb))
      return true;
    QFile::remove(fDb);
    QFile::remove(marker);
    const auto login = testenv::firebirdLogin();
    bool ok = false;
    const QString out = fbtestdb::runIsql(
        QStringLiteral("create database %1 user '%2' password '%3' page_size 16384;\n"
                       "create table items (id integer not null primary key, payload varchar(8000));\n"
                       "commit;\n")
            .arg(fbtestdb::sqlDatabaseName(fDb), login.user, login.password),
        &ok);
    if (!ok) {
      qWarning().noquote() << out;
      return false;
    }
    for (int from = 0; from < kRows; from += kBatch) {
      const QString batch =
          QStringLiteral("set term ^;\n"
                         "execute block as declare i integer = %1; begin\n"
                         "  while (i < %2) do begin\n"
                         "    insert into items values (:i, lpad('', 8000, uuid_to_char(gen_uuid()) || :i)); i = i + 1; end\n"
                         "end^\n"
                         "set term ;^\n"
                         "commit;\n")
              .arg(from)
              .arg(from + kBatch);
      fbtestdb::runIsql(batch, &ok, fDb);
      if (!ok) return false;
    }
    return m.open(QIODevice::WriteOnly | QIODevice::Truncate) && m.write(QByteArray::number(kRows)) > 0;
  }

  void removeRunFiles() {
    for (const QString& sub : {QStringLiteral(""), QStringLiteral("short/"), QStringLiteral("middle/"),
                               QStringLiteral("long/")}) {
      for (const QString& f : QDir(fDir + sub).entryList({"*.cab", "*.gbk", "restored*.fdb"}, QDir::Files))
        QFile::remove(fDir + sub + f);
    }
  }

private slots:
  void initTestCase() {
    QVERIFY(fTree.isValid());
    const auto login = testdoubles::useTestServer(fData);
    QVERIFY2(!login.user.isEmpty(), "no credentials from the Firebird test fixture");
    fDir = cacheDir();
    QVERIFY(QDir().mkpath(fDir));
    QFile::setPermissions(fDir, QFileDevice::Permissions(0x7777));
    fDb = fDir + "LARGE.FDB";
    QVERIFY2(ensureDatabase(), "the test database could not be made");
    removeRunFiles();
    fData.backupTimes = QStringList{"02:00"};
    fData.storageDays = 0;
    fData.dbNames = {testdoubles::entry(fDb)};
    dm_data = &fData;
  }

  void cleanupTestCase() {
    dm_data = nullptr;
    if (!fDir.isEmpty()) removeRunFiles();
  }

  void backupRestoreRotate() {
    qunsetenv("NORVIK_BACKUP_PART_BYTES"); // the real part length
    {
      testdoubles::EngineRun<> run(fTree.filePath("log.txt"), this);
      run.engine->setClock([] { return kNow; });
      EngineJobs jobs = run.engine->jobs();
      jobs.backup = backupjob::doBackup;
      run.engine->setJobs(jobs);
      run.engine->doBackup(false, false, false);
      const QStringList lines = testdoubles::logLines(run.log);
      QCOMPARE(lines.size(), 1);
      QVERIFY2(lines[0].endsWith("2024031002_LARGE.cab "), qPrintable(lines[0]));
    }
    const QStringList cabinets = files(fDir + "short");
    QCOMPARE(cabinets, (QStringList{"2024031002-002_LARGE.cab", "2024031002_LARGE.cab"}));
    QCOMPARE(files(fDir, "*.gbk"), QStringList());
    for (const QString& c : cabinets) {
      QProcess p;
      p.start("cabextract", {"-t", fDir + "short/" + c});
      QVERIFY(p.waitForFinished(-1));
      const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
      QVERIFY2(p.exitCode() == 0, qPrintable(out));
      QVERIFY2(out.contains("2024031002_LARGE.gbk.001") || out.contains("2024031002_LARGE.gbk.002"), qPrintable(out));
    }

    // Promoted two days later: the whole set goes to middle and leaves short.
    BackupRotation rotation({"02:00"}, 0, {fDir});
    QVERIFY(rotation.promoteToMiddle("2024031002_LARGE.cab", "_LARGE.cab", fDir));
    rotation.purgeFolder(fDir + "short", false);
    QCOMPARE(files(fDir + "short"), QStringList());
    QCOMPARE(files(fDir + "middle"), cabinets);

    // Restored from the filed set by the real program.
    const QString exe = testenv::copyApp(fTree.path(), "norvik_large_test");
    QVERIFY(!exe.isEmpty());
    const QString ini = fTree.filePath("large.ini");
    {
      QFile f(ini);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("[DB]\ndbServer=localhost\n[DEFAULT]\nlanguage=english\n");
    }
    const QString xdg = fTree.filePath("xdg");
    QCOMPARE(testenv::runProgram(exe, {"--ini", ini, "--set-db-login"}, xdg,
                                 (fData.connectUsr + '\n' + fData.connectPwd + '\n').toUtf8())
                 .exitCode,
             0);
    const QString target = fDir + "restored.fdb";
    const testenv::ProgramResult r = testenv::runProgram(
        exe, {"--ini", ini, "--restore", fDir + "middle/2024031002_LARGE.cab", "--to", target}, xdg, {}, 5000 * 1000);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(fbtestdb::countRows(target), kRows);
    QFile::remove(target);

    // Cleared as one archive.
    rotation.purgeFolder(fDir + "middle", false);
    QCOMPARE(files(fDir + "middle"), QStringList());
  }
};

int main(int argc, char** argv) {
  if (qEnvironmentVariable("NORVIK_LARGE_TESTS") != QLatin1String("1")) {
    std::fprintf(stderr, "tst_largebackup: set NORVIK_LARGE_TESTS=1 to run it (minutes, ~7.5 GiB of disk)\n");
    return 77;
  }
  // One test function takes minutes: QtTest's five-minute limit would end it.
  qputenv("QTEST_FUNCTION_TIMEOUT", "5400000");
  QCoreApplication app(argc, argv);
  TstLargeBackup t;
  return QTest::qExec(&t, argc, argv);
}

#include "tst_largebackup.moc"
