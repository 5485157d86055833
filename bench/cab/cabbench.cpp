// Packs and unpacks one file with our cabinet component (MSZIP through ISA-L
// and through zlib), gcab, pigz and cabextract in the same run and prints the
// ratios. Every packer and unpacker, ours
// too (this program started again in a child mode), runs as its own process
// under /usr/bin/time, which forks it from its own small process: the peak
// memory (maximum resident set) is that process's alone, not this
// program's, which a child spawned from here would start from. The rounds
// are paired: each round runs every side once, in an order that turns from
// round to round, and the ratios are taken within a round; the median and
// the spread (lowest ... highest) of those ratios are printed.
//
//   cabbench FILE [WORKDIR] [ROUNDS]
//
// CABBENCH_XZ=0 leaves out xz, CABBENCH_LZX=0 the LZX cabinets.
//
// Internal child modes: cabbench --pack THREADS FILE CAB [isal|zlib]
//                       cabbench --pack-lzx WINDOW FILE CAB   (WINDOW 15 ... 21)
//                       cabbench --unpack CAB DIR
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

#include "cab/cabfile.h"
#include "cab/cabformat.h"
#include "cab/cabwriter.h"
#include "cab/deflateengine.h"

extern char** environ;

namespace {

struct Measure {
  double seconds = 0;
  double cpuSeconds = 0; // user + system, all threads
  double peakMiB = 0;
  bool ok = false;
};

// Runs `argv` under /usr/bin/time and reads back its user and system time
// and peak resident set; the wall time is taken here.
Measure runMeasured(const QStringList& argv, const QString& statFile) {
  QStringList full{"/usr/bin/time", "-f", "%U %S %M", "-o", statFile};
  full += argv;
  std::vector<QByteArray> bytes;
  for (const QString& a : full) bytes.push_back(QFile::encodeName(a));
  std::vector<char*> args;
  for (QByteArray& b : bytes) args.push_back(b.data());
  args.push_back(nullptr);
  QFile::remove(statFile);
  Measure m;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  QElapsedTimer t;
  t.start();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return m;
  int status = 0;
  waitpid(pid, &status, 0);
  m.seconds = double(t.nsecsElapsed()) / 1e9;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // A failing command adds a line before the figures: the last line counts.
  QFile f(statFile);
  if (!f.open(QIODevice::ReadOnly)) return m.ok = false, m;
  const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
  const QList<QByteArray> v = lines.last().simplified().split(' ');
  if (v.size() != 3) return m.ok = false, m;
  m.cpuSeconds = v[0].toDouble() + v[1].toDouble();
  m.peakMiB = v[2].toDouble() / 1024.0;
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

double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One side over the rounds: median time and CPU time, largest peak memory.
struct Side {
  std::vector<Measure> runs;
  double seconds() const { return pick(&Measure::seconds); }
  double cpu() const { return pick(&Measure::cpuSeconds); }
  double peak() const {
    double p = 0;
    for (const Measure& m : runs) p = std::max(p, m.peakMiB);
    return p;
  }
  bool ok() const {
    return !runs.empty() && std::all_of(runs.begin(), runs.end(), [](const Measure& m) { return m.ok; });
  }
  double pick(double Measure::*f) const {
    std::vector<double> v;
    for (const Measure& m : runs) v.push_back(m.*f);
    return medianOf(v);
  }
};

// The ratio a/b round by round: median and spread.
struct Ratio {
  double median = 0, low = 0, high = 0;
};
Ratio ratio(const Side& a, const Side& b, double Measure::*f) {
  std::vector<double> v;
  for (size_t i = 0; i < a.runs.size() && i < b.runs.size(); ++i) v.push_back(a.runs[i].*f / b.runs[i].*f);
  Ratio r;
  if (v.empty()) return r;
  r.median = medianOf(v);
  r.low = *std::min_element(v.begin(), v.end());
  r.high = *std::max_element(v.begin(), v.end());
  return r;
}

// Runs one round of `jobs`, starting with the one `round` turns to.
void pairedRound(int round, const std::vector<std::function<void()>>& jobs) {
  for (size_t k = 0; k < jobs.size(); ++k) jobs[(size_t(round) + k) % jobs.size()]();
}

// The deflate library comes from NORVIK_DEFLATE, as in the program.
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
  if ((a.size() == 5 || a.size() == 6) && a[1] == "--pack") {
    if (a.size() == 6) qputenv("NORVIK_DEFLATE", a[5].toLatin1());
    return childPack(a[2].toInt(), a[3], a[4]);
  }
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
    // In pieces, to keep this program small.
    for (qint64 left = size / 4; left > 0;) {
      const QByteArray piece = in.read(std::min<qint64>(left, 1 << 20));
      if (piece.isEmpty()) break;
      out.write(piece);
      left -= piece.size();
    }
  }
  warm(file);

  const QString stat = work + "/time.txt";
  auto run = [&](Side& side, const QStringList& argv) { side.runs.push_back(runMeasured(argv, stat)); };

