#pragma once
// The temporary files this program writes before renaming them over their
// final names (cabinets, copies into the archive folders and the external
// folder, restored databases, the configuration). Their names say whose
// they are:
//
//     .<final name>.norvik-<host>-<pid>-<n>.tmp
//
// (<n> counts the names a process makes: 1, 2, ...)
//
// so that a later run can tell its own leftovers (the writer was killed)
// from files of other programs, and a dead writer from a living one on this
// machine. A name written on another machine (a shared folder) is never
// judged here.
#include <QString>
#include <QtGlobal>

#include <optional>
#include <sys/types.h>

namespace tempfiles {

// This machine's host name as it stands in the names: its first label, with
// every character other than a letter, digit or '_' as '_'.
QString hostTag();

// The file name (no folder) of a new temporary file for `finalName` written
// by this process; each call gives the next number, so two calls give two
// names.
QString temporaryNameFor(const QString& finalName);

// A temporary name (no folder) for `finalName` that nothing in `folder` has
// yet: for a file that another process creates under it (the database
// server creates its databases itself, and refuses a name that is taken),
// so it cannot be made here first.
QString freeTemporaryNameIn(const QString& folder, const QString& finalName);

// Who wrote a temporary file, read from its name (no folder).
struct Writer {
  QString host;
  qint64 pid = 0;
};
// nullopt when the name is not one of this program's temporary names.
std::optional<Writer> writerOf(const QString& fileName);

// True when the name (no folder) is one this process made: this machine,
// this process id.
bool isOwnTemporary(const QString& fileName);

// The cabinet writer's temporary name of earlier versions, ".cab-<random>.tmp",
// which carries no writer.
bool isUnownedCabinetTemporary(const QString& fileName);

// The permissions of every archive this program writes: cabinets, the
// cabinets of a set, their copies in the archive folders and the external
// copy. They hold the whole database: the owner reads and writes them, the
// folder's group reads them (the backup operators, the server's group), and
// nobody else has any bit, whatever the umask of the shell or service that
// made them.
constexpr mode_t kArchiveMode = 0640;

// Creates a new temporary file for `finalPath` in its folder (O_EXCL) with
// the permissions `mode` exactly, whatever the umask (it never has more on
// the way), and answers its descriptor (close on exec), with its path in
// *path; -1 with errno set when it cannot be made. Owner and group are
// those any new file of this process gets in that folder. A file system
// that keeps no permissions of its own (FAT, some network shares, where the
// mount decides) refuses them; its file is taken as it is.
int createTemporaryFor(const QString& finalPath, mode_t mode, QString* path);

} // namespace tempfiles
