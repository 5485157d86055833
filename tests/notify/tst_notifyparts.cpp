// The pieces of the notifications that need no peer: the form encoding of
// the support request, the SMTP host setting, and the mail's wire form.
#include <QtTest>

#include "config/datamodule.h"
#include "config/inifile.h"
#include "notify/formencoding.h"
#include "notify/notifysettings.h"
#include "notify/mailmessage.h"
#include "notify/smtpsettings.h"

using namespace notify;

// Tests the notification pieces that need no server: form encoding of single values and of
// name=value lines, parsing of the configured SMTP host, the mail's wire form, the contact block,
// and reading the notification settings from the INI file.
class TstNotifyParts : public QObject {
  Q_OBJECT
private slots:
  void formEncode_data();
  void formEncode();
  void formLinesSplitAtFirstEquals();

  void smtpHost_data();
  void smtpHost();

  void mailLinesEndInCrLfAndStayShort();
  void contactBlockIsPaddedToCommonWidth();

  void settingsReadAndSurviveASave();
};

// The rows fix the encoding rules. ASCII letters, digits and "*-._" stay as they are, and a space
// becomes "+". Every other character is written as %XX with upper-case hex for each of its UTF-8
// bytes, so "€" becomes %E2%82%AC and "~" is encoded as well.
void TstNotifyParts::formEncode_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QByteArray>("encoded");
  QTest::newRow("kept") << "AZaz09*-._" << QByteArray("AZaz09*-._");
  // Spaces are not collapsed: each space gets its own "+", so two spaces become "++".
  QTest::newRow("space") << "a b  c" << QByteArray("a+b++c");
  QTest::newRow("separators") << "&=+%?/#" << QByteArray("%26%3D%2B%25%3F%2F%23");
  QTest::newRow("tilde and quote") << "~'\"" << QByteArray("%7E%27%22");
  QTest::newRow("umlauts") << QString::fromUtf8("äöüß") << QByteArray("%C3%A4%C3%B6%C3%BC%C3%9F");
  QTest::newRow("euro") << QString::fromUtf8("€") << QByteArray("%E2%82%AC");
  // A character outside the BMP arrives as one surrogate pair and must come out as its single
  // four-byte UTF-8 sequence, not as two encoded halves.
  QTest::newRow("outside BMP") << QString::fromUtf8("\xF0\x9F\x98\x80") << QByteArray("%F0%9F%98%80");
  // CR and LF are encoded byte for byte as %0D%0A, with no line-ending normalisation.
  QTest::newRow("line break") << "a\r\nb" << QByteArray("a%0D%0Ab");
  QTest::newRow("empty") << QString() << QByteArray();
}

void TstNotifyParts::formEncode() {
  QFETCH(QString, text);
  QFETCH(QByteArray, encoded);
  QCOMPARE(notify::formEncode(text), encoded);
}

// Each line is cut only at its first "=". The name and the rest are encoded separately and then
// joined with "&". For example, "beschreibung=a=b & c" keeps the name and yields the value
// "a%3Db+%26+c". A line with no "=" passes through as "only", and an empty list gives an empty
// array.
void TstNotifyParts::formLinesSplitAtFirstEquals() {
  QCOMPARE(encodeFormLines({"skischule=", "beschreibung=a=b & c", "art=x"}),
           QByteArray("skischule=&beschreibung=a%3Db+%26+c&art=x"));
  QCOMPARE(encodeFormLines({"only"}), QByteArray("only"));
  QCOMPARE(encodeFormLines({}), QByteArray());
}

// The port defaults to 25. A bare "::1" is taken as a whole IPv6 host rather than as host:port,
// and the URL brackets it. A port of 0, above 65535, non-numeric or empty leaves port 0 and the
// setting invalid. An empty url column means the parse must be invalid.
void TstNotifyParts::smtpHost_data() {
  QTest::addColumn<QString>("configured");
  QTest::addColumn<QString>("host");
  QTest::addColumn<int>("port");
  QTest::addColumn<QString>("url");
  QTest::newRow("name") << "mail.example.com" << "mail.example.com" << 25 << "smtp://mail.example.com:25";
  QTest::newRow("name:port") << "relay:2525" << "relay" << 2525 << "smtp://relay:2525";
  QTest::newRow("blanks around") << "  relay:587 " << "relay" << 587 << "smtp://relay:587";
  QTest::newRow("v4:port") << "127.0.0.1:10025" << "127.0.0.1" << 10025 << "smtp://127.0.0.1:10025";
  QTest::newRow("bare v6") << "::1" << "::1" << 25 << "smtp://[::1]:25";
  QTest::newRow("bracketed v6:port") << "[::1]:2525" << "::1" << 2525 << "smtp://[::1]:2525";
  QTest::newRow("port 0") << "relay:0" << "relay" << 0 << "";
  QTest::newRow("port too big") << "relay:65536" << "relay" << 0 << "";
  QTest::newRow("port not a number") << "relay:smtp" << "relay" << 0 << "";
  QTest::newRow("empty port") << "relay:" << "relay" << 0 << "";
  QTest::newRow("injection") << "relay\r\nQUIT" << "relay\r\nQUIT" << 0 << "";
  QTest::newRow("url-like") << "user@relay" << "user@relay" << 0 << "";
  // An empty setting keeps the default port 25 but is still invalid because it has no host.
  QTest::newRow("empty") << "" << "" << 25 << "";
}

