// The translators' tools on real windows under the offscreen platform: the
// template export on the restore window and on small windows, and the
// script editor's buttons with recorded boxes and answers.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QToolBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QCheckBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "gui/langtemplateexport.h"
#include "gui/langwidgetadapter.h"
#include "gui/restorewindow.h"
#include "gui/scripteditor.h"
#include "lang/langtemplate.h"
#include "lang/multilanguage.h"
#include "lang/scriptfile.h"
#include "testdoubles.h"

namespace {

// The boxes a tool showed and the answers it gets.
struct Recorder {
  QStringList messages;   // plain and information boxes
  QStringList errors;
  QStringList questions;  // Yes/No
  bool answer = true;
  std::optional<QString> text, file;
  QStringList textAsked;  // the captions of the input boxes
  QStringList fileOffered;

  LangToolDialogs dialogs() {
    LangToolDialogs d;
    d.message = [this](const QString& t) { messages << t; };
    d.information = [this](const QString& t) { messages << t; };
    d.error = [this](const QString& t) { errors << t; };
    d.confirm = [this](const QString& t) {
      questions << t;
      return answer;
    };
    d.askText = [this](const QString& caption, const QString&) {
      textAsked << caption;
      return text;
    };
    d.dlg_open = d.dlg_save = [this](const QString& proposed) {
      fileOffered << proposed;
      return file;
    };
    return d;
  }
};

} // namespace

// A window with a script, a labelled edit and a button.
class Tf_sample : public QWidget {
  Q_OBJECT
public:
  explicit Tf_sample(const QStringList& script) {
    setObjectName("f_sample");
    setWindowTitle("Muster");
    auto* layout = new QVBoxLayout(this);
    x = new QLabel("X", this);
    x->setObjectName("x");
    b_ok = new QPushButton("OK", this);
    b_ok->setObjectName("b_ok");
    layout->addWidget(x);
    layout->addWidget(b_ok);
    lng = new TMultilanguage(this);
    lng->replaceScript(script);
  }
  QLabel* x;
  QPushButton* b_ok;
  TMultilanguage* lng;
};

class TstLangTools : public QObject {
  Q_OBJECT

  QTemporaryDir fDir;
  QString fOldDir;

  // The editor as the export opens it, confirmed at once.
  static EditScriptFn confirmInEditor(Recorder& rec) {
    return [&rec](QStringList& script, QWidget* root) {
      const LangToolDialogs d = rec.dialogs();
      TMultiLanguageScriptPE ed(nullptr, &d);
      ed.Root = root;
      ed.stringsToSG(script);
      return ed.takeResult(QDialog::Accepted, script);
    };
  }

