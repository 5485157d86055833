/*
 * Turns the program's command line into an Options value and runs the command it names.
 * `parseArguments` keeps only the first error and collects unknown words separately. `runCommand`
 * then answers errors, help and version before any application object exists, and otherwise
 * creates a QCoreApplication and dispatches. Secrets are read line by line from standard input,
 * with echo off on a terminal. After a secret is stored, resident copies are sent SIGHUP so they
 * re-read the configuration. The configuration file is the one given with --ini, else the
 * remembered path, else the default path.
 */
#include "app/cli.h"
#include "app/clisupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <termios.h>
#include <unistd.h>

#include "config/datamodule.h"
#include "config/inifile.h"
#include "config/rememberedpath.h"
#include "engine/bkuphandler.h"
#include "engine/configreport.h"
#include "engine/errorcollector.h"
#include "engine/jobs/restoreprocedure.h"
#include "firebird/fbservices.h"
#include "offsite/offsitecrypto.h"
#include "platform/fileversion.h"
#include "platform/processinfo.h"
#include "platform/singleinstance.h"
#include "platform/termsignals.h"

namespace cli {

namespace {

// Accepted both as "--ini FILE" and as "--ini=FILE".
const QString kIni = QStringLiteral("--ini");
// The user name and the password share one stored value, split at the
// first "$$": a user name holding one would come back cut.
const QString kUserPasswordSeparator = QStringLiteral("$$");


// ---------------------------------------------------------------- secrets

// Terminal settings while echo is off, so an interrupt can put them back.
struct termios gSavedTerminal;
// A volatile sig_atomic_t so the signal handler may read it. It becomes 1 only after echo was
// really switched off, so an interrupt before that leaves the terminal as it was.
volatile sig_atomic_t gEchoOff = 0;

// Restores the saved terminal settings only while echo is off, then ends with the shell convention
// 128 + signal: SIGINT (2) gives 130. `_exit` skips atexit handlers and stdio flushing.
extern "C" void restoreTerminalAndExit(int sig) {
  if (gEchoOff) ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
  ::_exit(128 + sig);
}

// Echo off on the terminal for the lifetime of the object; nothing when
// standard input is no terminal.
class HiddenInput {
public:
  HiddenInput() {
    // Does nothing when standard input is no terminal or its settings cannot be read. In that case
    // `gEchoOff` stays 0 and the destructor changes nothing.
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &gSavedTerminal) != 0) return;
    struct sigaction sa = {};
    sa.sa_handler = restoreTerminalAndExit;
    sigemptyset(&sa.sa_mask);
    // The handlers are installed before echo goes off, so an interrupt during the hidden prompt
    // still restores the terminal.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(sig, &sa, nullptr);
    struct termios quiet = gSavedTerminal;
    quiet.c_lflag &= tcflag_t(~ECHO);
    quiet.c_lflag |= ECHONL; // the Return still moves to the next line
    // TCSAFLUSH drops input typed before the change.
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0) gEchoOff = 1;
  }
  ~HiddenInput() {
    if (!gEchoOff) return;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSavedTerminal);
    gEchoOff = 0;
  }
  // The saved settings live in globals shared by every object, so one object stands for one hidden
  // read.
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;
};

// One line of standard input without its line end (LF or CR LF). Nothing
// at the end of the input. A prompt goes to standard error, only when a
// person types (standard input is a terminal).
std::optional<QString> readLine(const char* prompt, bool hidden) {
  // Prompts go to standard error and only to a terminal, so piped input gets no prompts and
  // standard output stays clean.
  if (::isatty(STDIN_FILENO)) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
  }
  // Held in an optional so echo is off only during this read and comes back when the function
  // returns.
  std::optional<HiddenInput> hide;
  if (hidden) hide.emplace();
  std::string line;
  bool any = false;
  // Reads byte by byte up to LF. `any` tells an empty line from the end of input: "\n" gives an
  // empty string, while no bytes at all give nullopt.
  for (int c; (c = std::getc(stdin)) != EOF;) {
    any = true;
    if (c == '\n') break;
    line.push_back(char(c));
  }
  if (!any) return std::nullopt;
  // Drops the CR of a CR LF line end: "bob\r\n" gives "bob".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return QString::fromStdString(line);
}

