/*
 * Packs backup files into a cabinet on a worker thread while the server is still writing them.
 * start clears leftover files, wraps each path in a GrowingFile and starts the thread. finish
 * tells every file whether the writer ended well, then joins the thread. Each file counts as
 * complete once the next path exists, and the last only on finish. One lone file with a part
 * length is packed as a set instead. ok_ and error_ are written by the thread and are read only
 * after the join.
 */
#include "engine/jobs/streampack.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "cab/cabfile.h"
#include "cab/cabwriter.h"
#include "engine/crashpoint.h"
#include "engine/jobs/growingpack.h"
#include "platform/cancelflag.h"
#include "platform/growingfile.h"

namespace backupjob {

namespace {

// A growing file as the cabinet writer's source.
class GrowingSource : public cab::SourceStream {
public:
  GrowingSource(GrowingFile& file, qint64 limit) : file_(file), limit_(limit) {}
  // A read error or growth past `limit` ends the compression with an exception. The limit is
  // checked after each read against the file's position.
  qint64 read(unsigned char* buffer, qint64 size) override {
    const qint64 n = file_.read(reinterpret_cast<char*>(buffer), size);
    if (n < 0) throw ECABFileError(ECABFileError::ReadSource, file_.error(), file_.path());
    if (file_.position() > limit_)
      throw ECABFileError(ECABFileError::ReadSource,
                          QStringLiteral("%1 grows beyond %2 bytes, more than one archive folder takes")
                              .arg(file_.path())
                              .arg(limit_),
                          file_.path());
    return n;
  }

private:
  GrowingFile& file_;
  qint64 limit_;
};

} // namespace

StreamPack::StreamPack() = default;

// A packing still running is ended as not good, and the thread is joined before the members go
// away.
StreamPack::~StreamPack() { finish(false); }

bool StreamPack::start(const QStringList& files, const QString& archive, qint64 limit,
                       const QStringList& storedAs) {
  // storedAs must be empty or match `files` one to one; any of these refusals happens before
  // anything is removed.
  if (running() || files.isEmpty() || (!storedAs.isEmpty() && storedAs.size() != files.size())) return false;
  for (const QString& f : files) {
    // Only a regular file is taken for a leftover; anything else at the
    // name (a pipe, a link) is the server's business: no packing as it grows.
    const QByteArray name = QFile::encodeName(f);
    struct stat st {};
    // A missing path passes, since lstat fails; only an existing entry that is not a regular file
    // refuses.
    if (::lstat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
    // A path that is already gone is fine; any other unlink failure refuses, and the earlier files
    // may already be removed.
    if (::unlink(name.constData()) != 0 && errno != ENOENT) return false;
  }
  files_.clear();
  for (const QString& f : files) files_.push_back(std::make_unique<GrowingFile>(f));
  // With files a, b and c: a completes when b exists and b when c exists; c completes only through
  // writerEnded.
  for (size_t i = 0; i + 1 < files_.size(); ++i) files_[i]->setCompleteWhenExists(files[int(i) + 1]);
  ok_ = false;
  error_.clear();
  try {
    // The lambda captures copies, so the caller's lists may go away once start returns.
    thread_ = std::thread([this, archive, limit, names = storedAs.isEmpty() ? files : storedAs] {
      pack(archive, limit, names);
    });
  } catch (const std::system_error&) {
    // No thread runs, so the readers are dropped and running() stays false.
    files_.clear();
    return false;
  }
  return true;
}

bool StreamPack::finish(bool good) {
  if (!running()) return false;
  // Every file learns the verdict, so reads that wait for growth can end and the thread reaches
  // its end before the join.
  for (auto& f : files_) f->writerEnded(good);
  thread_.join();
  files_.clear();
  return good && ok_;
}

void StreamPack::pack(QString archive, qint64 limit, QStringList storedAs) {
  // The cabinet-set path is taken only with a part length and exactly one file; otherwise the
  // per-file limit applies.
  if (partLength_ > 0 && files_.size() == 1) {
    try {
      packGrowing(*files_[0], archive, storedAs[0], limit, partLength_, [](qint64, qint64) {
        if (programStop().isRequested()) throw ECABFileError(ECABFileError::UserAbort);
        crashPoint(QStringLiteral("packing"));
      });
      ok_ = true;
    } catch (const ECABFileError& err) {
      // A stop request leaves error_ empty, which is how error() tells a program stop from a
      // failure.
      if (err.code() != ECABFileError::UserAbort) error_ = err.message();
    } catch (const std::exception& err) {
      error_ = QString::fromLocal8Bit(err.what());
    }
    return;
  }
  TCABFile cab;
  cab.setCompressionType(typMSZIP);
  cab.setLZXMemory(lzxLowest);
  // The entries hold raw pointers to these sources, so the vector must outlive Compress.
  std::vector<std::unique_ptr<GrowingSource>> sources;
  for (size_t i = 0; i < files_.size(); ++i) {
    sources.push_back(std::make_unique<GrowingSource>(*files_[i], limit));
    TCABFileEntry* entry = cab.CABFileContents()->Add();
    entry->Name = storedAs[qsizetype(i)];
    entry->RelPath.clear();
    entry->Stream = sources.back().get();
  }
  cab.setCABFile(archive);
  // The program's stop ends the packing between two blocks; the writer then
  // removes its temporary file.
  cab.OnCompressProgress = [](TCABFile*, qint64, qint64) {
    if (programStop().isRequested()) throw ECABFileError(ECABFileError::UserAbort);
    crashPoint(QStringLiteral("packing"));
  };
  try {
    ok_ = cab.Compress();
    if (!ok_) error_ = ECABFileError::messageForCode(ECABFileError::CompressFailed);
  } catch (const ECABFileError& err) {
    if (err.code() != ECABFileError::UserAbort) error_ = err.message();
  } catch (const std::exception& err) {
    error_ = QString::fromLocal8Bit(err.what());
  }
}

} // namespace backupjob
