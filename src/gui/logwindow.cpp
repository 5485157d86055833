/*
 * Shows the job log that a LogReader reads, with error lines in red, and keeps the view in step
 * with the file. A QFileSystemWatcher on the log's folder and on the file feeds noticeChange.
 * noticeChange folds a burst of notices into one queued JvChangeNotify1ChangeNotify. That handler
 * and loadLog both take a LogDelta from the reader, hand it to applyDelta, and queue WMScrollLog.
 * The buttons empty the file, save the shown lines or print them. Every question and error goes
 * through the askYesNo, askSaveFileName, askPrinter and showError members, which the constructor
 * fills with real dialogs.
 */
#include "gui/logwindow.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "engine/joblog.h"
#include "gui/windowplacement.h"
#include "gui/langmsgdlg.h"
#include "gui/langwidgetadapter.h"
#include "gui/logreport.h"
#include "lang/konstanten.h"
#include "lang/multilanguage.h"
#include "ui_logwindow.h"

// The language script lives in the GUI library's resources; a static library
// needs them pulled in by name.
static void initLogResources() { Q_INIT_RESOURCE(logwindow); }

namespace {

// Error lines in pure red; the others in the text box's own colour.
QTextCharFormat lineFormat(bool error) {
  QTextCharFormat f;
  if (error) f.setForeground(QColor(255, 0, 0));
  return f;
}

} // namespace

Tf_log::Tf_log(const QString& logFile, QWidget* parent)
    : QDialog(parent), ui(new Ui::Tf_log),
      fReader(QDir::cleanPath(logFile.isEmpty() ? defaultLogFilePath() : logFile)) {
  ui->setupUi(this);
  setWindowFlag(Qt::WindowStaysOnTopHint);
  setWindowModality(Qt::ApplicationModal);
  Panel1 = ui->Panel1;
  b_clear = ui->b_clear;
  b_save = ui->b_save;
  b_print = ui->b_print;
  cb_refresh = ui->cb_refresh;
  cb_onlyErrors = ui->cb_onlyErrors;
  re_log = ui->re_log;
  // The report and the watcher are children of the window, so they are deleted with it.
  rep_log = new TLogReport(this);
  JvChangeNotify1 = new QFileSystemWatcher(this);
  JvChangeNotify1->setObjectName(QStringLiteral("JvChangeNotify1"));

  // The resources must be registered before attachLanguage reads the window's language script from
  // them.
  initLogResources();
  lng = attachLanguage(this, QStringLiteral(":/gui/logwindow.lng"));

  // These are the default questions, each bound to this window. They can be replaced after
  // construction.
  askYesNo = [this](const QString& q) {
    return messageDlg(this, q, TMsgDlgType::mtConfirmation, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
  };
  // Uses the single reused dialog and proposes log.txt. Cancelling, or accepting with no file,
  // gives nullopt, and the caller then saves nothing.
  askSaveFileName = [this]() -> std::optional<QString> {
    QFileDialog* dlg = dlg_save();
    dlg->selectFile(QStringLiteral("log.txt"));
    if (dlg->exec() != QDialog::Accepted || dlg->selectedFiles().isEmpty()) return std::nullopt;
    return dlg->selectedFiles().constFirst();
  };
  askPrinter = [this](QPrinter& printer) {
    QPrintDialog dlg(&printer, this);
    return dlg.exec() == QDialog::Accepted;
  };
  showError = [this](const QString& text) {
    messageDlg(this, text, TMsgDlgType::mtError, QMessageBox::Ok);
  };

  connect(b_clear, &QPushButton::clicked, this, &Tf_log::b_clearClick);
  connect(b_save, &QPushButton::clicked, this, &Tf_log::b_saveClick);
  connect(b_print, &QPushButton::clicked, this, &Tf_log::b_printClick);
  connect(cb_onlyErrors, &QCheckBox::clicked, this, &Tf_log::cb_onlyErrorsClick);
  // Both kinds of notice end in the same noticeChange, so a write that touches both the folder and
  // the file is handled once.
  connect(JvChangeNotify1, &QFileSystemWatcher::directoryChanged, this, &Tf_log::noticeChange);
  connect(JvChangeNotify1, &QFileSystemWatcher::fileChanged, this, &Tf_log::noticeChange);
  // Watching starts only after the notices are connected.
  FormCreate();
}

Tf_log::~Tf_log() { delete ui; }

void Tf_log::FormCreate() { watchLog(); }

// ---------------------------------------------------------------- following

void Tf_log::watchLog() {
  // The folder tells of the log being made, removed or replaced; the file
  // itself of every line written to it.
  const QFileInfo log(fReader.path());
  // Checking the watcher's lists first means repeated calls add nothing twice. A folder or file
  // that does not exist yet is skipped, and a later call takes it up.
  if (!JvChangeNotify1->directories().contains(log.absolutePath()) && log.dir().exists())
    JvChangeNotify1->addPath(log.absolutePath());
  if (!JvChangeNotify1->files().contains(log.absoluteFilePath()) && log.exists())
    JvChangeNotify1->addPath(log.absoluteFilePath());
}

void Tf_log::noticeChange() {
  // A removed or replaced file drops out of the watch; a new one is taken up.
  watchLog();
  // For example, fileChanged and directoryChanged arriving in the same pass of the event loop give
  // a single reload, because the second call finds the flag already set.
  if (fNoticePending) return;
  fNoticePending = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // The flag is cleared before reading, so a notice that comes during the reload queues
        // another one.
        fNoticePending = false;
        JvChangeNotify1ChangeNotify();
      },
      Qt::QueuedConnection);
}

