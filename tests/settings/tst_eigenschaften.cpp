// The settings dialog on Qt's offscreen platform, working on a data module
// of its own: what it reads and writes, the hour lists, the database list
// with its twins and the absolute-path question, the switch to another
// configuration file, and the test mail against a real SMTP server.
#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QHeaderView>
#include <QTableWidget>
#include <QTabWidget>
#include <QXmlStreamReader>

#include "../notify/recordingserver.h"
#include "config/configcheck.h"
#include "config/datamodule.h"
#include "config/inifile.h"
#include "config/rememberedpath.h"
#include "gui/checklistbox.h"
#include "gui/dlg_ini.h"
#include "gui/f_eigenschaften.h"
#include "gui/filenameedit.h"
#include "gui/langtemplateexport.h"
#include "lang/konstanten.h"
#include "lang/langtemplate.h"
#include "lang/multilanguage.h"
#include "platform/mounts.h"
#include "testenv.h"

namespace {

const QStringList kLanguages{"german", "english", "french", "italian", "czech", "-"};

QString msg(const char* key) { return getMessageText(QString::fromLatin1(key)); }

// The configuration as a fresh start reads it.
std::unique_ptr<Tdm_data> load(const QString& path) {
  auto dm = std::make_unique<Tdm_data>();
  dm->openIni(path);
  dm->readIniFile();
  return dm;
}

QStringList fields(const Tdm_data& d) {
  QStringList out{d.dbServer,       d.connectUsr,     d.connectPwd,     d.dir_copies,     d.ss_name,
                  d.host,           d.mailUsr,        d.mailPwd,        d.senderEmail,    d.receiveEmail_0,
                  d.receiveEmail_1, d.receiveEmail_2, d.receiveEmail_3, d.language,
                  QString::number(d.mailAuth),        QString::number(d.port),
                  QString::number(d.startServer),     QString::number(d.storageDays),
                  QString::number(d.sendMail),        QString::number(d.sendSupportRequest)};
  for (const TDbItem& db : d.dbNames) out << db.text + " => " + db.localPath();
  out << "bT:" + d.backupTimes.join(',') << "tBT:" + d.testBackupTimes.join(',') << "cT:" + d.copyTimes.join(',')
      << "rT:" + d.restartTimes.join(',');
  return out;
}

} // namespace

class TstEigenschaften : public QObject {
  Q_OBJECT

  QTemporaryDir fDir;
  int fFiles = 0;

  // A configuration file of its own for each case.
  QString newIni(const QByteArray& content) {
    const QString path = fDir.filePath(QStringLiteral("conf%1.ini").arg(++fFiles));
    return testenv::writeFile(path, content) ? path : QString();
  }

  // A dialog on `dm`, filled like the tray fills it.
  static std::unique_ptr<Tf_eigenschaften> open(Tdm_data& dm) {
    auto dlg = std::make_unique<Tf_eigenschaften>(dm);
    dlg->cb_language->addItems(kLanguages);
    dlg->readData();
    return dlg;
  }

private slots:
  void initTestCase() {
    QVERIFY(fDir.isValid());
    // The remembered configuration path goes to a store of the test's own.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(fDir.filePath("xdg")));
  }
  void cleanup() { setMountInfoSource({}); }

