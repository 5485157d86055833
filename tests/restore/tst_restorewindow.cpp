// The restore window under the offscreen platform, against the running
// server: a restore and a re-creation run off the GUI thread, the steps
// reach the status bar in order and the server's lines the memo, the
// inputs are disabled (and closing refused) during the run and enabled
// after it; captions and modes in two languages.
#include <QtTest>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>

#include "config/datamodule.h"
#include "fbtestdb.h"
#include "firebird/fbservices.h"
#include "gui/filenameedit.h"
#include "gui/restorewindow.h"
#include "lang/konstanten.h"
#include "menuaccelerators.h"
#include "testdoubles.h"
#include "testenv.h"

namespace {

using testdoubles::RecordingPrompts;

QString text(const char* key) { return getMessageText(QString::fromLatin1(key)); }


} // namespace

class TstRestoreWindow : public QObject {
  Q_OBJECT

  Tdm_data* fData = nullptr;
  QString fDir;

  // Starts the run, checks the window while it runs and waits for its end.
  // The steps the status bar showed, in order.
  static QStringList runAndWatch(Tf_restore& w) {
    QStringList steps;
    QObject::connect(w.procedure(), &RestoreProcedure::statusText, &w, [&steps, &w](int panel, const QString&) {
      if (panel == RestoreProcedure::StepPanel) steps << w.statusPanel(0);
    }, Qt::QueuedConnection);
    QSignalSpy finished(&w, &Tf_restore::runFinished);
    w.a_restore->trigger();
    [&] {
      QVERIFY(w.isRunning());
      QVERIFY(!w.fe_database->isEnabled());
      QVERIFY(!w.fe_backup->isEnabled());
      QVERIFY(!w.cb_pagesize->isEnabled());
      QVERIFY(!w.a_restore->isEnabled());
      QVERIFY(!w.close()); // refused while the run goes on
      QVERIFY(w.isVisible());
    }();
    finished.wait(300000);
    QCoreApplication::processEvents();
    return steps;
  }

private slots:
  void initTestCase() {
    fData = new Tdm_data;
    dm_data = fData;
    QVERIFY(!testdoubles::useTestServer(*fData).user.isEmpty());
    fDir = testenv::makeServerWritableDir(QStringLiteral("restorewin"));
    QVERIFY(!fDir.isEmpty());
  }
  void cleanupTestCase() {
    dm_data = nullptr;
    delete fData;
    if (!fDir.isEmpty()) QDir(fDir).removeRecursively();
  }

  void restoreRun() {
    const QString db = fDir + "/src.fdb", gbk = fDir + "/2013122402_SRC.gbk";
    QCOMPARE(fbtestdb::createDatabase(db, 12), QString());
    fb::ServiceClient service;
    QVERIFY(service.backup({"localhost", fData->connectUsr, fData->connectPwd}, db, gbk, false).ok);

    RecordingPrompts prompts;
    Tf_restore w(nullptr, &prompts);
    QCOMPARE(w.windowTitle(), QString("Restore"));
    QVERIFY(w.fe_backup->isEnabled());
    QCOMPARE(w.cb_pagesize->currentText(), QString("8192"));
    w.fe_backup->setText(gbk);
    w.fe_database->setText(fDir + "/new.fdb");
    w.cb_pagesize->setCurrentText("16384");
    w.show();
    w.cb_pagesize->setFocus();
    const QStringList steps = runAndWatch(w);
    // The keyboard focus is back where it was, so Esc works without a click.
    QCOMPARE(w.focusWidget(), static_cast<QWidget*>(w.cb_pagesize));

    QCOMPARE(w.lastOutcome(), RestoreOutcome::Done);
    QCOMPARE(steps, (QStringList{text("MSG_RESTORE"), text("MSG_PROCESSING"), text("MSG_COPY"), text("MSG_DONE")}));
    QVERIFY2(w.m_output->toPlainText().contains(fb::kRestoreSuccess, Qt::CaseInsensitive),
             qPrintable(w.m_output->toPlainText().right(400)));
    QVERIFY(w.fe_backup->isEnabled() && w.fe_database->isEnabled() && w.cb_pagesize->isEnabled());
    QVERIFY(w.a_restore->isEnabled());
    QCOMPARE(fbtestdb::countRows(fDir + "/new.fdb"), 12);
    QCOMPARE(fbtestdb::pageSize(fDir + "/new.fdb"), QString("16384"));
    QVERIFY(w.close());
  }

