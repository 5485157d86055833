// The systemd backend speaks systemd's D-Bus interface (Manager.LoadUnit,
// StartUnit, StopUnit; Unit.ActiveState and LoadState through Properties.Get).
// There is no systemd here, so a stand-in serves that interface with the
// same signatures on a private bus started by the test; the backend's calls
// go over a real dbus-daemon.
#include <QtTest>

#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMutex>
#include <QProcess>
#include <QThread>

#include "engine/servicemanager.h"
#include "platform/servicesystemd.h"

namespace {

QMutex gLock; // guards the stand-in's state, read by the test thread

// Exported with ExportAllProperties, so a Properties.Get for ActiveState or LoadState is answered
// by the getters below, under the lock. The load state is fixed at construction. The active state
// moves through setActive, called from the manager's jobs on the server thread and directly from
// the test thread.
class FakeUnit : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Unit")
  Q_PROPERTY(QString ActiveState READ activeState)
  Q_PROPERTY(QString LoadState READ loadState)
public:
  FakeUnit(QString load, QString active) : fLoad(std::move(load)), fActive(std::move(active)) {}
  QString activeState() const {
    QMutexLocker l(&gLock);
    return fActive;
  }
  QString loadState() const {
    QMutexLocker l(&gLock);
    return fLoad;
  }
  void setActive(const QString& s) {
    QMutexLocker l(&gLock);
    fActive = s;
  }

private:
  QString fLoad;
  QString fActive;
};

class FakeManager : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Manager")
public:
  explicit FakeManager(const QDBusConnection& bus) : fBus(bus) {}
  QMap<QString, FakeUnit*> units; // installed units, by unit name
  QStringList calls;

  // Every Latin-1 byte that is not a letter or digit becomes "_" plus two lowercase hex digits, so
  // "firebird4.0.service" maps to "/org/freedesktop/systemd1/unit/firebird4_2e0_2eservice".
  static QString pathOf(const QString& unit) {
    QString p = "/org/freedesktop/systemd1/unit/";
    for (const char c : unit.toLatin1())
      p += QChar::isLetterOrNumber(c) ? QString(QChar(c)) : QString("_%1").arg(uchar(c), 2, 16, QChar('0'));
    return p;
  }

public slots:
  // The unit object is registered again on every call and the result is not checked, so a repeated
  // load still returns the same path.
  QDBusObjectPath LoadUnit(const QString& name) {
    record("LoadUnit " + name);
    // Like systemd: any valid name loads, unknown ones as "not-found".
    if (!units.contains(name)) {
      auto* u = new FakeUnit("not-found", "inactive");
      // With this parent the unit is deleted with the manager. Because it is created inside a
      // slot, it already lives on the server thread, as its parent does.
      u->setParent(this);
      units.insert(name, u);
    }
    fBus.registerObject(pathOf(name), units.value(name), QDBusConnection::ExportAllProperties);
    return QDBusObjectPath(pathOf(name));
  }
  QDBusObjectPath StartUnit(const QString& name, const QString& mode) {
    return job("StartUnit", name, mode, "activating");
  }
  QDBusObjectPath StopUnit(const QString& name, const QString& mode) {
    return job("StopUnit", name, mode, "deactivating");
  }

private:
  void record(const QString& c) {
    QMutexLocker l(&gLock);
    calls << c;
  }
  // The job is never completed here. The unit stays in the transitional state ("activating" or
  // "deactivating") until the test calls setActive itself. An unknown or not-found unit gets
  // NoSuchUnit through QDBusContext, and the empty path returned alongside it is not sent.
  QDBusObjectPath job(const QString& what, const QString& name, const QString& mode, const QString& next) {
    record(what + ' ' + name + ' ' + mode);
    FakeUnit* u = units.value(name);
    if (!u || u->loadState() == "not-found") {
      sendErrorReply("org.freedesktop.systemd1.NoSuchUnit", "Unit " + name + " not found.");
      return {};
    }
    u->setActive(next);
    return QDBusObjectPath("/org/freedesktop/systemd1/job/1");
  }
  QDBusConnection fBus;
};

