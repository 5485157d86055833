#include "engine/jobs/offsitejob.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QMap>

#include <algorithm>
#include <utility>

#include "cab/cabset.h"
#include "engine/archivenames.h"
#include "engine/health/archives.h"
#include "engine/jobs/backupparts.h"
#include "offsite/offsitearchive.h"
#include "offsite/offsitecrypto.h"
#include "offsite/partqueue.h"
#include "offsite/s3client.h"
#include "platform/cancelflag.h"

namespace offsitejob {

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kMinPart = 5 * kMiB;
using offsite::kEncryptedSuffix;

qint64 fromEnvironment(const char* name, qint64 fallback, qint64 minimum) {
  bool ok = false;
  const qint64 v = qEnvironmentVariable(name).toLongLong(&ok);
  return ok && v >= minimum ? v : fallback;
}

// The backup time in an object name of the database (the first cabinet or
// a further one, encrypted or not); invalid when the name is none of its.
QDateTime stampOf(const QString& objectName, const QString& stem) {
  QString name = objectName;
  if (name.endsWith(kEncryptedSuffix, Qt::CaseInsensitive)) name.chop(kEncryptedSuffix.size());
  return health::archiveStamp(offsite::archiveOfObject(name), stem);
}

// Parts of one multipart upload under way at once, so that the server
// works on several and reading and checksumming overlap the transfer. A
// part of a file is read from the file (a few parts cost no memory); a part
// of an encrypted message is held in memory until it is stored, so fewer.
// With an upload limit (maxKBps), which libcurl holds per connection, one
// part at a time, so that the limit is the whole upload's.
constexpr int kFilePartsInFlight = 4;
constexpr int kStreamPartsInFlight = 2;
int partsInFlight(const OffsiteSettings& settings, int usual) { return settings.maxKBps > 0 ? 1 : usual; }

} // namespace

qint64 multipartThreshold() { return fromEnvironment("NORVIK_OFFSITE_MULTIPART_BYTES", 64 * kMiB, 1); }
qint64 multipartPartSize() { return std::max(kMinPart, std::min<qint64>(16 * kMiB, multipartThreshold())); }
qint64 timeLimitMs() { return fromEnvironment("NORVIK_OFFSITE_TIME_LIMIT_MS", 45 * 60 * 1000, 1); }

QString databasePrefix(const OffsiteSettings& settings, const QString& base) {
  const QString p = settings.cleanPrefix();
  return (p.isEmpty() ? QString() : p + u'/') + base + u'/';
}

OffsiteRun::OffsiteRun(OffsiteSettings settings, QString dataFolder, QStringList databases, Report report, Note note,
                       Now now)
    : fSettings(std::move(settings)),
      fDataFolder(std::move(dataFolder)),
      fDatabases(std::move(databases)),
      fReport(std::move(report)),
      fNote(std::move(note)),
      fNow(std::move(now)),
      fClient(std::make_unique<offsite::S3Client>(fSettings)),
      fDeadline(timeLimitMs()) {
  fClient->setDeadline(fDeadline);
  fClient->setCancel([] { return programStop().isRequested(); });
}

OffsiteRun::~OffsiteRun() = default;

bool OffsiteRun::ready() {
  if (fReady >= 0) return fReady == 1;
  fReady = 0;
  if (const QString problem = fSettings.problem(); !problem.isEmpty()) {
    fReport(QStringLiteral("ERR: off-site copy not made: %1").arg(problem));
    return false;
  }
  if (fSettings.lockDays > 0) {
    bool locked = false;
    const offsite::S3Result r = fClient->objectLockEnabled(&locked);
    if (!r.ok) {
      fReport(QStringLiteral("ERR: off-site copy not made: the object lock of bucket %1 cannot be read: %2")
                  .arg(fSettings.bucket, r.error));
      return false;
    }
    if (!locked) {
      fReport(QStringLiteral("ERR: off-site copy not made: bucket %1 has no object lock, so lockDays=%2 cannot be "
                             "kept (object lock can only be switched on when a bucket is created: make a new bucket "
                             "with object lock, or set lockDays=0)")
                  .arg(fSettings.bucket)
                  .arg(fSettings.lockDays));
      return false;
    }
  }
  fReady = 1;
  return true;
}

