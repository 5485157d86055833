#pragma once
// Proof that a backup really restores: the Firebird server restores an
// archive into a temporary database beside the database, validates that
// database (every page and record), and the temporary database and the
// unpacked backup file are removed again, whatever happened.
//
// The files live in the database's folder, which this machine reaches by the
// local path and the server by the server path, as for the backup itself:
// the unpacked backup file in a private folder ".norvik-verify-XXXXXX", the
// temporary database as "norvik_verify_<random>.fdb".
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
  bool cleanedUp = true;  // no file of the check is left
  bool ok() const { return restored && validated && cleanedUp && problem.isEmpty(); }
};

class DeepCheck {
public:
  // A step text or a line of the server's output, as it happens.
  using Lines = std::function<void(const QString& line)>;

  explicit DeepCheck(fb::Login login) : fLogin(std::move(login)) {}
  void setOutput(Lines lines) { fLines = std::move(lines); }

  // The newest archive of the database (any of its folders).
  DeepCheckResult run(const TDbItem& item);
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
