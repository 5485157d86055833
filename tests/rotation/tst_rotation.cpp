// Filing and retention over prepared folders with chosen file times: which
// archive lands where after one rotation, a month of daily backups, the
// retention day, the clearing ranges, and failed copies that keep their
// source.
#include <QtTest>

#include <QDir>
#include <QTemporaryDir>

#include <ctime>

#include "engine/jobs/rotation.h"
#include "lang/konstanten.h"
#include "testenv.h"

namespace {

const QString kStem = QStringLiteral("_MAIN.cab");

QDateTime at(const QString& yyyyMMddhhmm) {
  return QDateTime::fromString(yyyyMMddhhmm, QStringLiteral("yyyyMMddhhmm"));
}

// "short/2024030802" or "2024030802@202403110010": the folder (none for the
// database folder), the name without stem and, after "@", the modification
// time; without it the name's own hour, five minutes past.
struct Spec {
  QString rel;   // path under L, with stem
  QDateTime mtime;
};
Spec parse(const QString& s) {
  const QString item = s.section('@', 0, 0);
  const QString when = s.contains('@') ? s.section('@', 1) : item.section('/', -1) + "05";
  return {item + kStem, at(when)};
}

bool setMtime(const QString& path, const QDateTime& t) {
  QFile f(path);
  return f.open(QIODevice::ReadWrite) && f.setFileTime(t, QFileDevice::FileModificationTime);
}

// Every file under root, as "folder/name" without stem (".cab" stems only).
QStringList listing(const QString& root) {
  QStringList out;
  QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QString rel = QDir(root).relativeFilePath(it.next());
    if (rel.endsWith(kStem)) rel.chop(kStem.size());
    out << rel;
  }
  out.sort();
  return out;
}

} // namespace

class TstRotation : public QObject {
  Q_OBJECT

private:
  // Creation time = modification time in tests: a birth time cannot be set.
  static QDateTime createdAsModified(const QString& path) {
    return QFileInfo(path).lastModified().toUTC();
  }

private slots:
  void initTestCase() {
    // A zone with daylight saving, so that the clock change below is real.
    qputenv("TZ", "Europe/Berlin");
    tzset();
  }

  void keys_data() {
    QTest::addColumn<QDateTime>("t");
    QTest::addColumn<int>("hours");
    QTest::addColumn<QString>("key");
    QTest::newRow("two days") << at("202403100205") << 48 << "2024030802";
    QTest::newRow("over a month end") << at("202403010205") << 48 << "2024022802";
    QTest::newRow("fourteen days") << at("202403200205") << 336 << "2024030602";
    // A daylight-saving change in between must not move the date.
    QTest::newRow("across a clock change") << at("202404010030") << 48 << "2024033000";
  }
  void keys() {
    QFETCH(QDateTime, t);
    QFETCH(int, hours);
    QFETCH(QString, key);
    QCOMPARE(backupTimeKey(t, hours), key);
  }

  void findArchive_data() {
    QTest::addColumn<QStringList>("times");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("found");
    QTest::newRow("latest configured hour wins") << QStringList{"02:00", "14:00"}
                                                 << QStringList{"2024030802", "2024030814"} << "2024030814";
    QTest::newRow("earlier hour when the later is missing") << QStringList{"02:00", "14:00"}
                                                            << QStringList{"2024030802"} << "2024030802";
    QTest::newRow("unconfigured hour is never found") << QStringList{"02:00"}
                                                      << QStringList{"2024030803"} << "2024030802";
    QTest::newRow("nothing: name of the first hour") << QStringList{"02:00", "14:00"} << QStringList{}
                                                     << "2024030802";
    QTest::newRow("no hours: empty") << QStringList{} << QStringList{"2024030802"} << "";
  }
  void findArchive() {
    QFETCH(QStringList, times);
    QFETCH(QStringList, present);
    QFETCH(QString, found);
    QTemporaryDir dir;
    for (const QString& p : present) QVERIFY(testenv::writeFile(dir.filePath(p + kStem), "x", at(p + "05")));
    BackupRotation r(times, 0, {});
    QCOMPARE(r.findArchive(dir.path(), "2024030899" + kStem), found.isEmpty() ? QString() : found + kStem);
  }

