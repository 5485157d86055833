#include "engine/commandserver.h"

#include <QFutureWatcher>
#include <QNetworkInterface>
#include <QPromise>
#include <QTcpServer>
#include <QTcpSocket>

#include <QTimer>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <exception>
#include <memory>
#include <mutex>

#include "engine/bkuphandler.h"
#include "engine/errorcollector.h"
#include "engine/joblog.h"

namespace {

const QByteArray kCrLf = QByteArrayLiteral("\r\n");

// Keepalive probes after a minute of silence, then every 10 s; six
// unanswered ones end the connection. A client that vanished without FIN or
// RST (power off, cable pulled) is so noticed within about two minutes, also
// while it waits for a job's reply.
void enableKeepAlive(QTcpSocket* socket) {
  socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
  const qintptr fd = socket->socketDescriptor();
  if (fd < 0) return;
  const int idle = 60, interval = 10, count = 6;
  ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// 127.0.0.1 first, then every other address of this machine. Link-local
// IPv6 addresses are left out: they need an interface scope that clients
// rarely give, and a failing binding would stop the whole server.
QList<QHostAddress> bindingAddresses() {
  QList<QHostAddress> out{QHostAddress(QHostAddress::LocalHost)};
  const QList<QHostAddress> all = QNetworkInterface::allAddresses();
  for (const QHostAddress& a : all) {
    if (a.protocol() == QAbstractSocket::IPv6Protocol && a.isLinkLocal()) continue;
    if (out.contains(a)) continue;
    out.append(a);
  }
  return out;
}

// The client's address; one that arrives as an IPv4-mapped IPv6 address on a
// dual-stack socket is the IPv4 client it stands for, in the log as in the
// trust check.
QHostAddress clientAddress(const QTcpSocket& socket) {
  const QHostAddress peer = socket.peerAddress();
  bool mapped = false;
  const quint32 v4 = peer.toIPv4Address(&mapped);
  return mapped && peer.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(v4) : peer;
}

// A client's line as it may appear in the log: no control characters, and
// not the whole of a 16 KiB line.
QString forLog(const QString& line) {
  QString out = line.left(200);
  for (QChar& c : out)
    if (c.unicode() < 32 || c.unicode() == 127) c = u'?';
  if (line.size() > out.size()) out += QStringLiteral("...");
  return out;
}

// Writes all of `bytes` to a non-blocking socket descriptor, waiting a little
// when its buffer is full. False when the peer is gone.
bool sendAll(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  int waits = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
    if (n > 0) {
      done += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waits++ < 20) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    return false;
  }
  return true;
}

} // namespace

// A remote backup that clients wait for. Clients whose BACKUP arrives while
// it still waits for the engine join it; once it runs, a new BACKUP is
// answered at once like any BACKUP during a backup.
struct TCommandServer::SharedBackup {
  enum class Phase { Waiting, Running, Done };
  std::mutex lock;
  Phase phase = Phase::Waiting;
  QFuture<QByteArray> reply;
};

// ------------------------------------------------------------ one connection