bool OffsiteRun::database(const QString& serverPath, const QString& root) {
  if (!fSettings.enabled) return true;
  if (!ready()) return false;
  const QString base = archivenames::baseOf(serverPath, fDatabases);
  const QString stem = u'_' + base;
  const QString prefix = databasePrefix(fSettings, base);

  // Uploads of an earlier run that ended midway: never completed, never to be.
  QList<offsite::S3Upload> stale;
  if (const offsite::S3Result r = fClient->listMultipartUploads(prefix, &stale); r.ok) {
    for (const offsite::S3Upload& u : stale) fClient->abortMultipart(u.key, u.uploadId);
  }

  QList<offsite::S3Object> objects;
  if (const offsite::S3Result r = fClient->listObjects(prefix, &objects); !r.ok) {
    fReport(QStringLiteral("ERR: off-site copy not made: the bucket cannot be listed: %1").arg(r.error));
    return false;
  }
  QHash<QString, qint64> present;
  for (const offsite::S3Object& o : objects) present.insert(o.key.mid(prefix.size()), o.size);

  // The archives on disk, newest first: within the time limit the newest
  // one matters most. An archive kept in two folders goes up once.
  QMap<QString, QString> archives;  // name -> folder (with "/")
  for (const QString& folder : health::kBackupFolders)
    for (const health::ArchiveFile& a : health::archivesIn(root + folder, stem, folder))
      if (!archives.contains(a.name)) archives.insert(a.name, root + folder + u'/');
  QStringList names = archives.keys();
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.left(10) > b.left(10); });

  // What the bucket lacks, in the order it goes up.
  struct Missing {
    QString archive, path, key;
  };
  QList<Missing> missing;
  const QDate today = fNow().date();
  for (const QString& name : std::as_const(names)) {
    const QDateTime stamp = health::archiveStamp(name, stem);
    // Past its off-site life already: it would be deleted right away.
    if (fSettings.keepDays > 0 && stamp.isValid() && stamp.date().addDays(fSettings.keepDays) < today) continue;
    const QString dir = archives.value(name);
    if (name.endsWith(QLatin1String(".cab"), Qt::CaseInsensitive)) {
      // A set that lost a cabinet is no archive to restore from.
      if (const cab::CabinetSet set = cab::cabinetSetFrom(dir + name); !set.names.isEmpty() && !set.complete) {
        fReport(QStringLiteral("ERR: off-site copy of %1 not made: the set is not whole (%2)").arg(name, set.problem));
        continue;
      }
    }
    QStringList files = backupparts::archiveFiles(dir, name);
    if (files.size() > 1) std::rotate(files.begin(), files.begin() + 1, files.end());  // first cabinet last
    for (const QString& file : std::as_const(files)) {
      const QString path = dir + file;
      const QString objectName = file + (fSettings.encrypt ? kEncryptedSuffix : QString());
      const auto it = present.constFind(objectName);
      // A plain object is compared by size too; an encrypted one has its own.
      if (it != present.constEnd() && (fSettings.encrypt || it.value() == QFileInfo(path).size())) continue;
      missing << Missing{name, path, prefix + objectName};
    }
  }

  QSet<QString> uploadedArchives;
  for (qsizetype i = 0; i < missing.size(); ++i) {
    if (programStop().isRequested()) return false;  // the backup job says why it ended
    if (i + 1 < missing.size()) prefetchDigest(missing[i + 1].path);
    if (!uploadFile(missing[i].path, missing[i].key)) return false;
    uploadedArchives.insert(missing[i].archive);
  }
  const qsizetype uploaded = uploadedArchives.size();
  if (uploaded > 0) fNote(QStringLiteral("off-site: %1 archive(s) uploaded to bucket %2, %3").arg(uploaded).arg(fSettings.bucket, prefix));

  QStringList listed = present.keys();
  applyRetention(prefix, stem, listed);
  return true;
}

