// Cabinets put together from spools: the pieces of two spools joined into
// one folder unpack (cabextract) to their bytes in order, the larger one of
// the size a single folder allows; what cannot be joined (a first piece
// that ends inside a block, a file that is no spool of one file) is refused
// with nothing left behind and a cabinet already at the name untouched.
#include <QtTest>

#include "cab/cabfileerror.h"
#include "cab/cabformat.h"
#include "cab/cabjoin.h"
#include "cab/cabwriter.h"
#include "cabtesthelpers.h"
#include "testenv.h"

namespace {

QStringList entries(const QString& dir) {
  QStringList l = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
  l.sort();
  return l;
}

// `bytes` written to dir/name and packed into a spool beside `target`.
QString spoolOf(const QString& dir, const QString& name, const std::vector<QByteArray>& bytes,
                const QString& target) {
  std::vector<cab::SourceFile> files;
  for (size_t i = 0; i < bytes.size(); ++i) {
    cab::SourceFile s;
    s.path = dir + '/' + name + QString::number(i);
    if (!testenv::writeFile(s.path, bytes[i])) return {};
    s.size = bytes[i].size();
    s.storedName = (name + QString::number(i)).toLatin1();
    files.push_back(s);
  }
  const QString spool = cab::CabWriter(cab::kCompMszip).writeSpool(target, files, {});
  for (const cab::SourceFile& s : files) QFile::remove(s.path);
  return spool;
}

} // namespace

class TstCabJoin : public QObject {
  Q_OBJECT

  QTemporaryDir fTmp;

private slots:
  void initTestCase() {
    QVERIFY(fTmp.isValid());
    QVERIFY(!QStandardPaths::findExecutable("cabextract").isEmpty());
  }

  void joinedIntoOneFolder_data() {
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("second");
    QTest::newRow("whole blocks, then a short piece") << qint64(40 * cab::kBlockSize) << qint64(100003);
    QTest::newRow("both whole blocks") << qint64(8 * cab::kBlockSize) << qint64(3 * cab::kBlockSize);
  }
  void joinedIntoOneFolder() {
    QFETCH(qint64, first);
    QFETCH(qint64, second);
    const QString dir = fTmp.filePath(QStringLiteral("joined%1").arg(second));
    QVERIFY(QDir().mkpath(dir));
    const QString target = dir + "/whole.cab";
    const QByteArray a = cabtest::textBytes(first, 1), b = cabtest::textBytes(second, 2);
    const QString sa = spoolOf(dir, "a", {a}, target), sb = spoolOf(dir, "b", {b}, target);
    QVERIFY(!sa.isEmpty() && !sb.isEmpty());

    cab::CabinetLinks links;
    links.setId = cab::kSetId;
    int chunks = 0;
    cab::joinSpools(target, {{"whole.gbk", 0x5821, 0x6000, cab::kAttrArchive, {sa, sb}}}, links,
                    [&chunks] { ++chunks; });
    QVERIFY(chunks > 0);
    QCOMPARE(QProcess::execute("cabextract", {"-q", "-t", target}), 0);
    const QString out = dir + "/out";
    QCOMPARE(QProcess::execute("cabextract", {"-q", "-d", out, target}), 0);
    QCOMPARE(entries(out), QStringList{"whole.gbk"});
    QVERIFY(testenv::readFile(out + "/whole.gbk") == a + b);
    // The spools stay for their owner to remove.
    QVERIFY(QFileInfo::exists(sa) && QFileInfo::exists(sb));
  }

  void refused_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("the first piece ends inside a block") << "short first";
    QTest::newRow("a spool of two files") << "two files";
    QTest::newRow("no cabinet at all") << "no cabinet";
  }
  void refused() {
    QFETCH(QString, how);
    const QString dir = fTmp.filePath(QString(how).replace(' ', '_'));
    QVERIFY(QDir().mkpath(dir));
    const QString target = dir + "/whole.cab";
    QVERIFY(testenv::writeFile(target, "an earlier cabinet"));
    QStringList spools;
    if (how == QLatin1String("short first")) {
      spools << spoolOf(dir, "a", {cabtest::textBytes(cab::kBlockSize + 5, 3)}, target)
             << spoolOf(dir, "b", {cabtest::textBytes(5000, 4)}, target);
    } else if (how == QLatin1String("two files")) {
      spools << spoolOf(dir, "a", {cabtest::textBytes(5000, 3), cabtest::textBytes(7000, 4)}, target);
    } else {
      spools << dir + "/.text";
      QVERIFY(testenv::writeFile(spools[0], QByteArray(4096, 'x')));
    }
    QStringList before = entries(dir);
    QVERIFY_THROWS_EXCEPTION(ECABFileError, cab::joinSpools(target, {{"whole.gbk", 0, 0, 0, spools}},
                                                            cab::CabinetLinks{}, {}));
    QCOMPARE(testenv::readFile(target), QByteArray("an earlier cabinet"));
    QCOMPARE(entries(dir), before);
  }
};

QTEST_GUILESS_MAIN(TstCabJoin)
#include "tst_cabjoin.moc"
