/*
 * Builds and reads test databases by piping SQL scripts into an isql-fb child process logged in
 * with the fixture's credentials. runIsql is the one path to the server: createDatabase assembles
 * a create-and-fill script, while countRows and pageSize run a query against an existing database
 * and pick the value out of isql's text output.
 */
#include "fbtestdb.h"

#include <QProcess>
#include <QRegularExpression>

#include "testenv.h"

namespace fbtestdb {

QString sqlDatabaseName(const QString& path) {
  QString p = path;
  // Doubling each single quote lets the path sit inside an SQL string literal; /tmp/a'b.fdb
  // becomes 'localhost:/tmp/a''b.fdb'.
  p.replace('\'', QStringLiteral("''"));
  return QStringLiteral("'localhost:%1'").arg(p);
}

QString runIsql(const QString& script, bool* ok, const QString& database) {
  const auto login = testenv::firebirdLogin();
  QStringList args{"-q", "-user", login.user, "-password", login.password};
  if (!database.isEmpty()) args << QStringLiteral("localhost:") + database;
  QProcess p;
  // Merging stderr into stdout puts isql's error text into the returned output, where the success
  // check below searches for it.
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("isql-fb"), args);
  if (!p.waitForStarted()) {
    if (ok) *ok = false;
    return QStringLiteral("isql-fb did not start");
  }
  p.write(script.toUtf8());
  p.closeWriteChannel();
  p.waitForFinished(120000);
  const QString out = QString::fromUtf8(p.readAll());
  if (ok)
    *ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 &&
          !out.contains(QStringLiteral("Statement failed")) && !out.contains(QStringLiteral("SQLSTATE"));
  return out;
}

QString createDatabase(const QString& path, int rows) {
  const auto login = testenv::firebirdLogin();
  // No database argument is passed to runIsql here, since the script itself creates the database
  // and carries the login.
  QString script = QStringLiteral("create database %1 user '%2' password '%3' page_size 4096;\n"
                                  "create table items (id integer not null primary key, name varchar(40));\n"
                                  "commit;\n")
                       .arg(sqlDatabaseName(path), login.user, login.password);
  if (rows > 0) {
    // The terminator is switched to ^ so the semicolons inside the execute block do not end the
    // statement early, then switched back.
    script += QStringLiteral(
                  "set term ^;\n"
                  "execute block as declare i integer = 0; begin\n"
                  "  while (i < %1) do begin\n"
                  "    insert into items values (:i, 'item ' || :i); i = i + 1; end\n"
                  "end^\n"
                  "set term ;^\n"
                  "commit;\n")
                  .arg(rows);
  }
  bool ok = false;
  const QString out = runIsql(script, &ok);
  return ok ? QString() : out;
}

int countRows(const QString& path, const QString& table) {
  bool ok = false;
  const QString out =
      runIsql(QStringLiteral("select 'COUNT=' || count(*) from %1;\n").arg(table), &ok, path);
  // The 'COUNT=' prefix marks the value in isql's output so the regex ignores headers and other
  // text; failure or no match gives -1.
  const auto m = QRegularExpression(QStringLiteral("COUNT=(\\d+)")).match(out);
  if (!ok || !m.hasMatch()) return -1;
  return m.captured(1).toInt();
}

QString pageSize(const QString& path) {
  bool ok = false;
  const QString out = runIsql(QStringLiteral("select 'PS=' || mon$page_size from mon$database;\n"), &ok, path);
  const auto m = QRegularExpression(QStringLiteral("PS=(\\d+)")).match(out);
  // On failure the raw output is returned instead, so a failing comparison shows isql's message.
  return ok && m.hasMatch() ? m.captured(1) : out;
}

} // namespace fbtestdb
