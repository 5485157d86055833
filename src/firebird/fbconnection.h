#pragma once
// A small database connection over libfbclient, with its transaction and
// statement objects: what the service control borrows to run one procedure
// in every database before the server stops. The connection is one shared
// object of the program (ib_db): SQL dialect 1, no login prompt, the
// database named "server:path" and the login given as "name=value"
// parameters (user_name, password, sql_role_name, lc_ctype).
//
// Every failure throws FbError with the server's message text, unchanged
// (it may span several lines), so callers can log or show it as it is.
// Not thread-safe: one thread at a time uses a connection.
#include <QList>
#include <QString>
#include <QStringList>
#include <ibase.h>

#include <stdexcept>

class FbError : public std::runtime_error {
public:
  explicit FbError(const QString& message);
  QString message() const { return QString::fromUtf8(what()); }
};

class FbTransaction;

class FbConnection {
public:
  FbConnection() = default;
  ~FbConnection(); // disconnects
  FbConnection(const FbConnection&) = delete;
  FbConnection& operator=(const FbConnection&) = delete;

  QString DatabaseName;  // "server:path", "server/port:path" or a local path
  QStringList Params;    // "user_name=...", "password=...", "sql_role_name=..."
  int SQLDialect = 1;
  bool LoginPrompt = false; // there is never anybody to ask: always false

  // Attaches to DatabaseName. Throws FbError when the server refuses (host
  // unreachable, wrong password, no such file) or a parameter is unknown.
  void Connect();
  // Rolls back what its transactions left open, then detaches. Never throws.
  void Disconnect();
  bool Connected() const { return fHandle != 0; }
  // Closes the result sets open on this connection. Statements here return
  // no rows, so there is nothing to close; kept so callers can make sure.
  void CloseDataSets() {}

private:
  friend class FbTransaction;
  friend class FbStatement;

  isc_db_handle fHandle = 0;
  QList<FbTransaction*> fTransactions;
};

class FbTransaction {
public:
  explicit FbTransaction(FbConnection& db);
  ~FbTransaction(); // rolls back when still active
  FbTransaction(const FbTransaction&) = delete;
  FbTransaction& operator=(const FbTransaction&) = delete;

  bool Active() const { return fHandle != 0; }
  void StartTransaction(); // throws FbError
  void Commit();           // throws FbError; afterwards not active
  void Rollback();         // never throws; afterwards not active

private:
  friend class FbConnection;
  friend class FbStatement;
  FbConnection& fDb;
  isc_tr_handle fHandle = 0;
};

// One statement without result rows, run in the given transaction.
class FbStatement {
public:
  FbStatement(FbConnection& db, FbTransaction& tr) : fDb(db), fTr(tr) {}
  QString SQL;
  void Execute(); // throws FbError

private:
  FbConnection& fDb;
  FbTransaction& fTr;
};
