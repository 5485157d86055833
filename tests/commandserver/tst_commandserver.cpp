// The remote command protocol over real sockets against the real engine
// facade (its job thread, job log and error collector). The jobs behind the
// entry points are recorders where a test needs to see or steer them.
#include <QtTest>

#include <QTcpServer>
#include <QNetworkInterface>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

#include "engine/bkuphandler.h"
#include "engine/commandserver.h"
#include "engine/errorcollector.h"
#include "engine/joblog.h"
#include "engine/listenaddresses.h"
#include "engine/trustedhosts.h"
#include "testdoubles.h"
#include "testenv.h"

namespace {

// ---------------------------------------------------------------- clients
// Plain blocking sockets on a thread of their own, so the server's event
// loop in the test thread serves them exactly as it serves real clients.

// `from`: the loopback address the client speaks from (0: any); `to`: the
// address it connects to.
int connectTo(quint16 port, quint32 from = 0, const QHostAddress& to = QHostAddress(QHostAddress::LocalHost)) {
  const bool v6 = to.protocol() == QAbstractSocket::IPv6Protocol;
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval tv{60, 0}; // a guard against a hanging test, not a measurement
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (from != 0) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(from);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_storage a{};
  socklen_t size = 0;
  if (v6) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(port);
    const Q_IPV6ADDR bytes = to.toIPv6Address();
    std::memcpy(&a6->sin6_addr, &bytes, sizeof bytes);
    size = sizeof *a6;
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(port);
    a4->sin_addr.s_addr = htonl(to.toIPv4Address());
    size = sizeof *a4;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), size) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct Exchange {
  bool connected = false;
  QByteArray reply;
  bool closedByServer = false; // EOF or reset, not our time-out
};

// Sends `send` and reads until the server closes the connection. With
// halfClose the client shuts its sending side after the line, as
// "nc -N" does, and goes on reading.
Exchange talk(quint16 port, const QByteArray& send, quint32 from = 0, bool halfClose = false,
             const QHostAddress& to = QHostAddress(QHostAddress::LocalHost)) {
  Exchange ex;
  const int fd = connectTo(port, from, to);
  if (fd < 0) return ex;
  ex.connected = true;
  qsizetype sent = 0;
  while (sent < send.size()) {
    const ssize_t n = ::send(fd, send.constData() + sent, size_t(send.size() - sent), MSG_NOSIGNAL);
    if (n <= 0) break; // the server may drop an over-long line mid-way
    sent += n;
  }
  if (halfClose) ::shutdown(fd, SHUT_WR);
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      ex.reply.append(buf, n);
      continue;
    }
    ex.closedByServer = (n == 0 || errno == ECONNRESET);
    break;
  }
  ::close(fd);
  return ex;
}

