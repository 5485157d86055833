#pragma once
// The mount table of this process (/proc/self/mountinfo) and what it tells
// about a path: on which file system it lies and, for a network share, the
// share's universal name.
#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

struct MountEntry {
  QString root;       // the part of the file system that is mounted ("/" mostly)
  QString mountPoint; // where it is mounted here
  QString fsType;     // "ext4", "cifs", "nfs4", "fuse.sshfs", ...
  QString source;     // "/dev/sda1", "//srv/share", "srv:/export", ...
};

// Parses mountinfo text (octal escapes such as \040 are decoded). Lines that
// do not have the expected fields are skipped.
QList<MountEntry> parseMountInfo(const QByteArray& text);
// The table of this process; empty when it cannot be read.
QList<MountEntry> readMountTable();
// Where readMountTable() takes its mountinfo text from: tests describe
// network shares this machine does not have. An empty function restores
// /proc/self/mountinfo.
void setMountInfoSource(std::function<QByteArray()> source);

// The mount that holds an absolute, clean path: the longest mount point that
// is a prefix of it; of equal mount points the later one (mounted on top).
std::optional<MountEntry> mountOf(const QString& absPath, const QList<MountEntry>& table);

// SMB/CIFS shares, whose paths have a universal name //server/share/...
bool isSmbFsType(const QString& fsType);
// File systems that live on another machine (SMB, NFS, sshfs and the like).
bool isNetworkFsType(const QString& fsType);

// "//server/share/rest" for a path on an SMB mount, else nothing.
std::optional<QString> smbUniversalName(const QString& absPath, const QList<MountEntry>& table);
