// The program's own use of cabinets on real Firebird backup data: a backup
// of a generated database (about 50 MB) is packed under its bare name the
// way the backup job does it, checked by the peers, listed and unpacked
// again the way the restore window does it; and the same backup as LZX.
#include <QtTest>

#include "cab/cabfile.h"
#include "cabtesthelpers.h"
#include "testenv.h"

using namespace cabtest;

class TstCabFbData : public QObject {
  Q_OBJECT

private slots:
  void backupPackedListedAndRestored() {
    const auto login = testenv::firebirdLogin();
    QVERIFY2(!login.user.isEmpty(), "no credentials from the Firebird test fixture");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString gbk = tmp.path() + "/2026121202_kunden.fdb.gbk";

    QProcess gen;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ISC_USER", login.user);
    env.insert("ISC_PASSWORD", login.password);
    gen.setProcessEnvironment(env);
    gen.setProcessChannelMode(QProcess::MergedChannels);
    gen.start("bash", {testenv::sourceDir() + "/bench/make_bench_db.sh", "--backup", gbk, "470000"});
    QVERIFY(gen.waitForFinished(240000));
    QVERIFY2(gen.exitCode() == 0, gen.readAll().constData());
    const QByteArray original = testenv::readFile(gbk);
    QVERIFY2(original.size() > 45'000'000, QByteArray::number(original.size()).constData());
    const QDateTime written = QFileInfo(gbk).lastModified();

    // Packing, as the backup job does it.
    TCABFile cab;
    cab.CABFileContents()->Clear();
    TCABFileEntry* e = cab.CABFileContents()->Add();
    e->Name = gbk;
    e->RelPath = "";
    const QString cabName = tmp.path() + "/2026121202_kunden.fdb.cab";
    cab.setCABFile(cabName);
    QVERIFY(cab.Compress());
    QCOMPARE(cab.OriginalSize(), qint64(original.size()));
    QVERIFY(cab.CompressionRatio() > 20);
    qInfo("packed %lld into %lld bytes (%.1f %% saved)", cab.OriginalSize(), QFileInfo(cabName).size(),
          cab.CompressionRatio());

    const RunResult t = run("cabextract", {"-t", cabName});
    QVERIFY2(t.exitCode == 0 && t.output.contains("All done, no errors."), qPrintable(t.output));
    for (const QStringList& peer : {QStringList{"cabextract", "-q", "-d"}, QStringList{"gcab", "-x", "-C"}}) {
      const QString out = tmp.path() + "/" + peer[0];
      QDir().mkpath(out);
      const RunResult r = run(peer[0], peer.mid(1) + QStringList{out, cabName});
      QVERIFY2(r.exitCode == 0, qPrintable(r.output));
      QVERIFY2(testenv::readFile(out + "/2026121202_kunden.fdb.gbk") == original, qPrintable(peer[0]));
    }

    // The same backup as LZX with the largest window: accepted by the peer,
    // unpacked identical by ours, and at most 0.85 of the MSZIP cabinet
    // (the lazy parse this encoder had before made 0.95).
    {
      TCABFile lzx;
      lzx.CABFileContents()->Add()->Name = gbk;
      const QString lzxName = tmp.path() + "/lzx/kunden.cab";
      QDir().mkpath(tmp.path() + "/lzx");
      lzx.setCABFile(lzxName);
      lzx.setCompressionType(typLZX);
      lzx.setLZXMemory(lzxHighest);
      QVERIFY(lzx.Compress());
      qInfo("LZX 2^21: %lld bytes, %.3f of MSZIP", QFileInfo(lzxName).size(),
            double(QFileInfo(lzxName).size()) / double(QFileInfo(cabName).size()));
      QVERIFY(double(QFileInfo(lzxName).size()) <= 0.85 * double(QFileInfo(cabName).size()));
      const RunResult lt = run("cabextract", {"-t", lzxName});
      QVERIFY2(lt.exitCode == 0 && lt.output.contains("All done, no errors."), qPrintable(lt.output));
      const QString out = tmp.path() + "/lzx/out";
      lzx.setTargetPath(out);
      QVERIFY(lzx.ExtractAll());
      QVERIFY(testenv::readFile(out + "/2026121202_kunden.fdb.gbk") == original);
    }

    // Listing and unpacking, as the restore window does it.
    QVERIFY(QFile::remove(gbk));
    TCABFile restore;
    restore.setCABFile(cabName);
    restore.setTargetPath(QFileInfo(cabName).absolutePath());
    restore.GetContents();
    QCOMPARE(restore.CABFileContents()->Count(), 1);
    const TCABFileEntry* entry = restore.CABFileContents()->GetItem(0);
    QCOMPARE(entry->Name, QString("2026121202_kunden.fdb.gbk"));
    QCOMPARE(entry->Size, qint64(original.size()));
    QVERIFY(qAbs(entry->Date.secsTo(written)) <= 2);
    QVERIFY(restore.ExtractFile(entry->Name));
    QVERIFY(testenv::readFile(gbk) == original);
    QVERIFY(qAbs(QFileInfo(gbk).lastModified().secsTo(written)) <= 2);
  }
};

QTEST_GUILESS_MAIN(TstCabFbData)
#include "tst_cab_fbdata.moc"
