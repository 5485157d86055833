// Shared file operations: the path helpers for both server path forms, and
// deleting, renaming and probing files, also a database that the running
// Firebird server holds attached.
#include <QtTest>

#include <QTemporaryDir>

#include <ibase.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include "engine/fileops.h"
#include "engine/userprompts.h"
#include "lang/konstanten.h"
#include "testdoubles.h"
#include "testenv.h"

namespace {

using testdoubles::RecordingPrompts;

// Joins every message that fb_interpret yields from the status vector, each followed by a blank.
// fb_interpret moves p past what it has read and returns zero when nothing is left, so a status
// without messages gives an empty string.
QString fbError(const ISC_STATUS* status) {
  char msg[512];
  QString all;
  const ISC_STATUS* p = status;
  while (fb_interpret(msg, sizeof msg, &p))
    all += QString::fromLocal8Bit(msg) + ' ';
  return all;
}

// A database the server has created and keeps attached while the object lives.
class AttachedDatabase {
public:
  // Runs CREATE DATABASE through execute_immediate with an empty database handle, so the server
  // both creates the file and leaves fDb attached to it. That attachment is what ok() reports. On
  // failure fDb stays zero, and the joined server text is kept in fError for the test's failure
  // message.
  explicit AttachedDatabase(const QString& path) : fPath(path) {
    const auto login = testenv::firebirdLogin();
    const QByteArray sql = QString("CREATE DATABASE 'localhost:%1' USER '%2' PASSWORD '%3'")
                               .arg(path, login.user, login.password).toUtf8();
    ISC_STATUS_ARRAY status{};
    isc_tr_handle tr = 0;
    // The 3 passed here is the SQL dialect argument of the call.
    isc_dsql_execute_immediate(status, &fDb, &tr, 0, sql.constData(), 3, nullptr);
    // A first entry of 1 marks an ISC status vector, and a nonzero second entry is an error code,
    // so this pair is the failure test.
    if (status[0] == 1 && status[1])
      fError = fbError(status);
  }
  // Drops rather than detaches, so the server deletes the file as well. After a successful
  // detach() the handle is zero, so this does nothing and the file stays for the test to remove.
  ~AttachedDatabase() { drop(); }
  bool ok() const { return fDb != 0; }
  QString error() const { return fError; }
  // Releases only the server's attachment and leaves the file on disk, which lets a test wait for
  // the file to become free.
  void detach() {
    if (!fDb) return;
    ISC_STATUS_ARRAY status{};
    isc_detach_database(status, &fDb);
  }
  void drop() {
    if (!fDb) return;
    ISC_STATUS_ARRAY status{};
    isc_drop_database(status, &fDb);
  }

private:
  QString fPath;
  isc_db_handle fDb = 0;
  QString fError;
};

} // namespace

class TstFileOps : public QObject {
  Q_OBJECT
  QTemporaryDir fDir;
  // Builds a path inside the folder that lives as long as the test object.
  QString path(const QString& name) const { return fDir.filePath(name); }

private slots:
  void initTestCase() { QVERIFY(fDir.isValid()); }

