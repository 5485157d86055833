// Packs and unpacks one file with our cabinet component, gcab and cabextract
// in the same run and prints the ratios. Every packer and unpacker runs as a
// child process, so that its wall time and peak memory (maximum resident
// set) are measured the same way for all of them.
//
//   cabbench FILE [WORKDIR] [ROUNDS]
//
// Internal child modes: cabbench --pack THREADS FILE CAB
//                       cabbench --pack-lzx WINDOW FILE CAB   (WINDOW 15 ... 21)
//                       cabbench --unpack CAB DIR
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

#include "cab/cabfile.h"
#include "cab/cabformat.h"
#include "cab/cabwriter.h"

extern char** environ;

namespace {

struct Measure {
  double seconds = 0;
  double cpuSeconds = 0; // user + system, all threads
  double peakMiB = 0;
  bool ok = false;
};

Measure runChild(const QStringList& argv, const QString& cwd = {}) {
  std::vector<QByteArray> bytes;
  for (const QString& a : argv) bytes.push_back(QFile::encodeName(a));
  std::vector<char*> args;
  for (QByteArray& b : bytes) args.push_back(b.data());
  args.push_back(nullptr);
  const QString old = QDir::currentPath();
  if (!cwd.isEmpty()) QDir::setCurrent(cwd);
  QElapsedTimer t;
  t.start();
  pid_t pid = 0;
  Measure m;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (!cwd.isEmpty()) QDir::setCurrent(old);
  if (rc != 0) return m;
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  m.seconds = double(t.nsecsElapsed()) / 1e9;
  m.peakMiB = double(ru.ru_maxrss) / 1024.0;
  m.cpuSeconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

QByteArray md5(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash h(QCryptographicHash::Md5);
  h.addData(&f);
  return h.result().toHex();
}

void warm(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return;
  while (!f.read(1 << 20).isEmpty()) {}
}

// Median of the rounds by time; the peak memory is the largest seen.
Measure median(std::vector<Measure> ms) {
  std::sort(ms.begin(), ms.end(), [](const Measure& a, const Measure& b) { return a.seconds < b.seconds; });
  Measure m = ms[ms.size() / 2];
  for (const Measure& x : ms) {
    m.peakMiB = std::max(m.peakMiB, x.peakMiB);
    m.ok = m.ok && x.ok;
  }
  return m;
}

int childPack(int threads, const QString& file, const QString& cabPath) {
  try {
    if (threads == 0) { // the component as the program uses it
      TCABFile cab;
      cab.CABFileContents()->Add()->Name = file;
      cab.setCABFile(cabPath);
      return cab.Compress() ? 0 : 1;
    }
    const QFileInfo fi(file);
    cab::SourceFile s;
    s.path = file;
    s.size = fi.size();
    s.storedName = fi.fileName().toUtf8();
    cab::toDosDateTime(fi.lastModified(), s.date, s.time);
    s.attribs = cab::kAttrArchive;
    cab::CabWriter(cab::kCompMszip, threads).write(cabPath, {s}, {});
    return 0;
  } catch (const ECABFileError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

// The component packing LZX with a window of 2^window bytes.
int childPackLzx(int window, const QString& file, const QString& cabPath) {
  if (window < 15 || window > 21) {
    std::fprintf(stderr, "LZX window must be 15 ... 21\n");
    return 2;
  }
  try {
    TCABFile cab;
    cab.CABFileContents()->Add()->Name = file;
    cab.setCABFile(cabPath);
    cab.setCompressionType(typLZX);
    cab.setLZXMemory(TLZXMemory(window - 15));
    return cab.Compress() ? 0 : 1;
  } catch (const ECABFileError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

int childUnpack(const QString& cabPath, const QString& dir) {
  TCABFile cab;
  cab.setCABFile(cabPath);
  cab.setTargetPath(dir);
  return cab.ExtractAll() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList a = app.arguments();
  if (a.size() == 5 && a[1] == "--pack") return childPack(a[2].toInt(), a[3], a[4]);
  if (a.size() == 5 && a[1] == "--pack-lzx") return childPackLzx(a[2].toInt(), a[3], a[4]);
  if (a.size() == 4 && a[1] == "--unpack") return childUnpack(a[2], a[3]);
  if (a.size() < 2) {
    std::fprintf(stderr, "usage: cabbench FILE [WORKDIR] [ROUNDS]\n");
    return 2;
  }
  const QString file = QFileInfo(a[1]).absoluteFilePath();
  const QString work = a.size() > 2 ? a[2] : QDir::tempPath() + "/cabbench";
  const int rounds = a.size() > 3 ? std::max(1, a[3].toInt()) : 3;
  QDir().mkpath(work);
  const QString self = QCoreApplication::applicationFilePath();
  const QString name = QFileInfo(file).fileName();
  const qint64 size = QFileInfo(file).size();
  const double mb = double(size) / 1e6;
  const QByteArray sum = md5(file);

  // A quarter of the file, to show that packing memory does not grow with it.
  const QString quarter = work + "/quarter-" + name;
  {
    QFile in(file), out(quarter);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) return 1;
    // In pieces: a child's peak memory starts at its parent's size.
    for (qint64 left = size / 4; left > 0;) {
      const QByteArray piece = in.read(std::min<qint64>(left, 1 << 20));
      if (piece.isEmpty()) break;
      out.write(piece);
      left -= piece.size();
    }
  }
  warm(file);

  const QString ourCab = work + "/ours.cab", oneCab = work + "/ours1.cab", gcabCab = work + "/gcab.cab";
  std::vector<Measure> ours, ours1, theirs, oursQuarter;
  for (int r = 0; r < rounds; ++r) {
    QFile::remove(gcabCab);
    ours.push_back(runChild({self, "--pack", "0", file, ourCab}));
    theirs.push_back(runChild({"gcab", "-c", "-z", "-n", gcabCab, file}));
    ours1.push_back(runChild({self, "--pack", "1", file, oneCab}));
    oursQuarter.push_back(runChild({self, "--pack", "0", quarter, work + "/quarter.cab"}));
  }
  // LZX at the smallest and the largest window, and xz as the yardstick.
  const QString lzx15Cab = work + "/lzx15.cab", lzx21Cab = work + "/lzx21.cab", xzFile = work + "/xz.xz";
  std::vector<Measure> lzx15, lzx21, xz;
  for (int r = 0; r < rounds; ++r) {
    lzx15.push_back(runChild({self, "--pack-lzx", "15", file, lzx15Cab}));
    lzx21.push_back(runChild({self, "--pack-lzx", "21", file, lzx21Cab}));
    xz.push_back(runChild({"bash", "-c", "xz -6 -T2 -c \"$1\" > \"$2\"", "xz", file, xzFile}));
  }
  const Measure pl15 = median(lzx15), pl21 = median(lzx21), px = median(xz);
  const Measure po = median(ours), pg = median(theirs), p1 = median(ours1), pq = median(oursQuarter);
  const qint64 sizeOurs = QFileInfo(ourCab).size(), sizeGcab = QFileInfo(gcabCab).size();

  // Unpacking: both unpackers on both cabinets; every result checked.
  struct Unpack {
    QString label;
    Measure ours, cabextract;
  };
  std::vector<Unpack> unpacks;
  bool identical = true;
  for (const QString& c : {ourCab, gcabCab, lzx21Cab}) {
    std::vector<Measure> mo, mc;
    for (int r = 0; r < rounds; ++r) {
      const QString d1 = work + "/u-ours", d2 = work + "/u-cabextract";
      QDir(d1).removeRecursively();
      QDir(d2).removeRecursively();
      QDir().mkpath(d1);
      QDir().mkpath(d2);
      mo.push_back(runChild({self, "--unpack", c, d1}));
      mc.push_back(runChild({"cabextract", "-q", "-d", d2, c}));
      identical = identical && md5(d1 + "/" + name) == sum && md5(d2 + "/" + name) == sum;
    }
    unpacks.push_back({QFileInfo(c).fileName(), median(mo), median(mc)});
  }

  struct rusage self_ru {};
  getrusage(RUSAGE_SELF, &self_ru);
  std::printf("file: %s, %.1f MB, %d rounds (median time, largest peak memory)\n",
              qPrintable(name), mb, rounds);
  std::printf("peak memory is the child's maximum resident set; it cannot be below this\n"
              "program's own (%.1f MiB), which a spawned child starts from\n",
              double(self_ru.ru_maxrss) / 1024.0);
  std::printf("\npacking (MSZIP)                 time s   MB/s   CPU s   peak MiB   cabinet bytes\n");
  auto row = [&](const char* label, const Measure& m, double megabytes, qint64 bytes) {
    std::printf("  %-28s %7.2f %6.1f %7.2f %9.1f   %lld\n", label, m.seconds, megabytes / m.seconds,
                m.cpuSeconds, m.peakMiB, bytes);
  };
  row("ours, all cores", po, mb, sizeOurs);
  row("ours, one core", p1, mb, QFileInfo(oneCab).size());
  row("gcab -c -z", pg, mb, sizeGcab);
  row("ours, a quarter of the file", pq, mb / 4, QFileInfo(work + "/quarter.cab").size());
  std::printf("\npacking (LZX, xz)\n");
  row("ours, LZX window 2^15", pl15, mb, QFileInfo(lzx15Cab).size());
  row("ours, LZX window 2^21", pl21, mb, QFileInfo(lzx21Cab).size());
  row("xz -6 -T2 (not a cabinet)", px, mb, QFileInfo(xzFile).size());
  std::printf("\nunpacking                       ours s   cabextract s\n");
  for (const Unpack& u : unpacks)
    std::printf("  %-28s %7.2f %9.2f   (peak MiB %.1f / %.1f)\n", qPrintable(u.label), u.ours.seconds,
                u.cabextract.seconds, u.ours.peakMiB, u.cabextract.peakMiB);

  std::printf("\nratios\n");
  std::printf("  packing throughput ours / gcab:          %.2f x (one core: %.2f x)\n",
              pg.seconds / po.seconds, pg.seconds / p1.seconds);
  std::printf("  packing CPU time gcab / ours:            %.2f x\n", pg.cpuSeconds / po.cpuSeconds);
  std::printf("  cabinet size ours vs gcab:               %+.2f %%\n",
              (double(sizeOurs) / double(sizeGcab) - 1) * 100);
  for (const Unpack& u : unpacks)
    std::printf("  unpacking speed ours / cabextract (%s): %.2f x\n", qPrintable(u.label),
                u.cabextract.seconds / u.ours.seconds);
  std::printf("  size LZX 2^21 / our MSZIP:               %.3f (2^15: %.3f, xz -6: %.3f)\n",
              double(QFileInfo(lzx21Cab).size()) / double(sizeOurs),
              double(QFileInfo(lzx15Cab).size()) / double(sizeOurs),
              double(QFileInfo(xzFile).size()) / double(sizeOurs));
  std::printf("  peak packing memory, full / quarter file: %.1f / %.1f MiB\n", po.peakMiB, pq.peakMiB);
  const bool allOk = po.ok && pg.ok && p1.ok && pq.ok && pl15.ok && pl21.ok && px.ok && identical &&
                     std::all_of(unpacks.begin(), unpacks.end(), [](const Unpack& u) { return u.ours.ok && u.cabextract.ok; });
  std::printf("  every run succeeded and unpacked identical bytes: %s\n", allOk ? "yes" : "NO");
  return allOk ? 0 : 1;
}
