#include "config/datamodule.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "config/functions.h"
#include "config/inifile.h"
#include "config/rememberedpath.h"
#include "config/scramble.h"

Tdm_data* dm_data = nullptr;

namespace {

// Section and key names of the file.
const QString sDB = QStringLiteral("DB");
const QString sCopies = QStringLiteral("COPIES");
const QString sEmail = QStringLiteral("EMAIL");
const QString sDefault = QStringLiteral("DEFAULT");
const QString sUsb = QStringLiteral("USB");
const QString sDatabases = QStringLiteral("Databases");
const QString sDatabasesUnc = QStringLiteral("Databases_UNC");

struct HourListSection {
  QStringList Tdm_data::*field;
  QString readName;  // the name it is read under
  QString writeName; // the name it is written under (same section: case-blind)
  QString prefix;
};

const HourListSection kHourLists[] = {
    {&Tdm_data::backupTimes, QStringLiteral("BackupTimes"), QStringLiteral("BackupTimes"), QStringLiteral("bT")},
    {&Tdm_data::testBackupTimes, QStringLiteral("TestBackupTimes"), QStringLiteral("TestBackupTimes"),
     QStringLiteral("tBT")},
    {&Tdm_data::copyTimes, QStringLiteral("CopyTimes"), QStringLiteral("copyTimes"), QStringLiteral("cT")},
    {&Tdm_data::restartTimes, QStringLiteral("RestartTimes"), QStringLiteral("restartTimes"), QStringLiteral("rT")},
};

const QString kUserPasswordSeparator = QStringLiteral("$$");

// A key whose absence means something else than an empty value: its value,
// or nothing when the section has no such key (names compared case-blind).
std::optional<QString> optionalString(const IniFile& ini, const QString& section, const QString& name) {
  for (const QString& key : ini.readSection(section))
    if (key.compare(name, Qt::CaseInsensitive) == 0) return ini.readString(section, key, QString());
  return std::nullopt;
}

} // namespace

Tdm_data::Tdm_data(QObject* parent) : QObject(parent) { setObjectName("dm_data"); }

Tdm_data::~Tdm_data() { delete defaultIni; }

QString Tdm_data::defaultIniPath() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/../data/norvik_backup.ini");
}

void Tdm_data::DataModuleCreate() {
  QString path = readRememberedIniPath();
  if (path.isEmpty()) path = defaultIniPath();
  if (!loadIni(path)) qWarning("configuration: %s", qUtf8Printable(fLastError));
  lngSync.setLanguage(language);
}

void Tdm_data::openIni(const QString& fileName) {
  delete defaultIni;
  defaultIni = new IniFile(fileName);
}

bool Tdm_data::loadIni(const QString& fileName) {
  delete defaultIni;
  defaultIni = new IniFile(fileName);
  // Remembered before reading, so a file that cannot be read is still the
  // one found at the next start.
  QString storeError;
  const bool stored = storeRememberedIniPath(fileName, &storeError);
  const bool read = readIniFile();
  if (!stored) fLastError = read ? storeError : storeError + QStringLiteral("; ") + fLastError;
  return stored && read;
}

