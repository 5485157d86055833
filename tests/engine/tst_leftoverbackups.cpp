// Which final-named backups of killed runs a backup run takes up: only this
// database's names, of another hour than its own, older than the running
// process, and not while a living writer is at work on that hour.
#include <QtTest>

#include "cab/cabformat.h"
#include "cab/cabwriter.h"
#include "engine/archivenames.h"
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

// A one-file cabinet whose header names `prev` as the cabinet before it,
// at place `index` of its set.
bool writeLinkedCabinet(const QString& path, const QString& prev, int index) {
  if (!testenv::writeFile(path + ".src", "part")) return false;
  cab::SourceFile s;
  s.path = path + ".src";
  s.size = 4;
  s.storedName = "x.gbk.002";
  cab::CabinetLinks links;
  links.prevCabinet = prev.toUtf8();
  links.setId = 7;
  links.index = quint16(index);
  cab::CabWriter(cab::kCompMszip).write(path, {s}, {}, links);
  return QFile::remove(path + ".src");
}

constexpr qint64 kLivingPid = 4242;
constexpr qint64 kDeadPid = 4343;

} // namespace

class TstLeftoverBackups : public QObject {
  Q_OBJECT

private slots:
  void find_data() {
    // "name", "name@minutes after the start", or "name<previous" for a
    // cabinet whose header links it to the previous cabinet of its set.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("nothing") << QStringList{"DEMO.FDB", "2024031002_OTHER.gbk"} << QStringList{};
    QTest::newRow("backup and archive of one hour")
        << QStringList{"2024031002_DEMO.gbk", "2024031002_DEMO.cab"}
        << QStringList{"2024031002: 2024031002_DEMO.gbk | 2024031002_DEMO.cab | "};
    QTest::newRow("hours apart, oldest first")
        << QStringList{"2024031102_DEMO.cab", "2024031002-002_DEMO.cab<2024031002_DEMO.cab",
                       "2024031002-003_DEMO.cab<2024031002-002_DEMO.cab"}
        << QStringList{"2024031002:  |  | 2024031002-002_DEMO.cab,2024031002-003_DEMO.cab",
                       "2024031102:  | 2024031102_DEMO.cab | "};
    QTest::newRow("a set of an earlier version")
        << QStringList{"2024031002_DEMO.002.cab<2024031002_DEMO.cab", "2024031002_DEMO.003.cab<2024031002_DEMO.002.cab"}
        << QStringList{"2024031002:  |  | 2024031002_DEMO.002.cab,2024031002_DEMO.003.cab"};
    // The archive of DEMO.002.FDB has the name an earlier version gave a
    // further cabinet of DEMO: without a header that links it, it is not ours.
    QTest::newRow("another database's archive")
        << QStringList{"2024031002_DEMO.002.cab", "2024031002_DEMO.003.cab<2024031002_OTHER.cab",
                       "2024031002-002_DEMO.cab<2024031002_OTHER.cab"}
        << QStringList{};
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
      const QDateTime modified = start.addSecs(minutes * 60);
      const int link = f.indexOf(u'<');
      if (link < 0) {
        QVERIFY(testenv::writeFile(dir.filePath(at < 0 ? f : f.left(at)), "x", modified));
        continue;
      }
      const QString name = f.left(link);
      const int k = archivenames::furtherIndexOf(name, name.left(10) + QStringLiteral("_DEMO.cab"));
      QVERIFY(writeLinkedCabinet(dir.filePath(name), f.mid(link + 1), k > 0 ? k - 1 : 1));
      QFile c(dir.filePath(name));
      QVERIFY(c.open(QIODevice::ReadWrite) && c.setFileTime(modified, QFileDevice::FileModificationTime));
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
