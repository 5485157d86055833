// The message catalogue: lookups with the German fallback, the shape of the
// catalogue script, Qt's own texts following the language, and lookups
// from several threads at once.
#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <QThread>

#include "lang/konstanten.h"
#include "lang/langscript.h"
#include "lang/librarytexts.h"
#include "lang/multilanguage.h"
#include "lang/multilanguagesync.h"

#include <atomic>
#include <memory>

namespace {

// The message keys in the order the catalogue lists them after the
// platform texts.
const QStringList kMessageKeys = {
    "MSG_MKDIR_ERROR", "MSG_UNKNOWN_FILE", "MSG_ERROR_1", "MSG_ERROR_2", "MSG_ERROR_3",
    "MSG_ERROR_4", "MSG_ERROR_5", "MSG_ERROR_6", "MSG_ERROR_7", "MSG_ERROR_8", "MSG_ERROR_9",
    "MSG_ERROR_10", "MSG_DEL_LOG", "MSG_EMAIL", "MSG_CLOSE_BACKUP", "MSG_ACTIVATE",
    "MSG_DEACTIVATE", "MSG_BACKUP_DEACTIVATE", "MSG_BACKUP_ACTIVATE", "MSG_NO_CLOSE",
    "MSG_BACKUP", "MSG_RESTORE", "MSG_COMPRESSION", "MSG_COPY", "DB", "ABSOLUTE_PATH",
    "MSG_DEL_DB", "TEST_EMAIL", "MSG_EMAIL_SUCCESS", "MSG_EMAIL_NO_SUCCESS", "MSG_EA_ERR",
    "MSG_INVALID_INPUT", "BACK_FILE", "MSG_OVERWRITE_DB", "MSG_NO_REPLACE", "MSG_DECOMPRESS",
    "MSG_DECOMPRESS_DB", "MSG_PROCESSING", "MSG_DONE", "MSG_ERROR", "MSG_ERR_COPY",
    "MSG_ERR_DECOMPRESS", "MSG_CAB_FILES", "MSG_ERR_START_SERVER", "MSG_CLEAR", "MSG_SAVE_OLD",
    "MSG_ERR_RENAME", "MSG_ERROR_11", "MSG_ERROR_12", "MSG_ERROR_13", "MSG_ERROR_14",
    "MSG_SWEEP", "MSG_UNSUCCESFUL_COPY", "MSG_ALREADY_RUNNING", "MSG_ERROR_15", "MSG_LOG_RESTORE_START",
    "MSG_LOG_RESTORE_DONE", "MSG_LOG_RESTORE_FAILED", "MSG_LOG_RECREATE_START", "MSG_LOG_RECREATE_DONE",
    "MSG_LOG_RECREATE_FAILED", "MSG_LOG_NOT_STARTED",
    "OFFSITE_STEP_ENDPOINT",
    "OFFSITE_STEP_BUCKET",
    "OFFSITE_STEP_LOCK",
    "OFFSITE_STEP_WRITE",
    "OFFSITE_STEP_KEYS",
    "OFFSITE_STATE_OK",
    "OFFSITE_STATE_FAILED",
    "OFFSITE_STATE_SKIPPED",
    "OFFSITE_OK_ENDPOINT",
    "OFFSITE_ERR_ENDPOINT",
    "OFFSITE_ERR_NO_KEYS",
    "OFFSITE_ERR_UNREACHABLE",
    "OFFSITE_ERR_KEYS_REFUSED",
    "OFFSITE_ERR_ANSWER",
    "OFFSITE_OK_BUCKET",
    "OFFSITE_ERR_BUCKET_NAME",
    "OFFSITE_ERR_NO_BUCKET",
    "OFFSITE_ERR_BUCKET_DENIED",
    "OFFSITE_OK_LOCK",
    "OFFSITE_ERR_NO_LOCK",
    "OFFSITE_OK_WRITE",
    "OFFSITE_OK_WRITE_KEPT",
    "OFFSITE_ERR_WRITE",
    "OFFSITE_ERR_DELETE",
    "OFFSITE_ENCRYPT_OFF",
    "OFFSITE_ERR_NO_RECIPIENTS",
    "OFFSITE_ERR_KEY_MISSING",
    "OFFSITE_ERR_KEY_UNUSABLE",
    "OFFSITE_ERR_GNUPG",
    "OFFSITE_OK_KEYS",
    "OFFSITE_SKIPPED",
    "OFFSITE_CANCELLED",
    "OFFSITE_TEST_PASSED",
    "OFFSITE_TEST_FAILED",
    "OFFSITE_KEY_STORED",
    "OFFSITE_FETCH",
    "OFFSITE_FETCHING",
    "OFFSITE_FETCH_FAILED"};

// One bracketed section of the script; keys and values are parallel lists in file order.
struct Section {
  QString name;
  QStringList keys;
  QStringList values;
};

// Reads the script line by line: a line beginning with '[' opens a new section, assignments before
// the first header are dropped, and lines that do not parse are skipped.
QList<Section> readCatalogue() {
  ensureMessageCatalogue();  // registers the compiled-in resources
  QList<Section> sections;
  // Reused for every line; parseAssignment fills its target and value.
  lang::Assignment a;
  for (const QString& raw : lang::loadScriptResource(QStringLiteral(":/lang/f_konstanten.lng"))) {
    const QString line = lang::trimLine(raw);
    if (line.startsWith(QLatin1Char('['))) {
      sections.append({lang::sectionName(line), {}, {}});
    } else if (!line.isEmpty() && !sections.isEmpty() && lang::parseAssignment(line, a)) {
      sections.back().keys.append(a.target);
      sections.back().values.append(a.value);
    }
  }
  return sections;
}

} // namespace

