#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/stat.h>

namespace testenv {

static QString env(const char* name) { return qEnvironmentVariable(name); }

FirebirdLogin firebirdLogin() {
  FirebirdLogin l;
  QFile f(env("NORVIK_TEST_ENV"));
  if (!f.open(QIODevice::ReadOnly)) return l;
  QTextStream in(&f);
  while (!in.atEnd()) {
    const QString line = in.readLine();
    const int eq = line.indexOf('=');
    if (eq < 0) continue;
    const QString k = line.left(eq).trimmed();
    QString v = line.mid(eq + 1).trimmed();
    if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"')) v = v.mid(1, v.size() - 2);
    if (k == "ISC_USER") l.user = v;
    else if (k == "ISC_PASSWORD") l.password = v;
  }
  return l;
}

QString sourceDir() { return env("NORVIK_SOURCE_DIR"); }
QString sharedDir() { return env("NORVIK_SHARED_DIR"); }
QString binaryDir() { return env("NORVIK_BINARY_DIR"); }
QString appPath() { return env("NORVIK_APP"); }

QString makeServerWritableDir(const QString& prefix) {
  QTemporaryDir t(QDir::tempPath() + "/" + prefix + "-XXXXXX");
  t.setAutoRemove(false);
  if (!t.isValid()) return {};
  // The server runs as its own user and writes backup files here.
  ::chmod(QFile::encodeName(t.path()).constData(), 0777);
  return t.path();
}

} // namespace testenv
