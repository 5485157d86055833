#pragma once
// The remote command server: a line-oriented TCP protocol through which other
// programs start a backup of all databases ("BACKUP"), re-create one database
// and clear its archives ("CLEAR_BACKUPS: <path>") or say hello ("QUIT").
//
// One connection carries one command: the client sends one line (ended by
// LF; a CR before it is dropped), the server answers with zero or more lines
// ended by CR LF and closes the connection.
//
// Connections are served asynchronously on the server object's thread: an
// idle client costs a socket and a few bytes, never a thread. A client gets a
// generous time (five minutes) to deliver its line and is then closed
// without a reply; TCP keepalive finds clients that vanished without a word.
// At most kMaxConnections are open at a time: a new client beyond that closes
// the oldest one that has not yet delivered its line, so silent clients can
// neither keep the next one from being served nor use up the descriptors the
// program needs for its own files. The jobs run
// on the engine's thread (TfBkupHandler::post); the reply is written when the
// job's result comes back, so the server's thread never waits for a job.
//
// Serialisation:
//  - BACKUP while a backup job runs is served by that backup and answered
//    "FINISH_BACKUP" at once (the error list of the running job is left
//    alone). While any other job runs or waits, the backup is queued behind
//    it and the client hears its outcome when it is done. BACKUP lines that
//    arrive while such a remote backup still waits join it: one backup
//    serves them all and each client gets its reply;
//  - CLEAR_BACKUPS waits its turn behind running and queued jobs.
//
// Trust: CLEAR_BACKUPS re-creates a database and deletes its archives, so
// it is carried out only for clients whose address is trusted (see
// trustedhosts.h; nobody until hosts are listed, loopback included); others
// are answered "ERR_RECREATE_DB" with nothing touched and an error line
// naming the client in the job log. BACKUP and QUIT are open to every
// client. Each command that starts work leaves a line with the client's
// address in the job log. A client that arrives as an IPv4-mapped IPv6
// address is named and judged by its IPv4 address.
//
// Where it listens: every address of the machine, or only the listen
// addresses set (listenaddresses.h), which keeps the port on loopback or on
// one interface.
//
// Every command that was read gets its reply as long as the client can
// still read, also when it closed its sending side after the line.
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

#include "engine/listenaddresses.h"
#include "engine/trustedhosts.h"

class QTcpServer;
class TfBkupHandler;
class ErrorCollector;

class TCommandServer : public QObject {
  Q_OBJECT
public:
  // The longest line read; a longer one ends its connection without reply.
  static constexpr int kMaxLineLength = 16384;
  // How long a client may take to deliver its line.
  static constexpr int kIdleTimeoutMs = 5 * 60 * 1000;
  // Open connections at most, well below the usual descriptor limit of 1024.
  static constexpr int kMaxConnections = 256;

  struct Binding {
    QHostAddress address;
    quint16 port = 0;
  };

  // engine and errors are not owned and must outlive the server's
  // connections (the tray window owns all three and stops the server first).
  TCommandServer(TfBkupHandler* engine, ErrorCollector* errors, QObject* parent = nullptr);
  ~TCommandServer() override;

  // Stops, rebuilds the bindings and listens on them, each with `port`.
  // Every address (the default): 127.0.0.1, then every other local address
  // that the network stack reports, all of them or none; on failure nothing
  // listens, the bindings are cleared and `error` holds the reason (an
  // invalid port, an address already in use, ...). Listen addresses set:
  // each one that can be bound listens and is a binding; each one that
  // cannot is an entry of unboundAddresses(). The start fails (with those
  // entries as `error`) only when none listens.
  bool start(int port, QString* error = nullptr);
  // Stops listening, closes every open connection and clears the bindings.
  // Returns true when the server is no longer active.
  bool stop();
  bool isActive() const;
  // Who may run CLEAR_BACKUPS; nobody until set. Applies to commands read
  // from then on.
  void setTrustedHosts(const TrustedHosts& hosts);
  const TrustedHosts& trustedHosts() const { return fTrusted; }
  // Where the next start listens; every address until set.
  void setListenAddresses(const ListenAddresses& addresses) { fListen = addresses; }
  // The listen addresses that the last start could not bind, each as
  // "address:port: reason".
  QStringList unboundAddresses() const { return fUnbound; }
  QList<Binding> bindings() const { return fBindings; }
  int openConnections() const;
  // Other limits than the defaults above (tests); they apply to connections
  // accepted from then on.
  void setIdleTimeout(int ms) { fIdleTimeoutMs = ms; }
  void setMaxConnections(int n) { fMaxConnections = n; }

  // --- the protocol's rules, free of sockets ---
  enum class Command { None, Backup, ClearBackups, Quit };
  // The received bytes of one line (without its LF) as text: a trailing CR
  // dropped, every byte above 127 read as "?".
  static QString decodeLine(const QByteArray& raw);
  // Upper-cases the letters a to z only.
  static QString upperAscii(const QString& text);
  // The command of an upper-cased line.
  static Command classify(const QString& upperLine);
  // The text after the first ":" trimmed; without ":" the whole line.
  static QString clearBackupsArgument(const QString& upperLine);
  // The reply to BACKUP for the collected error lines, CR LF included.
  static QByteArray backupReply(const QStringList& errorLines);
  // The reply to CLEAR_BACKUPS for the engine's result, CR LF included.
  static QByteArray clearBackupsReply(int result);
  // Text as it goes on the wire: 7-bit, anything else as "?".
  static QByteArray toWire(const QString& text);

private:
  class Connection;
  struct SharedBackup;
  void acceptPending(QTcpServer* listener);
  void forget(Connection* c);
  bool makeRoom();

  TfBkupHandler* fEngine;
  ErrorCollector* fErrors;
  QList<QTcpServer*> fListeners;
  QList<Binding> fBindings;
  QSet<Connection*> fConnections;
  int fIdleTimeoutMs = kIdleTimeoutMs;
  int fMaxConnections = kMaxConnections;
  quint64 fAccepted = 0; // serial number of the next connection
  TrustedHosts fTrusted;
  ListenAddresses fListen;
  QStringList fUnbound;
  std::shared_ptr<SharedBackup> fQueuedBackup; // the last remote backup
};
