// --restore and --recreate of the real program against the running server,
// run as processes: the exit codes (0 done, 1 failed, 2 unusable command
// line or input with nothing changed), the server's lines on standard
// output, an existing database refused without --replace and kept byte for
// byte when a run fails.
#include <QtTest>

#include <QCryptographicHash>
#include <QElapsedTimer>

#include <csignal>

#include "fbtestdb.h"
#include "engine/jobs/backupparts.h"
#include "firebird/fbservices.h"
#include "testenv.h"

namespace {

QByteArray digest(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// The databases the server has open, by its own list (fbsvcmgr).
QStringList databasesInUse(const testenv::FirebirdLogin& login) {
  QProcess p;
  p.start("fbsvcmgr", {"localhost:service_mgr", "-user", login.user, "-password", login.password,
                       "info_svr_db_info"});
  if (!p.waitForFinished(30000) || p.exitCode() != 0) return {"(fbsvcmgr failed)"};
  QStringList open;
  for (const QByteArray& l : p.readAllStandardOutput().split('\n'))
    if (l.trimmed().startsWith("Database in use:")) open << QString::fromUtf8(l.trimmed().mid(16).trimmed());
  return open;
}

} // namespace

class TstCliRestore : public QObject {
  Q_OBJECT

  QTemporaryDir fTree;
  QString fExe, fDir, fIni, fBadIni, fGbk;
  testenv::FirebirdLogin fLogin;

  testenv::ProgramResult run(const QStringList& args, const QByteArray& input = {}) {
    return testenv::runProgram(fExe, args, fTree.filePath("xdg"), input);
  }

  // A configuration logged in with `password` (stored untried: some tests
  // want one the server refuses); no language key when `language` is empty.
  bool makeIni(const QString& path, const QString& password, const QByteArray& language = "english") {
    const QByteArray chosen = language.isEmpty() ? QByteArray() : "[DEFAULT]\nlanguage=" + language + "\n";
    return testenv::writeFile(path, "[DB]\ndbServer=localhost\n" + chosen) &&
           run({"--ini", path, "--set-db-login", "--no-check"}, (fLogin.user + '\n' + password + '\n').toUtf8()).exitCode == 0;
  }

private slots:
  void initTestCase() {
    QVERIFY(fTree.isValid());
    fExe = testenv::copyApp(fTree.path(), "norvik_clirestore_test");
    QVERIFY(!fExe.isEmpty());
    fLogin = testenv::firebirdLogin();
    QVERIFY2(!fLogin.user.isEmpty(), "no credentials from the Firebird test fixture");
    fDir = testenv::makeServerWritableDir(QStringLiteral("clirestore"));
    QVERIFY(!fDir.isEmpty());
    fIni = fTree.filePath("good.ini");
    fBadIni = fTree.filePath("bad.ini");
    QVERIFY(makeIni(fIni, fLogin.password));
    QVERIFY(makeIni(fBadIni, fLogin.password + "-wrong"));
    const QString src = fDir + "/src.fdb";
    QCOMPARE(fbtestdb::createDatabase(src, 31), QString());
    fGbk = fDir + "/2013122402_SRC.gbk";
    fb::ServiceClient service;
    QVERIFY(service.backup({"localhost", fLogin.user, fLogin.password}, src, fGbk, false).ok);
    QFile::remove(src);
  }
  void cleanupTestCase() {
    if (!fDir.isEmpty()) QDir(fDir).removeRecursively();
  }

