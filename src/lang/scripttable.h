#pragma once
// A language script as a table: one row per target, one column per
// language. Row 0 is the header ("Objekt", then the language names as the
// section headers spelled them); column 0 below it holds the targets. The
// script editor shows this table; the conversions and the checks against a
// live window live here so that they need no widget.
#include <QList>
#include <QString>
#include <QStringList>

class QObject;

namespace lang {

class ScriptTable {
public:
  // The header cell "Objekt" and one empty row.
  ScriptTable();

  int columnCount() const { return fColumns; }
  int rowCount() const { return static_cast<int>(fCells.size()); }
  // Empty outside the table.
  QString cell(int col, int row) const;
  // Ignored outside the table.
  void setCell(int col, int row, const QString& text);
  QString target(int row) const { return cell(0, row); }
  QString languageName(int col) const { return cell(col, 0); }

  // Only the header cell "Objekt" (no rows, no languages).
  void clear();
  void appendRow();
  int appendColumn(const QString& language);
  // Later rows (columns) move up by one; the header row and the target
  // column are never removed.
  void deleteRow(int row);
  void deleteCol(int col);
  // A row is appended when any cell of the last row holds text.
  void autoExpand();
  // Rows from 1 to the one before the last whose cells are all empty go.
  // trackedRow (if given) follows its row; when its row goes, it becomes
  // the last row (the empty one). Returns how many rows went.
  int autoDelete(int* trackedRow = nullptr);

  // The first language column (from 1 on) named `language`, case-blind; -1.
  int findLanguage(const QString& language) const;
  // The first target row (from 1 on) whose target equals `target`,
  // case-blind; -1. `except` is skipped.
  int findTarget(const QString& target, int except = -1) const;

  bool operator==(const ScriptTable& other) const = default;

private:
  QList<QStringList> fCells;  // rows of fColumns cells
  int fColumns = 1;
};

// The script as a table. Targets come in the order of their first
// appearance; a target of several sections shares one row; section names
// differing only in case share one column. Assignments before the first
// header go into a column with the empty name (written back as "[]", the
// section the translation pass reads them from). Ends with one empty row.
ScriptTable stringsToSG(const QStringList& source);

// The table as a script: per language column "[name]" and one line
// "target = 'value'" per row with a target, every value quoted, line breaks
// written as "\n"; an empty line between sections. Comments and the order
// of the loaded lines are not kept.
QStringList sgToStrings(const ScriptTable& table);

// A cell's line breaks as the script writes them (backslash-n).
QString escapeLineBreaks(QString text);

// The rows an operation of the editor looks at: all rows from 1 on, or one.
struct RowRange {
  int first = 1;
  int last = -1;  // inclusive; -1: up to the last row
  static RowRange all() { return {}; }
  static RowRange single(int row) { return {row, row}; }
};

// "(row) target" for every row in range with a target that does not exist
// on root.
QStringList invalidTargets(const ScriptTable& table, QObject* root, RowRange rows);
// Fills column col of every row in range with a target by the target's
// current value on root (empty when it does not resolve).
void readOutLanguage(ScriptTable& table, QObject* root, int col, RowRange rows);
// Deletes the rows in range whose target does not exist on root; the count.
int deleteInvalidRows(ScriptTable& table, QObject* root, RowRange rows);
// Deletes the rows in range with a target whose cell in col is empty.
int deleteEmptyRows(ScriptTable& table, int col, RowRange rows);
// "(row) target: first --> second" for every row in range whose cells in
// col1 and col2 differ after trailing blanks are removed (a column beyond
// the last reads as empty cells).
QStringList compareLanguages(const ScriptTable& table, int col1, int col2, RowRange rows);
// The text that marks a missing translation.
inline const char* kPlaceholder = "<$$>";
// Puts the placeholder into every empty cell of col in range whose row has a
// target; the count.
int fillPlaceholders(ScriptTable& table, int col, RowRange rows);

} // namespace lang