// ---------------------------------------------------------------- configuration

// Sends SIGHUP to every resident copy of the program (under its name or
// under this process's name): it re-reads its configuration. Other
// commands of the program, and a copy still starting up (no handler yet,
// SIGHUP would end it), are left alone.
void tellResidentCopies() {
  // Searches under the program's name and also under this binary's own name when that differs
  // (compared case-insensitively), so a copy started from a renamed binary is found too.
  QStringList names{kExeName};
  const QString own = ownExecutableName();
  if (!own.isEmpty() && own.compare(kExeName, Qt::CaseInsensitive) != 0) names << own;
  const qint64 self = ::getpid();
  QList<qint64> pids;
  // A process found under both names is kept once, and this process is never included.
  for (const QString& name : names)
    for (qint64 pid : findProcesses(name))
      if (pid != self && !pids.contains(pid)) pids << pid;
  for (qint64 pid : pids) {
    // The other process's arguments go through the same parser. A copy that runs a command, or
    // whose arguments do not parse, is not resident and is skipped.
    const Options theirs = parseArguments(processArguments(pid));
    if (theirs.command != Command::None || !theirs.error.isEmpty()) continue;
    // A copy that does not catch SIGHUP yet would be ended by it, so only copies with a handler
    // are signalled.
    if (!catchesSignal(pid, SIGHUP)) continue;
    if (::kill(pid_t(pid), SIGHUP) == 0)
      printTo(stdout, QStringLiteral("The running copy (process %1) re-reads its configuration.").arg(pid));
    else
      printError(QStringLiteral("cannot tell the running copy (process %1) to re-read its configuration: %2")
                     .arg(pid)
                     .arg(QString::fromLocal8Bit(std::strerror(errno))));
  }
}

enum class Secret { DbLogin, MailPassword, OffsiteKey };

// The configuration is loaded before anything is read from standard input. If it fails, the
// command ends with kUsage without consuming input.
int storeSecrets(const Options& options, Secret secret) {
  const bool dbLogin = secret == Secret::DbLogin;
  CommandDataModule holder;
  Tdm_data& dm = holder.dm();
  if (!loadConfiguration(dm, options.iniPath)) return kUsage;
  // The absolute name of the configuration file, used in messages. It is empty when no file is
  // open.
  const QString path = dm.defaultIni ? QFileInfo(dm.defaultIni->fileName()).absoluteFilePath() : QString();

  bool stored = false;
  if (dbLogin) {
    const std::optional<QString> user = readLine("Firebird user: ", false);
    const std::optional<QString> password = readLine("Firebird password: ", true);
    // The user name is trimmed but the password is not, so spaces inside or around the password
    // are stored as typed.
    const QString u = user ? user->trimmed() : QString();
    if (u.isEmpty()) {
      printError(QStringLiteral("no Firebird user on standard input (line 1); nothing changed"));
      return kUsage;
    }
    if (!password || password->isEmpty()) {
      printError(QStringLiteral("no Firebird password on standard input (line 2); nothing changed"));
      return kUsage;
    }
    if (u.contains(kUserPasswordSeparator)) {
      printError(QStringLiteral("a user name must not contain \"$$\"; nothing changed"));
      return kUsage;
    }
    // A login the server refuses would only turn every backup into an
    // error at night: it is tried now, as the backups will use it.
    if (!options.noCheck) {
      // The login is tried against the configured server. An empty result means it was accepted;
      // otherwise the text is the refusal, which `simplified()` folds into one line.
      const QString refused = fb::checkLogin(fb::Login{dm.dbServer, u, *password});
      if (!refused.isEmpty()) {
        printError(QStringLiteral("cannot log in to the Firebird server \"%1\" as %2: %3\n"
                                  "Nothing changed. Check the user and password (and [DB] dbServer in %4); "
                                  "--no-check stores a login without trying it.")
                       .arg(dm.dbServer, u, refused.simplified(), path));
        return kUsage;
      }
    }
    // On false, the write error is reported below from `lastError()`.
    stored = dm.storeConnectLogin(u, *password);
  } else if (secret == Secret::OffsiteKey) {
    const std::optional<QString> access = readLine("Off-site access key: ", false);
    const std::optional<QString> key = readLine("Off-site secret key: ", true);
    // Both keys are trimmed, unlike the database and mail passwords.
    const QString a = access ? access->trimmed() : QString();
    const QString k = key ? key->trimmed() : QString();
    if (a.isEmpty()) {
      printError(QStringLiteral("no off-site access key on standard input (line 1); nothing changed"));
      return kUsage;
    }
    if (k.isEmpty()) {
      printError(QStringLiteral("no off-site secret key on standard input (line 2); nothing changed"));
      return kUsage;
    }
    stored = dm.storeOffsiteKeys(a, k);
  } else {
    const std::optional<QString> password = readLine("Mail password: ", true);
    // Both the end of input and an empty line are refused.
    if (!password || password->isEmpty()) {
      printError(QStringLiteral("no mail password on standard input; nothing changed"));
      return kUsage;
    }
    stored = dm.storeMailPassword(*password);
  }

  if (!stored) {
    printError(QStringLiteral("cannot write %1: %2").arg(path, dm.lastError()));
    return kUsage;
  }
  const QString what = dbLogin                          ? QStringLiteral("Firebird login")
                       : secret == Secret::OffsiteKey ? QStringLiteral("Off-site access key and secret key")
                                                      : QStringLiteral("Mail password");
  printTo(stdout, QStringLiteral("%1 stored in %2").arg(what, path));
  // Reached only after a successful write, so on any refusal above no running copy is disturbed.
  tellResidentCopies();
  return kOk;
}

