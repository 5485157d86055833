// Kills the real program at named steps of a real backup of a database on
// the running server: while the server writes the backup, while it is
// packed, while it is filed into short, middle and long, and while the
// scheduler's external copy runs. The program stops itself at the step that
// NORVIK_STOP_AT names; the test then kills it with SIGKILL, runs the backup
// again and checks what a crash must never do: break or lose an archive,
// touch the database, leave temporary files behind, or keep the next backup
// from succeeding. A killed run made to believe it is an earlier hour shows
// that what it left under final names is taken up by the next run.
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <sys/types.h>

#include "fbtestdb.h"
#include "testenv.h"

namespace {

// Every file below dir, relative to it.
QStringList filesBelow(const QString& dir) {
  QStringList out;
  QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) out << QDir(dir).relativeFilePath(it.next());
  out.sort();
  return out;
}

bool copyFile(const QString& from, const QString& to, const QDateTime& modified) {
  QFile::remove(to);
  if (!QFile::copy(from, to)) return false;
  QFile f(to);
  return f.open(QIODevice::ReadWrite) && f.setFileTime(modified, QFileDevice::FileModificationTime);
}

// What lies where before the kill.
enum class Before {
  Nothing,
  Archive,    // one backup ran: an archive in short
  Promotion,  // archives in short and middle that this backup's filing moves on to middle and long
  Copy,       // an archive in short and a good copy of it in the copy folder
};

// The library that lets the resident program believe it is a given time, so
// that its scheduler reaches a copy hour at once (Debian's faketime, in the
// machine's multiarch folder).
QString fakeTimeLibrary() {
  const QFileInfoList arches = QDir(QStringLiteral("/usr/lib")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QFileInfo& a : arches) {
    const QString lib = a.filePath() + QStringLiteral("/faketime/libfaketime.so.1");
    if (QFileInfo(lib).isFile()) return lib;
  }
  return {};
}

// The environment that makes the program believe it is `at` (local time)
// when it starts; empty without libfaketime.
QProcessEnvironment fakeClock(const QDateTime& at) {
  QProcessEnvironment fake;
  const QString lib = fakeTimeLibrary();
  if (lib.isEmpty()) return fake;
  fake.insert("LD_PRELOAD", lib);
  fake.insert("FAKETIME", "@" + at.toString("yyyy-MM-dd hh:mm:ss"));
  fake.insert("FAKETIME_DONT_FAKE_MONOTONIC", "1");
  fake.insert("FAKETIME_DONT_RESET", "1");
  return fake;
}

} // namespace

Q_DECLARE_METATYPE(Before)

class TstCrashInject : public QObject {
  Q_OBJECT

  QTemporaryDir fTree;
  QString fExe;

  QString iniPath() const { return fTree.filePath("conf/site.ini"); }

  // Starts the program with `args` so that it stops at `step`, waits for it
  // to stop there and kills it. False (with the reason) when it never
  // reached the step.
  bool killAtStep(const QString& step, const QStringList& args, const QProcessEnvironment& extra, QString* why) {
    QProcess app;
    QProcessEnvironment env = testenv::desktopFreeEnvironment(fTree.filePath("xdg"));
    env.insert(QStringLiteral("NORVIK_STOP_AT"), step);
    for (const QString& k : extra.keys()) env.insert(k, extra.value(k));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels); // the marker comes on stderr
    app.start(fExe, QStringList{QStringLiteral("--ini"), iniPath()} + args);
    if (!app.waitForStarted()) {
      *why = app.errorString();
      return false;
    }
    const QByteArray marker = "NORVIK_STOPPED " + step.toUtf8();
    QByteArray err;
    QElapsedTimer waited;
    waited.start();
    while (!err.contains(marker) && app.state() == QProcess::Running && waited.elapsed() < 240000) {
      app.waitForReadyRead(1000);
      err += app.readAll();
    }
    if (!err.contains(marker)) {
      app.kill();
      app.waitForFinished();
      *why = QString::fromUtf8(err + app.readAll());
      return false;
    }
    ::kill(pid_t(app.processId()), SIGKILL);
    app.waitForFinished();
    return app.exitStatus() == QProcess::CrashExit;
  }

  // The configuration of one database `db` with the copy folder `copies`,
  // and the login. Backups at 02:00 name the archives that filing promotes;
  // the copy runs at 05:00 (of the resident program's made-up clock).
  bool configure(const QString& db, const QString& copies) {
    const auto login = testenv::firebirdLogin();
    return !login.user.isEmpty() &&
           testenv::writeFile(iniPath(), QStringLiteral("[DB]\ndbServer=localhost\n[DEFAULT]\nlanguage=english\n"
                                               "sendMail=0\nsendSupportRequest=0\n[USB]\nstartServer=0\n"
                                               "[Databases]\ndb0=%1\n[Databases_UNC]\ndb0=%1\n"
                                               "[BackupTimes]\nbT0=02:00\n[CopyTimes]\ncT0=05:00\n"
                                               "[COPIES]\ndir_copies=%2\n")
                                    .arg(db, copies)
                                    .toUtf8()) &&
           testenv::runProgram(fExe, {"--ini", iniPath(), "--set-db-login"}, fTree.filePath("xdg"),
                               (login.user + '\n' + login.password + '\n').toUtf8())
                   .exitCode == 0;
  }

