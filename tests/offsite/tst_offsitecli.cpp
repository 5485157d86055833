// The off-site commands of the real program against the Ceph gateway and
// the Firebird test server: a database backed up by the backup job with
// off-site copies on (encrypted, packed as a cabinet set), then listed
// (--list-offsite), uploaded again on demand to another prefix
// (--upload-offsite), restored from the bucket into a new database with every
// row (--restore s3://...), read through with every checksum and caught
// when an object was damaged (--verify s3://...), and watched by --status,
// --json and --prometheus after the upload and when the newest off-site
// archive is too old. The private key lives only in the restoring user's
// keyring (GNUPGHOME), the machine's keyring holds the public one.
#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/time.h>
#include <unistd.h>

#include "config/datamodule.h"
#include "engine/bkuphandler.h"
#include "engine/jobs/backupjob.h"
#include "offsite/offsitecrypto.h"
#include "offsite/s3client.h"
#include "platform/tempfiles.h"
#include "fbtestdb.h"
#include "testdoubles.h"
#include "testenv.h"

namespace {

const int kRows = 3000;

// The value of the sample `metric` of `database` in a Prometheus text; NaN when there is none.
double sample(const QString& text, const QString& metric, const QString& database) {
  const QString head = QStringLiteral("%1{database=\"%2\"} ").arg(metric, database);
  for (const QString& line : text.split(u'\n'))
    if (line.startsWith(head)) {
      const QString v = line.mid(head.size());
      return v == u"+Inf" ? std::numeric_limits<double>::infinity() : v.toDouble();
    }
  return std::numeric_limits<double>::quiet_NaN();
}

} // namespace

class TstOffsiteCli : public QObject {
  Q_OBJECT

  QTemporaryDir fTmp;
  testenv::S3Login fS3;
  OffsiteSettings fSettings;
  QString fExe, fIni, fDbDir, fDb, fHome, fPrefix;
  QStringList fObjects; // keys of the uploaded set, first cabinet first

  testenv::ProgramResult run(const QStringList& args) {
    return testenv::runProgram(fExe, QStringList{"--ini", fIni} + args, fTmp.filePath("xdg"));
  }
  QString url(const QString& key) const { return QStringLiteral("s3://%1/%2").arg(fSettings.bucket, key); }

