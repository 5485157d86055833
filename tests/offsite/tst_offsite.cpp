// The off-site copy against a real S3 gateway (a single-node Ceph with
// radosgw on 127.0.0.1, started by scripts/ceph-test-service.sh): archives
// and cabinet sets uploaded with checksums the server checks, sizes right,
// readable by an independent client (s3cmd) and, encrypted, by plain gpg;
// retention within the database's own prefix; object lock; connections cut
// midway; multipart uploads completed or aborted, never left half.
#include <QtTest>

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <unistd.h>

#include "config/datamodule.h"
#include "engine/bkuphandler.h"
#include "engine/jobs/backupjob.h"
#include "engine/jobs/backupparts.h"
#include "engine/jobs/offsitejob.h"
#include "offsite/offsitecrypto.h"
#include "offsite/s3client.h"
#include "fbtestdb.h"
#include "testdoubles.h"
#include "testenv.h"

namespace {

const QDateTime kNow(QDate(2024, 3, 10), QTime(3, 0));
const QStringList kDatabases = {QStringLiteral("/db/MAIN.FDB"), QStringLiteral("/db/OTHER.FDB")};

QByteArray randomBytes(qint64 n) {
  QByteArray b(n, Qt::Uninitialized);
  QRandomGenerator64 gen(quint64(n) * 7919u + 17u);
  for (qint64 i = 0; i < n; ++i) b[i] = char(gen.generate() & 0xFF);
  return b;
}

struct RunResult {
  bool ok = false;
  QStringList errors;
  QStringList notes;
};

// The proxy of cutproxy.py in front of the gateway, while the object lives.
class Proxy {
public:
  Proxy(quint16 target, const QString& log, const QStringList& options) {
    fProcess.start(QStringLiteral("python3"),
                   QStringList{testenv::sourceDir() + QStringLiteral("/tests/offsite/cutproxy.py"),
                               QString::number(target), log} +
                       options);
    if (fProcess.waitForReadyRead(10000)) fPort = fProcess.readLine().trimmed().toUShort();
  }
  ~Proxy() {
    fProcess.closeWriteChannel();
    if (!fProcess.waitForFinished(5000)) {
      fProcess.kill();
      fProcess.waitForFinished(5000);
    }
  }
  QString endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(fPort); }
  bool ok() const { return fPort != 0; }

private:
  QProcess fProcess;
  quint16 fPort = 0;
};

} // namespace

class TstOffsite : public QObject {
  Q_OBJECT

private:
  testenv::S3Login fLogin;
  QTemporaryDir fTmp;
  int fCase = 0;
  QString fS3cmdConfig;

  OffsiteSettings settingsFor(const QString& bucket) const {
    OffsiteSettings s;
    s.enabled = true;
    s.endpoint = fLogin.endpoint;
    s.region = fLogin.region;
    s.bucket = bucket;
    s.prefix = QStringLiteral("office-7/");
    s.accessKey = fLogin.accessKey;
    s.secretKey = fLogin.secretKey;
    s.encrypt = false;
    return s;
  }

  // A fresh bucket of this test run (object lock when asked).
  QString newBucket(bool objectLock = false) {
    const QString name = QStringLiteral("norvik-%1-%2").arg(::getpid()).arg(++fCase);
    offsite::S3Client client(settingsFor(name));
    const offsite::S3Result r = client.createBucket(objectLock);
    if (!r.ok) qWarning().noquote() << "bucket" << name << "not made:" << r.error;
    return r.ok ? name : QString();
  }

  // A folder for one case: <case>/db (archives in short/middle/long) and <case>/data.
  QString newCase() {
    const QString dir = fTmp.filePath(QStringLiteral("case%1").arg(++fCase));
    QDir().mkpath(dir + QStringLiteral("/db/short"));
    QDir().mkpath(dir + QStringLiteral("/data"));
    return dir;
  }

  static RunResult run(const OffsiteSettings& s, const QString& caseDir, const QString& db = kDatabases[0],
                       const QDateTime& now = kNow) {
    RunResult r;
    offsitejob::OffsiteRun job(
        s, caseDir + QStringLiteral("/data"), kDatabases, [&r](const QString& e) { r.errors << e; },
        [&r](const QString& n) { r.notes << n; }, [now] { return now; });
    r.ok = job.database(db, caseDir + QStringLiteral("/db/"));
    return r;
  }

