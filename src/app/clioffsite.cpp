// --list-offsite, --upload-offsite, and what --restore and --verify need of
// an s3:// address:
// the configured object store ([OFFSITE] endpoint, region, addressing, keys,
// caFile) with the bucket the address names, and an archive fetched into the
// data folder's tmp/ and decrypted with the restoring user's own keyring.
#include <QDir>
#include <QFileInfo>

#include "app/cli.h"
#include "app/clisupport.h"
#include "engine/archivenames.h"
#include "engine/health/backupstatus.h"
#include "engine/joblog.h"
#include "engine/jobs/backupjob.h"
#include "engine/jobs/offsitefetch.h"
#include "engine/jobs/offsitejob.h"
#include "offsite/offsitearchive.h"
#include "platform/cancelflag.h"
#include "platform/termsignals.h"

namespace cli {

namespace {

QString utcText(const QDateTime& t) { return t.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'")); }

// The configured databases (as list entries) that `wanted` names by server
// path or archive base; every one when it is empty. None: a message on
// standard error.
TDbList chosenDatabases(const TDbList& databases, const QString& wanted) {
  const QStringList paths = archivenames::serverPaths(databases);
  TDbList chosen;
  for (const TDbItem& item : databases)
    if (wanted.isEmpty() || item.text == wanted ||
        archivenames::baseOf(item.text, paths).compare(wanted, Qt::CaseInsensitive) == 0)
      chosen << item;
  if (chosen.isEmpty())
    printError(wanted.isEmpty() ? QStringLiteral("no databases configured (sections [Databases] and [Databases_UNC])")
                                : QStringLiteral("%1 is no configured database (its path or its archive base)").arg(wanted));
  return chosen;
}

} // namespace

QString dataFolderOf(const QString& iniPath) { return QFileInfo(configurationPath(iniPath)).absolutePath(); }

int fetchOffsiteArchive(const Tdm_data& dm, const QString& iniPath, const QString& url,
                        offsite::FetchedArchive& fetched, const std::function<void(const QString&)>& note,
                        QString& error) {
  QString unparsed;
  const std::optional<offsite::S3Location> location = offsite::parseS3Url(url, &unparsed);
  const QString bucket = location ? location->bucket : QString();
  const offsitefetch::Outcome outcome = offsitefetch::fetchArchive(
      dm.offsite, url, dataFolderOf(iniPath), [] { return programStop().isRequested(); }, fetched, error,
      [&](const QString& key, int index, int count) {
        if (note)
          note(QStringLiteral("fetching s3://%1/%2 (%3 of %4)")
                   .arg(bucket, key)
                   .arg(index)
                   .arg(count));
      });
  switch (outcome) {
  case offsitefetch::Outcome::Fetched: return kOk;
  case offsitefetch::Outcome::Failed: return kJobErrors;
  case offsitefetch::Outcome::Unusable: break;
  }
  return kUsage;
}

int runListOffsiteCommand(const Options& options) {
  CommandDataModule holder;
  Tdm_data& dm = holder.dm();
  if (!loadConfiguration(dm, options.iniPath)) return kUsage;
  if (const QString why = offsitefetch::unreachable(dm.offsite); !why.isEmpty() || dm.offsite.bucket.isEmpty()) {
    printError(why.isEmpty() ? QStringLiteral("no [OFFSITE] bucket configured") : why);
    return kUsage;
  }
  const QStringList paths = archivenames::serverPaths(dm.dbNames);
  const TDbList chosen = chosenDatabases(dm.dbNames, options.database);
  if (chosen.isEmpty()) return kUsage;

  offsite::S3Client client(dm.offsite);
  client.setCancel([] { return programStop().isRequested(); });
  int failed = 0;
  for (const TDbItem& item : chosen) {
    const QString& db = item.text;
    const QString prefix = offsitejob::databasePrefix(dm.offsite, archivenames::baseOf(db, paths));
    printTo(stdout, QStringLiteral("%1  s3://%2/%3").arg(db, dm.offsite.bucket, prefix));
    QList<offsite::S3Object> objects;
    if (const offsite::S3Result r = client.listObjects(prefix, &objects); !r.ok) {
      printTo(stdout, QStringLiteral("  the bucket cannot be listed: %1").arg(r.error));
      ++failed;
      continue;
    }
    const QList<offsite::ArchiveObjects> archives = offsite::groupArchives(objects, prefix);
    if (archives.isEmpty()) printTo(stdout, QStringLiteral("  no archive"));
    for (const offsite::ArchiveObjects& a : archives) {
      QString line = QStringLiteral("  %1  %2  %3")
                         .arg(a.name.leftJustified(36), health::humanSize(a.size()).rightJustified(9),
                              utcText(a.lastModified()));
      if (a.objects.size() > 1) line += QStringLiteral("  set of %1 cabinets").arg(a.objects.size());
      if (!a.hasFirst) line += QStringLiteral("  INCOMPLETE: the first cabinet is missing");
      printTo(stdout, line);
      if (a.objects.size() > 1)
        for (const offsite::S3Object& o : a.objects)
          printTo(stdout, QStringLiteral("      %1  %2")
                              .arg(o.key.mid(prefix.size()).leftJustified(32), health::humanSize(o.size).rightJustified(9)));
    }
  }
  return failed == 0 ? kOk : kJobErrors;
}

int runUploadOffsiteCommand(const Options& options) {
  CommandDataModule holder;
  Tdm_data& dm = holder.dm();
  if (!loadConfiguration(dm, options.iniPath)) return kUsage;
  // GnuPG keeps files of its own in the keyring (trust database, random
  // seed, locks): made as root they would become root's. Without
  // encryption nothing is written here.
  const QString command =
      QStringLiteral("--upload-offsite") + (options.database.isEmpty() ? QString() : u' ' + options.database);
  const QString asRoot =
      dm.offsite.encrypt ? refusalAsRoot(configurationPath(options.iniPath), command, options.iniPath,
                                         QStringLiteral("the files GnuPG keeps in the off-site keyring"))
                         : QString();
  if (!asRoot.isEmpty()) {
    printError(asRoot);
    return kUsage;
  }
  const OffsiteSettings& s = dm.offsite;
  if (!s.enabled) {
    printError(QStringLiteral("off-site copies are not enabled ([OFFSITE] enabled=1)"));
    return kUsage;
  }
  if (const QString problem = s.problem(); !problem.isEmpty()) {
    printError(problem);
    return kUsage;
  }
  const TDbList chosen = chosenDatabases(dm.dbNames, options.database);
  if (chosen.isEmpty()) return kUsage;

  // A stop (SIGTERM, Ctrl+C) ends the upload under way; it is aborted, so
  // no incomplete object stays, and the next run catches up.
  installQuitOnTermSignals();
  int errors = 0;
  // The job log hears of it as of the upload after a backup: what went up
  // and what failed, under the database's name.
  JobLog log;
  QString database, logError;
  const auto toLog = [&](const QString& text) {
    if (!logError.isEmpty()) return;
    try {
      log.writeLog(database, text, false);
    } catch (const LogWriteError& e) {
      logError = e.text();
      printError(logError);
      ++errors;
    }
  };
  offsitejob::OffsiteRun run(
      s, dataFolderOf(options.iniPath), archivenames::serverPaths(dm.dbNames),
      [&](const QString& error) {
        ++errors;
        printTo(stderr, error);
        toLog(error);
      },
      [&](const QString& note) {
        printTo(stdout, note);
        toLog(note);
      },
      [] { return QDateTime::currentDateTime(); });
  run.setUploaded([&s](const QString& key, qint64 size) {
    printTo(stdout, QStringLiteral("uploaded s3://%1/%2  %3").arg(s.bucket, key, health::humanSize(size)));
  });
  bool ok = true;
  for (const TDbItem& item : chosen) {
    if (programStop().isRequested()) break;
    database = item.text;
    if (!run.database(item.text, backupjob::backupRoot(item))) ok = false;
  }
  if (programStop().isRequested()) {
    printError(QStringLiteral("stopped; what is not uploaded yet goes up with the next run"));
    return kJobErrors;
  }
  return ok && errors == 0 ? kOk : kJobErrors;
}

} // namespace cli
