// The error mail against a real SMTP server (aiosmtpd) on loopback.
#include <QtTest>
#include <QTcpServer>

#include "config/datamodule.h"
#include "config/inifile.h"
#include "notify/smtpsender.h"
#include "recordingserver.h"

using namespace notify;

namespace {

// Short limits, so that the failure cases end soon.
constexpr Timeouts kTestTimeouts{2000, 20000, 5};

// Headers are recorded as [name, value] pairs. This returns the value of the first pair whose name
// matches, ignoring case, or an empty string, so an absent header and an empty one look the same.
QString header(const QJsonObject& record, const QString& name) {
  for (const QJsonValue& v : record.value("headers").toArray()) {
    const QJsonArray pair = v.toArray();
    if (pair.at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
      return pair.at(1).toString();
  }
  return {};
}

// Names are lowercased so tests can compare against "bcc" or "to". Duplicates are kept, so a
// second To header shows up in count("to").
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

// The envelope recipients of all recorded transactions, in order.
QStringList allRecipients(const QList<QJsonObject>& records) {
  // With one transaction per recipient, three records of one address each give those three
  // addresses in send order.
  QStringList out;
  for (const QJsonObject& r : records)
    out += toStrings(r.value("rcpt_tos").toArray());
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

// init gives every test function a fresh SMTP recorder and cleanup removes it, so records() shows
// only what that one function sent.
class TstErrorMail : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void init();
  void cleanup();

  void messageArrivesIntact();
  void failuresAnswerFalse_data();
  void failuresAnswerFalse();
  void refusedRecipientDoesNotStopTheOthers();
  void silentServerTimesOut();
  void injectedHeadersNeverReachTheServer_data();
  void injectedHeadersNeverReachTheServer();
  void largeMessageArrivesWhole();

  // sendLogMail of the data module, configured as an operator would.
  void logMailFromConfiguration_data();
  void logMailFromConfiguration();
  void nothingToSendTouchesNoNetwork_data();
  void nothingToSendTouchesNoNetwork();
  void failedProbeSendsNothing();

private:
  // A data module with a configuration file in a temporary folder.
  void configure(Tdm_data& dm, const QString& iniText);

  // A pointer is used so that each test function gets a new process and a new temporary record
  // file.
  RecordingServer* fSmtp = nullptr;
  // This one folder serves the whole run. configure separates the files by data tag.
  QTemporaryDir fTemp;
};

void TstErrorMail::initTestCase() {
  // A proxy from the environment must not stand between us and loopback.
  qunsetenv("http_proxy");
  qunsetenv("HTTP_PROXY");
  qunsetenv("all_proxy");
  qunsetenv("ALL_PROXY");
}

// If the recorder fails to start, the current test fails here before its body runs.
void TstErrorMail::init() {
  fSmtp = new RecordingServer;
  QString error;
  QVERIFY2(fSmtp->start("smtp_recorder.py", {}, &error), qPrintable(error));
}

// The destructor stops the recorder process.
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
  // Umlauts, typographic quotes, a dash and the euro sign must survive header encoding and come
  // back equal after decoding.
  m.subject = QString::fromUtf8("Störung: Sicherung von „Müller“ fehlgeschlagen – bitte prüfen (€)");
  // The body has blank lines, a line holding only a dot and a line starting with two dots.
  // Dot-stuffing must be applied and undone so that the bytes arrive unchanged.
  const QString body = QString::fromUtf8("Grüße aus Köln\r\n\r\n\r\n.\r\n..leading dots stay\r\n€ ende");
  m.body = body;

  QString error;
  QVERIFY2(sendMailMessage(settingsFor(*fSmtp), m, kTestTimeouts, &error), qPrintable(error));
  const QList<QJsonObject> recs = fSmtp->records();
  // One transaction per recipient means three recipients give three records.
  QCOMPARE(recs.size(), 3);  // one transaction per recipient
  QCOMPARE(allRecipients(recs), QStringList({"one@example.com", "two@example.com", "three@example.com"}));
  const QJsonObject& r = recs.last();
  QCOMPARE(r.value("mail_from").toString(), QString("backup@example.com"));
  QCOMPARE(header(r, "From"), QString("backup@example.com"));
  QCOMPARE(header(r, "Reply-To"), QString("reply@example.com"));
  // Each envelope names a single recipient, yet the To header lists all three.
  QCOMPARE(header(r, "To"), QString("one@example.com, two@example.com, three@example.com"));
  QCOMPARE(header(r, "Subject"), m.subject);
  QVERIFY(!header(r, "Date").isEmpty());
  QVERIFY(!header(r, "Message-ID").isEmpty());
  QCOMPARE(r.value("content_type").toString(), QString("text/plain"));
  QCOMPARE(r.value("charset").toString(), QString("utf-8"));
  QCOMPARE(b64Field(r, "body_b64"), body.toUtf8());
}

void TstErrorMail::failuresAnswerFalse_data() {
  QTest::addColumn<QString>("host");  // "@" = the recorder's address
  QTest::addColumn<QStringList>("to");
  QTest::newRow("empty host") << "" << QStringList{"admin@example.com"};
  QTest::newRow("no recipient") << "@" << QStringList{};
  QTest::newRow("only blank recipients") << "@" << QStringList{"", "  ", "\r\n"};
  // The port is picked while the rows are built, so connecting to it is refused.
  QTest::newRow("closed port") << QString("127.0.0.1:%1").arg(closedLoopbackPort())
                               << QStringList{"admin@example.com"};
  // The test expects the recorder to refuse this address at RCPT time.
  QTest::newRow("recipient rejected") << "@" << QStringList{"reject@example.com"};
  // The .invalid top-level domain is reserved and never resolves.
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
  // No failure case may leave even a partial transaction behind.
  QVERIFY(fSmtp->records().isEmpty());
}

void TstErrorMail::refusedRecipientDoesNotStopTheOthers() {
  MailMessage m = simpleMessage();
  m.to = {"first@example.com", "reject@example.com", "third@example.com"};
  QString error;
  // The overall result is false because one recipient was refused. The error must name that
  // address, and the other two are still delivered.
  QVERIFY(!sendMailMessage(settingsFor(*fSmtp), m, kTestTimeouts, &error));
  QVERIFY2(error.contains("reject@example.com"), qPrintable(error));
  const QList<QJsonObject> recs = fSmtp->records();
  QCOMPARE(recs.size(), 2);
  QCOMPARE(toStrings(recs[0].value("rcpt_tos").toArray()), QStringList{"first@example.com"});
  QCOMPARE(toStrings(recs[1].value("rcpt_tos").toArray()), QStringList{"third@example.com"});
  // The To header is the same for every transaction, so it still names the refused address.
  QCOMPARE(header(recs[1], "To"), QString("first@example.com, reject@example.com, third@example.com"));
}

void TstErrorMail::silentServerTimesOut() {
  // Accepts the connection (the kernel does) and never greets.
  QTcpServer mute;
  QVERIFY(mute.listen(QHostAddress::LocalHost, 0));
  MailMessage m = simpleMessage();
  m.to = {"first@example.com", "second@example.com", "third@example.com"};
  QString error;
  QVERIFY(!sendMailMessage(parseSmtpHost(QString("127.0.0.1:%1").arg(mute.serverPort())), m,
                           kTestTimeouts, &error));
  QVERIFY(!error.isEmpty());
  // Given up after the first recipient, not tried once per recipient.
  int connections = 0;
  // The kernel completes the handshakes, so the connections queue even though nothing accepted
  // them during the send. Each wait lasts up to 200 ms, and the loop stops at the first wait that
  // finds none pending.
  while (mute.waitForNewConnection(200) && mute.nextPendingConnection())
    ++connections;
  // A count of one shows the sender gave up after the first recipient's timeout instead of waiting
  // once per recipient.
  QCOMPARE(connections, 1);
}

void TstErrorMail::injectedHeadersNeverReachTheServer_data() {
  QTest::addColumn<QString>("from");
  QTest::addColumn<QString>("to");
  QTest::addColumn<QString>("subject");
  // What the server must see: sender, recipient, subject.
  QTest::addColumn<QStringList>("seen");
  // A CRLF in the sender must not create a Bcc header, and only the address part reaches the
  // envelope and the From header.
  QTest::newRow("in sender") << "backup@example.com\r\nBcc: victim@example.com" << "admin@example.com"
                             << "ERROR Norvik_Backup"
                             << QStringList{"backup@example.com", "admin@example.com", "ERROR Norvik_Backup"};
  QTest::newRow("in recipient") << "backup@example.com" << "admin@example.com\r\nX-Injected: yes"
                                << "ERROR Norvik_Backup"
                                << QStringList{"backup@example.com", "admin@example.com", "ERROR Norvik_Backup"};
  QTest::newRow("bare LF in recipient") << "backup@example.com" << "admin@example.com\nX-Injected: yes"
                                        << "ERROR Norvik_Backup"
                                        << QStringList{"backup@example.com", "admin@example.com", "ERROR Norvik_Backup"};
  // Angle brackets and surrounding spaces are removed, leaving the bare addresses.
  QTest::newRow("angle brackets") << "<backup@example.com>" << " <admin@example.com> "
                                  << "ERROR Norvik_Backup"
                                  << QStringList{"backup@example.com", "admin@example.com", "ERROR Norvik_Backup"};
  // Line breaks are dropped and the pieces are joined, so "Fehler\r\nX-Injected: jä\r\n\r\nbody"
  // becomes "FehlerX-Injected: jäbody". The text survives, but it starts no header and no body.
  QTest::newRow("in subject") << "backup@example.com" << "admin@example.com"
                              << QString::fromUtf8("Fehler\r\nX-Injected: jä\r\n\r\nbody")
                              << QStringList{"backup@example.com", "admin@example.com",
                                             QString::fromUtf8("FehlerX-Injected: jäbody")};
  // Addresses without @ are still sent, unchanged.
  QTest::newRow("address without @") << "backup" << "admin" << "ERROR Norvik_Backup"
                                      << QStringList{"backup", "admin", "ERROR Norvik_Backup"};
}

void TstErrorMail::injectedHeadersNeverReachTheServer() {
  QFETCH(QString, from);
  QFETCH(QString, to);
  QFETCH(QString, subject);
  QFETCH(QStringList, seen);
  MailMessage m = simpleMessage();
  m.from = from;
  m.replyTo = from;
  m.to = {to};
  m.subject = subject;
  QString error;
  // Every row must send successfully: the input is cleaned, not refused.
  QVERIFY2(sendMailMessage(settingsFor(*fSmtp), m, kTestTimeouts, &error), qPrintable(error));
  const QList<QJsonObject> recs = fSmtp->records();
  QCOMPARE(recs.size(), 1);
  const QJsonObject& r = recs.first();
  const QStringList names = headerNames(r);
  QVERIFY2(!names.contains("bcc") && !names.contains("x-injected"), qPrintable(names.join(',')));
  // Exactly one To header must appear, so an injected To cannot be added.
  QCOMPARE(names.count("to"), 1);
  QCOMPARE(r.value("mail_from").toString(), seen[0]);
  QCOMPARE(toStrings(r.value("rcpt_tos").toArray()), QStringList{seen[1]});
  QCOMPARE(header(r, "From"), seen[0]);
  QCOMPARE(header(r, "To"), seen[1]);
  QCOMPARE(header(r, "Subject"), seen[2]);
  // The body "text" from simpleMessage is unchanged, so no injected text spilled into it.
  QCOMPARE(b64Field(r, "body_b64"), QByteArray("text"));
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
  // The bytes must match exactly after dot-stuffing and any line handling.
  QCOMPARE(b64Field(recs.first(), "body_b64"), body.toUtf8());
}

void TstErrorMail::configure(Tdm_data& dm, const QString& iniText) {
  // Each row gets its own file, for example "norvik_backup_login, empty name, no contact.ini", so
  // rows never read each other's settings. Tests without data rows get an empty tag.
  const QString path = fTemp.filePath(QString("norvik_backup_%1.ini").arg(QTest::currentDataTag()));
  QFile f(path);
  // A failing QVERIFY returns only from configure. The failure is recorded, but the calling test
  // goes on.
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(iniText.toUtf8());
  f.close();
  // Any ini set earlier is deleted before the new one takes its place.
  delete dm.defaultIni;
  dm.defaultIni = new IniFile(path);
  dm.host = fSmtp->address();
  dm.senderEmail = "backup@ski.example";
  dm.receiveEmail_0 = "first@ski.example";
  // The empty second address is expected to be skipped, leaving first, third and fourth.
  dm.receiveEmail_1 = "";
  dm.receiveEmail_2 = "third@ski.example";
  dm.receiveEmail_3 = "fourth@ski.example";
  dm.mailUsr = "mailer";
  // A non-ASCII password containing a colon checks that the login credentials arrive unchanged.
  dm.mailPwd = QString::fromUtf8("gehéim:1");
}

void TstErrorMail::logMailFromConfiguration_data() {
  QTest::addColumn<bool>("auth");
  QTest::addColumn<QString>("ssName");
  QTest::addColumn<QString>("contact");  // [NOTIFY] contact
  QTest::addColumn<QByteArray>("body");
  // These are the UTF-8 bytes of the log line that logMailFromConfiguration passes to sendLogMail.
  const QByteArray line = "[24.12.2013 02:00:41: SRV01] D:\\DB\\MAIN.FDB -> ERR: Backup der Datenbank war nicht m\xC3\xB6glich!";
  // The contact text is split at '|', and each piece appears on its own line, indented three
  // spaces and padded to the longest piece. "Weg 1" is 5 characters, padded with 11 spaces to 16,
  // the length of "Tel. 0123 456789".
  QTest::newRow("no login, contact block")
      << false << QString::fromUtf8("Skischule Möhne") << "Norvik GmbH|Weg 1|Tel. 0123 456789"
      << QByteArray("Dies ist eine automatisch generierte Nachricht von Norvik Backup (Skischule M\xC3\xB6hne).\r\n"
                    "\r\n\r\n" + line + "\r\n\r\n"
                    "\r\nKontakt:\r\n   Norvik GmbH     \r\n   Weg 1           \r\n   Tel. 0123 456789");
  // An empty name leaves "()" in the first sentence, and an empty contact leaves out the Kontakt
  // block entirely.
  QTest::newRow("login, empty name, no contact")
      << true << QString() << ""
      << QByteArray("Dies ist eine automatisch generierte Nachricht von Norvik Backup ().\r\n"
                    "\r\n\r\n" + line + "\r\n\r\n");
}

void TstErrorMail::logMailFromConfiguration() {
  QFETCH(bool, auth);
  QFETCH(QString, ssName);
  QFETCH(QString, contact);
  QFETCH(QByteArray, body);
  Tdm_data dm;
  configure(dm, "[NOTIFY]\ncontact=" + contact + "\n");
  dm.mailAuth = auth;
  dm.ss_name = ssName;

  QVERIFY(dm.sendLogMail(QString::fromUtf8(
      "[24.12.2013 02:00:41: SRV01] D:\\DB\\MAIN.FDB -> ERR: Backup der Datenbank war nicht möglich!")));
  const QList<QJsonObject> recs = fSmtp->records();
  // Recipients go out in field order, and the empty second field is skipped.
  QCOMPARE(allRecipients(recs), QStringList({"first@ski.example", "third@ski.example", "fourth@ski.example"}));
  for (const QJsonObject& r : recs) {
    if (auth)
      QCOMPARE(toStrings(r.value("login").toArray()), QStringList({"mailer", QString::fromUtf8("gehéim:1")}));
    else
      QVERIFY2(r.value("login").isNull(), "logged in although authentication is off");
  }
  // Every transaction carries the same headers and body, so checking the first one is enough.
  const QJsonObject& r = recs.first();
  QCOMPARE(header(r, "Subject"), QString("ERROR Norvik_Backup"));
  QCOMPARE(header(r, "From"), QString("backup@ski.example"));
  QCOMPARE(header(r, "Reply-To"), QString("backup@ski.example"));
  QCOMPARE(header(r, "To"), QString("first@ski.example, third@ski.example, fourth@ski.example"));
  QCOMPARE(r.value("mail_from").toString(), QString("backup@ski.example"));
  QCOMPARE(b64Field(r, "body_b64"), body);
}

void TstErrorMail::nothingToSendTouchesNoNetwork_data() {
  QTest::addColumn<bool>("emptyHost");
  QTest::newRow("empty host") << true;
  QTest::newRow("all recipients empty") << false;
}

// The HTTP recorder acts as the probe page. If it records nothing, sendLogMail found nothing to
// send before it fetched the probe URL.
void TstErrorMail::nothingToSendTouchesNoNetwork() {
  QFETCH(bool, emptyHost);
  RecordingServer http;
  QString error;
  QVERIFY2(http.start("http_recorder.py", {}, &error), qPrintable(error));
  Tdm_data dm;
  configure(dm, QString("[NOTIFY]\nipProbeUrl=http://%1/\n").arg(http.address()));
  if (emptyHost) {
    dm.host.clear();
  } else {
    dm.receiveEmail_0.clear();
    dm.receiveEmail_2.clear();
    dm.receiveEmail_3.clear();
  }
  // With no host, or with every recipient empty, sendLogMail answers false.
  QVERIFY(!dm.sendLogMail("ERR: x"));
  QVERIFY(fSmtp->records().isEmpty());
  QVERIFY2(http.records().isEmpty(), "probed the internet for a mail that cannot go out");
}

void TstErrorMail::failedProbeSendsNothing() {
  // Both probe pages dead while the mail server would take the mail.
  RecordingServer http;
  QString error;
  QVERIFY2(http.start("http_recorder.py", {}, &error), qPrintable(error));
  Tdm_data dm;
  // The section and key are written in a different letter case from the other tests, so the lookup
  // must match them regardless of case. The probe URL points at a closed port, and the supplier
  // URL asks the HTTP recorder for a 503 page.
  configure(dm, QString("[notify]\nIPPROBEURL=http://127.0.0.1:%1/\nsupplierUrl=http://%2/status/503\n")
                    .arg(closedLoopbackPort())
                    .arg(http.address()));
  QVERIFY(!dm.sendLogMail("ERR: x"));
  // Only the supplier request reaches the recorder, since the closed port logs nothing. With both
  // probes failed, no mail goes out.
  QCOMPARE(http.records().size(), 1);
  QVERIFY(fSmtp->records().isEmpty());
}

QTEST_GUILESS_MAIN(TstErrorMail)
#include "tst_errormail.moc"
