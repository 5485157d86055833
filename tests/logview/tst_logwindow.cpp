// The log window on the offscreen platform: red error lines and the filter,
// following the log as the engine writes it, emptying, saving and printing
// (to PDF, read back with pdftotext), its languages, and the tray's "Log".
#include <QtTest>

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>

#include "config/datamodule.h"
#include "engine/joblog.h"
#include "gui/backupwindow.h"
#include "gui/langtemplateexport.h"
#include "gui/logreport.h"
#include "gui/logwindow.h"
#include "gui/trayshell.h"
#include "lang/konstanten.h"
#include "lang/langtarget.h"
#include "lang/langtemplate.h"
#include "lang/multilanguage.h"
#include "testenv.h"

namespace {

// An empty view splits to one empty string, which the check below drops, so it gives an empty
// list; "a\nb\n" gives ["a", "b"].
QStringList viewLines(const Tf_log& w) {
  QStringList lines = w.re_log->toPlainText().split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.constLast().isEmpty()) lines.removeLast(); // after the last line end
  return lines;
}

// Whether every character of the view's line is pure red.
bool isRed(const Tf_log& w, int line) {
  // Every fragment of the block must have exactly the foreground QColor(255, 0, 0); a missing or
  // empty line counts as not red.
  const QTextBlock b = w.re_log->document()->findBlockByNumber(line);
  if (!b.isValid() || b.text().isEmpty()) return false;
  for (auto it = b.begin(); !it.atEnd(); ++it)
    if (it.fragment().charFormat().foreground().color() != QColor(255, 0, 0)) return false;
  return true;
}

bool atBottom(const Tf_log& w) {
  const QScrollBar* bar = w.re_log->verticalScrollBar();
  // A view too short to scroll has a maximum of 0, so it never counts as at the bottom; the text
  // cursor must also sit at the end.
  return bar->maximum() > 0 && bar->value() == bar->maximum() && w.re_log->textCursor().atEnd();
}

QString run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  // Returns an empty string when the program does not finish within 60 seconds or exits non-zero,
  // so the callers' checks on its output then fail.
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return QString();
  return QString::fromUtf8(p.readAllStandardOutput());
}

// A desktop that the tray window can live in without a real tray.
class QuietShell : public TrayShell {
public:
  // The window sees a tray; every question is declined and every other call does nothing.
  bool trayAvailable() override { return true; }
  void addIcon(const QIcon&, const QString&) override {}
  void modifyIcon(const QIcon&, const QString&) override {}
  void removeIcon() override {}
  void setMenu(QMenu*) override {}
  bool confirm(const QString&) override { return false; }
  void information(const QString&) override {}
  void warning(const QString&) override {}
  void printLine(const QString&) override {}
  void stopService(const QString&) override {}
  void quitApplication() override {}
};

} // namespace

class TstLogWindow : public QObject {
  Q_OBJECT
  QTemporaryDir fDir;
  std::unique_ptr<Tf_log> fWin;
  QStringList fAsked, fErrors;
  bool fAnswer = false;
  // What the save-file question answers; left empty, it reads as a cancelled dialog.
  std::optional<QString> fSaveTo;

  QString logPath() const { return fDir.filePath("data/log.txt"); }

  // Destroys any earlier window and routes the new window's questions, save name, printer choice
  // and error messages to this fixture's fields before it is shown, so no real dialog opens; the
  // printer question is always declined.
  Tf_log& open() {
    fWin = std::make_unique<Tf_log>(logPath());
    fWin->askYesNo = [this](const QString& q) {
      fAsked << q;
      return fAnswer;
    };
    fWin->askSaveFileName = [this] { return fSaveTo; };
    fWin->askPrinter = [](QPrinter&) { return false; };
    fWin->showError = [this](const QString& e) { fErrors << e; };
    fWin->openFromTray();
    return *fWin;
  }