  // Every field survives readData and writeData unchanged, other sections
  // stay, and the controls show what the file holds (the grey hour too).
  void roundTripKeepsEveryField() {
    QFile fixture(testenv::sourceDir() + "/tests/settings/fixtures/full.ini");
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    const QString path = newIni(fixture.readAll());
    {
      // The secrets are stored scrambled: put them in through the module.
      auto dm = load(path);
      dm->connectUsr = "sysdba";
      dm->connectPwd = "pa$$ wörd";
      dm->mailPwd = "m@il\x01";
      QVERIFY(dm->writeIniFile());
    }
    const QStringList expected = fields(*load(path));
    QVERIFY(expected.contains("pa$$ wörd"));

    Tdm_data dm;
    dm.openIni(path);
    auto dlg = open(dm);
    QCOMPARE(dlg->windowTitle(), path);
    QCOMPARE(dlg->e_dbServer->text(), QString("fbserver.lan"));
    QCOMPARE(dlg->cb_language->currentText(), QString("english")); // found without regard to case
    QCOMPARE(dlg->e_port->text(), QString("12345"));
    QCOMPARE(dlg->sg_rcvEmail->item(2, 0)->text(), QString("three@example.com"));
    QCOMPARE(dlg->clb_time->state(2), Qt::Checked);
    QCOMPARE(dlg->clb_time->state(13), Qt::PartiallyChecked);
    QCOMPARE(dlg->clb_time->state(3), Qt::Unchecked);
    QCOMPARE(dlg->clb_sicherung->state(23), Qt::Checked);
    QCOMPARE(dlg->lb_db->count(), 2);

    QVERIFY(dlg->writeData());
    // The language is saved as the list spells it.
    QStringList want = expected;
    want.replaceInStrings(QRegularExpression("^English$"), "english");
    QCOMPARE(fields(*load(path)), want);
    QVERIFY(IniFile(path).readString("Other", "kept", {}) == "yes");
  }

  // The off-site tab: what is typed there is saved and shown again, the
  // keys scrambled; a key field left empty keeps the stored key and never
  // shows it; other sections stay, and the configuration check accepts
  // what the dialog wrote.
  void offsiteTabRoundTrip() {
    const QString path = newIni("[Other]\nkept=yes\n");
    {
      auto dm = load(path);
      QVERIFY(dm->storeOffsiteKeys("AK-stored", "SK-stored"));
    }
    Tdm_data dm;
    dm.openIni(path);
    auto dlg = open(dm);
    for (QLineEdit* key : {dlg->e_offsiteAccessKey, dlg->e_offsiteSecretKey}) {
      QCOMPARE(key->text(), QString());
      QCOMPARE(key->placeholderText(), msg("OFFSITE_KEY_STORED"));
      QCOMPARE(key->echoMode(), QLineEdit::Password);
    }
    dlg->cb_offsiteEnabled->setChecked(true);
    dlg->e_offsiteEndpoint->setText(" https://s3.example.com ");
    dlg->e_offsiteRegion->setText("eu-central-1");
    dlg->cb_offsiteAddressing->setCurrentIndex(1);
    dlg->e_offsiteBucket->setText("norvik-office");
    dlg->e_offsitePrefix->setText("office-7");
    QTest::keyClicks(dlg->e_offsiteSecretKey, "SK-typed");
    dlg->fe_offsiteCaFile->setText("/etc/norvik/ca.pem");
    dlg->m_offsiteRecipients->setPlainText("AAAA1111BBBB2222CCCC3333DDDD4444EEEE5555\n\n"
                                           "ffff1111bbbb2222cccc3333dddd4444eeee5555, ");
    dlg->cb_offsiteEncrypt->setChecked(true);
    dlg->se_offsiteLockDays->setValue(30);
    dlg->cb_offsiteLockMode->setCurrentIndex(1);
    dlg->se_offsiteKeepDays->setValue(400);
    dlg->se_offsiteMaxKBps->setValue(2048);
    QVERIFY(dlg->writeData());

    OffsiteSettings want;
    want.enabled = true;
    want.endpoint = "https://s3.example.com";
    want.region = "eu-central-1";
    want.addressing = OffsiteSettings::Addressing::VirtualHost;
    want.bucket = "norvik-office";
    want.prefix = "office-7";
    want.accessKey = "AK-stored";
    want.secretKey = "SK-typed";
    want.caFile = "/etc/norvik/ca.pem";
    want.recipients = {"AAAA1111BBBB2222CCCC3333DDDD4444EEEE5555", "ffff1111bbbb2222cccc3333dddd4444eeee5555"};
    want.lockDays = 30;
    want.lockMode = OffsiteSettings::LockMode::Compliance;
    want.keepDays = 400;
    want.maxKBps = 2048;
    const IniFile saved(path);
    QVERIFY(OffsiteSettings::read(saved) == want);
    QVERIFY(!saved.readString("OFFSITE", "secretKey", {}).contains("SK-typed"));
    QCOMPARE(saved.readString("Other", "kept", {}), QString("yes"));
    for (const ConfigProblem& p : checkConfiguration(saved, [](const QString&, const QString&) { return DatabaseFileFacts{}; }))
      QVERIFY2(p.section != "OFFSITE", qPrintable(problemText(p)));

    // Shown again as saved, the keys still hidden.
    Tdm_data again;
    again.openIni(path);
    auto reopened = open(again);
    QVERIFY(reopened->offsiteFromControls() == want);
    QCOMPARE(reopened->e_offsiteSecretKey->text(), QString());
    QCOMPARE(reopened->m_offsiteRecipients->toPlainText().split('\n').size(), 2);
  }

