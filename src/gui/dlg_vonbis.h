#pragma once
// The date-range dialog of the clearing job: two date pickers, both on today
// when the dialog opens, and OK / Cancel. It checks nothing: a start after
// the end is a range that matches no archive.
#include <QDialog>
#include <optional>

#include "engine/userprompts.h"

class QDateEdit;
class QLabel;
class QPushButton;
class TMultilanguage;

namespace Ui {
class Tdlg_vonbis;
}

class Tdlg_vonbis : public QDialog {
  Q_OBJECT
public:
  // today: the date both pickers start on (the engine's clock in tests).
  explicit Tdlg_vonbis(QWidget* parent = nullptr, const QDate& today = QDate::currentDate());
  ~Tdlg_vonbis() override;

  // Shows the dialog modally; the range when confirmed with OK.
  static std::optional<DateRange> askDateRange(QWidget* parent = nullptr);

  // The range the pickers show now.
  DateRange range() const;

  // --- components ---
  QDateEdit* de_von = nullptr; // from
  QDateEdit* de_bis = nullptr; // to
  QLabel* Label1 = nullptr;    // beside de_bis
  QLabel* Label2 = nullptr;    // beside de_von
  QPushButton* b_ok = nullptr;
  QPushButton* b_cancel = nullptr;
  TMultilanguage* lng = nullptr;

protected:
  void showEvent(QShowEvent* event) override;

private:
  Ui::Tdlg_vonbis* ui;
};
