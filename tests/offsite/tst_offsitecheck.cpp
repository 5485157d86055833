// The check behind the settings dialog's off-site Test button, against the
// real S3 gateway: good settings pass every step and leave no probe object
// behind (also in a bucket with object lock); each wrong setting fails its
// own step with the reason, and the steps that depend on it are skipped.
#include <QtTest>

#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <unistd.h>

#include "lang/konstanten.h"
#include "offsite/offsitecheck.h"
#include "offsite/offsitecrypto.h"
#include "offsite/s3client.h"
#include "testenv.h"

using offsite::CheckStep;

namespace {

QString msg(const char* key) { return getMessageText(QString::fromLatin1(key)); }

// "Endpoint=Ok Bucket=Failed ..." in the order the steps ran.
QString states(const QList<CheckStep>& steps) {
  static const QStringList kinds = {"Endpoint", "Bucket", "ObjectLock", "Write", "Encryption"};
  static const QStringList names = {"Ok", "Failed", "Skipped"};
  QStringList out;
  for (const CheckStep& s : steps) out << kinds[int(s.kind)] + u'=' + names[int(s.state)];
  return out.join(u' ');
}

// The catalogue text of `key` up to its second placeholder, %1 filled in:
// how the failing step's text must begin.
QString beginning(const char* key, const QString& first) {
  const QString t = msg(key);
  return t.left(t.indexOf(QLatin1String("%2"))).arg(first);
}

} // namespace

class TstOffsiteCheck : public QObject {
  Q_OBJECT

  testenv::S3Login fLogin;
  QTemporaryDir fTmp;
  QString fPlain;   // a bucket without object lock
  QString fLocked;  // one with it
  QString fKeyring; // holds the public key of fRecipient
  QString fRecipient;

  OffsiteSettings good(const QString& bucket) const {
    OffsiteSettings s;
    s.endpoint = fLogin.endpoint;
    s.region = fLogin.region;
    s.bucket = bucket;
    s.prefix = QStringLiteral("/office-7/");
    s.accessKey = fLogin.accessKey;
    s.secretKey = fLogin.secretKey;
    s.recipients = {fRecipient};
    return s;
  }

  QString makeBucket(const QString& name, bool lock) {
    OffsiteSettings s = good(name);
    const offsite::S3Result r = offsite::S3Client(s).createBucket(lock);
    return r.ok ? name : QString();
  }

  static QStringList keysIn(const OffsiteSettings& s) {
    QList<offsite::S3Object> objects;
    if (!offsite::S3Client(s).listObjects(QString(), &objects).ok) return {"<listing failed>"};
    QStringList keys;
    for (const auto& o : objects) keys << o.key;
    return keys;
  }

private slots:
  void initTestCase() {
    fLogin = testenv::s3Login();
    if (fLogin.endpoint.isEmpty())
      QSKIP("no S3 gateway (scripts/ceph-test-service.sh start FILE writes its env file)");
    QVERIFY2(QUrl(fLogin.endpoint).host() == u"127.0.0.1", "the test gateway must be on loopback");
    QVERIFY(fTmp.isValid());
    fPlain = makeBucket(QStringLiteral("norvik-check-%1-plain").arg(::getpid()), false);
    fLocked = makeBucket(QStringLiteral("norvik-check-%1-locked").arg(::getpid()), true);
    QVERIFY(!fPlain.isEmpty() && !fLocked.isEmpty());

    // A recipient's public key, made here and imported as the program does.
    const QString home = fTmp.filePath("gnupg");
    QVERIFY(QDir().mkpath(home));
    QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const auto gpg = [&](const QStringList& args, QByteArray* out = nullptr) {
      QProcess p;
      p.start("gpg", QStringList{"--homedir", home, "--batch"} + args);
      const bool ok = p.waitForFinished(60000) && p.exitCode() == 0;
      if (out) *out = p.readAllStandardOutput();
      return ok;
    };
    QVERIFY(gpg({"--passphrase", "", "--quick-gen-key", "Check <check@example.invalid>", "default", "default", "never"}));
    QByteArray colons;
    QVERIFY(gpg({"--with-colons", "--list-keys"}, &colons));
    fRecipient = QString::fromLatin1(colons.mid(colons.indexOf("\nfpr:"))).section(u':', 9, 9);
    QVERIFY(gpg({"--armor", "--output", fTmp.filePath("pub.asc"), "--export", fRecipient}));
    QProcess::execute("gpgconf", {"--homedir", home, "--kill", "gpg-agent"});
    fKeyring = offsite::keyringDir(fTmp.filePath("data"));
    QVERIFY(offsite::importKey(fTmp.filePath("pub.asc"), fKeyring).ok);
  }

