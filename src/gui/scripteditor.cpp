/*
 * Edits a language script as a lang::ScriptTable held in fTable. Row 0 holds the language names,
 * column 0 holds the assignment targets, and each further column holds one language. The grid sg
 * shows every row but the header, so table row r is grid row r-1. mText edits the single cell
 * sCol/sRow, writes each change into fTable and the grid item, and then lets the table grow or
 * shrink its rows. The code page mCode holds the script as lines, and switching tabs converts
 * between the two forms. The buttons work on fTable through the lang functions and then rebuild
 * the grid. All questions go through fDialogs.
 */
#include "gui/scripteditor.h"

#include "gui/windowplacement.h"
#include "lang/langscript.h"
#include "lang/scriptfile.h"
#include "ui_scripteditor.h"

#include <QApplication>
#include <QCheckBox>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>

namespace {

// The target column has a fixed width. The language columns share what is left of the viewport.
constexpr int kTargetColumnWidth = 150;
// This amount is kept free in the width calculation and is also the narrowest a language column
// may get.
constexpr int kWidthReserve = 30;
constexpr int kRowHeight = 18;
const QColor kSilver(0xC0, 0xC0, 0xC0);  // 12632256
// Only data in this format is accepted when dropped on the grid.
const char* kCellMime = "application/x-norvik-scriptcell";

// Cells hold CR LF line breaks, as the script's "\n" gives them; the widgets
// show and return plain LF.
QString forDisplay(QString text) { return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }
QString fromDisplay(QString text) {
  // CR LF is first reduced to LF, so text that already has CR LF does not become CR CR LF.
  // Example: "a\r\nb\nc" becomes "a\r\nb\r\nc".
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

} // namespace

TMultiLanguageScriptPE::TMultiLanguageScriptPE(QWidget* parent, const LangToolDialogs* dialogs)
    : QDialog(parent), ui(new Ui::TMultiLanguageScriptPE),
      fDialogs(dialogs ? *dialogs : LangToolDialogs::real(this)) {
  ui->setupUi(this);
  pc = ui->pc;
  tsGrid = ui->tsGrid;
  tsMemo = ui->tsMemo;
  sg = ui->sg;
  sClient = ui->sClient;
  mText = ui->mText;
  mCode = ui->mCode;
  bOK = ui->bOK;
  bAbort = ui->bAbort;
  bnewlang = ui->bnewlang;
  bdellang = ui->bdellang;
  bValid = ui->bValid;
  bRead = ui->bRead;
  b_delInvalid = ui->b_delInvalid;
  b_clearEmpty = ui->b_clearEmpty;
  b_compareLng = ui->b_compareLng;
  b_load = ui->b_load;
  b_save = ui->b_save;
  b_replace = ui->b_replace;
  b_delScript = ui->b_delScript;
  b_generate = ui->b_generate;
  cbAll = ui->cbAll;
  e_lng1 = ui->e_lng1;
  e_lng2 = ui->e_lng2;
  e_row = ui->e_row;
  e_object = ui->e_object;

  sg->verticalHeader()->setMinimumSectionSize(kRowHeight);
  sg->verticalHeader()->setDefaultSectionSize(kRowHeight);
  sg->horizontalHeader()->setStretchLastSection(false);
  // The grid itself gets the key presses. Its viewport gets the mouse, drag and resize events, so
  // the filter watches both.
  sg->viewport()->setAcceptDrops(true);
  sg->installEventFilter(this);
  sg->viewport()->installEventFilter(this);
  sClient->setStretchFactor(0, 4);
  sClient->setStretchFactor(1, 1);

  connect(bOK, &QPushButton::clicked, this, &QDialog::accept);
  // Abort is a result code of its own. takeResult only keeps the script for Accepted.
  connect(bAbort, &QPushButton::clicked, this, [this] { done(Abort); });
  connect(bnewlang, &QPushButton::clicked, this, &TMultiLanguageScriptPE::bnewlangClick);
  connect(bdellang, &QPushButton::clicked, this, &TMultiLanguageScriptPE::bdellangClick);
  connect(bValid, &QPushButton::clicked, this, &TMultiLanguageScriptPE::bValidClick);
  connect(bRead, &QPushButton::clicked, this, &TMultiLanguageScriptPE::bReadClick);
  connect(b_delInvalid, &QPushButton::clicked, this, &TMultiLanguageScriptPE::b_delInvalidClick);
  connect(b_clearEmpty, &QPushButton::clicked, this, &TMultiLanguageScriptPE::b_clearEmptyClick);
  connect(b_compareLng, &QPushButton::clicked, this, &TMultiLanguageScriptPE::b_compareLngClick);
  connect(b_replace, &QPushButton::clicked, this, &TMultiLanguageScriptPE::b_replaceClick);
  connect(b_load, &QPushButton::clicked, this, &TMultiLanguageScriptPE::b_loadClick);
  connect(b_save, &QPushButton::clicked, this, &TMultiLanguageScriptPE::b_saveClick);
  connect(b_delScript, &QPushButton::clicked, this, &TMultiLanguageScriptPE::b_delScriptClick);
  connect(e_row, &QLineEdit::returnPressed, this, &TMultiLanguageScriptPE::e_rowEnter);
  connect(e_object, &QLineEdit::returnPressed, this, &TMultiLanguageScriptPE::e_objectEnter);
  connect(pc, &QTabWidget::currentChanged, this, &TMultiLanguageScriptPE::pcChange);
  connect(mText, &QPlainTextEdit::textChanged, this, &TMultiLanguageScriptPE::mTextChange);
  connect(sg, &QTableWidget::currentCellChanged, this, [this](int row, int col) {
    // The grid row is turned into the table row by adding 1 for the header.
    if (row >= 0 && col >= 0)
      sgMySelectCell(col, row + 1);
  });

  refreshGrid();
}

TMultiLanguageScriptPE::~TMultiLanguageScriptPE() { delete ui; }

// ---------------------------------------------------------------- table

void TMultiLanguageScriptPE::stringsToSG(const QStringList& source) {
  fTable = lang::stringsToSG(source);
  // mText is emptied and sCol/sRow are reset first, so no old position points into the new table
  // while the grid is rebuilt.
  showCell(-1, -1);
  refreshGrid();
  // A cell the grid still marks as current is the one mText edits.
  if (sg->currentRow() >= 0 && sg->currentColumn() >= 0)
    showCell(sg->currentColumn(), sg->currentRow() + 1);
}

void TMultiLanguageScriptPE::sgToStrings(QStringList& dest) const { dest = lang::sgToStrings(fTable); }

void TMultiLanguageScriptPE::refreshGrid() {
  {
    // Signals are blocked so that rebuilding does not emit currentCellChanged, which would rewrite
    // mText.
    const QSignalBlocker block(sg);
    sg->setColumnCount(fTable.columnCount());
    sg->setRowCount(fTable.rowCount() - 1);
    QStringList headers;
    for (int c = 0; c < fTable.columnCount(); ++c)
      headers << fTable.cell(c, 0);
    sg->setHorizontalHeaderLabels(headers);
    for (int r = 1; r < fTable.rowCount(); ++r) {
      for (int c = 0; c < fTable.columnCount(); ++c) {
        QTableWidgetItem* item = sg->item(r - 1, c);
        if (!item) {
          item = new QTableWidgetItem;
          // Items are created once and reused. They cannot be edited in place, so every edit goes
          // through mText.
          item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
          if (c == 0) {
            item->setBackground(kSilver);
            item->setForeground(Qt::black);
          }
          sg->setItem(r - 1, c, item);
        }
        item->setText(forDisplay(fTable.cell(c, r)));
      }
    }
  }
  // A position beyond the new size, for example after its row was deleted, is cleared.
  if (sRow >= fTable.rowCount() || sCol >= fTable.columnCount())
    showCell(-1, -1);
  if (sgCellAllowEdit(sCol, sRow)) {
    // The grid's current cell stays the one mText edits.
    const QSignalBlocker block(sg);
    sg->setCurrentCell(sRow - 1, sCol);
  }
  setColWidths();
}

void TMultiLanguageScriptPE::setColWidths() {
  sg->setColumnWidth(0, kTargetColumnWidth);
  const int languages = sg->columnCount() - 1;
  if (languages <= 0)
    return;
  // Example: a 630 px viewport with 2 languages gives (630-150-30)/2 = 225 px each. A 200 px
  // viewport with 3 languages gives 6, which is raised to 30.
  const int width = (sg->viewport()->width() - kTargetColumnWidth - kWidthReserve) / languages;
  for (int c = 1; c < sg->columnCount(); ++c)
    sg->setColumnWidth(c, qMax(width, kWidthReserve));
}

void TMultiLanguageScriptPE::DeleteRow(int index) {
  fTable.deleteRow(index);
  refreshGrid();
}

void TMultiLanguageScriptPE::DeleteCol(int index) {
  fTable.deleteCol(index);
  refreshGrid();
}

void TMultiLanguageScriptPE::sgAutoExpand() {
  const int rows = fTable.rowCount();
  fTable.autoExpand();
  // The grid is rebuilt only when autoExpand added rows.
  if (fTable.rowCount() != rows)
    refreshGrid();
}

void TMultiLanguageScriptPE::sgAutoDelete() {
  // The row being edited may go; the editor then types into the empty last
  // row rather than into the row that moved up.
  if (fTable.autoDelete(&sRow) > 0)
    refreshGrid();
}

bool TMultiLanguageScriptPE::sgCellAllowEdit(int acol, int arow) const {
  // The header row cannot be edited. The target column can.
  return acol >= 0 && acol < fTable.columnCount() && arow > 0 && arow < fTable.rowCount();
}

void TMultiLanguageScriptPE::showCell(int col, int row) {
  sCol = col;
  sRow = row;
  // fFilling makes mTextChange ignore this change, so showing a cell never writes it back into
  // fTable.
  fFilling = true;
  mText->setPlainText(forDisplay(fTable.cell(col, row)));
  fFilling = false;
}

void TMultiLanguageScriptPE::sgMySelectCell(int acol, int arow) {
  sCol = acol;
  sRow = arow;
  // fFilling is not set here, so mTextChange writes the same text back and runs autoExpand and
  // autoDelete.
  mText->setPlainText(forDisplay(fTable.cell(acol, arow)));  // runs mTextChange
}

void TMultiLanguageScriptPE::mTextChange() {
  // The text is ignored while a cell is being filled or when no editable cell is chosen.
  if (fFilling || !sgCellAllowEdit(sCol, sRow))
    return;
  const QString text = fromDisplay(mText->toPlainText());
  fTable.setCell(sCol, sRow, text);
  if (QTableWidgetItem* item = sg->item(sRow - 1, sCol)) {
    const QSignalBlocker block(sg);
    item->setText(forDisplay(text));
  }
  if (sCol == 0 && !text.isEmpty()) {
    // A positive result is another row that already holds this target. The warning does not undo
    // the edit.
    const int other = fTable.findTarget(text, sRow);
    if (other > 0)
      fDialogs.message(QStringLiteral("\"%1\" wurde schon in Zeile %2 definiert!").arg(text).arg(other));
  }
  // The table is adjusted after every keystroke: rows are added first, then empty ones removed.
  sgAutoExpand();
  sgAutoDelete();
}

void TMultiLanguageScriptPE::setCurrentRow(int row) {
  // This moves the grid, whose currentCellChanged then selects the cell. The column is kept, or
  // column 0 when there is no current one.
  sg->setCurrentCell(row - 1, qMax(sg->currentColumn(), 0));
}

// ---------------------------------------------------------------- helpers

bool TMultiLanguageScriptPE::onTablePage() const { return pc->currentWidget() == tsGrid; }

// Returns true, after showing the message, when the code page is shown and the action is refused.
bool TMultiLanguageScriptPE::refuseOnTextPage(const char* text) {
  if (onTablePage())
    return false;
  fDialogs.message(QString::fromUtf8(text));
  return true;
}

lang::RowRange TMultiLanguageScriptPE::rowsInQuestion() const {
  if (cbAll->isChecked())
    return lang::RowRange::all();
  int first = -1;
  // The topmost selected row wins. Example: with grid rows 4 and 2 selected, table row 3 is used.
  for (const QModelIndex& i : sg->selectionModel()->selectedIndexes())
    first = first < 0 ? i.row() : qMin(first, i.row());
  if (first < 0)
    first = sg->currentRow();
  if (first < 0)
    return {1, 0};  // nothing selected: no row
  return lang::RowRange::single(first + 1);
}

int TMultiLanguageScriptPE::leftmostSelectedColumn() const {
  int col = -1;
  for (const QModelIndex& i : sg->selectionModel()->selectedIndexes())
    col = col < 0 ? i.column() : qMin(col, i.column());
  if (col < 0)
    col = sg->currentColumn();
  // With nothing selected and no current cell this is 0, the target column, which the callers
  // refuse.
  return qMax(col, 0);
}

QStringList TMultiLanguageScriptPE::codeLines() const { return lang::splitScriptText(mCode->toPlainText()); }

void TMultiLanguageScriptPE::setCodeLines(const QStringList& lines) {
  mCode->setPlainText(lines.join(QLatin1Char('\n')));
}

QString TMultiLanguageScriptPE::proposedFileName() const {
  if (!Root)
    return QString();
  // Without Root nothing is proposed. Otherwise the name is Root's class name with ".ini".
  return QString::fromLatin1(Root->metaObject()->className()) + QStringLiteral(".ini");
}

// ---------------------------------------------------------------- buttons

void TMultiLanguageScriptPE::bnewlangClick() {
  if (!onTablePage())
    return;
  const auto name = fDialogs.askText(QStringLiteral("Neue Sprache"), QStringLiteral("Name der Sprache:"));
  // Cancelling or entering an empty name adds no column.
  if (!name || name->isEmpty())
    return;
  fTable.appendColumn(*name);
  refreshGrid();
}

void TMultiLanguageScriptPE::bdellangClick() {
  if (!onTablePage())
    return;
  const auto name = fDialogs.askText(QStringLiteral("Sprache löschen"), QStringLiteral("Name der Sprache:"));
  if (!name)
    return;
  const int col = fTable.findLanguage(*name);
  // Only a column beyond the targets' column is deleted, so the target column always stays.
  if (col > 0)
    DeleteCol(col);
}

void TMultiLanguageScriptPE::bValidClick() {
  if (refuseOnTextPage("Validieren nur in der Tabelle möglich."))
    return;
  // Targets are checked against Root's components, in the rows in question.
  const QStringList invalid = lang::invalidTargets(fTable, Root, rowsInQuestion());
  if (invalid.isEmpty())
    fDialogs.information(QStringLiteral("Alle Komponenten gefunden"));
  else
    fDialogs.information(QStringLiteral("Fehler in folgenden Zuweisungszielen:\n\n") + invalid.join(QLatin1Char('\n')));
}

void TMultiLanguageScriptPE::bReadClick() {
  if (refuseOnTextPage("Auslesen nur in der Tabelle möglich."))
    return;
  const int col = leftmostSelectedColumn();
  // A language cell is needed, because the text is read into that column.
  if (col == 0) {
    fDialogs.message(QStringLiteral("Setzen Sie den Cursor auf eine Zelle in die Sie auslesen möchten."));
    return;
  }
  if (!fDialogs.confirm(QStringLiteral("Es wird die Sprache [%1] ausgelesen.\n\nWollen Sie mit dem Auslesen fortfahren?")
                            .arg(fTable.languageName(col))))
    return;
  lang::readOutLanguage(fTable, Root, col, rowsInQuestion());
  refreshGrid();
  // showCell refreshes mText with the new content of the edited cell without writing it back.
  showCell(sCol, sRow);
}

void TMultiLanguageScriptPE::b_delInvalidClick() {
  if (refuseOnTextPage("Löschen nur in der Tabelle möglich."))
    return;
  if (!fDialogs.confirm(QStringLiteral("Wollen Sie wirklich alle ungültigen Felder löschen?")))
    return;
  const int deleted = lang::deleteInvalidRows(fTable, Root, rowsInQuestion());
  refreshGrid();
  showCell(sCol, sRow);
  fDialogs.information(QStringLiteral("%1 Zeile(n) gelöscht!").arg(deleted));
}

void TMultiLanguageScriptPE::b_clearEmptyClick() {
  if (refuseOnTextPage("Löschen nur in der Tabelle möglich."))
    return;
  const int col = leftmostSelectedColumn();
  if (col == 0) {
    fDialogs.message(QStringLiteral("Setzen Sie den Cursor auf eine Sprach - Zelle."));
    return;
  }
  if (!fDialogs.confirm(QStringLiteral("Es wird die Sprache [%1] für den Vergleich herangezogen.\n\n"
                                       "Wollen Sie wirklich alle leeren Felder löschen?")
                            .arg(fTable.languageName(col))))
    return;
  const int deleted = lang::deleteEmptyRows(fTable, col, rowsInQuestion());
  refreshGrid();
  showCell(sCol, sRow);
  fDialogs.information(QStringLiteral("%1 Zeile(n) gelöscht!").arg(deleted));
}

void TMultiLanguageScriptPE::b_compareLngClick() {
  if (refuseOnTextPage("Vergleich nur in Tabelle möglich."))
    return;
  bool ok1 = false, ok2 = false;
  // The entries are table column numbers. Non-numbers return silently, without a message.
  const int col1 = e_lng1->text().trimmed().toInt(&ok1);
  const int col2 = e_lng2->text().trimmed().toInt(&ok2);
  // A column number below 1 names no language.
  if (!ok1 || !ok2 || col1 < 1 || col2 < 1)
    return;
  if (!fDialogs.confirm(QStringLiteral("Sprache [%1] wird mit Sprache [%2] verglichen.\n\n"
                                       "Wollen Sie mit dem Vergleich fortfahren?")
                            .arg(fTable.languageName(col1), fTable.languageName(col2))))
    return;
  const QStringList diff = lang::compareLanguages(fTable, col1, col2, rowsInQuestion());
  if (diff.isEmpty())
    fDialogs.information(QStringLiteral("Kein Unterschied gefunden"));
  else
    fDialogs.information(QStringLiteral("Unterschiede in folgenden Zuweisungszielen:\n\n") + diff.join(QLatin1Char('\n')));
}

void TMultiLanguageScriptPE::e_rowEnter() {
  if (refuseOnTextPage("Sprung zu Spalte nur in Tabelle möglich."))
    return;
  bool ok = false;
  const int row = e_row->text().trimmed().toInt(&ok);
  if (!ok || row <= 0)
    return;
  // Example: with a rowCount of 5, rows 1 to 4 exist and 5 is reported as missing.
  if (row >= fTable.rowCount()) {
    fDialogs.message(QStringLiteral("Die Zeile %1 gibt es nicht.").arg(row));
    return;
  }
  setCurrentRow(row);
}

void TMultiLanguageScriptPE::e_objectEnter() {
  if (refuseOnTextPage("Suche nur in Tabelle möglich."))
    return;
  const int row = fTable.findTarget(e_object->text());
  // A target that is not found leaves the selection where it is.
  if (row > 0)
    setCurrentRow(row);
}

void TMultiLanguageScriptPE::b_replaceClick() {
  if (refuseOnTextPage("Setzen des Platzhalters nur in der Tabelle möglich."))
    return;
  const int col = leftmostSelectedColumn();
  if (col == 0) {
    fDialogs.message(
        QStringLiteral("Setzen Sie den Cursor auf eine Zelle in die Sie den Platzhalter einsetzen möchten."));
    return;
  }
  if (!fDialogs.confirm(QStringLiteral("Es wird die Sprache [%1] ersetzt.\n\n"
                                       "Wollen Sie mit dem Einsetzen des Platzhalters fortfahren?")
                            .arg(fTable.languageName(col))))
    return;
  lang::fillPlaceholders(fTable, col, rowsInQuestion());
  refreshGrid();
  showCell(sCol, sRow);
}

void TMultiLanguageScriptPE::b_loadClick() {
  const auto file = fDialogs.dlg_open(proposedFileName());
  if (!file)
    return;
  QStringList lines;
  QString error;
  // A read error is shown and nothing on either page is changed.
  if (!lang::readScriptFile(*file, lines, &error)) {
    fDialogs.error(error);
    return;
  }
  // The lines go to whichever page is shown. The check that follows refuses with a message on the
  // code page.
  if (onTablePage())
    stringsToSG(lines);
  else
    setCodeLines(lines);
  bValidClick();
}

void TMultiLanguageScriptPE::b_saveClick() {
  const auto file = fDialogs.dlg_save(proposedFileName());
  if (!file)
    return;
  if (onTablePage())
    setCodeLines(lang::sgToStrings(fTable));
  QString error;
  if (!lang::writeScriptFile(*file, codeLines(), &error))
    fDialogs.error(error);
}

void TMultiLanguageScriptPE::b_delScriptClick() {
  if (!fDialogs.confirm(QStringLiteral("Soll wirklich das gesamte Skript gelöscht werden?")))
    return;
  // Both forms are emptied, along with the edited position.
  mCode->clear();
  fTable = lang::ScriptTable();
  showCell(-1, -1);
  refreshGrid();
}

void TMultiLanguageScriptPE::pcChange(int index) {
  // When the tab has not really changed, nothing is converted.
  if (index == fPage)
    return;
  fPage = index;
  // The page now shown is filled from the other form.
  if (pc->widget(index) == tsGrid)
    stringsToSG(codeLines());
  else
    setCodeLines(lang::sgToStrings(fTable));
}

// ---------------------------------------------------------------- drag and drop

bool TMultiLanguageScriptPE::sgDragOver(QObject* source, int acol, int arow) const {
  // Only drags that started in this grid are taken. The target must be a language cell in a data
  // row, never the target column or the header.
  return (source == sg || source == sg->viewport()) && acol > 0 && arow > 0 && arow < fTable.rowCount() &&
         acol < fTable.columnCount();
}

void TMultiLanguageScriptPE::sgDragDrop(int acol, int arow) {
  const QString text = fTable.cell(SourceCol, SourceRow);
  // An empty source cell is not copied.
  if (text.isEmpty() || !sgCellAllowEdit(acol, arow))
    return;
  fTable.setCell(acol, arow, text);
  if (QTableWidgetItem* item = sg->item(arow - 1, acol))
    item->setText(forDisplay(text));
  // When the drop lands on the cell being edited, mText is refreshed without being written back.
  if (acol == sCol && arow == sRow)
    showCell(sCol, sRow);
  sgAutoExpand();
}

// ---------------------------------------------------------------- events

bool TMultiLanguageScriptPE::sgKeyPress(QKeyEvent* key) {
  switch (key->key()) {
  case Qt::Key_Delete:
    // Clearing mText empties the edited cell through mTextChange, and the row may then go.
    mText->clear();
    sgAutoDelete();
    return true;
  case Qt::Key_Tab: case Qt::Key_Backtab: case Qt::Key_PageUp: case Qt::Key_PageDown:
  case Qt::Key_End: case Qt::Key_Home: case Qt::Key_Left: case Qt::Key_Right:
  case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_ScrollLock:
    // Navigation keys stay with the grid.
    return false;
  case Qt::Key_Return: case Qt::Key_Enter:
    // Return and Enter move to the editor.
    mText->setFocus();
    return true;
  default:
    break;
  }
  // Typing in the grid types into the cell editor.
  const bool commandKey = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  // Keys with Ctrl, Alt or Meta, and keys that give no printable text, are left to the grid.
  if (commandKey || key->text().isEmpty() || !key->text().at(0).isPrint())
    return false;
  mText->setFocus();
  mText->moveCursor(QTextCursor::End);
  // A copy of the key goes to mText with the caret at its end, so typing in the grid appends to
  // the cell.
  QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                 static_cast<ushort>(key->count()));
  QCoreApplication::sendEvent(mText, &copy);
  return true;
}

