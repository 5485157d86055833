// Which final-named backups of killed runs a backup run takes up: only this
// database's names, of another hour than its own, older than the running
// process, and not while a living writer is at work on that hour.
#include <QtTest>

#include "engine/leftoverbackups.h"
#include "testenv.h"

namespace {

// "hour: backup | archive | further,further" for each leftover.
QStringList summary(const QList<leftoverbackups::Leftover>& found) {
  QStringList out;
  for (const auto& l : found)
    out << QStringLiteral("%1: %2 | %3 | %4").arg(l.hour, l.backup, l.archive, l.further.join(u','));
  return out;
}

constexpr qint64 kLivingPid = 4242;
constexpr qint64 kDeadPid = 4343;

} // namespace

class TstLeftoverBackups : public QObject {
  Q_OBJECT

private slots:
  void find_data() {
    QTest::addColumn<QStringList>("files");  // "name" or "name@minutes after the start"
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("nothing") << QStringList{"DEMO.FDB", "2024031002_OTHER.gbk"} << QStringList{};
    QTest::newRow("backup and archive of one hour")
        << QStringList{"2024031002_DEMO.gbk", "2024031002_DEMO.cab"}
        << QStringList{"2024031002: 2024031002_DEMO.gbk | 2024031002_DEMO.cab | "};
    QTest::newRow("hours apart, oldest first")
        << QStringList{"2024031102_DEMO.cab", "2024031002_DEMO.002.cab", "2024031002_DEMO.003.cab"}
        << QStringList{"2024031002:  |  | 2024031002_DEMO.002.cab,2024031002_DEMO.003.cab",
                       "2024031102:  | 2024031102_DEMO.cab | "};
    QTest::newRow("this run's hour is its own") << QStringList{"2024031205_DEMO.gbk"} << QStringList{};
    QTest::newRow("written after the start")
        << QStringList{"2024031002_DEMO.gbk", "2024031002_DEMO.cab@1"} << QStringList{};
    QTest::newRow("names that are not ours")
        << QStringList{"2024031002_DEMO.fbk", "202403100_DEMO.gbk", "2024031002_DEMO2.gbk",
                       "2024031002_DEMO.02.cab", "x2024031002_DEMO.cab", "2024031002_demo.gbk"}
        << QStringList{};
    QTest::newRow("set aside after a failed test restore") << QStringList{"2024031002_DEMO.gbk.rejected"}
                                                            << QStringList{};
    QTest::newRow("a living writer on that hour")
        << QStringList{"2024031002_DEMO.gbk", QStringLiteral(".2024031002_DEMO.cab.norvik-HOST-%1-1.tmp").arg(kLivingPid),
                       "2024031003_DEMO.gbk"}
        << QStringList{"2024031003: 2024031003_DEMO.gbk |  | "};
    QTest::newRow("a dead writer's temporary file")
        << QStringList{"2024031002_DEMO.gbk", QStringLiteral(".2024031002_DEMO.cab.norvik-HOST-%1-1.tmp").arg(kDeadPid)}
        << QStringList{"2024031002: 2024031002_DEMO.gbk |  | "};
  }
  void find() {
    QFETCH(QStringList, files);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDateTime start = QDateTime::currentDateTimeUtc();
    for (const QString& f : files) {
      const int at = f.indexOf(u'@');
      const int minutes = at < 0 ? -10 : f.mid(at + 1).toInt();
      QVERIFY(testenv::writeFile(dir.filePath(at < 0 ? f : f.left(at)), "x", start.addSecs(minutes * 60)));
    }
    stalefiles::Judge judge{QStringLiteral("HOST"), 1, start, start, [](qint64 pid) { return pid == kLivingPid; }};
    QCOMPARE(summary(leftoverbackups::find(dir.path() + u'/', QStringLiteral("DEMO"), QStringLiteral("2024031205"),
                                           judge)),
             expected);
  }

  void baseOf() {
    QCOMPARE(leftoverbackups::baseOf(QStringLiteral("2013122402_MAIN.gbk")), QStringLiteral("MAIN"));
    QCOMPARE(leftoverbackups::baseOf(QStringLiteral("2013122402_MAIN.DB.gbk")), QStringLiteral("MAIN.DB"));
  }
};

QTEST_GUILESS_MAIN(TstLeftoverBackups)
#include "tst_leftoverbackups.moc"
