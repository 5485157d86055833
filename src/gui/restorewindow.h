#pragma once
// The restore window: restores a database from one of our archives or a
// plain backup file, or (recreateDB) rebuilds a database by a backup and a
// restore. The work is RestoreProcedure's, on a thread of its own; the
// window shows its steps in the status bar and the server's lines in the
// memo, and stays responsive. While a run goes on the inputs and Restore are
// disabled and the window cannot be closed.
//
// The backup may also be an s3://BUCKET/PREFIX/DATABASE/ARCHIVE address of
// the off-site store: the archive is fetched first (engine/jobs/
// offsitefetch, as --restore does), its objects shown in the memo, and then
// restored like a local one; the fetched cabinets go when the run ends. The
// download ends early when the program stops, or when the window is asked
// to close (Esc, Close) while it goes on: the restore then does not start
// and nothing changes.
#include <QDialog>
#include <QPointer>

#include <atomic>
#include <memory>

#include "engine/joblog.h"
#include "engine/jobs/restoreprocedure.h"
#include "platform/cancelflag.h"

class FileNameEdit;
class QAction;
class QComboBox;
class QLabel;
class QMenuBar;
class QPlainTextEdit;
class QStatusBar;
class QThread;
class QToolBar;
class TMultilanguage;
class UserPrompts;

namespace Ui {
class Tf_restore;
}

class Tf_restore : public QDialog {
  Q_OBJECT
  Q_PROPERTY(bool recreateDB READ recreateDB WRITE setRecreateDB)
public:
  // prompts: who answers the procedure's questions; none: dialogs over this
  // window.
  explicit Tf_restore(QWidget* parent = nullptr, UserPrompts* prompts = nullptr);
  ~Tf_restore() override;

  // Empties both file names and the memo and shows the window modally.
  void showForm();

  bool recreateDB() const { return fRecreateDB; }
  // Either value: fe_backup is enabled exactly when it is false, and the
  // caption becomes "Backup / Restore" (in the current language).
  void setRecreateDB(bool value);

  bool isRunning() const { return fWorker != nullptr; }
  // A run is fetching an off-site archive (any thread).
  bool isFetching() const { return fFetching.load(); }
  RestoreOutcome lastOutcome() const { return fLastOutcome; }
  // The procedure the window runs (its signals show each step).
  RestoreProcedure* procedure() const { return fProcedure.get(); }

  // --- components ---
  QMenuBar* ActionMainMenuBar1 = nullptr;
  QToolBar* ActionToolBar1 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  FileNameEdit* fe_backup = nullptr;
  FileNameEdit* fe_database = nullptr;
  QComboBox* cb_pagesize = nullptr;
  QPlainTextEdit* m_output = nullptr;
  QStatusBar* sb_backup = nullptr;
  QAction* a_restore = nullptr;
  QAction* a_close = nullptr;
  TMultilanguage* lng = nullptr;

  // The two panels of sb_backup: the step and the file.
  QString statusPanel(int panel) const;

  // --- handlers ---
  void FormCreate();
  void fe_backupAfterDialog(const QString& fileName);
  void a_restoreExecute();
  void a_closeExecute();

signals:
  // A run ended (the controls are enabled again).
  void runFinished(RestoreOutcome outcome);

protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override; // Escape: refused during a run, like closing
  void showEvent(QShowEvent* event) override;

private:
  // The script's text of target in the current language; german where the
  // language has none.
  QString scriptText(const char* target, const char* german) const;
  void setStatus(int panel, const QString& text);
  void addOutput(const QString& line);
  void setInputsEnabled(bool enabled);
  void start(std::function<RestoreOutcome(RestoreProcedure&)> run);
  void finish();
  // The worker's part of a restore from the off-site store.
  RestoreOutcome restoreFromOffsite(RestoreProcedure& p, const QString& url, const QString& database);
  // Asks a running download to end (the run then changes nothing).
  void cancelFetch();

  Ui::Tf_restore* ui;
  bool fRecreateDB = false;
  std::unique_ptr<UserPrompts> fOwnPrompts;
  UserPrompts* fPrompts = nullptr;
  JobLog fJobLog; // every run leaves its lines in the program's job log
  std::unique_ptr<RestoreProcedure> fProcedure;
  QLabel* fPanels[2] = {nullptr, nullptr};
  QThread* fWorker = nullptr;
  // The control that had the keyboard focus when the run started: it gets
  // it back when the run ends.
  QPointer<QWidget> fFocusBeforeRun;
  RestoreOutcome fLastOutcome = RestoreOutcome::NotStarted;
  std::atomic<bool> fFetching{false};
  std::atomic<bool> fKeepOutput{false};
  CancelFlag fFetchCancel;
};
