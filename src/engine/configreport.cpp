#include "engine/configreport.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QRegularExpression>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "config/datamodule.h"
#include "config/functions.h"
#include "config/inifile.h"
#include "engine/jobs/backupjob.h"

namespace {

// The user and the groups the Firebird server writes as; none when neither
// user nor group "firebird" exists here (the server then runs elsewhere).
struct ServerAccount {
  bool known = false;
  uid_t uid = uid_t(-1);
  std::vector<gid_t> groups;
};

ServerAccount serverAccount() {
  ServerAccount a;
  if (const passwd* pw = ::getpwnam("firebird")) {
    a.known = true;
    a.uid = pw->pw_uid;
    int n = 32;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    if (::getgrouplist("firebird", pw->pw_gid, groups.data(), &n) < 0) {
      groups.resize(size_t(n));
      ::getgrouplist("firebird", pw->pw_gid, groups.data(), &n);
    }
    groups.resize(size_t(std::max(n, 0)));
    a.groups = groups;
    if (a.groups.empty()) a.groups.push_back(pw->pw_gid);
  }
  if (const group* gr = ::getgrnam("firebird")) {
    a.known = true;
    if (std::find(a.groups.begin(), a.groups.end(), gr->gr_gid) == a.groups.end()) a.groups.push_back(gr->gr_gid);
  }
  return a;
}

QString nameOfUser(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
}

QString nameOfGroup(gid_t gid) {
  const group* gr = ::getgrgid(gid);
  return gr ? QString::fromLocal8Bit(gr->gr_name) : QString::number(gid);
}

// Why the server's account cannot create files in `folder`; empty when it
// can or when that cannot be told.
QString folderProblem(const QString& folder) {
  const ServerAccount a = serverAccount();
  if (!a.known) return {};
  struct stat st {};
  if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  constexpr mode_t user = S_IWUSR | S_IXUSR, grp = S_IWGRP | S_IXGRP, other = S_IWOTH | S_IXOTH;
  bool writable = (st.st_mode & other) == other;
  if (st.st_uid == a.uid) writable = (st.st_mode & user) == user; // the owner's bits decide for the owner
  else if (std::find(a.groups.begin(), a.groups.end(), st.st_gid) != a.groups.end())
    writable = (st.st_mode & grp) == grp;
  if (a.uid == 0 || writable) return {};
  return QStringLiteral("the Firebird server (user or group firebird) cannot write the folder %1 "
                        "(owner %2, group %3, mode %4); it cannot write the backup file there")
      .arg(folder, nameOfUser(st.st_uid), nameOfGroup(st.st_gid),
           QString::number(st.st_mode & 07777, 8).rightJustified(4, u'0'));
}

} // namespace

DatabaseFileFacts probeDatabaseFile(const QString& serverPath, const QString& localPath) {
  DatabaseFileFacts f;
  TDbItem item{serverPath, TStringObject(localPath)};
  // A share's universal name becomes its mount point here; what still has
  // a Windows or UNC form is not reachable from this machine.
  const QString folder = backupjob::backupRoot(item);
  if (folder.isEmpty() || !folder.startsWith(u'/') || isWindowsFormPath(folder)) return f;
  QString file = localPath.isEmpty() ? serverPath : localPath;
  file = folder + file.mid(file.lastIndexOf(QRegularExpression(QStringLiteral("[/\\\\]"))) + 1);
  f.visible = true;
  f.exists = QFileInfo(file).isFile();
  // The server writes the backup file beside the database: only a server on
  // this machine, in a folder on a local disk, is judged here.
  if (f.exists && !isWindowsFormPath(serverPath) && isLocalDrive(folder)) f.folderProblem = folderProblem(folder);
  return f;
}

QList<ConfigProblem> checkConfigurationHere(const IniFile& ini) { return checkConfiguration(ini, probeDatabaseFile); }

QList<ConfigProblem> ReportedConfigProblems::fresh(const IniFile& ini, const QList<ConfigProblem>& problems) {
  const QByteArray content = QCryptographicHash::hash(ini.toBytes(), QCryptographicHash::Sha256);
  Seen& seen = fSeen[ini.fileName()];
  if (seen.content != content) seen = Seen{content, {}};
  QList<ConfigProblem> out;
  for (const ConfigProblem& p : problems) {
    const QString line = problemText(p);
    if (seen.lines.contains(line)) continue;
    seen.lines.insert(line);
    out << p;
  }
  return out;
}
