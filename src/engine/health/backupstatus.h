#pragma once
// The state of every configured database's backups at one glance: its
// newest archive, the archives kept in short, middle and long, the job
// log's last word on it, the free space where its archives live and its
// newest copy in the external copy folder. Reads only; safe beside a
// running copy of the program.
//
// A database is healthy when its newest archive is younger than the limit
// and the job log's last line about it is not an error; with off-site
// copies enabled, also its newest archive in the bucket must be younger
// than the limit (by the backup time in its name, as locally). The whole
// report is healthy when every database is and the configuration has no
// problem.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "config/datamodule.h"
#include "offsite/offsitesettings.h"
#include "engine/health/archives.h"
#include "engine/health/lastlogline.h"

namespace health {

inline constexpr double kDefaultMaxAgeHours = 26;

struct FolderSummary {
  QString name;       // "short", "middle", "long"; "" for the database's own folder
  bool exists = false;
  int count = 0;
  qint64 bytes = 0;
};

// The free space of one file system that holds archive folders of a
// database, and which of its folders lie there ("short", "middle", "long";
// the database's folder itself when none of them exists yet).
struct FreeSpace {
  QStringList folders; // local paths, as the archives are reached
  qint64 bytes = 0;
};

struct CopyStatus {
  QString folder;
  bool reachable = false;
  std::optional<ArchiveFile> newest;
};

// The database's archives in the bucket: <prefix>/<base>/.
struct OffsiteStatus {
  QString location;   // s3://bucket/prefix/base/
  bool reachable = false;
  QString error;      // why the bucket could not be listed
  QString newest;     // object name of the newest archive's first cabinet; empty: none
  QDateTime stamp;    // its backup time
  qint64 size = 0;    // of every object of the archive
  double ageHours = 0;
};

struct DatabaseStatus {
  QString database;  // the server path, as configured
  QString root;      // the folder of its archives on this machine
  bool rootExists = false;
  std::optional<ArchiveFile> newest;
  double ageHours = 0; // of the newest archive
  QList<FolderSummary> folders;
  std::optional<LogVerdict> lastLog;
  // Free space where new archives go: the file system of "short" (of the
  // database's folder while "short" does not exist); none when it cannot
  // be told.
  std::optional<qint64> freeBytes;
  QList<FreeSpace> freeSpace; // every file system of the archive folders

  std::optional<CopyStatus> copy;  // none when no copy folder is configured
  std::optional<OffsiteStatus> offsite; // none when off-site copies are not enabled
  QStringList problems;            // empty: healthy
  bool healthy() const { return problems.isEmpty(); }
};

struct StatusReport {
  QDateTime now;
  double maxAgeHours = kDefaultMaxAgeHours;
  QString logPath;
  QString logError; // the log exists but could not be read
  QList<DatabaseStatus> databases;
  // Problems of the configuration file ("[Section] key: text"); any of
  // them makes the report unhealthy.
  QStringList configProblems;
  bool healthy() const;
};

struct StatusInput {
  TDbList databases;
  QString copyFolder; // dir_copies; empty: none
  QString logPath;
  QDateTime now;
  double maxAgeHours = kDefaultMaxAgeHours;
  OffsiteSettings offsite; // the bucket is listed when enabled
};

StatusReport collectStatus(const StatusInput& input);

// For a person: one block per database, columns aligned.
QString statusText(const StatusReport& report);
// The same facts as one JSON document (see the README for its fields).
QByteArray statusJson(const StatusReport& report);
// The figures in the Prometheus text format (for node_exporter's textfile
// collector), one sample per database and figure; see the README.
QByteArray statusPrometheus(const StatusReport& report);

// "1.2 GB", "340 KB", "12 B".
QString humanSize(qint64 bytes);
// "3.4 h", "2.1 d".
QString humanAge(double hours);

} // namespace health
