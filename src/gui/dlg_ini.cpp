/*
 * Builds the configuration-file dialog from its form, keeps it above other windows, loads its
 * language script and centres it on every show. OK and Cancel only close it with the matching
 * result, so the caller reads fe_inifile after exec.
 */
#include "gui/dlg_ini.h"

#include <QPushButton>

#include "gui/windowplacement.h"
#include "gui/langwidgetadapter.h"
#include "gui/filenameedit.h"
#include "lang/multilanguage.h"
#include "ui_dlg_ini.h"

static void initSettingsResources() { Q_INIT_RESOURCE(settings); }

Tdlg_ini::Tdlg_ini(QWidget* parent) : QDialog(parent), ui(new Ui::Tdlg_ini) {
  ui->setupUi(this);
  setWindowFlag(Qt::WindowStaysOnTopHint);
  Label1 = ui->Label1;
  fe_inifile = ui->fe_inifile;
  b_ok = ui->b_ok;
  b_cancel = ui->b_cancel;

  // The resources are registered before attachLanguage reads the script from its resource path.
  initSettingsResources();
  lng = attachLanguage(this, QStringLiteral(":/gui/dlg_ini.lng"));

  connect(b_ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(b_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

Tdlg_ini::~Tdlg_ini() { delete ui; }

void Tdlg_ini::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  centerOnScreen(this);
}
