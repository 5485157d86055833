// The external copy over prepared archive folders: which archive is copied,
// the empty target of a scheduled and of a manual run, targets that cannot
// be made or written, archives larger than the free space (on a small
// tmpfs, and with given free-space answers for sizes no test disk holds),
// a copy that fails half-way, and repeated runs.
#include <QtTest>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <unistd.h>

#include "config/datamodule.h"
#include "engine/bkuphandler.h"
#include "engine/jobs/backupparts.h"
#include "engine/jobs/copyjob.h"
#include "engine/userprompts.h"
#include "lang/konstanten.h"
#include "platform/cancelflag.h"
#include "testdoubles.h"
#include "testenv.h"

namespace {

using testdoubles::entry;
using testdoubles::logLines;

// Errors land among the warnings: one list holds all that the copy reported.
class RecordingPrompts : public testdoubles::RecordingPrompts {
public:
  void error(const QString& t) override { warnings << t; }
};

class RecordingNotifier : public LogNotifier {
public:
  int sent = 0;
  bool sendLogMail(const QString&) override { return ++sent, true; }
  bool sendLogSupportRequest(const QString&) override { return ++sent, true; }
};

QStringList files(const QString& dir) {
  QStringList l = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
  l.sort();
  return l;
}

QString msg(const char* key) { return getMessageText(QString::fromLatin1(key)); }
QString msg8(const QString& path) { return msg("MSG_ERROR_8").replace("%s", path); }

const QDateTime kBase(QDate(2024, 3, 10), QTime(2, 0));

// A tmpfs mounted for one test and unmounted when it ends.
class TmpMount {
public:
  TmpMount(const QString& where, const QString& options) : fWhere(where) {
    QDir().mkpath(where);
    fMounted = ::mount("tmpfs", QFile::encodeName(where).constData(), "tmpfs", 0,
                       options.toLatin1().constData()) == 0;
  }
  ~TmpMount() {
    if (fMounted) ::umount2(QFile::encodeName(fWhere).constData(), MNT_DETACH);
  }
  bool ok() const { return fMounted; }
  bool remountReadOnly() {
    return ::mount("tmpfs", QFile::encodeName(fWhere).constData(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                   nullptr) == 0;
  }

private:
  QString fWhere;
  bool fMounted = false;
};

} // namespace

class TstCopyJob : public QObject {
  Q_OBJECT

private:
  Tdm_data fData;
  QTemporaryDir fTmp;
  int fCase = 0;

  using Run = testdoubles::EngineRun<RecordingPrompts, RecordingNotifier>;

  std::unique_ptr<Run> makeRun() {
    return std::make_unique<Run>(fTmp.filePath(QStringLiteral("log%1.txt").arg(++fCase)), this);
  }

  // A database folder with a short folder; returns the database path.
  QString makeDb(const QString& name) {
    const QString d = fTmp.filePath(name + QString::number(++fCase));
    QDir().mkpath(d + "/short");
    return d + "/" + name + ".fdb";
  }
  static QString shortOf(const QString& db) { return QFileInfo(db).path() + "/short/"; }
  QString freshTarget() { return fTmp.filePath(QStringLiteral("target%1").arg(++fCase)); }

  static const QList<int> kCopyStates;

private slots:
  void initTestCase() {
    QVERIFY(fTmp.isValid());
    dm_data = &fData;
  }
  void cleanupTestCase() { dm_data = nullptr; }
  void init() {
    fData.dir_copies.clear();
    fData.dbNames.clear();
  }

