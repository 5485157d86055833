#pragma once
// The [OFFSITE] section of the configuration: where and how each filed
// archive is copied to S3-compatible object storage.
//
//   enabled     1 uploads after each filed archive (default 0)
//   endpoint    the service's URL, e.g. https://s3.example.com or
//               http://127.0.0.1:7480 (no path)
//   region      the region the requests are signed for (default us-east-1)
//   bucket      the bucket
//   prefix      folder inside the bucket, e.g. office-7 (default empty);
//               objects are <prefix>/<database base>/<archive name>[.gpg]
//   addressing  "path" (default: endpoint/bucket/key) or "virtual-host"
//               (bucket.endpoint/key)
//   accessKey, secretKey   the credentials, stored scrambled; set with
//               --set-offsite-key
//   caFile      a PEM file of the CA that signed an in-house endpoint's
//               certificate, trusted besides the system's CA store
//   recipients  OpenPGP key fingerprints (blank- or comma-separated) whose
//               public keys, imported with --import-offsite-key, encrypt
//               every object
//   encrypt     1 (default): objects are encrypted to the recipients, and
//               nothing is uploaded without one; 0 uploads the archives as
//               they are, on purpose
//   lockDays    > 0: every object is written with an object-lock retention
//               of this many days (the bucket must have object lock)
//   lockMode    "governance" (default) or "compliance"
//   keepDays    > 0: objects of a database whose backup is older than this
//               many days are deleted (0: none is deleted)
//   maxKBps     > 0: upload rate limit in KiB/s (0: none)
#include <QString>
#include <QStringList>

class IniFile;

struct OffsiteSettings {
  enum class Addressing { Path, VirtualHost };
  enum class LockMode { Governance, Compliance };

  bool enabled = false;
  QString endpoint;
  QString region = QStringLiteral("us-east-1");
  QString bucket;
  QString prefix;
  Addressing addressing = Addressing::Path;
  QString accessKey;
  QString secretKey;
  QString caFile;
  QStringList recipients;
  bool encrypt = true;
  int lockDays = 0;
  LockMode lockMode = LockMode::Governance;
  int keepDays = 0;
  int maxKBps = 0;

  // The section's name and the names of every key it knows, in the order
  // they are written (for a checker of the configuration).
  static QString sectionName();
  static QStringList keyNames();

  // Reads the section (missing keys give the defaults above).
  static OffsiteSettings read(const IniFile& ini);
  // Writes every key. A configuration without the section and with nothing
  // set gets none: most installations never use off-site copies.
  void write(IniFile& ini) const;

  // What makes the settings unusable for an upload, as one sentence; empty
  // when an upload can be tried.
  QString problem() const;
  // prefix without slashes at either end.
  QString cleanPrefix() const;
};

bool operator==(const OffsiteSettings& a, const OffsiteSettings& b);
