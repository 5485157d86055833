// The tray window's logic through its shell: what the icon shows for each
// engine state, the activation switch, the menu while a job runs, the
// command-line switches, quitting and closing, the tray host coming back,
// running without a tray, the command server's start, languages and the
// key hook. The engine is the real one with recording jobs.
#include <QtTest>

#include <QAction>
#include <QMenu>
#include <QTcpServer>

#include <QMessageBox>
#include <QPushButton>

#include <condition_variable>
#include <future>
#include <mutex>

#include "config/datamodule.h"
#include "engine/bkuphandler.h"
#include "engine/commandserver.h"
#include "gui/backupwindow.h"
#include "gui/icons.h"
#include "gui/trayprompts.h"
#include "gui/trayshell.h"
#include "lang/konstanten.h"
#include "menuaccelerators.h"
#include "testdoubles.h"
#include "testenv.h"

namespace {

QString msg(const char* key) { return getMessageText(QString::fromLatin1(key)); }

class FakeShell : public TrayShell {
public:
  bool available = true;
  bool answerYes = true;
  int adds = 0, removes = 0, quits = 0;
  bool shown = false;
  QString tip;
  qint64 iconKey = 0;
  QStringList asked, infos, warnings, printed, stopped;

  bool trayAvailable() override { return available; }
  void addIcon(const QIcon& icon, const QString& t) override {
    ++adds;
    shown = available;
    tip = t;
    iconKey = icon.cacheKey();
  }
  void modifyIcon(const QIcon& icon, const QString& t) override {
    tip = t;
    iconKey = icon.cacheKey();
  }
  void removeIcon() override {
    ++removes;
    shown = false;
  }
  void setMenu(QMenu*) override {}
  bool confirm(const QString& text) override {
    asked << text;
    return answerYes;
  }
  void information(const QString& text) override { infos << text; }
  void warning(const QString& text) override { warnings << text; }
  void printLine(const QString& text) override { printed << text; }
  // Called on the engine thread; the window reads it once it has quit.
  void stopService(const QString& name) override {
    stopped << name;
    stoppedOnGuiThread = QThread::currentThread() == qApp->thread();
  }
  bool stoppedOnGuiThread = false;
  void quitApplication() override { ++quits; }
};

// Records the jobs the window submits; a backup can report states and be
// held until released.
struct Jobs : testdoubles::JobRecorder {
  QList<quint8> statesInBackup;
  bool hold = false, running = false;

  EngineJobs table() {
    EngineJobs j = defaultEngineJobs();
    j.backup = [this](TfBkupHandler& e, bool restore, bool limbo) {
      record(QStringLiteral("backup restore=%1 warnings=%2 limbo=%3").arg(restore).arg(e.fShowWarnings).arg(limbo));
      for (quint8 s : statesInBackup) e.reportState(s);
      std::unique_lock lock(m);
      running = true;
      cv.notify_all();
      if (hold) cv.wait(lock, [this] { return released; });
      running = false;
    };
    j.copy = [this](TfBkupHandler&, bool manual) { record(QStringLiteral("copy manual=%1").arg(manual)); };
    j.sweepDB = [this](TfBkupHandler&, bool manual, const QString& db) {
      record(QStringLiteral("sweep manual=%1 db='%2'").arg(manual).arg(db));
    };
    j.stopService = [this](TfBkupHandler&, bool manual) { record(QStringLiteral("stop manual=%1").arg(manual)); };
    j.startService = [this](TfBkupHandler&, bool manual) { record(QStringLiteral("start manual=%1").arg(manual)); };
    j.restartService = [this](TfBkupHandler&, bool manual) {
      record(QStringLiteral("restart manual=%1").arg(manual));
    };
    j.clearBackups = [this](TfBkupHandler&) { record(QStringLiteral("clearBackups")); };
    return j;
  }
};

QStringList disabledItems(const Tf_backup& w) {
  QStringList out;
  for (QAction* a : w.pm_backup->actions())
    if (!a->isSeparator() && !a->isEnabled()) out << a->objectName();
  return out;
}

} // namespace

class TestTray : public QObject {
  Q_OBJECT

  FakeShell* fShell = nullptr;
  Jobs* fJobs = nullptr;
  Tf_backup* fWin = nullptr;