  void recreateRun() {
    const QString db = fDir + "/MAIN.FDB";
    QCOMPARE(fbtestdb::createDatabase(db, 7), QString());
    RecordingPrompts prompts; // "No" to keeping the old database
    Tf_restore w(nullptr, &prompts);
    w.setRecreateDB(true);
    QCOMPARE(w.windowTitle(), QString("Backup / Restore"));
    QVERIFY(!w.fe_backup->isEnabled());
    w.fe_database->setText(db);
    w.cb_pagesize->setCurrentText("4096");
    w.show();
    const QStringList steps = runAndWatch(w);

    QCOMPARE(w.lastOutcome(), RestoreOutcome::Done);
    QCOMPARE(steps, (QStringList{QString(), text("MSG_BACKUP"), text("MSG_RESTORE"), text("MSG_DONE")}));
    const QString memo = w.m_output->toPlainText();
    QVERIFY2(memo.contains(fb::kRestoreSuccess, Qt::CaseInsensitive), qPrintable(memo.right(400)));
    QVERIFY(!w.fe_backup->isEnabled()); // stays off in this mode
    QVERIFY(w.fe_database->isEnabled());
    QCOMPARE(prompts.questions, QStringList{text("MSG_SAVE_OLD")});
    QCOMPARE(fbtestdb::countRows(db), 7);
    QCOMPARE(fbtestdb::pageSize(db), QString("4096"));
  }

  // The server's lines are long (paths, table names); the memo must show
  // each from its start and, at the end of a run, the newest line.
  void outputShowsWholeLinesAndTheLast() {
    Tf_restore w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QString longLine = QStringLiteral("gbak: restoring index RDB$PRIMARY1 of table ") + QString(300, QLatin1Char('X')) +
                             QStringLiteral(" in C:/data/firma/sicherung/datenbank.fdb");
    for (int i = 0; i < 60; ++i)
      emit w.procedure()->outputLine(i % 3 ? QStringLiteral("gbak: line %1").arg(i) : longLine);
    emit w.procedure()->outputLine(QStringLiteral("gbak: finishing, closing, and going home"));
    QCoreApplication::processEvents();
    QPlainTextEdit* memo = w.m_output;
    // Nothing hidden to the right: no horizontal scrolling at all.
    QCOMPARE(memo->horizontalScrollBar()->maximum(), 0);
    QCOMPARE(memo->horizontalScrollBar()->value(), 0);
    // The last line is in view.
    QTextCursor last(memo->document()->lastBlock());
    const QRect lastRect = memo->cursorRect(last);
    QVERIFY2(memo->viewport()->rect().contains(lastRect),
             qPrintable(QStringLiteral("last line at y=%1, viewport height %2").arg(lastRect.y()).arg(memo->viewport()->height())));
    QVERIFY(memo->verticalScrollBar()->value() > 0);
  }

  void captions_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("label2");
    QTest::addColumn<QString>("label3");
    QTest::addColumn<QString>("close");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("recreateTitle");
    QTest::newRow("german") << "german" << "Datenbank" << QString::fromUtf8("Seiten Grösse") << QString::fromUtf8("S&chließen")
                            << "Restore" << "Backup / Restore";
    QTest::newRow("english") << "english" << "Databank" << "Page size" << "C&lose" << "Restore" << "Backup / Restore";
    QTest::newRow("italian") << "italian" << "Database" << "Dimensione pagina" << "&Chiudi" << "Ripristino"
                             << "Backup / Ripristino";
    QTest::newRow("czech") << "czech" << QString::fromUtf8("Databáze") << QString::fromUtf8("Velikost stránky")
                           << QString::fromUtf8("&Zavřít") << QString::fromUtf8("Obnovení")
                           << QString::fromUtf8("Záloha / Obnovení");
    QTest::newRow("- keeps the design texts") << "-" << "Datenbank" << QString::fromUtf8("Seiten Grösse")
                                              << QString::fromUtf8("S&chließen") << "Restore" << "Backup / Restore";
  }
  void captions() {
    QFETCH(QString, language);
    QFETCH(QString, label2);
    QFETCH(QString, label3);
    QFETCH(QString, close);
    QFETCH(QString, title);
    QFETCH(QString, recreateTitle);
    fData->lngSync.setLanguage(language);
    Tf_restore w;
    QCOMPARE(w.objectName(), QString("f_restore"));
    QCOMPARE(w.Label2->text(), label2);
    QCOMPARE(w.Label3->text(), label3);
    QCOMPARE(w.a_close->text(), close);
    QCOMPARE(w.windowTitle(), title);
    const QStringList clashes = testmenus::duplicateAccelerators(&w);
    QVERIFY2(clashes.isEmpty(), qPrintable(clashes.join('\n')));
    const QList<QAction*> menus = w.ActionMainMenuBar1->actions();
    QCOMPARE(menus.size(), 1);
    QCOMPARE(menus[0]->menu()->actions().first(), w.a_restore);
    QCOMPARE(w.cb_pagesize->count(), 5);
    w.setRecreateDB(true);
    QCOMPARE(w.windowTitle(), recreateTitle);
    fData->lngSync.setLanguage("german");
  }
};

QTEST_MAIN(TstRestoreWindow)
#include "tst_restorewindow.moc"
