/*
 * Lays out a line edit and a "..." button with no margins, so the box sits like a plain edit in a
 * form, and opens a chooser when the button is clicked. The chooser depends on the mode: a folder
 * picker for Folder, otherwise a file dialog that opens an existing file or names one to save. A
 * pick replaces the text and emits afterDialog; a cancel changes nothing and emits nothing.
 */
#include "gui/filenameedit.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

FileNameEdit::FileNameEdit(QWidget* parent) : QWidget(parent), fEdit(new QLineEdit(this)), fButton(new QToolButton(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(fEdit);
  layout->addWidget(fButton);
  fButton->setText(QStringLiteral("..."));
  // Focus given to the whole box goes to the line edit, so tab order and setFocus behave as for a
  // plain edit.
  setFocusProxy(fEdit);
  connect(fButton, &QToolButton::clicked, this, &FileNameEdit::browse);
}

QString FileNameEdit::text() const { return fEdit->text(); }
void FileNameEdit::setText(const QString& text) { fEdit->setText(text); }

void FileNameEdit::browse() {
  // Starts at the typed text, or at the initial folder when the box is empty; the filter and the
  // default suffix do not apply here.
  if (fMode == Mode::Folder) {
    const QString dir = QFileDialog::getExistingDirectory(window(), QString(),
                                                          fEdit->text().isEmpty() ? fInitialDir : fEdit->text());
    if (dir.isEmpty()) return;
    fEdit->setText(dir);
    emit afterDialog(dir);
    return;
  }
  QString start = fEdit->text().isEmpty() ? fInitialDir : fEdit->text();
  QFileDialog dialog(window(), QString(), start, fFilter);
  // Preselects the current name, so the dialog opens on the file already entered.
  if (!fEdit->text().isEmpty()) dialog.selectFile(fEdit->text());
  if (fMode == Mode::Save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
  }
  if (!fDefaultSuffix.isEmpty()) dialog.setDefaultSuffix(fDefaultSuffix);
  // A cancelled dialog, or one that returns no file, leaves the box and its signal untouched.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString picked = dialog.selectedFiles().constFirst();
  fEdit->setText(picked);
  emit afterDialog(picked);
}
