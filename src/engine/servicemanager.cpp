/*
 * Maps service control calls in the Windows style onto a ServiceBackend. Connect accepts only the
 * local machine and the default service database, and grants control only when the backend allows
 * it. OpenServiceConnection then resolves a name to a unit: a configured override first, then a
 * probe of Firebird unit names, or a virtual guardian. The start, stop and status calls act on
 * that unit. The calls must come in that order, and Disconnect clears all of the state. Handles
 * are counters, not system handles.
 */
#include "engine/servicemanager.h"

#include "config/datamodule.h"
#include "config/inifile.h"

#include <QHostInfo>
#include <QMutex>
#include <QMutexLocker>

namespace {
const QString kServer = QStringLiteral("FirebirdServerDefaultInstance");
const QString kGuardian = QStringLiteral("FirebirdGuardianDefaultInstance");

// Function-local statics shared by every manager; the lock guards the stored map against
// concurrent set and read.
QMutex& overridesLock() {
  static QMutex m;
  return m;
}
std::optional<ServiceNameMap>& overridesStore() {
  static std::optional<ServiceNameMap> m;
  return m;
}

// An empty name means this machine. Leading backslashes are stripped, so "\\host" matches, and so
// does the host name cut at its first dot.
bool isLocalMachine(const QString& name) {
  if (name.isEmpty())
    return true;
  QString n = name;
  while (n.startsWith(QLatin1Char('\\')))
    n.remove(0, 1);
  return n.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || n == QLatin1String("127.0.0.1") ||
         n.compare(QHostInfo::localHostName(), Qt::CaseInsensitive) == 0 ||
         n.compare(QHostInfo::localHostName().section(QLatin1Char('.'), 0, 0), Qt::CaseInsensitive) == 0;
}
} // namespace

TServiceManager::TServiceManager() : fBackend(createServiceBackend()) {}
TServiceManager::TServiceManager(std::unique_ptr<ServiceBackend> backend) : fBackend(std::move(backend)) {}
TServiceManager::~TServiceManager() { Disconnect(); }

QStringList TServiceManager::firebirdCandidates() {
  return {QStringLiteral("firebird3.0"), QStringLiteral("firebird4.0"), QStringLiteral("firebird5.0"),
          QStringLiteral("firebird-superserver"), QStringLiteral("firebird")};
}

void TServiceManager::setNameOverrides(std::optional<ServiceNameMap> names) {
  QMutexLocker lock(&overridesLock());
  overridesStore() = std::move(names);
}

// A map that was set wins even when it is empty; the ini file is read only when none was set.
ServiceNameMap TServiceManager::nameOverrides() {
  {
    QMutexLocker lock(&overridesLock());
    if (overridesStore())
      return *overridesStore();
  }
  if (dm_data && dm_data->defaultIni)
    return servicesFromIni(*dm_data->defaultIni);
  return {};
}

ServiceNameMap TServiceManager::servicesFromIni(const IniFile& ini) {
  const QString section = QStringLiteral("SERVICES");
  ServiceNameMap names;
  for (const QString& key : ini.readSection(section)) {
    const QString unit = ini.readString(section, key, QString()).trimmed();
    // A key with a blank value is skipped, so that name falls back to the default resolution.
    if (!unit.isEmpty())
      names.insert(key, unit);
  }
  return names;
}

QString TServiceManager::resolveServiceName(const QString& name, ServiceBackend& backend,
                                            const ServiceNameMap& overrides, bool* virtualGuardian) {
  if (virtualGuardian)
    *virtualGuardian = false;
  // Keys of the configuration file are matched without regard to case.
  QString configured;
  for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
    if (it.key().compare(name, Qt::CaseInsensitive) == 0) {
      configured = it.value().trimmed();
      break;
    }
  if (!configured.isEmpty())
    return configured;
  // The first candidate the backend knows, in list order, is used; if none exists the name
  // resolves to empty and opening fails.
  if (name == kServer) {
    for (const QString& c : firebirdCandidates())
      if (backend.exists(c))
        return c;
    return {};
  }
  // The guardian has no unit of its own: it resolves to empty and is marked virtual.
  if (name == kGuardian) {
    if (virtualGuardian)
      *virtualGuardian = true;
    return {};
  }
  return name;
}

