#pragma once
// A file-name box: a line edit with a button beside it that opens a file
// chooser (to open an existing file, to name one to save, or to pick a
// folder). The typed name is taken as it stands: no quoting.
#include <QString>
#include <QWidget>

class QLineEdit;
class QToolButton;

class FileNameEdit : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText USER true)
  // For forms: true picks a folder, false an existing file.
  Q_PROPERTY(bool directories READ directories WRITE setDirectories)
public:
  enum class Mode { Open, Save, Folder };
  explicit FileNameEdit(QWidget* parent = nullptr);

  QString text() const;
  void setText(const QString& text);
  void clear() { setText(QString()); }

  void setMode(Mode mode) { fMode = mode; }
  bool directories() const { return fMode == Mode::Folder; }
  void setDirectories(bool on) { fMode = on ? Mode::Folder : Mode::Open; }
  // Qt's filter form: "CAB File (*.cab);;Backup File (*.gbk *.fbk)".
  void setFilter(const QString& filter) { fFilter = filter; }
  void setDefaultSuffix(const QString& suffix) { fDefaultSuffix = suffix; }
  void setInitialDir(const QString& dir) { fInitialDir = dir; }
  QLineEdit* lineEdit() const { return fEdit; }

signals:
  // The user picked a file in the chooser (the box shows it already).
  void afterDialog(const QString& fileName);

private:
  void browse();

  QLineEdit* fEdit;
  QToolButton* fButton;
  Mode fMode = Mode::Open;
  QString fFilter;
  QString fDefaultSuffix;
  QString fInitialDir;
};
