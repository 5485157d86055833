#pragma once
// Whether a path lies on a disk of this machine or on another machine.
#include <QString>

enum class DriveKind { Local, Network, Unknown };

// For an absolute Linux path: the file-system type (statfs) of the path or,
// when it does not exist yet, of its nearest existing parent. FUSE file
// systems are told apart by the mount table (sshfs is remote, ntfs-3g local).
DriveKind driveKind(const QString& absPath);
