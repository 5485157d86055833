// Every language script of the program (each window's and the message
// catalogue) read as the script editor's table: every target has a text in
// each language the settings offer, with the German text's placeholders,
// line breaks and accelerator marker.
#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include "lang/scriptfile.h"
#include "lang/scripttable.h"
#include "testenv.h"

using lang::ScriptTable;

namespace {

// The languages the settings dialog offers, "-" aside.
const QStringList kLanguages = {"german", "english", "french", "italian", "czech"};

// The scripts built into the program: the windows' and the catalogue.
QStringList scriptFiles() {
  QStringList files;
  for (const char* folder : {"src/gui", "src/lang"}) {
    const QDir dir(testenv::sourceDir() + QLatin1Char('/') + QLatin1String(folder));
    for (const QString& name : dir.entryList({QStringLiteral("*.lng")}, QDir::Files, QDir::Name))
      files << dir.filePath(name);
  }
  return files;
}

// "%s", "%d", "%1" ... in order: what the caller fills in.
QStringList placeholders(const QString& text) {
  static const QRegularExpression re(QStringLiteral("%(?:[sd]|[1-9])"));
  QStringList found;
  for (auto it = re.globalMatch(text); it.hasNext();)
    found << it.next().captured();
  return found;
}

// Whether the text marks an accelerator ("&x"; "&&" is a plain "&").
bool hasAccelerator(const QString& text) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text.at(i) != QLatin1Char('&')) continue;
    if (text.at(i + 1) != QLatin1Char('&')) return true;
    ++i;
  }
  return false;
}

} // namespace

class TstLangCoverage : public QObject {
  Q_OBJECT
private slots:
  void everyTargetInEveryLanguage_data() {
    QTest::addColumn<QString>("path");
    const QStringList files = scriptFiles();
    QVERIFY(files.size() >= 8); // seven windows and the catalogue
    for (const QString& f : files)
      QTest::newRow(qPrintable(QFileInfo(f).fileName())) << f;
  }
  void everyTargetInEveryLanguage() {
    QFETCH(QString, path);
    QStringList lines;
    QString error;
    QVERIFY2(lang::readScriptFile(path, lines, &error), qPrintable(error));
    // One row per target of any section: a target that a section lacks is
    // an empty cell there, as the editor shows it.
    const ScriptTable table = lang::stringsToSG(lines);
    const int german = table.findLanguage(QStringLiteral("german"));
    QVERIFY(german > 0);
    QVERIFY(table.rowCount() > 3);

    QStringList faults;
    for (const QString& language : kLanguages) {
      const int col = table.findLanguage(language);
      if (col < 1) {
        faults << QStringLiteral("no section [%1]").arg(language);
        continue;
      }
      for (int r = 1; r < table.rowCount(); ++r) {
        const QString target = table.target(r);
        if (target.isEmpty()) continue;
        const QString text = table.cell(col, r);
        const QString design = table.cell(german, r);
        const QString where = QStringLiteral("[%1] %2").arg(language, target);
        if (text.trimmed().isEmpty()) {
          faults << where + QStringLiteral(": no text");
          continue;
        }
        if (placeholders(text) != placeholders(design))
          faults << where + QStringLiteral(": placeholders %1, German %2")
                                .arg(placeholders(text).join(u' '), placeholders(design).join(u' '));
        if (text.count(QLatin1Char('\n')) != design.count(QLatin1Char('\n')))
          faults << where + QStringLiteral(": other line breaks than German");
        if (hasAccelerator(text) != hasAccelerator(design))
          faults << where + QStringLiteral(": accelerator marker differs from German");
        if (target.startsWith(QLatin1String("MSG_ERROR_")) && !text.startsWith(QLatin1String("ERR: ")))
          faults << where + QStringLiteral(": an engine error that does not begin with \"ERR: \"");
      }
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
  }
};

QTEST_GUILESS_MAIN(TstLangCoverage)
#include "tst_langcoverage.moc"
