// The status of each database as the health report judges it, on backup
// folders and a job log written the way the jobs write them: which archive
// is the newest (its own, not a neighbour's sharing the folder; not a backup
// file still being written), its age against the limit, and the job log's
// last word (a success line, an error line, lines of other subjects and
// continuation lines passed over).
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QStorageInfo>

#include <optional>

#include <unistd.h>

#include "config/datamodule.h"
#include "engine/health/backupstatus.h"
#include "engine/joblog.h"
#include "testenv.h"

namespace {

// The value at "a/b/c" below `v`.
QJsonValue at(QJsonValue v, const QString& path) {
  for (const QString& key : path.split('/')) v = v.toObject().value(key);
  return v;
}

} // namespace

class TstBackupStatus : public QObject {
  Q_OBJECT

private slots:
  // The free space is told for the file systems that hold the archive
  // folders, not for the database's folder: a folder mounted on its own or
  // reached through a link to another disk has its own line.
  void freeSpacePerFileSystem_data() {
    QTest::addColumn<QStringList>("folders"); // made below the database's folder
    QTest::addColumn<QString>("mounted");     // "short": a small tmpfs over it; "long": a link to one
    QTest::addColumn<QStringList>("spaces");  // expected, folder names of each file system ("." the folder)
    QTest::newRow("one file system") << QStringList{"short", "middle", "long"} << ""
                                     << QStringList{"short,middle,long"};
    QTest::newRow("no archive folder yet") << QStringList{} << "" << QStringList{"."};
    QTest::newRow("short mounted on its own") << QStringList{"short", "middle", "long"} << "short"
                                              << QStringList{"short", "middle,long"};
    QTest::newRow("long a link to another disk") << QStringList{"short", "middle"} << "long"
                                                 << QStringList{"short,middle", "long"};
  }
  void freeSpacePerFileSystem() {
    QFETCH(QStringList, folders);
    QFETCH(QString, mounted);
    QFETCH(QStringList, spaces);
    if (!mounted.isEmpty() && ::geteuid() != 0) QSKIP("mounting a small file system needs root");
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("db");
    for (const QString& f : folders) QVERIFY(QDir().mkpath(dir + '/' + f));
    QVERIFY(QDir().mkpath(dir));
    std::optional<testenv::TmpfsMount> mount;
    if (mounted == "short") {
      mount.emplace(dir + "/short", "size=8m");
    } else if (mounted == "long") {
      QVERIFY(QDir().mkpath(tmp.filePath("disk")));
      mount.emplace(tmp.filePath("disk"), "size=16m");
      QVERIFY(QFile::link(tmp.filePath("disk"), dir + "/long"));
    }
    if (mount) QVERIFY2(mount->ok(), "tmpfs could not be mounted");

    health::StatusInput in;
    in.databases = {TDbItem{"/x/MAIN.FDB", TStringObject(dir + "/MAIN.FDB")}};
    in.logPath = tmp.filePath("missing-log.txt");
    const health::StatusReport r = health::collectStatus(in);
    QCOMPARE(r.databases.size(), 1);
    const health::DatabaseStatus& d = r.databases.first();

    QStringList got;
    for (const health::FreeSpace& f : d.freeSpace) {
      QStringList names;
      for (const QString& path : f.folders) names << (path == dir + '/' ? QString(".") : QFileInfo(path).fileName());
      got << names.join(',');
      // The figure is the file system's own (a tmpfs is not written meanwhile).
      const qint64 expected = QStorageInfo(QFileInfo(f.folders.first()).canonicalFilePath()).bytesAvailable();
      if (mounted == names.first()) QCOMPARE(f.bytes, expected);
      else QVERIFY(qAbs(f.bytes - expected) < 64 * 1024 * 1024);
    }
    QCOMPARE(got, spaces);
    // New archives go to short (to the folder itself before short exists).
    QVERIFY(d.freeBytes);
    QCOMPARE(*d.freeBytes, d.freeSpace.first().bytes);
    if (mounted == "short") QVERIFY(*d.freeBytes <= 8 * 1024 * 1024);

    const QJsonDocument doc = QJsonDocument::fromJson(health::statusJson(r));
    const QJsonArray json = doc["databases"].toArray().at(0).toObject()["freeSpace"].toArray();
    QCOMPARE(json.size(), spaces.size());
    QCOMPARE(json.at(0).toObject()["bytes"].toInteger(), d.freeSpace.first().bytes);
    const QString text = health::statusText(r);
    QCOMPARE(text.count(QRegularExpression("\\n +free ")), spaces.size());
  }

