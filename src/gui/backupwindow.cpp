#include "gui/backupwindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSessionManager>

#include "config/datamodule.h"
#include "config/inifile.h"
#include "engine/bkuphandler.h"
#include "engine/commandserver.h"
#include "engine/listenaddresses.h"
#include "engine/errorcollector.h"
#include "engine/joblog.h"
#include "firebird/fbconnection.h"
#include "engine/jobs/servicecontrol.h"
#include "gui/f_about.h"
#include "gui/f_eigenschaften.h"
#include "gui/icons.h"
#include "gui/langtemplateexport.h"
#include "gui/langwidgetadapter.h"
#include "gui/logwindow.h"
#include "gui/restorewindow.h"
#include "gui/trayprompts.h"
#include "gui/trayshell.h"
#include "lang/konstanten.h"
#include "notify/notifysettings.h"
#include "lang/multilanguage.h"

// The window's language script is compiled into the GUI library; a static
// library's resources are registered by name.
static void initTrayResources() { Q_INIT_RESOURCE(backupwindow); }

namespace {

const QString kScript = QStringLiteral(":/gui/backupwindow.lng");
constexpr int kMaxTipLength = 127;

QString msg(const char* key) { return getMessageText(QString::fromLatin1(key)); }

// Picture and tip of each engine state.
struct StateLook {
  int image;
  const char* tip;
};
constexpr StateLook kStates[] = {
    {TBackupImages::Idle, "MSG_BACKUP_ACTIVATE"},         // 0 idle
    {TBackupImages::Backup, "MSG_BACKUP"},                // 1 backup
    {TBackupImages::TestRestore, "MSG_RESTORE"},          // 2 test restore
    {TBackupImages::Compression, "MSG_COMPRESSION"},      // 3 compression
    {TBackupImages::ExternalCopy, "MSG_COPY"},            // 4 external copy
    {TBackupImages::Clearing, "MSG_CLEAR"},               // 5 clearing backups
    {TBackupImages::Service, "MSG_BACKUP_ACTIVATE"},      // 6 service control
    {TBackupImages::Sweep, "MSG_SWEEP"},                  // 7 sweep
};

// A desktop on which a person can answer dialogs (not the offscreen or
// minimal platform of a server or a test).
bool canAskPerson() {
  const QString p = QGuiApplication::platformName();
  return p != QLatin1String("offscreen") && p != QLatin1String("minimal");
}

} // namespace

Tf_backup::Tf_backup(TrayShell* shell, std::optional<QStringList> args, QWidget* parent)
    : QWidget(parent, Qt::Tool), errors(ErrorCollector::instance()), fShell(shell) {
  setObjectName(QStringLiteral("f_backup"));
  setWindowTitle(QStringLiteral("Backup"));
  if (!fShell) {
    fOwnShell = std::make_unique<DesktopTrayShell>();
    fShell = fOwnShell.get();
  }
  il_backup = new TBackupImages(this);
  buildMenu();
  // The window's texts: translated once its components exist, before its own
  // creation code (which sets the switch's caption from the catalogue).
  initTrayResources();
  installLangWidgetAdapter();
  lng = attachLanguage(this, kScript);
  exportLanguageTemplate = [](QWidget* window) { ::exportLanguageTemplate(window); };
  FormCreate(args ? *args : QCoreApplication::arguments().mid(1));
}

Tf_backup::~Tf_backup() {
  qApp->removeEventFilter(this);
  // Connections first: they hold the engine. Then no job may wait for a
  // dialog any more, and the engine lets its running job end.
  delete IdTCPServer;
  IdTCPServer = nullptr;
  if (fPrompts) fPrompts->shutdown();
  delete fBackupHandler;
  fBackupHandler = nullptr;
  if (fWantIcon) fShell->removeIcon();
  fShell->trayRestarted = nullptr;
}

// ---------------------------------------------------------------- creation

QAction* Tf_backup::item(const char* name, const QString& caption, void (Tf_backup::*handler)()) {
  // Owned by the window, like every component, so scripts find it by name.
  auto* a = new QAction(caption, this);
  a->setObjectName(QString::fromLatin1(name));
  connect(a, &QAction::triggered, this, handler);
  pm_backup->addAction(a);
  return a;
}