  static QStringList added(const QStringList& before, const QStringList& after) {
    return after.mid(before.size());
  }

private slots:
  void initTestCase() {
    installLangWidgetAdapter();
    QVERIFY(fDir.isValid());
    fOldDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(fDir.path()));
  }
  void cleanupTestCase() { QDir::setCurrent(fOldDir); }
  void init() { QDir(fDir.path()).mkpath("lng/created"); }
  void cleanup() { QDir(fDir.filePath("lng")).removeRecursively(); }

  // The restore window's script names its caption, labels, actions and the
  // menu: only what it misses is appended, once, and nothing for the tool
  // bar's items. Cancelled, nothing is written but the lines stay.
  void exportRestoreWindow() {
    testdoubles::RecordingPrompts prompts;
    Tf_restore w(nullptr, &prompts);
    const QStringList before = w.lng->Script();
    Recorder rec;
    QStringList edited;
    const auto cancel = [&](QStringList& script, QWidget* root) {
      edited = script;
      return root == &w && false;
    };
    QCOMPARE(exportLanguageTemplate(&w, rec.dialogs(), cancel), TemplateExport::Cancelled);
    QCOMPARE(rec.messages, QStringList{"Classname: Tf_restore"});
    QCOMPARE(edited, w.lng->Script());
    const QStringList lines = added(before, w.lng->Script());
    for (const char* line : {"Label1.Hint = ''", "Label3.Hint = ''", "fe_backup.Hint = ''", "cb_pagesize.Hint = ''",
                             "m_output.Hint = ''", "ActionToolBar1.Hint = ''"})
      QVERIFY2(lines.contains(line), line);
    for (const QString& line : lines) {
      const QString target = line.left(line.indexOf(" = ''"));
      QVERIFY2(line.endsWith(" = ''") && !lang::namesTarget(before, target), qPrintable(line));
      QCOMPARE(lines.count(line), 1);
      QVERIFY2(!target.contains("Items["), qPrintable(line));  // the menu is named m_daten
    }
    QVERIFY(!lines.contains("Caption = ''"));
    // Edit boxes hold the user's text, and only a window shows its title.
    for (const char* line : {"fe_backup.Caption = ''", "cb_pagesize.Caption = ''", "m_output.Caption = ''",
                             "ActionMainMenuBar1.Caption = ''"})
      QVERIFY2(!lines.contains(line), line);
    QVERIFY(!QFile::exists("lng/created/Tf_restore.ini"));

    // A second run finds nothing missing.
    const QStringList afterFirst = w.lng->Script();
    QCOMPARE(exportLanguageTemplate(&w, rec.dialogs(), cancel), TemplateExport::Cancelled);
    QCOMPARE(w.lng->Script(), afterFirst);
  }

  // The top-level items of a main menu bar get a line unless their own
  // name reaches them; separators and tool bar items get none.
  void exportMenuBarItems() {
    Tf_sample w({"[german]", "Caption = ''", "x.Caption = ''", "x.Hint = ''", "b_ok.Caption = ''", "b_ok.Hint = ''"});
    auto* bar = new QMenuBar(&w);
    bar->setObjectName("mm_main");
    bar->addMenu("Datei");
    bar->addSeparator();
    bar->addAction("Hilfe");
    bar->addMenu("Extras")->setObjectName("m_extras");
    auto* tools = new QToolBar(&w);
    tools->setObjectName("tb_main");
    tools->addAction("Drucken");
    const QStringList before = w.lng->Script();
    Recorder rec;
    exportLanguageTemplate(&w, rec.dialogs(), [](QStringList&, QWidget*) { return false; });
    QCOMPARE(added(before, w.lng->Script()),
             (QStringList{"mm_main.Hint = ''", "mm_main.Items[0].Caption = ''", "mm_main.Items[2].Caption = ''",
                          "m_extras.Caption = ''", "m_extras.Hint = ''", "tb_main.Hint = ''"}));
  }

  // A line without the blank before "=" does not name its target; the
  // window's own caption is named by "Caption ".
  void exportProbeNeedsBlank() {
    Tf_sample w({"[german]", "x.Caption='a'", "Caption = 'Muster'", "b_ok.caption = 'OK'"});
    const QStringList before = w.lng->Script();
    Recorder rec;
    exportLanguageTemplate(&w, rec.dialogs(), [](QStringList&, QWidget*) { return false; });
    QCOMPARE(added(before, w.lng->Script()), (QStringList{"x.Caption = ''", "x.Hint = ''", "b_ok.Hint = ''"}));
  }

  // An empty script: confirmed in the editor, the file holds the five
  // sections in the editor's column order, each with every target; the
  // file is UTF-8 with CR LF and the editor's "Skript laden" reads it.
  void exportEmptyScript() {
    Tf_sample w({});
    Recorder rec;
    QCOMPARE(exportLanguageTemplate(&w, rec.dialogs(), confirmInEditor(rec)), TemplateExport::Written);
    const QStringList targets{"Caption", "x.Caption", "x.Hint", "b_ok.Caption", "b_ok.Hint"};
    QStringList expected;
    for (const char* section : {"german", "french", "italian", "english", "czech"}) {
      if (!expected.isEmpty()) expected << "";
      expected << QStringLiteral("[%1]").arg(section);
      for (const QString& t : targets)
        expected << t + " = ''";
    }
    QCOMPARE(w.lng->Script(), expected);
    QFile f("lng/created/Tf_sample.ini");
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), expected.join("\r\n").toUtf8() + "\r\n");

    const LangToolDialogs d = rec.dialogs();
    TMultiLanguageScriptPE loader(nullptr, &d);
    loader.Root = &w;
    rec.file = QDir::current().filePath("lng/created/Tf_sample.ini");
    loader.b_loadClick();
    QCOMPARE(rec.fileOffered.last(), QString("Tf_sample.ini"));
    QCOMPARE(lang::sgToStrings(loader.table()), expected);
  }

  // No folder lng/created: a clear error, the script keeps its lines.
  void exportWithoutFolder() {
    QDir(fDir.filePath("lng")).removeRecursively();
    Tf_sample w({});
    Recorder rec;
    QCOMPARE(exportLanguageTemplate(&w, rec.dialogs(), confirmInEditor(rec)), TemplateExport::WriteFailed);
    QCOMPARE(rec.errors.size(), 1);
    QVERIFY(rec.errors[0].contains("lng/created"));
    QVERIFY(w.lng->Script().contains("b_ok.Hint = ''"));
  }

  void exportWithoutLanguage() {
    QWidget w;
    Recorder rec;
    bool edited = false;
    QCOMPARE(exportLanguageTemplate(&w, rec.dialogs(), [&](QStringList&, QWidget*) { return edited = true; }),
             TemplateExport::NoLanguage);
    QCOMPARE(rec.messages, (QStringList{"Classname: QWidget", "Keine Language - Komponente vorhanden!"}));
    QVERIFY(!edited);
  }

  // What the key runs: the real boxes and the real editor, answered here.
  void exportWithRealDialogs() {
    Tf_sample w({"[german]", "Caption = 'Muster'"});
    QStringList seen;
    QTimer answer;
    answer.setInterval(10);
    connect(&answer, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        seen << box->text();
        box->button(QMessageBox::Ok)->click();
      } else if (auto* ed = qobject_cast<TMultiLanguageScriptPE*>(modal)) {
        seen << ed->windowTitle();
        ed->bOK->click();
      }
    });
    answer.start();
    exportLanguageTemplate(&w);
    QCOMPARE(seen, (QStringList{"Classname: Tf_sample", "TMultiLanguage - Scripteditor"}));
    QStringList written;
    QVERIFY(lang::readScriptFile("lng/created/Tf_sample.ini", written));
    QCOMPARE(written, (QStringList{"[german]", "Caption = 'Muster'", "x.Caption = ''", "x.Hint = ''",
                                   "b_ok.Caption = ''", "b_ok.Hint = ''"}));
  }

  // The editor comes up above the window it was opened from, also when
  // that one stays on top (the log window), yet is no part of it.
  void editorAboveItsWindow() {
    Tf_sample w({"[german]", "Caption = 'Muster'"});
    w.setWindowFlag(Qt::WindowStaysOnTopHint);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QWindow* transientFor = nullptr;
    bool onTop = false, child = true;
    QTimer::singleShot(0, [&] {
      QTRY_VERIFY(qobject_cast<TMultiLanguageScriptPE*>(QApplication::activeModalWidget()));
      auto* ed = static_cast<TMultiLanguageScriptPE*>(QApplication::activeModalWidget());
      transientFor = ed->windowHandle()->transientParent();
      onTop = ed->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
      child = ed->parent() != nullptr;
      ed->bAbort->click();
    });
    Recorder rec;
    const LangToolDialogs d = rec.dialogs();
    QStringList script = w.lng->Script();
    QVERIFY(!editScript(script, w.x, &d));
    QCOMPARE(transientFor, w.windowHandle());
    QVERIFY(onTop);
    QVERIFY(!child);
  }

  // ------------------------------------------------------------ the editor

  // Validation against the root: all rows, or only the selected one.
  void validate() {
    Tf_sample root({});
    Recorder rec;
    const LangToolDialogs d = rec.dialogs();
    TMultiLanguageScriptPE ed(nullptr, &d);
    ed.Root = &root;
    ed.stringsToSG({"[german]", "b_ok.Caption = 'OK'", "nope.Caption = ''", "b_ok.Bogus = ''", "x.Hint = ''"});
    ed.bValidClick();
    QCOMPARE(rec.messages.takeLast(), QString("Fehler in folgenden Zuweisungszielen:\n\n(2) nope.Caption\n(3) b_ok.Bogus"));
    ed.cbAll->setChecked(false);
    ed.sg->setCurrentCell(0, 1);  // row 1
    rec.messages.clear();
    ed.bValidClick();
    QCOMPARE(rec.messages, QStringList{"Alle Komponenten gefunden"});
    ed.sg->setCurrentCell(2, 0);  // row 3
    ed.bValidClick();
    QCOMPARE(rec.messages.last(), QString("Fehler in folgenden Zuweisungszielen:\n\n(3) b_ok.Bogus"));

    ed.pc->setCurrentWidget(ed.tsMemo);
    ed.bValidClick();
    QCOMPARE(rec.messages.last(), QString("Validieren nur in der Tabelle möglich."));
  }

  // Five languages compared with the default columns 1 and 9: every row
  // whose first language has a text differs.
  void compareDefaults() {
    Recorder rec;
    const LangToolDialogs d = rec.dialogs();
    TMultiLanguageScriptPE ed(nullptr, &d);
    ed.stringsToSG({"[german]", "a = 'A'", "b = ''", "c = 'C  '", "[english]", "[french]", "[italian]", "[czech]"});
    QCOMPARE(ed.e_lng1->text(), QString("1"));
    QCOMPARE(ed.e_lng2->text(), QString("9"));
    ed.b_compareLngClick();
    QCOMPARE(rec.questions, QStringList{"Sprache [german] wird mit Sprache [] verglichen.\n\n"
                                        "Wollen Sie mit dem Vergleich fortfahren?"});
    QCOMPARE(rec.messages, QStringList{"Unterschiede in folgenden Zuweisungszielen:\n\n(1) a: A --> \n(3) c: C   --> "});

    // Columns 2 and 3 agree; a column number of 0 or text asks nothing.
    ed.e_lng1->setText("2");
    ed.e_lng2->setText("3");
    ed.b_compareLngClick();
    QCOMPARE(rec.messages.last(), QString("Kein Unterschied gefunden"));
    rec.questions.clear();
    for (const char* bad : {"0", "x", "-1"}) {
      ed.e_lng2->setText(bad);
      ed.b_compareLngClick();
    }
    QVERIFY(rec.questions.isEmpty());
  }

  // Deleting invalid rows and rows empty in a language, with their counts;
  // "No" deletes nothing.
  void deleteRows() {
    Tf_sample root({});
    Recorder rec;
    const LangToolDialogs d = rec.dialogs();
    TMultiLanguageScriptPE ed(nullptr, &d);
    ed.Root = &root;
    const QStringList script{"[german]", "nope.Caption = 'a'", "gone.Hint = 'b'", "x.Caption = 'c'",
                             "b_ok.Caption = ''", "[english]", "x.Caption = 'C'"};
    ed.stringsToSG(script);
    rec.answer = false;
    ed.b_delInvalidClick();
    QCOMPARE(ed.table(), lang::stringsToSG(script));
    QVERIFY(rec.messages.isEmpty());

    rec.answer = true;
    ed.b_delInvalidClick();
    QCOMPARE(rec.questions.last(), QString("Wollen Sie wirklich alle ungültigen Felder löschen?"));
    QCOMPARE(rec.messages.last(), QString("2 Zeile(n) gelöscht!"));
    QCOMPARE(ed.table().target(1), QString("x.Caption"));
    QCOMPARE(ed.table().target(2), QString("b_ok.Caption"));
    QCOMPARE(ed.table().rowCount(), 4);

    // The target column is no language.
    ed.sg->setCurrentCell(0, 0);
    ed.b_clearEmptyClick();
    QCOMPARE(rec.messages.last(), QString("Setzen Sie den Cursor auf eine Sprach - Zelle."));
    ed.sg->setCurrentCell(0, 1);
    ed.b_clearEmptyClick();
    QCOMPARE(rec.questions.last(), QString("Es wird die Sprache [german] für den Vergleich herangezogen.\n\n"
                                           "Wollen Sie wirklich alle leeren Felder löschen?"));
    QCOMPARE(rec.messages.last(), QString("1 Zeile(n) gelöscht!"));
    QCOMPARE(lang::sgToStrings(ed.table()), (QStringList{"[german]", "x.Caption = 'c'", "", "[english]", "x.Caption = 'C'"}));
    QCOMPARE(ed.sg->rowCount(), 2);  // the target and the empty row
  }

  // The placeholder fills the empty cells of the chosen language (only the
  // selected row without "Alle"); the language read out from the root.
  void placeholderAndReadOut() {
    Tf_sample root({});
    Recorder rec;
    const LangToolDialogs d = rec.dialogs();
    TMultiLanguageScriptPE ed(nullptr, &d);
    ed.Root = &root;
    ed.stringsToSG({"[german]", "x.Caption = ''", "b_ok.Caption = ''", "[english]", "x.Caption = ''", "b_ok.Caption = 'OK'"});
    ed.sg->setCurrentCell(0, 2);
    ed.b_replaceClick();
    QCOMPARE(rec.questions.last(), QString("Es wird die Sprache [english] ersetzt.\n\n"
                                           "Wollen Sie mit dem Einsetzen des Platzhalters fortfahren?"));
    QCOMPARE(ed.table().cell(2, 1), QString("<$$>"));
    QCOMPARE(ed.table().cell(2, 2), QString("OK"));
    QCOMPARE(ed.sg->item(0, 2)->text(), QString("<$$>"));

    ed.cbAll->setChecked(false);
    ed.sg->setCurrentCell(1, 1);
    ed.bReadClick();
    QCOMPARE(rec.questions.last(), QString("Es wird die Sprache [german] ausgelesen.\n\n"
                                           "Wollen Sie mit dem Auslesen fortfahren?"));
    QCOMPARE(ed.table().cell(1, 1), QString());
    QCOMPARE(ed.table().cell(1, 2), QString("OK"));
    ed.cbAll->setChecked(true);
    ed.bReadClick();
    QCOMPARE(ed.table().cell(1, 1), QString("X"));
  }

  // A UTF-16 file goes into the table, an exported UTF-8 file too, then the
  // validation runs; saving writes UTF-16 with a mark.
  void loadAndSave() {
    Tf_sample root({});
    Recorder rec;
    const LangToolDialogs d = rec.dialogs();
    TMultiLanguageScriptPE ed(nullptr, &d);
    ed.Root = &root;
    const QStringList script{"[german]", "x.Caption = 'Größe'", "", "[english]", "x.Caption = 'Size'"};
    QVERIFY(lang::writeScriptFile("utf16.ini", script));
    QVERIFY(lang::writeTemplateFile("utf8.ini", script));
    for (const char* file : {"utf16.ini", "utf8.ini"}) {
      ed.b_delScriptClick();
      QCOMPARE(ed.table().columnCount(), 1);
      rec.file = QString::fromLatin1(file);
      ed.b_loadClick();
      QCOMPARE(lang::sgToStrings(ed.table()), script);
      QCOMPARE(rec.messages.last(), QString("Alle Komponenten gefunden"));
    }
    QCOMPARE(rec.fileOffered.last(), QString("Tf_sample.ini"));

    // On the text page the file replaces the text.
    ed.pc->setCurrentWidget(ed.tsMemo);
    ed.mCode->clear();
    ed.b_loadClick();
    QCOMPARE(ed.mCode->toPlainText(), script.join('\n'));

    // Back on the table page, an edit there is saved.
    ed.pc->setCurrentWidget(ed.tsGrid);
    ed.sg->setCurrentCell(0, 2);
    ed.mText->setPlainText("Size\nof page");
    rec.file = QStringLiteral("saved.ini");
    ed.b_saveClick();
    QStringList read;
    QVERIFY(lang::readScriptFile("saved.ini", read));
    QCOMPARE(read.last(), QString("x.Caption = 'Size\\nof page'"));
    QFile f("saved.ini");
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().startsWith("\xFF\xFE"));

    // A file that cannot be read leaves the table as it was.
    const lang::ScriptTable kept = ed.table();
    rec.file = QStringLiteral("none.ini");
    ed.b_loadClick();
    QVERIFY(rec.errors.last().contains("none.ini"));
    QCOMPARE(ed.table(), kept);
  }

  // Languages added and removed; rows found by number and by target; the
  // pages convert into each other.
  void languagesPagesAndNavigation() {
    Recorder rec;
    const LangToolDialogs d = rec.dialogs();
    TMultiLanguageScriptPE ed(nullptr, &d);
    ed.stringsToSG({"[german]", "a = 'x'", "b = 'y'", "[english]", "a = 'X'"});
    rec.text = "czech";
    ed.bnewlangClick();
    rec.text = "German";
    ed.bdellangClick();
    rec.text = "Objekt";  // the target column is no language
    ed.bdellangClick();
    QCOMPARE(rec.textAsked, (QStringList{"Neue Sprache", "Sprache löschen", "Sprache löschen"}));
    QCOMPARE(lang::sgToStrings(ed.table()),
             (QStringList{"[english]", "a = 'X'", "b = ''", "", "[czech]", "a = ''", "b = ''"}));
    QCOMPARE(ed.sg->columnCount(), 3);

    ed.e_row->setText("2");
    QTest::keyClick(ed.e_row, Qt::Key_Return);
    QCOMPARE(ed.sg->currentRow(), 1);
    QCOMPARE(ed.sRow, 2);
    ed.e_row->setText("9");
    ed.e_rowEnter();
    QCOMPARE(rec.messages.last(), QString("Die Zeile 9 gibt es nicht."));
    QCOMPARE(ed.sRow, 2);
    ed.e_object->setText("A");
    ed.e_objectEnter();
    QCOMPARE(ed.sRow, 1);

    // The text page gets the table's script; edited there, it comes back.
    ed.pc->setCurrentWidget(ed.tsMemo);
    QCOMPARE(ed.mCode->toPlainText(), QString("[english]\na = 'X'\nb = ''\n\n[czech]\na = ''\nb = ''"));
    ed.bnewlangClick();
    QCOMPARE(rec.textAsked.size(), 3);  // language buttons do nothing there
    ed.e_rowEnter();
    QCOMPARE(rec.messages.last(), QString("Sprung zu Spalte nur in Tabelle möglich."));
    ed.mCode->setPlainText("[czech]\nc = 'z'");
    ed.pc->setCurrentWidget(ed.tsGrid);
    QCOMPARE(lang::sgToStrings(ed.table()), (QStringList{"[czech]", "c = 'z'"}));
  }

  // Typing in the grid types into the cell editor; a target typed twice
  // says so and stays; the last row stays empty.
  void cellEditing() {
    Recorder rec;
    const LangToolDialogs d = rec.dialogs();
    TMultiLanguageScriptPE ed(nullptr, &d);
    ed.stringsToSG({"[german]", "ab = 'x'"});
    ed.show();
    ed.sg->setCurrentCell(1, 0);  // the empty last row
    QTest::keyClicks(ed.sg, "AB");
    QCOMPARE(ed.mText->toPlainText(), QString("AB"));
    QCOMPARE(rec.messages, QStringList{"\"AB\" wurde schon in Zeile 1 definiert!"});
    QCOMPARE(ed.table().target(2), QString("AB"));
    QCOMPARE(ed.table().rowCount(), 4);
    QCOMPARE(ed.sg->rowCount(), 3);

    // Delete empties the cell; a row left empty goes, and what is typed
    // next makes a new row instead of overwriting the row that moved up.
    ed.stringsToSG({"[german]", "ab = 'x'", "cd = ''", "ef = 'z'"});
    ed.sg->setCurrentCell(1, 0);
    ed.sg->setFocus();
    QTest::keyClick(ed.sg, Qt::Key_Delete);
    QCOMPARE(ed.sg->rowCount(), 3);
    QTest::keyClicks(ed.sg, "gh");
    QCOMPARE(lang::sgToStrings(ed.table()), (QStringList{"[german]", "ab = 'x'", "ef = 'z'", "gh = ''"}));
    QCOMPARE(ed.sg->rowCount(), 4);
  }

  // Dropping a language cell onto another copies its text, never from or
  // into the target column.
  void dragAndDrop() {
    Recorder rec;
    const LangToolDialogs d = rec.dialogs();
    TMultiLanguageScriptPE ed(nullptr, &d);
    ed.stringsToSG({"[german]", "a = 'x'", "b = ''", "[english]"});
    ed.SourceCol = 1;
    ed.SourceRow = 1;
    QVERIFY(ed.sgDragOver(ed.sg, 2, 2));
    QVERIFY(!ed.sgDragOver(ed.sg, 0, 2));
    QVERIFY(!ed.sgDragOver(&ed, 2, 2));
    ed.sgDragDrop(2, 2);
    QCOMPARE(ed.table().cell(2, 2), QString("x"));
    QCOMPARE(ed.table().cell(1, 1), QString("x"));
    ed.SourceRow = 2;  // an empty source changes nothing
    ed.sgDragDrop(2, 1);
    QCOMPARE(ed.table().cell(2, 1), QString());
  }

  // Esc asks "Speichern?": Yes takes the edits like OK, No keeps the
  // script; "Abbrechen" asks nothing.
  void closing_data() {
    QTest::addColumn<int>("how");  // 0 Esc, 1 Abbrechen, 2 OK
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<int>("asked");
    QTest::newRow("Esc, Yes") << 0 << true << true << 1;
    QTest::newRow("Esc, No") << 0 << false << false << 1;
    QTest::newRow("Abbrechen") << 1 << true << false << 0;
    QTest::newRow("OK") << 2 << false << true << 0;
  }

  void closing() {
    QFETCH(int, how);
    QFETCH(bool, answer);
    QFETCH(bool, taken);
    QFETCH(int, asked);
    Recorder rec;
    rec.answer = answer;
    const LangToolDialogs d = rec.dialogs();
    const QStringList original{"[german]", "; note", "a='x'"};
    QStringList script = original;
    QTimer::singleShot(0, [how] {
      auto* ed = qobject_cast<TMultiLanguageScriptPE*>(QApplication::activeModalWidget());
      QVERIFY(ed);
      ed->pc->setCurrentWidget(ed->tsMemo);
      ed->mCode->setPlainText("[german]\na = 'y'");
      if (how == 0)
        QTest::keyClick(ed->mCode, Qt::Key_Escape);
      else
        (how == 1 ? ed->bAbort : ed->bOK)->click();
    });
    QCOMPARE(editScript(script, nullptr, &d), taken);
    QCOMPARE(rec.questions.size(), asked);
    if (asked)
      QCOMPARE(rec.questions[0], QString("Speichern?"));
    QCOMPARE(script, taken ? (QStringList{"[german]", "a = 'y'"}) : original);
  }
};

QTEST_MAIN(TstLangTools)
#include "tst_langtools.moc"