  Tf_backup* create(const QStringList& args = {}) {
    fWin = new Tf_backup(fShell, args);
    fWin->backupHandler()->setJobs(fJobs->table());
    return fWin;
  }
  // The engine is idle and the window has heard so (the news is queued).
  void waitIdle() {
    QTRY_VERIFY(!fWin->backupHandler()->isBusy());
    QTRY_VERIFY(!fWin->showsBusy());
  }

private slots:
  void initTestCase() {
    dm_data = new Tdm_data;
    dm_data->startServer = false;
  }
  void cleanupTestCase() {
    delete dm_data;
    dm_data = nullptr;
  }
  void init() {
    fShell = new FakeShell;
    fJobs = new Jobs;
    dm_data->startServer = false;
    dm_data->lngSync.setLanguage(QString());
  }
  void cleanup() {
    fJobs->release();
    delete fWin;
    fWin = nullptr;
    delete fJobs;
    delete fShell;
  }

  void menuItemsInOrder() {
    create();
    QStringList names, captions;
    for (QAction* a : fWin->pm_backup->actions()) {
      names << a->objectName();
      captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
    }
    QCOMPARE(names, (QStringList{"m_backup", "mi_backupIgnoreLimboTransactions", "m_restore", "pmi_recreateDB",
                                 "pmi_copy", "m_sweep", "N4", "pmi_stopService", "pmi_startService",
                                 "pmi_restartService", "N2", "pmi_log", "mi_clearBackups", "m_show", "N3",
                                 "m_about", "N1", "m_deactivate", "m_exit"}));
    QCOMPARE(captions, (QStringList{"B&ackup", "Backup ohne Limbo-Transaktionen", "&Restore", "DB neu erzeugen",
                                    "&Externe Sicherung", "Sweep", "-", "DB - Dienst beenden",
                                    "DB - Dienst starten", "DB - Dienst neu starten", "-", "&Log",
                                    "Backups bereinigen", "E&igenschaften", "-", "I&nfo", "-", "Deaktivieren",
                                    "&Beenden"}));
    QCOMPARE(fWin->windowTitle(), QStringLiteral("Backup"));
    QVERIFY(fShell->shown);
    QCOMPARE(fWin->imageIndex(), 0);
    QCOMPARE(fShell->tip, QStringLiteral("Norvik_Backup aktiviert"));
    QVERIFY(fWin->backupHandler()->isTimerEnabled());
    QCOMPARE(fWin->lngList, (QStringList{"german", "english", "french", "italian", "czech", "-"}));
  }

  // The English script translates every item; the catalogue gives the
  // switch's caption.
  void englishCaptions() {
    dm_data->lngSync.setLanguage(QStringLiteral("english"));
    create();
    QCOMPARE(fWin->pmi_copy->text(), QStringLiteral("&External Saving"));
    QCOMPARE(fWin->mi_clearBackups->text(), QStringLiteral("Clear Backups"));
    QCOMPARE(fWin->m_show->text(), QStringLiteral("&Properties"));
    QCOMPARE(fWin->m_exit->text(), QStringLiteral("&Quit"));
    QCOMPARE(fWin->pmi_stopService->text(), QStringLiteral("DB - Stop Service"));
    QCOMPARE(fWin->m_deactivate->text(), QStringLiteral("Deactivate"));
    QCOMPARE(fShell->tip, QStringLiteral("Norvik Backup activated."));
  }