  void judgement_data() {
    QTest::addColumn<QString>("db");          // file name of the database
    QTest::addColumn<QStringList>("files");   // below its folder
    QTest::addColumn<QStringList>("log");     // "subject|text" (subject "@" = the database)
    QTest::addColumn<double>("maxAge");
    QTest::addColumn<QString>("newest");      // expected, "" none
    QTest::addColumn<QString>("problem");     // "" healthy, else a part of the problem text

    const QStringList good{"short/2026121202_MAIN.cab", "middle/2026121002_MAIN.cab", "long/2026120102_MAIN.cab"};
    QTest::newRow("fresh, success last") << "MAIN.FDB" << good << QStringList{"@|2026121202_MAIN.cab"} << 26.0
                                         << "2026121202_MAIN.cab" << "";
    QTest::newRow("older than the limit") << "MAIN.FDB" << good << QStringList{"@|2026121202_MAIN.cab"} << 12.0
                                          << "2026121202_MAIN.cab" << "old (limit 12 h)";
    QTest::newRow("limit 0") << "MAIN.FDB" << good << QStringList{} << 0.0 << "2026121202_MAIN.cab" << "limit 0 h";
    QTest::newRow("no archive") << "MAIN.FDB" << QStringList{"short/2026121202_OTHER.cab"}
                                << QStringList{"@|2026121202_MAIN.cab"} << 26.0 << "" << "no archive";
    QTest::newRow("error last") << "MAIN.FDB" << good
                                << QStringList{"@|2026121202_MAIN.cab", "@|ERR: Backup of Databank was not possible!"}
                                << 26.0 << "2026121202_MAIN.cab" << "last job-log line is an error";
    QTest::newRow("error, then success") << "MAIN.FDB" << good
                                         << QStringList{"@|ERR: Backup of Databank was not possible!",
                                                        "@|2026121202_MAIN.cab"}
                                         << 26.0 << "2026121202_MAIN.cab" << "";
    // The copy job's success line names the archive as its subject; another
    // database's error is not ours; a kill-step message runs over lines.
    QTest::newRow("other subjects") << "MAIN.FDB" << good
                                    << QStringList{"@|2026121202_MAIN.cab", "/x/OTHER.FDB|ERR: Backup failed",
                                                   "@DIR/short/2026121202_MAIN.cab|/mnt/ERR",
                                                   "FirebirdServer|Service restarted",
                                                   "@|connection lost\r\nERR continued"}
                                    << 26.0 << "2026121202_MAIN.cab" << "";
    // A newer archive of a database sharing the folder, and the backup file
    // the server is writing right now, are not this database's newest.
    QTest::newRow("neighbours and unfinished files")
        << "MAIN.FDB" << (good + QStringList{"short/2026121219_MAINX.cab", "2026121219_MAIN.gbk", "short/junk.cab"})
        << QStringList{} << 26.0 << "2026121202_MAIN.cab" << "";
    QTest::newRow("archive left unfiled counts") << "MAIN.FDB" << (good + QStringList{"2026121214_MAIN.cab"})
                                                 << QStringList{} << 26.0 << "2026121214_MAIN.cab" << "";
    QTest::newRow("packing failed, .gbk filed") << "MAIN.FDB" << QStringList{"short/2026121202_MAIN.gbk"}
                                                << QStringList{"@|2026121202_MAIN.gbk"} << 26.0
                                                << "2026121202_MAIN.gbk" << "";
    // A success line of a database named ERRATA carries "ERR" in its text.
    QTest::newRow("ERR in the database name") << "ERRATA.FDB" << QStringList{"short/2026121202_ERRATA.cab"}
                                              << QStringList{"@|2026121202_ERRATA.cab"} << 26.0
                                              << "2026121202_ERRATA.cab" << "";
  }
  void judgement() {
    QFETCH(QString, db);
    QFETCH(QStringList, files);
    QFETCH(QStringList, log);
    QFETCH(double, maxAge);
    QFETCH(QString, newest);
    QFETCH(QString, problem);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dir = tmp.filePath("db");
    const QString serverPath = "/x/" + db;
    for (const QString& f : files) QVERIFY(testenv::writeFile(dir + '/' + f, QByteArray(1000, 'x')));
    const QString logPath = tmp.filePath("log.txt");
    {
      QFile f(logPath);
      QVERIFY(f.open(QIODevice::WriteOnly));
      const QLocale german(QLocale::German, QLocale::Germany);
      for (const QString& entry : log) {
        QString subject = entry.section('|', 0, 0);
        const QString text = entry.section('|', 1);
        if (subject == "@") subject = serverPath;
        subject.replace("@DIR", dir);
        f.write((formatLogLine(QDateTime(QDate(2026, 12, 12), QTime(2, 4, 9)), german, subject, text) + "\r\n")
                    .toUtf8());
      }
    }

    health::StatusInput in;
    in.databases = {TDbItem{serverPath, TStringObject(dir + '/' + db)}};
    in.logPath = logPath;
    in.now = QDateTime(QDate(2026, 12, 12), QTime(20, 30));
    in.maxAgeHours = maxAge;
    const health::StatusReport r = health::collectStatus(in);
    QCOMPARE(r.databases.size(), 1);
    const health::DatabaseStatus& s = r.databases[0];
    QCOMPARE(s.newest ? s.newest->name : QString(), newest);
    QCOMPARE(s.healthy(), problem.isEmpty());
    QCOMPARE(r.healthy(), problem.isEmpty());
    if (!problem.isEmpty()) QVERIFY2(s.problems.join(';').contains(problem), qPrintable(s.problems.join(';')));
    QVERIFY(r.logError.isEmpty());
  }