  bool gpg(const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.start("gpg", QStringList{"--homedir", fHome, "--batch"} + args);
    const bool ok = p.waitForFinished(60000) && p.exitCode() == 0;
    if (out) *out = p.readAllStandardOutput();
    if (!ok) qWarning() << p.readAllStandardError();
    return ok;
  }

private slots:
  void initTestCase() {
    fS3 = testenv::s3Login();
    if (fS3.endpoint.isEmpty()) QSKIP("no S3 gateway (scripts/ceph-test-service.sh start FILE; scripts/test.sh does so)");
    QVERIFY2(QUrl(fS3.endpoint).host() == u"127.0.0.1", "the test gateway must be on loopback");
    QVERIFY(fTmp.isValid());
    qputenv("NORVIK_BACKUP_PART_BYTES", "32768"); // the backup becomes a cabinet set

    // The restoring user's key pair, in their own keyring (GNUPGHOME of the commands).
    fHome = fTmp.filePath("gnupg");
    QVERIFY(QDir().mkpath(fHome));
    QFile::setPermissions(fHome, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(gpg({"--passphrase", "", "--quick-gen-key", "Restore <restore@example.invalid>", "default", "default",
                 "never"}));
    QByteArray colons;
    QVERIFY(gpg({"--with-colons", "--list-keys"}, &colons));
    const QString fpr = QString::fromLatin1(colons.mid(colons.indexOf("\nfpr:"))).section(u':', 9, 9);
    QCOMPARE(fpr.size(), 40);
    QVERIFY(gpg({"--armor", "--output", fTmp.filePath("public.asc"), "--export", fpr}));
    qputenv("GNUPGHOME", fHome.toLocal8Bit());

    fSettings.enabled = true;
    fSettings.endpoint = fS3.endpoint;
    fSettings.region = fS3.region;
    fSettings.bucket = QStringLiteral("norvik-cli-%1").arg(::getpid());
    fSettings.prefix = QStringLiteral("office-7");
    fPrefix = QStringLiteral("office-7/MAIN/");
    fSettings.accessKey = fS3.accessKey;
    fSettings.secretKey = fS3.secretKey;
    fSettings.recipients = {fpr};
    QVERIFY(offsite::S3Client(fSettings).createBucket(false).ok);

    // The machine: a database, its configuration, the public key in its keyring.
    Tdm_data data;
    QVERIFY2(!testdoubles::useTestServer(data).user.isEmpty(), "no credentials from the Firebird test fixture");
    fDbDir = testenv::makeServerWritableDir(QStringLiteral("offsitecli"));
    QVERIFY(!fDbDir.isEmpty());
    fDb = fDbDir + "/MAIN.FDB";
    QCOMPARE(fbtestdb::createDatabase(fDb, kRows), QString());
    QVERIFY(QDir().mkpath(fTmp.filePath("data")));
    fIni = fTmp.filePath("data/norvik_backup.ini");
    QVERIFY(offsite::importKey(fTmp.filePath("public.asc"), offsite::keyringDir(fTmp.filePath("data"))).ok);
    data.openIni(fIni);
    data.dbNames = {testdoubles::entry(fDb)};
    data.backupTimes = {QStringLiteral("02:00")};
    data.offsite = fSettings;
    QVERIFY(data.writeIniFile());
    fExe = testenv::copyApp(fTmp.filePath("app"), "norvik_offsitecli_test");
    QVERIFY(!fExe.isEmpty());

    // The backup job of this hour, with its upload.
    dm_data = &data;
    {
      testdoubles::EngineRun<> engine(fTmp.filePath("log.txt"), this);
      const QDateTime now = QDateTime::currentDateTime();
      engine.engine->setClock([now] { return now; });
      EngineJobs jobs = engine.engine->jobs();
      jobs.backup = backupjob::doBackup;
      engine.engine->setJobs(jobs);
      engine.engine->doBackup(false, false, false);
      const QString log = testdoubles::logLines(engine.log).join(u'\n');
      QVERIFY2(!log.contains("ERR") && log.contains("off-site: 1 archive(s) uploaded"), qPrintable(log));
    }
    dm_data = nullptr;
    QList<offsite::S3Object> objects;
    QVERIFY(offsite::S3Client(fSettings).listObjects(fPrefix, &objects).ok);
    for (const offsite::S3Object& o : objects) fObjects << o.key;
    // The first cabinet (no "-NNN" after the hour) first.
    std::sort(fObjects.begin(), fObjects.end(), [this](const QString& a, const QString& b) {
      const bool fa = a.mid(fPrefix.size()).contains(u'-'), fb = b.mid(fPrefix.size()).contains(u'-');
      return fa == fb ? a < b : !fa;
    });
    QVERIFY2(fObjects.size() >= 2, qPrintable(fObjects.join(u' '))); // a set: more than one cabinet
    QVERIFY(fObjects[0].endsWith("_MAIN.cab.gpg"));
  }
  void cleanupTestCase() {
    if (!fDbDir.isEmpty()) QDir(fDbDir).removeRecursively();
    if (!fHome.isEmpty()) QProcess::execute("gpgconf", {"--homedir", fHome, "--kill", "gpg-agent"});
  }

  // The set is one archive with its cabinets; a database that is not
  // configured is refused.
  void listOffsite() {
    const testenv::ProgramResult r = run({"--list-offsite", "MAIN"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(QStringLiteral("s3://%1/office-7/MAIN/").arg(fSettings.bucket)), qPrintable(r.out));
    const QString first = fObjects[0].mid(fPrefix.size());
    const QStringList lines = r.out.split(u'\n');
    const auto archiveLine = std::find_if(lines.cbegin(), lines.cend(), [&](const QString& l) {
      return l.trimmed().startsWith(first);
    });
    QVERIFY2(archiveLine != lines.cend(), qPrintable(r.out));
    QVERIFY2(archiveLine->contains(QStringLiteral("set of %1 cabinets").arg(fObjects.size())), qPrintable(r.out));
    for (const QString& key : fObjects) QVERIFY2(r.out.contains(key.mid(fPrefix.size())), qPrintable(key));
    QCOMPARE(run({"--list-offsite", "NOSUCH"}).exitCode, 2);
  }

  // The catch-up on demand, into a prefix of its own: every cabinet of the
  // database's archive goes up, one line each; a second run finds nothing
  // to do; a database that is not configured is refused.
  void uploadOffsite() {
    Tdm_data data;
    const QString ini = fTmp.filePath("data/upload.ini");
    data.openIni(ini);
    data.dbNames = {testdoubles::entry(fDb)};
    data.backupTimes = {QStringLiteral("02:00")};
    data.offsite = fSettings;
    data.offsite.prefix = QStringLiteral("office-8");
    QVERIFY(data.writeIniFile());
    const auto upload = [&](const QStringList& args) {
      return testenv::runProgram(fExe, QStringList{"--ini", ini, "--upload-offsite"} + args, fTmp.filePath("xdg"));
    };

    const QString logFile = fTmp.filePath("app/data/log.txt");
    const auto loggedSince = [&](qsizetype from) { return QString::fromUtf8(testenv::readFile(logFile).mid(from)); };
    qsizetype logBefore = QFileInfo(logFile).size();
    const testenv::ProgramResult first = upload({"MAIN"});
    QVERIFY2(first.exitCode == 0, qPrintable(first.out + first.err));
    QVERIFY2(loggedSince(logBefore).contains(QStringLiteral("archive(s) uploaded to bucket %1").arg(fSettings.bucket)),
             qPrintable(loggedSince(logBefore)));
    QStringList keys;
    offsite::S3Client client(data.offsite);
    QList<offsite::S3Object> objects;
    const QString prefix = QStringLiteral("office-8/MAIN/");
    QVERIFY(client.listObjects(prefix, &objects).ok);
    for (const offsite::S3Object& o : objects) keys << o.key.mid(prefix.size());
    QStringList expected = fObjects;
    expected.replaceInStrings(fPrefix, QString());
    keys.sort();
    expected.sort();
    QCOMPARE(keys, expected);
    for (const QString& key : std::as_const(keys))
      QVERIFY2(first.out.contains(QStringLiteral("uploaded s3://%1/office-8/MAIN/%2").arg(fSettings.bucket, key)),
               qPrintable(first.out));

    const testenv::ProgramResult again = upload({});
    QVERIFY2(again.exitCode == 0, qPrintable(again.out + again.err));
    QVERIFY2(!again.out.contains("uploaded"), qPrintable(again.out));
    const testenv::ProgramResult unknown = upload({"NOSUCH"});
    QCOMPARE(unknown.exitCode, 2);
    QVERIFY2(unknown.err.contains("NOSUCH is no configured database"), qPrintable(unknown.err));
    // A store that cannot be reached: a failure in the exit code, on
    // stderr and in the job log alike (for a database of its own: --status
    // judges the last job-log line of each).
    const QString other = fDbDir + "/OTHER.FDB";
    QVERIFY(testenv::writeFile(other, "stands for a database"));
    data.dbNames = {testdoubles::entry(other)};
    data.offsite.endpoint = QStringLiteral("http://127.0.0.1:9");
    QVERIFY(data.writeIniFile());
    qputenv("NORVIK_OFFSITE_TIME_LIMIT_MS", "3000");
    logBefore = QFileInfo(logFile).size();
    const testenv::ProgramResult unreachable = upload({});
    qunsetenv("NORVIK_OFFSITE_TIME_LIMIT_MS");
    QCOMPARE(unreachable.exitCode, 1);
    QVERIFY2(unreachable.err.contains("ERR: off-site copy not made"), qPrintable(unreachable.err));
    const QString logged = loggedSince(logBefore);
    QVERIFY2(logged.contains(other) && logged.contains("ERR: off-site copy not made"), qPrintable(logged));
  }

  // Every row comes back, from the bucket alone, and the temporary
  // cabinets are gone afterwards, with those a killed run left.
  void restoreFromOffsite() {
    const QString left = fTmp.filePath(QStringLiteral("data/tmp/.2020010102_MAIN.cab.gpg.norvik-%1-%2-1.tmp")
                                           .arg(tempfiles::hostTag())
                                           .arg(testenv::deadPid()));
    QVERIFY(QDir().mkpath(left));
    QVERIFY(testenv::writeFile(left + "/2020010102_MAIN.cab", "decrypted"));
    const QByteArray leftPath = QFile::encodeName(left);
    const struct timeval old[2] = {{1577836800, 0}, {1577836800, 0}};  // 2020-01-01
    QCOMPARE(::utimes(leftPath.constData(), old), 0);
    const QString target = fDbDir + "/RESTORED.FDB";
    const testenv::ProgramResult r = run({"--restore", url(fObjects[0]), "--to", target});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    QCOMPARE(fbtestdb::countRows(target), kRows);
    QCOMPARE(QDir(fTmp.filePath("data/tmp")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    // Named by a further cabinet: the same archive. The target exists: refused untouched.
    const testenv::ProgramResult again = run({"--restore", url(fObjects[1]), "--to", target});
    QCOMPARE(again.exitCode, 2);
    const qsizetype logBefore = QFileInfo(fTmp.filePath("app/data/log.txt")).size();
    const testenv::ProgramResult missing = run({"--restore", url(fPrefix + "2001010102_MAIN.cab.gpg"), "--to",
                                                fDbDir + "/NONE.FDB"});
    QCOMPARE(missing.exitCode, 1);
    QVERIFY2(missing.err.contains("no such object"), qPrintable(missing.err));
    // A download that failed is an error line of the job log too.
    const QString logged = QString::fromUtf8(testenv::readFile(fTmp.filePath("app/data/log.txt")).mid(logBefore));
    QVERIFY2(logged.contains("ERR") && logged.contains("2001010102_MAIN.cab.gpg") && logged.contains("no such object"),
             qPrintable(logged));
    QVERIFY(!QFileInfo::exists(fDbDir + "/NONE.FDB"));
  }

  // The set verifies whole; with a byte of its further cabinet changed on
  // the server it does not -- encrypted (GnuPG's integrity check) or plain
  // (a plain copy of the set: the cabinet's checksums).
  void verifyCatchesDamage_data() {
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<bool>("damaged");
    QTest::newRow("encrypted, whole") << true << false;
    QTest::newRow("encrypted, damaged") << true << true;
    QTest::newRow("plain, whole") << false << false;
    QTest::newRow("plain, damaged") << false << true;
  }
  void verifyCatchesDamage() {
    QFETCH(bool, encrypted);
    QFETCH(bool, damaged);
    offsite::S3Client client(fSettings);
    // What this case changed in the bucket is put back, whatever the outcome.
    struct Undo {
      offsite::S3Client& client;
      QStringList plainKeys;
      QString damagedKey, original;
      ~Undo() {
        for (const QString& k : plainKeys) client.deleteObject(k);
        if (!damagedKey.isEmpty()) client.putFile(damagedKey, original);
      }
    } undo{client, {}, {}, {}};
    QStringList keys = fObjects;
    for (int i = 0; i < fObjects.size(); ++i) {
      const QString file = fTmp.filePath(QStringLiteral("object%1").arg(i));
      QFile::remove(file);
      QByteArray body;
      QVERIFY(client.getObject(fObjects[i], [&](const char* d, size_t n) {
                      body.append(d, qsizetype(n));
                      return true;
                    }).ok);
      QVERIFY(testenv::writeFile(file, body));
      if (encrypted) continue;
      QVERIFY(gpg({"--output", file + ".plain", "--yes", "--decrypt", file}));
      keys[i].chop(4); // without ".gpg"
      QVERIFY(client.putFile(keys[i], file + ".plain").ok);
      undo.plainKeys << keys[i];
    }
    if (damaged) {
      const QString file = fTmp.filePath("object1") + (encrypted ? "" : ".plain");
      QByteArray body = testenv::readFile(file);
      body[body.size() * 2 / 3] = char(body[body.size() * 2 / 3] ^ 0x20);
      QVERIFY(testenv::writeFile(file + ".damaged", body));
      if (encrypted) {
        undo.damagedKey = keys[1];
        undo.original = file;
      }
      QVERIFY(client.putFile(keys[1], file + ".damaged").ok);
    }

    const testenv::ProgramResult r = run({"--verify", url(keys[0])});
    QCOMPARE(r.exitCode, damaged ? 1 : 0);
    QVERIFY2(r.out.startsWith((damaged ? "BROKEN  " : "ok      ") + url(keys[0])), qPrintable(r.out + r.err));
  }

  // After the upload the newest off-site archive is the one just made; when
  // the bucket holds only an old one, --status fails and says why.
  void statusAndPrometheus() {
    const testenv::ProgramResult text = run({"--status", "--max-age", "2"});
    QVERIFY2(text.exitCode == 0, qPrintable(text.out + text.err));
    QVERIFY2(text.out.contains(QStringLiteral("off-site") + QString(1, u' ')) &&
                 text.out.contains(fObjects[0].mid(fPrefix.size())),
             qPrintable(text.out));
    QVERIFY2(!text.out.contains("off-site archive is"), qPrintable(text.out));
    const QJsonObject db = QJsonDocument::fromJson(run({"--status", "--json"}).out.toUtf8())
                               .object()["databases"].toArray()[0].toObject();
    QCOMPARE(db["offsite"]["newest"]["name"].toString(), fObjects[0].mid(fPrefix.size()));
    const testenv::ProgramResult prom = run({"--status", "--prometheus"});
    qint64 setSize = 0;
    offsite::S3Client client(fSettings);
    QList<offsite::S3Object> objects;
    QVERIFY(client.listObjects(fPrefix, &objects).ok);
    for (const offsite::S3Object& o : objects) setSize += o.size;
    QVERIFY2(sample(prom.out, "norvik_backup_offsite_newest_archive_age_seconds", fDb) < 2 * 3600, qPrintable(prom.out));
    QCOMPARE(sample(prom.out, "norvik_backup_offsite_newest_archive_size_bytes", fDb), double(setSize));
    QVERIFY(sample(prom.out, "norvik_backup_newest_archive_age_seconds", fDb) < 2 * 3600);
    QVERIFY(sample(prom.out, "norvik_backup_newest_archive_size_bytes", fDb) > 0);
    QCOMPARE(sample(prom.out, "norvik_backup_offsite_reachable", fDb), 1.0);
    QVERIFY2(prom.out.contains("# TYPE norvik_backup_offsite_newest_archive_age_seconds gauge"), qPrintable(prom.out));

    // Only an archive of three days ago is left off-site.
    const QString oldName = QDateTime::currentDateTime().addDays(-3).toString("yyyyMMddHH") + "_MAIN.cab.gpg";
    const QString file = fTmp.filePath("old");
    QVERIFY(testenv::writeFile(file, "old"));
    QVERIFY(client.putFile(fPrefix + oldName, file).ok);
    for (const QString& key : std::as_const(fObjects)) QVERIFY(client.deleteObject(key).ok);
    const testenv::ProgramResult stale = run({"--status", "--max-age", "26"});
    QCOMPARE(stale.exitCode, 1);
    QVERIFY2(stale.out.contains("newest off-site archive is 3.0 d old (limit 26 h)"), qPrintable(stale.out));
    const testenv::ProgramResult staleProm = run({"--status", "--prometheus"});
    const double age = sample(staleProm.out, "norvik_backup_offsite_newest_archive_age_seconds", fDb);
    QVERIFY2(age > 71 * 3600 && age < 73 * 3600, qPrintable(staleProm.out));
    QCOMPARE(sample(staleProm.out, "norvik_backup_healthy", fDb), 0.0);
    QCOMPARE(sample(staleProm.out, "norvik_backup_offsite_newest_archive_size_bytes", fDb), 3.0);
  }
};

QTEST_GUILESS_MAIN(TstOffsiteCli)
#include "tst_offsitecli.moc"
