#pragma once
// The off-site copy: after the backup job has filed a database's archive,
// every archive of that database in short, middle and long that the bucket
// does not hold yet is uploaded (encrypted to the recipients, unless
// encrypt=0), and the database's objects older than keepDays are deleted.
//
// Objects: <prefix>/<base>/<archive name>[.gpg], one per cabinet of a set
// (further cabinets first, the first cabinet last, as on disk: a set whose
// first cabinet is there is whole). <base> is the database's archive base
// (engine/archivenames.h). What is missing is decided by listing the bucket,
// never by what this machine remembers, so a run that failed is caught up
// by the next one.
//
// Each object goes up with Content-MD5 and its SHA-256 (the server refuses
// a body that changed on the way) and its size is checked with a HEAD
// afterwards; above the multipart threshold (64 MiB) it goes in parts, and
// an upload that fails is aborted, so no incomplete object ever appears.
// Uploads of an earlier run that was killed midway are aborted first.
// Parts go up several at a time, so that reading and checksumming the next
// ones overlaps the transfer. An encrypted object is streamed from GnuPG without
// a temporary file: its message is cut into parts in memory as it is
// written (each part's digests are known before it is sent), so it is one
// PUT when the message ends within one part and a multipart upload when it
// is longer.
//
// A run has a time limit (45 minutes) for all its requests and their
// retries, so an unreachable store never holds up the next due hour; what
// is left over goes up with the next run. Every failure is one "ERR:" line
// through the engine's error path (log, mail, support form).
#include <QDateTime>
#include <QDeadlineTimer>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "offsite/offsitesettings.h"
#include "offsite/s3client.h"

namespace offsite {
class PartQueue;
}

namespace offsitejob {

// Objects above this many bytes go as multipart uploads: 64 MiB, or
// NORVIK_OFFSITE_MULTIPART_BYTES from the environment (tests).
qint64 multipartThreshold();
// The size of each part of a multipart upload (the last one may be
// smaller): 16 MiB, never below the 5 MiB that S3 asks for.
qint64 multipartPartSize();
// The time limit of one run: 45 minutes, or NORVIK_OFFSITE_TIME_LIMIT_MS
// from the environment (tests).
qint64 timeLimitMs();

// <prefix>/<base>/ (no leading slash; just <base>/ without a prefix).
QString databasePrefix(const OffsiteSettings& settings, const QString& base);

// One run over the databases of a backup job.
class OffsiteRun {
public:
  using Report = std::function<void(const QString& error)>;   // an "ERR: ..." line, notified
  using Note = std::function<void(const QString& text)>;      // a plain log line
  using Now = std::function<QDateTime()>;                     // local time
  using Uploaded = std::function<void(const QString& key, qint64 size)>;  // one object stored and checked

  // dataFolder: the configuration's folder (keyring, tmp/); databases: the
  // configured server paths (for the archive bases).
  OffsiteRun(OffsiteSettings settings, QString dataFolder, QStringList databases, Report report, Note note,
             Now now);
  ~OffsiteRun();

  // Uploads what the bucket lacks of the database's archives in root +
  // short/middle/long, then deletes its expired objects. False when any
  // step failed (reported).
  bool database(const QString& serverPath, const QString& root);

  // Hears of every object once it is stored and its size checked.
  void setUploaded(Uploaded uploaded) { fUploaded = std::move(uploaded); }

private:
  bool ready();
  bool uploadFile(const QString& path, const QString& key);
  bool uploadPath(const QString& path, const QString& key, qint64 size, QString* error);
  // Encrypts the file and uploads the message as it comes; *size: its bytes.
  bool uploadEncrypted(const QString& path, const QString& key, qint64* size, QString* error);
  // Completes a multipart upload whose parts went up, else aborts it.
  bool completeOrAbort(const QString& key, const QString& uploadId, offsite::PartQueue& parts, QString* error);
  QMap<QByteArray, QByteArray> lockHeaders() const;
  // The checksums of the next object that goes up in one PUT are computed
  // while the one before travels; takeDigest() hands them over (nothing
  // when they are of another file or could not be computed).
  void prefetchDigest(const QString& path);
  std::optional<offsite::PayloadDigest> takeDigest(const QString& path);
  void applyRetention(const QString& prefix, const QString& stem, const QStringList& names);

  OffsiteSettings fSettings;
  QString fDataFolder;
  QStringList fDatabases;
  Report fReport;
  Note fNote;
  Now fNow;
  Uploaded fUploaded;
  std::unique_ptr<offsite::S3Client> fClient;
  QDeadlineTimer fDeadline;
  struct Prefetch {
    QString path;
    std::future<std::optional<offsite::PayloadDigest>> digest;
  } fPrefetch;
  bool fRecipientsChecked = false;  // once per run, not per object
  int fReady = -1;  // -1: not checked yet, 0: unusable (reported once), 1: ready
};

} // namespace offsitejob
