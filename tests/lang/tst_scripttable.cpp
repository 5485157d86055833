// A language script as the editor's table and back, and the script files of
// the translators' tools (UTF-16 with a byte-order mark, or UTF-8).
#include <QTemporaryDir>
#include <QTest>

#include "lang/langscript.h"
#include "lang/scriptfile.h"
#include "lang/scripttable.h"

using lang::ScriptTable;

namespace {

// The table's cells row by row, for comparing in one go.
QList<QStringList> cells(const ScriptTable& t) {
  QList<QStringList> out;
  for (int r = 0; r < t.rowCount(); ++r) {
    QStringList row;
    for (int c = 0; c < t.columnCount(); ++c)
      row << t.cell(c, r);
    out << row;
  }
  return out;
}

} // namespace

class TstScriptTable : public QObject {
  Q_OBJECT
private slots:
  void conversions_data() {
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QList<QStringList>>("table");
    QTest::addColumn<QStringList>("written");

    QTest::newRow("two languages") << QStringList{"[german]", "a = 'x'", "[english]", "a = ''", "b = 'y'"}
        << QList<QStringList>{{"Objekt", "german", "english"}, {"a", "x", ""}, {"b", "", "y"}, {"", "", ""}}
        << QStringList{"[german]", "a = 'x'", "b = ''", "", "[english]", "a = ''", "b = 'y'"};
    QTest::newRow("line break") << QStringList{"[german]", "  a = 'one\\ntwo'  "}
        << QList<QStringList>{{"Objekt", "german"}, {"a", "one\r\ntwo"}, {"", ""}}
        << QStringList{"[german]", "a = 'one\\ntwo'"};
    QTest::newRow("section names by case") << QStringList{"[German]", "a = 1", "[german]", "b = '2'", "A = '3'"}
        << QList<QStringList>{{"Objekt", "German"}, {"a", "3"}, {"b", "2"}, {"", ""}}
        << QStringList{"[German]", "a = '3'", "b = '2'"};
    QTest::newRow("comments and blank lines") << QStringList{"; made by hand", "[german]", "", "; caption", "a = 'x'", "no assignment"}
        << QList<QStringList>{{"Objekt", "german"}, {"a", "x"}, {"", ""}}
        << QStringList{"[german]", "a = 'x'"};
    // Lines before the first header are the section with the empty name:
    // they keep a column and come back under "[]", which the translation
    // pass reads as that same section.
    QTest::newRow("before the first header") << QStringList{"a = 'x'", "[german]", "a = 'y'"}
        << QList<QStringList>{{"Objekt", "", "german"}, {"a", "x", "y"}, {"", "", ""}}
        << QStringList{"[]", "a = 'x'", "", "[german]", "a = 'y'"};
    // "Objekt" is a language or a target like any other name: a section of
    // that name does not write into the target column.
    QTest::newRow("the name Objekt") << QStringList{"[Objekt]", "Objekt = 'x'"}
        << QList<QStringList>{{"Objekt", "Objekt"}, {"Objekt", "x"}, {"", ""}}
        << QStringList{"[Objekt]", "Objekt = 'x'"};
  }

  void conversions() {
    QFETCH(QStringList, script);
    QFETCH(QList<QStringList>, table);
    QFETCH(QStringList, written);
    const ScriptTable t = lang::stringsToSG(script);
    QCOMPARE(cells(t), table);
    QCOMPARE(lang::sgToStrings(t), written);
    QCOMPARE(lang::stringsToSG(written), t);
  }

  // What the editor writes, the translation pass reads the same way.
  void writtenScriptTranslatesAlike() {
    const QStringList script{"a = 'x'", "[german]", "a = 'y'", "b = 'it''s'"};
    const QStringList written = lang::sgToStrings(lang::stringsToSG(script));
    for (const QString& language : {QString(), QStringLiteral("german")}) {
      QStringList before, after;
      lang::selectSection(script, before, language);
      lang::selectSection(written, after, language);
      for (const char* target : {"a", "b"})
        QCOMPARE(lang::findValue(after, target), lang::findValue(before, target));
    }
  }