bool OffsiteRun::uploadFile(const QString& path, const QString& key) {
  const auto fail = [&](const QString& why) {
    if (programStop().isRequested()) return false;  // cut short by the stop, not failed
    fReport(QStringLiteral("ERR: off-site copy of %1 failed: %2").arg(QFileInfo(path).fileName(), why));
    return false;
  };
  qint64 size = -1;
  QString error;
  if (fSettings.encrypt) {
    if (!uploadEncrypted(path, key, &size, &error)) return fail(error);
  } else {
    size = QFileInfo(path).size();
    if (!uploadPath(path, key, size, &error)) return fail(error);
  }
  qint64 stored = -1;
  const offsite::S3Result head = fClient->headObject(key, &stored);
  if (!head.ok) return fail(QStringLiteral("uploaded, but its size cannot be checked: %1").arg(head.error));
  if (stored != size) {
    fClient->deleteObject(key);
    return fail(QStringLiteral("the server holds %1 bytes instead of %2; the object was deleted again").arg(stored).arg(size));
  }
  if (fUploaded) fUploaded(key, size);
  return true;
}

void OffsiteRun::prefetchDigest(const QString& path) {
  if (fSettings.encrypt || QFileInfo(path).size() > multipartThreshold()) return;
  fPrefetch.path = path;
  fPrefetch.digest = std::async(std::launch::async, [path]() -> std::optional<offsite::PayloadDigest> {
    offsite::PayloadDigest d;
    if (!offsite::digestOf(path, 0, -1, &d, nullptr)) return std::nullopt;  // read again by the upload, which says why
    return d;
  });
}

std::optional<offsite::PayloadDigest> OffsiteRun::takeDigest(const QString& path) {
  if (fPrefetch.path != path || !fPrefetch.digest.valid()) return std::nullopt;
  fPrefetch.path.clear();
  return fPrefetch.digest.get();
}

QMap<QByteArray, QByteArray> OffsiteRun::lockHeaders() const {
  QMap<QByteArray, QByteArray> extra;
  if (fSettings.lockDays > 0) {
    extra.insert("x-amz-object-lock-mode",
                 fSettings.lockMode == OffsiteSettings::LockMode::Compliance ? "COMPLIANCE" : "GOVERNANCE");
    extra.insert("x-amz-object-lock-retain-until-date",
                 offsite::lockTimeText(QDateTime::currentDateTimeUtc().addDays(fSettings.lockDays)));
  }
  return extra;
}

bool OffsiteRun::uploadPath(const QString& path, const QString& key, qint64 size, QString* error) {
  if (size <= multipartThreshold()) {
    const std::optional<offsite::PayloadDigest> digest = takeDigest(path);
    const offsite::S3Result r = fClient->putFile(key, path, lockHeaders(), digest ? &*digest : nullptr);
    if (!r.ok) *error = r.error;
    return r.ok;
  }
  QString uploadId;
  if (const offsite::S3Result r = fClient->createMultipart(key, lockHeaders(), &uploadId); !r.ok) {
    *error = r.error;
    return false;
  }
  const qint64 partSize = multipartPartSize();
  offsite::PartQueue parts(partsInFlight(fSettings, kFilePartsInFlight));
  offsite::S3Client* client = fClient.get();
  for (qint64 offset = 0; offset < size; offset += partSize) {
    const int number = parts.count() + 1;
    const qint64 length = std::min(partSize, size - offset);
    const bool taken = parts.add([=](QByteArray* etag) {
      return client->uploadPart(key, uploadId, number, path, offset, length, etag);
    });
    if (!taken) break;
  }
  return completeOrAbort(key, uploadId, parts, error);
}

