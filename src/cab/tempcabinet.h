#pragma once
// The temporary file a cabinet grows in, beside its target and named as
// platform/tempfiles says: removed on every way out unless it was committed
// (synced and renamed onto the target) or kept (left under its temporary
// name for a later step that copies from it).
#include <QString>

#include <sys/types.h>

#include "cab/cabfileerror.h"

namespace cab {

// The writer's failure with the system's reason ("No space left on device"):
// a full disk must be told apart from a broken one in the job log.
ECABFileError writeError(const QString& target, int err);

class TempCabinet {
public:
  // Creates the file; throws writeError when it cannot be made.
  explicit TempCabinet(const QString& target);
  ~TempCabinet();
  TempCabinet(const TempCabinet&) = delete;
  TempCabinet& operator=(const TempCabinet&) = delete;

  int fd() const { return fd_; }
  const QString& path() const { return tmp_; }

  void writeAll(const unsigned char* p, size_t n);
  void writeAt(const unsigned char* p, size_t n, off_t at);
  // On disk, then renamed onto the target.
  void commit();
  // Closed and left where it is, not synced: the caller removes it.
  QString keep();

private:
  QString target_;
  QString tmp_;
  int fd_ = -1;
  bool committed_ = false;
};

} // namespace cab