  // Writes lines as the engine does.
  void engineWrites(const QString& subject, const QString& text) {
    // A new JobLog with no collector appends one line to the watched file for each call. As
    // checked in followsTheGrowingLog, ("FirebirdServer", "Service restarted") gives a line
    // holding "FirebirdServer -> Service restarted ".
    JobLog log;
    log.setLogFilePath(logPath());
    log.setCollector(nullptr);
    log.writeLog(subject, text);
  }

private slots:
  void initTestCase() {
    QVERIFY(fDir.isValid());
    QVERIFY(QDir(fDir.path()).mkdir("data"));
    // The global data module lives for the whole run; cleanupTestCase deletes it and clears the
    // pointer.
    dm_data = new Tdm_data;
    dm_data->startServer = false;
  }
  void cleanupTestCase() {
    delete dm_data;
    dm_data = nullptr;
  }
  // Each test starts with no language set, no log file, "no" as the answer and a cancelled save
  // name.
  void init() {
    dm_data->lngSync.setLanguage(QString());
    QFile::remove(logPath());
    fAsked.clear();
    fErrors.clear();
    fAnswer = false;
    fSaveTo.reset();
  }
  // Destroys the test's window, so the next open builds a fresh one.
  void cleanup() { fWin.reset(); }

  // The line between two plain lines: red or not, and shown under the filter
  // only when red.
  void errorLinesRedAndFiltered_data() {
    // Only the capitals ERR mark an error, anywhere in the line, even inside a file name; "err"
    // and "Error" do not.
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("red");
    QTest::newRow("ERROR inside") << "[24.12.2013 02:00:41]  /db/a.fdb -> Server ERROR 335544344 " << true;
    QTest::newRow("ERR: text") << "[24.12.2013 02:00:41]  /db/a.fdb -> ERR: Backup nicht möglich! " << true;
    QTest::newRow("ERR in a file name") << "[24.12.2013 02:00:41]  /db/ERRATA.FDB -> 2013122402_ERRATA.cab " << true;
    QTest::newRow("err small") << "[24.12.2013 02:00:41]  /db/a.fdb -> err: no marker " << false;
    QTest::newRow("Error mixed") << "[24.12.2013 02:00:41]  /db/a.fdb -> Error without marker " << false;
  }
  void errorLinesRedAndFiltered() {
    QFETCH(QString, line);
    QFETCH(bool, red);
    // The plain lines around the tested one show that red does not spread to its neighbours.
    QVERIFY(testenv::writeFile(logPath(), "plain before \r\n" + line.toUtf8() + "\r\nplain after \r\n"));
    Tf_log& w = open();
    QCOMPARE(viewLines(w), (QStringList{"plain before ", line, "plain after "}));
    QCOMPARE(isRed(w, 0), false);
    QCOMPARE(isRed(w, 1), red);
    QCOMPARE(isRed(w, 2), false);

    // A click on the filter rebuilds the view, and what it shows is also what shownLines gives;
    // the second click brings all three lines back.
    w.cb_onlyErrors->click();
    QCOMPARE(viewLines(w), red ? QStringList{line} : QStringList());
    QCOMPARE(w.shownLines(), viewLines(w));
    if (red) QVERIFY(isRed(w, 0));
    w.cb_onlyErrors->click();
    QCOMPARE(viewLines(w).size(), 3);
  }