void Tf_log::JvChangeNotify1ChangeNotify() {
  // While the window is hidden or refresh is unticked, nothing is read. The next loadLog brings
  // the view up to the file.
  if (!isVisible() || !cb_refresh->isChecked()) return;
  // The filter is set again on every reload because the checkbox may have changed since the last
  // one.
  fReader.setOnlyErrors(cb_onlyErrors->isChecked());
  const LogDelta delta = fReader.update();
  // An error is warned about only when it differs from the previous one, so a file that stays
  // unreadable does not flood the debug output. A successful read clears fLastError.
  if (!delta.error.isEmpty() && delta.error != fLastError)
    qWarning("log viewer: %s", qUtf8Printable(delta.error));
  fLastError = delta.error;
  if (!delta.changes()) return;
  applyDelta(delta);
  // The scroll is queued, so it runs after this handler has returned. It runs only when lines were
  // added or removed.
  QMetaObject::invokeMethod(this, &Tf_log::WMScrollLog, Qt::QueuedConnection);
}

// ---------------------------------------------------------------- the view

bool Tf_log::loadLog() {
  // Unlike the notice path, this reads whether or not the window is visible or refresh is ticked.
  // It also records the error even when it is unchanged.
  fReader.setOnlyErrors(cb_onlyErrors->isChecked());
  const LogDelta delta = fReader.update();
  applyDelta(delta);
  fLastError = delta.error;
  QMetaObject::invokeMethod(this, &Tf_log::WMScrollLog, Qt::QueuedConnection);
  return fLastError.isEmpty();
}

void Tf_log::applyDelta(const LogDelta& delta) {
  // A delta without changes leaves the view and its scroll position as they are.
  if (!delta.changes()) return;
  // Repainting is suspended during the edit and turned back on at the end.
  re_log->setUpdatesEnabled(false);
  if (delta.reset) re_log->clear();
  QTextDocument* doc = re_log->document();
  QTextCursor c(doc);
  // Every line is followed by a paragraph end, so the last block is empty
  // and line n is block n.
  if (delta.dropLast > 0) {
    // Example: the view holds "a\nb\nc\n", which is blocks a, b, c and an empty block, so the
    // count is 4. With dropLast 1, first is 4-1-1 = 2, and everything from block "c" to the end
    // goes, leaving "a\nb\n". std::max keeps a dropLast larger than the shown lines from going
    // below block 0.
    const int first = std::max(0, doc->blockCount() - 1 - delta.dropLast);
    c.setPosition(doc->findBlockByNumber(first).position());
    c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    c.removeSelectedText();
  }
  c.movePosition(QTextCursor::End);
  // The insertions form one edit block, so they are a single undo step.
  c.beginEditBlock();
  // Lines of one colour go in together: few insertions even for a long log.
  QString run;
  bool runError = false;
  auto flush = [&] {
    if (run.isEmpty()) return;
    c.insertText(run, lineFormat(runError));
    run.clear();
  };
  for (const LogLine& line : delta.lines) {
    // A change of colour ends the current run. Example: lines ok, ok, error, ok give three
    // insertions.
    if (line.error != runError) {
      flush();
      runError = line.error;
    }
    run += line.text;
    // Each line ends with a newline, which keeps the rule that the last block is empty.
    run += QLatin1Char('\n');
  }
  flush();
  c.endEditBlock();
  re_log->setUpdatesEnabled(true);
}