  // Good settings pass every step, with and without object lock, and the
  // probe object is gone again (in the locked bucket by its version).
  void goodSettingsPass_data() {
    QTest::addColumn<bool>("locked");
    QTest::newRow("plain bucket") << false;
    QTest::newRow("object lock") << true;
  }
  void goodSettingsPass() {
    QFETCH(bool, locked);
    OffsiteSettings s = good(locked ? fLocked : fPlain);
    if (locked) s.lockDays = 3;
    const QList<CheckStep> steps = offsite::checkOffsite(s, fKeyring);
    QCOMPARE(states(steps), locked ? QString("Endpoint=Ok Bucket=Ok ObjectLock=Ok Write=Ok Encryption=Ok")
                                   : QString("Endpoint=Ok Bucket=Ok Write=Ok Encryption=Ok"));
    QVERIFY(offsite::allPassed(steps));
    QCOMPARE(steps[steps.size() - 2].text, msg("OFFSITE_OK_WRITE").arg("office-7/.norvik-probe"));
    QCOMPARE(keysIn(s), QStringList());
    const QString report = offsite::checkReport(steps);
    QCOMPARE(report.count(u'\n'), steps.size() - 1);
    QVERIFY(report.startsWith(msg("OFFSITE_STATE_OK")));
  }

  // Each fault fails its own step, with a text that names it.
  void faultsFailTheirStep_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("failedText");
    QTest::newRow("wrong secret") << "secret" << "Endpoint=Failed Bucket=Skipped Write=Skipped Encryption=Ok"
                                  << beginning("OFFSITE_ERR_KEYS_REFUSED", testenv::s3Login().endpoint);
    QTest::newRow("missing bucket") << "bucket" << "Endpoint=Ok Bucket=Failed Write=Skipped Encryption=Ok"
                                    << msg("OFFSITE_ERR_NO_BUCKET").arg("norvik-check-none");
    QTest::newRow("lock without object lock")
        << "lock" << "Endpoint=Ok Bucket=Ok ObjectLock=Failed Write=Ok Encryption=Ok"
        << beginning("OFFSITE_ERR_NO_LOCK", "%BUCKET%");
    QTest::newRow("no recipients") << "norecipients" << "Endpoint=Ok Bucket=Ok Write=Ok Encryption=Failed"
                                   << msg("OFFSITE_ERR_NO_RECIPIENTS");
    QTest::newRow("recipient not in keyring")
        << "stranger" << "Endpoint=Ok Bucket=Ok Write=Ok Encryption=Failed"
        << beginning("OFFSITE_ERR_KEY_MISSING", "0123456789ABCDEF0123456789ABCDEF01234567");
    QTest::newRow("nobody listens") << "port" << "Endpoint=Failed Bucket=Skipped Write=Skipped Encryption=Ok"
                                    << beginning("OFFSITE_ERR_UNREACHABLE", "%ENDPOINT%");
    QTest::newRow("no keys") << "nokeys" << "Endpoint=Failed Bucket=Skipped Write=Skipped Encryption=Ok"
                             << msg("OFFSITE_ERR_NO_KEYS");
  }
  void faultsFailTheirStep() {
    QFETCH(QString, fault);
    QFETCH(QString, expected);
    QFETCH(QString, failedText);
    OffsiteSettings s = good(fPlain);
    if (fault == "secret") s.secretKey += "x";
    if (fault == "bucket") s.bucket = "norvik-check-none";
    if (fault == "lock") s.lockDays = 1;
    if (fault == "norecipients") s.recipients.clear();
    if (fault == "stranger") s.recipients << "0123456789ABCDEF0123456789ABCDEF01234567";
    if (fault == "nokeys") s.accessKey.clear();
    if (fault == "port") {
      QTcpServer closed;
      QVERIFY(closed.listen(QHostAddress::LocalHost));
      s.endpoint = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    }
    failedText.replace("%BUCKET%", s.bucket).replace("%ENDPOINT%", s.endpoint);

    const QList<CheckStep> steps = offsite::checkOffsite(s, fKeyring);
    QCOMPARE(states(steps), expected);
    QVERIFY(!offsite::allPassed(steps));
    const auto failed = std::find_if(steps.cbegin(), steps.cend(),
                                     [](const CheckStep& c) { return c.state == CheckStep::State::Failed; });
    QVERIFY2(failed->text.startsWith(failedText), qPrintable(failed->text + "\nnot starting with\n" + failedText));
    QCOMPARE(keysIn(good(fPlain)), QStringList());
  }

  // A cancel ends the check at once: nothing fails, the rest is skipped.
  void cancelSkips() {
    const QList<CheckStep> steps = offsite::checkOffsite(good(fPlain), fKeyring, [] { return true; });
    QCOMPARE(states(steps), QString("Endpoint=Skipped Bucket=Skipped Write=Skipped Encryption=Ok"));
    QCOMPARE(steps[0].text, msg("OFFSITE_CANCELLED"));
  }
};

QTEST_GUILESS_MAIN(TstOffsiteCheck)
#include "tst_offsitecheck.moc"
