#include "offsite/offsitearchive.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "engine/archivenames.h"
#include "offsite/offsitecrypto.h"
#include "platform/tempfiles.h"

namespace offsite {

namespace {

// Loops because write may take only part of the buffer; EINTR is retried, and any other error or a
// zero-byte write counts as failure.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

// As writeAll, into a socket whose reader may have gone (no SIGPIPE then).
bool sendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

} // namespace

bool isS3Url(const QString& text) { return text.trimmed().startsWith(QLatin1String("s3://"), Qt::CaseInsensitive); }

std::optional<S3Location> parseS3Url(const QString& text, QString* error) {
  const QString t = text.trimmed();
  if (!isS3Url(t)) {
    *error = QStringLiteral("%1 is no s3:// address").arg(t);
    return std::nullopt;
  }
  const QString rest = t.mid(5);
  const qsizetype slash = rest.indexOf(u'/');
  S3Location l;
  l.bucket = rest.left(slash);
  l.key = slash < 0 ? QString() : rest.mid(slash + 1);
  if (l.bucket.isEmpty() || l.key.isEmpty() || l.key.endsWith(u'/')) {
    *error = QStringLiteral("%1 names no object (s3://BUCKET/PREFIX/DATABASE/ARCHIVE)").arg(t);
    return std::nullopt;
  }
  return l;
}

QString archiveOfObject(const QString& objectName) {
  QString first;
  return archivenames::furtherCabinetOf(objectName, &first) ? first : objectName;
}

qint64 ArchiveObjects::size() const {
  qint64 n = 0;
  for (const S3Object& o : objects) n += o.size;
  return n;
}

QDateTime ArchiveObjects::lastModified() const {
  QDateTime t;
  for (const S3Object& o : objects)
    if (!t.isValid() || o.lastModified > t) t = o.lastModified;
  return t;
}

QList<ArchiveObjects> groupArchives(const QList<S3Object>& objects, const QString& folder) {
  QMap<QString, ArchiveObjects> byName;
  QMap<QString, QMap<int, S3Object>> further;  // archive -> cabinet number -> object
  for (const S3Object& o : objects) {
    if (!o.key.startsWith(folder)) continue;
    const QString name = o.key.mid(folder.size());
    // Only direct children of the folder count: the folder key itself and keys in subfolders are
    // skipped.
    if (name.isEmpty() || name.contains(u'/')) continue;
    const QString archive = archiveOfObject(name);
    ArchiveObjects& a = byName[archive];
    a.name = archive;
    if (archive == name) {
      a.hasFirst = true;
      // The first cabinet goes to the front; further ones wait in a map keyed by cabinet number,
      // so they are appended in number order whatever the listing order, and a repeated number
      // keeps the object listed last.
      a.objects.prepend(o);
    } else {
      further[archive].insert(archivenames::furtherCabinetOf(name), o);
    }
  }
  QList<ArchiveObjects> out;
  for (auto it = byName.begin(); it != byName.end(); ++it) {
    for (const S3Object& o : further.value(it.key())) it->objects << o;
    out << *it;
  }
  // Sorted by name in descending order; with names led by their stamp, this puts the newest first.
  std::sort(out.begin(), out.end(), [](const ArchiveObjects& a, const ArchiveObjects& b) { return a.name > b.name; });
  return out;
}

bool fetchObject(S3Client& client, const QString& key, int outFd, const QString& gnupgHome, QString* error) {
  if (!key.endsWith(kEncryptedSuffix, Qt::CaseInsensitive)) {
    // The written flag tells a failed local write apart from a failed download, and the local
    // failure is the one reported.
    bool written = true;
    const S3Result r = client.getObject(key, [&](const char* data, size_t size) {
      return written = writeAll(outFd, data, size);
    });
    if (!written) *error = QStringLiteral("the local copy could not be written: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    else if (!r.ok) *error = r.error;
    return written && r.ok;
  }
  // The body goes from the download's thread through a socket pair into
  // GnuPG here: nothing encrypted is written to disk.
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    *error = QStringLiteral("no socket pair: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    return false;
  }
  S3Result download;
  bool readerGone = false;
  std::thread thread([&] {
    download = client.getObject(key, [&](const char* data, size_t size) {
      // readerGone records that the decrypting side no longer takes data, so a download that fails
      // because of this is not reported as a server fault.
      return !(readerGone = !sendAll(pair[1], data, size));
    });
    ::close(pair[1]);  // the end of the message for GnuPG
  });
  QString why;
  const bool decrypted = decryptStream(pair[0], outFd, gnupgHome, &why);
  ::close(pair[0]);  // a download that still runs ends at its next write
  // Joined before download and readerGone are read, since the thread writes both.
  thread.join();
  // A download failure is reported unless it came from the reader going away after decryption
  // failed; in that case the decryption's own reason below is reported instead.
  if (!download.ok && !(readerGone && !decrypted)) {
    *error = download.error;
    return false;
  }
  if (!decrypted) {
    *error = why;
    return false;
  }
  return true;
}

FetchedArchive::~FetchedArchive() {
  if (!fFolder.isEmpty()) QDir(fFolder).removeRecursively();
}

bool FetchedArchive::fetch(S3Client& client, const S3Location& location, const QString& workDir,
                           const QString& gnupgHome, QString* error, const Progress& progress) {
  // For the key "db/2024030902-002_MAIN.cab.gpg", folder is "db/" and wanted is
  // "2024030902_MAIN.cab.gpg"; a key without a slash gives an empty folder.
  const qsizetype slash = location.key.lastIndexOf(u'/');
  const QString folder = location.key.left(slash + 1);
  const QString wanted = archiveOfObject(location.key.mid(slash + 1));
  QList<S3Object> listed;
  if (const S3Result r = client.listObjects(folder, &listed); !r.ok) {
    *error = QStringLiteral("the bucket cannot be listed: %1").arg(r.error);
    return false;
  }
  const QList<ArchiveObjects> archives = groupArchives(listed, folder);
  const auto it = std::find_if(archives.cbegin(), archives.cend(),
                               [&](const ArchiveObjects& a) { return a.name == wanted; });
  if (it == archives.cend()) {
    *error = QStringLiteral("s3://%1/%2%3: no such object").arg(location.bucket, folder, wanted);
    return false;
  }
  if (!it->hasFirst) {
    *error = QStringLiteral("s3://%1/%2%3: the set's first cabinet is missing").arg(location.bucket, folder, wanted);
    return false;
  }

  if (!QDir().mkpath(workDir)) {
    *error = QStringLiteral("the folder %1 cannot be made").arg(workDir);
    return false;
  }
  const QString dir = QDir(workDir).filePath(tempfiles::temporaryNameFor(wanted));
  // Unlike mkpath, mkdir fails on an existing path, so the folder is new and gets mode 0700 from
  // the start.
  if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0) {
    *error = QStringLiteral("the folder %1 cannot be made: %2").arg(dir, QString::fromLocal8Bit(strerror(errno)));
    return false;
  }
  // Set at once, so the destructor removes the folder together with whatever a later failure
  // leaves in it.
  fFolder = dir;
  for (int i = 0; i < it->objects.size(); ++i) {
    const S3Object& o = it->objects[i];
    if (progress) progress(o.key, i + 1, int(it->objects.size()));
    QString name = o.key.mid(folder.size());
    // The local file carries the cabinet's name without ".gpg", so the cabinets of a set keep
    // their names on disk.
    if (name.endsWith(kEncryptedSuffix, Qt::CaseInsensitive)) name.chop(kEncryptedSuffix.size());
    const QString path = dir + u'/' + name;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      *error = QStringLiteral("%1 cannot be made: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
      return false;
    }
    QString why;
    const bool ok = fetchObject(client, o.key, fd, gnupgHome, &why);
    // close is checked too, as a write error may only surface there.
    const bool closed = ::close(fd) == 0;
    if (!ok || !closed) {
      *error = QStringLiteral("s3://%1/%2: %3")
                   .arg(location.bucket, o.key, ok ? QStringLiteral("the local copy could not be written") : why);
      return false;
    }
    // Index 0 is the first cabinet, since hasFirst was checked and groupArchives puts that cabinet
    // in front.
    if (i == 0) fFirst = path;
  }
  return true;
}

} // namespace offsite
