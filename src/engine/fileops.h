#pragma once
// File helpers shared by the backup jobs and the restore window: splitting
// database paths written for a Windows or a Unix-like server, deleting,
// renaming and probing files, finding free names and a temporary folder.
// They keep no state and may be called from any thread; a dialog is only
// shown through the UserPrompts handed in.
#include <QString>

#include <functional>
#include <stdexcept>

class UserPrompts;

// A path containing "/" anywhere is Unix-like: the part up to and including
// the last "/". Otherwise up to and including the last "\" or ":" (empty
// when there is none). D:\DB\MAIN.FDB -> D:\DB\ ; /opt/db/main.fdb -> /opt/db/
QString extractServerDir(const QString& path);
// The rest after what extractServerDir takes.
QString extractServerName(const QString& path);

// How an unattended caller hears of a failure that would otherwise be a
// dialog: (subject, text), normally the job log's writeLog.
using FileOpsLog = std::function<void(const QString& subject, const QString& text)>;

// Deletes an existing file (a folder does not count) after proving it can be
// opened and is not held by another process (the Firebird server locks every
// attached database). Missing file: false, nothing else. On a failure:
// interactive (prompts given) the MSG_EA_ERR error dialog; unattended (no
// prompts) a log line "ERR: " + MSG_EA_ERR under the file name instead, so a
// job with nobody at the screen never waits for a click. Returns false then.
bool deleteFileChecked(const QString& fileName, UserPrompts* prompts = nullptr,
                       const FileOpsLog& log = {});

// True when the file exists and cannot be had exclusively: it cannot be
// opened for reading and writing, or another process holds a lock on it.
bool isFileInUse(const QString& fileName);

// Renames (moves) a file; false on any failure, also when newName exists.
bool renameFileSafe(const QString& oldName, const QString& newName);

// Moves a database file out of the way as name1, name2 or name3 (digit after
// the whole name). False when the file is missing, in use, or all three
// renames fail; with showDialog the MSG_ERR_RENAME text is shown (an error
// when in use, a warning when the renames failed).
bool renameAside(const QString& fileName, QString& newName, bool showDialog,
                 UserPrompts* prompts = nullptr);

// base + ext when free (and not forceNumber), else the first free base + n + ext.
QString uniqueFileName(const QString& base, const QString& ext, bool forceNumber);

// Raised by getTempDir and getWindowsDir.
class FileOpsError : public std::runtime_error {
public:
  explicit FileOpsError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// A temporary folder that exists or could be made (one level): $TMPDIR, /tmp,
// /var/tmp in this order. Ends with "/". Throws FileOpsError with the system's
// text when none can be used.
QString getTempDir();
// There is no Windows folder on Linux: always throws FileOpsError.
QString getWindowsDir();
