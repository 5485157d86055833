/*
 * Returns a refusal message when the process runs as root (effective uid 0) but the configuration
 * file belongs to another user, and an empty string otherwise; the message names the owner and
 * gives the command line to run as that owner instead.
 */
#include "app/cli.h"

#include <QFile>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

QString refusalAsRoot(const QString& iniPath, const QString& command, const QString& iniOption,
                      const QString& leftBehind) {
  if (::geteuid() != 0) return {};
  struct stat st {};
  // A configuration that cannot be stat'ed, or that root owns, is not refused.
  if (::stat(QFile::encodeName(iniPath).constData(), &st) != 0 || st.st_uid == 0) return {};
  const passwd* pw = ::getpwuid(st.st_uid);
  const QString owner = pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(st.st_uid);
  QString again = QStringLiteral("norvik_backup ");
  if (!iniOption.isEmpty()) again += QStringLiteral("--ini %1 ").arg(iniOption);
  again += command;
  // Only an owner with a passwd entry gets a runuser line; for a bare numeric uid the text just
  // names that user.
  const QString how = pw ? QStringLiteral("runuser -u %1 -- %2").arg(owner, again)
                         : QStringLiteral("%1 as user %2").arg(again, owner);
  // An empty leftBehind names the job log and the short, middle and long folders.
  const QString what = leftBehind.isEmpty() ? QStringLiteral("the job log and the folders short, middle and long")
                                            : leftBehind;
  return QStringLiteral("the configuration %1 belongs to the user %2; run as root, %3 would leave %4 owned by root, "
                        "and that user could no longer write them. Nothing done. Run it as that user: %5")
      .arg(iniPath, owner, command, what, how);
}

} // namespace cli
