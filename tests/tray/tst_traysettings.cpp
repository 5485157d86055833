// The tray window and the configuration: the settings dialog opened from
// the menu (Cancel and OK), a re-read while a job runs, and a port the
// command server cannot use, reported once.
#include <QtTest>

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>

#include "config/datamodule.h"
#include "config/inifile.h"
#include "engine/bkuphandler.h"
#include "engine/commandserver.h"
#include "gui/backupwindow.h"
#include "gui/f_eigenschaften.h"
#include "gui/trayshell.h"
#include "lang/konstanten.h"
#include "testdoubles.h"
#include "testenv.h"

namespace {

class QuietShell : public TrayShell {
public:
  QStringList warnings, printed;
  bool trayAvailable() override { return false; }
  void addIcon(const QIcon&, const QString&) override {}
  void modifyIcon(const QIcon&, const QString&) override {}
  void removeIcon() override {}
  void setMenu(QMenu*) override {}
  bool confirm(const QString&) override { return true; }
  void information(const QString&) override {}
  void warning(const QString& text) override { warnings << text; }
  void printLine(const QString& text) override { printed << text; }
  void stopService(const QString&) override {}
  void quitApplication() override {}
};

// A backup that waits until the test releases it.
struct HeldBackup : testdoubles::JobRecorder {
  bool running = false;
  EngineJobs table() {
    EngineJobs j = defaultEngineJobs();
    j.backup = [this](TfBkupHandler&, bool, bool) {
      std::unique_lock lock(m);
      running = true;
      cv.notify_all();
      cv.wait(lock, [this] { return released; });
    };
    return j;
  }
  void waitRunning() {
    std::unique_lock lock(m);
    cv.wait(lock, [this] { return running; });
  }
};

QByteArray serverIni(int port, bool on = true, const QByteArray& more = {}) {
  return "[USB]\nport=" + QByteArray::number(port) + "\nstartServer=" + (on ? "1" : "0") + "\n" + more;
}

// The job log's lines about the command server (the configuration check
// writes its own lines about these files, which have no database).
QStringList serverLogLines(const QString& log) {
  return testdoubles::logLines(log).filter(QStringLiteral("  TCP -> "));
}

// The port the command server listens on; 0 when it does not.
int listening(Tf_backup& w) {
  return w.IdTCPServer->isActive() && !w.IdTCPServer->bindings().isEmpty() ? w.IdTCPServer->bindings().first().port
                                                                           : 0;
}

} // namespace

class TstTraySettings : public QObject {
  Q_OBJECT

  QTemporaryDir fDir;
  QString fIni, fLog;
  QuietShell* fShell = nullptr;
  Tf_backup* fWin = nullptr;

  // Answers the settings dialog once it is shown modally.
  void whenDialogOpens(std::function<void(Tf_eigenschaften&)> answer) {
    QTimer::singleShot(0, this, [answer] {
      auto* dlg = qobject_cast<Tf_eigenschaften*>(QApplication::activeModalWidget());
      QVERIFY(dlg);
      answer(*dlg);
    });
  }

private slots:
  void initTestCase() {
    QVERIFY(fDir.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(fDir.filePath("xdg")));
    fIni = fDir.filePath("site.ini");
    fLog = fDir.filePath("log.txt");
  }
  void init() {
    QFile::remove(fLog);
    dm_data = new Tdm_data;
  }
  void cleanup() {
    delete fWin;
    fWin = nullptr;
    delete fShell;
    fShell = nullptr;
    delete dm_data;
    dm_data = nullptr;
  }

  void create(const QByteArray& ini) {
    QVERIFY(testenv::writeFile(fIni, ini));
    QVERIFY(dm_data->loadIni(fIni));
    fShell = new QuietShell;
    fWin = new Tf_backup(fShell, QStringList{});
    fWin->backupHandler()->jobLog().setLogFilePath(fLog);
  }