QAction* Tf_backup::separator(const char* name) {
  auto* a = new QAction(this);
  a->setObjectName(QString::fromLatin1(name));
  a->setSeparator(true);
  pm_backup->addAction(a);
  return a;
}

void Tf_backup::buildMenu() {
  pm_backup = new QMenu(this);
  pm_backup->setObjectName(QStringLiteral("pm_backup"));
  m_backup = item("m_backup", QStringLiteral("B&ackup"), &Tf_backup::m_backupClick);
  mi_backupIgnoreLimboTransactions = item("mi_backupIgnoreLimboTransactions",
                                          QStringLiteral("Backup ohne Limbo-Transaktionen"),
                                          &Tf_backup::mi_backupIgnoreLimboTransactionsClick);
  m_restore = item("m_restore", QStringLiteral("&Restore"), &Tf_backup::m_restoreClick);
  pmi_recreateDB = item("pmi_recreateDB", QStringLiteral("DB neu erzeugen"), &Tf_backup::pmi_recreateDBClick);
  pmi_copy = item("pmi_copy", QStringLiteral("&Externe Sicherung"), &Tf_backup::pmi_copyClick);
  m_sweep = item("m_sweep", QStringLiteral("Sweep"), &Tf_backup::m_sweepClick);
  N4 = separator("N4");
  pmi_stopService = item("pmi_stopService", QStringLiteral("DB - Dienst beenden"), &Tf_backup::pmi_stopServiceClick);
  pmi_startService =
      item("pmi_startService", QStringLiteral("DB - Dienst starten"), &Tf_backup::pmi_startServiceClick);
  pmi_restartService =
      item("pmi_restartService", QStringLiteral("DB - Dienst neu starten"), &Tf_backup::pmi_restartServiceClick);
  N2 = separator("N2");
  pmi_log = item("pmi_log", QStringLiteral("&Log"), &Tf_backup::pmi_logClick);
  mi_clearBackups = item("mi_clearBackups", QStringLiteral("Backups bereinigen"), &Tf_backup::mi_clearBackupsClick);
  m_show = item("m_show", QStringLiteral("E&igenschaften"), &Tf_backup::m_showClick);
  N3 = separator("N3");
  m_about = item("m_about", QStringLiteral("I&nfo"), &Tf_backup::m_aboutClick);
  N1 = separator("N1");
  m_deactivate = item("m_deactivate", QStringLiteral("Deaktivieren"), &Tf_backup::m_deactivateClick);
  m_exit = item("m_exit", QStringLiteral("&Beenden"), &Tf_backup::m_exitClick);
  fShell->setMenu(pm_backup);
}

void Tf_backup::FormCreate(const QStringList& args) {
  fShell->trayRestarted = [this] { refreshTrayIcon(); };
  showTrayIcon(true);

  fBackupHandler = new TfBkupHandler(this);
  fBackupHandler->setCallBack([this](TfBkupHandler* sender, quint8 state) { backupStateChanged(sender, state); });
  if (canAskPerson()) {
    fPrompts = new TrayPrompts(this);
    fBackupHandler->setPrompts(fPrompts);
  }
  connect(fBackupHandler, &TfBkupHandler::busyChanged, this, [this](bool busy) {
    fBusy = busy;
    updateJobItems();
    // A configuration that waited for the jobs to end.
    if (!busy && fPendingReload && !fBackupHandler->isBusy()) applyReload();
  });
  // An error that ended a job and that the job did not report itself.
  connect(fBackupHandler, &TfBkupHandler::jobFailed, this, [this](const QString& text) { fShell->warning(text); });
  IdTCPServer = new TCommandServer(fBackupHandler, &errors, this);

  initBackup();

  Tag = 0;
  for (const QString& a : args) {
    const QString p = a.toLower();
    if (p == u"-b") QMetaObject::invokeMethod(this, &Tf_backup::WMStartBackup, Qt::QueuedConnection);
    else if (p == u"-s") Tag = 1;
  }

  lngList = {QStringLiteral("german"),  QStringLiteral("english"), QStringLiteral("french"),
             QStringLiteral("italian"), QStringLiteral("czech"),   QStringLiteral("-")};
  errors.clear();

  startTcpServer();
  // Once the event loop runs, as the "-b" backup: whoever made the window
  // has set it up by then (a reload meanwhile checks the file itself).
  QMetaObject::invokeMethod(this, &Tf_backup::checkConfiguration, Qt::QueuedConnection);

  qApp->installEventFilter(this);
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    // Logging off or shutting down asks first, like a close request.
    connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
      if (!FormCloseQuery()) manager.cancel();
    });
  }
}

