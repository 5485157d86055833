// The cabinet component against real peers (cabextract, gcab) and the
// public broken-cabinet fixtures, plus the behaviour callers rely on:
// stored names, overwriting, time stamps, counters, failures.
#include <QtTest>

#include <sys/stat.h>
#include <utime.h>

#include "cab/cabfile.h"
#include "cab/cabformat.h"
#include "cab/cabwriter.h"
#include "cab/deflateengine.h"
#include "cabtesthelpers.h"
#include "testenv.h"

using namespace cabtest;

namespace {

// Only builds the path under the fixtures folder's "cab" subfolder; whether the file exists is not
// checked here, so a name that is absent reaches the component as a plain path.
QString fixture(const QString& name) {
  return testenv::fixturesDir() + QStringLiteral("/cab/") + name;
}

// Packs `files` (stored name -> bytes) from a source folder; stored names
// may carry a "\"-separated folder, which becomes RelPath.
void pack(TCABFile& cab, const QString& srcDir, const QMap<QString, QByteArray>& files,
          TCompressionType type, TLZXMemory memory = lzxLowest) {
  // Clearing first means that a second call on the same TCABFile, as in
  // shorterCabinetReplacesLonger, packs only the new map and not the files of the earlier call as
  // well.
  cab.CABFileContents()->Clear();
  cab.setCompressionType(type);
  cab.setLZXMemory(memory);
  for (auto it = files.cbegin(); it != files.cend(); ++it) {
    const QString stored = it.key();
    // The stored name is split at its last backslash. For "sub\\deeper\\c.bin" that gives cut 10,
    // rel "sub\\deeper" and the file name "c.bin". A name without a backslash gives cut -1, an
    // empty rel and mid(0), which is the whole name.
    const int cut = stored.lastIndexOf('\\');
    const QString rel = cut < 0 ? QString() : stored.left(cut);
    // Each stored folder gets its own source folder: "d" plus rel with backslashes turned into
    // underscores. That gives src/dsub_deeper/c.bin, src/d/a.gbk for an empty rel, and
    // src/d_sub/a.gbk for "\\sub". Files with the same base name in different stored folders
    // therefore never overwrite each other on disk.
    const QString path = srcDir + "/d" + QString(rel).replace('\\', '_') + "/" + stored.mid(cut + 1);
    // A QVERIFY inside this void helper returns only from pack and not from the test, so callers
    // check QTest::currentTestFailed() afterwards.
    QVERIFY(testenv::writeFile(path, it.value()));
    TCABFileEntry* e = cab.CABFileContents()->Add();
    // Name is the full source path and RelPath is the stored folder; the component joins the two
    // into the stored name (see storedName).
    e->Name = path;
    e->RelPath = rel;
  }
  QVERIFY(cab.Compress());
}

// The tree a peer should unpack for stored names with "\".
QMap<QString, QByteArray> unixTree(const QMap<QString, QByteArray>& files) {
  // Turns "sub\\b.txt" into "sub/b.txt", the key that tree() yields for what a peer unpacks on
  // this system.
  QMap<QString, QByteArray> m;
  for (auto it = files.cbegin(); it != files.cend(); ++it)
    m.insert(QString(it.key()).replace('\\', '/'), it.value());
  return m;
}

QStringList leftovers(const QString& dir) {
  // Only files directly in dir count here, hidden ones included, and only those whose names end in
  // .tmp or .part; subfolders are not searched.
  QStringList l = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  return l.filter(QRegularExpression("\\.(tmp|part)$"));
}

} // namespace

// All test functions share the one temporary folder tmp_ for the whole run and take fresh
// subfolders of it through dir().
class TstCabFile : public QObject {
  Q_OBJECT

  QTemporaryDir tmp_;
  QString dir(const QString& name) {
    // The folder is wiped and made again on every call. Rows and tests that reuse a name (psrc and
    // pout appear in two tests) therefore always start from an empty folder.
    const QString d = tmp_.path() + "/" + name;
    QDir(d).removeRecursively();
    QDir().mkpath(d);
    return d;
  }

private slots:
  void initTestCase() {
    // A failure in initTestCase skips every test of the class, and most of them call both peers.
    QVERIFY(tmp_.isValid());
    QVERIFY2(!QStandardPaths::findExecutable("cabextract").isEmpty(), "cabextract is missing");
    QVERIFY2(!QStandardPaths::findExecutable("gcab").isEmpty(), "gcab is missing");
  }

