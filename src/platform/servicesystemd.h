#pragma once
// Services as systemd units, controlled over D-Bus (org.freedesktop.systemd1).
// Start and stop queue a job and return: "request accepted"; the state is the
// unit's ActiveState at the moment of the query.
#include "platform/servicebackend.h"

#include <QDBusConnection>

class SystemdServiceBackend : public ServiceBackend {
public:
  SystemdServiceBackend();                                  // the system bus
  explicit SystemdServiceBackend(const QDBusConnection& bus); // another bus (tests)
  QString kind() const override { return QStringLiteral("systemd"); }
  // root, or polkit's permission to manage units.
  bool mayControl() override;
  // Asks polkit, without any interaction, whether this process may manage
  // units (org.freedesktop.systemd1.manage-units).
  bool polkitAllows();
  bool exists(const QString& name) override;
  bool start(const QString& name) override;
  bool stop(const QString& name) override;
  int state(const QString& name) override;

  // "firebird3.0" -> "firebird3.0.service"; names with a unit suffix stay.
  static QString unitName(const QString& name);
  // ActiveState text -> state value.
  static int stateFromActiveState(const QString& activeState);

private:
  QString unitPath(const QString& name, QString* loadState = nullptr);
  QString unitProperty(const QString& path, const QString& property);

  QDBusConnection fBus;
};
