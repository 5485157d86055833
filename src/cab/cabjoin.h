#pragma once
// Cabinets put together from spools: cabinets of one file in one folder
// that CabWriter::writeSpool wrote earlier (the pieces of a backup, packed
// while the server still wrote it, before anyone knew which cabinet each
// piece would end up in). Their data blocks are copied as they are, since a
// block's checksum does not depend on where it lies, under headers made for
// the cabinet they end up in.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "cab/cabwriter.h"

namespace cab {

struct JoinedFile {
  QByteArray storedName;
  quint16 date = 0;
  quint16 time = 0;
  quint16 attribs = 0;
  // The spools whose data, in this order, make the file's folder. All but
  // the last must hold whole blocks, and only MSZIP or stored data is
  // joined from several spools: each MSZIP block is a deflate stream of its
  // own, an LZX folder one stream.
  QStringList spools;
};

// Writes the cabinet `path` with one folder per file, linked in its set as
// `links` says. Throws ECABFileError when a spool is not one of ours or the
// cabinet cannot be written; nothing is left then, and a file already at
// `path` stays untouched. `onChunk` is called between copied chunks of
// some MiB; what it throws ends the writing the same way.
void joinSpools(const QString& path, const std::vector<JoinedFile>& files, const CabinetLinks& links,
                const std::function<void()>& onChunk);

// The spool's one file gets the time stamp and attributes given; then the
// spool is synced and renamed onto `path`: it is that cabinet. Throws
// ECABFileError; the spool then stays where it was.
void adoptSpool(const QString& spool, const QString& path, quint16 date, quint16 time, quint16 attribs);

} // namespace cab