  // Refused before anything is touched: exit 2, the reason on standard
  // error, the existing database unchanged.
  void refused_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("exists, no --replace") << QStringList{"--restore", "@gbk", "--to", "@existing"} << "--replace";
    QTest::newRow("page size") << QStringList{"--restore", "@gbk", "--to", "@new", "--page-size", "3000"}
                               << "--page-size";
    QTest::newRow("no --to") << QStringList{"--restore", "@gbk"} << "--to";
    QTest::newRow("--replace with --recreate") << QStringList{"--recreate", "@existing", "--replace"}
                                               << "does not go with";
    QTest::newRow("--keep-old alone") << QStringList{"--keep-old", "@new"} << "needs --restore or --recreate";
    QTest::newRow("missing backup") << QStringList{"--restore", "@dir/none.gbk", "--to", "@new"} << "none.gbk";
    QTest::newRow("keep-old exists") << QStringList{"--recreate", "@existing", "--keep-old", "@gbk"} << "exists";
  }
  void refused() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const QString existing = fDir + "/existing.fdb";
    if (!QFile::exists(existing)) QCOMPARE(fbtestdb::createDatabase(existing, 4), QString());
    const QByteArray before = digest(existing);
    for (QString& a : args) {
      a.replace("@gbk", fGbk).replace("@existing", existing).replace("@new", fDir + "/new.fdb");
      a.replace("@dir", fDir);
    }
    const testenv::ProgramResult r = run(QStringList{"--ini", fIni} + args);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QCOMPARE(digest(existing), before);
    QVERIFY(!QFile::exists(fDir + "/new.fdb"));
  }

  // The step texts follow the configured language, English when none is
  // configured; every run leaves its start and its end in the job log,
  // a failure as an error line with the reason.
  void languageAndJobLog_data() {
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("goodLogin");
    QTest::addColumn<QString>("step");      // a step line on standard output
    QTest::addColumn<QStringList>("lines"); // the new job-log lines, in order
    QTest::newRow("german, restore") << QByteArray("german") << "--restore" << true << "== Erledigt"
                                     << QStringList{"Restore aus \"@gbk\" gestartet",
                                                    "Restore aus \"@gbk\" erfolgreich"};
    QTest::newRow("none, restore") << QByteArray() << "--restore" << true << "== Done"
                                   << QStringList{"Restore from \"@gbk\" started",
                                                  "Restore from \"@gbk\" successful"};
    QTest::newRow("german, restore fails") << QByteArray("german") << "--restore" << false << "== Restore ..."
                                           << QStringList{"Restore aus \"@gbk\" gestartet",
                                                          "ERR: Restore aus \"@gbk\" fehlgeschlagen ("};
    QTest::newRow("czech, restore") << QByteArray("czech") << "--restore" << true << "== Hotovo"
                                    << QStringList{QString::fromUtf8("Obnovení z \"@gbk\" zahájeno"),
                                                   QString::fromUtf8("Obnovení z \"@gbk\" úspěšné")};
    QTest::newRow("italian, recreate fails") << QByteArray("italian") << "--recreate" << false << "== Backup ..."
                                             << QStringList{"Ricreazione del database avviata",
                                                            "ERR: Ricreazione del database non riuscita ("};
    QTest::newRow("english, recreate") << QByteArray("english") << "--recreate" << true << "== Backup..."
                                       << QStringList{"Re-creation of the database started",
                                                      "Re-creation of the database successful"};
    QTest::newRow("none, recreate fails") << QByteArray() << "--recreate" << false << "== Backup..."
                                          << QStringList{"Re-creation of the database started",
                                                         "ERR: Re-creation of the database failed ("};
  }
  void languageAndJobLog() {
    QFETCH(QByteArray, language);
    QFETCH(QString, command);
    QFETCH(bool, goodLogin);
    QFETCH(QString, step);
    QFETCH(QStringList, lines);
    const QString ini = fTree.filePath("lang.ini");
    QVERIFY(makeIni(ini, fLogin.password + (goodLogin ? "" : "-wrong"), language));
    const QString target = fDir + "/lang.fdb";
    if (command == "--recreate" && !QFile::exists(target)) QCOMPARE(fbtestdb::createDatabase(target, 3), QString());
    const QString logPath = fTree.filePath("data/log.txt");
    const qsizetype before = QFileInfo(logPath).size();

    const QStringList args = command == "--restore"
                                 ? QStringList{"--ini", ini, "--restore", fGbk, "--to", target, "--replace"}
                                 : QStringList{"--ini", ini, "--recreate", target};
    const testenv::ProgramResult r = run(args);
    QCOMPARE(r.exitCode, goodLogin ? 0 : 1);
    QVERIFY2(r.out.split('\n').contains(step), qPrintable(r.out.left(800)));

    const QStringList logged =
        QString::fromUtf8(testenv::readFile(logPath).mid(before)).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(logged.size(), lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
      const QString subject = " " + target + " -> ";
      QVERIFY2(logged[i].contains(subject + lines[i].replace("@gbk", fGbk)), qPrintable(logged[i]));
    }
    if (!goodLogin) QVERIFY2(!logged.last().endsWith("( "), qPrintable(logged.last())); // a reason is given
  }

  void restoreAndReplace() {
    const QString target = fDir + "/restored.fdb";
    testenv::ProgramResult r = run({"--ini", fIni, "--restore", fGbk, "--to", target, "--page-size", "16384"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(fb::kRestoreSuccess, Qt::CaseInsensitive), qPrintable(r.out.right(500)));
    QVERIFY(r.out.contains("== "));
    QCOMPARE(fbtestdb::countRows(target), 31);

    // Failing with --replace: the database stays as it was.
    bool ok = false;
    fbtestdb::runIsql("delete from items where id > 10; commit;\n", &ok, target);
    QVERIFY(ok);
    const QByteArray before = digest(target);
    r = run({"--ini", fBadIni, "--restore", fGbk, "--to", target, "--replace"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("the restore failed"), qPrintable(r.err));
    QCOMPARE(digest(target), before);
    QCOMPARE(QDir(fDir).entryList({".*.norvik-*.tmp"}, QDir::Files | QDir::Hidden), QStringList());

    r = run({"--ini", fIni, "--restore", fGbk, "--to", target, "--replace"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(fbtestdb::countRows(target), 31);

    // Replaced through a symbolic link: the file it names gets the new
    // database, the link stays.
    fbtestdb::runIsql("delete from items where id > 10; commit;\n", &ok, target);
    QVERIFY(ok);
    const QString link = fDir + "/link.fdb";
    QVERIFY(QFile::link("restored.fdb", link));
    r = run({"--ini", fIni, "--restore", fGbk, "--to", link, "--replace"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(fbtestdb::countRows(target), 31);
    QCOMPARE(QFileInfo(link).symLinkTarget(), QFileInfo(target).absoluteFilePath());
    QVERIFY(QFile::remove(link));
  }

  // A backup packed in parts (several cabinets) restores through --restore
  // as one archive, named by any of its cabinets; with a cabinet missing it
  // is refused before anything is touched.
  void restoreSplitArchive() {
    const QString src = fDir + "/big.fdb";
    QCOMPARE(fbtestdb::createDatabase(src, 20000), QString());
    fb::ServiceClient service;
    QVERIFY(service.backup({"localhost", fLogin.user, fLogin.password}, src, fDir + "/2013122402_BIG.gbk", false).ok);
    QFile::remove(src);
    qputenv("NORVIK_BACKUP_PART_BYTES", "65536");
    backupparts::packSet(fDir + '/', "2013122402_BIG.gbk", "2013122402_BIG.cab", {});
    qunsetenv("NORVIK_BACKUP_PART_BYTES");
    QVERIFY(QFile::remove(fDir + "/2013122402_BIG.gbk"));
    QVERIFY(QFile::exists(fDir + "/2013122402-003_BIG.cab"));

    const QString target = fDir + "/fromparts.fdb";
    testenv::ProgramResult r = run({"--ini", fIni, "--restore", fDir + "/2013122402-002_BIG.cab", "--to", target});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(fbtestdb::countRows(target), 20000);

    QVERIFY(QFile::rename(fDir + "/2013122402-003_BIG.cab", fDir + "/elsewhere.cab"));
    r = run({"--ini", fIni, "--restore", fDir + "/2013122402_BIG.cab", "--to", fDir + "/none.fdb"});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("2013122402-003_BIG.cab"), qPrintable(r.err));
    QVERIFY(!QFile::exists(fDir + "/none.fdb"));
  }

  // A stop (SIGTERM) while the server restores: the run ends at once with
  // exit 1, and nothing of it is left: beside a restore's target only the
  // backup; a re-creation puts the old database back under its name.
  void stopDuringRestore_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("restore") << "--restore";
    QTest::newRow("recreate") << "--recreate";
  }
  void stopDuringRestore() {
    QFETCH(QString, command);
    const QString dir = fDir + "/stop" + command;
    QVERIFY(QDir().mkpath(dir));
    QFile::setPermissions(dir, QFileDevice::Permissions(0x7777));
    const QString src = dir + "/big.fdb", gbk = dir + "/big.gbk";
    QCOMPARE(fbtestdb::createDatabase(src, 400000), QString());
    QStringList args{"--ini", fIni, command};
    QStringList left;
    if (command == "--restore") {
      fb::ServiceClient service;
      QVERIFY(service.backup({"localhost", fLogin.user, fLogin.password}, src, gbk, false).ok);
      QFile::remove(src);
      args << gbk << "--to" << dir + "/new.fdb";
      left = QStringList{"big.gbk"};
    } else {
      args << src;
      left = QStringList{"big.fdb"};
    }

    QProcess p;
    p.setProcessEnvironment(testenv::desktopFreeEnvironment(fTree.filePath("xdg")));
    p.start(fExe, args);
    QVERIFY(p.waitForStarted());
    // The server's restore has begun (a re-creation backs up first).
    QByteArray out;
    QVERIFY(QTest::qWaitFor([&] {
      out += p.readAllStandardOutput();
      return out.contains("gbak:restoring") || out.contains("gbak:created database") ||
             p.state() == QProcess::NotRunning;
    }, 120000));
    QVERIFY2(p.state() == QProcess::Running, "the restore ended before it could be stopped");
    QElapsedTimer t;
    t.start();
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(30000));
    QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), left);
    // The server's restore ended before the program did: it does not go on
    // filling a database nobody asked for any more (which, created after
    // the program had gone, would stay behind).
    const auto inDir = [&] {
      QStringList l;
      for (const QString& db : databasesInUse(fLogin))
        if (db.startsWith(dir + '/') || db.startsWith("(")) l << db;
      return l;
    };
    QCOMPARE(inDir(), QStringList());
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), left);
    if (command == "--recreate") QCOMPARE(fbtestdb::countRows(src), 400000);
  }

  void recreateKeepingOld() {
    const QString dir = fDir + "/rec";
    QVERIFY(QDir().mkpath(dir));
    QFile::setPermissions(dir, QFileDevice::Permissions(0x7777));
    const QString db = dir + "/MAIN.FDB", kept = dir + "/old.fdb";
    QCOMPARE(fbtestdb::createDatabase(db, 9), QString());
    const testenv::ProgramResult r = run({"--ini", fIni, "--recreate", db, "--page-size", "8192", "--keep-old", kept});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(fbtestdb::countRows(db), 9);
    QCOMPARE(fbtestdb::countRows(kept), 9);
    QCOMPARE(QDir(dir).entryList(QDir::Files), (QStringList{"MAIN.FDB", "old.fdb"}));
  }
};

QTEST_GUILESS_MAIN(TstCliRestore)
#include "tst_clirestore.moc"
