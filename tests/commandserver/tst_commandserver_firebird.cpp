// BACKUP over a real socket with the engine's own backup job and a real
// database on the running Firebird server: the reply tells what the job
// did, and the archive lands in short/. A BACKUP while another job runs
// waits for it and then backs up.
#include <QtTest>

#include <QDir>
#include <QTcpSocket>

#include <future>

#include "config/datamodule.h"
#include "engine/bkuphandler.h"
#include "engine/commandserver.h"
#include "engine/errorcollector.h"
#include "engine/joblog.h"
#include "fbtestdb.h"
#include "lang/konstanten.h"
#include "testdoubles.h"
#include "testenv.h"

namespace {

using testdoubles::entry;

// One command on a socket of this thread's own event loop, which also
// serves the server; a backup takes a while, so the wait is generous.
QByteArray command(quint16 port, const QByteArray& line) {
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, port);
  if (!s.waitForConnected(10000)) return "no connection";
  s.write(line);
  QByteArray reply;
  const bool closed = QTest::qWaitFor(
      [&] {
        reply += s.readAll();
        return s.state() == QAbstractSocket::UnconnectedState;
      },
      300000);
  if (!closed) return "still open: " + reply;
  return reply + s.readAll();
}

} // namespace

class TestCommandServerFirebird : public QObject {
  Q_OBJECT
  Tdm_data fData;
  QString fDir;

private slots:
  void initTestCase() {
    const auto l = testdoubles::useTestServer(fData);
    QVERIFY2(!l.user.isEmpty(), "no credentials from the Firebird test fixture");
    fDir = testenv::makeServerWritableDir(QStringLiteral("commandserver"));
    QVERIFY(!fDir.isEmpty());
    dm_data = &fData;
    fData.storageDays = 30;
  }
  void cleanupTestCase() {
    dm_data = nullptr;
    if (!fDir.isEmpty()) QDir(fDir).removeRecursively();
  }

  void backupOverTheWire() {
    const QString db = fDir + QStringLiteral("/main.fdb");
    QCOMPARE(fbtestdb::createDatabase(db, 25), QString());
    const QString missing = fDir + QStringLiteral("/missing.fdb");

    TfBkupHandler engine;
    testdoubles::RecordingNotifier notifier;
    engine.jobLog().setLogFilePath(fDir + QStringLiteral("/log.txt"));
    engine.jobLog().setNotifier(&notifier);
    QDateTime now(QDate(2024, 3, 10), QTime(2, 0, 3));
    engine.setClock([&now] { return now; });
    TCommandServer server(&engine, &ErrorCollector::instance());
    server.setTrustedHosts(TrustedHosts::fromConfig(QStringLiteral("127.0.0.1")));
    const quint16 port = testenv::freeLocalPort();
    QVERIFY(server.start(port));

    // While another job (standing for an external copy) holds the engine,
    // BACKUP is not answered at once: it waits, then backs up for real.
    fData.dbNames = {entry(db)};
    {
      auto go = std::make_shared<std::promise<void>>();
      QVERIFY(engine.post([held = go->get_future().share()](TfBkupHandler& e) {
        e.reportState(ActiveState::ExternalCopy);
        held.wait();
        e.reportState(ActiveState::Idle);
        return 0;
      }));
      QTcpSocket s;
      s.connectToHost(QHostAddress::LocalHost, port);
      QVERIFY(s.waitForConnected(10000));
      s.write("BACKUP\n");
      auto logText = [&] {
        QFile f(fDir + QStringLiteral("/log.txt"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
      };
      QTRY_VERIFY(logText().contains(QStringLiteral("BACKUP requested by 127.0.0.1")));
      QCOMPARE(s.state(), QAbstractSocket::ConnectedState);
      QCOMPARE(s.bytesAvailable(), 0);
      QVERIFY(!QFileInfo::exists(fDir + QStringLiteral("/short/2024031002_main.cab")));
      go->set_value();
      QByteArray reply;
      QVERIFY(QTest::qWaitFor(
          [&] {
            reply += s.readAll();
            return s.state() == QAbstractSocket::UnconnectedState;
          },
          300000));
      reply += s.readAll();
      QCOMPARE(reply, QByteArray("FINISH_BACKUP\r\n"));
      QVERIFY(QFileInfo::exists(fDir + QStringLiteral("/short/2024031002_main.cab")));
      QVERIFY(QFile::remove(fDir + QStringLiteral("/short/2024031002_main.cab")));
    }

    // One good database: the backup succeeds and is filed.
    QCOMPARE(command(port, "Backup\r\n"), QByteArray("FINISH_BACKUP\r\n"));
    QVERIFY(QFileInfo::exists(fDir + QStringLiteral("/short/2024031002_main.cab")));

    // A missing database beside it: its error line is the reply, the good
    // one is still backed up.
    now = now.addSecs(3600);
    fData.dbNames = {entry(missing), entry(db)};
    const QByteArray reply = command(port, "backup\n");
    const QList<QByteArray> lines = reply.split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].startsWith("ERR_BACKUP: [") && lines[0].contains(missing.toLatin1() + " -> "), reply);
    QCOMPARE(lines[1], QByteArray("\r"));
    QVERIFY(QFileInfo::exists(fDir + QStringLiteral("/short/2024031003_main.cab")));
    QCOMPARE(notifier.mails.size(), 1);

    // CLEAR_BACKUPS: the path arrives in capitals and still names the
    // configured database, which is re-created with its rows, and the
    // archives are gone. Alone, the command names no database.
    QCOMPARE(command(port, "CLEAR_BACKUPS\r\n"), QByteArray("ERR_RECREATE_DB_UNKNOWN\r\n"));
    QCOMPARE(command(port, "clear_backups: " + db.toLower().toLatin1() + "\r\n"),
             QByteArray("FINISH_CLEAR_BACKUPS\r\n"));
    QCOMPARE(fbtestdb::countRows(db), 25);
    QVERIFY(QDir(fDir + QStringLiteral("/short")).entryList(QDir::Files).isEmpty());
  }
};

QTEST_GUILESS_MAIN(TestCommandServerFirebird)
#include "tst_commandserver_firebird.moc"
