// The clearing jobs. clearBackups over prepared archive folders (with the
// creation dates taken from the names, and once with the files' real
// times); clearAllBackups against the running server: re-creation with page
// size 8192 and the rows intact, the path in capitals, paths that name no
// configured database, a database held open, a backup that fails and a
// restore that fails, each leaving the database under its name and nothing
// else behind.
#include <QtTest>

#include <QDir>
#include <QRegularExpression>
#include <QTcpSocket>

#include <future>

#include "config/datamodule.h"
#include "engine/bkuphandler.h"
#include "engine/jobs/clearjobs.h"
#include "engine/commandserver.h"
#include "engine/errorcollector.h"
#include "firebird/fbconnection.h"
#include "engine/userprompts.h"
#include "fbtestdb.h"
#include "lang/konstanten.h"
#include "testdoubles.h"
#include "testenv.h"

namespace {

using testdoubles::entry;
using testdoubles::logLines;
using testdoubles::RecordingNotifier;
using testdoubles::RecordingPrompts;

QStringList files(const QString& dir) {
  QStringList l = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
  l.sort();
  return l;
}

const QDate kToday(2024, 3, 10);
const QStringList kFolders{"short", "middle", "long"};

// One command over TCP from a thread of its own (the server is served by
// the test's event loop meanwhile); the reply as sent.
QByteArray talk(quint16 port, const QByteArray& line) {
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, port);
  if (!s.waitForConnected(10000)) return "no connection";
  s.write(line + "\n");
  QByteArray reply;
  while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(120000)) reply += s.readAll();
  return reply + s.readAll();
}

// Creation time of a prepared archive: the date its name starts with.
QDateTime creationFromName(const QString& path) {
  const QDate d = QDate::fromString(QFileInfo(path).fileName().left(8), QStringLiteral("yyyyMMdd"));
  return QDateTime(d, QTime(12, 0), Qt::UTC);
}

} // namespace

class TstClearJobs : public QObject {
  Q_OBJECT

private:
  Tdm_data fData;
  QString fDir;
  int fCase = 0;

  using Run = testdoubles::EngineRun<>;

  std::unique_ptr<Run> makeRun() {
    auto r = std::make_unique<Run>(fDir + QStringLiteral("/log%1.txt").arg(++fCase), this);
    r->engine->setClock([] { return QDateTime(kToday, QTime(9, 30)); });
    return r;
  }

  // A fresh folder the server can write into, with the archive folders.
  QString makeDbFolder(const QString& name) {
    const QString d = fDir + '/' + name + QString::number(++fCase);
    if (!QDir().mkpath(d)) return {};
    QFile::setPermissions(d, QFileDevice::Permissions(0x7777));
    for (const QString& f : kFolders) QDir().mkdir(d + '/' + f);
    return d + '/';
  }

  // One .cab and one .gbk of each given day in short, middle and long.
  static void fillArchives(const QString& root, const QString& stem, const QList<int>& dayOffsets) {
    for (const QString& f : kFolders)
      for (int off : dayOffsets) {
        const QString day = kToday.addDays(off).toString(QStringLiteral("yyyyMMdd"));
        QVERIFY(testenv::writeFile(root + f + '/' + day + "02_" + stem + ".cab", "x"));
        QVERIFY(testenv::writeFile(root + f + '/' + day + "02_" + stem + ".gbk", "x"));
      }
  }

  // The day offsets of the archives left in a folder.
  static QList<int> daysLeft(const QString& folder) {
    QList<int> days;
    for (const QString& n : files(folder)) {
      if (!n.endsWith(".cab") && !n.endsWith(".gbk")) continue;
      const int off = int(kToday.daysTo(QDate::fromString(n.left(8), "yyyyMMdd")));
      if (!days.contains(off)) days << off;
    }
    std::sort(days.begin(), days.end());
    return days;
  }


private slots:
  void initTestCase() {
    fDir = testenv::makeServerWritableDir(QStringLiteral("clearjobs"));
    QVERIFY(!fDir.isEmpty());
    dm_data = &fData;
    testdoubles::useTestServer(fData);
    fData.backupTimes = QStringList{"02:00"};
  }

  void cleanupTestCase() {
    dm_data = nullptr;
    if (!fDir.isEmpty()) QDir(fDir).removeRecursively();
  }

  // ------------------------------------------------------------ clearBackups

