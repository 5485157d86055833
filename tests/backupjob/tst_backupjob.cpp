// The backup job end to end against the real server, with databases the
// tests create: log lines, filed archives that cabextract accepts and that
// restore to the same rows, the test restore, interactive warnings, the
// folder error that ends the job, the guard against a second job, and the
// packing while the server writes: the archive holds the backup file as the
// server finished it, and a backup the server fails midway files nothing.
#include <QtTest>

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <sys/resource.h>

#include <csignal>
#include <limits>

#include "config/datamodule.h"
#include <unistd.h>

#include "engine/jobs/backupjob.h"
#include "engine/jobs/backupparts.h"
#include "engine/bkuphandler.h"
#include "engine/jobs/rotation.h"
#include "engine/jobs/streampack.h"
#include "firebird/fbservices.h"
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
  QStringList l = QDir(dir).entryList(QDir::Files);
  l.sort();
  return l;
}

const QDateTime kNow(QDate(2024, 3, 10), QTime(2, 0, 3));

} // namespace

class TstBackupJob : public QObject {
  Q_OBJECT

private:
  Tdm_data fData;
  QString fDir;
  int fCase = 0;

  struct Run : testdoubles::EngineRun<> {
    using EngineRun::EngineRun;
    QStringList sweeps;
  };

  // A fresh engine whose backup slot is the job under test and whose sweep
  // slot records the request.
  std::unique_ptr<Run> makeRun(const QDateTime& now = kNow) {
    auto r = std::make_unique<Run>(fDir + QStringLiteral("/log%1.txt").arg(++fCase), this);
    r->engine->setClock([now] { return now; });
    EngineJobs jobs = r->engine->jobs();
    jobs.backup = backupjob::doBackup;
    Run* raw = r.get();
    jobs.sweepDB = [raw](TfBkupHandler& e, bool manual, const QString& db) {
      raw->sweeps << QStringLiteral("%1 %2").arg(manual).arg(db);
      e.fShowWarnings = manual;  // as the real sweep does
    };
    r->engine->setJobs(jobs);
    return r;
  }

  // A database of `rows` rows of 1000 characters that hardly compress:
  // about one KiB of backup each. Empty, or isql's complaint.
  static QString makeWideDatabase(const QString& path, int rows) {
    const auto login = testenv::firebirdLogin();
    bool ok = false;
    const QString made = fbtestdb::runIsql(
        QStringLiteral("create database %1 user '%2' password '%3';\n"
                       "create table items (id integer not null primary key, name varchar(1000));\n"
                       "commit;\n"
                       "set term ^;\n"
                       "execute block as declare i integer = 0; begin\n"
                       "  while (i < %4) do begin\n"
                       "    insert into items values (:i, lpad('', 1000, uuid_to_char(gen_uuid()))); i = i + 1; end\n"
                       "end^\n"
                       "set term ;^\n"
                       "commit;\n")
            .arg(fbtestdb::sqlDatabaseName(path), login.user, login.password)
            .arg(rows),
        &ok);
    return ok ? QString() : made;
  }

  // The rows of the backup in `archive` (any cabinet of it), read by our
  // own reader and restored by the server; -1 when it cannot be read.
  int rowsIn(const QString& archive, const QString& scratch) {
    backupparts::BackupStream stream;
    QString why;
    if (stream.open(archive, why) != backupparts::BackupStream::Open::Ok || !stream.start(why)) {
      qWarning().noquote() << archive << why;
      return -1;
    }
    QFile out(scratch + "joined.gbk");
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return -1;
    char buf[65536];
    for (qint64 n; (n = stream.read(buf, sizeof buf)) > 0;) out.write(buf, n);
    out.close();
    if (!stream.finish(why, true)) return -1;
    QFile::remove(scratch + "restored.fdb");
    if (!backupjob::restoreDatabase(scratch + "restored.fdb", scratch + "joined.gbk")) return -1;
    return fbtestdb::countRows(scratch + "restored.fdb");
  }

