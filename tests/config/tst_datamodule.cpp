// The data module: the file layout it writes, what it reads from files it
// did not write, the remembered path, and bad input.
#include <QtTest>

#include "config/datamodule.h"
#include "config/inifile.h"
#include "config/rememberedpath.h"
#include "config/scramble.h"
#include "testenv.h"

namespace {

void fillSample(Tdm_data& d) {
  d.dbServer = "fbserver";
  d.ss_name = QString::fromUtf8("Schule Nord");
  d.connectUsr = "sysdba";
  d.connectPwd = "masterkey";
  d.dir_copies = "/mnt/extern";
  d.host = "smtp.example.org";
  d.mailUsr = "backup";
  d.mailPwd = "geheim";
  d.mailAuth = true;
  d.senderEmail = "backup@example.org";
  d.receiveEmail_0 = "admin@example.org";
  d.receiveEmail_2 = "support@example.org";
  d.language = "english";
  d.storageDays = 30;
  d.port = 10002;
  d.startServer = true;
  d.sendMail = true;
  d.sendSupportRequest = false;
  d.dbNames = {TDbItem{"/srv/db/main.fdb", TStringObject("//fs/db/main.fdb")},
               TDbItem{"C:\\db\\lager.fdb", TStringObject("//winsrv/c/db/lager.fdb")}};
  d.backupTimes = {"02:00", "14:00"};
  d.testBackupTimes = {"02:00"};
  d.copyTimes = {"03:00"};
  d.restartTimes = {"04:00"};
}

} // namespace

class TstDataModule : public QObject {
  Q_OBJECT

  QTemporaryDir fDir;
  QString fSettingsDir;
  int fCase = 0;

  QString freshPath() { return fDir.filePath(QStringLiteral("case%1/norvik_backup.ini").arg(++fCase)); }

