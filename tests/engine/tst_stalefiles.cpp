// Which temporary files a run may remove as leftovers of a killed run: only
// this program's names, written on this machine by a process that is gone,
// before this process began. Real processes stand for the living and the
// dead writer.
#include <QtTest>

#include <unistd.h>

#include "engine/stalefiles.h"
#include "platform/tempfiles.h"
#include "testenv.h"

namespace {

QString ourName(const QString& host, qint64 pid) {
  return QStringLiteral(".2024031002_DEMO.cab.norvik-%1-%2-2.tmp").arg(host).arg(pid);
}

} // namespace

class TstStaleFiles : public QObject {
  Q_OBJECT

  qint64 fDead = 0;
  QProcess fLiving;  // another process of this machine, writing meanwhile

private slots:
  void initTestCase() {
    fDead = testenv::deadPid();
    QVERIFY(fDead > 0);
    QVERIFY(!stalefiles::processAlive(fDead));
    fLiving.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    QVERIFY(fLiving.waitForStarted());
    QVERIFY(stalefiles::processAlive(fLiving.processId()));
  }
  void cleanupTestCase() {
    fLiving.kill();
    fLiving.waitForFinished();
  }

  void rule_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("minutesBeforeStart"); // negative: written after this process began
    QTest::addColumn<bool>("stale");
    const QString host = tempfiles::hostTag();
    const qint64 living = fLiving.processId();
    QTest::newRow("an archive") << "2024031002_DEMO.cab" << 60 << false;
    QTest::newRow("another program's hidden temporary") << ".DEMO.cab.k3x9.tmp" << 60 << false;
    QTest::newRow("our marker without a process") << ".DEMO.cab.norvik-" + host + "-k3x9.tmp" << 60 << false;
    QTest::newRow("our name, living writer") << ourName(host, living) << 60 << false;
    QTest::newRow("our name, dead writer") << ourName(host, fDead) << 60 << true;
    QTest::newRow("our name, dead writer, after our start") << ourName(host, fDead) << -1 << false;
    QTest::newRow("our name, this process") << tempfiles::temporaryNameFor("2024031002_DEMO.cab") << 60 << false;
    QTest::newRow("our name, another machine") << ourName(host + "X", fDead) << 60 << false;
    QTest::newRow("unowned cabinet, hours old") << ".cab-1x2y3z.tmp" << 120 << true;
    QTest::newRow("unowned cabinet, after our start") << ".cab-1x2y3z.tmp" << -10 << false;
    QTest::newRow("unowned cabinet, untouched for less than an hour") << ".cab-1x2y3z.tmp" << 5 << false;
  }
  void rule() {
    QFETCH(QString, name);
    QFETCH(int, minutesBeforeStart);
    QFETCH(bool, stale);
    stalefiles::Judge judge = stalefiles::ownJudge();
    judge.start = judge.now.addSecs(-30 * 60); // this process began half an hour ago
    const QDateTime modified = judge.start.addSecs(-60 * qint64(minutesBeforeStart));
    QCOMPARE(stalefiles::isStale(name, modified, judge), stale);
  }

  // A folder as a crash leaves it: only the dead writer's files go, one
  // result names them; a second pass finds nothing.
  void removesOnlyTheDeadWritersFiles() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString host = tempfiles::hostTag();
    const QDateTime before = QDateTime::currentDateTimeUtc().addDays(-1);
    const QString dead = ourName(host, fDead);
    const QString living = ourName(host, fLiving.processId());
    for (const QString& name : {dead, living, QStringLiteral("2024031002_DEMO.cab"), QStringLiteral(".DEMO.k3.tmp")})
      QVERIFY(testenv::writeFile(dir.filePath(name), "x", before));

    const QList<stalefiles::FolderResult> results = stalefiles::removeStale({dir.path(), dir.path() + "/missing"});
    QCOMPARE(results.size(), 1);
    QCOMPARE(results[0].folder, QFileInfo(dir.path()).absoluteFilePath());
    QCOMPARE(results[0].removed, QStringList{dead});
    QVERIFY(results[0].failed.isEmpty());
    QVERIFY(stalefiles::logText(results[0]).contains(dead));
    QVERIFY(!stalefiles::logText(results[0]).contains(QLatin1String("ERR")));
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    QStringList expected{living, QStringLiteral("2024031002_DEMO.cab"), QStringLiteral(".DEMO.k3.tmp")};
    expected.sort();
    QCOMPARE(left, expected);
    QVERIFY(stalefiles::removeStale({dir.path()}).isEmpty());
  }
};

QTEST_GUILESS_MAIN(TstStaleFiles)
#include "tst_stalefiles.moc"
