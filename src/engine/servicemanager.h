#pragma once
// TServiceManager: connect to the system's service control, open one service
// by name, start, stop and query it. The program's own service names are
// mapped to what this machine has installed:
//   FirebirdServerDefaultInstance   -> the installed Firebird unit (first of
//       firebird3.0, firebird4.0, firebird5.0, firebird-superserver, firebird)
//   FirebirdGuardianDefaultInstance -> a separate guardian unit when one is
//       configured; otherwise the server unit's own guardian does the job and
//       this service counts as running and needs nothing
//   any other name                  -> itself (srv_backup -> srv_backup)
// An optional [SERVICES] section of the configuration names other units,
// e.g. FirebirdServerDefaultInstance=firebird4.0.
//
// Nothing waits for a state change: callers poll GetStatus. Init scripts,
// though, return only when the script is done.
#include "platform/servicebackend.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class IniFile;

constexpr quint32 SC_MANAGER_CONNECT = 0x0001;
constexpr quint32 SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr quint32 SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
constexpr quint32 STANDARD_RIGHTS_READ = 0x20000;
constexpr quint32 SC_MANAGER_ALL_ACCESS = 0xF003F;

using ServiceNameMap = QMap<QString, QString>;

class TServiceManager {
public:
  TServiceManager();                                              // backend of this machine
  explicit TServiceManager(std::unique_ptr<ServiceBackend> backend); // a given backend
  ~TServiceManager();
  TServiceManager(const TServiceManager&) = delete;
  TServiceManager& operator=(const TServiceManager&) = delete;

  // Non-zero while connected / while a service is open.
  quintptr ServiceControlManager = 0;
  quintptr ServiceHandle = 0;

  // Only the local machine. Control rights (root, or polkit's permission to
  // manage units) are needed unless Access asks for reading only.
  bool Connect(const QString& MachineName = {}, const QString& DatabaseName = {},
               quint32 Access = SC_MANAGER_ALL_ACCESS);
  void Disconnect();
  bool OpenServiceConnection(const QString& ServiceName);
  bool StartService();
  // Neither init scripts nor systemd hand arguments to a service: with any
  // argument the start is refused.
  bool StartService(int NumberOfArgument, const char* const* ServiceArgVectors);
  bool StopService();
  // Asks for the stop like StopService but never waits for the service to
  // end (for the program's own service, which ends this process).
  bool RequestStopService();
  void PauseService() {}     // no such control on Linux
  void ContinueService() {}  // no such control on Linux
  void ShutdownService() { StopService(); }
  void DisableService() {}
  int GetStatus();
  bool ServiceRunning() { return GetStatus() == SERVICE_STATE_RUNNING; }
  bool ServiceStopped() { return GetStatus() == SERVICE_STATE_STOPPED; }

  // The unit or script the open service maps to (empty for none, or for the
  // guardian that needs nothing).
  QString openUnit() const { return fUnit; }
  ServiceBackend* backend() const { return fBackend.get(); }

  // The names in force: those set here, else the [SERVICES] section of the
  // data module's configuration file. std::nullopt goes back to the file.
  // Thread-safe.
  static void setNameOverrides(std::optional<ServiceNameMap> names);
  static ServiceNameMap nameOverrides();
  // The [SERVICES] section of a configuration file, key -> unit.
  static ServiceNameMap servicesFromIni(const IniFile& ini);

  // Which unit a name stands for on this backend; empty when none is found.
  // `virtualGuardian` becomes true for a guardian that needs nothing.
  static QString resolveServiceName(const QString& name, ServiceBackend& backend,
                                    const ServiceNameMap& overrides, bool* virtualGuardian = nullptr);
  static QStringList firebirdCandidates();

private:
  bool mayChange() const;

  std::unique_ptr<ServiceBackend> fBackend;
  bool fMayControl = false;
  QString fUnit;
  bool fVirtualGuardian = false;
  quintptr fNextHandle = 1;
};
