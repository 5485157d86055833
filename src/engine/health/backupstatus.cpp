/*
 * Builds a read-only snapshot of each configured database's backups, then renders it as text, as
 * JSON or as Prometheus text. collectStatus fixes one reference time and reads the job log once.
 * statusOf then gathers, for each database, the archives in its own folder and backup folders, the
 * free space of their file systems, the newest archive in the copy folder and, when enabled, the
 * newest in the bucket. It turns what it finds into problem strings. A database is healthy exactly
 * when its problem list is empty, and the three formatters only read a finished StatusReport.
 */
#include "engine/health/backupstatus.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStorageInfo>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "engine/archivenames.h"
#include "engine/jobs/offsitejob.h"
#include "offsite/offsitearchive.h"

#include "engine/jobs/backupjob.h"

namespace health {

namespace {


// Signed: a stamp later than `to` gives a negative age. secsTo drops fractions of a second, so
// stamps 90 minutes apart give 5400 / 3600 = 1.5.
double hoursBetween(const QDateTime& from, const QDateTime& to) { return double(from.secsTo(to)) / 3600.0; }

// Local time with its offset, so a script needs no idea of our time zone.
QString isoTime(const QDateTime& t) {
  // Re-expressing the time at its own current offset keeps the same instant and wall-clock reading
  // but makes the offset part of the value, so the ISO string ends in it, e.g. +02:00.
  return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate);
}

// An archive in the database's own folder has an empty folder and shows as its bare name; one in a
// backup folder shows as folder/name.
QString where(const ArchiveFile& a) { return a.folder.isEmpty() ? a.name : a.folder + u'/' + a.name; }

// JSON null stands for no archive. ageHours is rounded to two decimals: 25.4567 h gives
// qRound(2545.67) = 2546, then / 100 = 25.46; size is written as a JSON number through double.
QJsonValue archiveJson(const std::optional<ArchiveFile>& a, const QDateTime& now) {
  if (!a) return QJsonValue::Null;
  return QJsonObject{{QStringLiteral("name"), a->name},
                     {QStringLiteral("path"), a->path},
                     {QStringLiteral("folder"), a->folder},
                     {QStringLiteral("time"), isoTime(a->stamp)},
                     {QStringLiteral("ageHours"), qRound(hoursBetween(a->stamp, now) * 100) / 100.0},
                     {QStringLiteral("size"), double(a->size)}};
}

// The file systems that hold the archive folders of `root` (the folders
// that exist, through their links; `root` itself while none exists), in the
// order short, middle, long.
QList<FreeSpace> freeSpaceOf(const QString& root) {
  // Only backup folders that exist are measured; while none does, the root stands in, so the
  // report still shows the space where they would be created.
  QStringList folders;
  for (const QString& name : kBackupFolders)
    if (QFileInfo(root + name).isDir()) folders << root + name;
  if (folders.isEmpty()) folders << root;
  QList<FreeSpace> spaces;
  QList<QByteArray> devices;
  for (const QString& folder : folders) {
    // canonicalFilePath resolves links, so a folder that links to another disk is measured on that
    // disk; file systems that are invalid or not ready are left out, so the list can end up empty.
    const QStorageInfo storage(QFileInfo(folder).canonicalFilePath());
    if (!storage.isValid() || !storage.isReady()) continue;
    // One file system may be mounted twice (bind mounts): the device and
    // the mount point together tell them apart.
    const QByteArray device = storage.device() + '\0' + QFile::encodeName(storage.rootPath());
    // A file system already seen gets the folder appended instead of a second entry, so two
    // folders on one disk give one FreeSpace listing both, with its free bytes counted once.
    const qsizetype at = devices.indexOf(device);
    if (at >= 0) {
      spaces[at].folders << folder;
      continue;
    }
    devices << device;
    // bytesAvailable is what this process may use, which can be less than the file system's total
    // free space, for example under quotas or reserved blocks.
    spaces << FreeSpace{{folder}, storage.bytesAvailable()};
  }
  return spaces;
}

// The newest archive of the database in the bucket (a set counts only
// with its first cabinet).
OffsiteStatus offsiteStatusOf(const OffsiteSettings& settings, const QString& base, const QString& stem,
                              const QDateTime& now) {
  OffsiteStatus o;
  // The location string uses the same prefix that is listed, so the reported path matches the
  // objects looked at.
  const QString prefix = offsitejob::databasePrefix(settings, base);
  o.location = QStringLiteral("s3://%1/%2").arg(settings.bucket, prefix);
  offsite::S3Client client(settings);
  // The listing is capped at 60 000 ms, so a slow bucket cannot hold up the whole status run
  // indefinitely.
  client.setDeadline(QDeadlineTimer(60000));
  QList<offsite::S3Object> objects;
  const offsite::S3Result r = client.listObjects(prefix, &objects);
  // The loop below still runs after a failed listing; the problem checks in statusOf read newest
  // only when reachable is true.
  o.reachable = r.ok;
  o.error = r.error;
  for (const offsite::ArchiveObjects& a : offsite::groupArchives(objects, prefix)) {
    QString name = a.name;
    // The encryption suffix is removed only for parsing the backup time, so encrypted and plain
    // archives compare by the same stamp; newest keeps the full object name.
    if (name.endsWith(offsite::kEncryptedSuffix, Qt::CaseInsensitive)) name.chop(offsite::kEncryptedSuffix.size());
    const QDateTime stamp = archiveStamp(name, stem);
    // Skipped: sets without their first cabinet, names with no readable backup time, and anything
    // not strictly newer than the best so far, so on equal stamps the first group listed wins.
    if (!a.hasFirst || !stamp.isValid() || (o.stamp.isValid() && stamp <= o.stamp)) continue;
    o.newest = a.name;
    o.stamp = stamp;
    // The group's size covers every object of the archive, not only the first cabinet.
    o.size = a.size();
  }
  // With no archive found, ageHours stays 0; callers recognise that case by an empty newest, not
  // by the age.
  if (o.stamp.isValid()) o.ageHours = hoursBetween(o.stamp, now);
  return o;
}

DatabaseStatus statusOf(const TDbItem& item, const StatusInput& in, const QHash<QString, LogVerdict>& log,
                        const QString& logError) {
  DatabaseStatus s;
  s.database = item.text;
  s.root = backupjob::backupRoot(item);
  // An empty root skips all folder scanning and later yields only the "no folder configured"
  // location problem.
  s.rootExists = !s.root.isEmpty() && QFileInfo(s.root).isDir();
  // The stem is derived from every configured server path, not only from this database's own.
  const QString stem = archiveStem(item.text, archivenames::serverPaths(in.databases));

  QList<ArchiveFile> all;
  if (s.rootExists) {
    // The database's own folder holds an archive only when filing it failed,
    // and the backup file that the server is writing right now: only whole
    // archives count there.
    FolderSummary own{QString(), true};
    for (const ArchiveFile& a : archivesIn(s.root, stem, QString(), true)) {
      ++own.count;
      own.bytes += a.size;
      all << a;
    }
    // The own-folder summary is always first and is the only one with an empty name; statusText
    // shows it as "unfiled" and statusJson keys it that way.
    s.folders << own;
    for (const QString& name : kBackupFolders) {
      // A backup folder that is missing still gets a summary with exists false, so every report
      // lists the same set of folders.
      FolderSummary f{name, QFileInfo(s.root + name).isDir()};
      for (const ArchiveFile& a : archivesIn(s.root + name, stem, name)) {
        ++f.count;
        f.bytes += a.size;
        all << a;
      }
      s.folders << f;
    }
    s.freeSpace = freeSpaceOf(s.root);
    // freeBytes comes from the file system of the first backup folder, or of the root while that
    // folder is missing. The path is built the same way freeSpaceOf stores it, so contains()
    // matches it; when that file system was skipped, freeBytes stays unset.
    const QString filedFirst = QFileInfo(s.root + kBackupFolders[0]).isDir() ? s.root + kBackupFolders[0] : s.root;
    for (const FreeSpace& f : std::as_const(s.freeSpace))
      if (f.folders.contains(filedFirst)) s.freeBytes = f.bytes;
  }
  // The newest archive is chosen across the own folder and all backup folders together.
  s.newest = newestOf(all);
  if (s.newest) s.ageHours = hoursBetween(s.newest->stamp, in.now);
  // The verdict is keyed by the database text exactly as configured, the same names collectStatus
  // passed to lastLogLines.
  if (const auto it = log.constFind(item.text); it != log.cend()) s.lastLog = *it;

  if (!in.copyFolder.isEmpty()) {
    CopyStatus c;
    c.folder = in.copyFolder;
    c.reachable = QFileInfo(in.copyFolder).isDir();
    // The copy folder's state never adds a problem; it is only reported.
    if (c.reachable) c.newest = newestOf(archivesIn(in.copyFolder, stem, QString()));
    s.copy = c;
  }

  // Each database lists the bucket separately, under its own prefix built from its base name.
  if (in.offsite.enabled)
    s.offsite = offsiteStatusOf(in.offsite, archivenames::baseOf(item.text, archivenames::serverPaths(in.databases)),
                                stem, in.now);

  // Only the first location problem is recorded: a missing folder setting hides the
  // unreachable-folder and no-archive checks.
  if (s.root.isEmpty()) s.problems << QStringLiteral("no folder configured");
  else if (!s.rootExists) s.problems << QStringLiteral("folder %1 cannot be reached").arg(s.root);
  else if (!s.newest) s.problems << QStringLiteral("no archive");
  // Written as !(age < limit), so an age exactly equal to the limit, e.g. 26.0 h against 26,
  // counts as too old.
  if (s.newest && !(s.ageHours < in.maxAgeHours))
    s.problems << QStringLiteral("newest archive is %1 old (limit %2 h)")
                      .arg(humanAge(s.ageHours), QString::number(in.maxAgeHours));
  if (s.offsite) {
    if (!s.offsite->reachable) s.problems << QStringLiteral("off-site bucket cannot be listed");
    else if (s.offsite->newest.isEmpty()) s.problems << QStringLiteral("no off-site archive");
    else if (!(s.offsite->ageHours < in.maxAgeHours))
      s.problems << QStringLiteral("newest off-site archive is %1 old (limit %2 h)")
                        .arg(humanAge(s.offsite->ageHours), QString::number(in.maxAgeHours));
  }
  // A log read error is shared by every database and takes the place of the last-line check for
  // each of them.
  if (!logError.isEmpty()) s.problems << QStringLiteral("job log cannot be read: %1").arg(logError);
  else if (s.lastLog && s.lastLog->error) s.problems << QStringLiteral("last job-log line is an error");
  return s;
}

} // namespace

