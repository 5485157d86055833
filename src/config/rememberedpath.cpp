/*
 * Keeps the path of the last loaded configuration file in the user's native QSettings store under
 * one fixed key. Reading and storing each open their own QSettings on the same organisation and
 * application names, so no state is held between calls.
 */
#include "config/rememberedpath.h"

#include <QSettings>

namespace {
const char* const kOrg = "norvik_backup";
const char* const kApp = "norvik_backup";
const char* const kKey = "Data/inifile";
} // namespace

QString readRememberedIniPath() {
  QSettings s(QSettings::NativeFormat, QSettings::UserScope, kOrg, kApp);
  return s.value(kKey).toString();
}

bool storeRememberedIniPath(const QString& path, QString* error) {
  QSettings s(QSettings::NativeFormat, QSettings::UserScope, kOrg, kApp);
  s.setValue(kKey, path);
  // sync() writes at once, so that status() can report a failed store here.
  s.sync();
  if (s.status() == QSettings::NoError) return true;
  if (error)
    *error = QStringLiteral("cannot store the configuration path in %1 (%2)")
                 .arg(s.fileName(), s.status() == QSettings::AccessError ? QStringLiteral("no access")
                                                                         : QStringLiteral("format error"));
  return false;
}