  // In every language the settings offer the menu speaks that language
  // (the catalogue's switch and tip included) and no two items share an
  // accelerator; "-" keeps the German design texts.
  void menuInEveryLanguage_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("restore");    // m_restore
    QTest::addColumn<QString>("stop");       // pmi_stopService
    QTest::addColumn<QString>("deactivate"); // m_deactivate, from the catalogue
    QTest::addColumn<QString>("tip");
    QTest::newRow("german") << "german" << "&Restore" << "DB - Dienst beenden" << "Deaktivieren"
                            << "Norvik_Backup aktiviert";
    QTest::newRow("english") << "english" << "&Restore" << "DB - Stop Service" << "Deactivate"
                             << "Norvik Backup activated.";
    QTest::newRow("french") << "french" << "&Restauration" << QString::fromUtf8("BD - Arrêter le service")
                            << QString::fromUtf8("Désactiver") << QString::fromUtf8("Norvik Backup activé.");
    QTest::newRow("italian") << "italian" << "&Ripristino" << "DB - Arresta servizio" << "Disattiva"
                             << "Norvik Backup attivato";
    QTest::newRow("czech") << "czech" << "&Obnovit" << QString::fromUtf8("DB - Zastavit službu") << "Deaktivovat"
                           << QString::fromUtf8("Norvik Backup aktivován");
    QTest::newRow("-") << "-" << "&Restore" << "DB - Dienst beenden" << "Deaktivieren" << "Norvik_Backup aktiviert";
  }
  void menuInEveryLanguage() {
    QFETCH(QString, language);
    QFETCH(QString, restore);
    QFETCH(QString, stop);
    QFETCH(QString, deactivate);
    QFETCH(QString, tip);
    dm_data->lngSync.setLanguage(language);
    create();
    QCOMPARE(fWin->m_restore->text(), restore);
    QCOMPARE(fWin->pmi_stopService->text(), stop);
    QCOMPARE(fWin->m_deactivate->text(), deactivate);
    QCOMPARE(fShell->tip, tip);
    const QStringList clashes = testmenus::duplicateAccelerators(fWin);
    QVERIFY2(clashes.isEmpty(), qPrintable(clashes.join('\n')));
  }

  // Every engine state through the engine's own report: picture and tip;
  // values above 7 change nothing.
  void stateShowsImageAndTip_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("image");
    QTest::addColumn<QString>("tipKey");
    QTest::newRow("0 idle") << 0 << 0 << "MSG_BACKUP_ACTIVATE";
    QTest::newRow("1 backup") << 1 << 1 << "MSG_BACKUP";
    QTest::newRow("2 test restore") << 2 << 3 << "MSG_RESTORE";
    QTest::newRow("3 compression") << 3 << 4 << "MSG_COMPRESSION";
    QTest::newRow("4 external copy") << 4 << 5 << "MSG_COPY";
    QTest::newRow("5 clearing") << 5 << 7 << "MSG_CLEAR";
    QTest::newRow("6 service control") << 6 << 8 << "MSG_BACKUP_ACTIVATE";
    QTest::newRow("7 sweep") << 7 << 9 << "MSG_SWEEP";
    QTest::newRow("8 ignored") << 8 << 4 << "MSG_COMPRESSION";
    QTest::newRow("255 ignored") << 255 << 4 << "MSG_COMPRESSION";
  }
  void stateShowsImageAndTip() {
    QFETCH(int, state);
    QFETCH(int, image);
    QFETCH(QString, tipKey);
    create();
    fWin->backupHandler()->reportState(ActiveState::Compression);
    QTRY_COMPARE(fWin->imageIndex(), 4);
    fWin->backupHandler()->reportState(quint8(state));
    QCoreApplication::processEvents(); // delivers the queued report
    QCOMPARE(fWin->imageIndex(), image);
    QCOMPARE(fWin->trayTip(), getMessageText(tipKey));
    QCOMPARE(fShell->tip, fWin->trayTip());
    QCOMPARE(fShell->iconKey, fWin->il_backup->icon(image).cacheKey());
  }

  void tipCutAt127() {
    create();
    fWin->setTrayTip(QString(200, u'x'));
    QCOMPARE(fWin->trayTip().size(), 127);
    fWin->setTrayTip(QString(127, u'y'));
    QCOMPARE(fWin->trayTip(), QString(127, u'y'));
  }

  // The switch reads the scheduler's timer; deactivated, exactly backup,
  // restore and external copy are greyed.
  void activationSwitch() {
    create();
    QCOMPARE(fWin->pm_backup->actions().at(fWin->pm_backup->actions().size() - 2), fWin->m_deactivate);
    fWin->m_deactivate->trigger();
    QVERIFY(!fWin->backupHandler()->isTimerEnabled());
    QCOMPARE(fWin->m_deactivate->text(), msg("MSG_ACTIVATE"));
    QCOMPARE(fWin->imageIndex(), 2);
    QCOMPARE(fShell->tip, msg("MSG_BACKUP_DEACTIVATE"));
    QCOMPARE(disabledItems(*fWin), (QStringList{"m_backup", "m_restore", "pmi_copy"}));

    // A job that ends while deactivated leaves the deactivated look.
    fWin->m_sweep->trigger();
    waitIdle();
    fWin->backupHandler()->reportState(ActiveState::Idle);
    QTRY_COMPARE(fJobs->seen(), QStringList{"sweep manual=1 db=''"});
    QTRY_COMPARE(fWin->imageIndex(), 2);
    QCOMPARE(disabledItems(*fWin), (QStringList{"m_backup", "m_restore", "pmi_copy"}));

    fWin->m_deactivate->trigger();
    QVERIFY(fWin->backupHandler()->isTimerEnabled());
    QCOMPARE(fWin->m_deactivate->text(), msg("MSG_DEACTIVATE"));
    QCOMPARE(fWin->imageIndex(), 0);
    QCOMPARE(fShell->tip, msg("MSG_BACKUP_ACTIVATE"));
    QVERIFY(disabledItems(*fWin).isEmpty());
  }

  // The menu's job items submit their job with the menu's arguments.
  void menuJobs_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("call");
    QTest::newRow("backup") << "m_backup" << "backup restore=0 warnings=1 limbo=0";
    QTest::newRow("limbo") << "mi_backupIgnoreLimboTransactions" << "backup restore=0 warnings=1 limbo=1";
    QTest::newRow("copy") << "pmi_copy" << "copy manual=1";
    QTest::newRow("sweep") << "m_sweep" << "sweep manual=1 db=''";
    QTest::newRow("stop") << "pmi_stopService" << "stop manual=1";
    QTest::newRow("start") << "pmi_startService" << "start manual=1";
    QTest::newRow("restart") << "pmi_restartService" << "restart manual=1";
    QTest::newRow("clear") << "mi_clearBackups" << "clearBackups";
  }
  void menuJobs() {
    QFETCH(QString, item);
    QFETCH(QString, call);
    create();
    fWin->findChild<QAction*>(item)->trigger();
    QTRY_COMPARE(fJobs->seen(), QStringList{call});
  }

  // While a job runs the icon follows its states and nothing else that
  // starts a job is offered; closing is refused during the backup.
  void whileBackupRuns() {
    create();
    fJobs->hold = true;
    fJobs->statesInBackup = {ActiveState::Backup, ActiveState::TestRestore, ActiveState::Backup};
    fWin->m_backup->trigger();
    QTRY_COMPARE(fWin->imageIndex(), 1);
    QTRY_COMPARE(fWin->trayTip(), msg("MSG_BACKUP"));
    QCOMPARE(disabledItems(*fWin),
             (QStringList{"m_backup", "mi_backupIgnoreLimboTransactions", "m_restore", "pmi_recreateDB", "pmi_copy",
                          "m_sweep", "pmi_stopService", "pmi_startService", "pmi_restartService",
                          "mi_clearBackups"}));
    QVERIFY(!fWin->FormCloseQuery());
    QCOMPARE(fShell->infos, QStringList{msg("MSG_NO_CLOSE")});
    QCloseEvent close;
    QCoreApplication::sendEvent(fWin, &close);
    QVERIFY(!close.isAccepted());
    QCOMPARE(fShell->quits, 0);

    fJobs->release();
    waitIdle();
    QTRY_COMPARE(fWin->imageIndex(), 0);
    QCOMPARE(fWin->trayTip(), msg("MSG_BACKUP_ACTIVATE"));
    QVERIFY(disabledItems(*fWin).isEmpty());
    QVERIFY(fWin->backupHandler()->isTimerEnabled());
    QVERIFY(fWin->FormCloseQuery());
  }

  // "-b" runs one backup with warnings once the event loop runs; "-s" makes
  // quitting stop "srv_backup". Only the dash forms count, in any case.
  void commandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("backups");
    QTest::addColumn<bool>("stopsService");
    QTest::newRow("none") << QStringList{} << 0 << false;
    QTest::newRow("-b") << QStringList{"-b"} << 1 << false;
    QTest::newRow("-B") << QStringList{"-B"} << 1 << false;
    QTest::newRow("/b") << QStringList{"/b"} << 0 << false;
    QTest::newRow("-S") << QStringList{"-S"} << 0 << true;
    QTest::newRow("/s") << QStringList{"/s"} << 0 << false;
    QTest::newRow("-s -b other") << QStringList{"-s", "x", "-b"} << 1 << true;
    QTest::newRow("-bs") << QStringList{"-bs"} << 0 << false;
  }
  void commandLine() {
    QFETCH(QStringList, args);
    QFETCH(int, backups);
    QFETCH(bool, stopsService);
    create(args);
    QCOMPARE(fJobs->take(), QStringList()); // not before the event loop runs
    QTest::qWait(0);
    QCoreApplication::processEvents();
    waitIdle();
    const QStringList calls = fJobs->take();
    QCOMPARE(calls.size(), backups);
    for (const QString& c : calls) QCOMPARE(c, QStringLiteral("backup restore=0 warnings=1 limbo=0"));
    QCOMPARE(fWin->Tag, stopsService ? 1 : 0);

    fWin->m_exit->trigger();
    QCOMPARE(fShell->asked, QStringList{msg("MSG_CLOSE_BACKUP")});
    QVERIFY(!fShell->shown);
    // The service stop runs off the GUI thread; the program ends after it.
    QTRY_COMPARE(fShell->quits, 1);
    QCOMPARE(fShell->stopped, stopsService ? QStringList{"srv_backup"} : QStringList());
    QVERIFY(!fShell->stoppedOnGuiThread);
  }

  // Quitting: "No" changes nothing; "Yes" stops the server before the icon
  // goes and ends the program.
  void quit() {
    dm_data->startServer = true;
    dm_data->port = testenv::freeLocalPort();
    create();
    QVERIFY(fWin->IdTCPServer->isActive());
    fShell->answerYes = false;
    fWin->m_exit->trigger();
    QCOMPARE(fShell->quits, 0);
    QVERIFY(fShell->shown);
    QVERIFY(fWin->IdTCPServer->isActive());

    fShell->answerYes = true;
    fWin->m_exit->trigger();
    QVERIFY(!fWin->IdTCPServer->isActive());
    QVERIFY(!fShell->shown);
    QCOMPARE(fShell->quits, 1);
    QVERIFY(fShell->stopped.isEmpty());
  }

  // The command server at start: off unless configured; a failure is a
  // warning with the reason, and the program goes on.
  void serverStart_data() {
    QTest::addColumn<bool>("configured");
    QTest::addColumn<int>("port"); // -1: a port in use
    QTest::addColumn<bool>("listens");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not configured") << false << 0 << false << "";
    QTest::newRow("free port") << true << 0 << true << "";
    QTest::newRow("in use") << true << -1 << false << "127.0.0.1:";
    QTest::newRow("port 0") << true << -2 << false << "Invalid port 0";
    QTest::newRow("port 70000") << true << 70000 << false << "Invalid port 70000";
  }
  void serverStart() {
    QFETCH(bool, configured);
    QFETCH(int, port);
    QFETCH(bool, listens);
    QFETCH(QString, reason);
    QTcpServer occupant;
    occupant.listen(QHostAddress::LocalHost, 0);
    if (port == -1) port = occupant.serverPort();
    else if (port == -2) port = 0;
    else if (port == 0) {
      port = occupant.serverPort();
      occupant.close();
    }
    dm_data->startServer = configured;
    dm_data->port = port;
    create();
    QCOMPARE(fWin->IdTCPServer->isActive(), listens);
    const QStringList lines = fWin->bindingLines();
    if (listens) {
      QVERIFY(lines.size() >= 2);
      QCOMPARE(lines.mid(0, 2), (QStringList{"Bindings:", QStringLiteral("    127.0.0.1:%1").arg(port)}));
    } else {
      QVERIFY(lines.isEmpty());
    }
    if (reason.isEmpty()) {
      QVERIFY(fShell->warnings.isEmpty());
    } else {
      QCOMPARE(fShell->warnings.size(), 1);
      const QString head = msg("MSG_ERR_START_SERVER") + "\n";
      QVERIFY2(fShell->warnings[0].startsWith(head + reason), qPrintable(fShell->warnings[0]));
    }
    QVERIFY(fWin->backupHandler()->isTimerEnabled());
  }

  // The tray host restarts: the icon is added again as it is.
  void trayHostRestarts() {
    create();
    QCOMPARE(fShell->adds, 1);
    fShell->shown = false; // the old host took the icon with it
    fShell->trayRestarted();
    QCOMPARE(fShell->adds, 2);
    QVERIFY(fShell->shown);
    QCOMPARE(fWin->imageIndex(), 0);
    QCOMPARE(fShell->tip, msg("MSG_BACKUP_ACTIVATE"));
    QCOMPARE(fWin->m_deactivate->text(), msg("MSG_DEACTIVATE"));
  }

  // No tray: one line on standard error, everything else works; a tray
  // host that appears later gets the icon.
  void withoutTray() {
    fShell->available = false;
    create();
    QCOMPARE(fShell->printed.size(), 1);
    QVERIFY(fShell->printed[0].contains("without a tray icon"));
    QVERIFY(!fWin->iconShown());
    fWin->m_backup->trigger();
    QTRY_COMPARE(fJobs->seen().size(), 1);
    fWin->showTrayIcon(true);
    QCOMPARE(fShell->printed.size(), 1);

    fShell->available = true;
    fShell->trayRestarted();
    QVERIFY(fWin->iconShown());
    QVERIFY(fShell->shown);
  }

  // Ctrl+Shift+Alt+M anywhere goes to the template export, with the window
  // it was pressed in, and no further; other keys reach the window.
  void keyHook() {
    create();
    QList<QWidget*> seen;
    fWin->exportLanguageTemplate = [&](QWidget* w) { seen << w; };
    struct Target : QWidget {
      int keys = 0;  // letters; QTest presses the modifier keys as well
      void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_M || e->key() == Qt::Key_N) ++keys;
        QWidget::keyPressEvent(e);
      }
    } target;
    QTest::keyClick(&target, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    QCOMPARE(seen, QList<QWidget*>{&target});
    QCOMPARE(target.keys, 0);
    QTest::keyClick(&target, Qt::Key_M, Qt::ControlModifier | Qt::AltModifier);
    QTest::keyClick(&target, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(&target, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    QTest::keyClick(&target, Qt::Key_M);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(target.keys, 4);
  }

  // A job's question is asked on the GUI thread while the job waits; once
  // the program quits, a waiting question returns "no" and none is shown.
  void jobQuestions() {
    TrayPrompts prompts;
    // The box runs its own event loop on this thread: answer it from there.
    QStringList asked;
    QTimer answer;
    answer.setInterval(20);
    connect(&answer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        asked << box->text();
        box->button(QMessageBox::Yes)->click();
      }
    });
    answer.start();
    auto yes = std::async(std::launch::async, [&] { return prompts.confirm(QStringLiteral("Weiter?")); });
    QTRY_VERIFY(yes.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
    QVERIFY(yes.get());
    QCOMPARE(asked, QStringList{"Weiter?"});

    auto waiting = std::async(std::launch::async, [&] { return prompts.confirm(QStringLiteral("Noch da?")); });
    QVERIFY(waiting.wait_for(std::chrono::milliseconds(300)) == std::future_status::timeout);
    prompts.shutdown();
    QVERIFY(!waiting.get()); // returns without this thread's help
    QTest::qWait(100); // the queued question is dropped, not shown
    QCOMPARE(asked, QStringList{"Weiter?"});
  }

  // The pictures: ten of them, each distinct, at every tray size.
  void images() {
    QSet<QByteArray> seen;
    for (int i = 0; i < TBackupImages::kCount; ++i) {
      for (int size : {16, 22, 32}) {
        const QImage img = TBackupImages::pixmap(i, size).toImage();
        QCOMPARE(img.size(), QSize(size, size));
        if (size == 16) {
          QByteArray bytes(reinterpret_cast<const char*>(img.constBits()), img.sizeInBytes());
          seen.insert(bytes);
        }
      }
    }
    QCOMPARE(seen.size(), TBackupImages::kCount);
    QVERIFY(TBackupImages::pixmap(10, 16).isNull());
  }
};

QTEST_MAIN(TestTray)
#include "tst_tray.moc"