  // Packing, MSZIP: ours through ISA-L on all cores (as the program packs)
  // and on one, ours through zlib on all cores, gcab; and pigz -6 on two
  // threads as the yardstick of a parallel deflate. Every cabinet of every
  // round must pass cabextract -t (not timed).
  const QString ourCab = work + "/ours.cab", oneCab = work + "/ours1.cab", zlibCab = work + "/ours-zlib.cab",
                gcabCab = work + "/gcab.cab", pigzFile = work + "/pigz.gz";
  Side ours, ours1, oursZlib, gcab, pigz, oursQuarter;
  bool tested = true;
  auto cabTest = [&](const QString& cab) {
    Side t;
    run(t, {"cabextract", "-q", "-t", cab});
    tested = tested && t.ok();
  };
  for (int r = 0; r < rounds; ++r) {
    pairedRound(r, {[&] { run(ours, {self, "--pack", "0", file, ourCab, "isal"}); },
                    [&] { run(ours1, {self, "--pack", "1", file, oneCab, "isal"}); },
                    [&] { run(oursZlib, {self, "--pack", "0", file, zlibCab, "zlib"}); },
                    [&] {
                      QFile::remove(gcabCab);
                      run(gcab, {"gcab", "-c", "-z", "-n", gcabCab, file});
                    },
                    [&] { run(pigz, {"bash", "-c", "pigz -6 -p2 -c \"$1\" > \"$2\"", "pigz", file, pigzFile}); }});
    run(oursQuarter, {self, "--pack", "0", quarter, work + "/quarter.cab", "isal"});
    for (const QString& c : {ourCab, oneCab, zlibCab, gcabCab}) cabTest(c);
  }
  {
    Side t;
    run(t, {"pigz", "-t", pigzFile});
    tested = tested && t.ok();
  }
  // LZX at the smallest and the largest window.
  const QString lzx15Cab = work + "/lzx15.cab", lzx21Cab = work + "/lzx21.cab";
  const bool withLzx = qEnvironmentVariable("CABBENCH_LZX") != "0";
  Side lzx15, lzx21;
  for (int r = 0; r < rounds && withLzx; ++r)
    pairedRound(r, {[&] { run(lzx15, {self, "--pack-lzx", "15", file, lzx15Cab}); },
                    [&] { run(lzx21, {self, "--pack-lzx", "21", file, lzx21Cab}); }});
  // xz as the yardstick of what a larger window and a finer coder reach;
  // once, unless CABBENCH_XZ=0.
  const QString xzFile = work + "/xz.xz";
  Side xz;
  if (qEnvironmentVariable("CABBENCH_XZ") != "0")
    run(xz, {"bash", "-c", "xz -6 -T2 -c \"$1\" > \"$2\"", "xz", file, xzFile});
  const qint64 sizeOurs = QFileInfo(ourCab).size(), sizeGcab = QFileInfo(gcabCab).size(),
               sizeZlib = QFileInfo(zlibCab).size(), sizePigz = QFileInfo(pigzFile).size();

  // Unpacking: ours and cabextract on each cabinet, paired; every result checked.
  struct Unpack {
    QString label;
    Side ours, cabextract;
  };
  std::vector<Unpack> unpacks;
  bool identical = true;
  QStringList unpacked{ourCab, zlibCab, gcabCab};
  if (withLzx) unpacked << lzx21Cab;
  for (const QString& c : unpacked) {
    Unpack u{QFileInfo(c).fileName(), {}, {}};
    const QString d1 = work + "/u-ours", d2 = work + "/u-cabextract";
    for (int r = 0; r < rounds; ++r) {
      for (const QString& d : {d1, d2}) {
        QDir(d).removeRecursively();
        QDir().mkpath(d);
      }
      pairedRound(r, {[&] { run(u.ours, {self, "--unpack", c, d1}); },
                      [&] { run(u.cabextract, {"cabextract", "-q", "-d", d2, c}); }});
      identical = identical && md5(d1 + "/" + name) == sum && md5(d2 + "/" + name) == sum;
    }
    unpacks.push_back(std::move(u));
  }
  Side floor;
  run(floor, {"true"});

  std::printf("file: %s, %.1f MB, %d paired rounds (median time and CPU time, largest peak memory)\n",
              qPrintable(name), mb, rounds);
  std::printf("every side runs as its own process under /usr/bin/time (a process measured so\n"
              "starts from %.1f MiB, the peak of `true`)\n", floor.peak());
  std::printf("\npacking                         time s   MB/s   CPU s   peak MiB   bytes\n");
  auto row = [&](const char* label, const Side& m, double megabytes, qint64 bytes) {
    if (m.runs.empty()) return;
    std::printf("  %-28s %7.2f %6.1f %7.2f %9.1f   %lld\n", label, m.seconds(), megabytes / m.seconds(),
                m.cpu(), m.peak(), bytes);
  };
  row("MSZIP ours ISA-L, all cores", ours, mb, sizeOurs);
  row("MSZIP ours ISA-L, one core", ours1, mb, QFileInfo(oneCab).size());
  row("MSZIP ours zlib, all cores", oursZlib, mb, sizeZlib);
  row("MSZIP gcab -c -z", gcab, mb, sizeGcab);
  row("MSZIP ours, quarter file", oursQuarter, mb / 4, QFileInfo(work + "/quarter.cab").size());
  row("pigz -6 -p2 (not a cabinet)", pigz, mb, sizePigz);
  row("LZX ours, window 2^15", lzx15, mb, QFileInfo(lzx15Cab).size());
  row("LZX ours, window 2^21", lzx21, mb, QFileInfo(lzx21Cab).size());
  row("xz -6 -T2 (not a cabinet)", xz, mb, QFileInfo(xzFile).size());
  std::printf("\nunpacking                       ours s   cabextract s   peak MiB ours / cabextract\n");
  for (const Unpack& u : unpacks)
    std::printf("  %-28s %7.2f %9.2f        %.1f / %.1f\n", qPrintable(u.label), u.ours.seconds(),
                u.cabextract.seconds(), u.ours.peak(), u.cabextract.peak());