// Needs the loaded configuration only for comparing against [OFFSITE] recipients. The keyring sits
// in the data folder that belongs to the given configuration path.
int importOffsiteKey(const Options& options) {
  CommandDataModule holder;
  Tdm_data& dm = holder.dm();
  if (!loadConfiguration(dm, options.iniPath)) return kUsage;
  const QString dataFolder = dataFolderOf(options.iniPath);
  const QString keyring = offsite::keyringDir(dataFolder);
  const offsite::ImportResult r = offsite::importKey(options.keyFile, keyring);
  if (!r.ok) {
    printError(r.error);
    return kUsage;
  }
  printTo(stdout, QStringLiteral("Imported into %1:").arg(keyring));
  for (const QString& fpr : r.fingerprints) printTo(stdout, QStringLiteral("  %1").arg(fpr));
  // Private keys found in the file are counted here. Only their public parts were imported.
  if (r.secretDropped > 0)
    printTo(stdout, QStringLiteral("The file held %1 private key(s): only the public part was kept; keep the "
                                   "private key elsewhere, for restores.")
                        .arg(r.secretDropped));
  // Fingerprints now in the keyring that are not yet listed as recipients (compared
  // case-insensitively). They are reported as a hint, and the command still returns kOk.
  const QStringList missing = [&] {
    QStringList m;
    for (const QString& fpr : r.fingerprints)
      if (!dm.offsite.recipients.contains(fpr, Qt::CaseInsensitive)) m << fpr;
    return m;
  }();
  if (!missing.isEmpty())
    printTo(stdout, QStringLiteral("Objects are encrypted to the fingerprints in [OFFSITE] recipients; add %1 there "
                                   "to encrypt to this key.")
                        .arg(missing.join(u' ')));
  return kOk;
}

// ---------------------------------------------------------------- one backup

// Copies of the program other than this process. Our own process counts
// only when it runs under the program's name.
int otherCopies() {
  // The symlink gives the path of the running binary. If this process runs under another name,
  // `countProcesses` does not include it and nothing is subtracted. Example: this process under
  // the program's name plus one resident copy gives 2 − 1 = 1, and the run is refused.
  const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
  const QString base = self.mid(self.lastIndexOf(u'/') + 1);
  const bool selfCounts = !self.isEmpty() && (base.compare(kExeName, Qt::CaseInsensitive) == 0);
  return countProcesses(kExeName) - (selfCounts ? 1 : 0);
}