bool Tdm_data::readIniFile() {
  fLastError.clear();
  if (!defaultIni) defaultIni = new IniFile(defaultIniPath());
  const bool readable = defaultIni->reload();
  if (!readable) fLastError = defaultIni->lastError();
  const IniFile& ini = *defaultIni;

  dbServer = ini.readString(sDB, QStringLiteral("dbServer"), QStringLiteral("localhost"));
  ss_name = ini.readString(sDB, QStringLiteral("ss_name"), QString());
  dir_copies = ini.readString(sCopies, QStringLiteral("dir_copies"), QString());
  host = ini.readString(sEmail, QStringLiteral("host"), QString());
  mailUsr = ini.readString(sEmail, QStringLiteral("mailUsr"), QString());
  mailPwd = unscramble(ini.readString(sEmail, QStringLiteral("mailPwd"), QString()));
  mailAuth = ini.readBool(sEmail, QStringLiteral("mailAuth"), false);
  senderEmail = ini.readString(sEmail, QStringLiteral("senderEmail"), QString());
  receiveEmail_0 = ini.readString(sEmail, QStringLiteral("receiveEmail_0"), QString());
  receiveEmail_1 = ini.readString(sEmail, QStringLiteral("receiveEmail_1"), QString());
  receiveEmail_2 = ini.readString(sEmail, QStringLiteral("receiveEmail_2"), QString());
  receiveEmail_3 = ini.readString(sEmail, QStringLiteral("receiveEmail_3"), QString());
  language = ini.readString(sDefault, QStringLiteral("language"), QString());
  storageDays = ini.readInteger(sDefault, QStringLiteral("storageDays"), 0);
  // Kept as written, also outside 1..65535: the command server refuses such
  // a port with a message instead of quietly listening on another one.
  port = ini.readInteger(sUsb, QStringLiteral("port"), kDefaultPort);
  startServer = ini.readBool(sUsb, QStringLiteral("startServer"), false);
  trustedHosts = optionalString(ini, sUsb, QStringLiteral("trustedHosts"));
  listenAddress = optionalString(ini, sUsb, QStringLiteral("listenAddress"));
  sendMail = ini.readBool(sDefault, QStringLiteral("sendMail"), true);
  sendSupportRequest = ini.readBool(sDefault, QStringLiteral("sendSupportRequest"), true);
  deflate = cab::parseDeflateEngine(ini.readString(sDefault, QStringLiteral("deflate"), QString()))
                .value_or(cab::DeflateEngine::Isal);
  if (this == dm_data) cab::setConfiguredDeflateEngine(deflate);

  // User and password: split at the first "$$". Without one the value is not
  // ours to interpret, and no part of it is taken as a credential.
  const QString info = unscrambleConnectInfo(ini.readString(sDB, QStringLiteral("connectInfo"), QString()));
  const qsizetype sep = info.indexOf(kUserPasswordSeparator);
  connectUsr = sep < 0 ? QString() : info.left(sep);
  connectPwd = sep < 0 ? QString() : info.mid(sep + kUserPasswordSeparator.size());

  // Databases: names and local twins paired by position; different counts
  // make the whole list empty, a pair with an empty half is dropped.
  dbNames.clear();
  const QStringList names = ini.readSectionValues(sDatabases);
  const QStringList twins = ini.readSectionValues(sDatabasesUnc);
  if (names.size() == twins.size()) {
    for (qsizetype i = 0; i < names.size(); ++i) {
      if (names[i].isEmpty() || twins[i].isEmpty()) continue;
      dbNames.append(TDbItem{names[i], TStringObject(twins[i])});
    }
  }

  for (const HourListSection& h : kHourLists) this->*h.field = ini.readSectionValues(h.readName);
  offsite = OffsiteSettings::read(ini);
  return readable;
}

