#pragma once
// The data module: the whole configuration as public fields, read directly by
// every part of the program, plus the shared components that go with it.
// One instance for the whole run, reached through the global dm_data.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QList>
#include <functional>
#include <optional>

#include "cab/deflateengine.h"
#include "firebird/fbconnection.h"
#include "lang/multilanguagesync.h"
#include "offsite/offsitesettings.h"

class IniFile;

// A minimal holder of one text, hung on a database list item: the path by
// which this machine reaches the database file (its UNC twin).
class TStringObject {
public:
  explicit TStringObject(QString strValue = {}) : fValue(std::move(strValue)) {}
  QString fValue;
};

// One item of dbNames: text = the path as the Firebird server sees it;
// object = the same file as this machine sees it.
struct TDbItem {
  QString text;
  std::optional<TStringObject> object;
  QString localPath() const { return object ? object->fValue : QString(); }
};
using TDbList = QList<TDbItem>;

class Tdm_data : public QObject {
  Q_OBJECT
public:
  explicit Tdm_data(QObject* parent = nullptr);
  ~Tdm_data() override;

  // --- configuration fields (declaration order of the file layout) ---
  IniFile* defaultIni = nullptr;
  QString dbServer = QStringLiteral("localhost");
  QString connectUsr;
  QString connectPwd;
  QString dir_copies;
  QString ss_name;
  TDbList dbNames;
  QStringList backupTimes;
  QStringList testBackupTimes;
  QStringList copyTimes;
  QStringList restartTimes;
  QString host;
  QString mailUsr;
  QString mailPwd;
  QString senderEmail;
  QString receiveEmail_0;
  QString receiveEmail_1;
  QString receiveEmail_2;
  QString receiveEmail_3;
  bool mailAuth = false;
  QString language;
  int port = kDefaultPort;
  bool startServer = false;
  // [USB] trustedHosts and [USB] listenAddress as written, or nothing when
  // the key is absent. Only read here: the file is their one place, and
  // writing the configuration keeps the keys as they stand.
  std::optional<QString> trustedHosts;
  std::optional<QString> listenAddress;
  int storageDays = 0;
  bool sendMail = true;
  bool sendSupportRequest = true;
  // [DEFAULT] deflate: the library that packs MSZIP archives (a value that
  // names neither reads as ISA-L). Only read: the file is its one place. The
  // program's own configuration (dm_data) hands it to every cabinet writer.
  cab::DeflateEngine deflate = cab::DeflateEngine::Isal;
  // [OFFSITE]: the copy of every filed archive to object storage.
  OffsiteSettings offsite;

  // The TCP port of the command server when the file names none. A value
  // outside 1..65535 is kept as written; the server refuses to start on it.
  static constexpr int kDefaultPort = 10001;

  // --- shared components ---
  FbConnection ib_db; // shared connection: log-off step, closed on quit
  TMultilanguageSync lngSync;

  // --- operations ---
  // Finds the configuration (the remembered path, else the default path),
  // loads it and hands the language to lngSync.
  void DataModuleCreate();
  // Makes fileName the configuration file, remembers its path and reads it.
  // The file need not exist (all defaults). False when the path could not be
  // remembered or the file could not be read; the fields are read either way
  // and lastError() says what went wrong.
  bool loadIni(const QString& fileName);
  // Makes fileName the configuration file without reading or remembering
  // it (a working copy of the configuration, read by readIniFile()).
  void openIni(const QString& fileName);
  // Reads the file again and fills every field; missing keys give defaults.
  // False (with lastError()) when the file exists but cannot be read.
  bool readIniFile();
  // Writes every field into the file and saves it (atomically). Sections
  // and keys it does not know are kept. False with lastError() on failure;
  // a file that exists but cannot be read is not overwritten.
  bool writeIniFile();
  // Store one secret: only its key changes in the file, every other byte
  // stays as it is (see IniFile::saveValue); the fields follow on success.
  // False with lastError() when the file could not be read or written.
  bool storeConnectLogin(const QString& user, const QString& password);
  bool storeMailPassword(const QString& password);
  // The off-site access key and secret key ([OFFSITE], scrambled), each
  // changed in place like the others.
  bool storeOffsiteKeys(const QString& accessKey, const QString& secretKey);
  QString lastError() const { return fLastError; }
  // <folder of the executable>/../data/norvik_backup.ini, not normalised.
  static QString defaultIniPath();
  // The UNC form of an existing file's path, else fileName unchanged.
  QString convertToUNC(const QString& fileName) const;

  // Notification of unattended errors (error mail, support request).
  // Each takes one notification line and answers whether it went out.
  bool sendLogMail(const QString& msg);
  bool sendLogSupportRequest(const QString& msg);

private:
  bool storeValue(const QString& section, const QString& key, const QString& value,
                  const std::function<void()>& apply);
  QString fLastError;
};

extern Tdm_data* dm_data;