int backupOnce(const Options& options) {
  if (otherCopies() > 0) {
    printError(QStringLiteral("another copy of Norvik Backup runs; its scheduler backs up the same databases. "
                              "Nothing done."));
    return kOtherCopyRuns;
  }
  // A non-empty text is the reason to refuse; an empty one lets the run go on.
  const QString asRoot = refusalAsRoot(configurationPath(options.iniPath), QStringLiteral("--backup-once"), options.iniPath);
  if (!asRoot.isEmpty()) {
    printError(asRoot);
    return kUsage;
  }
  CommandDataModule holder;
  Tdm_data& dm = holder.dm();
  if (!loadConfiguration(dm, options.iniPath)) return kUsage;

  // Problems of the configuration: error lines of this run (job log, mail,
  // support form and standard error), the backup goes on with what it can.
  ErrorCollector& errors = ErrorCollector::instance();
  // Cleared so that the lines taken after the job belong to this run alone.
  errors.clear();
  if (dm.defaultIni) {
    JobLog log;
    const QString subject = QFileInfo(dm.defaultIni->fileName()).absoluteFilePath();
    try {
      // Each configuration problem becomes an error line in the job log. A log that cannot be
      // written is reported on standard error, and the run goes on.
      for (const ConfigProblem& p : checkConfigurationHere(*dm.defaultIni))
        log.reportError(problemLogText(p), true, false, subject, nullptr);
    } catch (const LogWriteError& err) {
      printError(err.text());
    }
  }
  if (dm.dbNames.isEmpty()) {
    // Configuration problems collected so far are printed before the final error.
    for (const QString& line : errors.takeAll()) printTo(stderr, line);
    printError(QStringLiteral("no databases configured in %1 (sections [Databases] and [Databases_UNC])")
                   .arg(dm.defaultIni ? dm.defaultIni->fileName() : QString()));
    return kUsage;
  }
  QString failure;
  {
    // Scoped so the engine is destroyed before the collected error lines are taken.
    TfBkupHandler engine;
    engine.setTimerEnabled(false); // this run backs up once, nothing else
    // Keeps the text of the latest reported failure.
    QObject::connect(&engine, &TfBkupHandler::jobFailed, qApp, [&failure](const QString& text) { failure = text; });
    // The end of the job (busy going false) ends `exec()` below.
    QObject::connect(&engine, &TfBkupHandler::busyChanged, qApp, [](bool busy) {
      if (!busy) QCoreApplication::quit();
    });
    // As the scheduler runs it: no test restore, errors as log lines with
    // notification as configured, no question to anybody.
    if (!engine.post([](TfBkupHandler& e) {
          e.doBackup(false, false, false);
          return 0;
        })) {
      printError(QStringLiteral("the engine did not take the backup job"));
      return kJobErrors;
    }
    // A stop (SIGTERM, Ctrl+C) cancels the backup at its next safe point
    // and ends the run through the normal exit, as for the resident program.
    installQuitOnTermSignals();
    QCoreApplication::exec();
  }

  const QStringList lines = errors.takeAll();
  for (const QString& line : lines) printTo(stderr, line);
  if (!failure.isEmpty()) printError(failure);
  // Any collected line counts as a job error: one configuration problem gives kJobErrors even when
  // every backup was filed.
  return lines.isEmpty() && failure.isEmpty() ? kOk : kJobErrors;
}

// Options that take a value and belong to --restore / --recreate.
enum class RestoreOption { Restore, Recreate, To, PageSize, KeepOld, ServerPath };

// Matches only the word before '=', so "--to" and "--to=/x" both give To. --replace has no value
// and is handled by the parser itself.
std::optional<RestoreOption> restoreOption(const QString& arg) {
  static const std::pair<const char*, RestoreOption> kOptions[] = {
      {"--restore", RestoreOption::Restore},     {"--recreate", RestoreOption::Recreate},
      {"--to", RestoreOption::To},               {"--page-size", RestoreOption::PageSize},
      {"--keep-old", RestoreOption::KeepOld},    {"--server-path", RestoreOption::ServerPath}};
  const QString word = arg.section(u'=', 0, 0);
  for (const auto& [name, option] : kOptions)
    if (word == QLatin1String(name)) return option;
  return std::nullopt;
}

