// The restore window with an s3:// address in its backup field, against the
// running server and the S3 gateway: the archive is fetched (its objects in
// the memo) and restored like a local one, its fetched copy removed after
// the run; a missing archive is an error that changes nothing; Esc during
// the download ends it, and the restore does not start.
#include <QtTest>

#include <QAction>
#include <QDir>
#include <QPlainTextEdit>
#include <QTcpServer>

#include <unistd.h>

#include "config/datamodule.h"
#include "engine/jobs/backupparts.h"
#include "fbtestdb.h"
#include "firebird/fbservices.h"
#include "gui/filenameedit.h"
#include "gui/restorewindow.h"
#include "lang/konstanten.h"
#include "offsite/s3client.h"
#include "testdoubles.h"
#include "testenv.h"

namespace {

using testdoubles::RecordingPrompts;

QString text(const char* key) { return getMessageText(QString::fromLatin1(key)); }

} // namespace

class TstRestoreWindowS3 : public QObject {
  Q_OBJECT

  Tdm_data* fData = nullptr;
  QString fDir;      // the server writes here
  QString fBucket;
  QString fObject;   // s3:// address of the uploaded archive

  // Runs the window's restore until it ends.
  static void run(Tf_restore& w, const std::function<void()>& whileRunning = {}) {
    QSignalSpy finished(&w, &Tf_restore::runFinished);
    w.a_restore->trigger();
    QVERIFY(w.isRunning());
    if (whileRunning) whileRunning();
    QVERIFY(finished.wait(300000));
    QCoreApplication::processEvents();
  }

  // The folders fetched archives left in the data folder's tmp/.
  QStringList leftovers() const {
    return QDir(fDir + "/data/tmp").entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
  }

private slots:
  void initTestCase() {
    const testenv::S3Login login = testenv::s3Login();
    if (login.endpoint.isEmpty()) QSKIP("no S3 gateway (scripts/ceph-test-service.sh start FILE writes its env file)");
    QVERIFY(QUrl(login.endpoint).host() == u"127.0.0.1");
    fData = new Tdm_data;
    dm_data = fData;
    QVERIFY(!testdoubles::useTestServer(*fData).user.isEmpty());
    fDir = testenv::makeServerWritableDir(QStringLiteral("restorewin-s3"));
    QVERIFY(!fDir.isEmpty());
    QVERIFY(QDir().mkpath(fDir + "/data"));
    fData->openIni(fDir + "/data/norvik_backup.ini");
    fData->offsite.endpoint = login.endpoint;
    fData->offsite.region = login.region;
    fData->offsite.accessKey = login.accessKey;
    fData->offsite.secretKey = login.secretKey;

    // A database's archive, uploaded as the off-site copy files it.
    const QString db = fDir + "/src.fdb";
    QCOMPARE(fbtestdb::createDatabase(db, 9), QString());
    fb::ServiceClient service;
    QVERIFY(service.backup({"localhost", fData->connectUsr, fData->connectPwd}, db, fDir + "/2013122402_SRC.gbk", false).ok);
    backupparts::packSet(fDir + "/", "2013122402_SRC.gbk", "2013122402_SRC.cab", {});
    fBucket = QStringLiteral("norvik-restorewin-%1").arg(::getpid());
    OffsiteSettings s = fData->offsite;
    s.bucket = fBucket;
    offsite::S3Client client(s);
    QVERIFY(client.createBucket(false).ok);
    QVERIFY(client.putFile("office-7/SRC/2013122402_SRC.cab", fDir + "/2013122402_SRC.cab").ok);
    fObject = QStringLiteral("s3://%1/office-7/SRC/2013122402_SRC.cab").arg(fBucket);
  }
  void cleanupTestCase() {
    dm_data = nullptr;
    delete fData;
    if (!fDir.isEmpty()) QDir(fDir).removeRecursively();
  }

  void restoresFromTheStore() {
    RecordingPrompts prompts;
    Tf_restore w(nullptr, &prompts);
    w.fe_backup->setText(fObject);
    w.fe_database->setText(fDir + "/from-s3.fdb");
    w.show();
    run(w);
    QCOMPARE(w.lastOutcome(), RestoreOutcome::Done);
    const QString memo = w.m_output->toPlainText();
    QVERIFY2(memo.contains(text("OFFSITE_FETCHING").arg(fObject).arg(1).arg(1)), qPrintable(memo.left(400)));
    QVERIFY2(memo.contains(fb::kRestoreSuccess, Qt::CaseInsensitive), qPrintable(memo.right(400)));
    QCOMPARE(w.statusPanel(0), text("MSG_DONE"));
    QVERIFY2(prompts.errors.isEmpty(), qPrintable(prompts.errors.join('\n')));
    QCOMPARE(fbtestdb::countRows(fDir + "/from-s3.fdb"), 9);
    QCOMPARE(leftovers(), QStringList());
    QVERIFY(w.a_restore->isEnabled() && w.fe_backup->isEnabled());
  }

  void missingArchiveChangesNothing() {
    RecordingPrompts prompts;
    Tf_restore w(nullptr, &prompts);
    const QString missing = QStringLiteral("s3://%1/office-7/SRC/2099010102_SRC.cab").arg(fBucket);
    w.fe_backup->setText(missing);
    w.fe_database->setText(fDir + "/never.fdb");
    run(w);
    QCOMPARE(w.lastOutcome(), RestoreOutcome::Failed);
    QCOMPARE(prompts.errors.size(), 1);
    QVERIFY2(prompts.errors[0].startsWith(text("OFFSITE_FETCH_FAILED").arg(missing, QString())),
             qPrintable(prompts.errors[0]));
    QVERIFY(!QFileInfo::exists(fDir + "/never.fdb"));
    QCOMPARE(leftovers(), QStringList());
    QVERIFY(w.a_restore->isEnabled());
  }

  // A store that takes the connection and never answers: Esc ends the
  // download, the window stays open and nothing is restored or asked.
  void escEndsTheDownload() {
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString endpoint = fData->offsite.endpoint;
    fData->offsite.endpoint = QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort());
    RecordingPrompts prompts;
    Tf_restore w(nullptr, &prompts);
    w.fe_backup->setText(fObject);
    w.fe_database->setText(fDir + "/cancelled.fdb");
    w.show();
    QElapsedTimer clock;
    run(w, [&] {
      QTRY_VERIFY(w.isFetching());
      clock.start();
      QTest::keyClick(&w, Qt::Key_Escape);
      QVERIFY(w.isVisible());
    });
    fData->offsite.endpoint = endpoint;
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(w.lastOutcome(), RestoreOutcome::NotStarted);
    QVERIFY(w.isVisible());
    QVERIFY(prompts.errors.isEmpty() && prompts.questions.isEmpty());
    QVERIFY(w.m_output->toPlainText().contains(text("OFFSITE_CANCELLED")));
    QVERIFY(!QFileInfo::exists(fDir + "/cancelled.fdb"));
  }
};

QTEST_MAIN(TstRestoreWindowS3)
#include "tst_restorewindow_s3.moc"
