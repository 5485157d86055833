// A one-shot backup beside a resident copy of the program is refused: two
// engines would back up the same databases at the same time. Any process
// running under the program's name is such a copy.
#include <QtTest>

#include "testenv.h"

class TstCliResident : public QObject {
  Q_OBJECT

private slots:
  void refusedBesideAnotherCopy() {
    QTemporaryDir tree;
    const QString exe = testenv::copyApp(tree.path(), "norvik_cli_once");
    QVERIFY(!exe.isEmpty());
    const QString ini = tree.filePath("data/site.ini");
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[Databases]\ndb0=/nowhere/a.fdb\n[Databases_UNC]\ndb0=/nowhere/a.fdb\n");
    f.close();

    // Stands in for the resident copy: a process under the program's name.
    const QString resident = tree.filePath("norvik_backup");
    QVERIFY(QFile::copy(QStandardPaths::findExecutable("sleep"), resident));
    QProcess other;
    other.start(resident, {"120"});
    QVERIFY(other.waitForStarted());
    auto stop = qScopeGuard([&] {
      other.kill();
      other.waitForFinished();
    });

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", tree.filePath("xdg"));
    QProcess once;
    once.setProcessEnvironment(env);
    once.start(exe, {"--ini", ini, "--backup-once"});
    QVERIFY(once.waitForFinished(60000));
    QCOMPARE(once.exitCode(), 3);
    QVERIFY(QString::fromUtf8(once.readAllStandardError()).contains("another copy"));
    QVERIFY(!QFile::exists(tree.filePath("data/log.txt")));

    // Without it the same command runs (and logs the missing database).
    stop.dismiss();
    other.kill();
    other.waitForFinished();
    once.start(exe, {"--ini", ini, "--backup-once"});
    QVERIFY(once.waitForFinished(60000));
    QCOMPARE(once.exitCode(), 1);
    QVERIFY(QFile::exists(tree.filePath("data/log.txt")));
  }

  // A stored secret is announced (SIGHUP) only to copies that handle it:
  // a process under the program's name, started like a resident copy (no
  // arguments), that would die of it is left alone.
  void secretsSpareProcessesWithoutReload() {
    QTemporaryDir tree;
    const QString exe = testenv::copyApp(tree.path(), "norvik_cli_secret");
    QVERIFY(!exe.isEmpty());
    const QString resident = tree.filePath("norvik_backup");
    QVERIFY(QFile::copy(QStandardPaths::findExecutable("cat"), resident));
    QProcess other; // waits on its open standard input
    other.start(resident, {});
    QVERIFY(other.waitForStarted());
    auto stop = qScopeGuard([&] {
      other.kill();
      other.waitForFinished();
    });

    const testenv::ProgramResult r = testenv::runProgram(
        exe, {"--ini", tree.filePath("data/site.ini"), "--set-mail-password"}, tree.filePath("xdg"), "pw\n");
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(!r.out.contains(QString::number(other.processId())), qPrintable(r.out));
    QCOMPARE(other.state(), QProcess::Running);
  }
};

QTEST_GUILESS_MAIN(TstCliResident)
#include "tst_cliresident.moc"
