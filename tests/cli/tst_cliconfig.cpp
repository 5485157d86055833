// A configuration mistake never leaves backups silently off, seen from
// outside the real program: --check-config names each problem and answers
// 0/1/2; --status is not OK; --backup-once writes the problem as an error
// line (job log and standard error); a resident copy refuses to start
// without a readable configuration, and one with no database says so on
// standard error and answers a remote BACKUP with ERR_BACKUP.
#include <QtTest>

#include <sys/stat.h>

#include "testenv.h"

namespace {

// A database file in a folder everybody (the Firebird server too) may write.
QString databaseIn(const QTemporaryDir& tree) {
  const QString dir = tree.filePath("db");
  QDir().mkpath(dir);
  ::chmod(QFile::encodeName(dir).constData(), 0777);
  const QString db = dir + "/main.fdb";
  testenv::writeFile(db, "not really a database");
  return db;
}

QByteArray databases(const QString& db) {
  return QStringLiteral("[Databases]\ndb0=%1\n[Databases_UNC]\ndb0=%1\n").arg(db).toUtf8();
}

} // namespace

class TstCliConfig : public QObject {
  Q_OBJECT

  QTemporaryDir fTree;
  QString fExe;

  testenv::ProgramResult run(const QStringList& args) { return testenv::runProgram(fExe, args, fTree.filePath("xdg")); }

private slots:
  void initTestCase() {
    fExe = testenv::copyApp(fTree.path(), "norvik_cli_config");
    QVERIFY(!fExe.isEmpty());
  }

  void checkConfigExitCodes() {
    const QString db = databaseIn(fTree);
    const QString good = fTree.filePath("conf/good.ini");
    QVERIFY(testenv::writeFile(good, "[BackupTimes]\nbT0=02:00\n" + databases(db)));
    testenv::ProgramResult r = run({"--ini", good, "--check-config"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    QVERIFY(r.out.contains("no problems"));

    const QString bad = fTree.filePath("conf/bad.ini");
    QVERIFY(testenv::writeFile(bad, "[BackupTimes]\nbT0=13:0\n[Databases_UCN]\ndb0=x\n" + databases(db)));
    r = run({"--ini", bad, "--check-config"});
    QVERIFY2(r.exitCode == 1, qPrintable(r.out + r.err));
    QVERIFY2(r.out.contains("[BackupTimes] bT0: \"13:0\""), qPrintable(r.out));
    QVERIFY2(r.out.contains("[Databases_UCN]: unknown section"), qPrintable(r.out));

    r = run({"--ini", fTree.filePath("conf/none.ini"), "--check-config"});
    QVERIFY2(r.exitCode == 2 && r.err.contains("no configuration file"), qPrintable(r.err));
    QVERIFY(QDir().mkpath(fTree.filePath("conf/dir.ini"))); // there, but no file to read
    r = run({"--ini", fTree.filePath("conf/dir.ini"), "--check-config"});
    QVERIFY2(r.exitCode == 2 && r.err.contains("cannot read"), qPrintable(r.err));
  }

  void statusNamesTheProblems() {
    const QString ini = fTree.filePath("conf/status.ini");
    QVERIFY(testenv::writeFile(ini, "[USB]\nport=70000\n" + databases(databaseIn(fTree))));
    testenv::ProgramResult r = run({"--ini", ini, "--status"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.out.contains("Configuration: FAILED") && r.out.contains("[USB] port: 70000"), qPrintable(r.out));
    QVERIFY2(r.err.contains("ERR: [USB] port: 70000"), qPrintable(r.err));
    r = run({"--ini", ini, "--status", "--json"});
    const QJsonObject json = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(json.value("ok").toBool(true), false);
    QCOMPARE(json.value("configProblems").toArray().size(), 1);
  }

  void backupOnceLogsTheProblem() {
    const QString db = databaseIn(fTree);
    const QString ini = fTree.filePath("conf/once.ini");
    // Two names, one twin: the whole list is dropped.
    QVERIFY(testenv::writeFile(ini, QStringLiteral("[DEFAULT]\nsendMail=0\nsendSupportRequest=0\n"
                                                   "[Databases]\ndb0=%1\ndb1=%1\n[Databases_UNC]\ndb0=%1\n")
                                        .arg(db)
                                        .toUtf8()));
    const testenv::ProgramResult r = run({"--ini", ini, "--backup-once"});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("ERR: [Databases_UNC]: 1 entries, but [Databases] has 2"), qPrintable(r.err));
    QVERIFY(QString::fromUtf8(testenv::readFile(fTree.filePath("data/log.txt"))).contains("ERR: [Databases_UNC]"));
  }

  // A service manager sees a failed start, with the reason.
  void residentStartNeedsAReadableConfiguration_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("says");
    QTest::newRow("missing") << "conf/absent.ini" << "no configuration file";
    QTest::newRow("unreadable") << "conf/folder.ini" << "cannot read the configuration";
  }
  void residentStartNeedsAReadableConfiguration() {
    QFETCH(QString, file);
    QFETCH(QString, says);
    QVERIFY(QDir().mkpath(fTree.filePath("conf/folder.ini")));
    QProcess p;
    p.setProcessEnvironment(testenv::desktopFreeEnvironment(fTree.filePath("xdg")));
    p.start(fExe, {"--ini", fTree.filePath(file)});
    QVERIFY(p.waitForFinished(30000)); // it does not run on
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(err.contains(says) && err.contains(fTree.filePath(file)), qPrintable(err));
  }

  // No database: said at start on standard error (no tray), and a remote
  // BACKUP is an error, not a success.
  void residentWithoutDatabase() {
    testenv::HeadlessApp app("norvik_cli_nodb");
    QVERIFY(app.start("[DEFAULT]\nsendMail=0\nsendSupportRequest=0\n[USB]\ntrustedHosts=127.0.0.1\n"));
    QString err;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   err += QString::fromUtf8(app.process().readAllStandardError());
                   return err.contains("ERR: [Databases]: no database configured");
                 },
                 30000),
             qPrintable(err));
    QByteArray reply;
    QVERIFY(QTest::qWaitFor([&] { return !(reply = testenv::sendCommand(app.port(), "BACKUP", 60000)).isEmpty(); }, 30000));
    QVERIFY2(reply.startsWith("ERR_BACKUP: ") && reply.contains("no database to back up"), reply.constData());
    // The job log's error line went to standard error as well.
    QVERIFY(QTest::qWaitFor(
        [&] {
          err += QString::fromUtf8(app.process().readAllStandardError());
          return err.contains("ERR: no database to back up");
        },
        10000));
    QCOMPARE(app.process().state(), QProcess::Running);
  }
};

QTEST_GUILESS_MAIN(TstCliConfig)
#include "tst_cliconfig.moc"
