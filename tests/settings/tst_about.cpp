// The about box: the version line, the second version line emptied on every
// showing, and the maker's links taken from the configuration (none shown
// where none is configured).
#include <QtTest>

#include "testenv.h"

#include <QLabel>
#include <QPushButton>
#include <QGroupBox>
#include <QTabWidget>
#include <QUrlQuery>

#include "config/datamodule.h"
#include "gui/dlg_ini.h"
#include "gui/f_about.h"
#include "gui/f_eigenschaften.h"
#include "lang/langscript.h"
#include "lang/langtarget.h"
#include "lang/multilanguage.h"
#include "notify/notifysettings.h"
#include "platform/fileversion.h"

class TstAbout : public QObject {
  Q_OBJECT

private slots:
  // Every line of the three windows' scripts names a control that exists,
  // and the English section reaches a page, a group, a label and a button.
  void scriptsNameTheControls() {
    Tdm_data dm;
    Tf_eigenschaften settings(dm);
    Tdlg_ini ini;
    Tf_about about({});
    for (QWidget* w : std::initializer_list<QWidget*>{&settings, &ini, &about}) {
      auto* lng = w->findChild<TMultilanguage*>("lng");
      QVERIFY(lng);
      int lines = 0;
      for (const QString& raw : lng->Script()) {
        lang::Assignment a;
        const QString line = lang::trimLine(raw);
        if (line.startsWith('[') || !lang::parseAssignment(line, a)) continue;
        ++lines;
        QVERIFY2(lang::targetExists(w, a.target), qPrintable(w->objectName() + ": " + a.target));
      }
      QVERIFY(lines > 10);
    }
    settings.lng->setNoSync(true);
    settings.lng->setLanguage("english");
    QCOMPARE(settings.PageControl1->tabText(3), QString("Error Control Processing"));
    QCOMPARE(settings.GroupBox5->title(), QString("E-mail"));
    QCOMPARE(settings.b_alter->text(), QString("Change"));
    QCOMPARE(settings.findChild<QLabel*>("l_connect")->text(), QString("User / Password"));
  }

  void versionLine() {
    // The running executable carries the compiled version; another file
    // has no version record.
    // The date is the build's: its date source (SOURCE_DATE_EPOCH, else
    // the last commit), not a date written into the code.
    const QString date = testenv::expectedBuildDate();
    QVERIFY2(!date.isEmpty(), "neither SOURCE_DATE_EPOCH nor the repository's last commit");
    QCOMPARE(versionText(), QString("Version 6.0.0  (%1)").arg(date));
    QCOMPARE(versionText(QCoreApplication::applicationFilePath()), QString("Version 6.0.0  (%1)").arg(date));
    QCOMPARE(versionText("/bin/sh"), QString("Version %1").arg(date));
  }

  void versionLabelsOnEveryShowing() {
    Tf_about about({});
    for (int i = 0; i < 2; ++i) {
      about.l_version_eraser->setText("Version 5.9.9");
      about.show();
      QVERIFY(QTest::qWaitForWindowExposed(&about));
      QCOMPARE(about.l_version->text(), QString("Version 6.0.0  (%1)").arg(testenv::expectedBuildDate()));
      QVERIFY(about.Copyright->text().contains(testenv::expectedBuildDate().right(4)));
      QCOMPARE(about.l_version_eraser->text(), QString());
      about.hide();
    }
  }

  // The links open through the desktop: the home page as it is, the
  // support address as a new mail with the fixed subject.
  void links() {
    Tf_about about({"www.example.org/norvik", "help@example.org", "Example Ltd"});
    QList<QUrl> opened;
    about.openUrl = [&](const QUrl& url) {
      opened << url;
      return true;
    };
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QVERIFY(about.Label1->isVisible());
    QVERIFY(about.Label2->isVisible());
    QCOMPARE(about.Label2->text(), QString("help@example.org"));
    QVERIFY(about.Copyright->text().endsWith("Example Ltd"));
    QTest::mouseClick(about.Label1, Qt::LeftButton);
    QTest::mouseClick(about.Label2, Qt::LeftButton);
    QCOMPARE(opened.size(), 2);
    QCOMPARE(opened[0], QUrl("http://www.example.org/norvik"));
    QCOMPARE(opened[1].scheme(), QString("mailto"));
    QCOMPARE(opened[1].path(), QString("help@example.org"));
    QCOMPARE(QUrlQuery(opened[1]).queryItemValue("subject", QUrl::FullyDecoded),
             QString("request support from about Norvik"));
  }

  void nothingConfiguredNoLinks() {
    Tf_about about({});
    int opened = 0;
    about.openUrl = [&](const QUrl&) { return ++opened > 0; };
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QVERIFY(!about.Label1->isVisible());
    QVERIFY(!about.Label2->isVisible());
    about.l_urlClick();
    about.l_emailClick();
    QCOMPARE(opened, 0);
  }

  // The support address is the first mail address in the contact lines.
  void supportAddressFromContact_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("address");
    QTest::newRow("plain") << QStringList{"Example Ltd", "support@example.org"} << "support@example.org";
    QTest::newRow("in a sentence") << QStringList{"Mail: <desk@example.org>."} << "desk@example.org";
    QTest::newRow("mailto") << QStringList{"mailto:desk@example.org"} << "desk@example.org";
    QTest::newRow("first of two") << QStringList{"a@x.org, b@y.org"} << "a@x.org";
    QTest::newRow("none") << QStringList{"Example Ltd", "Phone 123"} << "";
    QTest::newRow("a lone @") << QStringList{"@ the desk"} << "";
  }
  void supportAddressFromContact() {
    QFETCH(QStringList, lines);
    QFETCH(QString, address);
    QCOMPARE(notify::supportMailAddress(lines), address);
  }
};

QTEST_MAIN(TstAbout)
#include "tst_about.moc"
