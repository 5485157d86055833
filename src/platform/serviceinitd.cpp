#include "platform/serviceinitd.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <unistd.h>

InitdServiceBackend::InitdServiceBackend(QString scriptDir, int timeoutMs)
    : fDir(std::move(scriptDir)), fTimeoutMs(timeoutMs) {}

bool InitdServiceBackend::mayControl() { return ::geteuid() == 0; }

bool InitdServiceBackend::exists(const QString& name) {
  if (!isSafeServiceName(name))
    return false;
  const QFileInfo fi(fDir + QLatin1Char('/') + name);
  return fi.isFile() && fi.isExecutable();
}

void InitdServiceBackend::prepare(QProcess& p, const QString& name, const QString& action) const {
  p.setProgram(fDir + QLatin1Char('/') + name);
  p.setArguments({action});
  // The environment init scripts expect when the system runs them; nothing
  // of ours (locale, LD_* variables) leaks into the service it starts.
  QProcessEnvironment env;
  env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"));
  // A UTF-8 locale: the Firebird server takes it for file names, and under
  // plain "C" it refuses every database or backup path beyond ASCII.
  env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
  env.insert(QStringLiteral("TERM"), QStringLiteral("dumb"));
  p.setProcessEnvironment(env);
  // A daemon started by the script inherits its output handles: with pipes
  // here it would keep them open for its whole life.
  p.setStandardInputFile(QProcess::nullDevice());
  p.setStandardOutputFile(QProcess::nullDevice());
  p.setStandardErrorFile(QProcess::nullDevice());
}

int InitdServiceBackend::run(const QString& name, const QString& action) {
  if (!exists(name))
    return -1;
  QProcess p;
  prepare(p, name, action);
  p.start();
  if (!p.waitForStarted(10000))
    return -1;
  if (!p.waitForFinished(fTimeoutMs)) {
    p.kill();
    p.waitForFinished(5000);
    return -1;
  }
  if (p.exitStatus() != QProcess::NormalExit)
    return -1;
  return p.exitCode();
}

bool InitdServiceBackend::start(const QString& name) { return run(name, QStringLiteral("start")) == 0; }

bool InitdServiceBackend::stop(const QString& name) { return run(name, QStringLiteral("stop")) == 0; }

bool InitdServiceBackend::requestStop(const QString& name) {
  if (!exists(name))
    return false;
  QProcess p;
  prepare(p, name, QStringLiteral("stop"));
  return p.startDetached();
}

int InitdServiceBackend::state(const QString& name) {
  // LSB status codes: 0 running, 1-3 not running (dead with pid/lock file,
  // or stopped), 4 and anything else unknown.
  const int rc = run(name, QStringLiteral("status"));
  if (rc == 0)
    return SERVICE_STATE_RUNNING;
  if (rc >= 1 && rc <= 3)
    return SERVICE_STATE_STOPPED;
  return SERVICE_STATE_UNKNOWN;
}
