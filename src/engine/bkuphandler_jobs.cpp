#include "engine/bkuphandler_jobs.h"

#include <QDebug>

#include "engine/backupjob.h"
#include "engine/servicecontrol.h"

namespace {

// Placeholder for a job whose body has not been written yet: it says so in
// the program's log output and changes nothing.
void notBuiltYet(const char* job) { qInfo("engine: job \"%s\" is not built yet; nothing done", job); }

} // namespace

EngineJobs defaultEngineJobs() {
  EngineJobs j;
  j.backup = backupjob::doBackup;
  j.copy = [](TfBkupHandler&, bool) { notBuiltYet("copy"); };
  j.restartService = servicecontrol::doRestartService;
  j.startService = servicecontrol::doStartService;
  j.stopService = servicecontrol::doStopService;
  j.sweepDB = servicecontrol::doSweepDB;
  j.clearBackups = [](TfBkupHandler&) { notBuiltYet("clear backups"); };
  j.clearAllBackups = [](TfBkupHandler&, const QString&) {
    notBuiltYet("clear all backups");
    return -1;
  };
  return j;
}
