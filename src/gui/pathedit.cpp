/*
 * A line edit with a "..." button that opens a folder picker or a file picker, depending on
 * directories. The chosen path goes into the line edit, and the edit takes the widget's focus.
 */
#include "gui/pathedit.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

TPathEdit::TPathEdit(QWidget* parent) : QWidget(parent), fEdit(new QLineEdit(this)), fButton(new QToolButton(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(fEdit);
  layout->addWidget(fButton);
  fButton->setText(QStringLiteral("..."));
  setFocusProxy(fEdit);
  connect(fButton, &QToolButton::clicked, this, &TPathEdit::browse);
}

QString TPathEdit::text() const { return fEdit->text(); }
void TPathEdit::setText(const QString& text) { fEdit->setText(text); }

void TPathEdit::browse() {
  const QString current = text();
  QString chosen;
  if (fDirectories) {
    chosen = QFileDialog::getExistingDirectory(this, QString(), current);
  } else {
    // The file picker starts in the folder of the current path. When the text is empty, the start
    // is left to the dialog.
    const QString start = current.isEmpty() ? QString() : QFileInfo(current).path();
    chosen = QFileDialog::getOpenFileName(this, QString(), start);
  }
  // Cancelling returns an empty string and leaves the text as it was.
  if (!chosen.isEmpty()) fEdit->setText(chosen);
}