  // Loads a file written with the given bytes into a new data module.
  std::unique_ptr<Tdm_data> load(const QByteArray& bytes) {
    const QString path = freshPath();
    testenv::writeFile(path, bytes);
    auto d = std::make_unique<Tdm_data>();
    d->loadIni(path);
    return d;
  }

private slots:
  void initTestCase() {
    // Keep the remembered path away from the real user store.
    fSettingsDir = fDir.filePath("settings");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, fSettingsDir);
  }

  void writtenFromScratchMatchesFixture() {
    Tdm_data d;
    fillSample(d);
    const QString path = freshPath(); // its folder does not exist yet
    d.loadIni(path);
    fillSample(d); // loading read the (missing) file: all defaults
    QVERIFY2(d.writeIniFile(), qPrintable(d.lastError()));
    const QByteArray expected = testenv::readFile(QStringLiteral(CONFIG_FIXTURES "/from_scratch.ini"));
    QVERIFY(!expected.isEmpty());
    QCOMPARE(testenv::readFile(path), expected);

    // ... and reads back into the same fields.
    Tdm_data back;
    QVERIFY(back.loadIni(path));
    Tdm_data want;
    fillSample(want);
    QCOMPARE(back.dbServer, want.dbServer);
    QCOMPARE(back.ss_name, want.ss_name);
    QCOMPARE(back.connectUsr, want.connectUsr);
    QCOMPARE(back.connectPwd, want.connectPwd);
    QCOMPARE(back.mailPwd, want.mailPwd);
    QCOMPARE(back.mailAuth, want.mailAuth);
    QCOMPARE(back.receiveEmail_2, want.receiveEmail_2);
    QCOMPARE(back.storageDays, want.storageDays);
    QCOMPARE(back.port, want.port);
    QCOMPARE(back.startServer, want.startServer);
    QCOMPARE(back.sendSupportRequest, want.sendSupportRequest);
    QCOMPARE(back.dbNames.size(), 2);
    QCOMPARE(back.dbNames[1].text, want.dbNames[1].text);
    QCOMPARE(back.dbNames[1].localPath(), want.dbNames[1].localPath());
    QCOMPARE(back.backupTimes, want.backupTimes);
    QCOMPARE(back.testBackupTimes, want.testBackupTimes);
    QCOMPARE(back.copyTimes, want.copyTimes);
    QCOMPARE(back.restartTimes, want.restartTimes);
  }

  void freshStartGivesDefaultsAndRemembersDefaultPath() {
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "norvik_backup", "norvik_backup").clear();
    QCOMPARE(readRememberedIniPath(), QString());
    QCOMPARE(Tdm_data::defaultIniPath(), QCoreApplication::applicationDirPath() + "/../data/norvik_backup.ini");

    Tdm_data d;
    d.dbServer = "stale";
    d.backupTimes = {"01:00"};
    d.DataModuleCreate();
    QCOMPARE(readRememberedIniPath(), Tdm_data::defaultIniPath());
    QCOMPARE(d.defaultIni->fileName(), Tdm_data::defaultIniPath());
    QCOMPARE(d.dbServer, QString("localhost"));
    QCOMPARE(d.port, 10001);
    QCOMPARE(d.startServer, false);
    QCOMPARE(d.sendMail, true);
    QCOMPARE(d.sendSupportRequest, true);
    QCOMPARE(d.mailAuth, false);
    QCOMPARE(d.storageDays, 0);
    QVERIFY(d.dbNames.isEmpty());
    QVERIFY(d.backupTimes.isEmpty() && d.testBackupTimes.isEmpty() && d.copyTimes.isEmpty() &&
            d.restartTimes.isEmpty());
    QCOMPARE(d.lngSync.language(), QString());
    QVERIFY(!QFileInfo::exists(Tdm_data::defaultIniPath())); // reading creates nothing

    // The next start finds the remembered file, whatever the default is.
    const QString other = freshPath();
    QVERIFY(testenv::writeFile(other, "[DEFAULT]\nlanguage=french\n"));
    storeRememberedIniPath(other);
    Tdm_data next;
    next.DataModuleCreate();
    QCOMPARE(next.defaultIni->fileName(), other);
    QCOMPARE(next.lngSync.language(), QString("french"));
  }

  // Hour lists: any key names, file order, section names in any case.
  // [DEFAULT] deflate, read without regard to case and blanks; any other
  // value is ISA-L. Only the program's own configuration (dm_data) sets the
  // library of the cabinet writers; a working copy (the settings dialog's)
  // does not.
  void deflateLibrary() {
    QCOMPARE(load("[DEFAULT]\ndeflate= Zlib \n")->deflate, cab::DeflateEngine::Zlib);
    QCOMPARE(load("[DEFAULT]\ndeflate=gzip\n")->deflate, cab::DeflateEngine::Isal);
    QCOMPARE(load("[DEFAULT]\nlanguage=english\n")->deflate, cab::DeflateEngine::Isal);
    QCOMPARE(cab::deflateEngineInUse(), cab::DeflateEngine::Isal);

    const QString path = freshPath();
    QVERIFY(testenv::writeFile(path, "[DEFAULT]\ndeflate=zlib\n"));
    Tdm_data program;
    dm_data = &program;
    const auto back = qScopeGuard([] {
      dm_data = nullptr;
      cab::setConfiguredDeflateEngine(cab::DeflateEngine::Isal);
    });
    QVERIFY(program.loadIni(path));
    QCOMPARE(cab::deflateEngineInUse(), cab::DeflateEngine::Zlib);
  }

  void hourLists_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("backup");
    QTest::addColumn<QStringList>("copy");
    QTest::newRow("arbitrary key names, file order")
        << QByteArray("[BackupTimes]\nzz=23:00\nbT7=02:00\nfoo=05:00\n") << QStringList{"23:00", "02:00", "05:00"}
        << QStringList{};
    QTest::newRow("copyTimes lower case") << QByteArray("[copytimes]\ncT0=03:00\n") << QStringList{}
                                          << QStringList{"03:00"};
    QTest::newRow("copyTimes upper case") << QByteArray("[COPYTIMES]\nx=03:00\ny=04:00\n") << QStringList{}
                                          << QStringList{"03:00", "04:00"};
    QTest::newRow("as written") << QByteArray("[copyTimes]\ncT0=01:00\n\n[backuptimes]\nbT0=02:00\n")
                                << QStringList{"02:00"} << QStringList{"01:00"};
  }
  void hourLists() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, backup);
    QFETCH(QStringList, copy);
    auto d = load(file);
    QCOMPARE(d->backupTimes, backup);
    QCOMPARE(d->copyTimes, copy);
  }

  // "connectInfo": missing, empty, without "$$", and the split at the first "$$".
  void connectInfo_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("plain"); // before scrambling
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("missing") << false << QString() << QString() << QString();
    QTest::newRow("empty value") << true << QString() << QString() << QString();
    QTest::newRow("only the separator") << true << QString("$$") << QString() << QString();
    QTest::newRow("no separator") << true << QString("sysdba") << QString() << QString();
    QTest::newRow("user and password") << true << QString("sysdba$$masterkey") << QString("sysdba")
                                       << QString("masterkey");
    QTest::newRow("user holding $$") << true << QString("a$$b$$c") << QString("a") << QString("b$$c");
  }
  void connectInfo() {
    QFETCH(bool, present);
    QFETCH(QString, plain);
    QFETCH(QString, user);
    QFETCH(QString, password);
    Tdm_data w;
    const QString path = freshPath();
    w.loadIni(path);
    w.writeIniFile();
    IniFile ini(path);
    if (present) ini.writeString("DB", "connectInfo", scrambleConnectInfo(plain));
    else ini.eraseSection("DB");
    QVERIFY(ini.save());

    Tdm_data d;
    d.connectUsr = d.connectPwd = "stale";
    d.loadIni(path);
    QCOMPARE(d.connectUsr, user);
    QCOMPARE(d.connectPwd, password);
  }

  void databases_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("expected"); // "name|twin"
    QTest::newRow("pairs by position, keys ignored")
        << QByteArray("[Databases]\ndb0=/a.fdb\nx=/b.fdb\n[Databases_UNC]\nq=//s/a.fdb\ndb9=//s/b.fdb\n")
        << QStringList{"/a.fdb|//s/a.fdb", "/b.fdb|//s/b.fdb"};
    QTest::newRow("different key counts")
        << QByteArray("[Databases]\ndb0=/a.fdb\ndb1=/b.fdb\n[Databases_UNC]\ndb0=//s/a.fdb\n") << QStringList{};
    QTest::newRow("empty name or twin dropped")
        << QByteArray("[Databases]\ndb0=/a.fdb\ndb1=\ndb2=/c.fdb\n[Databases_UNC]\ndb0=\ndb1=//s/b\ndb2=//s/c\n")
        << QStringList{"/c.fdb|//s/c"};
    QTest::newRow("only one section") << QByteArray("[Databases]\ndb0=/a.fdb\n") << QStringList{};
  }
  void databases() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, expected);
    auto d = load(file);
    QStringList got;
    for (const TDbItem& i : d->dbNames) got << i.text + "|" + i.localPath();
    QCOMPARE(got, expected);

    // The next save leaves only what was read.
    QVERIFY(d->writeIniFile());
    Tdm_data again;
    again.loadIni(d->defaultIni->fileName());
    QCOMPARE(again.dbNames.size(), expected.size());
    IniFile ini(d->defaultIni->fileName());
    QCOMPARE(ini.readSection("Databases").size(), expected.size());
    QCOMPARE(ini.readSection("Databases_UNC").size(), expected.size());
  }

  void itemWithoutTwinKeepsTheList() {
    Tdm_data d;
    const QString path = freshPath();
    d.loadIni(path);
    d.dbNames = {TDbItem{"/a.fdb", TStringObject("/a.fdb")}, TDbItem{"/b.fdb", std::nullopt}};
    QVERIFY(d.writeIniFile());
    Tdm_data back;
    back.loadIni(path);
    QCOMPARE(back.dbNames.size(), 2);
    QCOMPARE(back.dbNames[1].localPath(), QString("/b.fdb"));
  }

  // Scrambled passwords may hold any UTF-16 unit; each must survive a save
  // and reload, in both scrambled keys and in a plain field.
  void hostilePasswordsRoundTrip_data() {
    QTest::addColumn<QString>("pwd");
    auto units = [](std::initializer_list<char16_t> u) {
      return QString(reinterpret_cast<const QChar*>(u.begin()), qsizetype(u.size()));
    };
    QTest::newRow("plain") << QString("masterkey");
    QTest::newRow("blanks at the ends") << QString("  pw  ");
    QTest::newRow("quotes around") << QString("\"pw\"");
    QTest::newRow("control characters") << units({0, 1, u'\t', u'\n', u'\r', 0x1F, 0x7F});
    QTest::newRow("above 126") << QString::fromUtf8("pässwörd€");
    // Units that the shift wraps past 65535, or moves into and out of the
    // surrogate range, so the stored text holds lone halves.
    QTest::newRow("wrap past 65535") << units({0xFFFF, 0xFFFE, 0xFFF0, 0xFFE7});
    QTest::newRow("into surrogates") << units({0xD7FF, 0xD7F0, 0xDBFF, 0xDFF0});
    QTest::newRow("lone surrogates") << units({0xD800, u'a', 0xDC00, 0xDFFF});
    QTest::newRow("escape look-alike") << QString("\\x{0041}\\x{");
    QTest::newRow("separator in password") << QString("a$$b");
    QTest::newRow("long") << QString(500, QChar(0xE000));
  }
  void hostilePasswordsRoundTrip() {
    QFETCH(QString, pwd);
    Tdm_data d;
    const QString path = freshPath();
    d.loadIni(path);
    d.connectUsr = "user" + pwd.left(3).remove("$");
    d.connectPwd = pwd;
    d.mailPwd = pwd;
    d.ss_name = pwd;
    QVERIFY(d.writeIniFile());
    Tdm_data back;
    QVERIFY(back.loadIni(path));
    QCOMPARE(back.connectPwd, pwd);
    QCOMPARE(back.connectUsr, d.connectUsr);
    QCOMPARE(back.mailPwd, pwd);
    QCOMPARE(back.ss_name, pwd);
    QCOMPARE(back.dbServer, QString("localhost")); // nothing leaked into other keys
  }

  void scrambleIsInverseForEveryUnit() {
    // Every unit at every key position (the key repeats every four).
    QString all(4 * 65536, Qt::Uninitialized);
    for (int i = 0; i < all.size(); ++i) all[i] = QChar(char16_t((i / 4) & 0xFFFF));
    QCOMPARE(unscramble(scramble(all)), all);
    QCOMPARE(unscrambleConnectInfo(scrambleConnectInfo(all)), all);
    QCOMPARE(scramble(QString()), QString());
    // A shift of 1..26 at every position, and two different keys.
    const QString s = scramble(QString(8, u'A'));
    for (QChar c : s) QVERIFY(c.unicode() > u'A' && c.unicode() <= u'A' + 26);
    QVERIFY(s != scrambleConnectInfo(QString(8, u'A')));
  }

  // Bad input gives defaults (or the truncated value), never a crash.
  void badInput_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("dbServer");
    QTest::newRow("empty file") << QByteArray() << 10001 << "localhost";
    QByteArray binary;
    for (int i = 0; i < 4096; ++i) binary += char((i * 7919) & 0xFF);
    QTest::newRow("binary") << binary << 10001 << "localhost";
    QTest::newRow("port abc") << QByteArray("[USB]\nport=abc\n") << 10001 << "localhost";
    // Out of range: kept, so the server can name it when it refuses to start.
    QTest::newRow("port 70000") << QByteArray("[USB]\nport=70000\n") << 70000 << "localhost";
    QTest::newRow("port 0") << QByteArray("[USB]\nport=0\n") << 0 << "localhost";
    QTest::newRow("port in hex") << QByteArray("[USB]\nport=$1F90\n") << 8080 << "localhost";
    QTest::newRow("100000 characters") << QByteArray("[DB]\ndbServer=" + QByteArray(100000, 'h') + "\n")
                                       << 10001 << QString(2047, u'h');
  }
  void badInput() {
    QFETCH(QByteArray, file);
    QFETCH(int, port);
    QFETCH(QString, dbServer);
    auto d = load(file);
    QCOMPARE(d->port, port);
    QCOMPARE(d->dbServer, dbServer);
    QVERIFY(d->dbNames.isEmpty());
  }

  void unreadableFileIsNotOverwritten() {
    const QString path = freshPath();
    QVERIFY(QDir().mkpath(path)); // a folder where the file should be
    Tdm_data d;
    QVERIFY(!d.loadIni(path));
    QVERIFY(d.lastError().contains(path));
    QCOMPARE(d.dbServer, QString("localhost"));
    QCOMPARE(readRememberedIniPath(), path); // remembered all the same
    QVERIFY(!d.writeIniFile());
    QVERIFY(QFileInfo(path).isDir());
  }

  void unknownSectionsSurviveASave() {
    auto d = load("; kept comment\n[Custom]\nmine=1\n\n[DB]\ndbServer=old\nextra=2\n"
                  "[USB]\nTrustedHosts=127.0.0.1, 10.1.0.0/16\nlistenaddress=127.0.0.1, ::1\n");
    QCOMPARE(d->trustedHosts, std::optional<QString>("127.0.0.1, 10.1.0.0/16"));
    QCOMPARE(d->listenAddress, std::optional<QString>("127.0.0.1, ::1"));
    d->dbServer = "new";
    QVERIFY(d->writeIniFile());
    IniFile ini(d->defaultIni->fileName());
    // The trusted hosts and listen addresses of the command server are
    // read, never written.
    QCOMPARE(ini.readString("USB", "trustedHosts", "-"), QString("127.0.0.1, 10.1.0.0/16"));
    QCOMPARE(ini.readString("USB", "listenAddress", "-"), QString("127.0.0.1, ::1"));
    QCOMPARE(ini.readString("Custom", "mine", "-"), QString("1"));
    QCOMPARE(ini.readString("DB", "extra", "-"), QString("2"));
    QCOMPARE(ini.readString("DB", "dbServer", "-"), QString("new"));
    QVERIFY(ini.toBytes().startsWith("; kept comment\n"));
  }

  // A save of the settings changes the lines of what changed and nothing
  // else: a hand-written file keeps its CR LF, comments (also between the
  // databases), blanks, the order of its sections and its unknown keys.
  void aSaveChangesOnlyWhatChanged() {
    const QByteArray login = IniFile::encodeValue(scrambleConnectInfo("SYSDBA$$pw")).toUtf8();
    const QByteArray head = "; Norvik Backup, site Nord\r\n"
                            "[USB]\r\nport=10001\r\nstartServer=0\r\ntrustedHosts=127.0.0.1\r\n\r\n"
                            "[Databases]\r\n; the main database\r\ndb0=/srv/db/main.fdb\r\n; stock\r\n"
                            "db1 = /srv/db/lager.fdb\r\n\r\n"
                            "[Databases_UNC]\r\ndb0=/srv/db/main.fdb\r\ndb1=/srv/db/lager.fdb\r\n\r\n"
                            "[BackupTimes]\r\nbT0=02:00\r\n";
    const QByteArray tail = "; night only\r\n\r\n"
                            "[DB]\r\n";
    const QByteArray rest = "ss_name=Nord\r\nconnectInfo=" + login + "\r\nmine=kept\r\n\r\n"
                            "[EMAIL]\r\nhost=127.0.0.1\r\nmailUsr=\r\nmailPwd=\r\nmailAuth=0\r\n"
                            "senderEmail=\r\nreceiveEmail_0=\r\nreceiveEmail_1=\r\nreceiveEmail_2=\r\n"
                            "receiveEmail_3=\r\n\r\n"
                            "[Custom]\r\nx=1\r\n\r\n"
                            "[COPIES]\r\ndir_copies=\r\n\r\n"
                            "[DEFAULT]\r\nlanguage=english\r\nstorageDays=30\r\nsendMail=0\r\nsendSupportRequest=0\r\n";
    auto d = load(head + tail + "dbServer = 127.0.0.1\r\n" + rest);
    QCOMPARE(d->dbNames.size(), 2);
    d->dbServer = "127.0.0.2";
    d->backupTimes << "03:00";
    QVERIFY2(d->writeIniFile(), qPrintable(d->lastError()));
    QCOMPARE(testenv::readFile(d->defaultIni->fileName()),
             head + "bT1=03:00\r\n" + tail + "dbServer=127.0.0.2\r\n" + rest);
  }

  void unwritableRememberedPathStore() {
    // The store's folder cannot be created: a file stands in its way.
    const QString blocker = fDir.filePath("blocker");
    QVERIFY(testenv::writeFile(blocker, "x"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, blocker + "/sub");
    const QString path = freshPath();
    QVERIFY(testenv::writeFile(path, "[DB]\ndbServer=fbhost\n"));
    Tdm_data d;
    const bool ok = d.loadIni(path);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, fSettingsDir);
    QVERIFY(!ok);
    QVERIFY2(d.lastError().contains("configuration path"), qPrintable(d.lastError()));
    QCOMPARE(d.dbServer, QString("fbhost")); // the file is read all the same
  }
};

QTEST_GUILESS_MAIN(TstDataModule)
#include "tst_datamodule.moc"
