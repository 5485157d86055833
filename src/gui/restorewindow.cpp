#include "gui/restorewindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>

#include <algorithm>
#include <QStyle>
#include <QThread>

#include "config/datamodule.h"
#include "config/inifile.h"
#include "engine/fileops.h"
#include "engine/jobs/offsitefetch.h"
#include "gui/windowplacement.h"
#include "gui/filenameedit.h"
#include "gui/langwidgetadapter.h"
#include "gui/trayprompts.h"
#include "lang/konstanten.h"
#include "lang/multilanguage.h"
#include "offsite/offsitearchive.h"
#include "ui_f_restore.h"

static void initRestoreResources() { Q_INIT_RESOURCE(restore); }

namespace {

// The memo keeps the newest lines of a run; a database with many tables
// would otherwise fill memory with progress lines.
constexpr int kMaxOutputLines = 100000;

QString msg(const char* key) { return getMessageText(QString::fromLatin1(key)); }

// The data folder: the folder of the configuration file.
QString dataFolder() {
  const QString ini = dm_data && dm_data->defaultIni ? dm_data->defaultIni->fileName() : Tdm_data::defaultIniPath();
  return QFileInfo(ini).absolutePath();
}

fb::Login configuredLogin() {
  if (!dm_data) return {};
  return {dm_data->dbServer, dm_data->connectUsr, dm_data->connectPwd};
}

} // namespace

Tf_restore::Tf_restore(QWidget* parent, UserPrompts* prompts) : QDialog(parent), ui(new Ui::Tf_restore) {
  ui->setupUi(this);
  ActionMainMenuBar1 = ui->ActionMainMenuBar1;
  ActionToolBar1 = ui->ActionToolBar1;
  Label1 = ui->Label1;
  Label2 = ui->Label2;
  Label3 = ui->Label3;
  fe_backup = ui->fe_backup;
  fe_database = ui->fe_database;
  cb_pagesize = ui->cb_pagesize;
  m_output = ui->m_output;
  sb_backup = ui->sb_backup;
  a_restore = ui->a_restore;
  a_close = ui->a_close;

  setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
  a_close->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
  a_restore->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
  m_output->setMaximumBlockCount(kMaxOutputLines);
  for (int i = 0; i < 2; ++i) {
    fPanels[i] = new QLabel(sb_backup);
    fPanels[i]->setObjectName(QStringLiteral("sb_backup_panel%1").arg(i));
  }
  fPanels[0]->setFixedWidth(120);
  sb_backup->addWidget(fPanels[0]);
  sb_backup->addWidget(fPanels[1], 1);

  if (!prompts) {
    auto* own = new TrayPrompts(this);
    own->setDialogParent(this);
    fOwnPrompts.reset(own);
    prompts = own;
  }
  fPrompts = prompts;
  fProcedure = std::make_unique<RestoreProcedure>(fb::Login{}, *fPrompts);
  fProcedure->setJobLog(&fJobLog);
  // The procedure's signals come from the worker thread: queued to this one.
  connect(fProcedure.get(), &RestoreProcedure::statusText, this, &Tf_restore::setStatus);
  // After a download the memo keeps its lines (the fetched objects).
  connect(fProcedure.get(), &RestoreProcedure::outputCleared, this, [this] {
    if (!fKeepOutput) m_output->clear();
  });
  connect(fProcedure.get(), &RestoreProcedure::outputLine, this, &Tf_restore::addOutput);

  connect(fe_backup, &FileNameEdit::afterDialog, this, &Tf_restore::fe_backupAfterDialog);
  connect(a_restore, &QAction::triggered, this, &Tf_restore::a_restoreExecute);
  connect(a_close, &QAction::triggered, this, &Tf_restore::a_closeExecute);

  initRestoreResources();
  lng = attachLanguage(this, QStringLiteral(":/gui/restore.lng"));
  FormCreate();
}

Tf_restore::~Tf_restore() {
  // A window never goes while its run goes on (closing is refused); should
  // its owner end first, the run is waited for.
  if (fWorker) fWorker->wait();
  delete ui;
}

