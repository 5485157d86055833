// Restore and re-creation against the running server: our own archive, a
// plain .gbk and .fbk into new databases (rows intact, the chosen page
// size in the database); archives that cannot be used, a missing target
// folder, an existing target refused, in use or replaced, a restore that
// fails -- each leaving an existing database exactly as it was and nothing
// of the run behind, and no file but the run's own removed. A target named
// by symbolic links. Re-creation with another page size, the aside name
// when name1 is taken, the old file saved or deleted, a file under the
// backup's name left alone, and a failing backup and restore each putting
// the old database back.
#include <QtTest>

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>

#include <unistd.h>

#include "cab/cabfile.h"
#include "config/datamodule.h"
#include "engine/fileops.h"
#include "engine/jobs/restorefiles.h"
#include "engine/jobs/restoreprocedure.h"
#include "fbtestdb.h"
#include "firebird/fbconnection.h"
#include "firebird/fbservices.h"
#include "lang/konstanten.h"
#include "platform/tempfiles.h"
#include "testdoubles.h"
#include "testenv.h"

namespace {

using testdoubles::RecordingPrompts;

QStringList files(const QString& dir) {
  QStringList l = QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  l.sort();
  return l;
}

QByteArray digest(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash h(QCryptographicHash::Sha256);
  h.addData(&f);
  return h.result();
}


QString text(const char* key) { return getMessageText(QString::fromLatin1(key)); }

// Everything a procedure reports, in order.
struct Recorder {
  QStringList steps, lines;
  explicit Recorder(RestoreProcedure& p) {
    QObject::connect(&p, &RestoreProcedure::statusText, [this](int panel, const QString& t) {
      if (panel == RestoreProcedure::StepPanel) steps << t;
    });
    QObject::connect(&p, &RestoreProcedure::outputLine, [this](const QString& l) { lines << l; });
  }
};

} // namespace

class TstRestore : public QObject {
  Q_OBJECT

private:
  Tdm_data fData;
  QString fDir;
  int fCase = 0;
  fb::Login fLogin;

  QString makeFolder(const QString& name) {
    const QString d = fDir + '/' + name + QString::number(++fCase);
    if (!QDir().mkpath(d)) return {};
    QFile::setPermissions(d, QFileDevice::Permissions(0x7777));
    return d + '/';
  }

  // A backup of a fresh database with `rows` rows, written by the server.
  QString makeBackup(const QString& dir, const QString& name, int rows) {
    const QString db = dir + "src_" + QString::number(++fCase) + ".fdb";
    if (!fbtestdb::createDatabase(db, rows).isEmpty()) return {};
    fb::ServiceClient service;
    const fb::ServiceResult r = service.backup(fLogin, db, dir + name, false);
    QFile::remove(db);
    return r.ok && fb::backupSucceeded(r.lastLines) ? dir + name : QString();
  }

  // One of our archives of such a backup, as the backup job packs it.
  static QString pack(const QStringList& sources, const QString& archive) {
    TCABFile cab;
    cab.setCompressionType(typMSZIP);
    for (const QString& s : sources) cab.CABFileContents()->Add()->Name = s;
    cab.setCABFile(archive);
    return cab.Compress() ? archive : QString();
  }

  std::unique_ptr<RestoreProcedure> procedure(RecordingPrompts& prompts, int pageSize = 8192) {
    auto p = std::make_unique<RestoreProcedure>(fLogin, prompts);
    p->setPageSize(pageSize);
    p->setClock([] { return QDateTime(QDate(2013, 12, 24), QTime(2, 15)); });
    return p;
  }

private slots:
  void initTestCase() {
    fDir = testenv::makeServerWritableDir(QStringLiteral("restore"));
    QVERIFY(!fDir.isEmpty());
    dm_data = &fData;
    const auto login = testdoubles::useTestServer(fData);
    QVERIFY2(!login.user.isEmpty(), "no server login from the test fixture");
    fLogin = {fData.dbServer, fData.connectUsr, fData.connectPwd};
  }

