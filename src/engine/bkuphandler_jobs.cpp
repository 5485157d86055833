/*
 * Builds the job table the engine uses by default: each slot of EngineJobs is bound to the free
 * function in its job's own file, so the engine only dispatches.
 */
#include "engine/bkuphandler_jobs.h"

#include "engine/jobs/backupjob.h"
#include "engine/jobs/clearjobs.h"
#include "engine/jobs/copyjob.h"
#include "engine/jobs/servicecontrol.h"

EngineJobs defaultEngineJobs() {
  EngineJobs j;
  j.backup = backupjob::doBackup;
  // The copy and clearBackups slots go through lambdas that take the engine and forward to their
  // job functions.
  j.copy = [](TfBkupHandler& e, bool manual) { copyjob::doCopy(e, manual); };
  j.restartService = servicecontrol::doRestartService;
  j.startService = servicecontrol::doStartService;
  j.stopService = servicecontrol::doStopService;
  j.sweepDB = servicecontrol::doSweepDB;
  j.clearBackups = [](TfBkupHandler& e) { clearjobs::clearBackups(e); };
  j.clearAllBackups = clearjobs::clearAllBackups;
  return j;
}