  // One rotateBackup over prepared folders. Listings are "folder/name"
  // without the stem; the new archive stays in L (the job deletes it).
  void rotate_data() {
    QTest::addColumn<QStringList>("times");
    QTest::addColumn<QStringList>("prepared");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("blocked");  // a folder replaced by a plain file
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("reports");

    const QStringList twice{"02:00", "14:00"};
    const QStringList daily{"02:00"};

    QTest::newRow("first backup goes to short")
        << daily << QStringList{} << "2024031002" << "" << true
        << QStringList{"2024031002", "short/2024031002"} << 0;

    QTest::newRow("day D-2 promoted, its archives leave short")
        << twice
        << QStringList{"short/2024030802", "short/2024030814", "short/2024030902", "short/2024030914"}
        << "2024031002" << "" << true
        << QStringList{"2024031002", "middle/2024030814", "short/2024030902", "short/2024030914",
                       "short/2024031002"}
        << 0;

    QTest::newRow("second backup of the day promotes nothing")
        << twice
        << QStringList{"middle/2024030814", "short/2024030902", "short/2024030914", "short/2024031002"}
        << "2024031014" << "" << true
        << QStringList{"2024031014", "middle/2024030814", "short/2024030902", "short/2024030914",
                       "short/2024031002", "short/2024031014"}
        << 0;

    QTest::newRow("archive written after midnight promotes D-1")
        << QStringList{"02:00", "23:00"}
        << QStringList{"short/2024030902", "short/2024030923", "short/2024031002"}
        << "2024031023@202403110010" << "" << true
        << QStringList{"2024031023", "middle/2024030923", "short/2024031002", "short/2024031023"} << 0;

    QStringList fullMiddle;  // days 4 to 17 of March in middle, short holding 18 and 19
    for (int d = 4; d <= 17; ++d) fullMiddle << QStringLiteral("middle/202403%1").arg(d, 2, 10, QChar('0')) + "02";
    fullMiddle << "short/2024031802" << "short/2024031902";
    QStringList afterLong{"2024032002", "long/2024031002"};
    for (int d = 11; d <= 18; ++d) afterLong << QStringLiteral("middle/202403%1").arg(d, 2, 10, QChar('0')) + "02";
    afterLong << "short/2024031902" << "short/2024032002";
    afterLong.sort();
    QTest::newRow("middle holds day 8 and day 14: one to long, 8 to 14 leave middle")
        << daily << fullMiddle << "2024032002" << "" << true << afterLong << 0;

    QStringList noDay14 = fullMiddle;
    noDay14.removeAll("middle/2024030402");
    QStringList keptMiddle = noDay14;
    keptMiddle.removeAll("short/2024031802");
    keptMiddle << "middle/2024031802" << "short/2024032002" << "2024032002";
    keptMiddle.sort();
    QTest::newRow("middle lacks day 14: nothing to long")
        << daily << noDay14 << "2024032002" << "" << true << keptMiddle << 0;

    QStringList oddHour = fullMiddle;
    oddHour.replaceInStrings("middle/2024030402", "middle/2024030403");
    QStringList oddKept = oddHour;
    oddKept.removeAll("short/2024031802");
    oddKept << "middle/2024031802" << "short/2024032002" << "2024032002";
    oddKept.sort();
    QTest::newRow("hour no longer configured is never promoted to long")
        << daily << oddHour << "2024032002" << "" << true << oddKept << 0;

    QTest::newRow("short archive of an unconfigured hour stays in short")
        << daily << QStringList{"short/2024030803", "short/2024030902"} << "2024031002" << "" << true
        << QStringList{"2024031002", "short/2024030803", "short/2024030902", "short/2024031002"} << 0;

    QTest::newRow("no archive in L: nothing happens")
        << daily << QStringList{"short/2024030802"} << "" << "" << false
        << QStringList{"short/2024030802"} << 0;

    QTest::newRow("copy into short fails: the archive stays in L")
        << daily << QStringList{} << "2024031002" << "short" << false
        << QStringList{"2024031002", "short"} << 1;

    QTest::newRow("copy into middle fails: the day stays in short")
        << daily << QStringList{"short/2024030802", "short/2024030902"} << "2024031002" << "middle" << true
        << QStringList{"2024031002", "middle", "short/2024030802", "short/2024030902", "short/2024031002"} << 1;
  }
  void rotate() {
    QFETCH(QStringList, times);
    QFETCH(QStringList, prepared);
    QFETCH(QString, archive);
    QFETCH(QString, blocked);
    QFETCH(bool, result);
    QFETCH(QStringList, expected);
    QFETCH(int, reports);

    QTemporaryDir dir;
    const QString root = dir.path() + '/';
    BackupRotation r(times, 0, {root});
    QStringList reported;
    r.setErrorReport([&](const QString& t) { reported << t; });
    r.checkBackupFolders(root);
    if (!blocked.isEmpty()) {
      QVERIFY(QDir(root).rmdir(blocked));
      QVERIFY(testenv::writeFile(root + blocked, "in the way", at("202001010000")));
    }
    for (const QString& p : prepared) {
      const Spec s = parse(p);
      QVERIFY(testenv::writeFile(root + s.rel, "old " + s.rel.toUtf8(), s.mtime));
    }
    QString name;
    if (!archive.isEmpty()) {
      const Spec s = parse(archive);
      name = s.rel;
      QVERIFY(testenv::writeFile(root + name, "new archive", s.mtime));
    }

    QCOMPARE(r.rotateBackup(name.isEmpty() ? "2024031002" + kStem : name, kStem, root), result);
    QCOMPARE(listing(root), expected);
    QCOMPARE(reported.size(), reports);
    for (const QString& t : reported) QVERIFY2(t.startsWith(getMessageText("MSG_ERROR_2") + " (" + root), qPrintable(t));
    if (result) {
      // The filed copy is whole.
      QFile filed(root + "short/" + name);
      QVERIFY(filed.open(QIODevice::ReadOnly));
      QCOMPARE(filed.readAll(), QByteArray("new archive"));
    }
  }