bool OffsiteRun::uploadEncrypted(const QString& path, const QString& key, qint64* size, QString* error) {
  if (!fRecipientsChecked) {
    if (!offsite::checkRecipients(fSettings.recipients, offsite::keyringDir(fDataFolder), error)) return false;
    fRecipientsChecked = true;
  }
  // The message is cut into parts as GnuPG writes it; a part goes up while
  // the next one is encrypted. Its size is known only at its end: a message
  // that ends within one part (or the threshold, when that is smaller) is
  // one PUT, a longer one a multipart upload.
  const qint64 partSize = multipartPartSize();
  const qint64 single = std::min(multipartThreshold(), partSize);
  offsite::S3Client* client = fClient.get();
  offsite::PartQueue parts(partsInFlight(fSettings, kStreamPartsInFlight));
  QString uploadId, started;
  QByteArray buffer;
  qint64 total = 0;
  const auto sendPart = [&]() {
    if (uploadId.isEmpty()) {
      if (const offsite::S3Result r = client->createMultipart(key, lockHeaders(), &uploadId); !r.ok) {
        started = r.error;
        return false;
      }
    }
    const int number = parts.count() + 1;
    const QByteArray bytes = std::exchange(buffer, QByteArray());
    return parts.add([=](QByteArray* etag) { return client->uploadPart(key, uploadId, number, bytes, etag); });
  };
  const auto sink = [&](const char* data, size_t n) {
    total += qint64(n);
    while (n > 0) {
      // A full part goes only once more follows: a message of exactly one
      // part stays a single object.
      if (buffer.size() >= partSize && !sendPart()) return false;
      if (buffer.capacity() < partSize) buffer.reserve(partSize);
      const size_t take = std::min(n, size_t(partSize - buffer.size()));
      buffer.append(data, qsizetype(take));
      data += take;
      n -= take;
    }
    return true;
  };
  QString encryptError;
  // A cabinet is packed already: compressed once more it would not shrink.
  const bool packed = path.endsWith(QLatin1String(".cab"), Qt::CaseInsensitive);
  const bool encrypted = offsite::encryptFile(path, sink, fSettings.recipients, offsite::keyringDir(fDataFolder),
                                              !packed, &encryptError);
  *size = total;
  if (uploadId.isEmpty() && started.isEmpty()) {
    // Nothing sent yet: one PUT, or a multipart upload of one part.
    if (!encrypted) {
      *error = encryptError;
      return false;
    }
    if (total <= single) {
      const offsite::S3Result r = client->putBytes(key, buffer, lockHeaders());
      if (!r.ok) *error = r.error;
      return r.ok;
    }
    if (!sendPart()) {
      *error = started;
      return false;
    }
  } else if (uploadId.isEmpty()) {
    *error = started;
    return false;
  } else if (encrypted && !buffer.isEmpty()) {
    sendPart();
  }
  if (!encrypted && parts.error().isEmpty()) *error = encryptError;
  return completeOrAbort(key, uploadId, parts, error);
}

bool OffsiteRun::completeOrAbort(const QString& key, const QString& uploadId, offsite::PartQueue& parts,
                                 QString* error) {
  if (!parts.finish() && error->isEmpty()) *error = parts.error();
  if (error->isEmpty()) {
    if (const offsite::S3Result r = fClient->completeMultipart(key, uploadId, parts.etags()); r.ok) return true;
    else *error = r.error;
  }
  // Never left half: the parts go, nothing appears under the key. Tried even
  // when the time limit is reached (a request of its own, without retries).
  offsite::S3Client abortClient(fSettings);
  abortClient.setDeadline(QDeadlineTimer(30000));
  if (const offsite::S3Result r = abortClient.abortMultipart(key, uploadId); !r.ok && r.httpStatus != 404)
    *error += QStringLiteral("; the unfinished upload could not be aborted (%1); the next run aborts it").arg(r.error);
  return false;
}

void OffsiteRun::applyRetention(const QString& prefix, const QString& stem, const QStringList& names) {
  if (fSettings.keepDays <= 0) return;
  const QDate today = fNow().date();
  QStringList deleted;
  for (const QString& name : names) {
    if (name.contains(u'/')) continue;  // not one of ours
    const QDateTime stamp = stampOf(name, stem);
    if (!stamp.isValid() || !(stamp.date().addDays(fSettings.keepDays) < today)) continue;
    const offsite::S3Result r = fClient->deleteObject(prefix + name);
    if (r.ok) deleted << name;
    else fReport(QStringLiteral("ERR: off-site object %1 could not be deleted: %2").arg(prefix + name, r.error));
  }
  if (!deleted.isEmpty())
    fNote(QStringLiteral("off-site: %1 object(s) older than %2 days deleted: %3")
              .arg(deleted.size())
              .arg(fSettings.keepDays)
              .arg(deleted.join(QStringLiteral(", "))));
}

} // namespace offsitejob