  // Ticked, the view follows what the engine writes and ends at the last
  // line; unticked, it stays until the filter is clicked or the window is
  // opened again.
  void followsTheGrowingLog() {
    // Two hundred lines make the view long enough to scroll, which atBottom needs.
    for (int i = 0; i < 200; ++i) engineWrites("/db/a.fdb", QStringLiteral("archive %1").arg(i));
    Tf_log& w = open();
    QVERIFY(w.isVisible());
    QCOMPARE(viewLines(w).size(), 200);
    QTRY_VERIFY(atBottom(w));

    engineWrites("/db/a.fdb", "ERR: Backup der Datenbank war nicht möglich!");
    engineWrites("FirebirdServer", "Service restarted");
    // New lines arrive through the file watcher's events, so the count is polled.
    QTRY_COMPARE(viewLines(w).size(), 202);
    QVERIFY(viewLines(w).last().contains("FirebirdServer -> Service restarted "));
    QVERIFY(isRed(w, 200));
    QTRY_VERIFY(atBottom(w));

    // Unticked, the spy proves the watcher reported the change, and two rounds of events give any
    // queued handling its chance, yet the view keeps its 202 lines.
    w.cb_refresh->setChecked(false);
    QSignalSpy notices(w.JvChangeNotify1, &QFileSystemWatcher::fileChanged);
    engineWrites("/db/b.fdb", "ERR: second");
    QTRY_VERIFY(notices.count() > 0);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(viewLines(w).size(), 202);

    // The filter click reads the whole file again, so the line written while unticked now shows
    // beside the earlier error.
    w.cb_onlyErrors->click();
    QCOMPARE(viewLines(w).size(), 2);
    QVERIFY(viewLines(w).last().contains("ERR: second"));

    // A hidden window is not updated; opening it from the tray reads the file again.
    w.hide();
    engineWrites("/db/c.fdb", "ERR: third");
    QCoreApplication::processEvents();
    QCOMPARE(viewLines(w).size(), 2);
    w.openFromTray();
    QCOMPARE(viewLines(w).size(), 3);
  }

  void clearAsksFirst_data() {
    QTest::addColumn<bool>("fileThere");
    QTest::addColumn<bool>("yes");
    QTest::newRow("no") << true << false;
    QTest::newRow("yes") << true << true;
    QTest::newRow("yes, file missing") << false << true;
  }
  void clearAsksFirst() {
    QFETCH(bool, fileThere);
    QFETCH(bool, yes);
    const QByteArray content = "[24.12.2013 02:00:41]  /db/a.fdb -> x \r\n";
    if (fileThere) QVERIFY(testenv::writeFile(logPath(), content));
    Tf_log& w = open();
    fAnswer = yes;
    // The question is asked once with the text of MSG_DEL_LOG whatever the answer, and no error is
    // reported even when the file was missing.
    w.b_clear->click();
    QCOMPARE(fAsked, QStringList{getMessageText("MSG_DEL_LOG")});
    QCOMPARE(testenv::readFile(logPath()), yes ? QByteArray() : content);
    QCOMPARE(viewLines(w).size(), yes ? 0 : 1);
    QCOMPARE(fErrors, QStringList());
    // Followed on from the new, empty file.
    engineWrites("/db/a.fdb", "after clearing");
    // Cleared, the view holds only the new line; declined, it holds the old line and the new.
    QTRY_COMPARE(viewLines(w).size(), yes ? 1 : 2);
  }

  // Saving takes the shown lines only, as plain text; cancelled, nothing.
  void savesShownLines() {
    QVERIFY(testenv::writeFile(logPath(), "one \r\nERR: two \r\nthree \r\nERROR four \r\n"));
    Tf_log& w = open();
    const QString target = fDir.filePath("saved.txt");
    // fSaveTo is still empty here, which is a cancel, so nothing is written.
    w.b_save->click();
    QVERIFY(!QFile::exists(target));
    fSaveTo = target;
    w.cb_onlyErrors->click();
    w.b_save->click();
    // With the filter on, only the two ERR lines are written, each ending in CR LF.
    QCOMPARE(testenv::readFile(target), QByteArray("ERR: two \r\nERROR four \r\n"));
    fSaveTo = fDir.filePath("no/such/folder/saved.txt");
    w.b_save->click();
    QCOMPARE(fErrors.size(), 1);
  }

  // The translators' template holds the window's own controls only: the
  // save dialog, once used, hangs below the window with Qt's controls in
  // it, and neither they nor the dialog become targets, nor do they pass
  // as valid ones.
  void templateIgnoresTheSaveDialog() {
    Tf_log w(logPath());
    QStringList first, second;
    generateTemplate(w.lng, &w, [&](QStringList& script, QWidget*) {
      first = script;
      return false;
    });
    QVERIFY(lang::namesTarget(first, "b_save.Caption"));
    // The click below opens the save dialog modally and blocks. This call is queued before it,
    // waits until the file dialog is the active modal widget and closes it, so the click returns.
    QTimer::singleShot(0, [] {
      QTRY_VERIFY(qobject_cast<QFileDialog*>(QApplication::activeModalWidget()));
      QApplication::activeModalWidget()->close();
    });
    w.b_save->click();
    // The closed dialog stays a child of the window, which is what the second template must pass
    // over.
    QVERIFY(w.findChild<QFileDialog*>());
    generateTemplate(w.lng, &w, [&](QStringList& script, QWidget*) {
      second = script;
      return false;
    });
    QCOMPARE(second, first);
    QVERIFY(lang::targetExists(&w, "b_save.Caption"));
    // Names of Qt's controls inside the dialog, and the dialog's own name, are no targets.
    for (const char* target : {"lookInLabel.Caption", "backButton.Hint", "listView.Hint", "dlg_save.Hint"})
      QVERIFY2(!lang::targetExists(&w, target), target);
  }