bool Tdm_data::writeIniFile() {
  fLastError.clear();
  if (!defaultIni) defaultIni = new IniFile(defaultIniPath());
  // Start from the file as it is now, so sections and keys that this program
  // does not know survive; one that cannot be read is left alone.
  if (!defaultIni->reload()) {
    fLastError = defaultIni->lastError() + QStringLiteral("; not overwritten");
    return false;
  }
  IniFile& ini = *defaultIni;

  ini.writeString(sDB, QStringLiteral("dbServer"), dbServer);
  ini.writeString(sDB, QStringLiteral("ss_name"), ss_name);
  ini.writeString(sCopies, QStringLiteral("dir_copies"), dir_copies);
  ini.writeString(sEmail, QStringLiteral("host"), host);
  ini.writeString(sEmail, QStringLiteral("mailUsr"), mailUsr);
  ini.writeString(sEmail, QStringLiteral("mailPwd"), scramble(mailPwd));
  ini.writeBool(sEmail, QStringLiteral("mailAuth"), mailAuth);
  ini.writeString(sEmail, QStringLiteral("senderEmail"), senderEmail);
  ini.writeString(sEmail, QStringLiteral("receiveEmail_0"), receiveEmail_0);
  ini.writeString(sEmail, QStringLiteral("receiveEmail_1"), receiveEmail_1);
  ini.writeString(sEmail, QStringLiteral("receiveEmail_2"), receiveEmail_2);
  ini.writeString(sEmail, QStringLiteral("receiveEmail_3"), receiveEmail_3);
  ini.writeString(sDefault, QStringLiteral("language"), language);
  ini.writeInteger(sDefault, QStringLiteral("storageDays"), storageDays);
  ini.writeInteger(sUsb, QStringLiteral("port"), port);
  ini.writeBool(sUsb, QStringLiteral("startServer"), startServer);
  ini.writeBool(sDefault, QStringLiteral("sendMail"), sendMail);
  ini.writeBool(sDefault, QStringLiteral("sendSupportRequest"), sendSupportRequest);
  ini.writeString(sDB, QStringLiteral("connectInfo"),
                  scrambleConnectInfo(connectUsr + kUserPasswordSeparator + connectPwd));

  // Both lists in place, key line for key line, so what stands around them
  // (comments, order of the sections) stays.
  QList<std::pair<QString, QString>> names, twins;
  for (qsizetype i = 0; i < dbNames.size(); ++i) {
    const QString key = QStringLiteral("db") + QString::number(i);
    names.append({key, dbNames[i].text});
    // An item without a twin is a file this machine reaches by the same
    // path. Leaving its twin key out would make the two sections' counts
    // differ and the whole list read back empty.
    twins.append({key, dbNames[i].object ? dbNames[i].object->fValue : dbNames[i].text});
  }
  ini.writeSection(sDatabases, names);
  ini.writeSection(sDatabasesUnc, twins);

  for (const HourListSection& h : kHourLists) {
    const QStringList& list = this->*h.field;
    QList<std::pair<QString, QString>> entries;
    for (qsizetype i = 0; i < list.size(); ++i) entries.append({h.prefix + QString::number(i), list[i]});
    // A section that exists keeps its header as written.
    ini.writeSection(h.writeName, entries);
  }

  offsite.write(ini);

  if (!ini.save()) {
    fLastError = ini.lastError();
    return false;
  }
  return true;
}

bool Tdm_data::storeConnectLogin(const QString& user, const QString& password) {
  return storeValue(sDB, QStringLiteral("connectInfo"), scrambleConnectInfo(user + kUserPasswordSeparator + password),
                    [&] {
                      connectUsr = user;
                      connectPwd = password;
                    });
}

bool Tdm_data::storeMailPassword(const QString& password) {
  return storeValue(sEmail, QStringLiteral("mailPwd"), scramble(password), [&] { mailPwd = password; });
}

bool Tdm_data::storeOffsiteKeys(const QString& accessKey, const QString& secretKey) {
  const QString section = OffsiteSettings::sectionName();
  return storeValue(section, QStringLiteral("accessKey"), scrambleOffsiteKey(accessKey),
                    [&] { offsite.accessKey = accessKey; }) &&
         storeValue(section, QStringLiteral("secretKey"), scrambleOffsiteKey(secretKey),
                    [&] { offsite.secretKey = secretKey; });
}

bool Tdm_data::storeValue(const QString& section, const QString& key, const QString& value,
                          const std::function<void()>& apply) {
  fLastError.clear();
  if (!defaultIni) defaultIni = new IniFile(defaultIniPath());
  if (!defaultIni->saveValue(section, key, value)) {
    fLastError = defaultIni->lastError();
    return false;
  }
  apply();
  return true;
}

QString Tdm_data::convertToUNC(const QString& fileName) const {
  if (!QFileInfo::exists(fileName)) return fileName;
  QString unc;
  if (getUniversalName(fileName, unc) == 0) return unc;
  return fileName;
}
