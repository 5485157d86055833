#pragma once
// Services as /etc/init.d scripts: "<dir>/<name> start|stop|status", run
// directly (argument list, clean environment), never through a shell.
#include "platform/servicebackend.h"

class QProcess;

class InitdServiceBackend : public ServiceBackend {
public:
  explicit InitdServiceBackend(QString scriptDir = QStringLiteral("/etc/init.d"),
                               int timeoutMs = 120000);
  QString kind() const override { return QStringLiteral("init.d"); }
  bool mayControl() override;
  bool exists(const QString& name) override;
  bool start(const QString& name) override;
  bool stop(const QString& name) override;
  // Starts "<name> stop" on its own and returns: the script's end is not
  // awaited, so a script that waits for this very process to end (its own
  // service) never waits on a process that waits on it.
  bool requestStop(const QString& name) override;
  int state(const QString& name) override;

private:
  // Exit code of the script, or -1 when it could not run or timed out.
  int run(const QString& name, const QString& action);
  void prepare(QProcess& p, const QString& name, const QString& action) const;

  QString fDir;
  int fTimeoutMs;
};