  // Three pages of A4 with title, date, lines in order and "Seite n";
  // with the filter only the error lines.
  void printsPages_data() {
    QTest::addColumn<bool>("onlyErrors");
    QTest::newRow("all lines") << false;
    QTest::newRow("error lines") << true;
  }
  void printsPages() {
    QFETCH(bool, onlyErrors);
    // The page checks read the PDF with pdfinfo and pdftotext; without them the test fails rather
    // than skips.
    QVERIFY2(!QStandardPaths::findExecutable("pdftotext").isEmpty(), "pdftotext (poppler-utils) is missing");
    QPrinter probe(QPrinter::HighResolution);
    probe.setOutputFormat(QPrinter::PdfFormat);
    TLogReport::setupPrinter(probe);
    // Lines per page come from a printer set up the same way as the real one below.
    const int perPage = TLogReport().linesPerPage(probe);
    QVERIFY(perPage > 20);

    // Every line an error under the filter: three pages either way.
    const int lines = 2 * perPage + perPage / 2;
    QByteArray log;
    // Two and a half pages of lines: with perPage 50 that is 125 lines on pages of 50, 50 and 25.
    // Under the filter each plain line gets an error line, so the file holds 250 lines but only
    // the 125 error lines print.
    for (int i = 0; i < lines; ++i) {
      // Numbers are padded to four digits, the same padding the order check below looks for.
      log += QStringLiteral("[24.12.2013 02:00:41]  /db/a.fdb -> line %1 ").arg(i, 4, 10, QChar('0')).toUtf8();
      log += "\r\n";
      if (onlyErrors) log += "[24.12.2013 02:00:42]  /db/a.fdb -> ERR: error " + QByteArray::number(i) + " \r\n";
    }
    QVERIFY(testenv::writeFile(logPath(), log));
    Tf_log& w = open();
    if (onlyErrors) w.cb_onlyErrors->click();

    const QString pdf = fDir.filePath(onlyErrors ? "errors.pdf" : "all.pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    TLogReport::setupPrinter(printer);
    printer.setOutputFileName(pdf);
    QVERIFY(w.printTo(printer));
    QCOMPARE(fErrors, QStringList());

    const QString info = run("pdfinfo", {pdf});
    QVERIFY2(info.contains(QRegularExpression("Pages:\\s+3\\n")), qPrintable(info));
    QVERIFY2(info.contains("(A4)"), qPrintable(info));
    const QString text = run("pdftotext", {"-layout", pdf, "-"});
    // The title appears once on each of the three pages, and so does today's date in logDateFormat
    // of the system locale.
    QCOMPARE(text.count("Log Norvik Backup"), 3);
    const QString today = QLocale::system().toString(QDate::currentDate(), logDateFormat(QLocale::system()));
    QCOMPARE(text.count(today), 3);
    for (int page = 1; page <= 3; ++page) QVERIFY(text.contains(QStringLiteral("Seite %1").arg(page)));
    QVERIFY(!text.contains("Seite 4"));
    const QString marker = onlyErrors ? QStringLiteral("ERR: error %1\n") : QStringLiteral("line %1\n");
    // Each line is searched for after the previous one, so a missing line or one out of order
    // fails.
    qsizetype at = 0;
    for (int i = 0; i < lines; ++i) {
      const QString wanted = onlyErrors ? marker.arg(i) : marker.arg(i, 4, 10, QChar('0'));
      const qsizetype found = text.indexOf(wanted, at);
      QVERIFY2(found >= 0, qPrintable("missing or out of order: " + wanted));
      at = found + wanted.size();
    }
    QCOMPARE(text.contains("-> line "), !onlyErrors);

    // The print dialog's page range: pages 2 and 3 only.
    printer.setPrintRange(QPrinter::PageRange);
    printer.setFromTo(2, 3);
    QVERIFY(w.printTo(printer));
    const QString part = run("pdftotext", {"-layout", pdf, "-"});
    QVERIFY(run("pdfinfo", {pdf}).contains(QRegularExpression("Pages:\\s+2\\n")));
    QVERIFY(!part.contains("Seite 1") && part.contains("Seite 2") && part.contains("Seite 3"));
    QVERIFY(!part.contains(onlyErrors ? marker.arg(0) : marker.arg(0, 4, 10, QChar('0'))));
  }

  void captionsByLanguage_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("captions"); // title, refresh, clear, save, print, filter
    QTest::newRow("german") << "german"
                            << QStringList{"Log", "Aktualisieren", "Löschen", "Speichern", "Drucken",
                                           "Nur Fehlermeldungen"};
    QTest::newRow("english") << "english"
                             << QStringList{"Log", "Update", "Delete", "Save", "Print", "Only Error Messages"};
    QTest::newRow("french") << "french"
                            << QStringList{"Log", "Mise à jour", "Effacer", "Enregistrer", "Imprimer",
                                           "Seul. messages d'erreur"};
    QTest::newRow("italian") << "italian"
                             << QStringList{"Log", "Aggiorna", "Elimina", "Salva", "Stampa", "Solo messaggi di errore"};
    QTest::newRow("czech") << "czech"
                           << QStringList{"Protokol", "Aktualizovat", "Smazat", QString::fromUtf8("Uložit"), "Tisk",
                                          QString::fromUtf8("Jen chybová hlášení")};
    // The row named outdoor expects the German captions, the texts the window was designed with.
    QTest::newRow("outdoor keeps the design texts")
        << "outdoor"
        << QStringList{"Log", "Aktualisieren", "Löschen", "Speichern", "Drucken", "Nur Fehlermeldungen"};
  }
  void captionsByLanguage() {
    QFETCH(QString, language);
    QFETCH(QStringList, captions);
    // The language is set before the window is built.
    dm_data->lngSync.setLanguage(language);
    Tf_log& w = open();
    QCOMPARE((QStringList{w.windowTitle(), w.cb_refresh->text(), w.b_clear->text(), w.b_save->text(),
                          w.b_print->text(), w.cb_onlyErrors->text()}),
             captions);
    // The printed title is the window caption followed by the product name, as "Log Norvik Backup"
    // in printsPages.
    QCOMPARE(w.rep_log->ppLabel1->text(), captions.first() + QStringLiteral(" Norvik Backup")); // the print's title
    QVERIFY(w.cb_refresh->isChecked());
    QVERIFY(!w.cb_onlyErrors->isChecked());
    QVERIFY(w.re_log->isReadOnly());
  }

  // The tray's "Log" makes the window once, shows it modally and keeps it.
  void trayOpensOneWindow() {
    QuietShell shell;
    Tf_backup tray(&shell, QStringList());
    QVERIFY(!tray.logWindow());
    // The first trigger creates the window; before it, logWindow gives null.
    tray.pmi_log->trigger();
    Tf_log* first = tray.logWindow();
    QVERIFY(first);
    QVERIFY(first->isVisible());
    QVERIFY(first->isModal());
    QVERIFY(first->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    first->cb_onlyErrors->setChecked(true);
    first->hide();
    // A second trigger shows the same window again instead of building another, so the filter
    // ticked before hiding is still ticked.
    tray.pmi_log->trigger();
    QCOMPARE(tray.logWindow(), first);
    QVERIFY(first->isVisible());
    QVERIFY(first->cb_onlyErrors->isChecked()); // kept between showings
  }
};

QTEST_MAIN(TstLogWindow)
#include "tst_logwindow.moc"