// Whether the server has closed the connection (without waiting).
bool closedByServer(int fd) {
  char b;
  const ssize_t n = ::recv(fd, &b, 1, MSG_DONTWAIT | MSG_PEEK);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Runs f on another thread while this thread's event loop keeps serving.
template <typename F>
auto serveWhile(F f) {
  auto fut = std::async(std::launch::async, std::move(f));
  while (fut.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return fut.get();
}

template <typename T>
auto startClient(std::function<T()> f) {
  return std::async(std::launch::async, std::move(f));
}

template <typename T>
T serveUntil(std::future<T>& fut) {
  while (fut.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return fut.get();
}

// ---------------------------------------------------------------- recorder

// Records which engine jobs ran with which arguments; the backup can write
// log lines and can be held until the test releases it.
struct Recorder : testdoubles::JobRecorder {
  QStringList backupLogTexts; // written through the job log by each backup
  int clearResult = 0;
  bool holdBackup = false;
  bool backupStarted = false;
  bool throwInBackup = false;

  EngineJobs jobs() {
    EngineJobs j = defaultEngineJobs();
    j.backup = [this](TfBkupHandler& e, bool doRestore, bool ignoreLimbo) {
      QStringList texts;
      {
        std::unique_lock lock(m);
        calls << QStringLiteral("backup restore=%1 limbo=%2 warnings=%3")
                     .arg(doRestore)
                     .arg(ignoreLimbo)
                     .arg(e.fShowWarnings);
        texts = backupLogTexts;
      }
      for (const QString& t : texts) e.writeLog(QStringLiteral("DB1"), t);
      std::unique_lock lock(m);
      backupStarted = true;
      cv.notify_all();
      if (holdBackup) cv.wait(lock, [this] { return released; });
      if (throwInBackup) throw std::runtime_error("backup folder cannot be created");
    };
    j.clearAllBackups = [this](TfBkupHandler&, const QString& dbFile) {
      std::lock_guard lock(m);
      calls << QStringLiteral("clear %1").arg(dbFile);
      return clearResult;
    };
    return j;
  }
};

} // namespace

class TestCommandServer : public QObject {
  Q_OBJECT

  QTemporaryDir fTmp;
  TfBkupHandler* fEngine = nullptr;
  TCommandServer* fServer = nullptr;
  Recorder* fRec = nullptr;
  quint16 fPort = 0;

  QString logPath() const { return fTmp.filePath(QStringLiteral("log.txt")); }
  QString logText() const {
    QFile f(logPath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  Exchange send(const QByteArray& line) {
    return serveWhile([port = fPort, line] { return talk(port, line); });
  }

private slots:
  void init() {
    fRec = new Recorder;
    fEngine = new TfBkupHandler;
    QFile::remove(logPath());
    fEngine->jobLog().setLogFilePath(logPath());
    fEngine->setJobs(fRec->jobs());
    ErrorCollector::instance().clear();
    fServer = new TCommandServer(fEngine, &ErrorCollector::instance());
    // The tests of the protocol speak from 127.0.0.1, listed as trusted.
    fServer->setTrustedHosts(TrustedHosts::fromConfig(QStringLiteral("127.0.0.1")));
    fPort = testenv::freeLocalPort();
    QString error;
    QVERIFY2(fServer->start(fPort, &error), qPrintable(error));
  }
  void cleanup() {
    if (fRec) fRec->release();
    delete fServer;
    delete fEngine;
    delete fRec;
    fServer = nullptr;
    fEngine = nullptr;
    fRec = nullptr;
  }

  // One line in, its reply and the jobs it started out; the connection is
  // closed by the server in every case.
  void lines_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("calls");
    const QStringList backup{"backup restore=0 limbo=0 warnings=0"};
    const QByteArray finish = "FINISH_BACKUP\r\n";
    QTest::newRow("BACKUP") << QByteArray("BACKUP\n") << finish << backup;
    QTest::newRow("mixed case, CR LF") << QByteArray("bAcKuP\r\n") << finish << backup;
    QTest::newRow("blank before") << QByteArray(" BACKUP\n") << QByteArray() << QStringList();
    QTest::newRow("blank after") << QByteArray("BACKUP \r\n") << QByteArray() << QStringList();
    QTest::newRow("two CRs: only one is dropped") << QByteArray("BACKUP\r\r\n") << QByteArray() << QStringList();
    QTest::newRow("QUIT") << QByteArray("quit\r\n") << QByteArray("Goodbye!\r\n") << QStringList();
    QTest::newRow("empty line") << QByteArray("\r\n") << QByteArray() << QStringList();
    QTest::newRow("binary bytes") << QByteArray("\x00\xff\xfe\x80QUIT\n", 9) << QByteArray() << QStringList();
    QTest::newRow("letters beyond a-z stay") << QByteArray("qu\xc4\xb1t\n") << QByteArray() << QStringList();
    QTest::newRow("unknown") << QByteArray("STATUS\n") << QByteArray() << QStringList();
    QTest::newRow("clear, path upper-cased")
        << QByteArray("clear_backups: /path/in/lower/case.fdb \r\n") << QByteArray("FINISH_CLEAR_BACKUPS\r\n")
        << QStringList{"clear /PATH/IN/LOWER/CASE.FDB"};
    QTest::newRow("clear without colon: the whole line")
        << QByteArray("CLEAR_BACKUPS\n") << QByteArray("FINISH_CLEAR_BACKUPS\r\n") << QStringList{"clear CLEAR_BACKUPS"};
    QTest::newRow("clear, text after the first colon")
        << QByteArray("CLEAR_BACKUPSxyz://srv/share/a:b.fdb\n") << QByteArray("FINISH_CLEAR_BACKUPS\r\n")
        << QStringList{"clear //SRV/SHARE/A:B.FDB"};
    QTest::newRow("clear, bytes above 127 read as ?")
        << QByteArray("CLEAR_BACKUPS:/data/m\xc3\xbcller.fdb\n") << QByteArray("FINISH_CLEAR_BACKUPS\r\n")
        << QStringList{"clear /DATA/M??LLER.FDB"};

    // The line limit: 16 384 characters are read, one more ends the
    // connection without a reply and without a job.
    const QByteArray head = "CLEAR_BACKUPS:";
    const QByteArray longest = head + QByteArray(TCommandServer::kMaxLineLength - head.size(), 'x');
    QTest::newRow("longest line") << longest + "\r\n" << QByteArray("FINISH_CLEAR_BACKUPS\r\n")
                                  << QStringList{"clear " + QString(longest.mid(head.size())).toUpper()};
    QTest::newRow("one character too long") << longest + "x\n" << QByteArray() << QStringList();
    QTest::newRow("20000 bytes") << QByteArray(20000, 'B') + "\n" << QByteArray() << QStringList();
    QTest::newRow("20000 bytes, no line end") << QByteArray(20000, 'B') << QByteArray() << QStringList();
  }
  void lines() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, calls);
    const Exchange ex = send(line);
    QVERIFY(ex.connected);
    QVERIFY(ex.closedByServer);
    QCOMPARE(ex.reply, reply);
    QCOMPARE(fRec->take(), calls);
    // ... and the server goes on.
    QCOMPARE(send("QUIT\n").reply, QByteArray("Goodbye!\r\n"));
    QTRY_COMPARE(fServer->openConnections(), 0);
  }

  void clearBackupsAnswers_data() {
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("-3 unknown file") << -3 << QByteArray("ERR_RECREATE_DB_UNKNOWN\r\n");
    QTest::newRow("-2 re-creation failed") << -2 << QByteArray("ERR_RECREATE_DB\r\n");
    QTest::newRow("-1 rename failed") << -1 << QByteArray("ERR_RENAME\r\n");
    QTest::newRow("0 done") << 0 << QByteArray("FINISH_CLEAR_BACKUPS\r\n");
    QTest::newRow("any other") << 4 << QByteArray("FINISH_CLEAR_BACKUPS\r\n");
  }
  void clearBackupsAnswers() {
    QFETCH(int, result);
    QFETCH(QByteArray, reply);
    fRec->clearResult = result;
    QCOMPARE(send("CLEAR_BACKUPS: /db/main.fdb\n").reply, reply);
  }

  // Error lines of the job log reach the client: the first after
  // "ERR_BACKUP: ", each further one on its own line, then an empty line.
  // Lines without "ERR" and lines collected before the command do not.
  void backupReportsItsErrorLines() {
    ErrorCollector::instance().append(QStringLiteral("stale ERR line of an earlier job"));
    fRec->backupLogTexts = {"ERR: first failure", "Backup erfolgreich", "ERR: second failure \u00e4"};
    const QByteArray reply = send("BACKUP\r\n").reply;
    const QList<QByteArray> lines = reply.split('\n');
    QCOMPARE(lines.size(), 4); // three lines and the empty rest after the last LF
    QVERIFY2(lines[0].startsWith("ERR_BACKUP: [") && lines[0].endsWith("DB1 -> ERR: first failure \r"), reply);
    QVERIFY2(lines[1].startsWith("[") && lines[1].endsWith("DB1 -> ERR: second failure ? \r"), reply);
    QCOMPARE(lines[2], QByteArray("\r"));
    QVERIFY(ErrorCollector::instance().isEmpty());
  }

  // A backup that ends by an error nobody caught must not read as success.
  void backupThatFailsIsNotFinished() {
    fRec->throwInBackup = true;
    QCOMPARE(send("BACKUP\n").reply, QByteArray("ERR_BACKUP: backup folder cannot be created\r\n\r\n"));
  }

  // While a backup runs, a second BACKUP is answered at once and leaves the
  // running backup's error lines alone; CLEAR_BACKUPS waits its turn.
  void secondBackupAnsweredAtOnceClearWaits() {
    fRec->holdBackup = true;
    fRec->backupLogTexts = {"ERR: during the first backup"};
    auto first = startClient<Exchange>([p = fPort] { return talk(p, "BACKUP\n"); });
    {
      // Serve until the first backup holds inside its job.
      auto started = std::async(std::launch::async, [r = fRec] {
        std::unique_lock lock(r->m);
        r->cv.wait(lock, [r] { return r->backupStarted; });
      });
      serveUntil(started);
    }
    auto clear = startClient<Exchange>([p = fPort] { return talk(p, "CLEAR_BACKUPS: /db/a.fdb\n"); });
    const Exchange second = send("backup\n");
    QCOMPARE(second.reply, QByteArray("FINISH_BACKUP\r\n"));
    QTRY_COMPARE(fServer->openConnections(), 2); // the first and the waiting clear
    QVERIFY(first.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready);
    QVERIFY(clear.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready);

    fRec->release();
    const Exchange firstEx = serveUntil(first);
    QVERIFY2(firstEx.reply.startsWith("ERR_BACKUP: [") &&
                 firstEx.reply.endsWith("DB1 -> ERR: during the first backup \r\n\r\n"),
             firstEx.reply);
    QCOMPARE(serveUntil(clear).reply, QByteArray("FINISH_CLEAR_BACKUPS\r\n"));
    QCOMPARE(fRec->take(), (QStringList{"backup restore=0 limbo=0 warnings=0", "clear /DB/A.FDB"}));
  }

  // CLEAR_BACKUPS destroys archives: it runs only for listed clients, and
  // nobody is listed without configuration, not even loopback. A refused
  // one touches nothing, hears the protocol's failure reply and leaves one
  // error line naming the client in the job log; a served one leaves an
  // audit line.
  void clearBackupsOnlyForTrustedHosts_data() {
    QTest::addColumn<bool>("configured");
    QTest::addColumn<QString>("trusted");
    QTest::addColumn<quint32>("from");
    QTest::addColumn<bool>("served");
    QTest::addColumn<int>("warnings");
    const quint32 lo1 = 0x7f000001, lo2 = 0x7f000002, lo5 = 0x7f000005;
    QTest::newRow("default, 127.0.0.1 refused") << false << QString() << lo1 << false << 0;
    QTest::newRow("default, 127.0.0.5 refused") << false << QString() << lo5 << false << 0;
    QTest::newRow("present but empty: nobody") << true << "" << lo1 << false << 0;
    QTest::newRow("::1 listed: 127.0.0.1 is not") << true << "::1" << lo1 << false << 0;
    QTest::newRow("127.0.0.1 listed") << true << "127.0.0.1" << lo1 << true << 0;
    QTest::newRow("127.0.0.2 only, from 127.0.0.1") << true << "127.0.0.2" << lo1 << false << 0;
    QTest::newRow("127.0.0.2 only, from 127.0.0.2") << true << "127.0.0.2" << lo2 << true << 0;
    QTest::newRow("CIDR, inside") << true << "10.0.0.0/8, 127.0.0.0/30" << lo2 << true << 0;
    QTest::newRow("CIDR, outside") << true << "127.0.0.0/30" << lo5 << false << 0;
    QTest::newRow("IPv4-mapped entry, IPv4 client") << true << "::ffff:127.0.0.1" << lo1 << true << 0;
    QTest::newRow("IPv4-mapped entry, other client") << true << "::FFFF:127.0.0.1" << lo2 << false << 0;
    QTest::newRow("IPv4-mapped range, inside") << true << "::ffff:127.0.0.0/126" << lo2 << true << 0;
    QTest::newRow("IPv4-mapped range, outside") << true << "::ffff:127.0.0.0/126" << lo5 << false << 0;
    QTest::newRow("malformed ignored, rest applies") << true << "127.0.0.300, bogus,127.0.0.2" << lo2 << true << 2;
    QTest::newRow("malformed ignored, 127.0.0.1 refused") << true << "127.0.0.2, 127.0.0.0/40" << lo1 << false << 1;
  }
  void clearBackupsOnlyForTrustedHosts() {
    QFETCH(bool, configured);
    QFETCH(QString, trusted);
    QFETCH(quint32, from);
    QFETCH(bool, served);
    QFETCH(int, warnings);
    QStringList told;
    fServer->setTrustedHosts(
        TrustedHosts::fromConfig(configured ? std::optional<QString>(trusted) : std::nullopt, &told));
    QCOMPARE(told.size(), warnings);

    const Exchange ex = serveWhile([p = fPort, from] { return talk(p, "CLEAR_BACKUPS: /db/main.fdb\n", from); });
    QVERIFY(ex.connected);
    QCOMPARE(ex.reply, served ? QByteArray("FINISH_CLEAR_BACKUPS\r\n") : QByteArray("ERR_RECREATE_DB\r\n"));
    QCOMPARE(fRec->take(), served ? QStringList{"clear /DB/MAIN.FDB"} : QStringList{});

    const QString client = QHostAddress(from).toString();
    const QStringList lines = logText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(client) && lines[0].contains("CLEAR_BACKUPS"), qPrintable(lines[0]));
    QCOMPARE(isErrorText(lines[0]), !served);
    // A refusal is not one of a remote backup's error lines.
    QVERIFY(ErrorCollector::instance().isEmpty());
  }

  // A client that arrives as ::ffff:a.b.c.d on a dual-stack socket is the
  // IPv4 client a.b.c.d for the list, in whichever form the list names it.
  void trustedHostsMatchMappedClients_data() {
    QTest::addColumn<QString>("trusted");
    QTest::addColumn<QString>("client");
    QTest::addColumn<bool>("trustedClient");
    QTest::newRow("IPv4 entry, mapped client") << "127.0.0.1" << "::ffff:127.0.0.1" << true;
    QTest::newRow("IPv4 range, mapped client") << "10.0.0.0/8" << "::ffff:10.1.2.3" << true;
    QTest::newRow("IPv4 range, mapped client outside") << "10.0.0.0/8" << "::ffff:11.1.2.3" << false;
    QTest::newRow("mapped entry, mapped client") << "::ffff:10.1.2.3" << "::ffff:10.1.2.3" << true;
    QTest::newRow("::1 is not 127.0.0.1") << "::1" << "::ffff:127.0.0.1" << false;
    QTest::newRow("nobody listed") << "" << "::ffff:127.0.0.1" << false;
  }
  void trustedHostsMatchMappedClients() {
    QFETCH(QString, trusted);
    QFETCH(QString, client);
    QFETCH(bool, trustedClient);
    QCOMPARE(TrustedHosts::fromConfig(trusted).contains(QHostAddress(client)), trustedClient);
  }

  // Remote BACKUP while another job (an external copy here) runs is not
  // answered at once: it waits and backs up. Ten lines that arrive while it
  // waits join it: one backup, ten replies. BACKUP while that backup runs
  // is answered at once; every request that started work is in the log.
  void backupDuringCopyWaitsAndIsShared() {
    fRec->holdBackup = true;
    auto copyHeld = std::make_shared<std::promise<void>>();
    auto copyGo = std::make_shared<std::promise<void>>();
    QVERIFY(fEngine->post([copyHeld, go = copyGo->get_future().share()](TfBkupHandler& e) {
      e.reportState(ActiveState::ExternalCopy);
      copyHeld->set_value();
      go.wait();
      e.reportState(ActiveState::Idle);
      return 0;
    }));
    auto held = copyHeld->get_future();
    serveUntil(held);

    std::vector<std::future<Exchange>> clients;
    for (int i = 0; i < 10; ++i)
      clients.push_back(startClient<Exchange>([p = fPort] { return talk(p, "BACKUP\n"); }));
    // Every line has been read once the log shows it.
    QTRY_COMPARE(logText().count(QStringLiteral("TCP -> BACKUP")), 10);
    for (auto& c : clients) QVERIFY(c.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready);
    QVERIFY(fRec->seen().isEmpty());

    copyGo->set_value();
    {
      auto started = std::async(std::launch::async, [r = fRec] {
        std::unique_lock lock(r->m);
        r->cv.wait(lock, [r] { return r->backupStarted; });
      });
      serveUntil(started);
    }
    QCOMPARE(send("BACKUP\n").reply, QByteArray("FINISH_BACKUP\r\n")); // during the backup
    fRec->release();
    for (auto& c : clients) QCOMPARE(serveUntil(c).reply, QByteArray("FINISH_BACKUP\r\n"));
    QCOMPARE(fRec->take(), QStringList{"backup restore=0 limbo=0 warnings=0"});

    const QString text = logText();
    QCOMPARE(text.count(QStringLiteral("BACKUP requested by 127.0.0.1")), 1);
    QCOMPARE(text.count(QStringLiteral("BACKUP from 127.0.0.1 joins")), 9);
    QVERIFY(!isErrorText(text));
  }

  // A client that closes its sending side after its line still gets the
  // reply of every command, also one that waits for a job.
  void halfClosedClientsGetTheirReply_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("BACKUP") << QByteArray("BACKUP\n") << QByteArray("FINISH_BACKUP\r\n");
    QTest::newRow("CLEAR_BACKUPS") << QByteArray("CLEAR_BACKUPS: /db/a.fdb\n")
                                   << QByteArray("FINISH_CLEAR_BACKUPS\r\n");
    QTest::newRow("QUIT") << QByteArray("QUIT\n") << QByteArray("Goodbye!\r\n");
  }
  void halfClosedClientsGetTheirReply() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, reply);
    fRec->holdBackup = true;
    auto client = startClient<Exchange>([p = fPort, line] { return talk(p, line, 0, true); });
    if (line.startsWith("BACKUP")) {
      // The job holds until the client's side is surely closed.
      auto started = std::async(std::launch::async, [r = fRec] {
        std::unique_lock lock(r->m);
        r->cv.wait(lock, [r] { return r->backupStarted; });
      });
      serveUntil(started);
      // A moment for the server to see the client's close before the
      // reply is due (the reply must come either way).
      QTest::qWait(50);
      fRec->release();
    }
    const Exchange ex = serveUntil(client);
    QCOMPARE(ex.reply, reply);
    QVERIFY(ex.closedByServer);
    QTRY_COMPARE(fServer->openConnections(), 0);
  }

  // Silent clients cost no thread: with a thousand of them connected the
  // server keeps no more than its cap open (the newest), the next client is
  // served, and when they leave nothing of them remains.
  void thousandIdleClients() {
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_max < 2200) QSKIP("too few file descriptors allowed for 1000 connections");
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);

    const QList<int> idle = serveWhile([p = fPort] {
      QList<int> fds;
      for (int i = 0; i < 1000; ++i) fds << connectTo(p);
      return fds;
    });
    QVERIFY(!idle.contains(-1));
    // The last one in is kept: it has not been closed by the server.
    QTRY_VERIFY(fServer->openConnections() == TCommandServer::kMaxConnections && !closedByServer(idle.last()));
    auto half = serveWhile([p = fPort] {
      const int fd = connectTo(p);
      ::send(fd, "BACK", 4, MSG_NOSIGNAL); // half a line, then gone
      ::close(fd);
      return fd >= 0;
    });
    QVERIFY(half);
    QCOMPARE(send("QUIT\r\n").reply, QByteArray("Goodbye!\r\n"));
    QCOMPARE(send("BACKUP\r\n").reply, QByteArray("FINISH_BACKUP\r\n"));
    QVERIFY(fServer->openConnections() <= TCommandServer::kMaxConnections);
    for (int fd : idle) ::close(fd);
    QTRY_COMPARE(fServer->openConnections(), 0);
    QCOMPARE(fRec->take().size(), 1);
  }

  // A client that never delivers its line is closed once its time is up.
  void silentClientReaped() {
    fServer->setIdleTimeout(100);
    const int fd = serveWhile([p = fPort] { return connectTo(p); });
    QVERIFY(fd >= 0);
    // Blocks until the server closes (the socket's own guard is 60 s).
    const bool closed = serveWhile([fd] {
      char b;
      return ::recv(fd, &b, 1, 0) == 0;
    });
    ::close(fd);
    QVERIFY(closed);
    QTRY_COMPARE(fServer->openConnections(), 0);
  }

  // At the cap, a new client closes the oldest one that has not delivered
  // its line and is served; the others stay open.
  void capClosesOldestSilentClient() {
    fServer->setMaxConnections(3);
    QList<int> fds;
    for (int i = 0; i < 3; ++i) {
      fds << serveWhile([p = fPort] { return connectTo(p); });
      QVERIFY(fds.last() >= 0);
      QTRY_COMPARE(fServer->openConnections(), i + 1);
    }
    QCOMPARE(send("QUIT\r\n").reply, QByteArray("Goodbye!\r\n"));
    const bool oldestClosed = serveWhile([fd = fds[0]] {
      char b;
      return ::recv(fd, &b, 1, 0) == 0;
    });
    QVERIFY(oldestClosed);
    QTRY_COMPARE(fServer->openConnections(), 2);
    QVERIFY(!closedByServer(fds[1]));
    QVERIFY(!closedByServer(fds[2]));
    for (int fd : fds) ::close(fd);
  }

  // Stopping closes open connections and ends listening; a restart on
  // another port takes effect at once.
  void stopAndRestart() {
    const int fd = serveWhile([p = fPort] { return connectTo(p); });
    QVERIFY(fd >= 0);
    QTRY_COMPARE(fServer->openConnections(), 1);
    QVERIFY(fServer->stop());
    QVERIFY(!fServer->isActive());
    QVERIFY(fServer->bindings().isEmpty());
    QCOMPARE(fServer->openConnections(), 0);
    const bool closed = serveWhile([fd] {
      char c;
      const ssize_t n = ::recv(fd, &c, 1, 0);
      ::close(fd);
      return n == 0 || (n < 0 && errno == ECONNRESET);
    });
    QVERIFY(closed);
    QVERIFY(!send("QUIT\n").connected);

    const quint16 other = testenv::freeLocalPort();
    QVERIFY(fServer->start(other));
    fPort = other;
    QCOMPARE(send("QUIT\n").reply, QByteArray("Goodbye!\r\n"));
  }

  void bindings() {
    const QList<TCommandServer::Binding> b = fServer->bindings();
    QVERIFY(!b.isEmpty());
    QCOMPARE(b.first().address, QHostAddress(QHostAddress::LocalHost));
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
      if (a.protocol() == QAbstractSocket::IPv6Protocol && a.isLinkLocal()) continue;
      const bool bound = std::any_of(b.begin(), b.end(), [&](const auto& x) { return x.address == a; });
      QVERIFY2(bound, qPrintable(a.toString()));
    }
    for (const auto& x : b) QCOMPARE(x.port, fPort);
  }

  // Listen addresses keep the port where they say: the listed addresses
  // answer, other loopback addresses of either family refuse the
  // connection. A listed address that cannot be bound (here: in use) is
  // reported while the others listen; with none bound the start fails.
  void listenAddresses_data() {
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QString>("occupied"); // listened on by another program
    QTest::addColumn<bool>("started");
    QTest::addColumn<QStringList>("answering");
    QTest::addColumn<QStringList>("refusing");
    QTest::newRow("127.0.0.1") << "127.0.0.1" << "" << true << QStringList{"127.0.0.1"}
                               << QStringList{"127.0.0.2", "::1"};
    QTest::newRow("::1") << "::1" << "" << true << QStringList{"::1"} << QStringList{"127.0.0.1"};
    QTest::newRow("two, one twice") << " 127.0.0.2,127.0.0.1 , 127.0.0.2" << "" << true
                                    << QStringList{"127.0.0.2", "127.0.0.1"} << QStringList{"127.0.0.3", "::1"};
    QTest::newRow("one in use: the other listens") << "127.0.0.1, 127.0.0.2" << "127.0.0.2" << true
                                                   << QStringList{"127.0.0.1"} << QStringList{};
    QTest::newRow("the only one in use") << "127.0.0.2" << "127.0.0.2" << false << QStringList{}
                                         << QStringList{"127.0.0.1"};
    QTest::newRow("no address at all") << "bogus, 127.0.0.300" << "" << false << QStringList{}
                                       << QStringList{"127.0.0.1", "::1"};
  }
  void listenAddresses() {
    QFETCH(QString, listen);
    QFETCH(QString, occupied);
    QFETCH(bool, started);
    QFETCH(QStringList, answering);
    QFETCH(QStringList, refusing);
    QTcpServer probe;
    const bool ipv6 = probe.listen(QHostAddress(QHostAddress::LocalHostIPv6), 0);
    probe.close();
    if (!ipv6 && (listen.contains("::1") || refusing.contains("::1"))) QSKIP("no IPv6 loopback on this machine");

    fServer->stop();
    QTcpServer occupant;
    if (!occupied.isEmpty()) QVERIFY(occupant.listen(QHostAddress(occupied), fPort));
    QStringList errors;
    fServer->setListenAddresses(ListenAddresses::fromConfig(listen, &errors));
    QCOMPARE(errors.size(), listen.count("bogus") + listen.count(".300"));
    for (const QString& e : std::as_const(errors)) QVERIFY2(e.startsWith("ERR: listenAddress: "), qPrintable(e));
    QString error;
    QCOMPARE(fServer->start(fPort, &error), started);

    QList<QHostAddress> bound;
    for (const TCommandServer::Binding& b : fServer->bindings()) bound << b.address;
    QList<QHostAddress> expected;
    for (const QString& a : std::as_const(answering)) expected << QHostAddress(a);
    QCOMPARE(bound, expected);
    const QString inUse = occupied.isEmpty() ? QString() : QStringLiteral("%1:%2: ").arg(occupied).arg(fPort);
    if (started) {
      QVERIFY(error.isEmpty());
      const QStringList unbound = fServer->unboundAddresses();
      QCOMPARE(unbound.size(), occupied.isEmpty() ? 0 : 1);
      if (!inUse.isEmpty()) QVERIFY2(unbound[0].startsWith(inUse), qPrintable(unbound[0]));
    } else {
      QVERIFY(!error.isEmpty());
      if (!inUse.isEmpty()) QVERIFY2(error.startsWith(inUse), qPrintable(error));
    }

    for (const QString& a : std::as_const(answering)) {
      const Exchange ex = serveWhile([p = fPort, to = QHostAddress(a)] { return talk(p, "QUIT\n", 0, false, to); });
      QCOMPARE(ex.reply, QByteArray("Goodbye!\r\n"));
    }
    for (const QString& a : std::as_const(refusing)) {
      const Exchange ex = serveWhile([p = fPort, to = QHostAddress(a)] { return talk(p, "QUIT\n", 0, false, to); });
      QVERIFY2(!ex.connected, qPrintable(a));
    }
  }

  // Bad ports and a port in use: start fails with a reason, nothing
  // listens, and a later start on a good port works.
  void startFailures_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("reason");
    QTest::newRow("port 0") << 0 << "Invalid port 0";
    QTest::newRow("port 70000") << 70000 << "Invalid port 70000";
    QTest::newRow("port -1") << -1 << "Invalid port -1";
    QTest::newRow("in use") << -2 << "127.0.0.1:";
  }
  void startFailures() {
    QFETCH(int, port);
    QFETCH(QString, reason);
    QTcpServer occupant;
    if (port == -2) {
      QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
      port = occupant.serverPort();
    }
    QString error;
    QVERIFY(!fServer->start(port, &error));
    QVERIFY2(error.startsWith(reason), qPrintable(error));
    QVERIFY(!fServer->isActive());
    QVERIFY(fServer->bindings().isEmpty());
    QVERIFY(fServer->start(fPort, &error));
    QCOMPARE(send("QUIT\n").reply, QByteArray("Goodbye!\r\n"));
  }
};

QTEST_GUILESS_MAIN(TestCommandServer)
#include "tst_commandserver.moc"
