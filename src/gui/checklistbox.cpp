#include "gui/checklistbox.h"

#include <QKeyEvent>
#include <QMouseEvent>

TCheckListBox::TCheckListBox(QWidget* parent) : QListWidget(parent) {
  setFlow(QListView::TopToBottom);
  setWrapping(true);
  setResizeMode(QListView::Adjust);
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // the columns fit: no room kept for one
  // As tall as its rows per column need, so the items form the columns.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TCheckListBox::setColumns(int columns) {
  fColumns = qMax(1, columns);
  updateGeometry();
}

void TCheckListBox::setTexts(const QStringList& texts) {
  clear();
  for (const QString& t : texts) {
    // The view draws the box; the state changes only through toggle(), so
    // the item is not user-checkable in Qt's own (differently ordered) way.
    auto* item = new QListWidgetItem(t, this);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setData(Qt::CheckStateRole, Qt::Unchecked);
  }
  updateGeometry();
}

Qt::CheckState TCheckListBox::state(int row) const {
  const QListWidgetItem* it = item(row);
  return it ? it->checkState() : Qt::Unchecked;
}

void TCheckListBox::setState(int row, Qt::CheckState state) {
  if (QListWidgetItem* it = item(row)) {
    if (state == Qt::PartiallyChecked && !fAllowGrayed) state = Qt::Checked;
    it->setData(Qt::CheckStateRole, state);
  }
}

void TCheckListBox::toggle(int row) {
  switch (state(row)) {
  case Qt::Unchecked: setState(row, Qt::Checked); break;
  case Qt::Checked: setState(row, fAllowGrayed ? Qt::PartiallyChecked : Qt::Unchecked); break;
  case Qt::PartiallyChecked: setState(row, Qt::Unchecked); break;
  }
}

int TCheckListBox::indexOf(const QString& text) const {
  for (int i = 0; i < count(); ++i)
    if (item(i)->text() == text) return i;
  return -1;
}

int TCheckListBox::rowsPerColumn() const { return qMax(1, (count() + fColumns - 1) / fColumns); }

QSize TCheckListBox::sizeHint() const {
  const int rowHeight = count() > 0 ? qMax(sizeHintForRow(0), 1) : fontMetrics().height() + 4;
  const int columnWidth = count() > 0 ? qMax(sizeHintForColumn(0), 1) + 12 : 60;
  const int frame = 2 * frameWidth() + 2 * spacing() + 4;
  // The layout of a wrapping list needs a little room below its last row.
  return {fColumns * columnWidth + frame, rowsPerColumn() * (rowHeight + spacing()) + rowHeight / 2 + frame};
}

void TCheckListBox::mouseReleaseEvent(QMouseEvent* event) {
  QListWidget::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton) return;
  const QModelIndex index = indexAt(event->position().toPoint());
  if (index.isValid()) toggle(index.row());
}

void TCheckListBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && currentRow() >= 0) {
    toggle(currentRow());
    return;
  }
  QListWidget::keyPressEvent(event);
}