void Tf_restore::FormCreate() {
  QString startDir;
  if (dm_data && !dm_data->dbNames.isEmpty()) {
    const TDbItem& first = dm_data->dbNames.constFirst();
    startDir = extractServerDir(first.localPath().isEmpty() ? first.text : first.localPath());
  }
  fe_backup->setMode(FileNameEdit::Mode::Open);
  fe_backup->setFilter(QStringLiteral("CAB File (*.cab);;Backup File (*.gbk *.fbk)"));
  fe_backup->setInitialDir(startDir);
  fe_database->setMode(FileNameEdit::Mode::Save);
  fe_database->setDefaultSuffix(QStringLiteral("fdb"));
  fe_database->setFilter(QStringLiteral("Database (*.fdb *.gdb)"));
  fe_database->setInitialDir(startDir);
  setRecreateDB(false);
  cb_pagesize->setCurrentIndex(cb_pagesize->findText(QString::number(kDefaultPageSize)));
  setWindowTitle(scriptText("Caption", "Restore"));
}

QString Tf_restore::scriptText(const char* target, const char* german) const {
  const QString text = lng ? lng->GetValue(QString::fromLatin1(target)) : QString();
  return text.isEmpty() ? QString::fromUtf8(german) : text;
}

void Tf_restore::setRecreateDB(bool value) {
  fRecreateDB = value;
  fe_backup->setEnabled(!value);
  setWindowTitle(scriptText("Label1.Caption", "Backup") + QStringLiteral(" / ") + scriptText("Caption", "Restore"));
}

void Tf_restore::showForm() {
  fe_backup->clear();
  fe_database->clear();
  m_output->clear();
  exec();
}

QString Tf_restore::statusPanel(int panel) const {
  return panel >= 0 && panel < 2 ? fPanels[panel]->text() : QString();
}

void Tf_restore::setStatus(int panel, const QString& text) {
  if (panel < 0 || panel >= 2) return;
  fPanels[panel]->setText(text);
  // The step panel grows to a step's whole name ("Beendet ohne Änderung"),
  // never below its width of the form; the file panel takes what is left.
  if (panel == 0)
    fPanels[0]->setFixedWidth(std::max(120, fPanels[0]->fontMetrics().horizontalAdvance(text) + 8));
}

void Tf_restore::addOutput(const QString& line) {
  // Lines wrap (the form says so), and the caret goes to the last line, so
  // the start of every line and the newest line stay in view.
  m_output->appendPlainText(line);
  m_output->moveCursor(QTextCursor::End);
  m_output->ensureCursorVisible();
}

void Tf_restore::fe_backupAfterDialog(const QString& fileName) {
  setStatus(RestoreProcedure::StepPanel, QString());
  setStatus(RestoreProcedure::FilePanel, fileName);
}

void Tf_restore::setInputsEnabled(bool enabled) {
  fe_database->setEnabled(enabled);
  fe_backup->setEnabled(enabled && !fRecreateDB);
  cb_pagesize->setEnabled(enabled);
  a_restore->setEnabled(enabled);
  a_close->setEnabled(enabled);
}

void Tf_restore::a_restoreExecute() {
  if (fWorker) return;
  const QString backup = fe_backup->text();
  const QString database = fe_database->text();
  if (fRecreateDB)
    start([database](RestoreProcedure& p) { return p.doRecreateDB(database); });
  else if (offsite::isS3Url(backup))
    start([this, backup, database](RestoreProcedure& p) { return restoreFromOffsite(p, backup.trimmed(), database); });
  else
    start([backup, database](RestoreProcedure& p) { return p.restoreFromBackup(backup, database); });
}