private slots:
  void initTestCase() {
    QVERIFY2(QFile::exists(testenv::appPath()), "NORVIK_APP does not name the built program");
    QVERIFY(fTree.isValid());
    QVERIFY(QDir().mkpath(fTree.filePath("conf")));
    fExe = testenv::copyApp(fTree.path(), "norvik_crash_test");
    QVERIFY(!fExe.isEmpty());
    QVERIFY(QStandardPaths::findExecutable("cabextract").size() > 0);
  }

  void killedAtStep_data() {
    QTest::addColumn<QString>("step");
    QTest::addColumn<Before>("before");
    for (const char* step : {"server-backup", "backup-written", "packing", "packed", "filing-short"}) {
      QTest::newRow(step) << QString::fromLatin1(step) << Before::Nothing;
      QTest::newRow((QByteArray(step) + " over an archive").constData()) << QString::fromLatin1(step) << Before::Archive;
    }
    for (const char* step : {"filing-middle", "filing-long"})
      QTest::newRow(step) << QString::fromLatin1(step) << Before::Promotion;
    QTest::newRow("external-copy") << QStringLiteral("external-copy") << Before::Copy;
  }
  void killedAtStep() {
    QFETCH(QString, step);
    QFETCH(Before, before);
    const auto login = testenv::firebirdLogin();
    QVERIFY2(!login.user.isEmpty(), "no credentials from the Firebird test fixture");
    const QString dir = testenv::makeServerWritableDir(QStringLiteral("crash"));
    QVERIFY(!dir.isEmpty());
    auto cleanup = qScopeGuard([&] { QDir(dir).removeRecursively(); });
    const QString db = dir + "/DEMO.FDB";
    const QString copies = dir + "/copies";
    QCOMPARE(fbtestdb::createDatabase(db, 40), QString());
    QVERIFY(configure(db, copies));
    const auto backupOnce = [&] {
      return testenv::runProgram(fExe, {"--ini", iniPath(), "--backup-once"}, fTree.filePath("xdg"));
    };
    const auto archiveIn = [&](const QString& folder) {
      const QStringList l = QDir(dir + '/' + folder).entryList({"*.cab"}, QDir::Files);
      return l.size() == 1 ? dir + '/' + folder + '/' + l[0] : QString();
    };

    QString earlierCopy; // the copy folder's archive before the kill
    QByteArray earlierCopyBytes;
    const QDateTime now = QDateTime::currentDateTime();
    const auto dayName = [&](int daysBack) { return now.date().addDays(-daysBack).toString("yyyyMMdd") + "02_DEMO.cab"; };
    if (before != Before::Nothing) {
      const testenv::ProgramResult first = backupOnce();
      QVERIFY2(first.exitCode == 0, qPrintable(first.err));
      const QString made = archiveIn("short");
      QVERIFY(!made.isEmpty());
      if (before == Before::Promotion) {
        // Filed two days ago: promoted to middle, which holds archives of 8
        // and 14 days before that, so the older one goes on to long.
        QVERIFY(copyFile(made, dir + "/middle/" + dayName(10), now.addDays(-10)));
        QVERIFY(copyFile(made, dir + "/middle/" + dayName(16), now.addDays(-16)));
        QVERIFY(copyFile(made, dir + "/short/" + dayName(2), now.addDays(-2)));
        QVERIFY(QFile::remove(made));
      }
      if (before == Before::Copy) {
        QVERIFY(QDir().mkpath(copies));
        earlierCopy = copies + '/' + QFileInfo(made).fileName();
        QVERIFY(copyFile(made, earlierCopy, now.addDays(-1)));
        earlierCopyBytes = testenv::readFile(earlierCopy);
      }
    }

    QString why;
    if (before == Before::Copy) {
      // The resident program, made to believe it is 04:59:50 tomorrow: its
      // scheduler's first tick after 05:00 starts the external copy.
      const QProcessEnvironment fake = fakeClock(QDateTime(now.date().addDays(1), QTime(4, 59, 50)));
      QVERIFY2(!fake.isEmpty(), "libfaketime is missing (scripts/setup-deps.sh installs it)");
      QVERIFY2(killAtStep(step, {}, fake, &why), qPrintable(step + ": " + why));
    } else {
      QVERIFY2(killAtStep(step, {QStringLiteral("--backup-once")}, {}, &why), qPrintable(step + ": " + why));
    }

    if (step == u"server-backup") {
      // The server may go on writing for the killed program a moment
      // longer; the next run leaves a file alone that changed after it
      // began. Wait until the server has let go of it.
      QString last;
      int quiet = 0;
      for (int i = 0; i < 120 && quiet < 3; ++i) {
        QString state;
        for (const QFileInfo& fi : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden))
          state += fi.fileName() + QString::number(fi.size()) + fi.lastModified().toString(Qt::ISODateWithMs);
        quiet = state == last ? quiet + 1 : 0;
        last = state;
        QTest::qWait(500);
      }
    }

    // A kill while a file is written leaves it under its temporary name:
    // what the next run has to clear away.
    if (step != u"backup-written" && step != u"packed") {
      const QStringList all = filesBelow(dir);
      QVERIFY2(std::any_of(all.begin(), all.end(), [](const QString& f) { return f.contains(".norvik-"); }),
               qPrintable(all.join(", ")));
    }
    // Whatever the kill left under a final name is a whole archive.
    const QRegularExpression archive(QStringLiteral("^(|short/|middle/|long/|copies/)\\d{10}_DEMO\\.cab$"));
    for (const QString& f : filesBelow(dir))
      if (f.endsWith(QLatin1String(".cab")))
        QVERIFY2(QProcess::execute("cabextract", {"-q", "-t", dir + '/' + f}) == 0, qPrintable(f));
    if (before == Before::Archive) QCOMPARE(QDir(dir + "/short").entryList({"*.cab"}, QDir::Files).size(), 1);
    // A copy written in place would be cut off by the kill.
    if (before == Before::Copy) QCOMPARE(testenv::readFile(earlierCopy), earlierCopyBytes);

    const testenv::ProgramResult next = backupOnce();
    QVERIFY2(next.exitCode == 0, qPrintable(step + ": " + next.err));
    QCOMPARE(fbtestdb::countRows(db), 40);

    QCOMPARE(QDir(dir + "/short").entryList({"*.cab"}, QDir::Files).size(), 1);
    if (before == Before::Promotion) {
      QCOMPARE(QDir(dir + "/middle").entryList({"*.cab"}, QDir::Files), QStringList{dayName(2)});
      QCOMPARE(QDir(dir + "/long").entryList({"*.cab"}, QDir::Files), QStringList{dayName(10)});
    }
    QStringList leftovers;
    for (const QString& f : filesBelow(dir)) {
      if (f == QLatin1String("DEMO.FDB")) continue;
      if (archive.match(f).hasMatch()) {
        QVERIFY2(QProcess::execute("cabextract", {"-q", "-t", dir + '/' + f}) == 0, qPrintable(f));
        continue;
      }
      leftovers << f;
    }
    QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(", ")));
  }

  // A kill after the backup file or its archive got its final name, or while
  // a set's further cabinets were written, and the next run comes in a later
  // hour: it does not overwrite them, it takes them up. The archive is filed
  // (packed first when the kill came before), further cabinets without
  // their first one go, and nothing is left beside the database.
  void killedThenLaterHour_data() {
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("partBytes");      // of the killed run; 0: one cabinet
    QTest::addColumn<int>("nextPartBytes");  // of the next run
    QTest::addColumn<QStringList>("leftBehind");  // final names the kill leaves in the folder
    const QStringList backup{"_DEMO.gbk"};
    QTest::newRow("backup-written") << QStringLiteral("backup-written") << 0 << 0 << backup;
    QTest::newRow("packed") << QStringLiteral("packed") << 0 << 0 << backup + QStringList{"_DEMO.cab"};
    QTest::newRow("packed set") << QStringLiteral("packed") << 32768 << 32768
                                << backup + QStringList{"_DEMO.cab", "-0??_DEMO.cab"};
    QTest::newRow("set half written") << QStringLiteral("set-cabinet") << 32768 << 32768
                                      << backup + QStringList{"-0??_DEMO.cab"};
    // Packed again in one cabinet: the set's further cabinet is nobody's.
    QTest::newRow("set half written, packed whole next") << QStringLiteral("set-cabinet") << 32768 << 0
                                                         << backup + QStringList{"-0??_DEMO.cab"};
  }
  void killedThenLaterHour() {
    QFETCH(QString, step);
    QFETCH(int, partBytes);
    QFETCH(int, nextPartBytes);
    QFETCH(QStringList, leftBehind);
    const QString dir = testenv::makeServerWritableDir(QStringLiteral("crashhour"));
    QVERIFY(!dir.isEmpty());
    auto cleanup = qScopeGuard([&] { QDir(dir).removeRecursively(); });
    const QString db = dir + "/DEMO.FDB";
    QCOMPARE(fbtestdb::createDatabase(db, 5000), QString());  // several cabinets at the smallest part length
    QVERIFY(configure(db, dir + "/copies"));

    // The killed run believes it is 02:30 yesterday.
    const QDateTime earlier(QDate::currentDate().addDays(-1), QTime(2, 30));
    const QString hour = earlier.toString("yyyyMMddhh");
    QProcessEnvironment env = fakeClock(earlier);
    QVERIFY2(!env.isEmpty(), "libfaketime is missing (scripts/setup-deps.sh installs it)");
    if (partBytes > 0) env.insert("NORVIK_BACKUP_PART_BYTES", QString::number(partBytes));
    QString why;
    QVERIFY2(killAtStep(step, {QStringLiteral("--backup-once")}, env, &why), qPrintable(step + ": " + why));
    for (const QString& f : leftBehind)
      QVERIFY2(!QDir(dir).entryList({hour + f}, QDir::Files).isEmpty(),
               qPrintable(hour + f + " missing: " + QDir(dir).entryList(QDir::Files).join(", ")));

    // The next run, in this hour, with the same part length.
    if (nextPartBytes > 0) qputenv("NORVIK_BACKUP_PART_BYTES", QByteArray::number(nextPartBytes));
    const testenv::ProgramResult next =
        testenv::runProgram(fExe, {"--ini", iniPath(), "--backup-once"}, fTree.filePath("xdg"));
    qunsetenv("NORVIK_BACKUP_PART_BYTES");
    QVERIFY2(next.exitCode == 0, qPrintable(step + ": " + next.err));

    // Beside the database only the database; in short the killed run's
    // archive and this run's, each whole.
    const QStringList beside = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    QCOMPARE(beside, QStringList{"DEMO.FDB"});
    const QStringList filed = QDir(dir + "/short").entryList({"??????????_DEMO.cab"}, QDir::Files);
    QCOMPARE(filed.size(), 2);
    QVERIFY2(filed.contains(hour + "_DEMO.cab"), qPrintable(filed.join(", ")));
    for (const QString& f : filed) {
      QProcess cabextract;
      cabextract.start("cabextract", {"-l", dir + "/short/" + f});
      QVERIFY(cabextract.waitForFinished());
      QCOMPARE(cabextract.exitCode(), 0);
      const QByteArray listing = cabextract.readAllStandardOutput();
      // A set lists its parts, every cabinet of it present.
      QVERIFY2(listing.contains(nextPartBytes > 0 ? "_DEMO.gbk.002" : "_DEMO.gbk"), listing.constData());
      QVERIFY2(QProcess::execute("cabextract", {"-q", "-t", dir + "/short/" + f}) == 0, qPrintable(f));
    }
    const QStringList all = filesBelow(dir);
    QVERIFY2(std::none_of(all.begin(), all.end(), [](const QString& f) { return f.contains(".norvik-"); }),
             qPrintable(all.join(", ")));
  }
};

QTEST_GUILESS_MAIN(TstCrashInject)
#include "tst_crashinject.moc"
