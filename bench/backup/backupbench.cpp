// The whole backup job (server backup, packing, filing) for one database
// against the shell pipeline a user would otherwise write:
//   gbak -b -se localhost:service_mgr DB X.gbk && gcab -c -z X.cab X.gbk
// on the same database in the same run, rounds interleaved. Prints the times,
// their ratio, the archive sizes and the peak memory of this process.
//   backupbench DB_PATH [ROUNDS]
// The login comes from ISC_USER / ISC_PASSWORD.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>

#include <algorithm>
#include <sys/resource.h>

#include "config/datamodule.h"
#include "engine/bkuphandler.h"
#include "engine/joblog.h"

namespace {

// Answers true to both notification calls without sending anything, so a benchmark run mails
// nobody.
class NoMail : public LogNotifier {
public:
  bool sendLogMail(const QString&) override { return true; }
  bool sendLogSupportRequest(const QString&) override { return true; }
};

// Takes the list by value and sorts the copy. For an even count it takes the upper middle: [1, 2,
// 3, 4] gives v[2] = 3. An empty list gives 0.
double median(QList<double> v) {
  std::sort(v.begin(), v.end());
  return v.isEmpty() ? 0 : v[v.size() / 2];
}

// Peak resident set of this process alone (RUSAGE_SELF), which Linux reports in KiB. The gbak and
// gcab children are not counted, so the printed peak is the job's in-process memory.
long peakRssKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Waits without a time limit. Any crash or non-zero exit counts as failure. The child's standard
// error goes straight to ours, and its buffered standard output is printed only on failure.
bool run(const QString& program, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(program, args);
  if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    QTextStream(stderr) << program << " failed: " << p.readAllStandardOutput() << "\n";
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTextStream out(stdout);
  const QStringList args = app.arguments();
  if (args.size() < 2) {
    QTextStream(stderr) << "usage: backupbench DB_PATH [ROUNDS]\n";
    return 2;
  }
  const QString db = QFileInfo(args[1]).absoluteFilePath();
  // A ROUNDS that is not a number gives 0. Then no round runs, every median prints as 0, and the
  // guarded ratios print 0 too.
  const int rounds = args.size() > 2 ? args[2].toInt() : 3;
  const QString user = qEnvironmentVariable("ISC_USER", "sysdba");
  const QString password = qEnvironmentVariable("ISC_PASSWORD");
  const QString dir = QFileInfo(db).absolutePath() + '/';

  Tdm_data data;
  // Points the global at this configuration while main runs. It is set back to nullptr before
  // `data` goes out of scope at the end.
  dm_data = &data;
  data.dbServer = "localhost";
  data.connectUsr = user;
  data.connectPwd = password;
  data.backupTimes = {"02:00"};
  data.storageDays = 0;
  TDbItem item;
  item.text = db;
  item.object = TStringObject(db);
  data.dbNames = {item};

  TfBkupHandler engine;
  NoMail noMail;
  engine.jobLog().setLogFilePath(dir + "backupbench-log.txt");
  engine.jobLog().setNotifier(&noMail);

  // Phase times of our job from its state reports: backup step until
  // packing starts (state 3), then packing and filing until the end.
  QElapsedTimer phase;
  double backupStep = 0;
  // Taken as the backup step: the time from `phase.start()` to the Compression report. The round's
  // remaining time is booked as packing and filing.
  QObject::connect(&engine, &TfBkupHandler::activeEvent, &engine, [&](quint8 s) {
    if (s == ActiveState::Compression) backupStep = phase.elapsed() / 1000.0;
  });

  QList<double> ours, pipeline, ourBackup, ourPacking, gbakTimes, gcabTimes;
  qint64 ourSize = 0, pipeSize = 0;
  const qint64 dbSize = QFileInfo(db).size();
  for (int r = 0; r < rounds; ++r) {
    // Emptied before each round, so exactly one .cab must be found there afterwards. The check
    // below relies on this.
    QDir(dir + "short").removeRecursively();
    QElapsedTimer t;
    t.start();
    phase.start();
    engine.doBackup(false, false, false);
    ours << t.elapsed() / 1000.0;
    ourBackup << backupStep;
    ourPacking << ours.last() - backupStep;
    const QFileInfoList filed = QDir(dir + "short").entryInfoList({"*.cab"}, QDir::Files);
    if (filed.size() != 1) {
      QTextStream(stderr) << "the backup job filed no archive; see " << dir << "backupbench-log.txt\n";
      return 1;
    }
    ourSize = filed[0].size();

    const QString gbk = dir + "pipeline.gbk", cab = dir + "pipeline.cab";
    // Old pipeline files are removed before timing, so the sizes read after the round belong to
    // this round's files.
    QFile::remove(gbk);
    QFile::remove(cab);
    t.restart();
    if (!run("gbak", {"-b", "-se", "localhost:service_mgr", "-user", user, "-password", password, db, gbk}))
      return 1;
    // `t` keeps running through gcab. The pipeline time is therefore gbak plus gcab, and gcab's
    // share is the difference: gbak 4.0 s and a total of 5.5 s give gcab 1.5 s.
    gbakTimes << t.elapsed() / 1000.0;
    if (!run("gcab", {"-c", "-z", cab, gbk})) return 1;
    pipeline << t.elapsed() / 1000.0;
    gcabTimes << pipeline.last() - gbakTimes.last();
    pipeSize = QFileInfo(cab).size();
    const qint64 gbkSize = QFileInfo(gbk).size();
    QFile::remove(gbk);
    QFile::remove(cab);
    out << QString("round %1: ours %2 s (backup %3 + packing and filing %4), "
                   "pipeline %5 s (gbak %6 + gcab %7); backup file %8 MB\n")
               .arg(r + 1)
               .arg(ours.last(), 0, 'f', 2)
               .arg(ourBackup.last(), 0, 'f', 2)
               .arg(ourPacking.last(), 0, 'f', 2)
               .arg(pipeline.last(), 0, 'f', 2)
               .arg(gbakTimes.last(), 0, 'f', 2)
               .arg(gcabTimes.last(), 0, 'f', 2)
               .arg(gbkSize / 1e6, 0, 'f', 1);
    out.flush();
  }
  // Removes the archive folders beside the database once the last round has run.
  QDir(dir + "short").removeRecursively();
  QDir(dir + "middle").removeRecursively();
  QDir(dir + "long").removeRecursively();

  // `ourSize` and `pipeSize` hold the last round's archives, while the times are medians over all
  // rounds.
  const double mo = median(ours), mp = median(pipeline);
  out << QString("database %1 MB; archive ours %2 MB, gcab %3 MB\n")
             .arg(dbSize / 1e6, 0, 'f', 1)
             .arg(ourSize / 1e6, 0, 'f', 1)
             .arg(pipeSize / 1e6, 0, 'f', 1);
  out << QString("median: ours %1 s, pipeline %2 s, ratio ours/pipeline %3\n")
             .arg(mo, 0, 'f', 2)
             .arg(mp, 0, 'f', 2)
             .arg(mp > 0 ? mo / mp : 0, 0, 'f', 2);
  out << QString("median packing and filing: ours %1 s, gcab %2 s, ratio %3\n")
             .arg(median(ourPacking), 0, 'f', 2)
             .arg(median(gcabTimes), 0, 'f', 2)
             .arg(median(gcabTimes) > 0 ? median(ourPacking) / median(gcabTimes) : 0, 0, 'f', 2);
  out << QString("peak memory of this process: %1 MiB\n").arg(peakRssKiB() / 1024.0, 0, 'f', 1);
  dm_data = nullptr;
  return 0;
}