  // The dialog shows the file as it is now (edited by hand) and the
  // server's bindings; after Cancel the program uses the edited file, and
  // the server follows its changed port. OK saves and restarts the
  // server; switched off, OK stops it.
  void dialogFromTheMenu() {
    const quint16 first = testenv::freeLocalPort();
    create(serverIni(first));
    QCOMPARE(listening(*fWin), int(first));

    const quint16 second = testenv::freeLocalPort();
    QVERIFY(testenv::writeFile(fIni, serverIni(second, true, "[DB]\ndbServer=edited\n")));
    QString shownServer, shownBindings;
    whenDialogOpens([&](Tf_eigenschaften& dlg) {
      shownServer = dlg.e_dbServer->text();
      shownBindings = dlg.m_server->toPlainText();
      dlg.b_cancel->click();
    });
    fWin->m_show->trigger();
    QCOMPARE(shownServer, QString("edited"));
    QVERIFY2(shownBindings.startsWith(QString("Bindings:\n    127.0.0.1:%1").arg(first)), qPrintable(shownBindings));
    QCOMPARE(dm_data->dbServer, QString("edited"));
    QCOMPARE(listening(*fWin), int(second));

    const quint16 third = testenv::freeLocalPort();
    whenDialogOpens([&](Tf_eigenschaften& dlg) {
      dlg.e_port->setText(QString::number(third));
      dlg.e_dbServer->setText("typed");
      dlg.b_ok->click();
    });
    fWin->m_show->trigger();
    QCOMPARE(IniFile(fIni).readInteger("USB", "port", 0), int(third));
    QCOMPARE(dm_data->dbServer, QString("typed"));
    QCOMPARE(listening(*fWin), int(third));

    whenDialogOpens([&](Tf_eigenschaften& dlg) {
      dlg.cb_startServer->setChecked(false);
      dlg.b_ok->click();
    });
    fWin->m_show->trigger();
    QCOMPARE(listening(*fWin), 0);
    QVERIFY(fShell->warnings.isEmpty());
  }

  // A re-read asked for while a job runs waits for its end: the job keeps
  // the settings it started with.
  void reloadWaitsForTheRunningJob() {
    const quint16 first = testenv::freeLocalPort();
    create(serverIni(first, true, "[DB]\ndbServer=before\n"));
    HeldBackup backup;
    fWin->backupHandler()->setJobs(backup.table());
    fWin->m_backup->trigger();
    backup.waitRunning();

    const quint16 second = testenv::freeLocalPort();
    QVERIFY(testenv::writeFile(fIni, serverIni(second, true, "[DB]\ndbServer=after\n")));
    fWin->reloadConfiguration();
    QCoreApplication::processEvents();
    QCOMPARE(dm_data->dbServer, QString("before"));
    QCOMPARE(listening(*fWin), int(first));

    backup.release();
    QTRY_COMPARE(dm_data->dbServer, QString("after"));
    QCOMPARE(listening(*fWin), int(second));
  }

