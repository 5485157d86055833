#include "firebird/fbservices.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <ibase.h>

#include "platform/cancelflag.h"

#include <cstring>

namespace fb {

namespace {

constexpr const char* kDefaultPort = "3050";
// The longest a query for output waits for the server before it returns
// empty-handed, in seconds: how quickly a cancel request is noticed.
constexpr quint32 kQueryTimeoutSeconds = 1;

// The send items of a query that returns after kQueryTimeoutSeconds at the
// latest: the time-out item and the end of the items.
QByteArray queryTimeoutItems() {
  QByteArray items;
  items.append(char(isc_info_svc_timeout));
  items.append(char(4));
  items.append(char(0));
  for (int i = 0; i < 4; ++i) items.append(char((kQueryTimeoutSeconds >> (8 * i)) & 0xff));
  items.append(char(isc_info_end));
  return items;
}

bool failed(const ISC_STATUS* status) { return status[0] == 1 && status[1] != 0; }

// All messages of a status vector, joined so that they fit one log line.
QString statusText(const ISC_STATUS* status) {
  QStringList parts;
  const ISC_STATUS* p = status;
  char buf[1024];
  while (fb_interpret(buf, sizeof buf, &p) > 0) {
    const QString part = QString::fromUtf8(buf).trimmed();
    if (!part.isEmpty()) parts << part;
  }
  if (parts.isEmpty()) return QStringLiteral("Firebird error %1").arg(status[1]);
  return parts.join(QStringLiteral("; "));
}

// Parameter buffers. Attach buffers (version 2) carry one-byte lengths;
// the action buffer of a service start carries two-byte lengths.
class Spb {
public:
  explicit Spb(char first) { fData.append(first); }
  Spb& tag(char t) {
    fData.append(t);
    return *this;
  }
  Spb& str1(char t, const QByteArray& v) {
    fData.append(t);
    fData.append(char(qMin(v.size(), qsizetype(255))));
    fData.append(v.left(255));
    return *this;
  }
  Spb& str2(char t, const QByteArray& v) {
    const int n = int(qMin(v.size(), qsizetype(65535)));
    fData.append(t);
    fData.append(char(n & 0xff));
    fData.append(char((n >> 8) & 0xff));
    fData.append(v.left(n));
    return *this;
  }
  Spb& int4(char t, quint32 v) {
    fData.append(t);
    for (int i = 0; i < 4; ++i) fData.append(char((v >> (8 * i)) & 0xff));
    return *this;
  }
  const QByteArray& data() const { return fData; }

private:
  QByteArray fData;
};

// File names travel as UTF-8 and say so: the server converts them to its
// own character set (which must be able to hold them: a server started
// with LANG=C refuses names outside ASCII).
QByteArray fileName(const QString& path) { return path.toUtf8(); }

// Remembers the last few lines that carry text.
class Tail {
public:
  void add(const QString& line) {
    if (line.trimmed().isEmpty()) return;
    if (fLines.size() == kTailLines) fLines.removeFirst();
    fLines.append(line);
  }
  QStringList lines() const { return fLines; }

private:
  QStringList fLines;
};

// The output loop of a service that reads its standard input: every query
// asks for an output line and for how much input the service wants; the
// next query brings that much (an empty piece at the end of the data).
// True when the output was read to its end.
// A set cancel flag ends the feeding (cancelled true): the service is told
// that its input has ended, so that it fails at once and lets go of what it
// writes, and its end is awaited for at most kDrainMs. (Detached in the
// middle of its input, a restore could go on creating its database after
// the caller has removed it.)
bool feedAndRead(isc_svc_handle& svc, const InputSource& input, const LineSink& sink, Tail& tail,
                 QString& error, const CancelFlag* cancel, bool& cancelled) {
  constexpr qint64 kDrainMs = 5000;
  // The send buffer's length is two bytes, and the data item's header takes
  // three of them: the largest piece one query can carry. (The service asks
  // for more at a time; fewer, larger pieces mean fewer round trips.)
  // No time-out item here: with one, a test run of stdin-fed restores left
  // the Firebird 3 server deadlocked (every later attach hung); without it
  // none did. A query therefore waits for the server's next line or
  // request, and a stop is noticed between two of them.
  constexpr qint64 kMaxPiece = 65535 - 3;
  char request[] = {isc_info_svc_stdin, isc_info_svc_line};
  QByteArray buffer(16384, '\0');
  QByteArray send;
  qint64 wanted = 0;
  bool inputEnded = false;
  int askedAfterEnd = 0; // answers of "no more data" given in a row
  QElapsedTimer draining;
  ISC_STATUS_ARRAY status{};
  for (;;) {
    if (!draining.isValid() && cancel && cancel->isRequested()) {
      cancelled = true;
      error = QStringLiteral("cancelled");
      inputEnded = true;
      draining.start();
    }
    if (draining.isValid() && draining.hasExpired(kDrainMs)) return false;
    send.clear();
    if (wanted > 0) {
      const qint64 size = qMin(wanted, kMaxPiece);
      send.resize(3 + size);
      qint64 n = inputEnded ? 0 : input(send.data() + 3, size);
      if (n <= 0) {
        n = 0;
        inputEnded = true;
        // The service should fail on the end of its input; one that keeps
        // asking would keep this loop busy for ever.
        if (++askedAfterEnd > 1000 && !draining.isValid()) {
          error = QStringLiteral("the service still asks for input after the end of the backup");
          return false;
        }
      }
      send[0] = char(isc_info_svc_line);
      send[1] = char(n & 0xff);
      send[2] = char((n >> 8) & 0xff);
      send.resize(3 + n);
    }
    isc_service_query(status, &svc, nullptr, static_cast<unsigned short>(send.size()), send.constData(),
                      sizeof request, request, static_cast<unsigned short>(buffer.size()), buffer.data());
    if (failed(status)) {
      // A stop signal may interrupt the query itself: a cancel, not a
      // failure of the server.
      cancelled = cancel && cancel->isRequested();
      error = cancelled ? QStringLiteral("cancelled") : statusText(status);
      return false;
    }
    wanted = 0;
    bool gotLine = false, notReady = false;
    const char* p = buffer.constData();
    const char* end = p + buffer.size();
    while (p < end && *p != isc_info_end) {
      const char item = *p++;
      if (item == isc_info_svc_stdin) {
        if (end - p < 4) break;
        wanted = isc_vax_integer(p, 4);
        p += 4;
      } else if (item == isc_info_svc_line) {
        if (end - p < 2) break;
        const int len = isc_vax_integer(p, 2);
        p += 2;
        if (len < 0 || len > end - p) break;
        if (len > 0) {
          const QString line = QString::fromUtf8(p, len);
          if (sink) sink(line);
          tail.add(line);
          gotLine = true;
        }
        p += len;
      } else if (item == isc_info_data_not_ready || item == isc_info_svc_timeout || item == isc_info_truncated) {
        notReady = true;
      } else {
        if (!draining.isValid()) error = QStringLiteral("unexpected services answer %1").arg(int(item));
        return false;
      }
    }
    // Nothing more wanted, nothing said and nothing pending: the service
    // has ended.
    if (wanted <= 0 && !gotLine && !notReady) return !draining.isValid();
  }
}

} // namespace

QString serviceManagerName(const QString& server) {
  return databaseConnectString(server, QStringLiteral("service_mgr"));
}

QString databaseConnectString(const QString& server, const QString& dbPath) {
  QString host = server.trimmed();
  if (host.isEmpty()) host = QStringLiteral("localhost");
  if (!host.contains('/')) host += '/' + QLatin1String(kDefaultPort);
  return host + ':' + dbPath;
}

bool backupSucceeded(const QStringList& lastLines) {
  for (auto it = lastLines.crbegin(); it != lastLines.crend(); ++it) {
    if (it->trimmed().isEmpty()) continue;
    return it->contains(QLatin1String(kBackupSuccess), Qt::CaseInsensitive);
  }
  return false;
}

bool backupFileNotCreated(const ServiceResult& result) {
  static const QLatin1String kCannotOpen("cannot open backup file");
  if (result.error.contains(kCannotOpen, Qt::CaseInsensitive)) return true;
  for (const QString& line : result.lastLines)
    if (line.contains(kCannotOpen, Qt::CaseInsensitive)) return true;
  return false;
}

bool restoreSucceeded(const QStringList& lastLines) {
  QStringList text;
  for (const QString& l : lastLines)
    if (!l.trimmed().isEmpty()) text << l;
  if (text.isEmpty()) return false;
  if (text.last().contains(QLatin1String(kRestoreSuccess), Qt::CaseInsensitive)) return true;
  return text.size() >= 2 &&
         text.last().contains(QLatin1String(kRestoreFlagsLine), Qt::CaseInsensitive) &&
         text.at(text.size() - 2).contains(QLatin1String(kRestoreSuccess), Qt::CaseInsensitive);
}

bool validationClean(const ServiceResult& result) {
  if (!result.ok) return false;
  for (const QString& l : result.lastLines)
    if (l.contains(QLatin1String("error"), Qt::CaseInsensitive)) return false;
  return true;
}

ServiceClient::ServiceClient() : fCancel(&programStop()) {}
ServiceClient::~ServiceClient() = default;

ServiceResult ServiceClient::backup(const Login& login, const QString& dbPath,
                                    const QString& backupFile, bool ignoreLimbo,
                                    const LineSink& sink) {
  Spb spb(isc_action_svc_backup);
  spb.str2(isc_spb_dbname, fileName(dbPath))
      .str2(isc_spb_bkp_file, fileName(backupFile))
      .tag(isc_spb_verbose)
      .int4(isc_spb_options, ignoreLimbo ? isc_spb_bkp_ignore_limbo : 0);
  return run(login, spb.data(), true, sink);
}

ServiceResult ServiceClient::restore(const Login& login, const QString& backupFile,
                                     const QString& dbPath, int pageSize, bool replace,
                                     const LineSink& sink) {
  Spb spb(isc_action_svc_restore);
  spb.str2(isc_spb_bkp_file, fileName(backupFile))
      .str2(isc_spb_dbname, fileName(dbPath))
      .tag(isc_spb_verbose)
      .int4(isc_spb_res_page_size, quint32(pageSize))
      .int4(isc_spb_options, isc_spb_res_create | (replace ? isc_spb_res_replace : 0));
  return run(login, spb.data(), true, sink);
}

ServiceResult ServiceClient::restoreFromInput(const Login& login, const InputSource& input,
                                              const QString& dbPath, int pageSize, bool replace,
                                              const LineSink& sink) {
  Spb spb(isc_action_svc_restore);
  spb.str2(isc_spb_bkp_file, QByteArrayLiteral("stdin"))
      .str2(isc_spb_dbname, fileName(dbPath))
      .tag(isc_spb_verbose)
      .int4(isc_spb_res_page_size, quint32(pageSize))
      .int4(isc_spb_options, isc_spb_res_create | (replace ? isc_spb_res_replace : 0));
  return run(login, spb.data(), true, sink, &input);
}

ServiceResult ServiceClient::sweep(const Login& login, const QString& dbPath) {
  Spb spb(isc_action_svc_repair);
  spb.str2(isc_spb_dbname, fileName(dbPath)).int4(isc_spb_options, isc_spb_rpr_sweep_db);
  return run(login, spb.data(), false, {});
}

ServiceResult ServiceClient::validate(const Login& login, const QString& dbPath, const LineSink& sink) {
  Spb spb(isc_action_svc_repair);
  spb.str2(isc_spb_dbname, fileName(dbPath)).int4(isc_spb_options, isc_spb_rpr_validate_db | isc_spb_rpr_full);
  return run(login, spb.data(), true, sink);
}

namespace {

// Attaches to the services manager of the login's server: the handle, or 0
// with the server's message in *error.
isc_svc_handle attachServices(const Login& login, QString* error) {
  ISC_STATUS_ARRAY status{};
  Spb attachSpb(isc_spb_version);
  attachSpb.tag(isc_spb_current_version)
      .str1(isc_spb_user_name, login.user.toUtf8())
      .str1(isc_spb_password, login.password.toUtf8())
      .str1(isc_spb_utf8_filename, QByteArray());
  QByteArray name = serviceManagerName(login.server).toUtf8();
  isc_svc_handle svc = 0;
  isc_service_attach(status, 0, name.data(), &svc, static_cast<unsigned short>(attachSpb.data().size()),
                     attachSpb.data().constData());
  if (failed(status)) {
    *error = statusText(status);
    return 0;
  }
  return svc;
}

} // namespace

QString checkLogin(const Login& login) {
  QString error;
  isc_svc_handle svc = attachServices(login, &error);
  if (!svc) return error;
  ISC_STATUS_ARRAY st{};
  isc_service_detach(st, &svc);
  return {};
}

ServiceResult ServiceClient::run(const Login& login, const QByteArray& action, bool readOutput,
                                 const LineSink& sink, const InputSource* input) {
  ServiceResult result;
  ISC_STATUS_ARRAY status{};

  isc_svc_handle svc = attachServices(login, &result.error);
  if (!svc) return result;
  fAttached = true;

  // Detaches on every path below.
  struct Detach {
    isc_svc_handle& h;
    std::atomic<bool>& flag;
    ~Detach() {
      ISC_STATUS_ARRAY st{};
      if (h) isc_service_detach(st, &h);
      flag = false;
    }
  } detach{svc, fAttached};

  QByteArray act = action;
  isc_service_start(status, &svc, nullptr, static_cast<unsigned short>(act.size()), act.data());
  if (failed(status)) {
    result.error = statusText(status);
    return result;
  }
  if (!readOutput) {
    result.ok = true;
    return result;
  }

  Tail tail;
  if (input) {
    result.ok = feedAndRead(svc, *input, sink, tail, result.error, fCancel, result.cancelled);
    result.lastLines = tail.lines();
    return result;
  }
  char request[] = {isc_info_svc_line};
  // Each query returns after the time-out at the latest, with an empty line
  // and the time-out flag when the server had nothing to send.
  const QByteArray send = queryTimeoutItems();
  const auto cancelled = [this] { return fCancel && fCancel->isRequested(); };
  const auto endCancelled = [&] {
    result.cancelled = true;
    result.error = QStringLiteral("cancelled");
    result.lastLines = tail.lines();
    return result;
  };
  // A line of gbak output is short; the buffer leaves room for long paths.
  QByteArray buffer(16384, '\0');
  for (;;) {
    if (cancelled()) return endCancelled();
    isc_service_query(status, &svc, nullptr, static_cast<unsigned short>(send.size()), send.data(),
                      sizeof request, request, static_cast<unsigned short>(buffer.size()), buffer.data());
    // A stop signal may interrupt the query itself; that is a cancel, not a
    // failure of the server.
    if (cancelled()) return endCancelled();
    if (failed(status)) {
      result.error = statusText(status);
      result.lastLines = tail.lines();
      return result;
    }
    const char* p = buffer.constData();
    if (*p == isc_info_end) break;
    if (*p != isc_info_svc_line) {
      // A truncated or unknown answer: the rest of the output cannot be
      // read, so the end of it cannot be judged either.
      result.error = QStringLiteral("unexpected services answer %1").arg(int(*p));
      result.lastLines = tail.lines();
      return result;
    }
    const int len = isc_vax_integer(p + 1, 2);
    if (len <= 0) {
      if (p[3] == isc_info_svc_timeout) continue;  // nothing yet: ask again
      break;  // the empty answer ends the output
    }
    const QString line = QString::fromUtf8(p + 3, len);
    if (sink) sink(line);
    tail.add(line);
  }
  result.lastLines = tail.lines();
  result.ok = true;
  return result;
}

QString executeStatement(const Login& login, const QString& dbPath, const QString& role,
                         const QString& sql) {
  ISC_STATUS_ARRAY status{};
  // A database parameter buffer: every item is tag, one-byte length, value.
  QByteArray dpb(1, char(isc_dpb_version1));
  auto item = [&dpb](char tag, const QByteArray& v) {
    dpb.append(tag);
    dpb.append(char(qMin(v.size(), qsizetype(255))));
    dpb.append(v.left(255));
  };
  item(isc_dpb_user_name, login.user.toUtf8());
  item(isc_dpb_password, login.password.toUtf8());
  item(isc_dpb_sql_role_name, role.toUtf8());
  item(isc_dpb_sql_dialect, QByteArray(1, char(1)));
  item(isc_dpb_utf8_filename, QByteArray());

  QByteArray name = databaseConnectString(login.server, dbPath).toUtf8();
  isc_db_handle db = 0;
  isc_attach_database(status, 0, name.data(), &db, static_cast<short>(dpb.size()),
                      dpb.constData());
  if (failed(status)) return statusText(status);

  QString error;
  isc_tr_handle tr = 0;
  isc_start_transaction(status, &tr, 1, &db, 0, nullptr);
  if (failed(status)) {
    error = statusText(status);
  } else {
    const QByteArray stmt = sql.toUtf8();
    isc_dsql_execute_immediate(status, &db, &tr, 0, stmt.constData(), 1, nullptr);
    if (failed(status)) {
      error = statusText(status);
      ISC_STATUS_ARRAY st{};
      isc_rollback_transaction(st, &tr);
    } else {
      isc_commit_transaction(status, &tr);
      if (failed(status)) {
        error = statusText(status);
        ISC_STATUS_ARRAY st{};
        if (tr) isc_rollback_transaction(st, &tr);
      }
    }
  }
  ISC_STATUS_ARRAY st{};
  isc_detach_database(st, &db);
  return error;
}

} // namespace fb
