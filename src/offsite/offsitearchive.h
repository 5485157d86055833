#pragma once
// The archives in the bucket, as a restore and a check see them: an object
// address s3://BUCKET/KEY, the objects of one database folder grouped into
// archives (a cabinet set is one archive: its first cabinet and the further
// ones, <stamp>-NNN_<base>.cab[.gpg]), and an archive fetched back to this
// machine, decrypted, into a folder of its own.
//
// The cabinet reader works on files it can seek in, so a fetched archive
// lands on disk: each object streams from the server through GnuPG straight
// into its cabinet file (the encrypted body never lies on disk), every
// cabinet under its own name, so a set reads as a set. The folder has a
// temporary name of this process (platform/tempfiles.h), only its owner may
// enter it (0700, cabinets 0600), and it goes with the FetchedArchive.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "offsite/s3client.h"

namespace offsite {

// Objects of encrypted archives end with this.
inline const QString kEncryptedSuffix = QStringLiteral(".gpg");

// s3://BUCKET/KEY
struct S3Location {
  QString bucket;
  QString key;
  QString url() const { return QStringLiteral("s3://%1/%2").arg(bucket, key); }
};
bool isS3Url(const QString& text);
// None (with the reason) when `text` is no s3:// address of an object.
std::optional<S3Location> parseS3Url(const QString& text, QString* error);

// The name of the archive an object belongs to: a further cabinet
// (2024030902-002_MAIN.cab.gpg) belongs to its first one
// (2024030902_MAIN.cab.gpg); any other name is its own.
QString archiveOfObject(const QString& objectName);

// One archive of a folder of the bucket.
struct ArchiveObjects {
  QString name;             // object name of the first cabinet (without the folder)
  QList<S3Object> objects;  // the first cabinet first, the further ones in set order
  bool hasFirst = false;    // false: only further cabinets are there (not restorable)
  qint64 size() const;
  QDateTime lastModified() const; // the latest of its objects
};
// The objects of the folder `folder` (a key prefix ending with "/", as
// listed) grouped into archives, newest name first. Keys in subfolders are
// left out.
QList<ArchiveObjects> groupArchives(const QList<S3Object>& objects, const QString& folder);

// Streams the object `key` into the open file `outFd`; an object whose key
// ends with ".gpg" is decrypted on the way with the keyring `gnupgHome`
// (empty: the user's own). False with the reason.
bool fetchObject(S3Client& client, const QString& key, int outFd, const QString& gnupgHome, QString* error);

// An archive of the bucket fetched into a temporary folder of `workDir`.
class FetchedArchive {
public:
  using Progress = std::function<void(const QString& objectKey, int index, int count)>;
  FetchedArchive() = default;
  ~FetchedArchive(); // removes the folder with everything in it
  FetchedArchive(const FetchedArchive&) = delete;
  FetchedArchive& operator=(const FetchedArchive&) = delete;

  // Every object of the archive that `location` names (the first cabinet of
  // a set, or any of its cabinets), found by listing its folder, fetched
  // and decrypted. False with the reason.
  bool fetch(S3Client& client, const S3Location& location, const QString& workDir, const QString& gnupgHome,
             QString* error, const Progress& progress = {});
  // The local path of the first cabinet (after fetch).
  QString firstCabinet() const { return fFirst; }
  QString folder() const { return fFolder; }

private:
  QString fFolder;
  QString fFirst;
};

} // namespace offsite
