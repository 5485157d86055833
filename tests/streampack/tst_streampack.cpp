// Packing files while another thread still writes them, as the server writes
// a backup: the archive holds exactly what was written (cabextract unpacks
// and checks it), parts written one after the other each end up whole, a
// leftover at the file's name is never read as its start, and a writer that
// fails, a file that never appears or grows beyond the limit leave no
// archive and no temporary file behind (an earlier archive at the name
// stays as it was).
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

#include <sys/stat.h>

#include "cab/cabfile.h"
#include "cabtesthelpers.h"
#include "engine/jobs/backupparts.h"
#include "engine/jobs/streampack.h"
#include "platform/growingfile.h"
#include "testenv.h"

namespace {

QStringList entries(const QString& dir) {
  QStringList l = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
  l.sort();
  return l;
}

// Appends `data` to the open file in uneven pieces with pauses, as a server
// writes; the reader catches up in between.
void appendSlowly(QFile& f, const QByteArray& data) {
  qint64 at = 0;
  for (int piece = 0; at < data.size(); ++piece) {
    const qint64 n = std::min<qint64>(data.size() - at, 10007 + (piece % 7) * 33331);
    f.write(data.constData() + at, n);
    f.flush();
    at += n;
    if (piece % 4 == 0) QThread::msleep(2);
  }
}

// The same into `path`, created or replacing what is there.
void writeSlowly(const QString& path, const QByteArray& data) {
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) appendSlowly(f, data);
}

// The temporary files of this program in `dir`: spools and cabinets not yet whole.
int temporariesIn(const QString& dir) {
  const QStringList all = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
  return int(std::count_if(all.begin(), all.end(), [](const QString& f) { return f.contains(".norvik-"); }));
}

// The part length of the set tests: small files stand in for backups of GiB.
constexpr qint64 kPart = 256 * 1024;

// A writer thread that writes `data` to `path` and stops after `pause`
// bytes until told to go on; it is told so and joined on every way out.
class PausingWriter {
public:
  PausingWriter(const QString& path, const QByteArray& data, qint64 pause, bool fail = false)
      : thread_([this, path, data, pause, fail] {
          QFile f(path);
          if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
          appendSlowly(f, data.left(pause));
          while (!goOn_) QThread::msleep(5);
          if (!fail) appendSlowly(f, data.mid(pause));
        }) {}
  ~PausingWriter() { finish(); }
  void finish() {
    goOn_ = true;
    if (thread_.joinable()) thread_.join();
  }

private:
  std::atomic<bool> goOn_{false};
  std::thread thread_;
};

} // namespace

class TstStreamPack : public QObject {
  Q_OBJECT

  QTemporaryDir fTmp;

private slots:
  void initTestCase() {
    QVERIFY(fTmp.isValid());
    QVERIFY(!QStandardPaths::findExecutable("cabextract").isEmpty());
  }

  // One file, and two parts written one after the other; a leftover of an
  // earlier run lies at the first name when the packing starts.
  void archiveHoldsWhatWasWritten_data() {
    QTest::addColumn<QList<qint64>>("sizes");
    QTest::newRow("one file, not a whole number of blocks") << QList<qint64>{3 * 1000 * 1000 + 17};
    QTest::newRow("one file, whole blocks") << QList<qint64>{64 * 32768};
    QTest::newRow("two parts") << QList<qint64>{1500 * 1000 + 3, 700 * 1000};
    QTest::newRow("empty file") << QList<qint64>{0};
  }
  void archiveHoldsWhatWasWritten() {
    QFETCH(QList<qint64>, sizes);
    const QString dir = fTmp.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_').remove(','));
    QVERIFY(QDir().mkpath(dir));
    QStringList paths;
    QList<QByteArray> data;
    for (int i = 0; i < sizes.size(); ++i) {
      paths << dir + QStringLiteral("/2024031002_MAIN.gbk%1").arg(i ? QString::number(i) : QString());
      data << cabtest::textBytes(sizes[i], quint32(5 + i));
    }
    {
      QFile stale(paths[0]);
      QVERIFY(stale.open(QIODevice::WriteOnly));
      stale.write(cabtest::randomBytes(100000));
    }
    const QString archive = dir + "/2024031002_MAIN.cab";
    const qint64 limit = sizes.isEmpty() ? 0 : *std::max_element(sizes.begin(), sizes.end());

    backupjob::StreamPack pack;
    QVERIFY(pack.start(paths, archive, limit));
    QVERIFY(!QFile::exists(paths[0]));  // the leftover is gone before anything is read
    std::thread writer([&] {
      for (int i = 0; i < paths.size(); ++i) writeSlowly(paths[i], data[i]);
    });
    writer.join();
    QVERIFY(pack.finish(true));
    QVERIFY2(pack.error().isEmpty(), qPrintable(pack.error()));

    QStringList want = {"2024031002_MAIN.cab"};
    for (const QString& p : paths) want << QFileInfo(p).fileName();
    want.sort();
    const QStringList left = entries(dir);
    QCOMPARE(left, want);  // no temporary file left
    QCOMPARE(QProcess::execute("cabextract", {"-q", "-t", archive}), 0);
    const QString out = dir + "/out";
    QCOMPARE(QProcess::execute("cabextract", {"-q", "-d", out, archive}), 0);
    for (int i = 0; i < paths.size(); ++i)
      QVERIFY2(testenv::readFile(out + '/' + QFileInfo(paths[i]).fileName()) == data[i], qPrintable(paths[i]));
  }

