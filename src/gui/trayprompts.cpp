/*
 * Shows the engine's questions as dialogs. Each public method wraps its dialog in a lambda and
 * hands it to onGuiThread. onGuiThread runs the lambda at once on the object's own thread, or
 * otherwise queues it there and waits on a shared promise. Once fClosing is set, each call returns
 * its fallback: 0 for messages, false for confirm, and nullopt for the pickers.
 */
#include "gui/trayprompts.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QThread>

#include <chrono>
#include <future>
#include <memory>

#include "gui/dlg_vonbis.h"
#include "gui/langmsgdlg.h"

TrayPrompts::TrayPrompts(QObject* parent) : QObject(parent) {}

template <typename R>
R TrayPrompts::onGuiThread(std::function<R()> ask, R fallback) {
  // After shutdown nothing is queued, so no dialog can appear.
  if (fClosing) return fallback;
  // On the owning thread, waiting would block the very event loop that must run the queued lambda,
  // so ask runs directly.
  if (QThread::currentThread() == thread()) return ask();
  // The promise is shared so that it outlives this call when quit makes it return early; the
  // queued lambda still holds its own reference.
  auto answer = std::make_shared<std::promise<R>>();
  std::future<R> result = answer->get_future();
  QMetaObject::invokeMethod(
      this,
      [this, ask = std::move(ask), answer, fallback] { answer->set_value(fClosing ? fallback : ask()); },
      Qt::QueuedConnection);
  // Wait in short steps so a quit in the meantime releases the job.
  while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
    if (fClosing) return fallback;
  try {
    return result.get();
  } catch (const std::future_error&) { // the question was dropped unasked
    return fallback;
  }
}

void TrayPrompts::warning(const QString& text) {
  onGuiThread<int>(
      [this, text] { return int(messageDlg(fDialogParent, text, TMsgDlgType::mtWarning, QMessageBox::Ok)); }, 0);
}

void TrayPrompts::error(const QString& text) {
  onGuiThread<int>([this, text] { return int(messageDlg(fDialogParent, text, TMsgDlgType::mtError, QMessageBox::Ok)); },
                   0);
}

bool TrayPrompts::confirm(const QString& text) {
  return onGuiThread<bool>(
      [this, text] {
        // Only Yes counts; No or a closed box answers false.
        return messageDlg(fDialogParent, text, TMsgDlgType::mtConfirmation, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
      },
      false);
}

std::optional<QString> TrayPrompts::pickFolder() {
  return onGuiThread<std::optional<QString>>(
      []() -> std::optional<QString> {
        // Starts at the root; Qt's folder dialog offers a button for a new folder.
        const QString dir = QFileDialog::getExistingDirectory(nullptr, QString(), QStringLiteral("/"));
        // A cancelled folder dialog yields an empty string, taken as no choice.
        if (dir.isEmpty()) return std::nullopt;
        return dir;
      },
      std::nullopt);
}

std::optional<DateRange> TrayPrompts::pickDateRange() {
  return onGuiThread<std::optional<DateRange>>([] { return Tdlg_vonbis::askDateRange(nullptr); },
                                               std::nullopt);
}

std::optional<QString> TrayPrompts::askText(const QString& caption, const QString& prompt, const QString& value) {
  return onGuiThread<std::optional<QString>>(
      [this, caption, prompt, value]() -> std::optional<QString> {
        bool ok = false;
        const QString answer = QInputDialog::getText(fDialogParent, caption, prompt, QLineEdit::Normal, value, &ok);
        // ok is false only on cancel; an accepted empty text is still returned as a value.
        if (!ok) return std::nullopt;
        return answer;
      },
      std::nullopt);
}

std::optional<QString> TrayPrompts::pickSaveFile(const QString& proposed) {
  return onGuiThread<std::optional<QString>>(
      [this, proposed]() -> std::optional<QString> {
        QFileDialog dialog(fDialogParent, QString(), QString(), QStringLiteral("Datenbank (*.fdb *.gdb)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("fdb"));
        dialog.selectFile(proposed);
        // A rejected dialog or an empty selection both mean no file.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return dialog.selectedFiles().constFirst();
      },
      std::nullopt);
}
