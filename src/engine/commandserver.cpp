#include "engine/commandserver.h"

#include <QFutureWatcher>
#include <QNetworkInterface>
#include <QPromise>
#include <QTcpServer>
#include <QTcpSocket>

#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <exception>
#include <memory>

#include "engine/bkuphandler.h"
#include "engine/errorcollector.h"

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

} // namespace

// ------------------------------------------------------------ one connection

// One client: reads one line, runs its command, writes the reply and closes.
class TCommandServer::Connection : public QObject {
public:
  Connection(TCommandServer* server, QTcpSocket* socket, quint64 serial, int idleTimeoutMs)
      : QObject(server), fServer(server), fSocket(socket), fSerial(serial) {
    fSocket->setParent(this);
    enableKeepAlive(fSocket);
    // A client that has not delivered its line in time is closed unanswered.
    fIdle.setSingleShot(true);
    connect(&fIdle, &QTimer::timeout, this, &Connection::dropWithoutReply);
    fIdle.start(idleTimeoutMs);
    connect(fSocket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
    connect(fSocket, &QTcpSocket::disconnected, this, &Connection::finish);
    connect(fSocket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
      // A reset or vanished client: there is nobody left to answer.
      if (fSocket->state() == QAbstractSocket::UnconnectedState) finish();
    });
  }

  // Accept order, and whether the client still owes its line.
  quint64 serial() const { return fSerial; }
  bool waitsForLine() const { return !fCommandTaken && !fFinished; }

  // The server stops: end the connection without a word.
  void closeNow() {
    fFinished = true;
    fIdle.stop();
    fSocket->abort();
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
      runClearBackups(clearBackupsArgument(line));
      return;
    case Command::None:
      fSocket->disconnectFromHost();
      return;
    }
  }

  void runBackup() {
    auto promise = std::make_shared<QPromise<QByteArray>>();
    promise->start();
    const QFuture<QByteArray> future = promise->future();
    ErrorCollector* errors = fServer->fErrors;
    const bool accepted = fServer->fEngine->post(
        [promise, errors](TfBkupHandler& e) {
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
        TfBkupHandler::WhenBusy::Refuse);
    if (!accepted) {
      // Another job runs: this command is ignored, which is no failure.
      replyAndClose(backupReply({}));
      return;
    }
    awaitReply(future);
  }

  static void answerFailure(QPromise<QByteArray>& promise, ErrorCollector* errors, const QString& what) {
    QStringList lines = errors->takeAll();
    // A job that ended by an error must never read as a success.
    if (lines.isEmpty()) lines << what;
    promise.addResult(backupReply(lines));
    promise.finish();
  }

  void runClearBackups(const QString& dbFile) {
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
      else fSocket->disconnectFromHost();
    });
    watcher->setFuture(future);
  }

  void replyAndClose(const QByteArray& reply) {
    if (fSocket->state() != QAbstractSocket::ConnectedState) return;
    fSocket->write(reply);
    fSocket->disconnectFromHost(); // sends what is buffered, then closes
  }

  void dropWithoutReply() {
    fCommandTaken = true;
    fIdle.stop();
    fBuffer.clear();
    fSocket->abort();
    finish();
  }

  void finish() {
    if (fFinished) return;
    fFinished = true;
    fServer->forget(this);
    deleteLater();
  }

  TCommandServer* fServer;
  QTcpSocket* fSocket;
  quint64 fSerial;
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

bool TCommandServer::start(int port, QString* error) {
  stop();
  auto fail = [&](const QString& why) {
    stop();
    if (error) *error = why;
    return false;
  };
  if (port < 1 || port > 65535)
    return fail(QStringLiteral("Invalid port %1: a port from 1 to 65535 is needed.").arg(port));

  for (const QHostAddress& address : bindingAddresses()) {
    fBindings.append(Binding{address, quint16(port)});
    auto* listener = new QTcpServer(this);
    // A burst of clients must not overflow Qt's default queue of 50
    // connections, or the kernel drops and retries them a second later.
    listener->setListenBacklogSize(1024);
    fListeners.append(listener);
    connect(listener, &QTcpServer::newConnection, this, [this, listener] { acceptPending(listener); });
    if (!listener->listen(address, quint16(port)))
      return fail(QStringLiteral("%1:%2: %3").arg(address.toString()).arg(port).arg(listener->errorString()));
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
