#pragma once
// The external copy: puts each database's own newest archive of its short
// folder into a target folder (a mounted drive or a network share), so that a copy
// survives the loss of the server's disk. It only adds or overwrites files at
// the target, never deletes there.
//
// Every copy is written under a temporary name in the target folder and
// renamed over the final name only when complete: a full disk or a drive
// pulled during the copy leaves no truncated archive that looks like a good
// one, and an older good copy of the same name stays until the new one is
// whole.
#include <QString>
#include <QtGlobal>
#include <functional>

class TfBkupHandler;

namespace copyjob {

// Bytes available to this program in the file system that holds `path`, or
// that would hold it: the nearest existing folder on the way up is asked
// when the path does not exist yet. 0 when it cannot be told.
quint64 freeSpace(const QString& path);

// The "*.cab" file of `folder` (any case of the extension) with the latest
// modification time; of several with that time the first in directory
// listing order. Full path, or empty when there is none. With a `stem`
// ("_MAIN", health/archives.h) only that database's archives count: several
// databases share a folder. The further cabinets of a set do not count:
// the set goes by its first cabinet, and the job copies all of its cabinets.
QString newestArchive(const QString& folder, const QString& stem = {});

// Copies src into targetDir under its own name through a temporary file that
// is renamed over the final name when complete. Empty on success, else the
// reason.
QString copyInto(const QString& src, const QString& targetDir);

using FreeSpace = std::function<quint64(const QString& path)>;

// The body of TfBkupHandler::doCopy (the engine's job table). manual: from
// the tray menu (errors as dialogs, an empty target asks for a folder);
// otherwise from the scheduler (errors as log lines, never notified).
void doCopy(TfBkupHandler& e, bool manual);
// The same with the free-space answer given (tests).
void doCopy(TfBkupHandler& e, bool manual, const FreeSpace& freeSpaceOf);

} // namespace copyjob
