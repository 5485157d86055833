// Proves that the client library links and the test server answers on
// service_mgr: reads the server version through the services API.
#include <QtTest>
#include <ibase.h>

#include "testenv.h"

class TstFirebirdSmoke : public QObject {
  Q_OBJECT
private slots:
  void serverVersion() {
    const auto login = testenv::firebirdLogin();
    QVERIFY2(!login.user.isEmpty(), "no credentials from the Firebird test fixture");

    // The service parameter block starts with a version tag and its value. Each credential then
    // follows as a tag, one length byte and the bytes, so each value must stay under 256 bytes.
    QByteArray spb;
    spb.append(char(isc_spb_version));
    spb.append(char(isc_spb_current_version));
    auto add = [&](char tag, const QByteArray& v) {
      spb.append(tag);
      spb.append(char(v.size()));
      spb.append(v);
    };
    add(isc_spb_user_name, login.user.toUtf8());
    add(isc_spb_password, login.password.toUtf8());

    ISC_STATUS_ARRAY status{};
    isc_svc_handle svc = 0;
    char name[] = "localhost:service_mgr";
    isc_service_attach(status, 0, name, &svc, static_cast<unsigned short>(spb.size()), spb.data());
    // If the attach fails, the test stops with the first message the server gave.
    if (status[0] == 1 && status[1]) {
      char msg[512];
      const ISC_STATUS* p = status;
      fb_interpret(msg, sizeof msg, &p);
      QFAIL(msg);
    }

    // Asks only for the server version. The reply starts with that item tag, then a 2-byte
    // little-endian length read by isc_vax_integer, then the text itself.
    char req[] = {isc_info_svc_server_version};
    char buf[512] = {};
    isc_service_query(status, &svc, nullptr, 0, nullptr, sizeof req, req, sizeof buf, buf);
    QCOMPARE(status[1], ISC_STATUS(0));
    QCOMPARE(buf[0], char(isc_info_svc_server_version));
    const int len = isc_vax_integer(buf + 1, 2);
    const QString version = QString::fromLatin1(buf + 3, len);
    isc_service_detach(status, &svc);
    qInfo() << "server version" << version;
    QVERIFY2(version.contains("Firebird 3"), qPrintable(version));
  }
};

QTEST_GUILESS_MAIN(TstFirebirdSmoke)
#include "tst_firebird_smoke.moc"