// With no databases, the report is healthy as long as the configuration has no problems.
bool StatusReport::healthy() const {
  return configProblems.isEmpty() &&
         std::all_of(databases.cbegin(), databases.cend(), [](const DatabaseStatus& d) { return d.healthy(); });
}

StatusReport collectStatus(const StatusInput& in) {
  StatusReport r;
  // One instant for the whole report: every age and the header use it, so databases checked
  // seconds apart are judged alike; an invalid in.now means the current time.
  r.now = in.now.isValid() ? in.now : QDateTime::currentDateTime();
  r.maxAgeHours = in.maxAgeHours;
  r.logPath = in.logPath;
  QStringList names;
  for (const TDbItem& item : in.databases) names << item.text;
  const QHash<QString, LogVerdict> log = lastLogLines(in.logPath, names, &r.logError);
  // A copy carrying the resolved time is passed down, because statusOf reads in.now, not r.now.
  StatusInput fixed = in;
  fixed.now = r.now;
  for (const TDbItem& item : in.databases) r.databases << statusOf(item, fixed, log, r.logError);
  return r;
}

QString humanSize(qint64 bytes) {
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
  // Below 1024 bytes, plain bytes are shown. Otherwise the value is divided by 1024 until it is
  // under 1024 or reaches TB: 1 572 864 gives 1536 KB, then 1.5 MB; 12 345 678 gives 11.77 MB,
  // shown as "12 MB" because values of 10 or more get no decimals.
  if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
  double v = double(bytes);
  // Starts at -1 because the loop always runs at least once here, which brings the index to KB.
  int unit = -1;
  while (v >= 1024 && unit < 3) {
    v /= 1024;
    ++unit;
  }
  return QStringLiteral("%1 %2").arg(v, 0, 'f', v < 10 ? 1 : 0).arg(QLatin1String(kUnits[unit]));
}

