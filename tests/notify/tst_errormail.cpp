// The error mail against a real SMTP server (aiosmtpd) on loopback.
#include <QtTest>
#include <QTcpServer>

#include "notify/smtpsender.h"
#include "recordingserver.h"

using namespace notify;

namespace {

// Short limits, so that the failure cases end soon.
constexpr Timeouts kTestTimeouts{2000, 20000, 5};

QString header(const QJsonObject& record, const QString& name) {
  for (const QJsonValue& v : record.value("headers").toArray()) {
    const QJsonArray pair = v.toArray();
    if (pair.at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
      return pair.at(1).toString();
  }
  return {};
}

QStringList headerNames(const QJsonObject& record) {
  QStringList names;
  for (const QJsonValue& v : record.value("headers").toArray())
    names.append(v.toArray().at(0).toString().toLower());
  return names;
}

QStringList toStrings(const QJsonArray& a) {
  QStringList out;
  for (const QJsonValue& v : a)
    out.append(v.toString());
  return out;
}

SmtpSettings settingsFor(const RecordingServer& server) {
  return parseSmtpHost(server.address());
}

MailMessage simpleMessage() {
  MailMessage m;
  m.date = QDateTime::currentDateTime();
  m.from = "backup@example.com";
  m.replyTo = m.from;
  m.to = {"admin@example.com"};
  m.subject = "ERROR Norvik_Backup";
  m.body = "text";
  return m;
}

} // namespace

class TstErrorMail : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void init();
  void cleanup();

  void messageArrivesIntact();
  void loginOnlyWhenAuthenticationIsOn_data();
  void loginOnlyWhenAuthenticationIsOn();
  void failuresAnswerFalse_data();
  void failuresAnswerFalse();
  void silentServerTimesOut();
  void injectedHeadersNeverReachTheServer_data();
  void injectedHeadersNeverReachTheServer();
  void largeMessageArrivesWhole();

private:
  RecordingServer* fSmtp = nullptr;
};

void TstErrorMail::initTestCase() {
  // A proxy from the environment must not stand between us and loopback.
  qunsetenv("http_proxy");
  qunsetenv("HTTP_PROXY");
  qunsetenv("all_proxy");
  qunsetenv("ALL_PROXY");
}

void TstErrorMail::init() {
  fSmtp = new RecordingServer;
  QString error;
  QVERIFY2(fSmtp->start("smtp_recorder.py", {}, &error), qPrintable(error));
}

void TstErrorMail::cleanup() {
  delete fSmtp;
  fSmtp = nullptr;
}

void TstErrorMail::messageArrivesIntact() {
  MailMessage m;
  m.date = QDateTime::currentDateTime();
  m.from = QString::fromUtf8("backup@example.com");
  m.replyTo = QString::fromUtf8("reply@example.com");
  m.to = {"one@example.com", "two@example.com", "three@example.com"};
  m.subject = QString::fromUtf8("Störung: Sicherung von „Müller“ fehlgeschlagen – bitte prüfen (€)");
  const QString body = QString::fromUtf8("Grüße aus Köln\r\n\r\n\r\n.\r\n..leading dots stay\r\n€ ende");
  m.body = body;

  QString error;
  QVERIFY2(sendMailMessage(settingsFor(*fSmtp), m, kTestTimeouts, &error), qPrintable(error));
  const QList<QJsonObject> recs = fSmtp->records();
  QCOMPARE(recs.size(), 1);
  const QJsonObject& r = recs.first();
  QCOMPARE(r.value("mail_from").toString(), QString("backup@example.com"));
  QCOMPARE(toStrings(r.value("rcpt_tos").toArray()),
           QStringList({"one@example.com", "two@example.com", "three@example.com"}));
  QCOMPARE(header(r, "From"), QString("backup@example.com"));
  QCOMPARE(header(r, "Reply-To"), QString("reply@example.com"));
  QCOMPARE(header(r, "To"), QString("one@example.com, two@example.com, three@example.com"));
  QCOMPARE(header(r, "Subject"), m.subject);
  QVERIFY(!header(r, "Date").isEmpty());
  QVERIFY(!header(r, "Message-ID").isEmpty());
  QCOMPARE(r.value("content_type").toString(), QString("text/plain"));
  QCOMPARE(r.value("charset").toString(), QString("utf-8"));
  QCOMPARE(b64Field(r, "body_b64"), body.toUtf8());
}

void TstErrorMail::loginOnlyWhenAuthenticationIsOn_data() {
  QTest::addColumn<bool>("auth");
  QTest::newRow("on") << true;
  QTest::newRow("off, user and password set") << false;
}

void TstErrorMail::loginOnlyWhenAuthenticationIsOn() {
  QFETCH(bool, auth);
  SmtpSettings s = settingsFor(*fSmtp);
  s.login = auth;
  s.user = QString::fromUtf8("mailer");
  s.password = QString::fromUtf8("pä:ss wörd");
  QString error;
  QVERIFY2(sendMailMessage(s, simpleMessage(), kTestTimeouts, &error), qPrintable(error));
  const QList<QJsonObject> recs = fSmtp->records();
  QCOMPARE(recs.size(), 1);
  if (auth)
    QCOMPARE(toStrings(recs.first().value("login").toArray()),
             QStringList({"mailer", QString::fromUtf8("pä:ss wörd")}));
  else
    QVERIFY(recs.first().value("login").isNull());
}