// Which of the restore options each command takes; the first one that does
// not fit, as an error.
QString checkRestoreOptions(const Options& o, const QStringList& given) {
  const bool restore = o.command == Command::Restore;
  const bool recreate = o.command == Command::Recreate;
  for (const QString& word : given) {
    // --restore takes every word except --keep-old. --recreate takes every word except --to and
    // --replace. Without either command, every word fails: "--keep-old" with --restore gives
    // "--keep-old does not go with --restore". Only the first misfit is reported.
    const bool fits = (restore && word != u"--keep-old") ||
                      (recreate && word != u"--to" && word != u"--replace");
    if (!fits)
      return restore || recreate ? QStringLiteral("%1 does not go with %2")
                                       .arg(word, restore ? QStringLiteral("--restore") : QStringLiteral("--recreate"))
                                 : QStringLiteral("%1 needs --restore or --recreate").arg(word);
  }
  // The target comes only from --to, so --restore without it is refused here.
  if (restore && o.database.isEmpty()) return QStringLiteral("--restore needs --to DATABASE");
  return {};
}

} // namespace

// ---------------------------------------------------------------- public

QString configurationPath(const QString& iniPath) {
  // An explicit path wins. Otherwise the remembered one is used, and when nothing is remembered,
  // the default path.
  if (!iniPath.isEmpty()) return iniPath;
  const QString remembered = readRememberedIniPath();
  return remembered.isEmpty() ? Tdm_data::defaultIniPath() : remembered;
}

// Printed to standard output for --help, and to standard error after a command-line error.
QString usage() {
  return QStringLiteral(
      "Usage: norvik_backup [--ini FILE] [-b] [-s]\n"
      "       norvik_backup [--ini FILE] --set-db-login [--no-check] < user and password, one per line\n"
      "       norvik_backup [--ini FILE] --set-mail-password  < mail password\n"
      "       norvik_backup [--ini FILE] --set-offsite-key    < access key and secret key, one per line\n"
      "       norvik_backup [--ini FILE] --import-offsite-key FILE\n"
      "       norvik_backup [--ini FILE] --backup-once\n"
      "       norvik_backup [--ini FILE] --list-offsite [DATABASE]\n"
      "       norvik_backup [--ini FILE] --upload-offsite [DATABASE]\n"
      "       norvik_backup [--ini FILE] --restore BACKUP --to DATABASE [--page-size N] [--replace]\n"
      "                     [--server-path PATH]\n"
      "       norvik_backup [--ini FILE] --recreate DATABASE [--page-size N] [--keep-old FILE]\n"
      "                     [--server-path PATH]\n"
      "       norvik_backup [--ini FILE] --status [--max-age HOURS] [--json | --prometheus]\n"
      "       norvik_backup [--ini FILE] --verify [PATH... | s3://...] [--deep]\n"
      "       norvik_backup [--ini FILE] --check-config\n"
      "       norvik_backup --version | --help\n"
      "\n"
      "  --ini FILE           use this configuration file (a resident start remembers\n"
      "                       it for the next start; a command uses it once)\n"
      "  --set-db-login       store the Firebird user (line 1) and password (line 2)\n"
      "                       read from standard input, after the configured server\n"
      "                       accepted them (exit 2 and nothing changed when not)\n"
      "  --no-check           store the login without trying it on the server\n"
      "  --set-mail-password  store the SMTP password read from standard input\n"
      "  --set-offsite-key    store the object storage's access key (line 1) and secret\n"
      "                       key (line 2) read from standard input ([OFFSITE])\n"
      "  --import-offsite-key FILE\n"
      "                       import the OpenPGP public key(s) of FILE into the keyring\n"
      "                       of the off-site copies (offsite-keyring in the data folder)\n"
      "  --backup-once        back up every configured database once and exit:\n"
      "                       0 no error, 1 the job logged an error, 2 unusable\n"
      "                       command line or configuration, 3 another copy runs\n"
      "  --list-offsite [DATABASE]\n"
      "                       list the archives of every configured database (or of\n"
      "                       one, by its path or archive base) in the [OFFSITE] bucket\n"
      "                       with sizes and upload times; a set is one archive\n"
      "  --upload-offsite [DATABASE]\n"
      "                       upload what the [OFFSITE] bucket lacks of the archives\n"
      "                       of every configured database (or of one), as after each\n"
      "                       backup; one line per object and per error; exit 0 all\n"
      "                       went up, 1 an upload failed, 2 unusable configuration\n"
      "  --restore BACKUP     restore one of our archives (.cab) or a .gbk/.fbk file;\n"
      "                       BACKUP may be s3://BUCKET/PREFIX/BASE/ARCHIVE: fetched from\n"
      "                       the [OFFSITE] store and decrypted with a private key of\n"
      "                       your own GnuPG keyring (GNUPGHOME or ~/.gnupg)\n"
      "  --to DATABASE        into this database file (refused when it exists,\n"
      "                       unless --replace is given; the old file stays until\n"
      "                       the new one is complete)\n"
      "  --recreate DATABASE  rebuild the database by a backup and a restore; the\n"
      "                       old file is deleted afterwards, or kept as FILE with\n"
      "                       --keep-old FILE\n"
      "  --page-size N        1024, 2048, 4096, 8192 (default) or 16384\n"
      "  --server-path PATH   the backup (--restore) or the database (--recreate)\n"
      "                       as the Firebird server sees it, where that differs\n"
      "                       from its path on this machine (a network mount);\n"
      "                       without it a path that may differ is given to the\n"
      "                       server as its universal name\n"
      "                       --restore and --recreate exit with 0 done, 1 failed\n"
      "                       (nothing lost), 2 unusable command line or input\n"
      "                       (nothing changed)\n"
      "  --status             per database: newest archive, archives kept, last job-log\n"
      "                       line, free space, newest external copy; exit 0 when every\n"
      "                       database has a good archive younger than --max-age HOURS\n"
      "                       (default 26), else 1; --json for scripts; with [OFFSITE]\n"
      "                       enabled also the newest off-site archive, under the same\n"
      "                       limit; --prometheus prints the figures for node_exporter's\n"
      "                       textfile collector\n"
      "  --verify [PATH...]   read every archive of every database (or the archives and\n"
      "                       folders given, or off-site objects s3://...) with all\n"
      "                       checksums (and decryption); exit 0 all sound, else 1\n"
      "  --deep               also restore the newest archive of each database into a\n"
      "                       temporary database and have the server validate it\n"
      "  --check-config       check the configuration: unknown sections and keys,\n"
      "                       unpaired database lists, hours not of the form hh:00,\n"
      "                       missing database files, folders the Firebird server\n"
      "                       cannot write, the port; each problem with its section\n"
      "                       and key; exit 0 none, 1 problems, 2 no readable file\n"
      "  -b                   start a backup right after start-up\n"
      "  -s                   quitting from the tray menu also stops the systemd unit\n"
      "                       srv_backup.service when it runs; a second start ends\n"
      "                       silently\n"
      "  --version            print the version and exit\n"
      "  --help               print this text and exit\n"
      "\n"
      "A running copy re-reads its configuration on SIGHUP; --set-db-login,\n"
      "--set-mail-password and --set-offsite-key send it one after they stored the secret.\n");
}

