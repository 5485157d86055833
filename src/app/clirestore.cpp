// --restore and --recreate: the restore window's procedure for a server
// without a desktop. The questions the window asks are answered by the
// command line: --replace for an existing database, --keep-old for the old
// file of a re-creation, --server-path for the server's view of a path.
#include <QCoreApplication>
#include <QFileInfo>

#include "app/cli.h"
#include "app/clisupport.h"
#include "engine/joblog.h"
#include "engine/jobs/offsitefetch.h"
#include "engine/jobs/restoreprocedure.h"
#include "engine/userprompts.h"
#include "offsite/offsitearchive.h"
#include "platform/termsignals.h"

namespace cli {

namespace {

class CommandLinePrompts : public UserPrompts {
public:
  CommandLinePrompts(bool yes, QString saveAs) : fYes(yes), fSaveAs(std::move(saveAs)) {}
  void warning(const QString& text) override { printError(text); }
  void error(const QString& text) override { printError(text); }
  // The one question of a run: replace the existing database (restore) or
  // keep the old one (re-creation).
  bool confirm(const QString&) override { return fYes; }
  std::optional<QString> pickFolder() override { return std::nullopt; }
  std::optional<DateRange> pickDateRange() override { return std::nullopt; }
  // The server path of a file on a network mount: the universal name is
  // taken as offered, and the user is told so.
  std::optional<QString> askText(const QString&, const QString&, const QString& value) override {
    printError(QStringLiteral("note: the server is given the path %1 (--server-path gives another)").arg(value));
    return value;
  }
  std::optional<QString> pickSaveFile(const QString&) override {
    if (fSaveAs.isEmpty()) return std::nullopt;
    return fSaveAs;
  }

private:
  bool fYes;
  QString fSaveAs;
};

} // namespace

int runRestoreCommand(const Options& options) {
  const bool restore = options.command == Command::Restore;
  CommandDataModule holder;
  Tdm_data& dm = holder.dm();
  if (!loadConfiguration(dm, options.iniPath)) return kUsage;

  // What the window would ask first is settled before anything is touched.
  if (restore && QFileInfo::exists(options.database) && !options.replace) {
    printError(QStringLiteral("%1 exists; --replace replaces it once the restore is complete. Nothing changed.")
                   .arg(options.database));
    return kUsage;
  }
  if (!restore && !options.keepOld.isEmpty() && QFileInfo::exists(options.keepOld)) {
    printError(QStringLiteral("%1 exists; the old database is never saved over another file. Nothing changed.")
                   .arg(options.keepOld));
    return kUsage;
  }

  // A stop (SIGTERM, Ctrl+C) ends the download, or the server's run at its
  // next query; the temporary database goes and an existing database stays
  // as it was.
  installQuitOnTermSignals();

  // An off-site archive is fetched first: every cabinet of it, decrypted,
  // into a folder of the data folder's tmp/ that goes when the run ends.
  offsite::FetchedArchive fetched;
  QString backup = options.backup;
  if (restore && offsite::isS3Url(backup)) {
    QString error;
    const int fetchedCode = fetchOffsiteArchive(
        dm, options.iniPath, backup, fetched, [](const QString& text) { printTo(stdout, QStringLiteral("   ") + text); },
        error);
    if (fetchedCode != kOk) {
      printError(error);
      printError(QStringLiteral("the restore did not start; %1 is as it was").arg(options.database));
      // The job log hears of it as of any other restore that went wrong.
      JobLog log;
      const QString logError = offsitefetch::logUnstartedRestore(
          log, options.database, backup,
          fetchedCode == kUsage ? offsitefetch::Outcome::Unusable : offsitefetch::Outcome::Failed, error);
      if (!logError.isEmpty()) printError(logError);
      return fetchedCode == kUsage ? kUsage : kJobErrors;
    }
    backup = fetched.firstCabinet();
  }

  CommandLinePrompts prompts(restore ? options.replace : !options.keepOld.isEmpty(), options.keepOld);
  RestoreProcedure procedure({dm.dbServer, dm.connectUsr, dm.connectPwd}, prompts);
  procedure.setPageSize(options.pageSize);
  procedure.setServerPath(options.serverPath);
  if (backup != options.backup) procedure.setShownBackup(options.backup);
  JobLog log; // the program's job log, as the engine's jobs write it
  procedure.setJobLog(&log);
  QObject::connect(&procedure, &RestoreProcedure::statusText, [](int panel, const QString& text) {
    if (text.isEmpty()) return;
    printTo(stdout, panel == RestoreProcedure::StepPanel ? QStringLiteral("== ") + text : QStringLiteral("   ") + text);
  });
  QObject::connect(&procedure, &RestoreProcedure::outputLine, [](const QString& line) { printTo(stdout, line); });

  const RestoreOutcome outcome = restore ? procedure.restoreFromBackup(backup, options.database)
                                         : procedure.doRecreateDB(options.database);
  switch (outcome) {
  case RestoreOutcome::Done: return kOk;
  case RestoreOutcome::NotStarted: return kUsage;
  case RestoreOutcome::Failed: break;
  }
  if (!procedure.lastServerText().isEmpty()) printTo(stderr, procedure.lastServerText());
  printError(restore ? QStringLiteral("the restore failed; %1 is as it was").arg(options.database)
                     : QStringLiteral("the re-creation failed; %1 is back as it was").arg(options.database));
  return kJobErrors;
}

} // namespace cli
