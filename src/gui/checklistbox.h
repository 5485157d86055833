#pragma once
// A list of check boxes laid out in columns. With allowGrayed a click (or
// Space) cycles an item through unticked, ticked and grey; without it
// between unticked and ticked.
#include <QListWidget>

class TCheckListBox : public QListWidget {
  Q_OBJECT
  Q_PROPERTY(bool allowGrayed READ allowGrayed WRITE setAllowGrayed)
  Q_PROPERTY(int columns READ columns WRITE setColumns)

public:
  explicit TCheckListBox(QWidget* parent = nullptr);

  bool allowGrayed() const { return fAllowGrayed; }
  void setAllowGrayed(bool on) { fAllowGrayed = on; }
  int columns() const { return fColumns; }
  void setColumns(int columns);

  // Replaces the items by these texts, all unticked.
  void setTexts(const QStringList& texts);
  Qt::CheckState state(int row) const;
  void setState(int row, Qt::CheckState state);
  // The next state of the cycle, as a click gives it.
  void toggle(int row);
  // Row of the item with this text; -1 when there is none.
  int indexOf(const QString& text) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  int rowsPerColumn() const;
  bool fAllowGrayed = false;
  int fColumns = 1;
};
