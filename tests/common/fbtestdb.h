#pragma once
// Test databases on the running server, made and read through isql-fb (the
// server's own SQL tool), so that tests check our services calls against an
// independent peer.
#include <QString>
#include <QStringList>

namespace fbtestdb {

// Runs a script through isql-fb, logged in with the fixture's credentials.
// Returns isql's output; *ok tells whether it exited cleanly without errors.
QString runIsql(const QString& script, bool* ok = nullptr, const QString& database = {});

// Creates the database file `path` (server path on localhost) with a table
// ITEMS holding `rows` rows. Returns an empty string or isql's complaint.
QString createDatabase(const QString& path, int rows);

// Number of rows of `table`, or -1 when the database cannot be read.
int countRows(const QString& path, const QString& table = QStringLiteral("ITEMS"));

// The page size of the database as the server reports it (MON$DATABASE),
// or isql's output when it cannot be read.
QString pageSize(const QString& path);

// "localhost:<path>" quoted for SQL.
QString sqlDatabaseName(const QString& path);

} // namespace fbtestdb