  // Each row gives a server path and the directory and name it must split into. The separator that
  // ends the directory is included in the directory part.
  void pathParts_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("name");
    QTest::newRow("unix") << "/opt/db/main.fdb" << "/opt/db/" << "main.fdb";
    QTest::newRow("windows") << R"(D:\DB\MAIN.FDB)" << R"(D:\DB\)" << "MAIN.FDB";
    QTest::newRow("unc") << R"(\\SRV01\DB\MAIN.FDB)" << R"(\\SRV01\DB\)" << "MAIN.FDB";
    // With a drive letter and no separator, the colon ends the directory part.
    QTest::newRow("drive only") << "D:MAIN.FDB" << "D:" << "MAIN.FDB";
    QTest::newRow("name only") << "MAIN.FDB" << "" << "MAIN.FDB";
    // Once the path holds a forward slash, the row expects only the last '/' to split it, so
    // "sub\MAIN.FDB" stays whole as the name.
    QTest::newRow("mixed is unix-like") << R"(D:\DB/sub\MAIN.FDB)" << R"(D:\DB/)" << R"(sub\MAIN.FDB)";
    QTest::newRow("trailing slash") << "/opt/db/" << "/opt/db/" << "";
    QTest::newRow("root file") << "/main.fdb" << "/" << "main.fdb";
    QTest::newRow("empty") << "" << "" << "";
    QTest::newRow("blanks and quotes") << "/my db/it's \"x\".fdb" << "/my db/" << "it's \"x\".fdb";
  }
  void pathParts() {
    QFETCH(QString, path);
    QFETCH(QString, dir);
    QFETCH(QString, name);
    QCOMPARE(extractServerDir(path), dir);
    QCOMPARE(extractServerName(path), name);
    // The two parts must also rebuild the input exactly, so nothing is lost or doubled at the
    // split point.
    QCOMPARE(extractServerDir(path) + extractServerName(path), path);
  }

  // Each row lists names already present and whether a number is forced. The expected results show
  // that forcing skips the plain name and starts at 1. The lowest free number is taken: in "gap is
  // used" MAIN1 is taken, so MAIN2 is returned even though MAIN3 exists.
  void uniqueNames_data() {
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<bool>("force");
    QTest::addColumn<QString>("expected");
    QTest::newRow("free, not forced") << QStringList{} << false << "MAIN.tmp";
    QTest::newRow("free, forced") << QStringList{} << true << "MAIN1.tmp";
    QTest::newRow("taken, not forced") << QStringList{"MAIN.tmp"} << false << "MAIN1.tmp";
    QTest::newRow("MAIN1 taken, forced") << QStringList{"MAIN1.tmp"} << true << "MAIN2.tmp";
    QTest::newRow("gap is used") << QStringList{"MAIN.tmp", "MAIN1.tmp", "MAIN3.tmp"} << false << "MAIN2.tmp";
    // The trailing '/' marks a folder to create instead of a file. A folder blocks the name just
    // as a file does.
    QTest::newRow("folder counts as taken") << QStringList{"MAIN1.tmp/"} << true << "MAIN2.tmp";
  }
  void uniqueNames() {
    QFETCH(QStringList, existing);
    QFETCH(bool, force);
    QFETCH(QString, expected);
    // Each row gets a fresh folder so that files from one row cannot affect another.
    QTemporaryDir d;
    for (const QString& e : existing) {
      if (e.endsWith('/')) QVERIFY(QDir(d.path()).mkdir(e.chopped(1)));
      else QVERIFY(testenv::writeFile(d.filePath(e), "x"));
    }
    QCOMPARE(uniqueFileName(d.filePath("MAIN"), ".tmp", force), d.filePath(expected));
  }

  // renameFileSafe returns false instead of overwriting an existing target. It also fails on a
  // missing source and on an overlong target name, and in each case the source stays in place.
  void renameSafe() {
    QTemporaryDir d;
    // The blanks, quotes and newline in this name must pass through to the file system unchanged.
    const QString a = d.filePath("a b 'c' \"d\"\nline.fdb");
    const QString b = d.filePath("target.fdb");
    QVERIFY(testenv::writeFile(a, "source"));
    QVERIFY(testenv::writeFile(b, "target"));
    QVERIFY(!renameFileSafe(a, b)); // never overwrites
    QCOMPARE(testenv::readFile(a), QByteArray("source"));
    QCOMPARE(testenv::readFile(b), QByteArray("target"));
    QVERIFY(!renameFileSafe(d.filePath("missing"), d.filePath("new")));
    QVERIFY(!renameFileSafe(a, d.filePath(QString(4000, 'n'))));
    QVERIFY(QFileInfo::exists(a));
    QVERIFY(renameFileSafe(a, d.filePath("moved.fdb")));
    QCOMPARE(testenv::readFile(d.filePath("moved.fdb")), QByteArray("source"));
    QVERIFY(!QFileInfo::exists(a));
  }

  // The number is appended to the whole name, extension included. MAIN.FDB1 is taken, so the file
  // moves to MAIN.FDB2, and the new path is written into moved.
  void renameAsideSkipsTakenNames() {
    QTemporaryDir d;
    const QString db = d.filePath("MAIN.FDB");
    QVERIFY(testenv::writeFile(db, "db"));
    QVERIFY(testenv::writeFile(db + "1", "older"));
    // Starts as "stale" to show that renameAside overwrites moved rather than leaving it
    // unchanged.
    QString moved = "stale";
    RecordingPrompts prompts;
    QVERIFY(renameAside(db, moved, true, &prompts));
    QCOMPARE(moved, db + "2");
    QCOMPARE(testenv::readFile(db + "2"), QByteArray("db"));
    QCOMPARE(testenv::readFile(db + "1"), QByteArray("older"));
    QVERIFY(prompts.errors.isEmpty() && prompts.warnings.isEmpty());
  }

  // For a missing file renameAside returns false, clears moved and shows no prompt. With suffixes
  // 1 to 3 all taken, the test expects the rename to fail and every existing file to be kept.
  void renameAsideFailures() {
    QTemporaryDir d;
    const QString db = d.filePath("MAIN.FDB");
    RecordingPrompts prompts;
    QString moved = "stale";
    QVERIFY(!renameAside(db, moved, true, &prompts)); // missing: no message
    QVERIFY(moved.isEmpty());
    QVERIFY(prompts.errors.isEmpty() && prompts.warnings.isEmpty());

    QVERIFY(testenv::writeFile(db, "x"));
    for (int n = 1; n <= 3; ++n) QVERIFY(testenv::writeFile(db + QString::number(n), "keep"));
    // With the third argument false no prompt is shown; with true exactly one warning is shown.
    QVERIFY(!renameAside(db, moved, false, &prompts)); // engine: no dialog
    QVERIFY(prompts.warnings.isEmpty());
    QVERIFY(!renameAside(db, moved, true, &prompts));
    QCOMPARE(prompts.warnings.size(), 1); // a warning, not an error
    QVERIFY(prompts.errors.isEmpty());
    // Passes if the warning names the file, or if the message text has no "%s" slot to receive it.
    QVERIFY(prompts.warnings.first().contains(db) ||
            !getMessageText("MSG_ERR_RENAME").contains("%s"));
    QVERIFY(QFileInfo::exists(db));
    for (int n = 1; n <= 3; ++n) QCOMPARE(testenv::readFile(db + QString::number(n)), QByteArray("keep"));
  }

  // A missing path, a folder or an overlong name makes deleteFileChecked return false silently,
  // with neither a prompt nor a log line. A successful delete also logs nothing.
  void deleteChecked() {
    QTemporaryDir d;
    RecordingPrompts prompts;
    QStringList logged;
    auto log = [&](const QString& s, const QString& t) { logged << s + " -> " + t; };
    QVERIFY(!deleteFileChecked(d.filePath("missing"), &prompts, log));
    QVERIFY(!deleteFileChecked(d.path(), &prompts, log)); // a folder is no file
    QVERIFY(QFileInfo(d.path()).isDir());
    QVERIFY(!deleteFileChecked(d.filePath(QString(4000, 'z')), &prompts, log));
    QVERIFY(prompts.errors.isEmpty() && logged.isEmpty());

    const QString odd = d.filePath("with blank, 'quote'\nand newline.gbk");
    QVERIFY(testenv::writeFile(odd, "x"));
    QVERIFY(deleteFileChecked(odd, &prompts, log));
    QVERIFY(!QFileInfo::exists(odd));
    QVERIFY(prompts.errors.isEmpty() && logged.isEmpty());
  }

  // An overlong name is treated as not in use, is not renamed, and still gets plain name handling.
  void overlongNames() {
    // Names the file system cannot hold: plain failures, no dialog, no crash.
    QTemporaryDir d;
    const QString longName = d.filePath(QString(4000, 'z'));
    RecordingPrompts prompts;
    QString moved = "stale";
    QVERIFY(!isFileInUse(longName));
    QVERIFY(!renameAside(longName, moved, true, &prompts));
    QVERIFY(moved.isEmpty());
    QVERIFY(prompts.errors.isEmpty() && prompts.warnings.isEmpty());
    // No file can exist under this name, so the unforced plain name plus extension is returned.
    QCOMPARE(uniqueFileName(longName, ".tmp", false), longName + ".tmp");
    QCOMPARE(extractServerName(longName), QString(4000, 'z'));
  }

  void lockedByAnotherHolder() {
    // Any flock holder counts, not only the Firebird server.
    QTemporaryDir d;
    const QString f = d.filePath("held.gbk");
    QVERIFY(testenv::writeFile(f, "x"));
    // Takes a shared flock from a separate descriptor. isFileInUse must see it while the
    // descriptor is open and must not see it once it is closed, since closing the descriptor drops
    // the lock.
    const int fd = ::open(QFile::encodeName(f).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    QVERIFY(::flock(fd, LOCK_SH) == 0);
    QVERIFY(isFileInUse(f));
    ::close(fd);
    QVERIFY(!isFileInUse(f));
    QVERIFY(!isFileInUse(d.filePath("missing")));
  }

  void attachedDatabase() {
    // The folder must be writable by the server process, since the server creates the file there.
    const QString dir = testenv::makeServerWritableDir("norvik-fileops");
    QVERIFY(!dir.isEmpty());
    const QString db = dir + "/MAIN.FDB";
    AttachedDatabase att(db);
    QVERIFY2(att.ok(), qPrintable(att.error()));
    QVERIFY(QFileInfo::exists(db));

    QVERIFY(isFileInUse(db));

    RecordingPrompts prompts;
    QString moved = "stale";
    // While the file is attached, renameAside fails before trying any rename, so no MAIN.FDB1
    // appears. It reports this as an error, not the warning used when all numbers are taken.
    QVERIFY(!renameAside(db, moved, true, &prompts));
    QVERIFY(moved.isEmpty());
    QVERIFY(!QFileInfo::exists(db + "1")); // no rename was tried
    QCOMPARE(prompts.errors.size(), 1);

    // Interactive: the error dialog; unattended: a log line instead.
    QStringList logged;
    auto log = [&](const QString& s, const QString& t) { logged << s + " -> " + t; };
    // With a prompts object the failure is shown as the MSG_EA_ERR error. With nullptr it is
    // written to the log instead as "path -> ERR: text".
    QVERIFY(!deleteFileChecked(db, &prompts, log));
    QCOMPARE(prompts.errors.last(), getMessageText("MSG_EA_ERR"));
    QVERIFY(logged.isEmpty());
    QVERIFY(!deleteFileChecked(db, nullptr, log));
    QCOMPARE(logged, QStringList{db + " -> ERR: " + getMessageText("MSG_EA_ERR")});
    // The two errors come from renameAside and from the first delete; the unattended delete adds
    // none.
    QCOMPARE(prompts.errors.size(), 2);
    QVERIFY(QFileInfo::exists(db));

    att.detach();
    // The server may release its lock a little after the detach, so the check is retried for up to
    // 10 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!isFileInUse(db), 10000);
    // With the file free, the move goes to MAIN.FDB1 without any prompts object. The later delete
    // succeeds, and logged keeps its single earlier line.
    QVERIFY(renameAside(db, moved, false, nullptr));
    QCOMPARE(moved, db + "1");
    QVERIFY(deleteFileChecked(moved, nullptr, log));
    QCOMPARE(logged.size(), 1);
    // drop() no longer has a handle after detach(), so the folder and the moved file are removed
    // here.
    QDir(dir).removeRecursively();
  }

  // Each row sets TMPDIR relative to a scratch folder. Trailing slashes collapse into one, and a
  // missing folder is made if its parent exists. A missing parent, a plain file or an unset TMPDIR
  // all fall back to /tmp/.
  void tempDir_data() {
    QTest::addColumn<QString>("tmpdir"); // relative to a scratch folder, "" = unset
    QTest::addColumn<QString>("expected"); // "" = /tmp/
    QTest::newRow("existing") << "t" << "t/";
    QTest::newRow("trailing slashes") << "t//" << "t/";
    QTest::newRow("made one level") << "new" << "new/";
    QTest::newRow("missing parent") << "no/such" << "";
    QTest::newRow("a file") << "file" << "";
    QTest::newRow("unset") << "" << "";
  }
  void tempDir() {
    QFETCH(QString, tmpdir);
    QFETCH(QString, expected);
    QTemporaryDir d;
    QVERIFY(QDir(d.path()).mkdir("t"));
    QVERIFY(testenv::writeFile(d.filePath("file"), "x"));
    // TMPDIR is restored right after getTempDir runs, before any check could end the test early.
    const QByteArray saved = qgetenv("TMPDIR");
    if (tmpdir.isEmpty()) qunsetenv("TMPDIR");
    else qputenv("TMPDIR", QFile::encodeName(d.filePath(tmpdir)));
    const QString got = getTempDir();
    qputenv("TMPDIR", saved);
    QCOMPARE(got, expected.isEmpty() ? QString("/tmp/") : d.filePath(expected));
    QVERIFY(QFileInfo(got).isDir());
  }

  // On this platform getWindowsDir has no folder to return and must throw FileOpsError.
  void noWindowsFolder() { QVERIFY_THROWS_EXCEPTION(FileOpsError, getWindowsDir()); }
};

QTEST_GUILESS_MAIN(TstFileOps)
#include "tst_fileops.moc"