// Parsing runs to the end of the arguments, but only the first error is kept, since every check
// first tests that `o.error` is empty. Words it does not know are collected in `others` and judged
// at the end.
Options parseArguments(const QStringList& args) {
  Options o;
  QStringList others;
  QStringList restoreOnly; // options that belong to --restore or --recreate
  QStringList healthOnly;  // options that belong to --status or --verify
  // The same command twice is accepted. A different second command records an error, yet the later
  // command still replaces the earlier one.
  auto setCommand = [&o](Command c, const QString& word) {
    if (o.command != Command::None && o.command != c && o.error.isEmpty())
      o.error = QStringLiteral("%1 cannot be combined with another command").arg(word);
    o.command = c;
  };
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == kIni || a.startsWith(kIni + u'=')) {
      QString file;
      if (a == kIni) {
        // A trailing "--ini" has no file and leaves `file` empty, which is reported just below.
        if (i + 1 < args.size()) file = args[++i];
      } else {
        file = a.mid(kIni.size() + 1);
      }
      if (file.isEmpty()) {
        if (o.error.isEmpty()) o.error = QStringLiteral("--ini needs a file name");
        continue;
      }
      // A second --ini is an error, but its path still replaces the first.
      if (!o.iniPath.isEmpty() && o.error.isEmpty()) o.error = QStringLiteral("--ini given twice");
      // Relative names are resolved against the current directory at parse time.
      o.iniPath = QFileInfo(file).absoluteFilePath();
    } else if (a == u"--set-db-login") {
      setCommand(Command::SetDbLogin, a);
    } else if (a == u"--no-check") {
      o.noCheck = true;
    } else if (a == u"--set-mail-password") {
      setCommand(Command::SetMailPassword, a);
    } else if (a == u"--set-offsite-key") {
      setCommand(Command::SetOffsiteKey, a);
    } else if (a == u"--import-offsite-key" || a.startsWith(u"--import-offsite-key=")) {
      setCommand(Command::ImportOffsiteKey, QStringLiteral("--import-offsite-key"));
      QString file;
      // Without '=', the next argument is taken as the file, whatever it looks like.
      if (a.contains(u'=')) file = a.mid(a.indexOf(u'=') + 1);
      else if (i + 1 < args.size()) file = args[++i];
      if (file.isEmpty()) {
        if (o.error.isEmpty()) o.error = QStringLiteral("--import-offsite-key needs a file name");
        continue;
      }
      o.keyFile = QFileInfo(file).absoluteFilePath();
    } else if (a == u"--backup-once") {
      setCommand(Command::BackupOnce, a);
    } else if (a == u"--help" || a == u"-h") {
      setCommand(Command::Help, a);
    } else if (a == u"--check-config") {
      setCommand(Command::CheckConfig, a);
    } else if (a == u"--list-offsite" || a == u"--upload-offsite") {
      setCommand(a == u"--list-offsite" ? Command::ListOffsite : Command::UploadOffsite, a);
      // The one argument it may take: a database.
      if (i + 1 < args.size() && !args[i + 1].startsWith(u'-')) o.database = args[++i];
    } else if (a == u"--status" || a == u"--verify") {
      setCommand(a == u"--status" ? Command::Status : Command::Verify, a);
    } else if (takeHealthOption(o, args, i, healthOnly)) {
      // taken, with its value
    } else if (a == u"--replace") {
      o.replace = true;
      // Recorded so that `checkRestoreOptions` can refuse it with --recreate or without a restore
      // command.
      restoreOnly << a;
    } else if (const std::optional<RestoreOption> opt = restoreOption(a)) {
      QString value;
      // The value comes after '=' or from the next argument: "--page-size=4096" and "--page-size
      // 4096" give the same result.
      if (a.contains(u'=')) value = a.mid(a.indexOf(u'=') + 1);
      else if (i + 1 < args.size()) value = args[++i];
      const QString word = a.section(u'=', 0, 0);
      // An empty value, as in "--to=" or a trailing "--to", is an error, and the option is not
      // recorded.
      if (value.isEmpty()) {
        if (o.error.isEmpty()) o.error = QStringLiteral("%1 needs a value").arg(word);
        continue;
      }
      switch (*opt) {
      case RestoreOption::Restore:
        setCommand(Command::Restore, word);
        o.backup = value;
        break;
      case RestoreOption::Recreate:
        setCommand(Command::Recreate, word);
        o.database = value;
        break;
      case RestoreOption::To:
        o.database = value;
        restoreOnly << word;
        break;
      case RestoreOption::PageSize: {
        bool ok = false;
        // A non-number fails `toInt` (ok is false), and a number such as 3000 fails
        // `isValidPageSize`. Either way the word is still recorded for the restore check.
        o.pageSize = value.toInt(&ok);
        if (!ok || !isValidPageSize(o.pageSize)) {
          if (o.error.isEmpty())
            o.error = QStringLiteral("--page-size must be 1024, 2048, 4096, 8192 or 16384, not \"%1\"").arg(value);
        }
        restoreOnly << word;
        break;
      }
      case RestoreOption::KeepOld:
        o.keepOld = QFileInfo(value).absoluteFilePath();
        restoreOnly << word;
        break;
      case RestoreOption::ServerPath:
        o.serverPath = value;
        restoreOnly << word;
        break;
      }
    } else if (a == u"--version") {
      setCommand(Command::Version, a);
    } else {
      others << a;
    }
  }
  // --no-check is meaningful only for --set-db-login.
  if (o.noCheck && o.command != Command::SetDbLogin && o.error.isEmpty())
    o.error = QStringLiteral("--no-check needs --set-db-login");
  // Checked in order, so a restore-option error hides any health-option error.
  if (o.error.isEmpty()) o.error = checkRestoreOptions(o, restoreOnly);
  if (o.error.isEmpty()) o.error = finishHealthOptions(o, others, healthOnly);
  // A command takes nothing else: above all no secret on the command line.
  if (o.command != Command::None && !others.isEmpty() && o.error.isEmpty())
    o.error = QStringLiteral("unknown option or argument \"%1\"").arg(others.first());
  // A normal start knows its switches only (in either case; "/b" is
  // accepted and does nothing).
  for (const QString& a : others) {
    if (!o.error.isEmpty()) break;
    // Lowercased, so "-B" and "/S" pass as well.
    const QString l = a.toLower();
    if (l != u"-b" && l != u"-s" && l != u"/s" && l != u"/b")
      o.error = QStringLiteral("unknown option or argument \"%1\"").arg(a);
  }
  // The accepted plain-start switches are passed on to the caller.
  o.rest = others;
  return o;
}

