/*
 * Builds the real LangToolDialogs. Each member is a lambda that shows a modal dialog over the
 * given parent: plain, information and error boxes with OK, a Yes/No question, a text input and
 * open/save file dialogs, all sharing one script-file filter.
 */
#include "gui/langtooldialogs.h"

#include "gui/langmsgdlg.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>

#include <memory>

namespace {

const QString kFilter = QStringLiteral("Sprachskript (*.ini);;Alle Dateien (*)");

void box(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
  // The title is the program's display name, and unique_ptr deletes the box once exec returns.
  std::unique_ptr<QMessageBox> b(createMessageBox(icon, QApplication::applicationDisplayName(), text,
                                                  QMessageBox::Ok, parent));
  b->exec();
}

// The file dialogs answer an empty name on cancel, and that is turned into nothing.
std::optional<QString> chosen(const QString& file) {
  if (file.isEmpty())
    return std::nullopt;
  return file;
}

} // namespace

LangToolDialogs LangToolDialogs::real(QWidget* parent) {
  // The QPointer turns null if the parent is destroyed, so later dialogs open without a parent
  // instead of on a dangling pointer.
  QPointer<QWidget> p(parent);
  LangToolDialogs d;
  d.message = [p](const QString& t) { box(p, QMessageBox::NoIcon, t); };
  d.information = [p](const QString& t) { messageDlg(p, t, TMsgDlgType::mtInformation, QMessageBox::Ok); };
  d.error = [p](const QString& t) { messageDlg(p, t, TMsgDlgType::mtError, QMessageBox::Ok); };
  d.confirm = [p](const QString& t) {
    // Yes is the default button; any other way of closing the box counts as false.
    return messageDlg(p, t, TMsgDlgType::mtConfirmation, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
           QMessageBox::Yes;
  };
  d.askText = [p](const QString& caption, const QString& prompt) -> std::optional<QString> {
    bool ok = false;
    const QString text = QInputDialog::getText(p, caption, prompt, QLineEdit::Normal, QString(), &ok);
    // Only a cancel gives nothing; an empty text that was confirmed is returned as an empty
    // string.
    if (!ok)
      return std::nullopt;
    return text;
  };
  d.dlg_open = [p](const QString& proposed) {
    return chosen(QFileDialog::getOpenFileName(p, QString(), proposed, kFilter));
  };
  d.dlg_save = [p](const QString& proposed) {
    return chosen(QFileDialog::getSaveFileName(p, QString(), proposed, kFilter));
  };
  return d;
}
