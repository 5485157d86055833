#include "engine/jobs/offsitefetch.h"

#include <QDir>
#include <QFileInfo>

#include "engine/joblog.h"
#include "engine/stalefiles.h"
#include "lang/konstanten.h"

namespace offsitefetch {

namespace {

// The folders of fetched archives that killed runs left in `workDir`
// (decrypted cabinets): removed by the rule of every temporary file.
void removeStaleFolders(const QString& workDir) {
  const stalefiles::Judge judge = stalefiles::ownJudge();
  // Only folders count here, so a file matching ".*.tmp" is never removed by this loop.
  for (const QFileInfo& f : QDir(workDir).entryInfoList({QStringLiteral(".*.tmp")}, QDir::Dirs | QDir::Hidden))
    if (stalefiles::isStale(f.fileName(), f.lastModified(), judge)) QDir(f.filePath()).removeRecursively();
}

} // namespace

QString unreachable(const OffsiteSettings& s) {
  if (s.endpoint.trimmed().isEmpty()) return QStringLiteral("no [OFFSITE] endpoint configured");
  if (s.accessKey.isEmpty() || s.secretKey.isEmpty())
    return QStringLiteral("no off-site access key and secret key stored (--set-offsite-key)");
  return {};
}

Outcome fetchArchive(const OffsiteSettings& configured, const QString& url, const QString& dataFolder,
                     const std::function<bool()>& cancel, offsite::FetchedArchive& fetched, QString& error,
                     const offsite::FetchedArchive::Progress& progress) {
  const std::optional<offsite::S3Location> location = offsite::parseS3Url(url, &error);
  // The assignment runs only after parsing succeeded, so `error` holds either the parser's reason
  // or the configuration's, never both.
  if (!location || !(error = unreachable(configured)).isEmpty()) return Outcome::Unusable;
  // A copy, so the caller's configured bucket stays unchanged; only this fetch uses the address's
  // bucket.
  OffsiteSettings s = configured;
  s.bucket = location->bucket;
  offsite::S3Client client(s);
  if (cancel) client.setCancel(cancel);
  const QString work = dataFolder + QStringLiteral("/tmp");
  removeStaleFolders(work);
  return fetched.fetch(client, *location, work, QString(), &error, progress) ? Outcome::Fetched : Outcome::Failed;
}

QString logUnstartedRestore(JobLog& log, const QString& database, const QString& url, Outcome outcome,
                            const QString& error) {
  // simplified() collapses whitespace, so "a\n  b" becomes " (a b)" and the log entry stays on one
  // line.
  const QString reason = QStringLiteral(" (") + error.simplified() + QLatin1Char(')');
  try {
    log.writeLog(database, getMessageTextWith(QStringLiteral("MSG_LOG_RESTORE_START"), url), false);
    log.writeLog(database,
                 (outcome == Outcome::Unusable ? getMessageText(QStringLiteral("MSG_LOG_NOT_STARTED"))
                                               : getMessageTextWith(QStringLiteral("MSG_LOG_RESTORE_FAILED"), url)) +
                     reason,
                 false);
  } catch (const LogWriteError& e) {
    // The start line may already be written; the failure comes back as text instead of an
    // exception.
    return e.text();
  }
  return {};
}

} // namespace offsitefetch
