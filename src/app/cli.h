#pragma once
// Administration from the command line, for servers without a desktop:
//
//   norvik_backup [--ini FILE] --set-db-login       user and password from stdin
//   norvik_backup [--ini FILE] --set-mail-password  mail password from stdin
//   norvik_backup [--ini FILE] --backup-once        one unattended backup
//   norvik_backup [--ini FILE] --restore BACKUP --to DATABASE [--page-size N]
//                 [--replace] [--server-path PATH]
//   norvik_backup [--ini FILE] --recreate DATABASE [--page-size N]
//                 [--keep-old FILE] [--server-path PATH]
//   norvik_backup [--ini FILE] --status [--max-age HOURS] [--json]
//   norvik_backup [--ini FILE] --verify [PATH...] [--deep]
//   norvik_backup [--ini FILE] --check-config
//   norvik_backup [--ini FILE] [-b] [-s]            the resident program
//   norvik_backup --version | --help
//
// The two stored passwords are scrambled in the configuration file, so they
// cannot be typed into it by hand; these commands read them from standard
// input (never from the command line, which every user sees in the process
// list) and save them through the data module like the settings dialog does.
// A resident copy that runs beside them is then told to re-read its
// configuration (SIGHUP), so the stored secret takes effect at once.
//
// --ini FILE selects the configuration file. Like every load of a
// configuration, it becomes the remembered file that the next start without
// --ini finds again.
//
// The commands run before the single-instance rule and create no window, so
// they work while the resident copy runs -- except --backup-once, which
// refuses while another copy runs: two engines would back up the same
// databases at the same time.
#include <QString>
#include <QStringList>

class Tdm_data;

namespace cli {

enum class Command {
  None,
  SetDbLogin,
  SetMailPassword,
  BackupOnce,
  Restore,
  Recreate,
  Status,
  Verify,
  CheckConfig,
  Help,
  Version
};

// Exit codes of the commands.
enum ExitCode : int {
  kOk = 0,
  kJobErrors = 1,    // --backup-once ran and the job logged an error; --status:
                     // a database without a fresh good backup or a problem
                     // of the configuration; --verify: a broken archive or a
                     // failed deep check; --check-config: problems found
  kUsage = 2,        // bad command line, bad input, configuration not usable
  kOtherCopyRuns = 3 // --backup-once refused: another copy runs
};

struct Options {
  Command command = Command::None;
  QString iniPath;  // --ini FILE as an absolute path; empty: not given
  QStringList rest; // the arguments without --ini FILE (a normal start's switches)
  // --restore and --recreate
  QString backup;     // --restore BACKUP
  QString database;   // --to DATABASE, --recreate DATABASE
  int pageSize = 8192; // --page-size N
  bool replace = false; // --replace
  QString keepOld;    // --keep-old FILE
  QString serverPath; // --server-path PATH
  // --status and --verify
  double maxAgeHours = 26; // --max-age HOURS
  bool json = false;       // --json
  bool deep = false;       // --deep
  QStringList paths;       // --verify PATH...
  QString error;    // why the command line cannot be used; empty when it can
};

// Reads the program's arguments (without the program's own path).
Options parseArguments(const QStringList& args);

// Runs a command (options.command != None) and answers its exit code.
// Creates its own (non-GUI) application object.
int runCommand(const Options& options, int& argc, char** argv);

// --restore and --recreate (clirestore.cpp): the server's lines and the step
// texts on standard output, errors on standard error; 0 done, 1 failed,
// 2 unusable command line or input (nothing changed).
int runRestoreCommand(const Options& options);

// --status and --verify (clihealth.cpp): 0 all good, 1 not, 2 unusable
// command line or configuration.
int runStatusCommand(const Options& options);
int runVerifyCommand(const Options& options);
// --check-config (clihealth.cpp): each problem of the configuration with its
// section and key on standard output; 0 none, 1 problems, 2 no file or one
// that cannot be read.
int runCheckConfigCommand(const Options& options);
// parseArguments' part for them: takes args[i] (and its value) when it is
// --max-age, --json or --deep and notes it in `given`; afterwards checks
// them against the command and takes the PATHs of --verify from `others`.
bool takeHealthOption(Options& o, const QStringList& args, qsizetype& i, QStringList& given);
QString finishHealthOptions(Options& o, QStringList& others, const QStringList& given);

// Loads the configuration for a start: the given file, else the remembered
// or default one, and hands the language on. Messages go to standard error.
// False when a file that exists cannot be read.
bool loadConfiguration(Tdm_data& dm, const QString& iniPath);

// The usage text printed by --help and after a bad command line.
QString usage();

} // namespace cli
