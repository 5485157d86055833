/*
 * Controls systemd units through blocking method calls on a D-Bus connection, either the system
 * bus or one passed in. Each name is checked with isSafeServiceName and turned into a unit name;
 * unitPath then has systemd's manager load the unit, and unitProperty reads properties of the
 * resulting object, from which exists and state answer. Permission comes from the effective user
 * id or from a polkit check on the same connection.
 */
#include "platform/servicesystemd.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <unistd.h>

namespace {
const QString kService = QStringLiteral("org.freedesktop.systemd1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManager = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString kUnit = QStringLiteral("org.freedesktop.systemd1.Unit");
// Limit for every blocking call; a call with no reply in time yields an error message, which each
// caller treats as failure.
constexpr int kTimeoutMs = 25000;

QDBusMessage managerCall(const QString& method) {
  return QDBusMessage::createMethodCall(kService, kManagerPath, kManager, method);
}
} // namespace

SystemdServiceBackend::SystemdServiceBackend() : fBus(QDBusConnection::systemBus()) {}
SystemdServiceBackend::SystemdServiceBackend(const QDBusConnection& bus) : fBus(bus) {}

QString SystemdServiceBackend::unitName(const QString& name) {
  // Only these endings keep a name as it is: "db.socket" stays, while "firebird3.0" ends in none
  // of them and becomes "firebird3.0.service".
  static const char* const suffixes[] = {".service", ".socket", ".target", ".mount", ".timer"};
  for (const char* s : suffixes)
    if (name.endsWith(QLatin1String(s)))
      return name;
  return name + QStringLiteral(".service");
}

int SystemdServiceBackend::stateFromActiveState(const QString& s) {
  if (s == QLatin1String("active") || s == QLatin1String("reloading"))
    return SERVICE_STATE_RUNNING;
  // "failed" counts as stopped; any other text, including the empty one from a failed property
  // read, gives SERVICE_STATE_UNKNOWN.
  if (s == QLatin1String("inactive") || s == QLatin1String("failed"))
    return SERVICE_STATE_STOPPED;
  if (s == QLatin1String("activating"))
    return SERVICE_STATE_START_PENDING;
  if (s == QLatin1String("deactivating"))
    return SERVICE_STATE_STOP_PENDING;
  return SERVICE_STATE_UNKNOWN;
}

// Root short-circuits, so polkit is asked only for other users.
bool SystemdServiceBackend::mayControl() { return ::geteuid() == 0 || polkitAllows(); }

bool SystemdServiceBackend::polkitAllows() {
  if (!fBus.isConnected())
    return false;
  QDBusMessage msg = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.PolicyKit1"), QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
      QStringLiteral("org.freedesktop.PolicyKit1.Authority"), QStringLiteral("CheckAuthorization"));
  // The subject is this connection's unique bus name, so the answer is about the sender of the
  // later systemd calls.
  QDBusArgument subject;
  subject.beginStructure();
  subject << QStringLiteral("system-bus-name");
  subject.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QDBusVariant>());
  subject.beginMapEntry();
  subject << QStringLiteral("name") << QDBusVariant(fBus.baseService());
  subject.endMapEntry();
  subject.endMap();
  subject.endStructure();
  QDBusArgument details;
  details.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
  details.endMap();
  // CheckAuthorization's order: subject, action id, empty details, flags 0 (no interactive
  // authentication), empty cancellation id.
  msg << QVariant::fromValue(subject) << QStringLiteral("org.freedesktop.systemd1.manage-units")
      << QVariant::fromValue(details) << quint32(0) << QString();
  const QDBusMessage reply = fBus.call(msg, QDBus::Block, kTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
    return false;
  // Only the first boolean decides, so a case that would need a password counts as not allowed.
  const QDBusArgument result = reply.arguments().constFirst().value<QDBusArgument>();
  bool authorized = false;
  bool challenge = false;
  result.beginStructure();
  result >> authorized >> challenge;
  result.endStructure();
  return authorized;
}

QString SystemdServiceBackend::unitPath(const QString& name, QString* loadState) {
  if (!isSafeServiceName(name) || !fBus.isConnected())
    return {};
  // LoadUnit answers a path even for a unit without a file; that unit's LoadState is "not-found",
  // which is why exists reads it.
  QDBusMessage msg = managerCall(QStringLiteral("LoadUnit"));
  msg << unitName(name);
  const QDBusMessage reply = fBus.call(msg, QDBus::Block, kTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
    return {};
  const QString path = reply.arguments().constFirst().value<QDBusObjectPath>().path();
  if (loadState && !path.isEmpty())
    *loadState = unitProperty(path, QStringLiteral("LoadState"));
  return path;
}

QString SystemdServiceBackend::unitProperty(const QString& path, const QString& property) {
  QDBusMessage msg = QDBusMessage::createMethodCall(kService, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  msg << kUnit << property;
  const QDBusMessage reply = fBus.call(msg, QDBus::Block, kTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
    return {};
  // An error or empty reply gives an empty string.
  return reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
}

bool SystemdServiceBackend::exists(const QString& name) {
  QString loadState;
  const QString path = unitPath(name, &loadState);
  // An empty LoadState means its read failed, so the unit is not reported as existing.
  return !path.isEmpty() && !loadState.isEmpty() && loadState != QLatin1String("not-found");
}

bool SystemdServiceBackend::start(const QString& name) {
  if (!isSafeServiceName(name))
    return false;
  QDBusMessage msg = managerCall(QStringLiteral("StartUnit"));
  // "replace" lets the job supersede a conflicting queued one; a reply means only that systemd
  // queued the job.
  msg << unitName(name) << QStringLiteral("replace");
  return fBus.call(msg, QDBus::Block, kTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

bool SystemdServiceBackend::stop(const QString& name) {
  if (!isSafeServiceName(name))
    return false;
  QDBusMessage msg = managerCall(QStringLiteral("StopUnit"));
  msg << unitName(name) << QStringLiteral("replace");
  return fBus.call(msg, QDBus::Block, kTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

int SystemdServiceBackend::state(const QString& name) {
  const QString path = unitPath(name);
  if (path.isEmpty())
    return SERVICE_STATE_UNKNOWN;
  return stateFromActiveState(unitProperty(path, QStringLiteral("ActiveState")));
}
