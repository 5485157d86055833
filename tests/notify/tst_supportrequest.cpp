// The support request and the internet probe against a real HTTP server
// (a small Python handler) on loopback.
#include <QtTest>

#include "config/datamodule.h"
#include "config/inifile.h"
#include "notify/internetprobe.h"
#include "recordingserver.h"

using namespace notify;

// Runs the support request and the internet probe against a recording HTTP server on loopback and
// checks what actually reached it.
class TstSupportRequest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();

  void formArrivesByteForByte_data();
  void formArrivesByteForByte();
  void statusDecides_data();
  void statusDecides();
  void noUsableFormPostsNothing_data();
  void noUsableFormPostsNothing();

  void probe_data();
  void probe();

private:
  void configure(Tdm_data& dm, const QString& supportHost);
  QTemporaryDir fTemp;
};

void TstSupportRequest::initTestCase() {
  // A proxy from the environment must not stand between us and loopback.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
    qunsetenv(name);
}

// Writes one INI file per data row, named after the data tag, and points dm at it. The previous
// defaultIni is deleted first. A failing QVERIFY here returns only from this helper, not from the
// calling test.
void TstSupportRequest::configure(Tdm_data& dm, const QString& supportHost) {
  const QString path = fTemp.filePath(QString("norvik_backup_%1.ini").arg(QTest::currentDataTag()));
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(QString("[DB]\nss_name=x\n[NOTIFY]\nsupportHost=%1\n").arg(supportHost).toUtf8());
  f.close();
  delete dm.defaultIni;
  dm.defaultIni = new IniFile(path);
}

// Fields are always sent in the same order: skischule from ss_name, email from senderEmail,
// prioritaet and art fixed, beschreibung from the message, then b_ok. For example, "@" becomes
// %40, "\" becomes %5C and ":" becomes %3A.
void TstSupportRequest::formArrivesByteForByte_data() {
  QTest::addColumn<QString>("ssName");
  QTest::addColumn<QString>("sender");
  QTest::addColumn<QString>("msg");
  QTest::addColumn<QByteArray>("body");
  QTest::newRow("notification line")
      << QString::fromUtf8("Skischule Möhne") << "info@ski.example"
      << QString::fromUtf8("[24.12.2013 02:00:41: SRV01] D:\\DB\\MAIN.FDB -> ERR: a & b = c ü €")
      << QByteArray("skischule=Skischule+M%C3%B6hne&email=info%40ski.example&prioritaet=hoch"
                    "&art=norvik_backup&beschreibung=%5B24.12.2013+02%3A00%3A41%3A+SRV01%5D+D%3A%5CDB"
                    "%5CMAIN.FDB+-%3E+ERR%3A+a+%26+b+%3D+c+%C3%BC+%E2%82%AC&b_ok=Abschicken");
  QTest::newRow("empty name and sender")
      << QString() << QString() << "ERR"
      << QByteArray("skischule=&email=&prioritaet=hoch&art=norvik_backup&beschreibung=ERR&b_ok=Abschicken");
  // CR, LF, "&" and "=" are all percent-encoded. An embedded "&b_ok=evil" therefore stays inside
  // beschreibung and never becomes a second field or header.
  QTest::newRow("injection attempts stay inside their field")
      << "a\r\nX-Injected: 1" << "x@y\r\n\r\nGET / HTTP/1.1" << "m&b_ok=evil"
      << QByteArray("skischule=a%0D%0AX-Injected%3A+1&email=x%40y%0D%0A%0D%0AGET+%2F+HTTP%2F1.1"
                    "&prioritaet=hoch&art=norvik_backup&beschreibung=m%26b_ok%3Devil&b_ok=Abschicken");
}

void TstSupportRequest::formArrivesByteForByte() {
  QFETCH(QString, ssName);
  QFETCH(QString, sender);
  QFETCH(QString, msg);
  QFETCH(QByteArray, body);
  RecordingServer http;
  QString error;
  QVERIFY2(http.start("http_recorder.py", {}, &error), qPrintable(error));
  Tdm_data dm;
  configure(dm, http.address());
  dm.ss_name = ssName;
  dm.senderEmail = sender;

  // Exactly one POST must arrive at the fixed form path. Its body is compared after the recorder's
  // base64 is decoded.
  QVERIFY(dm.sendLogSupportRequest(msg));
  const QList<QJsonObject> recs = http.records();
  QCOMPARE(recs.size(), 1);
  QCOMPARE(recs.first().value("method").toString(), QString("POST"));
  QCOMPARE(recs.first().value("path").toString(), QString("/dhtml/supportanfrage.php"));
  QCOMPARE(recs.first().value("content_type").toString(), QString("application/x-www-form-urlencoded"));
  QCOMPARE(b64Field(recs.first(), "body_b64"), body);
}

