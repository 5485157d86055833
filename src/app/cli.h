#pragma once
// Administration from the command line, for servers without a desktop:
//
//   norvik_backup [--ini FILE] --set-db-login [--no-check]  user and password from stdin
//   norvik_backup [--ini FILE] --set-mail-password  mail password from stdin
//   norvik_backup [--ini FILE] --backup-once        one unattended backup
//   norvik_backup [--ini FILE] --list-offsite [DATABASE]
//   norvik_backup [--ini FILE] --upload-offsite [DATABASE]
//   norvik_backup [--ini FILE] --restore BACKUP --to DATABASE [--page-size N]
//                 [--replace] [--server-path PATH]
//   norvik_backup [--ini FILE] --recreate DATABASE [--page-size N]
//                 [--keep-old FILE] [--server-path PATH]
//   norvik_backup [--ini FILE] --status [--max-age HOURS] [--json | --prometheus]
//   norvik_backup [--ini FILE] --verify [PATH... | s3://...] [--deep]
//   norvik_backup [--ini FILE] --check-config
//
// BACKUP and the arguments of --verify may be s3://BUCKET/KEY addresses of
// off-site objects: fetched with the configured [OFFSITE] store and
// decrypted with the private key in the user's own GnuPG keyring.
//   norvik_backup [--ini FILE] [-b] [-s]            the resident program
//   norvik_backup --version | --help
//
// The two stored passwords are scrambled in the configuration file, so they
// cannot be typed into it by hand; these commands read them from standard
// input (never from the command line, which every user sees in the process
// list) and change only their one key in the file: every other line, comment
// and section stays byte for byte. --set-db-login first tries the login on
// the configured server and stores nothing the server refuses (--no-check
// stores it untried). A resident copy that runs beside them is then told to
// re-read its configuration (SIGHUP), so the stored secret takes effect at
// once.
//
// --ini FILE selects the configuration file. For the commands it is used
// for this run only; a resident program started with it remembers it, so
// that the next start without --ini finds it again.
//
// The commands run before the single-instance rule and create no window, so
// they work while the resident copy runs -- except --backup-once, which
// refuses while another copy runs: two engines would back up the same
// databases at the same time.
#include <QString>
#include <QStringList>

#include <functional>

class Tdm_data;
namespace offsite {
class FetchedArchive;
}

namespace cli {

enum class Command {
  None,
  SetDbLogin,
  SetMailPassword,
  SetOffsiteKey,
  ImportOffsiteKey,
  BackupOnce,
  Restore,
  Recreate,
  Status,
  Verify,
  CheckConfig,
  ListOffsite,
  UploadOffsite,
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
  bool noCheck = false; // --no-check: --set-db-login stores the login untried
  QStringList rest; // the arguments without --ini FILE (a normal start's switches)
  // --restore and --recreate
  QString backup;     // --restore BACKUP
  QString database;   // --to DATABASE, --recreate DATABASE, --list-offsite/--upload-offsite [DATABASE]
  int pageSize = 8192; // --page-size N
  bool replace = false; // --replace
  QString keepOld;    // --keep-old FILE
  QString serverPath; // --server-path PATH
  QString keyFile;    // --import-offsite-key FILE
  // --status and --verify
  double maxAgeHours = 26; // --max-age HOURS
  bool json = false;       // --json
  bool prometheus = false; // --prometheus
  bool deep = false;       // --deep
  QStringList paths;       // --verify PATH...
  QString error;    // why the command line cannot be used; empty when it can
};

// Why a command that writes the service's files must not run as this
// process: run as root on a configuration that belongs to another user (the
// service user), files and folders it creates (job log, short, middle,
// long) would belong to root and the service could no longer write them.
// Empty when it may run. `iniOption` is the --ini value to repeat in the
// suggested command (empty: none was given).
// `leftBehind` names what the command would leave owned by root (empty:
// the job log and the backup folders, as a backup would).
QString refusalAsRoot(const QString& iniPath, const QString& command, const QString& iniOption,
                      const QString& leftBehind = {});

// Reads the program's arguments (without the program's own path).
Options parseArguments(const QStringList& args);

// Runs a command (options.command != None) and answers its exit code.
// Creates its own (non-GUI) application object.
int runCommand(const Options& options, int& argc, char** argv);

// --restore and --recreate (clirestore.cpp): the server's lines and the step
// texts on standard output, errors on standard error; 0 done, 1 failed,
// 2 unusable command line or input (nothing changed).
int runRestoreCommand(const Options& options);

// --list-offsite (clioffsite.cpp): 0 listed, 1 the store could not be
// listed, 2 unusable command line or configuration.
int runListOffsiteCommand(const Options& options);
// --upload-offsite (clioffsite.cpp): uploads what the bucket lacks of the
// archives of every configured database (or of one), as the backup job does
// after each backup; one line per object uploaded and per error. 0 all went
// up, 1 something failed, 2 unusable command line or configuration.
int runUploadOffsiteCommand(const Options& options);
// The data folder: the folder of the configuration a command uses.
QString dataFolderOf(const QString& iniPath);
// Fetches the archive of the s3:// address `url` into `fetched` (the data
// folder's tmp/), decrypted; `note` hears of each object. 0 fetched, 1 it
// failed, 2 unusable address or configuration; `error` says why.
int fetchOffsiteArchive(const Tdm_data& dm, const QString& iniPath, const QString& url,
                        offsite::FetchedArchive& fetched, const std::function<void(const QString&)>& note,
                        QString& error);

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

// Whose texts follow the configured language when none is configured: the
// commands' (English: the command line is for administrators) or the
// windows' (German).
enum class Fallback { Commands, Windows };

// Loads the configuration: the given file, else the remembered or default
// one, and hands the language on (with `fallback` when none is configured).
// Messages go to standard error. False when a file that exists cannot be
// read. Only a start of the resident program remembers the file
// (Remember::Yes); a command leaves the remembered path as it is.
enum class Remember { No, Yes };
bool loadConfiguration(Tdm_data& dm, const QString& iniPath, Remember remember = Remember::No,
                       Fallback fallback = Fallback::Commands);

// The configuration file a command uses: `iniPath`, else the remembered or
// the default one.
QString configurationPath(const QString& iniPath);

// The language of the configuration a start would load (the given file, else
// the remembered or default one), read without remembering anything; empty
// when none is configured or the file cannot be read.
QString configuredLanguage(const QString& iniPath);
// The language texts of `fallback` use: `configured`, else English or German.
QString languageFor(const QString& configured, Fallback fallback);

// The usage text printed by --help and after a bad command line.
QString usage();

} // namespace cli