// polkit's Authority.CheckAuthorization, answering for one action and only
// for the bus name that asks about itself.
class FakePolkit : public QDBusVirtualObject {
public:
  // Switched off by the test thread under gLock to make every later check refuse.
  bool allow = true;
  QString lastSignature;

  QString introspect(const QString&) const override { return {}; }
  // Only CheckAuthorization is claimed; any other member returns false. The subject is decoded
  // only when all five arguments arrived. Otherwise kind, name and action stay empty and the
  // answer is a refusal.
  bool handleMessage(const QDBusMessage& msg, const QDBusConnection& bus) override {
    if (msg.member() != "CheckAuthorization") return false;
    QString kind, name;
    QString action;
    {
      QMutexLocker l(&gLock);
      // This is stored before any decoding, so the test can read the wire signature even when the
      // call is refused.
      lastSignature = msg.signature();
    }
    const QList<QVariant> args = msg.arguments();
    if (args.size() == 5) {
      const QDBusArgument subject = args[0].value<QDBusArgument>();
      subject.beginStructure();
      subject >> kind;
      subject.beginMap();
      while (!subject.atEnd()) {
        QString key;
        QDBusVariant value;
        subject.beginMapEntry();
        subject >> key >> value;
        subject.endMapEntry();
        if (key == "name") name = value.variant().toString();
      }
      subject.endMap();
      subject.endStructure();
      action = args[1].toString();
    }
    bool allowed;
    {
      QMutexLocker l(&gLock);
      // The subject must name the caller itself, since msg.service() is the sender of a received
      // message. The flags argument (index 3) must be zero; args.value gives an empty variant,
      // read as 0, when it is absent.
      allowed = allow && kind == "system-bus-name" && name == msg.service() &&
                action == "org.freedesktop.systemd1.manage-units" && args.value(3).toUInt() == 0;
    }
    // The reply is polkit's (bba{ss}) result: is_authorized, is_challenge always false, and an
    // empty details map.
    QDBusArgument result;
    result.beginStructure();
    result << allowed << false;
    result.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    result.endMap();
    result.endStructure();
    bus.send(msg.createReply(QVariant::fromValue(result)));
    return true;
  }
};

} // namespace

class TstServiceSystemd : public QObject {
  Q_OBJECT
  QProcess fDaemon;
  QThread fServerThread;
  FakeManager* fManager = nullptr;
  FakeUnit* fFirebird = nullptr;
  FakePolkit* fPolkit = nullptr; // lives on the stand-in's thread
  // The bus address the daemon prints as its first line of output.
  QString fAddress;

  // This returns a copy taken under the lock, since the server thread may still be appending to
  // the log.
  QStringList calls() {
    QMutexLocker l(&gLock);
    return fManager->calls;
  }

private slots:
  void initTestCase() {
    fDaemon.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
    QVERIFY2(fDaemon.waitForStarted(10000), "dbus-daemon is needed (Debian package dbus-daemon)");
    QTRY_VERIFY_WITH_TIMEOUT(fDaemon.canReadLine(), 10000);
    fAddress = QString::fromUtf8(fDaemon.readLine()).trimmed();

    QDBusConnection server = QDBusConnection::connectToBus(fAddress, "fake-systemd");
    QVERIFY(server.isConnected());
    fManager = new FakeManager(server);
    // firebird3.0 is not installed here: the mapping must go on to 4.0.
    fFirebird = new FakeUnit("loaded", "active");
    // The unit is given its parent before the move, so moveToThread carries it to the server
    // thread along with the manager.
    fFirebird->setParent(fManager);
    fManager->units.insert("firebird4.0.service", fFirebird);
    // The stand-in answers on its own thread while the test blocks in calls.
    fManager->moveToThread(&fServerThread);
    fPolkit = new FakePolkit;
    fPolkit->moveToThread(&fServerThread);
    fServerThread.start();
    // ExportAllSlots turns LoadUnit, StartUnit and StopUnit into Manager methods. The two
    // well-known names make the backend's calls routable to these objects.
    QVERIFY(server.registerObject("/org/freedesktop/systemd1", fManager, QDBusConnection::ExportAllSlots));
    QVERIFY(server.registerService("org.freedesktop.systemd1"));
    QVERIFY(server.registerVirtualObject("/org/freedesktop/PolicyKit1/Authority", fPolkit));
    QVERIFY(server.registerService("org.freedesktop.PolicyKit1"));
  }
  // The thread is stopped before the objects living on it are deleted. The bus connections are
  // closed before the daemon they talk to ends.
  void cleanupTestCase() {
    fServerThread.quit();
    fServerThread.wait();
    delete fPolkit;
    delete fManager;
    QDBusConnection::disconnectFromBus("fake-systemd");
    QDBusConnection::disconnectFromBus("client");
    fDaemon.terminate();
    fDaemon.waitForFinished(5000);
  }

