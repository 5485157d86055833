#pragma once
// The file work of a restore: where its temporary database lives, and how
// the finished database takes the place of the old one without a moment in
// which a crash or a full disk could leave a half-written file under the
// database's name.
#include <QString>

#include <optional>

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

// A temporary database of this run in that folder, for the final name
// `finalName`: one of this process's temporary names that nothing there has
// yet. The server creates the file itself (as its own user), so only the
// name is chosen here. What a killed run left under such a name is removed
// as stale (engine/stalefiles); no other file of the folder is touched.
TempDatabase newTempDatabase(const RestoreWorkplace& place, const QString& finalName);

// Removes a temporary file of this process (its name carries this machine
// and this process id) when it is there; a file of any other name is left.
void removeIfOurs(const QString& path);

// Waits until the server has let go of the file (or it is gone), at most
// `waitMs`; false when it is still held.
bool waitUntilReleased(const QString& path, int waitMs = 5000);

// Removes this process's temporary database of a failed or stopped restore
// once the server has let go of it, waiting at most `waitMs`; one it still
// holds after that is unlinked all the same, so that nothing stays under its
// name. Like removeIfOurs, it never removes a file of another name.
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