  // Cells typed in the editor hold line breaks of any kind; none may split a
  // line of the written script.
  void typedLineBreaks() {
    ScriptTable t = lang::stringsToSG({"[german]", "a = ''"});
    t.setCell(1, 1, "one\ntwo\rthree\r\nfour");
    QCOMPARE(lang::sgToStrings(t), (QStringList{"[german]", "a = 'one\\ntwo\\nthree\\nfour'"}));
  }

  // Empty rows go, except the last; the row being edited follows its row,
  // or becomes the empty last row when it went.
  void autoDelete() {
    ScriptTable t = lang::stringsToSG({"[german]", "a = '1'", "b = '2'", "c = '3'"});
    t.setCell(0, 1, "");
    t.setCell(1, 1, "");
    t.setCell(0, 2, "");
    t.setCell(1, 2, "");
    int tracked = 3;
    QCOMPARE(t.autoDelete(&tracked), 2);
    QCOMPARE(tracked, 1);
    QCOMPARE(t.target(1), QString("c"));
    QCOMPARE(t.rowCount(), 3);
    tracked = 2;  // the empty last row stays
    QCOMPARE(t.autoDelete(&tracked), 0);
    t.setCell(0, 1, "");
    t.setCell(1, 1, "");
    tracked = 1;
    QCOMPARE(t.autoDelete(&tracked), 1);
    QCOMPARE(tracked, 1);
    QCOMPARE(t.rowCount(), 2);
  }

  void decoding_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    const QString text = QStringLiteral("[german]\r\na_close.Caption = 'S&chließen'\r\n");
    const QStringList lines{"[german]", "a_close.Caption = 'S&chließen'"};
    auto utf16 = [](const QString& s) {
      return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
    };
    QTest::newRow("UTF-16 with mark") << QByteArray("\xFF\xFE", 2) + utf16(text) << lines;
    QTest::newRow("UTF-16 without mark") << utf16(text) << lines;
    QTest::newRow("UTF-8") << text.toUtf8() << lines;
    QTest::newRow("UTF-8 with mark") << QByteArray("\xEF\xBB\xBF") + text.toUtf8() << lines;
    QTest::newRow("UTF-8, LF only") << QByteArray("[german]\na = 'ä'\n") << QStringList{"[german]", "a = 'ä'"};
    QTest::newRow("empty") << QByteArray() << QStringList{};
  }

  void decoding() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QCOMPARE(lang::decodeScriptBytes(bytes), lines);
  }

  // The editor writes UTF-16 LE with a mark, the export UTF-8 without one;
  // both with CR LF, and both read back as written.
  void files() {
    QTemporaryDir dir;
    const QStringList lines{"[german]", "a = 'Größe'", "", "[english]", "a = 'Size'"};
    const QString editorFile = dir.filePath("editor.ini");
    const QString exportFile = dir.filePath("export.ini");
    QString error;
    QVERIFY(lang::writeScriptFile(editorFile, lines, &error));
    QVERIFY(lang::writeTemplateFile(exportFile, lines, &error));

    QFile e(editorFile), x(exportFile);
    QVERIFY(e.open(QIODevice::ReadOnly) && x.open(QIODevice::ReadOnly));
    const QByteArray editorBytes = e.readAll(), exportBytes = x.readAll();
    QVERIFY(editorBytes.startsWith("\xFF\xFE[\0g\0"));
    QVERIFY(editorBytes.endsWith(QByteArray("'\0\r\0\n\0", 6)));
    QCOMPARE(exportBytes, lines.join("\r\n").toUtf8() + "\r\n");

    for (const QString& f : {editorFile, exportFile}) {
      QStringList read;
      QVERIFY(lang::readScriptFile(f, read, &error));
      QCOMPARE(read, lines);
    }
  }

  void fileErrors() {
    QTemporaryDir dir;
    QString error;
    QStringList lines{"kept"};
    QVERIFY(!lang::readScriptFile(dir.filePath("none.ini"), lines, &error));
    QCOMPARE(lines, QStringList{"kept"});
    QVERIFY(error.contains("none.ini"));
    error.clear();
    QVERIFY(!lang::writeScriptFile(dir.filePath("missing/x.ini"), lines, &error));
    QVERIFY(error.contains("missing/x.ini"));
  }
};

QTEST_GUILESS_MAIN(TstScriptTable)
#include "tst_scripttable.moc"