  void clearBackupsRange_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QList<int>>("left");
    const QList<int> all{-20, -3, -1, 0};
    QTest::newRow("one day") << -1 << -1 << QList<int>{-20, -3, 0};
    QTest::newRow("both ends included") << -3 << -1 << QList<int>{-20, 0};
    QTest::newRow("today") << 0 << 0 << QList<int>{-20, -3, -1};
    QTest::newRow("everything up to today") << -400 << 0 << QList<int>{};
    QTest::newRow("start after end") << 0 << -20 << all;
    QTest::newRow("days without archives") << 1 << 30 << all;
  }

  // Exactly the archives created within the range go, .cab and .gbk, in
  // short, middle and long of every database; other files stay.
  void clearBackupsRange() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QList<int>, left);
    const QList<int> all{-20, -3, -1, 0};
    const QString a = makeDbFolder("rangeA");
    const QString b = makeDbFolder("rangeB");
    fillArchives(a, "MAIN", all);
    fillArchives(b, "OTHER", all);
    QVERIFY(testenv::writeFile(a + "short/20240310_notes.txt", "x"));
    fData.dbNames = {entry(a + "MAIN.FDB"), entry(b + "OTHER.FDB")};

    auto run = makeRun();
    run->engine->fShowWarnings = false;
    run->prompts.range = DateRange{kToday.addDays(from), kToday.addDays(to)};
    clearjobs::clearBackups(*run->engine, creationFromName);

    QCOMPARE(run->prompts.rangeAsked, 1);
    for (const QString& root : {a, b})
      for (const QString& f : kFolders) {
        const QString folder = root + f;
        QCOMPARE(daysLeft(folder), left);
        // Where a day is left, both of its files are.
        QCOMPARE(files(folder).filter(QRegularExpression("\\.(cab|gbk)$")).size(), 2 * left.size());
      }
    QVERIFY(QFileInfo::exists(a + "short/20240310_notes.txt"));
    QCOMPARE(run->states, (QList<int>{ActiveState::ClearingBackups, ActiveState::Idle}));
    QVERIFY(run->engine->fShowWarnings);
    // Every deleted file is named in the job log, under its folder.
    const QStringList deleted = logLines(run->log).filter(" -> deleted ");
    QCOMPARE(deleted.size(), 2 * 3 * 2 * int(all.size() - left.size()));
    for (const QString& l : deleted) QVERIFY2(l.contains("/short/ -> ") || l.contains("/middle/ -> ") || l.contains("/long/ -> "), qPrintable(l));
  }

  // Cancelled (and a range the dialog could not have given: no dates):
  // nothing deleted, no state, the error mode untouched.
  void clearBackupsCancelled_data() {
    QTest::addColumn<bool>("answer");
    QTest::newRow("cancelled") << false;
    QTest::newRow("no dates") << true;
  }
  void clearBackupsCancelled() {
    QFETCH(bool, answer);
    const QString a = makeDbFolder("cancel");
    fillArchives(a, "MAIN", {-1, 0});
    fData.dbNames = {entry(a + "MAIN.FDB")};
    auto run = makeRun();
    run->engine->fShowWarnings = false;
    if (answer) run->prompts.range = DateRange{};
    run->engine->clearBackups(); // through the facade's job table
    QCOMPARE(run->prompts.rangeAsked, 1);
    for (const QString& f : kFolders) QCOMPARE(daysLeft(a + f), (QList<int>{-1, 0}));
    QVERIFY(run->states.isEmpty());
    QVERIFY(!run->engine->fShowWarnings);
  }

  // The program's own reading of the files' times: archives written now
  // count as created today (their date as recorded, in UTC).
  void clearBackupsRealTimes() {
    const QString a = makeDbFolder("real");
    for (const QString& f : kFolders) QVERIFY(testenv::writeFile(a + f + "/2000010102_MAIN.cab", "x"));
    fData.dbNames = {entry(a + "MAIN.FDB")};
    const QDate today = QDateTime::currentDateTimeUtc().date();

    auto run = makeRun();
    run->prompts.range = DateRange{today.addDays(-7), today.addDays(-1)};
    run->engine->clearBackups();
    for (const QString& f : kFolders) QCOMPARE(files(a + f), QStringList{"2000010102_MAIN.cab"});

    run->prompts.range = DateRange{today, today};
    run->engine->clearBackups();
    for (const QString& f : kFolders) QVERIFY(files(a + f).isEmpty());
  }

  // --------------------------------------------------------- clearAllBackups

  // Paths that name no configured database: -3 before anything happens.
  void clearAllUnknown_data() {
    QTest::addColumn<QString>("which");
    QTest::newRow("existing file, not configured") << "other";
    QTest::newRow("configured, missing") << "missing";
    QTest::newRow("20000 characters") << "long";
    QTest::newRow("empty") << "empty";
    QTest::newRow("folder of the database") << "folder";
  }
  void clearAllUnknown() {
    QFETCH(QString, which);
    const QString a = makeDbFolder("unknown");
    fillArchives(a, "MAIN", {0});
    QVERIFY(testenv::writeFile(a + "MAIN.FDB", "database"));
    QVERIFY(testenv::writeFile(a + "other.fdb", "other"));
    fData.dbNames = {entry(a + "MAIN.FDB"), entry(a + "missing.fdb")};
    const QString dbFile = which == "other"     ? a + "other.fdb"
                           : which == "missing" ? a + "missing.fdb"
                           : which == "long"    ? a + QString(20000, 'M') + ".FDB"
                           : which == "folder"  ? a
                                                : QString();
    const QStringList before = files(a);

    auto run = makeRun();
    QCOMPARE(run->engine->clearAllBackups(dbFile), -3);
    QCOMPARE(files(a), before);
    for (const QString& f : kFolders) QCOMPARE(files(a + f).size(), 2);
    QVERIFY(run->states.isEmpty());
    QVERIFY(logLines(run->log).isEmpty());
    QVERIFY(!run->engine->fShowWarnings);
  }

  void recreate_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("capitals");
    QTest::newRow("as configured") << "main.fdb" << false;
    QTest::newRow("in capitals") << "main.fdb" << true;
    QTest::newRow("spaces and quotes") << "my 'old' \"db\" file.fdb" << false;
  }

  // Re-created from a fresh backup: page size 8192, the rows intact, every
  // archive of the database gone (each named in the job log), those of the
  // other databases of its folder kept - also one whose name looks like a
  // further cabinet of the database's (main.002) - and nothing else left
  // behind.
  void recreate() {
    QFETCH(QString, fileName);
    QFETCH(bool, capitals);
    const QString a = makeDbFolder("recreate");
    const QString db = a + fileName;
    QCOMPARE(fbtestdb::createDatabase(db, 57), QString());
    QCOMPARE(fbtestdb::pageSize(db), QString("4096"));
    const QString stem = QFileInfo(fileName).completeBaseName();
    fillArchives(a, stem, {-9, 0});
    fillArchives(a, "neighbour", {-9, 0});
    fillArchives(a, stem + ".002", {-9});
    QVERIFY(testenv::writeFile(a + "keep.txt", "x"));
    fData.dbNames = {entry(a + "elsewhere.fdb"), entry(db), entry(a + "neighbour.fdb")};

    auto run = makeRun();
    QCOMPARE(run->engine->clearAllBackups(capitals ? db.toUpper() : db), 0);

    QCOMPARE(fbtestdb::pageSize(db), QString("8192"));
    QCOMPARE(fbtestdb::countRows(db), 57);
    QCOMPARE(files(a), (QStringList{"keep.txt", fileName}));
    for (const QString& f : kFolders) {
      const QStringList left = files(a + f);
      QCOMPARE(left.size(), 6);
      QCOMPARE(left.filter("_neighbour.").size(), 4);
      QCOMPARE(left.filter("_" + stem + ".002.").size(), 2);
    }
    QCOMPARE(run->states, (QList<int>{ActiveState::ClearingBackups, ActiveState::Idle}));
    const QStringList lines = logLines(run->log);
    QCOMPARE(lines.size(), 3 * 2 * 2);
    for (const QString& l : lines)
      QVERIFY2(l.contains(" -> deleted ") && l.contains("_" + stem + ".") && !l.contains("ERR"), qPrintable(l));
  }

  // A database that the server has open cannot be moved aside: -1, and the
  // file and its archives stay as they were.
  void recreateInUse() {
    const QString a = makeDbFolder("inuse");
    const QString db = a + "main.fdb";
    QCOMPARE(fbtestdb::createDatabase(db, 5), QString());
    fillArchives(a, "main", {0});
    fData.dbNames = {entry(db)};

    FbConnection conn;
    conn.DatabaseName = "localhost:" + db;
    conn.Params = {"user_name=" + fData.connectUsr, "password=" + fData.connectPwd};
    conn.Connect();

    auto run = makeRun();
    QCOMPARE(run->engine->clearAllBackups(db), -1);
    conn.Disconnect();

    QCOMPARE(files(a), QStringList{"main.fdb"});
    for (const QString& f : kFolders) QCOMPARE(files(a + f).size(), 2);
    QCOMPARE(fbtestdb::countRows(db), 5);
    QCOMPARE(run->states, (QList<int>{ActiveState::ClearingBackups, ActiveState::Idle}));
  }

  // The backup is refused (wrong password): -2, the error reported
  // unattended, the database back under its name, nothing left behind.
  void recreateBackupFails() {
    const QString a = makeDbFolder("badlogin");
    const QString db = a + "main.fdb";
    QCOMPARE(fbtestdb::createDatabase(db, 8), QString());
    fillArchives(a, "main", {0});
    fData.dbNames = {entry(db)};
    const QString good = fData.connectPwd;
    fData.connectPwd = good + "-wrong";

    auto run = makeRun();
    const int r = run->engine->clearAllBackups(db);
    fData.connectPwd = good;
    QCOMPARE(r, -2);

    QCOMPARE(files(a), QStringList{"main.fdb"});
    for (const QString& f : kFolders) QCOMPARE(files(a + f).size(), 2);
    QCOMPARE(fbtestdb::countRows(db), 8);
    const QStringList lines = logLines(run->log);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(" -> " + getMessageText("MSG_ERROR_3")), qPrintable(lines[0]));
    QCOMPARE(run->notifier.mails.size(), 1);
  }

  // Over the wire, where the command arrives in capitals from a listed host:
  // a configured database is re-created; a database file that is not
  // configured is left alone.
  void overTheCommandServer() {
    const QString a = makeDbFolder("wire");
    const QString db = a + "main.fdb", other = a + "other.fdb";
    QCOMPARE(fbtestdb::createDatabase(db, 11), QString());
    QCOMPARE(fbtestdb::createDatabase(other, 4), QString());
    fillArchives(a, "main", {0});
    fData.dbNames = {entry(db)};

    auto run = makeRun();
    ErrorCollector errors;
    TCommandServer server(run->engine.get(), &errors);
    server.setTrustedHosts(TrustedHosts::fromConfig(QStringLiteral("127.0.0.1")));
    const quint16 port = testenv::freeLocalPort();
    QVERIFY(port != 0);
    QString error;
    QVERIFY2(server.start(port, &error), qPrintable(error));

    const auto send = [port](const QByteArray& line) {
      auto reply = std::async(std::launch::async, [port, line] { return talk(port, line); });
      // Serve the connection while the client waits for its reply.
      while (reply.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      return reply.get();
    };
    QCOMPARE(send("clear_backups: " + QFile::encodeName(db)), QByteArray("FINISH_CLEAR_BACKUPS\r\n"));
    QCOMPARE(fbtestdb::pageSize(db), QString("8192"));
    QCOMPARE(fbtestdb::countRows(db), 11);
    for (const QString& f : kFolders) QVERIFY(files(a + f).isEmpty());

    QCOMPARE(send("CLEAR_BACKUPS: " + QFile::encodeName(other)), QByteArray("ERR_RECREATE_DB_UNKNOWN\r\n"));
    QCOMPARE(fbtestdb::pageSize(other), QString("4096"));
    QCOMPARE(files(a), (QStringList{"main.fdb", "other.fdb"}));
    server.stop();
  }

  // The backup is good but its restore fails half-way: the database lies
  // on a small file system with room for the backup file but not for the
  // restored copy. The server leaves a partly restored database; it is
  // removed, and the original is back under its name.
  void recreateRestoreFails() {
    const QString a = makeDbFolder("diskfull");
    testenv::TmpfsMount tmpfs(a, "size=64m,mode=0777");
    if (!tmpfs.ok()) QSKIP("cannot mount a tmpfs here");
    const QString db = a + "main.fdb";
    QCOMPARE(fbtestdb::createDatabase(db, 300), QString());
    fData.dbNames = {entry(db)};
    // Room for the backup file (a few dozen kB here), none for a second
    // database.
    const qint64 used = QFileInfo(db).size();
    const QByteArray opts = "size=" + QByteArray::number(used + 256 * 1024);
    QVERIFY(tmpfs.remount(opts));

    auto run = makeRun();
    QCOMPARE(run->engine->clearAllBackups(db), -2);

    QCOMPARE(files(a), QStringList{"main.fdb"});
    QCOMPARE(fbtestdb::countRows(db), 300);
    QCOMPARE(fbtestdb::pageSize(db), QString("4096"));
  }
};

QTEST_GUILESS_MAIN(TstClearJobs)
#include "tst_clearjobs.moc"
