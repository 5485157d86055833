#pragma once
// Path helpers of the configuration: universal (UNC) names of files on
// network shares, the local/remote test and full paths.
//
// Paths may come in Linux form (/srv/db/main.fdb) or in Windows form
// (C:\db\main.fdb, \\server\share\main.fdb): the Firebird server named in the
// configuration may be a Windows machine. Windows-form paths are never
// resolved on this machine.
#include <QString>

// Error codes of getUniversalName, with the numbers Windows gives them.
namespace UncError {
enum : int {
  NotSupported = 50,         // a local path: it has no universal name
  MoreData = 234,            // the name would be too long
  BadDevice = 1200,          // not a path of this machine (Windows form)
  ConnectionUnavail = 1201,
  NoNetOrBadPath = 1203,     // empty path
  ExtendedError = 1208,
  NoNetwork = 1222,          // the mount table cannot be read
  NotConnected = 2250,
};
}

// The universal name of a path on an SMB/CIFS mount: //server/share/rest.
// Result 0 and `out` the name on success; else the error code and `out` its
// name ("ERROR_NOT_SUPPORTED", ...), empty for an unknown code.
int getUniversalName(const QString& path, QString& out);
QString uncErrorName(int code);

// Replaces `path` by its full, normalised form ("." and ".." resolved, no
// symbolic links followed) and returns its length; 0 for an empty path.
int getFullPath(QString& path);

// True for a path on a disk of this machine; false for network file systems,
// for paths whose file system cannot be determined and for paths without a
// root of this machine (relative paths, UNC paths, drive letters).
bool isLocalDrive(const QString& fileName);

// True for C:\..., C:/..., \\server\... and //server/... forms.
bool isWindowsFormPath(const QString& path);
bool isUncFormPath(const QString& path);
