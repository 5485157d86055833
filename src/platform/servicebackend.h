#pragma once
// Control of system services on Linux: the engine starts and stops the
// Firebird server, the tray stops the program's own service. Two backends,
// chosen at run time: systemd over D-Bus where systemd runs, otherwise the
// /etc/init.d scripts. Neither ever goes through a shell.
#include <QString>

#include <memory>

// The service states callers compare with; the numbers are those the
// service control of other platforms reports, so stored logic keeps working.
enum ServiceStateValue : int {
  SERVICE_STATE_UNKNOWN = 0,  // the query itself failed
  SERVICE_STATE_STOPPED = 1,
  SERVICE_STATE_START_PENDING = 2,
  SERVICE_STATE_STOP_PENDING = 3,
  SERVICE_STATE_RUNNING = 4,
};

class ServiceBackend {
public:
  virtual ~ServiceBackend() = default;
  virtual QString kind() const = 0;
  // Whether this process may start and stop services at all.
  virtual bool mayControl() = 0;
  virtual bool exists(const QString& name) = 0;
  // True when the request was accepted (the service may still be changing).
  virtual bool start(const QString& name) = 0;
  virtual bool stop(const QString& name) = 0;
  // Asks for the stop and returns without waiting for the service to end:
  // true when the request was handed on. The caller may be the service
  // itself (the program stopping its own service as it quits), which a
  // waiting caller would deadlock with. Unless a backend knows better, the
  // same as stop() (systemd's StopUnit only queues the stop).
  virtual bool requestStop(const QString& name) { return stop(name); }
  virtual int state(const QString& name) = 0;
};

// Service names come from configuration: only letters, digits and "._@:-",
// not starting with "." or "-", at most 255 characters. Anything else (a
// path, shell characters, line breaks) is refused before any backend sees it.
bool isSafeServiceName(const QString& name);

// systemd when /run/systemd/system exists, else init scripts.
std::unique_ptr<ServiceBackend> createServiceBackend();
