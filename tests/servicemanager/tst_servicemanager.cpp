// The service manager against the real Firebird server of this machine (its
// init script, or its systemd unit where systemd runs): status, stop, start;
// names that do not exist or carry shell characters; missing rights.
#include <QtTest>

#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

#include "config/datamodule.h"
#include "config/inifile.h"
#include "engine/servicemanager.h"
#include "platform/serviceinitd.h"
#include "platform/servicesystemd.h"
#include "testenv.h"

namespace {

const QString kServer = "FirebirdServerDefaultInstance";
const QString kGuardian = "FirebirdGuardianDefaultInstance";

bool serverListens() {
  QTcpSocket s;
  s.connectToHost("127.0.0.1", 3050);
  return s.waitForConnected(1000);
}

} // namespace

class TstServiceManager : public QObject {
  Q_OBJECT

  // Whatever a test did, the server that the other tests use runs again.
  void ensureServerRunning() {
    TServiceManager::setNameOverrides(std::nullopt);
    if (serverListens()) return;
    QProcess::execute("bash", {testenv::sourceDir() + "/scripts/firebird-test-service.sh", "start"});
    QTRY_VERIFY_WITH_TIMEOUT(serverListens(), 30000);
  }

private slots:
  void initTestCase() {
    QVERIFY2(::geteuid() == 0, "controlling services needs root");
    QVERIFY(serverListens());
  }
  void cleanup() { ensureServerRunning(); }
  void cleanupTestCase() { ensureServerRunning(); }

  void stopAndStartRealServer() {
    TServiceManager sm;
    QCOMPARE(sm.ServiceControlManager, quintptr(0));
    QVERIFY(sm.Connect("", "", SC_MANAGER_ALL_ACCESS));
    QVERIFY(sm.ServiceControlManager != 0);
    QVERIFY(sm.OpenServiceConnection(kServer));
    QVERIFY(sm.ServiceHandle != 0);
    QCOMPARE(sm.openUnit(), QString("firebird3.0"));

    QCOMPARE(sm.GetStatus(), 4);
    QVERIFY(sm.ServiceRunning());
    QVERIFY(!sm.ServiceStopped());
    QVERIFY(!sm.StartService()); // already running

    QVERIFY(sm.StopService());
    QTRY_VERIFY_WITH_TIMEOUT(sm.ServiceStopped(), 30000);
    QCOMPARE(sm.GetStatus(), 1);
    QVERIFY(!serverListens());
    QVERIFY(!sm.StopService()); // stopping a stopped service fails

    QVERIFY(sm.StartService());
    QTRY_VERIFY_WITH_TIMEOUT(sm.ServiceRunning(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(serverListens(), 30000);

    sm.Disconnect();
    QCOMPARE(sm.ServiceControlManager, quintptr(0));
    QCOMPARE(sm.ServiceHandle, quintptr(0));
    QVERIFY(!sm.ServiceRunning()); // nothing open: no state
    QVERIFY(!sm.StopService());
    QVERIFY(serverListens());
  }

  void namesThatFail_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("does not exist") << "no-such-service-norvik";
    QTest::newRow("empty") << "";
    QTest::newRow("shell list") << "firebird3.0;touch MARKER";
    QTest::newRow("command substitution") << "$(touch MARKER)";
    QTest::newRow("backquotes") << "`touch MARKER`";
    QTest::newRow("blank") << "firebird3.0 stop";
    QTest::newRow("newline") << "firebird3.0\nstop";
    QTest::newRow("path") << "../../usr/bin/touch";
    QTest::newRow("option") << "--help";
    QTest::newRow("4000 characters") << QString(4000, 'f');
  }
  void namesThatFail() {
    QFETCH(QString, name);
    QTemporaryDir d;
    const QString marker = d.filePath("MARKER");
    const QString n = QString(name).replace("MARKER", marker);
    TServiceManager sm;
    QVERIFY(sm.Connect());
    QVERIFY(!sm.OpenServiceConnection(n));
    QCOMPARE(sm.ServiceHandle, quintptr(0));
    QCOMPARE(sm.GetStatus(), 0);
    QVERIFY(!sm.StartService());
    QVERIFY(!sm.StopService());
    // A name from the configuration is refused just the same (an empty
    // value there means "not configured" and keeps the default).
    if (!n.isEmpty()) {
      TServiceManager::setNameOverrides(ServiceNameMap{{kServer, n}});
      QVERIFY(!sm.OpenServiceConnection(kServer));
    }
    QVERIFY(!QFileInfo::exists(marker));
    QVERIFY(serverListens());
  }

  void secondOpenSwitchesService() {
    TServiceManager sm;
    QVERIFY(sm.Connect());
    QVERIFY(sm.OpenServiceConnection(kServer));
    QVERIFY(!sm.OpenServiceConnection("no-such-service-norvik"));
    QVERIFY(!sm.StopService()); // the failed open left nothing open
    QVERIFY(sm.OpenServiceConnection(kServer));
    QVERIFY(sm.ServiceRunning());
  }

  void guardianNeedsNothing() {
    TServiceManager sm;
    QVERIFY(sm.Connect());
    QVERIFY(sm.OpenServiceConnection(kGuardian));
    QVERIFY(sm.openUnit().isEmpty());
    QVERIFY(sm.ServiceRunning());
    QVERIFY(!sm.StartService()); // counts as running
    QVERIFY(serverListens());
  }

  void configuredNames() {
    TServiceManager::setNameOverrides(ServiceNameMap{{"srv_backup", "firebird3.0"}, {kServer, "no-such-service-norvik"}});
    TServiceManager sm;
    QVERIFY(sm.Connect());
    QVERIFY(!sm.OpenServiceConnection(kServer));
    QVERIFY(sm.OpenServiceConnection("srv_backup"));
    QCOMPARE(sm.openUnit(), QString("firebird3.0"));
    QVERIFY(sm.ServiceRunning());
  }

  void namesFromConfigurationFile() {
    QTemporaryDir d;
    IniFile ini(d.filePath("norvik_backup.ini"));
    ini.writeString("SERVICES", "srv_BACKUP", "firebird3.0");
    ini.writeString("SERVICES", kGuardian, "no-such-guardian-norvik");
    QVERIFY(ini.save());
    Tdm_data data;
    QVERIFY(data.loadIni(ini.fileName()));
    dm_data = &data;
    TServiceManager::setNameOverrides(std::nullopt);
    TServiceManager sm;
    QVERIFY(sm.Connect());
    const bool openedBackup = sm.OpenServiceConnection("srv_backup");
    const QString unit = sm.openUnit();
    const bool openedGuardian = sm.OpenServiceConnection(kGuardian);
    const bool openedServer = sm.OpenServiceConnection(kServer); // not named: the default
    dm_data = nullptr;
    QVERIFY(openedBackup);
    QCOMPARE(unit, QString("firebird3.0"));
    QVERIFY(!openedGuardian); // a configured guardian must exist
    QVERIFY(openedServer);
  }

  void withoutRights() {
    // A process without root rights may look, but not control.
    const pid_t pid = ::fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
      TServiceManager sm(std::make_unique<InitdServiceBackend>());
      int rc = 0;
      if (sm.Connect("", "", SC_MANAGER_ALL_ACCESS)) rc |= 1;
      if (!sm.Connect("", "", SC_MANAGER_CONNECT)) rc |= 2;
      if (!sm.OpenServiceConnection(kServer)) rc |= 4;
      if (sm.StopService()) rc |= 8;
      ::_exit(rc);
    }
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QVERIFY(serverListens());
  }