void Tf_backup::initBackup() { fBackupHandler->setTimerEnabled(true); }

// ---------------------------------------------------------------- command server

bool Tf_backup::startTcpServer() {
  if (!dm_data || !dm_data->startServer) return false;
  if (!stopTcpServer()) return false;
  fServerWanted = true;
  fServerPort = dm_data->port;
  fServerListen = dm_data->listenAddress;
  applyTrustedHosts();
  QStringList problems;
  IdTCPServer->setListenAddresses(ListenAddresses::fromConfig(dm_data->listenAddress, &problems));
  QString error;
  const bool started = IdTCPServer->start(dm_data->port, &error);
  // Listen addresses that are no address or cannot be bound: the server
  // runs where it can, and each one left out is an error line.
  for (const QString& u : IdTCPServer->unboundAddresses())
    problems << QStringLiteral("ERR: listenAddress %1").arg(u);
  for (const QString& p : std::as_const(problems)) serverLogLine(p);
  if (started) return true;
  reportServerFailure(msg("MSG_ERR_START_SERVER") + QLatin1Char('\n') + error);
  return false;
}

bool Tf_backup::stopTcpServer() {
  fServerWanted = false;
  return IdTCPServer->stop();
}

void Tf_backup::applyTrustedHosts() {
  QStringList warnings;
  IdTCPServer->setTrustedHosts(TrustedHosts::fromConfig(dm_data->trustedHosts, &warnings));
  // Warnings, not error lines: the valid entries still apply.
  for (const QString& w : std::as_const(warnings)) serverLogLine(w);
}

void Tf_backup::serverLogLine(const QString& text) {
  // Not collected: no remote backup's reply is about the server's settings.
  bool echoed = false;
  try {
    fBackupHandler->writeLogUncollected(QStringLiteral("TCP"), text);
    echoed = errorLinesToStderr() && isErrorText(text);
  } catch (const LogWriteError&) {
  }
  if (!echoed) fShell->printLine(QStringLiteral("Norvik Backup: ") + text);
}