  // Every failure leaves the earlier archive at the name as it was and no
  // file of the packing.
  void failureLeavesNoArchive_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("the writer fails midway") << "writer fails";
    QTest::newRow("the file never appears") << "never written";
    QTest::newRow("a part never follows") << "second part missing";
    QTest::newRow("the file grows beyond the limit") << "too large";
  }
  void failureLeavesNoArchive() {
    QFETCH(QString, how);
    const QString dir = fTmp.filePath(QString(how).replace(' ', '_'));
    QVERIFY(QDir().mkpath(dir));
    const QString gbk = dir + "/2024031002_MAIN.gbk";
    const QString archive = dir + "/2024031002_MAIN.cab";
    const QByteArray earlier("the archive of the first backup of this hour");
    {
      QFile f(archive);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(earlier);
    }
    const QByteArray data = cabtest::textBytes(2 * 1000 * 1000, 3);
    QStringList paths{gbk};
    if (how == QLatin1String("second part missing")) paths << gbk + "1";

    const qint64 limit = how == QLatin1String("too large") ? data.size() - 1 : data.size();

    backupjob::StreamPack pack;
    QVERIFY(pack.start(paths, archive, limit));
    if (how != QLatin1String("never written")) writeSlowly(gbk, data);
    const bool good = how != QLatin1String("writer fails");
    QVERIFY(!pack.finish(good));
    if (good) QVERIFY2(!pack.error().isEmpty(), "a failed packing must say why");

    QFile kept(archive);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), earlier);
    QStringList want = {"2024031002_MAIN.cab"};
    if (how != QLatin1String("never written")) want << "2024031002_MAIN.gbk";
    want.sort();
    const QStringList left = entries(dir);
    QCOMPARE(left, want);
  }

  // One backup file beyond the limit, packed as a cabinet set while it is
  // written: pieces are packed before the writer ends (their spools lie
  // beside the archive, no cabinet is there yet). Once it ends the set is
  // the very set packed in one go from the finished file (but for the
  // set's random id), and cabextract unpacks from it the bytes written. A
  // file within the limit becomes the very cabinet packed without sets.
  void setPackedWhileWritten_data() {
    QTest::addColumn<qint64>("size");
    QTest::newRow("six pieces, the last short") << 5 * kPart + 1234;
    QTest::newRow("ends where a piece ends") << 4 * kPart;
    QTest::newRow("within the limit") << kPart;
  }
  void setPackedWhileWritten() {
    QFETCH(qint64, size);
    qputenv("NORVIK_BACKUP_PART_BYTES", QByteArray::number(kPart));  // for the packing in one go
    const auto unset = qScopeGuard([] { qunsetenv("NORVIK_BACKUP_PART_BYTES"); });
    const QString dir = fTmp.filePath(QStringLiteral("set%1").arg(size)), ref = dir + "/ref";
    QVERIFY(QDir().mkpath(ref));
    const QString gbk = dir + "/2024031002_MAIN.gbk", archive = dir + "/2024031002_MAIN.cab";
    const QByteArray data = cabtest::textBytes(size, 21);

    backupjob::StreamPack pack;
    pack.splitInto(kPart);
    QVERIFY(pack.start({gbk}, archive, kPart));
    const qint64 pause = size > 3 * kPart ? 3 * kPart + kPart / 2 : size;
    PausingWriter writer(gbk, data, pause);
    if (pause < size) {
      QTRY_VERIFY_WITH_TIMEOUT(temporariesIn(dir) >= 3, 30000);
      QVERIFY(QDir(dir).entryList({"*.cab"}, QDir::Files).isEmpty());
    }
    writer.finish();
    QVERIFY2(pack.finish(true), qPrintable(pack.error()));

    QStringList cabinets;
    if (size > kPart) {
      for (const auto& c : backupparts::planSet("2024031002_MAIN.gbk", "2024031002_MAIN.cab", size, kPart,
                                                backupparts::cabinetLimit(kPart)))
        cabinets << c.name;
    } else {
      cabinets << "2024031002_MAIN.cab";
    }
    QStringList want = cabinets + QStringList{"2024031002_MAIN.gbk"};
    want.sort();
    QCOMPARE(entries(dir), want);

    // The same file packed in one go, stamped alike.
    const QDateTime modified = QFileInfo(gbk).lastModified();
    QVERIFY(QFile::copy(gbk, ref + "/2024031002_MAIN.gbk"));
    {
      QFile copy(ref + "/2024031002_MAIN.gbk");
      QVERIFY(copy.open(QIODevice::ReadWrite) && copy.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    if (size > kPart) {
      backupparts::packSet(ref + '/', "2024031002_MAIN.gbk", "2024031002_MAIN.cab", {});
    } else {
      TCABFile whole;
      whole.CABFileContents()->Add()->Name = ref + "/2024031002_MAIN.gbk";
      whole.setCABFile(ref + "/2024031002_MAIN.cab");
      QVERIFY(whole.Compress());
    }
    for (const QString& c : cabinets) {
      QByteArray ours = testenv::readFile(dir + '/' + c), theirs = testenv::readFile(ref + '/' + c);
      QVERIFY(ours.size() > 36 && theirs.size() > 36);
      ours.replace(32, 2, "**");  // the set's id
      theirs.replace(32, 2, "**");
      QVERIFY2(ours == theirs, qPrintable(c + " differs from the one packed in one go"));
      QCOMPARE(QProcess::execute("cabextract", {"-q", "-t", dir + '/' + c}), 0);
    }
    const QString out = dir + "/out";
    QCOMPARE(QProcess::execute("cabextract", {"-q", "-d", out, archive}), 0);
    QByteArray joined;
    for (const QString& f : entries(out)) joined += testenv::readFile(out + '/' + f);
    QVERIFY(joined == data);
  }

  // A file beyond one piece but within the limit (with the real lengths:
  // between 2000 MiB and what one folder holds) is one cabinet whose folder
  // joins the pieces' blocks.
  void oneCabinetOfSeveralPieces() {
    const QString dir = fTmp.filePath("severalpieces");
    QVERIFY(QDir().mkpath(dir));
    const QString gbk = dir + "/2024031002_MAIN.gbk", archive = dir + "/2024031002_MAIN.cab";
    const QByteArray data = cabtest::textBytes(2 * kPart + kPart / 2, 8);
    backupjob::StreamPack pack;
    pack.splitInto(kPart);
    QVERIFY(pack.start({gbk}, archive, 4 * kPart));
    writeSlowly(gbk, data);
    QVERIFY2(pack.finish(true), qPrintable(pack.error()));
    QCOMPARE(entries(dir), (QStringList{"2024031002_MAIN.cab", "2024031002_MAIN.gbk"}));
    QCOMPARE(QProcess::execute("cabextract", {"-q", "-t", archive}), 0);
    const QString out = dir + "/out";
    QCOMPARE(QProcess::execute("cabextract", {"-q", "-d", out, archive}), 0);
    QCOMPARE(entries(out), QStringList{"2024031002_MAIN.gbk"});
    QVERIFY(testenv::readFile(out + "/2024031002_MAIN.gbk") == data);
  }

  // Every way out of a set but success leaves no cabinet and no spool, and
  // an earlier archive at the name as it was: the writer fails after some
  // pieces were packed; a further cabinet cannot be put in place (a folder
  // holds its name) after the last one was.
  void setFailureLeavesNothing_data() {
    QTest::addColumn<bool>("writerFails");
    QTest::newRow("the writer fails midway") << true;
    QTest::newRow("a cabinet cannot be put in place") << false;
  }
  void setFailureLeavesNothing() {
    QFETCH(bool, writerFails);
    const QString dir = fTmp.filePath(writerFails ? "setwriterfails" : "setblocked");
    QVERIFY(QDir().mkpath(dir));
    const QString gbk = dir + "/2024031002_MAIN.gbk", archive = dir + "/2024031002_MAIN.cab";
    const QByteArray earlier("the archive of the first backup of this hour");
    {
      QFile f(archive);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(earlier);
    }
    if (!writerFails) QVERIFY(QDir().mkpath(dir + "/2024031002-002_MAIN.cab"));
    const QByteArray data = cabtest::textBytes(5 * kPart + 99, 4);

    backupjob::StreamPack pack;
    pack.splitInto(kPart);
    QVERIFY(pack.start({gbk}, archive, kPart));
    PausingWriter writer(gbk, data, 2 * kPart + kPart / 2, writerFails);
    QTRY_VERIFY_WITH_TIMEOUT(temporariesIn(dir) >= 2, 30000);
    writer.finish();
    QVERIFY(!pack.finish(!writerFails));
    if (!writerFails) QVERIFY2(!pack.error().isEmpty(), "a failed packing must say why");

    QCOMPARE(testenv::readFile(archive), earlier);
    QCOMPARE(entries(dir), (QStringList{"2024031002_MAIN.cab", "2024031002_MAIN.gbk"}));
  }

  // A pipe at the backup file's name is no leftover: it stays, and nothing
  // is packed as it grows.
  void pipeAtTheNameIsLeftAlone() {
    const QString fifo = fTmp.filePath("pipe.gbk");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    backupjob::StreamPack pack;
    QVERIFY(!pack.start({fifo}, fTmp.filePath("pipe.cab"), 1 << 20));
    QVERIFY(!pack.running());
    QVERIFY(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
    QVERIFY(!QFileInfo::exists(fTmp.filePath("pipe.cab")));
  }

  // The reader alone: it waits for the file to appear and to grow, stops
  // waiting at once when the writer fails, and does not take a file that
  // shrank behind it for complete.
  void readerWaitsAndEnds() {
    const QString path = fTmp.filePath("reader.gbk");
    GrowingFile file(path);
    std::atomic<bool> wrote{false};
    std::thread writer([&] {
      QThread::msleep(50);
      writeSlowly(path, QByteArray(100000, 'x'));
      wrote = true;
      file.writerEnded(true);
    });
    QByteArray got;
    char buf[4096];
    qint64 n = 0;
    while ((n = file.read(buf, sizeof buf)) > 0) got.append(buf, n);
    writer.join();
    QCOMPARE(n, qint64(0));
    QVERIFY(wrote);
    QCOMPARE(got, QByteArray(100000, 'x'));
    QCOMPARE(file.read(buf, sizeof buf), qint64(0));  // the end stays the end

    GrowingFile failing(fTmp.filePath("never.gbk"));
    std::thread failer([&] {
      QThread::msleep(50);
      failing.writerEnded(false);
    });
    QCOMPARE(failing.read(buf, sizeof buf), qint64(-1));
    failer.join();
    QVERIFY(!failing.error().isEmpty());

    const QString cut = fTmp.filePath("cut.gbk");
    writeSlowly(cut, QByteArray(50000, 'y'));
    GrowingFile shrinking(cut);
    qint64 read = 0;
    while (read < 50000 && (n = shrinking.read(buf, sizeof buf)) > 0) read += n;
    QCOMPARE(read, qint64(50000));
    QVERIFY(QFile::resize(cut, 20000));
    shrinking.writerEnded(true);
    QCOMPARE(shrinking.read(buf, sizeof buf), qint64(-1));
    QVERIFY2(shrinking.error().contains("50000"), qPrintable(shrinking.error()));
  }
};

QTEST_GUILESS_MAIN(TstStreamPack)
#include "tst_streampack.moc"
