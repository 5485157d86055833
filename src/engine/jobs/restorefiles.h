#pragma once
// The file work of a restore: where its temporary database lives, and how
// the finished database takes the place of the old one without a moment in
// which a crash or a full disk could leave a half-written file under the
// database's name.
#include <QString>

// A folder as this machine and as the server name it; both end with their
// separator.
struct RestoreWorkplace {
  QString local;
  QString server;
};

// The temporary database of a run in that folder.
struct TempDatabase {
  QString local;
  QString server;
};

// `name` in the folder, after removing what earlier runs left there under
// `name` and `oldName`; a file of that name that cannot be removed (another
// run restores into it right now) makes it a free numbered name instead.
TempDatabase prepareTempDatabase(const RestoreWorkplace& place, const QString& name, const QString& oldName);

// Removes a temporary file of a run when it is there.
void removeIfOurs(const QString& path);

// Removes the temporary database of a failed or stopped restore once the
// server has let go of it, waiting at most `waitMs`; one it still holds
// after that is unlinked all the same, so that nothing stays under its name.
void removeTempDatabase(const QString& path, int waitMs = 5000);

// Copies source to target through a temporary file in the target's folder,
// flushed to disk and then renamed over the target. Mode and, where this
// process may set it, owner and group follow the source, so that the
// database server can still open the copy. Throws FileOpsError with the
// reason; the target is then as it was and no temporary file stays.
void copyFileContents(const QString& source, const QString& target);

// Puts source in the place of target, replacing it: one rename when both lie
// on one file system, else copyFileContents and then the source is removed.
// Throws FileOpsError; the target is then as it was.
void moveIntoPlace(const QString& source, const QString& target);
