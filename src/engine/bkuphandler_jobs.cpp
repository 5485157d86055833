#include "engine/bkuphandler_jobs.h"

#include <QDebug>

namespace {

// Placeholder for a job whose body has not been written yet: it says so in
// the program's log output and changes nothing.
void notBuiltYet(const char* job) { qInfo("engine: job \"%s\" is not built yet; nothing done", job); }

} // namespace

EngineJobs defaultEngineJobs() {
  EngineJobs j;
  j.backup = [](TfBkupHandler&, bool, bool) { notBuiltYet("backup"); };
  j.copy = [](TfBkupHandler&, bool) { notBuiltYet("copy"); };
  j.restartService = [](TfBkupHandler&, bool) { notBuiltYet("restart service"); };
  j.startService = [](TfBkupHandler&, bool) { notBuiltYet("start service"); };
  j.stopService = [](TfBkupHandler&, bool) { notBuiltYet("stop service"); };
  j.sweepDB = [](TfBkupHandler&, bool, const QString&) { notBuiltYet("sweep"); };
  j.clearBackups = [](TfBkupHandler&) { notBuiltYet("clear backups"); };
  j.clearAllBackups = [](TfBkupHandler&, const QString&) {
    notBuiltYet("clear all backups");
    return -1;
  };
  return j;
}