  void cleanupTestCase() {
    dm_data = nullptr;
    if (!fDir.isEmpty()) QDir(fDir).removeRecursively();
  }

  // ------------------------------------------------------------ restore

  void restoreIntoNewDatabase_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("pageSize");
    QTest::newRow("our archive, 16384") << "cab" << 16384;
    QTest::newRow("plain .gbk, 8192") << "gbk" << 8192;
    QTest::newRow("plain .fbk, 4096") << "fbk" << 4096;
  }
  void restoreIntoNewDatabase() {
    QFETCH(QString, kind);
    QFETCH(int, pageSize);
    const QString src = makeFolder("src"), dst = makeFolder("dst");
    QString backup = makeBackup(src, "2013122402_MAIN." + QString(kind == "cab" ? "gbk" : kind), 37);
    QVERIFY(!backup.isEmpty());
    if (kind == "cab") {
      backup = pack({backup}, src + "2013122402_MAIN.cab");
      QVERIFY(!backup.isEmpty());
      QFile::remove(src + "2013122402_MAIN.gbk");
    }
    const QByteArray before = digest(backup);

    RecordingPrompts prompts;
    auto p = procedure(prompts, pageSize);
    Recorder rec(*p);
    QCOMPARE(p->restoreFromBackup(backup, dst + "new.fdb"), RestoreOutcome::Done);

    QCOMPARE(fbtestdb::countRows(dst + "new.fdb"), 37);
    QCOMPARE(fbtestdb::pageSize(dst + "new.fdb"), QString::number(pageSize));
    QStringList expected{text("MSG_RESTORE")};
    if (kind == "cab") expected << text("MSG_DECOMPRESS");
    expected << text("MSG_PROCESSING") << text("MSG_COPY") << text("MSG_DONE");
    QCOMPARE(rec.steps, expected);
    QVERIFY(!rec.lines.isEmpty());
    QVERIFY(prompts.warnings.isEmpty() && prompts.errors.isEmpty() && prompts.questions.isEmpty());
    // The backup stays as it was; nothing of the run is left anywhere.
    QCOMPARE(digest(backup), before);
    QCOMPARE(files(src), QStringList{QFileInfo(backup).fileName()});
    QCOMPARE(files(dst), QStringList{"new.fdb"});
  }

  // Archives that cannot be used, and a target folder that does not exist:
  // the existing database keeps every byte, nothing is left behind.
  void unusableInput_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("outcome");
    QTest::newRow("two files") << "two" << "MSG_CAB_FILES" << int(RestoreOutcome::NotStarted);
    QTest::newRow("truncated") << "truncated" << "MSG_ERR_DECOMPRESS" << int(RestoreOutcome::Failed);
    QTest::newRow("foreign") << "foreign" << "MSG_ERR_DECOMPRESS" << int(RestoreOutcome::NotStarted);
    QTest::newRow("no target folder") << "nofolder" << "MSG_ERR_COPY" << int(RestoreOutcome::NotStarted);
    QTest::newRow("missing backup") << "missing" << "MSG_UNKNOWN_FILE" << int(RestoreOutcome::NotStarted);
  }
  void unusableInput() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(int, outcome);
    const QString src = makeFolder("bad"), dst = makeFolder("keep");
    const QString gbk = makeBackup(src, "2013122402_MAIN.gbk", 5);
    QVERIFY(!gbk.isEmpty());
    QString archive = src + "2013122402_MAIN.cab";
    if (kind == "two") {
      QVERIFY(!makeBackup(src, "2013122402_OTHER.gbk", 3).isEmpty());
      QVERIFY(!pack({gbk, src + "2013122402_OTHER.gbk"}, archive).isEmpty());
      QFile::remove(src + "2013122402_OTHER.gbk");
    } else if (kind == "truncated") {
      QVERIFY(!pack({gbk}, archive).isEmpty());
      QFile f(archive);
      QVERIFY(f.resize(f.size() / 2));
    } else if (kind == "foreign") {
      QVERIFY(QFile::copy(gbk, archive));
    } else if (kind == "missing") {
      archive = src + "absent.cab";
    } else {
      QVERIFY(!pack({gbk}, archive).isEmpty());
    }
    QFile::remove(gbk);
    const QString target = kind == "nofolder" ? dst + "no/such/folder/new.fdb" : dst + "main.fdb";
    if (kind != "nofolder") QCOMPARE(fbtestdb::createDatabase(target, 9), QString());
    const QByteArray before = digest(target);
    const QStringList srcBefore = files(src);

    RecordingPrompts prompts;
    prompts.confirmAnswer = true;
    auto p = procedure(prompts);
    QCOMPARE(int(p->restoreFromBackup(archive, target)), outcome);

    const QString shown = (prompts.warnings + prompts.errors).join('|');
    const QString expected = text(message.toLatin1().constData()).section(QStringLiteral("%s"), 0, 0);
    QVERIFY2(shown.contains(expected), qPrintable(shown));
    QCOMPARE(digest(target), before);
    QCOMPARE(files(dst), kind == "nofolder" ? QStringList() : QStringList{"main.fdb"});
    QCOMPARE(files(src), srcBefore);
  }

  // Every backup streams from this machine into the server, so a backup on
  // a network mount (its universal name differs) needs no server path while
  // the target's folder is local. A target on a mount makes the run work
  // beside the backup: then the backup's server path is asked for, its
  // universal name offered, and cancelling changes nothing.
  void serverPathQuestion_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("targetOnMount");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("outcome");
    QTest::newRow("plain, local target") << "gbk" << false << false << 0 << int(RestoreOutcome::Done);
    QTest::newRow("archive, local target") << "cab" << false << false << 0 << int(RestoreOutcome::Done);
    QTest::newRow("target on a mount, answered") << "gbk" << true << true << 1 << int(RestoreOutcome::Done);
    QTest::newRow("target on a mount, cancelled") << "gbk" << true << false << 1 << int(RestoreOutcome::NotStarted);
  }
  void serverPathQuestion() {
    QFETCH(QString, kind);
    QFETCH(bool, targetOnMount);
    QFETCH(bool, answer);
    QFETCH(int, asked);
    QFETCH(int, outcome);
    const QString src = makeFolder("share"), dst = makeFolder("local");
    QString backup = makeBackup(src, "2013122402_MAIN.gbk", 3);
    QVERIFY(!backup.isEmpty());
    if (kind == "cab") {
      backup = pack({backup}, src + "2013122402_MAIN.cab");
      QVERIFY(!backup.isEmpty());
      QFile::remove(src + "2013122402_MAIN.gbk");
    }
    RecordingPrompts prompts;
    if (answer) prompts.text = backup;
    auto p = procedure(prompts);
    p->setServerNameOf([src, dst, targetOnMount](const QString& path) {
      if (path.startsWith(src)) return "//fileserver/share/" + path.mid(src.size());
      if (targetOnMount && path.startsWith(dst)) return "//fileserver/local/" + path.mid(dst.size());
      return path;
    });
    QCOMPARE(int(p->restoreFromBackup(backup, dst + "new.fdb")), outcome);
    QCOMPARE(prompts.textAsked.size(), asked);
    if (asked) QCOMPARE(prompts.textAsked[0], "//fileserver/share/" + QFileInfo(backup).fileName());
    QCOMPARE(fbtestdb::countRows(dst + "new.fdb"), outcome == int(RestoreOutcome::Done) ? 3 : -1);
    QCOMPARE(files(src), QStringList{QFileInfo(backup).fileName()});
  }

  // An existing target: No leaves it, in use refuses it, Yes replaces it
  // only once the new database is complete; a failing restore leaves it.
  void existingTarget_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("rowsAfter");
    QTest::newRow("answered no") << "no" << int(RestoreOutcome::NotStarted) << 9;
    QTest::newRow("in use") << "inuse" << int(RestoreOutcome::NotStarted) << 9;
    QTest::newRow("replaced") << "yes" << int(RestoreOutcome::Done) << 21;
    QTest::newRow("restore fails") << "badlogin" << int(RestoreOutcome::Failed) << 9;
  }
  void existingTarget() {
    QFETCH(QString, situation);
    QFETCH(int, outcome);
    QFETCH(int, rowsAfter);
    const QString dir = makeFolder("exist");
    const QString gbk = makeBackup(dir, "2013122402_MAIN.gbk", 21);
    QVERIFY(!gbk.isEmpty());
    const QString target = dir + "main.fdb";
    QCOMPARE(fbtestdb::createDatabase(target, 9), QString());
    const QByteArray before = digest(target);

    FbConnection conn;
    if (situation == "inuse") {
      conn.DatabaseName = "localhost:" + target;
      conn.Params = {"user_name=" + fLogin.user, "password=" + fLogin.password};
      conn.Connect();
    }
    RecordingPrompts prompts;
    prompts.confirmAnswer = situation != "no";
    auto p = procedure(prompts);
    if (situation == "badlogin") p->setLogin({fLogin.server, fLogin.user, fLogin.password + "-wrong"});
    QCOMPARE(int(p->restoreFromBackup(gbk, target)), outcome);
    conn.Disconnect();

    QCOMPARE(prompts.questions.size(), 1);
    QVERIFY(prompts.questions[0].contains(target));
    if (situation == "inuse") QVERIFY(prompts.errors.join('|').contains(target));
    if (situation == "badlogin") QVERIFY(!p->lastServerText().isEmpty());
    // (An attachment writes to the database's header, so only a file that
    // nobody opened keeps every byte.)
    if (rowsAfter == 9 && situation != "inuse") QCOMPARE(digest(target), before);
    QCOMPARE(fbtestdb::countRows(target), rowsAfter);
    QCOMPARE(files(dir), (QStringList{"2013122402_MAIN.gbk", "main.fdb"}));
  }

  // The temporary database is the run's own: files that only share the old
  // fixed names (the target itself, or beside it) and a temporary of a
  // living process keep every byte through a failed run; a killed run's
  // temporary database (a dead writer of this machine) goes.
  void failedRestoreTouchesOnlyItsOwnFiles_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("failure");
    QTest::newRow("target _RESTORE.FDB, login refused") << "_RESTORE.FDB" << "badlogin";
    QTest::newRow("target _RESTORE1.FDB, backup cut short") << "_RESTORE1.FDB" << "truncated";
    QTest::newRow("both names beside the target, backup cut short") << "main.fdb" << "truncated";
  }
  void failedRestoreTouchesOnlyItsOwnFiles() {
    QFETCH(QString, target);
    QFETCH(QString, failure);
    const QString dir = makeFolder("own");
    const QString gbk = makeBackup(dir, "2013122402_MAIN.gbk", 21);
    QVERIFY(!gbk.isEmpty());
    if (failure == "truncated") {
      QFile f(gbk);
      QVERIFY(f.resize(f.size() / 2));
    }
    QCOMPARE(fbtestdb::createDatabase(dir + target, 9), QString());
    const QDateTime yesterday = QDateTime::currentDateTimeUtc().addDays(-1);
    const QString host = tempfiles::hostTag();
    const QString living = QStringLiteral(".main.fdb.norvik-%1-%2-1.tmp").arg(host).arg(::getppid());
    const QString killed = QStringLiteral(".main.fdb.norvik-%1-%2-1.tmp").arg(host).arg(testenv::deadPid());
    QVERIFY(testenv::writeFile(dir + living, "another run, still at work", yesterday));
    QVERIFY(testenv::writeFile(dir + killed, "a killed run's database", yesterday));
    for (const QString& name : {QStringLiteral("_RESTORE.FDB"), QStringLiteral("_RESTORE1.FDB")})
      if (name != target) QCOMPARE(fbtestdb::createDatabase(dir + name, 3), QString());
    QMap<QString, QByteArray> before;
    for (const QString& f : files(dir))
      if (f != killed) before[f] = digest(dir + f);

    RecordingPrompts prompts;
    prompts.confirmAnswer = true;
    auto p = procedure(prompts);
    if (failure == "badlogin") p->setLogin({fLogin.server, fLogin.user, fLogin.password + "-wrong"});
    QCOMPARE(p->restoreFromBackup(gbk, dir + target), RestoreOutcome::Failed);

    QCOMPARE(files(dir), QStringList(before.keys()));
    for (auto it = before.cbegin(); it != before.cend(); ++it) QVERIFY2(digest(dir + it.key()) == it.value(), qPrintable(it.key()));
    QCOMPARE(fbtestdb::countRows(dir + target), 9);
  }

  // A target named by a symbolic link (or a chain of them, or one whose
  // file does not exist yet): the file at the end of the links gets the
  // restored or rebuilt database, the links stay. A chain that loops is
  // refused before anything is touched.
  void targetIsSymbolicLink_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("shape");
    QTest::newRow("restore, one relative link") << "restore" << "one";
    QTest::newRow("restore, chain of links") << "restore" << "chain";
    QTest::newRow("restore, link to a new file") << "restore" << "dangling";
    QTest::newRow("restore, links in a loop") << "restore" << "loop";
    QTest::newRow("re-creation, chain of links") << "recreate" << "chain";
  }
  void targetIsSymbolicLink() {
    QFETCH(QString, action);
    QFETCH(QString, shape);
    const QString real = makeFolder("real"), links = makeFolder("links");
    const QString gbk = makeBackup(real, "2013122402_MAIN.gbk", 21);
    QVERIFY(!gbk.isEmpty());
    const QString db = real + "main.fdb";
    if (shape != "dangling") QCOMPARE(fbtestdb::createDatabase(db, 9), QString());
    const QString link = links + "main.fdb";
    QMap<QString, QString> made;  // link -> what it says
    if (shape == "chain") {
      made = {{link, "hop.fdb"}, {links + "hop.fdb", db}};
    } else if (shape == "loop") {
      made = {{link, "hop.fdb"}, {links + "hop.fdb", "main.fdb"}};
    } else {
      made = {{link, QDir(links).relativeFilePath(db)}};
    }
    for (auto it = made.cbegin(); it != made.cend(); ++it)
      QVERIFY(::symlink(QFile::encodeName(it.value()).constData(), QFile::encodeName(it.key()).constData()) == 0);

    RecordingPrompts prompts;
    prompts.confirmAnswer = action == "restore";
    auto p = procedure(prompts, 16384);
    const RestoreOutcome outcome = action == "restore" ? p->restoreFromBackup(gbk, link) : p->doRecreateDB(link);

    for (auto it = made.cbegin(); it != made.cend(); ++it) {
      char said[4096] = {};
      QVERIFY2(::readlink(QFile::encodeName(it.key()).constData(), said, sizeof said - 1) > 0, qPrintable(it.key()));
      QCOMPARE(QFile::decodeName(said), it.value());
    }
    QCOMPARE(files(links), QStringList(made.keys()).replaceInStrings(links, QString()));
    if (shape == "loop") {
      QCOMPARE(outcome, RestoreOutcome::NotStarted);
      QVERIFY(!prompts.warnings.isEmpty());
      QCOMPARE(fbtestdb::countRows(db), 9);
      QCOMPARE(files(real), (QStringList{"2013122402_MAIN.gbk", "main.fdb"}));
      return;
    }
    QCOMPARE(outcome, RestoreOutcome::Done);
    QCOMPARE(fbtestdb::countRows(db), action == "restore" ? 21 : 9);
    QCOMPARE(fbtestdb::pageSize(db), QString("16384"));
    QCOMPARE(files(real), (QStringList{"2013122402_MAIN.gbk", "main.fdb"}));
    QCOMPARE(prompts.questions.size(), shape == "dangling" ? 0 : 1);
  }

  // ------------------------------------------------------------ re-creation

  // Page size 4096, the old file deleted ("No"): only the rebuilt database
  // is left, with its rows.
  void recreateDeletesOld() {
    const QString dir = makeFolder("rec");
    const QString db = dir + "MAIN.FDB";
    QCOMPARE(fbtestdb::createDatabase(db, 14), QString());
    QCOMPARE(fbtestdb::pageSize(db), QString("4096"));
    RecordingPrompts prompts;
    auto p = procedure(prompts, 16384);
    Recorder rec(*p);
    QCOMPARE(p->doRecreateDB(db), RestoreOutcome::Done);
    QCOMPARE(fbtestdb::pageSize(db), QString("16384"));
    QCOMPARE(fbtestdb::countRows(db), 14);
    QCOMPARE(rec.steps, (QStringList{QString(), text("MSG_BACKUP"), text("MSG_RESTORE"), text("MSG_DONE")}));
    QCOMPARE(prompts.questions, QStringList{text("MSG_SAVE_OLD")});
    QVERIFY(prompts.saveFileAsked.isEmpty());
    QCOMPARE(files(dir), QStringList{"MAIN.FDB"});
    QVERIFY(prompts.errors.isEmpty() && prompts.warnings.isEmpty());
  }

  // MAIN.FDB1 is taken: the database goes aside as MAIN.FDB2, the backup is
  // still named from MAIN; "Yes" and a chosen name keep the old database.
  void recreateKeepsOldUnderChosenName() {
    const QString dir = makeFolder("keep");
    const QString db = dir + "MAIN.FDB";
    QCOMPARE(fbtestdb::createDatabase(db, 6), QString());
    QFile taken(dir + "MAIN.FDB1");
    QVERIFY(taken.open(QIODevice::WriteOnly) && taken.write("other") == 5);
    taken.close();
    RecordingPrompts prompts;
    prompts.confirmAnswer = true;
    prompts.saveFile = dir + "saved.fdb";
    auto p = procedure(prompts, 4096);
    Recorder rec(*p);
    QCOMPARE(p->doRecreateDB(db), RestoreOutcome::Done);
    QCOMPARE(prompts.saveFileAsked, QStringList{dir + "MAIN_bak.fdb"});
    QCOMPARE(files(dir), (QStringList{"MAIN.FDB", "MAIN.FDB1", "saved.fdb"}));
    QCOMPARE(fbtestdb::countRows(db), 6);
    QCOMPARE(fbtestdb::countRows(dir + "saved.fdb"), 6);
    QVERIFY(rec.lines.join('\n').contains("MAIN_20131224_0215.gbk"));
  }

  // A file that happens to carry the name of the run's backup (a backup of
  // that minute made by hand) is neither written over nor removed, whether
  // the re-creation succeeds or its backup is refused.
  void recreateLeavesSameNamedFile_data() {
    QTest::addColumn<bool>("loginRefused");
    QTest::newRow("re-created") << false;
    QTest::newRow("backup refused") << true;
  }
  void recreateLeavesSameNamedFile() {
    QFETCH(bool, loginRefused);
    const QString dir = makeFolder("same");
    const QString db = dir + "MAIN.FDB";
    QCOMPARE(fbtestdb::createDatabase(db, 5), QString());
    const QString mine = dir + "MAIN_20131224_0215.gbk";  // the procedure's clock says 2013-12-24 02:15
    QVERIFY(testenv::writeFile(mine, "made by hand"));
    QFile::setPermissions(mine, QFileDevice::Permissions(0x6666));
    RecordingPrompts prompts;
    auto p = procedure(prompts);
    if (loginRefused) p->setLogin({fLogin.server, fLogin.user, fLogin.password + "-wrong"});
    QCOMPARE(p->doRecreateDB(db), loginRefused ? RestoreOutcome::Failed : RestoreOutcome::Done);
    QCOMPARE(files(dir), (QStringList{"MAIN.FDB", "MAIN_20131224_0215.gbk"}));
    QCOMPARE(digest(mine), QCryptographicHash::hash("made by hand", QCryptographicHash::Sha256));
    QCOMPARE(fbtestdb::countRows(db), 5);
  }

  // The backup is refused: the old database is back under its name and the
  // run leaves nothing.
  void recreateBackupFails() {
    const QString dir = makeFolder("recbad");
    const QString db = dir + "MAIN.FDB";
    QCOMPARE(fbtestdb::createDatabase(db, 8), QString());
    const QByteArray before = digest(db);
    RecordingPrompts prompts;
    auto p = procedure(prompts);
    p->setLogin({fLogin.server, fLogin.user, fLogin.password + "-wrong"});
    Recorder rec(*p);
    QCOMPARE(p->doRecreateDB(db), RestoreOutcome::Failed);
    QCOMPARE(rec.steps.last(), QString("Error bei Backup"));
    QCOMPARE(files(dir), QStringList{"MAIN.FDB"});
    QCOMPARE(digest(db), before);
    QVERIFY(prompts.questions.isEmpty());
  }

  // The backup is good but the restore runs out of room half-way (a small
  // file system): the partly restored file goes, the old database returns.
  void recreateRestoreFails() {
    const QString dir = makeFolder("recfull");
    testenv::TmpfsMount tmpfs(dir, "size=64m,mode=0777");
    if (!tmpfs.ok()) QSKIP("cannot mount a tmpfs here");
    const QString db = dir + "MAIN.FDB";
    QCOMPARE(fbtestdb::createDatabase(db, 300), QString());
    const QByteArray opts = "size=" + QByteArray::number(QFileInfo(db).size() + 256 * 1024);
    QVERIFY(tmpfs.remount(opts));

    RecordingPrompts prompts;
    auto p = procedure(prompts);
    QCOMPARE(p->doRecreateDB(db), RestoreOutcome::Failed);
    QCOMPARE(files(dir), QStringList{"MAIN.FDB"});
    QCOMPARE(fbtestdb::countRows(db), 300);
    QCOMPARE(fbtestdb::pageSize(db), QString("4096"));
  }

  // ------------------------------------------------------------ files

  // A copy never leaves a partial file under the target's name: a copy that
  // fails (a full file system) keeps the old target and leaves no temporary.
  void copyThroughTemporaryName() {
    const QString dir = makeFolder("copy");
    testenv::TmpfsMount tmpfs(dir, "size=1m,mode=0777");
    if (!tmpfs.ok()) QSKIP("cannot mount a tmpfs here");
    QTemporaryFile big;
    QVERIFY(big.open());
    QVERIFY(big.write(QByteArray(2 * 1024 * 1024, 'x')) > 0);
    big.close();
    QFile old(dir + "target.fdb");
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
    old.close();
    QVERIFY_THROWS_EXCEPTION(FileOpsError, copyFileContents(big.fileName(), dir + "target.fdb"));
    QCOMPARE(files(dir), QStringList{"target.fdb"});
    QCOMPARE(digest(dir + "target.fdb"), QCryptographicHash::hash("old", QCryptographicHash::Sha256));

    QTemporaryFile small;
    QVERIFY(small.open());
    QVERIFY(small.write("new") == 3);
    small.close();
    moveIntoPlace(small.fileName(), dir + "target.fdb"); // across file systems
    QCOMPARE(files(dir), QStringList{"target.fdb"});
    QCOMPARE(digest(dir + "target.fdb"), QCryptographicHash::hash("new", QCryptographicHash::Sha256));
    QVERIFY(!QFile::exists(small.fileName()));
  }
};

QTEST_GUILESS_MAIN(TstRestore)
#include "tst_restore.moc"
