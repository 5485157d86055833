#pragma once
// Services as /etc/init.d scripts: "<dir>/<name> start|stop|status", run
// directly (argument list, clean environment), never through a shell.
#include "platform/servicebackend.h"

class InitdServiceBackend : public ServiceBackend {
public:
  explicit InitdServiceBackend(QString scriptDir = QStringLiteral("/etc/init.d"),
                               int timeoutMs = 120000);
  QString kind() const override { return QStringLiteral("init.d"); }
  bool mayControl() override;
  bool exists(const QString& name) override;
  bool start(const QString& name) override;
  bool stop(const QString& name) override;
  int state(const QString& name) override;

private:
  // Exit code of the script, or -1 when it could not run or timed out.
  int run(const QString& name, const QString& action);

  QString fDir;
  int fTimeoutMs;
};