// One client: reads one line, runs its command, writes the reply and closes.
class TCommandServer::Connection : public QObject {
public:
  Connection(TCommandServer* server, QTcpSocket* socket, quint64 serial, int idleTimeoutMs)
      : QObject(server), fServer(server), fSocket(socket), fSerial(serial), fPeer(clientAddress(*socket)) {
    fSocket->setParent(this);
    enableKeepAlive(fSocket);
    // A second descriptor of the same connection. The socket class takes a
    // client that half-closes its side (shutdown after its line, "nc -N")
    // for gone and closes its descriptor; this one keeps the connection open
    // so the reply can still be written when the job ends.
    if (fSocket->socketDescriptor() >= 0) fFd = ::fcntl(int(fSocket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    // A client that has not delivered its line in time is closed unanswered.
    fIdle.setSingleShot(true);
    connect(&fIdle, &QTimer::timeout, this, &Connection::dropWithoutReply);
    fIdle.start(idleTimeoutMs);
    connect(fSocket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
    connect(fSocket, &QTcpSocket::disconnected, this, &Connection::onSocketClosed);
    connect(fSocket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
      if (fSocket->state() == QAbstractSocket::UnconnectedState) onSocketClosed();
    });
  }
  ~Connection() override { closeFd(); }

  // Accept order, and whether the client still owes its line.
  quint64 serial() const { return fSerial; }
  bool waitsForLine() const { return !fCommandTaken && !fFinished; }

  // The server stops: end the connection without a word.
  void closeNow() {
    fFinished = true;
    fIdle.stop();
    fSocket->abort();
    closeFd();
  }

private:
  void onReadyRead() {
    if (fCommandTaken) {
      fSocket->readAll(); // one command per connection: the rest is ignored
      return;
    }
    fBuffer += fSocket->readAll();
    const qsizetype lf = fBuffer.indexOf('\n');
    if (lf < 0) {
      // Room for the longest line and its CR; more without a line end can
      // never become a valid line.
      if (fBuffer.size() > kMaxLineLength + 1) dropWithoutReply();
      return;
    }
    const QByteArray raw = fBuffer.left(lf);
    fBuffer.clear();
    fCommandTaken = true;
    fIdle.stop();
    if (raw.size() - (raw.endsWith('\r') ? 1 : 0) > kMaxLineLength) {
      dropWithoutReply();
      return;
    }
    run(upperAscii(decodeLine(raw)));
  }

  void run(const QString& line) {
    switch (classify(line)) {
    case Command::Quit:
      replyAndClose(QByteArrayLiteral("Goodbye!\r\n"));
      return;
    case Command::Backup:
      runBackup();
      return;
    case Command::ClearBackups:
      runClearBackups(line, clearBackupsArgument(line));
      return;
    case Command::None:
      closeWithoutReply();
      return;
    }
  }

  // One line of the job log: the audit trail of remote commands (plain
  // lines) and refusals (error lines). Never collected into a remote
  // backup's reply; a log that cannot be written does not stop the server.
  void logLine(const QString& text) {
    try {
      fServer->fEngine->writeLogUncollected(QStringLiteral("TCP"), text);
    } catch (const LogWriteError&) {
    }
  }

  QString peer() const {
    return fPeer.isNull() ? QStringLiteral("an unknown address") : fPeer.toString();
  }

  void runBackup() {
    // A backup runs: it serves this request too, which is answered at once.
    if (fServer->fEngine->backupRunning()) {
      replyAndClose(backupReply({}));
      return;
    }
    if (const std::shared_ptr<SharedBackup> queued = fServer->fQueuedBackup) {
      std::lock_guard lock(queued->lock);
      if (queued->phase == SharedBackup::Phase::Waiting) {
        logLine(QStringLiteral("BACKUP from %1 joins the remote backup that waits for the engine").arg(peer()));
        awaitReply(queued->reply);
        return;
      }
      if (queued->phase == SharedBackup::Phase::Running) {
        replyAndClose(backupReply({}));
        return;
      }
    }

    auto shared = std::make_shared<SharedBackup>();
    auto promise = std::make_shared<QPromise<QByteArray>>();
    promise->start();
    shared->reply = promise->future();
    ErrorCollector* errors = fServer->fErrors;
    struct DoneAtEnd {
      SharedBackup& s;
      ~DoneAtEnd() {
        std::lock_guard lock(s.lock);
        s.phase = SharedBackup::Phase::Done;
      }
    };
    // Behind whatever job runs or waits: a copy, a service control, a
    // manual job waiting on a dialog. The client hears when it is done.
    const bool accepted = fServer->fEngine->post(
        [promise, errors, shared](TfBkupHandler& e) {
          {
            std::lock_guard lock(shared->lock);
            shared->phase = SharedBackup::Phase::Running;
          }
          DoneAtEnd done{*shared};
          // Runs alone on the engine thread, so every line collected between
          // here and the end belongs to this backup.
          errors->clear();
          try {
            e.doBackup(false, false, false);
          } catch (const std::exception& ex) {
            answerFailure(*promise, errors, QString::fromUtf8(ex.what()));
            throw; // the engine reports it as for any job
          } catch (...) {
            answerFailure(*promise, errors, QStringLiteral("unknown error"));
            throw;
          }
          promise->addResult(backupReply(errors->takeAll()));
          promise->finish();
          return 0;
        },
        TfBkupHandler::WhenBusy::Queue);
    if (!accepted) {
      // The engine shuts down: nothing was done, so nothing is reported.
      closeWithoutReply();
      return;
    }
    fServer->fQueuedBackup = shared;
    logLine(QStringLiteral("BACKUP requested by %1").arg(peer()));
    awaitReply(shared->reply);
  }

  static void answerFailure(QPromise<QByteArray>& promise, ErrorCollector* errors, const QString& what) {
    QStringList lines = errors->takeAll();
    // A job that ended by an error must never read as a success.
    if (lines.isEmpty()) lines << what;
    promise.addResult(backupReply(lines));
    promise.finish();
  }

  void runClearBackups(const QString& line, const QString& dbFile) {
    // It destroys archives: only for trusted hosts. A refusal touches
    // nothing and answers with the protocol's failure reply.
    if (!fServer->fTrusted.contains(fPeer)) {
      const QString why = fServer->fTrusted.isEmpty()
                              ? QStringLiteral("no trusted hosts are configured ([USB] trustedHosts)")
                              : QStringLiteral("not a trusted host");
      logLine(QStringLiteral("ERR: refused for %1, %2: %3").arg(peer(), why, forLog(line)));
      replyAndClose(clearBackupsReply(-2));
      return;
    }
    logLine(QStringLiteral("CLEAR_BACKUPS requested by %1: %2").arg(peer(), forLog(dbFile)));
    auto promise = std::make_shared<QPromise<QByteArray>>();
    promise->start();
    const QFuture<QByteArray> future = promise->future();
    // If the job throws or never runs, the promise ends without a result
    // and the client is closed without a reply.
    fServer->fEngine->post(
        [promise, dbFile](TfBkupHandler& e) {
          const int result = e.clearAllBackups(dbFile);
          promise->addResult(clearBackupsReply(result));
          promise->finish();
          return result;
        },
        TfBkupHandler::WhenBusy::Queue);
    awaitReply(future);
  }

  void awaitReply(const QFuture<QByteArray>& future) {
    auto* watcher = new QFutureWatcher<QByteArray>(this);
    connect(watcher, &QFutureWatcher<QByteArray>::finished, this, [this, watcher] {
      const QFuture<QByteArray> f = watcher->future();
      if (f.resultCount() > 0) replyAndClose(f.resultAt(0));
      else closeWithoutReply();
    });
    fAwaitingReply = true;
    watcher->setFuture(future);
  }

  void replyAndClose(const QByteArray& reply) {
    fAwaitingReply = false;
    if (fFinished) return;
    if (fSocket->state() == QAbstractSocket::ConnectedState) {
      fSocket->write(reply);
      fSocket->disconnectFromHost(); // sends what is buffered, then closes
      return;
    }
    // The client closed its sending side: it may still read.
    if (fFd >= 0) {
      sendAll(fFd, reply);
      ::shutdown(fFd, SHUT_WR);
    }
    finish();
  }

  void closeWithoutReply() {
    fAwaitingReply = false;
    if (fSocket->state() == QAbstractSocket::ConnectedState) fSocket->disconnectFromHost();
    else finish();
  }

  // The socket class closed its side: the client reset, vanished or only
  // half-closed. A command whose reply is due keeps the connection (through
  // fFd) until the reply is written.
  void onSocketClosed() {
    if (!fCommandTaken && !fFinished && fSocket->bytesAvailable() > 0) onReadyRead();
    if (fAwaitingReply) return;
    finish();
  }

  void closeFd() {
    if (fFd >= 0) ::close(fFd);
    fFd = -1;
  }

  void dropWithoutReply() {
    fCommandTaken = true;
    fIdle.stop();
    fBuffer.clear();
    fSocket->abort();
    finish();
  }

  void finish() {
    closeFd();
    if (fFinished) return;
    fFinished = true;
    fServer->forget(this);
    deleteLater();
  }

  TCommandServer* fServer;
  QTcpSocket* fSocket;
  quint64 fSerial;
  QHostAddress fPeer;
  int fFd = -1;
  bool fAwaitingReply = false;
  QTimer fIdle;
  QByteArray fBuffer;
  bool fCommandTaken = false;
  bool fFinished = false;
};

// ------------------------------------------------------------ the server

TCommandServer::TCommandServer(TfBkupHandler* engine, ErrorCollector* errors, QObject* parent)
    : QObject(parent), fEngine(engine), fErrors(errors) {
  setObjectName(QStringLiteral("IdTCPServer"));
}

TCommandServer::~TCommandServer() { stop(); }

void TCommandServer::setTrustedHosts(const TrustedHosts& hosts) { fTrusted = hosts; }

bool TCommandServer::start(int port, QString* error) {
  stop();
  auto fail = [&](const QString& why) {
    stop();
    if (error) *error = why;
    return false;
  };
  if (port < 1 || port > 65535)
    return fail(QStringLiteral("Invalid port %1: a port from 1 to 65535 is needed.").arg(port));

  // Every address: one that cannot be bound (the port in use) stops the
  // whole start. Listed addresses: each stands on its own.
  const bool everyAddress = fListen.everyAddress;
  const QList<QHostAddress> addresses = everyAddress ? bindingAddresses() : fListen.addresses;
  if (addresses.isEmpty())
    return fail(QStringLiteral("listenAddress names no address: the command server listens nowhere."));
  for (const QHostAddress& address : addresses) {
    auto* listener = new QTcpServer(this);
    // A burst of clients must not overflow Qt's default queue of 50
    // connections, or the kernel drops and retries them a second later.
    listener->setListenBacklogSize(1024);
    connect(listener, &QTcpServer::newConnection, this, [this, listener] { acceptPending(listener); });
    if (!listener->listen(address, quint16(port))) {
      const QString why = QStringLiteral("%1:%2: %3").arg(address.toString()).arg(port).arg(listener->errorString());
      delete listener;
      if (everyAddress) return fail(why);
      fUnbound << why;
      continue;
    }
    fListeners.append(listener);
    fBindings.append(Binding{address, quint16(port)});
  }
  if (fListeners.isEmpty()) {
    const QString why = fUnbound.join(QStringLiteral("; "));
    return fail(why);
  }
  if (error) error->clear();
  return true;
}

bool TCommandServer::stop() {
  for (QTcpServer* l : std::as_const(fListeners)) {
    l->close();
    l->deleteLater();
  }
  fListeners.clear();
  fBindings.clear();
  fUnbound.clear();
  const QSet<Connection*> open = fConnections;
  fConnections.clear();
  for (Connection* c : open) {
    c->closeNow();
    c->deleteLater();
  }
  return !isActive();
}

bool TCommandServer::isActive() const {
  for (const QTcpServer* l : fListeners)
    if (l->isListening()) return true;
  return false;
}

int TCommandServer::openConnections() const { return int(fConnections.size()); }

void TCommandServer::acceptPending(QTcpServer* listener) {
  while (QTcpSocket* socket = listener->nextPendingConnection()) {
    if (!makeRoom()) {
      // Every open connection runs a command: this client waits for none.
      socket->abort();
      socket->deleteLater();
      continue;
    }
    fConnections.insert(new Connection(this, socket, fAccepted++, fIdleTimeoutMs));
  }
}

bool TCommandServer::makeRoom() {
  while (fConnections.size() >= fMaxConnections) {
    Connection* oldest = nullptr;
    for (Connection* c : std::as_const(fConnections))
      if (c->waitsForLine() && (!oldest || c->serial() < oldest->serial())) oldest = c;
    if (!oldest) return false;
    fConnections.remove(oldest);
    oldest->closeNow();
    oldest->deleteLater();
  }
  return true;
}

void TCommandServer::forget(Connection* c) { fConnections.remove(c); }

// ------------------------------------------------------------ protocol rules

QString TCommandServer::decodeLine(const QByteArray& raw) {
  QByteArray line = raw;
  if (line.endsWith('\r')) line.chop(1);
  QString out;
  out.reserve(line.size());
  for (char ch : std::as_const(line)) {
    const auto b = static_cast<unsigned char>(ch);
    out.append(b > 127 ? QChar(u'?') : QChar(char16_t(b)));
  }
  return out;
}

QString TCommandServer::upperAscii(const QString& text) {
  QString out = text;
  for (QChar& c : out)
    if (c >= u'a' && c <= u'z') c = QChar(char16_t(c.unicode() - (u'a' - u'A')));
  return out;
}

TCommandServer::Command TCommandServer::classify(const QString& upperLine) {
  if (upperLine == u"BACKUP") return Command::Backup;
  if (upperLine.startsWith(u"CLEAR_BACKUPS")) return Command::ClearBackups;
  if (upperLine == u"QUIT") return Command::Quit;
  return Command::None;
}

QString TCommandServer::clearBackupsArgument(const QString& upperLine) {
  const qsizetype colon = upperLine.indexOf(u':');
  return (colon < 0 ? upperLine : upperLine.mid(colon + 1)).trimmed();
}

QByteArray TCommandServer::toWire(const QString& text) {
  QByteArray out;
  out.reserve(text.size());
  for (QChar c : text) out.append(c.unicode() > 127 ? '?' : char(c.unicode()));
  return out;
}

QByteArray TCommandServer::backupReply(const QStringList& errorLines) {
  if (errorLines.isEmpty()) return QByteArrayLiteral("FINISH_BACKUP\r\n");
  QByteArray lines;
  for (const QString& l : errorLines) lines += toWire(l) + kCrLf;
  return QByteArrayLiteral("ERR_BACKUP: ") + lines + kCrLf;
}

QByteArray TCommandServer::clearBackupsReply(int result) {
  switch (result) {
  case -3: return QByteArrayLiteral("ERR_RECREATE_DB_UNKNOWN\r\n");
  case -2: return QByteArrayLiteral("ERR_RECREATE_DB\r\n");
  case -1: return QByteArrayLiteral("ERR_RENAME\r\n");
  default: return QByteArrayLiteral("FINISH_CLEAR_BACKUPS\r\n");
  }
}