bool TMultiLanguageScriptPE::sgMouse(QEvent* event) {
  switch (event->type()) {
  case QEvent::MouseButtonPress: {
    auto* m = static_cast<QMouseEvent*>(event);
    const QModelIndex at = sg->indexAt(m->position().toPoint());
    SourceCol = SourceRow = -1;
    // Only a left press on a language cell records a drag source. Other presses clear it.
    if (m->button() == Qt::LeftButton && at.isValid() && at.column() > 0) {
      SourceCol = at.column();
      SourceRow = at.row() + 1;
      fPressPos = m->position().toPoint();
    }
    return false;
  }
  case QEvent::MouseMove: {
    auto* m = static_cast<QMouseEvent*>(event);
    // A drag starts only with the left button held and after moving at least 4 px, counted as
    // Manhattan length.
    if (SourceCol < 1 || !(m->buttons() & Qt::LeftButton) ||
        (m->position().toPoint() - fPressPos).manhattanLength() < 4)
      return false;
    auto* drag = new QDrag(sg);
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kCellMime), QByteArray::number(SourceCol) + ',' + QByteArray::number(SourceRow));
    drag->setMimeData(mime);
    // exec returns when the drag ends, and the source is cleared so the next move cannot start
    // another drag.
    drag->exec(Qt::CopyAction);
    SourceCol = SourceRow = -1;
    return true;
  }
  case QEvent::DragEnter:
  case QEvent::DragMove: {
    auto* d = static_cast<QDragMoveEvent*>(event);
    const QModelIndex at = sg->indexAt(d->position().toPoint());
    // Only this editor's format, over a valid target, is accepted.
    if (d->mimeData()->hasFormat(QString::fromLatin1(kCellMime)) &&
        sgDragOver(d->source(), at.column(), at.row() + 1))
      d->acceptProposedAction();
    else
      d->ignore();
    return true;
  }
  case QEvent::Drop: {
    auto* d = static_cast<QDropEvent*>(event);
    const QModelIndex at = sg->indexAt(d->position().toPoint());
    if (sgDragOver(d->source(), at.column(), at.row() + 1)) {
      sgDragDrop(at.column(), at.row() + 1);
      d->acceptProposedAction();
    }
    return true;
  }
  default:
    return false;
  }
}