bool loadConfiguration(Tdm_data& dm, const QString& iniPath, Remember remember, Fallback fallback) {
  const QString path = configurationPath(iniPath);
  // Reads the file without remembering its path.
  if (remember == Remember::No) {
    dm.openIni(path);
    if (!dm.readIniFile()) {
      printError(QStringLiteral("cannot read the configuration %1: %2").arg(path, dm.lastError()));
      return false;
    }
  } else if (!dm.loadIni(path)) {
    // A file that exists but cannot be read is an error; a path that could
    // not be remembered is only worth a note.
    if (QFileInfo::exists(path) && !dm.readIniFile()) {
      printError(QStringLiteral("cannot read the configuration %1: %2").arg(path, dm.lastError()));
      return false;
    }
    printError(QStringLiteral("note: %1").arg(dm.lastError()));
  }
  // With Fallback::Commands and no configured language, English is used. Otherwise the empty
  // result comes from `languageFor`.
  dm.lngSync.setLanguage(languageFor(dm.language, fallback));
  return true;
}

QString configuredLanguage(const QString& iniPath) {
  // Reads only [DEFAULT] language, without loading the whole configuration.
  return IniFile(configurationPath(iniPath)).readString(QStringLiteral("DEFAULT"), QStringLiteral("language"), QString());
}

