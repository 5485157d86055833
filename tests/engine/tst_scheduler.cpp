// The minute scheduler and the engine facade: which jobs a tick starts and in
// what order, one job at a time on the engine's own thread, the timer
// re-armed after every backup, refusal and waiting of remote callers.
// Time comes from a controllable clock; the jobs are recorders.
#include <QtTest>

#include <QSemaphore>
#include <QThread>
#include <mutex>

#include "config/datamodule.h"
#include "engine/bkuphandler.h"
#include "engine/joblog.h"
#include "engine/scheduler.h"

namespace {

// Records every dispatched job; a job can be made to block or to throw.
struct Recorder {
  std::mutex m;
  QStringList calls;
  QList<QThread*> threads;
  QSemaphore gate{0};
  bool blockCopy = false;
  bool backupThrows = false;

  void add(const QString& call) {
    std::lock_guard l(m);
    calls << call;
    threads << QThread::currentThread();
  }
  QStringList taken() {
    std::lock_guard l(m);
    return calls;
  }

  EngineJobs jobs() {
    EngineJobs j;
    j.backup = [this](TfBkupHandler& e, bool restore, bool limbo) {
      add(QStringLiteral("backup restore=%1 limbo=%2 warnings=%3").arg(restore).arg(limbo).arg(e.fShowWarnings));
      e.reportState(ActiveState::Backup);
      e.reportState(ActiveState::Compression);
      if (backupThrows) throw std::runtime_error("backup folder cannot be created");
    };
    j.copy = [this](TfBkupHandler&, bool manual) {
      add(QStringLiteral("copy manual=%1").arg(manual));
      if (blockCopy) gate.acquire();
    };
    j.restartService = [this](TfBkupHandler&, bool manual) { add(QStringLiteral("restart manual=%1").arg(manual)); };
    j.startService = [this](TfBkupHandler&, bool manual) { add(QStringLiteral("start manual=%1").arg(manual)); };
    j.stopService = [this](TfBkupHandler&, bool manual) { add(QStringLiteral("stop manual=%1").arg(manual)); };
    j.sweepDB = [this](TfBkupHandler&, bool manual, const QString& db) {
      add(QStringLiteral("sweep manual=%1 db=%2").arg(manual).arg(db));
    };
    j.clearBackups = [this](TfBkupHandler&) { add(QStringLiteral("clearBackups")); };
    j.clearAllBackups = [this](TfBkupHandler&, const QString& db) {
      add(QStringLiteral("clearAllBackups ") + db);
      return 42;
    };
    return j;
  }
};

// The notification lines that would go out by mail.
struct Notices : LogNotifier {
  std::mutex m;
  QStringList mails;
  bool sendLogMail(const QString& line) override {
    std::lock_guard l(m);
    mails << line;
    return true;
  }
  bool sendLogSupportRequest(const QString&) override { return true; }
  QStringList taken() {
    std::lock_guard l(m);
    return mails;
  }
};

QDateTime at(const QString& hms) { return QDateTime(QDate(2026, 3, 1), QTime::fromString(hms, "hh:mm:ss")); }

} // namespace

class TstScheduler : public QObject {
  Q_OBJECT

  Tdm_data fData;
  QTemporaryDir fTmp;
  Notices* fNotices = nullptr;
  QDateTime fNow;
  Recorder* fRec = nullptr;
  TfBkupHandler* fEngine = nullptr;

