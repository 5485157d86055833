#pragma once
// Reading archives to the end without unpacking them anywhere: every stored
// file is decompressed in full into a sink that drops the bytes, so every
// data block's checksum and the whole compressed stream are checked, and
// nothing is written -- not beside the archive, not in a temporary folder.
#include <QString>
#include <QStringList>

#include <functional>

#include "config/datamodule.h"

namespace health {

struct ArchiveCheck {
  QString path;
  bool ok = false;
  bool vanished = false; // not there (any more): the rotation may have removed it
  QString problem;     // what is wrong, when !ok
  int files = 0;       // files stored
  qint64 unpacked = 0; // bytes decompressed
};

// Called now and then with the bytes decompressed so far and the total.
using VerifyProgress = std::function<void(qint64 done, qint64 total)>;

ArchiveCheck verifyArchive(const QString& path, const VerifyProgress& progress = {});

// The archives to read: with no `paths`, every "*.cab" in short, middle and
// long of every configured database (folders shared by several databases
// are read once); otherwise each given file as it is, and of each given
// folder its "*.cab" files and those of its short, middle and long. Sorted
// by folder, then name. `missing` receives given paths that do not exist.
QStringList archivesToVerify(const TDbList& databases, const QStringList& paths, QStringList* missing = nullptr);

} // namespace health
