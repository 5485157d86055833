#pragma once
// Helpers every test may use: where the sources, fixtures and binaries are,
// and the credentials of the Firebird server that the test fixture started.
#include <QString>

namespace testenv {

struct FirebirdLogin {
  QString user;
  QString password;
};

// Credentials written by scripts/firebird-test-service.sh (QFAIL-able: empty
// user when the file is missing).
FirebirdLogin firebirdLogin();

QString sourceDir();   // the repository
QString sharedDir();   // ../shared with the fixtures (read-only in CI)
QString binaryDir();   // the build tree
QString appPath();     // the built norvik_backup executable

// Makes a fresh folder under the system temp folder that the Firebird server
// (user "firebird") can write into, and returns its path. Removed by the
// caller (or left for the OS to clean).
QString makeServerWritableDir(const QString& prefix);

} // namespace testenv
