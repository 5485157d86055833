#pragma once
// Proof that a backup really restores: the Firebird server restores an
// archive into a temporary database beside the database, validates that
// database (every page and record), and the temporary database is removed
// again, whatever happened. An archive's backup file streams from the
// cabinet into the restore (every checksum checked on the way); nothing is
// unpacked to disk.
//
// The temporary database lives in the database's folder, which this machine
// reaches by the local path and the server by the server path, as for the
// backup itself, under a temporary name of this process
// (".norvik_verify.fdb.norvik-<host>-<pid>-<n>.tmp", platform/tempfiles).
#include <QString>
#include <QStringList>

#include <functional>

#include "config/datamodule.h"
#include "engine/health/archives.h"
#include "firebird/fbservices.h"

namespace health {

struct DeepCheckResult {
  QString archive;      // what was restored (empty: none found)
  bool restored = false;
  bool validated = false; // the validation ran to its end and found nothing
  QStringList findings;   // what the validation reported
  QString problem;        // the first thing that went wrong
  bool cleanedUp = true;  // the temporary database is gone
  bool ok() const { return restored && validated && cleanedUp && problem.isEmpty(); }
};

class DeepCheck {
public:
  // A step text or a line of the server's output, as it happens.
  using Lines = std::function<void(const QString& line)>;

  explicit DeepCheck(fb::Login login) : fLogin(std::move(login)) {}
  void setOutput(Lines lines) { fLines = std::move(lines); }

  // The newest archive of the database (any of its folders); `databases`
  // are the configured ones, for the names of its archives.
  DeepCheckResult run(const TDbItem& item, const QStringList& databases);
  // The given archive of the database; its `folder` names where it lies
  // below the database's folder.
  DeepCheckResult run(const TDbItem& item, const ArchiveFile& archive);

private:
  void say(const QString& line) const {
    if (fLines) fLines(line);
  }

  fb::Login fLogin;
  Lines fLines;
};

} // namespace health