QString languageFor(const QString& configured, Fallback fallback) {
  // Whitespace alone counts as no language configured.
  if (!configured.trimmed().isEmpty()) return configured;
  return fallback == Fallback::Commands ? QStringLiteral("english") : QString();
}

int runCommand(const Options& options, int& argc, char** argv) {
  // A parse error prints the error followed by the usage text, both on standard error, and returns
  // kUsage.
  if (!options.error.isEmpty()) {
    printError(options.error);
    printTo(stderr, usage());
    return kUsage;
  }
  // Help and version need no application object and are answered before one is created.
  if (options.command == Command::Help) {
    printTo(stdout, usage());
    return kOk;
  }
  if (options.command == Command::Version) {
    printTo(stdout, QStringLiteral("Norvik Backup ") + versionText());
    return kOk;
  }
  // The application lives until this function returns, so every command below runs with it.
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Norvik Backup"));
  switch (options.command) {
  case Command::SetDbLogin: return storeSecrets(options, Secret::DbLogin);
  case Command::SetMailPassword: return storeSecrets(options, Secret::MailPassword);
  case Command::SetOffsiteKey: return storeSecrets(options, Secret::OffsiteKey);
  case Command::ImportOffsiteKey: return importOffsiteKey(options);
  case Command::BackupOnce: return backupOnce(options);
  case Command::Restore:
  case Command::Recreate: return runRestoreCommand(options);
  case Command::Status: return runStatusCommand(options);
  case Command::Verify: return runVerifyCommand(options);
  case Command::CheckConfig: return runCheckConfigCommand(options);
  case Command::ListOffsite: return runListOffsiteCommand(options);
  case Command::UploadOffsite: return runUploadOffsiteCommand(options);
  // Command::None falls through to kUsage here.
  case Command::None:
  case Command::Help:
  case Command::Version: break;
  }
  return kUsage;
}

} // namespace cli
