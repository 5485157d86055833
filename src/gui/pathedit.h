#pragma once
// A line edit with a browse button beside it: a folder picker (directory
// edit) or a file picker (file-name edit). The chosen path is put in
// unquoted.
#include <QWidget>

class QLineEdit;
class QToolButton;

class TPathEdit : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText USER true)
  Q_PROPERTY(bool directories READ directories WRITE setDirectories)

public:
  explicit TPathEdit(QWidget* parent = nullptr);

  QString text() const;
  void setText(const QString& text);
  bool directories() const { return fDirectories; }
  void setDirectories(bool on) { fDirectories = on; }
  QLineEdit* lineEdit() const { return fEdit; }

private:
  void browse();
  QLineEdit* fEdit;
  QToolButton* fButton;
  bool fDirectories = true;
};
