#pragma once
// The language script editor: one window's script as a table (a row per
// target, a column per language) or as plain text. It checks the targets
// against the live window (`Root`, only read), reads the window's texts
// into a language, compares languages, removes invalid or untranslated
// rows, marks missing translations, and loads and saves script files. Its
// own texts are German and fixed; it carries no translation component.
#include <QDialog>
#include <QPoint>
#include <QStringList>

#include "gui/langtooldialogs.h"
#include "lang/scripttable.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTableWidget;

namespace Ui {
class TMultiLanguageScriptPE;
}

class TMultiLanguageScriptPE : public QDialog {
  Q_OBJECT
public:
  // "Abbrechen": the edits are discarded without a question.
  static constexpr int Abort = 3;

  // dialogs: the boxes and questions; none given: real dialogs over this
  // window.
  explicit TMultiLanguageScriptPE(QWidget* parent = nullptr, const LangToolDialogs* dialogs = nullptr);
  ~TMultiLanguageScriptPE() override;

  // The window whose objects the targets name (only read).
  QWidget* Root = nullptr;
  int sCol = -1, sRow = -1;          // the cell mText edits
  int SourceCol = -1, SourceRow = -1; // where a drag began

  // --- components ---
  QTabWidget* pc;
  QWidget* tsGrid;
  QWidget* tsMemo;
  QTableWidget* sg;
  QSplitter* sClient;
  QPlainTextEdit* mText;
  QPlainTextEdit* mCode;
  QPushButton *bOK, *bAbort, *bnewlang, *bdellang, *bValid, *bRead, *b_delInvalid, *b_clearEmpty,
      *b_compareLng, *b_load, *b_save, *b_replace, *b_delScript, *b_generate;
  QCheckBox* cbAll;
  QLineEdit *e_lng1, *e_lng2, *e_row, *e_object;

  // --- operations ---
  void stringsToSG(const QStringList& source);
  void sgToStrings(QStringList& dest) const;
  void setColWidths();
  void DeleteRow(int index);
  void DeleteCol(int index);
  void sgAutoExpand();
  void sgAutoDelete();
  bool sgCellAllowEdit(int acol, int arow) const;
  void sgMySelectCell(int acol, int arow);
  // The table as it stands (row 0 the header).
  const lang::ScriptTable& table() const { return fTable; }
  // After the window closed with `result`: on OK the script becomes the
  // table's content (rebuilt from the text first when the text page is
  // shown) and the answer is true; otherwise script stays as it was.
  bool takeResult(int result, QStringList& script);

  // --- handlers ---
  void bnewlangClick();
  void bdellangClick();
  void bValidClick();
  void bReadClick();
  void b_delInvalidClick();
  void b_clearEmptyClick();
  void b_compareLngClick();
  void e_rowEnter();
  void e_objectEnter();
  void b_replaceClick();
  void b_loadClick();
  void b_saveClick();
  void b_delScriptClick();
  void pcChange(int index);
  void mTextChange();
  // Drag and drop between language cells (grid coordinates).
  bool sgDragOver(QObject* source, int acol, int arow) const;
  void sgDragDrop(int acol, int arow);

  // Cancel (close box, Esc) asks "Speichern?"; Yes closes with OK.
  void reject() override;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override; // centred on the screen

private:
  bool onTablePage() const;
  bool refuseOnTextPage(const char* text);
  lang::RowRange rowsInQuestion() const;
  int leftmostSelectedColumn() const;
  QStringList codeLines() const;
  void setCodeLines(const QStringList& lines);
  // Shows fTable in sg (the widget's rows are the table's rows from 1 on).
  void refreshGrid();
  void showCell(int col, int row);
  void setCurrentRow(int row);
  bool sgKeyPress(QKeyEvent* key);
  bool sgMouse(QEvent* event);
  QString proposedFileName() const;

  Ui::TMultiLanguageScriptPE* ui;
  LangToolDialogs fDialogs;
  lang::ScriptTable fTable;
  bool fFilling = false;  // mText is being filled from the table
  QPoint fPressPos;
  int fPage = 0;
};

// Opens the editor modally on script with root as the window it belongs
// to. OK (or Yes to "Speichern?") replaces script by the editor's content
// and answers true; otherwise script stays and the answer is false.
bool editScript(QStringList& script, QWidget* root, const LangToolDialogs* dialogs = nullptr);
