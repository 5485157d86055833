// The cabinet writer when the disk refuses: a full disk (a file-size limit)
// in the middle of a multi-threaded pack, and a commit whose flush to disk
// fails. The writer's sources are built into this program with the address
// sanitizer, so memory a compressing thread still uses after the pack gave
// up is reported, and this program's own fdatasync stands in for the C
// library's to fail on request.
#include <QtTest>

#include <QDir>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <new>

#include "cab/cabfileerror.h"
#include "cab/cabformat.h"
#include "cab/cabwriter.h"
#include "cab/mszipencoder.h"
#include "cabtesthelpers.h"

namespace {

std::atomic<bool> gFailSync{false};
// Allocations of this size fail while set: the output buffer an encoder
// thread makes for a full block.
std::atomic<size_t> gFailAllocationOf{0};

// Descriptors this process has open now.
int openDescriptors() {
  return int(QDir(QStringLiteral("/proc/self/fd"))
                 .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
                 .size());
}

// A file-size limit for this process while it lives; writes beyond it fail
// with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lim = saved_;
    lim.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &lim) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_);
  }
  bool ok() const { return ok_; }

private:
  rlimit saved_{};
  void (*old_)(int) = nullptr;
  bool ok_ = false;
};

QStringList entries(const QString& dir) {
  QStringList l = QDir(dir).entryList(QDir::Files | QDir::Hidden);
  l.sort();
  return l;
}

} // namespace

// The writer's flush to disk goes through here: the C library's unless the
// test asks for a failure (an I/O error as a failing disk reports it).
extern "C" int fdatasync(int fd) {
  if (gFailSync.load()) {
    errno = EIO;
    return -1;
  }
  using Fn = int (*)(int);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fdatasync"));
  return real(fd);
}

// This program's allocations, so that one size can be made to fail.
void* operator new(size_t n) {
  if (n != 0 && n == gFailAllocationOf.load()) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

class TestCabWriterFaults : public QObject {
  Q_OBJECT

  QTemporaryDir fTmp;

  cab::SourceFile source(const QString& path) {
    cab::SourceFile s;
    s.path = path;
    s.storedName = QFileInfo(path).fileName().toUtf8();
    s.size = QFileInfo(path).size();
    return s;
  }

private slots:
  // A full disk while four threads compress: the pack fails with the
  // writer's error, leaves no temporary file, keeps the existing archive
  // as it was, and (under the sanitizer) touches no freed memory. Several
  // limits, so the failure falls at different points of the pipeline.
  void diskFullWhilePacking_data() {
    QTest::addColumn<int>("limitKiB");
    QTest::addColumn<int>("compression");
    for (int kib : {3072, 1024, 2048, 4096, 5120, 700})
      QTest::newRow(qPrintable(QString::number(kib))) << kib << int(cab::kCompMszip);
    // LZX (window 2^16): its encoder runs on the writer's thread plus one.
    for (int kib : {700, 4096})
      QTest::newRow(qPrintable(QStringLiteral("lzx %1").arg(kib))) << kib << 0x1003;
  }
  void diskFullWhilePacking() {
    QFETCH(int, limitKiB);
    QFETCH(int, compression);
    const QString dir = fTmp.filePath(QStringLiteral("full%1-%2").arg(limitKiB).arg(compression));
    QVERIFY(QDir().mkpath(dir));
    const QString src = fTmp.filePath(QStringLiteral("source.bin"));
    if (!QFileInfo::exists(src))
      QVERIFY(testenv::writeFile(src, cabtest::textBytes(12 << 20, 3) + cabtest::randomBytes(12 << 20, 5)));
    const QString target = dir + QStringLiteral("/2024031002_MAIN.cab");
    QVERIFY(testenv::writeFile(target, "the archive of an earlier run"));

    bool threw = false;
    int code = 0;
    {
      FileSizeLimit limit(rlim_t(limitKiB) * 1024);
      QVERIFY(limit.ok());
      try {
        cab::CabWriter(quint16(compression), 4).write(target, {source(src)}, {});
      } catch (const ECABFileError& e) {
        threw = true;
        code = e.code();
      }
    }
    QVERIFY(threw);
    QCOMPARE(code, int(ECABFileError::CreateCabinet));
    QCOMPARE(entries(dir), QStringList{QStringLiteral("2024031002_MAIN.cab")});
    QCOMPARE(testenv::readFile(target), QByteArray("the archive of an earlier run"));
  }

  // An encoder thread that runs out of memory fails the pack with the
  // writer's error instead of ending the program; nothing is left behind.
  void encoderOutOfMemory() {
    const QString dir = fTmp.filePath(QStringLiteral("nomem"));
    QVERIFY(QDir().mkpath(dir));
    const QString src = dir + QStringLiteral("/data.gbk");
    QVERIFY(testenv::writeFile(src, cabtest::textBytes(2 << 20, 4)));
    for (const cab::DeflateEngine engine : {cab::DeflateEngine::Isal, cab::DeflateEngine::Zlib}) {
      int code = 0;
      gFailAllocationOf = cab::MszipEncoder::blockOutputRoom(cab::kBlockSize);
      try {
        cab::CabWriter(cab::kCompMszip, 4, engine).write(dir + QStringLiteral("/data.cab"), {source(src)}, {});
      } catch (const ECABFileError& e) {
        code = e.code();
      }
      gFailAllocationOf = 0;
      QCOMPARE(code, int(ECABFileError::CompressFailed));
      QCOMPARE(entries(dir), QStringList{QStringLiteral("data.gbk")});
    }
  }

  // A commit whose flush fails: an error each time, the temporary file is
  // gone (its descriptor closed, so its blocks are freed), nothing replaces
  // the target, and once the disk works again the same writer succeeds.
  void failedFlushClosesTheCabinet() {
    const QString dir = fTmp.filePath(QStringLiteral("sync"));
    QVERIFY(QDir().mkpath(dir));
    const QString src = dir + QStringLiteral("/data.gbk");
    QVERIFY(testenv::writeFile(src, cabtest::textBytes(200000)));
    const QString target = dir + QStringLiteral("/data.cab");

    const int before = openDescriptors();
    gFailSync = true;
    for (int i = 0; i < 5; ++i) {
      bool threw = false;
      try {
        cab::CabWriter(cab::kCompMszip, 2).write(target, {source(src)}, {});
      } catch (const ECABFileError& e) {
        threw = e.code() == ECABFileError::CreateCabinet;
      }
      QVERIFY(threw);
    }
    gFailSync = false;
    QCOMPARE(openDescriptors(), before);
    QCOMPARE(entries(dir), QStringList{QStringLiteral("data.gbk")});

    cab::CabWriter(cab::kCompMszip, 2).write(target, {source(src)}, {});
    QCOMPARE(entries(dir), (QStringList{QStringLiteral("data.cab"), QStringLiteral("data.gbk")}));
  }
};

QTEST_GUILESS_MAIN(TestCabWriterFaults)
#include "tst_cabwriter_faults.moc"
