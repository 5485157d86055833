/*
 * Implements the file helpers over POSIX calls. openFile retries an interrupted open and asks that
 * the descriptor be closed on exec, and Fd closes it on every return path. Whether another process
 * holds a file is told by trying a non-blocking exclusive flock: deleteFileChecked keeps that lock
 * across the unlink, and renameAside probes with isFileInUse before trying numbered names.
 * reportIoError sends a failure to UserPrompts if given, else to a FileOpsLog, else to qWarning,
 * so exactly one channel gets it.
 */
#include "engine/fileops.h"

#include "engine/userprompts.h"
#include "lang/konstanten.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString lastSystemError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Empty names are refused before QFileInfo is asked; a folder or a missing path gives false, so
// callers treat both as no file.
bool isRegularFile(const QString& name) {
  if (name.isEmpty())
    return false;
  const QFileInfo fi(name);
  return fi.exists() && fi.isFile();
}

// An fd that closes itself.
class Fd {
public:
  // Owns the descriptor; a negative value from a failed open is held but never closed.
  explicit Fd(int fd) : fFd(fd) {}
  ~Fd() {
    if (fFd >= 0)
      ::close(fFd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fFd; }
  bool valid() const { return fFd >= 0; }

private:
  int fFd;
};

// Retries only when open was interrupted by a signal; any other failure returns -1 with errno from
// that open.
int openFile(const QString& name, int flags) {
  int fd;
  do {
    fd = ::open(QFile::encodeName(name).constData(), flags | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The Firebird server keeps an exclusive flock on every database it has
// attached; anybody else holding a lock on the file counts the same way.
bool lockedByOthers(int fd) {
  // The probe lock is released at once; when our own exclusive lock cannot be had, for whatever
  // reason, the file counts as in use.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    ::flock(fd, LOCK_UN);
    return false;
  }
  return true;
}

QString eaText() { return getMessageText(QStringLiteral("MSG_EA_ERR")); }

QString renameText(const QString& fileName) {
  QString t = getMessageText(QStringLiteral("MSG_ERR_RENAME"));
  // A text without %s is returned unchanged, so a message lacking the placeholder still shows.
  return t.contains(QLatin1String("%s")) ? t.replace(QLatin1String("%s"), fileName) : t;
}

void reportIoError(const QString& fileName, UserPrompts* prompts, const FileOpsLog& log) {
  if (prompts) {
    prompts->error(eaText());
  } else if (log) {
    log(fileName, QStringLiteral("ERR: ") + eaText());
  } else {
    qWarning("%s: %s", qPrintable(fileName), qPrintable(eaText()));
  }
}

// Mode 01777 asks for the sticky bit and open rights (the umask may narrow them); EEXIST still
// counts when a folder appeared there meanwhile.
bool usableFolder(const QString& dir) {
  if (dir.isEmpty())
    return false;
  const QFileInfo fi(dir);
  if (fi.isDir())
    return true;
  // One level only, as a temporary folder whose parent is missing is a
  // misconfiguration we should not paper over.
  return ::mkdir(QFile::encodeName(dir).constData(), 01777) == 0 ||
         (errno == EEXIST && QFileInfo(dir).isDir());
}

} // namespace

// Example: C:MAIN.FDB has no slash or backslash, so the cut falls after the colon and gives C:; a
// name with none of the three gives -1 + 1 = 0 and an empty folder.
QString extractServerDir(const QString& path) {
  if (path.contains(QLatin1Char('/')))
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
  const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char(':')));
  return path.left(cut + 1);
}

QString extractServerName(const QString& path) {
  return path.mid(extractServerDir(path).size());
}

bool isFileInUse(const QString& fileName) {
  if (!isRegularFile(fileName))
    return false;
  // A file that cannot be opened for reading and writing, for any reason, counts as in use.
  Fd fd(openFile(fileName, O_RDWR));
  if (!fd.valid())
    return true;
  return lockedByOthers(fd.get());
}

bool deleteFileChecked(const QString& fileName, UserPrompts* prompts, const FileOpsLog& log) {
  if (!isRegularFile(fileName))
    return false;
  const QByteArray native = QFile::encodeName(fileName);
  {
    // Read-only suffices for flock; leaving the block closes fd, and with it the lock, only after
    // unlink has run.
    Fd fd(openFile(fileName, O_RDONLY));
    // Holding the lock while unlinking keeps a server from attaching the
    // file between the probe and the delete.
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::unlink(native.constData()) != 0) {
      reportIoError(fileName, prompts, log);
      return false;
    }
  }
  return true;
}

bool renameFileSafe(const QString& oldName, const QString& newName) {
  if (oldName.isEmpty() || newName.isEmpty() || !isRegularFile(oldName))
    return false;
  // QFile refuses an existing target and moves across file systems by
  // copying; it never overwrites.
  return QFile::rename(oldName, newName);
}

bool renameAside(const QString& fileName, QString& newName, bool showDialog, UserPrompts* prompts) {
  newName.clear();
  if (!isRegularFile(fileName))
    return false;
  if (isFileInUse(fileName)) {
    if (showDialog && prompts)
      prompts->error(renameText(fileName));
    return false;
  }
  // Example: main.fdb is tried as main.fdb1, main.fdb2, main.fdb3; renameFileSafe never
  // overwrites, so an existing target makes the next number be tried.
  for (int n = 1; n <= 3; ++n) {
    const QString candidate = fileName + QString::number(n);
    if (renameFileSafe(fileName, candidate)) {
      newName = candidate;
      return true;
    }
  }
  if (showDialog && prompts)
    prompts->warning(renameText(fileName));
  return false;
}

// QFileInfo::exists follows links, so isSymLink also counts a dangling link as taken; the loop has
// no upper bound and ends at the first free number.
QString uniqueFileName(const QString& base, const QString& ext, bool forceNumber) {
  // Anything of that name (a folder too) makes the name taken.
  auto taken = [](const QString& name) { return QFileInfo::exists(name) || QFileInfo(name).isSymLink(); };
  // With forceNumber the plain name is skipped even when free, so the result starts at base + 1 +
  // ext.
  if (!forceNumber && !taken(base + ext))
    return base + ext;
  for (quint64 n = 1;; ++n) {
    const QString candidate = base + QString::number(n) + ext;
    if (!taken(candidate))
      return candidate;
  }
}

QString getTempDir() {
  // ENOENT stays when no candidate sets errno, so the thrown text names some error in every case.
  int lastError = ENOENT;
  const QString candidates[] = {qEnvironmentVariable("TMPDIR"), QStringLiteral("/tmp"),
                                QStringLiteral("/var/tmp")};
  for (QString dir : candidates) {
    if (dir.isEmpty())
      continue;
    // Trailing slashes go but a lone / stays: /tmp/ and /tmp// both become /tmp, and the root is
    // not emptied.
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
      dir.chop(1);
    // Cleared first so that only an error raised while checking this candidate replaces lastError.
    errno = 0;
    if (usableFolder(dir))
      return dir == QLatin1String("/") ? dir : dir + QLatin1Char('/');
    if (errno)
      lastError = errno;
  }
  throw FileOpsError(lastSystemError(lastError));
}

QString getWindowsDir() {
  throw FileOpsError(lastSystemError(ENOENT));
}
