// The configuration check: each mistake that would quietly turn backups off
// is named with its section and key; a sound file has no problem; a running
// process says each problem of an unchanged file once; what this machine can
// tell of database files and of the Firebird server's folder rights.
#include <QtTest>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/configcheck.h"
#include "config/inifile.h"
#include "engine/configreport.h"
#include "testenv.h"

namespace {

// Files under /srv exist, except those named "missing"; /rights/ is a
// folder the server cannot write; paths with backslashes are not seen.
DatabaseFileFacts fakeProbe(const QString&, const QString& local) {
  DatabaseFileFacts f;
  if (local.contains(u'\\')) return f;
  f.visible = true;
  f.exists = !local.contains(QLatin1String("missing"));
  if (local.startsWith(QLatin1String("/rights/"))) f.folderProblem = QStringLiteral("server cannot write");
  return f;
}

const QByteArray kSound = "; a comment\n"
                          "[DB]\ndbServer=localhost\nss_name=Site\nconnectInfo=x\n"
                          "[COPIES]\ndir_copies=/mnt/usb\n"
                          "[EMAIL]\nhost=127.0.0.1\nmailAuth=0\nreceiveEmail_3=a@b.c\n"
                          "[DEFAULT]\nlanguage=english\nstorageDays=30\nsendMail=0\nsendSupportRequest=0\n"
                          "Deflate=ZLib\n"
                          "[usb]\nPort=10001\nstartServer=1\ntrustedHosts=127.0.0.1\nlistenAddress=127.0.0.1\n"
                          "[NOTIFY]\ncontact=x\n[SERVICES]\nFirebirdServerDefaultInstance=firebird3.0\n"
                          "[Databases]\ndb0=/srv/a.fdb\ndb1=C:\\db\\b.fdb\n"
                          "[Databases_UNC]\ndb0=/srv/a.fdb\ndb1=\\\\srv\\share\\b.fdb\n"
                          "[BackupTimes]\nbT0=02:00\nbT1=23:00\n[TestBackupTimes]\ntBT0=02:00\n"
                          "[copyTimes]\ncT0=00:00\n[restartTimes]\nrT0=04:00\n";

QList<ConfigProblem> check(const QByteArray& text) {
  IniFile ini(QStringLiteral("/nonexistent/site.ini"));
  ini.setBytes(text);
  return checkConfiguration(ini, fakeProbe);
}

QString describe(const QList<ConfigProblem>& ps) {
  QStringList l;
  for (const ConfigProblem& p : ps) l << problemText(p);
  return l.join(u'\n');
}

} // namespace

class TstConfigCheck : public QObject {
  Q_OBJECT

private slots:
  void soundFileHasNoProblem() { QVERIFY2(check(kSound).isEmpty(), qPrintable(describe(check(kSound)))); }

  // The commented example the package installs names only sections and keys
  // the program reads, with hours it would run.
  void shippedExampleHasNoProblem() {
    const QByteArray example = testenv::readFile(testenv::sourceDir() + "/packaging/norvik_backup.ini.example");
    QVERIFY(example.contains("[OFFSITE]"));
    QVERIFY2(check(example).isEmpty(), qPrintable(describe(check(example))));
  }