// Qt Test runs the slots in the order they are declared, so germanBeforeTheLanguageIsSet sees a
// process in which no language has been set. The one sync object lives for the whole run, so the
// language a test sets carries over into the next test.
class tst_Catalogue : public QObject {
  Q_OBJECT
private slots:
  void germanBeforeTheLanguageIsSet();
  void catalogueShape();
  void lookup_data();
  void lookup();
  void qtTextsFollowTheLanguage();
  void lookupsFromThreads();

private:
  std::unique_ptr<TMultilanguageSync> sync = std::make_unique<TMultilanguageSync>();
};

// Runs first: no language has been set in this process yet.
void tst_Catalogue::germanBeforeTheLanguageIsSet() {
  QCOMPARE(getMessageText(QStringLiteral("MSG_DONE")), QStringLiteral("Erledigt"));
  QCOMPARE(getMessageText(QStringLiteral("MSG_ERROR_1")), QStringLiteral("ERR: Kompression fehlgeschlagen!"));
}

// Every language the settings offer (but "-") has a text for every key, in
// the same order; the engine's errors begin with "ERR: " everywhere.
void tst_Catalogue::catalogueShape() {
  // Every section must hold the same keys: SOpenFileTitle, the 92 library texts, then the 100
  // message keys, 193 in all.
  const QList<Section> sections = readCatalogue();
  const QStringList names = {"german", "english", "french", "italian", "czech"};
  QCOMPARE(sections.size(), names.size());
  QStringList expectedKeys = QStringList{QStringLiteral("SOpenFileTitle")} + lang::libraryTextNames() + kMessageKeys;
  // expectedKeys is built from libraryTextNames and would follow any change to it; fixing the
  // count here makes such a change fail.
  QCOMPARE(lang::libraryTextNames().size(), 92);
  for (int s = 0; s < sections.size(); ++s) {
    const Section& sec = sections.at(s);
    QCOMPARE(sec.name, names.at(s));
    QCOMPARE(sec.keys, expectedKeys);
    for (int i = 0; i < sec.keys.size(); ++i) {
      const QString& key = sec.keys.at(i);
      QVERIFY2(!sec.values.at(i).isEmpty(), qPrintable(sec.name + QLatin1Char(' ') + key));
      // The prefix includes the underscore, so MSG_ERROR itself is exempt while MSG_ERROR_1 to
      // MSG_ERROR_15 must begin with "ERR: ".
      if (key.startsWith(QLatin1String("MSG_ERROR_")))
        QVERIFY2(sec.values.at(i).startsWith(QLatin1String("ERR: ")), qPrintable(sec.name + QLatin1Char(' ') + key));
    }
  }
}

