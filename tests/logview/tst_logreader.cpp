// Reading the job log back for the viewer: decoding and splitting lines,
// the error filter, and following a file that grows, shrinks, is replaced
// or is being written line by line.
#include <QtTest>

#include <QTemporaryDir>

#include "engine/logreader.h"
#include "testenv.h"

namespace {

bool append(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::Append) && f.write(bytes) == bytes.size();
}

QStringList texts(const QList<LogLine>& lines) {
  QStringList out;
  for (const LogLine& l : lines) out << l.text;
  return out;
}

const QByteArray kOk = "[24.12.2013 02:00:41]  /db/MAIN.FDB -> 2013122402_MAIN.cab \r\n";
const QString kErrLine = QString::fromUtf8("[24.12.2013 03:00:02]  /db/MAIN.FDB -> ERR: Backup der Datenbank war nicht möglich! ");
const QByteArray kErr = kErrLine.toUtf8() + "\r\n";

} // namespace

class TstLogReader : public QObject {
  Q_OBJECT
  QTemporaryDir fDir;
  QString log() const { return fDir.filePath("log.txt"); }

private slots:
  void init() { QFile::remove(log()); }

  void decodesLines_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("empty") << QByteArray() << QStringList();
    QTest::newRow("CR LF, empty line kept") << QByteArray("a \r\n\r\nb\r\n") << QStringList{"a ", "", "b"};
    QTest::newRow("LF and lone CR end lines") << QByteArray("a\nb\rc\r\n") << QStringList{"a", "b", "c"};
    QTest::newRow("last line without end") << QByteArray("a\r\nb") << QStringList{"a", "b"};
    QTest::newRow("UTF-8") << QByteArray("Datei gelöscht\r\n") << QStringList{QString::fromUtf8("Datei gelöscht")};
    QTest::newRow("older log in the Windows code page")
        << QByteArray("Sauvegarde termin\xe9\x65 \x80\r\n") << QStringList{QString::fromUtf8("Sauvegarde terminée €")};
    QTest::newRow("older lines, then this program's")
        << QByteArray("gel\xf6scht\r\ngelöscht\r\n") << QStringList{QString::fromUtf8("gelöscht"), QString::fromUtf8("gelöscht")};
  }
  void decodesLines() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QCOMPARE(decodeLogLines(bytes), lines);
  }

  // The same lines give the same view whatever ends them: CR LF as this
  // program writes, LF alone (a log edited or copied on Linux), or a mix;
  // also where a line holds a lone CR, which ends a line too, and where an
  // older line is not UTF-8 (read line by line). A long LF-only log is read
  // in one pass, not searched to its end for a CR at every line.
  void sameLinesWhateverTheEnds_data() {
    QTest::addColumn<QByteArray>("ending"); // "mixed": alternating CR LF and LF
    QTest::addColumn<bool>("legacy");        // one line in the Windows code page
    const QList<std::pair<const char*, QByteArray>> endings = {{"CR LF", "\r\n"}, {"LF", "\n"}, {"mixed", "mixed"}};
    for (const bool legacy : {false, true})
      for (const auto& [name, ending] : endings)
        QTest::addRow("%s%s", name, legacy ? ", older line" : "") << ending << legacy;
  }
  void sameLinesWhateverTheEnds() {
    QFETCH(QByteArray, ending);
    QFETCH(bool, legacy);
    const QList<QByteArray> raw = {kOk.chopped(2), kErr.chopped(2), "", "hand-made\rsplit", "  ",
                                   legacy ? "Sauvegarde termin\xe9\x65" : "Sauvegarde terminée", "last"};
    const QStringList want = {QString::fromUtf8(kOk.chopped(2)), kErrLine, "", "hand-made", "split", "  ",
                              QString::fromUtf8("Sauvegarde terminée"), "last"};
    QByteArray bytes;
    for (qsizetype i = 0; i < raw.size(); ++i)
      bytes += raw[i] + (ending != "mixed" ? ending : i % 2 ? QByteArray("\n") : QByteArray("\r\n"));
    QCOMPARE(decodeLogLines(bytes), want);
    QVERIFY(testenv::writeFile(log(), bytes));
    LogReader reader(log());
    QCOMPARE(texts(reader.reload().lines), want);
    QCOMPARE(reader.shownLines(), want);
  }

  // Error lines carry "ERR" in capitals anywhere; the filter keeps only them,
  // and what is shown is what saving and printing take.
  void marksAndFiltersErrors() {
    QVERIFY(testenv::writeFile(log(), kOk + kErr + "ERROR in the middle\r\nerr: small letters\r\nBACKUP_ERRATA.FDB done\r\n"));
    LogReader r(log());
    const LogDelta all = r.reload();
    QVERIFY(all.reset);
    QList<bool> red;
    for (const LogLine& l : all.lines) red << l.error;
    QCOMPARE(red, (QList<bool>{false, true, true, false, true}));
    QCOMPARE(r.shownLines(), texts(all.lines));

    r.setOnlyErrors(true);
    const LogDelta errors = r.update(); // a changed filter reads everything again
    QVERIFY(errors.reset);
    QCOMPARE(r.shownLines(), (QStringList{kErrLine, "ERROR in the middle",
                                          "BACKUP_ERRATA.FDB done"}));
  }

  // The file as the engine and people change it while the viewer looks.
  void followsTheFile() {
    LogReader r(log());
    // Missing: nothing shown, no error; still missing: no change.
    LogDelta d = r.update();
    QVERIFY(d.reset && d.lines.isEmpty() && d.error.isEmpty());
    QVERIFY(!r.update().changes());

    QVERIFY(testenv::writeFile(log(), kOk + kOk));
    d = r.update();
    QVERIFY(d.reset);
    QCOMPARE(d.lines.size(), 2);

    // Grown: only the new lines, nothing read twice.
    QVERIFY(append(log(), kErr));
    d = r.update();
    QVERIFY(!d.reset);
    QCOMPARE(d.dropLast, 0);
    QCOMPARE(d.lines.size(), 1);
    QVERIFY(d.lines[0].error);
    QCOMPARE(r.shownLines().size(), 3);
    QVERIFY(!r.update().changes());

    // A line being written: shown unfinished, then replaced by its whole.
    QVERIFY(append(log(), "[24.12.2013 04:00:00]  Firebird"));
    d = r.update();
    QCOMPARE(texts(d.lines), QStringList{"[24.12.2013 04:00:00]  Firebird"});
    QVERIFY(append(log(), "Server -> Service restarted \r\n"));
    d = r.update();
    QVERIFY(!d.reset);
    QCOMPARE(d.dropLast, 1);
    QCOMPARE(texts(d.lines), QStringList{"[24.12.2013 04:00:00]  FirebirdServer -> Service restarted "});
    QCOMPARE(r.shownLines().size(), 4);

    // Emptied and written again, now longer than before: its start differs.
    QVERIFY(testenv::writeFile(log(), kErr + kErr + kErr + kErr + kErr + kOk));
    d = r.update();
    QVERIFY(d.reset);
    QCOMPARE(d.lines.size(), 6);

    // Shrunk.
    QVERIFY(testenv::writeFile(log(), kOk));
    d = r.update();
    QVERIFY(d.reset);
    QCOMPARE(d.lines.size(), 1);

    // Replaced by another file of the same start and a greater size.
    const QString other = fDir.filePath("other.txt");
    QVERIFY(testenv::writeFile(other, kOk + kOk + kOk));
    QVERIFY(QFile::remove(log()));
    QVERIFY(QFile::rename(other, log()));
    d = r.update();
    QVERIFY(d.reset);
    QCOMPARE(d.lines.size(), 3);

    // Deleted: the view empties once.
    QVERIFY(QFile::remove(log()));
    d = r.update();
    QVERIFY(d.reset && d.lines.isEmpty() && d.error.isEmpty());
    QVERIFY(r.shownLines().isEmpty());
    QVERIFY(!r.update().changes());
  }

  // An unfinished error line under the filter: dropped only when it was shown.
  void unfinishedLineUnderFilter() {
    QVERIFY(testenv::writeFile(log(), kErr + "[x]  y -> still wri"));
    LogReader r(log());
    r.setOnlyErrors(true);
    QCOMPARE(r.update().lines.size(), 1);
    QVERIFY(append(log(), "ting ERR: now an error \r\n"));
    const LogDelta d = r.update();
    QCOMPARE(d.dropLast, 0);
    QCOMPARE(texts(d.lines), QStringList{"[x]  y -> still writing ERR: now an error "});
  }

  // A log that exists but cannot be read (here: a folder in its place) is
  // an error with the path, not an empty log.
  void unreadableLogIsAnError() {
    QVERIFY(QDir(fDir.path()).mkdir("log.txt"));
    LogReader r(log());
    const LogDelta d = r.reload();
    QVERIFY(QDir(fDir.path()).rmdir("log.txt"));
    QVERIFY(d.reset && d.lines.isEmpty());
    QVERIFY2(d.error.contains(log()), qPrintable(d.error));
  }

  void savesAndClears() {
    const QString saved = fDir.filePath("saved.txt");
    QVERIFY(testenv::writeFile(saved, "old content that is longer than the new one\r\n"));
    QCOMPARE(writeLogLines(saved, {QString::fromUtf8("gelöscht"), "ERR: x"}), QString());
    QCOMPARE(testenv::readFile(saved), QByteArray("gelöscht\r\nERR: x\r\n"));
    QVERIFY(!writeLogLines(fDir.filePath("no/such/folder/saved.txt"), {"a"}).isEmpty());

    QVERIFY(testenv::writeFile(log(), kOk));
    QCOMPARE(clearLogFile(log()), QString());
    QCOMPARE(testenv::readFile(log()), QByteArray());
    QVERIFY(QFile::remove(log()));
    QCOMPARE(clearLogFile(log()), QString()); // missing: made anew, empty
    QCOMPARE(testenv::readFile(log()), QByteArray());
    QVERIFY(!clearLogFile(fDir.filePath("no/such/folder/log.txt")).isEmpty());
  }
};

QTEST_GUILESS_MAIN(TstLogReader)
#include "tst_logreader.moc"