void Tf_backup::reportServerFailure(const QString& text) {
  // The job log keeps it for whoever looks later (a server has nobody to
  // see the warning); one line without line breaks.
  try {
    // An error line: the server does not run where it was meant to.
    fBackupHandler->writeLog(QStringLiteral("TCP"),
                             QStringLiteral("ERR: ") + QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
  } catch (const LogWriteError&) {
    // The warning below still tells of it.
  }
  fShell->warning(text);
}

// ---------------------------------------------------------------- configuration

void Tf_backup::reloadConfiguration() { requestReload(QString(), false); }

void Tf_backup::requestReload(const QString& fileName, bool serverAlways) {
  PendingReload next{fileName, serverAlways};
  if (fPendingReload) {
    if (next.fileName.isEmpty()) next.fileName = fPendingReload->fileName;
    next.serverAlways = next.serverAlways || fPendingReload->serverAlways;
  }
  fPendingReload = next;
  // Jobs read the configuration while they run; they are all submitted on
  // this thread, so none can start between this test and the reading.
  if (fBackupHandler->isBusy()) {
    fShell->printLine(QStringLiteral("Norvik Backup: the configuration is read again when the running job has "
                                     "ended."));
    return;
  }
  applyReload();
}

void Tf_backup::applyReload() {
  const PendingReload p = *fPendingReload;
  fPendingReload.reset();
  if (!dm_data) return;
  const QString current = dm_data->defaultIni ? dm_data->defaultIni->fileName() : QString();
  const bool ok = p.fileName.isEmpty() || p.fileName == current ? dm_data->readIniFile()
                                                                : dm_data->loadIni(p.fileName);
  const QString file = dm_data->defaultIni ? dm_data->defaultIni->fileName() : QString();
  const QString problem = ok ? QString() : dm_data->lastError();

  const bool changed =
      dm_data->startServer != fServerWanted ||
      (dm_data->startServer && (dm_data->port != fServerPort || dm_data->listenAddress != fServerListen));
  if (p.serverAlways || changed) {
    if (dm_data->startServer) startTcpServer();
    else stopTcpServer();
  } else if (dm_data->startServer) {
    applyTrustedHosts(); // a running server takes the new list at once
  }
  if (ok) checkConfiguration();
  // Last, so that whoever waits for this line finds the server settled.
  if (problem.isEmpty()) fShell->printLine(QStringLiteral("Norvik Backup: configuration read from %1").arg(file));
  else fShell->printLine(QStringLiteral("Norvik Backup: configuration %1: %2").arg(file, problem));
}

void Tf_backup::checkConfiguration() {
  if (!dm_data || !dm_data->defaultIni) return;
  const IniFile& ini = *dm_data->defaultIni;
  const QList<ConfigProblem> fresh = fReportedConfig.fresh(ini, checkConfigurationHere(ini));
  if (fresh.isEmpty()) return;
  QStringList texts;
  for (const ConfigProblem& p : fresh) texts << problemLogText(p);
  if (!errorLinesToStderr())
    for (const QString& t : std::as_const(texts)) fShell->printLine(QStringLiteral("Norvik Backup: ") + t);
  const QString subject = QFileInfo(ini.fileName()).absoluteFilePath();
  try {
    for (const QString& t : std::as_const(texts)) fBackupHandler->writeLog(subject, t);
  } catch (const LogWriteError& err) {
    fShell->printLine(QStringLiteral("Norvik Backup: ") + err.text());
  }
  // The mail and the support form wait for the network: on the engine
  // thread, behind a running job, and only when one of them can go out
  // (an engine busy for nothing would hold up the next reload).
  const bool mail = dm_data->sendMail && !dm_data->host.isEmpty();
  const bool form = dm_data->sendSupportRequest && !notify::readNotifySettings(*dm_data).supportHost.isEmpty();
  if (!mail && !form) return;
  fBackupHandler->post([texts, subject](TfBkupHandler& e) {
    for (const QString& t : texts) e.jobLog().notify(t, subject);
    return 0;
  });
}

QStringList Tf_backup::bindingLines() const {
  if (!IdTCPServer->isActive()) return {};
  QStringList lines{QStringLiteral("Bindings:")};
  for (const TCommandServer::Binding& b : IdTCPServer->bindings())
    lines << QStringLiteral("    %1:%2").arg(b.address.toString()).arg(b.port);
  return lines;
}

// ---------------------------------------------------------------- the icon

void Tf_backup::showTrayIcon(bool show) {
  if (!show) {
    fWantIcon = false;
    fIconShown = false;
    fShell->removeIcon();
    return;
  }
  m_deactivate->setText(msg("MSG_DEACTIVATE"));
  fImage = TBackupImages::Idle;
  setTrayTip(msg("MSG_BACKUP_ACTIVATE"));
  fWantIcon = true;
  fShell->addIcon(il_backup->icon(fImage), fTip);
  fIconShown = fShell->trayAvailable();
  followTray();
  if (!fIconShown && !fHeadlessSaid) {
    fHeadlessSaid = true;
    fShell->printLine(QStringLiteral("Norvik Backup: no system tray available; running without a tray icon "
                                     "(scheduler, job log and command server work as usual)."));
  }
}

void Tf_backup::setTrayTip(const QString& tip) { fTip = tip.left(kMaxTipLength); }

void Tf_backup::refreshTrayIcon() {
  if (!fWantIcon) return;
  // Added again as it is now: a job's picture while one runs, otherwise the
  // activation switch's.
  fShell->removeIcon();
  fShell->addIcon(il_backup->icon(fImage), fTip);
  fIconShown = fShell->trayAvailable();
  followTray();
}

void Tf_backup::followTray() { setErrorLinesToStderr(!fIconShown); }

void Tf_backup::showImage(int index, const QString& tip) {
  fImage = index;
  setTrayTip(tip);
  if (fWantIcon) fShell->modifyIcon(il_backup->icon(fImage), fTip);
}

void Tf_backup::backupStateChanged(TfBkupHandler*, quint8 aState) {
  if (aState >= std::size(kStates)) return;
  fLastState = aState;
  if (aState == ActiveState::Idle && !fBackupHandler->isTimerEnabled()) {
    // A job ended while the scheduler is switched off: show that, not
    // "activated" (a backup switches the scheduler on again by itself, so
    // after one the picture below is the true one).
    showImage(TBackupImages::Deactivated, msg("MSG_BACKUP_DEACTIVATE"));
    m_deactivate->setText(msg("MSG_ACTIVATE"));
    enableJobItems(false);
    return;
  }
  if (aState == ActiveState::Idle) {
    m_deactivate->setText(msg("MSG_DEACTIVATE"));
    enableJobItems(true);
  }
  showImage(kStates[aState].image, msg(kStates[aState].tip));
}

// ---------------------------------------------------------------- menu state

void Tf_backup::enableJobItems(bool enabled) {
  fActivationItems = enabled;
  updateJobItems();
}

void Tf_backup::updateJobItems() {
  // While a job runs, nothing else that starts one is offered; backup,
  // restore and external copy also follow the activation switch.
  for (QAction* a : {m_backup, m_restore, pmi_copy}) a->setEnabled(fActivationItems && !fBusy);
  for (QAction* a : {mi_backupIgnoreLimboTransactions, pmi_recreateDB, m_sweep, pmi_stopService, pmi_startService,
                     pmi_restartService, mi_clearBackups})
    a->setEnabled(!fBusy);
}

void Tf_backup::m_deactivateClick() {
  if (fBackupHandler->isTimerEnabled()) {
    fBackupHandler->setTimerEnabled(false);
    m_deactivate->setText(msg("MSG_ACTIVATE"));
    showImage(TBackupImages::Deactivated, msg("MSG_BACKUP_DEACTIVATE"));
    enableJobItems(false);
  } else {
    fBackupHandler->setTimerEnabled(true);
    m_deactivate->setText(msg("MSG_DEACTIVATE"));
    showImage(TBackupImages::Idle, msg("MSG_BACKUP_ACTIVATE"));
    enableJobItems(true);
  }
}

// ---------------------------------------------------------------- jobs

void Tf_backup::submit(std::function<void(TfBkupHandler&)> job) {
  fBackupHandler->post([job = std::move(job)](TfBkupHandler& e) {
    job(e);
    return 0;
  });
}

void Tf_backup::m_backupClick() { submit([](TfBkupHandler& e) { e.doBackup(false, true, false); }); }
void Tf_backup::WMStartBackup() { m_backupClick(); }
void Tf_backup::mi_backupIgnoreLimboTransactionsClick() {
  submit([](TfBkupHandler& e) { e.doBackup(false, true, true); });
}
void Tf_backup::pmi_copyClick() { submit([](TfBkupHandler& e) { e.doCopy(true); }); }
void Tf_backup::m_sweepClick() { submit([](TfBkupHandler& e) { e.doSweepDB(true, QString()); }); }
void Tf_backup::pmi_stopServiceClick() { submit([](TfBkupHandler& e) { e.doStopService(true); }); }
void Tf_backup::pmi_startServiceClick() { submit([](TfBkupHandler& e) { e.doStartService(true); }); }
void Tf_backup::pmi_restartServiceClick() { submit([](TfBkupHandler& e) { e.doRestartService(true); }); }
void Tf_backup::mi_clearBackupsClick() { submit([](TfBkupHandler& e) { e.clearBackups(); }); }

// ---------------------------------------------------------------- windows

void Tf_backup::notBuiltYet(const char* window) {
  qInfo("tray: the %s window is not built yet; nothing shown", window);
}

void Tf_backup::m_restoreClick() { showRestoreWindow(false); }
void Tf_backup::pmi_recreateDBClick() { showRestoreWindow(true); }

void Tf_backup::showRestoreWindow(bool recreate) {
  // Created for one modal use and freed; the window refuses to close while
  // its run goes on.
  Tf_restore window;
  if (recreate) window.setRecreateDB(true);
  window.showForm();
}

void Tf_backup::pmi_logClick() {
  // Made on first use and kept; a window that fails to come up is dropped,
  // and the next click tries again.
  try {
    if (!fLogWindow) fLogWindow = std::make_unique<Tf_log>();
    fLogWindow->openFromTray();
  } catch (const std::exception& e) {
    fLogWindow.reset();
    qWarning("tray: the log window could not be opened: %s", e.what());
  }
}
void Tf_backup::m_showClick() {
  if (!dm_data) return;
  // The dialog edits a working copy of the configuration: a job may start
  // while it is open and must not see half-edited fields. The running
  // program reads the file when the dialog has closed (see requestReload).
  Tdm_data work;
  work.openIni(dm_data->defaultIni ? dm_data->defaultIni->fileName() : Tdm_data::defaultIniPath());
  Tf_eigenschaften dialog(work, this);
  dialog.cb_language->addItems(lngList);
  dialog.m_server->clear();
  const QStringList bindings = bindingLines();
  if (!bindings.isEmpty()) dialog.m_server->setPlainText(bindings.join(QLatin1Char('\n')));
  dialog.readData();
  bool saved = false;
  if (dialog.exec() == QDialog::Accepted) {
    saved = dialog.writeData();
    if (!saved) fShell->warning(work.lastError());
  }
  // Also after Cancel: the dialog showed what the file holds now, and a
  // file chosen through "INI" stays in force.
  requestReload(work.defaultIni ? work.defaultIni->fileName() : QString(), saved);
}

void Tf_backup::m_aboutClick() {
  Tf_about about(Tf_about::makerFromConfiguration(), this);
  about.exec();
}

// ---------------------------------------------------------------- ending

void Tf_backup::m_exitClick() {
  if (!fShell->confirm(msg("MSG_CLOSE_BACKUP"))) return;
  // The shared connection belongs to the engine thread: closed there, after
  // a job that may still use it.
  fBackupHandler->post([](TfBkupHandler&) {
    if (servicecontrol::ib_db().Connected()) servicecontrol::ib_db().Disconnect();
    return 0;
  });
  stopTcpServer();
  showTrayIcon(false);
  QCoreApplication::processEvents();
  // A job that still runs ends before the engine goes (when the window is
  // destroyed); it may no longer wait for anybody's answer.
  if (fPrompts) fPrompts->shutdown();
  if (Tag != 1) {
    fShell->quitApplication();
    return;
  }
  // The service stop talks to the service manager, which may take its time:
  // on the engine thread, after a job that still runs, while this thread
  // stays responsive; the program ends once the stop was asked for. The stop
  // is not awaited, so when "srv_backup" is this program's own service, its
  // stop (which waits for this process to end) and this process never wait
  // on each other; the stop's signal then finds the program leaving anyway.
  TrayShell* shell = fShell;
  QPointer<Tf_backup> self(this);
  const bool posted = fBackupHandler->post([shell, self](TfBkupHandler&) {
    shell->stopService(QStringLiteral("srv_backup"));
    QMetaObject::invokeMethod(
        qApp,
        [self] {
          if (self) self->fShell->quitApplication();
        },
        Qt::QueuedConnection);
    return 0;
  });
  if (!posted) fShell->quitApplication();
}

bool Tf_backup::FormCloseQuery() {
  // The backup job (backup, test restore, packing) must not be cut off.
  const bool backupRuns = fBusy && fLastState >= ActiveState::Backup && fLastState <= ActiveState::Compression;
  if (!backupRuns) return true;
  fShell->information(msg("MSG_NO_CLOSE"));
  return false;
}

void Tf_backup::closeEvent(QCloseEvent* event) {
  if (!FormCloseQuery()) {
    event->ignore();
    return;
  }
  event->accept();
  fShell->quitApplication();
}

bool Tf_backup::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const auto all = Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier;
    if (key->key() == Qt::Key_M && (key->modifiers() & all) == all) {
      // The active window; without one (no window manager) the window the
      // key went to.
      QWidget* window = QApplication::activeWindow();
      if (!window) {
        if (auto* w = qobject_cast<QWidget*>(watched)) window = w->window();
      }
      if (exportLanguageTemplate) exportLanguageTemplate(window);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}