  // The Test button checks the settings as typed, not yet saved, on a
  // thread of its own: the dialog stays usable, only the button is off
  // until the result is shown. Closing the dialog meanwhile ends the check
  // without a result.
  void offsiteTestInBackground() {
    const QString path = newIni("");
    Tdm_data dm;
    dm.openIni(path);
    auto dlg = open(dm);
    const QString endpoint = QString("http://127.0.0.1:%1").arg(closedLoopbackPort());
    dlg->e_offsiteEndpoint->setText(endpoint);
    dlg->e_offsiteBucket->setText("norvik-office");
    QTest::keyClicks(dlg->e_offsiteAccessKey, "AK");
    QTest::keyClicks(dlg->e_offsiteSecretKey, "SK");
    QStringList shown;
    dlg->showOffsiteResult = [&](const QString& text, bool success) { shown << text + (success ? " (ok)" : " (failed)"); };
    QSignalSpy finished(dlg.get(), &Tf_eigenschaften::offsiteTestFinished);
    dlg->b_offsite_test->click();
    QVERIFY(dlg->offsiteTestRuns());
    QVERIFY(!dlg->b_offsite_test->isEnabled());
    QVERIFY(dlg->isEnabled() && dlg->e_offsiteEndpoint->isEnabled());
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first().first().toBool(), false);
    QVERIFY(dlg->b_offsite_test->isEnabled());
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].startsWith(msg("OFFSITE_TEST_FAILED")) && shown[0].endsWith(" (failed)"), qPrintable(shown[0]));
    QVERIFY2(shown[0].contains(msg("OFFSITE_ERR_UNREACHABLE").arg(endpoint, "")), qPrintable(shown[0]));
    QVERIFY2(shown[0].contains(msg("OFFSITE_ERR_NO_RECIPIENTS")), qPrintable(shown[0]));
    QVERIFY(!IniFile(path).sectionExists("OFFSITE")); // nothing saved

    dlg->b_offsite_test->click();
    QVERIFY(dlg->offsiteTestRuns());
    dlg->b_cancel->click();
    QVERIFY(!dlg->offsiteTestRuns());
    QVERIFY(dlg->b_offsite_test->isEnabled());
    QCoreApplication::processEvents();
    QCOMPARE(shown.size(), 1);
  }

  // The port's hint tells, in each of the five languages, that nobody may
  // clear backups until [USB] trustedHosts lists hosts (loopback included)
  // and that [USB] listenAddress narrows where the server listens.
  void portHintInEveryLanguage() {
    Tdm_data dm;
    dm.openIni(newIni("[USB]\nport=10001\n"));
    auto dlg = open(dm);
    dlg->lng->setNoSync(true);
    QSet<QString> hints;
    for (const char* language : {"german", "english", "french", "italian", "czech"}) {
      dlg->lng->setLanguage(QString::fromLatin1(language));
      const QString hint = dlg->e_port->toolTip();
      QVERIFY2(hint.contains("[USB] trustedHosts") && hint.contains("[USB] listenAddress") &&
                   hint.contains("127.0.0.1") && hint.contains('\n'),
               qPrintable(QString::fromLatin1(language) + ": " + hint));
      hints << hint;
    }
    QCOMPARE(hints.size(), 5); // each one translated
  }

  // The translators' template names every control of every tab page (Qt
  // keeps the pages below an object of its own), each once, and nothing
  // that is not on the form.
  void templateNamesEveryTabPageControl() {
    QFile form(testenv::sourceDir() + "/src/gui/f_eigenschaften.ui");
    QVERIFY(form.open(QIODevice::ReadOnly));
    QStringList onPages, onForm;
    QStringList within;
    for (QXmlStreamReader xml(&form); !xml.atEnd();) {
      xml.readNext();
      if (xml.isStartElement() && xml.name() == QLatin1String("widget")) {
        const QString name = xml.attributes().value("name").toString();
        if (within.contains("PageControl1")) onPages << name;
        onForm << name;
        within << name;
      } else if (xml.isStartElement() && xml.name() == QLatin1String("layout")) {
        onForm << xml.attributes().value("name").toString();
      } else if (xml.isEndElement() && xml.name() == QLatin1String("widget")) {
        within.removeLast();
      }
    }
    QVERIFY(onPages.contains("clb_time") && onPages.contains("cb_sendSupportRequest") && onPages.contains("TabSheet4"));

    Tdm_data dm;
    dm.openIni(newIni("[USB]\nport=10001\n"));
    auto dlg = open(dm);
    const QStringList before = dlg->lng->Script();
    QStringList script;
    generateTemplate(dlg->lng, dlg.get(), [&](QStringList& s, QWidget*) {
      script = s;
      return false;
    });
    for (const QString& name : onPages)
      QVERIFY2(lang::namesTarget(script, name + ".Hint"), qPrintable(name));
    for (const char* target : {"TabSheet4.Caption", "cb_startServer.Caption", "cb_sendSupportRequest.Caption",
                               "cb_auth.Caption", "GroupBox7.Caption", "b_smtp.Caption"})
      QVERIFY2(lang::namesTarget(script, target), target);
    for (const QString& line : script.mid(before.size())) {
      const QString target = line.left(line.indexOf(" = "));
      QCOMPARE(script.count(line), 1);
      QVERIFY2(target == "Caption" || onForm.contains(target.section('.', 0, 0)), qPrintable(line));
    }
  }

  // At its default size no page asks for more height than its controls
  // need (the recipient grid shows its four rows and no empty box around
  // them); a taller dialog gives most of the room to the pages, none to the
  // grid or the hour lists.
  void compactAtDefaultSize() {
    Tdm_data dm;
    dm.openIni(newIni("[USB]\nport=10001\n"));
    auto dlg = open(dm);
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    const QTableWidget* grid = dlg->sg_rcvEmail;
    dlg->PageControl1->setCurrentWidget(dlg->TabSheet3);
    QTRY_VERIFY(grid->isVisible());
    QCOMPARE(grid->height(), grid->verticalHeader()->length() + 2 * grid->frameWidth());
    for (int i = 0; i < dlg->PageControl1->count(); ++i) {
      const QWidget* page = dlg->PageControl1->widget(i);
      QVERIFY2(page->sizeHint().height() <= page->minimumSizeHint().height() + 2,
               qPrintable(QStringLiteral("%1: %2 > %3").arg(page->objectName()).arg(page->sizeHint().height())
                              .arg(page->minimumSizeHint().height())));
    }
    dlg->PageControl1->setCurrentWidget(dlg->TabSheet1);
    QTRY_VERIFY(dlg->clb_time->isVisible());
    const int gridHeight = grid->height(), hours = dlg->clb_time->height(), page = dlg->TabSheet1->height();
    dlg->resize(dlg->width(), dlg->height() + 150);
    QTRY_VERIFY2(dlg->TabSheet1->height() >= page + 75, qPrintable(QString::number(dlg->TabSheet1->height())));
    QCOMPARE(grid->height(), gridHeight);
    QCOMPARE(dlg->clb_time->height(), hours);
  }

  // Hours cycle unticked -> ticked -> grey -> unticked; a grey hour is a
  // backup with test restore, so it lands in both lists. The other two
  // lists know no grey.
  void hourStates() {
    const QString path = newIni("");
    Tdm_data dm;
    dm.openIni(path);
    auto dlg = open(dm);
    TCheckListBox* clb = dlg->clb_time;
    // A click on the item cycles it.
    auto click = [&](TCheckListBox* list, int row) {
      list->scrollToItem(list->item(row));
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    };
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    click(clb, 1);
    QCOMPARE(clb->state(1), Qt::Checked);
    click(clb, 2);
    click(clb, 2);
    QCOMPARE(clb->state(2), Qt::PartiallyChecked);
    click(clb, 3);
    click(clb, 3);
    click(clb, 3);
    QCOMPARE(clb->state(3), Qt::Unchecked);
    dlg->PageControl1->setCurrentWidget(dlg->TabSheet2);
    click(dlg->clb_sicherung, 7);
    click(dlg->clb_sicherung, 8);
    click(dlg->clb_sicherung, 8);
    QCOMPARE(dlg->clb_sicherung->state(8), Qt::Unchecked);

    QVERIFY(dlg->writeData());
    auto saved = load(path);
    QCOMPARE(saved->backupTimes, QStringList({"01:00", "02:00"}));
    QCOMPARE(saved->testBackupTimes, QStringList({"02:00"}));
    QCOMPARE(saved->copyTimes, QStringList({"07:00"}));
    QCOMPARE(saved->restartTimes, QStringList());
  }

  // A language the list does not offer: no selection, saved as empty.
  void unknownLanguageSavesEmpty() {
    const QString path = newIni("[DEFAULT]\nlanguage=klingon\n");
    Tdm_data dm;
    dm.openIni(path);
    auto dlg = open(dm);
    QCOMPARE(dlg->cb_language->currentIndex(), -1);
    QVERIFY(dlg->writeData());
    QCOMPARE(IniFile(path).readString("DEFAULT", "language", "unset"), QString());
  }

  // Adding a database: a file on a local disk is added at once with name
  // and twin equal; a file on a network share asks for the path on the
  // server, preset with its UNC name; cancelling either question adds
  // nothing. The file dialog starts in the folder of the first database.
  void addDatabase_data() {
    QTest::addColumn<bool>("share");
    QTest::addColumn<bool>("pick");
    QTest::addColumn<QString>("answer"); // empty: the question is cancelled
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("entry");  // "name => twin", empty: nothing added
    QTest::newRow("local file") << false << true << "" << false << "@ => @";
    QTest::newRow("file on a share") << true << true << "D:\\fb\\x.fdb" << true << "D:\\fb\\x.fdb => //srv/share/x.fdb";
    QTest::newRow("question cancelled") << true << true << "" << true << "";
    QTest::newRow("file dialog cancelled") << false << false << "" << false << "";
  }
  void addDatabase() {
    QFETCH(bool, share);
    QFETCH(bool, pick);
    QFETCH(QString, answer);
    QFETCH(bool, asked);
    QFETCH(QString, entry);
    const QString folder = fDir.filePath(QStringLiteral("dbs%1").arg(fFiles));
    QVERIFY(QDir().mkpath(folder));
    const QString file = folder + "/x.fdb";
    QVERIFY(testenv::writeFile(file, "db"));
    if (share) {
      // The folder as a mounted SMB share, as /proc/self/mountinfo shows one.
      const QByteArray info = "20 1 0:1 / / rw - ext4 /dev/sda1 rw\n"
                              "30 20 0:50 / " + QFile::encodeName(folder) + " rw - cifs //srv/share rw\n";
      setMountInfoSource([info] { return info; });
    }
    const QString path = newIni("[Databases]\ndb0=/srv/first/a.fdb\n[Databases_UNC]\ndb0=/srv/first/a.fdb\n");
    Tdm_data dm;
    dm.openIni(path);
    auto dlg = open(dm);
    QString startFolder;
    dlg->pickDatabaseFile = [&](const QString& f) -> std::optional<QString> {
      startFolder = f;
      if (!pick) return std::nullopt;
      return file;
    };
    QStringList question;
    dlg->inputQuery = [&](const QString& caption, const QString& prompt,
                          const QString& preset) -> std::optional<QString> {
      question = {caption, prompt, preset};
      if (answer.isEmpty()) return std::nullopt;
      return answer;
    };
    dlg->b_add->click();

    QCOMPARE(startFolder, QString("/srv/first"));
    if (asked) QCOMPARE(question, QStringList({msg("DB"), msg("ABSOLUTE_PATH"), "//srv/share/x.fdb"}));
    else QVERIFY(question.isEmpty());
    QCOMPARE(dlg->lb_db->count(), entry.isEmpty() ? 1 : 2);
    QVERIFY(dlg->writeData());
    const auto saved = load(path);
    if (!entry.isEmpty())
      QCOMPARE(saved->dbNames.last().text + " => " + saved->dbNames.last().localPath(),
               QString(entry).replace("@", file));
  }

  // Change and delete act on the selected entry only; with nothing
  // selected they ask nothing and change nothing. Deleting asks first.
  void changeAndDelete() {
    const QString path = newIni("[Databases]\ndb0=/a/one.fdb\ndb1=/b/two.fdb\n"
                                "[Databases_UNC]\ndb0=/a/one.fdb\ndb1=/b/two.fdb\n");
    Tdm_data dm;
    dm.openIni(path);
    auto dlg = open(dm);
    int picks = 0;
    QStringList asked;
    bool yes = false;
    dlg->pickDatabaseFile = [&](const QString&) -> std::optional<QString> {
      ++picks;
      return std::nullopt;
    };
    dlg->confirm = [&](const QString& text) {
      asked << text;
      return yes;
    };
    auto names = [&] {
      QStringList n;
      for (int i = 0; i < dlg->lb_db->count(); ++i) n << dlg->lb_db->item(i)->text();
      return n;
    };

    dlg->lb_db->clearSelection();
    dlg->b_alter->click();
    dlg->b_del->click();
    QCOMPARE(picks, 0);
    QVERIFY(asked.isEmpty());
    QCOMPARE(names(), QStringList({"/a/one.fdb", "/b/two.fdb"}));

    // Change: the file dialog starts in the entry's folder; a new file
    // replaces name and twin in place.
    const QString local = fDir.filePath("changed.fdb");
    QVERIFY(testenv::writeFile(local, "db"));
    QString started;
    dlg->pickDatabaseFile = [&](const QString& folder) -> std::optional<QString> {
      started = folder;
      return local;
    };
    dlg->lb_db->setCurrentRow(1);
    dlg->b_alter->click();
    QCOMPARE(started, QString("/b"));
    QCOMPARE(names(), QStringList({"/a/one.fdb", local}));

    dlg->lb_db->setCurrentRow(0);
    dlg->b_del->click(); // answered No
    QCOMPARE(asked, QStringList{msg("MSG_DEL_DB").replace("%s", "/a/one.fdb")});
    QCOMPARE(names().size(), 2);
    yes = true;
    dlg->b_del->click();
    QCOMPARE(names(), QStringList{local});
    QVERIFY(dlg->writeData());
    QCOMPARE(load(path)->dbNames.first().localPath(), local);
  }

  // "INI" makes another file the configuration at once and remembers it;
  // cancelling the settings dialog afterwards does not undo that.
  void iniSwitchSurvivesCancel() {
    const QString first = newIni("[DB]\ndbServer=first\n");
    const QString second = newIni("[DB]\ndbServer=second\n");
    Tdm_data dm;
    QVERIFY(dm.loadIni(first));
    auto dlg = open(dm);
    dlg->show();
    QCOMPARE(dlg->e_dbServer->text(), QString("first"));

    // The real small dialog, shown modally; it opens with the current file.
    QString preset;
    QTimer::singleShot(0, this, [&] {
      auto* small = qobject_cast<Tdlg_ini*>(QApplication::activeModalWidget());
      QVERIFY(small);
      preset = small->fe_inifile->text();
      small->fe_inifile->setText(second);
      small->b_ok->click();
    });
    dlg->b_ini->click();
    QCOMPARE(preset, first);
    QCOMPARE(dlg->e_dbServer->text(), QString("second"));
    QCOMPARE(dlg->windowTitle(), second);
    dlg->b_cancel->click();
    QCOMPARE(dlg->result(), int(QDialog::Rejected));
    QCOMPARE(dm.defaultIni->fileName(), second);
    QCOMPARE(dm.dbServer, QString("second"));
    QCOMPARE(readRememberedIniPath(), second);

    // Cancelled: nothing changes.
    QTimer::singleShot(0, this, [&] {
      auto* small = qobject_cast<Tdlg_ini*>(QApplication::activeModalWidget());
      QVERIFY(small);
      small->fe_inifile->setText(first);
      small->b_cancel->click();
    });
    dlg->b_ini->click();
    QCOMPARE(dm.defaultIni->fileName(), second);
  }

  // The test mail: server and login as typed in the dialog, sender and
  // recipients as saved (not as edited); afterwards, sent or not, the data
  // module holds the saved server and login again.
  void testMail_data() {
    QTest::addColumn<bool>("reachable");
    QTest::newRow("sent") << true;
    QTest::newRow("server unreachable") << false;
  }
  void testMail() {
    QFETCH(bool, reachable);
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) qunsetenv(v);
    RecordingServer smtp;
    QString error;
    QVERIFY2(smtp.start("smtp_recorder.py", {}, &error), qPrintable(error));

    const QString path = newIni("[EMAIL]\nhost=saved.invalid\nmailUsr=saved-user\nmailAuth=0\n"
                                "senderEmail=sender@example.com\nreceiveEmail_0=first@example.com\n"
                                "receiveEmail_2=third@example.com\n[DEFAULT]\nsendMail=1\n");
    Tdm_data dm;
    dm.openIni(path);
    auto dlg = open(dm);
    dlg->e_server->setText(reachable ? smtp.address() : QString("127.0.0.1:%1").arg(closedLoopbackPort()));
    dlg->e_mailUsr->setText("typed-user");
    QTest::keyClicks(dlg->e_mailPwd, "typed-pw"); // typing ticks "Auth."
    QVERIFY(dlg->cb_auth->isChecked());
    dlg->e_address->setText("unsaved@example.com");
    dlg->sg_rcvEmail->item(1, 0)->setText("unsaved@example.com");

    QStringList shown;
    bool pressedWhileSending = false;
    dlg->showMailResult = [&](const QString& text, bool success) {
      shown << text + (success ? " (ok)" : " (failed)");
      pressedWhileSending = dlg->b_smtp->isChecked();
    };
    dlg->b_smtp->click();

    QCOMPARE(shown, QStringList{reachable ? msg("MSG_EMAIL_SUCCESS") + " (ok)"
                                          : msg("MSG_EMAIL_NO_SUCCESS") + " (failed)"});
    QVERIFY(pressedWhileSending);
    QVERIFY(!dlg->b_smtp->isChecked());
    const QList<QJsonObject> records = smtp.records();
    if (reachable) {
      QCOMPARE(records.size(), 2); // one transaction per recipient
      QStringList to;
      for (const QJsonObject& r : records) {
        QCOMPARE(r.value("mail_from").toString(), QString("sender@example.com"));
        QCOMPARE(r.value("login").toArray(), QJsonArray({"typed-user", "typed-pw"}));
        for (const QJsonValue& v : r.value("rcpt_tos").toArray()) to << v.toString();
        QVERIFY(QString::fromUtf8(b64Field(r, "body_b64")).contains(msg("TEST_EMAIL")));
      }
      QCOMPARE(to, QStringList({"first@example.com", "third@example.com"}));
    } else {
      QVERIFY(records.isEmpty());
    }
    QCOMPARE(dm.host, QString("saved.invalid"));
    QCOMPARE(dm.mailUsr, QString("saved-user"));
    QCOMPARE(dm.mailPwd, QString());
    QCOMPARE(dm.mailAuth, false);
    // Nothing was saved by the test.
    QCOMPARE(load(path)->host, QString("saved.invalid"));
  }
};

QTEST_MAIN(TstEigenschaften)
#include "tst_eigenschaften.moc"
