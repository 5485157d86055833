#pragma once
// The small dialog that names another configuration file: a file-name edit
// with a browse button, OK and Cancel. It has no behaviour of its own; the
// settings dialog reads fe_inifile when it ends with OK.
#include <QDialog>

class QLabel;
class QPushButton;
class TMultilanguage;
class FileNameEdit;

namespace Ui {
class Tdlg_ini;
}

class Tdlg_ini : public QDialog {
  Q_OBJECT
public:
  explicit Tdlg_ini(QWidget* parent = nullptr);
  ~Tdlg_ini() override;

  // --- components ---
  QLabel* Label1 = nullptr;
  FileNameEdit* fe_inifile = nullptr;
  QPushButton* b_ok = nullptr;
  QPushButton* b_cancel = nullptr;
  TMultilanguage* lng = nullptr;

protected:
  void showEvent(QShowEvent* event) override;

private:
  Ui::Tdlg_ini* ui;
};