// 200 and 302 count as sent, while 404 and 500 count as failed.
void TstSupportRequest::statusDecides_data() {
  QTest::addColumn<int>("status");
  QTest::addColumn<bool>("result");
  QTest::newRow("200") << 200 << true;
  QTest::newRow("302 to a thank-you page") << 302 << true;
  QTest::newRow("404") << 404 << false;
  QTest::newRow("500") << 500 << false;
}

void TstSupportRequest::statusDecides() {
  QFETCH(int, status);
  QFETCH(bool, result);
  RecordingServer http;
  QString error;
  QVERIFY2(http.start("http_recorder.py", {"--status", QString::number(status)}, &error), qPrintable(error));
  Tdm_data dm;
  // "http://" and a path in front of the fixed form path are tolerated.
  configure(dm, QString("http://%1/ignored/path").arg(http.address()));
  QCOMPARE(dm.sendLogSupportRequest("ERR"), result);
  // Even on 302, only one request reaches the recorder.
  QCOMPARE(http.records().size(), 1);
  QCOMPARE(http.records().first().value("path").toString(), QString("/dhtml/supportanfrage.php"));
}

// Each row must make the request fail without any request reaching the recorder.
void TstSupportRequest::noUsableFormPostsNothing_data() {
  QTest::addColumn<QString>("supportHost");  // "@" = the recorder's address with a user in front
  QTest::newRow("no support host") << "";
  QTest::newRow("closed port") << QString("127.0.0.1:%1").arg(closedLoopbackPort());
  QTest::newRow("user info smuggled in") << "@";
  QTest::newRow("blank inside") << "127.0.0.1 evil";
}

void TstSupportRequest::noUsableFormPostsNothing() {
  QFETCH(QString, supportHost);
  RecordingServer http;
  QString error;
  QVERIFY2(http.start("http_recorder.py", {}, &error), qPrintable(error));
  Tdm_data dm;
  // "@" becomes "user:pw@" in front of the recorder's host:port, so an empty record list shows the
  // user info was refused before any connection.
  configure(dm, supportHost == "@" ? "user:pw@" + http.address() : supportHost);
  QVERIFY(!dm.sendLogSupportRequest("ERR"));
  QVERIFY(http.records().isEmpty());
}

void TstSupportRequest::probe_data() {
  // Page tokens: "ok" answers 200, "404" answers 404, "dead" is a closed
  // port, "" is not configured.
  QTest::addColumn<QString>("ipProbe");
  QTest::addColumn<QString>("supplier");
  QTest::addColumn<bool>("online");
  QTest::addColumn<int>("requests");  // reaching the recorder
  // With no page configured, the result is online and no request is made.
  QTest::newRow("none configured") << "" << "" << true << 0;
  // Once the first page answers, the dead second page is not tried. The single recorded request is
  // the first page's.
  QTest::newRow("first answers, second not tried") << "ok" << "dead" << true << 1;
  QTest::newRow("first dead, second answers") << "dead" << "ok" << true << 1;
  QTest::newRow("only the second configured") << "" << "ok" << true << 1;
  QTest::newRow("error status is no answer") << "404" << "" << false << 1;
  QTest::newRow("both fail") << "404" << "dead" << false << 1;
  // A dead port never reaches the recorder, so the request count stays 0 while the result is
  // offline.
  QTest::newRow("single dead page") << "dead" << "" << false << 0;
}

void TstSupportRequest::probe() {
  QFETCH(QString, ipProbe);
  QFETCH(QString, supplier);
  QFETCH(bool, online);
  QFETCH(int, requests);
  RecordingServer http;
  QString error;
  QVERIFY2(http.start("http_recorder.py", {}, &error), qPrintable(error));
  const quint16 dead = closedLoopbackPort();
  // Maps a page token to a URL. Any other token, including "", gives an empty string, which means
  // not configured.
  auto url = [&](const QString& token) -> QString {
    if (token == "ok")
      return QString("http://%1/").arg(http.address());
    if (token == "404")
      return QString("http://%1/status/404").arg(http.address());
    if (token == "dead")
      return QString("http://127.0.0.1:%1/").arg(dead);
    return {};
  };
  NotifySettings s;
  s.ipProbeUrl = url(ipProbe);
  s.supplierUrl = url(supplier);
  // Starting with true makes the check below prove that connectInternet writes false.
  bool dialled = true;
  QCOMPARE(connectInternet(s, &dialled), online);
  QVERIFY(!dialled);
  QCOMPARE(http.records().size(), requests);
  for (const QJsonObject& r : http.records())
    QCOMPARE(r.value("method").toString(), QString("GET"));
}

QTEST_GUILESS_MAIN(TstSupportRequest)
#include "tst_supportrequest.moc"
