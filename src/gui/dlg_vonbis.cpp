/*
 * Builds the date-range dialog from its form, loads its language script, sets both pickers to the
 * given day and closes with Accept or Reject. askDateRange runs it modally on the current date and
 * hands back the pickers' range only when OK ended it.
 */
#include "gui/dlg_vonbis.h"

#include <QDateEdit>

#include "gui/windowplacement.h"
#include "gui/langwidgetadapter.h"
#include "lang/multilanguage.h"
#include "ui_dlg_vonbis.h"

// The language script lives in the GUI library's resources; a static library
// needs them pulled in by name.
static void initVonbisResources() { Q_INIT_RESOURCE(vonbis); }

Tdlg_vonbis::Tdlg_vonbis(QWidget* parent, const QDate& today) : QDialog(parent), ui(new Ui::Tdlg_vonbis) {
  ui->setupUi(this);
  de_von = ui->de_von;
  de_bis = ui->de_bis;
  Label1 = ui->Label1;
  Label2 = ui->Label2;
  b_ok = ui->b_ok;
  b_cancel = ui->b_cancel;

  // The resources are registered before attachLanguage reads the script from its resource path.
  initVonbisResources();
  lng = attachLanguage(this, QStringLiteral(":/gui/vonbis.lng"));

  // Both pickers start on the same day, so OK without changes returns a range whose start and end
  // are that day.
  de_von->setDate(today);
  de_bis->setDate(today);
  connect(b_ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(b_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

Tdlg_vonbis::~Tdlg_vonbis() { delete ui; }

DateRange Tdlg_vonbis::range() const { return {de_von->date(), de_bis->date()}; }

std::optional<DateRange> Tdlg_vonbis::askDateRange(QWidget* parent) {
  Tdlg_vonbis dlg(parent);
  // Cancel, or closing the window, gives nullopt; the range is read before the dialog is
  // destroyed.
  if (dlg.exec() != QDialog::Accepted) return std::nullopt;
  return dlg.range();
}

void Tdlg_vonbis::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  centerOnScreen(this);
}
