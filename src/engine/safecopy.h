#pragma once
// A copy of a file that is never seen half-written under its final name:
// the bytes go into a temporary file in the target's folder (named as
// platform/tempfiles says), which is flushed to disk and renamed over the
// target only when complete. A full disk, a pulled drive or a kill leaves
// the target as it was; a kill leaves at most the temporary file, which the
// next run recognises and removes. Only archives are copied this way: the
// copy has the archive mode (platform/tempfiles.h), owned by this process's
// user and the folder's group.
#include <QString>
#include <QtGlobal>

#include <functional>

// Asked before each chunk is read, with the bytes written so far; false
// ends the copy there (the temporary file goes).
using CopyProgress = std::function<bool(qint64 written)>;

struct CopyResult {
  bool ok = false;
  bool stopped = false; // `progress` said no
  QString error;        // why it failed: the system's text
};

CopyResult copyThroughTemporary(const QString& src, const QString& dst, const CopyProgress& progress = {});

// The same for a source that goes once it is there (a move in two steps
// that a kill never breaks): on the source's file system dst becomes a
// second name of the source's file, made under a temporary name and renamed
// over dst, so no byte is written twice and a full disk does not stop it.
// `progress` is asked once, with the file's size, between the two names.
// Its modification time is set to now where this process may, as a copy's
// would be (its creation time stays that of the source). Where no such name can be made (another
// file system, one without hard links) it copies as above.
CopyResult linkThroughTemporary(const QString& src, const QString& dst, const CopyProgress& progress = {});