bool TServiceManager::Connect(const QString& MachineName, const QString& DatabaseName, quint32 Access) {
  Disconnect();
  if (!fBackend || !isLocalMachine(MachineName))
    return false;
  if (!DatabaseName.isEmpty() && DatabaseName != QLatin1String("ServicesActive"))
    return false;
  const quint32 readRights =
      SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS | STANDARD_RIGHTS_READ;
  // Any requested right outside the read set asks for control. For example, SC_MANAGER_CONNECT
  // alone stays read-only even when the backend would allow control.
  const bool wantsControl = (Access & ~readRights) != 0;
  fMayControl = fBackend->mayControl();
  if (wantsControl && !fMayControl)
    return false;
  fMayControl = fMayControl && wantsControl;
  // The backend's address serves only as a nonzero marker that a connection is open.
  ServiceControlManager = reinterpret_cast<quintptr>(fBackend.get());
  return true;
}

void TServiceManager::Disconnect() {
  ServiceHandle = 0;
  fUnit.clear();
  fVirtualGuardian = false;
  ServiceControlManager = 0;
  fMayControl = false;
}

bool TServiceManager::OpenServiceConnection(const QString& ServiceName) {
  ServiceHandle = 0;
  fUnit.clear();
  fVirtualGuardian = false;
  if (!ServiceControlManager)
    return false;
  bool virtualGuardian = false;
  const QString unit = resolveServiceName(ServiceName, *fBackend, nameOverrides(), &virtualGuardian);
  if (virtualGuardian) {
    fVirtualGuardian = true;
  } else if (unit.isEmpty() || !isSafeServiceName(unit) || !fBackend->exists(unit)) {
    return false;
  }
  fUnit = unit;
  // Each opening gets a new, nonzero counter value as its handle.
  ServiceHandle = fNextHandle++;
  return true;
}

bool TServiceManager::mayChange() const { return ServiceControlManager && ServiceHandle && fMayControl; }

bool TServiceManager::StartService() {
  if (!mayChange())
    return false;
  if (fVirtualGuardian)
    return false; // counts as running: a start of a running service fails
  // Like the service control elsewhere: only a stopped service can be started.
  if (fBackend->state(fUnit) != SERVICE_STATE_STOPPED)
    return false;
  return fBackend->start(fUnit);
}

bool TServiceManager::StartService(int NumberOfArgument, const char* const* ServiceArgVectors) {
  Q_UNUSED(ServiceArgVectors);
  if (NumberOfArgument > 0)
    return false;
  return StartService();
}

bool TServiceManager::StopService() {
  if (!mayChange())
    return false;
  if (fVirtualGuardian)
    return true; // nothing to stop; the server's own guardian goes with it
  // Only a running or starting service can be stopped.
  const int s = fBackend->state(fUnit);
  if (s != SERVICE_STATE_RUNNING && s != SERVICE_STATE_START_PENDING)
    return false;
  return fBackend->stop(fUnit);
}

bool TServiceManager::RequestStopService() {
  if (!mayChange())
    return false;
  if (fVirtualGuardian)
    return true;
  const int s = fBackend->state(fUnit);
  if (s != SERVICE_STATE_RUNNING && s != SERVICE_STATE_START_PENDING)
    return false;
  return fBackend->requestStop(fUnit);
}

int TServiceManager::GetStatus() {
  if (!ServiceControlManager || !ServiceHandle)
    return SERVICE_STATE_UNKNOWN;
  if (fVirtualGuardian)
    return SERVICE_STATE_RUNNING;
  return fBackend->state(fUnit);
}