  // The keys under `prefix` with their sizes, as the gateway lists them.
  static QMap<QString, qint64> listed(const OffsiteSettings& s, const QString& prefix) {
    offsite::S3Client client(s);
    QList<offsite::S3Object> objects;
    QMap<QString, qint64> out;
    if (!client.listObjects(prefix, &objects).ok) {
      out.insert(QStringLiteral("<listing failed>"), -1);
      return out;
    }
    for (const offsite::S3Object& o : objects) out.insert(o.key, o.size);
    return out;
  }

  testenv::ProgramResult s3cmd(const QStringList& args) const {
    QProcess p;
    p.start(QStringLiteral("s3cmd"), QStringList{QStringLiteral("-c"), fS3cmdConfig} + args);
    testenv::ProgramResult r;
    if (!p.waitForFinished(60000)) return r;
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
  }

  // A cabinet set of `bytes` random bytes in `dir`, packed as the backup job
  // packs a large backup (parts of 32 KiB): its cabinet names, first first.
  static QStringList makeSet(const QString& dir, const QString& archive, qint64 bytes) {
    const QString backup = archive.left(archive.size() - 4) + QStringLiteral(".gbk");
    if (!testenv::writeFile(dir + backup, randomBytes(bytes))) return {};
    backupparts::packSet(dir, backup, archive, {});
    QFile::remove(dir + backup);
    return backupparts::archiveFiles(dir, archive).replaceInStrings(dir, QString());
  }

  static quint16 gatewayPort(const QString& endpoint) { return quint16(QUrl(endpoint).port()); }

private slots:
  void initTestCase() {
    fLogin = testenv::s3Login();
    if (fLogin.endpoint.isEmpty())
      QSKIP(qPrintable(QStringLiteral("no S3 gateway: %1 is missing (scripts/ceph-test-service.sh start FILE "
                                      "writes it; scripts/test.sh does so)")
                           .arg(fLogin.envFile.isEmpty() ? QStringLiteral("NORVIK_TEST_S3_ENV") : fLogin.envFile)));
    QVERIFY2(QUrl(fLogin.endpoint).host() == u"127.0.0.1", "the test gateway must be on loopback");
    QVERIFY(fTmp.isValid());
    qputenv("NORVIK_BACKUP_PART_BYTES", "32768");
    fS3cmdConfig = fTmp.filePath(QStringLiteral("s3cmd.cfg"));
    const QString host = QUrl(fLogin.endpoint).authority();
    QVERIFY(testenv::writeFile(fS3cmdConfig, QStringLiteral("[default]\naccess_key = %1\nsecret_key = %2\n"
                                                            "host_base = %3\nhost_bucket = %3\nuse_https = False\n"
                                                            "signature_v2 = False\n")
                                                 .arg(fLogin.accessKey, fLogin.secretKey, host)
                                                 .toUtf8()));
  }

  // One archive and one cabinet set of MAIN go up under office-7/MAIN/, one
  // object per cabinet with the size on disk; OTHER's archive in the same
  // folder stays. s3cmd lists and reads back the same bytes. A second run
  // uploads nothing; an object lost from the bucket is uploaded again by
  // the next run, decided by the listing alone.
  void uploadsArchiveAndSet() {
    const QString bucket = newBucket();
    QVERIFY(!bucket.isEmpty());
    const QString c = newCase();
    const QString shortDir = c + QStringLiteral("/db/short/");
    QVERIFY(testenv::writeFile(shortDir + QStringLiteral("2024031002_MAIN.cab"), randomBytes(70000)));
    QVERIFY(testenv::writeFile(shortDir + QStringLiteral("2024031002_OTHER.cab"), randomBytes(1000)));
    const QStringList set = makeSet(shortDir, QStringLiteral("2024030902_MAIN.cab"), 200000);
    QVERIFY2(set.size() >= 3, qPrintable(set.join(u',')));

    const OffsiteSettings s = settingsFor(bucket);
    const RunResult first = run(s, c);
    QVERIFY2(first.ok && first.errors.isEmpty(), qPrintable(first.errors.join(u'\n')));
    QMap<QString, qint64> expected;
    for (const QString& name : set + QStringList{QStringLiteral("2024031002_MAIN.cab")})
      expected.insert(QStringLiteral("office-7/MAIN/") + name, QFileInfo(shortDir + name).size());
    QCOMPARE(listed(s, QString()), expected);
    offsite::S3Client client(s);
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
      qint64 size = -1;
      QVERIFY(client.headObject(it.key(), &size).ok);
      QCOMPARE(size, it.value());
    }