void Tf_log::WMScrollLog() {
  // To the last line: the caret there, the view at its bottom.
  re_log->moveCursor(QTextCursor::End);
  re_log->ensureCursorVisible();
  QScrollBar* bar = re_log->verticalScrollBar();
  // Setting the bar to its maximum after ensureCursorVisible puts the end of the text at the
  // bottom of the view.
  bar->setValue(bar->maximum());
}

void Tf_log::openFromTray() {
  // The log is read before showing, so the window opens on the current content.
  const bool read = loadLog();
  if (!isVisible()) {
    show();
    raise();
    activateWindow();
  }
  // The error is reported after the window is up, so the message appears over it.
  if (!read) showError(fLastError);
}

void Tf_log::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The window is centred again every time it is shown.
  centerOnScreen(this);
}

// ---------------------------------------------------------------- buttons

void Tf_log::cb_onlyErrorsClick() {
  // Toggling the filter reloads through loadLog, which reads the checkbox again.
  if (!loadLog()) showError(fLastError);
}

void Tf_log::b_clearClick() {
  // Answering No leaves both the file and the view untouched.
  if (!askYesNo(getMessageText(QStringLiteral("MSG_DEL_LOG")))) return;
  re_log->clear();
  const QString failure = clearLogFile(fReader.path());
  // Watching is renewed in case emptying the file took it out of the watch.
  watchLog();
  // Read back what the file holds now: nothing, or, when it could not be
  // emptied, the lines that are still in it.
  fReader.setOnlyErrors(cb_onlyErrors->isChecked());
  applyDelta(fReader.reload());
  // The failure is shown after the view already reflects what the file still holds.
  if (!failure.isEmpty()) showError(failure);
}

QFileDialog* Tf_log::dlg_save() {
  // The dialog is created once, as a child of the window, and reused. The same object therefore
  // keeps its folder from one save to the next, and "txt" is appended to a name that has no
  // suffix.
  if (!fSaveDialog) {
    fSaveDialog = new QFileDialog(this);
    fSaveDialog->setObjectName(QStringLiteral("dlg_save"));
    fSaveDialog->setAcceptMode(QFileDialog::AcceptSave);
    fSaveDialog->setDefaultSuffix(QStringLiteral("txt"));
    fSaveDialog->setFileMode(QFileDialog::AnyFile);
  }
  return fSaveDialog;
}

void Tf_log::b_saveClick() {
  const std::optional<QString> file = askSaveFileName();
  if (!file) return;
  // The shown lines are saved, so with the filter on only the error lines are written, not the
  // whole file.
  const QString failure = writeLogLines(*file, shownLines());
  if (!failure.isEmpty()) showError(failure);
}

void Tf_log::b_printClick() {
  QPrinter printer(QPrinter::HighResolution);
  TLogReport::setupPrinter(printer);
  // Cancelling the print dialog prints nothing.
  if (!askPrinter(printer)) return;
  // The cancel dialog while the pages go out.
  QProgressDialog progress(windowTitle(), QString(), 0, 1, this);
  progress.setCancelButtonText(QProgressDialog::tr("Cancel"));
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(500);
  printTo(printer, [&](int page, int pages) {
    progress.setMaximum(pages);
    // Example: page 3 of 10 sets the maximum to 10 and the value to 2, the pages already done.
    // processEvents lets a click on Cancel take effect, and returning false then stops the
    // printing.
    progress.setValue(page - 1);
    QCoreApplication::processEvents();
    return !progress.wasCanceled();
  });
}

bool Tf_log::printTo(QPrinter& printer, const std::function<bool(int, int)>& progress) {
  // The date printed in the header is today's.
  const LogPrintResult result = rep_log->print(printer, shownLines(), QDate::currentDate(), progress);
  if (!result.error.isEmpty()) showError(result.error);
  // A cancelled print shows no message but still returns false.
  return result.error.isEmpty() && !result.cancelled;
}