  void remoteMachineRefused() {
    TServiceManager sm;
    QVERIFY(!sm.Connect("\\\\OTHERHOST"));
    QVERIFY(!sm.OpenServiceConnection(kServer));
  }

  void initScriptStates_data() {
    QTest::addColumn<QString>("statusBody");
    QTest::addColumn<int>("state");
    QTest::newRow("0 running") << "exit 0" << 4;
    QTest::newRow("1 dead, pid file") << "exit 1" << 1;
    QTest::newRow("3 stopped") << "exit 3" << 1;
    QTest::newRow("4 unknown") << "exit 4" << 0;
    QTest::newRow("killed") << "kill -9 $$" << 0;
    QTest::newRow("hangs") << "exec sleep 30" << 0;
  }
  void initScriptStates() {
    QFETCH(QString, statusBody);
    QFETCH(int, state);
    QTemporaryDir d;
    QFile script(d.filePath("svc"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(QString("#!/bin/sh\ncase \"$1\" in status) %1 ;; *) exit 0 ;; esac\n").arg(statusBody).toUtf8());
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    InitdServiceBackend backend(d.path(), 1000);
    QVERIFY(backend.exists("svc"));
    QCOMPARE(backend.state("svc"), state);
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner)); // not executable: not a service
    QVERIFY(!backend.exists("svc"));
  }

  // A stop that is only asked for: the script's "stop" runs on its own and
  // is not awaited, so a script that waits for the caller to end (the
  // program's own service) cannot deadlock with it.
  void initScriptStopNotAwaited() {
    QTemporaryDir d;
    const QString go = d.filePath("go"), done = d.filePath("done");
    QFile script(d.filePath("svc"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // "stop" waits until the test lets it go, as a script waits for the
    // process it stops to end.
    script.write(QString("#!/bin/sh\ncase \"$1\" in\n"
                         "  stop) while [ ! -e '%1' ]; do sleep 0.05; done; echo stopped > '%2' ;;\n"
                         "  *) exit 0 ;;\nesac\n")
                     .arg(go, done)
                     .toUtf8());
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    InitdServiceBackend backend(d.path(), 600000);
    QVERIFY(backend.requestStop("svc"));
    QVERIFY(!QFile::exists(done)); // returned while the script still waits
    QFile(go).open(QIODevice::WriteOnly);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(done), 30000);
    QVERIFY(!backend.requestStop("missing"));
  }

  void systemdStates_data() {
    QTest::addColumn<QString>("activeState");
    QTest::addColumn<int>("state");
    QTest::newRow("active") << "active" << 4;
    QTest::newRow("reloading") << "reloading" << 4;
    QTest::newRow("inactive") << "inactive" << 1;
    QTest::newRow("failed") << "failed" << 1;
    QTest::newRow("activating") << "activating" << 2;
    QTest::newRow("deactivating") << "deactivating" << 3;
    QTest::newRow("no answer") << "" << 0;
  }
  void systemdStates() {
    QFETCH(QString, activeState);
    QFETCH(int, state);
    QCOMPARE(SystemdServiceBackend::stateFromActiveState(activeState), state);
  }
};

QTEST_GUILESS_MAIN(TstServiceManager)
#include "tst_servicemanager.moc"
