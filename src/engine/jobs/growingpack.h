#pragma once
// One backup file packed as the server writes it, whatever its size. The
// file is cut into pieces of the part length as it grows; each piece is
// packed into a folder of its own in a spool beside the archive (a
// temporary file of this process). Only once the file is complete is its
// size known, and with it whether it is one cabinet or a cabinet set
// (backupparts) and which pieces share a cabinet: the cabinets are then put
// together from the spools by copying their data blocks, the first cabinet
// last. A file that fits one folder becomes the very cabinet it would be if
// packed in one go.
#include <QString>

#include "cab/cabwriter.h"

class GrowingFile;

namespace backupjob {

// Packs `file` into `archive` (and, for a set, its further cabinets beside
// it): one cabinet when the file ends within `threshold` bytes, else a set
// of parts of `partLength` bytes. `storedAs` is the backup file's final
// path, there once the file is complete: its name is stored (the parts'
// names are made from it) and its time stamp goes into the records.
// `onBlock` is called after each packed block and between copied chunks;
// what it throws ends the packing. Throws ECABFileError; no cabinet and no
// spool of this call is left then.
void packGrowing(GrowingFile& file, const QString& archive, const QString& storedAs, qint64 threshold,
                 qint64 partLength, const cab::CabWriter::BlockWritten& onBlock);

} // namespace backupjob
