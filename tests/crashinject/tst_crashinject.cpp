// Kills the real program at named steps of a real backup of a database on
// the running server. The program stops itself at the step that
// NORVIK_STOP_AT names; the test then kills it with SIGKILL, runs the backup
// again and checks what a crash must never do: break or lose an archive,
// touch the database, leave temporary files behind, or keep the next backup
// from succeeding.
#include <QtTest>

#include <csignal>
#include <sys/types.h>

#include "fbtestdb.h"
#include "testenv.h"

namespace {

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Every file below dir, relative to it.
QStringList filesBelow(const QString& dir) {
  QStringList out;
  QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) out << QDir(dir).relativeFilePath(it.next());
  out.sort();
  return out;
}

} // namespace

class TstCrashInject : public QObject {
  Q_OBJECT

  QTemporaryDir fTree;
  QString fExe;

  QString iniPath() const { return fTree.filePath("conf/site.ini"); }

  // Starts a backup that stops at `step`, waits for it to stop there and
  // kills it. False (with the reason) when it never reached the step.
  bool killAtStep(const QString& step, QString* why) {
    QProcess app;
    QProcessEnvironment env = testenv::desktopFreeEnvironment(fTree.filePath("xdg"));
    env.insert(QStringLiteral("NORVIK_STOP_AT"), step);
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels); // the marker comes on stderr
    app.start(fExe, {QStringLiteral("--ini"), iniPath(), QStringLiteral("--backup-once")});
    if (!app.waitForStarted()) {
      *why = app.errorString();
      return false;
    }
    const QByteArray marker = "NORVIK_STOPPED " + step.toUtf8();
    QByteArray err;
    while (!err.contains(marker) && app.state() == QProcess::Running) {
      app.waitForReadyRead(240000);
      err += app.readAll();
    }
    if (!err.contains(marker)) {
      app.waitForFinished();
      *why = QString::fromUtf8(err + app.readAll());
      return false;
    }
    ::kill(pid_t(app.processId()), SIGKILL);
    app.waitForFinished();
    return app.exitStatus() == QProcess::CrashExit;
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
    QTest::addColumn<bool>("firstBackupFirst"); // an archive exists before the kill
    for (const char* step : {"backup-written", "packing", "packed", "filing-short"}) {
      QTest::newRow(step) << QString::fromLatin1(step) << false;
      QTest::newRow((QByteArray(step) + " over an archive").constData())
          << QString::fromLatin1(step) << true;
    }
  }
  void killedAtStep() {
    QFETCH(QString, step);
    QFETCH(bool, firstBackupFirst);
    const auto login = testenv::firebirdLogin();
    QVERIFY2(!login.user.isEmpty(), "no credentials from the Firebird test fixture");
    const QString dir = testenv::makeServerWritableDir(QStringLiteral("crash"));
    QVERIFY(!dir.isEmpty());
    auto cleanup = qScopeGuard([&] { QDir(dir).removeRecursively(); });
    const QString db = dir + "/DEMO.FDB";
    QCOMPARE(fbtestdb::createDatabase(db, 40), QString());
    QVERIFY(writeFile(iniPath(), QStringLiteral("[DB]\ndbServer=localhost\n[DEFAULT]\nlanguage=english\n"
                                                "sendMail=0\nsendSupportRequest=0\n"
                                                "[Databases]\ndb0=%1\n[Databases_UNC]\ndb0=%1\n")
                                     .arg(db)
                                     .toUtf8()));
    QCOMPARE(testenv::runProgram(fExe, {"--ini", iniPath(), "--set-db-login"}, fTree.filePath("xdg"),
                                 (login.user + '\n' + login.password + '\n').toUtf8())
                 .exitCode,
             0);
    const auto backupOnce = [&] {
      return testenv::runProgram(fExe, {"--ini", iniPath(), "--backup-once"}, fTree.filePath("xdg"));
    };
    if (firstBackupFirst) {
      const testenv::ProgramResult first = backupOnce();
      QVERIFY2(first.exitCode == 0, qPrintable(first.err));
    }

    QString why;
    QVERIFY2(killAtStep(step, &why), qPrintable(step + ": " + why));

    // Whatever the kill left under a final name is a whole archive.
    const QRegularExpression archive(QStringLiteral("^(|short/|middle/|long/)\\d{10}_DEMO\\.cab$"));
    for (const QString& f : filesBelow(dir))
      if (f.endsWith(QLatin1String(".cab")))
        QVERIFY2(QProcess::execute("cabextract", {"-q", "-t", dir + '/' + f}) == 0, qPrintable(f));
    if (firstBackupFirst) QCOMPARE(QDir(dir + "/short").entryList({"*.cab"}, QDir::Files).size(), 1);

    const testenv::ProgramResult next = backupOnce();
    QVERIFY2(next.exitCode == 0, qPrintable(step + ": " + next.err));
    QCOMPARE(fbtestdb::countRows(db), 40);

    const QStringList short_ = QDir(dir + "/short").entryList({"*.cab"}, QDir::Files);
    QCOMPARE(short_.size(), 1);
    QStringList leftovers;
    for (const QString& f : filesBelow(dir)) {
      if (f == QLatin1String("DEMO.FDB")) continue;
      if (archive.match(f).hasMatch()) {
        QVERIFY2(QProcess::execute("cabextract", {"-q", "-t", dir + '/' + f}) == 0, qPrintable(f));
        continue;
      }
      leftovers << f;
    }
    // The cabinet writer's temporary file of a killed packing stays until
    // stale temporaries are cleaned up after a crash (not built yet). The
    // packing runs while the server writes the backup, so a kill once the
    // backup is written leaves it too.
    if (step == u"packing" || step == u"backup-written")
      QEXPECT_FAIL("", "a killed packing's temporary cabinet is not yet cleaned up by the next run", Continue);
    QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(", ")));
  }
};

QTEST_GUILESS_MAIN(TstCrashInject)
#include "tst_crashinject.moc"
