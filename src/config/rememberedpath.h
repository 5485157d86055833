#pragma once
// The per-user memory of which configuration file was loaded last:
// QSettings with organisation and application "norvik_backup", key
// "Data/inifile" (on Linux ~/.config/norvik_backup/norvik_backup.conf).
#include <QString>

// The remembered path, or an empty text when none is stored.
QString readRememberedIniPath();
// Stores the path; false with a reason when the store cannot be written.
bool storeRememberedIniPath(const QString& path, QString* error = nullptr);
