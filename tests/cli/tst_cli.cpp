// The program's command-line administration, run as a real process: a copy
// of the built program in a temporary tree (<tmp>/bin/<exe>, so its data
// folder and job log are <tmp>/data/), with a settings store of its own.
// The copy runs under another name than the program's, so copies that other
// tests run at the same time never count as "another copy".
#include <QtTest>


#include "config/datamodule.h"
#include "config/inifile.h"
#include "config/scramble.h"
#include "fbtestdb.h"
#include "testenv.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

} // namespace

class TstCli : public QObject {
  Q_OBJECT

  QTemporaryDir fTree;
  QString fExe;

  testenv::ProgramResult run(const QStringList& args, const QByteArray& input = {}) {
    return testenv::runProgram(fExe, args, fTree.filePath("xdg"), input);
  }

  // The configuration as the program reads it.
  static std::unique_ptr<Tdm_data> load(const QString& ini) {
    auto dm = std::make_unique<Tdm_data>();
    dm->defaultIni = new IniFile(ini);
    dm->readIniFile();
    return dm;
  }

  QString iniPath() const { return fTree.filePath("conf/site.ini"); }

  // A configuration as an administrator writes it by hand.
  static QByteArray handWritten() {
    return "; Norvik Backup -- site Nord\r\n"
           "[Databases]\r\n; its twin section is still to be written\r\ndb0=/srv/db/main.fdb\r\n\r\n"
           "[DB]\r\ndbServer = 127.0.0.1\r\nconnectInfo=OLD\r\n\r\n"
           "[EMAIL]\r\nhost=127.0.0.1\r\n\r\n"
           "[Custom]\r\nmine=1\r\n"
           "[BackupTimes]\r\nbT0=2:00\r\n";
  }

  QString logPath() const { return fTree.filePath("data/log.txt"); }

private slots:
  void initTestCase() {
    QVERIFY2(QFile::exists(testenv::appPath()), "NORVIK_APP does not name the built program");
    QVERIFY(fTree.isValid());
    QVERIFY(QDir().mkpath(fTree.filePath("conf")));
    fExe = testenv::copyApp(fTree.path(), "norvik_cli_test");
    QVERIFY(!fExe.isEmpty());
  }

  // Both secrets arrive on standard input, are stored scrambled (the plain
  // text appears nowhere in the file), read back through the data module,
  // and leave hand-written keys and unknown sections alone. The settings
  // store is not written: --ini of a command holds for that run only.
  void secretsFromStdin_data() {
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("mailPassword");
    QTest::addColumn<QString>("offsiteAccess");
    QTest::addColumn<QString>("offsiteSecret");
    const QStringList dbLogin{"--set-db-login", "--no-check"}; // fbhost is no server
    QTest::newRow("db login") << dbLogin << QByteArray("SYSDBA\nSecret$$x7\n") << "SYSDBA"
                              << "Secret$$x7" << "" << "" << "";
    QTest::newRow("db login, CR LF, no final line end")
        << dbLogin << QByteArray("  guard \r\n p\xc3\xa4ss word ") << "guard" << QString::fromUtf8(" päss word ")
        << "" << "" << "";
    QTest::newRow("mail password") << QStringList{"--set-mail-password"} << QByteArray("m@il-Pw\xe2\x82\xac\n") << ""
                                   << "" << QString::fromUtf8("m@il-Pw€") << "" << "";
    QTest::newRow("off-site keys") << QStringList{"--set-offsite-key"}
                                   << QByteArray("AKIAEXAMPLE77\r\nwJalr/XUtnFEMI+K7MDENG\n") << "" << ""
                                   << "" << "AKIAEXAMPLE77" << "wJalr/XUtnFEMI+K7MDENG";
  }
  void secretsFromStdin() {
    QFETCH(QStringList, command);
    QFETCH(QByteArray, input);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, mailPassword);
    QFETCH(QString, offsiteAccess);
    QFETCH(QString, offsiteSecret);
    QVERIFY(testenv::writeFile(iniPath(), "; kept\n[DB]\ndbServer=fbhost\n[Mine]\nkey=value\n"));
    QFile::remove(fTree.filePath("xdg/norvik_backup/norvik_backup.conf"));