  // A copy replaces an older file of the same name and leaves no temporary
  // file behind.
  void copyReplacesWhole() {
    QTemporaryDir dir;
    const QString root = dir.path() + '/';
    BackupRotation r({"02:00"}, 0, {root});
    r.checkBackupFolders(root);
    QVERIFY(testenv::writeFile(root + "middle/2024030802" + kStem, QByteArray(3 << 20, 'o'), at("202403080205")));
    QByteArray content(3 << 20, '\0');
    for (int i = 0; i < content.size(); ++i) content[i] = char(i * 7);
    QVERIFY(testenv::writeFile(root + "short/2024030802" + kStem, content, at("202403080205")));
    QVERIFY(r.copyToFolder("2024030802" + kStem, root, "short/", "middle"));
    QFile f(root + "middle/2024030802" + kStem);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll() == content);
    QCOMPARE(QDir(root + "middle").entryList(QDir::Files | QDir::Hidden), QStringList{"2024030802" + kStem});
    QVERIFY(QFile::exists(root + "short/2024030802" + kStem));
    QVERIFY(!r.copyToFolder("2024030902" + kStem, root, "short/", "middle"));  // no source, no report
  }

  // Two months of daily 02:00 backups: short keeps the previous and
  // the current day, middle one per day (8 to 14 once full), long one
  // archive every seven days, the first when middle holds fourteen days;
  // retention at 30 days keeps long from growing beyond the window.
  void dailyCycle() {
    QTemporaryDir dir;
    const QString root = dir.path() + '/';
    BackupRotation r({"02:00"}, 30, {root});
    r.setCreationTime(&TstRotation::createdAsModified);
    QDate today;
    r.setToday([&] { return today; });
    r.checkBackupFolders(root);

    const QDate first(2020, 1, 1);
    QList<int> longGrowthDays;
    QStringList longSeen;
    for (int day = 0; day < 60; ++day) {
      today = first.addDays(day);
      const QDateTime now(today, QTime(2, 5));
      const QString name = today.toString("yyyyMMdd") + "02" + kStem;
      QVERIFY(testenv::writeFile(root + name, "archive", now));
      QVERIFY(r.rotateBackup(name, kStem, root));
      QVERIFY(QFile::remove(root + name));
      // What the rotation just wrote carries the real clock: move it to the
      // day being played.
      QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
      while (it.hasNext()) {
        const QString p = it.next();
        if (QFileInfo(p).lastModified().date().year() > 2020) QVERIFY(setMtime(p, now));
      }
      r.purgeExpired();

      const int nShort = QDir(root + "short").entryList(QDir::Files).size();
      const QStringList middle = QDir(root + "middle").entryList(QDir::Files);
      const QStringList longs = QDir(root + "long").entryList(QDir::Files);
      QCOMPARE(nShort, day == 0 ? 1 : 2);
      if (day >= 16) QVERIFY2(middle.size() >= 8 && middle.size() <= 14, qPrintable(middle.join(' ')));
      for (const QString& l : longs)
        if (!longSeen.contains(l)) {
          longSeen << l;
          longGrowthDays << day;
        }
      QVERIFY(longs.size() <= 5);
      for (const QString& l : longs)  // nothing older than the retention window
        QVERIFY(QDate::fromString(l.left(8), "yyyyMMdd").addDays(30 + 10) >= today);
    }
    // Day 16 is the first whose promoted day (14) finds day 6 and day 0 in middle.
    QCOMPARE(longGrowthDays, (QList<int>{16, 23, 30, 37, 44, 51, 58}));
  }

  // Retention by creation date: 30 days after 1 March is 31 March, so the
  // archive goes on the first run on or after 1 April.
  void retention_data() {
    QTest::addColumn<QDate>("created");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<int>("days");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("day 30 keeps") << QDate(2024, 3, 1) << QDate(2024, 3, 31) << 30 << false;
    QTest::newRow("day 31 deletes") << QDate(2024, 3, 1) << QDate(2024, 4, 1) << 30 << true;
    QTest::newRow("much older") << QDate(2023, 3, 1) << QDate(2024, 4, 1) << 30 << true;
    QTest::newRow("no retention") << QDate(2020, 3, 1) << QDate(2024, 4, 1) << 0 << false;
  }
  void retention() {
    QFETCH(QDate, created);
    QFETCH(QDate, today);
    QFETCH(int, days);
    QFETCH(bool, deleted);
    QTemporaryDir dir;
    const QString root = dir.path() + '/';
    BackupRotation r({"02:00"}, days, {root});
    r.checkBackupFolders(root);
    r.setToday([&] { return today; });
    const QDateTime c(created, QTime(12, 0), Qt::UTC);
    r.setCreationTime([&](const QString&) { return c; });
    for (const char* f : {"short/a.cab", "middle/b.gbk", "long/c.cab"})
      QVERIFY(testenv::writeFile(root + QString::fromLatin1(f), "x", c));
    r.purgeExpired();
    QCOMPARE(listing(root).isEmpty(), deleted);
  }

  // Clearing by range (both ends included) and clearing everything; only
  // .cab and .gbk files, in any letter case.
  void purgeRanges_data() {
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QStringList>("left");
    QTest::newRow("one day") << QDate(2024, 3, 10) << QDate(2024, 3, 10)
                             << QStringList{"0309.cab", "0311.gbk", "notes.txt", "x.cab.part"};
    QTest::newRow("both ends included") << QDate(2024, 3, 9) << QDate(2024, 3, 11)
                                        << QStringList{"notes.txt", "x.cab.part"};
    QTest::newRow("from after to matches nothing")
        << QDate(2024, 3, 11) << QDate(2024, 3, 9)
        << QStringList{"0309.cab", "0310.CAB", "0310.gbk", "0311.gbk", "notes.txt", "x.cab.part"};
    QTest::newRow("no dates: everything") << QDate() << QDate() << QStringList{"notes.txt", "x.cab.part"};
  }
  void purgeRanges() {
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QStringList, left);
    QTemporaryDir dir;
    BackupRotation r({"02:00"}, 30, {});
    r.setCreationTime(&TstRotation::createdAsModified);
    const QList<QPair<QString, int>> files{{"0309.cab", 9},  {"0310.CAB", 10},  {"0310.gbk", 10},
                                           {"0311.gbk", 11}, {"notes.txt", 10}, {"x.cab.part", 10}};
    for (const auto& [name, day] : files)
      QVERIFY(testenv::writeFile(dir.filePath(name), "x", QDateTime(QDate(2024, 3, day), QTime(12, 0), Qt::UTC)));
    r.purgeFolder(dir.path() + '/', false, from, to);
    QStringList now = QDir(dir.path()).entryList(QDir::Files);
    now.sort();
    QCOMPARE(now, left);
  }

  // Creation time is the birth time where the file system keeps one, else
  // the modification time: never an invalid time.
  void creationTimeOfRealFile() {
    QTemporaryDir dir;
    const QString p = dir.filePath("a.cab");
    const QDateTime old(QDate(2001, 5, 5), QTime(10, 0), Qt::UTC);
    QVERIFY(testenv::writeFile(p, "x", old));
    const QDateTime c = fileCreationTime(p);
    QVERIFY(c.isValid());
    QVERIFY2(c == old || qAbs(c.secsTo(QDateTime::currentDateTimeUtc())) < 600, qPrintable(c.toString()));
    QVERIFY(!fileCreationTime(dir.filePath("missing.cab")).isValid());
  }

  void folderThatCannotBeMade() {
    QTemporaryDir dir;
    const QString root = dir.path() + '/';
    QVERIFY(testenv::writeFile(root + "middle", "a file where a folder belongs", at("202001010000")));
    BackupRotation r({"02:00"}, 0, {root});
    try {
      r.checkBackupFolders(root);
      QFAIL("no error raised");
    } catch (const BackupFolderError& e) {
      QCOMPARE(e.folder(), root + "middle");
      QVERIFY2(e.text().contains(root + "middle"), qPrintable(e.text()));
    }
    QVERIFY(QFileInfo(root + "short").isDir());   // made before the failure, stays
    QVERIFY(!QFileInfo(root + "long").exists());  // never reached
  }
};

QTEST_GUILESS_MAIN(TstRotation)
#include "tst_rotation.moc"