  // The counts and sizes per folder, and the same facts in the JSON
  // document and the text.
  void foldersAndJson() {
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("db");
    QVERIFY(testenv::writeFile(dir + "/short/2026121202_MAIN.cab", QByteArray(300, 'x')));
    QVERIFY(testenv::writeFile(dir + "/short/2026121114_MAIN.cab", QByteArray(200, 'x')));
    QVERIFY(testenv::writeFile(dir + "/middle/2026121002_MAIN.cab", QByteArray(100, 'x')));
    QVERIFY(QDir().mkpath(dir + "/long"));
    QVERIFY(testenv::writeFile(tmp.filePath("copies/2026121102_MAIN.cab"), QByteArray(50, 'x')));

    health::StatusInput in;
    in.databases = {TDbItem{"/x/MAIN.FDB", TStringObject(dir + "/MAIN.FDB")}};
    in.copyFolder = tmp.filePath("copies");
    in.logPath = tmp.filePath("missing-log.txt");
    in.now = QDateTime(QDate(2026, 12, 12), QTime(8, 0));
    const health::StatusReport r = health::collectStatus(in);

    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(health::statusJson(r), &err);
    QCOMPARE(err.error, QJsonParseError::NoError);
    QCOMPARE(doc["ok"].toBool(), true);
    const QJsonObject d = doc["databases"].toArray().at(0).toObject();
    QCOMPARE(d["database"].toString(), QStringLiteral("/x/MAIN.FDB"));
    QCOMPARE(at(d, "newest/name").toString(), QStringLiteral("2026121202_MAIN.cab"));
    QCOMPARE(at(d, "newest/folder").toString(), QStringLiteral("short"));
    QCOMPARE(at(d, "newest/ageHours").toDouble(), 6.0);
    QCOMPARE(at(d, "newest/size").toInteger(), qint64(300));
    QCOMPARE(at(d, "folders/short/count").toInt(), 2);
    QCOMPARE(at(d, "folders/short/bytes").toInteger(), qint64(500));
    QCOMPARE(at(d, "folders/middle/count").toInt(), 1);
    QCOMPARE(at(d, "folders/long/count").toInt(), 0);
    QCOMPARE(at(d, "folders/long/exists").toBool(), true);
    QVERIFY(d["lastLogLine"].isNull());
    QVERIFY(d["freeBytes"].toDouble() > 0);
    QCOMPARE(at(d, "copy/newest/name").toString(), QStringLiteral("2026121102_MAIN.cab"));

    const QString text = health::statusText(r);
    QVERIFY2(text.contains("/x/MAIN.FDB: OK"), qPrintable(text));
    QVERIFY2(text.contains(QRegularExpression("newest +short/2026121202_MAIN\\.cab +6\\.0 h +300 B")), qPrintable(text));
    QVERIFY2(text.contains(QRegularExpression("short +2 archives +500 B")), qPrintable(text));
    QVERIFY2(text.contains(tmp.filePath("copies/2026121102_MAIN.cab")), qPrintable(text));
  }
};

QTEST_GUILESS_MAIN(TstBackupStatus)
#include "tst_backupstatus.moc"