QString humanAge(double hours) {
  // Negative ages, from a stamp after the report time, show as zero; 50 h is past the 48 h cut and
  // prints as 50 / 24 = "2.1 d".
  if (hours < 0) return QStringLiteral("0.0 h");
  if (hours < 48) return QStringLiteral("%1 h").arg(hours, 0, 'f', 1);
  return QStringLiteral("%1 d").arg(hours / 24, 0, 'f', 1);
}

QString statusText(const StatusReport& report) {
  QStringList out;
  out << QStringLiteral("Backup status at %1 (archives younger than %2 h are fresh)")
             .arg(report.now.toString(QStringLiteral("yyyy-MM-dd HH:mm")), QString::number(report.maxAgeHours));
  // label, what, then age and size right-aligned in their columns
  auto row = [&out](const QString& label, const QString& what, const QString& age = {}, const QString& size = {}) {
    // The columns are 8, 36, 8 and 9 characters wide. Justifying never truncates, so a longer path
    // pushes later columns right, and trailing spaces are cut so rows without age or size end at
    // their text.
    QString line = QStringLiteral("  ") + label.leftJustified(8) + u' ' + what.leftJustified(36) + u' ' +
                   age.rightJustified(8) + u' ' + size.rightJustified(9);
    while (line.endsWith(u' ')) line.chop(1);
    out << line;
  };
  // Counts unhealthy databases for the closing summary; configuration problems are counted apart.
  int bad = 0;
  for (const DatabaseStatus& d : report.databases) {
    out << QString();
    if (d.healthy()) {
      out << d.database + QStringLiteral(": OK");
    } else {
      ++bad;
      out << d.database + QStringLiteral(": FAILED - ") + d.problems.join(QStringLiteral("; "));
    }
    if (d.newest) row(QStringLiteral("newest"), where(*d.newest), humanAge(d.ageHours), humanSize(d.newest->size));
    else row(QStringLiteral("newest"), QStringLiteral("none"));
    for (const FolderSummary& f : d.folders) {
      // The own folder shows only when it holds archives, labelled "unfiled".
      if (f.name.isEmpty()) {
        if (f.count > 0)
          row(QStringLiteral("unfiled"), QStringLiteral("%1 in %2").arg(f.count).arg(d.root), {}, humanSize(f.bytes));
        continue;
      }
      row(f.name,
          f.exists ? QStringLiteral("%1 archive%2").arg(f.count).arg(f.count == 1 ? "" : "s")
                   : QStringLiteral("no folder"),
          {}, f.exists ? humanSize(f.bytes) : QString());
    }
    if (d.lastLog) row(QStringLiteral("log"), QStringLiteral("[%1] %2").arg(d.lastLog->timestamp, d.lastLog->text));
    else row(QStringLiteral("log"), QStringLiteral("no line yet"));
    for (const FreeSpace& f : d.freeSpace)
      row(QStringLiteral("free"), QStringLiteral("%1 in %2").arg(humanSize(f.bytes), f.folders.join(QStringLiteral(", "))));
    if (d.copy) {
      if (!d.copy->reachable) row(QStringLiteral("copy"), QStringLiteral("%1 cannot be reached").arg(d.copy->folder));
      else if (!d.copy->newest) row(QStringLiteral("copy"), QStringLiteral("none in %1").arg(d.copy->folder));
      else
        row(QStringLiteral("copy"), d.copy->newest->path, humanAge(hoursBetween(d.copy->newest->stamp, report.now)),
            humanSize(d.copy->newest->size));
    }
    if (d.offsite) {
      if (!d.offsite->reachable)
        row(QStringLiteral("off-site"), QStringLiteral("%1 cannot be listed: %2").arg(d.offsite->location, d.offsite->error));
      else if (d.offsite->newest.isEmpty()) row(QStringLiteral("off-site"), QStringLiteral("none in %1").arg(d.offsite->location));
      else
        row(QStringLiteral("off-site"), d.offsite->location + d.offsite->newest, humanAge(d.offsite->ageHours),
            humanSize(d.offsite->size));
    }
  }
  if (!report.configProblems.isEmpty()) {
    out << QString() << QStringLiteral("Configuration: FAILED");
    for (const QString& p : report.configProblems) out << QStringLiteral("  ") + p;
  }
  out << QString();
  // With no databases, the last line is "No database configured." whether or not the configuration
  // has problems.
  if (!report.configProblems.isEmpty())
    out << QStringLiteral("The configuration has %1 problem%2.")
               .arg(report.configProblems.size())
               .arg(report.configProblems.size() == 1 ? "" : "s");
  if (report.databases.isEmpty()) out << QStringLiteral("No database configured.");
  else if (bad == 0)
    out << QStringLiteral("Every database (%1) has a fresh backup.").arg(report.databases.size());
  else out << QStringLiteral("%1 of %2 databases need attention.").arg(bad).arg(report.databases.size());
  return out.join(u'\n');
}