  void controlsTheFirebirdUnit() {
    TServiceManager sm(std::make_unique<SystemdServiceBackend>(QDBusConnection::connectToBus(fAddress, "client")));
    QVERIFY(sm.Connect());
    QVERIFY(sm.OpenServiceConnection("FirebirdServerDefaultInstance"));
    QCOMPARE(sm.openUnit(), QString("firebird4.0"));
    QVERIFY(calls().contains("LoadUnit firebird3.0.service"));
    QVERIFY(sm.ServiceRunning());
    // Starting fails while the unit is already active.
    QVERIFY(!sm.StartService());

    QVERIFY(sm.StopService());
    QVERIFY(calls().contains("StopUnit firebird4.0.service replace"));
    QCOMPARE(sm.GetStatus(), 3); // stopping: neither running nor stopped
    QVERIFY(!sm.ServiceRunning() && !sm.ServiceStopped());
    // This stands in for the stop job finishing.
    fFirebird->setActive("inactive");
    QVERIFY(sm.ServiceStopped());
    QVERIFY(!sm.StopService());

    QVERIFY(sm.StartService());
    QVERIFY(calls().contains("StartUnit firebird4.0.service replace"));
    // The unit is now "activating" after the start job.
    QCOMPARE(sm.GetStatus(), 2);
    fFirebird->setActive("active");
    QVERIFY(sm.ServiceRunning());
  }

  void unknownUnitsFail() {
    SystemdServiceBackend backend(QDBusConnection::connectToBus(fAddress, "client"));
    // srv_backup loads as not-found, so it does not exist, and StartUnit then draws NoSuchUnit.
    QVERIFY(!backend.exists("srv_backup"));
    QVERIFY(!backend.start("srv_backup"));   // systemd's NoSuchUnit error
    QVERIFY(!backend.exists("bad name; reboot")); // never sent
    // The log lacks a LoadUnit for the bad name, so it was refused before any call went out.
    QVERIFY(!calls().contains("LoadUnit bad name; reboot.service"));
    QCOMPARE(backend.state("srv_backup"), 1); // loaded as not-found: inactive
  }

  void polkitDecides() {
    SystemdServiceBackend backend(QDBusConnection::connectToBus(fAddress, "client"));
    QVERIFY(backend.polkitAllows());
    {
      QMutexLocker l(&gLock);
      QCOMPARE(fPolkit->lastSignature, QString("(sa{sv})sa{ss}us"));
      fPolkit->allow = false;
    }
    // With the switch off, the same well-formed request is refused.
    QVERIFY(!backend.polkitAllows());
  }

  void noBus() {
    // Nothing listens at this path, so the connection never opens and every backend call below
    // fails. The state reads 0.
    SystemdServiceBackend backend(QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "nobus"));
    QVERIFY(!backend.exists("firebird4.0"));
    QVERIFY(!backend.start("firebird4.0"));
    QCOMPARE(backend.state("firebird4.0"), 0);
    QDBusConnection::disconnectFromBus("nobus");
  }
};

QTEST_GUILESS_MAIN(TstServiceSystemd)
#include "tst_servicesystemd.moc"