  // [USB] listenAddress from the file: the server listens only there. An
  // entry that is no address and an address that cannot be bound are error
  // lines in the job log while the rest listens; a re-read that changes
  // only the addresses moves the server, and without the key it is back on
  // every address.
  void listenAddressFromTheFile() {
    const quint16 port = testenv::freeLocalPort();
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress("127.0.0.2"), port));
    create(serverIni(port, false));
    QVERIFY(testenv::writeFile(fIni, serverIni(port, true, "listenAddress=127.0.0.1, bogus, 127.0.0.2\n")));
    fWin->reloadConfiguration();
    QCOMPARE(fWin->bindingLines(), (QStringList{"Bindings:", QString("    127.0.0.1:%1").arg(port)}));
    QVERIFY(fShell->warnings.isEmpty());
    const QStringList log = serverLogLines(fLog);
    QCOMPARE(log.size(), 2);
    QVERIFY2(log[0].contains("ERR: listenAddress") && log[0].contains("\"bogus\""), qPrintable(log[0]));
    QVERIFY2(log[1].contains(QString("ERR: listenAddress 127.0.0.2:%1: ").arg(port)), qPrintable(log[1]));

    occupant.close();
    // The check of the file before (no database) may still run on the
    // engine: each re-read follows it.
    QVERIFY(testenv::writeFile(fIni, serverIni(port, true, "listenAddress=127.0.0.2\n")));
    fWin->reloadConfiguration();
    QTRY_COMPARE(fWin->bindingLines(), (QStringList{"Bindings:", QString("    127.0.0.2:%1").arg(port)}));

    QVERIFY(testenv::writeFile(fIni, serverIni(port)));
    fWin->reloadConfiguration();
    QTRY_VERIFY(fWin->bindingLines().size() > 2);
    const QStringList every = fWin->bindingLines();
    QVERIFY2(every[1] == QString("    127.0.0.1:%1").arg(port), qPrintable(every.join('|')));
    QCOMPARE(serverLogLines(fLog).size(), 2);
  }

  // A port outside 1..65535 is named once, as a warning (standard error
  // without a desktop) and in the job log; a re-read that changes nothing
  // does not repeat it.
  void badPortReportedOnce() {
    create(serverIni(testenv::freeLocalPort(), false));
    QVERIFY(testenv::writeFile(fIni, serverIni(70000)));
    fWin->reloadConfiguration();
    fWin->reloadConfiguration();
    QCOMPARE(listening(*fWin), 0);
    QCOMPARE(fShell->warnings.size(), 1);
    const QString start = getMessageText("MSG_ERR_START_SERVER");
    QVERIFY(fShell->warnings[0].startsWith(start + "\n"));
    QVERIFY(fShell->warnings[0].contains("70000"));
    const QStringList log = serverLogLines(fLog);
    QCOMPARE(log.size(), 1);
    QVERIFY(log[0].contains(start) && log[0].contains("70000"));

    // Corrected by hand and re-read: the server starts.
    const quint16 port = testenv::freeLocalPort();
    QVERIFY(testenv::writeFile(fIni, serverIni(port)));
    fWin->reloadConfiguration();
    QTRY_COMPARE(listening(*fWin), int(port));
    QCOMPARE(fShell->warnings.size(), 1);
  }

  // Problems of the file: error lines in the job log and the error mail
  // after the start; a re-read of the same file does not repeat them, a
  // re-read after a change reports what is still wrong.
  void configurationProblemsOncePerContent() {
    const QByteArray mail = "[EMAIL]\nhost=127.0.0.1\nreceiveEmail_0=a@127.0.0.1\n";
    create(serverIni(testenv::freeLocalPort(), false, mail + "[BackupTimes]\nbT0=13:0\n"));
    testdoubles::RecordingNotifier notifier;
    fWin->backupHandler()->jobLog().setNotifier(&notifier);
    auto unhook = qScopeGuard([this] {
      QTRY_VERIFY(!fWin->backupHandler()->isBusy());
      fWin->backupHandler()->jobLog().setNotifier(nullptr);
    });
    const auto problemLines = [this] { return testdoubles::logLines(fLog).filter(" -> ERR: ["); };
    QTRY_COMPARE(problemLines().size(), 2); // no database, and the hour
    QVERIFY2(problemLines()[1].contains("ERR: [BackupTimes] bT0: \"13:0\""), qPrintable(problemLines()[1]));
    QTRY_COMPARE(notifier.mails.size(), 2);
    QVERIFY(notifier.mails[1].contains("ERR: [BackupTimes] bT0"));

    fWin->reloadConfiguration();
    QTRY_VERIFY(!fWin->backupHandler()->isBusy());
    QCOMPARE(problemLines().size(), 2);

    QVERIFY(testenv::writeFile(fIni, serverIni(testenv::freeLocalPort(), false, mail + "[BackupTimes]\nbT0=13:00\n")));
    fWin->reloadConfiguration();
    QTRY_COMPARE(problemLines().size(), 3);
    QVERIFY(problemLines()[2].contains("ERR: [Databases]: no database configured"));
    QTRY_COMPARE(notifier.mails.size(), 3);
  }
};

QTEST_MAIN(TstTraySettings)
#include "tst_traysettings.moc"
