// The log window on a long job log: CPU time of the first view, of following
// 100 appended lines, and of the peer a plain viewer would pay on every
// change (reading and showing the whole log again).
//   logviewbench [LINES]   (QT_QPA_PLATFORM=offscreen without a desktop)
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "engine/joblog.h"
#include "engine/logreader.h"
#include "gui/logwindow.h"

namespace {

double cpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double measure(const std::function<void()>& work) {
  const double start = cpuMs();
  work();
  QCoreApplication::processEvents(); // the deferred scroll and the repaint
  return cpuMs() - start;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Lines as the engine writes them; every errorEvery-th an error line.
QByteArray makeLines(int from, int count, int errorEvery) {
  const QLocale de(QLocale::German, QLocale::Germany);
  QByteArray out;
  for (int i = from; i < from + count; ++i) {
    const QDateTime at = QDateTime(QDate(2014, 1, 1), QTime(2, 0)).addSecs(qint64(i) * 3600);
    const QString db = QStringLiteral("D:\\Daten\\Firma%1\\BUCHHALTUNG.FDB").arg(i % 7);
    const QString text = (i % errorEvery == 0)
                             ? QStringLiteral("ERR: Backup der Datenbank war nicht möglich!")
                             : at.toString("yyyyMMddhh") + QStringLiteral("_BUCHHALTUNG.cab");
    out += formatLogLine(at, de, db, text).toUtf8() + "\r\n";
  }
  return out;
}

bool writeFile(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode) {
  QFile f(path);
  return f.open(mode) && f.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int lines = argc > 1 ? std::max(1000, atoi(argv[1])) : 200000;
  QTemporaryDir dir;
  const QString log = dir.filePath("log.txt");
  const QByteArray body = makeLines(0, lines, 50);
  if (!writeFile(log, body, QIODevice::WriteOnly)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(log));
    return 1;
  }
  std::printf("job log: %d lines, %.1f MB, every 50th an error line\n", lines, body.size() / 1e6);

  std::vector<double> reader, first, firstErrors, append, reload;
  for (int round = 0; round < 3; ++round) {
    reader.push_back(measure([&] { LogReader(log).reload(); }));
    std::unique_ptr<Tf_log> w;
    first.push_back(measure([&] {
      w = std::make_unique<Tf_log>(log);
      w->openFromTray();
    }));
    w.reset();
    firstErrors.push_back(measure([&] {
      w = std::make_unique<Tf_log>(log);
      w->cb_onlyErrors->setChecked(true);
      w->openFromTray();
    }));
  }

  Tf_log w(log);
  w.cb_refresh->setChecked(false); // the rounds below load by hand
  w.openFromTray();
  QCoreApplication::processEvents();
  int written = lines;
  for (int round = 0; round < 5; ++round) {
    writeFile(log, makeLines(written, 100, 20), QIODevice::Append);
    written += 100;
    append.push_back(measure([&] { w.loadLog(); }));
    // The peer: the same change shown by reading everything again.
    w.cb_onlyErrors->click();
    reload.push_back(measure([&] { w.cb_onlyErrors->click(); }));
  }
  if (w.re_log->document()->blockCount() - 1 != written) {
    std::fprintf(stderr, "the view holds %d lines, the log %d\n", w.re_log->document()->blockCount() - 1, written);
    return 1;
  }

  std::printf("%-44s %8.1f ms CPU\n", "reader alone, whole log", median(reader));
  std::printf("%-44s %8.1f ms CPU   (goal < 1000)\n", "window, first view", median(first));
  std::printf("%-44s %8.1f ms CPU\n", "window, first view, only error lines", median(firstErrors));
  std::printf("%-44s %8.1f ms CPU   (goal < 50)\n", "window, 100 lines appended", median(append));
  std::printf("%-44s %8.1f ms CPU\n", "peer: whole log read and shown again", median(reload));
  std::printf("append / whole reload: 1 : %.0f\n", median(reload) / std::max(0.01, median(append)));
  return 0;
}
