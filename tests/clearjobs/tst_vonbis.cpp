// The date-range dialog: its pickers start on today, its texts follow the
// application's language, OK gives the range shown and Cancel none; asked
// from a job's thread, it is shown on the GUI thread and its answer reaches
// the job.
#include <QtTest>

#include <QDateEdit>
#include <QLabel>
#include <QPushButton>

#include <future>
#include <thread>

#include "config/datamodule.h"
#include "gui/dlg_vonbis.h"
#include "gui/trayprompts.h"

namespace {

// Runs `act` on the dialog once it is shown modally.
void whenShown(const std::function<void(Tdlg_vonbis*)>& act) {
  auto* poll = new QTimer;
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, [poll, act] {
    auto* dlg = qobject_cast<Tdlg_vonbis*>(QApplication::activeModalWidget());
    if (!dlg) return;
    poll->stop();
    poll->deleteLater();
    act(dlg);
  });
  poll->start();
}

} // namespace

class TstVonbis : public QObject {
  Q_OBJECT

  Tdm_data* fData = nullptr;

private slots:
  void initTestCase() {
    fData = new Tdm_data;
    dm_data = fData;
  }
  void cleanupTestCase() {
    dm_data = nullptr;
    delete fData;
  }

  void layoutAndStart() {
    Tdlg_vonbis dlg(nullptr, QDate(2024, 3, 10));
    QCOMPARE(dlg.objectName(), QString("dlg_vonbis"));
    QCOMPARE(dlg.de_von->date(), QDate(2024, 3, 10));
    QCOMPARE(dlg.de_bis->date(), QDate(2024, 3, 10));
    QVERIFY(dlg.b_ok->isDefault());
    QVERIFY(dlg.isModal());
    QCOMPARE(dlg.Label2->buddy(), dlg.de_von);
    QCOMPARE(dlg.Label1->buddy(), dlg.de_bis);
    Tdlg_vonbis today;
    QCOMPARE(today.de_von->date(), QDate::currentDate());
  }

  void texts_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("cancel");
    QTest::newRow("german") << "german" << "Dialog" << "von" << "bis" << "Abbrechen";
    QTest::newRow("english") << "english" << "Dialog" << "from" << "to" << "Cancel";
    QTest::newRow("french") << "french" << "Dialog" << "de" << QString::fromUtf8("à") << "Annuler";
    QTest::newRow("italian") << "italian" << "Dialogo" << "da" << "a" << "Annulla";
    QTest::newRow("czech") << "czech" << "Dialog" << "od" << "do"
                           << QString::fromUtf8("Zrušit");
    QTest::newRow("- keeps the design texts") << "-" << "Dialog" << "von" << "bis" << "Abbrechen";
  }
  void texts() {
    QFETCH(QString, language);
    QFETCH(QString, title);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, cancel);
    fData->lngSync.setLanguage(language);
    Tdlg_vonbis dlg;
    QCOMPARE(dlg.windowTitle(), title);
    QCOMPARE(dlg.Label2->text(), from);
    QCOMPARE(dlg.Label1->text(), to);
    QCOMPARE(dlg.b_ok->text(), QString("OK"));
    QCOMPARE(dlg.b_cancel->text(), cancel);
    // An open dialog follows a change of language.
    fData->lngSync.setLanguage("german");
    QCOMPARE(dlg.Label2->text(), QString("von"));
  }

  void answers_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("OK") << "b_ok";
    QTest::newRow("Cancel") << "b_cancel";
    QTest::newRow("Escape") << "escape";
  }
  // Through the tray's prompts from a job's thread: the dialog runs on the
  // GUI thread; OK brings the dates set in it, Cancel and Escape nothing.
  void answers() {
    QFETCH(QString, button);
    TrayPrompts prompts;
    const QDate from(2023, 12, 24), to(2024, 1, 6);
    whenShown([&](Tdlg_vonbis* dlg) {
      QCOMPARE(QThread::currentThread(), qApp->thread());
      dlg->de_von->setDate(from);
      dlg->de_bis->setDate(to);
      if (button == "escape") QTest::keyClick(dlg, Qt::Key_Escape);
      else dlg->findChild<QPushButton*>(button)->click();
    });
    auto answer = std::async(std::launch::async, [&prompts] { return prompts.pickDateRange(); });
    QTRY_VERIFY_WITH_TIMEOUT(answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 20000);
    const std::optional<DateRange> r = answer.get();
    if (button == "b_ok") {
      QVERIFY(r.has_value());
      QCOMPARE(r->from, from);
      QCOMPARE(r->to, to);
    } else {
      QVERIFY(!r.has_value());
    }
  }
};

QTEST_MAIN(TstVonbis)
#include "tst_vonbis.moc"