// Keys are matched case-sensitively ("msg_done" gives an empty text), but language names are not.
// An unknown key gives an empty text, not a German one. Values keep their CRLF, trailing spaces
// and unfilled %s placeholders.
void tst_Catalogue::lookup_data() {
  QTest::addColumn<QString>("language");
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("expected");
  QTest::newRow("english") << "english" << "MSG_DONE" << "Done";
  QTest::newRow("english clearing") << "english" << "MSG_CLEAR" << "Clearing Backups...";
  QTest::newRow("italian sweep") << "italian" << "MSG_SWEEP" << "Sweep ...";
  QTest::newRow("italian") << "italian" << "MSG_DONE" << "Completato";
  QTest::newRow("italian platform text") << "italian" << "SMsgDlgYes" << "&Si";
  QTest::newRow("key in other case") << "english" << "msg_done" << "";
  QTest::newRow("unknown key") << "english" << "MSG_NOTHING" << "";
  QTest::newRow("czech") << "czech" << "MSG_DONE" << "Hotovo";
  QTest::newRow("czech platform text") << "czech" << "SMsgDlgConfirm" << QString::fromUtf8("Potvrzení");
  // Languages without texts of their own answer in German.
  QTest::newRow("dash") << "-" << "MSG_DONE" << "Erledigt";
  QTest::newRow("outdoor") << "outdoor" << "SMsgDlgConfirm" << "Bestätigung";
  QTest::newRow("unknown language") << "polish" << "MSG_DONE" << "Erledigt";
  QTest::newRow("empty language") << "" << "MSG_DONE" << "Erledigt";
  QTest::newRow("language name case-blind") << "Czech" << "MSG_DONE" << "Hotovo";
  QTest::newRow("two lines") << "german" << "MSG_OVERWRITE_DB"
      << "Die Datenbank \"%s\" existiert bereits.\r\nSoll die vorhande Datenbank überschrieben werden?";
  QTest::newRow("two lines, czech") << "czech" << "MSG_OVERWRITE_DB"
      << QString::fromUtf8("Databáze \"%s\" již existuje.\r\nMá být stávající databáze přepsána?");
  QTest::newRow("apostrophe inside quotes") << "french" << "SPrinting" << "Processus d'impression en cours";
  QTest::newRow("trailing space kept") << "english" << "SServiceFailed" << "Service failed on %s: %s ";
  QTest::newRow("placeholder kept") << "french" << "MSG_ERROR_8"
      << "ERR: Vous n'avez pas d'acces au répertoire \"%s\".";
  QTest::newRow("copy failure has words") << "italian" << "MSG_UNSUCCESFUL_COPY" << "Impossibile copiare il file!";
  QTest::newRow("engine error in English") << "english" << "MSG_ERROR_13" << "ERR: DB - Service could not be restarted!";
  QTest::newRow("engine error in Italian") << "italian" << "MSG_ERROR_4"
      << "ERR: Impossibile eseguire il backup del database!";
}

void tst_Catalogue::lookup() {
  QFETCH(QString, language);
  QFETCH(QString, key);
  QFETCH(QString, expected);
  // The language is set through the shared sync object and changes what every later getMessageText
  // call returns, not only this row's.
  sync->setLanguage(language);
  QCOMPARE(getMessageText(key), expected);
}

