/*
 * Wraps libfbclient's attach, transaction and immediate-execute calls. Connect builds the
 * parameter buffer from the name=value Params, the dialect and the UTF-8 flag, then attaches; each
 * FbTransaction registers itself with its connection when constructed, so that Disconnect can roll
 * back what is still open before detaching. FbStatement runs its SQL once with the connection's
 * and the transaction's handles and needs both active. Failed status vectors become FbError
 * through check; Rollback and Disconnect ignore theirs.
 */
#include "firebird/fbconnection.h"

#include <QByteArray>

namespace {

// A vector reports an error when its first element is 1 and the code after it is non-zero.
bool failed(const ISC_STATUS* status) { return status[0] == 1 && status[1] != 0; }

// The server's messages as it sends them, one per line.
QString statusText(const ISC_STATUS* status) {
  QStringList parts;
  const ISC_STATUS* p = status;
  char buf[1024];
  while (fb_interpret(buf, sizeof buf, &p) > 0) parts << QString::fromUtf8(buf);
  if (parts.isEmpty()) return QStringLiteral("Firebird error %1").arg(status[1]);
  return parts.join(QLatin1Char('\n'));
}

void check(const ISC_STATUS* status) {
  if (failed(status)) throw FbError(statusText(status));
}

// The database parameter buffer: version byte, then tag, one-byte length,
// value for every item.
class Dpb {
public:
  Dpb() { fData.append(char(isc_dpb_version1)); }
  void add(char tag, const QByteArray& value) {
    // One length byte holds at most 255, so a longer value (a 300-byte password) throws instead of
    // being cut.
    if (value.size() > 255) throw FbError(QStringLiteral("connection parameter too long"));
    fData.append(tag);
    fData.append(char(value.size()));
    fData.append(value);
  }
  const QByteArray& data() const { return fData; }

private:
  QByteArray fData;
};

char paramTag(const QString& name) {
  const QString n = name.trimmed().toLower();
  if (n == QLatin1String("user_name")) return char(isc_dpb_user_name);
  if (n == QLatin1String("password")) return char(isc_dpb_password);
  if (n == QLatin1String("sql_role_name")) return char(isc_dpb_sql_role_name);
  if (n == QLatin1String("lc_ctype")) return char(isc_dpb_lc_ctype);
  return 0;
}

} // namespace

FbError::FbError(const QString& message) : std::runtime_error(message.toStdString()) {}

// ---------------------------------------------------------------- connection

FbConnection::~FbConnection() { Disconnect(); }

void FbConnection::Connect() {
  if (Connected()) return;
  Dpb dpb;
  for (const QString& p : Params) {
    const int eq = p.indexOf(QLatin1Char('='));
    // Without '=' eq is -1 and left(-1) gives the whole text, so "role" is reported as unknown
    // parameter "role"; "=x" also fails.
    const char tag = eq > 0 ? paramTag(p.left(eq)) : 0;
    if (!tag) throw FbError(QStringLiteral("unknown connection parameter \"%1\"").arg(p.left(eq)));
    // The value is everything after the first '=': "password=a=b" sends "a=b".
    dpb.add(tag, p.mid(eq + 1).toUtf8());
  }
  dpb.add(char(isc_dpb_sql_dialect), QByteArray(1, char(SQLDialect)));
  // Names and texts travel as UTF-8, whatever this machine's locale.
  dpb.add(char(isc_dpb_utf8_filename), QByteArray());

  const QByteArray name = DatabaseName.toUtf8();
  ISC_STATUS_ARRAY status{};
  isc_db_handle h = 0;
  isc_attach_database(status, 0, name.constData(), &h, static_cast<short>(dpb.data().size()),
                      dpb.data().constData());
  check(status);
  // Set only after check, so a failed attach leaves the connection unconnected.
  fHandle = h;
}

void FbConnection::Disconnect() {
  if (!fHandle) return;
  // A detach with open transactions is refused: end them first.
  for (FbTransaction* t : fTransactions) t->Rollback();
  ISC_STATUS_ARRAY status{};
  isc_detach_database(status, &fHandle);
  // A dead server cannot be detached from politely; the handle is gone anyway.
  fHandle = 0;
}

// ---------------------------------------------------------------- transaction

FbTransaction::FbTransaction(FbConnection& db) : fDb(db) { fDb.fTransactions.append(this); }

FbTransaction::~FbTransaction() {
  Rollback();
  // The connection must outlive each transaction, since this line touches its list.
  fDb.fTransactions.removeOne(this);
}

void FbTransaction::StartTransaction() {
  if (Active()) throw FbError(QStringLiteral("transaction is already active"));
  if (!fDb.Connected()) throw FbError(QStringLiteral("database not connected"));
  ISC_STATUS_ARRAY status{};
  isc_start_transaction(status, &fHandle, 1, &fDb.fHandle, 0, nullptr);
  check(status);
}

void FbTransaction::Commit() {
  if (!Active()) throw FbError(QStringLiteral("transaction is not active"));
  ISC_STATUS_ARRAY status{};
  isc_commit_transaction(status, &fHandle);
  check(status);
}

void FbTransaction::Rollback() {
  if (!Active()) return;
  ISC_STATUS_ARRAY status{};
  isc_rollback_transaction(status, &fHandle);
  // Lost connection: the server has rolled back already.
  fHandle = 0;
}

// ---------------------------------------------------------------- statement

void FbStatement::Execute() {
  if (!fDb.Connected()) throw FbError(QStringLiteral("database not connected"));
  if (!fTr.Active()) throw FbError(QStringLiteral("transaction is not active"));
  const QByteArray sql = SQL.toUtf8();
  ISC_STATUS_ARRAY status{};
  isc_dsql_execute_immediate(status, &fDb.fHandle, &fTr.fHandle, 0, sql.constData(),
                             static_cast<unsigned short>(fDb.SQLDialect), nullptr);
  check(status);
}
