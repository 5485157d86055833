/*
 * Edits the program's configuration in a tabbed dialog bound to one data module: readData reads
 * the file and copies the module's fields into the controls, writeData copies them back and writes
 * the file. The three hour lists, the database list with a hidden local twin per entry, the
 * four-row recipient grid and the off-site page each have their own conversion in both directions.
 * Every question the dialog asks (file picker, text prompt, confirmation, result boxes, the
 * file-name dialog) goes through a replaceable std::function. The mail test and the off-site check
 * run on worker threads; closing, cancelling or ending the dialog stops a running off-site check
 * first, and a running mail test keeps the dialog from closing.
 */
#include "gui/f_eigenschaften.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCheckBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QBoxLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QIntValidator>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>

#include <limits>
#include <memory>

#include "config/datamodule.h"
#include "config/functions.h"
#include "config/inifile.h"
#include "gui/windowplacement.h"
#include "gui/checklistbox.h"
#include "gui/dlg_ini.h"
#include "gui/langmsgdlg.h"
#include "gui/langwidgetadapter.h"
#include "gui/filenameedit.h"
#include "lang/konstanten.h"
#include "lang/multilanguage.h"
#include "notify/testmail.h"
#include "offsite/offsitecheck.h"
#include "offsite/offsitecrypto.h"
#include "ui_f_eigenschaften.h"

static void initEigenschaftenResources() { Q_INIT_RESOURCE(settings); }

