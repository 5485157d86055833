// The services calls against the real server: backup and restore round trip,
// the success judgement on real output, errors with the server's own text,
// the attached flag that guards the engine, the option words the server
// receives (seen through its trace), and the one-statement call.
#include <QtTest>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "firebird/fbservices.h"
#include "fbtestdb.h"
#include "platform/cancelflag.h"
#include "testenv.h"

class TstFbServices : public QObject {
  Q_OBJECT

private:
  QString fDir;
  fb::Login fLogin;

  QString path(const QString& name) const { return fDir + '/' + name; }

private slots:
  void initTestCase() {
    const auto l = testenv::firebirdLogin();
    QVERIFY2(!l.user.isEmpty(), "no credentials from the Firebird test fixture");
    fLogin = {QStringLiteral("localhost"), l.user, l.password};
    fDir = testenv::makeServerWritableDir(QStringLiteral("fbservices"));
    QVERIFY(!fDir.isEmpty());
  }

  void cleanupTestCase() {
    if (!fDir.isEmpty()) QDir(fDir).removeRecursively();
  }

  void connectStrings_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("database");
    QTest::newRow("host takes port 3050") << "localhost" << "localhost/3050:service_mgr"
                                          << "localhost/3050:/db/main.fdb";
    QTest::newRow("host/port keeps its port") << "srv01/3051" << "srv01/3051:service_mgr"
                                              << "srv01/3051:/db/main.fdb";
    QTest::newRow("empty is localhost") << "" << "localhost/3050:service_mgr"
                                        << "localhost/3050:/db/main.fdb";
  }
  void connectStrings() {
    QFETCH(QString, server);
    QFETCH(QString, service);
    QFETCH(QString, database);
    QCOMPARE(fb::serviceManagerName(server), service);
    QCOMPARE(fb::databaseConnectString(server, "/db/main.fdb"), database);
  }

  void judgeOutput_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("backupOk");
    QTest::addColumn<bool>("restoreOk");
    const QString bk = "gbak:closing file, committing, and finishing. 1024 bytes written ";
    const QString rs = "gbak:finishing, closing, and going home ";
    const QString flags = "gbak:adjusting the ONLINE and FORCED WRITES flags ";
    QTest::newRow("backup success last") << QStringList{"gbak:writing names mapping ", bk} << true << false;
    QTest::newRow("backup success not last") << QStringList{bk, "gbak:something else"} << false << false;
    QTest::newRow("backup, other case") << QStringList{bk.toUpper()} << true << false;
    QTest::newRow("restore success last") << QStringList{"gbak:adjusting system generators ", rs} << false << true;
    QTest::newRow("restore success then flags") << QStringList{rs, flags} << false << true;
    QTest::newRow("flags line alone") << QStringList{"gbak:adding missing privileges ", flags} << false << false;
    QTest::newRow("flags then other line") << QStringList{rs, flags, "gbak:another"} << false << false;
    QTest::newRow("trailing blank lines ignored") << QStringList{rs, flags, "  ", ""} << false << true;
    QTest::newRow("no output") << QStringList{} << false << false;
  }
  void judgeOutput() {
    QFETCH(QStringList, lines);
    QFETCH(bool, backupOk);
    QFETCH(bool, restoreOk);
    QCOMPARE(fb::backupSucceeded(lines), backupOk);
    QCOMPARE(fb::restoreSucceeded(lines), restoreOk);
  }

  // Backup and restore through the services; the restored copy holds the
  // same rows.
  void backupRestoreRoundTrip() {
    const QString sub = path(QStringLiteral("roundtrip"));
    QVERIFY(QDir().mkpath(sub));
    QFile::setPermissions(sub, QFileDevice::Permissions(0x7777));
    const QString db = sub + "/main.fdb", gbk = sub + "/main.gbk", copy = sub + "/copy.fdb";
    QCOMPARE(fbtestdb::createDatabase(db, 250), QString());

    fb::ServiceClient client;
    QStringList seen;
    bool attachedWhileRunning = true;
    const auto sink = [&](const QString& l) {
      seen << l;
      attachedWhileRunning = attachedWhileRunning && client.isAttached();
    };
    const fb::ServiceResult b = client.backup(fLogin, db, gbk, false, sink);
    QVERIFY2(b.ok, qPrintable(b.error));
    QVERIFY(fb::backupSucceeded(b.lastLines));
    QVERIFY(QFileInfo(gbk).size() > 0);
    // The run keeps only the end of the output, and it is the real end.
    QVERIFY(seen.size() > fb::kTailLines);
    QCOMPARE(b.lastLines.size(), fb::kTailLines);
    QCOMPARE(b.lastLines, seen.mid(seen.size() - fb::kTailLines));
    QVERIFY(attachedWhileRunning);
    QVERIFY(!client.isAttached());

    const fb::ServiceResult r = client.restore(fLogin, gbk, copy, 8192, false);
    QVERIFY2(r.ok, qPrintable(r.error));
    QVERIFY2(fb::restoreSucceeded(r.lastLines), qPrintable(r.lastLines.join('|')));
    QCOMPARE(fbtestdb::countRows(copy), 250);
    bool ok = false;
    const QString pageSize = fbtestdb::runIsql("select 'PS=' || mon$page_size from mon$database;\n", &ok, copy);
    QVERIFY2(pageSize.contains("PS=8192"), qPrintable(pageSize));

    // Create only: the existing target makes the action fail with the server's text.
    const fb::ServiceResult again = client.restore(fLogin, gbk, copy, 8192, false);
    QVERIFY(!again.ok);
    QVERIFY2(again.error.contains("already exists"), qPrintable(again.error));
    QVERIFY(!client.isAttached());

    // Create plus replace overwrites it.
    const fb::ServiceResult replaced = client.restore(fLogin, gbk, copy, 8192, true);
    QVERIFY2(replaced.ok, qPrintable(replaced.error));
    QVERIFY(fb::restoreSucceeded(replaced.lastLines));
    QCOMPARE(fbtestdb::countRows(copy), 250);
  }

  // A backup the server cannot go on with (its file is a pipe nobody reads,
  // as a stalled disk): the server sends nothing, yet the run notices its
  // cancel flag, detaches and says it was cancelled.
  void heldBackupCancelled() {
    const QString sub = path(QStringLiteral("held"));
    QVERIFY(QDir().mkpath(sub));
    QFile::setPermissions(sub, QFileDevice::Permissions(0x7777));
    const QString db = sub + "/held.fdb", gbk = sub + "/held.gbk";
    QCOMPARE(fbtestdb::createDatabase(db, 20000), QString());  // far more than a pipe holds
    QCOMPARE(::mkfifo(QFile::encodeName(gbk).constData(), 0666), 0);
    QCOMPARE(::chmod(QFile::encodeName(gbk).constData(), 0666), 0);
    const int pipe = ::open(QFile::encodeName(gbk).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(pipe >= 0);
    auto drain = qScopeGuard([pipe] {
      // Read to the end, so the server's backup finishes.
      ::fcntl(pipe, F_SETFL, ::fcntl(pipe, F_GETFL) & ~O_NONBLOCK);
      char buf[65536];
      pollfd p{pipe, POLLIN, 0};
      while (::poll(&p, 1, 60000) > 0 && ::read(pipe, buf, sizeof buf) > 0) {
      }
      ::close(pipe);
    });

    CancelFlag flag;
    fb::ServiceClient client;
    client.setCancelFlag(&flag);
    auto run = std::async(std::launch::async, [&] { return client.backup(fLogin, db, gbk, false); });
    pollfd p{pipe, POLLIN, 0};
    QVERIFY2(::poll(&p, 1, 60000) > 0, "the server never began the backup");
    flag.request();
    QVERIFY2(run.wait_for(std::chrono::seconds(60)) == std::future_status::ready, "the run did not end");
    const fb::ServiceResult r = run.get();
    QVERIFY(r.cancelled);
    QVERIFY(!r.ok);
    QVERIFY(!client.isAttached());
  }

  // A backup file whose name is not ASCII reaches the server intact and
  // restores.
  void nonAsciiBackupFile() {
    const QString sub = path(QStringLiteral("Büro"));
    QVERIFY(QDir().mkpath(sub));
    QFile::setPermissions(sub, QFileDevice::Permissions(0x7777));
    const QString db = path("ascii.fdb"), gbk = sub + QStringLiteral("/Sicherung ä.gbk");
    QCOMPARE(fbtestdb::createDatabase(db, 7), QString());
    fb::ServiceClient client;
    const fb::ServiceResult b = client.backup(fLogin, db, gbk, false);
    if (!b.ok && b.error.contains("Cannot transliterate"))
      QSKIP("the Firebird server runs with a character set that cannot hold non-ASCII names "
            "(start it with a UTF-8 locale)");
    QVERIFY2(b.ok && fb::backupSucceeded(b.lastLines), qPrintable(b.error));
    QVERIFY(QFileInfo(gbk).size() > 0);
    const fb::ServiceResult r = client.restore(fLogin, gbk, path("from-umlaut.fdb"), 8192, true);
    QVERIFY2(r.ok && fb::restoreSucceeded(r.lastLines), qPrintable(r.error));
    QCOMPARE(fbtestdb::countRows(path("from-umlaut.fdb")), 7);
  }

  void failuresCarryServerText_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("expected");
    QTest::newRow("wrong password") << "localhost" << "wrong-password" << "main.fdb"
                                    << "user name and password are not defined";
    QTest::newRow("no server on that port") << "localhost/3" << QString() << "main.fdb"
                                            << "Unable to complete network request";
    QTest::newRow("missing database") << "localhost" << QString() << "missing.fdb"
                                      << "No such file or directory";
    QTest::newRow("not a database") << "localhost" << QString() << "notadb.fdb"
                                    << "operation for file";
  }
  void failuresCarryServerText() {
    QFETCH(QString, server);
    QFETCH(QString, password);
    QFETCH(QString, database);
    QFETCH(QString, expected);
    if (!QFile::exists(path("main.fdb"))) QCOMPARE(fbtestdb::createDatabase(path("main.fdb"), 1), QString());
    QFile junk(path("notadb.fdb"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("this is not a database");
    junk.close();
    junk.setPermissions(QFileDevice::Permissions(0x6666));

    fb::Login login = fLogin;
    login.server = server;
    if (!password.isEmpty()) login.password = password;
    fb::ServiceClient client;
    const fb::ServiceResult r = client.backup(login, path(database), path("failed.gbk"), false);
    QVERIFY(!r.ok);
    QVERIFY2(r.error.contains(expected, Qt::CaseInsensitive), qPrintable(r.error));
    QVERIFY(!fb::backupSucceeded(r.lastLines));
    QVERIFY(!client.isAttached());
  }

  // The server's trace shows the switches each action arrived with: the
  // ignore-limbo backup differs from the plain one only by its option, and
  // the sweep arrives as a repair with the sweep switch.
  void optionsSeenByServer() {
    const QString db = path("traced.fdb");
    QCOMPARE(fbtestdb::createDatabase(db, 5), QString());
    QFile conf(path("trace.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("services\n{\n  enabled = true\n  log_services = true\n}\n");
    conf.close();

    QProcess trace;
    trace.setProcessChannelMode(QProcess::MergedChannels);
    trace.start("fbtracemgr", {"-se", "localhost:service_mgr", "-user", fLogin.user, "-password",
                               fLogin.password, "-start", "-name", "norvik-options", "-config",
                               conf.fileName()});
    QVERIFY2(trace.waitForStarted(), "fbtracemgr did not start");
    QString log;
    QTRY_VERIFY_WITH_TIMEOUT((log += QString::fromUtf8(trace.readAll())).contains("Trace session ID"), 20000);

    fb::ServiceClient client;
    QVERIFY(client.backup(fLogin, db, path("plain.gbk"), false).ok);
    QVERIFY(client.backup(fLogin, db, path("limbo.gbk"), true).ok);
    const fb::ServiceResult s = client.sweep(fLogin, db);
    QVERIFY2(s.ok, qPrintable(s.error));
    QVERIFY(!client.isAttached());

    QTRY_VERIFY_WITH_TIMEOUT((log += QString::fromUtf8(trace.readAll())).contains("-SWEEP"), 30000);
    trace.kill();
    trace.waitForFinished();

    // START_SERVICE, then the process line, the action name, the switches.
    QStringList started;
    const QStringList lines = log.split('\n');
    for (int i = 0; i + 3 < lines.size(); ++i) {
      if (!lines[i].contains("START_SERVICE")) continue;
      started << lines[i + 2].trimmed().remove('"') + ": " + lines[i + 3].trimmed().replace(fDir + '/', QString());
    }
    QVERIFY2(started.contains("Backup Database: -VERBOSE traced.fdb plain.gbk"), qPrintable(started.join('\n')));
    QVERIFY2(started.contains("Backup Database: -VERBOSE -LIMBO traced.fdb limbo.gbk"), qPrintable(started.join('\n')));
    QVERIFY2(started.contains("Repair Database: traced.fdb -SWEEP"), qPrintable(started.join('\n')));
  }

  // Validation reads the whole database: a sound one passes without a
  // finding; one whose data page points a record past the page's end (bytes
  // changed behind the server's back) is reported with errors.
  void validateFindsDamage() {
    const QString db = path("validated.fdb");
    QCOMPARE(fbtestdb::createDatabase(db, 400), QString());
    fb::ServiceClient client;
    QStringList seen;
    const fb::ServiceResult sound = client.validate(fLogin, db, [&](const QString& l) { seen << l; });
    QVERIFY2(sound.ok, qPrintable(sound.error));
    QVERIFY2(fb::validationClean(sound), qPrintable(seen.join('\n')));
    QVERIFY(!client.isAttached());

    // The first data page of the table (page type 5, relation 128, the first
    // user table): its first record slot gets an offset beyond the page.
    QFile f(db);
    QVERIFY(f.open(QIODevice::ReadWrite));
    const int pageSize = 4096;
    bool damaged = false;
    for (qint64 page = 0; !damaged && page * pageSize < f.size(); ++page) {
      QVERIFY(f.seek(page * pageSize));
      const QByteArray head = f.read(28);
      if (head.size() < 28 || head[0] != 5 || quint8(head[20]) != 128 || head[21] != 0 || head[22] == 0) continue;
      QVERIFY(f.seek(page * pageSize + 24));
      f.write(QByteArray("\xf0\xff\x40\x00", 4)); // offset 0xfff0, length 64
      damaged = true;
    }
    f.close();
    QVERIFY2(damaged, "no data page of ITEMS found");

    seen.clear();
    const fb::ServiceResult broken = client.validate(fLogin, db, [&](const QString& l) { seen << l; });
    QVERIFY2(!fb::validationClean(broken), qPrintable(seen.join('\n') + broken.error));
    QVERIFY(!client.isAttached());
  }

  // Attach with user, password and role, one statement, commit: the row the
  // procedure inserts is there afterwards, seen by another connection.
  void executeStatementCommits() {
    const QString db = path("kill.fdb");
    QCOMPARE(fbtestdb::createDatabase(db, 0), QString());
    bool ok = false;
    const QString out = fbtestdb::runIsql(
        "create table calls (role_name varchar(63));\n"
        "create role yrd;\n"
        "grant yrd to " + fLogin.user + ";\n"
        "set term ^;\n"
        "create procedure kill_application as begin insert into calls values (current_role); end^\n"
        "set term ;^\n"
        "commit;\n",
        &ok, db);
    QVERIFY2(ok, qPrintable(out));

    QCOMPARE(fb::executeStatement(fLogin, db, "yrd", "execute procedure kill_application"), QString());
    QCOMPARE(fbtestdb::countRows(db, "calls"), 1);
    const QString role = fbtestdb::runIsql("select 'ROLE=' || role_name from calls;\n", &ok, db);
    QVERIFY2(role.contains("ROLE=YRD"), qPrintable(role));

    const QString missing = fb::executeStatement(fLogin, path("main.fdb"), "yrd", "execute procedure kill_application");
    QVERIFY2(missing.contains("KILL_APPLICATION"), qPrintable(missing));
    fb::Login bad = fLogin;
    bad.password = "wrong-password";
    const QString refused = fb::executeStatement(bad, db, "yrd", "execute procedure kill_application");
    QVERIFY2(refused.contains("password"), qPrintable(refused));
    QCOMPARE(fbtestdb::countRows(db, "calls"), 1);
  }
};

QTEST_GUILESS_MAIN(TstFbServices)
#include "tst_fbservices.moc"
