#pragma once
// The tray controller: the program's main window, never shown. Its face is
// the notification-area icon with the popup menu `pm_backup`. It owns the
// backup engine and the remote command server, shows the engine's activity
// as the icon's picture and tip, offers every manual command in the menu,
// switches the scheduler on and off, reads the switches "-b" and "-s" and
// ends the program on the user's request.
//
// Without a tray host (a server without a desktop, or a desktop whose panel
// has no tray) the window works the same without an icon: scheduler, engine,
// job log and command server run on, and one line on standard error says so.
// A tray host that appears later gets the icon.
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "engine/configreport.h"

class QAction;
class QMenu;
class TBackupImages;
class TCommandServer;
class TfBkupHandler;
class Tf_log;
class TMultilanguage;
class TrayPrompts;
class TrayShell;
class ErrorCollector;

class Tf_backup : public QWidget {
  Q_OBJECT
public:
  // shell: the desktop around the window (not owned); null: the real one.
  // args: the command-line parameters without the program's name; none
  // given: those of the application.
  explicit Tf_backup(TrayShell* shell = nullptr, std::optional<QStringList> args = std::nullopt,
                     QWidget* parent = nullptr);
  ~Tf_backup() override;

  // --- components ---
  QMenu* pm_backup = nullptr;
  TBackupImages* il_backup = nullptr;
  TMultilanguage* lng = nullptr;
  TCommandServer* IdTCPServer = nullptr;
  // the items of pm_backup, in menu order
  QAction* m_backup = nullptr;
  QAction* mi_backupIgnoreLimboTransactions = nullptr;
  QAction* m_restore = nullptr;
  QAction* pmi_recreateDB = nullptr;
  QAction* pmi_copy = nullptr;
  QAction* m_sweep = nullptr;
  QAction* N4 = nullptr;
  QAction* pmi_stopService = nullptr;
  QAction* pmi_startService = nullptr;
  QAction* pmi_restartService = nullptr;
  QAction* N2 = nullptr;
  QAction* pmi_log = nullptr;
  QAction* mi_clearBackups = nullptr;
  QAction* m_show = nullptr;
  QAction* N3 = nullptr;
  QAction* m_about = nullptr;
  QAction* N1 = nullptr;
  QAction* m_deactivate = nullptr;
  QAction* m_exit = nullptr;

  // The language words the settings dialog offers, in this order.
  QStringList lngList;
  // Error lines collected during a remote BACKUP (shared with the job log).
  ErrorCollector& errors;
  // 1 when started with "-s": quitting then stops the service "srv_backup".
  int Tag = 0;

  TfBkupHandler* backupHandler() const { return fBackupHandler; }
  // The log window, once the "Log" item made it (kept for the whole run).
  Tf_log* logWindow() const { return fLogWindow.get(); }

  // --- operations ---
  void initBackup(); // the scheduler on
  // Listens when "startServer" is configured; a failure is shown as a
  // warning and the program runs on without the server.
  bool startTcpServer();
  bool stopTcpServer();
  // Reads the configuration file again (SIGHUP): at once when the engine is
  // idle, else when its jobs have ended, so a running job finishes with the
  // settings it started with. The command server is restarted (or stopped)
  // when its port or "startServer" changed. A new language takes effect at
  // the next start.
  void reloadConfiguration();
  // What the settings dialog shows of the command server: "Bindings:" and
  // one "    address:port" line per binding; nothing while it is stopped.
  QStringList bindingLines() const;
  void showTrayIcon(bool show);
  void setTrayTip(const QString& tip); // at most 127 characters are kept
  // The tray host came back: the icon is added again as it was.
  void refreshTrayIcon();
  // Backup, restore and external copy follow the activation switch.
  void enableJobItems(bool enabled);
  // The engine's state callback: picture and tip for states 0 to 7; any
  // other value changes nothing.
  void backupStateChanged(TfBkupHandler* Sender, quint8 aState);
  // Whether the program may end now: not while a backup runs.
  bool FormCloseQuery();

  // --- what the icon shows (also for tests) ---
  int imageIndex() const { return fImage; }
  // Whether the window shows the engine busy (its job items greyed).
  bool showsBusy() const { return fBusy; }
  QString trayTip() const { return fTip; }
  bool iconShown() const { return fIconShown; }

  // Ctrl+Shift+Alt+M anywhere in the program calls this with the active
  // window; it runs the language template export unless replaced (tests).
  std::function<void(QWidget* window)> exportLanguageTemplate;

public slots:
  void m_backupClick();
  void mi_backupIgnoreLimboTransactionsClick();
  void m_restoreClick();
  void pmi_recreateDBClick();
  void showRestoreWindow(bool recreate);
  void pmi_copyClick();
  void m_sweepClick();
  void pmi_stopServiceClick();
  void pmi_startServiceClick();
  void pmi_restartServiceClick();
  void pmi_logClick();
  void mi_clearBackupsClick();
  void m_showClick();
  void m_aboutClick();
  void m_deactivateClick();
  void m_exitClick();
  void WMStartBackup(); // the "-b" backup, once the event loop runs

protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override; // the key hook

private:
  void FormCreate(const QStringList& args);
  void buildMenu();
  QAction* item(const char* name, const QString& caption, void (Tf_backup::*handler)());
  QAction* separator(const char* name);
  void showImage(int index, const QString& tip); // picture and tip, then modify
  // The configuration file `fileName` (empty: the current one) is read
  // again as soon as no job runs; serverAlways: restart or stop the command
  // server even when its settings did not change (the settings dialog's OK).
  void requestReload(const QString& fileName, bool serverAlways);
  void applyReload();
  void reportServerFailure(const QString& text);
  // Hands the configured trusted hosts to the command server; malformed
  // entries are reported as warnings.
  void applyTrustedHosts();
  // A line about the command server's settings in the job log (never in a
  // remote backup's reply) and on standard output.
  void serverLogLine(const QString& text);
  void updateJobItems();
  // Checks the configuration just read: each problem not yet reported for
  // this content of the file becomes an error line (job log, mail, support
  // form) and a line on standard error.
  void checkConfiguration();
  // A copy without a tray icon sends its job log's error lines to
  // standard error too.
  void followTray();
  void submit(std::function<void(TfBkupHandler&)> job);
  void notBuiltYet(const char* window);

  TrayShell* fShell = nullptr;
  std::unique_ptr<TrayShell> fOwnShell;
  TrayPrompts* fPrompts = nullptr;
  TfBkupHandler* fBackupHandler = nullptr;
  int fImage = 0;
  QString fTip;
  bool fIconShown = false;
  bool fWantIcon = false; // between showTrayIcon(true) and showTrayIcon(false)
  bool fHeadlessSaid = false;
  bool fActivationItems = true; // enableJobItems' last word
  bool fBusy = false;           // the engine runs or queues a job
  quint8 fLastState = 0;
  std::unique_ptr<Tf_log> fLogWindow;
  struct PendingReload {
    QString fileName;
    bool serverAlways = false;
  };
  std::optional<PendingReload> fPendingReload;
  // What the command server was last started or stopped with.
  bool fServerWanted = false;
  int fServerPort = 0;
  std::optional<QString> fServerListen;
  ReportedConfigProblems fReportedConfig;
};