namespace {

// Looks up a text of the language catalogue by its key.
QString msg(const char* key) { return getMessageText(QString::fromLatin1(key)); }

// "00:00" ... "23:00"
QStringList hourTexts() {
  // Twenty-four texts with the hour padded to two digits, so 7 gives "07:00"; tick finds rows by
  // these texts and hoursIn returns them.
  QStringList hours;
  for (int h = 0; h < 24; ++h) hours << QStringLiteral("%1:00").arg(h, 2, 10, QLatin1Char('0'));
  return hours;
}

// Stored on each lb_db item beside the shown server path and written back as the second part of
// its TDbItem.
constexpr int kTwinRole = Qt::UserRole; // the local twin of a database entry

// The folder part of a database path, in Linux or Windows form.
QString folderOf(const QString& path) {
  // Takes the later of the last slash and the last backslash: "C:\db\a.fdb" gives "C:\db", while a
  // path with no separator, or with one only at position 0 such as "/a.fdb", gives an empty
  // folder.
  const qsizetype cut = qMax(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  return cut <= 0 ? QString() : path.left(cut);
}

void tick(TCheckListBox* list, const QStringList& hours, Qt::CheckState state) {
  for (const QString& h : hours) {
    // An hour text that matches no item is ignored.
    const int row = list->indexOf(h);
    if (row >= 0) list->setState(row, state);
  }
}

// An edit that takes at most `limit` characters from the keyboard, showing
// a longer value from the file whole: Qt cuts text beyond the limit, which
// would shorten the value when it is saved unchanged.
void setLimitedText(QLineEdit* edit, const QString& text, int limit) {
  // With limit 32, a 40-character stored value raises the maximum to 40 and is kept whole; a
  // shorter value keeps the limit at 32.
  edit->setMaxLength(qMax(limit, int(text.size())));
  edit->setText(text);
}

// The keyboard limit of the database server, connect user and server-side name fields.
constexpr int kShortFieldLength = 32;

QStringList hoursIn(const TCheckListBox* list, std::initializer_list<Qt::CheckState> states) {
  // Texts come in row order, each row at most once since an item has one state; with {Checked,
  // PartiallyChecked} ticked and grey hours both count.
  QStringList out;
  for (int i = 0; i < list->count(); ++i)
    for (Qt::CheckState s : states)
      if (list->state(i) == s) out << list->item(i)->text();
  return out;
}

} // namespace

Tf_eigenschaften::Tf_eigenschaften(Tdm_data& dm, QWidget* parent)
    : QDialog(parent), ui(new Ui::Tf_eigenschaften), fDm(dm) {
  ui->setupUi(this);
  GroupBox3 = ui->GroupBox3;
  e_dbServer = ui->e_dbServer;
  e_connectUsr = ui->e_connectUsr;
  e_connectPwd = ui->e_connectPwd;
  e_ssname = ui->e_ssname;
  cb_language = ui->cb_language;
  GroupBox1 = ui->GroupBox1;
  lb_db = ui->lb_db;
  b_add = ui->b_add;
  b_alter = ui->b_alter;
  b_del = ui->b_del;
  PageControl1 = ui->PageControl1;
  TabSheet1 = ui->TabSheet1;
  clb_time = ui->clb_time;
  se_storageDays = ui->se_storageDays;
  TabSheet2 = ui->TabSheet2;
  clb_sicherung = ui->clb_sicherung;
  de_sicherung = ui->de_sicherung;
  ts_firebird = ui->ts_firebird;
  clb_restart = ui->clb_restart;
  TabSheet3 = ui->TabSheet3;
  GroupBox5 = ui->GroupBox5;
  e_server = ui->e_server;
  e_mailUsr = ui->e_mailUsr;
  cb_auth = ui->cb_auth;
  e_mailPwd = ui->e_mailPwd;
  e_address = ui->e_address;
  sg_rcvEmail = ui->sg_rcvEmail;
  b_smtp = ui->b_smtp;
  TabSheet4 = ui->TabSheet4;
  cb_startServer = ui->cb_startServer;
  e_port = ui->e_port;
  m_server = ui->m_server;
  GroupBox7 = ui->GroupBox7;
  cb_sendMail = ui->cb_sendMail;
  cb_sendSupportRequest = ui->cb_sendSupportRequest;
  b_ok = ui->b_ok;
  b_cancel = ui->b_cancel;
  b_ini = ui->b_ini;
  ts_offsite = ui->ts_offsite;
  cb_offsiteEnabled = ui->cb_offsiteEnabled;
  cb_offsiteEncrypt = ui->cb_offsiteEncrypt;
  e_offsiteEndpoint = ui->e_offsiteEndpoint;
  e_offsiteRegion = ui->e_offsiteRegion;
  cb_offsiteAddressing = ui->cb_offsiteAddressing;
  e_offsiteBucket = ui->e_offsiteBucket;
  e_offsitePrefix = ui->e_offsitePrefix;
  e_offsiteAccessKey = ui->e_offsiteAccessKey;
  e_offsiteSecretKey = ui->e_offsiteSecretKey;
  fe_offsiteCaFile = ui->fe_offsiteCaFile;
  m_offsiteRecipients = ui->m_offsiteRecipients;
  se_offsiteLockDays = ui->se_offsiteLockDays;
  cb_offsiteLockMode = ui->cb_offsiteLockMode;
  se_offsiteKeepDays = ui->se_offsiteKeepDays;
  se_offsiteMaxKBps = ui->se_offsiteMaxKBps;
  b_offsite_test = ui->b_offsite_test;

  // The lists get their hour texts before any readData, since tick finds rows by these texts.
  for (TCheckListBox* list : {clb_time, clb_sicherung, clb_restart}) list->setTexts(hourTexts());
  compactLayout();
  // The validator takes 0 to 65535; an empty field is still allowed and writeData saves it as port
  // 0.
  e_port->setValidator(new QIntValidator(0, 65535, e_port));
  // Any number of days the file may hold comes back unchanged.
  se_storageDays->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  // 0 and less mean "none" to the off-site copy: any positive value the
  // file holds comes back unchanged.
  for (QSpinBox* box : {se_offsiteLockDays, se_offsiteKeepDays, se_offsiteMaxKBps})
    box->setRange(0, std::numeric_limits<int>::max());
  // The CA file is chosen in open mode, offering .pem and .crt files first, then any file.
  fe_offsiteCaFile->setMode(FileNameEdit::Mode::Open);
  fe_offsiteCaFile->setFilter(QStringLiteral("PEM (*.pem *.crt);;* (*)"));

  initEigenschaftenResources();
  lng = attachLanguage(this, QStringLiteral(":/gui/eigenschaften.lng"));
  // The key fields' note comes from the catalogue: it follows the language,
  // once the catalogue has taken it too.
  connect(lng, &TMultilanguage::OnTranslate, this, [this] {
    // Queued, the call waits until control is back in the event loop, after the translation signal
    // has been handled.
    QMetaObject::invokeMethod(this, &Tf_eigenschaften::showStoredKeys, Qt::QueuedConnection);
  });

  // The questions, as the program asks them.
  pickDatabaseFile = [this](const QString& folder) -> std::optional<QString> {
    // Opens in the given folder and accepts only an existing file.
    QFileDialog dlg(this, QString(), folder, QStringLiteral("Datenbank (*.fdb *.gdb)"));
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setOption(QFileDialog::ReadOnly, false);
    dlg.setSizeGripEnabled(true);
    // Cancel or an empty selection give nullopt, which chooseDatabase treats as no choice.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
    return dlg.selectedFiles().first();
  };
  inputQuery = [this](const QString& caption, const QString& prompt,
                      const QString& preset) -> std::optional<QString> {
    bool ok = false;
    // ok is false on Cancel; an empty answer confirmed with OK comes back as an empty string.
    const QString answer = QInputDialog::getText(this, caption, prompt, QLineEdit::Normal, preset, &ok);
    if (!ok) return std::nullopt;
    return answer;
  };
  confirm = [this](const QString& text) {
    // True only for a Yes answer.
    return messageDlg(this, text, TMsgDlgType::mtConfirmation, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
  };
  showMailResult = [this](const QString& text, bool success) {
    // A failed test is shown as a warning, a sent mail as information.
    messageDlg(this, text, success ? TMsgDlgType::mtInformation : TMsgDlgType::mtWarning, QMessageBox::Ok);
  };
  showOffsiteResult = [this](const QString& text, bool success) {
    messageDlg(this, text, success ? TMsgDlgType::mtInformation : TMsgDlgType::mtWarning, QMessageBox::Ok);
  };
  // Replaceable like the questions above; the default runs the dialog modally and returns its
  // result.
  execIniDialog = [](Tdlg_ini& dialog) { return dialog.exec(); };

  connect(b_ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(b_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(b_add, &QPushButton::clicked, this, &Tf_eigenschaften::b_addClick);
  connect(b_alter, &QPushButton::clicked, this, &Tf_eigenschaften::b_alterClick);
  connect(b_del, &QPushButton::clicked, this, &Tf_eigenschaften::b_delClick);
  connect(lb_db, &QListWidget::itemDoubleClicked, this, &Tf_eigenschaften::lb_dbDblClick);
  connect(b_ini, &QPushButton::clicked, this, &Tf_eigenschaften::b_iniClick);
  // textEdited fires only when the user types, not on setText in readData, so loading a stored
  // password does not tick authentication.
  connect(e_mailPwd, &QLineEdit::textEdited, this, &Tf_eigenschaften::e_mailPwdKeyPress);
  connect(b_smtp, &QPushButton::clicked, this, &Tf_eigenschaften::b_smtpClick);
  connect(b_offsite_test, &QPushButton::clicked, this, &Tf_eigenschaften::b_offsite_testClick);

  FormCreate();
}

Tf_eigenschaften::~Tf_eigenschaften() {
  // A running off-site check is joined before the widgets go, since its worker reads
  // fOffsiteCancel of this dialog.
  stopOffsiteTest();
  delete ui;
}

// At its default size the dialog is as tall as its fullest page needs: the
// recipient grid shows its four rows and nothing around them, the bindings
// memo asks for a few lines and takes what its page has to spare, and on
// the other pages the room left over stays below the controls instead of
// opening gaps between them. A taller dialog gives its room to the pages
// (on the options page to the memo) and the database list.
void Tf_eigenschaften::compactLayout() {
  // One grid row is the font height plus 8 pixels; the fixed height is that times the row count
  // plus the frame, so without scroll bars the grid shows exactly its rows.
  const int row = sg_rcvEmail->fontMetrics().height() + 8;
  sg_rcvEmail->verticalHeader()->setMinimumSectionSize(row);
  sg_rcvEmail->verticalHeader()->setDefaultSectionSize(row);
  sg_rcvEmail->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sg_rcvEmail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sg_rcvEmail->setFixedHeight(sg_rcvEmail->rowCount() * row + 2 * sg_rcvEmail->frameWidth());

  const int lines = 4;
  // Four text lines plus frame and document margin at top and bottom; the Ignored vertical policy
  // lets the layout give it more or less than its hint, down to this minimum.
  m_server->setMinimumHeight(lines * m_server->fontMetrics().lineSpacing() +
                             2 * (m_server->frameWidth() + int(m_server->document()->documentMargin())));
  m_server->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  // On a taller dialog the spare height of the server page goes to grid row 2 and to GroupBox8.
  ui->grid_tcp->setRowStretch(2, 1);
  ui->layout_tab4->setStretchFactor(ui->GroupBox8, 1);

  // Three lines of recipients at least, measured the same way as the bindings memo.
  m_offsiteRecipients->setMinimumHeight(3 * m_offsiteRecipients->fontMetrics().lineSpacing() +
                                       2 * (m_offsiteRecipients->frameWidth() +
                                            int(m_offsiteRecipients->document()->documentMargin())));
  m_offsiteRecipients->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);

  for (QWidget* page : {TabSheet1, TabSheet2, TabSheet3, ts_offsite}) {
    // A trailing stretch keeps the controls at the top of each page whose layout is a box layout;
    // a page with another layout is left as it is.
    if (auto* box = qobject_cast<QBoxLayout*>(page->layout())) box->addStretch(1);
  }

  // The database list asks for a few rows, no more than the server fields
  // beside it need; the fields keep together at the top.
  lb_db->setMinimumHeight(4 * lb_db->fontMetrics().height() + 2 * lb_db->frameWidth());
  lb_db->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  // A stretch row one past the last keeps the server fields together at the top.
  ui->grid_server->setRowStretch(ui->grid_server->rowCount(), 1);
  // Growing, the pages get two parts of the height, the top row one.
  ui->layout_main->setStretchFactor(ui->layout_top, 1);
  ui->layout_main->setStretchFactor(PageControl1, 2);
}

void Tf_eigenschaften::FormCreate() {
  m_server->clear();
  PageControl1->setCurrentIndex(0);
}

// ---------------------------------------------------------------- data

void Tf_eigenschaften::setCaption() {
  // The file in use, or the default path when none is loaded; getFullPath adjusts it in place
  // before it becomes the title.
  QString path = fDm.defaultIni ? fDm.defaultIni->fileName() : Tdm_data::defaultIniPath();
  getFullPath(path);
  setWindowTitle(path);
}

bool Tf_eigenschaften::readData() {
  setCaption();
  // The controls are filled from whatever the module holds, whether or not the read succeeded; the
  // result is only passed on.
  const bool read = fDm.readIniFile();

  setLimitedText(e_dbServer, fDm.dbServer, kShortFieldLength);
  setLimitedText(e_connectUsr, fDm.connectUsr, kShortFieldLength);
  e_connectPwd->setText(fDm.connectPwd);
  setLimitedText(e_ssname, fDm.ss_name, kShortFieldLength);
  // The language is matched without regard to case; with no match the box stays empty and
  // writeData then saves an empty language.
  cb_language->setCurrentIndex(-1);
  for (int i = 0; i < cb_language->count(); ++i) {
    if (cb_language->itemText(i).compare(fDm.language, Qt::CaseInsensitive) == 0) {
      cb_language->setCurrentIndex(i);
      break;
    }
  }
  de_sicherung->setText(fDm.dir_copies);
  e_server->setText(fDm.host);
  e_mailUsr->setText(fDm.mailUsr);
  e_mailPwd->setText(fDm.mailPwd);
  cb_auth->setChecked(fDm.mailAuth);
  e_address->setText(fDm.senderEmail);
  setGridText(0, fDm.receiveEmail_0);
  setGridText(1, fDm.receiveEmail_1);
  setGridText(2, fDm.receiveEmail_2);
  setGridText(3, fDm.receiveEmail_3);
  cb_startServer->setChecked(fDm.startServer);
  // Port 0 shows as an empty field, and writeData turns an empty field back into 0.
  e_port->setText(fDm.port == 0 ? QString() : QString::number(fDm.port));
  cb_sendMail->setChecked(fDm.sendMail);
  cb_sendSupportRequest->setChecked(fDm.sendSupportRequest);
  se_storageDays->setValue(fDm.storageDays);
  showOffsite(fDm.offsite);

  lb_db->clear();
  for (const TDbItem& db : fDm.dbNames) {
    auto* item = new QListWidgetItem(db.text, lb_db);
    // The hidden twin is the module's local path for the entry; it goes back unchanged unless the
    // entry is altered.
    item->setData(kTwinRole, db.localPath());
  }

  // All boxes are cleared first, so hours of a previously read file do not stay ticked when
  // readData runs again after b_iniClick.
  for (TCheckListBox* list : {clb_time, clb_sicherung, clb_restart})
    for (int i = 0; i < list->count(); ++i) list->setState(i, Qt::Unchecked);
  tick(clb_time, fDm.backupTimes, Qt::Checked);
  // The grey pass must come after the ticked pass; an hour in both lists would otherwise end up
  // ticked.
  tick(clb_time, fDm.testBackupTimes, Qt::PartiallyChecked); // grey wins over ticked
  tick(clb_sicherung, fDm.copyTimes, Qt::Checked);
  tick(clb_restart, fDm.restartTimes, Qt::Checked);
  return read;
}

bool Tf_eigenschaften::writeData() {
  fDm.dbServer = e_dbServer->text();
  fDm.connectUsr = e_connectUsr->text();
  fDm.connectPwd = e_connectPwd->text();
  fDm.ss_name = e_ssname->text();
  // Index -1 means no language matched or chosen; it is saved as an empty text.
  fDm.language = cb_language->currentIndex() >= 0 ? cb_language->currentText() : QString();
  fDm.dir_copies = de_sicherung->text();
  fDm.host = e_server->text();
  fDm.mailUsr = e_mailUsr->text();
  fDm.mailPwd = e_mailPwd->text();
  fDm.mailAuth = cb_auth->isChecked();
  fDm.senderEmail = e_address->text();
  fDm.receiveEmail_0 = gridText(0);
  fDm.receiveEmail_1 = gridText(1);
  fDm.receiveEmail_2 = gridText(2);
  fDm.receiveEmail_3 = gridText(3);
  fDm.startServer = cb_startServer->isChecked();
  // toInt also gives 0 for text that is not a number.
  fDm.port = e_port->text().trimmed().toInt(); // empty: 0, saved as entered
  fDm.sendMail = cb_sendMail->isChecked();
  fDm.sendSupportRequest = cb_sendSupportRequest->isChecked();
  fDm.storageDays = se_storageDays->value();
  fDm.offsite = offsiteFromControls();

  // The list replaces the module's entries in display order, each pairing the shown path with its
  // twin from kTwinRole.
  fDm.dbNames.clear();
  for (int i = 0; i < lb_db->count(); ++i) {
    const QListWidgetItem* item = lb_db->item(i);
    fDm.dbNames.append(TDbItem{item->text(), TStringObject(item->data(kTwinRole).toString())});
  }

  // A grey hour goes into both backupTimes and testBackupTimes, a ticked one only into
  // backupTimes; readData undoes this by ticking first and greying second.
  fDm.backupTimes = hoursIn(clb_time, {Qt::Checked, Qt::PartiallyChecked});
  fDm.testBackupTimes = hoursIn(clb_time, {Qt::PartiallyChecked});
  fDm.copyTimes = hoursIn(clb_sicherung, {Qt::Checked});
  fDm.restartTimes = hoursIn(clb_restart, {Qt::Checked});
  return fDm.writeIniFile();
}

void Tf_eigenschaften::showOffsite(const OffsiteSettings& s) {
  cb_offsiteEnabled->setChecked(s.enabled);
  e_offsiteEndpoint->setText(s.endpoint);
  e_offsiteRegion->setText(s.region);
  // Index 1 is virtual-host addressing, anything else path style; offsiteFromControls maps back
  // the same way.
  cb_offsiteAddressing->setCurrentIndex(s.addressing == OffsiteSettings::Addressing::VirtualHost ? 1 : 0);
  e_offsiteBucket->setText(s.bucket);
  e_offsitePrefix->setText(s.prefix);
  // A stored key is never shown; the field only says there is one.
  e_offsiteAccessKey->clear();
  e_offsiteSecretKey->clear();
  showStoredKeys();
  fe_offsiteCaFile->setText(s.caFile);
  // One recipient per line; offsiteFromControls splits on whitespace, commas and semicolons, so
  // "a, b;c" reads back as three entries.
  m_offsiteRecipients->setPlainText(s.recipients.join(u'\n'));
  cb_offsiteEncrypt->setChecked(s.encrypt);
  se_offsiteLockDays->setValue(s.lockDays);
  // Index 1 is compliance mode, anything else governance; offsiteFromControls maps back the same
  // way.
  cb_offsiteLockMode->setCurrentIndex(s.lockMode == OffsiteSettings::LockMode::Compliance ? 1 : 0);
  se_offsiteKeepDays->setValue(s.keepDays);
  se_offsiteMaxKBps->setValue(s.maxKBps);
}

void Tf_eigenschaften::showStoredKeys() {
  // A placeholder shows only while the field is empty, so the note disappears once a new key is
  // typed.
  e_offsiteAccessKey->setPlaceholderText(fDm.offsite.accessKey.isEmpty() ? QString() : msg("OFFSITE_KEY_STORED"));
  e_offsiteSecretKey->setPlaceholderText(fDm.offsite.secretKey.isEmpty() ? QString() : msg("OFFSITE_KEY_STORED"));
}

OffsiteSettings Tf_eigenschaften::offsiteFromControls() const {
  OffsiteSettings s = fDm.offsite; // the stored keys, unless new ones are typed
  s.enabled = cb_offsiteEnabled->isChecked();
  s.endpoint = e_offsiteEndpoint->text().trimmed();
  s.region = e_offsiteRegion->text().trimmed();
  // An emptied region falls back to the region of a default-constructed OffsiteSettings.
  if (s.region.isEmpty()) s.region = OffsiteSettings().region;
  s.addressing = cb_offsiteAddressing->currentIndex() == 1 ? OffsiteSettings::Addressing::VirtualHost
                                                           : OffsiteSettings::Addressing::Path;
  s.bucket = e_offsiteBucket->text().trimmed();
  s.prefix = e_offsitePrefix->text().trimmed();
  // A blank field keeps the stored key; typed text replaces it after trimming.
  if (const QString key = e_offsiteAccessKey->text().trimmed(); !key.isEmpty()) s.accessKey = key;
  if (const QString key = e_offsiteSecretKey->text().trimmed(); !key.isEmpty()) s.secretKey = key;
  s.caFile = fe_offsiteCaFile->text().trimmed();
  static const QRegularExpression separators(QStringLiteral("[\\s,;]+"));
  // SkipEmptyParts drops blanks, so an empty memo gives no recipients.
  s.recipients = m_offsiteRecipients->toPlainText().split(separators, Qt::SkipEmptyParts);
  s.encrypt = cb_offsiteEncrypt->isChecked();
  // The spin boxes hold 0 and up, set in the constructor.
  s.lockDays = se_offsiteLockDays->value();
  s.lockMode = cb_offsiteLockMode->currentIndex() == 1 ? OffsiteSettings::LockMode::Compliance
                                                       : OffsiteSettings::LockMode::Governance;
  s.keepDays = se_offsiteKeepDays->value();
  s.maxKBps = se_offsiteMaxKBps->value();
  return s;
}

QString Tf_eigenschaften::gridText(int row) const {
  // A cell that was never filled has no item and reads as empty text.
  const QTableWidgetItem* item = sg_rcvEmail->item(row, 0);
  return item ? item->text() : QString();
}

void Tf_eigenschaften::setGridText(int row, const QString& text) {
  QTableWidgetItem* item = sg_rcvEmail->item(row, 0);
  // A cell that has no item yet gets one on its first write.
  if (!item) {
    item = new QTableWidgetItem;
    sg_rcvEmail->setItem(row, 0, item);
  }
  item->setText(text);
}

void Tf_eigenschaften::getSelected(QListWidget* list, QString& text, int& index) {
  // Gives -1 and an empty text when nothing is selected, otherwise the row and text of the first
  // selected item.
  index = -1;
  text.clear();
  const QList<QListWidgetItem*> selected = list->selectedItems();
  if (selected.isEmpty()) return;
  index = list->row(selected.first());
  text = selected.first()->text();
}

// ---------------------------------------------------------------- databases

std::optional<std::pair<QString, QString>> Tf_eigenschaften::chooseDatabase(const QString& folder) {
  // A cancelled or empty pick ends the choice with nullopt.
  const std::optional<QString> picked = pickDatabaseFile(folder);
  if (!picked || picked->isEmpty()) return std::nullopt;
  // A pick that convertToUNC returns unchanged (compared without case) and that lies on a local
  // drive is used for both parts; any other makes the user type the server-side path, preset with
  // the converted twin.
  const QString twin = fDm.convertToUNC(*picked);
  // A file on a disk of this machine: the server sees it by the same path.
  if (twin.compare(*picked, Qt::CaseInsensitive) == 0 && isLocalDrive(*picked))
    return std::make_pair(*picked, *picked);
  // Elsewhere only the user knows the path on the server's own disk.
  const std::optional<QString> name = inputQuery(msg("DB"), msg("ABSOLUTE_PATH"), twin);
  // Cancelling the prompt drops the whole choice; otherwise the pair is the typed server path and
  // the twin.
  if (!name) return std::nullopt;
  return std::make_pair(*name, twin);
}

void Tf_eigenschaften::b_addClick() {
  // The picker opens in the folder of the first database the data module holds, not of the list as
  // edited, and in no particular folder when there is none.
  const QString folder = fDm.dbNames.isEmpty() ? QString() : folderOf(fDm.dbNames.first().text);
  const auto entry = chooseDatabase(folder);
  if (!entry) return;
  auto* item = new QListWidgetItem(entry->first, lb_db);
  item->setData(kTwinRole, entry->second);
}

void Tf_eigenschaften::b_alterClick() {
  QString text;
  int index = -1;
  getSelected(lb_db, text, index);
  // Nothing happens without a selection.
  if (lb_db->count() == 0 || index < 0) return;
  const auto entry = chooseDatabase(folderOf(text));
  if (!entry) return;
  QListWidgetItem* item = lb_db->item(index);
  item->setText(entry->first);
  item->setData(kTwinRole, entry->second);
}

void Tf_eigenschaften::lb_dbDblClick() { b_alterClick(); }

void Tf_eigenschaften::b_delClick() {
  QString text;
  int index = -1;
  getSelected(lb_db, text, index);
  if (index < 0) return;
  // The message carries the entry's text; only Yes removes it, and takeItem detaches the item so
  // it can be deleted.
  if (!confirm(getMessageTextWith(QStringLiteral("MSG_DEL_DB"), text))) return;
  delete lb_db->takeItem(index);
}

// ---------------------------------------------------------------- file, mail

void Tf_eigenschaften::b_iniClick() {
  Tdlg_ini dialog(this);
  // Preset with the file in use, or the default path when none is loaded.
  dialog.fe_inifile->setText(fDm.defaultIni ? fDm.defaultIni->fileName() : Tdm_data::defaultIniPath());
  if (execIniDialog(dialog) != QDialog::Accepted) return;
  const QString chosen = dialog.fe_inifile->text().trimmed();
  // A blank name changes nothing.
  if (chosen.isEmpty()) return;
  // In force at once, remembered for the next start, also if this dialog
  // is then cancelled.
  fDm.loadIni(chosen);
  // The controls are refilled from the new file, so edits made so far in this dialog are replaced.
  readData();
}

void Tf_eigenschaften::e_mailPwdKeyPress() { cb_auth->setChecked(true); }

void Tf_eigenschaften::b_smtpClick() {
  // The nested wait loop below keeps events flowing, so a second click could otherwise start
  // another test inside the first.
  if (fMailTestRuns) return;
  fMailTestRuns = true;
  b_smtp->setChecked(true); // shown pressed until the outcome is shown
  // The login comes from the controls, so unsaved edits are what gets tested.
  const notify::SmtpLogin login{e_server->text(), e_mailUsr->text(), e_mailPwd->text(), cb_auth->isChecked()};
  const QString text = msg("TEST_EMAIL");

  // The mail goes out beside the event loop, so the desktop stays alive
  // while the server is slow; the dialog waits, disabled, and nothing else
  // touches the data module meanwhile.
  bool sent = false;
  setEnabled(false);
  // The local loop keeps painting and timers going until the worker's finished signal quits it;
  // the disabled dialog takes no input meanwhile.
  QEventLoop wait;
  QThread* worker = QThread::create([&] { sent = notify::sendTestMail(fDm, login, text); });
  connect(worker, &QThread::finished, &wait, &QEventLoop::quit);
  worker->start();
  wait.exec();
  // The thread is joined before delete, and sent is read only after that.
  worker->wait();
  delete worker;
  setEnabled(true);

  // The pressed look and the guard are cleared only after the result box has closed.
  showMailResult(sent ? msg("MSG_EMAIL_SUCCESS") : msg("MSG_EMAIL_NO_SUCCESS"), sent);
  b_smtp->setChecked(false);
  fMailTestRuns = false;
}

// ---------------------------------------------------------------- off-site

void Tf_eigenschaften::b_offsite_testClick() {
  // One check at a time; the button is also disabled while one runs.
  if (fOffsiteTest) return;
  // Read from the controls now, so unsaved edits are what gets checked.
  const OffsiteSettings settings = offsiteFromControls();
  // The keyring of the recipients' keys lies in the data folder, the folder
  // of the configuration file.
  const QString iniPath = fDm.defaultIni ? fDm.defaultIni->fileName() : Tdm_data::defaultIniPath();
  const QString keyring = offsite::keyringDir(QFileInfo(iniPath).absolutePath());
  // A request left by an earlier stopped check is cleared, else the new check would end at its
  // first progress call.
  fOffsiteCancel.clear();
  b_offsite_test->setEnabled(false);
  // Shared ownership keeps the step list alive for both the worker and the finished handler,
  // whichever is done last.
  auto steps = std::make_shared<QList<offsite::CheckStep>>();
  CancelFlag* cancel = &fOffsiteCancel;
  // The worker holds copies of settings, keyring and the shared list, and a pointer to this
  // dialog's flag, which is why the destructor stops the check first.
  fOffsiteTest = QThread::create([settings, keyring, steps, cancel] {
    *steps = offsite::checkOffsite(settings, keyring, [cancel] { return cancel->isRequested(); });
  });
  fOffsiteTest->setObjectName(QStringLiteral("offsite check"));
  // Runs in this dialog's thread once the worker has ended.
  connect(fOffsiteTest, &QThread::finished, this, [this, steps] {
    fOffsiteTest->wait();
    // deleteLater rather than delete, since this handler runs from the thread object's own
    // finished signal.
    fOffsiteTest->deleteLater();
    fOffsiteTest = nullptr;
    b_offsite_test->setEnabled(true);
    const bool passed = offsite::allPassed(*steps);
    if (!fOffsiteCancel.isRequested())
      showOffsiteResult(msg(passed ? "OFFSITE_TEST_PASSED" : "OFFSITE_TEST_FAILED") + QStringLiteral("\n\n") +
                            offsite::checkReport(*steps),
                        passed);
    // Emitted after the result box closes, or at once when a cancel was requested.
    emit offsiteTestFinished(passed);
  });
  fOffsiteTest->start();
}

void Tf_eigenschaften::stopOffsiteTest() {
  if (!fOffsiteTest) return;
  // The requests end at their next progress call; the result is not shown.
  fOffsiteCancel.request();
  // The member is cleared and the connections to this dialog are dropped, then the thread is
  // joined and deleted here.
  QThread* worker = fOffsiteTest;
  fOffsiteTest = nullptr;
  worker->disconnect(this);
  worker->wait();
  delete worker;
  b_offsite_test->setEnabled(true);
}

// ---------------------------------------------------------------- window

void Tf_eigenschaften::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centred on each show, after the base class has handled the show event.
  centerOnScreen(this);
}

void Tf_eigenschaften::closeEvent(QCloseEvent* event) {
  // While the mail test's nested loop runs, closing the window is refused.
  if (fMailTestRuns) {
    event->ignore();
    return;
  }
  stopOffsiteTest();
  QDialog::closeEvent(event);
}

void Tf_eigenschaften::reject() {
  if (fMailTestRuns) return; // the test mail still borrows the data module
  // Reached by Cancel and Escape; a running check is stopped before the dialog closes.
  stopOffsiteTest();
  QDialog::reject();
}

void Tf_eigenschaften::done(int result) {
  stopOffsiteTest(); // OK while the check runs: its result is not wanted
  QDialog::done(result);
}