  auto print = [](const char* label, const Ratio& r) {
    std::printf("  %-44s %.2f x  (rounds %.2f ... %.2f)\n", label, r.median, r.low, r.high);
  };
  std::printf("\nratios, round by round (median, lowest ... highest)\n");
  print("MSZIP packing time ours ISA-L / gcab:", ratio(ours, gcab, &Measure::seconds));
  print("MSZIP packing time ours ISA-L / pigz -6 -p2:", ratio(ours, pigz, &Measure::seconds));
  print("MSZIP packing CPU ours ISA-L / gcab:", ratio(ours, gcab, &Measure::cpuSeconds));
  print("MSZIP packing CPU ours ISA-L / pigz -6 -p2:", ratio(ours, pigz, &Measure::cpuSeconds));
  print("MSZIP packing time ours zlib / gcab:", ratio(oursZlib, gcab, &Measure::seconds));
  print("MSZIP packing time ours zlib / pigz -6 -p2:", ratio(oursZlib, pigz, &Measure::seconds));
  print("MSZIP packing CPU ours zlib / gcab:", ratio(oursZlib, gcab, &Measure::cpuSeconds));
  print("MSZIP packing CPU ours ISA-L / ours zlib:", ratio(ours, oursZlib, &Measure::cpuSeconds));
  print("MSZIP packing speed ours ISA-L / gcab:", ratio(gcab, ours, &Measure::seconds));
  print("MSZIP packing speed ISA-L one core / gcab:", ratio(gcab, ours1, &Measure::seconds));
  print("MSZIP packing CPU ISA-L one core / gcab:", ratio(ours1, gcab, &Measure::cpuSeconds));
  if (withLzx) print("LZX 2^21 packing time / our MSZIP's:", ratio(lzx21, ours, &Measure::seconds));
  for (const Unpack& u : unpacks) {
    const QByteArray label = "unpacking speed ours / cabextract, " + u.label.toUtf8() + ":";
    print(label.constData(), ratio(u.cabextract, u.ours, &Measure::seconds));
  }
  std::printf("  cabinet size ours ISA-L / gcab:              %.3f\n", double(sizeOurs) / double(sizeGcab));
  std::printf("  cabinet size ours zlib / gcab:               %.3f\n", double(sizeZlib) / double(sizeGcab));
  std::printf("  size ours ISA-L / pigz -6 -p2:               %.3f\n", double(sizeOurs) / double(sizePigz));
  if (withLzx) {
    std::printf("  size LZX 2^21 / our MSZIP:                   %.3f (2^15: %.3f",
                double(QFileInfo(lzx21Cab).size()) / double(sizeOurs),
                double(QFileInfo(lzx15Cab).size()) / double(sizeOurs));
    if (!xz.runs.empty())
      std::printf(", xz -6: %.3f", double(QFileInfo(xzFile).size()) / double(sizeOurs));
    std::printf(")\n");
  }
  std::printf("  peak memory packing, ours ISA-L / zlib / gcab / pigz: %.1f / %.1f / %.1f / %.1f MiB"
              " (quarter file: %.1f)\n",
              ours.peak(), oursZlib.peak(), gcab.peak(), pigz.peak(), oursQuarter.peak());
  if (withLzx)
    std::printf("  LZX 2^21: %.1f MB/s wall, %.1f MB/s per CPU second, peak %.1f MiB\n", mb / lzx21.seconds(),
                mb / lzx21.cpu(), lzx21.peak());
  std::printf("  every cabinet passed cabextract -t, the gzip file pigz -t: %s\n", tested ? "yes" : "NO");
  bool allOk = identical && tested;
  for (const Side* side : {&ours, &ours1, &oursZlib, &gcab, &pigz, &oursQuarter, &floor})
    allOk = allOk && side->ok();
  if (withLzx) allOk = allOk && lzx15.ok() && lzx21.ok();
  if (!xz.runs.empty()) allOk = allOk && xz.ok();
  for (const Unpack& u : unpacks) allOk = allOk && u.ours.ok() && u.cabextract.ok();
  std::printf("  every run succeeded and unpacked identical bytes: %s\n", allOk ? "yes" : "NO");
  return allOk ? 0 : 1;
}