  // One mistake added to a sound file: exactly one problem, at the right
  // place, saying what is wrong.
  void eachMistakeIsNamed_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("says");
    QTest::newRow("misspelt list section")
        << kSound + "[Databases_UCN]\ndb0=/srv/c.fdb\n" << "Databases_UCN" << "" << "did you mean [Databases_UNC]";
    QTest::newRow("unknown key") << QByteArray(kSound).replace("storageDays", "storageDay") << "DEFAULT"
                                 << "storageDay" << "unknown key";
    QTest::newRow("section twice") << kSound + "[BackupTimes]\nbT0=05:00\n" << "BackupTimes" << ""
                                   << "only the first";
    QTest::newRow("hour without its zeros") << QByteArray(kSound).replace("bT1=23:00", "bT1=13:0")
                                            << "BackupTimes" << "bT1" << "\"13:0\"";
    QTest::newRow("hour 24") << QByteArray(kSound).replace("rT0=04:00", "rT0=24:00") << "RestartTimes" << "rT0"
                             << "never runs";
    QTest::newRow("half hour") << QByteArray(kSound).replace("cT0=00:00", "cT0=00:30") << "CopyTimes" << "cT0"
                               << "never runs";
    QTest::newRow("lists of different lengths")
        << QByteArray(kSound).replace("[Databases_UNC]\n", "[Databases_UNC]\ndbX=/srv/x.fdb\n") << "Databases_UNC"
        << "" << "paired by position";
    QTest::newRow("empty half of a pair") << QByteArray(kSound).replace("db0=/srv/a.fdb\ndb1=C:", "db0=\ndb1=C:")
                                          << "Databases" << "db0" << "empty";
    QTest::newRow("missing database file") << QByteArray(kSound).replace("/srv/a.fdb", "/srv/missing.fdb")
                                           << "Databases_UNC" << "db0" << "does not exist";
    QTest::newRow("folder the server cannot write") << QByteArray(kSound).replace("/srv/a.fdb", "/rights/a.fdb")
                                                    << "Databases_UNC" << "db0" << "server cannot write";
    QTest::newRow("port too large") << QByteArray(kSound).replace("Port=10001", "Port=70000") << "USB" << "Port"
                                    << "70000 is outside 1..65535";
    QTest::newRow("port zero") << QByteArray(kSound).replace("Port=10001", "Port=0") << "USB" << "Port"
                               << "outside";
    QTest::newRow("port no number") << QByteArray(kSound).replace("Port=10001", "Port=ten") << "USB" << "Port"
                                    << "no number";
    QTest::newRow("deflate library unknown") << QByteArray(kSound).replace("Deflate=ZLib", "Deflate=gzip")
                                             << "DEFAULT" << "Deflate" << "\"gzip\" is neither isal nor zlib";
  }
  void eachMistakeIsNamed() {
    QFETCH(QByteArray, text);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, says);
    const QList<ConfigProblem> ps = check(text);
    QVERIFY2(ps.size() == 1, qPrintable(describe(ps)));
    QCOMPARE(ps[0].section, section);
    QCOMPARE(ps[0].key, key);
    QVERIFY2(ps[0].text.contains(says), qPrintable(ps[0].text));
  }

  // Nothing to back up is always named; a file without databases is not
  // a sound one.
  void noDatabaseIsAProblem() {
    for (const QByteArray& text : {QByteArray(), QByteArray("[DB]\ndbServer=localhost\n"),
                                   QByteArray("[Databases]\ndb0=\n[Databases_UNC]\ndb0=\n")}) {
      const QList<ConfigProblem> ps = check(text);
      QVERIFY2(std::any_of(ps.cbegin(), ps.cend(),
                           [](const ConfigProblem& p) {
                             return p.section == u"Databases" && p.key.isEmpty() && p.text.contains("no database");
                           }),
               qPrintable(describe(ps)));
    }
    QCOMPARE(problemLogText(check({}).first()), QStringLiteral("ERR: [Databases]: no database configured; "
                                                               "nothing is backed up"));
  }

  // A running process names a problem of an unchanged file once; a change
  // of the file names every problem again, and a new problem of the same
  // file is named at once.
  void reportedOncePerContent() {
    IniFile ini(QStringLiteral("/nonexistent/site.ini"));
    ini.setBytes("[BackupTimes]\nbT0=13:0\n[Databases]\ndb0=/srv/a.fdb\n[Databases_UNC]\ndb0=/srv/a.fdb\n");
    ReportedConfigProblems reported;
    const QList<ConfigProblem> first = checkConfiguration(ini, fakeProbe);
    QCOMPARE(reported.fresh(ini, first).size(), 1);
    QVERIFY(reported.fresh(ini, first).isEmpty());
    const QList<ConfigProblem> more = first + QList<ConfigProblem>{{"Databases_UNC", "db0", "vanished"}};
    QCOMPARE(reported.fresh(ini, more).size(), 1);
    ini.setBytes(ini.toBytes() + "[BackupTimes2]\n");
    QCOMPARE(reported.fresh(ini, checkConfiguration(ini, fakeProbe)).size(), 2);
  }

  // The probe of this machine: a file it cannot see is not judged; a
  // missing file is; a folder the Firebird server's account cannot write
  // is named, and is not once that account owns it.
  void probeOfThisMachine() {
    const DatabaseFileFacts windows = probeDatabaseFile("C:\\db\\a.fdb", "\\\\srv\\share\\a.fdb");
    QVERIFY(!windows.visible);
    QTemporaryDir dir;
    const QString db = dir.filePath("a.fdb");
    const DatabaseFileFacts missing = probeDatabaseFile(db, db);
    QVERIFY(missing.visible);
    QVERIFY(!missing.exists);

    QVERIFY(testenv::writeFile(db, "x"));
    const passwd* fb = ::getpwnam("firebird");
    if (!fb || ::geteuid() != 0) QSKIP("needs root and a user firebird to set the folder's owner");
    const QByteArray folder = QFile::encodeName(dir.path());
    QCOMPARE(::chown(folder.constData(), 0, 0), 0);
    QCOMPARE(::chmod(folder.constData(), 0755), 0);
    const DatabaseFileFacts closed = probeDatabaseFile(db, db);
    QVERIFY(closed.exists);
    QVERIFY2(closed.folderProblem.contains("cannot write") && closed.folderProblem.contains("0755"),
             qPrintable(closed.folderProblem));
    // A server on another machine (Windows path) is not judged by our rights.
    QVERIFY(probeDatabaseFile("C:\\db\\a.fdb", db).folderProblem.isEmpty());
    // The group firebird with write rights, as the README tells.
    QCOMPARE(::chown(folder.constData(), 0, fb->pw_gid), 0);
    QCOMPARE(::chmod(folder.constData(), 02775), 0);
    QVERIFY2(probeDatabaseFile(db, db).folderProblem.isEmpty(), qPrintable(probeDatabaseFile(db, db).folderProblem));
    QCOMPARE(::chown(folder.constData(), fb->pw_uid, 0), 0);
    QCOMPARE(::chmod(folder.constData(), 0755), 0);
    QVERIFY(probeDatabaseFile(db, db).folderProblem.isEmpty());
  }
};

QTEST_GUILESS_MAIN(TstConfigCheck)
#include "tst_configcheck.moc"
