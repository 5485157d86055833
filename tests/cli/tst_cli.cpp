// The program's command-line administration, run as a real process: a copy
// of the built program in a temporary tree (<tmp>/bin/<exe>, so its data
// folder and job log are <tmp>/data/), with a settings store of its own.
// The copy runs under another name than the program's, so copies that other
// tests run at the same time never count as "another copy".
#include <QtTest>


#include "config/datamodule.h"
#include "config/inifile.h"
#include "fbtestdb.h"
#include "testenv.h"

#include <sys/stat.h>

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
  // and leave hand-written keys and unknown sections alone. --ini is
  // remembered like every configuration that is loaded.
  void secretsFromStdin_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("mailPassword");
    QTest::newRow("db login") << "--set-db-login" << QByteArray("SYSDBA\nSecret$$x7\n") << "SYSDBA"
                              << "Secret$$x7" << "";
    QTest::newRow("db login, CR LF, no final line end")
        << "--set-db-login" << QByteArray("  guard \r\n p\xc3\xa4ss word ") << "guard" << QString::fromUtf8(" päss word ")
        << "";
    QTest::newRow("mail password") << "--set-mail-password" << QByteArray("m@il-Pw\xe2\x82\xac\n") << ""
                                   << "" << QString::fromUtf8("m@il-Pw€");
  }
  void secretsFromStdin() {
    QFETCH(QString, command);
    QFETCH(QByteArray, input);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, mailPassword);
    QVERIFY(testenv::writeFile(iniPath(), "; kept\n[DB]\ndbServer=fbhost\n[Mine]\nkey=value\n"));
    QFile::remove(fTree.filePath("xdg/norvik_backup/norvik_backup.conf"));

    const testenv::ProgramResult r = run({"--ini", iniPath(), command}, input);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));

    const QByteArray file = testenv::readFile(iniPath());
    for (const QString& secret : {password, mailPassword})
      if (!secret.isEmpty()) QVERIFY2(!file.contains(secret.trimmed().toUtf8()), file.constData());
    QVERIFY(file.startsWith("; kept\n"));
    QVERIFY(file.contains("[Mine]\nkey=value\n"));

    const auto dm = load(iniPath());
    QCOMPARE(dm->dbServer, QStringLiteral("fbhost"));
    QCOMPARE(dm->connectUsr, user);
    QCOMPARE(dm->connectPwd, password);
    QCOMPARE(dm->mailPwd, mailPassword);

    const QSettings store(fTree.filePath("xdg/norvik_backup/norvik_backup.conf"), QSettings::IniFormat);
    QCOMPARE(store.value("Data/inifile").toString(), iniPath());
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
    const testenv::ProgramResult r = run({"--ini", ini, "--set-db-login"}, "SYSDBA\nmasterkey\n");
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
    QTest::newRow("secret on the command line")
        << QStringList{"--set-db-login", "SYSDBA", "masterkey"} << QByteArray("u\np\n") << "\"SYSDBA\"";
    QTest::newRow("unknown option") << QStringList{"--set-mail-password", "--force"} << QByteArray("p\n")
                                    << "\"--force\"";
    QTest::newRow("two commands") << QStringList{"--set-db-login", "--backup-once"} << QByteArray("u\np\n")
                                  << "cannot be combined";
    QTest::newRow("--ini without file") << QStringList{"--set-db-login", "--ini"} << QByteArray("u\np\n")
                                        << "--ini needs a file name";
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
    QCOMPARE(v.out, QString("Norvik Backup Version 6.0.0  (28.06.2013)\n"));
    QCOMPARE(v.err, QString());
    const testenv::ProgramResult h = run({"--help"});
    QCOMPARE(h.exitCode, 0);
    QVERIFY(h.out.startsWith("Usage: norvik_backup"));
    QVERIFY(h.out.contains("--version"));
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
