// The job log: exact bytes of lines under two locales, appending, failures
// that must reach the job, the error collector, and the error path with its
// dialogs and notifications.
#include <QtTest>

#include <QTemporaryDir>
#include <QThread>

#include "config/datamodule.h"
#include "engine/bkuphandler.h"
#include "engine/errorcollector.h"
#include "engine/joblog.h"
#include "engine/userprompts.h"
#include "platform/computername.h"
#include "testdoubles.h"
#include "testenv.h"

namespace {

using testdoubles::RecordingPrompts;

// Stands in for the notifier so the tests can see which channels the job log used and in what
// order; mail answers false and support true, so the "both on" row also shows that a failed mail
// does not stop the support request.
class RecordingNotifier : public LogNotifier {
public:
  QStringList calls; // "mail:<line>" / "support:<line>" in call order
  bool sendLogMail(const QString& l) override {
    calls << "mail:" + l;
    return false; // a failing mail must not change anything
  }
  bool sendLogSupportRequest(const QString& l) override {
    calls << "support:" + l;
    return true;
  }
};

// Fixed clock for every log made by makeLog; an hour and seconds that are not zero make both
// locales print a full time part.
const QDateTime kChristmas(QDate(2013, 12, 24), QTime(2, 0, 41));

} // namespace

// Each test builds its own JobLog through makeLog; the temporary folder, collector and notifier
// live as long as the test object, and init() resets them, so every test starts with no log file
// and no recorded calls or lines.
class TstJobLog : public QObject {
  Q_OBJECT
  QTemporaryDir fDir;
  // Receives the error lines the logs pass on; tests read lines() after writing to see what a
  // waiting job would get.
  ErrorCollector fCollector;
  RecordingNotifier fNotifier;
  // Installed as the global dm_data for the whole run; its sendMail and sendSupportRequest flags
  // decide which notifier calls reportError makes.
  Tdm_data* fData = nullptr;

  // Lies inside the data subfolder that init() creates, so writes here succeed; failedWriteRaises
  // and engineSurvivesFailedLog point the log elsewhere to make writes fail.
  QString logPath() const { return fDir.filePath("data/log.txt"); }

  // Pins everything that would make the written bytes vary: clock, locale and computer name. SRV01
  // appears only in the line handed to the notifier, never in the file line.
  JobLog makeLog(const QDateTime& at = kChristmas, const QLocale& loc = QLocale(QLocale::German, QLocale::Germany)) {
    JobLog log;
    log.setLogFilePath(logPath());
    log.setClock([at] { return at; });
    log.setLocale(loc);
    log.setCollector(&fCollector);
    log.setNotifier(&fNotifier);
    log.setComputerName("SRV01");
    return log;
  }

private slots:
  // dm_data is set before any test runs so that code reading the global settings finds fData.
  void initTestCase() {
    QVERIFY(fDir.isValid());
    fData = new Tdm_data;
    dm_data = fData;
  }
  // The global pointer is cleared before the delete so it never points at a freed object.
  void cleanupTestCase() {
    dm_data = nullptr;
    delete fData;
  }
  // Removing the log lets lineBytes compare the whole file; both notification flags are switched
  // back on because unattendedReport changes them per row.
  void init() {
    QDir().mkpath(fDir.filePath("data"));
    QFile::remove(logPath());
    fCollector.clear();
    fNotifier.calls.clear();
    fData->sendMail = true;
    fData->sendSupportRequest = true;
  }

