// --status and --verify of the real program, run as processes after a real
// backup of a real database: the exit codes a monitoring system relies on
// (0 good, 1 not, 2 unusable command line or configuration), the facts in
// text and JSON, broken archives each named with their fault, nothing
// written into the backup folders, and --deep's restore and validation on
// the server with its temporary files gone afterwards, also after a failed
// restore.
#include <QtTest>

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cab/cabfile.h"
#include "engine/jobs/backupparts.h"
#include "engine/joblog.h"
#include "fbtestdb.h"
#include "firebird/fbservices.h"
#include "testenv.h"

namespace {

// Every file and folder below `root` with its size and modification time.
QStringList snapshot(const QString& root) {
  QStringList entries;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo fi(it.next());
    entries << QStringLiteral("%1 %2 %3")
                   .arg(fi.absoluteFilePath().mid(root.size()))
                   .arg(fi.isDir() ? -1 : fi.size())
                   .arg(fi.lastModified().toMSecsSinceEpoch());
  }
  entries.sort();
  return entries;
}

// The value at "a/b/c" below `v`.
QJsonValue at(QJsonValue v, const QString& path) {
  for (const QString& key : path.split('/')) v = v.toObject().value(key);
  return v;
}

} // namespace

class TstCliHealth : public QObject {
  Q_OBJECT

  QTemporaryDir fTree;
  QString fExe, fDir, fDb, fIni, fArchive;
  testenv::FirebirdLogin fLogin;

  testenv::ProgramResult run(const QStringList& args, const QByteArray& input = {}) {
    return testenv::runProgram(fExe, args, fTree.filePath("xdg"), input);
  }

  QString logPath() const { return fTree.filePath("data/log.txt"); }

private slots:
  void initTestCase() {
    QVERIFY(fTree.isValid());
    fExe = testenv::copyApp(fTree.path(), "norvik_clihealth_test");
    QVERIFY(!fExe.isEmpty());
    fLogin = testenv::firebirdLogin();
    QVERIFY2(!fLogin.user.isEmpty(), "no credentials from the Firebird test fixture");
    fDir = testenv::makeServerWritableDir(QStringLiteral("clihealth"));
    QVERIFY(!fDir.isEmpty());
    fDb = fDir + "/DEMO.FDB";
    QCOMPARE(fbtestdb::createDatabase(fDb, 3000), QString());
    fIni = fTree.filePath("site.ini");
    QVERIFY(testenv::writeFile(fIni, QStringLiteral("[DB]\ndbServer=localhost\n[DEFAULT]\nlanguage=english\n"
                                           "sendMail=0\nsendSupportRequest=0\n"
                                           "[Databases]\ndb0=%1\n[Databases_UNC]\ndb0=%1\n")
                                .arg(fDb)
                                .toUtf8()));
    QCOMPARE(run({"--ini", fIni, "--set-db-login"}, (fLogin.user + '\n' + fLogin.password + '\n').toUtf8()).exitCode, 0);
    // --backup-once refuses (exit 3) while a copy under the program's own
    // name runs, as tests of the resident program start one for a moment.
    testenv::ProgramResult backup;
    for (int attempt = 0; attempt < 30; ++attempt) {
      backup = run({"--ini", fIni, "--backup-once"});
      if (backup.exitCode != 3) break;
      QTest::qWait(1000);
    }
    if (backup.exitCode == 3) QSKIP("another copy of the program keeps running on this machine");
    QVERIFY2(backup.exitCode == 0, qPrintable(backup.err));
    const QStringList archives = QDir(fDir + "/short").entryList({"*.cab"}, QDir::Files);
    QCOMPARE(archives.size(), 1);
    fArchive = archives[0];
  }
  void cleanupTestCase() {
    if (!fDir.isEmpty()) QDir(fDir).removeRecursively();
  }