RestoreOutcome Tf_restore::restoreFromOffsite(RestoreProcedure& p, const QString& url, const QString& database) {
  // The procedure's signals reach the status bar and the memo queued, in
  // the order they are sent, from this thread as from the procedure.
  emit p.outputCleared();
  emit p.statusText(RestoreProcedure::StepPanel, msg("OFFSITE_FETCH"));
  emit p.statusText(RestoreProcedure::FilePanel, url);
  const OffsiteSettings settings = dm_data ? dm_data->offsite : OffsiteSettings();
  offsite::FetchedArchive fetched;
  QString error;
  const std::optional<offsite::S3Location> location = offsite::parseS3Url(url, &error);
  const QString bucket = location ? location->bucket : QString();
  fFetching = true;
  const offsitefetch::Outcome got = offsitefetch::fetchArchive(
      settings, url, dataFolder(), [this] { return programStop().isRequested() || fFetchCancel.isRequested(); },
      fetched, error, [&](const QString& key, int index, int count) {
        emit p.outputLine(msg("OFFSITE_FETCHING").arg(offsite::S3Location{bucket, key}.url()).arg(index).arg(count));
      });
  fFetching = false;
  if (got != offsitefetch::Outcome::Fetched) {
    const bool cancelled = programStop().isRequested() || fFetchCancel.isRequested();
    if (cancelled) error = msg("OFFSITE_CANCELLED");
    const QString text = cancelled ? msg("OFFSITE_CANCELLED") : msg("OFFSITE_FETCH_FAILED").arg(url, error);
    emit p.statusText(RestoreProcedure::StepPanel, msg("MSG_LOG_NOT_STARTED"));
    emit p.outputLine(text);
    if (const QString logError = offsitefetch::logUnstartedRestore(
            fJobLog, database.trimmed(), url, cancelled ? offsitefetch::Outcome::Unusable : got, error);
        !logError.isEmpty())
      fPrompts->warning(logError);
    if (!cancelled) fPrompts->error(text);
    return cancelled || got == offsitefetch::Outcome::Unusable ? RestoreOutcome::NotStarted : RestoreOutcome::Failed;
  }
  p.setShownBackup(url);
  fKeepOutput = true;
  const RestoreOutcome outcome = p.restoreFromBackup(fetched.firstCabinet(), database);
  p.setShownBackup(QString());
  return outcome;
}

void Tf_restore::cancelFetch() {
  if (fFetching) fFetchCancel.request();
}

void Tf_restore::start(std::function<RestoreOutcome(RestoreProcedure&)> run) {
  fProcedure->setLogin(configuredLogin());
  fProcedure->setPageSize(cb_pagesize->currentText().toInt());
  fFocusBeforeRun = focusWidget();
  fFetchCancel.clear();
  fKeepOutput = false;
  setInputsEnabled(false);
  QGuiApplication::setOverrideCursor(Qt::BusyCursor);
  RestoreProcedure* procedure = fProcedure.get();
  fWorker = QThread::create([this, procedure, run = std::move(run)] { fLastOutcome = run(*procedure); });
  fWorker->setObjectName(QStringLiteral("restore"));
  // finished arrives here after every signal the run emitted before it.
  connect(fWorker, &QThread::finished, this, &Tf_restore::finish);
  fWorker->start();
}

void Tf_restore::finish() {
  fWorker->wait();
  fWorker->deleteLater();
  fWorker = nullptr;
  QGuiApplication::restoreOverrideCursor();
  setInputsEnabled(true);
  // Disabling the inputs took the keyboard focus away (and a menu opened
  // during the run may have kept it): the window takes it back, so that Esc
  // and the keys work again without a click.
  QWidget* focus = fFocusBeforeRun && fFocusBeforeRun->isEnabled() ? fFocusBeforeRun.data() : fe_database;
  activateWindow();
  focus->setFocus(Qt::OtherFocusReason);
  emit runFinished(fLastOutcome);
}

void Tf_restore::a_closeExecute() { close(); }

void Tf_restore::closeEvent(QCloseEvent* event) {
  if (fWorker) {
    cancelFetch();
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void Tf_restore::reject() {
  if (fWorker) cancelFetch();
  else QDialog::reject();
}

void Tf_restore::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  centerOnScreen(this);
}