void TstErrorMail::failuresAnswerFalse_data() {
  QTest::addColumn<QString>("host");  // "@" = the recorder's address
  QTest::addColumn<QStringList>("to");
  QTest::newRow("empty host") << "" << QStringList{"admin@example.com"};
  QTest::newRow("no recipient") << "@" << QStringList{};
  QTest::newRow("only blank recipients") << "@" << QStringList{"", "  ", "\r\n"};
  QTest::newRow("closed port") << QString("127.0.0.1:%1").arg(closedLoopbackPort())
                               << QStringList{"admin@example.com"};
  QTest::newRow("recipient rejected") << "@" << QStringList{"reject@example.com"};
  QTest::newRow("one of two rejected") << "@" << QStringList{"admin@example.com", "reject@example.com"};
  QTest::newRow("unknown host") << "no-such-host.invalid" << QStringList{"admin@example.com"};
}

void TstErrorMail::failuresAnswerFalse() {
  QFETCH(QString, host);
  QFETCH(QStringList, to);
  MailMessage m = simpleMessage();
  m.to = to;
  const SmtpSettings s = parseSmtpHost(host == "@" ? fSmtp->address() : host);
  QString error;
  QVERIFY(!sendMailMessage(s, m, kTestTimeouts, &error));
  QVERIFY(!error.isEmpty());
  QVERIFY(fSmtp->records().isEmpty());
}

void TstErrorMail::silentServerTimesOut() {
  // Accepts the connection (the kernel does) and never greets.
  QTcpServer mute;
  QVERIFY(mute.listen(QHostAddress::LocalHost, 0));
  QString error;
  QVERIFY(!sendMailMessage(parseSmtpHost(QString("127.0.0.1:%1").arg(mute.serverPort())),
                           simpleMessage(), kTestTimeouts, &error));
  QVERIFY(!error.isEmpty());
}

void TstErrorMail::injectedHeadersNeverReachTheServer_data() {
  QTest::addColumn<QString>("from");
  QTest::addColumn<QString>("to");
  QTest::addColumn<QString>("subject");
  QTest::newRow("in sender") << "backup@example.com\r\nBcc: victim@example.com" << "admin@example.com"
                             << "ERROR Norvik_Backup";
  QTest::newRow("in recipient") << "backup@example.com" << "admin@example.com\r\nX-Injected: yes"
                                << "ERROR Norvik_Backup";
  QTest::newRow("bare LF in recipient") << "backup@example.com" << "admin@example.com\nX-Injected: yes"
                                        << "ERROR Norvik_Backup";
  QTest::newRow("in subject") << "backup@example.com" << "admin@example.com"
                              << QString::fromUtf8("Fehler\r\nX-Injected: jä\r\n\r\nbody");
  QTest::newRow("address without @") << "backup" << "admin" << "ERROR Norvik_Backup";
}

void TstErrorMail::injectedHeadersNeverReachTheServer() {
  QFETCH(QString, from);
  QFETCH(QString, to);
  QFETCH(QString, subject);
  MailMessage m = simpleMessage();
  m.from = from;
  m.replyTo = from;
  m.to = {to};
  m.subject = subject;
  // Whether the server takes such an address is its business; what it
  // receives must hold no header of the attacker's.
  sendMailMessage(settingsFor(*fSmtp), m, kTestTimeouts);
  for (const QJsonObject& r : fSmtp->records()) {
    const QStringList names = headerNames(r);
    QVERIFY2(!names.contains("bcc"), qPrintable(names.join(',')));
    QVERIFY2(!names.contains("x-injected"), qPrintable(names.join(',')));
    QCOMPARE(names.count("to"), 1);
    QCOMPARE(b64Field(r, "body_b64"), QByteArray("text"));
    for (const QString& rcpt : toStrings(r.value("rcpt_tos").toArray()))
      QVERIFY(!rcpt.contains('\r') && !rcpt.contains('\n'));
  }
}

void TstErrorMail::largeMessageArrivesWhole() {
  // One long line of 1 MB and some short lines with dots at their start.
  QString body = QString(1024 * 1024, QChar(u'ä'));
  body += "\r\n.\r\n.x\r\n";
  MailMessage m = simpleMessage();
  m.body = body;
  QString error;
  QVERIFY2(sendMailMessage(settingsFor(*fSmtp), m, kTestTimeouts, &error), qPrintable(error));
  const QList<QJsonObject> recs = fSmtp->records();
  QCOMPARE(recs.size(), 1);
  QCOMPARE(b64Field(recs.first(), "body_b64"), body.toUtf8());
}

QTEST_GUILESS_MAIN(TstErrorMail)
#include "tst_errormail.moc"