bool TMultiLanguageScriptPE::eventFilter(QObject* watched, QEvent* event) {
  if (watched == sg) {
    if (event->type() == QEvent::KeyPress)
      return sgKeyPress(static_cast<QKeyEvent*>(event));
  } else if (watched == sg->viewport()) {
    // After a resize the widths are recomputed. sgMouse then returns false, so the viewport still
    // handles the event.
    if (event->type() == QEvent::Resize)
      setColWidths();
    return sgMouse(event);
  }
  return QDialog::eventFilter(watched, event);
}

void TMultiLanguageScriptPE::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  centerOnScreen(this);
}

void TMultiLanguageScriptPE::reject() {
  // Esc or closing asks whether to save. Yes ends with Accepted, so the changes are kept.
  if (fDialogs.confirm(QStringLiteral("Speichern?")))
    done(Accepted);
  else
    QDialog::reject();
}

bool TMultiLanguageScriptPE::takeResult(int result, QStringList& script) {
  if (result != Accepted)
    return false;
  // When the code page is shown, its lines are parsed into the table before the script is taken.
  if (!onTablePage())
    stringsToSG(codeLines());
  script = lang::sgToStrings(fTable);
  return true;
}

bool editScript(QStringList& script, QWidget* root, const LangToolDialogs* dialogs) {
  // Owned by the application, not by root (whose controls it would join),
  // yet above root, which may itself stay on top (the log window).
  TMultiLanguageScriptPE editor(nullptr, dialogs);
  editor.Root = root;
  keepAbove(&editor, root);
  editor.stringsToSG(script);
  // The script is replaced only when the editor was accepted.
  const int result = editor.exec();
  return editor.takeResult(result, script);
}