// After each translation of the catalogue Qt's own standard texts answer
// from it (QCoreApplication::translate is what Qt's dialogs call), the rest
// from Qt's own translation of the language.
void tst_Catalogue::qtTextsFollowTheLanguage() {
  // QCoreApplication::translate is the lookup Qt's own dialogs use, so this checks what they would
  // show.
  auto qt = [](const char* context, const char* source) { return QCoreApplication::translate(context, source); };
  sync->setLanguage(QStringLiteral("english"));
  QCOMPARE(qt("QPlatformTheme", "&Yes"), QStringLiteral("&Yes"));
  QCOMPARE(qt("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
  QCOMPARE(qt("QPlatformTheme", "Discard"), QStringLiteral("Discard"));
  QCOMPARE(lang::libraryText(QStringLiteral("SMsgDlgConfirm")), QStringLiteral("Confirmation"));

  sync->setLanguage(QStringLiteral("german"));
  QCOMPARE(qt("QPlatformTheme", "&Yes"), QStringLiteral("&Ja"));
  QCOMPARE(qt("QPlatformTheme", "Close"), QStringLiteral("S&chließen"));
  QCOMPARE(qt("QShortcut", "Ctrl"), QStringLiteral("Strg"));  // Qt adds the "+" itself
  QCOMPARE(qt("QShortcut", "Del"), QStringLiteral("Entf"));
  QCOMPARE(qt("QFontDatabase", "Bold"), QStringLiteral("Fett"));
  QCOMPARE(qt("QFileDialog", "All Files (*)"), QStringLiteral("Alle Dateien (*)"));
  // Texts the catalogue does not cover come from Qt's own translation.
  QCOMPARE(qt("QPlatformTheme", "Discard"), QStringLiteral("Verwerfen"));

  // Czech has texts of its own now: the catalogue's, and Qt's Czech
  // (qtbase_cs) behind them, no German.
  sync->setLanguage(QStringLiteral("czech"));
  QCOMPARE(qt("QPlatformTheme", "&No"), QStringLiteral("&Ne"));
  QCOMPARE(qt("QPlatformTheme", "Cancel"), QString::fromUtf8("Zrušit"));
  QCOMPARE(qt("QPlatformTheme", "Discard"), QStringLiteral("Zahodit"));
  QCOMPARE(qt("QFileDialog", "Look in:"), QStringLiteral("Hledat v:"));
  // For Czech, every library text has a non-empty value.
  for (const QString& name : lang::libraryTextNames())
    QVERIFY2(!lang::libraryText(name).isEmpty(), qPrintable(name));

  sync->setLanguage(QStringLiteral("italian"));
  QCOMPARE(qt("QPlatformTheme", "&Yes"), QStringLiteral("&Si"));
  QCOMPARE(qt("QPlatformTheme", "Discard"), QStringLiteral("Scarta"));

  // A language without texts gets German ones.
  sync->setLanguage(QStringLiteral("-"));
  QCOMPARE(qt("QPlatformTheme", "&No"), QStringLiteral("&Nein"));
  QCOMPARE(qt("QPlatformTheme", "Discard"), QStringLiteral("Verwerfen"));
}

// Jobs started by remote commands look texts up on their own threads.
void tst_Catalogue::lookupsFromThreads() {
  // The language is set on the main thread before the workers start, so the threads only read.
  sync->setLanguage(QStringLiteral("english"));
  std::atomic<int> wrong{0};
  QList<QThread*> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads each make 2000 pairs of lookups; any wrong answer is counted in the atomic,
    // which is read only after every thread has been waited for.
    threads.append(QThread::create([&wrong] {
      for (int i = 0; i < 2000; ++i) {
        if (getMessageText(QStringLiteral("MSG_DONE")) != QLatin1String("Done") ||
            getMessageText(QStringLiteral("MSG_CLEAR")) != QLatin1String("Clearing Backups..."))
          ++wrong;
      }
    }));
    threads.back()->start();
  }
  // The threads from QThread::create have no parent, so they are deleted here once they have
  // finished.
  for (QThread* th : threads) {
    QVERIFY(th->wait(60000));
    delete th;
  }
  QCOMPARE(wrong.load(), 0);
}

QTEST_GUILESS_MAIN(tst_Catalogue)
#include "tst_catalogue.moc"
