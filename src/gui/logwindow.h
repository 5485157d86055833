#pragma once
// The log window: shows the job log, error lines in red, optionally only the
// error lines; follows the file while it is open; empties the log, saves and
// prints the shown lines. One window for the whole run, made on first use
// by the tray's "Log" item and kept.
//
// What needs no widget (reading only what was appended, the filter, saving,
// emptying) is the core's LogReader; this window shows its results.
#include <QDialog>

#include <functional>
#include <optional>

#include "engine/logreader.h"

class QCheckBox;
class QFileDialog;
class QFileSystemWatcher;
class QFrame;
class QPlainTextEdit;
class QPrinter;
class QPushButton;
class TLogReport;
class TMultilanguage;

namespace Ui {
class Tf_log;
}

class Tf_log : public QDialog {
  Q_OBJECT
public:
  // logFile: the job log; empty: <folder of the executable>/../data/log.txt.
  explicit Tf_log(const QString& logFile = QString(), QWidget* parent = nullptr);
  ~Tf_log() override;

  // --- components ---
  QFrame* Panel1 = nullptr;
  QPushButton* b_clear = nullptr;
  QPushButton* b_save = nullptr;
  QPushButton* b_print = nullptr;
  QCheckBox* cb_refresh = nullptr;
  QCheckBox* cb_onlyErrors = nullptr;
  QPlainTextEdit* re_log = nullptr;
  TLogReport* rep_log = nullptr;
  QFileSystemWatcher* JvChangeNotify1 = nullptr;
  TMultilanguage* lng = nullptr;

  // Brings the view up to the file: only the appended lines when the file
  // just grew, the whole file otherwise; then scrolls to the end (deferred).
  // False when the file exists but cannot be read (lastError() says why).
  bool loadLog();
  QString lastError() const { return fLastError; }

  // The tray's "Log": loadLog, then show the window modally unless it is
  // already visible. A file that cannot be read is reported.
  void openFromTray();

  // The lines shown now, as saving and printing take them.
  const QStringList& shownLines() const { return fReader.shownLines(); }
  QString logFilePath() const { return fReader.path(); }

  // Prints the shown lines on an already set-up printer (the print button
  // asks for one first); progress (page, pages) may cancel. Errors are shown.
  bool printTo(QPrinter& printer, const std::function<bool(int page, int pages)>& progress = {});

  // --- the questions the window asks; tests hand in their own ---
  std::function<bool(const QString& question)> askYesNo;   // Yes: true
  std::function<std::optional<QString>()> askSaveFileName; // none: cancelled
  std::function<bool(QPrinter& printer)> askPrinter;       // the print dialog
  std::function<void(const QString& text)> showError;      // modal error

public slots:
  void b_clearClick();
  void b_saveClick();
  void b_printClick();
  void cb_onlyErrorsClick();
  // A change in the data folder: follows the file while visible and ticked.
  void JvChangeNotify1ChangeNotify();

protected:
  void showEvent(QShowEvent* event) override;

private:
  void FormCreate();
  void watchLog();        // the data folder and the log in it
  void noticeChange();    // gathers a burst of notices into one reload
  void applyDelta(const LogDelta& delta);
  void WMScrollLog();     // the deferred scroll to the end
  QFileDialog* dlg_save();

  Ui::Tf_log* ui;
  LogReader fReader;
  QString fLastError;
  bool fNoticePending = false;
  QFileDialog* fSaveDialog = nullptr;
};
