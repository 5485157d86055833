// --status and --verify: whether every database has a recent, readable and
// restorable backup, for a person (aligned text) and for a machine (JSON and
// the exit code). Both only read the configuration -- they do not make it
// the remembered file -- and touch no archive, so they run beside a
// resident copy at any time.
#include <QCoreApplication>
#include <QFileInfo>

#include <cmath>
#include <unistd.h>

#include "app/cli.h"
#include "app/clisupport.h"
#include "config/inifile.h"
#include "config/rememberedpath.h"
#include "engine/archivenames.h"
#include "engine/health/archiveverify.h"
#include "engine/health/backupstatus.h"
#include "engine/health/deepcheck.h"
#include "engine/jobs/backupjob.h"
#include "engine/configreport.h"
#include "engine/joblog.h"
#include "engine/jobs/backupparts.h"
#include "offsite/offsitearchive.h"

namespace cli {

namespace {

// The configuration as a start would find it, read without remembering it.
// False (with the reason on standard error) when there is no such file or
// it cannot be read.
bool openConfiguration(Tdm_data& dm, const QString& iniPath) {
  // The file is taken in the order given --ini path, remembered path, default path; the remembered
  // path is only read here and never written, so a resident start's choice stays as it was.
  QString path = iniPath;
  if (path.isEmpty()) path = readRememberedIniPath();
  if (path.isEmpty()) path = Tdm_data::defaultIniPath();
  // A missing file is refused before anything is loaded, so no check ever runs on an empty
  // configuration.
  if (!QFileInfo::exists(path)) {
    printError(QStringLiteral("no configuration file %1").arg(path));
    return false;
  }
  // The data module keeps the IniFile in defaultIni: the previous object is deleted before the new
  // one replaces it, and readIniFile then reads from the new file.
  delete dm.defaultIni;
  dm.defaultIni = new IniFile(path);
  if (!dm.readIniFile()) {
    printError(QStringLiteral("cannot read the configuration %1: %2").arg(path, dm.lastError()));
    return false;
  }
  return true;
}

// The check of the configuration, each problem as a line on standard error.
QList<ConfigProblem> checkAndTell(const Tdm_data& dm) {
  // Problems go to standard error so that the JSON or Prometheus document that --status writes to
  // standard output is not mixed with them.
  const QList<ConfigProblem> problems = checkConfigurationHere(*dm.defaultIni);
  for (const ConfigProblem& p : problems) printError(problemLogText(p));
  return problems;
}

// A configuration without a database to look at: said on standard error.
bool noDatabases(const Tdm_data& dm) {
  if (dm.dbNames.isEmpty()) {
    printError(QStringLiteral("no databases configured in %1 (sections [Databases] and [Databases_UNC])")
                   .arg(dm.defaultIni->fileName()));
    return true;
  }
  return false;
}

// ... and with at least one database.
bool readConfiguration(Tdm_data& dm, const QString& iniPath) {
  // Short-circuit order matters: noDatabases dereferences defaultIni for its message, which
  // openConfiguration sets only on success.
  return openConfiguration(dm, iniPath) && !noDatabases(dm);
}

// A line that the next one overwrites, only where a person watches.
class ProgressLine {
public:
  // Only a terminal on standard output gets progress; when it is piped or redirected, show and
  // clear write nothing, so the captured output holds only the result lines.
  ProgressLine() : fOn(::isatty(STDOUT_FILENO) == 1) {}
  void show(const QString& text) {
    if (!fOn) return;
    // The carriage return goes back to column one and ESC [K erases to the end of the line, so
    // each text replaces the one before; the text is cut to 200 characters first.
    const QByteArray line = "\r\x1b[K" + text.left(200).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
    fShown = true;
  }
  void clear() {
    if (!fShown) return;
    std::fputs("\r\x1b[K", stdout);
    fShown = false;
  }

private:
  bool fOn;
  bool fShown = false;
};

} // namespace

bool takeHealthOption(Options& o, const QStringList& args, qsizetype& i, QStringList& given) {
  const QString& a = args[i];
  // The part before '=' lets "--max-age=12" and "--max-age 12" both match; this word is what
  // `given` records.
  const QString word = a.section(u'=', 0, 0);
  if (a == u"--json") {
    o.json = true;
  } else if (a == u"--prometheus") {
    o.prometheus = true;
  } else if (a == u"--deep") {
    o.deep = true;
  } else if (word == u"--max-age") {
    QString value;
    if (a.contains(u'=')) value = a.mid(a.indexOf(u'=') + 1);
    else if (i + 1 < args.size()) value = args[++i];
    bool ok = false;
    const double hours = value.toDouble(&ok);
    // Only the first error is kept. A negative or infinite number that parses is still stored, but
    // the error makes the command line unusable.
    if ((!ok || hours < 0 || !std::isfinite(hours)) && o.error.isEmpty())
      o.error = QStringLiteral("--max-age needs a number of hours (0 or more), not \"%1\"").arg(value);
    if (ok) o.maxAgeHours = hours;
  } else {
    return false;
  }
  // Every word is recorded, duplicates included, so finishHealthOptions can check each against the
  // command.
  given << word;
  return true;
}

QString finishHealthOptions(Options& o, QStringList& others, const QStringList& given) {
  for (const QString& word : given) {
    // --max-age, --json and --prometheus belong to --status, --deep to --verify; "--verify --json"
    // answers "--json needs --status".
    const bool fits = (o.command == Command::Status && word != u"--deep") ||
                      (o.command == Command::Verify && word == u"--deep");
    if (!fits)
      return QStringLiteral("%1 needs %2").arg(word, word == u"--deep" ? QStringLiteral("--verify")
                                                                        : QStringLiteral("--status"));
  }
  if (o.json && o.prometheus) return QStringLiteral("--json and --prometheus exclude each other");
  if (o.command != Command::Verify) return {};
  // The words after --verify that are no option are the archives and folders.
  for (qsizetype i = 0; i < others.size();) {
    if (others[i].startsWith(u'-')) {
      ++i;
      continue;
    }
    o.paths << others.takeAt(i);
  }
  // --deep works on the configured databases, so it cannot be combined with explicit PATHs.
  if (o.deep && !o.paths.isEmpty())
    return QStringLiteral("--deep restores the newest archive of each configured database; give no PATH with it");
  return {};
}

int runStatusCommand(const Options& options) {
  CommandDataModule holder;
  Tdm_data& dm = holder.dm();
  if (!openConfiguration(dm, options.iniPath)) return kUsage;
  // Problems are collected and told before the database check, so they reach standard error even
  // when the command then stops for lack of databases.
  const QList<ConfigProblem> problems = checkAndTell(dm);
  if (noDatabases(dm)) return kUsage;
  health::StatusInput in;
  in.databases = dm.dbNames;
  in.copyFolder = dm.dir_copies;
  in.logPath = defaultLogFilePath();
  in.now = QDateTime::currentDateTime();
  in.maxAgeHours = options.maxAgeHours;
  in.offsite = dm.offsite;
  health::StatusReport report = health::collectStatus(in);
  for (const ConfigProblem& p : problems) report.configProblems << problemText(p);
  if (options.json || options.prometheus) {
    // Both formats are never requested together, because finishHealthOptions refuses that; the
    // bytes are written unchanged.
    const QByteArray document = options.json ? health::statusJson(report) : health::statusPrometheus(report);
    std::fwrite(document.constData(), 1, size_t(document.size()), stdout);
    std::fflush(stdout);
  } else {
    printTo(stdout, health::statusText(report));
  }
  return report.healthy() ? kOk : kJobErrors;
}

int runCheckConfigCommand(const Options& options) {
  CommandDataModule holder;
  Tdm_data& dm = holder.dm();
  if (!openConfiguration(dm, options.iniPath)) return kUsage;
  const QString path = dm.defaultIni->fileName();
  // Unlike --status, problems go to standard output here, and a configuration without databases is
  // not refused.
  const QList<ConfigProblem> problems = checkConfigurationHere(*dm.defaultIni);
  for (const ConfigProblem& p : problems) printTo(stdout, problemText(p));
  if (problems.isEmpty()) {
    printTo(stdout, QStringLiteral("%1: no problems found").arg(path));
    return kOk;
  }
  // Three problems give "FILE: 3 problems", one gives "FILE: 1 problem".
  printTo(stdout, QStringLiteral("%1: %2 problem%3").arg(path).arg(problems.size()).arg(problems.size() == 1 ? "" : "s"));
  return kJobErrors;
}

int runVerifyCommand(const Options& options) {
  CommandDataModule holder;
  Tdm_data& dm = holder.dm();
  const bool configured = options.paths.isEmpty();
  if (configured && !readConfiguration(dm, options.iniPath)) return kUsage;
  QStringList localPaths;
  QStringList offsitePaths;
  for (const QString& p : options.paths) (offsite::isS3Url(p) ? offsitePaths : localPaths) << p;
  if (!offsitePaths.isEmpty() && !loadConfiguration(dm, options.iniPath)) return kUsage;

  QStringList missing;
  // dbNames is empty when the configuration was not read; any given path that does not exist ends
  // the command with kUsage before a single archive is read.
  const QStringList archives =
      configured || !localPaths.isEmpty() ? health::archivesToVerify(dm.dbNames, localPaths, &missing) : QStringList();
  if (!missing.isEmpty()) {
    for (const QString& p : missing) printError(QStringLiteral("%1: no such file or folder").arg(p));
    return kUsage;
  }

  int bad = 0;
  int sound = 0;
  ProgressLine progress;
  // An off-site archive is fetched (every cabinet, decrypted: GnuPG checks
  // the message's integrity) and each cabinet then read with all checksums.
  for (const QString& url : std::as_const(offsitePaths)) {
    offsite::FetchedArchive fetched;
    QString problem;
    qint64 unpacked = 0;
    const int code = fetchOffsiteArchive(
        dm, options.iniPath, url, fetched, [&progress](const QString& text) { progress.show(text); }, problem);
    progress.clear();
    // An unusable address or configuration stops the whole command, including the archives not yet
    // checked; a failed fetch (1) falls through with `problem` set and counts as broken.
    if (code == kUsage) {
      printError(problem);
      return kUsage;
    }
    if (code == kOk) {
      const QString dir = fetched.folder() + u'/';
      // The archive's files are read in the order backupparts lists them from the first cabinet;
      // the first bad one stops the loop, and `unpacked` sums the sizes of those read.
      for (const QString& file : backupparts::archiveFiles(dir, QFileInfo(fetched.firstCabinet()).fileName())) {
        const health::ArchiveCheck c = health::verifyArchive(dir + file);
        unpacked += c.unpacked;
        if (!c.ok) {
          problem = QStringLiteral("%1: %2").arg(file, c.problem);
          break;
        }
      }
    }
    if (problem.isEmpty()) {
      ++sound;
      printTo(stdout, QStringLiteral("ok      %1  (%2 unpacked)").arg(url, health::humanSize(unpacked)));
    } else {
      ++bad;
      printTo(stdout, QStringLiteral("BROKEN  %1: %2").arg(url, problem));
    }
  }

  for (const QString& path : archives) {
    const QString name = QFileInfo(path).fileName();
    progress.show(QStringLiteral("reading %1").arg(name));
    const health::ArchiveCheck c = health::verifyArchive(path, [&](qint64 done, qint64 total) {
      // 50 of 200 bytes shows 25%; a zero total shows 100 instead of dividing by zero.
      progress.show(QStringLiteral("reading %1  %2%").arg(name, QString::number(total > 0 ? done * 100 / total : 100)));
    });
    progress.clear();
    if (c.ok) {
      ++sound;
      printTo(stdout, QStringLiteral("ok      %1  (%2 unpacked)").arg(path, health::humanSize(c.unpacked)));
    } else if (c.vanished) {
      // Listed a moment ago: the rotation or the retention of a running
      // copy removed it meanwhile. Not a broken archive.
      printTo(stdout, QStringLiteral("gone    %1 (removed meanwhile)").arg(path));
    } else {
      ++bad;
      printTo(stdout, QStringLiteral("BROKEN  %1: %2").arg(path, c.problem));
    }
  }

  // A database without any archive has no readable backup either.
  if (configured) {
    // A database with no archive in any backup folder counts as a problem even when every listed
    // archive was sound.
    for (const TDbItem& item : dm.dbNames) {
      const QString root = backupjob::backupRoot(item);
      const QString stem = health::archiveStem(item.text, archivenames::serverPaths(dm.dbNames));
      bool any = false;
      for (const QString& folder : health::kBackupFolders)
        if (!health::archivesIn(root + folder, stem, folder, true).isEmpty()) any = true;
      if (any) continue;
      ++bad;
      printTo(stdout, QStringLiteral("NONE    %1: no archive in %2short, middle or long").arg(item.text, root));
    }
  } else if (!localPaths.isEmpty() && archives.isEmpty()) {
    ++bad;
    printTo(stdout, QStringLiteral("NONE    no archive (*.cab) in %1").arg(localPaths.join(QStringLiteral(", "))));
  }

  if (options.deep) {
    // The deep check logs in with the configured server login; dbNames here always comes from the
    // configuration, since --deep is refused together with PATHs.
    health::DeepCheck deep({dm.dbServer, dm.connectUsr, dm.connectPwd});
    // The restore's own output appears only on the progress line, trimmed and indented, and is
    // erased after each database.
    deep.setOutput([&progress](const QString& line) { progress.show(QStringLiteral("  ") + line.trimmed()); });
    for (const TDbItem& item : dm.dbNames) {
      progress.show(QStringLiteral("restoring the newest archive of %1").arg(item.text));
      const health::DeepCheckResult r = deep.run(item, archivenames::serverPaths(dm.dbNames));
      progress.clear();
      if (r.ok()) {
        printTo(stdout, QStringLiteral("ok      %1: %2 restores and validates").arg(item.text, r.archive));
      } else {
        ++bad;
        printTo(stdout, QStringLiteral("FAILED  %1: %2").arg(item.text, r.problem));
      }
    }
  }

  // Any bad count, whether BROKEN, NONE or FAILED, gives the problem summary and exit code 1.
  if (bad == 0)
    printTo(stdout, QStringLiteral("%1 archive%2 read, all sound%3.")
                        .arg(sound)
                        .arg(sound == 1 ? "" : "s")
                        .arg(options.deep ? QStringLiteral("; the newest of each database restores and validates")
                                          : QString()));
  else
    printTo(stdout, QStringLiteral("%1 problem%2 found.").arg(bad).arg(bad == 1 ? "" : "s"));
  return bad == 0 ? kOk : kJobErrors;
}

} // namespace cli