  // The newest .cab of short goes, under its own name, with its content and
  // time; a newer .gbk is never copied; a missing target folder is made
  // with its parents. The log line names the archive and the target.
  void copiesNewestArchive() {
    const QString db = makeDb("MAIN");
    const QString s = shortOf(db);
    QVERIFY(testenv::writeFile(s + "2024030902_MAIN.cab", "older", kBase.addDays(-1)));
    QVERIFY(testenv::writeFile(s + "2024031002_MAIN.cab", "newest", kBase));
    QVERIFY(testenv::writeFile(s + "2024030802_MAIN.CAB", "old, capital extension", kBase.addDays(-2)));
    QVERIFY(testenv::writeFile(s + "2024031014_MAIN.gbk", "newer backup, not packed", kBase.addSecs(3600)));
    fData.dbNames = {entry(db)};
    fData.dir_copies = freshTarget() + "/deeper/still";

    auto run = makeRun();
    run->engine->doCopy(false);

    QCOMPARE(files(fData.dir_copies), QStringList{"2024031002_MAIN.cab"});
    const QString copy = fData.dir_copies + "/2024031002_MAIN.cab";
    QCOMPARE(testenv::readFile(copy), QByteArray("newest"));
    QCOMPARE(QFileInfo(copy).lastModified(), kBase);
    const QStringList lines = logLines(run->log);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].endsWith("  " + s + "2024031002_MAIN.cab -> " + fData.dir_copies + " "), qPrintable(lines[0]));
    QCOMPARE(run->states, kCopyStates);
    QCOMPARE(run->engine->fActDBName, db);
  }

  // A backup packed in parts goes whole: the set's first cabinet is the
  // newest archive even when its further cabinets were written later, and
  // every cabinet is copied. When one cabinet cannot be copied, none of the
  // set stays at the target.
  void copiesWholeSet() {
    const QString db = makeDb("MAIN");
    const QString s = shortOf(db);
    QByteArray backup;
    for (int i = 0; i < 200000; ++i) backup += QByteArray::number(i * 7919 % 100003) + ' ';
    QVERIFY(testenv::writeFile(s + "2024031002_MAIN.gbk", backup));
    qputenv("NORVIK_BACKUP_PART_BYTES", "65536");
    backupparts::packSet(s, "2024031002_MAIN.gbk", "2024031002_MAIN.cab", {});
    qunsetenv("NORVIK_BACKUP_PART_BYTES");
    QVERIFY(QFile::remove(s + "2024031002_MAIN.gbk"));
    const QStringList set = files(s);
    QVERIFY2(set.size() >= 3, qPrintable(set.join(' ')));
    for (const QString& f : set) {
      QFile file(s + f);
      QVERIFY(file.open(QIODevice::ReadWrite));
      QVERIFY(file.setFileTime(f == "2024031002_MAIN.cab" ? kBase : kBase.addSecs(60), QFileDevice::FileModificationTime));
    }
    QVERIFY(testenv::writeFile(s + "2024030902_MAIN.cab", "older", kBase.addDays(-1)));
    fData.dbNames = {entry(db)};

    // A folder in the way of the first cabinet: that copy fails.
    fData.dir_copies = freshTarget();
    QVERIFY(QDir().mkpath(fData.dir_copies + "/2024031002_MAIN.cab"));
    auto failed = makeRun();
    failed->engine->doCopy(false);
    QCOMPARE(files(fData.dir_copies), QStringList());
    QCOMPARE(failed->prompts.warnings.size() + logLines(failed->log).size(), 1);

    fData.dir_copies = freshTarget();
    auto run = makeRun();
    run->engine->doCopy(false);
    QCOMPARE(files(fData.dir_copies), set);
    for (const QString& f : set) QCOMPARE(testenv::readFile(fData.dir_copies + '/' + f), testenv::readFile(s + f));
    const QStringList lines = logLines(run->log);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(s + "2024031002_MAIN.cab -> "), qPrintable(lines[0]));
    QCOMPARE(QProcess::execute("cabextract", {"-q", "-t", fData.dir_copies + "/2024031002_MAIN.cab"}), 0);
  }

  // Three databases in one folder, one of them with a set: each one's own
  // newest archive goes, the set with every cabinet, also for a database
  // whose newest archive is older than its neighbours'; an archive of
  // another name (not a database's) is no database's.
  void eachDatabaseItsOwn() {
    const QString dir = fTmp.filePath(QStringLiteral("three%1").arg(++fCase)) + '/';
    const QString s = dir + "short/";
    QVERIFY(QDir().mkpath(s));
    QByteArray backup;
    for (int i = 0; i < 60000; ++i) backup += QByteArray::number(i * 7919 % 100003) + ' ';
    QVERIFY(testenv::writeFile(s + "2024031002_BIG.gbk", backup));
    qputenv("NORVIK_BACKUP_PART_BYTES", "65536");
    backupparts::packSet(s, "2024031002_BIG.gbk", "2024031002_BIG.cab", {});
    qunsetenv("NORVIK_BACKUP_PART_BYTES");
    QVERIFY(QFile::remove(s + "2024031002_BIG.gbk"));
    const QStringList set = files(s);
    QVERIFY2(set.size() >= 2, qPrintable(set.join(' ')));
    for (const QString& f : set) {
      QFile file(s + f);
      QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(kBase, QFileDevice::FileModificationTime));
    }
    QVERIFY(testenv::writeFile(s + "2024030902_BIG.cab", "big, older", kBase.addDays(-1)));
    QVERIFY(testenv::writeFile(s + "2024031102_A.cab", "a, newest of the folder", kBase.addDays(1)));
    QVERIFY(testenv::writeFile(s + "2024031002_A.cab", "a, older", kBase));
    QVERIFY(testenv::writeFile(s + "2024030802_OLD.cab", "old's only", kBase.addDays(-2)));
    QVERIFY(testenv::writeFile(s + "2024031202_NOBODY.cab", "no database's", kBase.addDays(2)));
    fData.dbNames = {entry(dir + "BIG.FDB"), entry(dir + "A.FDB"), entry(dir + "OLD.FDB")};
    fData.dir_copies = freshTarget();

    auto run = makeRun();
    run->engine->doCopy(false);

    QStringList expected = set;
    expected << "2024030802_OLD.cab" << "2024031102_A.cab";
    expected.sort();
    QCOMPARE(files(fData.dir_copies), expected);
    for (const QString& f : expected) QCOMPARE(testenv::readFile(fData.dir_copies + '/' + f), testenv::readFile(s + f));
    QCOMPARE(logLines(run->log).size(), 3);
    QCOMPARE(QProcess::execute("cabextract", {"-q", "-t", fData.dir_copies + "/2024031002_BIG.cab"}), 0);
  }

  // Equal times: the archive listed first by the directory (as `ls -U`
  // shows it) is the one copied, and only that one.
  void equalTimesFirstListed() {
    const QString db = makeDb("TIE");
    const QString s = shortOf(db);
    for (const char* n : {"2024031002_TIE.cab", "2024031003_TIE.cab", "2024031001_TIE.cab"})
      QVERIFY(testenv::writeFile(s + n, n, kBase));
    QProcess ls;
    ls.start("ls", {"-U", "-1", s});
    QVERIFY(ls.waitForFinished());
    const QStringList listed = QString::fromUtf8(ls.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(listed.size(), 3);
    QCOMPARE(QFileInfo(copyjob::newestArchive(s)).fileName(), listed.first());

    fData.dbNames = {entry(db)};
    fData.dir_copies = freshTarget();
    auto run = makeRun();
    run->engine->doCopy(false);
    QCOMPARE(files(fData.dir_copies), QStringList{listed.first()});
  }

  // Nothing to copy: no short folder, or only .gbk files in it. Nothing is
  // copied and nothing reported, but the job ran (states 4, 0).
  void nothingToCopy() {
    const QString noShort = fTmp.filePath("noshort/db.fdb");
    QDir().mkpath(QFileInfo(noShort).path());
    const QString gbkOnly = makeDb("GBK");
    QVERIFY(testenv::writeFile(shortOf(gbkOnly) + "2024031002_GBK.gbk", "backup", kBase));
    fData.dbNames = {entry(noShort), entry(gbkOnly)};
    fData.dir_copies = freshTarget();
    auto run = makeRun();
    run->engine->doCopy(false);
    QVERIFY(files(fData.dir_copies).isEmpty());
    QVERIFY(logLines(run->log).isEmpty());
    QCOMPARE(run->states, kCopyStates);
  }

  // No target in a scheduled run: MSG_ERROR_6 in the log, no notification,
  // no state. In a manual run the folder picker decides: cancelled, nothing
  // at all; a folder chosen, the copy lands there and the setting stays.
  void emptyTarget() {
    const QString db = makeDb("E");
    QVERIFY(testenv::writeFile(shortOf(db) + "2024031002_E.cab", "e", kBase));
    fData.dbNames = {entry(db)};

    auto scheduled = makeRun();
    scheduled->engine->doCopy(false);
    QStringList lines = logLines(scheduled->log);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].endsWith(" -> " + msg("MSG_ERROR_6") + " "), qPrintable(lines[0]));
    QCOMPARE(scheduled->notifier.sent, 0);
    QCOMPARE(scheduled->prompts.folderAsked, 0);
    QVERIFY(scheduled->states.isEmpty());

    auto cancelled = makeRun();
    cancelled->engine->doCopy(true);
    QCOMPARE(cancelled->prompts.folderAsked, 1);
    QVERIFY(cancelled->states.isEmpty());
    QVERIFY(cancelled->prompts.warnings.isEmpty());
    QVERIFY(logLines(cancelled->log).isEmpty());

    auto picked = makeRun();
    const QString chosen = freshTarget();
    picked->prompts.folder = chosen;
    picked->engine->doCopy(true);
    QCOMPARE(files(chosen), QStringList{"2024031002_E.cab"});
    QVERIFY(fData.dir_copies.isEmpty());
    QCOMPARE(picked->states, kCopyStates);
  }

  void uncreatableTarget_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("manual");
    QTest::newRow("target is a file") << "file" << false;
    QTest::newRow("parent is a file") << "under-file" << false;
    QTest::newRow("on a read-only file system") << "read-only" << false;
    QTest::newRow("target is a file, manual") << "file" << true;
  }

  // A target that cannot be made: MSG_ERROR_8 with the path once, whatever
  // the number of databases, never notified; the job ends there.
  void uncreatableTarget() {
    QFETCH(QString, kind);
    QFETCH(bool, manual);
    const QString file = fTmp.filePath(QStringLiteral("plain%1").arg(++fCase));
    QVERIFY(testenv::writeFile(file, "not a folder"));
    std::unique_ptr<TmpMount> ro;
    if (kind == "file") fData.dir_copies = file;
    else if (kind == "under-file") fData.dir_copies = file + "/copies";
    else {
      ro = std::make_unique<TmpMount>(fTmp.filePath(QStringLiteral("ro%1").arg(++fCase)), "size=1m");
      if (!ro->ok() || !ro->remountReadOnly()) QSKIP("cannot mount a read-only tmpfs here");
      fData.dir_copies = fTmp.filePath(QStringLiteral("ro%1").arg(fCase)) + "/copies";
    }
    const QString a = makeDb("A"), b = makeDb("B");
    QVERIFY(testenv::writeFile(shortOf(a) + "2024031002_A.cab", "a", kBase));
    QVERIFY(testenv::writeFile(shortOf(b) + "2024031002_B.cab", "b", kBase));
    fData.dbNames = {entry(a), entry(b)};

    auto run = makeRun();
    run->engine->doCopy(manual);

    QCOMPARE(testenv::readFile(file), QByteArray("not a folder"));
    QCOMPARE(run->states, kCopyStates);
    QCOMPARE(run->notifier.sent, 0);
    if (manual) {
      QCOMPARE(run->prompts.warnings, QStringList{msg8(fData.dir_copies)});
      QVERIFY(logLines(run->log).isEmpty());
    } else {
      const QStringList lines = logLines(run->log);
      QCOMPARE(lines.size(), 1);
      QVERIFY2(lines[0].endsWith("  " + a + " -> " + msg8(fData.dir_copies) + " "), qPrintable(lines[0]));
    }
  }

  // An existing target on a read-only file system: each copy fails with
  // MSG_ERROR_10 and the job goes on with the next database.
  void readOnlyTarget() {
    const QString where = fTmp.filePath(QStringLiteral("rotarget%1").arg(++fCase));
    TmpMount m(where, "size=1m");
    if (!m.ok() || !m.remountReadOnly()) QSKIP("cannot mount a read-only tmpfs here");
    const QString a = makeDb("A"), b = makeDb("B");
    QVERIFY(testenv::writeFile(shortOf(a) + "2024031002_A.cab", "a", kBase));
    QVERIFY(testenv::writeFile(shortOf(b) + "2024031002_B.cab", "b", kBase));
    fData.dbNames = {entry(a), entry(b)};
    fData.dir_copies = where;

    auto run = makeRun();
    run->engine->doCopy(false);
    const QStringList lines = logLines(run->log);
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].contains("  " + a + " -> " + msg("MSG_ERROR_10")));
    QVERIFY(lines[1].contains("  " + b + " -> " + msg("MSG_ERROR_10")));
    QCOMPARE(run->notifier.sent, 0);
  }

  // A 1 MB tmpfs: the 2 MB archive of the first database does not fit
  // (MSG_ERROR_9, skipped), the small one of the second does.
  void fullTarget() {
    const QString where = fTmp.filePath(QStringLiteral("small%1").arg(++fCase));
    TmpMount m(where, "size=1m");
    if (!m.ok()) QSKIP("cannot mount a tmpfs here");
    const QString big = makeDb("BIG"), small = makeDb("SMALL");
    QVERIFY(testenv::writeFile(shortOf(big) + "2024031002_BIG.cab", QByteArray(2 << 20, 'b'), kBase));
    QVERIFY(testenv::writeFile(shortOf(small) + "2024031002_SMALL.cab", QByteArray(1000, 's'), kBase));
    fData.dbNames = {entry(big), entry(small)};
    fData.dir_copies = where;

    auto run = makeRun();
    run->engine->doCopy(false);
    QCOMPARE(files(where), QStringList{"2024031002_SMALL.cab"});
    const QStringList lines = logLines(run->log);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].endsWith("  " + big + " -> " + msg("MSG_ERROR_9") + " "), qPrintable(lines[0]));
    QVERIFY(lines[1].contains(" -> " + where + " "));
    QCOMPARE(run->notifier.sent, 0);
  }

  // With no free-space answer the copy is attempted; when the disk fills
  // half-way, MSG_ERROR_10, and the good copy from before stays whole with
  // no partial file beside it.
  void copyFailsHalfWay() {
    const QString where = fTmp.filePath(QStringLiteral("half%1").arg(++fCase));
    TmpMount m(where, "size=1m");
    if (!m.ok()) QSKIP("cannot mount a tmpfs here");
    const QString db = makeDb("HALF");
    const QString name = "2024031002_HALF.cab";
    QVERIFY(testenv::writeFile(where + '/' + name, "good copy of before"));
    QVERIFY(testenv::writeFile(shortOf(db) + name, QByteArray(2 << 20, 'h'), kBase));
    fData.dbNames = {entry(db)};
    fData.dir_copies = where;

    auto run = makeRun();
    EngineJobs jobs = run->engine->jobs();
    jobs.copy = [](TfBkupHandler& e, bool manual) { copyjob::doCopy(e, manual, [](const QString&) { return 0; }); };
    run->engine->setJobs(jobs);
    run->engine->doCopy(false);

    QCOMPARE(files(where), QStringList{name});
    QCOMPARE(testenv::readFile(where + '/' + name), QByteArray("good copy of before"));
    const QStringList lines = logLines(run->log);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(" -> " + msg("MSG_ERROR_10") + " (" + QString::fromLocal8Bit(std::strerror(ENOSPC)) + ")"),
             qPrintable(lines[0]));
  }

  // The program's stop during a copy: the copy ends before its first chunk
  // is written, the earlier copy at the target stays, one error line says
  // the stop cancelled it, and the next database is not copied.
  void stopEndsCopy() {
    const QString first = makeDb("FIRST"), second = makeDb("SECOND");
    QVERIFY(testenv::writeFile(shortOf(first) + "2024031002_FIRST.cab", QByteArray(3 << 20, 'f'), kBase));
    QVERIFY(testenv::writeFile(shortOf(second) + "2024031002_SECOND.cab", "second", kBase));
    fData.dbNames = {entry(first), entry(second)};
    fData.dir_copies = freshTarget();
    QVERIFY(QDir().mkpath(fData.dir_copies));
    QVERIFY(testenv::writeFile(fData.dir_copies + "/2024031002_FIRST.cab", "earlier copy", kBase));

    auto run = makeRun();
    auto clear = qScopeGuard([] { programStop().clear(); });
    EngineJobs jobs = run->engine->jobs();
    // The stop comes once the job has begun with the first database.
    jobs.copy = [](TfBkupHandler& e, bool manual) {
      copyjob::doCopy(e, manual, [](const QString&) {
        programStop().request();
        return 0;
      });
    };
    run->engine->setJobs(jobs);
    run->engine->doCopy(false);

    QCOMPARE(files(fData.dir_copies), QStringList{"2024031002_FIRST.cab"});
    QCOMPARE(testenv::readFile(fData.dir_copies + "/2024031002_FIRST.cab"), QByteArray("earlier copy"));
    const QStringList lines = logLines(run->log);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(first + " -> ERR") && lines[0].contains("cancelled"), qPrintable(lines[0]));
  }

  void freeSpaceAnswers_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<quint64>("free");
    QTest::addColumn<bool>("copied");
    const qint64 gb = qint64(1) << 30;
    QTest::newRow("3 GB archive, 2 GB free") << 3 * gb << quint64(2 * gb) << false;
    QTest::newRow("4 GB + 1 archive, 1 byte free") << 4 * gb + 1 << quint64(1) << false;
    QTest::newRow("one byte too large") << qint64(1001) << quint64(1000) << false;
    QTest::newRow("exactly fits") << qint64(1000) << quint64(1000) << true;
    QTest::newRow("free space unknown") << qint64(1000) << quint64(0) << true;
  }

  // The whole 64-bit size against the free-space answer; an answer of 0
  // (unknown) never stops the copy. Large archives are sparse files.
  void freeSpaceAnswers() {
    QFETCH(qint64, size);
    QFETCH(quint64, free);
    QFETCH(bool, copied);
    const QString db = makeDb("SIZE");
    const QString archive = shortOf(db) + "2024031002_SIZE.cab";
    {
      QFile f(archive);
      QVERIFY(f.open(QIODevice::WriteOnly));
      QVERIFY(f.resize(size));
    }
    fData.dbNames = {entry(db)};
    fData.dir_copies = freshTarget();
    QStringList asked;

    auto run = makeRun();
    EngineJobs jobs = run->engine->jobs();
    jobs.copy = [&asked, free](TfBkupHandler& e, bool manual) {
      copyjob::doCopy(e, manual, [&asked, free](const QString& p) {
        asked << p;
        return free;
      });
    };
    run->engine->setJobs(jobs);
    run->engine->doCopy(false);

    QCOMPARE(asked, QStringList{fData.dir_copies});
    QCOMPARE(files(fData.dir_copies).size(), copied ? 1 : 0);
    const QStringList lines = logLines(run->log);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0].contains(" -> " + msg("MSG_ERROR_9") + " "), !copied);
  }

  // The free space of a target that does not exist yet is that of the
  // nearest folder above it.
  void freeSpaceOfMissingTarget() {
    const QString where = fTmp.filePath(QStringLiteral("fs%1").arg(++fCase));
    TmpMount m(where, "size=4m");
    if (!m.ok()) QSKIP("cannot mount a tmpfs here");
    const quint64 free = copyjob::freeSpace(where + "/not/yet/there");
    QCOMPARE(free, copyjob::freeSpace(where));
    QVERIFY(free > 3 * 1024 * 1024 && free <= 4 * 1024 * 1024);
    QVERIFY(copyjob::freeSpace(fTmp.path()) != free);
  }

  // Two runs copy the same archive twice: the second overwrites the first
  // copy (here the archive changed in between), and the log has two lines.
  void twoRunsOverwrite() {
    const QString db = makeDb("TWICE");
    const QString archive = shortOf(db) + "2024031002_TWICE.cab";
    QVERIFY(testenv::writeFile(archive, "first", kBase));
    fData.dbNames = {entry(db)};
    fData.dir_copies = freshTarget();

    auto run = makeRun();
    run->engine->doCopy(false);
    QVERIFY(testenv::writeFile(archive, "second, longer", kBase.addSecs(60)));
    run->engine->doCopy(false);

    QCOMPARE(files(fData.dir_copies), QStringList{"2024031002_TWICE.cab"});
    QCOMPARE(testenv::readFile(fData.dir_copies + "/2024031002_TWICE.cab"), QByteArray("second, longer"));
    const QStringList lines = logLines(run->log);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0].mid(lines[0].indexOf("]")), lines[1].mid(lines[1].indexOf("]")));
  }
};

const QList<int> TstCopyJob::kCopyStates{ActiveState::ExternalCopy, ActiveState::Idle};

QTEST_GUILESS_MAIN(TstCopyJob)
#include "tst_copyjob.moc"