  // Each row is the complete file: bracketed local date and time, two spaces, subject, " -> ",
  // text, one space, CRLF. The US locale uses a 12-hour clock, so 14:05:09 becomes 2:05:09 PM. At
  // exactly midnight the time part is left out, while one millisecond later it is back.
  void lineBytes_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("german") << "de_DE" << kChristmas << R"(D:\DB\MAIN.FDB)" << "2013122402_MAIN.cab"
                            << QByteArray("[24.12.2013 02:00:41]  D:\\DB\\MAIN.FDB -> 2013122402_MAIN.cab \r\n");
    QTest::newRow("us") << "en_US" << kChristmas << R"(D:\DB\MAIN.FDB)" << "2013122402_MAIN.cab"
                        << QByteArray("[12/24/2013 2:00:41 AM]  D:\\DB\\MAIN.FDB -> 2013122402_MAIN.cab \r\n");
    QTest::newRow("us afternoon") << "en_US" << QDateTime(QDate(2014, 1, 5), QTime(14, 5, 9)) << "/opt/db/a.fdb" << "x"
                                  << QByteArray("[1/5/2014 2:05:09 PM]  /opt/db/a.fdb -> x \r\n");
    QTest::newRow("german midnight") << "de_DE" << QDateTime(QDate(2013, 12, 24), QTime(0, 0)) << "S" << "T"
                                     << QByteArray("[24.12.2013]  S -> T \r\n");
    QTest::newRow("us midnight") << "en_US" << QDateTime(QDate(2013, 12, 24), QTime(0, 0)) << "S" << "T"
                                 << QByteArray("[12/24/2013]  S -> T \r\n");
    QTest::newRow("one ms after midnight") << "de_DE" << QDateTime(QDate(2013, 12, 24), QTime(0, 0, 0, 1)) << "S" << "T"
                                           << QByteArray("[24.12.2013 00:00:00]  S -> T \r\n");
    // Three spaces before the arrow: the two that follow the bracket plus the one that starts " ->
    // ".
    QTest::newRow("empty subject") << "de_DE" << kChristmas << "" << "T"
                                   << QByteArray("[24.12.2013 02:00:41]   -> T \r\n");
    // The ö is written as the two UTF-8 bytes C3 B6, and the file begins directly with '[' with no
    // byte-order mark.
    QTest::newRow("umlaut in utf-8, no bom") << "de_DE" << kChristmas << "S"
                                             << QString::fromUtf8("ERR: Backup der Datenbank war nicht möglich!")
                                             << QByteArray("[24.12.2013 02:00:41]  S -> ERR: Backup der Datenbank war nicht m\xc3\xb6glich! \r\n");
  }
  // QLocale is built from names such as "de_DE", which selects the date and time format of the
  // line.
  void lineBytes() {
    QFETCH(QString, locale);
    QFETCH(QDateTime, when);
    QFETCH(QString, subject);
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    JobLog log = makeLog(when, QLocale(locale));
    log.writeLog(subject, text);
    QCOMPARE(testenv::readFile(logPath()), expected);
  }

  // A line that does not follow the log's format is kept as it is, and the new lines are appended
  // after it.
  void createsThenAppends() {
    QFile f(logPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("old line\r\n");
    f.close();
    JobLog log = makeLog();
    log.writeLog("A", "1");
    log.writeLog("B", "2");
    QCOMPARE(testenv::readFile(logPath()), QByteArray("old line\r\n"
                                            "[24.12.2013 02:00:41]  A -> 1 \r\n"
                                            "[24.12.2013 02:00:41]  B -> 2 \r\n"));
    // Emptied by the viewer: the next write starts the file again.
    QVERIFY(QFile::remove(logPath()));
    // The log keeps no hold on the removed file: the next write makes a new one that holds only
    // its own line.
    log.writeLog("C", "3");
    QCOMPARE(testenv::readFile(logPath()), QByteArray("[24.12.2013 02:00:41]  C -> 3 \r\n"));
  }

  // Four paths that cannot be written: a missing parent folder, a path that is a folder, a parent
  // that is a plain file, and a folder name far longer than the 255-byte name limit of common file
  // systems.
  void failedWriteRaises_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("missing data folder") << fDir.filePath("nodata/log.txt");
    QTest::newRow("log is a folder") << fDir.filePath("data");
    QTest::newRow("data folder is a file") << fDir.filePath("plainfile/log.txt");
    QTest::newRow("4000 characters") << fDir.filePath(QString(4000, 'x') + "/log.txt");
  }
  // The plain file is made again for every row, so that the third row's parent is a regular file.
  void failedWriteRaises() {
    QFETCH(QString, path);
    QFile plain(fDir.filePath("plainfile"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    JobLog log = makeLog();
    log.setLogFilePath(path);
    bool raised = false;
    // The failure reaches the caller as a LogWriteError that carries the path, both as a field and
    // inside its text.
    try {
      log.writeLog("S", "ERR: lost?");
    } catch (const LogWriteError& e) {
      raised = true;
      QCOMPARE(e.path(), path);
      QVERIFY(e.text().contains(path));
    }
    QVERIFY(raised);
    QVERIFY(!QFileInfo::exists(fDir.filePath("nodata"))); // never creates the folder
    // The error line still reaches whoever waits for the job's errors.
    QCOMPARE(fCollector.lines().size(), 1);
  }

  // A line is collected when its text contains upper-case "ERR": the archive name of ERRATA.FDB
  // counts, "ERR" that appears only in the subject does not, and lower-case "err" does not.
  void collector_data() {
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("collected");
    QTest::newRow("ERR in text") << "D:\\DB\\MAIN.FDB" << "ERR: Backup failed" << true;
    QTest::newRow("archive of ERRATA.FDB") << "D:\\DB\\ERRATA.FDB" << "2013122402_ERRATA.cab" << true;
    QTest::newRow("ERR only in subject") << "D:\\DB\\ERRATA.FDB" << "2013122402_MAIN.cab" << false;
    QTest::newRow("lower case err") << "S" << "err: Error" << false;
  }
  void collector() {
    QFETCH(QString, subject);
    QFETCH(QString, text);
    QFETCH(bool, collected);
    JobLog log = makeLog();
    log.writeLog(subject, text);
    const QByteArray written = testenv::readFile(logPath());
    // The collected line is the written line without its CRLF (chopped(2)); the trailing space
    // stays.
    if (collected)
      QCOMPARE(fCollector.lines(), QStringList{QString::fromUtf8(written.chopped(2))});
    else
      QVERIFY(fCollector.isEmpty());
  }

  // The notified line differs from the file line: the computer name follows the time inside the
  // brackets, only one space comes before the subject, and there is no trailing space. With notify
  // false neither channel is called, whatever the flags say.
  void unattendedReport_data() {
    QTest::addColumn<bool>("mail");
    QTest::addColumn<bool>("support");
    QTest::addColumn<bool>("notify");
    QTest::addColumn<QStringList>("expectedCalls");
    const QString line = "[24.12.2013 02:00:41: SRV01] D:\\DB\\MAIN.FDB -> ERR: one two";
    QTest::newRow("both on") << true << true << true << QStringList{"mail:" + line, "support:" + line};
    QTest::newRow("mail only") << true << false << true << QStringList{"mail:" + line};
    QTest::newRow("support only") << false << true << true << QStringList{"support:" + line};
    QTest::newRow("both off") << false << false << true << QStringList{};
    QTest::newRow("no notify") << true << true << false << QStringList{};
  }
  void unattendedReport() {
    QFETCH(bool, mail);
    QFETCH(bool, support);
    QFETCH(bool, notify);
    QFETCH(QStringList, expectedCalls);
    fData->sendMail = mail;
    fData->sendSupportRequest = support;
    // The fourth argument of reportError is false, so prompts are passed but must stay unused.
    RecordingPrompts prompts;
    JobLog log = makeLog();
    // A several-line server message becomes one line: the breaks go, nothing
    // replaces them.
    log.reportError("ERR: one\r\n two\n", notify, false, "D:\\DB\\MAIN.FDB", &prompts);
    QCOMPARE(testenv::readFile(logPath()), QByteArray("[24.12.2013 02:00:41]  D:\\DB\\MAIN.FDB -> ERR: one two \r\n"));
    QCOMPARE(fNotifier.calls, expectedCalls);
    QVERIFY(prompts.warnings.isEmpty());
    // Exactly one collected line, whichever channels were notified.
    QCOMPARE(fCollector.lines().size(), 1);
  }

  // With an empty database name the subject is empty, and a null prompts pointer is accepted on
  // the unattended path; in the notified line "SRV01]" is then followed by two spaces before the
  // arrow.
  void reportWithoutDatabase() {
    JobLog log = makeLog();
    log.reportError("ERR: x", true, false, QString(), nullptr);
    QCOMPARE(testenv::readFile(logPath()), QByteArray("[24.12.2013 02:00:41]   -> ERR: x \r\n"));
    QCOMPARE(fNotifier.calls.first(), QString("mail:[24.12.2013 02:00:41: SRV01]  -> ERR: x"));
  }

  // With the fourth argument true only a warning is shown, holding the raw text with its line
  // break; nothing is written, notified or collected.
  void interactiveReportOnlyWarns() {
    RecordingPrompts prompts;
    JobLog log = makeLog();
    log.reportError("ERR: a\r\nb", true, true, "D:\\DB\\MAIN.FDB", &prompts);
    QCOMPARE(prompts.warnings, QStringList{"ERR: a\r\nb"});
    QVERIFY(!QFileInfo::exists(logPath()));
    QVERIFY(fNotifier.calls.isEmpty());
    QVERIFY(fCollector.isEmpty());
  }

  // Two separate JobLog objects append to the same file from two threads; lines of over 3000
  // characters make any interleaving visible, since every line must then equal one of the two
  // complete forms.
  void concurrentWritersKeepLinesWhole() {
    JobLog a = makeLog();
    JobLog b = makeLog();
    const QString longText(3000, 'a');
    const QString otherText(3000, 'b');
    constexpr int kLines = 200;
    std::unique_ptr<QThread> t1(QThread::create([&] { for (int i = 0; i < kLines; ++i) a.writeLog("A", longText); }));
    std::unique_ptr<QThread> t2(QThread::create([&] { for (int i = 0; i < kLines; ++i) b.writeLog("B", otherText); }));
    t1->start();
    t2->start();
    QVERIFY(t1->wait(60000));
    QVERIFY(t2->wait(60000));
    // Splitting on LF leaves each line's CR at its end, which is why la and lb end in '\r'.
    const QList<QByteArray> lines = testenv::readFile(logPath()).split('\n');
    QCOMPARE(lines.size(), 2 * kLines + 1); // last piece after the final LF is empty
    const QByteArray la = QString("[24.12.2013 02:00:41]  A -> %1 \r").arg(longText).toUtf8();
    const QByteArray lb = QString("[24.12.2013 02:00:41]  B -> %1 \r").arg(otherText).toUtf8();
    for (int i = 0; i < 2 * kLines; ++i)
      QVERIFY2(lines[i] == la || lines[i] == lb, qPrintable(QString("line %1 torn").arg(i)));
  }

  // With the timer off, only the jobs given to runAndWait run. The log path inside a missing
  // folder makes the first reportError throw; runAndWait then reports Failed, with an error naming
  // the path. fShowWarnings false sends reportError down the path that writes to the log.
  void engineSurvivesFailedLog() {
    TfBkupHandler engine;
    engine.setTimerEnabled(false);
    engine.jobLog().setLogFilePath(fDir.filePath("nodata/log.txt"));
    engine.jobLog().setCollector(&fCollector);
    engine.fShowWarnings = false;
    engine.fActDBName = "D:\\DB\\MAIN.FDB";
    bool afterLog = false;
    const JobOutcome failed = engine.runAndWait([&](TfBkupHandler& e) {
      e.reportError("ERR: first", false);
      afterLog = true; // never reached: the failed write ends the job
      return 0;
    });
    QCOMPARE(failed.status, JobOutcome::Status::Failed);
    QVERIFY2(failed.error.contains(fDir.filePath("nodata/log.txt")), qPrintable(failed.error));
    QVERIFY(!afterLog);

    // The engine goes on: the next job logs where it can.
    engine.jobLog().setLogFilePath(logPath());
    // The same engine object runs a second job; its return value comes back as the outcome's
    // result.
    const JobOutcome next = engine.runAndWait([](TfBkupHandler& e) {
      e.writeLog("S", "T");
      return 7;
    });
    QCOMPARE(next.status, JobOutcome::Status::Done);
    QCOMPARE(next.result, 7);
    QVERIFY(testenv::readFile(logPath()).endsWith("]  S -> T \r\n"));
  }

  // The host name is cut at its first dot, upper-cased and limited to 15 characters:
  // "backup-server-in-the-cellar" keeps "BACKUP-SERVER-I", which is 15 characters.
  void computerName_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("expected");
    QTest::newRow("fqdn") << "srv01.example.com" << "SRV01";
    QTest::newRow("long") << "backup-server-in-the-cellar" << "BACKUP-SERVER-I";
    QTest::newRow("empty") << "" << "";
  }
  void computerName() {
    QFETCH(QString, host);
    QFETCH(QString, expected);
    QCOMPARE(computerNameFromHostName(host), expected);
  }
  // The same rules are checked on this machine's real name, whatever it is.
  void thisComputer() {
    const QString n = getComputerName();
    QVERIFY(!n.isEmpty() && n.size() <= 15 && n == n.toUpper() && !n.contains('.'));
  }
};

QTEST_GUILESS_MAIN(TstJobLog)
#include "tst_joblog.moc"