  void setLists(const QStringList& b, const QStringList& t, const QStringList& c, const QStringList& r) {
    fData.backupTimes = b;
    fData.testBackupTimes = t;
    fData.copyTimes = c;
    fData.restartTimes = r;
  }
  // The error lines of the job log.
  QStringList errorLines() const {
    QFile f(fTmp.filePath("log.txt"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList out;
    for (const QString& l : QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts))
      if (isErrorText(l)) out << l;
    return out;
  }
  bool waitIdle() {
    return QTest::qWaitFor([this] { return !fEngine->isBusy(); }, 20000);
  }

private slots:
  void initTestCase() { dm_data = &fData; }
  void cleanupTestCase() { dm_data = nullptr; }

  void init() {
    fRec = new Recorder;
    fEngine = new TfBkupHandler;
    fEngine->setJobs(fRec->jobs());
    fEngine->setClock([this] { return fNow; });
    QFile::remove(fTmp.filePath("log.txt"));
    fEngine->jobLog().setLogFilePath(fTmp.filePath("log.txt"));
    fNotices = new Notices;
    fEngine->jobLog().setNotifier(fNotices);
    setLists({}, {}, {}, {});
  }
  void cleanup() {
    fRec->gate.release(100); // never leave a job blocked
    delete fEngine;
    delete fRec;
    delete fNotices;
  }

  void tickStartsTheDueJobsInOrder_data() {
    QTest::addColumn<QString>("time");
    QTest::addColumn<QStringList>("backup");
    QTest::addColumn<QStringList>("test");
    QTest::addColumn<QStringList>("copy");
    QTest::addColumn<QStringList>("restart");
    QTest::addColumn<QStringList>("expected");
    const QStringList none;
    const QString plainBackup = "backup restore=0 limbo=0 warnings=0";
    QTest::newRow("02:00:30, backup list only") << "02:00:30" << QStringList{"02:00"} << none << none << none
                                                << QStringList{plainBackup};
    QTest::newRow("02:00:30, backup and test lists")
        << "02:00:30" << QStringList{"02:00"} << QStringList{"02:00"} << none << none
        << QStringList{"backup restore=1 limbo=0 warnings=0"};
    QTest::newRow("02:01 starts nothing") << "02:01:00" << QStringList{"02:00"} << QStringList{"02:00"}
                                          << QStringList{"02:00"} << QStringList{"02:00"} << none;
    QTest::newRow("02:00 only in the test list") << "02:00:10" << none << QStringList{"02:00"} << none << none
                                                 << none;
    QTest::newRow("03:00 in three lists: backup, copy, restart")
        << "03:00:00" << QStringList{"03:00"} << none << QStringList{"03:00"} << QStringList{"03:00"}
        << QStringList{plainBackup, "copy manual=0", "restart manual=0"};
    QTest::newRow("copy alone") << "13:00:59" << QStringList{"12:00"} << none << QStringList{"13:00"} << none
                                << QStringList{"copy manual=0"};
    QTest::newRow("exact entries only") << "03:00:05" << QStringList{"3:00", "03:00 ", "03"} << none << none << none
                                        << none;
    QTest::newRow("24-hour clock") << "23:00:00" << QStringList{"11:00"} << none << QStringList{"23:00"} << none
                                   << QStringList{"copy manual=0"};
  }
  void tickStartsTheDueJobsInOrder() {
    QFETCH(QString, time);
    QFETCH(QStringList, backup);
    QFETCH(QStringList, test);
    QFETCH(QStringList, copy);
    QFETCH(QStringList, restart);
    QFETCH(QStringList, expected);
    setLists(backup, test, copy, restart);
    fNow = at(time);
    fEngine->t_backupTimer();
    QVERIFY(waitIdle());
    QCOMPARE(fRec->taken(), expected);
    // The pure rule agrees with what the engine dispatched.
    const DueJobs d = dueJobs(fNow, HourLists{backup, test, copy, restart});
    QCOMPARE(d.any(), !expected.isEmpty());
  }

  // The hour is skipped, not caught up, and the job log says so once (also
  // when the minute gets a second tick), naming the hour and the job that
  // held the engine; the line goes out like any unattended error.
  void tickWhileAJobRunsStartsNothing() {
    fRec->blockCopy = true;
    QVERIFY(fEngine->post([](TfBkupHandler& e) {
      e.reportState(ActiveState::ExternalCopy);
      e.doCopy(true);
      return 0;
    }));
    QTRY_COMPARE(fRec->taken().size(), 1); // the copy is running now
    QVERIFY(fEngine->isBusy());
    setLists({"02:00"}, {}, {}, {"02:00"});
    fNow = at("02:00:01");
    fEngine->t_backupTimer();
    fNow = at("02:00:59");
    fEngine->t_backupTimer();
    fRec->gate.release();
    QVERIFY(waitIdle());
    QCOMPARE(fRec->taken(), QStringList{"copy manual=1"});
    const QStringList errors = errorLines();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].contains("Scheduler -> ERR: scheduled backup, restart of 02:00 did not run: the external "
                                "copy held the engine"),
             qPrintable(errors[0]));
    QCOMPARE(fNotices->taken().size(), 1);
  }

  // The timer stands still while a backup runs: due hours that pass
  // meanwhile are reported when it ends, unless the scheduler was off.
  void hoursPassedDuringABackupAreReported_data() {
    QTest::addColumn<bool>("schedulerOn");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("scheduler on") << true
                                  << QStringList{"scheduled backup of 03:00 did not run: a backup held the engine",
                                                 "scheduled copy of 04:00 did not run: a backup held the engine"};
    QTest::newRow("scheduler off") << false << QStringList{};
  }
  void hoursPassedDuringABackupAreReported() {
    QFETCH(bool, schedulerOn);
    QFETCH(QStringList, expected);
    EngineJobs j = fRec->jobs();
    j.backup = [this](TfBkupHandler&, bool, bool) { fNow = at("04:30:00"); };
    fEngine->setJobs(j);
    setLists({"02:00", "03:00"}, {}, {"04:00"}, {});
    fEngine->setTimerEnabled(schedulerOn);
    fNow = at("02:00:05");
    QVERIFY(fEngine->post([](TfBkupHandler& e) {
      e.doBackup(false, false, false);
      return 0;
    }));
    QVERIFY(waitIdle());
    QStringList got;
    for (const QString& l : errorLines()) got << l.section(" -> ERR: ", 1).trimmed();
    QCOMPARE(got, expected);
  }

  void hoursWithoutTick_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("hours");
    QTest::newRow("two hours passed") << "02:00:05" << "04:30:00" << QStringList{"03:00", "04:00"};
    QTest::newRow("first tick after the minute") << "02:10:00" << "03:00:30" << QStringList{"03:00"};
    QTest::newRow("first tick inside the minute") << "02:10:00" << "02:59:50" << QStringList{};
    QTest::newRow("started on the hour itself") << "03:00:00" << "03:20:00" << QStringList{};
    QTest::newRow("no hour") << "02:10:00" << "02:50:00" << QStringList{};
  }
  void hoursWithoutTick() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QStringList, hours);
    QStringList got;
    for (const QDateTime& h : ::hoursWithoutTick(at(from), at(to))) got << hourKey(h);
    QCOMPARE(got, hours);
  }

  // The timer is on again after every backup job, also when the scheduler
  // was off before and when the job ended by an escaping error; such an
  // error also skips the copy and restart of the same tick.
  void timerOnAgainAfterBackup_data() {
    QTest::addColumn<bool>("throws");
    QTest::newRow("job ends normally") << false;
    QTest::newRow("job raises") << true;
  }
  void timerOnAgainAfterBackup() {
    QFETCH(bool, throws);
    fRec->backupThrows = throws;
    QList<int> states;
    QList<QThread*> callbackThreads;
    fEngine->setCallBack([&](TfBkupHandler* sender, quint8 s) {
      QCOMPARE(sender, fEngine);
      states << s;
      callbackThreads << QThread::currentThread();
    });
    QSignalSpy failed(fEngine, &TfBkupHandler::jobFailed);

    fEngine->setTimerEnabled(false); // the user switched the scheduler off
    QVERIFY(!fEngine->isTimerEnabled());
    setLists({"04:00"}, {}, {"04:00"}, {"04:00"});
    fNow = at("04:00:00");
    // The tick runs even with the timer off when called directly: it stands
    // for the last tick before the switch.
    fEngine->t_backupTimer();
    QVERIFY(waitIdle());
    QTRY_VERIFY(fEngine->isTimerEnabled());
    QCOMPARE(fEngine->t_backup->interval(), 59000);

    const QStringList backupOnly{"backup restore=0 limbo=0 warnings=0"};
    if (throws) {
      QCOMPARE(fRec->taken(), backupOnly);
      QTRY_COMPARE(failed.size(), 1);
      QCOMPARE(failed.at(0).at(0).toString(), QString("backup folder cannot be created"));
    } else {
      const QStringList all = backupOnly + QStringList{"copy manual=0", "restart manual=0"};
      QCOMPARE(fRec->taken(), all);
      QCOMPARE(failed.size(), 0);
    }
    // States reach the callback in order, on the engine object's thread, and
    // end with idle.
    QTRY_VERIFY(states.size() >= 3);
    const QList<int> expectedStates{1, 3, 0};
    QCOMPARE(states.mid(0, 3), expectedStates);
    QCOMPARE(states.last(), 0);
    for (QThread* t : callbackThreads) QCOMPARE(t, QThread::currentThread());
  }

  void entryPointsPassTheirArguments() {
    const JobOutcome o = runEntryPointsFromAnotherThread();
    QCOMPARE(o.status, JobOutcome::Status::Done);
    QCOMPARE(o.result, 42);
    const QStringList expected{"backup restore=0 limbo=1 warnings=1", "start manual=1",
                               "stop manual=1", "sweep manual=1 db=", "sweep manual=0 db=/db/a.fdb",
                               "clearBackups", "restart manual=1", "clearAllBackups /db/a.fdb"};
    QCOMPARE(fRec->taken(), expected);
    QVERIFY(fEngine->fShowWarnings); // set by the backup, kept afterwards
    // All of them ran on one thread that is not the caller's.
    std::lock_guard l(fRec->m);
    for (QThread* t : fRec->threads) {
      QCOMPARE(t, fRec->threads.first());
      QVERIFY(t != QThread::currentThread());
    }
  }

  // A remote BACKUP is refused at once while another job runs; a remote
  // CLEAR_BACKUPS waits its turn and gets its answer.
  void remoteCallersRefusedOrWaiting() {
    fRec->blockCopy = true;
    QVERIFY(fEngine->post([](TfBkupHandler& e) {
      e.doCopy(true);
      return 0;
    }));
    QTRY_COMPARE(fRec->taken().size(), 1);

    JobOutcome backup, clear;
    std::atomic<bool> clearDone = false;
    QThread* remote1 = QThread::create([&] {
      backup = fEngine->runAndWait(
          [](TfBkupHandler& e) {
            e.doBackup(false, false, false);
            return 0;
          },
          TfBkupHandler::WhenBusy::Refuse);
    });
    QThread* remote2 = QThread::create([&] {
      clear = fEngine->runAndWait([](TfBkupHandler& e) { return e.clearAllBackups("/db/a.fdb"); });
      clearDone = true;
    });
    remote1->start();
    QVERIFY(remote1->wait(20000));
    QCOMPARE(backup.status, JobOutcome::Status::Refused);
    remote2->start();
    QTRY_VERIFY(fEngine->isBusy());
    QVERIFY(!clearDone); // still waiting behind the copy
    fRec->gate.release();
    QVERIFY(remote2->wait(20000));
    QCOMPARE(clear.status, JobOutcome::Status::Done);
    QCOMPARE(clear.result, 42);
    QCOMPARE(fRec->taken(), QStringList({"copy manual=1", "clearAllBackups /db/a.fdb"}));
    delete remote1;
    delete remote2;
  }

  // Shutting the engine down never leaves a waiting caller hanging.
  void waitersAreReleasedAtShutdown() {
    fRec->blockCopy = true;
    QVERIFY(fEngine->post([](TfBkupHandler& e) {
      e.doCopy(true);
      return 0;
    }));
    QTRY_COMPARE(fRec->taken().size(), 1);
    JobOutcome waiting;
    QThread* remote = QThread::create([&] {
      waiting = fEngine->runAndWait([](TfBkupHandler& e) { return e.clearAllBackups("/x"); });
    });
    remote->start();
    QTRY_COMPARE(fEngine->pendingJobs(), 2); // queued behind the copy
    fRec->gate.release();
    delete fEngine;
    fEngine = nullptr;
    QVERIFY(remote->wait(20000));
    QVERIFY(waiting.status == JobOutcome::Status::Cancelled || waiting.status == JobOutcome::Status::Done);
    delete remote;
    fEngine = new TfBkupHandler; // for cleanup()
  }

private:
  // Runs the entry points from a thread other than the test's, as the TCP
  // server does, and returns the last outcome.
  JobOutcome runEntryPointsFromAnotherThread() {
    JobOutcome last;
    QThread* t = QThread::create([&] {
      fEngine->runAndWait([](TfBkupHandler& e) {
        e.doBackup(false, true, true);
        e.doStartService(true);
        e.doStopService(true);
        e.doSweepDB(true, QString());
        e.doSweepDB(false, "/db/a.fdb");
        e.clearBackups();
        e.doRestartService(true);
        return 0;
      });
      last = fEngine->runAndWait([](TfBkupHandler& e) { return e.clearAllBackups("/db/a.fdb"); });
    });
    t->start();
    t->wait();
    delete t;
    return last;
  }
};

QTEST_GUILESS_MAIN(TstScheduler)
#include "tst_scheduler.moc"
