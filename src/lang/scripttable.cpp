/*
 * Holds a language script as a grid of strings and converts between that grid and the script's
 * lines. Row 0 and column 0 are headers that the edit methods keep, and appendRow and appendColumn
 * keep every row at fColumns cells. stringsToSG builds a table from parsed assignments, and
 * sgToStrings writes it back. Each free function that takes a RowRange first narrows it through
 * clip to rows from 1 to the last. Only then does it scan, read or delete rows against a live
 * object tree.
 */
#include "lang/scripttable.h"

#include "lang/langscript.h"
#include "lang/langtarget.h"

namespace lang {

namespace {

const QString kObjectHeader = QStringLiteral("Objekt");

// Trailing characters of code 32 and below removed.
QString trimRight(const QString& s) {
  qsizetype end = s.size();
  // Code 32 and below covers the space, tab and every control character.
  while (end > 0 && s.at(end - 1).unicode() <= 32)
    --end;
  return s.left(end);
}

// The inclusive row range clipped to the table's target rows.
std::pair<int, int> clip(const ScriptTable& t, RowRange rows) {
  const int first = qMax(1, rows.first);
  // A last of -1 means up to the final row, and first is raised to 1 so the header row is never
  // touched. Example: rows 0..5 with RowRange::single(9) gives first 9 and last 5, an empty loop.
  const int last = rows.last < 0 ? t.rowCount() - 1 : qMin(rows.last, t.rowCount() - 1);
  return {first, last};
}

} // namespace

ScriptTable::ScriptTable() {
  // clear leaves only the header row, so a new table has the header plus one empty target row
  // (rowCount 2).
  clear();
  appendRow();
}

QString ScriptTable::cell(int col, int row) const {
  if (row < 0 || row >= rowCount() || col < 0 || col >= fColumns)
    return QString();
  return fCells.at(row).at(col);
}

void ScriptTable::setCell(int col, int row, const QString& text) {
  if (row < 0 || row >= rowCount() || col < 0 || col >= fColumns)
    return;
  fCells[row][col] = text;
}

void ScriptTable::clear() {
  fColumns = 1;
  fCells = {QStringList{kObjectHeader}};
}

void ScriptTable::appendRow() {
  QStringList row;
  for (int c = 0; c < fColumns; ++c)
    row.append(QString());
  fCells.append(row);
}

int ScriptTable::appendColumn(const QString& language) {
  // The header row gets the language name and every other row an empty cell; returning fColumns
  // before the increment yields the new column's index.
  for (int r = 0; r < rowCount(); ++r)
    fCells[r].append(r == 0 ? language : QString());
  return fColumns++;
}

void ScriptTable::deleteRow(int row) {
  // Row 0 is excluded so the header stays; rows out of range are ignored.
  if (row >= 1 && row < rowCount())
    fCells.removeAt(row);
}

void ScriptTable::deleteCol(int col) {
  if (col < 1 || col >= fColumns)
    return;
  for (QStringList& row : fCells)
    row.removeAt(col);
  --fColumns;
}

void ScriptTable::autoExpand() {
  if (rowCount() <= 1) {
    appendRow();
    return;
  }
  // Only the last row is checked, so at most one row is added per call.
  for (const QString& c : fCells.constLast()) {
    if (!c.isEmpty()) {
      appendRow();
      return;
    }
  }
}

int ScriptTable::autoDelete(int* trackedRow) {
  int deleted = 0;
  bool trackedGone = false;
  // Scanning from the row before the last down to 1 keeps the indices of rows still to check valid
  // as rows go, and never removes the last row. Example: rows 1..4 with 2 and 3 empty and
  // trackedRow 4: row 3 goes and tracked becomes 3, then row 2 goes and tracked becomes 2.
  for (int r = rowCount() - 2; r >= 1; --r) {
    bool empty = true;
    for (const QString& c : fCells.at(r))
      empty = empty && c.isEmpty();
    if (!empty)
      continue;
    deleteRow(r);
    ++deleted;
    if (trackedRow && *trackedRow == r)
      trackedGone = true;
    else if (trackedRow && *trackedRow > r)
      --*trackedRow;
  }
  // A tracked row that was deleted moves to the final row, which the loop never removes.
  if (trackedGone)
    *trackedRow = rowCount() - 1;
  return deleted;
}

int ScriptTable::findLanguage(const QString& language) const {
  for (int c = 1; c < fColumns; ++c) {
    if (fCells.at(0).at(c).compare(language, Qt::CaseInsensitive) == 0)
      return c;
  }
  return -1;
}

int ScriptTable::findTarget(const QString& target, int except) const {
  for (int r = 1; r < rowCount(); ++r) {
    if (r != except && fCells.at(r).at(0).compare(target, Qt::CaseInsensitive) == 0)
      return r;
  }
  return -1;
}

ScriptTable stringsToSG(const QStringList& source) {
  ScriptTable t;
  // The constructor's empty row is dropped; rows are added only for the targets found.
  t.clear();
  int column = -1;
  Assignment a;
  for (const QString& raw : source) {
    const QString line = trimLine(raw);
    // Blank lines and lines starting with ';' are skipped as comments.
    if (line.isEmpty() || line.front() == QLatin1Char(';'))
      continue;
    if (line.front() == QLatin1Char('[')) {
      const QString name = sectionName(line);
      // Section names match case-blind, so "[EN]" and "[en]" fill one column, named as first
      // spelled.
      column = t.findLanguage(name);
      if (column < 0)
        column = t.appendColumn(name);
      continue;
    }
    if (!parseAssignment(line, a))
      continue;
    if (column < 0) {
      // Before the first header: the section with the empty name.
      column = t.findLanguage(QString());
      if (column < 0)
        column = t.appendColumn(QString());
    }
    // The same target in a later section reuses its row; within one section, a repeated target
    // overwrites the earlier value.
    int row = t.findTarget(a.target);
    if (row < 0) {
      t.appendRow();
      row = t.rowCount() - 1;
      t.setCell(0, row, a.target);
    }
    t.setCell(column, row, a.value);
  }
  // The table ends with one empty row, as a newly constructed table does.
  t.appendRow();
  return t;
}

QString escapeLineBreaks(QString text) {
  // CR LF is replaced first so that it becomes a single "\n" rather than two.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\\n"));
  text.replace(QLatin1Char('\r'), QStringLiteral("\\n"));
  text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
  return text;
}

QStringList sgToStrings(const ScriptTable& table) {
  QStringList out;
  for (int c = 1; c < table.columnCount(); ++c) {
    out.append(QStringLiteral("[%1]").arg(escapeLineBreaks(table.languageName(c))));
    for (int r = 1; r < table.rowCount(); ++r) {
      const QString target = table.target(r);
      // Rows without a target, such as the trailing empty row, are not written.
      if (target.isEmpty())
        continue;
      out.append(QStringLiteral("%1 = '%2'").arg(escapeLineBreaks(target), escapeLineBreaks(table.cell(c, r))));
    }
    // No empty line follows the last section.
    if (c < table.columnCount() - 1)
      out.append(QString());
  }
  return out;
}

QStringList invalidTargets(const ScriptTable& table, QObject* root, RowRange rows) {
  QStringList found;
  const auto [first, last] = clip(table, rows);
  for (int r = first; r <= last; ++r) {
    const QString target = table.target(r);
    if (!target.isEmpty() && !targetExists(root, target))
      found.append(QStringLiteral("(%1) %2").arg(r).arg(target));
  }
  return found;
}

void readOutLanguage(ScriptTable& table, QObject* root, int col, RowRange rows) {
  const auto [first, last] = clip(table, rows);
  for (int r = first; r <= last; ++r) {
    const QString target = table.target(r);
    if (!target.isEmpty())
      table.setCell(col, r, readTargetValue(root, target));
  }
}

int deleteInvalidRows(ScriptTable& table, QObject* root, RowRange rows) {
  auto [first, last] = clip(table, rows);
  int deleted = 0;
  // r advances only when nothing was deleted, because a deletion shifts the next row into r; last
  // shrinks with each deletion so the loop stays within the original rows.
  for (int r = first; r <= last;) {
    const QString target = table.target(r);
    if (!target.isEmpty() && !targetExists(root, target)) {
      table.deleteRow(r);  // the next row moves up into r
      --last;
      ++deleted;
    } else {
      ++r;
    }
  }
  return deleted;
}

int deleteEmptyRows(ScriptTable& table, int col, RowRange rows) {
  auto [first, last] = clip(table, rows);
  int deleted = 0;
  for (int r = first; r <= last;) {
    if (!table.target(r).isEmpty() && table.cell(col, r).isEmpty()) {
      table.deleteRow(r);
      --last;
      ++deleted;
    } else {
      ++r;
    }
  }
  return deleted;
}

QStringList compareLanguages(const ScriptTable& table, int col1, int col2, RowRange rows) {
  QStringList found;
  const auto [first, last] = clip(table, rows);
  for (int r = first; r <= last; ++r) {
    const QString a = table.cell(col1, r);
    const QString b = table.cell(col2, r);
    // Only trailing characters of code 32 and below are ignored; leading blanks and case still
    // count. Through cell, a column past the end reads as empty.
    if (trimRight(a) != trimRight(b))
      found.append(QStringLiteral("(%1) %2: %3 --> %4").arg(r).arg(table.target(r), a, b));
  }
  return found;
}

int fillPlaceholders(ScriptTable& table, int col, RowRange rows) {
  const auto [first, last] = clip(table, rows);
  int filled = 0;
  for (int r = first; r <= last; ++r) {
    // Rows without a target, including the trailing empty row, are left alone.
    if (!table.target(r).isEmpty() && table.cell(col, r).isEmpty()) {
      table.setCell(col, r, QString::fromLatin1(kPlaceholder));
      ++filled;
    }
  }
  return filled;
}

} // namespace lang
