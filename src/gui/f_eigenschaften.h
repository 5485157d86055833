#pragma once
// The settings dialog, the only editor of the configuration. readData
// re-reads the configuration file into the data module and shows it;
// writeData copies every control back and saves the file. Besides the
// fields it adds, changes and removes databases with their local twins,
// switches to another configuration file (Tdlg_ini), sends a test mail
// with the mail server and login being edited, and checks the off-site
// settings being edited against the object store (offsite/offsitecheck).
//
// The off-site access key and secret key are never shown: their fields
// start empty (saying whether a key is stored), and a field left empty
// keeps the stored key.
//
// The dialog works on the data module it is given. The tray hands it a
// working copy of the configuration, so that nothing a running job reads
// changes under it; the copy's file is then read by the running program.
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

#include "offsite/offsitesettings.h"
#include "platform/cancelflag.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QThread;
class QWidget;
class TCheckListBox;
class TMultilanguage;
class FileNameEdit;
class Tdm_data;
class Tdlg_ini;

namespace Ui {
class Tf_eigenschaften;
}

class Tf_eigenschaften : public QDialog {
  Q_OBJECT
public:
  explicit Tf_eigenschaften(Tdm_data& dm, QWidget* parent = nullptr);
  ~Tf_eigenschaften() override;

  // --- operations ---
  // Caption, then the file read again into the data module, then every
  // control filled from it. False when the file could not be read (the
  // controls then show the defaults).
  bool readData();
  // Every control into the data module, then the file saved. False when it
  // could not be saved (the data module's lastError() says why).
  bool writeData();
  // The caption: the full path of the configuration file.
  void setCaption();
  // The text and index of the selected entry; index -1 when none is.
  static void getSelected(QListWidget* list, QString& text, int& index);

  // --- handlers ---
  void b_addClick();
  void b_alterClick();
  void b_delClick();
  void lb_dbDblClick();
  void b_iniClick();
  void e_mailPwdKeyPress();
  void b_smtpClick();
  // Checks the off-site settings as they stand in the controls, on a
  // thread of its own; the button is disabled until the result is shown.
  void b_offsite_testClick();
  bool offsiteTestRuns() const { return fOffsiteTest != nullptr; }
  // The off-site settings as the controls give them (the stored keys where
  // their fields are empty).
  OffsiteSettings offsiteFromControls() const;

  // --- the questions the dialog asks; the real dialogs by default, tests
  // answer them ---
  // The open-file dialog for a database file, starting in `folder`.
  std::function<std::optional<QString>(const QString& folder)> pickDatabaseFile;
  // The one-line input box: caption, prompt, preset text.
  std::function<std::optional<QString>(const QString& caption, const QString& prompt, const QString& preset)>
      inputQuery;
  // Yes / No.
  std::function<bool(const QString& text)> confirm;
  // The outcome of the test mail: information on success, warning else.
  std::function<void(const QString& text, bool success)> showMailResult;
  // The outcome of the off-site check, one line per step.
  std::function<void(const QString& text, bool success)> showOffsiteResult;
  // Called with Tdlg_ini set up and shown modally; answers the dialog's
  // result (tests fill in fe_inifile and answer Accepted).
  std::function<int(Tdlg_ini& dialog)> execIniDialog;

  // --- components ---
  QWidget* GroupBox3 = nullptr;
  QLineEdit* e_dbServer = nullptr;
  QLineEdit* e_connectUsr = nullptr;
  QLineEdit* e_connectPwd = nullptr;
  QLineEdit* e_ssname = nullptr;
  QComboBox* cb_language = nullptr;
  QWidget* GroupBox1 = nullptr;
  QListWidget* lb_db = nullptr;
  QPushButton* b_add = nullptr;
  QPushButton* b_alter = nullptr;
  QPushButton* b_del = nullptr;
  QTabWidget* PageControl1 = nullptr;
  QWidget* TabSheet1 = nullptr;
  TCheckListBox* clb_time = nullptr;
  QSpinBox* se_storageDays = nullptr;
  QWidget* TabSheet2 = nullptr;
  TCheckListBox* clb_sicherung = nullptr;
  FileNameEdit* de_sicherung = nullptr;
  QWidget* ts_firebird = nullptr;
  TCheckListBox* clb_restart = nullptr;
  QWidget* TabSheet3 = nullptr;
  QGroupBox* GroupBox5 = nullptr;
  QLineEdit* e_server = nullptr;
  QLineEdit* e_mailUsr = nullptr;
  QCheckBox* cb_auth = nullptr;
  QLineEdit* e_mailPwd = nullptr;
  QLineEdit* e_address = nullptr;
  QTableWidget* sg_rcvEmail = nullptr;
  QPushButton* b_smtp = nullptr;
  QWidget* TabSheet4 = nullptr;
  QCheckBox* cb_startServer = nullptr;
  QLineEdit* e_port = nullptr;
  QPlainTextEdit* m_server = nullptr;
  QGroupBox* GroupBox7 = nullptr;
  QCheckBox* cb_sendMail = nullptr;
  QCheckBox* cb_sendSupportRequest = nullptr;
  QWidget* ts_offsite = nullptr;
  QCheckBox* cb_offsiteEnabled = nullptr;
  QCheckBox* cb_offsiteEncrypt = nullptr;
  QLineEdit* e_offsiteEndpoint = nullptr;
  QLineEdit* e_offsiteRegion = nullptr;
  QComboBox* cb_offsiteAddressing = nullptr;
  QLineEdit* e_offsiteBucket = nullptr;
  QLineEdit* e_offsitePrefix = nullptr;
  QLineEdit* e_offsiteAccessKey = nullptr;
  QLineEdit* e_offsiteSecretKey = nullptr;
  FileNameEdit* fe_offsiteCaFile = nullptr;
  QPlainTextEdit* m_offsiteRecipients = nullptr;
  QSpinBox* se_offsiteLockDays = nullptr;
  QComboBox* cb_offsiteLockMode = nullptr;
  QSpinBox* se_offsiteKeepDays = nullptr;
  QSpinBox* se_offsiteMaxKBps = nullptr;
  QPushButton* b_offsite_test = nullptr;
  QPushButton* b_ok = nullptr;
  QPushButton* b_cancel = nullptr;
  QPushButton* b_ini = nullptr;
  TMultilanguage* lng = nullptr;

signals:
  // The off-site check ended and its result was shown.
  void offsiteTestFinished(bool passed);

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  void done(int result) override;

private:
  void FormCreate();
  void compactLayout();
  // Steps 2 to 5 of adding, starting in `folder`; the entry (name, twin)
  // when the user completed them.
  std::optional<std::pair<QString, QString>> chooseDatabase(const QString& folder);
  QString gridText(int row) const;
  void showOffsite(const OffsiteSettings& s);
  // "stored" in the empty key fields when the data module holds a key.
  void showStoredKeys();
  // Ends a running off-site check at once and waits for its thread.
  void stopOffsiteTest();
  void setGridText(int row, const QString& text);

  Ui::Tf_eigenschaften* ui;
  Tdm_data& fDm;
  bool fMailTestRuns = false;
  QThread* fOffsiteTest = nullptr;
  CancelFlag fOffsiteCancel;
};