  // ---- our cabinets in the peers -------------------------------------------
  void ourCabinetsOpenInPeers_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("memory");
    QTest::addColumn<QVariantMap>("files");
    // Number of folders the cabinet header must report for the row.
    QTest::addColumn<int>("folders");
    QTest::addColumn<QString>("deflate"); // MSZIP: the library, as NORVIK_DEFLATE names it
    // One case: stored names mapped to their bytes, plus the folder count that the header must
    // show for them.
    struct Row {
      const char* name;
      QMap<QString, QByteArray> files;
      int folders;
    };
    // The three rows of 32767, 32768 and 32769 bytes sit on either side of 32768 bytes, the most
    // that one cabinet data block holds uncompressed. The empty file and the one-byte file try the
    // smallest inputs.
    const QList<Row> rows = {
        {"one file", {{"a.gbk", textBytes(100000)}}, 1},
        {"empty file", {{"empty.gbk", {}}}, 1},
        {"one byte", {{"a.gbk", QByteArray("x")}}, 1},
        {"32767 bytes", {{"a.gbk", textBytes(32767)}}, 1},
        {"32768 bytes", {{"a.gbk", textBytes(32768)}}, 1},
        {"32769 bytes", {{"a.gbk", textBytes(32769)}}, 1},
        {"incompressible", {{"r.bin", randomBytes(70000)}}, 1},
        // Noise of an odd length between two copies of the same text: LZX
        // stores the noise, and the second copy reaches back across it.
        {"noise between text",
         {{"m.bin", textBytes(50000, 9) + randomBytes(40001, 9) + textBytes(50000, 9)}}, 1},
        // Many blocks: compressed in runs on several threads, each run
        // starting from the history of the block before it.
        {"3 MB in one folder", {{"big.gbk", textBytes(3000000, 8)}}, 1},
        {"several with relative path",
         {{"a.txt", textBytes(5000, 2)}, {"sub\\b.txt", textBytes(40000, 3)},
          {"sub\\deeper\\c.bin", randomBytes(33000)}, {"z.txt", {}}},
         1},
        // 600 000 + 400 000 reach the threshold: the third file opens a new folder.
        {"across the folder threshold",
         {{"1.dat", textBytes(600000, 4)}, {"2.dat", textBytes(400000, 5)},
          {"3.dat", textBytes(100000, 6)}},
         2},
        // Call instructions with addresses in and out of the translated
        // range, some in a frame's last ten bytes (left as they are).
        {"x86 calls", {{"a.exe", callBytes(300000)}}, 1},
    };
    // The data column carries the file map as a QVariantMap, because a QMap<QString, QByteArray>
    // is not a registered column type. Values go in as QByteArray and come back through
    // toByteArray() in the test.
    const auto asMap = [](const Row& r) {
      QVariantMap m;
      for (auto it = r.files.cbegin(); it != r.files.cend(); ++it) m.insert(it.key(), it.value());
      return m;
    };
    // Every row runs once stored. Its memory is 0 and its deflate string is empty, so no library
    // is forced through the environment.
    for (const Row& r : rows) QTest::addRow("none %s", r.name) << int(typNone) << 0 << asMap(r) << r.folders << "";
    // MSZIP through each deflate library, with data that tries the edges
    // of a 32 KiB window and of a block's output size.
    const QByteArray far = randomBytes(20000, 21);
    // In "mixed several MB", far, then 32768 − 20000 = 12768 zero bytes, then far again places the
    // second copy exactly 32768 bytes after the first. The 12769 random bytes that follow put the
    // third copy 20000 + 12769 = 32769 bytes after the second, one byte beyond the window.
    const QList<Row> mszipRows = {
        {"highly compressible",
         {{"z.gbk", QByteArray(2000000, '\0') + QByteArray(1000000, char(0xFF)) + QByteArray("Kunde;0;").repeated(125000)}},
         1},
        // Copies at exactly the window's length and just beyond it, beside
        // text, noise, runs and calls: several MB in one folder.
        {"mixed several MB",
         {{"mixed.gbk", textBytes(1500000, 22) + far + QByteArray(32768 - far.size(), '\0') + far +
                            randomBytes(12769, 23) + far + randomBytes(700000, 24) + QByteArray(900000, '\0') +
                            callBytes(600000, 25) + textBytes(1200000, 26)}},
         1},
    };
    // Each MSZIP row, from both rows and mszipRows, runs once per library name. The test puts that
    // name into NORVIK_DEFLATE.
    for (const char* engine : {"isal", "zlib"}) {
      for (const QList<Row>* list : {&rows, &mszipRows})
        for (const Row& r : *list)
          QTest::addRow("mszip %s %s", engine, r.name) << int(typMSZIP) << 0 << asMap(r) << r.folders << engine;
    }
    // LZX runs only the common rows, once for every memory value from lzxLowest to lzxHighest.
    for (int memory = lzxLowest; memory <= lzxHighest; ++memory) {
      for (const Row& r : rows)
        QTest::addRow("lzx %d %s", 15 + memory, r.name) << int(typLZX) << memory << asMap(r) << r.folders << "";
    }
    // Calls past the translation size (12 000 000 bytes into the stream),
    // where the translated range lies wholly behind the call; the smallest
    // and the largest window.
    for (int memory : {int(lzxLowest), int(lzxHighest)}) {
      // The 11 900 000 zero bytes place the 300 000 bytes of calls from 11.9 MB to 12.2 MB into
      // the stream, so they lie on both sides of 12 000 000.
      const QByteArray past = QByteArray(11900000, '\0') + callBytes(300000, 5);
      QTest::addRow("lzx %d calls past the translation size", 15 + memory)
          << int(typLZX) << memory << QVariantMap{{"big.exe", past}} << 1 << "";
    }
  }
  void ourCabinetsOpenInPeers() {
    QFETCH(int, type);
    QFETCH(int, memory);
    QFETCH(QVariantMap, files);
    QFETCH(int, folders);
    QFETCH(QString, deflate);
    // The library choice travels through the environment. The scope guard below removes it even
    // when a later check returns early, so a following row that sets nothing gets the default
    // library.
    if (!deflate.isEmpty()) qputenv("NORVIK_DEFLATE", deflate.toLatin1());
    const auto unset = qScopeGuard([] { qunsetenv("NORVIK_DEFLATE"); });
    QMap<QString, QByteArray> content;
    for (auto it = files.cbegin(); it != files.cend(); ++it) content.insert(it.key(), it.value().toByteArray());

    const QString src = dir("src"), out = dir("out");
    TCABFile cab;
    cab.setCABFile(out + "/test.cab");
    // After pack a failed check has only left pack, so the next line ends the test for this row.
    pack(cab, src, content, TCompressionType(type), TLZXMemory(memory));
    if (QTest::currentTestFailed()) return;

    const QByteArray raw = testenv::readFile(cab.CABFile());
    // The total-size field at offset 8 of the header must match the real file length.
    QCOMPARE(qint64(cabSize(raw)), qint64(raw.size()));
    // Offset kHeaderSize + 6 is the compression-type field of the first folder record, which
    // follows the record's 4-byte data offset and 2-byte block count.
    QCOMPARE(le16(raw, cab::kHeaderSize + 6), TCABFile::compressionCode(TCompressionType(type), TLZXMemory(memory)));
    QCOMPARE(int(cabFolders(raw)), folders);
    QCOMPARE(int(cabFiles(raw)), content.size());
    QCOMPARE(le16(raw, 32), quint16(12345)); // set ID
    // Data that does not compress is stored: no cabinet grows by more than
    // its headers and a few bytes per block.
    qint64 bytes = 0, names = 0;
    // The comma operator adds both sums on each pass.
    for (auto it = content.cbegin(); it != content.cend(); ++it) bytes += it.value().size(), names += it.key().size();
    // The bound covers the fixed header, one record per folder, and one record per file with a
    // terminating zero byte after its name. On top of that it allows 32 bytes per data block plus
    // two blocks of slack per folder. For "one file" (100000 bytes, one folder) the data may take
    // 100000 + 32 × (3 + 2) = 100160 bytes.
    const qint64 headers = cab::kHeaderSize + folders * cab::kFolderRecordSize +
                           content.size() * (cab::kFileRecordFixedSize + 1) + names;
    QVERIFY2(raw.size() <= headers + bytes + 32 * (bytes / 32768 + 2 * folders),
             qPrintable(QString("%1 bytes for %2").arg(raw.size()).arg(bytes)));

    // With -t, cabextract checks every file without writing one. The test needs both exit code 0
    // and the closing "All done, no errors." line.
    const RunResult t = run("cabextract", {"-t", cab.CABFile()});
    QVERIFY2(t.exitCode == 0 && t.output.contains("All done, no errors."), qPrintable(t.output));

    // All three unpackers, cabextract, gcab and this component, must produce exactly this tree,
    // empty files included.
    const QMap<QString, QByteArray> expected = unixTree(content);
    const QString byCabextract = dir("cabextract");
    const RunResult c = run("cabextract", {"-q", "-d", byCabextract, cab.CABFile()});
    QVERIFY2(c.exitCode == 0, qPrintable(c.output));
    QCOMPARE(tree(byCabextract), expected);

    const QString byGcab = dir("gcab");
    const RunResult g = run("gcab", {"-x", "-C", byGcab, cab.CABFile()});
    QVERIFY2(g.exitCode == 0, qPrintable(g.output));
    QCOMPARE(tree(byGcab), expected);

    const QString byUs = dir("us");
    cab.setTargetPath(byUs);
    QVERIFY(cab.ExtractAll());
    QCOMPARE(tree(byUs), expected);
  }

  // MSZIP is packed by the library asked for: by the writer's caller, else
  // by NORVIK_DEFLATE, else the configured one (ISA-L when none is). The
  // two libraries give different bytes for the same data.
  void deflateLibraryChosen() {
    // Only one source is used here, and each packing writes the same a.cab again.
    const QString d = dir("choice");
    const QByteArray data = textBytes(200000, 31);
    QVERIFY(testenv::writeFile(d + "/a.gbk", data));
    cab::SourceFile s;
    s.path = d + "/a.gbk";
    s.size = data.size();
    s.storedName = "a.gbk";
    const auto packed = [&](std::optional<cab::DeflateEngine> engine) {
      // The lambda calls the writer directly with a library, or with none, and returns the bytes
      // that were written.
      cab::CabWriter(cab::kCompMszip, 2, engine).write(d + "/a.cab", {s}, {});
      return testenv::readFile(d + "/a.cab");
    };
    const QByteArray isal = packed(cab::DeflateEngine::Isal), zlib = packed(cab::DeflateEngine::Zlib);
    // The two outputs must differ, or none of the later comparisons could tell which library
    // packed the cabinet.
    QVERIFY(isal != zlib);
    QVERIFY(packed({}) == isal);
    // The configured library and the variable live for the whole process. The guard restores both
    // even when a check fails, so later tests still pack with ISA-L.
    const auto back = qScopeGuard([] {
      cab::setConfiguredDeflateEngine(cab::DeflateEngine::Isal);
      qunsetenv("NORVIK_DEFLATE");
    });
    cab::setConfiguredDeflateEngine(cab::DeflateEngine::Zlib);
    // With no variable set, the configured library decides.
    QVERIFY(packed({}) == zlib);
    qputenv("NORVIK_DEFLATE", "ISAL");
    // The variable wins over the configuration, and the name is accepted in upper case.
    QVERIFY(packed({}) == isal);
    qputenv("NORVIK_DEFLATE", "lz4"); // no library of ours: the configured one
    QVERIFY(packed({}) == zlib);
  }

  // Random and structured inputs through every window: the writer must
  // never write a block the readers reject. Pieces: noise, copies from near
  // and far (beyond the smaller windows), runs, calls, text, and skewed
  // frames (a frame of noise after frames of few symbols, whose literals the
  // block's codes make long) that push a frame towards the block size limit.
  void lzxRoundTripProperty() {
    const QString src = dir("psrc"), out = dir("pout");
    // Each seed fixes its own generator, so a failing case repeats exactly, and every message
    // names its seed.
    for (quint32 seed = 1; seed <= 24; ++seed) {
      QRandomGenerator rng(seed);
      // Every fourth seed (4, 8, … 24) aims for up to 1.5 MB, the others for under 200 000 bytes.
      // A target of 0 gives an empty file.
      const qint64 target = rng.bounded(seed % 4 == 0 ? 1500000 : 200000);
      QByteArray data;
      while (data.size() < target) {
        switch (rng.bounded(7)) {
        case 0: data += randomBytes(rng.bounded(5000), rng.generate()); break;
        case 1:
          if (!data.isEmpty()) {
            // This copies up to 600 bytes from a random earlier offset. mid stops at the end of
            // the array, so a copy that starts near the end comes out shorter.
            const qint64 from = rng.bounded(qint64(data.size()));
            data += data.mid(from, qint64(rng.bounded(600)));
          }
          break;
        // A run of up to 2000 copies of one byte value.
        case 2: data += QByteArray(int(rng.bounded(2000)), char(rng.bounded(256))); break;
        case 3: data += callBytes(rng.bounded(3000), rng.generate()); break;
        case 4: data += textBytes(rng.bounded(9000), rng.generate()); break;
        case 5: {
          // Up to 40000 bytes over only four letters: the frames of few symbols.
          QByteArray few(int(rng.bounded(40000)), Qt::Uninitialized);
          for (char& c : few) c = char('a' + rng.bounded(4));
          data += few;
          break;
        }
        // Case 6 appends 50 pieces of 2 to 5 bytes taken from the last 3 to 8 bytes. Matches
        // therefore recur at short, repeated distances, and the loop is skipped while the data
        // holds nine bytes or fewer.
        default:
          // Repeats at the distances the repeated-offset queue keeps.
          for (int k = 0; k < 50 && data.size() > 9; ++k)
            data += data.right(qint64(3 + rng.bounded(6))).left(qint64(2 + rng.bounded(4)));
        }
      }
      // That is 229376 bytes of 'a', seven full frames, then one frame of noise: 262144 bytes in
      // all.
      if (seed == 1) data = QByteArray(7 * 32768, 'a') + randomBytes(32768, 3); // skewed block
      // Seed 2 builds seven frames over the 16 letters from 'a' to 'p', followed by 40000 bytes of
      // higher byte values, and packs them with the smallest window.
      if (seed == 2) {
        QByteArray few(7 * 32768, Qt::Uninitialized);
        for (char& c : few) c = char('a' + rng.bounded(16));
        QByteArray rest = randomBytes(40000, 4);
        for (char& c : rest) c = char(0x70 + quint8(c) % 0x90); // none of the 16
        data = few + rest;
      }
      // For the other seeds, seed % 7 cycles the memory value through 0 to 6.
      const auto memory = seed == 2 ? lzxLowest : TLZXMemory(seed % 7);
      const QMap<QString, QByteArray> content{{"p.bin", data}};
      TCABFile cab;
      cab.setCABFile(out + "/p.cab");
      pack(cab, src, content, typLZX, memory);
      if (QTest::currentTestFailed()) return;
      // Only cabextract tests these cabinets; this component's own unpacking is then compared byte
      // for byte.
      const RunResult t = run("cabextract", {"-t", cab.CABFile()});
      QVERIFY2(t.exitCode == 0 && t.output.contains("All done, no errors."),
               qPrintable(QString("seed %1: %2").arg(seed).arg(t.output)));
      const QString byUs = dir("pus");
      cab.setTargetPath(byUs);
      QVERIFY2(cab.ExtractAll(), qPrintable(QString("seed %1").arg(seed)));
      QVERIFY2(testenv::readFile(byUs + "/p.bin") == data, qPrintable(QString("seed %1").arg(seed)));
    }
  }

  // ---- their cabinets in ours ------------------------------------------------
  void gcabCabinetsOpenInOurs_data() {
    // zip adds gcab's -z, so the cabinet is compressed instead of stored.
    QTest::addColumn<bool>("zip");
    QTest::newRow("gcab -c") << false;
    QTest::newRow("gcab -c -z") << true;
  }
  void gcabCabinetsOpenInOurs() {
    QFETCH(bool, zip);
    const QString src = dir("gsrc"), out = dir("gout"), target = dir("gtarget");
    const QMap<QString, QByteArray> content = {{"a.gbk", textBytes(250000, 9)},
                                               {"sub/b.bin", randomBytes(40000, 3)},
                                               {"empty", {}}};
    for (auto it = content.cbegin(); it != content.cend(); ++it) QVERIFY(testenv::writeFile(src + "/" + it.key(), it.value()));
    QStringList args = {"-c"};
    if (zip) args << "-z";
    // gcab runs in src and is given relative names, so it stores "sub/b.bin" and the empty file
    // under the names used here.
    args << out + "/g.cab" << content.keys();
    const RunResult g = run("gcab", args, src);
    QVERIFY2(g.exitCode == 0, qPrintable(g.output));

    TCABFile cab;
    cab.setCABFile(out + "/g.cab");
    cab.GetContents();
    QCOMPARE(cab.CABFileContents()->Count(), 3);
    // The upper-case lookup with a backslash succeeds: the listing holds gcab's name with a
    // backslash, and lookup ignores case.
    QVERIFY(cab.CABFileContents()->IsInList("SUB\\B.BIN"));
    cab.setTargetPath(target);
    QVERIFY(cab.ExtractAll());
    // The unpacked tree must equal the source map exactly, the empty file included.
    QCOMPARE(tree(target), content);
  }

  // ---- public fixtures ---------------------------------------------------------
  void fixturesUnpackLikeCabextract_data() {
    QTest::addColumn<QString>("name");
    for (const char* n : {"mszip_lzx_qtm.cab", "mixed.cab", "simple.cab", "normal_2files_1folder.cab",
                          "normal_2files_2folders.cab", "normal_255c_filename.cab", "dir.cab"})
      QTest::newRow(n) << QString(n);
  }
  void fixturesUnpackLikeCabextract() {
    QFETCH(QString, name);
    const QString theirs = dir("theirs"), ours = dir("ours");
    // cabextract's result is the reference for this component.
    QCOMPARE(run("cabextract", {"-q", "-d", theirs, fixture(name)}).exitCode, 0);
    TCABFile cab;
    cab.setCABFile(fixture(name));
    cab.setTargetPath(ours);
    QVERIFY(cab.ExtractAll());
    const auto expected = tree(theirs);
    // A non-empty reference prevents two empty trees from passing as equal.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(tree(ours), expected);
  }

  void brokenCabinetsFailCleanly_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("listable"); // headers fine, data broken
    for (const char* n : {"bad_nofiles.cab", "bad_signature.cab", "partial_nodata.cab",
                          "partial_shortfile2.cab", "cve-2010-2800-mszip-infinite-loop.cab",
                          "cve-2014-9732-folders-segfault.cab", "cve-2015-4470-mszip-over-read.cab",
                          "cve-2015-4471-lzx-under-read.cab", "missing.cab"})
      QTest::newRow(n) << QString(n);
  }
  void brokenCabinetsFailCleanly() {
    QFETCH(QString, name);
    const QString target = dir("broken");
    TCABFile cab;
    cab.setCABFile(fixture(name));
    cab.setTargetPath(target);
    // GetContents must replace this entry. For the bad_ fixtures and missing.cab the count is then
    // 0, not 1.
    cab.CABFileContents()->Add()->Name = "left over";
    cab.GetContents(); // must neither crash nor hang
    if (name.startsWith("bad_") || name == "missing.cab") QCOMPARE(cab.CABFileContents()->Count(), 0);
    // Everything is selected, yet both ways of extracting must report failure and leave no .tmp or
    // .part file in the target.
    cab.CABFileContents()->SelectAll();
    QVERIFY(!cab.ExtractAll());
    QVERIFY(!cab.ExtractSelected());
    QVERIFY(leftovers(target).isEmpty());
  }

  void dirwalkStaysInTarget() {
    // Names climb at most three levels: a target five levels down shows any escape.
    const QString sandbox = dir("sandbox");
    const QString target = sandbox + "/a/b/c/d/target";
    QVERIFY(QDir().mkpath(target));
    TCABFile cab;
    cab.setCABFile(fixture("dirwalk-vulns.cab"));
    cab.setTargetPath(target);
    cab.GetContents();
    // The listing must still yield more than 20 entries, so most names are read even where they
    // climb.
    QVERIFY(cab.CABFileContents()->Count() > 20);
    // Names that climb are not unpacked, so not everything was.
    QVERIFY(!cab.ExtractAll());
    const auto all = tree(sandbox);
    QVERIFY(!all.isEmpty());
    // Paths are relative to the sandbox, so every file written must lie inside the target.
    for (const QString& p : all.keys()) QVERIFY2(p.startsWith("a/b/c/d/target/"), qPrintable(p));
    QVERIFY(all.contains("a/b/c/d/target/absolute/path")); // absolute names are confined
    QVERIFY(!QFileInfo::exists("/absolute"));
  }

  // ---- names -------------------------------------------------------------------
  void storedName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("relPath");
    QTest::addColumn<QString>("stored");
    // The rows show the rules for stored names: a trailing separator on RelPath is dropped, "/"
    // becomes "\\", a leading "\\" is kept, and only the file name of Name is used, whether that
    // path is written with "\\" or "/".
    QTest::newRow("sub") << "C:\\x\\a.gbk" << "sub" << "sub\\a.gbk";
    QTest::newRow("sub\\") << "C:\\x\\a.gbk" << "sub\\" << "sub\\a.gbk";
    QTest::newRow("no relpath") << "/var/db/a.gbk" << "" << "a.gbk";
    QTest::newRow("unix relpath") << "/var/db/a.gbk" << "sub/deeper/" << "sub\\deeper\\a.gbk";
    QTest::newRow("leading \\") << "/var/db/a.gbk" << "\\sub" << "\\sub\\a.gbk";
  }
  void storedName() {
    QFETCH(QString, name);
    QFETCH(QString, relPath);
    QFETCH(QString, stored);
    QCOMPARE(TCABFile::storedName(name, relPath), stored);
  }

  void namesOutsideAsciiSurvive_data() {
    QTest::addColumn<QString>("name");
    // One name within Latin-1 and one beyond it.
    QTest::newRow("latin-1") << QString::fromUtf8("Müller.gbk");
    QTest::newRow("beyond latin-1") << QString::fromUtf8("Kaffee☕Ωmega.gbk");
  }
  void namesOutsideAsciiSurvive() {
    QFETCH(QString, name);
    const QString src = dir("nsrc"), out = dir("nout"), theirs = dir("ntheirs"), ours = dir("nours");
    QVERIFY(testenv::writeFile(src + "/" + name, "data"));
    TCABFile cab;
    cab.setCABFile(out + "/n.cab");
    // No RelPath is set, so the file is stored under its bare name.
    cab.CABFileContents()->Add()->Name = src + "/" + name;
    QVERIFY(cab.Compress());
    QCOMPARE(run("cabextract", {"-q", "-d", theirs, cab.CABFile()}).exitCode, 0);
    // cabextract must write exactly the same Unicode name.
    QCOMPARE(tree(theirs).keys(), QStringList{name});
    cab.GetContents();
    // Listing gives back the same name, and ExtractFile finds it by that name.
    QCOMPARE(cab.CABFileContents()->GetItem(0)->Name, name);
    cab.setTargetPath(ours);
    QVERIFY(cab.ExtractFile(name));
    QCOMPARE(tree(ours).keys(), QStringList{name});
  }

  void leadingBackslashAndExtractRelative_data() {
    QTest::addColumn<bool>("relative");
    QTest::addColumn<QString>("expected");
    QTest::newRow("relative") << true << "sub/a.gbk";
    QTest::newRow("flat") << false << "a.gbk";
  }
  void leadingBackslashAndExtractRelative() {
    QFETCH(bool, relative);
    QFETCH(QString, expected);
    const QString src = dir("lsrc"), out = dir("lout"), target = dir("ltarget");
    TCABFile cab;
    cab.setCABFile(out + "/l.cab");
    // The stored name "\\sub\\a.gbk" makes pack set RelPath to "\\sub" and write its source to
    // src/d_sub/a.gbk.
    pack(cab, src, {{"\\sub\\a.gbk", "payload"}}, typMSZIP);
    cab.GetContents();
    // The leading backslash survives in the stored name.
    QCOMPARE(cab.CABFileContents()->GetItem(0)->Name, QString("\\sub\\a.gbk"));
    cab.setTargetPath(target);
    cab.setExtractRelative(relative);
    QVERIFY(cab.ExtractAll());
    // Neither mode writes outside the target. Relative unpacking keeps "sub" below the target, and
    // flat unpacking drops the folder.
    QCOMPARE(tree(target), (QMap<QString, QByteArray>{{expected, "payload"}}));
  }

  // ---- unpacking rules -----------------------------------------------------------
  void extractFileAndSelection() {
    const QString src = dir("esrc"), out = dir("eout"), target = dir("etarget");
    TCABFile cab;
    cab.setCABFile(out + "/e.cab");
    pack(cab, src, {{"one.gbk", "1"}, {"two.gbk", "22"}, {"three.gbk", "333"}}, typMSZIP);

    // A name the cabinet does not hold: success, nothing written.
    cab.setTargetPath(target);
    // The call succeeds even though the name is absent.
    QVERIFY(cab.ExtractFile("absent.gbk"));
    QVERIFY(tree(target).isEmpty());
    // ProcessMode reports the last operation even when it matched nothing.
    QCOMPARE(cab.ProcessMode(), pmExtractFile);

    QVERIFY(cab.ExtractFile("TWO.GBK")); // ignoring case
    QCOMPARE(tree(target), (QMap<QString, QByteArray>{{"two.gbk", "22"}}));

    // GetContents replaces the entries that pack added with the three read from the cabinet.
    cab.GetContents();
    TCABFileContents& list = *cab.CABFileContents();
    QCOMPARE(list.Count(), 3);
    QVERIFY(list.IsInList("THREE.gbk"));
    QVERIFY(!list.IsInList("four.gbk"));
    // SelectAll followed by SelectNone clears every flag, so only the flag set below remains.
    list.SelectAll();
    list.SelectNone();
    QVERIFY(!list.IsSelected("one.gbk"));
    for (int i = 0; i < list.Count(); ++i)
      if (list[i]->Name == "three.gbk") list[i]->Selected = true;
    // IsSelected ignores case, and it is false for names that are not in the list.
    QVERIFY(list.IsSelected("Three.gbk"));
    QVERIFY(!list.IsSelected("unknown"));
    // The target folder itself is removed, so ExtractSelected must create it again, and two.gbk
    // from before is gone.
    QDir(target).removeRecursively();
    QVERIFY(cab.ExtractSelected());
    QCOMPARE(tree(target), (QMap<QString, QByteArray>{{"three.gbk", "333"}}));

    // Add and Insert both append.
    list.Add()->Name = "added";
    // Insert(0) is given index 0, yet its entry ends up last.
    list.Insert(0)->Name = "inserted";
    QCOMPARE(list[list.Count() - 2]->Name, QString("added"));
    QCOMPARE(list[list.Count() - 1]->Name, QString("inserted"));
  }

  void overwrite_data() {
    QTest::addColumn<int>("handler"); // 0 none, 1 allows, 2 refuses
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("no handler replaces") << 0 << QByteArray("new content");
    QTest::newRow("handler allows") << 1 << QByteArray("new content");
    QTest::newRow("handler refuses") << 2 << QByteArray("old");
  }
  void overwrite() {
    QFETCH(int, handler);
    QFETCH(QByteArray, after);
    const QString src = dir("osrc"), out = dir("oout"), target = dir("otarget");
    TCABFile cab;
    cab.setCABFile(out + "/o.cab");
    pack(cab, src, {{"a.gbk", "new content"}}, typMSZIP);
    QVERIFY(testenv::writeFile(target + "/a.gbk", "old"));
    QStringList asked;
    // Without a handler the existing file is replaced. A handler gets allow set to true and the
    // full target path, and setting allow to false keeps "old".
    if (handler)
      cab.OnOverWriteFile = [&](TCABFile* sender, const QString& fileName, bool& allow) {
        QCOMPARE(sender, &cab);
        QVERIFY(allow);
        asked << fileName;
        allow = handler == 1;
      };
    cab.setTargetPath(target);
    // Extraction still reports success when the handler refuses.
    QVERIFY(cab.ExtractAll());
    QCOMPARE(testenv::readFile(target + "/a.gbk"), after);
    // The handler is asked exactly once, with the full target path; without a handler nobody is
    // asked.
    QCOMPARE(asked, handler ? QStringList{target + "/a.gbk"} : QStringList{});
    QVERIFY(leftovers(target).isEmpty());
  }

  void brokenDataKeepsExistingFile() {
    const QString src = dir("bsrc"), out = dir("bout"), target = dir("btarget");
    TCABFile cab;
    cab.setCABFile(out + "/b.cab");
    pack(cab, src, {{"a.gbk", textBytes(200000)}}, typMSZIP);
    QByteArray raw = testenv::readFile(cab.CABFile());
    // XOR with 0x55 changes the byte, so checking or inflating that block fails.
    raw[raw.size() - 100] = char(raw[raw.size() - 100] ^ 0x55); // inside the last data block
    QVERIFY(testenv::writeFile(cab.CABFile(), raw));
    QVERIFY(testenv::writeFile(target + "/a.gbk", "the good old backup"));
    cab.setTargetPath(target);
    QVERIFY(!cab.ExtractAll());
    // The existing file must survive byte for byte: a file whose data fails is never put in its
    // place.
    QCOMPARE(tree(target), (QMap<QString, QByteArray>{{"a.gbk", "the good old backup"}}));
  }

  void timeStamps() {
    const QString src = dir("tsrc"), out = dir("tout"), target = dir("ttarget");
    const QString file = src + "/a.gbk";
    QVERIFY(testenv::writeFile(file, "x"));
    // The cabinet's time field counts seconds in steps of two, so 42 seconds comes back exactly.
    const QDateTime when(QDate(2024, 3, 31), QTime(1, 30, 42)); // local time, even seconds
    // Sets access and modification time to the same moment.
    struct utimbuf ut {when.toSecsSinceEpoch(), when.toSecsSinceEpoch()};
    QCOMPARE(::utime(QFile::encodeName(file).constData(), &ut), 0);
    TCABFile cab;
    cab.setCABFile(out + "/t.cab");
    cab.CABFileContents()->Add()->Name = file;
    QVERIFY(cab.Compress());

    cab.GetContents();
    // Listing must give back the exact time that was stored, and DateCorrect must be set.
    QCOMPARE(cab.CABFileContents()->GetItem(0)->Date, when);
    QVERIFY(cab.CABFileContents()->GetItem(0)->DateCorrect);
    cab.setTargetPath(target);
    QVERIFY(cab.ExtractAll());
    QCOMPARE(QFileInfo(target + "/a.gbk").lastModified(), when);

    // The same cabinet without a time stamp: listed and unpacked as "now".
    QByteArray raw = testenv::readFile(cab.CABFile());
    const int rec = int(firstFileRecord(raw));
    // Bytes 10 to 13 of the first file record hold its date and time fields, and both are zeroed
    // here.
    for (int i = 10; i < 14; ++i) raw[rec + i] = 0;
    QVERIFY(testenv::writeFile(cab.CABFile(), raw));
    // One second of slack allows for the clock passing a second boundary between the two reads.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    cab.GetContents();
    const TCABFileEntry* e = cab.CABFileContents()->GetItem(0);
    QVERIFY(!e->DateCorrect);
    QVERIFY(e->Date >= before && e->Date <= QDateTime::currentDateTime());
    QVERIFY(cab.ExtractAll());
    QVERIFY(QFileInfo(target + "/a.gbk").lastModified() >= before);
  }

  // ---- packing: counters, events, failures ---------------------------------------
  void countersAndEvents() {
    const QString src = dir("csrc"), out = dir("cout"), target = dir("ctarget");
    TCABFile cab;
    // Before anything has been packed the ratio is 0, and this guards against a division by zero.
    QCOMPARE(cab.CompressionRatio(), 0.0);
    QCOMPARE(cab.Version(), QString("1.5.5.1"));
    // The setter is accepted but changes nothing: Version stays fixed.
    cab.setVersion("9.9.9.9");
    QCOMPARE(cab.Version(), QString("1.5.5.1"));
    QCOMPARE(cab.CompressionType(), typMSZIP);
    QVERIFY(cab.ExtractRelative());

    QList<qint64> positions;
    // Inside the callback, currentArchive() points at the archive being packed. The total is the
    // sum of both sources, 200000 + 100000.
    cab.OnCompressProgress = [&](TCABFile* sender, qint64 pos, qint64 tot) {
      QCOMPARE(sender, &cab);
      QCOMPARE(TCABFile::currentArchive(), &cab);
      QCOMPARE(tot, qint64(300000));
      positions << pos;
    };
    cab.setCABFile(out + "/c.cab");
    pack(cab, src, {{"a.gbk", textBytes(200000)}, {"b.gbk", textBytes(100000, 3)}}, typMSZIP);
    QCOMPARE(cab.OriginalSize(), qint64(300000));
    // There must be at least ten reports, they must never go back, and the last one must equal the
    // total.
    QVERIFY(positions.size() >= 10);
    QCOMPARE(positions.last(), qint64(300000));
    QVERIFY(std::is_sorted(positions.begin(), positions.end()));
    // Compressed bytes are the data blocks' payload: the file less its headers.
    const qint64 fileSize = QFileInfo(cab.CABFile()).size();
    QVERIFY(cab.CompressedSize() > 0 && cab.CompressedSize() < fileSize);
    // The ratio is the percentage saved. For example, 90000 compressed bytes out of 300000 gives
    // 100 − 30 = 70.
    QCOMPARE(cab.CompressionRatio(), 100.0 - double(cab.CompressedSize()) / 300000 * 100.0);
    QVERIFY(cab.CompressionRatio() > 30);

    QMap<QString, qint64> lastPos;
    // The last position kept per stored name must reach that file's size.
    cab.OnDecompressProgress = [&](TCABFile*, const QString& name, qint64 pos, qint64 tot) {
      QVERIFY(pos <= tot);
      lastPos[name] = pos;
    };
    cab.setTargetPath(target);
    QVERIFY(cab.ExtractAll());
    QCOMPARE(lastPos, (QMap<QString, qint64>{{"a.gbk", 200000}, {"b.gbk", 100000}}));
  }

  // A progress handler that throws (a stop request, say): the exception
  // reaches the caller from packing and from unpacking, no temporary, part
  // file or descriptor is left, the existing files stay as they were, and
  // the component works again afterwards.
  void throwingProgressHandler() {
    const QString src = dir("psrc"), out = dir("pout"), target = dir("ptarget");
    const QByteArray data = textBytes(400000, 9);
    TCABFile cab;
    cab.setCABFile(out + "/p.cab");
    pack(cab, src, {{"a.gbk", data}}, typMSZIP);
    const QByteArray packed = testenv::readFile(cab.CABFile());
    // Counts the entries in /proc/self/fd, this process's open descriptors. The listing opens one
    // of its own each time, so the two counts are comparable.
    const auto openFds = [] { return QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size(); };
    const qsizetype fdsBefore = openFds();

    QVERIFY(testenv::writeFile(target + "/a.gbk", "the good old backup"));
    cab.setTargetPath(target);
    int calls = 0;
    cab.OnDecompressProgress = [&](TCABFile*, const QString&, qint64, qint64) {
      // Throwing on the second call means that unpacking is already under way.
      if (++calls == 2) throw std::runtime_error("stopped");
    };
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, cab.ExtractAll());
    QCOMPARE(leftovers(target), QStringList());
    // The existing file must be left exactly as it was.
    QCOMPARE(tree(target), (QMap<QString, QByteArray>{{"a.gbk", "the good old backup"}}));

    cab.OnCompressProgress = [&](TCABFile*, qint64 pos, qint64) {
      // Throws once more than 100000 of the 400000 bytes have been reported, which is partway
      // through the packing.
      if (pos > 100000) throw ECABFileError(ECABFileError::UserAbort, cab.CABFile());
    };
    QVERIFY_THROWS_EXCEPTION(ECABFileError, cab.Compress());
    QCOMPARE(leftovers(out), QStringList());
    // The earlier cabinet must stay byte for byte, and the descriptor count must fall back to
    // where it started.
    QCOMPARE(testenv::readFile(cab.CABFile()), packed);
    QCOMPARE(openFds(), fdsBefore);

    // With the handlers removed, the same object must unpack and pack normally again.
    cab.OnDecompressProgress = nullptr;
    cab.OnCompressProgress = nullptr;
    QVERIFY(cab.ExtractAll());
    QCOMPARE(testenv::readFile(target + "/a.gbk"), data);
    QVERIFY(cab.Compress());
  }

  void sfxIsNotBuiltHere() {
    const QString src = dir("ssrc"), out = dir("sout");
    TCABFile cab;
    cab.setCABFile(out + "/s.cab");
    QVERIFY(testenv::writeFile(src + "/a.gbk", "x"));
    cab.CABFileContents()->Add()->Name = src + "/a.gbk";
    // MakeSFX reports success, yet the folder holds only the plain cabinet: nothing executable is
    // written beside it.
    QVERIFY(cab.MakeSFX());
    QVERIFY(!cab.ConvertToSFX());
    QCOMPARE(QDir(out).entryList(QDir::Files), QStringList{"s.cab"});
  }

  void compressFailures_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("source"); // "" -> a good file
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // Every row sets a memory value one past lzxHighest, but only the LZX row should fail because
    // of it.
    QTest::newRow("lzx window beyond 2^21") << int(typLZX) << "" << 5 << "Unknown compression type";
    QTest::newRow("missing source") << int(typMSZIP) << "missing.gbk" << 1
                                    << "Failure opening file to be stored in cabinet";
    QTest::newRow("folder as source") << int(typNone) << "." << 1
                                      << "Failure opening file to be stored in cabinet";
    QTest::newRow("empty list") << int(typMSZIP) << "<none>" << 6 << "Could not create cabinet file";
  }
  void compressFailures() {
    QFETCH(int, type);
    QFETCH(QString, source);
    QFETCH(int, code);
    QFETCH(QString, text);
    const QString src = dir("fsrc"), out = dir("fout");
    QVERIFY(testenv::writeFile(src + "/good.gbk", "good"));
    // An earlier cabinet sits at the target path, so the test can check that a failure leaves it
    // unchanged.
    QVERIFY(testenv::writeFile(out + "/f.cab", "the previous cabinet"));
    TCABFile cab;
    cab.setCABFile(out + "/f.cab");
    cab.setCompressionType(TCompressionType(type));
    cab.setLZXMemory(TLZXMemory(lzxHighest + 1));
    cab.CABFileContents()->Add()->Name = src + "/good.gbk";
    if (source == "<none>") cab.CABFileContents()->Clear();
    else if (!source.isEmpty()) cab.CABFileContents()->Add()->Name = src + "/" + source;
    // Compress must throw ECABFileError with the row's code and message; returning normally fails
    // the row.
    try {
      cab.Compress();
      QFAIL("no ECABFileError");
    } catch (const ECABFileError& e) {
      QCOMPARE(e.code(), code);
      QCOMPARE(e.message(), text);
    }
    // The old cabinet must stay as it was, and no other file, hidden ones included, may be left
    // beside it.
    QCOMPARE(testenv::readFile(out + "/f.cab"), QByteArray("the previous cabinet"));
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"f.cab"});
  }

  void sourceOf2GiBIsRefused() {
    const QString src = dir("gsrc2"), out = dir("gout2");
    QFile big(src + "/big.gbk");
    QVERIFY(big.open(QIODevice::WriteOnly));
    // 2^31 bytes is exactly 2 GiB.
    QVERIFY(big.resize(qint64(1) << 31)); // sparse: costs no disk
    big.close();
    TCABFile cab;
    cab.setCABFile(out + "/big.cab");
    cab.CABFileContents()->Add()->Name = big.fileName();
    try {
      cab.Compress();
      QFAIL("no ECABFileError");
    } catch (const ECABFileError& e) {
      // The message must name both the limit and the file.
      QVERIFY2(e.message().contains("2 GiB") && e.message().contains("big.gbk"), e.what());
    }
    // Not even a temporary file may remain in the output folder.
    QVERIFY(QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty());
  }

  void shorterCabinetReplacesLonger() {
    const QString src = dir("rsrc"), out = dir("rout");
    TCABFile cab;
    cab.setCABFile(out + "/r.cab");
    // A 300000-byte cabinet is written first, then a five-byte payload is packed to the same path.
    pack(cab, src, {{"a.gbk", randomBytes(300000)}}, typMSZIP);
    pack(cab, src, {{"a.gbk", "short"}}, typMSZIP);
    const QByteArray raw = testenv::readFile(cab.CABFile());
    // The size in the header matching the file length shows that no tail of the longer cabinet
    // remains.
    QCOMPARE(qint64(cabSize(raw)), qint64(raw.size()));
    QCOMPARE(run("cabextract", {"-t", cab.CABFile()}).exitCode, 0);
  }

  // ---- filling the list from the file system ---------------------------------------
  void addFromFileSystem() {
    const QString root = dir("fs");
    for (const char* f : {"a.gbk", "b.gbk", "c.txt", ".hidden.gbk", "sub.gbk/d.gbk", "sub.gbk/e.txt",
                          "sub.gbk/deep.gbk/f.gbk", "other/g.gbk"})
      QVERIFY(testenv::writeFile(root + "/" + f, f));
    auto listed = [](const TCABFileContents& l) {
      QStringList s;
      for (int i = 0; i < l.Count(); ++i) s << l[i]->Name + "|" + l[i]->RelPath;
      return s;
    };
    TCABFile cab;
    TCABFileContents& list = *cab.CABFileContents();
    // The mask matches hidden files too, but not the folder sub.gbk. The entries come in name
    // order, each with an empty RelPath.
    list.AddFolder(root + "/*.gbk");
    QCOMPARE(listed(list), (QStringList{root + "/.hidden.gbk|", root + "/a.gbk|", root + "/b.gbk|"}));
    list.Clear();
    // "*.*" lists only the four top-level files; the folders are left out, and each entry gets
    // "rel".
    list.AddRelFolder(root + "/*.*", "rel");
    QCOMPARE(list.Count(), 4);
    QCOMPARE(list[3]->RelPath, QString("rel"));
    list.Clear();
    // Recursion enters only folders that match the mask.
    list.AddFiles(root + "/*.gbk", "", true);
    // RelPath starts with "\\" and joins the folder names with "\\". The folder "other" is not
    // entered because it does not match "*.gbk".
    QCOMPARE(listed(list), (QStringList{root + "/.hidden.gbk|", root + "/a.gbk|", root + "/b.gbk|",
                                       root + "/sub.gbk/d.gbk|\\sub.gbk",
                                       root + "/sub.gbk/deep.gbk/f.gbk|\\sub.gbk\\deep.gbk"}));
    list.Clear();
    // Without recursion only the three top-level .gbk files are listed.
    list.AddFiles(root + "/*.gbk", "r", false);
    QCOMPARE(list.Count(), 3);
  }
};

QTEST_GUILESS_MAIN(TstCabFile)
#include "tst_cabfile.moc"