    const testenv::ProgramResult ls = s3cmd({QStringLiteral("ls"), QStringLiteral("s3://%1/office-7/MAIN/").arg(bucket)});
    QVERIFY2(ls.exitCode == 0, qPrintable(ls.err));
    for (const QString& name : set) QVERIFY2(ls.out.contains(name), qPrintable(ls.out));
    for (const QString& name : {set.first(), set.last()}) {
      const QString got = c + QStringLiteral("/got-") + name;
      const testenv::ProgramResult get = s3cmd(
          {QStringLiteral("get"), QStringLiteral("s3://%1/office-7/MAIN/%2").arg(bucket, name), got});
      QVERIFY2(get.exitCode == 0, qPrintable(get.err));
      QVERIFY(testenv::readFile(got) == testenv::readFile(shortDir + name));
    }

    const RunResult again = run(s, c);
    QVERIFY(again.ok && again.errors.isEmpty());
    QVERIFY2(again.notes.isEmpty(), qPrintable(again.notes.join(u'\n')));

    QVERIFY(client.deleteObject(QStringLiteral("office-7/MAIN/") + set[1]).ok);
    const RunResult catchUp = run(s, c);
    QVERIFY2(catchUp.ok && catchUp.errors.isEmpty(), qPrintable(catchUp.errors.join(u'\n')));
    QCOMPARE(catchUp.notes.size(), 1);
    QCOMPARE(listed(s, QString()), expected);
  }

  // Every upload carries the body's MD5 in Content-MD5, and the gateway
  // refuses a body that changed on the way: nothing is stored then.
  void serverChecksTheBody() {
    const QString bucket = newBucket();
    QVERIFY(!bucket.isEmpty());
    const QString c = newCase();
    const QString file = c + QStringLiteral("/db/short/2024031002_MAIN.cab");
    const QByteArray bytes = randomBytes(50000);
    QVERIFY(testenv::writeFile(file, bytes));
    const QByteArray md5 = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64();

    const QString log = c + QStringLiteral("/proxy.log");
    Proxy proxy(gatewayPort(fLogin.endpoint), log, {QStringLiteral("--flip-at"), QStringLiteral("45000")});
    QVERIFY(proxy.ok());
    OffsiteSettings s = settingsFor(bucket);
    s.endpoint = proxy.endpoint();
    const RunResult r = run(s, c);
    QVERIFY(!r.ok);
    QCOMPARE(r.errors.size(), 1);
    QVERIFY2(r.errors[0].contains(QLatin1String("BadDigest")) || r.errors[0].contains(QLatin1String("SHA256")),
             qPrintable(r.errors[0]));
    // The proxy writes a connection's head once the connection is over.
    QTRY_VERIFY2_WITH_TIMEOUT(testenv::readFile(log).toLower().contains("content-md5: " + md5.toLower()),
                              testenv::readFile(log).left(3000).constData(), 10000);
    QCOMPARE(listed(settingsFor(bucket), QString()), (QMap<QString, qint64>()));
  }

  // Encrypted to a key made here and imported with --import-offsite-key
  // (its private half never kept): every cabinet of a set decrypts with
  // plain gpg to the cabinet byte for byte; no temporary file is made; a
  // recipient whose key is not in the keyring gets nothing. Without
  // a recipient nothing is uploaded and the reason names encrypt=0.
  void encryptedObjectsDecryptWithGpg() {
    const QString bucket = newBucket();
    QVERIFY(!bucket.isEmpty());
    const QString c = newCase();
    const QString shortDir = c + QStringLiteral("/db/short/");
    const QStringList set = makeSet(shortDir, QStringLiteral("2024030902_MAIN.cab"), 120000);
    QVERIFY(set.size() >= 2);

    OffsiteSettings s = settingsFor(bucket);
    s.encrypt = true;
    const RunResult refused = run(s, c);
    QVERIFY(!refused.ok);
    QCOMPARE(refused.errors.size(), 1);
    QVERIFY2(refused.errors[0].contains(QLatin1String("encrypt=0")), qPrintable(refused.errors[0]));
    QCOMPARE(listed(s, QString()), (QMap<QString, qint64>()));

    // A key pair of the person who restores, in a keyring of their own.
    const QString home = c + QStringLiteral("/gnupg");
    QVERIFY(QDir().mkpath(home));
    QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const auto gpg = [&](const QStringList& args, QByteArray* out = nullptr) {
      QProcess p;
      p.start(QStringLiteral("gpg"), QStringList{QStringLiteral("--homedir"), home, QStringLiteral("--batch")} + args);
      const bool ok = p.waitForFinished(60000) && p.exitCode() == 0;
      if (out) *out = p.readAllStandardOutput();
      if (!ok) qWarning() << p.readAllStandardError();
      return ok;
    };
    // The agent that key generation starts ends with the test.
    struct StopAgent {
      QString home;
      ~StopAgent() { QProcess::execute("gpgconf", {"--homedir", home, "--kill", "gpg-agent"}); }
    } stopAgent{home};
    QVERIFY(gpg({"--passphrase", "", "--quick-gen-key", "Restore Test <restore@example.invalid>", "default",
                 "default", "never"}));
    QByteArray colons;
    QVERIFY(gpg({"--with-colons", "--list-keys"}, &colons));
    const QString fpr = QString::fromLatin1(colons.mid(colons.indexOf("\nfpr:"))).section(u':', 9, 9);
    QCOMPARE(fpr.size(), 40);
    // Both halves in the file: only the public one may stay on the machine.
    QVERIFY(gpg({"--armor", "--output", c + "/both.asc", "--export", fpr}));
    QVERIFY(gpg({"--pinentry-mode", "loopback", "--passphrase", "", "--armor", "--output", c + "/secret.asc",
                 "--export-secret-keys", fpr}));
    QFile both(c + "/both.asc");
    QVERIFY(both.open(QIODevice::Append));
    both.write(testenv::readFile(c + "/secret.asc"));
    both.close();

    const QString ini = c + QStringLiteral("/data/norvik_backup.ini");
    QVERIFY(testenv::writeFile(ini, "[OFFSITE]\nenabled=1\n"));
    const QString exe = testenv::copyApp(c + QStringLiteral("/app"), QStringLiteral("norvik_offsite_test"));
    QVERIFY(!exe.isEmpty());
    const testenv::ProgramResult imported =
        testenv::runProgram(exe, {"--ini", ini, "--import-offsite-key", c + "/both.asc"}, c + "/xdg");
    QVERIFY2(imported.exitCode == 0, qPrintable(imported.err));
    QVERIFY2(imported.out.contains(fpr), qPrintable(imported.out));
    QProcess secrets;
    secrets.start("gpg", {"--homedir", offsite::keyringDir(c + "/data"), "--batch", "--with-colons",
                          "--list-secret-keys"});
    QVERIFY(secrets.waitForFinished(30000));
    QVERIFY2(!secrets.readAllStandardOutput().contains("sec:"), "a private key stayed in the keyring");

    // A recipient whose key was never imported: nothing goes up, and the
    // reason says so.
    s.recipients = {QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567")};
    const RunResult unknown = run(s, c);
    QVERIFY(!unknown.ok);
    QCOMPARE(unknown.errors.size(), 1);
    QVERIFY2(unknown.errors[0].contains(QLatin1String("is not in the keyring")), qPrintable(unknown.errors[0]));
    QCOMPARE(listed(s, QString()), (QMap<QString, qint64>()));

    s.recipients = {fpr};
    const RunResult r = run(s, c);
    QVERIFY2(r.ok && r.errors.isEmpty(), qPrintable(r.errors.join(u'\n')));
    QCOMPARE(listed(s, QString()).keys().size(), set.size());
    for (const QString& name : set) {
      const QString got = c + QStringLiteral("/got-") + name + QStringLiteral(".gpg");
      const testenv::ProgramResult get = s3cmd(
          {QStringLiteral("get"), QStringLiteral("s3://%1/office-7/MAIN/%2.gpg").arg(bucket, name), got});
      QVERIFY2(get.exitCode == 0, qPrintable(get.err));
      QVERIFY(testenv::readFile(got) != testenv::readFile(shortDir + name));
      QVERIFY(gpg({"--output", got + ".plain", "--decrypt", got}));
      QVERIFY2(testenv::readFile(got + ".plain") == testenv::readFile(shortDir + name), qPrintable(name));
    }
    QCOMPARE(QDir(c + QStringLiteral("/data/tmp")).entryList(QDir::Files | QDir::Hidden), QStringList());

    // A message longer than a part goes up in parts as GnuPG writes it (an
    // unpacked backup, so compressed before the encryption) and decrypts
    // whole; with every connection cut nothing of it stays, not even an
    // unfinished upload.
    qputenv("NORVIK_OFFSITE_MULTIPART_BYTES", "1048576");  // parts of 5 MiB
    const QString large = QStringLiteral("2024031002_MAIN.gbk");
    QVERIFY(testenv::writeFile(shortDir + large, randomBytes(11 * 1024 * 1024)));
    const RunResult parts = run(s, c);
    QVERIFY2(parts.ok && parts.errors.isEmpty(), qPrintable(parts.errors.join(u'\n')));
    offsite::S3Client client(s);
    const offsite::S3Result head = client.headObject(QStringLiteral("office-7/MAIN/") + large + QStringLiteral(".gpg"));
    QVERIFY2(head.ok && head.headers.value("etag").endsWith("-3\""), head.headers.value("etag").constData());
    const QString got = c + QStringLiteral("/got-large.gpg");
    QVERIFY(s3cmd({"get", QStringLiteral("s3://%1/office-7/MAIN/%2.gpg").arg(bucket, large), got}).exitCode == 0);
    QVERIFY(gpg({"--output", got + ".plain", "--decrypt", got}));
    QVERIFY(testenv::readFile(got + ".plain") == testenv::readFile(shortDir + large));

    QVERIFY(QFile::rename(shortDir + large, shortDir + QStringLiteral("2024031003_MAIN.gbk")));
    qputenv("NORVIK_OFFSITE_TIME_LIMIT_MS", "4000");
    {
      Proxy proxy(gatewayPort(fLogin.endpoint), c + QStringLiteral("/proxy.log"), {"--drop-after", "200000"});
      QVERIFY(proxy.ok());
      OffsiteSettings cut = s;
      cut.endpoint = proxy.endpoint();
      const RunResult r = run(cut, c);
      QVERIFY(!r.ok);
      QCOMPARE(r.errors.size(), 1);
      QVERIFY2(r.errors[0].startsWith(QLatin1String("ERR: off-site copy of 2024031003_MAIN.gbk failed")),
               qPrintable(r.errors[0]));
    }
    qunsetenv("NORVIK_OFFSITE_TIME_LIMIT_MS");
    qunsetenv("NORVIK_OFFSITE_MULTIPART_BYTES");
    QVERIFY(!listed(s, QString()).contains(QStringLiteral("office-7/MAIN/2024031003_MAIN.gbk.gpg")));
    QList<offsite::S3Upload> open;
    QVERIFY(client.listMultipartUploads(QString(), &open).ok);
    QCOMPARE(open.size(), 0);
  }

  // keepDays=10 on 10.03.2024 deletes MAIN's objects of backups before
  // 29.02 (a first cabinet, a further one, an encrypted one) and nothing
  // else: not MAIN's younger ones, not an object of another name in its
  // prefix, not OTHER's old one, not one of a database MAINX.
  void retentionWithinTheDatabasesPrefix() {
    const QString bucket = newBucket();
    QVERIFY(!bucket.isEmpty());
    const QString c = newCase();
    OffsiteSettings s = settingsFor(bucket);
    s.keepDays = 10;
    offsite::S3Client client(s);
    const QString one = c + QStringLiteral("/one");
    QVERIFY(testenv::writeFile(one, "x"));
    const QStringList expired = {"office-7/MAIN/2024022802_MAIN.cab", "office-7/MAIN/2024022802-002_MAIN.cab",
                                 "office-7/MAIN/2024010102_MAIN.cab.gpg"};
    const QStringList kept = {"office-7/MAIN/2024022902_MAIN.cab", "office-7/MAIN/2024030902_MAIN.cab",
                              "office-7/MAIN/2024010102_notes.txt", "office-7/MAIN/old/2024010102_MAIN.cab",
                              "office-7/OTHER/2024010102_OTHER.cab", "office-7/MAINX/2024010102_MAINX.cab",
                              "elsewhere/MAIN/2024010102_MAIN.cab"};
    for (const QString& key : expired + kept) QVERIFY(client.putFile(key, one).ok);

    const RunResult r = run(s, c);
    QVERIFY2(r.ok && r.errors.isEmpty(), qPrintable(r.errors.join(u'\n')));
    QStringList left = listed(s, QString()).keys();
    QStringList want = kept;
    want.sort();
    QCOMPARE(left, want);
  }

  // lockDays on a bucket without object lock: nothing is uploaded and the
  // reason says so. On a bucket with it, each object is written locked and
  // the server refuses to delete its version early.
  void objectLock() {
    const QString c = newCase();
    QVERIFY(testenv::writeFile(c + QStringLiteral("/db/short/2024031002_MAIN.cab"), randomBytes(3000)));

    const QString plain = newBucket(false);
    QVERIFY(!plain.isEmpty());
    OffsiteSettings s = settingsFor(plain);
    s.lockDays = 1;
    s.lockMode = OffsiteSettings::LockMode::Compliance;
    const RunResult refused = run(s, c);
    QVERIFY(!refused.ok);
    QCOMPARE(refused.errors.size(), 1);
    QVERIFY2(refused.errors[0].contains(QLatin1String("has no object lock")), qPrintable(refused.errors[0]));
    QCOMPARE(listed(s, QString()), (QMap<QString, qint64>()));

    const QString locked = newBucket(true);
    QVERIFY(!locked.isEmpty());
    s.bucket = locked;
    const RunResult r = run(s, c);
    QVERIFY2(r.ok && r.errors.isEmpty(), qPrintable(r.errors.join(u'\n')));
    offsite::S3Client client(s);
    const QString key = QStringLiteral("office-7/MAIN/2024031002_MAIN.cab");
    const offsite::S3Result head = client.headObject(key);
    QVERIFY(head.ok);
    QCOMPARE(head.headers.value("x-amz-object-lock-mode"), QByteArray("COMPLIANCE"));
    const QString version = QString::fromLatin1(head.headers.value("x-amz-version-id"));
    QVERIFY(!version.isEmpty());
    const offsite::S3Result del = client.deleteObject(key, version);
    QVERIFY(!del.ok);
    QCOMPARE(del.httpStatus, 403L);
    QVERIFY(client.headObject(key).ok);
  }

  // A connection cut midway: once, the request is tried again and the
  // object is whole; on every try, the run ends within its time limit with
  // one error line and no object (single or multipart) under the archive's
  // name, and no unfinished multipart upload left behind.
  void connectionCut_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("cuts");  // -1: every connection
    QTest::addColumn<bool>("stored");
    QTest::newRow("single, cut once: retried") << qint64(300000) << 1 << true;
    QTest::newRow("single, cut always: reported") << qint64(300000) << -1 << false;
    QTest::newRow("multipart, cut once: retried") << qint64(6 * 1024 * 1024 + 5) << 1 << true;
    QTest::newRow("multipart, cut always: aborted") << qint64(6 * 1024 * 1024 + 5) << -1 << false;
  }
  void connectionCut() {
    QFETCH(qint64, size);
    QFETCH(int, cuts);
    QFETCH(bool, stored);
    const QString bucket = newBucket();
    QVERIFY(!bucket.isEmpty());
    const QString c = newCase();
    const QString file = c + QStringLiteral("/db/short/2024031002_MAIN.cab");
    QVERIFY(testenv::writeFile(file, randomBytes(size)));
    qputenv("NORVIK_OFFSITE_MULTIPART_BYTES", "1048576");
    qputenv("NORVIK_OFFSITE_TIME_LIMIT_MS", "4000");
    // Cut inside the body of the first upload request (for multipart: the first part).
    const QStringList options = cuts < 0 ? QStringList{"--drop-after", "200000"}
                                         : QStringList{"--drop-after", "200000", "--times", QString::number(cuts)};
    Proxy proxy(gatewayPort(fLogin.endpoint), c + QStringLiteral("/proxy.log"), options);
    QVERIFY(proxy.ok());
    OffsiteSettings s = settingsFor(bucket);
    s.endpoint = proxy.endpoint();
    QElapsedTimer timer;
    timer.start();
    const RunResult r = run(s, c);
    qunsetenv("NORVIK_OFFSITE_MULTIPART_BYTES");
    qunsetenv("NORVIK_OFFSITE_TIME_LIMIT_MS");
    QVERIFY2(timer.elapsed() < 30000, "the time limit did not hold");
    const OffsiteSettings direct = settingsFor(bucket);
    if (stored) {
      QVERIFY2(r.ok && r.errors.isEmpty(), qPrintable(r.errors.join(u'\n')));
      QCOMPARE(listed(direct, QString()).value(QStringLiteral("office-7/MAIN/2024031002_MAIN.cab")), size);
      const QString got = c + QStringLiteral("/got");
      QVERIFY(s3cmd({"get", QStringLiteral("s3://%1/office-7/MAIN/2024031002_MAIN.cab").arg(bucket), got}).exitCode == 0);
      QVERIFY(testenv::readFile(got) == testenv::readFile(file));
    } else {
      QVERIFY(!r.ok);
      QCOMPARE(r.errors.size(), 1);
      QVERIFY2(r.errors[0].startsWith(QLatin1String("ERR: off-site copy of 2024031002_MAIN.cab failed")),
               qPrintable(r.errors[0]));
      QCOMPARE(listed(direct, QString()), (QMap<QString, qint64>()));
      offsite::S3Client client(direct);
      QList<offsite::S3Upload> open;
      QVERIFY(client.listMultipartUploads(QString(), &open).ok);
      QCOMPARE(open.size(), 0);
    }
  }

  // A download cut midway goes on where it stopped: the sink gets every
  // byte once, in order (not the first bytes twice).
  void downloadCutResumes() {
    const QString bucket = newBucket();
    QVERIFY(!bucket.isEmpty());
    const QString c = newCase();
    const QByteArray bytes = randomBytes(900000);
    QVERIFY(testenv::writeFile(c + QStringLiteral("/object"), bytes));
    const OffsiteSettings direct = settingsFor(bucket);
    QVERIFY(offsite::S3Client(direct).putFile(QStringLiteral("o"), c + QStringLiteral("/object")).ok);
    Proxy proxy(gatewayPort(fLogin.endpoint), c + QStringLiteral("/proxy.log"),
                {"--drop-reply-after", "300000", "--times", "2"});
    QVERIFY(proxy.ok());
    OffsiteSettings s = direct;
    s.endpoint = proxy.endpoint();
    offsite::S3Client client(s);
    QByteArray got;
    const offsite::S3Result r = client.getObject(QStringLiteral("o"), [&got](const char* d, size_t n) {
      got.append(d, qsizetype(n));
      return true;
    });
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.attempts, 3);
    QCOMPARE(got.size(), bytes.size());
    QVERIFY(got == bytes);
  }

  // The backup job hands each database's filed archive to the off-site
  // copy: after an unattended backup the bucket holds the archive in short,
  // byte for byte, and the job log says so; nothing failed.
  void backupJobUploadsAfterFiling() {
    const QString bucket = newBucket();
    QVERIFY(!bucket.isEmpty());
    Tdm_data data;
    QVERIFY2(!testdoubles::useTestServer(data).user.isEmpty(), "no credentials from the Firebird test fixture");
    const QString dir = testenv::makeServerWritableDir(QStringLiteral("offsitejob"));
    QVERIFY(!dir.isEmpty());
    QCOMPARE(fbtestdb::createDatabase(dir + QStringLiteral("/MAIN.FDB"), 50), QString());
    const QString c = newCase();
    data.openIni(c + QStringLiteral("/data/norvik_backup.ini"));
    data.dbNames = {testdoubles::entry(dir + QStringLiteral("/MAIN.FDB"))};
    data.backupTimes = {QStringLiteral("02:00")};
    data.offsite = settingsFor(bucket);
    dm_data = &data;
    testdoubles::EngineRun<> run(c + QStringLiteral("/log.txt"), this);
    run.engine->setClock([] { return QDateTime(QDate(2024, 3, 10), QTime(2, 0, 3)); });
    EngineJobs jobs = run.engine->jobs();
    jobs.backup = backupjob::doBackup;
    run.engine->setJobs(jobs);
    run.engine->doBackup(false, false, false);
    dm_data = nullptr;

    const QStringList log = testdoubles::logLines(run.log);
    QVERIFY2(!log.join(u'\n').contains(QLatin1String("ERR")), qPrintable(log.join(u'\n')));
    QVERIFY2(log.join(u'\n').contains(QLatin1String("off-site: 1 archive(s) uploaded")), qPrintable(log.join(u'\n')));
    const QString archive = dir + QStringLiteral("/short/2024031002_MAIN.cab");
    QVERIFY(QFileInfo::exists(archive));
    const QString got = c + QStringLiteral("/got");
    QVERIFY(s3cmd({"get", QStringLiteral("s3://%1/office-7/MAIN/2024031002_MAIN.cab").arg(bucket), got}).exitCode == 0);
    QVERIFY(testenv::readFile(got) == testenv::readFile(archive));
    QDir(dir).removeRecursively();
  }

  // Above the threshold an object goes in parts (ETag "...-3" for three)
  // and is whole afterwards; an upload begun and left by a killed run is
  // aborted by the next run.
  void multipartUpload() {
    const QString bucket = newBucket();
    QVERIFY(!bucket.isEmpty());
    const QString c = newCase();
    const QString file = c + QStringLiteral("/db/short/2024031002_MAIN.cab");
    QVERIFY(testenv::writeFile(file, randomBytes(11 * 1024 * 1024)));
    const OffsiteSettings s = settingsFor(bucket);
    offsite::S3Client client(s);
    QString leftId;
    QVERIFY(client.createMultipart(QStringLiteral("office-7/MAIN/2024030902_MAIN.cab"), {}, &leftId).ok);

    qputenv("NORVIK_OFFSITE_MULTIPART_BYTES", "1048576");
    const RunResult r = run(s, c);
    qunsetenv("NORVIK_OFFSITE_MULTIPART_BYTES");
    QVERIFY2(r.ok && r.errors.isEmpty(), qPrintable(r.errors.join(u'\n')));
    const QString key = QStringLiteral("office-7/MAIN/2024031002_MAIN.cab");
    const offsite::S3Result head = client.headObject(key);
    QVERIFY(head.ok);
    QVERIFY2(head.headers.value("etag").endsWith("-3\""), head.headers.value("etag").constData());
    QCOMPARE(head.headers.value("content-length").toLongLong(), QFileInfo(file).size());
    const QString got = c + QStringLiteral("/got");
    QVERIFY(s3cmd({"get", QStringLiteral("s3://%1/%2").arg(bucket, key), got}).exitCode == 0);
    QVERIFY(testenv::readFile(got) == testenv::readFile(file));
    QList<offsite::S3Upload> open;
    QVERIFY(client.listMultipartUploads(QString(), &open).ok);
    QCOMPARE(open.size(), 0);
  }
};

QTEST_GUILESS_MAIN(TstOffsite)
#include "tst_offsite.moc"