  void usageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("--max-age no number") << QStringList{"--status", "--max-age", "soon"} << "--max-age";
    QTest::newRow("--json without --status") << QStringList{"--verify", "--json"} << "--json needs --status";
    QTest::newRow("--deep with a PATH") << QStringList{"--verify", "--deep", "/tmp"} << "give no PATH";
    QTest::newRow("no databases") << QStringList{"--ini", "@empty", "--status"} << "no databases configured";
    QTest::newRow("missing PATH") << QStringList{"--verify", "@missing"} << "no such file or folder";
  }
  void usageErrors() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QVERIFY(testenv::writeFile(fTree.filePath("empty.ini"), "[DB]\ndbServer=localhost\n"));
    for (QString& a : args) a.replace("@empty", fTree.filePath("empty.ini")).replace("@missing", fDir + "/none.cab");
    const testenv::ProgramResult r = run(args.contains("--ini") ? args : QStringList{"--ini", fIni} + args);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
  }

  // After the real backup: the database and its archive, exit 0; too old
  // for a limit of 0 hours; an error as the database's last log line.
  void status() {
    testenv::ProgramResult r = run({"--ini", fIni, "--status"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    QVERIFY2(r.out.contains(fDb + ": OK"), qPrintable(r.out));
    QVERIFY2(r.out.contains("short/" + fArchive), qPrintable(r.out));
    QVERIFY2(r.out.contains(fArchive + " ") && r.out.contains(QRegularExpression("log +\\[.*\\] " + fArchive)),
             qPrintable(r.out));

    r = run({"--ini", fIni, "--status", "--json"});
    QCOMPARE(r.exitCode, 0);
    QJsonParseError err;
    QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &err);
    QVERIFY2(err.error == QJsonParseError::NoError, qPrintable(r.out));
    QCOMPARE(doc["ok"].toBool(), true);
    QCOMPARE(doc["maxAgeHours"].toDouble(), 26.0);
    QJsonObject d = doc["databases"].toArray().at(0).toObject();
    QCOMPARE(d["database"].toString(), fDb);
    QCOMPARE(at(d, "newest/name").toString(), fArchive);
    QCOMPARE(at(d, "newest/size").toInteger(), QFileInfo(fDir + "/short/" + fArchive).size());
    QCOMPARE(at(d, "folders/short/count").toInt(), 1);
    QCOMPARE(at(d, "lastLogLine/text").toString(), fArchive);
    QCOMPARE(at(d, "lastLogLine/error").toBool(), false);

    r = run({"--ini", fIni, "--status", "--max-age", "0"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.out.contains(fDb + ": FAILED") && r.out.contains("limit 0 h"), qPrintable(r.out));

    const QByteArray log = testenv::readFile(logPath());
    QVERIFY(!log.isEmpty());
    auto restoreLog = qScopeGuard([&] { testenv::writeFile(logPath(), log); });
    QVERIFY(testenv::writeFile(logPath(), log + (formatLogLine(QDateTime::currentDateTime(), QLocale(), fDb,
                                                      "ERR: Backup of Databank was not possible!") +
                                        "\r\n")
                                           .toUtf8()));
    r = run({"--ini", fIni, "--status", "--json"});
    QCOMPARE(r.exitCode, 1);
    doc = QJsonDocument::fromJson(r.out.toUtf8());
    d = doc["databases"].toArray().at(0).toObject();
    QCOMPARE(doc["ok"].toBool(), false);
    QCOMPARE(at(d, "lastLogLine/error").toBool(), true);
    QVERIFY(d["problems"].toArray().at(0).toString().contains("error"));
  }

  // Sound archives pass; a flipped data byte, a cut-off archive and a file
  // that only carries the name each get their line; nothing is written.
  void verify() {
    const QString suspects = fDir + "/suspects";
    QVERIFY(QDir().mkpath(suspects));
    const QByteArray sound = testenv::readFile(fDir + "/short/" + fArchive);
    QVERIFY(sound.size() > 200);
    QByteArray flipped = sound;
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x01);
    QVERIFY(testenv::writeFile(suspects + "/sound.cab", sound));
    QVERIFY(testenv::writeFile(suspects + "/flipped.cab", flipped));
    QVERIFY(testenv::writeFile(suspects + "/truncated.cab", sound.left(sound.size() * 2 / 3)));
    QVERIFY(testenv::writeFile(suspects + "/foreign.cab", "PK\x03\x04 this is a zip, not a cabinet"));
    auto removeSuspects = qScopeGuard([&] { QDir(suspects).removeRecursively(); });
    const QStringList before = snapshot(fDir);

    testenv::ProgramResult r = run({"--ini", fIni, "--verify"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    QVERIFY2(r.out.contains("ok      " + fDir + "/short/" + fArchive), qPrintable(r.out));
    QVERIFY2(!r.out.contains("suspects"), qPrintable(r.out));

    r = run({"--ini", fIni, "--verify", suspects});
    QCOMPARE(r.exitCode, 1);
    const QStringList lines = r.out.split('\n');
    auto lineOf = [&](const QString& name) {
      for (const QString& l : lines)
        if (l.contains("/" + name)) return l;
      return QString();
    };
    QVERIFY2(lineOf("sound.cab").startsWith("ok "), qPrintable(r.out));
    QVERIFY2(lineOf("flipped.cab").startsWith("BROKEN ") && lineOf("flipped.cab").contains("checksum"),
             qPrintable(r.out));
    QVERIFY2(lineOf("truncated.cab").startsWith("BROKEN ") && lineOf("truncated.cab").contains("truncated"),
             qPrintable(r.out));
    QVERIFY2(lineOf("foreign.cab").startsWith("BROKEN ") && lineOf("foreign.cab").contains("not a cabinet"),
             qPrintable(r.out));

    QCOMPARE(snapshot(fDir), before);
  }

  // The newest archive restores into a temporary database and the server
  // validates it (seen in the server's trace); afterwards nothing of the
  // check is left. An archive whose backup file the server cannot restore
  // fails the check and leaves nothing behind either.
  void deep() {
    QFile conf(fTree.filePath("trace.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("services\n{\n  enabled = true\n  log_services = true\n}\n");
    conf.close();
    QProcess trace;
    trace.setProcessChannelMode(QProcess::MergedChannels);
    trace.start("fbtracemgr", {"-se", "localhost:service_mgr", "-user", fLogin.user, "-password", fLogin.password,
                               "-start", "-name", "norvik-deep", "-config", conf.fileName()});
    QVERIFY2(trace.waitForStarted(), "fbtracemgr did not start");
    auto stopTrace = qScopeGuard([&] {
      trace.kill();
      trace.waitForFinished();
    });
    QString traced;
    QTRY_VERIFY_WITH_TIMEOUT((traced += QString::fromUtf8(trace.readAll())).contains("Trace session ID"), 20000);

    const QStringList before = snapshot(fDir);
    testenv::ProgramResult r = run({"--ini", fIni, "--verify", "--deep"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    QVERIFY2(r.out.contains(fDb + ": " + fDir + "/short/" + fArchive + " restores and validates"), qPrintable(r.out));
    QCOMPARE(snapshot(fDir), before);
    const QRegularExpression validated("\"Repair Database\"\\s+" + QRegularExpression::escape(fDir) +
                                       "/\\.norvik_verify\\.fdb\\.norvik-\\w+-\\d+-[0-9a-z]+\\.tmp -VAL");
    QTRY_VERIFY2_WITH_TIMEOUT((traced += QString::fromUtf8(trace.readAll())).contains(validated),
                              qPrintable(traced.mid(traced.indexOf("norvik_verify") - 300, 1500)), 20000);

    // A newer archive holding something that is no backup.
    const QString junk = fDir + "/2099010100_DEMO.gbk";
    QVERIFY(testenv::writeFile(junk, QByteArray(70000, 'j')));
    {
      TCABFile cab;
      cab.setCABFile(fDir + "/short/2099010100_DEMO.cab");
      cab.CABFileContents()->Clear();
      cab.CABFileContents()->Add()->Name = junk;
      QVERIFY(cab.Compress());
    }
    QFile::remove(junk);
    auto removeJunk = qScopeGuard([&] { QFile::remove(fDir + "/short/2099010100_DEMO.cab"); });
    const QStringList withJunk = snapshot(fDir);
    r = run({"--ini", fIni, "--verify", "--deep"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.out.contains("FAILED  " + fDb + ": the restore failed"), qPrintable(r.out));
    QCOMPARE(snapshot(fDir), withJunk);
  }

  // A newer backup packed in parts: --verify reads each of its cabinets,
  // and --deep streams the parts one after the other into the restore.
  void splitArchive() {
    const QString gbk = fDir + "/2098010100_DEMO.gbk";
    fb::ServiceClient service;
    QVERIFY(service.backup({"localhost", fLogin.user, fLogin.password}, fDb, gbk, false).ok);
    const QString packedGbk = fDir + "/short/2098010100_DEMO.gbk";
    QVERIFY(QFile::rename(gbk, packedGbk));
    qputenv("NORVIK_BACKUP_PART_BYTES", "32768");
    backupparts::packSet(fDir + "/short/", "2098010100_DEMO.gbk", "2098010100_DEMO.cab", {});
    qunsetenv("NORVIK_BACKUP_PART_BYTES");
    QVERIFY(QFile::remove(packedGbk));
    const QStringList cabinets = QDir(fDir + "/short").entryList({"2098010100*DEMO.cab"}, QDir::Files);
    auto removeSet = qScopeGuard([&] {
      for (const QString& c : cabinets) QFile::remove(fDir + "/short/" + c);
    });
    QVERIFY2(cabinets.size() >= 2, qPrintable(cabinets.join(' ')));

    testenv::ProgramResult r = run({"--ini", fIni, "--verify"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    for (const QString& c : cabinets) QVERIFY2(r.out.contains(c), qPrintable(r.out));
    r = run({"--ini", fIni, "--verify", "--deep"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    QVERIFY2(r.out.contains(fDb + ": " + fDir + "/short/2098010100_DEMO.cab restores and validates"), qPrintable(r.out));
  }
};

QTEST_GUILESS_MAIN(TstCliHealth)
#include "tst_clihealth.moc"