void TstNotifyParts::smtpHost() {
  QFETCH(QString, configured);
  QFETCH(QString, host);
  QFETCH(int, port);
  QFETCH(QString, url);
  const SmtpSettings s = parseSmtpHost(configured);
  QCOMPARE(s.host, host);
  QCOMPARE(int(s.port), port);
  // Validity is tied to the url column: an empty expected URL means valid() must be false. url()
  // is only compared when the setting is valid.
  QCOMPARE(s.valid(), !url.isEmpty());
  if (s.valid())
    QCOMPARE(s.url(), url);
}

void TstNotifyParts::mailLinesEndInCrLfAndStayShort() {
  MailMessage m;
  // The 3600-second offset must appear as "+0100" in the Date header checked below.
  m.date = QDateTime(QDate(2013, 12, 24), QTime(2, 0, 41), Qt::OffsetFromUTC, 3600);
  m.from = "backup@example.com";
  m.replyTo = m.from;
  m.to = {"a@example.com", "b@example.com"};
  m.subject = QString::fromUtf8("Fehler: Sicherung der Datenbank „Kundenstamm“ für Müller & Söhne "
                                "ist leider nicht möglich gewesen, bitte prüfen");
  // The body mixes LF, lone CR and CRLF, then adds a 5000-character run with no blank. All of it
  // must leave as CRLF-only lines of at most 76 characters.
  m.body = QString("line one\nline two\rline three\r\n") + QString(5000, QChar('x'));
  const QByteArray wire = composeMail(m);

  const qsizetype split = wire.indexOf("\r\n\r\n");
  QVERIFY(split > 0);
  // split + 2 keeps the CRLF that ends the last header line inside head.
  const QByteArray head = wire.left(split + 2);
  for (qsizetype i = 0; i < wire.size(); ++i) {
    if (wire[i] == '\n')
      QVERIFY2(i > 0 && wire[i - 1] == '\r', "bare LF on the wire");
    if (wire[i] == '\r')
      QVERIFY2(i + 1 < wire.size() && wire[i + 1] == '\n', "bare CR on the wire");
  }
  // Splitting on LF leaves the CR at the end of each line, hence 77.
  for (const QByteArray& line : wire.split('\n'))
    QVERIFY2(line.size() <= 77, line.constData());  // 76 and the CR
  QVERIFY(head.startsWith("Date: Tue, 24 Dec 2013 02:00:41 +0100\r\n"));
  // The subject is made of encoded words only: nothing outside ASCII.
  for (const char c : head)
    QVERIFY(static_cast<unsigned char>(c) < 0x80);
}

void TstNotifyParts::contactBlockIsPaddedToCommonWidth() {
  // Each line is indented by three blanks and padded with trailing blanks to the longest line. The
  // longest is "Tel. 0123 456789" at 16 characters, so "Norvik GmbH" (11) gets 5 blanks.
  QCOMPARE(getContactText({"Norvik GmbH", "Weg 1", "Tel. 0123 456789"}),
           QString("\r\nKontakt:"
                   "\r\n   Norvik GmbH     "
                   "\r\n   Weg 1           "
                   "\r\n   Tel. 0123 456789"));
  // With no contact lines there is no "Kontakt:" heading at all.
  QCOMPARE(getContactText({}), QString());
}

void TstNotifyParts::settingsReadAndSurviveASave() {
  QTemporaryDir dir;
  const QString path = dir.filePath("norvik_backup.ini");
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  // The keys test the reader. Blanks around the IPPROBEURL value are trimmed, the quotes around
  // supplierUrl are dropped, and contact is split at "|" while the leading blanks of "   Weg 1"
  // are kept.
  f.write("[EMAIL]\nhost=relay:2525\n"
          "[notify]\n"
          "IPPROBEURL = http://checkip.example/ \n"
          "supplierUrl=\"http://www.supplier.example/\"\n"
          "supportHost=support.example:8080\n"
          "contact=Norvik GmbH|   Weg 1|Tel. 0123\n");
  f.close();

  const NotifySettings expected{"http://checkip.example/", "http://www.supplier.example/",
                                "support.example:8080", {"Norvik GmbH", "   Weg 1", "Tel. 0123"}};
  auto check = [&](const NotifySettings& s) {
    QCOMPARE(s.ipProbeUrl, expected.ipProbeUrl);
    QCOMPARE(s.supplierUrl, expected.supplierUrl);
    QCOMPARE(s.supportHost, expected.supportHost);
    QCOMPARE(s.contactLines, expected.contactLines);
  };

  Tdm_data dm;
  dm.defaultIni = new IniFile(path);
  QVERIFY(dm.readIniFile());
  check(readNotifySettings(dm));
  // The settings dialog writes only the keys it knows; ours must stay.
  QVERIFY(dm.writeIniFile());
  const IniFile reread(path);
  // The same settings must come back through a separate IniFile reading the rewritten file.
  check(readNotifySettings(&reread));

  // The cast picks the IniFile overload. Without a file, every field is empty.
  const NotifySettings none = readNotifySettings(static_cast<const IniFile*>(nullptr));
  QVERIFY(none.ipProbeUrl.isEmpty() && none.supplierUrl.isEmpty() && none.supportHost.isEmpty() &&
          none.contactLines.isEmpty());
}

QTEST_GUILESS_MAIN(TstNotifyParts)
#include "tst_notifyparts.moc"