    const testenv::ProgramResult r = run(QStringList{"--ini", iniPath()} + command, input);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));

    const QByteArray file = testenv::readFile(iniPath());
    for (const QString& secret : {password, mailPassword, offsiteAccess, offsiteSecret})
      if (!secret.isEmpty()) QVERIFY2(!file.contains(secret.trimmed().toUtf8()), file.constData());
    QVERIFY(file.startsWith("; kept\n"));
    QVERIFY(file.contains("[Mine]\nkey=value\n"));

    const auto dm = load(iniPath());
    QCOMPARE(dm->dbServer, QStringLiteral("fbhost"));
    QCOMPARE(dm->connectUsr, user);
    QCOMPARE(dm->connectPwd, password);
    QCOMPARE(dm->mailPwd, mailPassword);
    QCOMPARE(dm->offsite.accessKey, offsiteAccess);
    QCOMPARE(dm->offsite.secretKey, offsiteSecret);

    QVERIFY(!QFile::exists(fTree.filePath("xdg/norvik_backup/norvik_backup.conf")));
  }

  // Each command changes its one key and nothing else, byte for byte: a
  // hand-written file with CR LF, comments, an unknown section, a database
  // list without its twin section and an hour the program would not write
  // so. A missing key goes after the last key of its section.
  void setCommandsKeepEveryOtherByte_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    const auto login = testenv::firebirdLogin();
    QTest::newRow("--set-db-login") << "--set-db-login" << (login.user + '\n' + login.password + '\n').toUtf8()
                                    << QByteArray("connectInfo=OLD\r\n")
                                    << "connectInfo=" +
                                           IniFile::encodeValue(scrambleConnectInfo(login.user + "$$" + login.password))
                                               .toUtf8() +
                                           "\r\n";
    QTest::newRow("--set-mail-password") << "--set-mail-password" << QByteArray("m@il pw\n")
                                         << QByteArray("host=127.0.0.1\r\n")
                                         << "host=127.0.0.1\r\nmailPwd=" +
                                                IniFile::encodeValue(scramble("m@il pw")).toUtf8() + "\r\n";
  }
  void setCommandsKeepEveryOtherByte() {
    QFETCH(QString, command);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QVERIFY2(!testenv::firebirdLogin().user.isEmpty(), "no credentials from the Firebird test fixture");
    const QByteArray before = handWritten();
    QVERIFY(testenv::writeFile(iniPath(), before));
    const testenv::ProgramResult r = run({"--ini", iniPath(), command}, input);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(testenv::readFile(iniPath()), QByteArray(before).replace(from, to));
  }

  // A login the server refuses is not stored: exit 2, a message that says
  // so, the file unchanged. --no-check stores it untried.
  void wrongLoginRefused() {
    const auto login = testenv::firebirdLogin();
    QVERIFY2(!login.user.isEmpty(), "no credentials from the Firebird test fixture");
    const QByteArray before = handWritten();
    QVERIFY(testenv::writeFile(iniPath(), before));
    const QByteArray wrong = (login.user + '\n' + login.password + "-wrong\n").toUtf8();
    const testenv::ProgramResult r = run({"--ini", iniPath(), "--set-db-login"}, wrong);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("cannot log in to the Firebird server \"127.0.0.1\" as " + login.user) &&
                 r.err.contains("Nothing changed") && r.err.contains("--no-check"),
             qPrintable(r.err));
    QCOMPARE(testenv::readFile(iniPath()), before);

    const testenv::ProgramResult unchecked = run({"--ini", iniPath(), "--set-db-login", "--no-check"}, wrong);
    QVERIFY2(unchecked.exitCode == 0, qPrintable(unchecked.err));
    QCOMPARE(load(iniPath())->connectPwd, login.password + "-wrong");
  }

  // A command run with --ini leaves the remembered configuration path as
  // it is, whether it succeeds or not.
  void oneOffIniKeepsRememberedPath_data() {
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QByteArray>("input");
    const auto login = testenv::firebirdLogin();
    QTest::newRow("--set-db-login") << QStringList{"--set-db-login"}
                                    << (login.user + '\n' + login.password + '\n').toUtf8();
    QTest::newRow("--set-mail-password") << QStringList{"--set-mail-password"} << QByteArray("p\n");
    QTest::newRow("--backup-once") << QStringList{"--backup-once"} << QByteArray();
    QTest::newRow("--status") << QStringList{"--status"} << QByteArray();
    QTest::newRow("--verify") << QStringList{"--verify"} << QByteArray();
    QTest::newRow("--restore") << QStringList{"--restore", fTree.filePath("none.cab"), "--to", fTree.filePath("x.fdb")}
                               << QByteArray();
    QTest::newRow("--recreate") << QStringList{"--recreate", fTree.filePath("none.fdb")} << QByteArray();
  }
  void oneOffIniKeepsRememberedPath() {
    QFETCH(QStringList, command);
    QFETCH(QByteArray, input);
    const QString storePath = fTree.filePath("xdg/norvik_backup/norvik_backup.conf");
    const QString remembered = fTree.filePath("conf/remembered.ini");
    QVERIFY(testenv::writeFile(storePath, "[Data]\ninifile=" + remembered.toUtf8() + "\n"));
    QVERIFY(testenv::writeFile(iniPath(), "[DB]\ndbServer=127.0.0.1\n"));
    const testenv::ProgramResult r = run(QStringList{"--ini", iniPath()} + command, input);
    QVERIFY2(r.exitCode != -1, qPrintable(r.err));
    QCOMPARE(QSettings(storePath, QSettings::IniFormat).value("Data/inifile").toString(), remembered);
  }

  // The file holds the scrambled login: after --set-db-login it is readable
  // by its owner only, or by owner and group where the administrator gave it
  // to a group (group bits without bits for others); bits for others are
  // always gone, and no temporary file stays.
  void fileModeAfterWrite_data() {
    QTest::addColumn<int>("before"); // -1: no file yet
    QTest::addColumn<int>("after");
    QTest::newRow("new file") << -1 << 0600;
    QTest::newRow("existing 0644") << 0644 << 0600;
    QTest::newRow("existing 0640 keeps its group") << 0640 << 0640;
    QTest::newRow("existing 0660 keeps its group") << 0660 << 0660;
    QTest::newRow("existing 0666") << 0666 << 0600;
  }
  void fileModeAfterWrite() {
    QFETCH(int, before);
    QFETCH(int, after);
    const QString dir = fTree.filePath("modes");
    QDir(dir).removeRecursively();
    QVERIFY(QDir().mkpath(dir));
    const QString ini = dir + "/site.ini";
    if (before >= 0) {
      QVERIFY(testenv::writeFile(ini, "[DB]\ndbServer=fbhost\n"));
      QVERIFY(::chmod(QFile::encodeName(ini).constData(), mode_t(before)) == 0);
    }
    const testenv::ProgramResult r = run({"--ini", ini, "--set-db-login", "--no-check"}, "SYSDBA\nmasterkey\n");
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(ini).constData(), &st) == 0);
    QCOMPARE(int(st.st_mode & 07777), after);
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"site.ini"});
    QCOMPARE(load(ini)->connectPwd, QStringLiteral("masterkey"));
  }

  // Whatever cannot be used ends with exit code 2, a message on standard
  // error and the file exactly as it was: no input, half the login, a
  // secret given on the command line, unknown options.
  void refusedInput_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("message");
    QTest::newRow("no input") << QStringList{"--set-db-login"} << QByteArray() << "no Firebird user";
    QTest::newRow("empty lines") << QStringList{"--set-db-login"} << QByteArray("\n\n") << "no Firebird user";
    QTest::newRow("user only") << QStringList{"--set-db-login"} << QByteArray("SYSDBA\n") << "no Firebird password";
    QTest::newRow("user with $$") << QStringList{"--set-db-login"} << QByteArray("a$$b\npw\n") << "\"$$\"";
    QTest::newRow("empty mail password") << QStringList{"--set-mail-password"} << QByteArray("\n")
                                         << "no mail password";
    QTest::newRow("off-site access key only") << QStringList{"--set-offsite-key"} << QByteArray("AKIA1\n")
                                              << "no off-site secret key";
    QTest::newRow("import without file") << QStringList{"--import-offsite-key"} << QByteArray()
                                         << "--import-offsite-key needs a file name";
    QTest::newRow("secret on the command line")
        << QStringList{"--set-db-login", "SYSDBA", "masterkey"} << QByteArray("u\np\n") << "\"SYSDBA\"";
    QTest::newRow("unknown option") << QStringList{"--set-mail-password", "--force"} << QByteArray("p\n")
                                    << "\"--force\"";
    QTest::newRow("two commands") << QStringList{"--set-db-login", "--backup-once"} << QByteArray("u\np\n")
                                  << "cannot be combined";
    QTest::newRow("--ini without file") << QStringList{"--set-db-login", "--ini"} << QByteArray("u\np\n")
                                        << "--ini needs a file name";
    QTest::newRow("--no-check without --set-db-login") << QStringList{"--set-mail-password", "--no-check"}
                                                       << QByteArray("p\n") << "--no-check needs --set-db-login";
    // A normal start with a word it does not know: the usage, no resident copy.
    QTest::newRow("unknown option, normal start") << QStringList{"-b", "--bogus"} << QByteArray()
                                                  << "\"--bogus\"\nUsage: norvik_backup";
    QTest::newRow("longer switch, normal start") << QStringList{"-sx"} << QByteArray() << "Usage: norvik_backup";
  }
  void refusedInput() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(QString, message);
    const QByteArray before = "[DB]\ndbServer=fbhost\n";
    QVERIFY(testenv::writeFile(iniPath(), before));
    const QFileInfo info(iniPath());
    const QDateTime mtime = info.lastModified();

    const QStringList full = args.contains("--ini") ? args : QStringList{"--ini", iniPath()} + args;
    const testenv::ProgramResult r = run(full, input);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QCOMPARE(testenv::readFile(iniPath()), before);
    QCOMPARE(QFileInfo(iniPath()).lastModified(), mtime);
  }

  // --version prints the version line and ends; --help the usage.
  void versionAndHelp() {
    const testenv::ProgramResult v = run({"--version"});
    QCOMPARE(v.exitCode, 0);
    QCOMPARE(v.out, QString("Norvik Backup Version 6.0.0  (%1)\n").arg(testenv::expectedBuildDate()));
    QCOMPARE(v.err, QString());
    const testenv::ProgramResult h = run({"--help"});
    QCOMPARE(h.exitCode, 0);
    QVERIFY(h.out.startsWith("Usage: norvik_backup"));
    QVERIFY(h.out.contains("--version"));
    // Every option's text is whole: --server-path says from what the
    // server's path differs, -s what it stops.
    const QString help = h.out;
    const QString serverPath = help.mid(help.indexOf("  --server-path PATH"));
    QVERIFY2(serverPath.section("\n  --status", 0, 0).contains("from its path on this machine"), qPrintable(help));
    QVERIFY2(help.contains("srv_backup.service"), qPrintable(help));
  }

  // A configuration that cannot be written (its folder is a file) is a
  // clear error, not a success.
  void unwritableFile() {
    QVERIFY(testenv::writeFile(fTree.filePath("conf/plain"), "x"));
    const testenv::ProgramResult r = run({"--ini", fTree.filePath("conf/plain/site.ini"), "--set-mail-password"}, "pw\n");
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("cannot write"), qPrintable(r.err));
    QCOMPARE(testenv::readFile(fTree.filePath("conf/plain")), QByteArray("x"));
  }

  // One unattended backup against the real server: a good database gives
  // exit 0, its archive in short/ and a success line; a wrong path gives
  // exit 1 and an error line (also on standard error, for cron's mail).
  void backupOnce_data() {
    QTest::addColumn<bool>("good");
    QTest::newRow("good database") << true;
    QTest::newRow("wrong path") << false;
  }
  void backupOnce() {
    QFETCH(bool, good);
    const auto login = testenv::firebirdLogin();
    QVERIFY2(!login.user.isEmpty(), "no credentials from the Firebird test fixture");
    const QString dir = testenv::makeServerWritableDir(QStringLiteral("cli-once"));
    QVERIFY(!dir.isEmpty());
    auto cleanup = qScopeGuard([&] { QDir(dir).removeRecursively(); });
    const QString db = dir + "/DEMO.FDB";
    if (good) QCOMPARE(fbtestdb::createDatabase(db, 25), QString());

    const QString ini = fTree.filePath(QStringLiteral("conf/once-%1.ini").arg(good));
    QVERIFY(testenv::writeFile(ini, QStringLiteral("[DB]\ndbServer=localhost\n[DEFAULT]\nlanguage=english\n"
                                          "sendMail=0\nsendSupportRequest=0\n"
                                          "[Databases]\ndb0=%1\n[Databases_UNC]\ndb0=%1\n")
                               .arg(good ? db : dir + "/missing.fdb")
                               .toUtf8()));
    QCOMPARE(run({"--ini", ini, "--set-db-login"}, (login.user + '\n' + login.password + '\n').toUtf8()).exitCode,
             0);
    QFile::remove(logPath());

    const testenv::ProgramResult r = run({"--ini", ini, "--backup-once"});
    const QStringList lines = QString::fromUtf8(testenv::readFile(logPath())).split("\r\n", Qt::SkipEmptyParts);
    // A missing database file is also a problem of the configuration,
    // named before the backup tries it.
    QVERIFY2(lines.size() == (good ? 1 : 2), qPrintable(r.err + "\n" + lines.join('\n')));
    if (good) {
      QVERIFY2(r.exitCode == 0, qPrintable(r.err));
      const QStringList archives = QDir(dir + "/short").entryList(QDir::Files);
      QCOMPARE(archives.size(), 1);
      QVERIFY(QRegularExpression("^\\d{10}_DEMO\\.cab$").match(archives[0]).hasMatch());
      QVERIFY2(lines[0].endsWith(db + " -> " + archives[0] + " "), qPrintable(lines[0]));
      QCOMPARE(QProcess::execute("cabextract", {"-q", "-t", dir + "/short/" + archives[0]}), 0);
    } else {
      QCOMPARE(r.exitCode, 1);
      QVERIFY2(lines[0].contains("ERR: [Databases_UNC] db0: database file " + dir + "/missing.fdb does not exist"),
               qPrintable(lines[0]));
      QVERIFY2(lines[1].contains(dir + "/missing.fdb -> ERR"), qPrintable(lines[1]));
      QVERIFY2(r.err.contains(lines[0]), qPrintable(r.err));
      QVERIFY(!QFileInfo::exists(dir + "/short") || QDir(dir + "/short").isEmpty());
    }
  }

  // A normal start takes its configuration from --ini (its command server
  // listens on the port written there) and remembers that file.
  void normalStartWithIni() {
    const quint16 port = testenv::freeLocalPort();
    QVERIFY(port != 0);
    QVERIFY(testenv::writeFile(iniPath(), QStringLiteral("[USB]\nport=%1\nstartServer=1\n").arg(port).toUtf8()));
    QFile::remove(fTree.filePath("xdg/norvik_backup/norvik_backup.conf"));

    QProcess app;
    const QProcessEnvironment env = testenv::desktopFreeEnvironment(fTree.filePath("xdg"));
    app.setProcessEnvironment(env);
    app.start(fExe, {"--ini", iniPath()});
    QVERIFY(app.waitForStarted());
    auto stop = qScopeGuard([&] {
      app.kill();
      app.waitForFinished();
    });
    QByteArray reply;
    QVERIFY(testenv::quitCommandServer(port, &reply));
    QCOMPARE(reply, QByteArray("Goodbye!\r\n"));
    const QSettings store(fTree.filePath("xdg/norvik_backup/norvik_backup.conf"), QSettings::IniFormat);
    QCOMPARE(store.value("Data/inifile").toString(), iniPath());
  }

  // Run as root on a configuration that belongs to the service user,
  // --backup-once would create the job log and short/middle/long as root's,
  // --upload-offsite GnuPG's files in the off-site keyring, which the
  // service then cannot write: each refuses, creates
  // nothing and says how to run it.
  void backupOnceAsRootOnServiceFiles_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("--backup-once") << QStringLiteral("--backup-once");
    QTest::newRow("--upload-offsite") << QStringLiteral("--upload-offsite");
  }
  void backupOnceAsRootOnServiceFiles() {
    QFETCH(QString, command);
    if (::geteuid() != 0) QSKIP("needs root");
    const passwd* nobody = ::getpwnam("nobody");
    QVERIFY(nobody);
    const QString dir = fTree.filePath("service-db");
    QVERIFY(QDir().mkpath(dir));
    const QString ini = fTree.filePath("conf/service.ini");
    QVERIFY(testenv::writeFile(ini, QStringLiteral("[DB]\ndbServer=localhost\n"
                                                   "[Databases]\ndb0=%1/DB.FDB\n[Databases_UNC]\ndb0=%1/DB.FDB\n")
                                        .arg(dir)
                                        .toUtf8()));
    QCOMPARE(::chown(QFile::encodeName(ini).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    QFile::remove(logPath());

    const testenv::ProgramResult r = run({"--ini", ini, command});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(QStringLiteral("runuser -u nobody -- norvik_backup --ini %1 %2").arg(ini, command)),
             qPrintable(r.err));
    QVERIFY2(!QFileInfo::exists(logPath()), "the job log was written as root");
    QVERIFY(QDir(dir).isEmpty());
  }

  // Nothing to back up is not a success either.
  void backupOnceWithoutDatabases() {
    QVERIFY(testenv::writeFile(iniPath(), "[DB]\ndbServer=localhost\n"));
    const testenv::ProgramResult r = run({"--ini", iniPath(), "--backup-once"});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("no databases configured"), qPrintable(r.err));
  }
};

QTEST_GUILESS_MAIN(TstCli)
#include "tst_cli.moc"