QByteArray statusJson(const StatusReport& report) {
  QJsonArray dbs;
  for (const DatabaseStatus& d : report.databases) {
    QJsonObject folders;
    for (const FolderSummary& f : d.folders)
      folders.insert(f.name.isEmpty() ? QStringLiteral("unfiled") : f.name,
                     QJsonObject{{QStringLiteral("exists"), f.exists},
                                 {QStringLiteral("count"), f.count},
                                 {QStringLiteral("bytes"), double(f.bytes)}});
    QJsonValue log = QJsonValue::Null;
    if (d.lastLog)
      log = QJsonObject{{QStringLiteral("time"), d.lastLog->timestamp},
                        {QStringLiteral("text"), d.lastLog->text},
                        {QStringLiteral("error"), d.lastLog->error}};
    QJsonArray freeSpace;
    for (const FreeSpace& f : d.freeSpace)
      freeSpace.append(QJsonObject{{QStringLiteral("folders"), QJsonArray::fromStringList(f.folders)},
                                   {QStringLiteral("bytes"), double(f.bytes)}});
    QJsonValue copy = QJsonValue::Null;
    if (d.copy)
      copy = QJsonObject{{QStringLiteral("folder"), d.copy->folder},
                         {QStringLiteral("reachable"), d.copy->reachable},
                         {QStringLiteral("newest"), archiveJson(d.copy->newest, report.now)}};
    // offsite.newest is null both when the bucket held no archive and when it could not be listed;
    // reachable tells these two cases apart.
    QJsonValue offsiteCopy = QJsonValue::Null;
    if (d.offsite) {
      QJsonValue newest = QJsonValue::Null;
      if (!d.offsite->newest.isEmpty())
        newest = QJsonObject{{QStringLiteral("name"), d.offsite->newest},
                             {QStringLiteral("time"), isoTime(d.offsite->stamp)},
                             {QStringLiteral("ageHours"), qRound(d.offsite->ageHours * 100) / 100.0},
                             {QStringLiteral("size"), double(d.offsite->size)}};
      offsiteCopy = QJsonObject{{QStringLiteral("location"), d.offsite->location},
                                {QStringLiteral("reachable"), d.offsite->reachable},
                                {QStringLiteral("error"), d.offsite->error},
                                {QStringLiteral("newest"), newest}};
    }
    dbs.append(QJsonObject{
        {QStringLiteral("database"), d.database},
        {QStringLiteral("folder"), d.root},
        {QStringLiteral("ok"), d.healthy()},
        {QStringLiteral("problems"), QJsonArray::fromStringList(d.problems)},
        {QStringLiteral("newest"), archiveJson(d.newest, report.now)},
        {QStringLiteral("folders"), folders},
        {QStringLiteral("lastLogLine"), log},
        {QStringLiteral("freeBytes"), d.freeBytes ? QJsonValue(double(*d.freeBytes)) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("freeSpace"), freeSpace},
        {QStringLiteral("copy"), copy},
        {QStringLiteral("offsite"), offsiteCopy}});
  }
  const QJsonObject root{{QStringLiteral("time"), isoTime(report.now)},
                         {QStringLiteral("maxAgeHours"), report.maxAgeHours},
                         {QStringLiteral("ok"), report.healthy()},
                         {QStringLiteral("log"), report.logPath},
                         {QStringLiteral("configProblems"), QJsonArray::fromStringList(report.configProblems)},
                         {QStringLiteral("databases"), dbs}};
  return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

namespace {

// A label value with \, " and line ends escaped.
QByteArray labelValue(const QString& v) {
  // Escapes UTF-8 bytes one by one; this works because backslash, quote and newline are ASCII and
  // never occur inside a multi-byte sequence, e.g. a"b becomes a\"b.
  QByteArray out;
  for (const char c : v.toUtf8()) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

QByteArray number(double v) {
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Whole values print without decimals and others with three: 3600 gives "3600", 0.25 gives
  // "0.250"; infinities are spelled +Inf and -Inf, as the text format expects.
  return QByteArray::number(v, 'f', v == std::floor(v) ? 0 : 3);
}

} // namespace

QByteArray statusPrometheus(const StatusReport& report) {
  struct Figure {
    const char* name;
    const char* help;
    // nullopt leaves a database out of that figure entirely, unlike 0, which is a real sample.
    std::function<std::optional<double>(const DatabaseStatus&)> value;
  };
  // Ages in whole seconds against report.now, the same instant the text and JSON output use.
  const auto seconds = [&report](const QDateTime& stamp) { return double(stamp.secsTo(report.now)); };
  const double inf = std::numeric_limits<double>::infinity();
  const Figure figures[] = {
      {"norvik_backup_healthy", "1 when the database has a fresh good backup, as --status judges it, else 0",
       [](const DatabaseStatus& d) { return d.healthy() ? 1.0 : 0.0; }},
      {"norvik_backup_newest_archive_age_seconds", "Age of the newest local archive by its backup time (+Inf: none)",
       [&](const DatabaseStatus& d) { return d.newest ? seconds(d.newest->stamp) : inf; }},
      {"norvik_backup_newest_archive_size_bytes", "Size of the newest local archive",
       [](const DatabaseStatus& d) { return d.newest ? double(d.newest->size) : 0.0; }},
      {"norvik_backup_last_result", "The job log's last word on the database: 1 success, 0 error",
       [](const DatabaseStatus& d) -> std::optional<double> {
         if (!d.lastLog) return std::nullopt;
         return d.lastLog->error ? 0.0 : 1.0;
       }},
      {"norvik_backup_offsite_reachable", "1 when the off-site bucket could be listed, else 0",
       [](const DatabaseStatus& d) -> std::optional<double> {
         if (!d.offsite) return std::nullopt;
         return d.offsite->reachable ? 1.0 : 0.0;
       }},
      {"norvik_backup_offsite_newest_archive_age_seconds",
       "Age of the newest off-site archive by its backup time (+Inf: none)",
       [&](const DatabaseStatus& d) -> std::optional<double> {
         // An unreachable bucket gives no age sample rather than +Inf, so a listing failure is not
         // reported as an empty bucket.
         if (!d.offsite || !d.offsite->reachable) return std::nullopt;
         return d.offsite->newest.isEmpty() ? inf : seconds(d.offsite->stamp);
       }},
      {"norvik_backup_offsite_newest_archive_size_bytes", "Size of the newest off-site archive, every object of it",
       [](const DatabaseStatus& d) -> std::optional<double> {
         if (!d.offsite || !d.offsite->reachable) return std::nullopt;
         return double(d.offsite->size);
       }},
  };
  QByteArray out;
  // A figure with no sample at all, such as the off-site figures when off-site copies are
  // disabled, is left out together with its HELP and TYPE lines.
  for (const Figure& f : figures) {
    QByteArray samples;
    for (const DatabaseStatus& d : report.databases)
      if (const std::optional<double> v = f.value(d))
        samples += QByteArray(f.name) + "{database=\"" + labelValue(d.database) + "\"} " + number(*v) + '\n';
    if (samples.isEmpty()) continue;
    out += QByteArray("# HELP ") + f.name + ' ' + f.help + '\n';
    out += QByteArray("# TYPE ") + f.name + " gauge\n";
    out += samples;
  }
  // This unlabelled sample is always written, even with zero problems and no databases.
  out += "# HELP norvik_backup_config_problems Problems the check of the configuration found\n"
         "# TYPE norvik_backup_config_problems gauge\n"
         "norvik_backup_config_problems " +
         QByteArray::number(report.configProblems.size()) + '\n';
  return out;
}

} // namespace health