  // A database folder of its own, writable by the server.
  QString makeDbFolder(const QString& name) {
    const QString d = fDir + '/' + name;
    if (!QDir().mkpath(d)) return {};
    QFile::setPermissions(d, QFileDevice::Permissions(0x7777));
    return d + '/';
  }

private slots:
  void initTestCase() {
    const auto l = testdoubles::useTestServer(fData);
    QVERIFY2(!l.user.isEmpty(), "no credentials from the Firebird test fixture");
    fDir = testenv::makeServerWritableDir(QStringLiteral("backupjob"));
    QVERIFY(!fDir.isEmpty());
    dm_data = &fData;
    fData.backupTimes = QStringList{"02:00"};
    fData.storageDays = 30;
  }

  void cleanupTestCase() {
    dm_data = nullptr;
    if (!fDir.isEmpty()) QDir(fDir).removeRecursively();
  }

  // Unattended: the wrong path gives an error line (and a mail), the second
  // database - named without extension - is backed up, packed and filed;
  // its archive passes cabextract's test and restores to the same rows.
  void unattendedTwoDatabases() {
    const QString dir = makeDbFolder("two");
    QCOMPARE(fbtestdb::createDatabase(dir + "MAIN", 120), QString());
    fData.dbNames = {entry(dir + "missing.fdb"), entry(dir + "MAIN")};

    auto run = makeRun();
    run->engine->doBackup(false, false, false);

    const QStringList lines = logLines(run->log);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].contains(dir + "missing.fdb -> " + getMessageText("MSG_ERROR_3") + " ("), qPrintable(lines[0]));
    QVERIFY2(lines[0].contains("No such file or directory"), qPrintable(lines[0]));
    QVERIFY2(lines[1].endsWith(dir + "MAIN -> 2024031002_MAIN.cab "), qPrintable(lines[1]));
    QCOMPARE(run->notifier.mails.size(), 1);
    QVERIFY(run->prompts.warnings.isEmpty());

    // Only the archive in short; nothing left in the database folder.
    QCOMPARE(files(dir + "short"), QStringList{"2024031002_MAIN.cab"});
    QCOMPARE(files(dir), QStringList{"MAIN"});
    QVERIFY(QFileInfo(dir + "middle").isDir() && QFileInfo(dir + "long").isDir());

    const QString archive = dir + "short/2024031002_MAIN.cab";
    QCOMPARE(QProcess::execute("cabextract", {"-q", "-t", archive}), 0);
    const QString out = makeDbFolder("two-out");
    QCOMPARE(QProcess::execute("cabextract", {"-q", "-d", out, archive}), 0);
    QCOMPARE(files(out), QStringList{"2024031002_MAIN.gbk"});
    QVERIFY(backupjob::restoreDatabase(out + "restored.fdb", out + "2024031002_MAIN.gbk"));
    QCOMPARE(fbtestdb::countRows(out + "restored.fdb"), 120);
  }

  // A database whose folder the server may not write into (it may still
  // write the database): the server cannot create the backup file, and the
  // error line says so, with the folder and the remedy, in every language,
  // never that the connection to the server failed.
  void folderTheServerCannotWrite_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("german") << "german";
    QTest::newRow("english") << "english";
    QTest::newRow("french") << "french";
    QTest::newRow("italian") << "italian";
    QTest::newRow("czech") << "czech";
  }
  void folderTheServerCannotWrite() {
    QFETCH(QString, language);
    const QString dir = makeDbFolder("closed-" + language);
    QCOMPARE(fbtestdb::createDatabase(dir + "MAIN.FDB", 5), QString());
    // The database stays the server's; the folder becomes root's alone.
    QVERIFY(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                           QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                           QFileDevice::ReadOther | QFileDevice::ExeOther));
    if (::geteuid() != 0) QSKIP("the folder must belong to another user than the server's (run as root)");
    fData.dbNames = {entry(dir + "MAIN.FDB")};
    fData.lngSync.setLanguage(language);
    auto restoreLanguage = qScopeGuard([this] { fData.lngSync.setLanguage(QString()); });

    auto run = makeRun();
    run->engine->doBackup(false, false, false);

    const QStringList lines = logLines(run->log);
    QCOMPARE(lines.size(), 1);
    const QString expected = getMessageTextWith("MSG_ERROR_15", dir);
    QVERIFY(!expected.isEmpty() && expected.contains("firebird") && expected.startsWith("ERR: "));
    if (language != "german") QVERIFY(expected != getMessageTextIn("MSG_ERROR_15", "german").replace("%s", dir));
    QVERIFY2(lines[0].contains(dir + "MAIN.FDB -> " + expected + " ("), qPrintable(lines[0]));
    QVERIFY2(!lines[0].contains(getMessageText("MSG_ERROR_3")), qPrintable(lines[0]));
    QCOMPARE(run->notifier.mails.size(), 1);
    QCOMPARE(files(dir), QStringList{"MAIN.FDB"});
    QVERIFY(QFile::setPermissions(dir, QFileDevice::Permissions(0x7777)));
  }

  // A backup larger than the part length (set small here, as a stand-in for
  // the folder limit of 2 GiB) is packed in parts as a cabinet set and
  // filed whole: every cabinet passes cabextract's test, cabextract unpacks
  // the set from its first cabinet, and the parts joined restore to the
  // same rows. The log line names the first cabinet.
  void splitBackup() {
    const QString dir = makeDbFolder("split");
    QCOMPARE(makeWideDatabase(dir + "MAIN.FDB", 15000), QString());
    fData.dbNames = {entry(dir + "MAIN.FDB")};
    qputenv("NORVIK_BACKUP_PART_BYTES", QByteArray::number(3 << 20));
    // The set is packed as the server writes: a packing that failed then
    // (and left the set to the finished file) says so.
    static QStringList notes;
    notes.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& msg) { notes << msg; });
    auto run = makeRun();
    run->engine->doBackup(false, false, false);
    qInstallMessageHandler(previous);
    qunsetenv("NORVIK_BACKUP_PART_BYTES");
    for (const QString& n : notes) QVERIFY2(!n.contains("packing while the server wrote failed"), qPrintable(n));

    const QStringList lines = logLines(run->log);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].endsWith(dir + "MAIN.FDB -> 2024031002_MAIN.cab "), qPrintable(lines[0]));
    const QStringList cabinets = files(dir + "short");
    QVERIFY2(cabinets.size() >= 3, qPrintable(cabinets.join(' ')));
    QVERIFY(cabinets.contains("2024031002_MAIN.cab") && cabinets.contains("2024031002-002_MAIN.cab"));
    QCOMPARE(files(dir), QStringList{"MAIN.FDB"});
    for (const QString& c : cabinets) QCOMPARE(QProcess::execute("cabextract", {"-q", "-t", dir + "short/" + c}), 0);

    const QString out = makeDbFolder("split-out");
    QCOMPARE(QProcess::execute("cabextract", {"-q", "-d", out, dir + "short/2024031002_MAIN.cab"}), 0);
    const QStringList parts = files(out);
    QVERIFY2(parts.size() >= 5 && parts.first() == "2024031002_MAIN.gbk.001", qPrintable(parts.join(' ')));
    QFile joined(out + "joined.gbk");
    QVERIFY(joined.open(QIODevice::WriteOnly));
    for (const QString& p : parts) {
      QFile part(out + p);
      QVERIFY(part.open(QIODevice::ReadOnly));
      QVERIFY(part.size() <= (3 << 20));
      joined.write(part.readAll());
    }
    joined.close();
    QVERIFY(backupjob::restoreDatabase(out + "restored.fdb", out + "joined.gbk"));
    QCOMPARE(fbtestdb::countRows(out + "restored.fdb"), 15000);
  }

  // Databases of one folder never share an archive name: a set's further
  // cabinets are not named like the archive of MANDANT.002.FDB, two
  // databases that differ only in the extension go by their whole names
  // (said once in the job log), and a set of a database whose name goes
  // beyond ASCII is written in UTF-8, so cabextract follows it. Every
  // archive restores to its own database's rows.
  void archiveNamesNeverCollide() {
    const QString dir = makeDbFolder("collide");
    const QString scratch = makeDbFolder("collide-out");
    const QList<QPair<QString, int>> dbs{{"MANDANT.FDB", 600}, {"MANDANT.002.FDB", 50}, {"MAIN.FDB", 60},
                                         {"MAIN.GDB", 70}, {"Müller.FDB", 700}};
    fData.dbNames.clear();
    for (const auto& [name, rows] : dbs) {
      QCOMPARE(makeWideDatabase(dir + name, rows), QString());
      fData.dbNames << entry(dir + name);
    }
    // MANDANT and Müller go into sets of two cabinets and more.
    qputenv("NORVIK_BACKUP_PART_BYTES", QByteArray::number(128 * 1024));
    auto run = makeRun();
    run->engine->doBackup(false, false, false);
    auto later = makeRun(kNow.addSecs(3600));
    later->engine->doBackup(false, false, false);
    qunsetenv("NORVIK_BACKUP_PART_BYTES");

    const QStringList lines = logLines(run->log);
    const QStringList notes = lines.filter("another database in the same folder has the same name");
    QCOMPARE(notes.size(), 2);
    QVERIFY2(notes[0].contains(dir + "MAIN.FDB -> archives are named yyyymmddhh_MAIN.FDB.cab"), qPrintable(notes[0]));
    QVERIFY2(notes[1].contains(dir + "MAIN.GDB -> archives are named yyyymmddhh_MAIN.GDB.cab"), qPrintable(notes[1]));
    QCOMPARE(logLines(later->log).filter("another database").size(), 0);
    QCOMPARE(lines.filter("ERR").size(), 0);
    for (const QString& a : {"MANDANT.cab", "MANDANT.002.cab", "MAIN.FDB.cab", "MAIN.GDB.cab", "Müller.cab"})
      QCOMPARE(lines.filter(QStringLiteral(" -> 2024031002_") + a).size(), 1);

    const QString shortDir = dir + "short/";
    QVERIFY(QFile::exists(shortDir + "2024031002-002_MANDANT.cab"));
    QVERIFY(QFile::exists(shortDir + "2024031002-002_Müller.cab"));
    for (const QString& c : files(shortDir)) QCOMPARE(QProcess::execute("cabextract", {"-q", "-t", shortDir + c}), 0);
    for (const QString& hour : {"2024031002", "2024031003"}) {
      QCOMPARE(rowsIn(shortDir + hour + "_MANDANT.cab", scratch), 600);
      QCOMPARE(rowsIn(shortDir + hour + "_MANDANT.002.cab", scratch), 50);
      QCOMPARE(rowsIn(shortDir + hour + "_MAIN.FDB.cab", scratch), 60);
      QCOMPARE(rowsIn(shortDir + hour + "_MAIN.GDB.cab", scratch), 70);
      QCOMPARE(rowsIn(shortDir + hour + "_Müller.cab", scratch), 700);
    }
    // cabextract follows the set of Müller from its first cabinet.
    const QString out = makeDbFolder("collide-cabextract");
    QCOMPARE(QProcess::execute("cabextract", {"-q", "-d", out, shortDir + "2024031003_Müller.cab"}), 0);
    const QStringList parts = files(out);
    QVERIFY2(parts.size() >= 4 && parts.first() == "2024031003_Müller.gbk.001", qPrintable(parts.join(' ')));
    QVERIFY(backupparts::archiveFiles(shortDir, "2024031003_Müller.cab").size() >= 2);
  }

  // Interactive: the failure is a warning through the prompts, no error
  // line and no mail; the success line is written all the same.
  void interactiveFailureIsWarning() {
    const QString dir = makeDbFolder("interactive");
    QCOMPARE(fbtestdb::createDatabase(dir + "main.fdb", 3), QString());
    fData.dbNames = {entry(dir + "missing.fdb"), entry(dir + "main.fdb")};

    auto run = makeRun();
    run->engine->doBackup(false, true, false);

    QCOMPARE(run->prompts.warnings.size(), 1);
    QVERIFY(run->prompts.warnings[0].startsWith(getMessageText("MSG_ERROR_3") + " ("));
    QVERIFY(run->notifier.mails.isEmpty());
    const QStringList lines = logLines(run->log);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].endsWith(dir + "main.fdb -> 2024031002_main.cab "), qPrintable(lines[0]));
  }

  // Test restore on: the sweep is started unattended, the scratch database
  // lands beside the backup (Unix server path) holding the same rows, the
  // archive is still made, and the states run 1, 2, 1, 3.
  void testRestoreBeforePacking() {
    const QString dir = makeDbFolder("restore");
    QCOMPARE(fbtestdb::createDatabase(dir + "main.fdb", 40), QString());
    fData.dbNames = {entry(dir + "main.fdb")};

    auto run = makeRun();
    QList<int> states;
    connect(run->engine.get(), &TfBkupHandler::activeEvent, this, [&](quint8 s) { states << s; });
    run->engine->doBackup(true, true, false);

    QCOMPARE(run->sweeps, QStringList{"0 " + dir + "main.fdb"});
    QVERIFY(run->prompts.warnings.isEmpty());
    QCOMPARE(fbtestdb::countRows(dir + "test_restore.fdb"), 40);
    QCOMPARE(files(dir + "short"), QStringList{"2024031002_main.cab"});
    QCOMPARE(states, (QList<int>{1, 2, 1, 3, 0}));
  }

  // A database named like the scratch database of the test restore, beside
  // another one: the other's test restore goes to a name of its own, and
  // both keep their own rows.
  void testRestoreNeverOverwritesAConfiguredDatabase() {
    const QString dir = makeDbFolder("scratchname");
    QCOMPARE(fbtestdb::createDatabase(dir + "main.fdb", 40), QString());
    QCOMPARE(fbtestdb::createDatabase(dir + "test_restore.fdb", 7), QString());
    fData.dbNames = {entry(dir + "main.fdb"), entry(dir + "test_restore.fdb")};

    auto run = makeRun();
    run->engine->doBackup(true, true, false);

    QVERIFY(run->prompts.warnings.isEmpty());
    QCOMPARE(fbtestdb::countRows(dir + "test_restore.fdb"), 7);
    QCOMPARE(fbtestdb::countRows(dir + "test_restore~2.fdb"), 7);  // the last test restore's
    QCOMPARE(files(dir + "short"), (QStringList{"2024031002_main.cab", "2024031002_test_restore.cab"}));
  }

  // A failed test restore: MSG_ERROR_5 (here interactive, after the
  // unattended sweep, so the backup's own mode must have been kept), for
  // this run's backup and for a killed run's that it takes up; each backup
  // file stays unpacked in the database folder, set aside under a name of
  // its own, and nothing is filed. A run of a later hour, without the test
  // restore, in a process started after they were written, files only its
  // own backup: a rejected one is never taken for a good one.
  void failedTestRestoreKeepsBackupFile() {
    const QString dir = makeDbFolder("badrestore");
    QCOMPARE(fbtestdb::createDatabase(dir + "main.fdb", 5), QString());
    QVERIFY(QDir().mkdir(dir + "test_restore.fdb"));  // a folder where the scratch database goes
    const QDateTime before = QDateTime::currentDateTime().addDays(-1);
    QVERIFY(testenv::writeFile(dir + "2024031001_main.gbk", "a killed run's backup", before));
    fData.dbNames = {entry(dir + "main.fdb")};

    auto run = makeRun();
    run->engine->doBackup(true, true, false);

    const QString error = getMessageText("MSG_ERROR_5");
    const QStringList rejected{"2024031001_main.gbk.rejected", "2024031002_main.gbk.rejected"};
    QCOMPARE(run->prompts.warnings,
             (QStringList{error + " (2024031001_main.gbk, left by a run that was interrupted; kept as " + rejected[0] +
                              ", never packed or filed)",
                          error + " (kept as " + rejected[1] + ", never packed or filed; the older " +
                              rejected[0] + " removed)"}));
    QVERIFY(logLines(run->log).isEmpty());
    // Only the newest rejected backup of a database stays.
    QCOMPARE(files(dir), (QStringList{rejected[1], "main.fdb"}));
    QVERIFY(!QFileInfo(dir + "short").exists());

    QFile kept(dir + rejected[1]);
    QVERIFY(kept.open(QIODevice::ReadWrite) && kept.setFileTime(before, QFileDevice::FileModificationTime));
    kept.close();
    auto later = makeRun(kNow.addSecs(3600));
    later->engine->doBackup(false, false, false);
    QCOMPARE(files(dir + "short"), QStringList{"2024031003_main.cab"});
    QCOMPARE(files(dir), (QStringList{rejected[1], "main.fdb"}));
  }

  // The server writes the backup where its path says; when this machine's
  // path names another folder the file is not there: an error, not a
  // success line for an archive that was never filed.
  void localPathElsewhereIsAnError() {
    const QString dir = makeDbFolder("serverside");
    const QString elsewhere = makeDbFolder("localside");
    QCOMPARE(fbtestdb::createDatabase(dir + "main.fdb", 2), QString());
    TDbItem item = entry(dir + "main.fdb");
    item.object = TStringObject(elsewhere + "main.fdb");
    fData.dbNames = {item};

    auto run = makeRun();
    run->engine->doBackup(false, false, false);
    const QStringList lines = logLines(run->log);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(getMessageText("MSG_ERROR_1") + " (" + elsewhere + "2024031002_main.gbk)"),
             qPrintable(lines[0]));
    QVERIFY(files(elsewhere).isEmpty());
  }

  // A backup folder that cannot be made ends the whole job with the error;
  // the next database is not backed up, the archive stays in its folder.
  void folderErrorEndsJob() {
    const QString dir = makeDbFolder("mkdir");
    const QString other = makeDbFolder("mkdir-other");
    QCOMPARE(fbtestdb::createDatabase(dir + "main.fdb", 2), QString());
    QCOMPARE(fbtestdb::createDatabase(other + "other.fdb", 2), QString());
    QFile blocker(dir + "middle");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    fData.dbNames = {entry(dir + "main.fdb"), entry(other + "other.fdb")};

    auto run = makeRun();
    QVERIFY_THROWS_EXCEPTION(BackupFolderError, run->engine->doBackup(false, false, false));
    QVERIFY(run->engine->isTimerEnabled());
    QVERIFY(files(dir).contains("2024031002_main.cab"));
    QCOMPARE(files(other), QStringList{"other.fdb"});
    QVERIFY(logLines(run->log).isEmpty());
  }

  // While one job is in its backup step, a second job returns at once: no
  // log line, no state, no backup file of its own.
  void secondJobDuringBackupStep() {
    const QString dir = makeDbFolder("guard");
    QCOMPARE(fbtestdb::createDatabase(dir + "big.fdb", 300000), QString());
    fData.dbNames = {entry(dir + "big.fdb")};

    auto first = makeRun();
    QVERIFY(first->engine->post([](TfBkupHandler& e) {
      e.doBackup(false, false, false);
      return 0;
    }));
    QElapsedTimer waited;
    waited.start();
    while (!backupjob::backupServiceAttached() && waited.elapsed() < 60000) QThread::usleep(500);
    QVERIFY2(backupjob::backupServiceAttached(), "the first job never reached its backup step");

    auto second = makeRun();
    QList<int> states;
    connect(second->engine.get(), &TfBkupHandler::activeEvent, this, [&](quint8 s) { states << s; });
    backupjob::doBackup(*second->engine, false, false);
    const bool stillInStep = backupjob::backupServiceAttached();

    QTRY_VERIFY_WITH_TIMEOUT(!first->engine->isBusy(), 120000);
    QVERIFY2(stillInStep, "the first job left its backup step before the check; nothing proven");
    QVERIFY(states.isEmpty());
    QVERIFY(!QFile::exists(second->log));
    QCOMPARE(logLines(first->log).size(), 1);
    QCOMPARE(files(dir + "short"), QStringList{"2024031002_big.cab"});
  }

  // A second backup in the same hour whose packing fails (here: the disk is
  // full, as a file-size limit makes it) keeps the archive of the first one
  // that still lies beside the database; the backup file stays for filing
  // and the failure is reported.
  void failedPackKeepsEarlierArchive() {
    const QString dir = makeDbFolder("packfails");
    const QString name = QStringLiteral("2024031002_MAIN.gbk");
    QFile gbk(dir + name);
    QVERIFY(gbk.open(QIODevice::WriteOnly));
    QRandomGenerator rng(11);
    for (int i = 0; i < 4 * 1024; ++i) {
      QByteArray chunk(1024, Qt::Uninitialized);
      for (char& c : chunk) c = char(rng.generate());
      QCOMPARE(gbk.write(chunk), qint64(chunk.size()));
    }
    gbk.close();
    const QByteArray earlier("the archive of the first backup of this hour");
    QFile cabFile(dir + "2024031002_MAIN.cab");
    QVERIFY(cabFile.open(QIODevice::WriteOnly));
    cabFile.write(earlier);
    cabFile.close();

    auto run = makeRun();
    run->engine->fShowWarnings = true;
    QString archive;
    bool packed = true;
    {
      const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
      rlimit saved{};
      getrlimit(RLIMIT_FSIZE, &saved);
      rlimit lim = saved;
      lim.rlim_cur = 1 << 20;
      QCOMPARE(setrlimit(RLIMIT_FSIZE, &lim), 0);
      packed = backupjob::compressBackup(*run->engine, dir, name, archive);
      setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, oldHandler);
    }
    QVERIFY(!packed);
    QCOMPARE(run->prompts.warnings.size(), 1);
    QVERIFY(run->prompts.warnings[0].startsWith(getMessageText("MSG_ERROR_1")));
    QCOMPARE(files(dir), (QStringList{"2024031002_MAIN.cab", "2024031002_MAIN.gbk"}));
    QFile kept(dir + "2024031002_MAIN.cab");
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), earlier);
    QCOMPARE(QFileInfo(dir + name).size(), qint64(4 << 20));
  }

  // The server writes a backup while it is packed: the archive holds the
  // very bytes of the finished backup file.
  void packingWhileServerWrites() {
    const QString dir = makeDbFolder("streamed");
    QCOMPARE(fbtestdb::createDatabase(dir + "main.fdb", 200000), QString());
    const QString gbk = dir + "2024031002_main.gbk", archive = dir + "2024031002_main.cab";

    backupjob::StreamPack pack;
    QVERIFY(pack.start({gbk}, archive, std::numeric_limits<qint64>::max()));
    fb::ServiceClient service;
    const fb::ServiceResult r =
        service.backup({fData.dbServer, fData.connectUsr, fData.connectPwd}, dir + "main.fdb", gbk, false);
    QVERIFY2(r.ok && fb::backupSucceeded(r.lastLines), qPrintable(r.error + r.lastLines.join('\n')));
    QVERIFY2(pack.finish(true), qPrintable(pack.error()));

    QCOMPARE(files(dir), (QStringList{"2024031002_main.cab", "2024031002_main.gbk", "main.fdb"}));
    const QString out = makeDbFolder("streamed-out");
    QCOMPARE(QProcess::execute("cabextract", {"-q", "-d", out, archive}), 0);
    QFile packed(out + "2024031002_main.gbk"), written(gbk);
    QVERIFY(packed.open(QIODevice::ReadOnly) && written.open(QIODevice::ReadOnly));
    QVERIFY(written.size() > 1000000);
    QCOMPARE(packed.size(), written.size());
    QVERIFY2(packed.readAll() == written.readAll(), "the archive differs from the backup file");
  }

  // The database is shut down while the server writes its backup: the
  // server's error is reported, and neither an archive nor the packing's
  // temporary file is left anywhere.
  void backupFailingMidwayFilesNothing_data() {
    QTest::addColumn<int>("partBytes");  // 0: one cabinet
    QTest::newRow("one cabinet") << 0;
    QTest::newRow("a set, pieces packed before the failure") << 65536;
  }
  void backupFailingMidwayFilesNothing() {
    QFETCH(int, partBytes);
    const QString dir = makeDbFolder(QStringLiteral("shutdown%1").arg(partBytes));
    QCOMPARE(fbtestdb::createDatabase(dir + "big.fdb", 300000), QString());
    fData.dbNames = {entry(dir + "big.fdb")};
    if (partBytes > 0) qputenv("NORVIK_BACKUP_PART_BYTES", QByteArray::number(partBytes));
    const auto unset = qScopeGuard([] { qunsetenv("NORVIK_BACKUP_PART_BYTES"); });
    // The packing's temporary files: for a set, the packed pieces.
    const auto spools = [&dir] {
      return QDir(dir).entryList({".2024031002_big.cab.norvik-*"}, QDir::Files | QDir::Hidden).size();
    };
    // The server writes under a temporary name that begins with the final one.
    const auto written = [&dir] {
      qint64 size = 0;
      for (const QFileInfo& f : QDir(dir).entryInfoList({".2024031002_big.gbk.*"}, QDir::Files | QDir::Hidden))
        size = std::max(size, f.size());
      return size;
    };

    auto run = makeRun();
    QVERIFY(run->engine->post([](TfBkupHandler& e) {
      e.doBackup(false, false, false);
      return 0;
    }));
    QElapsedTimer waited;
    waited.start();
    while (written() < 256 * 1024 && waited.elapsed() < 60000) QThread::usleep(500);
    QVERIFY2(written() >= 256 * 1024, "the server never began to write the backup");
    if (partBytes > 0) {
      while (spools() < 2 && waited.elapsed() < 60000) QThread::usleep(500);
      QVERIFY2(spools() >= 2, "no piece was packed while the server wrote");
    }
    const auto login = testenv::firebirdLogin();
    const int shut = QProcess::execute("gfix", {"-shut", "full", "-force", "0", "-user", login.user,
                                                "-password", login.password, "localhost:" + dir + "big.fdb"});
    QTRY_VERIFY_WITH_TIMEOUT(!run->engine->isBusy(), 120000);
    QCOMPARE(shut, 0);

    const QStringList lines = logLines(run->log);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(getMessageText("MSG_ERROR_3")) || lines[0].contains(getMessageText("MSG_ERROR_4")),
             qPrintable(lines[0]));
    QVERIFY(!QFileInfo(dir + "short").exists());
    const QStringList left = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    for (const QString& f : left)
      QVERIFY2(!f.contains(".cab"), qPrintable(f));
  }

  void names_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("backup");
    QTest::addColumn<QString>("testDb");
    QTest::newRow("windows server") << "D:\\DB\\MAIN.FDB" << "2013122402_MAIN.gbk" << "";
    QTest::newRow("no extension") << "D:\\DB\\MAIN" << "2013122402_MAIN.gbk" << "";
    QTest::newRow("unix server") << "/opt/db/main.fdb" << "2013122402_main.gbk"
                                 << "/opt/db/test_restore.fdb";
    QTest::newRow("dots in the name") << "/opt/db/main.v2.fdb" << "2013122402_main.v2.gbk"
                                      << "/opt/db/test_restore.fdb";
  }
  void names() {
    QFETCH(QString, server);
    QFETCH(QString, backup);
    QFETCH(QString, testDb);
    const QString name = backupjob::backupFileName(QDateTime(QDate(2013, 12, 24), QTime(2, 59, 59)), server);
    QCOMPARE(name, backup);
    QCOMPARE(backupjob::archiveNameFor(name), QString(backup).replace(".gbk", ".cab"));
    const QString serverBackup = server.left(server.lastIndexOf(server.contains('/') ? '/' : '\\') + 1) + name;
    const QString t = backupjob::testDatabasePath(serverBackup);
    if (testDb.isEmpty()) QVERIFY2(t.endsWith("/test_restore.fdb") && !t.startsWith("D:"), qPrintable(t));
    else QCOMPARE(t, testDb);
    // Never the name of a configured database.
    if (!testDb.isEmpty())
      QCOMPARE(backupjob::testDatabasePath(serverBackup, {server, "/opt/db/TEST_RESTORE.FDB", "/opt/db/test_restore~2.fdb"}),
               "/opt/db/test_restore~3.fdb");
  }
};

QTEST_GUILESS_MAIN(TstBackupJob)
#include "tst_backupjob.moc"
