// An unattended job error from the job log to the real peers: one log line,
// one mail and one support-form post, all carrying the same notification
// line, each only when switched on.
#include <QtTest>

#include "config/datamodule.h"
#include "config/inifile.h"
#include "engine/joblog.h"
#include "notify/formencoding.h"
#include "recordingserver.h"

// Each row starts its own SMTP and HTTP recorders, so the counts reflect that row alone.
class TstNotifyJobLog : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void unattendedErrorIsLoggedMailedAndPosted_data();
  void unattendedErrorIsLoggedMailedAndPosted();
};

void TstNotifyJobLog::initTestCase() {
  // Proxy variables are cleared so that requests go directly to the loopback recorders.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
    qunsetenv(name);
}

void TstNotifyJobLog::unattendedErrorIsLoggedMailedAndPosted_data() {
  QTest::addColumn<bool>("notify");
  QTest::addColumn<bool>("sendMail");
  QTest::addColumn<bool>("sendSupportRequest");
  QTest::newRow("both on") << true << true << true;
  QTest::newRow("mail off, form on") << true << false << true;
  QTest::newRow("mail on, form off") << true << true << false;
  // Without the notify flag, the error is logged but neither mailed nor posted, even though both
  // switches are on.
  QTest::newRow("error without notification") << false << true << true;
}

void TstNotifyJobLog::unattendedErrorIsLoggedMailedAndPosted() {
  QFETCH(bool, notify);
  QFETCH(bool, sendMail);
  QFETCH(bool, sendSupportRequest);
  RecordingServer smtp, http;
  QString error;
  QVERIFY2(smtp.start("smtp_recorder.py", {}, &error), qPrintable(error));
  QVERIFY2(http.start("http_recorder.py", {}, &error), qPrintable(error));

  QTemporaryDir dir;
  QFile ini(dir.filePath("norvik_backup.ini"));
  QVERIFY(ini.open(QIODevice::WriteOnly));
  // supportHost directs the support-form post to the HTTP recorder.
  ini.write(QString("[NOTIFY]\nsupportHost=%1\n").arg(http.address()).toUtf8());
  ini.close();

  Tdm_data dm;
  dm.defaultIni = new IniFile(ini.fileName());
  dm.host = smtp.address();
  dm.senderEmail = "backup@ski.example";
  dm.receiveEmail_0 = "admin@ski.example";
  dm.ss_name = "Skischule";
  dm.sendMail = sendMail;
  dm.sendSupportRequest = sendSupportRequest;
  // The global dm_data points at the stack object only for this row. The scope guard restores it
  // even when a QVERIFY returns early, so later code never sees the old pointer.
  Tdm_data* const previous = dm_data;
  dm_data = &dm;
  auto restore = qScopeGuard([previous] { dm_data = previous; });

  JobLog log;
  log.setLogFilePath(dir.filePath("log.txt"));
  // A fixed clock, the German locale and the computer name make the prefix "[24.12.2013 02:00:41:
  // SRV01]" the same on every run, matching the expected line.
  log.setClock([] { return QDateTime(QDate(2013, 12, 24), QTime(2, 0, 41)); });
  log.setLocale(QLocale(QLocale::German, QLocale::Germany));
  log.setComputerName("SRV01");
  log.setCollector(nullptr);
  // The message contains "\r\n " after "Datenbank", and the expected line shows it collapsed to a
  // single space: "Datenbank war".
  log.reportError(QString::fromUtf8("ERR: Backup der Datenbank\r\n war nicht möglich!"), notify, false,
                  "D:\\DB\\MAIN.FDB", nullptr);

  const QString line =
      QString::fromUtf8("[24.12.2013 02:00:41: SRV01] D:\\DB\\MAIN.FDB -> ERR: Backup der Datenbank war nicht möglich!");

  QFile logFile(dir.filePath("log.txt"));
  QVERIFY(logFile.open(QIODevice::ReadOnly));
  const QString logText = QString::fromUtf8(logFile.readAll());
  // A single newline shows the embedded line break did not split the entry.
  QCOMPARE(logText.count('\n'), 1);
  QVERIFY2(logText.contains(QString::fromUtf8("D:\\DB\\MAIN.FDB -> ERR: Backup der Datenbank war nicht möglich!")),
           qPrintable(logText));

  const QList<QJsonObject> mails = smtp.records();
  // A mail is expected only when both notify and sendMail are on.
  QCOMPARE(mails.size(), notify && sendMail ? 1 : 0);
  if (!mails.isEmpty()) {
    const QByteArray body = b64Field(mails.first(), "body_b64");
    // In the mail body, the notification line sits between two blank lines before it and one after
    // it.
    QVERIFY2(body.contains("\r\n\r\n\r\n" + line.toUtf8() + "\r\n\r\n"), body.constData());
  }
  const QList<QJsonObject> posts = http.records();
  QCOMPARE(posts.size(), notify && sendSupportRequest ? 1 : 0);
  if (!posts.isEmpty())
    QVERIFY(b64Field(posts.first(), "body_b64").contains("&beschreibung=" + notify::formEncode(line) + "&"));
}

QTEST_GUILESS_MAIN(TstNotifyJobLog)
#include "tst_notifyjoblog.moc"
